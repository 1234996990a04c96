// vorn-phone-sim: sets up and inspects a simulated world ($VORN_SIM_HOME).
//   add SERIAL [--usb|--wifi] [--state S] [--model M] [--apps N] [--addr A] [--disconnected]
//   set SERIAL KEY VALUE | clear SERIAL KEY | show SERIAL [what] | log SERIAL [name]
//   remove SERIAL | list | init | down

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <random>

#include "phone_state.hpp"
#include "server_link.hpp"
#include "sim.hpp"
#include "tool_names.hpp"

namespace {

using namespace sim;

fs::path HOME;

int fail(const std::string& text) {
    std::cerr << "vorn-phone-sim: " << text << "\n";
    return 1;
}

struct WorldLock {
    int fd;
    explicit WorldLock(const fs::path& home) {
        fd = ::open((home / "world.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::flock(fd, LOCK_EX);
    }
    ~WorldLock() {
        if (fd >= 0) ::close(fd);
    }
};

void init_world() {
    std::error_code ec;
    fs::create_directories(HOME / "phones", ec);
    fs::create_directories(HOME / "knobs", ec);
    fs::create_directories(HOME / "bin", ec);
    // Links are renewed every time, so a world survives a moved build folder.
    for (const char* name : {"adb", "vorn-phone-sim"}) {
        auto link = HOME / "bin" / name;
        fs::remove(link, ec);
        fs::create_symlink(bin_dir() / name, link, ec);
    }
    for (auto& p : load_phones(HOME))
        for (auto& tool : TOOL_NAMES) {
            auto link = p.fs_dir() / "system/bin" / tool;
            fs::remove(link, ec);
            fs::create_symlink(bin_dir() / tool_program(tool), link, ec);
        }
    if (!fs::exists(HOME / "world.conf")) {
        // 127.X.Y.N with X.Y random per world: parallel worlds do not collide,
        // and X >= 1 keeps away from 127.0.0.1.
        std::random_device rd;
        unsigned r = rd();
        KeyValues kv = {{"net", "127." + std::to_string(1 + r % 254) + "." + std::to_string((r >> 8) % 256)},
                        {"next_host", "2"},
                        {"next_transport", "1"}};
        write_kv(HOME / "world.conf", kv);
    }
    if (!fs::exists(HOME / "devices.tsv")) write_file(HOME / "devices.tsv", "");
}

std::string folder_for(const std::string& serial) {
    std::string name;
    for (char c : serial) name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ? c : '_';
    if (name.empty() || name[0] == '.') name = "p" + name;
    std::string candidate = name;
    for (int i = 2; fs::exists(HOME / "phones" / candidate); ++i) candidate = name + "-" + std::to_string(i);
    return candidate;
}

// Little PNG icons: a coloured square with a lighter inner square.
std::string icon_png(uint32_t rgb) {
    const int s = 48;
    auto px = solid_rgba(s, s, rgb);
    for (int y = 12; y < 36; ++y)
        for (int x = 12; x < 36; ++x) {
            auto* p = &px[size_t(y * s + x) * 4];
            p[0] = uint8_t(std::min(255, p[0] + 90));
            p[1] = uint8_t(std::min(255, p[1] + 90));
            p[2] = uint8_t(std::min(255, p[2] + 90));
        }
    return png_encode(s, s, px);
}

struct AppSeed {
    const char* word;
    const char* label;
    uint32_t color;
};

const AppSeed APPS[] = {
    {"camera", "相机", 0x3B82F6},   {"calendar", "日历", 0xEF4444}, {"calculator", "计算器", 0x10B981},
    {"weather", "天气", 0xF59E0B},  {"music", "音乐", 0x8B5CF6},    {"maps", "地图", 0x14B8A6},
    {"notes", "笔记", 0xEAB308},    {"mail", "邮件", 0x6366F1},     {"reader", "阅读", 0xF97316},
    {"video", "视频", 0xEC4899},    {"gallery", "相册", 0x22C55E},  {"clock", "时钟", 0x64748B},
    {"files", "文件管理", 0x0EA5E9}, {"health", "健康", 0xDC2626},   {"browser", "浏览器", 0x2563EB},
    {"recorder", "录音机", 0x9333EA},
};

void write_defaults(const Phone& p, const std::string& model, int apps) {
    auto st = p.state_dir();
    std::string serialno = p.kind == "usb" ? p.serial : "SIM" + std::to_string(std::hash<std::string>{}(p.serial) % 100000000);
    KeyValues props = {
        {"ro.product.brand", "Simbrand"},      {"ro.product.manufacturer", "Simbrand"},
        {"ro.product.model", model},           {"ro.product.name", "sim_phone"},
        {"ro.product.device", "simphone"},     {"ro.product.marketname", model},
        {"ro.serialno", serialno},             {"ro.build.version.release", "14"},
        {"ro.build.version.sdk", "34"},        {"ro.build.display.id", "SIM.240101.001"},
        {"ro.build.version.security_patch", "2024-01-05"}, {"ro.soc.model", "SM8550"},
        {"ro.board.platform", "kalama"},       {"ro.sf.lcd_density", "440"},
        {"ro.product.cpu.abi", "arm64-v8a"},   {"persist.sys.locale", "zh-CN"},
    };
    write_kv(st / "props", props);
    write_kv(st / "settings" / "system", {{"screen_off_timeout", "30000"}, {"screen_brightness", "128"},
                                          {"screen_brightness_mode", "1"}, {"accelerometer_rotation", "1"},
                                          {"volume_music", "9"}});
    write_kv(st / "settings" / "secure", {{"default_input_method", "com.android.inputmethod.latin/.LatinIME"},
                                          {"android_id", "0123456789abcdef"}});
    write_kv(st / "settings" / "global", {{"zen_mode", "0"}, {"device_name", model}, {"adb_enabled", "1"},
                                          {"development_settings_enabled", "1"}});
    write_file(st / "screen_size", "1080x2400\n");
    write_file(st / "density", "440\n");
    write_kv(st / "battery", {{"level", "85"}, {"status", "2"}, {"temperature", "305"}, {"ac", "false"},
                              {"usb", p.kind == "usb" ? "true" : "false"}});
    write_file(st / "wifi_ssid", "SimNet\n");
    if (p.kind == "wifi") write_file(st / "wlan0", p.addr + "\n");
    write_file(st / "clipboard.txt", "");
    write_file(st / "sms.tsv", "");
    write_file(st / "notifications.tsv", "");
    write_file(st / "displays.tsv", "");
    write_file(st / "locked", "0\n");
    write_file(st / "awake", "1\n");
    write_file(st / "lock_disabled", "false\n");
    write_file(st / "stayon", "false\n");
    write_file(st / "foreground", "com.android.launcher3\n");

    long long now = std::time(nullptr);
    std::vector<Package> packages = {
        {"com.android.launcher3", "桌面", 34, "14", true, true, "com.android.launcher3/.Launcher", "", 10010, 1700000000, 1700000000},
        {"com.android.settings", "设置", 34, "14", true, true, "com.android.settings/.Settings", "", 1000, 1700000000, 1700000000},
        {"com.android.systemui", "系统界面", 34, "14", true, true, "", "", 10011, 1700000000, 1700000000},
        {"com.android.inputmethod.latin", "输入法", 34, "14", true, true, "", "", 10012, 1700000000, 1700000000},
        {"com.android.shell", "Shell", 34, "14", true, true, "", "", 2000, 1700000000, 1700000000},
    };
    const int seeds = int(sizeof APPS / sizeof APPS[0]);
    for (int i = 0; i < apps; ++i) {
        const auto& seed = APPS[i % seeds];
        std::string word = seed.word + (i >= seeds ? std::to_string(i / seeds + 1) : std::string());
        std::string name = "com.example." + word;
        auto icon = "state/icons/" + name + ".png";
        write_file(p.dir / icon, icon_png(seed.color));
        Package pkg{name, seed.label + (i >= seeds ? std::to_string(i / seeds + 1) : std::string()),
                    100 + i, "1." + std::to_string(i), false, true, name + "/.MainActivity", icon,
                    10100 + i, now - 86400 * (i + 1), now - 3600 * (i + 1)};
        packages.push_back(pkg);
    }
    save_packages(p, packages);
    save_tasks(p, {{1, 0, "com.android.launcher3/.Launcher", true}});
}

int cmd_add(const std::vector<std::string>& a) {
    if (a.size() < 2) return fail("add SERIAL [--usb|--wifi] [--state S] [--model M] [--apps N] [--addr A]");
    std::string serial = a[1], kind = "usb", state = "device", model = "Sim Phone 8", addr_given;
    int apps = 0;
    bool connected = true;
    for (size_t i = 2; i < a.size(); ++i) {
        auto next = [&] { return i + 1 < a.size() ? a[++i] : std::string(); };
        if (a[i] == "--usb") kind = "usb";
        else if (a[i] == "--wifi") kind = "wifi";
        else if (a[i] == "--state") state = next();
        else if (a[i] == "--model") model = next();
        else if (a[i] == "--apps") apps = std::atoi(next().c_str());
        else if (a[i] == "--addr") addr_given = next();
        else if (a[i] == "--disconnected") connected = false;
        else return fail("unknown option " + a[i]);
    }
    if (state != "device" && state != "offline" && state != "unauthorized")
        return fail("state must be device, offline or unauthorized");
    WorldLock lock(HOME);
    init_world();
    auto conf = read_kv(HOME / "world.conf");
    int host = std::atoi(kv_get(conf, "next_host").value_or("2").c_str());
    int transport = std::atoi(kv_get(conf, "next_transport").value_or("1").c_str());
    std::string addr = addr_given;
    if (addr.empty()) {
        if (host > 254) return fail("no free address left in this world");
        addr = kv_get(conf, "net").value_or("127.1.1") + "." + std::to_string(host++);
    }
    if (serial == "-" || serial.empty())
        serial = kind == "wifi" ? addr + ":5555" : "SIM" + std::to_string(transport) + "X" + std::to_string(::getpid() % 10000);
    if (find_phone(HOME, serial)) return fail("phone " + serial + " exists already");
    kv_set(conf, "next_host", std::to_string(host));
    kv_set(conf, "next_transport", std::to_string(transport + 1));
    write_kv(HOME / "world.conf", conf);

    auto folder = folder_for(serial);
    Phone p;
    p.serial = serial;
    p.dir = fs::absolute(HOME / "phones" / folder);
    p.kind = kind;
    p.addr = addr;
    std::error_code ec;
    for (const char* d : {"fs/sdcard/DCIM/Camera", "fs/sdcard/Download", "fs/sdcard/Pictures", "fs/sdcard/Music",
                          "fs/sdcard/Documents", "fs/sdcard/Android", "fs/data/local/tmp", "fs/system/bin", "state",
                          "log", "run", "knobs"})
        fs::create_directories(p.dir / d, ec);
    for (auto& tool : TOOL_NAMES) fs::create_symlink(bin_dir() / tool_program(tool), p.fs_dir() / "system/bin" / tool, ec);
    auto st = p.state_dir();
    write_file(st / "serial", serial + "\n");
    write_file(st / "kind", kind + "\n");
    write_file(st / "adb_state", state + "\n");
    write_file(st / "connected", connected ? "1\n" : "0\n");
    write_file(st / "transport_id", std::to_string(transport) + "\n");
    write_file(st / "model", model + "\n");
    write_file(st / "product", "sim_phone\n");
    write_file(st / "device", "simphone\n");
    write_file(st / "usb_path", "1-" + std::to_string(transport) + "\n");
    write_file(st / "addr", addr + "\n");
    write_defaults(p, model, apps);
    for (const char* log : {"adb.log", "input.log"}) write_file(p.log_dir() / log, "");
    append_line(HOME / "devices.tsv", escape_field(serial) + "\t" + folder);
    std::cout << "serial=" << serial << "\nfolder=" << p.dir.string() << "\naddr=" << addr << "\n";
    return 0;
}

std::optional<Phone> need_phone(const std::string& serial) {
    auto p = find_phone(HOME, serial);
    if (!p) fail("no phone " + serial);
    return p;
}

bool safe_key(const std::string& key) {
    return !key.empty() && key[0] != '/' && key.find("..") == std::string::npos;
}

int cmd_set(const std::vector<std::string>& a, bool clear) {
    if (a.size() < (clear ? 3u : 4u)) return fail(clear ? "clear SERIAL KEY" : "set SERIAL KEY VALUE");
    auto p = need_phone(a[1]);
    if (!p) return 1;
    const auto& key = a[2];
    std::string value = clear ? "" : a[3];
    if (key == "state") {
        if (value != "device" && value != "offline" && value != "unauthorized")
            return fail("state must be device, offline or unauthorized");
        return write_file(p->state_dir() / "adb_state", value + "\n") ? 0 : 1;
    }
    if (starts_with(key, "prop:") || starts_with(key, "settings:")) {
        fs::path file;
        std::string name;
        if (starts_with(key, "prop:")) {
            file = p->state_dir() / "props";
            name = key.substr(5);
        } else {
            auto parts = split(key, ':');
            if (parts.size() != 3) return fail("settings:NAMESPACE:KEY");
            file = p->state_dir() / "settings" / parts[1];
            name = parts[2];
        }
        auto kv = read_kv(file);
        if (clear) kv_erase(kv, name);
        else kv_set(kv, name, value);
        return write_kv(file, kv) ? 0 : 1;
    }
    fs::path file;
    if (starts_with(key, "knob:")) file = p->knob_dir() / key.substr(5);
    else file = p->state_dir() / key;
    if (!safe_key(file.lexically_relative(p->dir).string())) return fail("bad key " + key);
    std::error_code ec;
    if (clear) return fs::remove(file, ec), 0;
    return write_file(file, value.empty() || value.back() == '\n' ? value : value + "\n") ? 0 : 1;
}

int cmd_show(const std::vector<std::string>& a) {
    if (a.size() < 2) return fail("show SERIAL [what]");
    auto p = need_phone(a[1]);
    if (!p) return 1;
    if (a.size() < 3) {
        std::cout << "serial=" << p->serial << "\nkind=" << p->kind << "\nstate=" << p->state
                  << "\nconnected=" << (p->connected ? 1 : 0) << "\naddr=" << p->addr << "\nfolder=" << p->dir.string()
                  << "\ntransport_id=" << p->transport_id << "\n";
        return 0;
    }
    fs::path file = starts_with(a[2], "knob:") ? p->knob_dir() / a[2].substr(5) : p->state_dir() / a[2];
    if (!safe_key(a[2])) return fail("bad key " + a[2]);
    auto text = read_file(file);
    if (!text) return fail("no " + a[2]);
    std::cout << *text;
    return 0;
}

int cmd_log(const std::vector<std::string>& a) {
    std::string name = a.size() > 2 ? a[2] : "adb";
    if (!safe_key(name)) return fail("bad log name");
    fs::path file;
    if (a.size() < 2 || a[1] == "-") file = HOME / "adb.log";
    else {
        auto p = need_phone(a[1]);
        if (!p) return 1;
        file = p->log_dir() / (name + ".log");
    }
    std::cout << read_file(file).value_or("");
    return 0;
}

int cmd_remove(const std::vector<std::string>& a) {
    if (a.size() < 2) return fail("remove SERIAL");
    WorldLock lock(HOME);
    auto p = need_phone(a[1]);
    if (!p) return 1;
    kill_phone_processes(p->dir);
    if (server_request(HOME, {"ping"})) {
        server_request(HOME, {"forward-remove-all", p->serial});
        server_request(HOME, {"reverse-remove-all", p->serial});
    }
    auto rows = read_tsv(HOME / "devices.tsv");
    std::erase_if(rows, [&](auto& r) { return !r.empty() && r[0] == p->serial; });
    write_tsv(HOME / "devices.tsv", rows);
    std::error_code ec;
    fs::remove_all(p->dir, ec);
    return 0;
}

int cmd_down() {
    stop_server(HOME);
    std::error_code ec;
    for (auto& e : fs::directory_iterator(HOME / "phones", ec))
        if (e.is_directory()) kill_phone_processes(e.path());
    return 0;
}

int cmd_list() {
    for (auto& p : load_phones(HOME))
        std::cout << p.serial << "\t" << p.kind << "\t" << p.state << "\t" << p.addr << "\t" << p.dir.string() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    HOME = world_home();
    if (HOME.empty()) return fail("VORN_SIM_HOME is not set");
    HOME = fs::absolute(HOME);
    std::error_code ec;
    fs::create_directories(HOME, ec);
    if (a.empty()) return fail("usage: vorn-phone-sim add|set|clear|show|log|remove|list|init|down ...");
    const auto& c = a[0];
    if (c == "init") {
        WorldLock lock(HOME);
        init_world();
        return 0;
    }
    if (c == "add") return cmd_add(a);
    if (c == "set") return cmd_set(a, false);
    if (c == "clear") return cmd_set(a, true);
    if (c == "show") return cmd_show(a);
    if (c == "log") return cmd_log(a);
    if (c == "remove") return cmd_remove(a);
    if (c == "list") return cmd_list();
    if (c == "down") return cmd_down();
    return fail("unknown command " + c);
}
