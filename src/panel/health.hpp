#pragma once
// The phone's fixed facts and one live health sample, read through adb shell
// runs and pure line parsers. Everything that runs adb blocks; call it from a
// job or a thread of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/proto.hpp"

namespace health {

// ---- device facts -----------------------------------------------------------

struct Device {
    std::string brand;
    std::string model;
    std::string market;
    std::string soc;
    std::string android;
    std::string build;
    uint64_t memtotal = 0;       // KiB
    uint64_t memavail = 0;       // KiB
    uint64_t storage_used = 0;   // bytes of /data
    uint64_t storage_total = 0;  // bytes of /data
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t dpi = 0;
    float ppi = 0;
    uint32_t cap = 0;  // mAh

    std::string name() const;
    std::optional<float> inches() const;
    // (nominal size, available), both GiB.
    std::optional<std::pair<float, float>> ram_gb() const;
    float storage_ratio() const;

    friend bool operator==(const Device&, const Device&) = default;
};

// The one shell script that prints every fact as "k:KEY=VALUE".
const std::string& device_script();
Device parse_device(std::string_view text);
Device device(const std::string& serial);

// ---- live sample ------------------------------------------------------------

struct Health {
    std::vector<std::pair<std::string, float>> temps;
    std::optional<uint32_t> frames;
    std::optional<float> jank;
    // None when the phone's battery report did not give it: a missing
    // reading is never shown as 0.
    std::optional<uint32_t> level;
    std::optional<float> battery_temp;
    bool charging = false;

    std::optional<float> hottest_cpu() const;
    std::string summary() const;
};

// The sentence for a sample without the battery level.
inline constexpr std::string_view NO_LEVEL = "读不到电量：手机的电池报告里没有电量";

Health parse_battery(std::string_view text);
std::vector<std::pair<std::string, float>> parse_thermal(std::string_view text);
std::optional<std::string> parse_foreground(std::string_view text);
std::optional<std::pair<uint32_t, float>> parse_gfx(std::string_view text);
Health sample(const std::string& serial);

// ---- the panel's sampling jobs ------------------------------------------------

// The phone part of a panel refresh: the live sample and, when wanted, the
// device facts. The caller adds the notices it polled.
struct Panel {
    Health health;
    std::optional<Device> device;
};
Panel panel_refresh(const std::string& serial, bool want_device);

// The monitor window's sample from the phone-side service; none without a
// service host or on any failure. No adb fallback.
std::optional<proto::Sys> monitor_sample(const std::string& serial);

// ---- number readers shared by the panel's parsers ------------------------------

// A whole decimal number, a leading "+" allowed (and "-" for the signed
// reader); none on anything else or on overflow.
std::optional<uint64_t> parse_u64(std::string_view text);
std::optional<uint32_t> parse_u32(std::string_view text);
std::optional<int32_t> parse_i32(std::string_view text);
std::optional<float> parse_float(std::string_view text);

}  // namespace health
