// The simulated `adb`: answers every call the system makes the way the real
// tool does, against the phones of the world in $VORN_SIM_HOME.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <thread>

#include "phone_state.hpp"
#include "sandbox.hpp"
#include "server_link.hpp"
#include "sim.hpp"

namespace {

using namespace sim;

fs::path HOME;
std::vector<std::string> ARGV;
std::string COMMAND_TEXT;  // the words after the global options

void out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void err(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

int fail(const std::string& text) {
    std::fflush(stdout);
    err(text + "\n");
    return 1;
}

std::string joined(const std::vector<std::string>& words, size_t from = 0) {
    std::string s;
    for (size_t i = from; i < words.size(); ++i) {
        if (i > from) s += ' ';
        s += words[i];
    }
    return s;
}

struct Options {
    std::string serial;          // -s or ANDROID_SERIAL
    int transport = 0;           // -t
    bool usb_only = false;       // -d
    bool net_only = false;       // -e
};

// The phone a device command talks to, or the real tool's error.
struct Target {
    std::optional<Phone> phone;
    std::string error;
};

Target choose(const Options& o, bool need_online) {
    auto phones = load_phones(HOME);
    std::vector<Phone> listed;
    for (auto& p : phones)
        if (p.listed()) listed.push_back(p);
    Target t;
    if (!o.serial.empty()) {
        for (auto& p : listed)
            if (p.serial == o.serial) t.phone = p;
        if (!t.phone) {
            t.error = "adb: device '" + o.serial + "' not found";
            return t;
        }
    } else if (o.transport) {
        for (auto& p : listed)
            if (p.transport_id == o.transport) t.phone = p;
        if (!t.phone) {
            t.error = "adb: no device with transport id '" + std::to_string(o.transport) + "'";
            return t;
        }
    } else {
        std::vector<Phone> pick;
        for (auto& p : listed)
            if ((!o.usb_only || p.kind == "usb") && (!o.net_only || p.kind == "wifi")) pick.push_back(p);
        if (pick.empty()) {
            t.error = o.usb_only ? "adb: no devices found" : o.net_only ? "adb: no emulators found"
                                                                      : "adb: no devices/emulators found";
            return t;
        }
        if (pick.size() > 1) {
            t.error = o.usb_only ? "adb: more than one device" : o.net_only ? "adb: more than one emulator"
                                                                          : "adb: more than one device/emulator";
            return t;
        }
        t.phone = pick[0];
    }
    if (need_online && t.phone->state != "device") {
        if (t.phone->state == "unauthorized")
            t.error =
                "adb: device unauthorized.\n"
                "This adb server's $ADB_VENDOR_KEYS is not set\n"
                "Try 'adb kill-server' if that seems wrong.\n"
                "Otherwise check for a confirmation dialog on your device.";
        else
            t.error = "adb: device " + t.phone->state;
        t.phone.reset();
    }
    return t;
}

// Logs the call for the phone and applies the phone's delay and hang knobs.
void touch_phone(const Phone& p) {
    append_line(p.log_dir() / "adb.log", json_array(ARGV));
    apply_delay_and_hang(p.knob_dir(), COMMAND_TEXT);
    // knobs/offline_after N: this call and N-1 more are answered, then the phone drops.
    auto left = read_file(p.knob_dir() / "offline_after");
    if (!left) return;
    int n = std::atoi(trim(*left).c_str()) - 1;
    if (n > 0) {
        write_file(p.knob_dir() / "offline_after", std::to_string(n) + "\n");
        return;
    }
    write_file(p.state_dir() / "adb_state", "offline\n");
    std::error_code ec;
    fs::remove(p.knob_dir() / "offline_after", ec);
}

std::string model_field(const std::string& model) {
    std::string m = model;
    for (auto& c : m)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return m;
}

int cmd_devices(const std::vector<std::string>& args) {
    bool long_listing = std::find(args.begin(), args.end(), "-l") != args.end();
    std::string text = "List of devices attached\n";
    for (auto& p : load_phones(HOME)) {
        if (!p.listed()) continue;
        if (!long_listing) {
            text += p.serial + "\t" + p.state + "\n";
            continue;
        }
        char head[512];
        std::snprintf(head, sizeof head, "%-22s %s", p.serial.c_str(), p.state.c_str());
        text += head;
        if (p.kind == "usb") text += " usb:" + p.usb_path;
        // Until a phone is authorized adb knows nothing about it.
        if (p.state == "device") {
            if (!p.product.empty()) text += " product:" + p.product;
            if (!p.model.empty()) text += " model:" + model_field(p.model);
            if (!p.device.empty()) text += " device:" + p.device;
        }
        text += " transport_id:" + std::to_string(p.transport_id) + "\n";
    }
    out(text + "\n");
    return 0;
}

int run_in_phone(const Phone& p, const std::string& command, bool raw) {
    if (auto text = endless_output(p.knob_dir(), command)) {
        // Until the reader goes away (and this process with its pipe).
        std::string block;
        while (block.size() < 65536) block += *text;
        for (;;)
            if (std::fwrite(block.data(), 1, block.size(), stdout) != block.size()) return 1;
    }
    if (auto s = scripted_output(p.knob_dir(), command)) {
        out(s->out);
        if (raw) out(s->err);
        else err(s->err);
        return s->status;
    }
    if (auto e = enter_sandbox(p); !e.empty()) return fail("adb: phone sandbox: " + e);
    set_phone_env(p);
    std::fflush(stdout);
    // exec-out has no separate error stream.
    if (raw) ::dup2(1, 2);
    if (::chdir("/") != 0) return fail("adb: cannot enter /");
    if (command.empty()) ::execl("/bin/sh", "sh", static_cast<char*>(nullptr));
    else ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    return fail(std::string("adb: cannot run /bin/sh: ") + std::strerror(errno));
}

int cmd_shell(const Phone& p, const std::vector<std::string>& args, bool raw) {
    size_t i = 1;
    while (i < args.size()) {
        const auto& a = args[i];
        if (a == "-e" && i + 1 < args.size()) i += 2;
        else if (a == "-n" || a == "-T" || a == "-t" || a == "-tt" || a == "-x") ++i;
        else if (a == "--") {
            ++i;
            break;
        } else break;
    }
    return run_in_phone(p, joined(args, i), raw);
}

std::string rate_line(uint64_t bytes, double seconds) {
    if (seconds <= 0) seconds = 1e-6;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.1f MB/s (%llu bytes in %.3fs)", bytes / seconds / 1e6,
                  static_cast<unsigned long long>(bytes), seconds);
    return buf;
}

// The world's link speed, read before the phone's sandbox hides the world.
std::optional<LinkPace> PACE;

bool copy_file(const fs::path& from, const fs::path& to, uint64_t& bytes, std::string& error, bool keep_time) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st;
    ::fstat(in, &st);
    int o = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    if (o < 0) {
        error = std::strerror(errno);
        ::close(in);
        return false;
    }
    char buf[1 << 16];
    ssize_t n;
    while ((n = ::read(in, buf, sizeof buf)) > 0) {
        if (::write(o, buf, size_t(n)) != n) {
            error = std::strerror(errno);
            ::close(in);
            ::close(o);
            return false;
        }
        bytes += uint64_t(n);
        if (PACE) PACE->moved(uint64_t(n));
    }
    ::fchmod(o, st.st_mode & 0777);
    if (keep_time) {
        timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(o, times);
    }
    ::close(in);
    ::close(o);
    return true;
}

// Copies a file or a folder tree; counts files and bytes.
bool copy_tree(const fs::path& from, const fs::path& to, int& files, uint64_t& bytes, std::string& error,
               bool keep_time) {
    std::error_code ec;
    if (fs::is_directory(from, ec)) {
        fs::create_directories(to, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        for (auto& e : fs::directory_iterator(from, ec))
            if (!copy_tree(e.path(), to / e.path().filename(), files, bytes, error, keep_time)) return false;
        return true;
    }
    if (!copy_file(from, to, bytes, error, keep_time)) return false;
    ++files;
    return true;
}

// The operands of push and pull as adb reads them: a word that begins with
// "-" is an option ("--" ends them); one it does not know is an error.
std::optional<std::vector<std::string>> copy_operands(const std::vector<std::string>& args,
                                                      std::initializer_list<std::string_view> known,
                                                      std::string& error) {
    std::vector<std::string> paths;
    bool options = true;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!options || a.empty() || a[0] != '-') paths.push_back(a);
        else if (a == "--") options = false;
        else if (std::find(known.begin(), known.end(), a) == known.end()) {
            error = "adb: usage: unrecognized option '" + a + "'";
            return std::nullopt;
        }
    }
    return paths;
}

int cmd_push(const Phone& p, const std::vector<std::string>& args) {
    std::string error;
    auto operands = copy_operands(args, {"--sync", "-z", "-Z", "-n", "-p", "-a"}, error);
    if (!operands) return fail(error);
    std::vector<std::string> paths = std::move(*operands);
    if (paths.size() < 2) return fail("adb: push requires an argument");
    std::string remote = paths.back();
    paths.pop_back();
    for (auto& local : paths) {
        struct stat st;
        if (::stat(local.c_str(), &st) != 0)
            return fail("adb: error: cannot stat '" + local + "': " + std::strerror(errno));
    }
    PACE.emplace(HOME, false);
    if (auto e = enter_sandbox(p); !e.empty()) return fail("adb: phone sandbox: " + e);
    std::error_code ec;
    bool remote_dir = fs::is_directory(remote, ec) || remote.back() == '/';
    if (paths.size() > 1 && !remote_dir)
        return fail("adb: error: target '" + remote + "' is not a directory");
    int total_files = 0;
    for (auto& local : paths) {
        auto start = std::chrono::steady_clock::now();
        fs::path target = remote;
        if (remote_dir) target /= fs::path(local).filename();
        else if (fs::is_directory(local) && fs::exists(target)) target /= fs::path(local).filename();
        fs::create_directories(target.parent_path(), ec);
        int files = 0;
        uint64_t bytes = 0;
        std::string error;
        if (!copy_tree(local, target, files, bytes, error, true))
            return fail("adb: error: failed to copy '" + local + "' to '" + target.string() +
                        "': remote couldn't create file: " + error);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total_files += files;
        out(local + ": " + std::to_string(files) + " file" + (files == 1 ? "" : "s") + " pushed, 0 skipped. " +
            rate_line(bytes, secs) + "\n");
    }
    return 0;
}

int cmd_pull(const Phone& p, const std::vector<std::string>& args) {
    std::string error;
    auto operands = copy_operands(args, {"-a", "-z", "-Z", "-p"}, error);
    if (!operands) return fail(error);
    std::vector<std::string> paths = std::move(*operands);
    if (paths.empty()) return fail("adb: pull requires an argument");
    std::string local = paths.size() > 1 ? paths.back() : ".";
    if (paths.size() > 1) paths.pop_back();
    // An installed package's APK is not in the phone folder: it pulls as the
    // stand-in text that `install` reads back.
    if (paths.size() == 1)
        for (const auto& pkg : load_packages(p))
            if (apk_path(pkg) == paths[0]) {
                std::error_code dir_ec;
                fs::path target = fs::is_directory(local, dir_ec) ? fs::path(local) / "base.apk" : fs::path(local);
                std::string apk = "package=" + pkg.name + "\nversionCode=" + std::to_string(pkg.version_code) + "\n";
                if (!write_file(target, apk)) return fail("adb: error: cannot create '" + target.string() + "'");
                out(paths[0] + ": 1 file pulled, 0 skipped.\n");
                return 0;
            }
    PACE.emplace(HOME, false);
    if (auto e = enter_sandbox(p); !e.empty()) return fail("adb: phone sandbox: " + e);
    std::error_code ec;
    bool local_dir = fs::is_directory(local, ec);
    if (paths.size() > 1 && !local_dir) return fail("adb: error: target '" + local + "' is not a directory");
    for (auto& remote : paths) {
        struct stat st;
        if (::stat(remote.c_str(), &st) != 0)
            return fail("adb: error: failed to stat remote object '" + remote + "': " + std::strerror(errno));
        auto start = std::chrono::steady_clock::now();
        fs::path target = local;
        if (local_dir) target /= fs::path(remote).filename();
        int files = 0;
        uint64_t bytes = 0;
        std::string error;
        if (!copy_tree(remote, target, files, bytes, error, false))
            return fail("adb: error: cannot create '" + target.string() + "': " + error);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        out(remote + ": " + std::to_string(files) + " file" + (files == 1 ? "" : "s") + " pulled, 0 skipped. " +
            rate_line(bytes, secs) + "\n");
    }
    return 0;
}

int cmd_install(const Phone& p, const std::vector<std::string>& args) {
    std::string apk;
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i].empty() || args[i][0] != '-') apk = args[i];
    if (apk.empty()) return fail("adb: install requires an apk argument");
    struct stat st;
    if (::stat(apk.c_str(), &st) != 0) return fail("adb: failed to stat " + apk + ": " + std::strerror(errno));
    out("Performing Streamed Install\n");
    auto r = install_apk(p, apk);
    if (!r.ok) return fail("adb: failed to install " + apk + ": Failure [" + r.failure + "]");
    out("Success\n");
    return 0;
}

int cmd_uninstall(const Phone& p, const std::vector<std::string>& args) {
    std::string pkg = args.size() > 1 ? args.back() : "";
    auto packages = load_packages(p);
    auto it = std::find_if(packages.begin(), packages.end(), [&](auto& q) { return q.name == pkg && !q.system; });
    if (it == packages.end()) {
        out("Failure [DELETE_FAILED_INTERNAL_ERROR]\n");
        return 1;
    }
    packages.erase(it);
    save_packages(p, packages);
    out("Success\n");
    return 0;
}

// forward and reverse: both keep their table in the server.
int cmd_mapping(const Options& o, const std::vector<std::string>& args) {
    bool reverse = args[0] == "reverse";
    std::string kind = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    bool listing = !rest.empty() && rest[0] == "--list";
    bool remove_all = !rest.empty() && rest[0] == "--remove-all";
    bool remove = !rest.empty() && rest[0] == "--remove";
    // Forward listing and removal are host-wide; everything else needs a phone.
    std::optional<Phone> phone;
    if (reverse || !(listing || remove || (remove_all && o.serial.empty()))) {
        auto t = choose(o, true);
        if (!t.phone) return fail(t.error);
        phone = t.phone;
        touch_phone(*phone);
    } else if (!o.serial.empty()) {
        if (auto p = find_phone(HOME, o.serial)) append_line(p->log_dir() / "adb.log", json_array(ARGV));
    }
    bool started = false;
    if (!ensure_server(HOME, &started)) return fail("adb: failed to start daemon");
    if (started) err("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n");
    std::string serial = phone ? phone->serial : (remove_all ? o.serial : "");
    std::optional<ServerReply> r;
    if (listing) {
        r = server_request(HOME, {kind + "-list", reverse ? serial : ""});
    } else if (remove_all) {
        r = server_request(HOME, {kind + "-remove-all", serial});
    } else if (remove) {
        if (rest.size() < 2) return fail("adb: error: --remove requires an argument");
        r = server_request(HOME, {kind + "-remove", reverse ? serial : "", rest[1]});
    } else {
        bool no_rebind = !rest.empty() && rest[0] == "--no-rebind";
        if (no_rebind) rest.erase(rest.begin());
        if (rest.size() != 2) return fail("adb: usage: " + kind + " [--no-rebind] LOCAL REMOTE");
        r = server_request(HOME, {kind, serial, rest[0], rest[1], no_rebind ? "1" : "0"});
    }
    if (!r) return fail("adb: cannot connect to daemon");
    if (!r->ok) return fail("adb: error: " + r->text);
    out(r->text);
    return 0;
}

std::optional<Phone> wifi_phone(const std::string& endpoint) {
    for (auto& p : load_phones(HOME))
        if (p.kind == "wifi" && p.serial == endpoint) return p;
    return std::nullopt;
}

std::string with_port(std::string endpoint) {
    auto colon = endpoint.rfind(':');
    auto bracket = endpoint.find(']');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) endpoint += ":5555";
    return endpoint;
}

int cmd_connect(const std::vector<std::string>& args) {
    if (args.size() < 2) return fail("adb: usage: adb connect HOST[:PORT]");
    auto endpoint = with_port(args[1]);
    auto p = wifi_phone(endpoint);
    if (p) touch_phone(*p);
    if (!p || read_text(p->state_dir() / "reachable", "1") == "0") {
        out("failed to connect to '" + endpoint + "': Connection refused\n");
        return 1;
    }
    if (read_text(p->state_dir() / "needs_pairing", "0") == "1" && read_text(p->state_dir() / "paired", "0") != "1") {
        out("failed to authenticate to " + endpoint + "\n");
        return 1;
    }
    if (p->connected) {
        out("already connected to " + endpoint + "\n");
        return 0;
    }
    write_file(p->state_dir() / "connected", "1\n");
    out("connected to " + endpoint + "\n");
    return 0;
}

int cmd_disconnect(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        for (auto& p : load_phones(HOME))
            if (p.kind == "wifi") write_file(p.state_dir() / "connected", "0\n");
        out("disconnected everything\n");
        return 0;
    }
    auto endpoint = with_port(args[1]);
    auto p = wifi_phone(endpoint);
    if (!p || !p->connected) return fail("error: no such device '" + endpoint + "'");
    touch_phone(*p);
    write_file(p->state_dir() / "connected", "0\n");
    out("disconnected " + endpoint + "\n");
    return 0;
}

int cmd_pair(const std::vector<std::string>& args) {
    if (args.size() < 2) return fail("adb: usage: adb pair HOST[:PORT] [PAIRING CODE]");
    std::string endpoint = args[1];
    std::string code = args.size() > 2 ? args[2] : "";
    auto colon = endpoint.rfind(':');
    std::string host = endpoint.substr(0, colon), port = colon == std::string::npos ? "" : endpoint.substr(colon + 1);
    for (auto& p : load_phones(HOME)) {
        if (p.kind != "wifi" || p.addr != host) continue;
        auto want_port = read_text(p.state_dir() / "pair_port");
        if (!want_port.empty() && want_port != port) continue;
        touch_phone(p);
        auto want_code = read_text(p.state_dir() / "pair_code");
        if (want_code.empty() || want_code != code) {
            out("Failed: Wrong password or connection was dropped.\n");
            return 1;
        }
        write_file(p.state_dir() / "paired", "1\n");
        auto sn = read_kv(p.state_dir() / "props");
        out("Successfully paired to " + endpoint + " [guid=adb-" + kv_get(sn, "ro.serialno").value_or(p.serial) +
            "-sim]\n");
        return 0;
    }
    out("Failed: Unable to start pairing client.\n");
    return 1;
}

int cmd_mdns(const std::vector<std::string>& args) {
    if (args.size() > 1 && args[1] == "check") {
        out("mdns daemon version [sim]\n");
        return 0;
    }
    std::string text = "List of discovered mdns services\n";
    for (auto& p : load_phones(HOME)) {
        if (p.kind != "wifi") continue;
        auto props = read_kv(p.state_dir() / "props");
        auto sn = kv_get(props, "ro.serialno").value_or(p.serial);
        if (read_text(p.state_dir() / "mdns", "0") == "1") {
            auto port = p.serial.substr(p.serial.rfind(':') + 1);
            text += "adb-" + sn + "-sim\t_adb-tls-connect._tcp\t" + p.addr + ":" + port + "\n";
        }
        auto pairing = read_text(p.state_dir() / "pairing_name");
        auto pport = read_text(p.state_dir() / "pair_port");
        if (!pairing.empty() && !pport.empty())
            text += pairing + "\t_adb-tls-pairing._tcp\t" + p.addr + ":" + pport + "\n";
    }
    out(text);
    return 0;
}

int cmd_version() {
    out("Android Debug Bridge version 1.0.41\nVersion 35.0.2-sim\nInstalled as " + (bin_dir() / "adb").string() +
        "\nRunning on Linux (x86_64)\n");
    return 0;
}

int usage() {
    err("adb: usage: adb [-s SERIAL] COMMAND ...\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    ARGV.assign(argv, argv + argc);
    ARGV[0] = "adb";
    HOME = world_home();
    if (HOME.empty()) return fail("adb: VORN_SIM_HOME is not set");
    append_line(HOME / "adb.log", json_array(ARGV));
    apply_delay_and_hang(HOME / "knobs", joined(ARGV, 1));

    Options o;
    if (const char* s = std::getenv("ANDROID_SERIAL"); s && *s) o.serial = s;
    size_t i = 1;
    for (; i < ARGV.size(); ++i) {
        const auto& a = ARGV[i];
        if (a == "-s" && i + 1 < ARGV.size()) o.serial = ARGV[++i];
        else if (a == "-t" && i + 1 < ARGV.size()) o.transport = std::atoi(ARGV[++i].c_str());
        else if (a == "-d") o.usb_only = true;
        else if (a == "-e") o.net_only = true;
        else if ((a == "-H" || a == "-P" || a == "-L") && i + 1 < ARGV.size()) ++i;
        else if (a == "-a") continue;
        else break;
    }
    if (i >= ARGV.size()) return usage();
    std::vector<std::string> args(ARGV.begin() + long(i), ARGV.end());
    COMMAND_TEXT = joined(args);
    const auto& cmd = args[0];

    if (cmd == "devices") return cmd_devices(args);
    if (cmd == "version" || cmd == "--version") return cmd_version();
    if (cmd == "start-server") {
        bool started = false;
        if (!ensure_server(HOME, &started)) return fail("adb: failed to start daemon");
        if (started) err("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n");
        return 0;
    }
    if (cmd == "kill-server") {
        stop_server(HOME);
        return 0;
    }
    if (cmd == "connect") return cmd_connect(args);
    if (cmd == "disconnect") return cmd_disconnect(args);
    if (cmd == "pair") return cmd_pair(args);
    if (cmd == "mdns") return cmd_mdns(args);
    if (cmd == "forward" || cmd == "reverse") return cmd_mapping(o, args);

    bool any_state = cmd == "get-state" || cmd == "get-serialno" || cmd == "get-devpath";
    if (cmd == "wait-for-device" || cmd == "wait-for-usb-device") {
        for (int n = 0; n < 600; ++n) {
            auto t = choose(o, true);
            if (t.phone) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 1;
    }
    auto t = choose(o, !any_state);
    if (!t.phone) {
        if (any_state && t.error.rfind("adb: ", 0) == 0) return fail("error: " + t.error.substr(5));
        return fail(t.error);
    }
    const Phone& p = *t.phone;
    touch_phone(p);
    if (cmd == "get-state") return out(p.state + "\n"), 0;
    if (cmd == "get-serialno") return out(p.serial + "\n"), 0;
    if (cmd == "get-devpath") return out((p.kind == "usb" ? "usb:" + p.usb_path : "unknown") + "\n"), 0;
    if (cmd == "shell") return cmd_shell(p, args, false);
    if (cmd == "exec-out") return cmd_shell(p, args, true);
    if (cmd == "push") return cmd_push(p, args);
    if (cmd == "pull") return cmd_pull(p, args);
    if (cmd == "install") return cmd_install(p, args);
    if (cmd == "uninstall") return cmd_uninstall(p, args);
    if (cmd == "reconnect" || cmd == "root" || cmd == "unroot") return 0;
    return fail("adb: unknown command " + cmd);
}
