#include "automation/agent.hpp"
#include "link/adb.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/config.hpp"
#include "base/text.hpp"
#include "link/auth.hpp"
#include "base/helpers.hpp"
#include "base/storage.hpp"

namespace agent {

// ---- answers -----------------------------------------------------------------

namespace {
thread_local std::optional<AgentAnswer> LAST_ANSWER;
}

void remember(AgentAnswer a) { LAST_ANSWER = std::move(a); }

std::optional<AgentAnswer> take_answer() {
    auto a = std::move(LAST_ANSWER);
    LAST_ANSWER.reset();
    return a;
}

void answer(Fields fields, std::string message) {
    json::Object o;
    o.reserve(fields.size() + 1);
    o.emplace_back("ok", true);
    for (auto& f : fields) o.emplace_back(std::move(f.first), std::move(f.second));
    remember({json::Value(std::move(o)), std::move(message)});
}

json::Value error_value(std::string_view code, std::string_view message) {
    return json::object({{"ok", false}, {"error", json::object({{"code", code}, {"message", message}})}});
}

void bad(std::string_view code, std::string_view message) {
    remember({error_value(code, message), std::string(message)});
}

void broke(std::string_view code, std::string_view message) { bad(code, message); }

json::Value text_of(std::string_view text) { return json::Value(std::string(text)); }

// ---- global options ------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 36> WORDS = {
    "--tap", "--long-press", "--swipe", "--text", "--key", "--wake", "--svc", "--launch", "--resolve",
    "--shell", "--setting-get", "--setting-set", "--app-kill", "--app-clear", "--app-enable",
    "--app-disable", "--app-uninstall", "--app-apk", "--shot", "--boot", "--files", "--health",
    "--notifications", "--sms-codes", "--ui-dump", "--ui-find", "--ui-text", "--screen-new",
    "--screen-info", "--screen-list", "--screen-shot", "--screen-close", "--screen-remove",
    "--screen-record", "--session-keepalive", "--audit-tail"};

// "--resolve" answers through the automation route also without --json.
constexpr std::array<std::string_view, 8> DUAL = {"--shot",    "--boot",    "--files",     "--health",
                                                  "--ui-dump", "--ui-find", "--sms-codes", "--notifications"};

// The option's value when the argument at i is "--name value" or
// "--name=value"; `consumed` tells how many arguments it took.
std::optional<std::string> option_value(const Args& args, size_t i, std::string_view name, size_t& consumed) {
    const std::string& a = args[i];
    if (a == name) {
        if (i + 1 >= args.size()) return std::nullopt;
        consumed = 2;
        return args[i + 1];
    }
    if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
        consumed = 1;
        return a.substr(name.size() + 1);
    }
    return std::nullopt;
}

}  // namespace

Globals parse_globals(const Args& args) {
    Globals g;
    for (size_t i = 0; i < args.size();) {
        const auto& a = args[i];
        size_t used = 1;
        if (a == "--json") g.json = true;
        else if (a == "--dry-run") g.dry_run = true;
        else if (auto v = option_value(args, i, "--serial", used)) g.serial = *v;
        else if (auto v = option_value(args, i, "--confirm", used)) g.confirm = *v;
        else if (auto v = option_value(args, i, "--display", used)) g.display = macro_tool::read_int32(*v);
        i += used;
    }
    return g;
}

Args positional(const Args& args) {
    Args out;
    for (size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a == "--json" || a == "--dry-run" || a.starts_with("--serial=") || a.starts_with("--display=") ||
            a.starts_with("--confirm="))
            continue;
        if (a == "--serial" || a == "--display" || a == "--confirm") {
            ++i;
            continue;
        }
        out.push_back(a);
    }
    return out;
}

bool handles(std::string_view word) {
    for (auto w : WORDS)
        if (w == word) return true;
    return false;
}

std::string phone_gone(const std::string& serial) {
    return fmt::format("没有这台设备：{}（`adb devices` 里它不是 device 状态）", serial);
}

bool is_dual(std::string_view word) {
    for (auto w : DUAL)
        if (w == word) return true;
    return false;
}

// ---- the entries ------------------------------------------------------------------

namespace {

thread_local bool SERVING = false;

// Runs one command through the table and writes its audit record.
int invoke(const std::string& serial, const Globals& globals, const std::string& command, const Args& raw_args) {
    auto start = std::chrono::steady_clock::now();
    Args operands = positional(raw_args);
    const uint64_t stalled_before = adb::stalls().count;
    const uint64_t absent_before = adb::absences().count;
    int status = [&] {
        adb::StallEndsRuns once;
        return dispatch(serial, globals, command, operands);
    }();
    // Whatever the command made of an adb run cut off at its time limit, an
    // empty answer from it is no success; nor is adb's complaint that the
    // phone is gone (unplugged, offline, a serial no phone has).
    if (status == 0 && adb::stalls().count != stalled_before) {
        broke("NO_ANSWER", adb::stalls().latest);
        status = 1;
    } else if (status == 0 && adb::absences().count != absent_before) {
        broke("NO_ANSWER", phone_gone(serial));
        status = 1;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    audit(serial, command, operands, status == 0, static_cast<uint64_t>(elapsed.count()));
    return status;
}

}  // namespace

bool run(const std::string& serial, const Globals& globals, const std::string& command, const Args& raw_args) {
    // The plain reports need no automation switch and leave no audit record.
    if (is_dual(command) && !globals.json) {
        if (int status = plain_report(serial, command, positional(raw_args)); status != 0) std::exit(status);
        return true;
    }
    if (!config::get().agent_enabled) {
        std::fputs("agent 已在设置里关闭（[agent] enabled = false）：手机不接受外部程序驱动\n", stderr);
        std::exit(1);
    }
    int status = invoke(serial, globals, command, raw_args);
    if (auto a = take_answer()) {
        if (globals.json) {
            std::string out = json::to_text(a->value);
            while (!out.empty() && (out.back() == ' ' || out.back() == '\n' || out.back() == '\t')) out.pop_back();
            out += '\n';
            // plain-safe(out.data()): JSON, whose writer escapes every control character
            std::fwrite(out.data(), 1, out.size(), stdout);
        } else if (!a->message.empty()) {
            // Messages carry phone texts (names, command output, UI texts).
            const std::string shown = text::escaped_lines(a->message);
            std::fwrite(shown.data(), 1, shown.size(), stdout);
            std::fputc('\n', stdout);
        }
    }
    std::fflush(stdout);
    if (status != 0) std::exit(status);
    return true;
}

std::optional<json::Value> execute(const std::string& serial, const Globals& globals, const std::string& command,
                                   const Args& raw_args) {
    if (!handles(command) || !config::get().agent_enabled) return std::nullopt;
    take_answer();  // nothing left over from an earlier call may answer this one
    struct Serving {
        Serving() { SERVING = true; }
        ~Serving() { SERVING = false; }
    } serving;
    invoke(serial, globals, command, raw_args);
    auto a = take_answer();
    if (!a) return std::nullopt;
    return std::move(a->value);
}

bool serving_request() { return SERVING; }

// ---- the command table ----------------------------------------------------------

int dispatch(const std::string& serial, const Globals& globals, std::string_view command, const Args& operands) {
    if (!handles(command)) return 0;
    // Confirmation tokens are bound to the phone the command runs on.
    Globals g = globals;
    g.serial = serial;
    if (command == "--tap") return tap(serial, g.display, operands);
    if (command == "--swipe") return swipe(serial, g.display, operands, false);
    if (command == "--long-press") return swipe(serial, g.display, operands, true);
    if (command == "--text") return text(serial, g.display, operands);
    if (command == "--key") return key(serial, g.display, operands);
    if (command == "--wake") return (wake(serial), 0);
    if (command == "--svc") return svc(serial, g, operands);
    if (command == "--shell") return shell(serial, g, operands);
    if (command == "--setting-get") return setting(serial, g, operands, false);
    if (command == "--setting-set") return setting(serial, g, operands, true);
    if (command == "--ui-dump") return (ui_dump(serial, g.json, operands), 0);
    if (command == "--ui-find") return ui_find(serial, operands);
    if (command == "--ui-text") return (ui_text(serial), 0);
    if (command == "--audit-tail") return audit_tail(operands);
    if (command == "--launch") return launch(serial, g.display, operands);
    if (command == "--resolve") return resolve(serial, operands);
    if (command == "--app-kill") return app_control(serial, g, operands, 0);
    if (command == "--app-clear") return app_control(serial, g, operands, 1);
    if (command == "--app-uninstall") return app_control(serial, g, operands, 2);
    if (command == "--app-disable") return app_control(serial, g, operands, 3);
    if (command == "--app-enable") return app_control(serial, g, operands, 4);
    if (command == "--app-apk") return app_apk(serial, operands);
    if (command == "--screen-new") return screen_new(serial, operands);
    if (command == "--screen-info") return (screen_info(serial), 0);
    if (command == "--screen-list") return (screen_list(serial), 0);
    if (command == "--screen-shot") return screen_shot(serial, g.display, operands);
    if (command == "--screen-close") return screen_close(serial, operands);
    if (command == "--screen-record") return screen_record(serial, operands);
    if (command == "--screen-remove") return screen_remove(serial, g, operands);
    if (command == "--shot") return screenshot(serial, operands);
    if (command == "--boot") return boot_json(serial);
    if (command == "--files") return files_json(serial, operands);
    if (command == "--health") return health_json(serial);
    if (command == "--sms-codes") return sms_json(serial, operands);
    if (command == "--notifications") return notify_json(serial, operands);
    if (command == "--session-keepalive") return session_keepalive(serial, g.json, operands);
    return 0;
}

// ---- confirmation -------------------------------------------------------------------

namespace {

// The user's own key behind confirmation tokens: made once from the same
// randomness as the session token, kept 0600 in the data directory.
std::optional<std::string> confirm_secret() {
    const auto path = storage::file("confirm.key");
    if (!path) return std::nullopt;
    auto stored = [&]() -> std::optional<std::string> {
        storage::keep_private(*path);
        auto w = storage::read_whole(*path, 4096);
        if (w.status != storage::Whole::Status::ok) return std::nullopt;
        std::string key(text::trim(w.bytes));
        if (key.size() < 32) return std::nullopt;
        return key;
    };
    if (auto key = stored()) return key;
    // Written whole under a private temporary name and linked into place;
    // the link fails when another process got there first, and then both
    // use that one.
    std::string key;
    try {
        key = auth::new_token();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto temp = storage::sibling(*path, fmt::format("tmp-{}", storage::next_stamp()));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    const std::string line = key + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == ssize_t(line.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (written) (void)::link(temp.c_str(), path->c_str());
    ::unlink(temp.c_str());
    return stored();
}

}  // namespace

std::optional<std::string> confirm_token(std::string_view serial, std::string_view line) {
    const auto key = confirm_secret();
    if (!key) return std::nullopt;
    // Neither a serial nor a command line can hold a NUL byte.
    std::string message(serial);
    message += '\0';
    message += line;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!::HMAC(EVP_sha256(), key->data(), int(key->size()), reinterpret_cast<const unsigned char*>(message.data()),
                message.size(), mac, &size) ||
        size < 8)
        return std::nullopt;
    std::string token;
    for (int i = 0; i < 8; ++i) token += fmt::format("{:02x}", mac[i]);
    return token;
}

std::optional<int> guard(const Globals& g, std::string_view line, std::string_view label) {
    bool need = config::get().agent_confirm;
    if (!need && !g.dry_run) return std::nullopt;
    const auto token = confirm_token(g.serial.value_or(""), line);
    if (!token) {
        bad("NEED_CONFIRM", "确认用的密钥存不进数据目录：不可逆动作现在没法确认");
        return 2;
    }
    if (g.dry_run) {
        answer({{"dry_run", true}, {"would_run", text_of(line)}, {"confirm", text_of(*token)}},
               fmt::format("干跑：将要执行 `{}`（没有执行）", line));
        return 0;
    }
    if (!g.confirm || *g.confirm != *token) {
        bad("NEED_CONFIRM",
            fmt::format("这是不可逆动作：先加 --dry-run 拿 token，再带 --confirm {} 执行（{}）", *token, label));
        return 2;
    }
    return std::nullopt;
}

// ---- audit log --------------------------------------------------------------------------

namespace {

thread_local bool HANDING_OFF = false;

// The log's folder. Records point at it instead of carrying a copy of the
// path, which costs an allocation for each of its parts and, handed to the
// writer, a free on another thread. A folder once named stays alive for the
// whole process.
struct Folder {
    std::optional<std::filesystem::path> dir;
};

std::mutex FOLDERS_MUTEX;
std::atomic<const Folder*> CHOSEN_FOLDER{nullptr};  // none: the data directory

const Folder* audit_folder() {
    if (const Folder* chosen = CHOSEN_FOLDER.load(std::memory_order_acquire)) return chosen;
    static const Folder DATA_DIR{storage::data_dir()};
    return &DATA_DIR;
}

}  // namespace

void set_audit_dir(std::optional<std::filesystem::path> dir) {
    // What was handed before the switch lands where it was bound.
    flush_audit();
    std::lock_guard lock(FOLDERS_MUTEX);
    if (!dir) {
        CHOSEN_FOLDER.store(nullptr, std::memory_order_release);
        return;
    }
    static std::deque<Folder> named;
    named.push_back(Folder{std::move(dir)});
    CHOSEN_FOLDER.store(&named.back(), std::memory_order_release);
}

std::optional<std::filesystem::path> audit_path() {
    const Folder* folder = audit_folder();
    if (!folder->dir) return std::nullopt;
    return *folder->dir / "agent.log";
}

namespace {

// The record's line written straight into `out`: the same text as the
// record object written by the JSON writer at depth 0 with every line feed
// turned into a space, without building the object first.
void append_audit_line(std::string& out, uint64_t at, std::string_view serial, std::string_view verb,
                       const Args& args, bool ok, uint64_t elapsed_ms) {
    out += "{   \"at\": ";
    json::write_value(json::Value(at), 1, out);
    out += ",   \"serial\": ";
    json::write_string(serial, out);
    out += ",   \"verb\": ";
    json::write_string(verb, out);
    out += ",   \"args\": ";
    if (args.empty()) {
        out += "[]";
    } else {
        out += '[';
        for (size_t i = 0; i < args.size(); ++i) {
            out += i ? ",     " : "     ";
            json::write_string(args[i], out);
        }
        out += "   ]";
    }
    out += ",   \"ok\": ";
    out += ok ? "true" : "false";
    out += ",   \"elapsed_ms\": ";
    json::write_value(json::Value(elapsed_ms), 1, out);
    out += " } \n";
}

}  // namespace

std::string audit_line(uint64_t at, std::string_view serial, std::string_view verb, const Args& args, bool ok,
                       uint64_t elapsed_ms) {
    std::string line;
    append_audit_line(line, at, serial, verb, args, ok, elapsed_ms);
    return line;
}

namespace {

// Appends whole records to the log in the folder with one write: records
// never interleave, not even with another process's. Failures are dropped.
void append_records(const std::optional<std::filesystem::path>& dir, std::string_view lines) {
    auto path = storage::file_under(dir, "agent.log");
    if (!path) return;
    // Private from the start: the log names phones and what was typed on them.
    int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    storage::keep_private(*path);
    [[maybe_unused]] auto n = ::write(fd, lines.data(), lines.size());
    ::close(fd);
}

// The daemon's connections hand their records to one writer and answer at
// once; the writer appends them in the order handed, all that gathered in a
// short while with one write. Each connection thread keeps its records in a
// box of its own, stamped with the monotonic clock: records written into
// one shared buffer, or one shared list, made the connections' processors
// pass that memory back and forth on every record, which cost the daemon
// more than half its requests. The writer empties the boxes and writes what
// was stamped before the moment it began, oldest first, so the log holds
// the records in the order they were handed.
class AuditWriter {
public:
    void hand(const Folder* folder, std::string_view line) {
        Box& box = own_box();
        {
            std::lock_guard lock(box.mutex);
            // Stamped under the box's lock: a record the writer did not find
            // in the box is stamped after the writer looked.
            box.marks.push_back(Mark{now_ns(), folder, line.size()});
            box.lines += line;
        }
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (asleep_.load(std::memory_order_relaxed) && asleep_.exchange(false)) {
            { std::lock_guard lock(mutex_); }
            wake_.notify_one();
        }
    }

    // Returns once every record handed before the call is in the file.
    void flush() {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) return;
        // A pass that begins after this call finds every record handed before it.
        const uint64_t pass = begun_ + 1;
        wanted_ = std::max(wanted_, pass);
        asleep_.store(false);
        wake_.notify_all();
        flushed_.wait(lock, [&] { return done_ >= pass; });
    }

    bool started() {
        std::lock_guard lock(mutex_);
        return thread_.joinable();
    }

    ~AuditWriter() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    struct Mark {
        uint64_t at;  // monotonic nanoseconds
        const Folder* folder;
        size_t size;
    };
    // One connection thread's records not yet taken, oldest first.
    struct Box {
        std::mutex mutex;
        std::vector<Mark> marks;
        std::string lines;
    };
    // A record taken from a box: its bytes in `taken_`.
    struct Taken {
        uint64_t at;
        const Folder* folder;
        size_t from, size;
    };

    // How long the writer lets records gather after the first one: far
    // below anything a person or a script notices, long enough that a busy
    // daemon's records go out in a few writes instead of one each.
    static constexpr std::chrono::milliseconds GATHER{2};

    static uint64_t now_ns() {
        return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    }

    Box& own_box() {
        thread_local std::shared_ptr<Box> mine;
        if (!mine) {
            mine = std::make_shared<Box>();
            std::lock_guard lock(mutex_);
            boxes_.push_back(mine);
            if (!thread_.joinable()) thread_ = std::jthread([this] { run(); });
        }
        return *mine;
    }

    // Takes from every box the records stamped before `cut` and appends
    // them, oldest first; tells whether any box held a record.
    bool pass(const std::vector<std::shared_ptr<Box>>& boxes, uint64_t cut) {
        bool held = false;
        taken_.clear();
        order_.clear();
        for (const auto& box : boxes) {
            std::lock_guard lock(box->mutex);
            if (box->marks.empty()) continue;
            held = true;
            size_t count = 0, bytes = 0;
            for (; count < box->marks.size() && box->marks[count].at < cut; ++count) {
                const Mark& m = box->marks[count];
                order_.push_back(Taken{m.at, m.folder, text_.size() + bytes, m.size});
                bytes += m.size;
            }
            text_.append(box->lines, 0, bytes);
            box->marks.erase(box->marks.begin(), box->marks.begin() + ptrdiff_t(count));
            box->lines.erase(0, bytes);
        }
        std::stable_sort(order_.begin(), order_.end(), [](const Taken& a, const Taken& b) { return a.at < b.at; });
        // Neighbours bound for the same log go out in one write.
        for (size_t i = 0; i < order_.size(); ++i) {
            taken_.append(text_, order_[i].from, order_[i].size);
            if (i + 1 == order_.size() || order_[i + 1].folder != order_[i].folder) {
                append_records(order_[i].folder->dir, taken_);
                taken_.clear();
            }
        }
        text_.clear();
        return held;
    }

    bool hurried() const { return wanted_ > done_; }

    bool any_held(const std::vector<std::shared_ptr<Box>>& boxes) {
        for (const auto& box : boxes) {
            std::lock_guard lock(box->mutex);
            if (!box->marks.empty()) return true;
        }
        return false;
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            const uint64_t number = ++begun_;
            const uint64_t cut = now_ns();
            // The boxes of connections that ended go once they are empty.
            std::erase_if(boxes_, [](const std::shared_ptr<Box>& box) {
                if (box.use_count() != 1) return false;
                std::lock_guard held(box->mutex);
                return box->marks.empty();
            });
            auto boxes = boxes_;
            lock.unlock();
            const bool held = pass(boxes, cut);
            lock.lock();
            done_ = number;
            flushed_.notify_all();
            if (held) {
                wake_.wait_for(lock, GATHER, [&] { return hurried() || stopping_; });
                continue;
            }
            if (stopping_) return;
            if (hurried()) continue;
            // Asleep until a connection hands a record: it sees the flag, or
            // the writer sees its record.
            asleep_.store(true);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            lock.unlock();
            const bool late = any_held(boxes);
            lock.lock();
            if (!late) wake_.wait(lock, [&] { return !asleep_.load() || hurried() || stopping_; });
            asleep_.store(false);
            wake_.wait_for(lock, GATHER, [&] { return hurried() || stopping_; });
        }
    }

    std::mutex mutex_;  // the fields below; never held while writing
    std::condition_variable wake_, flushed_;
    std::vector<std::shared_ptr<Box>> boxes_;
    uint64_t begun_ = 0, done_ = 0;  // passes
    uint64_t wanted_ = 0;            // the pass a caller of flush waits for
    bool stopping_ = false;
    std::atomic<bool> asleep_{false};
    std::jthread thread_;
    // The writer's own buffers, kept from one pass to the next.
    std::string text_, taken_;
    std::vector<Taken> order_;
};

AuditWriter& audit_writer() {
    static AuditWriter writer;
    return writer;
}

}  // namespace

void audit(std::string_view serial, std::string_view verb, const Args& args, bool ok, uint64_t elapsed_ms) {
    if (!config::get().agent_audit) return;
    const Folder* folder = audit_folder();
    if (!folder->dir) return;
    // Each thread formats into its own buffer, kept from one record to the next.
    thread_local std::string line;
    line.clear();
    append_audit_line(line, stamp(), serial, verb, args, ok, elapsed_ms);
    if (HANDING_OFF) {
        audit_writer().hand(folder, line);
        return;
    }
    // After the records a daemon in this process handed, never before them.
    if (audit_writer().started()) audit_writer().flush();
    append_records(folder->dir, line);
}

AuditHandOff::AuditHandOff() { HANDING_OFF = true; }
AuditHandOff::~AuditHandOff() { HANDING_OFF = false; }

void flush_audit() { audit_writer().flush(); }

int audit_tail(const Args& operands) {
    uint64_t n = 20;
    if (!operands.empty()) {
        std::string_view s = operands[0];
        if (s.starts_with('+')) s.remove_prefix(1);
        if (!s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos) {
            uint64_t v = 0;
            auto r = std::from_chars(s.data(), s.data() + s.size(), v);
            n = r.ec == std::errc() ? v : 500;
        }
    }
    n = std::clamp<uint64_t>(n, 1, 500);
    // The daemon's own records still on their way belong in the tail.
    flush_audit();
    auto path = audit_path();
    if (!path) {
        broke("NO_AUDIT", "找不到数据目录");
        return 1;
    }
    storage::keep_private(*path);
    // Only the end of a long log is read: the newest 500 records fit in it.
    auto text = storage::read_tail(*path, 4u << 20);
    if (!text || !is_utf8(*text)) {
        answer({{"log_path", text_of(path->string())}, {"lines", 0}},
               fmt::format("还没有调用记录：{}", path->string()));
        return 0;
    }
    std::vector<std::string_view> kept;
    std::string_view rest = *text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t\r\n\f\v") != std::string_view::npos) kept.push_back(line);
    }
    if (kept.size() > n) kept.erase(kept.begin(), kept.end() - static_cast<ptrdiff_t>(n));
    json::Array entries;
    std::string message;
    for (auto line : kept) {
        auto parsed = json::parse(line);
        entries.push_back(parsed ? std::move(parsed).value() : text_of(line));
        if (!message.empty()) message += '\n';
        message += line;
    }
    answer({{"log_path", text_of(path->string())}, {"lines", kept.size()}, {"entries", std::move(entries)}},
           std::move(message));
    return 0;
}

}  // namespace agent
