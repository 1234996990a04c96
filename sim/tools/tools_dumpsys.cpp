// dumpsys: the system services' reports, in the shapes the desktop reads.

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "tools.hpp"

namespace tools {

using namespace sim;

static std::string n(long long v) { return std::to_string(v); }

static std::string time_text(long long unix_s) {
    std::time_t t = unix_s;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}


// The component in front of the main display.
static std::string foreground_component() {
    auto pkg = state_file("foreground", "com.android.launcher3");
    for (auto& t : load_tasks(phone()))
        if (t.display == 0 && package_of(t.component) == pkg) return t.component;
    auto p = find_package(phone(), pkg);
    if (p && !p->activity.empty()) return normalize_component(p->activity);
    return pkg + "/.MainActivity";
}

static int foreground_task() {
    auto pkg = state_file("foreground", "com.android.launcher3");
    for (auto& t : load_tasks(phone()))
        if (t.display == 0 && package_of(t.component) == pkg) return t.id;
    return 1;
}

static int display() {
    auto size = screen_size(phone());
    int dpi = density(phone());
    // The service's displays, its session display first (made when it
    // started, so the lowest id of them); a session display numbered 0 is
    // the built-in screen itself and is listed only among the viewports.
    auto displays = load_displays(phone());
    auto session = load_session_display(phone());
    if (session) displays.insert(displays.begin(), *session);
    auto own = [](const Display& d) { return d.display_id != 0; };
    const long listed = long(std::count_if(displays.begin(), displays.end(), own));
    std::string w = n(size.width), h = n(size.height);
    std::string text = "DISPLAY MANAGER (dumpsys display)\n  mOnlyCore=false\n  mSafeMode=false\n";
    text += "  mViewports=[DisplayViewport{type=INTERNAL, valid=true, isActive=true, displayId=0, uniqueId='local:0', "
            "physicalPort=0, orientation=0, logicalFrame=Rect(0, 0 - " + w + ", " + h +
            "), physicalFrame=Rect(0, 0 - " + w + ", " + h + "), deviceWidth=" + w + ", deviceHeight=" + h + "}";
    for (auto& d : displays)
        text += ", DisplayViewport{type=VIRTUAL, valid=true, isActive=true, displayId=" + n(d.display_id) +
                ", uniqueId='virtual:com.android.shell,2000," + d.name + "," + n(d.service_id) +
                "', physicalPort=null, orientation=0, logicalFrame=Rect(0, 0 - " + n(d.width) + ", " + n(d.height) +
                "), physicalFrame=Rect(0, 0 - " + n(d.width) + ", " + n(d.height) + "), deviceWidth=" + n(d.width) +
                ", deviceHeight=" + n(d.height) + "}";
    text += "]\n\nDisplay Devices: size=" + n(listed + 1) + "\n";
    text += "  DisplayDeviceInfo{\"Built-in Screen\": uniqueId=\"local:0\", " + w + " x " + h +
            ", modeId 1, defaultModeId 1, supportedModes [{id=1, width=" + w + ", height=" + h +
            ", fps=60.0}], density " + n(dpi) + ", 403.411 x 399.737 dpi, appVsyncOff 1000000, "
            "presDeadline 16666666, touch INTERNAL, rotation 0, type INTERNAL, state ON, "
            "FLAG_DEFAULT_DISPLAY, FLAG_ROTATES_WITH_CONTENT, FLAG_SECURE, FLAG_SUPPORTS_PROTECTED_BUFFERS}\n";
    for (auto& d : displays) {
        if (!own(d)) continue;
        text += "  DisplayDeviceInfo{\"" + d.name + "\": uniqueId=\"virtual:com.android.shell,2000," + d.name + "," +
                n(d.service_id) + "\", " + n(d.width) + " x " + n(d.height) + ", modeId " + n(d.display_id + 1) +
                ", density " + n(d.dpi) + ", " + n(d.dpi) + ".0 x " + n(d.dpi) +
                ".0 dpi, touch VIRTUAL, rotation 0, type VIRTUAL, owner com.android.shell (uid 2000), state ON, "
                "FLAG_PUBLIC}\n";
    }
    text += "\nLogical Displays: size=" + n(listed + 1) + "\n";
    text += "  Display 0:\n    mDisplayId=0\n    mLayerStack=0\n    mHasContent=true\n    mBaseDisplayInfo=DisplayInfo{"
            "\"Built-in Screen\", displayId 0, real " + w + " x " + h + ", density " + n(dpi) + "}\n";
    for (auto& d : displays) {
        if (!own(d)) continue;
        // The session display shows the phone's own screens; a blank app display shows nothing.
        const bool content = d.service_id == 0 || !d.package.empty();
        text += "  Display " + n(d.display_id) + ":\n    mDisplayId=" + n(d.display_id) + "\n    mLayerStack=" +
                n(d.display_id) + "\n    mHasContent=" + (content ? "true" : "false") +
                "\n    mBaseDisplayInfo=DisplayInfo{\"" + d.name + "\", displayId " + n(d.display_id) + ", real " +
                n(d.width) + " x " + n(d.height) + ", density " + n(d.dpi) + "}\n";
    }
    out(text);
    return 0;
}

static int window(const Args& a) {
    auto comp = foreground_component();
    bool locked = state_file("locked", "0") == "1";
    std::string text = "WINDOW MANAGER WINDOWS (dumpsys window windows)\n";
    text += "  Window #0 Window{4b1e9d2 u0 " + long_component(comp) + "}:\n    mDisplayId=0 rootTaskId=1\n";
    text += "  mCurrentFocus=Window{4b1e9d2 u0 " + long_component(comp) + "}\n";
    text += "  mFocusedApp=ActivityRecord{9f3c2a1 u0 " + normalize_component(comp) + " t" + n(foreground_task()) + "}\n";
    text += std::string("  mDreamingLockscreen=") + (locked ? "true" : "false") + " mShowingDream=false\n";
    if (arg(a, 1) == "displays" || arg(a, 1).empty())
        text += "  Display: mDisplayId=0\n    init=" + n(screen_size(phone()).width) + "x" +
                n(screen_size(phone()).height) + " " + n(density(phone())) + "dpi\n";
    out(text);
    return 0;
}

static int battery() {
    auto kv = read_kv(phone().state_dir() / "battery");
    auto get = [&](const char* k, const char* d) { return kv_get(kv, k).value_or(d); };
    out("Current Battery Service state:\n  AC powered: " + get("ac", "false") + "\n  USB powered: " +
        get("usb", "true") + "\n  Wireless powered: false\n  Max charging current: 500000\n  Max charging voltage: "
        "5000000\n  Charge counter: 3000000\n  status: " + get("status", "2") + "\n  health: 2\n  present: true\n"
        "  level: " + get("level", "85") + "\n  scale: 100\n  voltage: 4200\n  temperature: " +
        get("temperature", "305") + "\n  technology: Li-ion\n");
    return 0;
}

static int activity(const Args& a) {
    auto comp = foreground_component();
    auto size = screen_size(phone());
    auto tasks = load_tasks(phone());
    std::string text = "ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\nDisplay #0 (activities from top to bottom):\n";
    for (auto& t : tasks) {
        text += "  * Task{" + n(t.id) + " #" + n(t.id) + " type=standard A=" + n(10000) + ":" + package_of(t.component) +
                " U=0 visible=" + (t.visible ? "true" : "false") + " mode=fullscreen translucent=false sz=1}\n";
        text += "    * Hist #0: ActivityRecord{a" + n(t.id) + " u0 " + normalize_component(t.component) + " t" +
                n(t.id) + "}\n";
    }
    auto fg = " t" + n(foreground_task()) + "}";
    text += "  ResumedActivity: ActivityRecord{9f3c2a1 u0 " + normalize_component(comp) + fg + "\n";
    text += "  mResumedActivity: ActivityRecord{9f3c2a1 u0 " + normalize_component(comp) + fg +
            " boundsRect(0, 0 - " + n(size.width) + ", " + n(size.height) + ")\n";
    for (auto& t : tasks)
        if (t.display != 0 && t.visible)
            text += "  Display #" + n(t.display) + " mResumedActivity: ActivityRecord{b" + n(t.id) + " u0 " +
                    normalize_component(t.component) + " t" + n(t.id) + "}\n";
    // The focused activity is the newest visible task, on whichever display it
    // is; one on a virtual display shows that display's bounds.
    const Task* top = nullptr;
    for (auto& t : tasks)
        if (t.visible) {
            top = &t;
            break;
        }
    std::string top_line = "  topResumedActivity=ActivityRecord{9f3c2a1 u0 " + normalize_component(comp) + fg + "\n";
    if (top && top->display != 0)
        for (auto& d : load_displays(phone()))
            if (d.display_id == top->display)
                top_line = "  topResumedActivity=ActivityRecord{b" + n(top->id) + " u0 " +
                           normalize_component(top->component) + " t" + n(top->id) + "} boundsRect(0, 0 - " +
                           n(d.width) + ", " + n(d.height) + ")\n";
    text += top_line;
    if (arg(a, 1) == "recents") {
        text = "ACTIVITY MANAGER RECENT TASKS (dumpsys activity recents)\n  Recent tasks:\n";
        int i = 0;
        for (auto& t : tasks)
            text += "  * Recent #" + n(i++) + ": Task{" + n(t.id) + " #" + n(t.id) + " type=standard A=10000:" +
                    package_of(t.component) + " U=0 visible=" + (t.visible ? "true" : "false") + "}\n";
    }
    out(text);
    return 0;
}

static std::string package_record(const Package& p) {
    return "  Package [" + p.name + "] (1a2b3c4):\n    userId=" + n(p.uid) + "\n    pkg=Package{5d6e7f8 " + p.name +
           "}\n    codePath=" + fs::path(apk_path(p)).parent_path().string() + "\n    versionCode=" +
           n(p.version_code) + " minSdk=26 targetSdk=34\n    versionName=" + p.version_name +
           "\n    flags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ]\n    timeStamp=" + time_text(p.updated) +
           "\n    firstInstallTime=" + time_text(p.installed) + "\n    lastUpdateTime=" + time_text(p.updated) +
           "\n    installerPackageName=com.android.vending\n    User 0: ceDataInode=0 installed=true hidden=false "
           "suspended=false stopped=false notLaunched=false enabled=" + (p.enabled ? "0" : "3") + "\n";
}

// With a name, that package; without one, every package (as the phone's full dump).
static int package(const Args& a) {
    auto name = arg(a, 1);
    if (name.empty()) {
        std::string text = "Packages:\n";
        for (auto& p : load_packages(phone())) text += package_record(p);
        out(text);
        return 0;
    }
    auto p = find_package(phone(), name);
    if (!p) {
        out("Unable to find package: " + name + "\n");
        return 0;
    }
    out("Packages:\n" + package_record(*p));
    return 0;
}

static int notification() {
    std::string text = "Current Notification Manager state:\n  Notification List:\n";
    int i = 0;
    for (auto& r : read_tsv(phone().state_dir() / "notifications.tsv")) {
        r.resize(std::max<size_t>(r.size(), 6));
        std::string id = n(1000 + i), key = "0|" + r[0] + "|" + id + "|" + (r[1].empty() ? "null" : r[1]) + "|10123";
        text += "    NotificationRecord(0x" + n(0x1a2b + i) + ": pkg=" + r[0] + " user=UserHandle{0} id=" + id +
                " tag=" + (r[1].empty() ? "null" : r[1]) + " key=" + key + ": Notification(channel=default "
                "shortcut=null contentView=null vibrate=null sound=null defaults=0x0 flags=0x10 color=0x00000000 vis=PRIVATE))\n";
        text += "      uid=10123 userId=0\n      when=" + r[2] + "\n      tickerText=null\n";
        text += "      extras={\n";
        if (!r[3].empty()) text += "        android.title=String (" + r[3] + ")\n";
        if (!r[4].empty()) text += "        android.text=String (" + r[4] + ")\n";
        if (!r[5].empty()) text += "        android.subText=String (" + r[5] + ")\n";
        text += "      }\n";
        ++i;
    }
    out(text);
    return 0;
}

static int gfxinfo(const Args& a) {
    auto pkg = arg(a, 1);
    if (!find_package(phone(), pkg)) {
        out("No process found for: " + pkg + "\n");
        return 0;
    }
    if (arg(a, 2) == "reset") return 0;
    out("Applications Graphics Acceleration Info:\nUptime: 3600000 Realtime: 3600000\n\n** Graphics info for pid 4321 [" +
        pkg + "] **\n\nStats since: 123456789ns\nTotal frames rendered: 1200\nJanky frames: 56 (4.67%)\n"
        "50th percentile: 5ms\n90th percentile: 9ms\n95th percentile: 13ms\n99th percentile: 32ms\n"
        "Number Missed Vsync: 3\nNumber High input latency: 0\nNumber Slow UI thread: 10\n");
    return 0;
}

static int usagestats() {
    std::string text = "user=0\n  In-memory daily stats\n";
    long long now = std::time(nullptr);
    std::string when = time_text(now - 600);
    for (auto& p : load_packages(phone())) {
        if (p.system) continue;
        text += "    time=\"" + when + "\" type=ACTIVITY_RESUMED package=" + p.name + " class=" +
                long_component(p.activity.empty() ? p.name + "/.MainActivity" : p.activity) + "\n";
        text += "        package=" + p.name + " totalTimeUsed=\"00:10\" lastTimeUsed=\"" + when +
                "\" totalTimeVisible=\"00:10\" appLaunchCount=" + n(p.uid % 7 + 1) + "\n";
    }
    out(text);
    return 0;
}

int dumpsys(const Args& a) {
    auto service = arg(a, 0);
    if (print_override("dumpsys", service)) return 0;
    if (service == "display") return display();
    if (service == "window") return window(a);
    if (service == "battery") return battery();
    if (service == "activity") return activity(a);
    if (service == "package") return package(a);
    if (service == "notification") return notification();
    if (service == "gfxinfo") return gfxinfo(a);
    if (service == "usagestats") return usagestats();
    if (service == "power") {
        out("POWER MANAGER (dumpsys power)\n  mWakefulness=" +
            std::string(state_file("awake", "1") == "1" ? "Awake" : "Asleep") +
            "\n  mStayOn=" + (state_file("stayon", "false") == "true" ? "true" : "false") + "\n");
        return 0;
    }
    if (service == "thermalservice") {
        out("IsStatusOverride: false\nThermalEventListeners:\nCurrent temperatures from HAL:\n"
            "\tTemperature{mValue=45.2, mType=0, mName=cpu0, mStatus=0}\n"
            "\tTemperature{mValue=33.1, mType=2, mName=battery, mStatus=0}\n");
        return 0;
    }
    if (service == "media_session") {
        out("MEDIA SESSION SERVICE (dumpsys media_session)\n\nSessions Stack - have 0 sessions:\n");
        return 0;
    }
    if (service == "batterystats") {
        out("Battery History:\n  Estimated battery capacity: 5000 mAh\n");
        return 0;
    }
    if (service == "cpuinfo") {
        out("Load: 1.2 / 1.0 / 0.9\nCPU usage from 60000ms to 0ms ago:\n  12% 1200/system_server: 8% user + 4% kernel\n"
            "15% TOTAL: 10% user + 5% kernel\n");
        return 0;
    }
    if (service == "meminfo") {
        out("Applications Memory Usage (in Kilobytes):\nUptime: 3600000 Realtime: 3600000\n\n"
            "Total RAM: 7,812,345K (status normal)\n Free RAM: 3,500,000K\n Used RAM: 4,000,000K\n");
        return 0;
    }
    if (service == "input_method") {
        auto id = kv_get(settings("secure"), "default_input_method").value_or("");
        out("Current Input Method Manager state:\n  mCurMethodId=" + id + "\n");
        return 0;
    }
    out("Can't find service: " + service + "\n");
    return 0;
}

}  // namespace tools
