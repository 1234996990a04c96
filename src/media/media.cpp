#include "media/media.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "link/adb.hpp"
#include "media/mediafeed.hpp"

namespace media {

namespace {

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

}  // namespace

std::optional<double> decimal(std::string_view s) {
    std::string t(adb::trim(s));
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return std::nullopt;
    return v;
}

int64_t to_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(v);
}

NowPlaying Detail::to_session() const { return {pkg, title, artist, pos, spd, playing}; }

std::string Detail::heading() const {
    if (!title.empty()) return title;
    auto dot = pkg.rfind('.');
    return dot == std::string::npos ? pkg : pkg.substr(dot + 1);
}

std::optional<std::string> raw(std::string_view text, std::string_view key) {
    auto quoted = fmt::format("\"{}\":", key);
    auto at = text.find(quoted);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = text.substr(at + quoted.size());
    while (!rest.empty() && is_space_byte(rest.front())) rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '"') {
        for (size_t i = 1; i < rest.size(); ++i) {
            if (rest[i] == '\\') {
                ++i;
                continue;
            }
            if (rest[i] == '"') return std::string(rest.substr(1, i - 1));
        }
        return std::nullopt;
    }
    auto end = rest.find_first_of(",}");
    return std::string(adb::trim(rest.substr(0, end)));
}

std::string text(std::string_view line, std::string_view key) {
    auto value = raw(line, key);
    if (!value) return {};
    std::string out;
    for (size_t i = 0; i < value->size(); ++i) {
        char c = (*value)[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= value->size()) break;
        switch (char e = (*value)[i]) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default: out += e;
        }
    }
    return out;
}

std::optional<Detail> detail(std::string_view input) {
    auto trimmed = adb::trim(input);
    auto brace = trimmed.find('{');
    if (brace == std::string_view::npos) return std::nullopt;
    auto line = trimmed.substr(brace);
    if (raw(line, "ok") != "1") return std::nullopt;
    Detail d;
    d.pkg = text(line, "pkg");
    d.title = text(line, "title");
    d.artist = text(line, "artist");
    d.album = text(line, "album");
    d.line = text(line, "line");
    d.lyric = text(line, "lyric");
    d.art = text(line, "art");
    auto number = [&](std::string_view key) { return decimal(raw(line, key).value_or("")); };
    d.dur = to_i64(number("dur").value_or(0));
    d.pos = to_i64(number("pos").value_or(0));
    d.spd = float(number("spd").value_or(0));
    double artw = number("artw").value_or(0);
    d.artw = std::isnan(artw) ? 0 : uint32_t(std::clamp(artw, 0.0, 4294967295.0));
    auto flag = [&](std::string_view key) { return raw(line, key) == "1"; };
    d.playing = flag("playing");
    d.seek = flag("seek");
    d.speed = flag("speed");
    d.none = flag("none");
    if (!d.none && d.pkg.empty() && d.title.empty()) return std::nullopt;
    return d;
}

std::optional<int64_t> number_after(std::string_view text, std::string_view marker) {
    auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = text.substr(at + marker.size());
    size_t n = 0;
    while (n < rest.size() && (rest[n] == '-' || rest[n] == '.' || (rest[n] >= '0' && rest[n] <= '9'))) ++n;
    auto v = decimal(rest.substr(0, n));
    if (!v) return std::nullopt;
    return to_i64(*v);
}

std::vector<NowPlaying> parse(std::string_view dumpsys) {
    std::vector<NowPlaying> list;
    std::optional<NowPlaying> open;
    for (auto raw_line : adb::lines(dumpsys)) {
        auto line = raw_line;
        while (!line.empty() && is_space_byte(line.front())) line.remove_prefix(1);
        if (line.starts_with("package=")) {
            if (open) list.push_back(std::move(*open));
            open = NowPlaying{std::string(adb::trim(line.substr(8))), "", "", 0, 0, false};
            continue;
        }
        if (!open) continue;
        if (line.size() >= 21 && line.starts_with("state=PlaybackState {")) {
            auto rest = line.substr(21);
            open->playing = rest.find("state=PLAYING(3)") != std::string_view::npos ||
                            rest.find("state=3,") != std::string_view::npos ||
                            rest.find("state=3 ") != std::string_view::npos;
            open->position = number_after(rest, "position=").value_or(0);
            auto speed = number_after(rest, "speed=");
            open->speed = speed ? float(*speed) : (open->playing ? 1.0f : 0.0f);
        } else if (line.starts_with("metadata:")) {
            auto at = line.find("description=");
            if (at == std::string_view::npos) continue;
            auto desc = line.substr(at + 12);
            desc = desc.substr(0, desc.find("description="));
            auto comma = desc.find(',');
            std::string title(adb::trim(desc.substr(0, comma)));
            std::string artist;
            if (comma != std::string_view::npos) {
                auto after = desc.substr(comma + 1);
                artist = std::string(adb::trim(after.substr(0, after.find(','))));
            }
            open->title = equals_ignore_case(title, "null") ? "" : title;
            open->artist = equals_ignore_case(artist, "null") ? "" : artist;
        }
    }
    if (open) list.push_back(std::move(*open));
    std::erase_if(list, [](const NowPlaying& n) { return n.package.empty(); });
    std::stable_sort(list.begin(), list.end(), [](const NowPlaying& a, const NowPlaying& b) {
        if (a.playing != b.playing) return a.playing;
        return a.title.size() > b.title.size();
    });
    return list;
}

std::optional<NowPlaying> now_playing(std::string_view dumpsys) {
    for (auto& n : parse(dumpsys))
        if (n.playing || !n.title.empty()) return n;
    return std::nullopt;
}

bool looks_like_url(std::string_view input) {
    std::string t(adb::trim(input));
    if (t.size() <= 9) return false;
    // Unicode white space: the ASCII ones, NEL, NBSP and the U+2000 block and its kin.
    static const std::string_view wide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
                                            "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                            "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
                                            "\u3000"};
    for (char c : t)
        if (is_space_byte(c) || c == '\x1c' || c == '\x1d' || c == '\x1e' || c == '\x1f') return false;
    for (auto w : wide)
        if (t.find(w) != std::string::npos) return false;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    std::string_view rest;
    if (t.starts_with("http://")) rest = std::string_view(t).substr(7);
    else if (t.starts_with("https://")) rest = std::string_view(t).substr(8);
    else return false;
    return rest.size() >= 4 && rest.find('.') != std::string_view::npos;
}

}  // namespace media

std::pair<std::optional<media::NowPlaying>, std::optional<media::Detail>> read_media(const std::string& serial) {
    auto d = mediafeed::read(serial);
    if (!d) return {media::now_playing(adb::adb(serial, {"shell", "dumpsys media_session"})), std::nullopt};
    if (d->none) return {std::nullopt, d};
    if (!d->heading().empty()) return {d->to_session(), d};
    return {std::nullopt, d};
}
