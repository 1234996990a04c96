#include "automation/shortcuts.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/shell_quote.hpp"
#include "base/text.hpp"
#include "link/adb.hpp"
#include "panel/health.hpp"

namespace shortcuts {

namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](auto w) { return text.find(w) != std::string_view::npos; });
}

std::string first_line(std::string_view text) {
    return std::string(text::trim(text.substr(0, text.find('\n'))));
}

std::optional<uint32_t> hex_u32(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Reads one block (its lines, the header's rest first) into a shortcut.
std::optional<Shortcut> read_block(const std::vector<std::string_view>& entries) {
    Shortcut s;
    s.id = value_before(entries[0], "id=", ", ").value_or("");
    if (auto after = body_after(entries[0], "flags=")) s.flags = bracket(*after).value_or("");
    for (size_t i = 1; i < entries.size(); ++i) {
        std::string_view e = entries[i];
        auto value_of = [&](std::string_view key) -> std::optional<std::string_view> {
            if (!e.starts_with(key)) return std::nullopt;
            return e.substr(key.size());
        };
        if (auto v = value_of("packageName=")) {
            s.package = std::string(text::trim(*v));
        } else if (auto v = value_of("activity=")) {
            std::string_view a = text::trim(*v);
            while (a.starts_with("ComponentInfo{")) a.remove_prefix(14);
            while (a.ends_with('}')) a.remove_suffix(1);
            s.activity = std::string(a);
        } else if (auto v = value_of("shortLabel=")) {
            s.short_label = value_before(*v, "", ", resId=").value_or("");
        } else if (auto v = value_of("longLabel=")) {
            s.long_label = value_before(*v, "", ", resId=").value_or("");
        } else if (auto v = value_of("rank=")) {
            s.rank = health::parse_i32(value_before(*v, "", ", timestamp=").value_or("")).value_or(0);
            s.timestamp = health::parse_u64(body_after(*v, "timestamp=").value_or("")).value_or(0);
        } else if (auto v = value_of("disabledReason=")) {
            if (auto reason = bracket(*v); reason && *reason != "Not disabled") s.disabled_reason = reason;
        } else if (auto v = value_of("iconRes=")) {
            s.icon_res = bracket(*v);
        } else if (auto v = value_of("intents=")) {
            s.intents = parse_intents(*v);
        }
    }
    if (s.short_label.empty()) s.short_label = s.long_label;
    if (s.short_label.empty()) s.short_label = s.id;
    if (s.short_label.empty()) return std::nullopt;
    return s;
}

ShortcutIntent read_intent_body(std::string_view body) {
    ShortcutIntent in;
    for (auto token : text::fields(body)) {
        size_t eq = token.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = token.substr(0, eq);
        std::string_view value = token.substr(eq + 1);
        while (value.ends_with(',')) value.remove_suffix(1);
        if (key == "act") in.action = std::string(value);
        else if (key == "cmp") in.component = std::string(value);
        else if (key == "dat") in.data = std::string(value);
        else if (key == "typ") in.mime_type = std::string(value);
        else if (key == "flg") {
            while (value.starts_with("0x")) value.remove_prefix(2);
            in.flags = hex_u32(value);
        } else if (key == "cat") {
            while (value.starts_with('[')) value.remove_prefix(1);
            while (value.ends_with(']')) value.remove_suffix(1);
            in.categories.clear();
            size_t from = 0;
            while (from <= value.size()) {
                size_t comma = value.find(',', from);
                if (comma == std::string_view::npos) comma = value.size();
                auto piece = text::trim(value.substr(from, comma - from));
                if (!piece.empty()) in.categories.emplace_back(piece);
                from = comma + 1;
            }
        }
    }
    return in;
}

void read_extras(std::string_view bundle, ShortcutIntent& in) {
    size_t from = 0;
    while (from <= bundle.size()) {
        size_t sep = bundle.find(", ", from);
        if (sep == std::string_view::npos) sep = bundle.size();
        auto piece = bundle.substr(from, sep - from);
        if (size_t eq = piece.find('='); eq != std::string_view::npos) {
            auto key = text::trim(piece.substr(0, eq));
            if (!key.empty()) in.extras.emplace_back(std::string(key), std::string(text::trim(piece.substr(eq + 1))));
        }
        from = sep + 2;
    }
}

void add_pair(std::vector<std::string>& args, std::string_view flag, const std::optional<std::string>& value) {
    if (!value || value->empty()) return;
    args.emplace_back(flag);
    args.push_back(files::quote(*value));
}

}  // namespace

// ---- reading the dump ----------------------------------------------------------

std::optional<std::string> value_before(std::string_view text, std::string_view prefix, std::string_view terminator) {
    if (!prefix.empty() && text.starts_with(prefix)) text.remove_prefix(prefix.size());
    if (size_t at = text.find(terminator); !terminator.empty() && at != std::string_view::npos) text = text.substr(0, at);
    auto t = text::trim(text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::optional<std::string> body_after(std::string_view text, std::string_view marker) {
    size_t at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    auto t = text::trim(text.substr(at + marker.size()));
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::optional<std::string> bracket(std::string_view text) {
    size_t open = text.find('[');
    if (open == std::string_view::npos) return std::nullopt;
    size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    auto t = text::trim(text.substr(open + 1, close - open - 1));
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

int32_t braces(std::string_view text) {
    return static_cast<int32_t>(std::count(text.begin(), text.end(), '{') - std::count(text.begin(), text.end(), '}'));
}

std::vector<ShortcutIntent> parse_intents(std::string_view value) {
    std::vector<ShortcutIntent> out;
    while (true) {
        size_t start = value.find("Intent {");
        if (start == std::string_view::npos) break;
        size_t close = value.find('}', start + 8);
        if (close == std::string_view::npos) break;
        ShortcutIntent in = read_intent_body(value.substr(start + 8, close - start - 8));
        std::string_view rest = value.substr(close + 1);
        size_t resume = close + 1;
        if (size_t b = rest.find("PersistableBundle[{"); b != std::string_view::npos) {
            size_t inner = b + 19;
            if (size_t end = rest.find("}]", inner); end != std::string_view::npos) {
                read_extras(rest.substr(inner, end - inner), in);
                resume = close + 1 + end + 2;
            }
        }
        out.push_back(std::move(in));
        value = value.substr(resume);
    }
    return out;
}

std::vector<Shortcut> parse(std::string_view text) {
    constexpr std::string_view HEADER = "ShortcutInfo {";
    std::vector<Shortcut> out;
    std::vector<std::string_view> block;
    bool open = false;
    int64_t depth = 0;
    auto close = [&] {
        if (open)
            if (auto s = read_block(block)) out.push_back(std::move(*s));
        open = false;
        block.clear();
    };
    for (auto raw : text::lines(text)) {
        std::string_view line = text::trim(raw);
        if (line.starts_with(HEADER)) {
            close();
            std::string_view first = line;
            while (first.starts_with(HEADER)) first.remove_prefix(HEADER.size());
            block.push_back(first);
            open = true;
            depth = int64_t{braces(line)} + 1;
            continue;
        }
        if (!open) continue;
        block.push_back(line);
        depth += braces(line);
        if (depth <= 0) close();
    }
    close();
    return out;
}

Result<std::vector<Shortcut>> interpret(std::string_view output) {
    std::string_view trimmed = text::trim(output);
    if (trimmed.empty()) return std::vector<Shortcut>{};
    const std::string lower = ascii_lower(trimmed);
    if (lower.find("no shortcuts") != std::string::npos) return std::vector<Shortcut>{};
    if (contains_any(lower, {"not found", "no devices", "device offline", "unauthorized", "cannot connect"}) ||
        lower.starts_with("error") ||
        contains_any(lower, {"exception", "permission denial", "unknown package", "java.lang"}))
        return fail(first_line(trimmed));
    auto list = parse(trimmed);
    std::stable_sort(list.begin(), list.end(), [](const Shortcut& a, const Shortcut& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.timestamp > b.timestamp;
    });
    return list;
}

// ---- the activity manager ---------------------------------------------------------

std::vector<std::string> start_args_on(const Shortcut& s, std::optional<int32_t> display) {
    std::vector<std::string> args{"shell", "am", "start"};
    if (display) {
        args.emplace_back("--display");
        args.push_back(std::to_string(*display));
    }
    if (!s.intents.empty()) {
        const auto& in = s.intents.front();
        add_pair(args, "-a", in.action);
        add_pair(args, "-n", in.component ? in.component : s.activity);
        add_pair(args, "-d", in.data);
        add_pair(args, "-t", in.mime_type);
        for (const auto& c : in.categories) {
            args.emplace_back("-c");
            args.push_back(files::quote(c));
        }
        if (in.flags) {
            args.emplace_back("-f");
            args.push_back(std::to_string(*in.flags));
        }
        for (const auto& [key, value] : in.extras) {
            args.emplace_back("--es");
            args.push_back(files::quote(key));
            args.push_back(files::quote(value));
        }
    } else {
        add_pair(args, "-n", s.activity);
    }
    return args;
}

std::optional<std::string> am_refusal(std::string_view output) {
    for (auto raw : text::lines(output)) {
        auto line = text::trim(raw);
        const std::string lower = ascii_lower(line);
        for (std::string_view start : {"error", "exception", "java.lang.", "permission denial", "adb:"})
            if (lower.starts_with(start)) return std::string(line);
        if (lower.find("unable to resolve intent") != std::string::npos) return std::string(line);
    }
    return std::nullopt;
}

// ---- phone operations -----------------------------------------------------------

Result<std::vector<Shortcut>> list(const std::string& serial, std::string_view package) {
    if (serial.empty()) return fail("手机没有连接");
    auto pkg = text::trim(package);
    if (pkg.empty()) return fail("这个应用没有包名");
    return interpret(adb::adb(serial, {"shell", "cmd shortcut get-shortcuts --user 0 " + files::quote(pkg)}));
}

Result<void> launch(const std::string& serial, const Shortcut& shortcut, std::optional<int32_t> display) {
    if (serial.empty()) return fail("手机没有连接");
    if (auto refused = am_refusal(adb::adb(serial, start_args_on(shortcut, display)))) return fail(*refused);
    return {};
}

Result<void> open_app_info(const std::string& serial, std::string_view package) {
    if (serial.empty()) return fail("手机没有连接");
    auto pkg = text::trim(package);
    if (pkg.empty()) return fail("这个应用没有包名");
    auto output = adb::adb(serial, {"shell", "am", "start", "-a", "android.settings.APPLICATION_DETAILS_SETTINGS", "-d",
                                    files::quote(fmt::format("package:{}", pkg))});
    if (auto refused = am_refusal(output)) return fail(*refused);
    return {};
}

// ---- the desktop's jobs -----------------------------------------------------------

ActionDone launch_job(const std::string& serial, const Shortcut& shortcut, std::optional<int32_t> display,
                      const std::string& title) {
    auto done = launch(serial, shortcut, display);
    if (!done) return {true, done.error()};
    return {false, display ? fmt::format("已在桌面窗口打开 {}", title) : fmt::format("已在手机上打开 {}", title)};
}

ActionDone app_info_job(const std::string& serial, const std::string& package) {
    auto done = open_app_info(serial, package);
    if (!done) return {true, done.error()};
    return {false, "已在手机上打开应用信息"};
}

}  // namespace shortcuts
