#include "media/video.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/helpers.hpp"
#include "base/proc.hpp"
#include "base/shell_quote.hpp"
#include "base/text.hpp"
#include "files/files.hpp"
#include "link/adb.hpp"
#include "media/media.hpp"
#include "media/viewer.hpp"

namespace video {

namespace {

constexpr uint64_t PHONE_LIMIT = 536'870'912;
// ffprobe answers within seconds even for large files; a hung one must not
// hold the job forever.
constexpr std::chrono::seconds PROBE_TIMEOUT{60};

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string extension_of(std::string_view path) {
    auto lower = lower_ascii(path);
    auto dot = lower.rfind('.');
    return dot == std::string::npos ? lower : lower.substr(dot + 1);
}

std::optional<uint64_t> unsigned_number(std::string_view text, uint64_t most) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t next = v * 10 + uint64_t(c - '0');
        if (next / 10 != v) return std::nullopt;
        v = next;
    }
    if (v > most) return std::nullopt;
    return v;
}

std::optional<double> float_number(std::string_view text) { return media::decimal(text); }

uint32_t saturate_u32(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return uint32_t(v);
}

// "key=value" lines of a probe; the key trimmed too when asked.
template <class F>
void each_pair(std::string_view output, bool trim_key, F&& take) {
    const std::string text = text::lossy_utf8(output);
    for (auto line : text::lines(text)) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto key = line.substr(0, eq);
        if (trim_key) key = text::trim(key);
        take(std::string(key), std::string(text::trim(line.substr(eq + 1))));
    }
}

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

std::atomic<uint64_t> next_frame_id{1};

bool read_exactly(int fd, uint8_t* into, size_t n) {
    while (n > 0) {
        ssize_t got = ::read(fd, into, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        n -= size_t(got);
    }
    return true;
}

Result<std::filesystem::path> fetch_phone_file(const std::string& serial, const std::string& path) {
    if (serial.empty()) return fail("手机没有连接，打不开手机上的文件");
    if (!files::allowed(path)) return fail("这个路径不在可浏览的范围内");
    auto said = adb::adb(serial, {"shell", fmt::format("stat -c %s {}", files::quote(path))});
    auto size = unsigned_number(text::trim(said), UINT64_MAX);
    if (!size) return fail("读不到视频的大小");
    if (*size > PHONE_LIMIT) return fail("文件超过 512 MB，先用「下载」存到电脑再打开");
    const auto dir = cache_dir();
    if (dir.empty()) return fail("没有可用的缓存目录");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const auto name = cache_name(path, *size);
    const auto cached = dir / name;
    if (std::filesystem::is_regular_file(cached, ec) && std::filesystem::file_size(cached, ec) == *size && !ec)
        return cached;
    const auto partial = dir / partial_name(name);
    std::filesystem::remove(partial, ec);
    adb::adb(serial, {"pull", path, adb::local_operand(partial.string())});
    ec.clear();
    if (std::filesystem::is_regular_file(partial, ec) && std::filesystem::file_size(partial, ec) == *size && !ec) {
        std::filesystem::rename(partial, cached, ec);
        if (ec) return fail(fmt::format("缓存文件失败：{}", ec.message()));
        return cached;
    }
    std::filesystem::remove(partial, ec);
    return fail("文件下载失败");
}

Result<Prepared> prepare_audio(Prepared p, const std::filesystem::path& ffprobe) {
    auto run = proc::run({ffprobe.string(), "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=codec_name,sample_rate,channels,bit_rate:format=duration,bit_rate:format_tags=title,"
                          "artist,album",
                          "-of", "default=noprint_wrappers=1", p.path.string()},
                         {.timeout = PROBE_TIMEOUT});
    if (!run.success()) return fail("这个文件里没有可播放的音视频轨");
    auto [track, duration] = parse_track_probe(run.out);
    if (track.codec.empty()) return fail("这个文件里没有可播放的音视频轨");
    p.track = std::move(track);
    p.duration = std::isfinite(duration) && duration > 0 ? duration : 0;
    p.has_audio = p.audio_only = true;
    p.width = p.height = 0;
    p.fps = 0;
    p.aspect = 1.7f;
    p.audio_note = p.audio_out != AudioOut::None ? "本机播放" : "静音（本机没有音频输出）";
    return p;
}

}  // namespace

namespace {

// PATH's folders, then the usual places a desktop started with a short PATH misses.
std::vector<std::filesystem::path> tool_folders() {
    std::vector<std::filesystem::path> folders;
    if (const char* path = std::getenv("PATH")) {
        std::string_view list(path);
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string_view::npos) end = list.size();
            folders.emplace_back(std::string(list.substr(start, end - start)));
            start = end + 1;
        }
    }
    const char* home = std::getenv("HOME");
    folders.push_back(std::filesystem::path(home ? home : ".") / ".local/bin");
    folders.emplace_back("/usr/local/bin");
    folders.emplace_back("/usr/bin");
    return folders;
}

bool is_tool(const std::filesystem::path& candidate) {
    std::error_code ec;
    return std::filesystem::is_regular_file(candidate, ec);
}

// Whether this pw-cat plays raw samples from its input ("--raw"): older
// ones read only sound files, and would end at once on the player's pipe.
bool plays_raw(const std::filesystem::path& pw_cat) {
    static std::mutex lock;
    static std::map<std::string, bool> known;
    std::lock_guard g(lock);
    if (auto it = known.find(pw_cat.string()); it != known.end()) return it->second;
    auto help = proc::run({pw_cat.string(), "--help"}, {.input = std::string(), .timeout = std::chrono::seconds(5)});
    const bool raw = (help.out + help.err).find("--raw") != std::string::npos;
    known[pw_cat.string()] = raw;
    return raw;
}

}  // namespace

std::optional<std::filesystem::path> find_tool(std::string_view name) {
    for (auto& folder : tool_folders())
        if (is_tool(folder / std::string(name))) return folder / std::string(name);
    return std::nullopt;
}

bool is_video(std::string_view path) {
    auto ext = extension_of(path);
    for (std::string_view e : {"ts", "mp4", "m4v", "mov", "mkv", "avi", "mpg", "3gp", "flv", "wmv", "ogv", "webm", "m2ts",
                               "mpeg"})
        if (ext == e) return true;
    return false;
}

bool is_audio(std::string_view path) {
    auto ext = extension_of(path);
    for (std::string_view e : {"mp3", "m4a", "m4b", "aac", "ogg", "oga", "wav", "wma", "amr", "ape", "mka", "aif", "ac3",
                               "dts", "flac", "opus", "aiff", "alac"})
        if (ext == e) return true;
    return false;
}

std::string sanitize(std::string_view name) {
    std::string out;
    size_t i = 0;
    while (i < name.size()) {
        unsigned char c = uint8_t(name[i]);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
        out += keep ? char(c) : '_';
        // One "_" per character, however many bytes it takes.
        i += c < 0x80 ? 1 : std::max<size_t>(1, utf8_char_length(name.substr(i)));
    }
    return out;
}

uint64_t siphash13(std::string_view bytes) {
    uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
             v3 = 0x7465646279746573ULL;
    auto round = [&] {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    const size_t whole = bytes.size() / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t m = 0;
        for (int b = 0; b < 8; ++b) m |= uint64_t(uint8_t(bytes[i + size_t(b)])) << (8 * b);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    uint64_t last = uint64_t(bytes.size() & 0xff) << 56;
    for (size_t i = whole; i < bytes.size(); ++i) last |= uint64_t(uint8_t(bytes[i])) << (8 * (i - whole));
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

std::string cache_name(std::string_view phone_path, uint64_t size) {
    std::string fed(phone_path);
    fed += '\xff';
    for (int b = 0; b < 8; ++b) fed += char((size >> (8 * b)) & 0xff);
    auto base = sanitize(viewer::name_of(phone_path));
    return fmt::format("{:016x}-{}", siphash13(fed), base.empty() ? "video" : base);
}

std::string partial_name(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::string(name) + ".part";
    return std::string(name.substr(0, dot)) + ".part";
}

std::filesystem::path cache_dir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg) return std::filesystem::path(xdg) / "android-vorn" / "viewer";
    if (home) return std::filesystem::path(home) / ".cache" / "android-vorn" / "viewer";
    // No home to cache in: a private folder of this process, never a fixed
    // name in the shared temporary folder. Empty when none can be made.
    static const std::filesystem::path own = [] {
        std::error_code ec;
        auto base = std::filesystem::temp_directory_path(ec);
        std::string pattern = ((ec ? std::filesystem::path("/tmp") : base) / "android-vorn-viewer-XXXXXX").string();
        return ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
    }();
    return own;
}

PictureProbe parse_picture_probe(std::string_view output) {
    PictureProbe p;
    each_pair(output, false, [&](const std::string& key, const std::string& value) {
        if (key == "width") p.width = uint32_t(unsigned_number(value, UINT32_MAX).value_or(0));
        else if (key == "height") p.height = uint32_t(unsigned_number(value, UINT32_MAX).value_or(0));
        else if (key == "rotation") p.rotation = float_number(value).value_or(0);
        else if (key == "duration") p.duration = float_number(value).value_or(0);
        else if (key == "r_frame_rate") {
            auto slash = value.find('/');
            auto den = slash == std::string::npos ? std::nullopt : float_number(value.substr(slash + 1));
            if (den && *den > 0) p.fps = float_number(value.substr(0, slash)).value_or(0) / *den;
            else p.fps = float_number(value).value_or(0);
        } else if (key == "sample_aspect_ratio") {
            auto colon = value.find(':');
            p.sample_aspect = 1;
            if (colon != std::string::npos) {
                double num = float_number(value.substr(0, colon)).value_or(1);
                double den = float_number(value.substr(colon + 1)).value_or(1);
                if (num > 0 && den > 0) p.sample_aspect = num / den;
            }
        }
    });
    return p;
}

std::string codec_label(std::string_view codec) {
    static const std::pair<std::string_view, std::string_view> labels[] = {
        {"mp3", "MP3"},        {"aac", "AAC"},         {"ac3", "AC3"},         {"eac3", "E-AC3"},
        {"dts", "DTS"},        {"mp2", "MP2"},         {"flac", "FLAC"},       {"opus", "Opus"},
        {"alac", "ALAC"},      {"vorbis", "Vorbis"},   {"wmav1", "WMA"},       {"wmav2", "WMA"},
        {"wmapro", "WMA"},     {"amr_nb", "AMR"},      {"amr_wb", "AMR"},      {"pcm_u8", "PCM/WAV"},
        {"pcm_s16le", "PCM/WAV"}, {"pcm_s24le", "PCM/WAV"}, {"pcm_s32le", "PCM/WAV"}, {"pcm_f32le", "PCM/WAV"},
    };
    for (auto& [name, label] : labels)
        if (codec == name) return std::string(label);
    return std::string(codec);
}

std::pair<Track, double> parse_track_probe(std::string_view output) {
    Track t;
    double duration = 0;
    each_pair(output, true, [&](const std::string& key, const std::string& value) {
        if (key == "codec_name") t.codec = codec_label(value);
        else if (key == "sample_rate") t.sample_rate = uint32_t(unsigned_number(value, UINT32_MAX).value_or(0));
        else if (key == "channels") t.channels = uint32_t(unsigned_number(value, UINT32_MAX).value_or(0));
        else if (key == "bit_rate") {
            auto rate = unsigned_number(value, UINT64_MAX);
            if (rate && *rate != 0) t.kbps = uint32_t(std::min<uint64_t>(*rate / 1000, UINT32_MAX));
        } else if (key == "duration") duration = float_number(value).value_or(0);
        else if (key == "title" || key == "TAG:title") t.title = value;
        else if (key == "album" || key == "TAG:album") t.album = value;
        else if (key == "artist" || key == "TAG:artist" || key == "TAG:album_artist") t.artist = value;
    });
    return {t, duration};
}

Geometry geometry(uint32_t width, uint32_t height, double sample_aspect, double rotation) {
    double dw = std::round(double(width) * sample_aspect), dh = double(height);
    double r = std::isnan(rotation) ? 0 : std::round(rotation);
    int64_t turn = int64_t(std::clamp(r, -2147483648.0, 2147483647.0));
    if (((turn % 180) + 180) % 180 == 90) std::swap(dw, dh);
    const uint32_t disp_w = saturate_u32(std::max(dw, 2.0)), disp_h = saturate_u32(std::max(dh, 2.0));
    Geometry g;
    g.aspect = float(disp_w) / float(disp_h);
    auto side = [](uint32_t display, float s) {
        float v = std::round(float(display) * s);
        return std::max<uint32_t>(2, saturate_u32(double(v)));
    };
    float s = std::min(720.0f / float(disp_h), 1.0f);
    uint32_t w = side(disp_w, s), h = side(disp_h, s);
    if (uint64_t(w) * h > 500'000) {
        s = s * std::sqrt(500'000.0f / float(uint64_t(w) * h));
        w = side(disp_w, s);
        h = side(disp_h, s);
    }
    g.width = w & ~1u;
    g.height = h & ~1u;
    return g;
}

Result<Prepared> prepare(const std::string& serial, const std::string& path) {
    Prepared p;
    auto ffmpeg = find_tool("ffmpeg");
    if (!ffmpeg) return fail("播放需要 ffmpeg（PATH 里没找到）");
    auto ffprobe = find_tool("ffprobe");
    if (!ffprobe) return fail("播放需要 ffprobe（PATH 里没找到）");
    p.ffmpeg = *ffmpeg;
    // pw-cat wherever it is on the search path (one that plays raw samples);
    // paplay only without it.
    for (auto [name, kind] : {std::pair{"pw-cat", AudioOut::PwCat}, std::pair{"paplay", AudioOut::Paplay}}) {
        for (auto& folder : tool_folders())
            if (is_tool(folder / name) && (kind != AudioOut::PwCat || plays_raw(folder / name))) {
                p.audio_out = kind;
                p.audio_program = folder / name;
                break;
            }
        if (p.audio_out != AudioOut::None) break;
    }
    if (viewer::looks_like_phone_path(path)) {
        auto local = fetch_phone_file(serial, path);
        if (!local) return fail(local.error());
        p.path = *local;
    } else {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return fail(fmt::format("找不到文件 {}", path));
        p.path = path;
    }
    p.name = viewer::name_of(path);

    auto run = proc::run({ffprobe->string(), "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height,r_frame_rate,sample_aspect_ratio:stream_side_data=rotation:format="
                          "duration",
                          "-of", "default=noprint_wrappers=1", p.path.string()},
                         {.timeout = PROBE_TIMEOUT});
    auto probe = run.success() ? parse_picture_probe(run.out) : PictureProbe{};
    if (probe.width == 0 || probe.height == 0) return prepare_audio(std::move(p), *ffprobe);

    double sar = std::isfinite(probe.sample_aspect) && probe.sample_aspect > 0 ? probe.sample_aspect : 1;
    p.fps = std::isfinite(probe.fps) && probe.fps > 0 ? probe.fps : 25;
    p.duration = std::isfinite(probe.duration) && probe.duration > 0 ? probe.duration : 0;
    auto g = geometry(probe.width, probe.height, sar, probe.rotation);
    p.width = g.width;
    p.height = g.height;
    p.aspect = g.aspect;
    auto audio = proc::run({ffprobe->string(), "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=index", "-of", "csv=p=0", p.path.string()},
                           {.timeout = PROBE_TIMEOUT});
    p.has_audio = audio.started && !audio.timed_out && !text::trim(audio.out).empty();
    p.audio_note = !p.has_audio                       ? "无音轨"
                   : p.audio_out != AudioOut::None ? "有声"
                                                   : "静音（本机没有音频输出）";
    return p;
}

// ---- playback -------------------------------------------------------------------

std::string clock_text(double seconds) {
    const uint64_t s = seconds > 0 && std::isfinite(seconds) ? uint64_t(seconds) : 0;
    if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
    return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

std::vector<std::string> frame_args(const Prepared& p, double start) {
    return {"-v",  "error", "-nostdin", "-re", "-ss", fmt::format("{:.3f}", start), "-i", p.path.string(), "-an",
            "-vf", fmt::format("scale={}:{}:force_original_aspect_ratio=decrease:flags=bilinear,pad={}:{}:(ow-iw)/2:(oh-ih)/"
                               "2:color=black",
                               p.width, p.height, p.width, p.height),
            "-pix_fmt", "rgba", "-f", "rawvideo", "-"};
}

std::vector<std::string> audio_args(const Prepared& p, double start) {
    return {"-v", "error", "-nostdin", "-ss", fmt::format("{:.3f}", start), "-i", p.path.string(), "-vn", "-f",
            "s16le", "-ar", "48000", "-ac", "2", "-"};
}

std::vector<std::string> output_args(AudioOut out) {
    if (out == AudioOut::PwCat) return {"-p", "-a", "--format", "s16", "--rate", "48000", "--channels", "2", "-"};
    return {"--raw", "--rate=48000", "--channels=2", "--format=s16le"};
}

void stop_run(Run& run) {
    run.stop = true;
    {
        std::lock_guard guard(run.child_lock);
        if (run.child) {
            run.child->kill();
            run.child->wait();
            run.child.reset();
        }
    }
    std::lock_guard guard(run.audio_lock);
    if (run.audio) {
        auto& [decoder, output] = *run.audio;
        output.kill();
        output.wait();
        decoder.kill();
        decoder.wait();
        run.audio.reset();
    }
}

void spawn_frames(const Prepared& prepared, std::shared_ptr<Run> run, double start) {
    std::thread([p = prepared, run, start] {
        std::vector<std::string> argv{p.ffmpeg.string()};
        for (auto& a : frame_args(p, start)) argv.push_back(std::move(a));
        int fd = -1;
        {
            // The decoder starts under the child lock: a stop either comes
            // first and nothing starts, or waits for the child and ends it
            // itself, so no decoder outlives the player that closed.
            std::lock_guard guard(run->child_lock);
            if (run->stop) {
                run->done = true;
                return;
            }
            std::string why;
            auto child = proc::spawn(argv, {.in = proc::Stream::discard, .out = proc::Stream::pipe}, &why);
            if (!child) {
                std::lock_guard error_guard(run->error_lock);
                run->error = fmt::format("ffmpeg 没能启动：{}", why);
                run->done = true;
                return;
            }
            fd = child->take_out();
            if (fd < 0) {
                child->kill();
                child->wait();
                run->done = true;
                return;
            }
            run->child = std::move(*child);
        }
        const double fps = std::max(1.0, p.fps);
        const size_t bytes = size_t(p.width) * p.height * 4;
        for (uint64_t n = 1; !run->stop; ++n) {
            auto buffer = std::make_shared<std::vector<uint8_t>>(bytes);
            if (!read_exactly(fd, buffer->data(), bytes)) break;
            double at = start + double(n) / fps;
            if (p.duration > 0) at = std::min(at, p.duration);
            Frame frame{std::move(buffer), p.width, p.height, at, next_frame_id++};
            std::lock_guard guard(run->frame_lock);
            run->frame = std::move(frame);
        }
        run->done = true;
        ::close(fd);
    }).detach();
}

Player Player::start(Prepared prepared) {
    Player p;
    p.title = prepared.name;
    p.audio_note = prepared.audio_note;
    p.duration = prepared.duration;
    p.status = "正在播放…";
    p.media = std::move(prepared);
    p.run = std::make_shared<Run>();
    p.restart(0);
    return p;
}

Player::~Player() {
    if (run) stop_run(*run);
}

void Player::restart(double start) {
    stop_run(*run);
    run = std::make_shared<Run>();
    playing = true;
    error.reset();
    position = start;
    status = start > 0 ? fmt::format("从 {} 继续", clock_text(start)) : "正在播放…";
    started = std::chrono::steady_clock::now();
    base = start;
    if (!media.audio_only) spawn_frames(media, run, start);
    if (media.audio_out == AudioOut::None || !media.has_audio) return;
    std::vector<std::string> argv{media.ffmpeg.string()};
    for (auto& a : audio_args(media, start)) argv.push_back(std::move(a));
    auto decoder = proc::spawn(argv, {.in = proc::Stream::discard, .out = proc::Stream::pipe});
    if (!decoder) return;
    const int pcm = decoder->take_out();
    if (pcm < 0) return;  // the decoder is killed as it goes out of scope
    std::vector<std::string> out{media.audio_program.string()};
    for (auto& a : output_args(media.audio_out)) out.push_back(std::move(a));
    auto output = proc::spawn(out, {.out = proc::Stream::discard, .in_fd = pcm});
    ::close(pcm);
    if (!output) return;
    std::lock_guard guard(run->audio_lock);
    run->audio.emplace(std::move(*decoder), std::move(*output));
}

double Player::clock_position() const {
    if (!started) return position;
    double p = base + std::chrono::duration<double>(std::chrono::steady_clock::now() - *started).count();
    return duration > 0 ? std::min(p, duration) : p;
}

void Player::poll() {
    auto take_frame = [&] {
        std::optional<Frame> f;
        {
            std::lock_guard guard(run->frame_lock);
            f.swap(run->frame);
        }
        if (f) {
            position = f->at;
            frame = std::move(f);
        }
    };
    take_frame();
    std::optional<std::string> failed;
    {
        std::lock_guard guard(run->error_lock);
        failed.swap(run->error);
    }
    if (failed) {
        error = *failed;
        status = *failed;
        playing = false;
        stop_run(*run);
        return;
    }
    if (!playing) return;
    if (media.audio_only) {
        position = clock_position();
        if (duration > 0 && position >= duration - 0.05) {
            position = duration;
            playing = false;
            status = "播放完毕";
            started.reset();
            stop_run(*run);
        }
        return;
    }
    if (run->done) {
        take_frame();
        playing = false;
        if (duration > 0) position = duration;
        status = "播放完毕";
        started.reset();
        stop_run(*run);
    }
}

void Player::toggle() {
    if (playing) {
        if (media.audio_only) position = clock_position();
        playing = false;
        status = "已暂停";
        started.reset();
        stop_run(*run);
        return;
    }
    if (error) return;
    restart(duration > 0 && position >= duration - 0.05 ? 0 : position);
}

std::string time_text(double position, double duration) {
    return fmt::format("{} / {}", clock_text(position), duration > 0 ? clock_text(duration) : "--:--");
}

float progress(double position, double duration) {
    if (!(duration > 0)) return 0;
    return float(std::clamp(position / duration, 0.0, 1.0));
}

std::string track_line(const Track& t) {
    std::vector<std::string> parts;
    if (!t.codec.empty()) parts.push_back(t.codec);
    if (t.sample_rate != 0)
        parts.push_back(t.sample_rate % 1000 == 0 ? fmt::format("{} kHz", t.sample_rate / 1000)
                                                  : fmt::format("{:.1f} kHz", t.sample_rate / 1000.0));
    if (t.channels == 1) parts.push_back("单声道");
    else if (t.channels == 2) parts.push_back("立体声");
    else if (t.channels != 0) parts.push_back(fmt::format("{} 声道", t.channels));
    if (t.kbps != 0) parts.push_back(fmt::format("{} kbps", t.kbps));
    return fmt::format("{}", fmt::join(parts, " · "));
}

}  // namespace video
