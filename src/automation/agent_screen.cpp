// The screen commands: virtual displays through the phone-side service, the
// main display's facts, pictures of any display from its video stream, and
// screen recordings copied to the computer.

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "automation/agent.hpp"
#include "automation/macro.hpp"
#include "base/config.hpp"
#include "base/helpers.hpp"
#include "base/shell_quote.hpp"
#include "base/text.hpp"
#include "link/adb.hpp"
#include "link/auth.hpp"
#include "media/shot.hpp"
#include "panel/health.hpp"
#include "session/apps.hpp"
#include "streams/stream.hpp"

namespace agent {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view NO_NETWORK = "读不到手机的数据地址（USB 端口转发或 Wi-Fi）";

uint16_t saturating(uint32_t base, uint32_t add) { return static_cast<uint16_t>(std::min<uint32_t>(base + add, 65535)); }

std::optional<std::string_view> token_view(const std::optional<std::string>& token) {
    if (!token) return std::nullopt;
    return std::string_view(*token);
}

// The service host, or none after recording NO_NETWORK.
std::optional<std::string> service_host_or_broke(const std::string& serial) {
    std::string host = adb::service_host(serial);
    if (host.empty()) {
        broke("NO_NETWORK", NO_NETWORK);
        return std::nullopt;
    }
    return host;
}

// The leading ASCII digits of the text.
std::string_view leading_digits(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    return s.substr(0, n);
}

}  // namespace

uint16_t video_port_of(uint32_t index) {
    return saturating(saturating(config::get().net_video_port, 10), index);
}

json::Value display_number(int64_t display) { return json::Value(display < 0 ? 0 : display); }

std::optional<std::pair<uint32_t, uint32_t>> wm_size_of(std::string_view text, bool cut_at_second_colon) {
    std::optional<std::string_view> chosen;
    for (std::string_view key : {"Override size", "Physical size"}) {
        for (auto line : adb::lines(text))
            if (line.find(key) != std::string_view::npos) {
                chosen = line;
                break;
            }
        if (chosen) break;
    }
    if (!chosen) return std::nullopt;
    size_t colon = chosen->find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view value = chosen->substr(colon + 1);
    if (cut_at_second_colon) value = value.substr(0, value.find(':'));
    value = adb::trim(value);
    size_t x = value.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto w = health::parse_u32(adb::trim(value.substr(0, x)));
    auto h = health::parse_u32(adb::trim(value.substr(x + 1)));
    if (!w || !h) return std::nullopt;
    return std::pair{*w, *h};
}

std::vector<std::string> display_ids(std::string_view dumpsys_display) {
    std::vector<std::string> ids;
    constexpr std::string_view KEY = "mDisplayId=";
    for (auto line : adb::lines(dumpsys_display)) {
        size_t at = line.find(KEY);
        if (at == std::string_view::npos) continue;
        std::string_view rest = line.substr(at + KEY.size());
        rest = rest.substr(0, rest.find(KEY));
        auto digits = leading_digits(rest);
        if (!digits.empty() && std::find(ids.begin(), ids.end(), digits) == ids.end()) ids.emplace_back(digits);
    }
    return ids;
}

int screen_new(const std::string& serial, const Args& operands) {
    if (operands.empty() || operands[0].find_first_of("/.") == std::string::npos) {
        bad("BAD_ARGS", "用法：--screen-new <包名/Activity> [宽x高]");
        return 2;
    }
    const std::string& component = operands[0];
    auto host = service_host_or_broke(serial);
    if (!host) return 1;
    const uint16_t control = config::get().net_control_port;
    const auto token = auth::for_phone(serial);
    std::optional<apps::ScreenSize> size;
    if (operands.size() > 1) {
        std::string_view wanted = operands[1];
        if (size_t x = wanted.find('x'); x != std::string_view::npos) {
            auto w = health::parse_u32(adb::trim(wanted.substr(0, x)));
            auto h = health::parse_u32(adb::trim(wanted.substr(x + 1)));
            if (w && h) size = apps::ScreenSize{*w, *h, 320};
        }
    }
    std::string said;
    auto screen = apps::screen_new(*host, control, token_view(token), component, size, &said);
    // A display past the reachable ones streams on a port nobody forwards:
    // it is closed again, and the limit is what is said.
    const bool past = screen && screen->id > adb::MAX_SCREENS;
    if (past) apps::screen_close(*host, control, token_view(token), screen->id);
    if (past || said.find("too many") != std::string::npos) {
        broke("SCREEN_FAILED", fmt::format("手机上的虚拟屏已经开满 {} 个；先用 --screen-close 关掉一个再开", adb::MAX_SCREENS));
        return 1;
    }
    if (!screen && said.starts_with("error: unknown package")) {
        broke("SCREEN_FAILED", fmt::format("手机上没有装 {}，开不了它的虚拟屏", text::escaped(adb::package_of(component))));
        return 1;
    }
    if (!screen) {
        broke("SCREEN_FAILED", "手机侧不支持多屏，或者会话没在跑（先 --boot）；退回主屏操作用 --launch");
        return 1;
    }
    // The port a script dials: over USB the local end of the stream's
    // forward, which adb may have put on a port of its choosing.
    const uint16_t port = adb::dial_port(*host, video_port_of(screen->id));
    if (port == 0) {
        apps::screen_close(*host, control, token_view(token), screen->id);
        broke("SCREEN_FAILED", fmt::format("虚拟屏 {} 的视频端口没有转发到这台电脑；先 --boot 再开", screen->id));
        return 1;
    }
    json::Value shown;
    if (screen->size) shown = json::Array{screen->size->first, screen->size->second};
    answer({{"component", text_of(component)},
            {"index", screen->id},
            {"display", display_number(screen->display)},
            {"size", std::move(shown)},
            {"video_port", port}},
           fmt::format("虚拟屏 display {} 已开在 {}（视频端口 {}）；输入要带 --display {}；但这个屏既不能 uiautomator dump "
                       "也不能 screencap，看得见它的只有视频流",
                       screen->display, component, port, screen->display));
    return 0;
}

void screen_info(const std::string& serial) {
    auto size = wm_size_of(run_phone(serial, "wm size").output, false).value_or(std::pair<uint32_t, uint32_t>{0, 0});
    uint32_t density = 0;
    const std::string density_text = run_phone(serial, "wm density").output;
    auto density_lines = adb::lines(density_text);
    for (auto it = density_lines.rbegin(); it != density_lines.rend(); ++it) {
        if (it->find("density") == std::string_view::npos) continue;
        size_t colon = it->find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = it->substr(colon + 1);
            density = health::parse_u32(adb::trim(value.substr(0, value.find(':')))).value_or(0);
        }
        break;
    }
    int32_t display = 0;
    const std::string dump = adb::adb(serial, {"shell", "dumpsys", "display"});
    if (size_t at = dump.find("mDisplayId="); at != std::string::npos)
        display = health::parse_i32(leading_digits(std::string_view(dump).substr(at + 11))).value_or(0);
    const std::string summary = health::sample(serial).summary();
    answer({{"serial", text_of(serial)},
            {"display", display_number(display)},
            {"width", size.first},
            {"height", size.second},
            {"density", density},
            {"health", text_of(summary)}},
           fmt::format("{}x{} @ {}dpi · display {} · {}", size.first, size.second, density, display, summary));
}

void screen_list(const std::string& serial) {
    auto ids = display_ids(run_phone(serial, "dumpsys display").output);
    std::string joined;
    for (const auto& id : ids) joined += (joined.empty() ? "" : ", ") + id;
    json::Array list(ids.begin(), ids.end());
    answer({{"count", ids.size()}, {"displays", std::move(list)}}, fmt::format("display：{}", joined));
}

int screen_shot(const std::string& serial, std::optional<int32_t> display, const Args& operands) {
    uint32_t index = 0;
    if (!operands.empty()) index = std::min<uint32_t>(health::parse_u32(operands[0]).value_or(0), 16);
    const std::string name = operands.size() >= 2 ? operands[1] : fmt::format("screen-{}-{}.png", stamp(), index);
    uint64_t seconds = operands.size() >= 3 ? health::parse_u64(operands[2]).value_or(8) : 8;
    seconds = std::clamp<uint64_t>(seconds, 1, 30);
    // The name lands in the screenshot folder; one that names another place is refused.
    if (!macro_tool::safe_name(name)) {
        broke("SHOT_FAILED", fmt::format("保存失败：{}", name));
        return 1;
    }
    auto host = service_host_or_broke(serial);
    if (!host) return 1;
    const uint16_t port = index == 0 ? config::get().net_video_port : video_port_of(index);
    if (display) {
        run_phone(serial, fmt::format("input -d {:d} swipe 1 1 2 2 30", *display));
        adb::sleep_for(250ms);
    }
    adb::wake(serial);
    auto picture = stream::grab(*host, port, std::chrono::seconds(seconds));
    if (!picture && display) {
        run_phone(serial, fmt::format("input -d {:d} swipe 640 300 640 560 260", *display));
        adb::sleep_for(400ms);
        picture = stream::grab(*host, port, std::chrono::seconds(seconds));
    }
    if (!picture) {
        broke("NO_PICTURE",
              fmt::format("端口 {} 在 {}s 内没有给出可解码的画面（这个屏在跑吗？会话在跑吗？）", port, seconds));
        return 1;
    }
    shot::Picture still{picture->width, picture->height, std::move(picture->rgba)};
    auto path = shot::save(still, name);
    if (!path) {
        broke("SHOT_FAILED", fmt::format("保存失败：{}", name));
        return 1;
    }
    answer({{"index", index},
            {"port", port},
            {"path", text_of(path->string())},
            {"width", still.width},
            {"height", still.height}},
           fmt::format("{}（{}x{}，端口 {}）", path->string(), still.width, still.height, port));
    return 0;
}

int screen_close(const std::string& serial, const Args& operands) {
    auto index = operands.empty() ? std::nullopt : health::parse_u32(operands[0]);
    if (!index) {
        bad("BAD_ARGS", "用法：--screen-close <index>（--screen-new 返回的那个 index）");
        return 2;
    }
    auto host = service_host_or_broke(serial);
    if (!host) return 1;
    const auto token = auth::for_phone(serial);
    if (!apps::screen_close(*host, config::get().net_control_port, token_view(token), *index)) {
        broke("SCREEN_FAILED", "手机侧没接受关闭请求（会话还在跑吗）");
        return 1;
    }
    answer({{"index", *index}}, fmt::format("已关闭虚拟屏 index {}", *index));
    return 0;
}

int screen_record(const std::string& serial, const Args& operands) {
    uint64_t seconds = operands.empty() ? 5 : health::parse_u64(operands[0]).value_or(5);
    seconds = std::clamp<uint64_t>(seconds, 1, 180);
    std::string name = fmt::format("record-{}.mp4", stamp());
    if (operands.size() >= 2 && operands[1].ends_with(".mp4") && operands[1].find('/') == std::string::npos)
        name = operands[1];
    const std::string phone_path = "/data/local/tmp/" + name;
    run_phone(serial, "rm -f " + files::quote(phone_path));
    auto recorded = run_phone(serial, fmt::format("screenrecord --time-limit {:d} {}", seconds, files::quote(phone_path)));
    if (failed(recorded, "RECORD_FAILED", {"Permission denied", "Unable"})) return 1;
    // A folder of our own: a fixed name in the shared temporary folder could be
    // a link someone else laid out for the copy to follow.
    auto pattern = (std::filesystem::temp_directory_path() / "vorn-record-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        broke("RECORD_FAILED", fmt::format("录了但拉不回来：{}", std::strerror(errno)));
        return 1;
    }
    const std::filesystem::path local = std::filesystem::path(pattern) / name;
    const std::string copy = adb::adb(serial, {"pull", phone_path, adb::local_operand(local.string())});
    std::error_code ec;
    auto status = std::filesystem::status(local, ec);
    if (ec || !std::filesystem::is_regular_file(status)) {
        broke("RECORD_FAILED", fmt::format("录了但拉不回来：{}", adb::trim(copy)));
        return 1;
    }
    uint64_t bytes = std::filesystem::file_size(local, ec);
    if (ec) bytes = 0;
    answer({{"local_path", text_of(local.string())}, {"seconds", seconds}, {"bytes", bytes}},
           fmt::format("{}（{} 秒，{} KB）", local.string(), seconds, bytes / 1024));
    return 0;
}

int screen_remove(const std::string& serial, const Globals& globals, const Args& operands) {
    auto display = operands.empty() ? std::nullopt : health::parse_i32(operands[0]);
    if (!display) {
        bad("BAD_ARGS", "用法：--screen-remove <displayId>");
        return 2;
    }
    const std::string line = fmt::format("am stack remove-display {:d}", *display);
    if (auto stop = guard(globals, line, "移除虚拟屏")) return *stop;
    const PhoneRun ran = run_phone(serial, line);
    if (failed(ran, "SCREEN_FAILED", {"Exception", "Error", "Unknown", "unknown"})) return 1;
    const std::string report(adb::trim(ran.output));
    if (ran.status != 0) {
        broke("SCREEN_FAILED", report.empty() ? fmt::format("手机的 am 命令失败（退出码 {}）", ran.status)
                                              : fmt::format("手机的 am 命令失败（退出码 {}）：{}", ran.status, report));
        return 1;
    }
    // The activity manager can answer nothing and leave the display where it
    // was: only the phone's own list says whether it is gone.
    const PhoneRun listed = run_phone(serial, "dumpsys display");
    if (failed(listed, "SCREEN_FAILED", {})) return 1;
    const auto ids = display_ids(listed.output);
    if (std::find(ids.begin(), ids.end(), std::to_string(*display)) != ids.end()) {
        broke("SCREEN_FAILED", report.empty() ? fmt::format("display {} 还在：手机没有移除它", *display)
                                              : fmt::format("display {} 还在：{}", *display, report));
        return 1;
    }
    answer({{"display", display_number(*display)}, {"report", text_of(report)}},
           fmt::format("已移除 display {}（{}）", *display, report));
    return 0;
}

}  // namespace agent
