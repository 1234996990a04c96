#pragma once
// The texts and numbers the phone panel's pages show, as pure functions of
// the panel's data: the performance verdict and dials, notification rows, the
// health tab's tiles, fact rows and temperature bars, and the guard tab's
// ages, durations and subtitles. The views only place what these give.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clipboard/notify.hpp"
#include "panel/gfxinfo.hpp"
#include "panel/guard.hpp"
#include "panel/health.hpp"

namespace panel_text {

// ---- the panel frame ----------------------------------------------------------

// 408 px, or 440 px from a 1920-px-wide window on.
float panel_width(float window_width);
// The pulsing status dot of an active card header: 0.45 .. 0.9.
float header_dot_alpha(float phase);
// The last "."-separated piece of a package (the whole text without a ".").
std::string short_name(std::string_view package);

// ---- notifications ------------------------------------------------------------

inline constexpr size_t NOTICE_ROWS = 40;
// The row's one-line text: the notice's line, or "{short} · （无正文）" for a
// notice without a body, cut to 44 characters.
std::string notice_text(const notify::Notice& notice);

// ---- performance --------------------------------------------------------------

// A dial's value: at most 100, whole, 0 for negative (or not a number).
uint32_t dial_value(float value);
// (jank %, P90 × 4, P99 × 2) as dial values.
std::array<uint32_t, 3> perf_dials(const gfxinfo::FrameStats& stats);
// The line under the trend: long tail, persistent jank or a normal spread.
std::string verdict(const gfxinfo::FrameStats& stats);

// ---- health -------------------------------------------------------------------

// The filled weight of the storage bar out of 100; 0 draws no filled part.
uint32_t storage_weight(const std::optional<health::Device>& device);
// "{} GB / {} GB", or "—" without device facts.
std::string storage_text(const std::optional<health::Device>& device);
// "—" without device facts.
std::string device_name(const std::optional<health::Device>& device);

// The device card's rows (label, value) for the facts the phone reported.
std::vector<std::pair<std::string, std::string>> fact_rows(const health::Device& device,
                                                           const std::optional<health::Health>& sample);

inline constexpr size_t TEMPERATURE_SLOTS = 30;
struct TemperatureBars {
    size_t placeholders = 0;     // 2-px bars before the values
    std::vector<float> heights;  // oldest first, 2..40 px
};
TemperatureBars temperature_bars(const std::vector<float>& history);

// ---- guard --------------------------------------------------------------------

// "刚刚" under a minute, else "{m}:{ss} 前".
std::string sample_age(uint64_t seconds);
// "{} h {} m" from an hour on, else "{m}:{ss}".
std::string duration_text(uint64_t seconds);
// The ledger card's subtitle; `age` is none before the first sample.
std::string ledger_subtitle(std::optional<uint64_t> age_seconds, size_t entries);
inline constexpr size_t USAGE_ROWS = 5;
// The screen-time card's subtitle; with `unread` (why the last sample could
// not read it) that cause instead of any figure.
std::string usage_subtitle(const guard::Usage& usage, std::string_view unread = {});
// The meter value of one app against the longest one.
float usage_percent(uint64_t seconds, uint64_t longest);
std::string profile_subtitle(const std::optional<std::string>& current);
// "{clock} · {s}s" of a ledger row.
std::string ledger_row_detail(const guard::Entry& entry);

}  // namespace panel_text
