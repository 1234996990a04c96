#pragma once
// The media player's file preparation and playback engine. Preparation
// finds ffmpeg, ffprobe and a sound program, copies a phone file into the
// local cache once per path and size, and probes the picture and sound.
// Playback runs ffmpeg twice: one writes raw RGBA frames at real-time pace
// into a pipe read by a thread of the run, which leaves the newest picture
// in a latest-wins slot for the GUI tick; the other's PCM goes straight
// through a pipe into pw-cat or paplay. Pausing ends every process;
// resuming starts them again at the remembered position.
//
// `prepare` blocks (a job); a Player belongs to the GUI thread, and only its
// Run is shared with the reader thread, each slot behind a lock of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/proc.hpp"
#include "base/result.hpp"

namespace video {

enum class AudioOut { None, PwCat, Paplay };

struct Track {
    std::string codec;
    uint32_t sample_rate = 0;
    uint32_t channels = 0;
    uint32_t kbps = 0;
    std::string title, artist, album;
    friend bool operator==(const Track&, const Track&) = default;
};

struct Prepared {
    std::filesystem::path path;
    std::string name;
    std::string audio_note;
    std::filesystem::path ffmpeg;
    AudioOut audio_out = AudioOut::None;
    std::filesystem::path audio_program;  // the pw-cat or paplay found
    std::optional<Track> track;
    double duration = 0;
    double fps = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    float aspect = 1.7f;
    bool has_audio = false;
    bool audio_only = false;
};

Result<Prepared> prepare(const std::string& serial, const std::string& path);

std::optional<std::filesystem::path> find_tool(std::string_view name);
bool is_video(std::string_view path);
bool is_audio(std::string_view path);
std::string sanitize(std::string_view name);

// ---- the pieces of preparation, pure --------------------------------------------

// SipHash-1-3 with both keys zero.
uint64_t siphash13(std::string_view bytes);
// "{16 hex}-{name}" for a phone path and its size.
std::string cache_name(std::string_view phone_path, uint64_t size);
// The cache name with its extension replaced by "part".
std::string partial_name(std::string_view cache_name);
// XDG_CACHE_HOME or HOME/.cache, then "android-vorn/viewer"; with neither a
// private folder made for this process (empty when none can be made).
std::filesystem::path cache_dir();

struct PictureProbe {
    uint32_t width = 0, height = 0;
    double rotation = 0, duration = 0, fps = 0, sample_aspect = 1;
};
PictureProbe parse_picture_probe(std::string_view output);
// The track card data and the duration from the audio track probe.
std::pair<Track, double> parse_track_probe(std::string_view output);
std::string codec_label(std::string_view codec);

struct Geometry {
    uint32_t width = 0, height = 0;  // the frames asked of ffmpeg
    float aspect = 0;                // of the displayed picture
};
// The display size (sample aspect and rotation applied) and the frame size
// (at most 720 rows and about 500,000 pixels, even sides).
Geometry geometry(uint32_t width, uint32_t height, double sample_aspect, double rotation);

// ---- playback -------------------------------------------------------------------

// One RGBA picture and its media position; a new picture has a new id.
struct Frame {
    std::shared_ptr<const std::vector<uint8_t>> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
    double at = 0;
    uint64_t id = 0;
};

struct Run {
    std::mutex audio_lock;
    std::optional<std::pair<proc::Child, proc::Child>> audio;
    std::mutex frame_lock;
    std::optional<Frame> frame;
    std::mutex child_lock;
    std::optional<proc::Child> child;
    std::mutex error_lock;
    std::optional<std::string> error;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
};

// Ends a run: the reader is asked to stop, the frame ffmpeg and then the
// sound program and its ffmpeg are killed and reaped.
void stop_run(Run& run);
void spawn_frames(const Prepared& prepared, std::shared_ptr<Run> run, double start);

// "{}:{:02}" below an hour, "{}:{:02}:{:02}" from an hour on, of whole seconds.
std::string clock_text(double seconds);

// The argument lists (without the program) of the three processes.
std::vector<std::string> frame_args(const Prepared& p, double start);
std::vector<std::string> audio_args(const Prepared& p, double start);
std::vector<std::string> output_args(AudioOut out);

class Player {
public:
    static Player start(Prepared prepared);
    ~Player();
    Player(Player&&) = default;
    Player& operator=(Player&&) = default;

    void restart(double start);
    void toggle();
    void poll();

    std::string title;
    std::optional<Frame> frame;
    std::string status;
    std::optional<std::string> error;
    std::string audio_note;
    Prepared media;
    std::shared_ptr<Run> run;
    std::optional<std::chrono::steady_clock::time_point> started;
    double base = 0;
    std::string decoder = "ffmpeg";
    double duration = 0;
    double position = 0;
    bool playing = false;

private:
    Player() = default;
    double clock_position() const;
};

// The player window's texts: "{} / {}" of position and duration ("--:--"
// when unknown), the progress 0..1, and the track card's technical line.
std::string time_text(double position, double duration);
float progress(double position, double duration);
std::string track_line(const Track& track);

}  // namespace video
