#pragma once
// The phone link through the `adb` tool: the runner, the device listing, the
// phone-side service boot, the service ports and host, keep-awake, tasks and
// displays, and the end of a session. Everything here blocks; callers run it
// on a job or a thread of their own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/peers.hpp"
#include "base/proc.hpp"
#include "base/result.hpp"
#include "base/text.hpp"

namespace adb {

// ---- the runner ------------------------------------------------------------

// How long one adb run may last before it is ended with its whole process
// group: input a few seconds, queries and dumps a little longer, copies,
// installs and file tools on the phone minutes; a gesture or a recording
// adds its own length.
std::chrono::milliseconds time_limit(const std::vector<std::string>& args);

// `adb [-s serial] args...` with an empty stdin, ended after the time limit
// of its job. The raw run, so callers can tell "adb could not start"
// (started == false) and "the phone did not answer in time" (timed_out) from
// "no output".
// How much of an answer a run reads: a phone that answers without end must
// not fill this computer's memory. A status report or a tool's reply is
// kilobytes; a dump of every package, of usage or of notifications, a
// folder's listing or a user's own command megabytes; a screenshot or a
// picture the most. Files never come this way: they are copied to disk.
inline constexpr size_t REPORT_MOST = 1 << 20;
inline constexpr size_t LISTING_MOST = 64 << 20;
inline constexpr size_t PICTURE_MOST = 256 << 20;

// Ends the run once its standard output or error grows past `most` bytes
// (`overflowed`, with nothing of either kept). With `out_into`, standard
// output is read into that string (see `proc::Options::out_into`).
proc::Output run(const std::string& serial, const std::vector<std::string>& args, size_t most = REPORT_MOST,
                 std::string* out_into = nullptr);

// `run` for a reader that takes an answer cut at `most` for no answer: such a
// run counts as one ended at its time limit (see `stalls`) with
// `too_long_text` as its cause, as in the wrappers below.
proc::Output run_whole(const std::string& serial, const std::vector<std::string>& args, size_t most,
                       std::string* out_into = nullptr);

// Standard output followed by standard error, invalid UTF-8 replaced; the
// empty text when adb could not start, did not finish in time or answered
// more than `most` (such a run counts as one ended at its time limit, see
// `stalls`, with `too_long_text` as its cause; so in the wrappers below).
// Callers judge the text.
std::string adb(const std::string& serial, const std::vector<std::string>& args, size_t most = REPORT_MOST);

// The same run, standard output as raw bytes (stderr dropped); empty when adb
// could not start, did not finish in time or answered more than `most`. The
// caller names the adb command ("exec-out", "shell", ...).
std::string exec_out(const std::string& serial, const std::vector<std::string>& args, size_t most = REPORT_MOST);

// A computer path as an operand of adb: one that begins with "-" gets "./"
// in front, so adb never reads it as an option ("--" is not understood by
// every adb command nor every adb version; "./" is).
std::string local_operand(const std::string& path);

// `adb -s serial shell command`, the runner's text.
std::string shell(const std::string& serial, const std::string& command, size_t most = REPORT_MOST);

// The same, failing when adb could not start, did not finish in time,
// answered more than `most` or the command's exit status was not 0; the
// value is stdout followed by stderr.
Result<std::string> shell_checked(const std::string& serial, const std::string& command, size_t most = REPORT_MOST);

// The sentence for a run that was ended at its time limit.
std::string no_answer_text(const std::vector<std::string>& args);
// The sentence for a run ended for answering more than `most` bytes.
std::string too_long_text(const std::vector<std::string>& args, size_t most);

// Runs ended at their time limit (or for answering without end) on this
// thread so far, and the cause of the latest ("adb 过了 N 秒还没有应答"): work
// that took an empty answer from such a run for "nothing there" checks here
// and fails instead.
struct Stalls {
    uint64_t count = 0;
    std::string latest;
};
Stalls stalls();
// Runs on this thread so far that adb turned down because their phone was
// not there (not listed, offline, unauthorized), and adb's words for the
// latest: work that read such a run's complaint or empty output as the
// phone's answer checks here and fails instead.
struct Absences {
    uint64_t count = 0;
    std::string latest;
};
Absences absences();
// adb's complaint that the named phone is not there to run a command, from
// what a run printed on standard error; none for any other text.
std::optional<std::string> phone_absent(const std::string& serial, std::string_view err);
// Process-wide: the cause of the newest run ended at its time limit while no
// run has answered since ("adb 过了 N 秒还没有应答"); empty once one has.
std::string not_answering();
// While held, once a run on this thread was ended at its time limit, every
// later run on it ends at once the same way: one command waits for a silent
// adb once, not once for each of its runs.
class StallEndsRuns {
public:
    StallEndsRuns();
    ~StallEndsRuns();
    StallEndsRuns(const StallEndsRuns&) = delete;
    StallEndsRuns& operator=(const StallEndsRuns&) = delete;

private:
    std::optional<uint64_t> outer_;
};
// Called on the thread of every run ended at its time limit, with the
// cause; the command line ends there. Empty: nothing is called.
void on_stall(std::function<void(const std::string& cause)> hook);

// Time as the link sees it: the long waits (boot polls, task checks, connect
// polls), the caches and the time limits of adb runs go through here so tests
// can run them without waiting.
struct Timing {
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> now;
    // The time limit an adb run gets, from the one its job calls for.
    std::function<std::chrono::milliseconds(std::chrono::milliseconds)> limit;
};
// Replaces the timing for the whole process; an empty member keeps the real one.
void set_timing(Timing timing);
void sleep_for(std::chrono::milliseconds ms);
std::chrono::steady_clock::time_point now();

// Reading phone output.
using text::fields;
using text::lines;
using text::trim;

// ---- the device listing -----------------------------------------------------

struct Listed {
    std::string serial;
    std::string state;
    std::string model;
    bool usb = false;

    friend bool operator==(const Listed&, const Listed&) = default;
};

// One line of `adb devices -l`; none for lines of any other shape.
std::optional<Listed> parse_listed_line(std::string_view line);
std::vector<Listed> parse_devices(std::string_view text);
// The serial rules of the listing: 1..128 bytes of [A-Za-z0-9%-.:[]_], not
// ending in ":", not "error".
bool valid_serial(std::string_view serial);

std::vector<Listed> devices_detailed();
std::vector<std::pair<std::string, std::string>> devices();
bool is_online(const std::string& serial);
// Whether adb lists the phone ready; none when adb did not answer, which
// says nothing of the phone.
std::optional<bool> listed_online(const std::string& serial);
bool present(const std::string& serial);
// Cached for 5 seconds per serial; while adb does not answer, the last
// answer holds.
bool is_usb(const std::string& serial);

std::string current();
void set_current(const std::string& serial);

// adb's own complaint in what a run printed ("error: …", "adb: …",
// "device '…' not found", "no devices/emulators found", "device offline",
// "device unauthorized"): its first line; none when there is none. Such a
// text is an error, never an answer of the phone.
std::optional<std::string> adb_error(std::string_view text);
// Standard output of `adb -s serial shell command` when the run started,
// ended in time with status 0 and holds no complaint of adb; none otherwise.
std::optional<std::string> shell_answer(const std::string& serial, const std::string& command);

// A complaint of the phone's shell or of a phone tool in what a command
// printed ("/system/bin/sh: settings: inaccessible or not found",
// "Error: …", "…Exception…", "Permission denied"), adb's own included: its
// first such line; none for any other text.
std::optional<std::string> phone_complaint(std::string_view text);
// A value as a phone command such as `settings get` prints it, trimmed: only
// from a run that ended in time with status 0 in which neither adb, the
// phone's shell nor the tool complained; otherwise why not. Only a value read
// this way may be saved to be put back later.
Result<std::string> read_value(const std::string& serial, const std::string& command);

// The address of wlan0 as the phone's `ip -4 addr` prints it: the IPv4
// address after "inet"; empty when there is none.
std::string parse_wifi_ip(std::string_view text);
// Whether an address the phone gives as its own may stand for the phone: a
// unicast IPv4 address that is not loopback, unspecified, link-local,
// multicast, broadcast or one of this computer's. In the simulated phones'
// world (VORN_SIM_HOME: the tests, the demo) the phones share this
// computer's loopback, and that world's own 127.X.Y network (X >= 1, so
// never 127.0.0.1) counts as their LAN.
bool own_address_admitted(const std::string& ip);
// The phone's Wi-Fi address when it is admitted; empty otherwise (an
// address not admitted is written once to standard error).
std::string wifi_ip(const std::string& serial);

bool connect_and_wait(const std::string& address, std::chrono::milliseconds timeout);
void disconnect(const std::string& serial);
void disconnect_others(const std::string& keep);

// ---- the session token on the phone ----------------------------------------

// The token member of the phone's session file; none when it is not there.
std::optional<std::string> parse_session_token(std::string_view json);
// The phone's token as its session file holds it; the boot says when it
// cannot be read ("[boot] …"), a look-up (`quiet`) says nothing.
std::optional<std::string> session_token(const std::string& serial, bool quiet = false);

// ---- the service boot -------------------------------------------------------

enum class BootMode { Normal, Wait, ListenOnly };

inline constexpr std::string_view PHONE_DEX = "/data/local/tmp/vorn-server.dex";
inline constexpr std::string_view PHONE_LOG = "/data/local/tmp/vorn.log";

// The local dex to push: ANDROID_VORN_DEX, else the newer of the installed
// file and the developer build.
std::string choose_dex();
// The detached launch line handed to the phone shell.
std::string launch_command(const std::string& token, BootMode mode);
// The display id in the service's log, when it reports one.
std::optional<int32_t> parse_display_id(std::string_view log);
// The first `ps` line of a serving instance (listen-only ones do not count).
std::optional<std::string> running_service_line(std::string_view ps);

// One boot, always exactly one text for the user. `settle_apart`: once the
// service reports its display, keeping the phone awake and the standby page
// run on a thread of their own and the boot returns at once, so windows
// waiting for the service get their displays meanwhile.
std::string boot_blocking(const std::string& serial, BootMode mode, bool settle_apart = false);
// Whether a boot's text says the service runs (started now or kept).
bool boot_started(std::string_view said);
// The same, turning an abnormal end into "启动失败：{}". Run them on a job.
std::string boot(const std::string& serial);
// The same, the phone settled apart (a restart for windows that wait).
std::string boot_for_windows(const std::string& serial);
std::string boot_wait(const std::string& serial);
std::string boot_listen(const std::string& serial);

// ---- ports, forwards and host ----------------------------------------------

// The service's virtual displays a computer can reach: indexes 1..8, each
// streaming on video+10+index.
inline constexpr uint32_t MAX_SCREENS = 8;
// The ports forwarded over USB: control, RPC, video, video+11..+18, speaker;
// ascending, no duplicates, sums saturating at 65535.
std::vector<uint16_t> service_ports();
// Each service port forwarded from a local port: its own number while
// nothing else holds it there, else a free one adb picks, kept for as long
// as adb keeps the forward. Never takes a port from another phone's forward.
// Fails with "USB 端口转发失败：{ports}（{why}）".
Result<void> ensure_forwards(const std::string& serial);
// Where a USB phone's forwards land.
inline constexpr std::string_view USB_HOST = "127.0.0.1";
// The local port that reaches this USB phone's service port (the port
// itself when no other was needed); 0 for a service port the phone's last
// answered check found no forward for. Other ports are left as they are.
uint16_t local_port(const std::string& serial, uint16_t port);
// A forward of this phone's service port made outside `ensure_forwards`
// (adb's table has it now): `local_port` answers with it from then on. A
// phone without a table of its ports keeps none.
void note_forward(const std::string& serial, uint16_t port, uint16_t local);
// The port to dial for a service port at a service host: the phone's local
// port at the USB host, the port itself anywhere else. Every session
// channel dials through here.
uint16_t dial_port(std::string_view host, uint16_t port);
// Why this phone's forwards could not be made, while they cannot.
std::optional<std::string> forward_trouble(const std::string& serial);
// The next `ensure_forwards` checks again instead of taking the last answer
// (a phone plugged back has lost its forwards, or has them again).
void forget_forward_check();
// "127.0.0.1" for a USB phone with its forwards in place, else the Wi-Fi address.
std::string service_host(const std::string& serial);

// ---- keep-awake ---------------------------------------------------------------

// $HOME/.cache/android-vorn/keep-awake.conf; none without HOME.
std::optional<std::string> awake_state_path();
void hold_awake(const std::string& serial);
void release_awake(const std::string& serial);
void wake(const std::string& serial);

// ---- tasks and displays -------------------------------------------------------

// The Android package and component name shapes; anything else never reaches
// a phone shell line.
bool valid_package(std::string_view package);
bool valid_component(std::string_view component);
// The text before the first "/".
std::string package_of(std::string_view component);

// (task id, display id) of the package in `am stack list` output.
std::optional<std::pair<int32_t, int32_t>> parse_task(std::string_view stack, std::string_view package);
std::optional<std::pair<int32_t, int32_t>> task_of(const std::string& serial, const std::string& package);
bool move_task_to_display(const std::string& serial, const std::string& package, int32_t display);
// Opens the component on the display, or its package on the main display.
Result<void> launch(const std::string& serial, const std::string& component, std::optional<int32_t> display);
// The task id to remove from `am stack list | grep -A3` output, when one is visible.
std::optional<std::string> visible_task(std::string_view text, std::string_view package);
// Clears the display of a closed window on a thread of its own; nothing without a display.
void close_display_task(const std::string& serial, std::optional<int32_t> display, const std::string& component);
// The thread's body: remove the visible task of the component there, else press HOME on it.
void clear_display(const std::string& serial, int32_t display, const std::string& component);
std::optional<std::pair<uint32_t, uint32_t>> parse_wm_size(std::string_view text);
std::optional<std::pair<uint32_t, uint32_t>> physical_size(const std::string& serial);

// The launcher's app list from the service of this phone, through the given
// fetch (host -> list). Blocking; run it on a job.
template <class Fetch>
auto load_apps(const std::string& serial, Fetch&& fetch) {
    return fetch(service_host(serial));
}

// ---- what the session end and the volume need of the session client ---------

// The control-line client and the input-method bridge live in the session
// client; whoever links them in installs them here. Unset members do nothing.
struct SessionHooks {
    std::function<void(const std::string& serial)> restore_ime;
    // One control line with the token to host:port; the reply, none on failure.
    std::function<std::optional<std::string>(const std::string& host, uint16_t port, const std::string& token,
                                             const std::string& line)>
        line_at;
    // The rendered standby page; false when it could not be shown.
    std::function<bool(const std::string& serial)> overlay_standby;
};
void set_session_hooks(SessionHooks hooks);

// The standby page, else the "vorn-mode" notification.
void show_standby(const std::string& serial);

// ---- the end of a session and the volume -----------------------------------------

// Ends the desktop session on the phone. `give_back_awake` false leaves the
// keep-awake to the caller, which gives it back on a job of its own first.
void shutdown(const std::string& serial, bool give_back_awake = true);

std::optional<std::pair<int32_t, int32_t>> parse_volume_reply(std::string_view reply);
std::optional<int32_t> parse_volume_set_reply(std::string_view reply);
std::optional<std::pair<int32_t, int32_t>> phone_volume(const std::string& serial);
std::optional<int32_t> set_phone_volume(const std::string& serial, int level);

}  // namespace adb

// The service host remembered for 10 seconds (the clipboard poll asks often).
std::string cached_control_host(const std::string& serial);

struct RpcTarget {
    std::string host;
    uint16_t port = 0;
    std::optional<std::string> token;
};
// The command line's RPC target from its arguments at the index: host, port, token.
RpcTarget rpc_target(const std::string& serial, const std::vector<std::string>& args, size_t index);

// The computer's LAN address; none when there is no route.
std::optional<std::string> local_address();
// The address a phone should dial back to for a port the computer serves.
std::optional<std::string> phone_dial_host(const std::string& serial, uint16_t port);
// Who may dial back to such a port: the phone's Wi-Fi address, and for a USB
// phone what arrives through `adb reverse` (loopback, from this user).
peers::Rule phone_peers(const std::string& serial);
// The phone's display id of the service's virtual display.
std::optional<int32_t> self_display_id(const std::string& serial);

// The computer's address on the route to the given phone address.
std::optional<std::string> address_toward(const std::string& ip);
