#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <regex>

#include "tools.hpp"

namespace tools {

using namespace sim;

const Phone& phone() {
    static Phone p = current_phone();
    return p;
}

void out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void err(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

int exception(const std::string& service, const std::string& what) {
    err("Exception occurred while executing '" + service + "':\n" + what + "\n");
    return 255;
}

std::string arg(const Args& a, size_t i) { return i < a.size() ? a[i] : std::string(); }

std::string state_file(const std::string& name, const std::string& fallback) {
    return read_text(phone().state_dir() / name, fallback);
}

void set_state_file(const std::string& name, const std::string& value) {
    write_file(phone().state_dir() / name, value + "\n");
}

bool print_override(const std::string& folder, const std::string& name) {
    auto text = read_file(phone().state_dir() / folder / (name + ".txt"));
    if (!text) return false;
    out(*text);
    return true;
}

KeyValues settings(const std::string& ns) { return read_kv(phone().state_dir() / "settings" / ns); }
void save_settings(const std::string& ns, const KeyValues& kv) { write_kv(phone().state_dir() / "settings" / ns, kv); }

void log_to(const std::string& log, const std::string& line) { append_line(phone().log_dir() / (log + ".log"), line); }

std::string joined(const Args& a, size_t from) {
    std::string s;
    for (size_t i = from; i < a.size(); ++i) s += (i > from ? " " : "") + a[i];
    return s;
}

int getprop(const Args& a) {
    auto props = read_kv(phone().state_dir() / "props");
    if (a.empty()) {
        std::sort(props.begin(), props.end());
        for (auto& [k, v] : props) out("[" + k + "]: [" + v + "]\n");
        return 0;
    }
    out(kv_get(props, a[0]).value_or(arg(a, 1)) + "\n");
    return 0;
}

int setprop(const Args& a) {
    if (a.size() < 2) return err("usage: setprop NAME VALUE\n"), 1;
    auto path = phone().state_dir() / "props";
    auto props = read_kv(path);
    kv_set(props, a[0], a[1]);
    write_kv(path, props);
    return 0;
}

// knobs/unreadable_settings: "<namespace> <key>" lines whose `settings get` fails.
bool unreadable_setting(const std::string& ns, const std::string& key) {
    auto text = read_file(phone().knob_dir() / "unreadable_settings");
    if (!text) return false;
    const std::string wanted = ns + " " + key;
    size_t from = 0;
    while (from <= text->size()) {
        size_t end = text->find('\n', from);
        if (end == std::string::npos) end = text->size();
        if (text->compare(from, end - from, wanted) == 0) return true;
        from = end + 1;
    }
    return false;
}

int settings_tool(const Args& in) {
    Args a;
    for (size_t i = 0; i < in.size(); ++i)
        if (in[i] == "--user" && i + 1 < in.size()) ++i;
        else if (in[i] == "--lineage") continue;
        else a.push_back(in[i]);
    auto verb = arg(a, 0), ns = arg(a, 1), key = arg(a, 2);
    static const std::vector<std::string> spaces = {"system", "secure", "global"};
    if (std::find(spaces.begin(), spaces.end(), ns) == spaces.end()) {
        err("Invalid namespace '" + ns + "'\n");
        return 1;
    }
    auto kv = settings(ns);
    if (verb == "get" && a.size() >= 3 && unreadable_setting(ns, key)) {
        // As a phone whose shell cannot reach the settings tool answers.
        err("/system/bin/sh: settings: inaccessible or not found\n");
        return 127;
    }
    if (verb == "get" && a.size() >= 3) {
        out(kv_get(kv, key).value_or("null") + "\n");
        return 0;
    }
    if (verb == "put" && a.size() >= 4) {
        std::string value = a[3];
        // Text after the value is the optional tag and "default" flag.
        kv_set(kv, key, value);
        save_settings(ns, kv);
        return 0;
    }
    if (verb == "delete" && a.size() >= 3) {
        bool gone = kv_erase(kv, key);
        save_settings(ns, kv);
        out(std::string("Deleted ") + (gone ? "1" : "0") + " rows\n");
        return 0;
    }
    if (verb == "list") {
        for (auto& [k, v] : kv) out(k + "=" + v + "\n");
        return 0;
    }
    err("usage:  settings [--user <USER_ID> | current] get namespace key\n");
    return 1;
}

int locksettings(const Args& a) {
    if (arg(a, 0) == "get-disabled") {
        out(state_file("lock_disabled", "false") + "\n");
        return 0;
    }
    if (arg(a, 0) == "set-disabled" && (arg(a, 1) == "true" || arg(a, 1) == "false")) {
        set_state_file("lock_disabled", a[1]);
        out(std::string("Lock screen disabled set to ") + a[1] + "\n");
        return 0;
    }
    err("Unknown command: " + arg(a, 0) + "\n");
    return 1;
}

int svc(const Args& a) {
    auto what = arg(a, 0), verb = arg(a, 1);
    if (what == "power" && verb == "stayon" && !arg(a, 2).empty()) {
        set_state_file("stayon", a[2]);
        return 0;
    }
    if ((what == "wifi" || what == "data" || what == "bluetooth" || what == "nfc") &&
        (verb == "enable" || verb == "disable")) {
        set_state_file(what + "_enabled", verb == "enable" ? "1" : "0");
        return 0;
    }
    out("Unknown command\n");
    return 1;
}

int input(const Args& a) {
    log_to("input", joined(a, 0));
    size_t i = 0;
    // Optional source and display.
    static const std::vector<std::string> sources = {"touchscreen", "touchpad", "mouse", "keyboard",
                                                     "gamepad",     "stylus",   "trackball", "dpad"};
    if (i < a.size() && std::find(sources.begin(), sources.end(), a[i]) != sources.end()) ++i;
    if (arg(a, i) == "-d") i += 2;
    auto verb = arg(a, i);
    static const std::vector<std::string> verbs = {"text", "keyevent", "tap", "swipe", "draganddrop", "press",
                                                   "roll", "motionevent", "keycombination", "scroll"};
    if (std::find(verbs.begin(), verbs.end(), verb) == verbs.end()) {
        err("Error: Unknown command: " + verb + "\n");
        return 1;
    }
    if (verb == "text") {
        std::string text = joined(a, i + 1), decoded;
        for (size_t k = 0; k < text.size(); ++k) {
            if (text[k] == '%' && k + 1 < text.size() && text[k + 1] == 's') {
                decoded += ' ';
                ++k;
            } else {
                decoded += text[k];
            }
        }
        auto field = read_file(phone().state_dir() / "focused_text").value_or("");
        write_file(phone().state_dir() / "focused_text", field + decoded);
    } else if (verb == "keyevent") {
        for (size_t k = i + 1; k < a.size(); ++k) {
            auto key = a[k];
            if (key == "KEYCODE_WAKEUP" || key == "224") set_state_file("awake", "1");
            else if (key == "KEYCODE_SLEEP" || key == "223") set_state_file("awake", "0");
            else if (key == "KEYCODE_POWER" || key == "26")
                set_state_file("awake", state_file("awake", "1") == "1" ? "0" : "1");
            else if (key == "KEYCODE_HOME" || key == "3") set_state_file("foreground", "com.android.launcher3");
            else if (key == "KEYCODE_DEL" || key == "67") {
                auto field = read_file(phone().state_dir() / "focused_text").value_or("");
                if (!field.empty()) {
                    // Remove one UTF-8 character.
                    size_t cut = field.size() - 1;
                    while (cut > 0 && (uint8_t(field[cut]) & 0xC0) == 0x80) --cut;
                    write_file(phone().state_dir() / "focused_text", field.substr(0, cut));
                }
            }
        }
    } else if (verb == "swipe" && a.size() >= i + 5) {
        // A vertical swipe scrolls the page the screenshots show.
        int dy = std::atoi(a[i + 2].c_str()) - std::atoi(a[i + 4].c_str());
        int scroll = std::atoi(state_file("scroll_y", "0").c_str()) + dy;
        set_state_file("scroll_y", std::to_string(std::max(0, scroll)));
    }
    return 0;
}

int wm(const Args& a) {
    auto verb = arg(a, 0);
    auto size = screen_size(phone());
    if (verb == "size") {
        if (a.size() >= 2 && a[1] != "-d") {
            if (a[1] == "reset") std::remove((phone().state_dir() / "override_size").c_str());
            else set_state_file("override_size", a[1]);
            return 0;
        }
        out("Physical size: " + std::to_string(size.width) + "x" + std::to_string(size.height) + "\n");
        if (auto o = state_file("override_size"); !o.empty()) out("Override size: " + o + "\n");
        return 0;
    }
    if (verb == "density") {
        if (a.size() >= 2 && a[1] != "-d") {
            if (a[1] == "reset") std::remove((phone().state_dir() / "override_density").c_str());
            else set_state_file("override_density", a[1]);
            return 0;
        }
        out("Physical density: " + std::to_string(density(phone())) + "\n");
        if (auto o = state_file("override_density"); !o.empty()) out("Override density: " + o + "\n");
        return 0;
    }
    if (verb == "dismiss-keyguard") {
        set_state_file("locked", "0");
        return 0;
    }
    err("Error: unknown command '" + verb + "'\n");
    return 1;
}

int ps(const Args& a) {
    auto procs = running(phone());
    std::vector<std::string> cols;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] == "-o" && i + 1 < a.size())
            for (auto& c : split(a[++i], ',')) cols.push_back(c);
    bool full = std::find(a.begin(), a.end(), "-ef") != a.end() || std::find(a.begin(), a.end(), "-f") != a.end();
    struct Row {
        int pid, ppid;
        std::string user, name, args;
    };
    std::vector<Row> rows = {{1, 0, "root", "init", "/system/bin/init second_stage"},
                             {600, 1, "root", "zygote64", "zygote64"},
                             {1200, 600, "system", "system_server", "system_server"}};
    for (auto& p : procs) {
        auto words = split_ws(p.cmdline);
        std::string name = words.empty() ? "?" : fs::path(words[0]).filename().string();
        rows.push_back({p.pid, 1, "shell", name, p.cmdline});
    }
    auto cell = [](const Row& r, const std::string& col) -> std::string {
        if (col == "PID") return std::to_string(r.pid);
        if (col == "PPID") return std::to_string(r.ppid);
        if (col == "USER" || col == "UID") return r.user;
        if (col == "NAME" || col == "COMM") return r.name;
        if (col == "ARGS" || col == "CMD" || col == "CMDLINE") return r.args;
        return "-";
    };
    if (!cols.empty()) {
        std::string text;
        for (size_t i = 0; i < cols.size(); ++i) {
            char buf[64];
            std::snprintf(buf, sizeof buf, i + 1 < cols.size() ? "%5s " : "%s", cols[i].c_str());
            text += buf;
        }
        text += "\n";
        for (auto& r : rows) {
            for (size_t i = 0; i < cols.size(); ++i) {
                char buf[64];
                auto c = cell(r, cols[i]);
                if (i + 1 < cols.size()) {
                    std::snprintf(buf, sizeof buf, "%5s ", c.c_str());
                    text += buf;
                } else {
                    text += c;
                }
            }
            text += "\n";
        }
        out(text);
        return 0;
    }
    if (full) {
        out("UID            PID  PPID C STIME TTY          TIME CMD\n");
        for (auto& r : rows) {
            char buf[256];
            std::snprintf(buf, sizeof buf, "%-12s %5d %5d 0 10:00:00 ?     00:00:00 ", r.user.c_str(), r.pid, r.ppid);
            out(buf + r.args + "\n");
        }
        return 0;
    }
    out("USER           PID  PPID     VSZ    RSS WCHAN            ADDR S NAME\n");
    for (auto& r : rows) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "%-12s %5d %5d 1000000  50000 0                   0 S ", r.user.c_str(),
                      r.pid, r.ppid);
        out(buf + r.name + "\n");
    }
    return 0;
}

int pkill(const Args& a) {
    bool full = false;
    int sig = SIGTERM;
    std::string pattern;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto& w = a[i];
        if (w == "-f") full = true;
        else if (w == "-l" && i + 1 < a.size()) sig = std::atoi(a[++i].c_str());
        else if (w.size() > 1 && w[0] == '-' && std::isdigit(static_cast<unsigned char>(w[1])))
            sig = std::atoi(w.c_str() + 1);
        else if (w == "-KILL" || w == "-SIGKILL") sig = SIGKILL;
        else if (w == "-TERM" || w == "-SIGTERM") sig = SIGTERM;
        else if (w == "-INT" || w == "-SIGINT") sig = SIGINT;
        else pattern = w;
    }
    std::regex re;
    try {
        re = std::regex(pattern, std::regex::extended);
    } catch (const std::regex_error&) {
        err("pkill: bad regex '" + pattern + "'\n");
        return 2;
    }
    int hits = 0;
    for (auto& p : running(phone())) {
        auto words = split_ws(p.cmdline);
        std::string subject = full ? p.cmdline : (words.empty() ? "" : fs::path(words[0]).filename().string());
        if (!std::regex_search(subject, re)) continue;
        if (::kill(p.pid, sig) == 0) ++hits;
    }
    return hits ? 0 : 1;
}

namespace {

long long host_now_ms() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number_at(std::string_view s, size_t at, size_t n) { return std::atoi(std::string(s.substr(at, n)).c_str()); }

// Seconds since the epoch for a broken-down time, read as UTC or local time;
// none when a field is out of range.
std::optional<long long> seconds_of(int year, int month, int day, int hour, int minute, int second, bool utc) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    time_t v = utc ? ::timegm(&t) : std::mktime(&t);
    if (v == time_t(-1)) return std::nullopt;
    return static_cast<long long>(v);
}

// The date texts a phone's `date` takes: @SECONDS, YYYY-MM-DD [hh:mm[:ss]],
// YYYYMMDD[.hhmmss] and MMDDhhmm[[CC]YY][.ss].
std::optional<long long> parse_date(std::string text, bool utc, long long now_s) {
    text = sim::trim(text);
    if (text.size() > 1 && text[0] == '@') {
        std::string n = text.substr(1, text.find('.') - 1);
        bool negative = !n.empty() && n[0] == '-';
        if (!all_digits(negative ? std::string_view(n).substr(1) : std::string_view(n)) || n.size() > 15)
            return std::nullopt;
        return std::atoll(n.c_str());
    }
    if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
        std::string day = text.substr(0, 10), rest = sim::trim(text.substr(10));
        if (!all_digits(day.substr(0, 4)) || !all_digits(day.substr(5, 2)) || !all_digits(day.substr(8, 2)))
            return std::nullopt;
        int h = 0, m = 0, sec = 0;
        if (!rest.empty()) {
            if (rest.size() != 5 && rest.size() != 8) return std::nullopt;
            if (!all_digits(rest.substr(0, 2)) || rest[2] != ':' || !all_digits(rest.substr(3, 2))) return std::nullopt;
            if (rest.size() == 8 && (rest[5] != ':' || !all_digits(rest.substr(6, 2)))) return std::nullopt;
            h = number_at(rest, 0, 2), m = number_at(rest, 3, 2), sec = rest.size() == 8 ? number_at(rest, 6, 2) : 0;
        }
        return seconds_of(number_at(day, 0, 4), number_at(day, 5, 2), number_at(day, 8, 2), h, m, sec, utc);
    }
    std::string digits = text.substr(0, text.find('.'));
    std::string secs = text.find('.') == std::string::npos ? "" : text.substr(text.find('.') + 1);
    if (!all_digits(digits) || (!secs.empty() && !all_digits(secs))) return std::nullopt;
    std::time_t now_t = static_cast<std::time_t>(now_s);
    std::tm now_tm{};
    if (utc) ::gmtime_r(&now_t, &now_tm);
    else ::localtime_r(&now_t, &now_tm);
    // MMDDhhmm[[CC]YY][.ss], the form the phone's own tool takes.
    if (digits.size() == 8 || digits.size() == 10 || digits.size() == 12) {
        int year = now_tm.tm_year + 1900;
        if (digits.size() == 10) year = 2000 + number_at(digits, 8, 2) - (number_at(digits, 8, 2) >= 69 ? 100 : 0);
        if (digits.size() == 12) year = number_at(digits, 8, 4);
        int sec = secs.size() == 2 ? number_at(secs, 0, 2) : 0;
        if (secs.empty() || secs.size() == 2)
            if (auto v = seconds_of(year, number_at(digits, 0, 2), number_at(digits, 2, 2), number_at(digits, 4, 2),
                                    number_at(digits, 6, 2), sec, utc))
                return v;
    }
    // YYYYMMDD[.hhmmss]
    if (digits.size() == 8 && (secs.empty() || secs.size() == 6)) {
        int h = secs.empty() ? 0 : number_at(secs, 0, 2), m = secs.empty() ? 0 : number_at(secs, 2, 2),
            sec = secs.empty() ? 0 : number_at(secs, 4, 2);
        return seconds_of(number_at(digits, 0, 4), number_at(digits, 4, 2), number_at(digits, 6, 2), h, m, sec, utc);
    }
    return std::nullopt;
}

// strftime with %s, %N and %<width>N worked out from the milliseconds.
std::string format_date(const std::string& format, long long ms, bool utc) {
    long long s = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    long long frac = ms - s * 1000;
    std::string f;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            f += format[i];
            continue;
        }
        size_t j = i + 1;
        while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) ++j;
        if (j < format.size() && format[j] == 'N') {
            int width = j > i + 1 ? std::clamp(std::atoi(format.substr(i + 1, j - i - 1).c_str()), 1, 9) : 9;
            char nanos[16];
            std::snprintf(nanos, sizeof nanos, "%09lld", frac * 1000000);
            f += std::string(nanos, size_t(width));
            i = j;
        } else if (format[i + 1] == 's') {
            f += std::to_string(s);
            ++i;
        } else {
            f += format[i];
            f += format[i + 1];
            ++i;
        }
    }
    std::time_t t = static_cast<std::time_t>(s);
    std::tm tm{};
    if (utc) ::gmtime_r(&t, &tm);
    else ::localtime_r(&t, &tm);
    std::string out(f.size() * 4 + 256, '\0');
    size_t n = f.empty() ? 0 : std::strftime(out.data(), out.size(), f.c_str(), &tm);
    out.resize(n);
    return out;
}

}  // namespace

// The phone's clock: the host's clock plus state/clock_offset_ms. Setting the
// time (-s, --set) moves only that offset; no host program ever runs here,
// so nothing a caller types can touch the host's clock.
int date(const Args& a) {
    long long offset = std::atoll(state_file("clock_offset_ms", "0").c_str());
    const long long now_ms = host_now_ms() + offset;
    bool utc = false;
    std::optional<std::string> set, shown;
    std::string format = "%a %b %e %H:%M:%S %Z %Y";
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string& w = a[i];
        if (w == "-u" || w == "--utc" || w == "--universal") utc = true;
        else if ((w == "-s" || w == "--set") && i + 1 < a.size()) set = a[++i];
        else if (w.rfind("--set=", 0) == 0) set = w.substr(6);
        else if ((w == "-d" || w == "--date") && i + 1 < a.size()) shown = a[++i];
        else if (w.rfind("--date=", 0) == 0) shown = w.substr(7);
        else if (!w.empty() && w[0] == '+') format = w.substr(1);
        else if (!set && !w.empty() && w[0] != '-') set = w;
        else {
            err("date: unknown option '" + w + "'\n");
            return 1;
        }
    }
    long long ms = now_ms;
    if (set || shown) {
        const std::string& text = set ? *set : *shown;
        auto seconds = parse_date(text, utc, now_ms / 1000);
        if (!seconds) {
            err("date: bad date '" + text + "'\n");
            return 1;
        }
        ms = *seconds * 1000;
        if (set) set_state_file("clock_offset_ms", std::to_string(ms - host_now_ms()));
    }
    out(format_date(format, ms, utc) + "\n");
    return 0;
}

int ip(const Args& a) {
    // Only the address queries the system makes: "ip [-4] addr show IFACE".
    std::vector<std::string> w;
    for (auto& x : a)
        if (x != "-4" && x != "-o") w.push_back(x);
    auto wlan = state_file("wlan0");
    bool addr = !w.empty() && (w[0] == "addr" || w[0] == "a" || w[0] == "address");
    if (!addr) {
        if (!w.empty() && (w[0] == "route" || w[0] == "r")) {
            if (!wlan.empty()) {
                auto net = wlan.substr(0, wlan.rfind('.'));
                out(net + ".0/24 dev wlan0 proto kernel scope link src " + wlan + "\n");
            }
            return 0;
        }
        err("Object \"" + arg(w, 0) + "\" is unknown, try \"ip help\".\n");
        return 1;
    }
    std::string iface = w.size() >= 3 && w[1] == "show" ? w[2] : "";
    if (iface.empty() || iface == "lo") {
        out("1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN group default qlen 1000\n"
            "    inet 127.0.0.1/8 scope host lo\n       valid_lft forever preferred_lft forever\n");
    }
    if (iface.empty() || iface == "wlan0") {
        if (wlan.empty()) {
            if (iface == "wlan0" && state_file("kind") == "wifi") return 0;
            return 0;
        }
        auto net = wlan.substr(0, wlan.rfind('.'));
        out("30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen 3000\n"
            "    inet " + wlan + "/24 brd " + net + ".255 scope global wlan0\n"
            "       valid_lft forever preferred_lft forever\n");
        return 0;
    }
    if (iface != "lo") {
        err("Device \"" + iface + "\" does not exist.\n");
        return 1;
    }
    return 0;
}

int app_process(const Args& a) {
    bool server = false;
    std::string cls;
    for (auto& w : a) {
        if (w == "vorn.VornServer" || w == "vorn.ClipTool") server = true;
        if (cls.empty() && !w.empty() && w[0] != '-' && w[0] != '/') cls = w;
    }
    if (server) {
        auto exe = bin_dir() / "vorn-sim-service";
        if (::access(exe.c_str(), X_OK) != 0) {
            err("app_process: vorn-sim-service is not built (" + exe.string() + ")\n");
            return 1;
        }
        ::setenv("VORN_SIM_PHONE", phone().dir.c_str(), 1);
        std::vector<std::string> words = {"vorn-sim-service"};
        for (auto& w : a) words.push_back(w);
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        err(std::string("app_process: cannot start the service: ") + std::strerror(errno) + "\n");
        return 1;
    }
    if (cls == "vorn.MediaFeed") {
        // The class loads only from a pushed program named by CLASSPATH.
        const char* cp = std::getenv("CLASSPATH");
        if (!cp || ::access(cp, R_OK) != 0) {
            err("Error: Could not find class 'vorn.MediaFeed'\n");
            return 1;
        }
        return media_feed(cp);
    }
    err("Exception in thread \"main\" java.lang.ClassNotFoundException: " + cls + "\n");
    return 1;
}

int getenforce(const Args&) {
    out(state_file("selinux", "Enforcing") + "\n");
    return 0;
}

}  // namespace tools

int main(int argc, char** argv) {
    using namespace tools;
    std::string name = fs::path(argv[0]).filename().string();
    Args a(argv + 1, argv + argc);
    // "vorn-sim-tools NAME ARGS" runs a tool without its symlink.
    if (name == "vorn-sim-tools" && !a.empty()) {
        name = a[0];
        a.erase(a.begin());
    }
    static const std::map<std::string, int (*)(const Args&)> table = {
        {"getprop", getprop},   {"setprop", setprop},         {"settings", settings_tool},
        {"locksettings", locksettings}, {"svc", svc},         {"input", input},
        {"wm", wm},             {"am", am},                   {"pm", pm},
        {"cmd", cmd},           {"dumpsys", dumpsys},         {"appops", appops},
        {"content", content},   {"ime", ime},                 {"screencap", screencap},
        {"uiautomator", uiautomator}, {"screenrecord", screenrecord}, {"monkey", monkey},
        {"ps", ps},             {"pkill", pkill},             {"date", date},
        {"ip", ip},             {"app_process", app_process}, {"getenforce", getenforce},
    };
    auto it = table.find(name);
    if (it == table.end()) {
        std::fprintf(stderr, "%s: inaccessible or not found\n", name.c_str());
        return 127;
    }
    if (std::getenv("VORN_SIM_PHONE") == nullptr) {
        std::fprintf(stderr, "%s: not inside a simulated phone\n", name.c_str());
        return 1;
    }
    int rc = it->second(a);
    std::fflush(stdout);
    return rc;
}
