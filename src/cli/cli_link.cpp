// The link and session commands: the service boot, known phones and
// discovery, port mappings, the service RPC, the control lines, the UDP input
// gestures and the input method.

#include <algorithm>
#include <chrono>
#include <cctype>

#include "link/adb.hpp"
#include "session/apps.hpp"
#include "link/auth.hpp"
#include "link/beacon.hpp"
#include "cli/cli_internal.hpp"
#include "base/config.hpp"
#include "base/std_streams.hpp"
#include "link/devices.hpp"
#include "base/helpers.hpp"
#include "base/text.hpp"
#include "session/ime.hpp"
#include "session/input.hpp"
#include "link/netlab.hpp"
#include "session/rpc.hpp"
#include "base/text.hpp"

namespace cli {

// Field widths count characters, not bytes or display columns.
using text::char_count;
using text::pad_left;
using text::pad_right;

namespace {

// A seconds operand as a wait; a count too large for the clocks waits a
// century instead of wrapping round to no wait at all.
std::chrono::milliseconds seconds_wait(uint64_t seconds) {
    constexpr uint64_t century = 100ull * 365 * 24 * 3600;
    return std::chrono::milliseconds(static_cast<int64_t>(std::min(seconds, century)) * 1000);
}

uint16_t rpc_port() { return static_cast<uint16_t>(config::get().net_control_port + 6); }

// Lines split at line feeds, a carriage return before one dropped; no empty
// last line for a text that ends with a line feed.
void print_lines(std::string_view text, size_t most) {
    size_t printed = 0;
    while (!text.empty() && printed < most) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out("{}", line);
        ++printed;
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// A service that hung or answered out of protocol is not "not running": name
// what happened when the channel can tell.
std::optional<std::string> channel_fault(net::Fault fault, std::string_view channel, const std::string& host,
                                         uint16_t port) {
    if (fault == net::Fault::silent)
        return fmt::format("{}:{} 的{}没有应答（手机侧的服务卡住了？）", host, port, channel);
    if (fault == net::Fault::garbled)
        return fmt::format("{}:{} 的{}回了看不懂的内容（手机侧的服务版本不对？）", host, port, channel);
    if (fault == net::Fault::slow)
        return fmt::format("手机的回答太慢：{}:{} 的{}一条回答迟迟传不完，没有等下去", host, port, channel);
    if (fault == net::Fault::too_long)
        return fmt::format("手机的回答太长：{}:{} 的{}回的条目多得不像真的，没有读下去", host, port, channel);
    return std::nullopt;
}

[[noreturn]] void rpc_unreachable(const std::string& host, uint16_t port) {
    err("{}", rpc_failure_text(host, port));
    end(1);
}

// The same, naming what a reply over its bounds held too much of.
[[noreturn]] void rpc_failed(const std::string& host, uint16_t port, std::string_view too_many) {
    if (rpc::last_fault() == net::Fault::too_long) {
        err("手机的回答太长：{}，没有读下去", too_many);
        end(1);
    }
    rpc_unreachable(host, port);
}

// --logs and --stats: the phone's own address, the local token.
std::string phone_host_or_end(const std::string& serial) {
    std::string host = adb::service_host(serial);
    if (host.empty()) {
        err("读不到手机的 Wi-Fi 地址");
        end(1);
    }
    return host;
}

void control_lines(const std::string& host, std::string_view command, size_t most) {
    const uint16_t port = config::get().net_control_port;
    const auto token = auth::for_host(host);
    std::optional<std::string_view> presented;
    if (token) presented = *token;
    auto reply = apps::control_line_at(host, port, presented, command);
    if (!reply) {
        if (auto why = channel_fault(apps::last_fault(), "控制通道", host, port)) err("{}", *why);
        else
            err("连不上 {}:{} 的控制通道：会话没在跑，或者令牌对不上（{}）", host, port,
                token ? "本地有令牌，可能不是这次会话的" : "本地没有令牌文件");
        end(1);
    }
    print_lines(*reply, most);
}

[[noreturn]] void mapping_usage(std::string_view word) {
    err("用法：{} <端口> [端口]", word);
    end(1);
}

void caps(const std::string& serial, const Operands& ops) {
    const RpcTarget t = rpc_target(serial, ops.list, 0);
    auto reply = rpc::caps(t.host, t.port, t.token.value_or(""));
    if (!reply) rpc_failed(t.host, t.port, fmt::format("能力说明超过 {} 行", proto::Bounds{}.lines));
    out("能力位图 0x{:x}", reply->bits);
    std::string have, missing;
    for (size_t bit = 0; bit < proto::CAPABILITY_NAMES.size(); ++bit) {
        std::string& into = (reply->bits >> bit) & 1u ? have : missing;
        if (!into.empty()) into += ' ';
        into += proto::CAPABILITY_NAMES[bit];
    }
    out("  可用：{}", have.empty() ? "（无）" : have);
    if (!missing.empty()) out("  缺少：{}", missing);
    for (const auto& line : reply->lines) out("  {}", line);
}

void appops(const std::string& serial, const Operands& ops) {
    const std::string package = ops.at(1) ? *ops.at(1) : "";
    const RpcTarget t = rpc_target(serial, ops.list, 1);
    auto reply = rpc::appops(t.host, t.port, t.token.value_or(""), package);
    if (!reply)
        rpc_failed(t.host, t.port,
                   fmt::format("权限使用记录超过 {} 个包或 {} 条 op", proto::Bounds{}.packages, proto::Bounds{}.ops));
    struct Pair {
        const std::string* package;
        const proto::OpUse* use;
        int64_t duration;
    };
    std::vector<Pair> pairs;
    for (const auto& p : *reply)
        for (const auto& use : p.ops) pairs.push_back({&p.package, &use, static_cast<int64_t>(use.duration_ms)});
    // Unknown durations are negative and so sort after every known one.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.duration > b.duration; });
    for (size_t i = 0; i < pairs.size() && i < 30; ++i) {
        const Pair& p = pairs[i];
        std::string duration = p.duration < 0 ? "—" : fmt::format("{:.1f}s", static_cast<double>(p.duration) / 1000.0);
        std::string_view op = p.use->name;
        if (op.starts_with("android:")) op.remove_prefix(8);
        out("{}  {}  {}  mode={}", pad_left(duration, 8), *p.package, op, static_cast<int32_t>(p.use->mode));
    }
    out("共 {} 个包 / {} 条 op", reply->size(), pairs.size());
}

void sms_recent(const std::string& serial, const Operands& ops) {
    const uint32_t count = ops.number<uint32_t>(1, 5, parse_u32);
    const RpcTarget t = rpc_target(serial, ops.list, 1);
    auto reply = rpc::sms_recent(t.host, t.port, t.token.value_or(""), count);
    if (!reply)
        rpc_failed(t.host, t.port,
                   fmt::format("要 {} 条短信，回了超过 {} 条", count, std::min<size_t>(count, proto::Bounds{}.sms)));
    if (reply->empty()) out("没有短信");
    for (const auto& m : *reply) out("{}  {}  {}", m.time, m.sender, rpc::preview(m.body, 40));
}

void watch(const std::string& serial, const Operands& ops) {
    const uint64_t seconds = ops.number<uint64_t>(1, 10, parse_u64);
    const uint32_t mask = ops.number<uint32_t>(2, 15, parse_u32);
    const RpcTarget t = rpc_target(serial, ops.list, 2);
    std::fflush(stdout);
    auto outcome = rpc::watch(t.host, t.port, t.token.value_or(""), mask, seconds);
    std_streams::out().flush();
    if (!outcome.ok) rpc_unreachable(t.host, t.port);
    out("{} 秒收到 {} 条事件（{}:{}，mask={}）", seconds, outcome.events, t.host, t.port, mask);
}

void rpc_stats(const std::string& serial, const Operands& ops) {
    const std::string phone = adb::service_host(serial);
    const std::string host = ops.at(1) ? *ops.at(1) : phone;
    const uint16_t port = ops.number<uint16_t>(2, rpc_port(), parse_u16);
    // The stored token is for this phone's service only, never a typed host.
    const std::string token = !host.empty() && host == phone ? auth::for_phone(serial).value_or("") : "";
    auto s = rpc::stats(host, port, token);
    if (!s) rpc_unreachable(host, port);
    out("frames={} bytes={} clients={} display={} last_frame_ms={} kbps={}", s->frames, s->bytes, s->clients,
        s->display, s->last_frame_ms, s->kbps);
}

void logs(const std::string& serial) {
    const std::string host = phone_host_or_end(serial);
    if (auto text = rpc::logs(host, rpc_port(), auth::for_phone(serial).value_or(""))) {
        print_lines(*text, 60);
        return;
    }
    control_lines(host, "logs", 60);
}

// Gestures need the UDP channel, which a USB link cannot carry; without
// it the command ends with status 1.
void gesture_target(const std::string& serial, std::string_view usb_refusal) {
    if (adb::is_usb(serial)) {
        err("{}", usb_refusal);
        end(1);
    }
    const std::string host = adb::service_host(serial);
    if (host.empty()) {
        err("读不到手机的 Wi-Fi 地址（输入快路径需要它）");
        end(1);
    }
    input::set_target(host, config::get().net_input_port);
}

constexpr std::string_view NO_INPUT_ANSWER = "发不出去：手机侧的输入监听没应答（会话在跑吗？）";

std::optional<int32_t> display_operand(const Operands& ops, size_t n) {
    auto* text = ops.at(n);
    return text ? parse_i32(*text) : std::nullopt;
}

void pinch(const std::string& serial, const Operands& ops) {
    const float x = ops.number<float>(1, 540, parse_f32);
    const float y = ops.number<float>(2, 1200, parse_f32);
    const float from = ops.number<float>(3, 150, parse_f32);
    const float to = ops.number<float>(4, 260, parse_f32);
    const uint32_t ms = ops.number<uint32_t>(5, 180, parse_u32);
    gesture_target(serial, "双指缩放需要 UDP 输入通道，数据线转发不了；请改用无线调试连接");
    if (!adb::inject_pinch(display_operand(ops, 6), x, y, from, to, ms)) {
        err("{}", NO_INPUT_ANSWER);
        end(1);
    }
    out("双指缩放 {} {} 跨度 {}→{} · {} ms", x, y, from, to, ms);
}

void swipe_n(const std::string& serial, const Operands& ops) {
    const uint32_t fingers = ops.number<uint32_t>(1, 2, parse_u32);
    const float x = ops.number<float>(2, 540, parse_f32);
    const float y = ops.number<float>(3, 1500, parse_f32);
    const float dx = ops.number<float>(4, 0, parse_f32);
    const float dy = ops.number<float>(5, -400, parse_f32);
    const uint32_t ms = ops.number<uint32_t>(6, 260, parse_u32);
    gesture_target(serial, "多指拖动需要 UDP 输入通道，数据线转发不了；请改用无线调试连接");
    if (!adb::inject_swipe_n(display_operand(ops, 7), fingers, x, y, x + dx, y + dy, ms)) {
        err("{}", NO_INPUT_ANSWER);
        end(1);
    }
    out("{} 指拖动 ({},{}) → ({:.0f},{:.0f}) · {} ms", fingers, x, y, x + dx, y + dy, ms);
}

void forward(std::string_view word, const std::string& serial, const Operands& ops) {
    const bool is_forward = word == "--forward";
    auto first = ops.at(1) ? parse_u16(*ops.at(1)) : std::nullopt;
    if (!first) mapping_usage(word);
    auto second = ops.at(2) ? parse_u16(*ops.at(2)) : std::nullopt;
    if (!second) {
        if (is_forward) err("用法：--forward <本机端口> <手机端口>");
        else err("用法：--reverse <手机端口> <本机端口>");
        end(1);
    }
    auto done = is_forward ? netlab::forward(serial, *first, *second) : netlab::reverse(serial, *first, *second);
    if (!done) {
        err("adb {} 失败：{}", is_forward ? "forward" : "reverse", done.error());
        end(1);
    }
    if (is_forward) out("本机 tcp:{} → 手机 tcp:{}", *done, *second);
    else out("手机 tcp:{} → 本机 tcp:{}", *done, *second);
}

void mapping_remove(std::string_view word, const std::string& serial, const Operands& ops) {
    auto port = ops.at(1) ? parse_u16(*ops.at(1)) : std::nullopt;
    if (!port) mapping_usage(word);
    const bool is_forward = word == "--forward-remove";
    auto removed = is_forward ? netlab::forward_remove(serial, *port) : netlab::reverse_remove(serial, *port);
    if (!removed) {
        err("adb {} --remove 失败：{}", is_forward ? "forward" : "reverse", removed.error());
        end(1);
    }
    if (is_forward) out("已移除本机 tcp:{}", *port);
    else out("已移除手机 tcp:{}", *port);
}

void mapping_list(std::string_view word, const std::string& serial) {
    if (word == "--forward-list") {
        auto list = netlab::forwards(serial);
        out("forward {} 条", list.size());
        for (const auto& m : list) out("  本机 tcp:{} → 手机 tcp:{}", m.local, m.remote);
    } else {
        auto list = netlab::reverses(serial);
        out("reverse {} 条", list.size());
        for (const auto& m : list) out("  手机 tcp:{} → 本机 tcp:{}", m.local, m.remote);
    }
}

constexpr std::string_view COMPANION_IME = "vorn.cam/.ImeService";

void commit(const std::string& serial, const Operands& ops) {
    std::string text;
    for (size_t i = 0; i < ops.list.size(); ++i) text += (i ? " " : "") + ops.list[i];
    if (text.empty()) {
        err("用法：--commit <文本>");
        end(1);
    }
    // A broadcast is delivered whatever keyboard is current; only the
    // companion one puts the text on screen.
    if (!ime::bridge_ready(serial) || !ime::commit(serial, text)) {
        err("上屏失败：手机的默认输入法不是 {}（先 --ime-bridge on）", COMPANION_IME);
        end(1);
    }
    out("已交给手机输入法上屏（{} 字）", char_count(text));
}

void ime_bridge(const std::string& serial, const Operands& ops) {
    const std::string mode = ops.at(1) ? *ops.at(1) : "";
    if (mode == "on") {
        if (!ime::bridge_enable(serial)) {
            err("切换失败：VornCam 装了吗？`--cam-deploy` 或 `apk/build.sh` + `adb install`");
            end(1);
        }
        out("手机默认输入法已切到 {}（退出时自动换回）", COMPANION_IME);
    } else if (mode == "off") {
        // Switching back from an input method the phone is not using would
        // put a stale one in its place, or fail for nothing.
        if (auto id = ime::current(serial); id && *id != COMPANION_IME) {
            out("输入法桥本来就是关的：手机默认输入法是 {}", *id);
            return;
        }
        if (!ime::bridge_restore(serial)) {
            err("没有记录到原来那个输入法；在手机上手动切换即可");
            end(1);
        }
        out("已换回手机原来的输入法");
    } else if (auto id = ime::current(serial)) {
        out("{}（{}）", *id,
            *id == COMPANION_IME ? "Orvane 键盘，commitText 可用" : "手机自己的输入法；中文会退回剪贴板 + Ctrl+V");
    } else {
        out("读不到默认输入法");
        end(1);
    }
}

std::string_view trim_space(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A display title from two names: one when they agree ignoring case, both
// when they differ, the fallback when neither is there.
std::string device_title(std::string_view first, std::string_view second, std::string_view fallback) {
    const std::string_view a = trim_space(first), b = trim_space(second);
    if (!a.empty() && !b.empty()) return same_ignoring_case(a, b) ? std::string(a) : fmt::format("{} | {}", a, b);
    if (!a.empty()) return std::string(a);
    if (!b.empty()) return std::string(b);
    return std::string(fallback);
}

void known_phones() {
    auto registry = devices::Registry::load();
    devices::refresh_hints();
    const devices::Hints hints = devices::cached_hints();
    registry.reconcile(hints);
    out("# 注册表（{}/devices.tsv）", devices::vorn_dir().string());
    if (registry.known.empty()) out("还没有连过的手机");
    // The registry is a file anyone could have edited: its texts are shown,
    // never sent to the terminal as control bytes. Escaped before the
    // padding, so the columns count what the terminal shows.
    for (const auto& k : registry.known)
        out("{} {} {}{}", pad_right(text::escaped(k.serial), 56),
            pad_right(text::escaped(device_title(k.brand, k.label, k.serial)), 26), k.last_used,
            k.retired ? "  已切换" : "");
    const auto seen = devices::scan();
    const auto offered = devices::connectable(registry.known, seen, hints);
    out("# 界面会列出的连接：{}", offered.size());
    if (offered.empty()) out("连过的手机现在都不在线");
    for (const auto& [endpoint, k] : offered)
        out("{} {}", pad_right(text::escaped(endpoint), 56), device_title(k.brand, k.label, endpoint));
}

void lan() {
    for (const auto& row : devices::scan())
        out("{} {} {}", pad_right(text::escaped(row.serial), 28), pad_right(devices::debug_name(row.reach), 10),
            row.model);
}

void discover(const Operands& ops) {
    const uint64_t seconds = ops.number<uint64_t>(1, 6, parse_u64);
    const auto beacons = rpc::discover(seconds_wait(seconds));
    out("发现 {} 个会话", beacons.size());
    for (const auto& b : beacons)
        out("  {} rpc:{} video:{} control:{} proto:{} mode:{} cap:0x{:x} {}", b.host, b.port, b.video, b.control,
            b.proto, b.mode.empty() ? "?" : b.mode, b.cap, b.tag);
}

void tap_watch(const Operands& ops) {
    // No seconds (or 0): watch until the process is interrupted.
    const uint64_t seconds = ops.number<uint64_t>(1, 0, parse_u64);
    std::optional<std::chrono::milliseconds> limit;
    if (seconds != 0) limit = seconds_wait(seconds);
    const bool connect = ops.at(2) && (*ops.at(2) == "1" || *ops.at(2) == "autoconnect");
    std::fflush(stdout);
    // A watch that cannot listen heard nothing: that is a failure, not 0 knocks.
    const auto knocks = rpc::watch_taps(limit, connect);
    if (!knocks) end(1);
    out("{} 次双击", *knocks);
}

}  // namespace

std::string rpc_failure_text(const std::string& host, uint16_t port) {
    if (auto why = channel_fault(rpc::last_fault(), " RPC 通道", host, port)) return *why;
    return fmt::format("连不上 {}:{} 的 RPC 通道（会话在跑吗？令牌对吗？）", host, port);
}

namespace {

// The boot's one text; a boot that did not start the service ends with 1.
void boot(std::string_view word, const std::string& serial) {
    const std::string said = word == "--boot-wait" ? adb::boot_wait(serial) : adb::boot_listen(serial);
    if (adb::boot_started(said)) {
        out("{}", said);
        return;
    }
    err("{}", said);
    end(1);
}

}  // namespace

bool run_link_command(std::string_view word, const std::string& serial, const Operands& ops) {
    if (word == "--devices") known_phones();
    else if (word == "--lan") lan();
    else if (word == "--discover") discover(ops);
    else if (word == "--tap-watch") tap_watch(ops);
    else if (word == "--boot-wait" || word == "--boot-listen") boot(word, serial);
    else if (word == "--forward" || word == "--reverse") forward(word, serial, ops);
    else if (word == "--forward-remove" || word == "--reverse-remove") mapping_remove(word, serial, ops);
    else if (word == "--forward-list" || word == "--reverse-list") mapping_list(word, serial);
    else if (word == "--caps") caps(serial, ops);
    else if (word == "--appops") appops(serial, ops);
    else if (word == "--sms-recent") sms_recent(serial, ops);
    else if (word == "--watch") watch(serial, ops);
    else if (word == "--rpc-stats") rpc_stats(serial, ops);
    else if (word == "--logs") logs(serial);
    else if (word == "--stats") control_lines(phone_host_or_end(serial), "stats", 2);
    else if (word == "--pinch") pinch(serial, ops);
    else if (word == "--swipe-n") swipe_n(serial, ops);
    else if (word == "--commit") commit(serial, ops);
    else if (word == "--ime-bridge") ime_bridge(serial, ops);
    else return false;
    return true;
}

}  // namespace cli
