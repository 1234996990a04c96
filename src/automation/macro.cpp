#include "automation/macro.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "base/shell_quote.hpp"
#include "base/storage.hpp"
#include "base/text.hpp"
#include "link/adb.hpp"

namespace macro_tool {

namespace {

using namespace std::chrono_literals;

std::optional<uint64_t> read_u64(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The verb (before the first white space) and the operand (the rest, trimmed).
std::pair<std::string_view, std::string_view> split_verb(std::string_view line) {
    size_t ws = line.find_first_of(" \t\r\n\f\v");
    if (ws == std::string_view::npos) return {line, {}};
    return {line.substr(0, ws), text::trim(line.substr(ws))};
}

std::optional<Target> script_target(std::string_view operand) {
    static constexpr std::pair<std::string_view, Target::Kind> PREFIXES[] = {
        {"id=", Target::Kind::Id}, {"text=", Target::Kind::Text}, {"desc=", Target::Kind::Desc}};
    for (auto [prefix, kind] : PREFIXES)
        if (operand.starts_with(prefix)) return Target::selector(kind, std::string(operand.substr(prefix.size())));
    size_t comma = operand.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto x = read_int32(text::trim(operand.substr(0, comma)));
    auto y = read_int32(text::trim(operand.substr(comma + 1)));
    if (!x || !y) return std::nullopt;
    return Target::point(*x, *y);
}

std::string_view bad_line_message(std::string_view verb) {
    if (verb == "tap") return "坐标要写成 tap x,y；选择器写成 tap text=… 或 tap id=…";
    if (verb == "key") return "key 后面跟按键码，例如 key 4";
    if (verb == "wait") return "wait 后面跟毫秒数，例如 wait 800";
    if (verb == "swipe") return "要四个数字：swipe x1 y1 x2 y2 [毫秒]";
    if (verb == "launch") return "launch 后面跟包名或 包名/Activity";
    return "只有 tap / type / swipe / key / wait / launch 六种步骤";
}

bool skipped(std::string_view trimmed) { return trimmed.empty() || trimmed.front() == '#'; }

// Inside double quotes the phone shell still reads these four.
std::string double_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out + '"';
}

std::string phone_output(const std::string& serial, const std::string& line) { return adb::adb(serial, {"shell", line}, adb::LISTING_MOST); }

Outcome tap_selector(const std::string& serial, const Target& target) {
    auto deadline = adb::now() + 8s;
    while (true) {
        auto nodes = dump(serial);
        if (!nodes) return nodes.error();
        if (auto p = locate(*nodes, target)) {
            phone_output(serial, fmt::format("input tap {:d} {:d}", p->x, p->y));
            return std::nullopt;
        }
        if (adb::now() >= deadline) return fmt::format("找不到 {}", target.label());
        adb::sleep_for(400ms);
    }
}

}  // namespace

// ---- the script format ----------------------------------------------------------

std::optional<Step> parse_step(std::string_view raw) {
    std::string_view line = text::trim(raw);
    if (skipped(line)) return std::nullopt;
    auto [verb, operand] = split_verb(line);
    if (verb == "tap") {
        if (auto t = script_target(operand)) return Tap{*t};
        return std::nullopt;
    }
    if (verb == "type") return Type{std::string(operand)};
    if (verb == "swipe") {
        std::vector<int32_t> n;
        for (auto word : text::fields(operand))
            if (auto v = read_int32(word)) n.push_back(*v);
        if (n.size() < 4) return std::nullopt;
        uint32_t ms = n.size() > 4 ? static_cast<uint32_t>(std::max<int32_t>(n[4], 1)) : 300;
        return Swipe{n[0], n[1], n[2], n[3], ms};
    }
    if (verb == "key") {
        if (auto v = read_int32(operand)) return Key{*v};
        return std::nullopt;
    }
    if (verb == "wait") {
        if (auto v = read_u64(operand)) return Wait{*v};
        return std::nullopt;
    }
    if (verb == "launch") {
        if (operand.empty()) return std::nullopt;
        return Launch{std::string(operand)};
    }
    return std::nullopt;
}

std::vector<Step> parse_script(std::string_view text) {
    std::vector<Step> steps;
    for (auto line : text::lines(text))
        if (auto s = parse_step(line)) steps.push_back(std::move(*s));
    return steps;
}

StrictRead parse_script_strict(std::string_view text) {
    StrictRead read;
    size_t number = 0;
    for (auto raw : text::lines(text)) {
        ++number;
        std::string_view line = text::trim(raw);
        if (skipped(line)) continue;
        if (auto s = parse_step(line)) {
            read.steps.push_back(std::move(*s));
            continue;
        }
        read.bad.push_back({number, std::string(line), std::string(bad_line_message(split_verb(line).first))});
    }
    if (!read.bad.empty()) read.steps.clear();
    return read;
}

std::string render_step(const Step& step) {
    struct Render {
        std::string operator()(const Tap& s) const { return "tap " + s.target.label(); }
        std::string operator()(const Type& s) const { return "type " + s.text; }
        std::string operator()(const Swipe& s) const {
            return fmt::format("swipe {} {} {} {} {}", s.x1, s.y1, s.x2, s.y2, s.ms);
        }
        std::string operator()(const Key& s) const { return fmt::format("key {}", s.code); }
        std::string operator()(const Wait& s) const { return fmt::format("wait {}", s.ms); }
        std::string operator()(const Launch& s) const { return "launch " + s.component; }
    };
    return std::visit(Render{}, step);
}

std::string render_script(const std::vector<Step>& steps) {
    std::string out(SAVED_HEADER);
    out += '\n';
    for (const auto& s : steps) out += render_step(s) + '\n';
    return out;
}

std::filesystem::path macro_dir() {
    const char* home = std::getenv("HOME");
    if (!home) return "Tamblin";
    return std::filesystem::path(home) / "Tamblin";
}

// ---- what the desktop recorder records -------------------------------------------

Step key_step(int32_t code) { return Key{code}; }

Step tap_step(int32_t x, int32_t y) { return Tap{Target::point(x, y)}; }

Step swipe_step(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint64_t gesture_ms) {
    return Swipe{x1, y1, x2, y2, static_cast<uint32_t>(std::clamp<uint64_t>(gesture_ms, 120, 1200))};
}

// ---- replay ---------------------------------------------------------------------

std::string typed_argument(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ' ') out += "%s";
        else if (c == '\'') out += "\\'";
        else out += c;
    }
    return out;
}

std::optional<std::string> command_of(const Step& step) {
    struct Command {
        std::optional<std::string> operator()(const Tap& s) const {
            if (s.target.kind != Target::Kind::Point) return std::nullopt;
            return fmt::format("input tap {:d} {:d}", s.target.x, s.target.y);
        }
        std::optional<std::string> operator()(const Type& s) const {
            return "input text " + double_quoted(typed_argument(s.text));
        }
        std::optional<std::string> operator()(const Swipe& s) const {
            return fmt::format("input swipe {:d} {:d} {:d} {:d} {:d}", s.x1, s.y1, s.x2, s.y2, s.ms);
        }
        std::optional<std::string> operator()(const Key& s) const { return fmt::format("input keyevent {:d}", s.code); }
        std::optional<std::string> operator()(const Wait&) const { return std::nullopt; }
        std::optional<std::string> operator()(const Launch& s) const { return "am start -n " + files::quote(s.component); }
    };
    return std::visit(Command{}, step);
}

std::vector<Outcome> replay(const std::string& serial, const std::vector<Step>& steps) {
    std::vector<Outcome> outcomes;
    outcomes.reserve(steps.size());
    for (const auto& step : steps) {
        if (const auto* wait = std::get_if<Wait>(&step)) {
            adb::sleep_for(std::chrono::milliseconds(wait->ms));
            outcomes.emplace_back();
            continue;
        }
        if (const auto* tap = std::get_if<Tap>(&step); tap && tap->target.kind != Target::Kind::Point) {
            outcomes.push_back(tap_selector(serial, tap->target));
            continue;
        }
        std::string output = phone_output(serial, *command_of(step));
        if (const auto* launch = std::get_if<Launch>(&step); launch && output.find("Error") != std::string::npos)
            outcomes.emplace_back(fmt::format("启动 {} 失败", launch->component));
        else
            outcomes.emplace_back();
    }
    return outcomes;
}

// ---- the desktop's jobs ------------------------------------------------------------

bool safe_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string save_job(const std::string& name, const std::vector<Step>& steps) {
    // The name is typed by the user; it must not point the file elsewhere.
    if (!safe_name(name)) return fmt::format("保存失败：宏的名字不能带路径（{}）", name);
    std::error_code ec;
    std::filesystem::create_directories(macro_dir(), ec);
    auto path = macro_dir() / (name + ".macro");
    auto written = storage::replace_file(path, render_script(steps));
    if (!written) return fmt::format("保存失败：{}", written.error());
    return fmt::format("已保存 {} 步到 {}", steps.size(), path.string());
}

std::string replay_summary(const std::vector<Outcome>& outcomes) {
    size_t done = static_cast<size_t>(std::count(outcomes.begin(), outcomes.end(), std::nullopt));
    if (done == outcomes.size()) return fmt::format("回放完成：{} 步", done);
    auto first = std::find_if(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.has_value(); });
    return fmt::format("回放 {}/{} 步，失败：{}", done, outcomes.size(), **first);
}

std::string replay_job(const std::string& serial, const std::vector<Step>& steps) {
    return replay_summary(replay(serial, steps));
}

}  // namespace macro_tool
