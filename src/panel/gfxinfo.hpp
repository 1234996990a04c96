#pragma once
// Frame statistics of one app from the phone's graphics report, and the
// performance tab's sampling job.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gfxinfo {

struct FrameStats {
    uint64_t total = 0;
    uint64_t janky = 0;
    float jank_pct = 0;
    float p50 = 0;
    float p90 = 0;
    float p95 = 0;
    float p99 = 0;

    std::string summary() const;
    friend bool operator==(const FrameStats&, const FrameStats&) = default;
};

// The first run of ASCII digits in the text.
std::optional<uint64_t> number(std::string_view text);
// None when the text holds none of the recognised lines.
std::optional<FrameStats> parse(std::string_view text);

// The package of the focused window in a `dumpsys window | grep mCurrentFocus` line.
std::optional<std::string> focused_package(std::string_view text);

// The performance job: the statistics of the package (the app in front when
// empty), from the phone-side service when it answers, else from adb.
std::optional<FrameStats> perf_sample(const std::string& package, const std::string& serial);

}  // namespace gfxinfo

namespace rpc {

// The service's frame-statistics report for a package, parsed.
std::optional<gfxinfo::FrameStats> gfx(const std::string& host, uint16_t port,
                                       const std::optional<std::string>& token, std::string_view package);

}  // namespace rpc
