#include "cli/cli.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <cstdlib>

#include "link/adb.hpp"
#include "automation/agent.hpp"
#include "cli/cli_internal.hpp"
#include "cli/cli_table.hpp"
#include "base/config.hpp"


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
    // A change that did not reach the file is no change: say so, status 1.
    auto path = config::config_path();
    if (!path) {
        err("设置没有保存：没有设置文件的位置（HOME 没设）");
        end(1);
    }
    auto saved = config::save_key(*path, key, now);
    if (!saved) {
        err("设置没有保存：{}", saved.error());
        end(1);
    }
    config::reload();
    out("{} = {}", key, now);
}

// An empty device list because adb itself could not run is not "no phone":
// say what is wrong with adb.
void end_when_adb_is_missing() {
    const std::vector<std::string> args{"version"};
    const proc::Output probe = adb::run("", args);
    if (!probe.started) {
        err("跑不了 adb（{}）：要装上 Android 调试桥 adb，并让它在 PATH 里", probe.start_error);
        end(1);
    }
    if (probe.timed_out) {
        err("adb 过了 {} 秒还没有应答", std::chrono::duration_cast<std::chrono::seconds>(adb::time_limit(args)).count());
        end(1);
    }
}

// The command's end at an adb run that did not finish in time. A transfer
// under way cleans up and reports its own failure after the cause.
void end_at_stall(const std::string& cause) {
    err("{}", cause);
    if (proc::guarded()) return;
    std::fflush(nullptr);
    proc::end_children();
    std::_Exit(1);
}

// Never run without a usable phone; ends the process when there is none.
// A listing adb did not answer in time is a failure with that cause (see
// `adb::stalls`) rather than "no phone": asking adb again would only wait
// out a second time-out.
Result<std::string> choose_phone(const agent::Globals& globals) {
    const uint64_t stalled_before = adb::stalls().count;
    const auto listed = adb::devices();
    if (adb::stalls().count != stalled_before) return fail(adb::stalls().latest);
    if (listed.empty()) end_when_adb_is_missing();
    if (globals.serial && !globals.serial->empty()) {
        for (const auto& [serial, state] : listed)
            if (serial == *globals.serial && state == "device") return serial;
        err("{}", agent::phone_gone(*globals.serial));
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

}  // namespace

}  // namespace cli

std::string OPEN_REQUESTED;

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
            if (i + 1 < args.size() && OPEN_REQUESTED.empty()) OPEN_REQUESTED = args[i + 1];
            return false;
        }

    size_t at = 0;
    while (at < args.size() && !is_command_word(args[at])) ++at;
    if (at == args.size()) return false;
    const std::string word = args[at];
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
    const Operands ops{agent::positional(rest)};
    // No adb run outlives the command; an interrupted transfer cleans up first.
    proc::end_children_with_process();
    // An adb that does not answer in time is the command's failure, never an
    // empty answer. The automation words answer that themselves, and the
    // daemon lives on.
    if (!agent::handles(word) && word != "--serve") adb::on_stall(end_at_stall);

    if (word == "--lan" || word == "--devices" || word == "--discover") {
        if (!run_link_command(word, "", ops)) not_available(word);
        return true;
    }
    if (run_version_command(word, ops)) return true;
    if (word == "--umount" && run_files_command(word, "", ops)) return true;
    const agent::Globals globals = agent::parse_globals(args);
    if (word == "--audit-tail") return agent::run("", globals, word, rest);

    if (word == "--serve") {
        uint16_t port = ops.number(1, config::get().agent_serve_port, parse_u16);
        // The daemon outlives its clients' hang-ups.
        std::signal(SIGPIPE, SIG_IGN);
        agent::serve([&globals] { return choose_phone(globals); }, port);
    }
    const auto chosen = choose_phone(globals);
    if (!chosen) {
        err("{}", chosen.error());
        end(1);
    }
    const std::string& serial = *chosen;

    // The automation set answers itself, the dual words without --json with their plain reports.
    if (agent::handles(word) && agent::run(serial, globals, word, rest)) return true;

    if (run_link_command(word, serial, ops)) return true;
    if (run_files_command(word, serial, ops)) return true;
    if (run_media_command(word, serial, ops)) return true;
    if (run_screen_command(word, serial, ops)) return true;
    if (run_clip_command(word, serial, ops)) return true;
    if (run_automation_command(word, serial, ops)) return true;
    if (run_panel_command(word, serial, ops)) return true;
    if (run_peripherals_command(word, serial, ops)) return true;
    not_available(word);
}
