// The media feed program as built for the phone: its DEX's shape, its line
// for each kind of media session (the simulated phone's app_process runs the
// pushed DEX on the JVM against stand-in platform classes fed from
// state/media_session), and how the desktop installs it.

#include "media/mediafeed.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "media/shot.hpp"
#include "support/media_files.hpp"
#include "support/sim_world.hpp"

namespace {

using namespace std::chrono_literals;
using media_test::png_of;

const std::string RUN = "CLASSPATH=/data/local/tmp/vorn-media.dex app_process /system/bin vorn.MediaFeed";

// The digest md5sum gives for the bytes.
std::string md5_of(const std::string& bytes) {
    auto r = proc::run({"/usr/bin/md5sum"}, {.input = bytes, .timeout = 30s, .env = {"PATH=" + media_test::system_path()}});
    EXPECT_TRUE(r.success()) << r.err;
    return r.out.substr(0, 32);
}

// The expected line of a session; texts as they stand escaped in the line.
struct Line {
    std::string pkg = "com.example.music", title, artist, album;
    long long dur = 0, pos = 0;
    std::string spd = "1.0";
    int playing = 0, seek = 1, speed = 0;
    std::string line, lyric, art;
    long long artw = 0;

    std::string text() const {
        return fmt::format(
            R"({{"ok":1,"pkg":"{}","title":"{}","artist":"{}","album":"{}","dur":{},"pos":{},"spd":{},)"
            R"("playing":{},"seek":{},"speed":{},"line":"{}","lyric":"{}","art":"{}","artw":{}}})",
            pkg, title, artist, album, dur, pos, spd, playing, seek, speed, line, lyric, art, artw);
    }
};

const std::string UNREACHABLE = R"({"ok":0})";
const std::string NONE = R"({"ok":1,"none":1})";

}  // namespace

TEST(MediaFeedProgram, TheBuiltDexHoldsTheFeedClassAloneAndIsTheOneStored) {
    auto dex = media_test::read_bytes(VORN_MEDIAFEED_DEX);
    ASSERT_FALSE(dex.empty());
    EXPECT_EQ(dex, mediafeed::program());
    EXPECT_EQ(md5_of(dex), mediafeed::program_md5());

    auto r = proc::run({"/usr/bin/dexdump", "-l", "plain", VORN_MEDIAFEED_DEX},
                       {.timeout = 60s, .env = {"PATH=" + media_test::system_path()}});
    ASSERT_TRUE(r.success()) << r.err;
    std::vector<std::string> classes;
    std::regex descriptor(R"(Class descriptor\s*:\s*'([^']*)')");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), descriptor), end; it != end; ++it)
        classes.push_back((*it)[1]);
    EXPECT_EQ(classes, std::vector<std::string>{"Lvorn/MediaFeed;"}) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Class descriptor\s*: 'Lvorn/MediaFeed;'\s*\n\s*Access flags\s*: 0x0011 \(PUBLIC FINAL\))")))
        << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex(R"(name\s*: 'main'\s*\n\s*type\s*: '\(\[Ljava/lang/String;\)V'\s*\n\s*access\s*: 0x0009 \(PUBLIC STATIC\))")))
        << r.out;
}

TEST(MediaFeedProgram, PrintsOneLineForEachKindOfSession) {
    simtest::SimWorld world;
    auto phone = world.add_phone("FEED1");
    mediafeed::ensure(phone.serial);
    ASSERT_EQ(media_test::read_bytes(phone.tmp() / "vorn-media.dex"), mediafeed::program());

    const std::string cover = png_of(48, 30, 10, 200, 30);
    media_test::write_bytes(phone.state("cover.png"), cover);
    const std::string cover_md5 = md5_of(cover);

    const std::string M = "pkg=com.example.music\n";
    const std::string LRC = "lyric=[00:05.00]a\\n[00:10.00]b\n";
    const std::string LRC_LINE = "[00:05.00]a\\n[00:10.00]b";
    const std::string plain = "first\\nsecond\\r" + std::string(120, 'y');
    const std::string plain_cut = "first second " + std::string(107, 'y');
    struct Case {
        std::string what, state, want;
    };
    const Case cases[] = {
        // Nothing to ask.
        {"no session service", "service=0\n" + M + "title=x\n", UNREACHABLE},
        {"neither stub class", "stub=none\n" + M, UNREACHABLE},
        {"both stubs answer null", "stub=null\n" + M, UNREACHABLE},
        {"getSessions throws", "fail=sessions\n" + M, UNREACHABLE},
        {"a failure inside read", "fail=state\n" + M + "playing=1\n", UNREACHABLE},
        {"no sessions", "", NONE},
        {"no list", "sessions=null\n", NONE},
        {"no token with a controller", "sessions=2\ntoken=bare\n2.token=null\n", NONE},
        {"the older stub name", "stub=old\n" + M + "title=Song\nplaying=1\npos=5\n",
         Line{.title = "Song", .pos = 5, .playing = 1}.text()},
        // The choice among sessions.
        {"playing without a title beats paused with one",
         "sessions=2\npkg=a.paused\ntitle=T\nplaying=0\n2.pkg=b.playing\n2.playing=1\n",
         Line{.pkg = "b.playing", .playing = 1}.text()},
        {"the earliest of equals",
         "sessions=2\npkg=a.first\ntitle=One\nplaying=1\n2.pkg=b.second\n2.title=Two\n2.playing=1\n",
         Line{.pkg = "a.first", .title = "One", .playing = 1}.text()},
        {"the first controller is taken whatever its score",
         "sessions=3\ntoken=bare\npkg=a\n2.pkg=b.stopped\n2.state=1\n3.pkg=c.stopped\n3.state=1\n",
         Line{.pkg = "b.stopped"}.text()},
        // The figures.
        {"the album artist when the artist is blank",
         M + "artist= \nalbum= Side A \nmeta.android.media.metadata.ALBUM_ARTIST= Band \n",
         Line{.artist = "Band", .album = "Side A"}.text()},
        {"no playback state", M + "state=none\ntitle=T\ndur=1000\n",
         Line{.title = "T", .dur = 1000, .spd = "0.0", .seek = 0}.text()},
        {"no metadata", M + "meta=none\ntitle=ignored\nplaying=1\npos=42\n", Line{.pos = 42, .playing = 1}.text()},
        {"speed and both action flags", M + "playing=1\nspd=1.25\nactions=4194560\n",
         Line{.spd = "1.25", .playing = 1, .speed = 1}.text()},
        {"no actions", M + "actions=0\n", Line{.seek = 0}.text()},
        {"negative figures are 0", M + "dur=-5\npos=-7\n", Line{}.text()},
        {"escaping", M + "title=a\"b\\\\c\\td\\ne\\rf\x01g\x1fh 晴天 🎵\n",
         Line{.title = "a\\\"b\\\\c\\td\\ne\\rf g h 晴天 🎵"}.text()},
        // The lyric keys in their order.
        {"the first lyric key", M + "meta.hicar.media.metadata.LYRICS=hicar\nlyric=android\n",
         Line{.line = "hicar", .lyric = "hicar"}.text()},
        {"\"--\" and blank lyrics are passed over",
         M + "meta.hicar.media.metadata.LYRICS=--\nmeta.ucar.media.metadata.LYRICS_WHOLE=  \n"
             "meta.ucar.media.metadata.LYRICS_LINE=ucar line\nmeta.vivomusicmix.extra.key.lyric=vivo\n",
         Line{.line = "ucar line", .lyric = "ucar line"}.text()},
        {"the vivo key before the platform's", M + "meta.vivomusicmix.extra.key.lyric=vivo\nlyric=android\n",
         Line{.line = "vivo", .lyric = "vivo"}.text()},
        {"the platform's key last", M + "meta.hicar.media.metadata.LYRICS=--\nlyric=android\n",
         Line{.line = "android", .lyric = "android"}.text()},
        // The line at the position.
        {"before every stamp", M + LRC + "pos=1000\n", Line{.pos = 1000, .line = "a", .lyric = LRC_LINE}.text()},
        {"between stamps", M + LRC + "pos=7000\n", Line{.pos = 7000, .line = "a", .lyric = LRC_LINE}.text()},
        {"at a stamp", M + LRC + "pos=10000\n", Line{.pos = 10000, .line = "b", .lyric = LRC_LINE}.text()},
        {"after the last stamp", M + LRC + "pos=12000\n", Line{.pos = 12000, .line = "b", .lyric = LRC_LINE}.text()},
        {"a tag before the first line", M + "lyric=[ti:Song]\\n[00:01.00]x\npos=0\n",
         Line{.line = "x", .lyric = "[ti:Song]\\n[00:01.00]x"}.text()},
        {"an empty timed line", M + "lyric=[00:01.00]a\\n[00:02.00] \\n[00:09.00]c\npos=3000\n",
         Line{.pos = 3000, .line = "", .lyric = "[00:01.00]a\\n[00:02.00] \\n[00:09.00]c"}.text()},
        {"plain text on one line, cut at 120", M + "lyric= " + plain + "\n",
         Line{.line = plain_cut, .lyric = plain}.text()},
        {"a cut never splits a pair", M + "lyric=" + std::string(119, 'z') + "🎵tail\n",
         Line{.line = std::string(119, 'z'), .lyric = std::string(119, 'z') + "🎵tail"}.text()},
        // Album art.
        {"album art", M + "art=cover.png\n", Line{.art = cover_md5, .artw = 48}.text()},
        {"the art key", M + "art=cover.png\nart_key=ART\n", Line{.art = cover_md5, .artw = 48}.text()},
        {"art that cannot be compressed", M + "art=cover.png\nart_fail=1\n", Line{.artw = 48}.text()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        media_test::write_bytes(phone.state("media_session"), c.state);
        std::filesystem::remove(phone.tmp() / "vorn-media-art.png");
        auto r = world.adb({"-s", phone.serial, "shell", RUN + "; echo status=$?"}, {.timeout = 60s});
        ASSERT_TRUE(r.success()) << r.err;
        EXPECT_EQ(r.out, c.want + "\nstatus=0\n") << r.err;
        // The art file is the picture's PNG when the line names a digest.
        bool art = c.want.find(cover_md5) != std::string::npos;
        EXPECT_EQ(media_test::read_bytes(phone.tmp() / "vorn-media-art.png"), art ? cover : "");
    }

    // The session manager was asked for the shell's sessions of the owner
    // user; each failure was logged off the output.
    auto log = world.log_lines(phone.serial, "logcat");
    EXPECT_NE(std::find(log.begin(), log.end(), "getSessions ComponentInfo{com.android.shell/vorn.MediaFeed} 0"),
              log.end());
    int failures = 0;
    for (auto& l : log) failures += l.starts_with("E MediaFeed: read failed: ");
    EXPECT_EQ(failures, 2) << testing::PrintToString(log);
    // Nothing of the art's writing is left beside it.
    for (auto& e : std::filesystem::directory_iterator(phone.tmp()))
        EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
}

TEST(MediaFeedPhone, TheProgramIsPushedWhenThePhoneLacksItOrHoldsAnotherAndLookedForOnce) {
    simtest::SimWorld world;
    const std::string session = "pkg=com.example.music\ntitle=晴天\nartist=某人\ndur=269000\npos=7000\nplaying=0\n"
                                "lyric=[00:05.00]a\\n[00:10.00]b\nart=cover.png\n";
    const std::string cover = png_of(20, 10, 200, 20, 20);
    struct Case {
        std::string what;
        std::optional<std::string> held;  // the file at the path before; none: no file
        bool pushed;
    };
    const Case cases[] = {
        {"no program", std::nullopt, true},
        {"an older program", std::string("dex\n035\0old program", 19), true},
        {"a cut-off copy", std::string(mediafeed::program().substr(0, 100)), true},
        {"this program", std::string(mediafeed::program()), false},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto phone = world.add_phone(fmt::format("PUSH{}", ++n));
        media_test::write_bytes(phone.state("media_session"), session);
        media_test::write_bytes(phone.state("cover.png"), cover);
        if (c.held) media_test::write_bytes(phone.tmp() / "vorn-media.dex", *c.held);

        auto [now, detail] = read_media(phone.serial);
        EXPECT_EQ(media_test::read_bytes(phone.tmp() / "vorn-media.dex"), mediafeed::program());
        // What the program printed is the sample.
        ASSERT_TRUE(detail);
        EXPECT_EQ(detail->title, "晴天");
        EXPECT_EQ(detail->line, "a");
        EXPECT_EQ(detail->art, md5_of(cover));
        EXPECT_EQ(detail->artw, 20u);
        EXPECT_EQ(now, (media::NowPlaying{"com.example.music", "晴天", "某人", 7000, 1.0f, false}));
        EXPECT_EQ(mediafeed::cover(phone.serial), cover);

        // A second sample in the same run neither looks nor pushes again.
        read_media(phone.serial);
        int looks = 0, pushes = 0, runs = 0;
        for (auto& call : world.adb_calls(phone.serial)) {
            ASSERT_GE(call.size(), 4u);
            if (call[3] == "push") {
                ++pushes;
                ASSERT_EQ(call.size(), 6u);
                EXPECT_EQ(call[5], "/data/local/tmp/vorn-media.dex");
                // The local copy sat in a folder of its own, gone after the push.
                auto local = std::filesystem::path(call[4]);
                EXPECT_NE(local.parent_path(), std::filesystem::temp_directory_path());
                EXPECT_FALSE(std::filesystem::exists(local.parent_path()));
            }
            if (call[3] == "shell" && call.size() == 5) {
                looks += call[4] == mediafeed::digest_command();
                runs += call[4] == RUN;
            }
        }
        EXPECT_EQ(looks, 1);
        EXPECT_EQ(pushes, c.pushed ? 1 : 0);
        EXPECT_EQ(runs, 2);
    }
}
