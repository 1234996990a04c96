#pragma once
// What the phone is playing: the media feed program's line read into a
// record, and the fallback reading of `dumpsys media_session`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace media {

struct NowPlaying {
    std::string package;
    std::string title;
    std::string artist;
    int64_t position = 0;
    float speed = 0;
    bool playing = false;

    friend bool operator==(const NowPlaying&, const NowPlaying&) = default;
};

struct Detail {
    std::string pkg, title, artist, album, line, lyric, art;
    int64_t dur = 0;
    int64_t pos = 0;
    float spd = 0;
    uint32_t artw = 0;
    bool playing = false, seek = false, speed = false, none = false;

    NowPlaying to_session() const;
    // The title, else the last dotted part of the package.
    std::string heading() const;

    friend bool operator==(const Detail&, const Detail&) = default;
};

// A whole text (trimmed) as a decimal number; none when it is not one.
std::optional<double> decimal(std::string_view s);
// Toward zero into 64 bits, saturating; not-a-number gives 0.
int64_t to_i64(double v);

std::optional<Detail> detail(std::string_view text);
std::optional<std::string> raw(std::string_view text, std::string_view key);
std::string text(std::string_view line, std::string_view key);

std::vector<NowPlaying> parse(std::string_view dumpsys);
std::optional<NowPlaying> now_playing(std::string_view dumpsys);
std::optional<int64_t> number_after(std::string_view text, std::string_view marker);
bool looks_like_url(std::string_view text);

}  // namespace media

// One sample: the feed program's record, else the dumpsys fallback's session.
std::pair<std::optional<media::NowPlaying>, std::optional<media::Detail>> read_media(const std::string& serial);
