#include "cli.hpp"

#include <array>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <cstdlib>

#include "adb.hpp"
#include "cli_internal.hpp"
#include "cli_table.hpp"
#include "config.hpp"
#include "storage.hpp"

std::string OPEN_AT_START;

namespace cli {

namespace {

template <class T>
std::optional<T> parse_digits(std::string_view text, bool sign_allowed) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || (sign_allowed && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    // Parse as unsigned so the sign rules stay ours, then fit the range.
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if constexpr (std::is_signed_v<T>) {
        const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
        if (magnitude > limit) return std::nullopt;
        return negative ? static_cast<T>(-static_cast<int64_t>(magnitude)) : static_cast<T>(magnitude);
    } else {
        if (magnitude > std::numeric_limits<T>::max()) return std::nullopt;
        return static_cast<T>(magnitude);
    }
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The options that take a value: the next argument, or the text after "=".
constexpr std::array<std::string_view, 3> VALUED = {"--serial", "--display", "--confirm"};

}  // namespace

std::optional<uint16_t> parse_u16(std::string_view text) { return parse_digits<uint16_t>(text, false); }
std::optional<uint32_t> parse_u32(std::string_view text) { return parse_digits<uint32_t>(text, false); }
std::optional<uint64_t> parse_u64(std::string_view text) { return parse_digits<uint64_t>(text, false); }
std::optional<int32_t> parse_i32(std::string_view text) { return parse_digits<int32_t>(text, true); }

std::optional<float> parse_f32(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    float v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

Globals parse_globals(const std::vector<std::string>& args) {
    Globals g;
    auto assign = [&](std::string_view name, const std::string& value) {
        if (name == "--serial") g.serial = value;
        else if (name == "--confirm") g.confirm = value;
        else if (auto d = parse_digits<int64_t>(value, true)) g.display = *d;
        else g.display.reset();
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") g.json = true;
        else if (a == "--dry-run") g.dry_run = true;
        for (auto name : VALUED) {
            if (a == name) {
                if (i + 1 < args.size()) assign(name, args[++i]);
                break;
            } else if (a.size() > name.size() && starts_with(a, name) && a[name.size()] == '=') {
                assign(name, a.substr(name.size() + 1));
            }
        }
    }
    return g;
}

std::vector<std::string> positional(const std::vector<std::string>& args) {
    std::vector<std::string> kept;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json" || a == "--dry-run") continue;
        bool dropped = false;
        for (auto name : VALUED) {
            if (a == name) {
                ++i;  // its value goes too
                dropped = true;
            } else if (starts_with(a, std::string(name) + "=")) {
                dropped = true;
            }
            if (dropped) break;
        }
        if (!dropped) kept.push_back(a);
    }
    return kept;
}

void end(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

void not_available(std::string_view word) {
    err("该命令尚未实现：{}", word);
    end(1);
}

namespace {

// The automation command set; its work belongs to the automation module.
constexpr std::array<std::string_view, 36> AUTOMATION_WORDS = {
    "--tap",          "--key",         "--svc",          "--text",          "--wake",          "--shot",
    "--boot",         "--swipe",       "--shell",        "--files",         "--launch",        "--health",
    "--ui-dump",      "--ui-find",     "--ui-text",      "--app-apk",       "--resolve",       "--app-kill",
    "--app-clear",    "--sms-codes",   "--long-press",   "--app-enable",    "--audit-tail",    "--screen-new",
    "--screen-info",  "--app-disable", "--setting-get",  "--setting-set",   "--screen-list",   "--screen-shot",
    "--screen-close", "--app-uninstall", "--screen-record", "--notifications", "--screen-remove",
    "--session-keepalive",
};

bool automation_handles(std::string_view word) {
    return std::find(AUTOMATION_WORDS.begin(), AUTOMATION_WORDS.end(), word) != AUTOMATION_WORDS.end();
}

// Stands in for the automation dispatcher until it is linked in.
bool automation_run(const std::string& serial, const Globals& globals, std::string_view word,
                    const std::vector<std::string>& rest) {
    not_available(word);
}

[[noreturn]] void automation_serve(const std::string& serial, uint16_t port) { not_available("--serve"); }

// --set section.key=value: only that key's line of the settings file changes.
void set_setting(const std::vector<std::string>& args, size_t at) {
    if (at + 1 >= args.size()) {
        err("用法：--set section.key=value（例如 --set ui.show_fps=false）");
        end(2);
    }
    const std::string& pair = args[at + 1];
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) {
        err("要写成 section.key=value");
        end(2);
    }
    const std::string key = pair.substr(0, eq);
    const std::string value = pair.substr(eq + 1);
    if (!config::get().value_of(key)) {
        err("没有这个设置项：{}", key);
        end(2);
    }
    config::Config changed = config::get().clone();
    const size_t dot = key.find('.');
    changed.set(std::string_view(key).substr(0, dot), std::string_view(key).substr(dot + 1), value);
    const std::string now = changed.value_of(key).value_or("");
    // Patch the one line rather than writing every key back: the user's other
    // lines (and switches that come from the environment) stay as they are.
    if (auto path = config::config_path()) {
        std::optional<std::string> text = std::filesystem::exists(*path)
                                              ? storage::read_at(*path)
                                              : std::optional<std::string>(std::string(config::DEFAULT_TEXT));
        if (text) {
            auto written = storage::replace_file(*path, config::patch(*text, key, now));
            if (written) config::reload();
        }
    }
    out("{} = {}", key, now);
}

// Never run without a usable phone; ends the process when there is none.
std::string choose_phone(const Globals& globals) {
    const auto listed = adb::devices();
    if (globals.serial && !globals.serial->empty()) {
        for (const auto& [serial, state] : listed)
            if (serial == *globals.serial && state == "device") return serial;
        err("没有这台设备：{}（`adb devices` 里它不是 device 状态）", *globals.serial);
        end(1);
    }
    for (const auto& [serial, state] : listed)
        if (state == "device") return serial;
    std::string selected = adb::current();
    if (selected.empty()) {
        err("没有已连接的手机：先扫码连接一台");
        end(1);
    }
    return selected;
}

// The eight automation words that print a text of their own without --json.
bool dual_command(std::string_view word) {
    constexpr std::array<std::string_view, 8> DUAL = {"--shot",    "--boot",    "--files",     "--health",
                                                      "--ui-dump", "--ui-find", "--sms-codes", "--notifications"};
    return std::find(DUAL.begin(), DUAL.end(), word) != DUAL.end();
}

}  // namespace

}  // namespace cli

bool run_cli(const std::vector<std::string>& args) {
    using namespace cli;
    if (args.empty()) return false;

    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == "--set") {
            set_setting(args, i);
            return true;
        }

    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == "--viewer") {
            if (i + 1 < args.size() && OPEN_AT_START.empty()) OPEN_AT_START = args[i + 1];
            return false;
        }

    size_t at = 0;
    while (at < args.size() && !is_command_word(args[at])) ++at;
    if (at == args.size()) return false;
    const std::string word = args[at];
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
    const Operands ops{positional(rest)};

    if (word == "--lan" || word == "--devices" || word == "--discover") {
        if (!run_link_command(word, "", ops)) not_available(word);
        return true;
    }
    if (word == "--umount" || word == "--version" || word.starts_with("--update")) not_available(word);
    const Globals globals = parse_globals(args);
    if (word == "--audit-tail") return automation_run("", globals, word, rest);

    const std::string serial = choose_phone(globals);

    if (word == "--serve") {
        uint16_t port = ops.number(1, config::get().agent_serve_port, parse_u16);
        // The daemon outlives its clients' hang-ups.
        std::signal(SIGPIPE, SIG_IGN);
        automation_serve(serial, port);
    }
    if (automation_handles(word) && (globals.json || !dual_command(word)))
        if (automation_run(serial, globals, word, rest)) return true;

    if (run_link_command(word, serial, ops)) return true;
    not_available(word);
}
