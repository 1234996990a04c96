// am, pm, cmd, monkey, ime, appops: the phone's app and task managers.

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "tools.hpp"

namespace tools {

using namespace sim;

static std::string short_component(const std::string& comp) { return normalize_component(comp); }


int am_start(const Args& a, size_t from, bool monkey) {
    std::string component, action, data;
    int display = 0;
    bool wait = false;
    std::vector<std::string> extras;
    for (size_t i = from; i < a.size(); ++i) {
        const auto& w = a[i];
        auto next = [&] { return i + 1 < a.size() ? a[++i] : std::string(); };
        if (w == "-n") component = next();
        else if (w == "-a") action = next();
        else if (w == "-d") data = next();
        else if (w == "--display") display = std::atoi(next().c_str());
        else if (w == "-W") wait = true;
        else if (w == "-t" || w == "-c" || w == "-f" || w == "--user" || w == "-p") next();
        else if (w == "--es" || w == "--ei" || w == "--ez" || w == "--el" || w == "--ef") {
            auto k = next();
            extras.push_back(k + "=" + next());
        } else if (!w.empty() && w[0] != '-' && component.empty() && action.empty()) component = w;
    }
    std::string intent = "Intent { ";
    if (!action.empty()) intent += "act=" + action + " ";
    if (!data.empty()) intent += "dat=" + data + " ";
    if (!component.empty()) intent += "cmp=" + short_component(component) + " ";
    intent += "}";
    std::string line = "start";
    if (display) line += " --display " + std::to_string(display);
    if (!action.empty()) line += " -a " + action;
    if (!component.empty()) line += " -n " + component;
    for (auto& e : extras) line += " " + e;
    log_to("am", line);
    if (!monkey) out("Starting: " + intent + "\n");
    if (!display_exists(phone(), display)) {
        err("Error: Display " + std::to_string(display) + " does not exist\n");
        return 1;
    }
    if (component.empty()) {
        // Actions without a component open a system page; nothing to track.
        if (!wait) return 0;
        out("Status: ok\nLaunchState: WARM\nComplete\n");
        return 0;
    }
    if (!start_activity(phone(), component, display)) {
        out("Error type 3\nError: Activity class {" + long_component(component) + "} does not exist.\n");
        return 1;
    }
    if (package_of(component) == "vorn.cam") companion_launch(extras);
    if (wait)
        out("Status: ok\nLaunchState: COLD\nActivity: " + short_component(component) +
            "\nTotalTime: 120\nWaitTime: 125\nComplete\n");
    return 0;
}

static int stack_list() {
    auto size = screen_size(phone());
    auto displays = load_displays(phone());
    auto bounds_of = [&](int display) {
        for (auto& d : displays)
            if (d.display_id == display)
                return "[0,0][" + std::to_string(d.width) + "," + std::to_string(d.height) + "]";
        return "[0,0][" + std::to_string(size.width) + "," + std::to_string(size.height) + "]";
    };
    for (auto& t : load_tasks(phone())) {
        auto b = bounds_of(t.display);
        out("RootTask id=" + std::to_string(t.id) + " bounds=" + b + " displayId=" + std::to_string(t.display) +
            " userId=0\n");
        out("  configuration={1.0 ?mcc?mnc [zh_CN] ldltr sw411dp w411dp h914dp 440dpi nrml long port finger "
            "-keyb/v/h -nav/h winConfig={ mBounds=Rect(0, 0 - 1080, 2400) mWindowingMode=fullscreen} s.1}\n");
        out("  taskId=" + std::to_string(t.id) + ": " + short_component(t.component) + " bounds=" + b +
            " userId=0 visible=" + (t.visible ? "true" : "false") + " topActivity=ComponentInfo{" +
            long_component(t.component) + "}\n\n");
    }
    return 0;
}

int am(const Args& a) {
    auto verb = arg(a, 0);
    if (verb == "start" || verb == "start-activity") return am_start(a, 1, false);
    if (verb == "force-stop" && a.size() >= 2) {
        auto pkg = a.back();
        log_to("am", "force-stop " + pkg);
        if (pkg == "vorn.cam") companion_stop();
        auto tasks = load_tasks(phone());
        tasks.erase(std::remove_if(tasks.begin(), tasks.end(), [&](auto& t) { return package_of(t.component) == pkg; }),
                    tasks.end());
        save_tasks(phone(), tasks);
        if (state_file("foreground") == pkg) set_state_file("foreground", "com.android.launcher3");
        return 0;
    }
    if (verb == "stack" && arg(a, 1) == "list") return stack_list();
    if (verb == "stack" && (arg(a, 1) == "remove" || arg(a, 1) == "remove-display")) {
        int id = std::atoi(arg(a, 2).c_str());
        auto tasks = load_tasks(phone());
        auto it = std::find_if(tasks.begin(), tasks.end(), [&](auto& t) { return t.id == id; });
        if (it != tasks.end()) tasks.erase(it);
        save_tasks(phone(), tasks);
        return 0;
    }
    if (verb == "display" && arg(a, 1) == "move-stack") {
        int id = std::atoi(arg(a, 2).c_str()), display = std::atoi(arg(a, 3).c_str());
        auto tasks = load_tasks(phone());
        auto it = std::find_if(tasks.begin(), tasks.end(), [&](auto& t) { return t.id == id; });
        if (it == tasks.end())
            return exception("display", "java.lang.IllegalArgumentException: moveRootTaskToDisplay: Unknown rootTaskId=" +
                                            std::to_string(id));
        if (!display_exists(phone(), display))
            return exception("display", "java.lang.IllegalArgumentException: moveRootTaskToDisplay: Unknown displayId=" +
                                            std::to_string(display));
        it->display = display;
        it->visible = true;
        // The moved task comes to the front of its new display.
        Task moved = *it;
        tasks.erase(it);
        for (auto& t : tasks)
            if (t.display == display) t.visible = false;
        tasks.insert(tasks.begin(), moved);
        save_tasks(phone(), tasks);
        if (display == 0) set_state_file("foreground", package_of(moved.component));
        log_to("am", "display move-stack " + std::to_string(id) + " " + std::to_string(display));
        return 0;
    }
    if (verb == "broadcast") {
        std::string action, line = "broadcast";
        for (size_t i = 1; i < a.size(); ++i) {
            line += " " + a[i];
            if (a[i] == "-a" && i + 1 < a.size()) action = a[i + 1];
        }
        log_to("am", line);
        if (action == "vorn.ime.COMMIT" || action == "vorn.ime.DELETE") {
            // The companion keyboard only acts when it is the current one.
            if (settings("secure").empty() ||
                kv_get(settings("secure"), "default_input_method").value_or("") != "vorn.cam/.ImeService") {
                out("Broadcasting: Intent { act=" + action + " flg=0x400000 }\nBroadcast completed: result=0\n");
                return 0;
            }
            std::string b64;
            int count = 0;
            bool forward = false;
            for (size_t i = 1; i + 2 < a.size() + 1; ++i) {
                if (a[i] == "--es" && arg(a, i + 1) == "b64") b64 = arg(a, i + 2);
                if (a[i] == "--ei" && arg(a, i + 1) == "count") count = std::atoi(arg(a, i + 2).c_str());
                if (a[i] == "--ez" && arg(a, i + 1) == "forward") forward = arg(a, i + 2) == "true";
            }
            auto field = read_file(phone().state_dir() / "focused_text").value_or("");
            if (action == "vorn.ime.COMMIT") {
                static const std::string alphabet =
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
                std::string text;
                int bits = 0, value = 0;
                for (char c : b64) {
                    auto p = alphabet.find(c);
                    if (p == std::string::npos) continue;
                    value = (value << 6) | int(p);
                    bits += 6;
                    if (bits >= 8) {
                        bits -= 8;
                        text += char((value >> bits) & 0xFF);
                    }
                }
                field += text;
                log_to("ime", "commit " + text);
            } else if (!forward) {
                for (int k = 0; k < count && !field.empty(); ++k) {
                    size_t cut = field.size() - 1;
                    while (cut > 0 && (uint8_t(field[cut]) & 0xC0) == 0x80) --cut;
                    field.resize(cut);
                }
                log_to("ime", "delete " + std::to_string(count));
            } else {
                log_to("ime", "delete " + std::to_string(count) + " forward");
            }
            write_file(phone().state_dir() / "focused_text", field);
        }
        out("Broadcasting: Intent { act=" + action + " flg=0x400000 }\nBroadcast completed: result=0\n");
        return 0;
    }
    err("Error: unknown command '" + verb + "'\n");
    return 1;
}

int monkey(const Args& a) {
    std::string pkg;
    for (size_t i = 0; i + 1 < a.size(); ++i)
        if (a[i] == "-p") pkg = a[i + 1];
    auto p = find_package(phone(), pkg);
    if (!p || !p->enabled || p->activity.empty()) {
        out("  bash arg: -p\n  bash arg: " + pkg + "\n** No activities found to run, monkey aborted.\n");
        return 252;
    }
    Args start = {"start", "-n", p->activity};
    am_start(start, 1, true);
    out("  bash arg: -p\n  bash arg: " + pkg + "\n  bash arg: -c\n  bash arg: android.intent.category.LAUNCHER\n"
        "  bash arg: 1\nargs: [-p, " + pkg + ", -c, android.intent.category.LAUNCHER, 1]\n"
        "Events injected: 1\n## Network stats: elapsed time=12ms (0ms mobile, 0ms wifi, 12ms not connected)\n");
    return 0;
}

static int pm_list(const Args& a, size_t from) {
    bool third = false, sys = false, disabled = false, enabled = false, path = false, uid = false, version = false;
    std::string filter;
    for (size_t i = from; i < a.size(); ++i) {
        const auto& w = a[i];
        if (w == "-3") third = true;
        else if (w == "-s") sys = true;
        else if (w == "-d") disabled = true;
        else if (w == "-e") enabled = true;
        else if (w == "-f") path = true;
        else if (w == "-U") uid = true;
        else if (w == "--show-versioncode") version = true;
        else if (w == "--user" || w == "-i") ++i;
        else if (!w.empty() && w[0] != '-') filter = w;
    }
    for (auto& p : load_packages(phone())) {
        if (third && p.system) continue;
        if (sys && !p.system) continue;
        if (disabled && p.enabled) continue;
        if (enabled && !p.enabled) continue;
        if (!filter.empty() && p.name.find(filter) == std::string::npos) continue;
        std::string line = "package:";
        if (path) line += apk_path(p) + "=";
        line += p.name;
        if (version) line += " versionCode:" + std::to_string(p.version_code);
        if (uid) line += " uid:" + std::to_string(p.uid);
        out(line + "\n");
    }
    return 0;
}

static int unknown_package(const std::string& service, const std::string& pkg) {
    return exception(service, "java.lang.IllegalArgumentException: Unknown package: " + pkg);
}

int pm(const Args& a) {
    auto verb = arg(a, 0);
    // Flags such as "--user 0" and "-k" may come before the package.
    auto target = [&]() -> std::string {
        for (size_t i = a.size(); i-- > 1;)
            if (!a[i].empty() && a[i][0] != '-' && !(i >= 1 && a[i - 1] == "--user")) return a[i];
        return "";
    };
    if (verb == "list" && arg(a, 1) == "packages") return pm_list(a, 2);
    if (verb == "path") {
        auto p = find_package(phone(), target());
        if (!p) return 1;
        out("package:" + apk_path(*p) + "\n");
        return 0;
    }
    if (verb == "install") {
        auto apk = target();
        if (!fs::exists(apk)) {
            err("Error: Unable to open file: " + apk + "\nConsider using a file under /data/local/tmp/\n");
            out("Error: Can't open file: " + apk + "\n");
            return 1;
        }
        auto r = install_apk(phone(), apk);
        out(r.ok ? "Success\n" : "Failure [" + r.failure + "]\n");
        return r.ok ? 0 : 1;
    }
    auto pkg_name = target();
    auto packages = load_packages(phone());
    auto it = std::find_if(packages.begin(), packages.end(), [&](auto& p) { return p.name == pkg_name; });
    if (verb == "grant" || verb == "revoke") {
        std::string pkg = arg(a, 1), perm = arg(a, 2);
        if (pkg == "--user") pkg = arg(a, 3), perm = arg(a, 4);
        if (!find_package(phone(), pkg)) return unknown_package(verb, pkg);
        auto path = phone().state_dir() / "permissions.tsv";
        auto rows = read_tsv(path);
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](auto& r) { return r.size() >= 2 && r[0] == pkg && r[1] == perm; }),
                   rows.end());
        if (verb == "grant") rows.push_back({pkg, perm});
        write_tsv(path, rows);
        return 0;
    }
    if (verb == "clear") {
        if (it == packages.end()) {
            out("Failed\n");
            return 1;
        }
        log_to("am", "clear " + pkg_name);
        out("Success\n");
        return 0;
    }
    if (verb == "enable" || verb == "disable-user" || verb == "disable") {
        if (it == packages.end()) return unknown_package(verb, pkg_name);
        it->enabled = verb == "enable";
        save_packages(phone(), packages);
        out("Package " + pkg_name + " new state: " + (it->enabled ? "enabled" : "disabled-user") + "\n");
        return 0;
    }
    if (verb == "uninstall") {
        if (it == packages.end() || (it->system && std::find(a.begin(), a.end(), "--user") == a.end())) {
            out("Failure [DELETE_FAILED_INTERNAL_ERROR]\n");
            return 1;
        }
        packages.erase(it);
        save_packages(phone(), packages);
        out("Success\n");
        return 0;
    }
    err("Unknown command: " + verb + "\n");
    return 1;
}

void set_dnd(const std::string& mode) {
    static const std::vector<std::pair<std::string, std::string>> zen = {
        {"on", "1"}, {"priority", "1"}, {"off", "0"}, {"none", "2"}, {"alarms", "3"}, {"all", "0"}};
    for (auto& [m, v] : zen)
        if (m == mode) {
            auto kv = settings("global");
            kv_set(kv, "zen_mode", v);
            save_settings("global", kv);
        }
}

static int notification(const Args& a) {
    auto verb = arg(a, 1);
    auto path = phone().state_dir() / "notifications.tsv";
    if (verb == "post") {
        std::string title, tag, text;
        size_t i = 2;
        for (; i < a.size(); ++i) {
            if ((a[i] == "-S" || a[i] == "--style" || a[i] == "-c" || a[i] == "-i" || a[i] == "-I") && i + 1 < a.size())
                ++i;
            else if ((a[i] == "-t" || a[i] == "--title") && i + 1 < a.size()) title = a[++i];
            else if (a[i] == "-v" || a[i] == "--verbose") continue;
            else break;
        }
        tag = arg(a, i);
        for (size_t k = i + 1; k < a.size(); ++k) text += (k > i + 1 ? " " : "") + a[k];
        auto rows = read_tsv(path);
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](auto& r) { return r.size() > 1 && r[0] == "com.android.shell" && r[1] == tag; }),
                   rows.end());
        auto now = (long long)std::time(nullptr) * 1000;
        rows.push_back({"com.android.shell", tag, std::to_string(now), title, text, ""});
        write_tsv(path, rows);
        out("Notification posted\n");
        return 0;
    }
    if (verb == "cancel") {
        auto tag = arg(a, 2);
        auto rows = read_tsv(path);
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](auto& r) { return r.size() > 1 && r[0] == "com.android.shell" && r[1] == tag; }),
                   rows.end());
        write_tsv(path, rows);
        return 0;
    }
    if (verb == "set_dnd") {
        set_dnd(arg(a, 2));
        return 0;
    }
    err("Unknown command: " + verb + "\n");
    return 1;
}

int cmd(const Args& a) {
    auto service = arg(a, 0);
    if (print_override("cmd", service)) return 0;
    if (service == "notification") return notification(a);
    if (service == "package") {
        if (arg(a, 1) == "resolve-activity") {
            auto p = find_package(phone(), a.back());
            if (!p || p->activity.empty() || !p->enabled) {
                out("No activity found\n");
                return 0;
            }
            out("priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=true\n" +
                short_component(p->activity) + "\n");
            return 0;
        }
        Args rest(a.begin() + 1, a.end());
        return pm(rest);
    }
    if (service == "wifi" && arg(a, 1) == "status") {
        if (state_file("wifi_enabled", "1") == "0") {
            out("Wifi is disabled\n");
            return 0;
        }
        auto ssid = state_file("wifi_ssid");
        out("Wifi is enabled\nWifi scanning is always available\n==== Primary ClientModeManager instance ====\n");
        if (ssid.empty()) out("Wifi is not connected\n");
        else
            out("Wifi is connected to \"" + ssid + "\"\nWifiInfo: SSID: \"" + ssid +
                "\", BSSID: 02:00:00:00:00:00, MAC: 02:00:00:00:00:00, IP: /" + state_file("wlan0") +
                ", Security type: 2, Supplicant state: COMPLETED, Wi-Fi standard: 5, RSSI: -55, Link speed: 433Mbps, "
                "Frequency: 5180MHz\n");
        return 0;
    }
    if (service == "media_session") {
        std::string line;
        for (size_t i = 1; i < a.size(); ++i) line += (i > 1 ? " " : "") + a[i];
        log_to("media", line);
        if (arg(a, 1) == "dispatch") media_dispatch(arg(a, 2));
        return 0;
    }
    if (service == "shortcut") {
        auto pkg = a.back();
        if (!print_override("shortcuts", pkg)) out("No shortcuts.\n");
        return 0;
    }
    if (service == "statusbar" || service == "input_method" || service == "activity") return 0;
    out("Can't find service: " + service + "\n");
    return 20;
}

int ime(const Args& a) {
    auto verb = arg(a, 0);
    auto imes_text = state_file("imes", "com.android.inputmethod.latin/.LatinIME");
    auto imes = split_ws(imes_text);
    bool companion = find_package(phone(), "vorn.cam").has_value();
    if (companion) imes.push_back("vorn.cam/.ImeService");
    auto known = [&](const std::string& id) { return std::find(imes.begin(), imes.end(), id) != imes.end(); };
    if (verb == "list") {
        for (auto& id : imes) out(id + "\n");
        return 0;
    }
    auto id = arg(a, a.size() > 2 && a[1] == "--user" ? 3 : 1);
    if (verb == "enable" || verb == "disable") {
        if (!known(id)) {
            out("Unknown input method " + id + " cannot be " + verb + "d for user #0\n");
            return 1;
        }
        out("Input method " + id + ": " + (verb == "enable" ? "now enabled" : "now disabled") + " for user #0\n");
        return 0;
    }
    if (verb == "set") {
        if (!known(id)) {
            out("Unknown input method " + id + " cannot be selected for user #0\n");
            return 1;
        }
        auto kv = settings("secure");
        kv_set(kv, "default_input_method", id);
        save_settings("secure", kv);
        out("Input method " + id + " selected for user #0\n");
        return 0;
    }
    if (verb == "reset") {
        auto kv = settings("secure");
        kv_set(kv, "default_input_method", imes.front());
        save_settings("secure", kv);
        out("Reset input method for user #0\n");
        return 0;
    }
    err("Unknown command: " + verb + "\n");
    return 1;
}

int appops(const Args& a) {
    auto verb = arg(a, 0);
    auto path = phone().state_dir() / "appops.tsv";
    auto rows = read_tsv(path);
    size_t i = 1;
    if (arg(a, i) == "--user") i += 2;
    auto pkg = arg(a, i), op = arg(a, i + 1);
    if (!find_package(phone(), pkg)) {
        err("Error: Unknown package: " + pkg + "\n");
        return 255;
    }
    if (verb == "get") {
        bool any = false;
        for (auto& r : rows)
            if (r.size() >= 3 && r[0] == pkg && (op.empty() || r[1] == op)) {
                out(r[1] + ": " + r[2] + "\n");
                any = true;
            }
        if (!any) out(op.empty() ? "No operations.\n" : op + ": default\n");
        return 0;
    }
    if (verb == "set") {
        auto mode = arg(a, i + 2);
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](auto& r) { return r.size() >= 2 && r[0] == pkg && r[1] == op; }),
                   rows.end());
        if (mode != "default") rows.push_back({pkg, op, mode});
        write_tsv(path, rows);
        return 0;
    }
    err("Unknown command: " + verb + "\n");
    return 1;
}

}  // namespace tools
