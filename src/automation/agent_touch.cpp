// The commands that act through the phone's input tool: tap, swipe,
// long-press and text.

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "link/adb.hpp"
#include "automation/agent.hpp"
#include "clipboard/clip.hpp"
#include "base/shell_quote.hpp"
#include "base/helpers.hpp"

namespace agent {

namespace {

json::Value coordinate(int64_t v) { return json::Value(v < 0 ? 0 : v); }

std::optional<int64_t> exact_int64(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

size_t char_count(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

PhoneRun run_phone(const std::string& serial, const std::string& line) {
    auto out = adb::run(serial, {"shell", line}, adb::LISTING_MOST);
    if (!out.started) return {.why = out.start_error};
    if (out.timed_out) return {.started = true, .why = adb::no_answer_text({"shell", line}), .timed_out = true};
    if (out.overflowed)
        return {.started = true, .why = adb::too_long_text({"shell", line}, adb::LISTING_MOST), .timed_out = true};
    return {.started = true, .output = out.out + out.err, .status = out.status};
}

bool failed(const PhoneRun& run, std::string_view code, std::initializer_list<std::string_view> words) {
    if (!run.started) {
        broke(code, fmt::format("adb 启动不了：{}", run.why.empty() ? "找不到 adb" : run.why));
        return true;
    }
    if (run.timed_out) {
        broke(code, run.why);
        return true;
    }
    for (auto word : words) {
        if (run.output.find(word) != std::string::npos) {
            broke(code, std::string(adb::trim(run.output)));
            return true;
        }
    }
    return false;
}

bool input_failed(const PhoneRun& run, std::string_view code, std::initializer_list<std::string_view> words) {
    if (failed(run, code, words)) return true;
    if (run.status == 0) return false;
    std::string_view said = adb::trim(run.output);
    broke(code, said.empty() ? fmt::format("手机的 input 命令失败（退出码 {}）", run.status)
                             : fmt::format("手机的 input 命令失败（退出码 {}）：{}", run.status, said));
    return true;
}

std::string input_line(std::optional<int32_t> display, std::string_view sub) {
    // shell-safe(sub): built by the callers below from numbers and quoted text
    if (display) return fmt::format("input -d {:d} {}", *display, sub);
    return fmt::format("input {}", sub);  // shell-safe(sub): as above
}

std::string typed_word(std::string_view text) {
    std::string spaced;
    spaced.reserve(text.size());
    for (char c : text) {
        if (c == ' ') spaced += "%s";
        else spaced += c;
    }
    return files::quote(spaced);
}

int tap(const std::string& serial, std::optional<int32_t> display, const Args& operands) {
    constexpr std::string_view USAGE = "用法：--tap <x> <y> | <x,y> | text=… | id=… | desc=…";
    if (operands.empty()) {
        bad("BAD_ARGS", USAGE);
        return 2;
    }
    int32_t x = 0, y = 0;
    if (auto target = parse_target(operands[0])) {
        if (target->kind == macro_tool::Target::Kind::Point) {
            x = target->x;
            y = target->y;
        } else {
            auto looked = locate_wait(serial, *target, 8);
            if (!looked) {
                broke("NO_ANSWER", looked.error());
                return 1;
            }
            const auto& found = *looked;
            if (!found) {
                broke("NOT_FOUND", fmt::format("屏幕上找不到 {}", target->label()));
                return 1;
            }
            x = found->x;
            y = found->y;
        }
    } else {
        auto px = operands.size() >= 2 ? macro_tool::read_int32(operands[0]) : std::nullopt;
        auto py = operands.size() >= 2 ? macro_tool::read_int32(operands[1]) : std::nullopt;
        if (!px || !py) {
            bad("BAD_ARGS", USAGE);
            return 2;
        }
        x = *px;
        y = *py;
    }
    auto run = run_phone(serial, input_line(display, fmt::format("tap {:d} {:d}", x, y)));
    if (input_failed(run, "TAP_FAILED", {"Exception", "Error"})) return 1;
    answer({{"x", coordinate(x)}, {"y", coordinate(y)}, {"display", coordinate(display.value_or(0))}},
           fmt::format("已点击 {},{}", x, y));
    return 0;
}

int swipe(const std::string& serial, std::optional<int32_t> display, const Args& operands, bool long_press) {
    std::vector<int64_t> n;
    for (const auto& o : operands)
        if (auto v = exact_int64(o)) n.push_back(*v);
    int64_t x1, y1, x2, y2, ms;
    if (long_press) {
        if (n.size() < 2) {
            bad("BAD_ARGS", "用法：--long-press <x> <y> [毫秒=700]");
            return 2;
        }
        x1 = x2 = n[0];
        y1 = y2 = n[1];
        ms = n.size() > 2 ? n[2] : 700;
    } else {
        if (n.size() < 4) {
            bad("BAD_ARGS", "用法：--swipe <x1> <y1> <x2> <y2> [毫秒=300]");
            return 2;
        }
        x1 = n[0], y1 = n[1], x2 = n[2], y2 = n[3];
        ms = n.size() > 4 ? n[4] : 300;
    }
    ms = std::clamp<int64_t>(ms, 1, 20000);
    auto run = run_phone(serial, input_line(display, fmt::format("swipe {:d} {:d} {:d} {:d} {:d}", x1, y1, x2, y2, ms)));
    if (input_failed(run, "SWIPE_FAILED", {"Exception", "Error"})) return 1;
    auto message = long_press ? fmt::format("已长按 {},{}（{} 毫秒）", x1, y1, ms)
                              : fmt::format("已滑动 {},{} → {},{}（{} 毫秒）", x1, y1, x2, y2, ms);
    answer({{"from", json::Array{coordinate(x1), coordinate(y1)}},
            {"to", json::Array{coordinate(x2), coordinate(y2)}},
            {"duration_ms", ms}},
           std::move(message));
    return 0;
}

int text(const std::string& serial, std::optional<int32_t> display, const Args& operands) {
    std::string joined;
    for (size_t i = 0; i < operands.size(); ++i) {
        if (i) joined += ' ';
        joined += operands[i];
    }
    if (joined.empty()) {
        bad("BAD_ARGS", "用法：--text <文字>");
        return 2;
    }
    bool ascii = std::all_of(joined.begin(), joined.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    json::Array side_effects;
    PhoneRun run;
    if (ascii) {
        run = run_phone(serial, input_line(display, "text " + typed_word(joined)));
    } else {
        if (!clip::write(serial, joined)) {
            broke("CLIP_FAILED", "写不进手机剪贴板，文字发不出去");
            return 1;
        }
        side_effects.emplace_back("clipboard_mutated");
        run = run_phone(serial, input_line(display, "keyevent 279"));
    }
    if (input_failed(run, "TEXT_FAILED", {"Exception", "Error"})) return 1;
    size_t count = char_count(joined);
    auto message = ascii ? fmt::format("已输入 {} 个字符", count)
                         : fmt::format("已通过剪贴板粘贴 {} 个字符（手机剪贴板被覆盖）", count);
    answer({{"text", text_of(joined)},
            {"via", ascii ? "input text" : "clipboard+paste"},
            {"side_effects", std::move(side_effects)}},
           std::move(message));
    return 0;
}

}  // namespace agent
