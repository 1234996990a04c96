// The media player: preparation rules as tables (extensions, cache names,
// probe lines, frame sizes, texts), a 10 s H.264/AAC clip made with ffmpeg
// and prepared from the simulated phone, played with its pictures advancing
// and its sound reaching a real sound server, pause and resume, and damaged
// files.

#include "media/video.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "support/media_files.hpp"
#include "support/sim_world.hpp"
#include "support/sound_server.hpp"
#include "support/update_scratch.hpp"

using namespace std::chrono_literals;

namespace {

struct Scratch {
    std::filesystem::path dir;
    Scratch() {
        char tmpl[] = "/tmp/vorn-video-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// A folder on PATH holding only the named system tools.
std::filesystem::path tools_folder(const std::filesystem::path& dir, std::initializer_list<const char*> names) {
    auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    for (auto* n : names) std::filesystem::create_symlink(std::filesystem::path("/usr/bin") / n, bin / n);
    return bin;
}

bool any_process_mentions(const std::string& text) {
    for (auto& e : std::filesystem::directory_iterator("/proc")) {
        auto cmdline = media_test::read_bytes(e.path() / "cmdline");
        if (cmdline.find(text) != std::string::npos) return true;
    }
    return false;
}

// Polls like the GUI tick until the condition holds or the time is up.
template <class F>
bool tick_until(video::Player& p, std::chrono::milliseconds most, F&& condition) {
    auto end = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < end) {
        p.poll();
        if (condition()) return true;
        std::this_thread::sleep_for(33ms);
    }
    return false;
}

}  // namespace

TEST(VideoRules, ExtensionsNamesAndProbes) {
    struct Ext {
        std::string path;
        bool video, audio;
    };
    const Ext exts[] = {{"/sdcard/a.MP4", true, false}, {"/x/b.Ts", true, false},  {"/x/c.mp4.part", false, false},
                        {"/x/d.FLAC", false, true},     {"/x/e", false, false},     {"webm", true, false}};
    for (auto& c : exts) {
        EXPECT_EQ(video::is_video(c.path), c.video) << c.path;
        EXPECT_EQ(video::is_audio(c.path), c.audio) << c.path;
    }
    EXPECT_EQ(video::sanitize("my clip (1).MP4"), "my_clip__1_.MP4");
    EXPECT_EQ(video::sanitize("视频"), "__");
    auto name = video::cache_name("/sdcard/DCIM/my clip (1).MP4", 1000);
    EXPECT_EQ(name.size(), 16 + 1 + std::string("my_clip__1_.MP4").size());
    EXPECT_TRUE(name.ends_with("-my_clip__1_.MP4"));
    EXPECT_NE(name, video::cache_name("/sdcard/DCIM/my clip (1).MP4", 1001));
    EXPECT_EQ(name, video::cache_name("/sdcard/DCIM/my clip (1).MP4", 1000));
    EXPECT_TRUE(video::cache_name("/sdcard/", 1).ends_with("-video"));
    EXPECT_EQ(video::partial_name("0123456789abcdef-clip.mp4"), "0123456789abcdef-clip.part");
    EXPECT_EQ(video::partial_name("0123456789abcdef-clip"), "0123456789abcdef-clip.part");
    EXPECT_NE(video::siphash13(""), video::siphash13(std::string(1, '\0')));

    auto p = video::parse_picture_probe("width=1920\r\nheight=+1080\nr_frame_rate=30000/1001\nsample_aspect_ratio=0:1\n"
                                        "rotation=-90\nduration=N/A\nwidth=1920\n");
    EXPECT_EQ(p.width, 1920u);
    EXPECT_EQ(p.height, 1080u);
    EXPECT_NEAR(p.fps, 29.97, 0.01);
    EXPECT_EQ(p.sample_aspect, 1);
    EXPECT_EQ(p.rotation, -90);
    EXPECT_EQ(p.duration, 0);
    EXPECT_EQ(video::parse_picture_probe("r_frame_rate=0/0").fps, 0);

    auto [track, duration] = video::parse_track_probe(
        "codec_name=flac\nsample_rate=44100\nchannels=2\nbit_rate=N/A\n duration = 12.5\nbit_rate=900000\n"
        "TAG:title=Song\nTAG:album_artist=Band\n");
    EXPECT_EQ(track, (video::Track{"FLAC", 44100, 2, 900, "Song", "Band", ""}));
    EXPECT_EQ(duration, 12.5);
    EXPECT_EQ(video::codec_label("wmapro"), "WMA");
    EXPECT_EQ(video::codec_label("weird"), "weird");
}

TEST(VideoRules, FrameSizesAndTexts) {
    struct Case {
        uint32_t w, h;
        double sar, rotation;
        uint32_t fw, fh;
    };
    const Case cases[] = {
        {1920, 1080, 1, -90, 404, 720}, {1920, 1080, 1, 270, 404, 720}, {3840, 2160, 1, 0, 942, 530},
        {1920, 1080, 1, 0, 942, 530},   {1280, 720, 1, 0, 942, 530},    {640, 480, 1, 0, 640, 480},
        {1000, 1000, 1, 0, 706, 706},   {1, 1, 1, 0, 2, 2},              {720, 576, 16.0 / 15.0, 0, 768, 576},
    };
    for (auto& c : cases) {
        auto g = video::geometry(c.w, c.h, c.sar, c.rotation);
        EXPECT_EQ(std::pair(g.width, g.height), std::pair(c.fw, c.fh)) << c.w << "x" << c.h << " r" << c.rotation;
    }
    EXPECT_FLOAT_EQ(video::geometry(1920, 1080, 1, 90).aspect, 0.5625f);

    EXPECT_EQ(video::clock_text(3725), "1:02:05");
    EXPECT_EQ(video::clock_text(59.9), "0:59");
    EXPECT_EQ(video::time_text(12.4, 0), "0:12 / --:--");
    EXPECT_EQ(video::progress(5, 0), 0.f);
    EXPECT_EQ(video::progress(15, 10), 1.f);
    EXPECT_EQ(video::track_line({"MP3", 22050, 1, 64, "", "", ""}), "MP3 · 22.1 kHz · 单声道 · 64 kbps");
    EXPECT_EQ(video::track_line({"AAC", 48000, 6, 0, "", "", ""}), "AAC · 48 kHz · 6 声道");

    video::Prepared prepared;
    prepared.path = "/c/clip.mp4";
    prepared.width = 404;
    prepared.height = 720;
    auto args = video::frame_args(prepared, 12.4);
    EXPECT_EQ(args[4], "-ss");
    EXPECT_EQ(args[5], "12.400");
    EXPECT_EQ(args[10], "scale=404:720:force_original_aspect_ratio=decrease:flags=bilinear,pad=404:720:(ow-iw)/2:"
                        "(oh-ih)/2:color=black");
    EXPECT_EQ(video::audio_args(prepared, 12.4)[4], "12.400");
    EXPECT_EQ(video::output_args(video::AudioOut::Paplay),
              (std::vector<std::string>{"--raw", "--rate=48000", "--channels=2", "--format=s16le"}));
}

TEST(VideoRules, CacheFolderIsTheUsersOwn) {
    Scratch s;
    {
        update_test::EnvScope env{{"XDG_CACHE_HOME", (s.dir / "xdg").string()}, {"HOME", s.dir.string()}};
        EXPECT_EQ(video::cache_dir(), s.dir / "xdg/android-vorn/viewer");
    }
    {
        update_test::EnvScope env{{"XDG_CACHE_HOME", ""}, {"HOME", s.dir.string()}};
        EXPECT_EQ(video::cache_dir(), s.dir / ".cache/android-vorn/viewer");
    }
    // Without a home: a folder of this process alone in the temporary
    // folder, never one whose name another user can take first.
    update_test::EnvScope env{{"XDG_CACHE_HOME", std::nullopt}, {"HOME", std::nullopt}, {"TMPDIR", s.dir.string()}};
    const auto own = video::cache_dir();
    EXPECT_EQ(own.parent_path(), s.dir);
    EXPECT_TRUE(own.filename().string().starts_with("android-vorn-viewer-")) << own;
    struct stat st {};
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(video::cache_dir(), own);
}

TEST(VideoPlayback, PhoneClipPlaysWithPicturesAndSound) {
    Scratch s;
    simtest::SimWorld world;
    auto phone = world.add_phone("PLAY1");
    // The tools the player may use first: ffmpeg, ffprobe and paplay.
    auto bin = tools_folder(s.dir, {"ffmpeg", "ffprobe", "paplay"});
    // The phone shell needs the system's own tools after them.
    update_test::EnvScope env{{"PATH", simtest::SimWorld::bin().string() + ":" + bin.string() + ":" +
                                           media_test::system_path()},
                              {"XDG_CACHE_HOME", (s.dir / "cache").string()},
                              {"HOME", s.dir.string()}};
    sound_test::SoundServer sound;
    ASSERT_TRUE(sound.ready());
    auto made = media_test::make_clip(phone.sdcard() / "Movies/clip.mp4", 10);
    ASSERT_TRUE(made.success()) << made.err << made.start_error;

    auto prepared = video::prepare(phone.serial, "/sdcard/Movies/clip.mp4");
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->name, "clip.mp4");
    EXPECT_EQ(prepared->audio_note, "有声");
    // paplay comes first on PATH (the tools folder), pw-cat only with the
    // system's tools after it: pw-cat plays when it takes raw samples, as
    // its "--raw" says (the one of Debian 12 reads only sound files).
    const bool raw = proc::run({"/usr/bin/pw-cat", "--help"}, {.timeout = 5s}).out.find("--raw") != std::string::npos;
    ASSERT_EQ(prepared->audio_out, raw ? video::AudioOut::PwCat : video::AudioOut::Paplay);
    EXPECT_EQ(std::pair(prepared->width, prepared->height), std::pair(320u, 240u));
    EXPECT_NEAR(prepared->fps, 25, 0.01);
    EXPECT_NEAR(prepared->duration, 10, 0.2);
    EXPECT_EQ(prepared->path.parent_path(), s.dir / "cache/android-vorn/viewer");
    EXPECT_EQ(media_test::read_bytes(prepared->path), media_test::read_bytes(phone.sdcard() / "Movies/clip.mp4"));
    // A second preparation of the unchanged file copies nothing.
    auto pulls = [&] {
        int n = 0;
        for (auto& call : world.adb_calls(phone.serial)) n += std::count(call.begin(), call.end(), "pull");
        return n;
    };
    ASSERT_TRUE(video::prepare(phone.serial, "/sdcard/Movies/clip.mp4"));
    EXPECT_EQ(pulls(), 1);

    auto player = video::Player::start(*prepared);
    EXPECT_EQ(player.status, "正在播放…");
    // Pictures arrive at the clip's pace and change as its pattern moves.
    ASSERT_TRUE(tick_until(player, 10s, [&] { return player.frame.has_value(); }));
    const auto first = *player.frame;
    EXPECT_EQ(first.rgba->size(), size_t(320) * 240 * 4);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(tick_until(player, 5s, [&] { return player.frame->at >= first.at + 0.8; }));
    const auto later = *player.frame;
    EXPECT_NE(later.id, first.id);
    EXPECT_NE(*later.rgba, *first.rgba);
    EXPECT_LT(later.at - first.at, 3.0);  // played at its own rate, not as fast as it decodes

    // Its sound reaches the server: a stream plays into the sink, and the
    // sink's monitor hears the tone.
    EXPECT_FALSE(sound.streams().empty());
    EXPECT_GT(sound_test::rms(sound.record(48000)), 500.0);

    // Pause ends every process (found by the whole path: other tests may play
    // a clip of the same name meanwhile); resume starts again where it was.
    player.toggle();
    EXPECT_EQ(player.status, "已暂停");
    const double paused_at = player.position;
    EXPECT_FALSE(any_process_mentions(prepared->path.string()));
    player.toggle();
    EXPECT_EQ(player.status, "从 " + video::clock_text(paused_at) + " 继续");
    ASSERT_TRUE(tick_until(player, 5s, [&] { return player.frame->at > paused_at; }));
    { auto gone = std::move(player); }
    EXPECT_FALSE(any_process_mentions(prepared->path.string()));
    // Closed the moment it starts, a player still leaves no decoder starting
    // behind it.
    for (int i = 0; i < 20; ++i) {
        { auto quick = video::Player::start(*prepared); }
        ASSERT_FALSE(any_process_mentions(prepared->path.string())) << "closed at once, round " << i;
    }
}

TEST(VideoPlayback, ShortClipEndsAndDamagedFilesAreRefused) {
    Scratch s;
    // No sound server answers here: the sound program fails, playback goes on.
    update_test::EnvScope env{{"PATH", media_test::system_path()},
                              {"HOME", s.dir.string()},
                              {"PULSE_SERVER", "unix:" + (s.dir / "no-server").string()}};
    auto made = media_test::make_clip(s.dir / "short.mp4", 1);
    ASSERT_TRUE(made.success()) << made.err << made.start_error;
    // The whole clip, then a corpus of damaged copies.
    const auto whole = media_test::read_bytes(s.dir / "short.mp4");
    struct Case {
        std::string name, bytes, error;
    };
    const Case cases[] = {
        {"cut.mp4", whole.substr(0, 64), "这个文件里没有可播放的音视频轨"},
        {"empty.mp4", "", "这个文件里没有可播放的音视频轨"},
        {"text.mp3", "just some words", "这个文件里没有可播放的音视频轨"},
    };
    for (auto& c : cases) {
        media_test::write_bytes(s.dir / c.name, c.bytes);
        EXPECT_EQ(video::prepare("", (s.dir / c.name).string()).error(), c.error) << c.name;
    }
    EXPECT_EQ(video::prepare("", (s.dir / "gone.mp4").string()).error(), "找不到文件 " + (s.dir / "gone.mp4").string());
    EXPECT_EQ(video::prepare("", "/sdcard/a.mp4").error(), "手机没有连接，打不开手机上的文件");
    EXPECT_EQ(video::prepare("R1", "/sdcard/../etc/a.mp4").error(), "这个路径不在可浏览的范围内");

    auto prepared = video::prepare("", (s.dir / "short.mp4").string());
    ASSERT_TRUE(prepared) << prepared.error();
    auto player = video::Player::start(*prepared);
    ASSERT_TRUE(tick_until(player, 15s, [&] { return !player.playing; }));
    EXPECT_EQ(player.status, "播放完毕");
    EXPECT_NEAR(player.position, prepared->duration, 1e-9);
    ASSERT_TRUE(player.frame);
    // An ended file plays again from the start.
    player.toggle();
    EXPECT_EQ(player.status, "正在播放…");

    // An audio-only file runs by its clock and shows its track card data.
    ASSERT_TRUE(media_test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=1", "-ac", "1",
                                    "-b:a", "64k", "-metadata", "title=Tone", (s.dir / "tone.mp3").string()})
                    .success());
    auto tone = video::prepare("", (s.dir / "tone.mp3").string());
    ASSERT_TRUE(tone) << tone.error();
    ASSERT_TRUE(tone->track);
    EXPECT_TRUE(tone->audio_only);
    EXPECT_EQ(tone->track->title, "Tone");
    // The container's bit rate comes last and wins.
    EXPECT_TRUE(video::track_line(*tone->track).starts_with("MP3 · 22.1 kHz · 单声道 · ")) << video::track_line(*tone->track);
    auto sound_only = video::Player::start(*tone);
    ASSERT_TRUE(tick_until(sound_only, 10s, [&] { return !sound_only.playing; }));
    EXPECT_EQ(sound_only.status, "播放完毕");
}
