// Now playing: the feed line and dumpsys readers, then a whole sample from
// the simulated phone with the feed program pushed once.

#include "media/media.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "media/mediafeed.hpp"
#include "support/sim_world.hpp"

TEST(MediaLine, FeedLineIsReadKeyByKey) {
    auto d = media::detail(
        "noise\n{\"ok\": 1,\"pkg\":\"com.example.music\",\"title\":\"Say \\\"hi\\\"\\nnow\",\"artist\":\"A\\\\B\","
        "\"album\":\"X\",\"dur\":-5,\"pos\":12345.9,\"spd\":1.25,\"playing\":1,\"seek\":true,\"speed\":2,"
        "\"line\":\"l\\tx\",\"lyric\":\"[00:01.00]a\",\"art\":\"0123456789abcdef0123456789abcdef\",\"artw\":-3}");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->pkg, "com.example.music");
    EXPECT_EQ(d->title, "Say \"hi\"\nnow");
    EXPECT_EQ(d->artist, "A\\B");
    EXPECT_EQ(d->line, "l\tx");
    EXPECT_EQ(d->dur, -5);
    EXPECT_EQ(d->pos, 12345);
    EXPECT_FLOAT_EQ(d->spd, 1.25f);
    EXPECT_EQ(d->artw, 0u);
    EXPECT_TRUE(d->playing);
    EXPECT_FALSE(d->seek);
    EXPECT_FALSE(d->speed);
    EXPECT_FALSE(d->none);

    struct Case {
        std::string text;
        bool read;
    };
    const Case cases[] = {
        {"{\"ok\":1,\"none\":1}", true},
        {"{\"ok\":0}", false},
        {"{\"ok\":1,\"pkg\":\"\",\"title\":\"\"}", false},
        {"{\"ok\":1,\"title\":\"unterminated}", false},
        {"Error: Could not find class", false},
        {"", false},
    };
    for (auto& c : cases) EXPECT_EQ(bool(media::detail(c.text)), c.read) << c.text;
    EXPECT_EQ(media::raw("{\"a\":  7 }", "a"), "7");
    EXPECT_EQ(media::raw("{\"a\":\"x\\\"y\"}", "a"), "x\\\"y");
    EXPECT_EQ(media::text("{\"a\":\"end\\\\\\q\"}", "a"), "end\\q");
}

TEST(MediaLine, HeadingAndAddresses) {
    media::Detail d;
    d.pkg = "com.example.player";
    EXPECT_EQ(d.heading(), "player");
    d.pkg = "player";
    EXPECT_EQ(d.heading(), "player");
    d.title = "Song";
    EXPECT_EQ(d.heading(), "Song");

    struct Case {
        std::string text;
        bool url;
    };
    const Case cases[] = {
        {"  HTTPS://Example.COM/a ", true}, {"http://ab.c", true},        {"https://localhost/x", false},
        {"https://a.b", false},             {"http://exa mple.com", false}, {"ftp://example.com", false},
        {"https://例子\u3000.com", false},
    };
    for (auto& c : cases) EXPECT_EQ(media::looks_like_url(c.text), c.url) << c.text;
}

TEST(MediaDumpsys, PlayingSessionComesFirstEvenWithoutTitle) {
    const std::string text =
        "MEDIA SESSION SERVICE (dumpsys media_session)\n"
        "  Sessions Stack - have 3 sessions:\n"
        "    package=com.example.paused\r\n"
        "      state=PlaybackState {state=2, position=5000, buffered position=0, speed=0.0, updated=1}\n"
        "      metadata: size=3, description=Quiet Song, Some Artist, Album\n"
        "    package=com.example.radio\n"
        "      state=PlaybackState {state=PLAYING(3), position=-1, speed=1.5, updated=2}\n"
        "    package=com.example.other\n"
        "      state=PlaybackState {state=3 , position=70}\n"
        "      metadata: size=1, description=null, NULL\n";
    std::vector<media::NowPlaying> want = {
        {"com.example.radio", "", "", -1, 1.0f, true},
        {"com.example.other", "", "", 70, 1.0f, true},
        {"com.example.paused", "Quiet Song", "Some Artist", 5000, 0.0f, false},
    };
    EXPECT_EQ(media::parse(text), want);
    EXPECT_EQ(media::now_playing(text), want[0]);
    EXPECT_EQ(media::now_playing("package=x\n"), std::nullopt);
    EXPECT_EQ(media::number_after("a position=12.7x", "position="), 12);
    EXPECT_EQ(media::number_after("position=abc", "position="), std::nullopt);
}

TEST(MediaFeedPhone, ProgramIsPushedOnceAndItsLineIsTheSample) {
    simtest::SimWorld world;
    auto phone = world.add_phone("MEDIA1");
    const std::string line =
        "{\"ok\":1,\"pkg\":\"com.example.music\",\"title\":\"晴天\",\"artist\":\"someone\",\"album\":\"\",\"dur\":"
        "269000,\"pos\":7000,\"spd\":1.0,\"playing\":1,\"seek\":1,\"speed\":0,\"line\":\"a\",\"lyric\":"
        "\"[00:05.00]a\\n[00:10.00]b\",\"art\":\"\",\"artw\":0}";
    world.set(phone.serial, "media_feed.json", line);
    auto [session, detail] = read_media(phone.serial);
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->title, "晴天");
    EXPECT_EQ(detail->lyric, "[00:05.00]a\n[00:10.00]b");
    EXPECT_EQ(session, (media::NowPlaying{"com.example.music", "晴天", "someone", 7000, 1.0f, true}));
    std::ifstream pushed(phone.tmp() / "vorn-media.dex", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(pushed), {}), mediafeed::program());

    // Later samples do not look for the program again.
    read_media(phone.serial);
    int looks = 0;
    for (auto& call : world.adb_calls(phone.serial))
        for (auto& w : call) looks += w == mediafeed::digest_command();
    EXPECT_EQ(looks, 1);

    world.set(phone.serial, "media_feed.json", "{\"ok\":1,\"none\":1}");
    auto [nothing, none] = read_media(phone.serial);
    EXPECT_FALSE(nothing);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->none);

    // Without an art file the cover is nothing; a PNG there is fetched whole.
    EXPECT_FALSE(mediafeed::cover(phone.serial));
    const std::string png = "\x89PNG\r\n\x1a\n-bytes";
    std::ofstream(phone.tmp() / "vorn-media-art.png", std::ios::binary) << png;
    EXPECT_EQ(mediafeed::cover(phone.serial), png);
}

TEST(MediaFeedPhone, WhenTheProgramFailsTheDumpsysReadingAnswers) {
    simtest::SimWorld world;
    auto phone = world.add_phone("MEDIA2");
    std::filesystem::create_directories(phone.state("dumpsys"));
    std::ofstream(phone.state("dumpsys/media_session.txt"))
        << "  package=com.example.radio\n    state=PlaybackState {state=3, position=10, speed=1.0}\n";
    // The program could not reach the session service.
    world.set(phone.serial, "media_feed.json", "{\"ok\":0}");
    auto [session, detail] = read_media(phone.serial);
    EXPECT_FALSE(detail);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->package, "com.example.radio");
    EXPECT_TRUE(session->playing);
}
