// The commands that drive the phone's system: key events, waking the screen
// and the radio switches.

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "link/adb.hpp"
#include "automation/agent.hpp"

namespace agent {

namespace {

struct KeyName {
    std::string_view name;
    int32_t code;
};

// In the order the error message lists them.
constexpr std::array<KeyName, 26> KEYS = {{{"home", 3},         {"back", 4},         {"up", 19},
                                           {"down", 20},        {"left", 21},        {"right", 22},
                                           {"center", 23},      {"volume_up", 24},   {"volume_down", 25},
                                           {"power", 26},       {"camera", 27},      {"tab", 61},
                                           {"space", 62},       {"enter", 66},       {"del", 67},
                                           {"menu", 82},        {"search", 84},      {"play_pause", 85},
                                           {"pageup", 92},      {"pagedown", 93},    {"move_home", 122},
                                           {"move_end", 123},   {"app_switch", 187}, {"recents", 187},
                                           {"sleep", 223},      {"wakeup", 224}}};

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string key_names() {
    std::string list = "[";
    for (size_t i = 0; i < KEYS.size(); ++i) list += fmt::format("{}\"{}\"", i ? ", " : "", KEYS[i].name);
    return list + "]";
}

bool says_awake(const std::string& serial) {
    return run_phone(serial, "dumpsys power | grep -m1 mWakefulness=").output.find("Awake") != std::string::npos;
}

}  // namespace

int key(const std::string& serial, std::optional<int32_t> display, const Args& operands) {
    if (operands.empty()) {
        bad("BAD_ARGS", "用法：--key <名称 | 键码>（home/back/enter/del/app_switch/…）");
        return 2;
    }
    const std::string& written = operands[0];
    const std::string name = ascii_lower(written);
    std::optional<int32_t> code;
    for (const auto& k : KEYS)
        if (k.name == name) code = k.code;
    if (!code) code = macro_tool::read_int32(written);
    if (!code) {
        bad("BAD_ARGS", fmt::format("不认识的按键 {}；可用 {}", written, key_names()));
        return 2;
    }
    auto run = run_phone(serial, input_line(display, fmt::format("keyevent {:d}", *code)));
    // The input tool's "Error" lines are warnings for key events.
    if (input_failed(run, "KEY_FAILED", {"Exception"})) return 1;
    answer({{"keycode", *code < 0 ? 0 : *code}, {"key", text_of(name)}}, fmt::format("已按键 {}（{}）", written, *code));
    return 0;
}

void wake(const std::string& serial) {
    using namespace std::chrono_literals;
    const bool was_awake = says_awake(serial);
    if (!was_awake) {
        run_phone(serial, "input keyevent 224");
        adb::sleep_for(400ms);
    }
    run_phone(serial, "wm dismiss-keyguard");
    adb::sleep_for(300ms);
    const bool awake = says_awake(serial);
    const bool locked = run_phone(serial, "dumpsys window | grep -m1 mDreamingLockscreen=")
                            .output.find("DreamingLockscreen=true") != std::string::npos;
    answer({{"was_awake", was_awake}, {"awake", awake}, {"keyguard_locked", locked}},
           was_awake ? "屏幕本来就是亮的，已尝试解除锁屏" : "已点亮屏幕并解除锁屏");
}

int svc(const std::string& serial, const Globals& globals, const Args& operands) {
    constexpr std::string_view USAGE = "用法：--svc <wifi|data|bluetooth|nfc> <enable|disable>";
    if (operands.size() < 2) {
        bad("BAD_ARGS", USAGE);
        return 2;
    }
    const std::string& word = operands[1];
    std::string_view state;
    if (word == "1" || word == "on" || word == "enable") state = "enable";
    else if (word == "0" || word == "off" || word == "disable") state = "disable";
    else {
        bad("BAD_ARGS", fmt::format("状态要写 enable 或 disable，不是 {}", word));
        return 2;
    }
    const std::string& service = operands[0];
    if (service != "wifi" && service != "data" && service != "bluetooth" && service != "nfc") {
        bad("BAD_ARGS", USAGE);
        return 2;
    }
    const std::string line = fmt::format("svc {} {}", service, state);  // shell-safe(service): one of the four names above
    if (auto stop = guard(globals, line, service)) return *stop;
    if (failed(run_phone(serial, line), "SVC_FAILED", {"Exception", "Unknown"})) return 1;
    answer({{"service", text_of(service)}, {"state", text_of(state)}}, fmt::format("{} → {}", service, state));
    return 0;
}

}  // namespace agent
