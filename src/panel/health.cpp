#include "panel/health.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "link/adb.hpp"
#include "link/auth.hpp"
#include "base/config.hpp"
#include "base/shell_quote.hpp"
#include "session/rpc.hpp"

namespace health {

namespace {

bool begins(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

std::string_view last_word(std::string_view text) {
    auto words = adb::fields(text);
    return words.empty() ? std::string_view{} : words.back();
}

template <class T>
std::optional<T> whole_number(std::string_view text, bool allow_minus) {
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text[0] == '-' || text[0] == '+')) return std::nullopt;
    } else if (!allow_minus && !text.empty() && text[0] == '-') {
        return std::nullopt;
    }
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<uint64_t> parse_u64(std::string_view text) { return whole_number<uint64_t>(text, false); }
std::optional<uint32_t> parse_u32(std::string_view text) { return whole_number<uint32_t>(text, false); }
std::optional<int32_t> parse_i32(std::string_view text) { return whole_number<int32_t>(text, true); }

std::optional<float> parse_float(std::string_view text) {
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    float value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// ---- device facts -----------------------------------------------------------

const std::string& device_script() {
    static const std::string script = [] {
        const std::pair<const char*, const char*> facts[] = {
            {"brand", "getprop ro.product.brand"},
            {"model", "getprop ro.product.model"},
            {"market", "getprop ro.product.marketname"},
            {"market2", "getprop ro.vendor.oplus.market.name"},
            {"market3", "settings get global device_name 2>/dev/null"},
            {"soc", "getprop ro.soc.model"},
            {"board", "getprop ro.board.platform"},
            {"android", "getprop ro.build.version.release"},
            {"build", "getprop ro.build.display.id"},
            {"memtotal", "awk '/^MemTotal:/{print $2}' /proc/meminfo"},
            {"memavail", "awk '/^MemAvailable:/{print $2}' /proc/meminfo"},
            {"df", "df -k /data 2>/dev/null | tail -1 | awk '{print $2\" \"$3}'"},
            {"size", "wm size 2>/dev/null | tail -1"},
            {"dpi", "wm density 2>/dev/null | tail -1"},
            {"ppi", "dumpsys display 2>/dev/null | grep -m1 ' x .* dpi' | sed -n 's/.* \\([0-9.]*\\) x "
                    "\\([0-9.]*\\) dpi.*/\\1/p'"},
        };
        std::string s;
        // shell-safe(key, command): the fixed table above
        for (const auto& [key, command] : facts) s += fmt::format("echo \"k:{}=$({})\"; ", key, command);
        s += "echo \"k:cap=$(cat /sys/class/power_supply/battery/charge_full_design 2>/dev/null)"
             "$(dumpsys batterystats 2>/dev/null | grep -m1 'Estimated battery capacity' | grep -o '[0-9]*' | "
             "head -1)\"";
        return s;
    }();
    return script;
}

Device parse_device(std::string_view text) {
    Device d;
    std::string soc, board;
    for (auto raw : adb::lines(text)) {
        auto line = adb::trim(raw);
        if (!begins(line, "k:")) continue;
        line.remove_prefix(2);
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto key = line.substr(0, eq);
        auto value = adb::trim(line.substr(eq + 1));
        if (key == "brand") d.brand = value;
        else if (key == "model") d.model = value;
        else if (key == "android") d.android = value;
        else if (key == "build") d.build = value;
        else if (key == "soc") soc = value;
        else if (key == "board") board = value;
        else if (key == "market") d.market = value;
        else if (key == "market2") {
            if (adb::trim(d.market).empty()) d.market = value;
        } else if (key == "market3") {
            if (adb::trim(d.market).empty() && value != "null") d.market = value;
        } else if (key == "memtotal") d.memtotal = parse_u64(value).value_or(0);
        else if (key == "memavail") d.memavail = parse_u64(value).value_or(0);
        else if (key == "df") {
            auto words = adb::fields(value);
            auto word = [&](size_t i) { return i < words.size() ? parse_u64(words[i]).value_or(0) : 0; };
            d.storage_total = word(0) * 1024;
            d.storage_used = word(1) * 1024;
        } else if (key == "size") {
            auto word = last_word(value);
            if (word.empty()) continue;
            auto cut = word.find_first_of("xX");
            d.width = parse_u32(word.substr(0, cut)).value_or(0);
            if (cut == std::string_view::npos) {
                d.height = 0;
            } else {
                auto rest = word.substr(cut + 1);
                d.height = parse_u32(rest.substr(0, rest.find_first_of("xX"))).value_or(0);
            }
        } else if (key == "dpi") {
            auto word = last_word(value);
            if (!word.empty()) d.dpi = parse_u32(word).value_or(0);
        } else if (key == "ppi") d.ppi = parse_float(value).value_or(0.0f);
        else if (key == "cap") {
            if (auto v = parse_u64(value)) d.cap = static_cast<uint32_t>(*v < 10001 ? *v : *v / 1000);
        }
    }
    d.soc = !soc.empty() ? soc : board;
    return d;
}

Device device(const std::string& serial) { return parse_device(adb::adb(serial, {"shell", device_script()})); }

std::string Device::name() const {
    auto m = adb::trim(market);
    if (!m.empty()) return std::string(m);
    auto b = adb::trim(brand), mo = adb::trim(model);
    if (!b.empty() && !mo.empty()) return fmt::format("{} {}", b, mo);
    if (!b.empty()) return std::string(b);
    if (!mo.empty()) return std::string(mo);
    return "未知设备";
}

std::optional<float> Device::inches() const {
    if (width == 0 || height == 0 || !(ppi >= 200 && ppi <= 900)) return std::nullopt;
    double w = width, h = height;
    return static_cast<float>(std::sqrt(w * w + h * h) / ppi);
}

std::optional<std::pair<float, float>> Device::ram_gb() const {
    if (memtotal == 0) return std::nullopt;
    const float scale = 1.0f / 1048576.0f;
    float total = static_cast<float>(memtotal) * scale;
    float nominal = total;
    for (float size : {4.f, 6.f, 8.f, 12.f, 16.f, 24.f, 32.f, 64.f}) {
        if (size >= total) {
            nominal = size;
            break;
        }
    }
    return std::pair{nominal, static_cast<float>(memavail) * scale};
}

float Device::storage_ratio() const {
    if (storage_total == 0) return 0;
    double r = static_cast<double>(storage_used) / static_cast<double>(storage_total);
    return static_cast<float>(std::min(r, 1.0));
}

// ---- live sample ------------------------------------------------------------

Health parse_battery(std::string_view text) {
    Health h;
    for (auto raw : adb::lines(text)) {
        auto line = adb::trim(raw);
        if (begins(line, "level:")) {
            // A percentage beyond 100 is no battery level; it reads as none.
            if (auto v = parse_u32(adb::trim(line.substr(6))); v && *v <= 100) h.level = *v;
        } else if (begins(line, "status:")) {
            auto v = adb::trim(line.substr(7));
            h.charging = v == "2" || v == "5";
        } else if (begins(line, "temperature:")) {
            if (auto v = parse_i32(adb::trim(line.substr(12)))) h.battery_temp = static_cast<float>(*v) / 10.0f;
        }
    }
    return h;
}

std::vector<std::pair<std::string, float>> parse_thermal(std::string_view text) {
    std::vector<std::pair<std::string, float>> zones;
    constexpr std::string_view head = "Temperature{";
    for (auto raw : adb::lines(text)) {
        auto line = adb::trim(raw);
        if (!begins(line, head)) continue;
        auto rest = line.substr(head.size());
        while (!rest.empty() && rest.back() == '}') rest.remove_suffix(1);
        std::optional<float> value;
        std::string_view name;
        while (true) {
            auto comma = rest.find(',');
            auto part = adb::trim(rest.substr(0, comma));
            if (begins(part, "mValue=")) value = parse_float(adb::trim(part.substr(7)));
            else if (begins(part, "mName=")) name = adb::trim(part.substr(6));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        if (value && !name.empty()) zones.emplace_back(std::string(name), *value);
    }
    return zones;
}

std::optional<std::string> parse_foreground(std::string_view text) {
    constexpr std::string_view mark = " u0 ";
    auto at = text.find(mark);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = text.substr(at + mark.size());
    rest = rest.substr(0, rest.find(mark));
    auto package = adb::trim(rest.substr(0, rest.find('/')));
    if (package.empty()) return std::nullopt;
    for (char c : package)
        if (c == ' ' || (c >= '\t' && c <= '\r')) return std::nullopt;
    return std::string(package);
}

std::optional<std::pair<uint32_t, float>> parse_gfx(std::string_view text) {
    std::optional<uint32_t> frames;
    std::optional<float> jank;
    constexpr std::string_view total_head = "Total frames rendered:", jank_head = "Janky frames:";
    for (auto raw : adb::lines(text)) {
        auto line = adb::trim(raw);
        if (begins(line, total_head)) {
            frames = parse_u32(adb::trim(line.substr(total_head.size())));
        } else if (begins(line, jank_head)) {
            auto rest = line.substr(jank_head.size());
            auto candidate = rest;
            auto open = rest.find('(');
            if (open != std::string_view::npos) {
                auto close = rest.find(')', open + 1);
                if (close != std::string_view::npos) candidate = rest.substr(open + 1, close - open - 1);
            }
            candidate = adb::trim(candidate);
            while (!candidate.empty() && candidate.back() == '%') candidate.remove_suffix(1);
            jank = parse_float(candidate);
        }
    }
    if (frames && jank) return std::pair{*frames, *jank};
    return std::nullopt;
}

Health sample(const std::string& serial) {
    auto battery = adb::adb(serial, {"shell", "dumpsys battery"});
    auto thermal = adb::adb(serial, {"shell", "dumpsys thermalservice"});
    auto foreground = adb::adb(serial, {"shell", "dumpsys activity activities | grep -m1 topResumedActivity"});
    std::string frames;
    // The package came from the phone's own dump; it is still one quoted word.
    if (auto package = parse_foreground(foreground))
        frames = adb::adb(serial, {"shell", "dumpsys gfxinfo " + files::quote(*package)});
    Health h = parse_battery(battery);
    h.temps = parse_thermal(thermal);
    if (auto pair = parse_gfx(frames)) {
        h.frames = pair->first;
        h.jank = pair->second;
    }
    return h;
}

std::optional<float> Health::hottest_cpu() const {
    std::optional<float> best;
    for (const auto& [zone, value] : temps) {
        std::string lower(zone);
        for (auto& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower.find("cpu") == std::string::npos) continue;
        if (!best || std::isnan(*best) || (!std::isnan(value) && value > *best)) best = value;
    }
    return best;
}

std::string Health::summary() const {
    std::string s = level ? fmt::format("电量 {}%{}", *level, charging ? " (充电中)" : "") : std::string("电量读不到");
    if (battery_temp) s += fmt::format(" · 电池 {:.1f}℃", *battery_temp);
    if (auto cpu = hottest_cpu()) s += fmt::format(" · CPU {:.1f}℃", *cpu);
    if (frames && jank) s += fmt::format(" · 卡顿 {:.1f}% / {} 帧", *jank, *frames);
    return s;
}

// ---- the panel's sampling jobs ------------------------------------------------

Panel panel_refresh(const std::string& serial, bool want_device) {
    Panel p;
    p.health = sample(serial);
    if (want_device) p.device = device(serial);
    return p;
}

std::optional<proto::Sys> monitor_sample(const std::string& serial) {
    auto host = adb::service_host(serial);
    if (host.empty()) return std::nullopt;
    auto port = static_cast<uint16_t>(config::get().net_control_port + 6);
    return rpc::sys(host, port, auth::for_phone(serial).value_or(""));
}

}  // namespace health
