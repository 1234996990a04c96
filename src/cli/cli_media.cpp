// The media and capture words: long screenshots, document shots and QR
// scans through the phone camera, the capture proxy, the light sensor and
// the viewer probe.

#include <csignal>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "base/config.hpp"
#include "base/helpers.hpp"
#include "cli/cli_internal.hpp"
#include "files/transfers.hpp"
#include "link/adb.hpp"
#include "link/auth.hpp"
#include "media/capture.hpp"
#include "media/doc.hpp"
#include "media/light.hpp"
#include "media/scan.hpp"
#include "media/scanner.hpp"
#include "media/shot.hpp"
#include "media/viewer.hpp"
#include "peripherals/cam.hpp"

namespace cli {

namespace {

std::atomic<bool> INTERRUPTED{false};

void note_interrupt(int) { INTERRUPTED = true; }

// The camera shot that the scanning words use.
Result<std::string> phone_camera(const std::string& serial, const std::filesystem::path& png) {
    return cam::camera_shot(serial, png.string());
}

void long_shot(const std::string& serial, const Operands& ops) {
    const uint32_t scrolls = ops.number(1, uint32_t(4), parse_u32);
    auto taken = shot::long_shot(serial, scrolls);
    if (!taken) {
        err("长截图失败");
        end(1);
    }
    const auto name = fmt::format("longshot-{}.png", stamp());
    auto saved = shot::save(taken->picture, name);
    if (!saved) {
        err("保存失败：{}", name);
        end(1);
    }
    out("{} ({}x{}, {} 帧, {} 处未匹配)", saved->string(), taken->picture.width, taken->picture.height, taken->pages,
        taken->unmatched);
}

void doc(const std::string& serial, const Operands& ops) {
    const auto* given = ops.at(1);
    const std::string file = given && !given->empty()
                                 ? *given
                                 : fmt::format("{}/vorn-doc-{}.png", transfers::downloads_dir().string(), stamp());
    auto shot = doc_shot(serial, file, phone_camera);
    if (!shot) {
        err("没拍成：{}", shot.error());
        end(1);
    }
    out("{}", Lines{*shot});
}

void scan_gun(const std::string& serial, const Operands& ops) {
    const uint32_t attempts = ops.number(1, uint32_t(3), parse_u32);
    for (uint32_t n = 1; n <= attempts; ++n) {
        auto decoded = scan_once(serial, phone_camera);
        if (!decoded) {
            err("第 {} 次：{}", n, decoded.error());
            continue;
        }
        const bool copied = scan::copy_to_clipboard(*decoded);
        out("{}", Lines{*decoded});
        err("{}已记到 {}", copied ? "已复制到剪贴板；" : "", scan::last_scan_path().string());
        return;
    }
    err("扫不到：让码占满画面、光线亮一点再试");
    end(1);
}

void scan_newest(const std::string& serial) {
    auto photo = scanner::newest(serial);
    if (!photo) {
        out("手机相册里没有照片");
        return;
    }
    out("最新一张：{}（{} 时）", photo->path, photo->date_added);
}

void scan_grab(const std::string& serial) {
    auto photo = scanner::newest(serial);
    if (!photo) {
        err("手机相册里没有照片");
        end(1);
    }
    auto local = scanner::grab(serial, *photo);
    if (!local) {
        err("拉取失败：{}", photo->path);
        end(1);
    }
    auto picture = scanner::load_oriented(*local);
    if (!picture) {
        // The pulled photo stays in the scans folder; that it cannot be read is a failure.
        out("{}  ({})", local->string(), "无法解码");
        err("无法解码：{}", picture.error());
        end(1);
    }
    out("{}  ({}x{})", local->string(), picture->width, picture->height);
}

void scan_camera(const std::string& serial) {
    const auto display = self_display_id(serial);
    const auto said = scanner::open_camera(serial, display);
    if (said.find("Error") != std::string::npos || said.find("Exception") != std::string::npos) {
        err("打开相机失败：{}", one_line(said, 80));
        end(1);
    }
    out("相机已在 {} 上打开", display ? fmt::format("虚拟屏 {}", *display) : std::string("手机屏幕"));
}

void proxy(const std::string& serial, const Operands& ops) {
    const uint16_t port = ops.number(1, uint16_t(8888), parse_u16);
    const uint64_t seconds = ops.number(2, uint64_t(20), parse_u64);
    // Only the phone may use the proxy: its Wi-Fi address, or over USB what
    // comes through its reverse mapping.
    auto started = capture::Proxy::start(port, {.peers = phone_peers(serial)});
    if (!started) {
        err("代理端口 {} 起不来：{}", port, started.error());
        end(1);
    }
    const auto& running = *started;
    const auto lan = phone_dial_host(serial, running.port());
    if (!lan) {
        err("找不到本机的局域网地址");
        end(1);
    }
    const auto read = capture::current_proxy(serial);
    if (!read) {
        err("{}", capture::unread_proxy_text(read.error()));
        end(1);
    }
    const std::string kept = *read;
    // An interrupt ends the wait early, never the restore below it.
    INTERRUPTED = false;
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction old_int {}, old_term {};
    ::sigaction(SIGINT, &action, &old_int);
    ::sigaction(SIGTERM, &action, &old_term);
    capture::set_proxy(serial, fmt::format("{}:{}", *lan, running.port()));
    out("代理已在 {}:{}，手机已指向它；{} 秒后自动收尾", *lan, running.port(), seconds);
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::min<uint64_t>(seconds, 1u << 30));
    std::vector<capture::Entry> entries;
    while (!INTERRUPTED && std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        entries = capture::wait_for(running, SIZE_MAX, std::min(left, std::chrono::milliseconds(200)));
    }
    entries = running.entries();
    capture::set_proxy(serial, kept == "null" ? "" : kept);
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
    out("抓到的请求 {} 条（HTTP 明文；HTTPS 只记录 CONNECT 目标）", entries.size());
    for (size_t i = 0; i < entries.size() && i < 40; ++i)
        out("  {} {} {}", entries[i].method, entries[i].tunnel ? "隧道" : "明文", one_line(entries[i].target, 70));
    out("手机 http_proxy 已还原为 {}", kept);
    if (INTERRUPTED) end(130);
}

void light_watch(const std::string& serial, const Operands& ops) {
    const uint64_t seconds = ops.number(1, uint64_t(0), parse_u64);
    const std::string mode = ops.at(2) ? *ops.at(2) : "";
    const uint32_t mask = 2u + (mode.find("hold") != std::string::npos ? 1u : 0u);
    std::vector<light::Rule> rules;
    size_t target = 3;
    while (ops.at(target) && ops.at(target)->find('=') != std::string::npos) {
        for (auto& r : light::parse_rule_list(*ops.at(target))) rules.push_back(std::move(r));
        ++target;
    }
    const RpcTarget t = rpc_target(serial, ops.list, target - 1);
    out("光传感器：{}:{} flags={} · 规则 {} 条 · {}", t.host, t.port, mask, rules.size(),
        seconds ? fmt::format("{} 秒", seconds) : std::string("Ctrl-C 结束"));
    std::fflush(stdout);
    auto watched = light::watch(t.host, t.port, t.token.value_or(""), mask, seconds, rules, false);
    if (!watched.subscribed) {
        err("连不上 {}:{} 的 RPC 通道（会话在跑吗？令牌对吗？）", t.host, t.port);
        end(1);
    }
    out("收到 {} 条光事件", watched.events);
}

void light_state(const std::string& serial, const Operands& ops) {
    const RpcTarget t = rpc_target(serial, ops.list, 0);
    auto event = light::state(t.host, t.port, t.token.value_or(""));
    if (!event) {
        err("读不到光状态（会话在跑吗？）");
        end(1);
    }
    out("[光] {}", event->describe());
}

std::string debug_option(std::optional<bool> v) {
    if (!v) return "None";
    return *v ? "Some(true)" : "Some(false)";
}

void light_set(const std::string& serial, const Operands& ops) {
    const uint32_t brightness = ops.number(1, uint32_t(0), parse_u32);
    std::optional<bool> keep_on;
    if (ops.at(2))
        if (auto v = parse_u32(*ops.at(2))) keep_on = *v != 0;
    const RpcTarget t = rpc_target(serial, ops.list, 2);
    if (!light::set(t.host, t.port, t.token.value_or(""), brightness, keep_on)) {
        err("设置失败（没连上或没有写系统设置的权限）");
        end(1);
    }
    out("已设置：亮度={} 保持亮屏={}", brightness, debug_option(keep_on));
}

std::optional<uint32_t> parse_colour(std::string text) {
    while (text.starts_with("0x")) text.erase(0, 2);
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : text) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + uint32_t(d);
    }
    return v;
}

void slit(const std::string& serial, const Operands& ops) {
    light::Slit request;
    request.width = ops.number(1, uint32_t(6), parse_u32);
    if (ops.at(2)) request.label = *ops.at(2);
    if (ops.at(3)) request.text = *ops.at(3);
    request.colour = ops.at(4) ? parse_colour(*ops.at(4)).value_or(0xFFFFFFFF) : 0xFFFFFFFF;
    const RpcTarget t = rpc_target(serial, ops.list, 4);
    if (!light::slit(t.host, t.port, t.token.value_or(""), request)) {
        err("开不了缝隙（连不上会话？）");
        end(1);
    }
    if (request.width == 0) out("缝隙已关闭");
    else out("缝隙已打开：{}px · {} {} · #{:x}", request.width, request.label, request.text, request.colour);
}

void viewer_probe(const std::string& serial, const Operands& ops) {
    if (!ops.at(1)) {
        err("用法：--viewer-probe <手机或本机路径>");
        end(2);
    }
    const char* env_host = std::getenv("VORN_VIEWER_HOST");
    const std::string host = env_host ? std::string(env_host) : adb::service_host(serial);
    uint16_t port = uint16_t(config::get().net_control_port + 6);
    if (const char* p = std::getenv("VORN_VIEWER_PORT"))
        if (auto v = parse_u16(p)) port = *v;
    const char* env_token = std::getenv("VORN_VIEWER_TOKEN");
    const std::string token = env_token ? std::string(env_token) : auth::for_host(host).value_or("");
    std::optional<viewer::PhoneLink> link;
    if (!host.empty()) link = viewer::PhoneLink{host, token, port};
    const auto started = std::chrono::steady_clock::now();
    auto opened = viewer::open(*ops.at(1), link);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (!opened) {
        out("open {} ms · 打不开：{}", ms, opened.error());
        end(1);
    }
    const auto& v = *opened;
    out("open {} ms · kind={} pages={} {}×{} size={} · backend={} · text={} · {}", ms, v.info.kind, v.info.pages,
        v.info.width, v.info.height, v.info.size, v.renderer.text(), v.lines ? v.lines->size() : 0, v.status());
}

}  // namespace

bool run_media_command(std::string_view word, const std::string& serial, const Operands& ops) {
    if (word == "--long-shot") long_shot(serial, ops);
    else if (word == "--doc-shot") doc(serial, ops);
    else if (word == "--scan-gun") scan_gun(serial, ops);
    else if (word == "--scan-newest") scan_newest(serial);
    else if (word == "--scan-grab") scan_grab(serial);
    else if (word == "--scan-camera") scan_camera(serial);
    else if (word == "--proxy") proxy(serial, ops);
    else if (word == "--proxy-off") {
        capture::set_proxy(serial, "");
        out("手机 http_proxy 已清空");
    } else if (word == "--light") light_watch(serial, ops);
    else if (word == "--light-state") light_state(serial, ops);
    else if (word == "--light-set") light_set(serial, ops);
    else if (word == "--slit") slit(serial, ops);
    else if (word == "--viewer-probe") viewer_probe(serial, ops);
    else return false;
    return true;
}

}  // namespace cli
