// The phone's media session and the feeder that stands in for the pushed
// media feed program: `app_process ... vorn.MediaFeed` prints one line built
// from state/media_session (a kv file), with the position running on while
// playing; `cmd media_session dispatch KEY` changes that session.

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "tools.hpp"

namespace tools {

namespace {

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

long long number(const sim::KeyValues& kv, const char* key) {
    return std::atoll(sim::kv_get(kv, key).value_or("0").c_str());
}

// Where the session is now: the stored position plus the time since, while playing.
long long position(const sim::KeyValues& kv) {
    long long pos = number(kv, "pos");
    if (number(kv, "playing")) pos += now_ms() - number(kv, "at_ms");
    long long dur = number(kv, "dur");
    if (dur > 0 && pos > dur) pos = dur;
    return pos < 0 ? 0 : pos;
}

std::string escape(const std::string& s) {
    std::string o;
    for (unsigned char c : s) {
        switch (c) {
            case '\\': o += "\\\\"; break;
            case '"': o += "\\\""; break;
            case '\r': o += "\\r"; break;
            case '\n': o += "\\n"; break;
            case '\t': o += "\\t"; break;
            default: o += c < 0x20 ? ' ' : char(c);
        }
    }
    return o;
}

// minutes:seconds in milliseconds, -1 when unreadable.
long long tag_ms(const std::string& t) {
    auto colon = t.find(':');
    if (colon == std::string::npos) return -1;
    char* end = nullptr;
    std::string m = sim::trim(t.substr(0, colon)), s = sim::trim(t.substr(colon + 1));
    long long minutes = std::strtoll(m.c_str(), &end, 10);
    if (m.empty() || *end) return -1;
    double seconds = std::strtod(s.c_str(), &end);
    if (s.empty() || *end) return -1;
    return minutes * 60000 + (long long)(seconds * 1000);
}

std::string line_at(const std::string& lyric, long long pos) {
    if (lyric.empty()) return "";
    if (lyric.find('[') == std::string::npos) {
        std::string one = lyric;
        for (auto& c : one)
            if (c == '\n' || c == '\r') c = ' ';
        one = sim::trim(one);
        return one.substr(0, 120);
    }
    std::string current, opening;
    bool found = false;
    for (auto raw : sim::split(lyric, '\n')) {
        auto line = sim::trim(raw);
        auto close = line.find(']');
        if (line.empty() || line[0] != '[' || close == std::string::npos) continue;
        auto text = sim::trim(line.substr(close + 1));
        if (opening.empty()) opening = text;
        long long at = tag_ms(line.substr(1, close - 1));
        if (at < 0) continue;
        if (at > pos) break;
        current = text;
        found = true;
    }
    return found ? current : opening;
}

}  // namespace

int media_feed() {
    auto given = phone().state_dir() / "media_feed.json";
    if (auto line = sim::read_file(given)) {
        out(sim::trim(*line) + "\n");
        return 0;
    }
    auto kv = sim::read_kv(phone().state_dir() / "media_session");
    if (kv.empty()) {
        out("{\"ok\":1,\"none\":1}\n");
        return 0;
    }
    auto text = [&](const char* k) { return escape(sim::kv_get(kv, k).value_or("")); };
    long long pos = position(kv);
    std::string lyric = sim::kv_get(kv, "lyric").value_or("");
    out("{\"ok\":1,\"pkg\":\"" + text("pkg") + "\",\"title\":\"" + text("title") + "\",\"artist\":\"" +
        text("artist") + "\",\"album\":\"" + text("album") + "\",\"dur\":" + std::to_string(number(kv, "dur")) +
        ",\"pos\":" + std::to_string(pos) + ",\"spd\":1.0,\"playing\":" + (number(kv, "playing") ? "1" : "0") +
        ",\"seek\":1,\"speed\":0,\"line\":\"" + escape(line_at(lyric, pos)) + "\",\"lyric\":\"" + escape(lyric) +
        "\",\"art\":\"" + text("art") + "\",\"artw\":" + std::to_string(number(kv, "artw")) + "}\n");
    return 0;
}

void media_dispatch(const std::string& key) {
    auto path = phone().state_dir() / "media_session";
    auto kv = sim::read_kv(path);
    if (kv.empty()) return;
    long long pos = position(kv);
    bool playing = number(kv, "playing") != 0;
    if (key == "play-pause") playing = !playing;
    else if (key == "fast-forward") pos += 15000;
    else if (key == "rewind") pos = pos > 15000 ? pos - 15000 : 0;
    else if (key == "next" || key == "previous") pos = 0;
    else return;
    sim::kv_set(kv, "pos", std::to_string(pos));
    sim::kv_set(kv, "at_ms", std::to_string(now_ms()));
    sim::kv_set(kv, "playing", playing ? "1" : "0");
    sim::write_kv(path, kv);
}

}  // namespace tools
