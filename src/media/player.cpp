#include "media/player.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "base/config.hpp"
#include "base/text.hpp"
#include "link/adb.hpp"
#include "media/shot.hpp"

namespace player {

namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Lines split at line feeds, a carriage return before each dropped, trimmed.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(text::trim(line));
        start = end + 1;
    }
    return out;
}

// The stamp between "[" and the first "]" of a line that starts with "[".
std::optional<int64_t> leading_stamp(std::string_view line, size_t close) {
    if (line.empty() || line.front() != '[' || close == std::string_view::npos) return std::nullopt;
    return stamp(line.substr(1, close - 1));
}

int64_t ms_since(Instant from, Instant now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
}

float round_half_away(float v) { return std::round(v); }

Colour rgb(int r, int g, int b, float a = 1) { return {float(r) / 255.f, float(g) / 255.f, float(b) / 255.f, a}; }

}  // namespace

Skin skin_from_key(std::string_view key) {
    auto k = lower_ascii(text::trim(key));
    if (k == "aurora") return Skin::Aurora;
    if (k == "paper") return Skin::Paper;
    if (k == "neon") return Skin::Neon;
    return Skin::Slate;
}

std::string_view skin_key(Skin skin) {
    switch (skin) {
        case Skin::Aurora: return "aurora";
        case Skin::Paper: return "paper";
        case Skin::Neon: return "neon";
        default: return "slate";
    }
}

std::optional<int64_t> stamp(std::string_view s) {
    auto colon = s.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto minutes = media::decimal(s.substr(0, colon));
    auto seconds = media::decimal(s.substr(colon + 1));
    if (!minutes || !seconds) return std::nullopt;
    return media::to_i64(*seconds * 1000.0 + *minutes * 60000.0);
}

std::string lyric_line(std::string_view lyric_text, int64_t position) {
    auto lyric = text::trim(lyric_text);
    if (lyric.empty()) return {};
    if (lyric.find('[') == std::string_view::npos) {
        std::string plain(lyric);
        for (auto& c : plain)
            if (c == '\n' || c == '\r') c = ' ';
        return plain;
    }
    auto lines = trimmed_lines(lyric);
    std::optional<std::string> current;
    for (auto line : lines) {
        auto close = line.find(']');
        auto at = leading_stamp(line, close);
        if (!at) continue;
        if (*at > position) break;
        current = std::string(text::trim(line.substr(close + 1)));
    }
    if (current) return *current;
    for (auto line : lines) {
        auto close = line.find(']');
        if (close == std::string_view::npos) continue;
        auto rest = text::trim(line.substr(close + 1));
        if (!rest.empty()) return std::string(rest);
    }
    return {};
}

std::vector<Row> lyric_rows(std::string_view lyric) {
    std::vector<Row> rows;
    for (auto line : trimmed_lines(lyric)) {
        auto close = line.find(']');
        if (close == std::string_view::npos || close + 1 >= line.size()) continue;
        auto at = leading_stamp(line, close);
        if (!at) continue;
        rows.push_back({*at, std::string(text::trim(line.substr(close + 1)))});
    }
    return rows;
}

std::optional<Colour> dominant(std::string_view image_bytes) {
    // A colour needs no more pixels than a cover is drawn with.
    auto picture = shot::decode(image_bytes, picture::PICTURE_PIXELS, 512);
    if (!picture) return std::nullopt;
    const uint32_t side = std::min(picture->width, picture->height);
    const uint32_t left = (picture->width - side) / 2, top = (picture->height - side) / 2;
    // Shrinking N pixels to one with a triangle filter weighs each pixel by
    // its distance from the centre, over a support as wide as the square.
    std::vector<double> weight(side);
    double total = 0;
    for (uint32_t i = 0; i < side; ++i) {
        double d = std::abs((double(i) + 0.5) - double(side) / 2.0) / double(side);
        weight[i] = std::max(0.0, 1.0 - d);
        total += weight[i];
    }
    double sum[3] = {0, 0, 0};
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            const uint8_t* px = &picture->rgba[(size_t(top + y) * picture->width + left + x) * 4];
            double w = weight[x] * weight[y];
            for (int c = 0; c < 3; ++c) sum[c] += w * px[c];
        }
    auto channel = [&](int c) {
        double v = std::round(sum[c] / (total * total));
        return float(std::clamp(v, 0.0, 255.0) / 255.0);
    };
    return Colour{channel(0), channel(1), channel(2), 1};
}

std::string clock_ms(int64_t ms) {
    const int64_t a = ms + 500;
    const int64_t secs = a / 1000;
    if (a >= 3'600'000) return fmt::format("{}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
    return fmt::format("{}:{:02}", secs / 60, secs % 60);
}

State State::from_settings() {
    const auto& p = config::get().player;
    State s;
    s.skin = skin_from_key(p.skin);
    s.collapsed = p.collapsed;
    s.docked = p.dock == "panel";
    return s;
}

bool State::accept(std::optional<media::Detail> record, Instant now) {
    if (record && (record->none || record->heading().empty())) record.reset();
    if (!record) {
        bool changed = detail.has_value();
        detail.reset();
        sampled_at = now;
        return changed;
    }
    auto key = fmt::format("{}|{}|{}", record->pkg, record->title, record->art);
    if (key != track_key) {
        track_key = key;
        hidden = false;
    }
    bool changed = !detail || !(*detail == *record);
    detail = std::move(record);
    sampled_at = now;
    return changed;
}

void State::set_art(const std::string& key, std::string png) {
    if (key == art_key && art) return;
    auto c = dominant(png);
    set_art(key, std::move(png), c);
}

void State::set_art(const std::string& key, std::string png, std::optional<Colour> c) {
    if (key == art_key && art) return;
    colour = c;
    static std::atomic<uint64_t> next_id{1};
    art = std::make_shared<const Art>(Art{std::move(png), next_id++});
    art_key = key;
}

std::optional<int64_t> State::estimate(Instant now) const {
    if (!detail) return std::nullopt;
    float elapsed = sampled_at ? float(ms_since(*sampled_at, now)) : 0.f;
    int64_t advance = 0;
    if (detail->spd > 0 && detail->playing) {
        float product = elapsed * detail->spd;
        if (!std::isnan(product)) advance = media::to_i64(double(product));
    }
    return detail->pos + advance;
}

std::string State::heading() const { return detail ? detail->heading() : std::string(); }

std::string State::artist_line() const {
    if (!detail) return {};
    return detail->artist.empty() ? detail->pkg : detail->artist;
}

std::string State::total_clock() const {
    if (!detail || detail->dur <= 0) return "--:--";
    return clock_ms(detail->dur);
}

std::string State::elapsed_clock(Instant now) const {
    auto e = estimate(now);
    return clock_ms(e && *e > 0 ? *e : 0);
}

std::optional<float> State::fraction(Instant now) const {
    if (!detail || detail->dur <= 0) return std::nullopt;
    int64_t e = std::max<int64_t>(0, *estimate(now));
    return std::min(1.0f, float(double(e) / double(detail->dur)));
}

std::string State::lyric(Instant now) const {
    if (!detail) return {};
    if (!detail->line.empty()) return detail->line;
    return lyric_line(detail->lyric, std::max<int64_t>(0, *estimate(now)));
}

bool State::has_lyrics() const { return detail && lyric_rows(detail->lyric).size() > 1; }

bool State::visible() const { return detail && !detail->none && !detail->heading().empty() && !hidden; }

bool State::floating() const { return visible() && !docked; }

std::optional<size_t> State::row_index(Instant now) const {
    if (!detail) return std::nullopt;
    auto rows = lyric_rows(detail->lyric);
    if (rows.size() < 2) return std::nullopt;
    int64_t e = std::max<int64_t>(0, *estimate(now));
    for (size_t i = rows.size(); i-- > 0;)
        if (rows[i].at <= e) return i;
    return size_t(0);
}

void State::sync_row(Instant now) {
    auto index = row_index(now);
    if (index != synced_row) {
        synced_row = index;
        row_changed = now;
    }
}

float State::row_fade(Instant now) const { return std::min(1.0f, float(ms_since(row_changed, now)) / 220.0f); }

std::pair<std::vector<std::pair<std::string, bool>>, float> State::lyric_scroll(Instant now) const {
    if (!detail) return {{}, 1.0f};
    auto rows = lyric_rows(detail->lyric);
    if (rows.size() < 2) return {{}, 1.0f};
    size_t c = row_index(now).value_or(0);
    size_t first = c >= 2 ? c - 2 : 0;
    std::vector<std::pair<std::string, bool>> list;
    for (size_t i = first; i < first + 4; ++i) list.emplace_back(i < rows.size() ? rows[i].text : "", i == c);
    return {list, std::min(1.0f, float(ms_since(row_changed, now)) / 180.0f)};
}

// ---- the floating card ------------------------------------------------------

Point card_size(bool collapsed, bool has_lyrics) {
    if (collapsed) return {300, 64};
    return {460, has_lyrics ? 224.f : 200.f};
}

namespace {

Point room_for(Point window, Point size) {
    return {std::max(window.x, 320.f) - size.x, std::max(window.y, 220.f) - size.y};
}

float keep_inside(float v, float room) {
    if (std::isnan(v) || v < 0) v = 0;
    return std::min(v, std::max(0.f, room));
}

}  // namespace

Rect card_rect(Point window, std::optional<Point> saved, bool collapsed, bool has_lyrics) {
    auto size = card_size(collapsed, has_lyrics);
    auto room = room_for(window, size);
    Point corner = saved ? *saved : Point{room.x - 28, room.y - 100};
    return {keep_inside(corner.x, room.x), keep_inside(corner.y, room.y), size.x, size.y};
}

Point drag_corner(Point window, Point pointer, Point grab, bool collapsed) {
    auto room = room_for(window, card_size(collapsed, false));
    return {keep_inside(pointer.x - grab.x, room.x), keep_inside(pointer.y - grab.y, room.y)};
}

std::optional<Point> resized_corner(std::optional<Point> saved, Point old_window, Point new_window) {
    if (!saved || old_window.x <= 1 || old_window.y <= 1 || old_window == new_window) return std::nullopt;
    return Point{saved->x * new_window.x / old_window.x, saved->y * new_window.y / old_window.y};
}

std::pair<int64_t, int64_t> saved_setting(Point corner) {
    return {int64_t(round_half_away(corner.x)), int64_t(round_half_away(corner.y))};
}

std::optional<Point> corner_from_settings(int64_t x, int64_t y) {
    if (x < 0 || y < 0) return std::nullopt;
    return Point{float(x), float(y)};
}

// ---- skins --------------------------------------------------------------------

SkinColours skin_colours(Skin skin, std::optional<Colour> art_colour) {
    const Colour white = rgb(255, 255, 255);
    auto wa = [&](float a) { return Colour{1, 1, 1, a}; };
    SkinColours c;
    switch (skin) {
        case Skin::Slate:
            c = {rgb(28, 35, 48), rgb(16, 21, 30), wa(0.07f), rgb(0, 0, 0, 0.45f), rgb(240, 244, 250),
                 rgb(120, 132, 152), rgb(136, 147, 166), rgb(61, 220, 132), rgb(79, 143, 247), wa(0.1f),
                 rgb(122, 162, 240), rgb(108, 158, 240, 0.9f), rgb(146, 158, 178), rgb(200, 210, 226),
                 rgb(63, 126, 240), white};
            break;
        case Skin::Aurora: {
            Colour base = rgb(24, 20, 26);
            if (art_colour) {
                base = {base.r + (art_colour->r - base.r) * 0.34f, base.g + (art_colour->g - base.g) * 0.34f,
                        base.b + (art_colour->b - base.b) * 0.34f, 1};
            }
            c = {base, rgb(9, 11, 17), wa(0.08f), rgb(0, 0, 0, 0.5f), white, wa(0.65f), wa(0.8f),
                 rgb(61, 220, 132), wa(0.96f), wa(0.24f), wa(0.72f), wa(0.6f), wa(0.78f), wa(0.92f), wa(0.96f),
                 rgb(16, 20, 32)};
            break;
        }
        case Skin::Paper:
            c = {white, white, rgb(0, 0, 0, 0.06f), rgb(16, 20, 28, 0.24f), rgb(17, 19, 24), rgb(140, 145, 154),
                 rgb(132, 138, 148), rgb(38, 190, 108), rgb(23, 25, 29), rgb(0, 0, 0, 0.06f), rgb(92, 98, 110),
                 rgb(30, 34, 40, 0.55f), rgb(128, 133, 142), rgb(40, 44, 52), rgb(17, 19, 23), white};
            break;
        case Skin::Neon:
            c = {rgb(15, 20, 36), rgb(10, 13, 26), wa(0.06f), rgb(80, 60, 216, 0.38f), rgb(240, 244, 255),
                 rgb(150, 162, 200), rgb(160, 172, 208), rgb(61, 220, 132), rgb(124, 142, 255), wa(0.11f),
                 rgb(140, 165, 255), rgb(130, 150, 255, 0.9f), rgb(170, 182, 214), rgb(210, 220, 248),
                 rgb(108, 126, 255), white};
            c.glow = true;
            break;
    }
    return c;
}

// ---- the phone's media keys -------------------------------------------------

std::string seek_key_command(int32_t step) {
    return step >= 0 ? "cmd media_session dispatch fast-forward" : "cmd media_session dispatch rewind";
}

std::optional<std::string> named_key_command(std::string_view key) {
    for (std::string_view known : {"previous", "play-pause", "next", "rewind", "fast-forward"})
        if (key == known) return fmt::format("cmd media_session dispatch {}", known);  // shell-safe(known): the names above
    return std::nullopt;
}

void send_key(const std::string& serial, const std::string& command) { adb::adb(serial, {"shell", command}); }

}  // namespace player
