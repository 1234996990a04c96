#include "link/adb.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "link/auth.hpp"
#include "link/display_id.hpp"
#include "base/config.hpp"
#include "base/shell_quote.hpp"
#include "link/netlab.hpp"
#include "base/storage.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace adb {

namespace {

// A whole decimal number with an optional sign, nothing else around it.
template <class Int>
std::optional<Int> parse_int(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    if (s.empty() || s.front() == '+') return std::nullopt;
    Int v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

uint16_t saturating(uint32_t base, uint32_t add) { return static_cast<uint16_t>(std::min<uint32_t>(base + add, 65535)); }

// Whole seconds elapsed since `then`.
int64_t whole_seconds_since(std::chrono::steady_clock::time_point then) {
    return std::chrono::duration_cast<std::chrono::seconds>(now() - then).count();
}

std::mutex TIMING_LOCK;
Timing& timing() {
    static Timing t;
    return t;
}

}  // namespace

// ---- the runner --------------------------------------------------------------

namespace {

constexpr std::chrono::milliseconds INPUT_LIMIT = 8s;
constexpr std::chrono::milliseconds QUERY_LIMIT = 15s;
constexpr std::chrono::milliseconds DUMP_LIMIT = 20s;
constexpr std::chrono::milliseconds NETWORK_LIMIT = 30s;
constexpr std::chrono::milliseconds COPY_LIMIT = 10min;

// A whole non-negative number, none for anything else.
std::optional<int64_t> count_of(std::string_view word) {
    auto n = parse_int<int64_t>(word);
    return n && *n >= 0 ? n : std::nullopt;
}

// The limit of one phone command line, by its first word.
std::chrono::milliseconds shell_limit(std::string_view line) {
    auto words = fields(line);
    size_t i = 0;
    // Variable assignments and wrappers in front of the tool.
    while (i < words.size() && (words[i].find('=') != std::string_view::npos || words[i] == "exec" ||
                                words[i] == "env" || words[i] == "nohup" || words[i] == "setsid"))
        ++i;
    if (i == words.size()) return QUERY_LIMIT;
    const std::string_view tool = words[i];
    auto has = [&](std::string_view w) { return std::find(words.begin() + long(i), words.end(), w) != words.end(); };
    if (tool == "input") {
        // A gesture lasts as long as it was asked to; typing a byte at a time.
        std::chrono::milliseconds extra{0};
        if (has("swipe") || has("draganddrop"))
            if (auto ms = count_of(words.back())) extra = std::chrono::milliseconds(std::min<int64_t>(*ms, 600000));
        if (has("text")) extra = std::chrono::milliseconds(20 * int64_t(line.size()));
        return INPUT_LIMIT + extra;
    }
    if (tool == "screenrecord") {
        int64_t seconds = 180;
        for (size_t k = i; k + 1 < words.size(); ++k)
            if (words[k] == "--time-limit")
                if (auto n = count_of(words[k + 1])) seconds = std::min<int64_t>(*n, 3600);
        return std::chrono::seconds(seconds) + QUERY_LIMIT;
    }
    if ((tool == "pm" || tool == "cmd") && has("install")) return COPY_LIMIT;
    static constexpr std::string_view FILE_TOOLS[] = {"cp", "mv", "rm", "tar", "find", "du", "dd", "sha256sum"};
    if (std::find(std::begin(FILE_TOOLS), std::end(FILE_TOOLS), tool) != std::end(FILE_TOOLS)) return COPY_LIMIT;
    if (tool == "uiautomator" || tool == "dumpsys" || tool == "screencap") return DUMP_LIMIT;
    return QUERY_LIMIT;
}

}  // namespace

std::chrono::milliseconds time_limit(const std::vector<std::string>& args) {
    if (args.empty()) return QUERY_LIMIT;
    const std::string& command = args[0];
    static constexpr std::string_view COPIES[] = {"push", "pull", "install", "install-multiple", "sideload",
                                                  "backup", "restore"};
    if (std::find(std::begin(COPIES), std::end(COPIES), command) != std::end(COPIES)) return COPY_LIMIT;
    if (command == "connect" || command == "pair") return NETWORK_LIMIT;
    if (command == "shell" || command == "exec-out") {
        size_t i = 1;
        while (i < args.size() && args[i].starts_with('-')) ++i;
        std::string line;
        for (; i < args.size(); ++i) line += (line.empty() ? "" : " ") + args[i];
        return shell_limit(line);
    }
    return QUERY_LIMIT;
}

namespace {

thread_local Stalls STALLS;
thread_local Absences ABSENCES;
// What `not_answering` says, for every thread.
std::mutex SILENCE_LOCK;
std::string SILENCE;
// The stall count when the outermost `StallEndsRuns` of the thread began.
thread_local std::optional<uint64_t> STALL_SCOPE;

std::function<void(const std::string&)>& STALL_HOOK() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// On a thread of `all_at_once`: its stalls are told by the thread that
// started it, once all its threads have ended.
thread_local bool STALL_TOLD_LATER = false;

void tell_stall(const std::string& cause) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard guard(TIMING_LOCK);
        hook = STALL_HOOK();
    }
    if (hook) hook(cause);
}

void stalled(std::string cause) {
    ++STALLS.count;
    STALLS.latest = std::move(cause);
    if (!STALL_TOLD_LATER) tell_stall(STALLS.latest);
}

void stalled(std::chrono::milliseconds limit) {
    stalled(fmt::format("adb 过了 {} 秒还没有应答",
                        std::max<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(limit).count(), 1)));
}

// Runs the jobs at once, each on a thread of its own that starts from this
// thread's stall state; their stalls are this thread's afterwards (told
// once, here), and the first exception one of them threw is thrown here
// once all have ended.
void all_at_once(const std::vector<std::function<void()>>& jobs) {
    const Stalls before = STALLS;
    const Absences absent_before = ABSENCES;
    const std::optional<uint64_t> scope = STALL_SCOPE;
    std::vector<Stalls> after(jobs.size(), before);
    std::vector<Absences> absent_after(jobs.size(), absent_before);
    std::vector<std::exception_ptr> failed(jobs.size());
    {
        std::vector<std::jthread> threads;
        for (size_t i = 0; i < jobs.size(); ++i)
            threads.emplace_back([&, i] {
                STALLS = before;
                ABSENCES = absent_before;
                STALL_SCOPE = scope;
                STALL_TOLD_LATER = true;
                try {
                    jobs[i]();
                } catch (...) {
                    failed[i] = std::current_exception();
                }
                after[i] = STALLS;
                absent_after[i] = ABSENCES;
            });
    }
    for (const Absences& a : absent_after)
        if (a.count > absent_before.count) {
            ABSENCES.count += a.count - absent_before.count;
            ABSENCES.latest = a.latest;
        }
    for (const Stalls& a : after)
        if (a.count > before.count) {
            STALLS.count += a.count - before.count;
            STALLS.latest = a.latest;
        }
    if (STALLS.count > before.count && !STALL_TOLD_LATER) tell_stall(STALLS.latest);
    for (const auto& f : failed)
        if (f) std::rethrow_exception(f);
}

}  // namespace

namespace {

// What a run is called in its failure: the phone tool, else the adb command.
std::string run_name(const std::vector<std::string>& args) {
    std::string what = args.empty() ? "adb" : "adb " + args[0];
    if (args.size() > 1 && (args[0] == "shell" || args[0] == "exec-out")) {
        auto words = fields(args[1]);
        if (!words.empty()) what = std::string(words[0]);
    }
    return what;
}

}  // namespace

std::string no_answer_text(const std::vector<std::string>& args) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit(args)).count();
    return fmt::format("adb 没有应答：{} 过了 {} 秒还没结束", run_name(args), std::max<int64_t>(seconds, 1));
}

std::string too_long_text(const std::vector<std::string>& args, size_t most) {
    const std::string size = most >= (1u << 20) ? fmt::format("{} MB", most >> 20) : fmt::format("{} KB", std::max<size_t>(most >> 10, 1));
    return fmt::format("手机的回答太长：{} 说了超过 {} 还没完，没有读下去", run_name(args), size);
}

proc::Output run(const std::string& serial, const std::vector<std::string>& args, size_t most,
                 std::string* out_into) {
    std::vector<std::string> argv{"adb"};
    if (!serial.empty()) {
        argv.push_back("-s");
        argv.push_back(serial);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    std::chrono::milliseconds limit = time_limit(args);
    {
        std::lock_guard guard(TIMING_LOCK);
        if (timing().limit) limit = timing().limit(limit);
    }
    if (STALL_SCOPE && STALLS.count > *STALL_SCOPE) {
        if (out_into) out_into->clear();
        proc::Output r;
        r.started = true;
        r.timed_out = true;
        return r;
    }
    proc::Output r =
        proc::run(argv, {.input = std::string(), .timeout = limit, .max_output = most, .out_into = out_into});
    if (r.timed_out) stalled(limit);
    // An answer without end is no answer; what came of it is dropped.
    if (r.overflowed) {
        (out_into ? *out_into : r.out).clear();
        r.err.clear();
    }
    if (r.started && !r.timed_out && r.status != 0)
        if (auto why = phone_absent(serial, r.err)) {
            ++ABSENCES.count;
            ABSENCES.latest = std::move(*why);
        }
    if (r.timed_out || r.started) {
        std::lock_guard guard(SILENCE_LOCK);
        SILENCE = r.timed_out ? STALLS.latest : std::string();
    }
    return r;
}

Stalls stalls() { return STALLS; }

Absences absences() { return ABSENCES; }

std::optional<std::string> phone_absent(const std::string& serial, std::string_view err) {
    if (serial.empty()) return std::nullopt;
    const std::string said(trim(text::lossy_utf8_per_byte(err)));
    const auto said_lines = lines(said);
    const std::string_view first = said_lines.empty() ? std::string_view() : trim(said_lines.front());
    for (std::string_view lead : {"adb: ", "error: "}) {
        if (!first.starts_with(lead)) continue;
        const std::string_view rest = first.substr(lead.size());
        if (rest == fmt::format("device '{}' not found", serial) || rest == "device offline" ||
            rest.starts_with("device unauthorized") || rest == "device still authorizing")
            return std::string(first);
    }
    return std::nullopt;
}

std::string not_answering() {
    std::lock_guard guard(SILENCE_LOCK);
    return SILENCE;
}

StallEndsRuns::StallEndsRuns() : outer_(STALL_SCOPE) {
    if (!STALL_SCOPE) STALL_SCOPE = STALLS.count;
}

StallEndsRuns::~StallEndsRuns() { STALL_SCOPE = outer_; }

void on_stall(std::function<void(const std::string& cause)> hook) {
    std::lock_guard guard(TIMING_LOCK);
    STALL_HOOK() = std::move(hook);
}

namespace {

// A run whose answer was too long counts as one that did not answer in time,
// with its own cause: whatever a caller would make of no text is no answer.
bool too_long(const proc::Output& r, const std::vector<std::string>& args, size_t most) {
    if (r.overflowed) stalled(too_long_text(args, most));
    return r.overflowed;
}

}  // namespace

proc::Output run_whole(const std::string& serial, const std::vector<std::string>& args, size_t most,
                       std::string* out_into) {
    proc::Output r = run(serial, args, most, out_into);
    too_long(r, args, most);
    return r;
}

std::string adb(const std::string& serial, const std::vector<std::string>& args, size_t most) {
    proc::Output r = run(serial, args, most);
    if (!r.started || r.timed_out || too_long(r, args, most)) return {};
    return text::lossy_utf8_per_byte(r.out) + text::lossy_utf8_per_byte(r.err);
}

std::string exec_out(const std::string& serial, const std::vector<std::string>& args, size_t most) {
    proc::Output r = run(serial, args, most);
    if (!r.started || r.timed_out || too_long(r, args, most)) return {};
    // Moved, not copied: a picture of hundreds of megabytes is held once.
    return std::move(r.out);
}

std::string local_operand(const std::string& path) { return path.starts_with('-') ? "./" + path : path; }

std::string shell(const std::string& serial, const std::string& command, size_t most) {
    return adb(serial, {"shell", command}, most);
}

Result<std::string> shell_checked(const std::string& serial, const std::string& command, size_t most) {
    proc::Output r = run(serial, {"shell", command}, most);
    if (!r.started) return fail(fmt::format("跑不了 adb：{}", r.start_error));
    if (r.timed_out) return fail(no_answer_text({"shell", command}));
    if (too_long(r, {"shell", command}, most)) return fail(too_long_text({"shell", command}, most));
    std::string text = ::text::lossy_utf8_per_byte(r.out) + ::text::lossy_utf8_per_byte(r.err);
    if (r.status != 0) {
        std::string_view why = trim(text);
        return fail(why.empty() ? fmt::format("adb 退出码 {}", r.status) : std::string(why));
    }
    return text;
}

void set_timing(Timing t) {
    std::lock_guard guard(TIMING_LOCK);
    timing() = std::move(t);
}

void sleep_for(std::chrono::milliseconds ms) {
    std::function<void(std::chrono::milliseconds)> f;
    {
        std::lock_guard guard(TIMING_LOCK);
        f = timing().sleep;
    }
    if (f) f(ms);
    else std::this_thread::sleep_for(ms);
}

std::chrono::steady_clock::time_point now() {
    std::function<std::chrono::steady_clock::time_point()> f;
    {
        std::lock_guard guard(TIMING_LOCK);
        f = timing().now;
    }
    return f ? f() : std::chrono::steady_clock::now();
}

// ---- reading phone output ---------------------------------------------------

// ---- the device listing -----------------------------------------------------

namespace {
constexpr std::string_view STATES[] = {"device",     "rescue",     "offline",    "recovery",    "sideload",
                                       "connecting", "bootloader", "authorizing", "unauthorized"};
}

bool valid_serial(std::string_view s) {
    if (s.empty() || s.size() > 128 || s.back() == ':' || s == "error") return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("%-.:[]_").find(c) != std::string_view::npos;
    });
}

std::optional<Listed> parse_listed_line(std::string_view line) {
    auto f = fields(line);
    if (f.size() < 2) return std::nullopt;
    if (std::find(std::begin(STATES), std::end(STATES), f[1]) == std::end(STATES)) return std::nullopt;
    if (!valid_serial(f[0])) return std::nullopt;
    Listed row{std::string(f[0]), std::string(f[1]), {}, false};
    for (size_t i = 2; i < f.size(); ++i) {
        if (f[i].starts_with("model:")) {
            row.model = std::string(f[i].substr(6));
            std::replace(row.model.begin(), row.model.end(), '_', ' ');
        } else if (f[i].starts_with("usb:")) {
            row.usb = true;
        }
    }
    return row;
}

std::vector<Listed> parse_devices(std::string_view text) {
    std::vector<Listed> out;
    for (auto line : lines(text))
        if (auto row = parse_listed_line(line)) out.push_back(std::move(*row));
    return out;
}

namespace {
// What a listing that adb answered tells the caches of phone facts.
void note_listing(const std::vector<Listed>& rows);
}  // namespace

namespace {
// The listing; none when adb could not start or did not answer in time.
std::optional<std::vector<Listed>> listing() {
    const proc::Output r = run("", {"devices", "-l"});
    if (!r.started || r.timed_out) return std::nullopt;
    auto rows = parse_devices(text::lossy_utf8_per_byte(r.out) + text::lossy_utf8_per_byte(r.err));
    if (r.status == 0) note_listing(rows);
    return rows;
}
}  // namespace

std::vector<Listed> devices_detailed() { return listing().value_or(std::vector<Listed>{}); }

std::optional<bool> listed_online(const std::string& serial) {
    if (serial.empty()) return false;
    auto rows = listing();
    if (!rows) return std::nullopt;
    return std::any_of(rows->begin(), rows->end(),
                       [&](const Listed& row) { return row.serial == serial && row.state == "device"; });
}

std::vector<std::pair<std::string, std::string>> devices() {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& row : devices_detailed()) out.emplace_back(std::move(row.serial), std::move(row.state));
    return out;
}

bool is_online(const std::string& serial) {
    if (serial.empty()) return false;
    for (const auto& [s, state] : devices())
        if (s == serial && state == "device") return true;
    return false;
}

bool present(const std::string& serial) { return is_online(serial); }

namespace {
std::mutex USB_LOCK;
// Per serial: whether the phone is attached by USB, and when that was seen.
std::map<std::string, std::pair<bool, std::chrono::steady_clock::time_point>>& USB_CACHE() {
    static std::map<std::string, std::pair<bool, std::chrono::steady_clock::time_point>> cache;
    return cache;
}
}  // namespace

bool is_usb(const std::string& serial) {
    if (serial.empty()) return false;
    std::optional<bool> known;
    {
        std::lock_guard guard(USB_LOCK);
        if (auto it = USB_CACHE().find(serial); it != USB_CACHE().end()) {
            if (whole_seconds_since(it->second.second) < 5) return it->second.first;
            known = it->second.first;
        }
    }
    // The listing itself refreshes the cache (note_listing) when adb answered;
    // an adb that does not answer says nothing new of how the phone is attached.
    auto rows = listing();
    if (!rows) return known.value_or(false);
    bool usb = false;
    for (const auto& row : *rows)
        if (row.serial == serial) {
            usb = row.usb;
            break;
        }
    std::lock_guard guard(USB_LOCK);
    USB_CACHE()[serial] = {usb, now()};
    return usb;
}

namespace {
std::mutex CURRENT_LOCK;
std::string& CURRENT() {
    static std::string serial;
    return serial;
}
}  // namespace

std::string current() {
    std::lock_guard guard(CURRENT_LOCK);
    return CURRENT();
}

void set_current(const std::string& serial) {
    std::lock_guard guard(CURRENT_LOCK);
    CURRENT() = serial;
}

std::optional<std::string> adb_error(std::string_view text) {
    static constexpr std::string_view PHRASES[] = {"no devices/emulators found", "no devices found",
                                                   "no emulators found",         "device offline",
                                                   "device unauthorized",        "device still authorizing",
                                                   "more than one device",       "more than one emulator"};
    for (auto raw : lines(text)) {
        const std::string_view line = trim(raw);
        const bool named_missing = line.starts_with("device '") || line.find(" device '") != std::string_view::npos;
        if (line.starts_with("error:") || line.starts_with("adb:") ||
            (named_missing && line.ends_with("' not found")) ||
            std::any_of(std::begin(PHRASES), std::end(PHRASES),
                        [&](std::string_view p) { return line.find(p) != std::string_view::npos; }))
            return std::string(line);
    }
    return std::nullopt;
}

std::optional<std::string> shell_answer(const std::string& serial, const std::string& command) {
    proc::Output r = run(serial, {"shell", command});
    if (!r.started || r.timed_out || r.status != 0) return std::nullopt;
    std::string out = text::lossy_utf8_per_byte(r.out);
    if (adb_error(out) || adb_error(r.err)) return std::nullopt;
    return out;
}

std::optional<std::string> phone_complaint(std::string_view text) {
    if (auto adb_said = adb_error(text)) return adb_said;
    static constexpr std::string_view STARTS[] = {"/system/bin/sh:", "/bin/sh:", "sh:", "Error:", "Failure", "cmd:"};
    static constexpr std::string_view HOLDS[] = {"inaccessible or not found", ": not found", "Permission denied",
                                                 "Exception", "can't execute"};
    for (auto raw : lines(text)) {
        const std::string_view line = trim(raw);
        if (std::any_of(std::begin(STARTS), std::end(STARTS), [&](std::string_view s) { return line.starts_with(s); }) ||
            std::any_of(std::begin(HOLDS), std::end(HOLDS),
                        [&](std::string_view h) { return line.find(h) != std::string_view::npos; }))
            return std::string(line);
    }
    return std::nullopt;
}

Result<std::string> read_value(const std::string& serial, const std::string& command) {
    const std::vector<std::string> args{"shell", command};
    proc::Output r = run(serial, args);
    if (!r.started) return fail(fmt::format("跑不了 adb：{}", r.start_error));
    if (r.timed_out) return fail(no_answer_text(args));
    if (too_long(r, args, REPORT_MOST)) return fail(too_long_text(args, REPORT_MOST));
    const std::string out = text::lossy_utf8_per_byte(r.out);
    const std::string err = text::lossy_utf8_per_byte(r.err);
    auto complaint = phone_complaint(err);
    if (!complaint) complaint = phone_complaint(out);
    if (complaint) return fail(*complaint);
    if (r.status != 0) return fail(fmt::format("退出码 {}", r.status));
    return std::string(trim(out));
}

std::string parse_wifi_ip(std::string_view text) {
    auto f = fields(text);
    for (size_t i = 0; i + 1 < f.size(); ++i) {
        if (f[i] != "inet") continue;
        const std::string address(f[i + 1].substr(0, f[i + 1].find('/')));
        in_addr parsed{};
        if (std::count(address.begin(), address.end(), '.') == 3 && ::inet_pton(AF_INET, address.c_str(), &parsed) == 1)
            return address;
    }
    return {};
}

namespace {

// "127.X.Y" of the simulated phones' world, when this process runs in one.
std::optional<std::string> simulated_net() {
    auto home = env_text("VORN_SIM_HOME");
    if (!home || home->empty()) return std::nullopt;
    std::ifstream conf(fs::path(*home) / "world.conf");
    for (std::string line; std::getline(conf, line);) {
        if (!line.starts_with("net=")) continue;
        const std::string net(trim(std::string_view(line).substr(4)));
        in_addr parsed{};
        // Never the 127.0.0 network, whose .1 is this computer's own loopback.
        if (::inet_pton(AF_INET, (net + ".0").c_str(), &parsed) != 1) return std::nullopt;
        const uint32_t a = ntohl(parsed.s_addr);
        if ((a >> 24) != 127 || ((a >> 16) & 0xff) == 0) return std::nullopt;
        return net;
    }
    return std::nullopt;
}

// Why the address cannot stand for the phone; none when it can.
std::optional<std::string_view> address_refusal(const std::string& ip) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) return "不是 IPv4 地址";
    const uint32_t a = ntohl(address.sin_addr.s_addr);
    if (auto net = simulated_net(); net && ip.starts_with(*net + ".")) {
        const uint32_t host = a & 0xff;
        if (host != 0 && host != 255) return std::nullopt;
    }
    if ((a >> 24) == 127) return "是回环地址";
    if ((a >> 24) == 0) return "是未指定地址";
    if ((a >> 16) == 0xA9FE) return "是链路本地地址";
    if ((a >> 28) == 0xE) return "是组播地址";
    if ((a >> 28) == 0xF) return "是保留或广播地址";
    if (peers::is_this_computer(reinterpret_cast<const sockaddr*>(&address))) return "是这台电脑自己的地址";
    return std::nullopt;
}

}  // namespace

bool own_address_admitted(const std::string& ip) { return !address_refusal(ip); }

std::string wifi_ip(const std::string& serial) {
    auto said = shell_answer(serial, "ip -4 addr show wlan0 2>/dev/null | grep -m1 'inet '");
    std::string ip = said ? parse_wifi_ip(*said) : std::string();
    if (ip.empty()) return ip;
    if (auto why = address_refusal(ip)) {
        static std::mutex TOLD_LOCK;
        static std::set<std::string> TOLD;
        std::lock_guard guard(TOLD_LOCK);
        if (TOLD.insert(serial + " " + ip).second)
            fmt::print(stderr, "[wifi] 手机 {} 报的地址 {} {}，不当作手机的地址\n", text::escaped(serial), text::escaped(ip),
                       text::escaped(*why));
        return {};
    }
    // Connections to this address present this phone's token.
    auth::note_host(ip, serial);
    return ip;
}

bool connect_and_wait(const std::string& address, std::chrono::milliseconds timeout) {
    if (is_online(address)) return true;
    adb("", {"connect", address});
    const auto deadline = now() + timeout;
    while (true) {
        if (is_online(address)) return true;
        if (now() >= deadline) return false;
        sleep_for(400ms);
    }
}

void disconnect(const std::string& serial) {
    if (!serial.empty()) adb("", {"disconnect", serial});
}

void disconnect_others(const std::string& keep) {
    for (const auto& [serial, state] : devices())
        if (serial != keep && serial.find(':') != std::string::npos) disconnect(serial);
}

// ---- the session token on the phone -------------------------------------------

std::optional<std::string> parse_session_token(std::string_view json) {
    constexpr std::string_view MARK = "\"token\":\"";
    size_t at = json.find(MARK);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = json.substr(at + MARK.size());
    rest = rest.substr(0, rest.find(MARK));
    rest = trim(rest.substr(0, rest.find('"')));
    // The phone's file is outside input: only a plain token is taken.
    if (!auth::plain(rest)) return std::nullopt;
    return std::string(rest);
}

std::optional<std::string> session_token(const std::string& serial, bool quiet) {
    auto token = parse_session_token(shell(serial, "cat /data/local/tmp/vorn-session.json 2>/dev/null"));
    if (!token && !quiet) std::fputs("[boot] 读不到手机上的 session token\n", stderr);
    return token;
}

// ---- the service boot ---------------------------------------------------------------

namespace {

constexpr std::string_view INSTALLED_DEX = "/usr/share/android-vorn/classes.dex";

// Where a local build of the service leaves its dex.
std::string developer_dex() {
    return (fs::path(env_text("HOME").value_or("")) / "android-vorn/server/build/vorn-server.dex").string();
}

std::optional<fs::file_time_type> mtime(const std::string& path) {
    std::error_code ec;
    auto t = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return t;
}

}  // namespace

std::string choose_dex() {
    if (auto env = env_text("ANDROID_VORN_DEX"); env && !env->empty()) return *env;
    const std::string installed(INSTALLED_DEX);
    const std::string dev = developer_dex();
    std::error_code ec;
    bool has_installed = fs::exists(installed, ec);
    bool has_dev = fs::exists(dev, ec);
    if (has_installed && has_dev) {
        auto ti = mtime(installed), td = mtime(dev);
        return ti && td && *td > *ti ? dev : installed;
    }
    if (has_installed) return installed;
    return dev;
}

std::string launch_command(const std::string& token, BootMode mode) {
    const config::Config& c = config::get();
    std::string_view mode_option = mode == BootMode::Wait         ? " --wait"
                                   : mode == BootMode::ListenOnly ? " --listen-only"
                                                                  : "";
    // The line sits inside two levels of quotes, where no quoting of ours
    // would hold: the token goes in only as a plain word.
    if (token.empty() || !std::all_of(token.begin(), token.end(), [](char ch) {
            return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
        }))
        throw std::invalid_argument("会话令牌只能由字母和数字组成");
    std::string inner = fmt::format(
        "exec env CLASSPATH={} app_process /system/bin vorn.VornServer --port {:d} --width {:d} --height {:d} "
        "--dpi {:d} --fps {:d} --bitrate {:d} --token {}{}{}",
        PHONE_DEX, c.net_video_port, c.phone_width, c.phone_height, c.phone_dpi, c.phone_fps, c.phone_bitrate,
        token,  // shell-safe(token): letters and digits only, checked above
        c.net_framed_video ? " --framed-video" : "", mode_option);
    return "nohup sh -c 'setsid sh -c \"" + inner +
           "\" >/data/local/tmp/vorn.log 2>&1 </dev/null' >/dev/null 2>&1 </dev/null &";
}

std::optional<int32_t> parse_display_id(std::string_view log) {
    constexpr std::string_view MARK = "display id=";
    for (auto line : lines(log)) {
        if (line.find(MARK) == std::string_view::npos) continue;
        auto f = fields(line.substr(line.rfind(MARK) + MARK.size()));
        if (f.empty()) return std::nullopt;
        return parse_int<int32_t>(f[0]);
    }
    return std::nullopt;
}

std::optional<std::string> running_service_line(std::string_view ps) {
    for (auto line : lines(ps))
        if (line.find("vorn.VornServer") != std::string_view::npos &&
            line.find("--listen-only") == std::string_view::npos)
            return std::string(line);
    return std::nullopt;
}

namespace {

// Adopts the token of a service found running, so the channels can reach it.
void adopt_phone_token(const std::string& serial, bool only_when_different) {
    auto token = session_token(serial);
    if (!token) return;
    auth::remember_for(serial, *token);
    if (only_when_different && auth::current() == token) return;
    auth::remember(*token);
}

}  // namespace

namespace {
constexpr std::string_view ALREADY_RUNNING = "服务已在运行";
constexpr std::string_view STARTED_TAIL = " · 服务已启动";
}  // namespace

bool boot_started(std::string_view said) {
    return said == ALREADY_RUNNING || (said.starts_with("display ") && said.ends_with(STARTED_TAIL));
}

namespace {

// Boots of one phone run one at a time: two at once (the listen-only boot of
// the start and the adoption's) each killed the other's service and started
// their own. A session asked for in this process wins over a listen-only
// boot, which then starts nothing more.
struct PhoneBoots {
    std::mutex running;
    std::atomic<int> sessions_wanted{0};
};
std::mutex BOOTS_LOCK;
std::shared_ptr<PhoneBoots> boots_of(const std::string& serial) {
    static auto* boots = new std::map<std::string, std::shared_ptr<PhoneBoots>>();
    std::lock_guard lock(BOOTS_LOCK);
    auto& b = (*boots)[serial];
    if (!b) b = std::make_shared<PhoneBoots>();
    return b;
}
constexpr std::string_view LISTEN_GIVEN_UP = "已有会话，不另起只监听的服务";

std::string boot_run(const std::string& serial, BootMode mode, const std::function<bool()>& superseded,
                     bool settle_apart) {
    const std::string local = choose_dex();
    std::error_code ec;
    if (!fs::exists(local, ec)) return fmt::format("缺少服务端 dex：{}", local);

    auto local_size = fs::file_size(local, ec);
    const std::string size_text = ec ? "0" : std::to_string(local_size);
    // The dex check and its push, and the look for a running service, do not
    // touch each other: the boot waits for the longer of the two only.
    proc::Output stat, ps;
    all_at_once({[&] {
                     stat = run(serial, {"shell", fmt::format("stat -c %s {} 2>/dev/null || echo 0", PHONE_DEX)});
                     if (stat.started) adb(serial, {"push", local_operand(local), std::string(PHONE_DEX)});
                 },
                 [&] { ps = run(serial, {"shell", "ps -A -o PID,ARGS 2>/dev/null | grep '[v]orn.VornServer'"}); }});
    // Without adb nothing below can work; say so now instead of after the polls.
    if (!stat.started) return fmt::format("启动失败：跑不了 adb：{}", stat.start_error);
    const bool changed = trim(text::lossy_utf8_per_byte(stat.out) + text::lossy_utf8_per_byte(stat.err)) != size_text;

    const std::string listed = text::lossy_utf8_per_byte(ps.out) + text::lossy_utf8_per_byte(ps.err);
    // The phone answered and runs no instance at all (a crash, a phone
    // plugged back): there is nothing whose end would have to be waited for.
    const bool none_runs = ps.started && !ps.timed_out && ps.err.empty() &&
                           listed.find("vorn.VornServer") == std::string::npos;
    if (running_service_line(listed)) {
        if (changed) {
            std::fputs("[boot] 手机端 dex 已更新，重启会话以加载新代码\n", stderr);
        } else {
            adopt_phone_token(serial, true);
            std::fputs("[boot] 已有会话在跑，跳过重启\n", stderr);
            return std::string(ALREADY_RUNNING);
        }
    }

    if (superseded()) return std::string(LISTEN_GIVEN_UP);
    // Each adb run costs the better part of a second on a busy machine: a
    // phone that runs no instance has none to kill, and the log is cleared
    // by the shell that launches. (The kill never shares a shell with the
    // launch: its pattern would match that shell's own command line.)
    if (!none_runs) {
        shell(serial, "pkill -f 'vorn[.]VornServer' 2>/dev/null");
        sleep_for(400ms);
    }

    const std::string token = auth::new_token();
    auth::remember(token);
    auth::remember_for(serial, token);
    const std::string launch = launch_command(token, mode);
    // shell-safe(launch): the launch line, checked where it is built
    shell(serial, "rm -f /data/local/tmp/vorn.log; " + launch);

    for (int poll = 0; poll < 30; ++poll) {
        sleep_for(400ms);
        if (superseded()) return std::string(LISTEN_GIVEN_UP);
        const std::string log = shell(serial, "cat /data/local/tmp/vorn.log 2>/dev/null");
        if (log.find("already running on port") != std::string::npos) {
            adopt_phone_token(serial, false);
            return std::string(ALREADY_RUNNING);
        }
        if (auto id = parse_display_id(log)) {
            const config::Config& c = config::get();
            // Two sets of adb runs that do not touch each other: the windows
            // waiting for this boot wait for the longer one only.
            std::vector<std::function<void()>> after_start;
            if (c.phone_keep_awake) after_start.emplace_back([serial] { hold_awake(serial); });
            if (c.phone_standby) after_start.emplace_back([serial] { show_standby(serial); });
            if (settle_apart && !after_start.empty())
                std::thread([after_start = std::move(after_start)] { all_at_once(after_start); }).detach();
            else
                all_at_once(after_start);
            return fmt::format("display {}{}", *id, STARTED_TAIL);
        }
    }
    return "服务没有报出 display id";
}

std::string boot_guarded(const std::string& serial, BootMode mode, bool settle_apart = false) {
    auto boots = boots_of(serial);
    const bool listen = mode == BootMode::ListenOnly;
    if (!listen) ++boots->sessions_wanted;
    std::lock_guard one_at_a_time(boots->running);
    auto superseded = [&] { return listen && boots->sessions_wanted.load() > 0; };
    if (superseded()) return std::string(LISTEN_GIVEN_UP);
    try {
        return boot_run(serial, mode, superseded, settle_apart);
    } catch (const std::exception& e) {
        return fmt::format("启动失败：{}", e.what());
    } catch (...) {
        return "启动失败：未知错误";
    }
}
}  // namespace

std::string boot_blocking(const std::string& serial, BootMode mode, bool settle_apart) {
    return boot_run(serial, mode, [] { return false; }, settle_apart);
}

std::string boot(const std::string& serial) { return boot_guarded(serial, BootMode::Normal); }
std::string boot_for_windows(const std::string& serial) { return boot_guarded(serial, BootMode::Normal, true); }
std::string boot_wait(const std::string& serial) { return boot_guarded(serial, BootMode::Wait); }
std::string boot_listen(const std::string& serial) { return boot_guarded(serial, BootMode::ListenOnly); }

// ---- ports, forwards and host ----------------------------------------------------

std::vector<uint16_t> service_ports() {
    const config::Config& c = config::get();
    const uint16_t control = c.net_control_port, video = c.net_video_port;
    std::vector<uint16_t> ports{control, saturating(control, 6), video, saturating(video, 20)};
    for (uint32_t n = 1; n <= MAX_SCREENS; ++n) ports.push_back(saturating(video, 10 + n));
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

namespace {
struct ForwardCheck {
    std::string serial;
    // The service ports it was made for: moved ports are checked afresh.
    std::vector<uint16_t> ports;
    std::chrono::steady_clock::time_point at;
    Result<void> result;
};
std::mutex FORWARD_STATE_LOCK;
// The last check and when it was made: its answer holds for a while.
std::optional<ForwardCheck> FORWARD_STATE;
}  // namespace

void forget_forward_check() {
    std::lock_guard guard(FORWARD_STATE_LOCK);
    FORWARD_STATE.reset();
}

namespace {

std::mutex ONLINE_LOCK;
// Counts the listings that showed a phone gone or come: a forward check
// made across one of them is not kept.
std::atomic<uint64_t> ONLINE_CHANGES{0};
// The serials the last answered listing showed ready.
std::set<std::string>& ONLINE() {
    static std::set<std::string> online;
    return online;
}

// Every listing is the freshest word on the phones, and whoever ran it
// passes it on: a phone unplugged and plugged back is a USB phone again at
// the first listing that shows it, not up to 5 s later (until then its
// service host would be looked for over Wi-Fi, which a USB phone may not
// have), and a phone that went or came has lost or may have regained its
// forwards, so their last check, failed or not, no longer holds.
void note_listing(const std::vector<Listed>& rows) {
    std::set<std::string> online;
    for (const auto& row : rows)
        if (row.state == "device") online.insert(row.serial);
    std::set<std::string> changed;
    {
        std::lock_guard guard(ONLINE_LOCK);
        std::set_symmetric_difference(online.begin(), online.end(), ONLINE().begin(), ONLINE().end(),
                                      std::inserter(changed, changed.end()));
        ONLINE() = online;
        if (!changed.empty()) ONLINE_CHANGES.fetch_add(1);
    }
    {
        const auto at = now();
        std::lock_guard guard(USB_LOCK);
        for (auto& [serial, entry] : USB_CACHE()) entry = {false, at};
        for (const auto& row : rows) USB_CACHE()[row.serial] = {row.usb, at};
    }
    std::lock_guard guard(FORWARD_STATE_LOCK);
    if (FORWARD_STATE && changed.count(FORWARD_STATE->serial)) FORWARD_STATE.reset();
}

}  // namespace

namespace {

std::mutex LOCAL_PORTS_LOCK;
// Per USB phone: each service port and the local port its forward listens
// on, as adb's own table last showed it.
std::map<std::string, std::map<uint16_t, uint16_t>>& LOCAL_PORTS() {
    static std::map<std::string, std::map<uint16_t, uint16_t>> ports;
    return ports;
}

std::mutex TROUBLE_LOCK;
// Per phone: why its forwards could not be made, while they cannot.
std::map<std::string, std::string>& TROUBLE() {
    static std::map<std::string, std::string> trouble;
    return trouble;
}

// The local port this phone's forward of the service port listens on: the
// same number when there is such a forward, else the first one adb lists.
std::optional<uint16_t> forwarded_from(const std::vector<netlab::Mapping>& list, const std::string& serial,
                                       uint16_t port) {
    std::optional<uint16_t> other;
    for (const auto& m : list) {
        if (m.serial != serial || m.remote != port) continue;
        if (m.local == port) return port;
        if (!other) other = m.local;
    }
    return other;
}

// Why a forward run failed, in words for the user: adb not answering is
// said as such, and adb's own complaint (written to standard error as it
// came) is named by what it means.
std::string forward_cause(const std::string& serial, const std::vector<std::string>& args, const proc::Output& r) {
    if (!r.started) return fmt::format("跑不了 adb：{}", r.start_error);
    if (r.timed_out) return no_answer_text(args);
    std::string said(trim(text::lossy_utf8_per_byte(r.err + r.out)));
    if (!said.empty()) std::fputs(fmt::format("[usb] adb {}：{}\n", text::escaped(fmt::format("{}", fmt::join(args, " "))), text::escaped(said)).c_str(), stderr);
    if (phone_absent(serial, said)) {
        if (said.find("offline") != std::string::npos) return "adb 说手机离线了";
        if (said.find("unauthorized") != std::string::npos || said.find("authorizing") != std::string::npos)
            return "手机还没有允许这台电脑调试";
        return "adb 找不到这台手机";
    }
    if (said.find("cannot bind") != std::string::npos || said.find("in use") != std::string::npos)
        return "本机端口被别的程序占着，adb 也没能另找一个空闲端口";
    return said.empty() ? fmt::format("adb 退出码 {}", r.status) : "adb 没能建立这条转发";
}

// One forward of the service port: on its own number while nobody else
// holds it, else on a free port adb picks. Why, when neither works.
std::optional<std::string> make_forward(const std::string& serial, uint16_t port,
                                        const std::vector<netlab::Mapping>& before) {
    const std::string remote = fmt::format("tcp:{}", port);
    // Asking for a port another phone's forward holds would take it away.
    const bool other_phone = std::any_of(before.begin(), before.end(),
                                         [&](const netlab::Mapping& m) { return m.local == port && m.serial != serial; });
    std::string said;
    if (!other_phone) {
        const std::vector<std::string> args{"forward", remote, remote};
        const proc::Output r = run(serial, args);
        if (r.success()) return std::nullopt;
        said = forward_cause(serial, args, r);
        // A silent adb is not asked a second time.
        if (r.timed_out || !r.started) return said;
    }
    const std::vector<std::string> args{"forward", "tcp:0", remote};
    const proc::Output r = run(serial, args);
    if (r.success()) return std::nullopt;
    return forward_cause(serial, args, r);
}

// adb's forward table; the cause instead when adb did not give it.
std::variant<std::vector<netlab::Mapping>, std::string> forward_table(const std::string& serial) {
    const std::vector<std::string> args{"forward", "--list"};
    const proc::Output r = run(serial, args);
    if (!r.success()) return forward_cause(serial, args, r);
    return netlab::parse_list(text::lossy_utf8_per_byte(r.out));
}

// This phone's ports as the last answered check found them, when every
// service port had its forward then.
bool forwards_known(const std::string& serial, const std::vector<uint16_t>& ports) {
    std::lock_guard guard(LOCAL_PORTS_LOCK);
    auto phone = LOCAL_PORTS().find(serial);
    if (phone == LOCAL_PORTS().end()) return false;
    return std::all_of(ports.begin(), ports.end(), [&](uint16_t p) { return phone->second.count(p) != 0; });
}

void note_trouble(const std::string& serial, const Result<void>& result) {
    std::lock_guard guard(TROUBLE_LOCK);
    if (result.ok()) TROUBLE().erase(serial);
    else TROUBLE()[serial] = result.error();
}

}  // namespace

Result<void> ensure_forwards(const std::string& serial) {
    if (serial.empty()) return fail("没有选中的手机");
    static std::mutex ENSURE;
    auto& STATE_LOCK = FORWARD_STATE_LOCK;
    auto& STATE = FORWARD_STATE;
    const auto ports = service_ports();

    // While another check waits for adb, the forwards this phone had are
    // still there as far as anyone knows: nobody waits behind it for them.
    std::unique_lock whole(ENSURE, std::try_to_lock);
    if (!whole.owns_lock()) {
        if (forwards_known(serial, ports)) return {};
        whole.lock();
    }
    const uint64_t changes = ONLINE_CHANGES.load();
    {
        std::lock_guard guard(STATE_LOCK);
        if (STATE && STATE->serial == serial && STATE->ports == ports) {
            int64_t age = whole_seconds_since(STATE->at);
            if (age < (STATE->result.ok() ? 10 : 5)) return STATE->result;
        }
    }
    auto keep = [&](Result<void> result) {
        std::lock_guard guard(STATE_LOCK);
        if (ONLINE_CHANGES.load() == changes) STATE = ForwardCheck{serial, ports, now(), result};
        else STATE.reset();
        return result;
    };
    // A check adb did not answer changes nothing: the forwards it knew (and
    // the streams on them, which adb's server still relays) stay, and the
    // next check asks again.
    auto unanswered = [&](const std::string& why) {
        std::fputs(fmt::format("[usb] 检查端口转发：{}\n", text::escaped(why)).c_str(), stderr);
        if (forwards_known(serial, ports)) return keep({});
        std::string missing;
        for (uint16_t p : ports) missing += (missing.empty() ? "" : ", ") + std::to_string(p);
        Result<void> result = fail(fmt::format("USB 端口转发失败：{}（{}）", missing, why));
        note_trouble(serial, result);
        return keep(result);
    };
    auto listed = forward_table(serial);
    if (auto* why = std::get_if<std::string>(&listed)) return unanswered(*why);
    const auto before = std::get<std::vector<netlab::Mapping>>(std::move(listed));
    // A phone plugged back has none of its twelve forwards: they are made at
    // once, each by its own adb run, since one after another they cost
    // seconds the windows wait for.
    std::vector<std::function<void()>> makers;
    std::map<uint16_t, std::string> why;
    std::mutex why_lock;
    for (uint16_t p : ports) {
        if (forwarded_from(before, serial, p)) continue;
        makers.emplace_back([&, p] {
            if (auto said = make_forward(serial, p, before)) {
                std::lock_guard guard(why_lock);
                why[p] = *said;
            }
        });
    }
    all_at_once(makers);

    auto after_listed = makers.empty() ? decltype(listed)(before) : forward_table(serial);
    if (auto* why = std::get_if<std::string>(&after_listed)) return unanswered(*why);
    const auto& after = std::get<std::vector<netlab::Mapping>>(after_listed);
    std::map<uint16_t, uint16_t> local;
    std::string missing, reasons;
    for (uint16_t p : ports) {
        if (auto from = forwarded_from(after, serial, p)) {
            local[p] = *from;
            continue;
        }
        missing += (missing.empty() ? "" : ", ") + std::to_string(p);
        auto it = why.find(p);
        const std::string& reason = it == why.end() || it->second.empty() ? std::string("adb 没有列出这条转发") : it->second;
        if (reasons.find(reason) == std::string::npos) reasons += (reasons.empty() ? "" : "；") + reason;
    }
    Result<void> result =
        missing.empty() ? Result<void>() : fail(fmt::format("USB 端口转发失败：{}（{}）", missing, reasons));
    {
        std::lock_guard guard(LOCAL_PORTS_LOCK);
        LOCAL_PORTS()[serial] = std::move(local);
    }
    note_trouble(serial, result);
    return keep(result);
}

uint16_t local_port(const std::string& serial, uint16_t port) {
    const auto ports = service_ports();
    const bool service = std::find(ports.begin(), ports.end(), port) != ports.end();
    std::lock_guard guard(LOCAL_PORTS_LOCK);
    auto phone = LOCAL_PORTS().find(serial);
    if (phone == LOCAL_PORTS().end()) return port;
    // A service port without a forward of this phone is dialled nowhere:
    // whatever listens on its number is not the phone.
    auto it = phone->second.find(port);
    if (it != phone->second.end()) return it->second;
    return service ? 0 : port;
}

void note_forward(const std::string& serial, uint16_t port, uint16_t local) {
    std::lock_guard guard(LOCAL_PORTS_LOCK);
    auto phone = LOCAL_PORTS().find(serial);
    if (phone != LOCAL_PORTS().end()) phone->second[port] = local;
}

uint16_t dial_port(std::string_view host, uint16_t port) {
    if (host != USB_HOST) return port;
    auto serial = auth::serial_at(host);
    return serial ? local_port(*serial, port) : port;
}

std::optional<std::string> forward_trouble(const std::string& serial) {
    std::lock_guard guard(TROUBLE_LOCK);
    auto it = TROUBLE().find(serial);
    if (it == TROUBLE().end()) return std::nullopt;
    return it->second;
}

std::string service_host(const std::string& serial) {
    if (serial.empty()) return {};
    if (is_usb(serial)) {
        auto forwards = ensure_forwards(serial);
        if (forwards.ok()) {
            auth::note_host(USB_HOST, serial);
            return std::string(USB_HOST);
        }
        std::fputs(fmt::format("[usb] {}；改用 Wi-Fi 地址\n", text::escaped(forwards.error())).c_str(), stderr);
    }
    return wifi_ip(serial);
}

// ---- keep-awake -----------------------------------------------------------------

namespace {

using Saved = std::pair<std::string, std::string>;  // (screen-off timeout, lock disabled)

std::mutex AWAKE_LOCK;
// Per phone: one phone must never get another's values back.
std::map<std::string, Saved>& AWAKE_STATE() {
    static std::map<std::string, Saved> state;
    return state;
}

std::optional<std::string> read_file(const std::string& path) {
    auto w = storage::read_whole(path, storage::RECORD_MOST);
    if (w.status == storage::Whole::Status::ok) return std::move(w.bytes);
    return std::nullopt;
}

std::optional<Saved> saved_in(std::string_view file, const std::string& serial) {
    for (auto line : lines(file)) {
        std::vector<std::string_view> parts;
        size_t start = 0;
        while (true) {
            size_t tab = line.find('\t', start);
            parts.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        if (parts.size() >= 3 && parts[0] == serial) return Saved{std::string(parts[1]), std::string(parts[2])};
    }
    return std::nullopt;
}

// The file's lines of other phones, plus `extra` when given.
std::string without_serial(std::string_view file, const std::string& serial, const std::string& extra) {
    const std::string prefix = serial + '\t';
    std::string out;
    for (auto line : lines(file)) {
        if (line.starts_with(prefix) || line.empty()) continue;
        out.append(line);
        out += '\n';
    }
    if (!extra.empty()) out += extra + '\n';
    return out.empty() ? "\n" : out;
}

// A saved value stays one field of one line, whatever the phone printed.
std::string one_field(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

void write_awake_file(const std::string& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    (void)storage::replace_file(path, text);
}

}  // namespace

std::optional<std::string> awake_state_path() {
    auto home = env_text("HOME");
    if (!home) return std::nullopt;
    return (fs::path(*home) / ".cache" / "android-vorn" / "keep-awake.conf").string();
}

namespace {

// What `release_awake` can put back; anything else it leaves alone, so the
// hold must leave it alone too.
bool timeout_restorable(const std::string& saved) { return saved != "null" && parse_int<int64_t>(saved).has_value(); }
bool lock_restorable(const std::string& saved) { return saved == "true" || saved == "false"; }

// A value of the phone's own, or empty when it cannot be read: an empty saved
// value is one the hold did not change.
std::string user_value(const std::string& serial, const std::string& command, std::string_view what) {
    auto value = read_value(serial, command);
    if (value) return one_field(*value);
    std::fputs(fmt::format("[awake] 读不到手机的{}：{}；这一项不改\n", text::escaped(what), text::escaped(value.error())).c_str(), stderr);
    return {};
}

}  // namespace

void hold_awake(const std::string& serial) {
    const auto path = awake_state_path();
    Saved saved;
    {
        std::lock_guard guard(AWAKE_LOCK);
        const auto file = path ? read_file(*path) : std::nullopt;
        if (auto kept = file ? saved_in(*file, serial) : std::nullopt) saved = *kept;
        // A value saved by an earlier hold that was never released is the
        // user's; one it could not read was not changed, so the phone still
        // holds the user's own.
        bool asked = false;
        if (saved.first.empty()) {
            saved.first = user_value(serial, "settings get system screen_off_timeout", "屏幕超时");
            asked = !saved.first.empty();
        }
        if (saved.second.empty()) {
            saved.second = user_value(serial, "locksettings get-disabled 2>/dev/null", "锁屏设置");
            asked = asked || !saved.second.empty();
        }
        if (asked && path)
            write_awake_file(*path, without_serial(file.value_or(""), serial,
                                                   fmt::format("{}\t{}\t{}", serial, saved.first, saved.second)));
        AWAKE_STATE()[serial] = saved;
    }
    shell(serial, "svc power stayon true");
    if (timeout_restorable(saved.first)) shell(serial, "settings put system screen_off_timeout 2147483647");
    if (lock_restorable(saved.second)) shell(serial, "locksettings set-disabled true 2>/dev/null");
    wake(serial);
}

void release_awake(const std::string& serial) {
    shell(serial, "svc power stayon false");
    std::lock_guard guard(AWAKE_LOCK);
    const auto path = awake_state_path();
    const auto file = path ? read_file(*path) : std::nullopt;
    std::optional<Saved> saved;
    if (auto it = AWAKE_STATE().find(serial); it != AWAKE_STATE().end()) {
        saved = it->second;
        AWAKE_STATE().erase(it);
    } else if (file) {
        // A process that died while holding left the values here.
        saved = saved_in(*file, serial);
    }
    if (!saved) return;
    const auto& [timeout, lock] = *saved;
    if (timeout_restorable(timeout))
        shell(serial, fmt::format("settings put system screen_off_timeout {:d}", *parse_int<int64_t>(timeout)));
    if (lock_restorable(lock))
        shell(serial, lock == "true" ? "locksettings set-disabled true" : "locksettings set-disabled false");
    if (file) write_awake_file(*path, without_serial(*file, serial, ""));
}

void wake(const std::string& serial) {
    shell(serial, "input keyevent KEYCODE_WAKEUP");
    shell(serial, "wm dismiss-keyguard");
}

// ---- tasks and displays ---------------------------------------------------------

namespace {

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Dot-separated names whose parts start with a letter (or `first`) and go on
// with letters, digits and `more`.
bool dotted(std::string_view s, std::string_view first, std::string_view more) {
    if (s.empty() || s.size() > 255) return false;
    bool at_start = true;
    for (char c : s) {
        if (c == '.') {
            if (at_start) return false;
            at_start = true;
        } else if (at_start) {
            if (!letter(c) && first.find(c) == std::string_view::npos) return false;
            at_start = false;
        } else if (!letter(c) && !digit(c) && more.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return !at_start;
}

}  // namespace

bool valid_package(std::string_view package) { return dotted(package, "", "_"); }

bool valid_component(std::string_view component) {
    size_t slash = component.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view cls = component.substr(slash + 1);
    if (cls.starts_with('.')) cls.remove_prefix(1);
    return valid_package(component.substr(0, slash)) && dotted(cls, "_$", "_$");
}

std::string package_of(std::string_view component) { return std::string(component.substr(0, component.find('/'))); }

namespace {
// The ASCII digits right after the first `mark`, as text.
std::string_view digits_after(std::string_view line, std::string_view mark) {
    size_t at = line.find(mark);
    if (at == std::string_view::npos) return {};
    std::string_view rest = line.substr(at + mark.size());
    size_t n = 0;
    while (n < rest.size() && digit(rest[n])) ++n;
    return rest.substr(0, n);
}
}  // namespace

std::optional<std::pair<int32_t, int32_t>> parse_task(std::string_view stack, std::string_view package) {
    if (package.empty()) return std::nullopt;
    const std::string needle = fmt::format(": {}/", package);
    int32_t display = -1;
    for (auto raw : lines(stack)) {
        std::string_view line = trim(raw);
        if (line.starts_with("RootTask id=")) {
            display = parse_int<int32_t>(digits_after(line, "displayId=")).value_or(-1);
        } else if (line.starts_with("taskId=") && line.find(needle) != std::string_view::npos) {
            std::string_view id = line.substr(7);
            auto task = parse_int<int32_t>(trim(id.substr(0, id.find(':'))));
            if (!task) return std::nullopt;
            return std::pair{*task, display};
        }
    }
    return std::nullopt;
}

std::optional<std::pair<int32_t, int32_t>> task_of(const std::string& serial, const std::string& package) {
    if (package.empty()) return std::nullopt;
    return parse_task(shell(serial, "am stack list 2>/dev/null"), package);
}

bool move_task_to_display(const std::string& serial, const std::string& package, int32_t display) {
    auto task = task_of(serial, package);
    if (!task) return false;
    if (task->second == display) return true;
    shell(serial, fmt::format("am display move-stack {:d} {:d}", task->first, display));
    for (int check = 0; check < 10; ++check) {
        sleep_for(150ms);
        auto again = task_of(serial, package);
        if (again && again->second == display) return true;
    }
    return false;
}

Result<void> launch(const std::string& serial, const std::string& component, std::optional<int32_t> display) {
    const std::string package = package_of(component);
    if (display) {
        if (!valid_component(component)) return fail(fmt::format("应用组件名不合法：{}", component));
        if (!move_task_to_display(serial, package, *display)) {
            shell(serial, fmt::format("am force-stop {}", files::quote(package)));
            sleep_for(500ms);
        }
        shell(serial, fmt::format("am start --display {:d} -n {}", *display, files::quote(component)));
        return {};
    }
    if (!valid_package(package)) return fail(fmt::format("应用包名不合法：{}", package));
    shell(serial, fmt::format("monkey -p {} 1", files::quote(package)));
    return {};
}

std::optional<std::string> visible_task(std::string_view text, std::string_view package) {
    for (auto line : lines(text)) {
        if (line.find("visible=true") == std::string_view::npos) continue;
        if (!package.empty() && line.find(package) == std::string_view::npos) continue;
        std::string_view id = digits_after(line, "taskId=");
        if (id.empty()) return std::nullopt;
        return std::string(id);
    }
    return std::nullopt;
}

void close_display_task(const std::string& serial, std::optional<int32_t> display, const std::string& component) {
    if (!display) return;
    std::thread([serial, d = *display, component] { clear_display(serial, d, component); }).detach();
}

void clear_display(const std::string& serial, int32_t display, const std::string& component) {
    const std::string listed = shell(serial, fmt::format("am stack list 2>/dev/null | grep -A3 'displayId={:d}'", display));
    const auto task = visible_task(listed, package_of(component));
    if (auto id = task ? parse_int<int64_t>(*task) : std::nullopt)
        shell(serial, fmt::format("am stack remove {:d}", *id));
    else
        shell(serial, fmt::format("input -d {:d} keyevent 3", display));
}

std::optional<std::pair<uint32_t, uint32_t>> parse_wm_size(std::string_view text) {
    constexpr std::string_view MARK = "size:";
    size_t at = text.find(MARK);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + MARK.size());
    rest = trim(rest.substr(0, rest.find(MARK)));
    size_t x = rest.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto w = parse_int<uint32_t>(trim(rest.substr(0, x)));
    std::string_view after = rest.substr(x + 1);
    auto f = fields(trim(after.substr(0, after.find('x'))));
    if (!w || f.empty()) return std::nullopt;
    auto h = parse_int<uint32_t>(f[0]);
    if (!h) return std::nullopt;
    return std::pair{*w, *h};
}

std::optional<std::pair<uint32_t, uint32_t>> physical_size(const std::string& serial) {
    return parse_wm_size(shell(serial, "wm size"));
}

// ---- the session client's hooks, standby --------------------------------------------

namespace {
std::mutex HOOKS_LOCK;
SessionHooks& hooks() {
    static SessionHooks h;
    return h;
}
SessionHooks hooks_copy() {
    std::lock_guard guard(HOOKS_LOCK);
    return hooks();
}
}  // namespace

void set_session_hooks(SessionHooks h) {
    std::lock_guard guard(HOOKS_LOCK);
    hooks() = std::move(h);
}

void show_standby(const std::string& serial) {
    auto h = hooks_copy();
    if (h.overlay_standby && h.overlay_standby(serial)) return;
    shell(serial,
          "cmd notification post -S bigtext -t '电脑模式' vorn-mode '手机正在作为电脑使用 · 应用会在另一块屏幕上打开' "
          "2>/dev/null");
}

// ---- the end of a session and the volume ----------------------------------------------

void shutdown(const std::string& serial, bool give_back_awake) {
    if (!present(serial)) return;
    auto h = hooks_copy();
    if (h.restore_ime) h.restore_ime(serial);
    shell(serial, "cmd notification cancel vorn-mode 2>/dev/null");
    const std::string host = service_host(serial);
    if (!host.empty() && h.line_at)
        h.line_at(host, config::get().net_control_port, auth::for_phone(serial).value_or(""), "standby-off");
    if (give_back_awake) release_awake(serial);
    shell(serial, "pkill -f 'vorn[.]VornServer'");
}

std::optional<std::pair<int32_t, int32_t>> parse_volume_reply(std::string_view reply) {
    auto f = fields(trim(reply));
    if (f.size() < 3 || f[0] != "ok") return std::nullopt;
    auto cur = parse_int<int32_t>(f[1]), max = parse_int<int32_t>(f[2]);
    if (!cur || !max) return std::nullopt;
    return std::pair{*cur, std::max(*max, 1)};
}

std::optional<int32_t> parse_volume_set_reply(std::string_view reply) {
    auto f = fields(trim(reply));
    if (f.size() < 2 || f[0] != "ok") return std::nullopt;
    return parse_int<int32_t>(f[1]);
}

namespace {

// Asks the service with the stored token, then with the phone's own; the
// first reply that `accept` takes wins.
template <class Accept>
auto ask_with_tokens(const std::string& serial, const std::string& host, const std::string& line, Accept accept)
    -> decltype(accept(std::string())) {
    auto h = hooks_copy();
    if (!h.line_at) return std::nullopt;
    const uint16_t port = config::get().net_control_port;
    auto try_token = [&](const std::optional<std::string>& token) -> decltype(accept(std::string())) {
        if (!token || token->empty()) return std::nullopt;
        auto reply = h.line_at(host, port, *token, line);
        return reply ? accept(*reply) : std::nullopt;
    };
    auto first = auth::resolve(serial);
    if (auto got = try_token(first)) return got;
    auto own = session_token(serial);
    auto got = try_token(own);
    if (got) auth::remember_for(serial, *own);
    return got;
}

}  // namespace

std::optional<std::pair<int32_t, int32_t>> phone_volume(const std::string& serial) {
    const std::string host = service_host(serial);
    if (host.empty()) return std::nullopt;
    if (auto v = ask_with_tokens(serial, host, "volume", parse_volume_reply)) return v;
    auto level = parse_int<int32_t>(trim(shell(serial, "settings get system volume_music")));
    if (!level) return std::nullopt;
    return std::pair{*level, 15};
}

std::optional<int32_t> set_phone_volume(const std::string& serial, int level) {
    if (level < 0 || level > 255) return std::nullopt;
    const std::string host = service_host(serial);
    if (host.empty()) return std::nullopt;
    return ask_with_tokens(serial, host, fmt::format("volume set {}", level), parse_volume_set_reply);
}

}  // namespace adb

// ---- addresses ------------------------------------------------------------------------

std::string cached_control_host(const std::string& serial) {
    static std::mutex HOST_LOCK;
    static std::optional<std::tuple<std::string, std::string, std::chrono::steady_clock::time_point>> HOST;
    std::lock_guard guard(HOST_LOCK);
    if (HOST && std::get<0>(*HOST) == serial &&
        std::chrono::duration_cast<std::chrono::seconds>(adb::now() - std::get<2>(*HOST)).count() < 10)
        return std::get<1>(*HOST);
    std::string host = adb::service_host(serial);
    HOST = std::tuple{serial, host, adb::now()};
    return host;
}

RpcTarget rpc_target(const std::string& serial, const std::vector<std::string>& args, size_t index) {
    auto arg = [&](size_t i) -> std::optional<std::string> {
        if (i < args.size() && !args[i].empty()) return args[i];
        return std::nullopt;
    };
    RpcTarget t;
    const auto given_host = arg(index);
    t.host = given_host ? *given_host : adb::service_host(serial);
    t.port = static_cast<uint16_t>(config::get().net_control_port + 6);
    if (auto p = arg(index + 1)) {
        std::string_view digits = *p;
        if (digits.starts_with('+')) digits.remove_prefix(1);
        uint16_t v{};
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (!digits.empty() && digits.front() != '-' && digits.front() != '+' && ec == std::errc() &&
            end == digits.data() + digits.size())
            t.port = v;
    }
    if (auto token = arg(index + 2)) {
        t.token = *token;
    } else if (!given_host || (!t.host.empty() && t.host == adb::service_host(serial))) {
        // The stored token goes only to this phone's own service, never to a
        // host someone typed.
        t.token = auth::for_phone(serial);
    }
    return t;
}

std::optional<std::string> address_toward(const std::string& ip) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    if (::inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) return std::nullopt;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    std::optional<std::string> out;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    char text[INET_ADDRSTRLEN];
    // connect() on UDP only picks the route; nothing is sent.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
        out = text;
    ::close(fd);
    return out;
}

std::optional<std::string> local_address() { return address_toward("192.0.2.1"); }

std::optional<std::string> phone_dial_host(const std::string& serial, uint16_t port) {
    if (!serial.empty() && adb::is_usb(serial) && netlab::reverse(serial, port, port).ok()) return "127.0.0.1";
    const std::string ip = adb::wifi_ip(serial);
    if (ip.empty()) return std::nullopt;
    return address_toward(ip);
}

peers::Rule phone_peers(const std::string& serial) {
    peers::Rule rule;
    if (serial.empty()) return rule;
    if (std::string ip = adb::wifi_ip(serial); !ip.empty()) rule.addresses.push_back(ip);
    rule.loopback = adb::is_usb(serial);
    return rule;
}

std::optional<int32_t> self_display_id(const std::string& serial) {
    return scanner::parse_display_id(adb::shell(serial, "dumpsys display"));
}
