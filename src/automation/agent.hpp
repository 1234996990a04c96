#pragma once
// Automation: the 36 command words shared by the command line and the
// loopback daemon, their one answer shape, the confirmation of irreversible
// commands, the audit log and the daemon itself.

#include <chrono>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/net.hpp"
#include "base/result.hpp"
#include "automation/uidump.hpp"

struct AgentAnswer {
    json::Value value;    // always an object: {"ok": true, ...} or {"ok": false, "error": {...}}
    std::string message;  // the human form
};

namespace agent {

using Args = std::vector<std::string>;
using Fields = std::vector<std::pair<std::string, json::Value>>;

// ---- answers -----------------------------------------------------------------

// The answer a handler leaves for its caller on this thread.
void remember(AgentAnswer answer);
// Takes the thread's answer out, leaving the slot empty.
std::optional<AgentAnswer> take_answer();

void answer(Fields fields, std::string message);
json::Value error_value(std::string_view code, std::string_view message);
// Record a refusal (the handler returns 2) or a failure (the handler returns 1).
void bad(std::string_view code, std::string_view message);
void broke(std::string_view code, std::string_view message);

json::Value text_of(std::string_view text);

// ---- global options and the entries -------------------------------------------

struct Globals {
    std::optional<std::string> serial;
    std::optional<std::string> confirm;
    std::optional<int32_t> display;
    bool json = false;
    bool dry_run = false;
};

Globals parse_globals(const Args& args);
// The arguments without the global options.
Args positional(const Args& args);
// One of the 36 automation words.
bool handles(std::string_view word);
// Answered in a human form of its own by the command line without --json.
bool is_dual(std::string_view word);

// The command line: runs the command, prints its answer (a dual command
// without --json: its plain report) and returns true, or ends the process
// with the command's non-zero status.
bool run(const std::string& serial, const Globals& globals, const std::string& command, const Args& raw_args);
// The sentence for a phone that adb does not list as ready ("device").
std::string phone_gone(const std::string& serial);
// The plain report of a dual word, printed; its status.
int plain_report(const std::string& serial, std::string_view word, const Args& operands);
// The daemon: the answer's value, none for a word outside the set, with
// automation switched off or when the handler recorded nothing.
std::optional<json::Value> execute(const std::string& serial, const Globals& globals, const std::string& command,
                                   const Args& raw_args);

// ---- the command table ----------------------------------------------------------

int dispatch(const std::string& serial, const Globals& globals, std::string_view command, const Args& operands);

// ---- confirmation -----------------------------------------------------------------

// The token that confirms one command line on one phone: HMAC-SHA-256 of
// the serial and the line under the user's own key (made on first use,
// "confirm.key" in the data directory), cut to 16 lower-case hexadecimal
// digits. None when the key can be neither read nor made.
std::optional<std::string> confirm_token(std::string_view serial, std::string_view command_line);
// None: go on and run the command line. A value: the status to return at once
// (the dry-run answer or the refusal has been recorded).
std::optional<int> guard(const Globals& globals, std::string_view command_line, std::string_view label);

// ---- audit log ----------------------------------------------------------------------

std::optional<std::filesystem::path> audit_path();
// Points the log at another data directory (none: back to the real one).
void set_audit_dir(std::optional<std::filesystem::path> dir);
void audit(std::string_view serial, std::string_view verb, const Args& args, bool ok, uint64_t elapsed_ms);
// Waits until every record handed to the daemon's writer is in the log.
void flush_audit();
// While one lives, the records of this thread's commands are handed to the
// daemon's one writer and the thread goes on at once (a daemon connection);
// without it each record is in the log before the command returns.
struct AuditHandOff {
    AuditHandOff();
    ~AuditHandOff();
    AuditHandOff(const AuditHandOff&) = delete;
    AuditHandOff& operator=(const AuditHandOff&) = delete;
};
// The record's one line, its line feed included.
std::string audit_line(uint64_t at, std::string_view serial, std::string_view verb, const Args& args, bool ok,
                       uint64_t elapsed_ms);
int audit_tail(const Args& operands);

// ---- the daemon ---------------------------------------------------------------------

// One request line to its answer.
json::Value serve_one(const std::string& serial, std::string_view line);
// The answer as one reply line: line feeds turned into spaces, one at the end.
std::string reply_line(const json::Value& answer);
// An "args" element as an argument text.
std::string arg_text(const json::Value& element);

// The connection limits of the daemon: a client that sends no request for
// IDLE_LIMIT is let go, and with every place held a new client takes the
// place of the one that has waited longest for its next request, so idle
// clients can never hold every place. Only when every place is in the middle
// of a request is a new client told the daemon is busy.
inline constexpr size_t MAX_LINE = 64 * 1024;
inline constexpr size_t MAX_CONNECTIONS = 64;
inline constexpr std::chrono::milliseconds IDLE_LIMIT{60000};

// The one line a client over the limit gets before its connection closes.
std::string busy_line();

// Serves connections from a listener until destroyed.
class Daemon {
public:
    Daemon(net::Listener listener, std::string serial, std::chrono::milliseconds idle = IDLE_LIMIT);
    // Accepting at once, with the phone still to be named: requests wait
    // for `set_serial`.
    explicit Daemon(net::Listener listener, std::chrono::milliseconds idle = IDLE_LIMIT);
    ~Daemon();
    void set_serial(std::string serial);
    // While the phone cannot be looked up (adb does not answer), every
    // request is answered NO_ANSWER with this cause; `set_serial` ends it.
    void set_lookup_failure(std::string cause);
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    uint16_t port() const;
    // The connections in the middle of a request.
    size_t requests_in_progress() const;
    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<net::Server> server_;
};

// `--serve`: listens on 127.0.0.1 at the port and serves until the process
// ends; a port that cannot be bound ends the process with status 1. The
// phone is looked up (`find_phone`, which may end the process when there is
// none) only once the port listens, so a slow adb never keeps clients out.
// A look-up that fails (adb does not answer) is tried again until it gives
// the phone; meanwhile each request is answered with its failure.
[[noreturn]] void serve(std::function<Result<std::string>()> find_phone, uint16_t port);

// Whether the peer of a loopback connection belongs to this process's user.
bool peer_is_same_user(int fd);
// The first line of an HTTP request (a browser sent to the port).
bool looks_like_http(std::string_view line);

// ---- handlers ---------------------------------------------------------------------------

// One phone shell command line and what it printed.
struct PhoneRun {
    bool started = false;
    std::string output;  // standard output followed by standard error
    std::string why;     // why adb could not start, or that the phone did not answer in time
    bool timed_out = false;
    int status = 0;      // the phone command's exit status
};
PhoneRun run_phone(const std::string& serial, const std::string& line);
// Records a failure with `code` when adb could not start, the phone did not
// answer in time or the output holds one of the words (case-sensitive), and
// tells whether it did.
bool failed(const PhoneRun& run, std::string_view code, std::initializer_list<std::string_view> words);
// The same for the phone's input tool, which also failed when it ended with
// a status other than 0 (a phone without it, a refused event).
bool input_failed(const PhoneRun& run, std::string_view code, std::initializer_list<std::string_view> words);

// The phone command line of an input sub-command on the display.
std::string input_line(std::optional<int32_t> display, std::string_view sub_command);
// The word `input text` types: spaces as %s, inside one single-quoted word.
std::string typed_word(std::string_view text);

int tap(const std::string& serial, std::optional<int32_t> display, const Args& operands);
int swipe(const std::string& serial, std::optional<int32_t> display, const Args& operands, bool long_press);
int text(const std::string& serial, std::optional<int32_t> display, const Args& operands);

int key(const std::string& serial, std::optional<int32_t> display, const Args& operands);
// Never fails: what it found is the answer.
void wake(const std::string& serial);
int svc(const std::string& serial, const Globals& globals, const Args& operands);
int setting(const std::string& serial, const Globals& globals, const Args& operands, bool write);
int shell(const std::string& serial, const Globals& globals, const Args& operands);

std::optional<macro_tool::Target> parse_target(std::string_view operand);
// The target's centre once a dump shows it, none when none did within the
// seconds; fails with the cause when a dump could not be read.
Result<std::optional<macro_tool::Point>> locate_wait(const std::string& serial, const macro_tool::Target& target,
                                                     uint32_t seconds);
json::Value nodes_value(const std::vector<macro_tool::Node>& nodes);
int ui_dump(const std::string& serial, bool json, const Args& operands);
int ui_find(const std::string& serial, const Args& operands);
int ui_text(const std::string& serial);

// ---- screens ------------------------------------------------------------------------------

// The video port of a virtual display's index: the video port + 10 + index, saturating.
uint16_t video_port_of(uint32_t index);
// A display id as answers show it: negative as 0.
json::Value display_number(int64_t display);
// `wm size` output: the override size, else the physical size. The value is
// the text after the first ":", cut at a second ":" when asked.
std::optional<std::pair<uint32_t, uint32_t>> wm_size_of(std::string_view text, bool cut_at_second_colon);
// The display ids of `dumpsys display` output, each once, as written.
std::vector<std::string> display_ids(std::string_view dumpsys_display);

int screen_new(const std::string& serial, const Args& operands);
void screen_info(const std::string& serial);
void screen_list(const std::string& serial);
int screen_shot(const std::string& serial, std::optional<int32_t> display, const Args& operands);
int screen_close(const std::string& serial, const Args& operands);
int screen_record(const std::string& serial, const Args& operands);
int screen_remove(const std::string& serial, const Globals& globals, const Args& operands);

// ---- apps -----------------------------------------------------------------------------------

// The activity in front and, when known, its window's right and bottom edges.
struct Foreground {
    std::string text;
    std::optional<std::pair<uint32_t, uint32_t>> edges;
};
std::optional<std::pair<uint32_t, uint32_t>> phone_size(const std::string& serial);
// The resolver's component: the last line with a "/" and no blank.
std::optional<std::string> parse_resolved(std::string_view output);
std::optional<std::string> resolve_component(const std::string& serial, const std::string& package);
Foreground parse_foreground(std::string_view dumpsys_activities);
Foreground foreground_with_display(const std::string& serial);
// The app is in front, filling the screen exactly when it was not sent to a display.
bool placed(const Foreground& fg, std::string_view package, std::optional<std::pair<uint32_t, uint32_t>> size,
            bool on_display);

int launch(const std::string& serial, std::optional<int32_t> display, const Args& operands);
int resolve(const std::string& serial, const Args& operands);
// Actions: 0 kill, 1 clear, 2 uninstall, 3 disable, 4 enable.
int app_control(const std::string& serial, const Globals& globals, const Args& operands, int action);
int app_apk(const std::string& serial, const Args& operands);

// ---- reports --------------------------------------------------------------------------------

int screenshot(const std::string& serial, const Args& operands);
// The display id a start report names ("display N").
std::optional<int32_t> report_display(std::string_view report);
// The first display id above 0 in `dumpsys display` output.
std::optional<int32_t> first_virtual_display(std::string_view dumpsys_display);
int boot_json(const std::string& serial);
// The listed folder joined with the part of the name after its last "/".
std::string entry_path(std::string_view folder, std::string_view name);
int files_json(const std::string& serial, const Args& operands);
int health_json(const std::string& serial);
int sms_json(const std::string& serial, const Args& operands);
int notify_json(const std::string& serial, const Args& operands);
int session_keepalive(const std::string& serial, bool json, const Args& operands);

// True while this thread answers a daemon request.
bool serving_request();
// While a daemon connection's request runs on this thread: whether its
// client has closed the connection (an endless request then ends instead
// of working for no one). False anywhere else.
bool requester_gone();

}  // namespace agent
