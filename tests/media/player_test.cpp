// The player state: synced lyrics (offsets, repeated time tags, bad lines),
// the position estimate between samples, the card's geometry, and the media
// keys reaching the simulated phone.

#include "media/player.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "media/shot.hpp"
#include "support/sim_world.hpp"

using namespace std::chrono_literals;

namespace {

media::Detail record(std::string lyric, int64_t pos, bool playing = true, float spd = 1.0f, int64_t dur = 0) {
    media::Detail d;
    d.pkg = "com.example.music";
    d.title = "晴天";
    d.artist = "某人";
    d.lyric = std::move(lyric);
    d.pos = pos;
    d.playing = playing;
    d.spd = spd;
    d.dur = dur;
    return d;
}

}  // namespace

TEST(PlayerLyrics, StampsAndLinesAtAPosition) {
    struct StampCase {
        std::string text;
        std::optional<int64_t> ms;
    };
    const StampCase stamps[] = {
        {"01:02.50", 62500}, {"1:5", 65000},   {" 00 : 10.5 ", 10500}, {"ti:Song", std::nullopt},
        {"0010", std::nullopt}, {":", std::nullopt}, {"-1:00", -60000}, {"00:00.001", 1},
    };
    for (auto& c : stamps) EXPECT_EQ(player::stamp(c.text), c.ms) << c.text;

    const std::string song =
        "[ti:Song]\n"
        "[ar:Someone]\r\n"
        "[00:05.00]first\n"
        "not a timed line\n"
        "[xx:yy]bad stamp\n"
        "  [00:10.00]  second  \n"
        "[00:12.00]\n"
        "[00:20.00][00:40.00]chorus\n"
        "[00:30.00]third";
    struct Case {
        std::string lyric;
        int64_t position;
        std::string line;
    };
    const Case cases[] = {
        // Before every stamp: the first line with text after a bracket.
        {song, 0, "first"},
        {song, 4999, "first"},
        {song, 5000, "first"},
        {song, 10000, "second"},
        // A timed line with nothing after it is a current line too.
        {song, 12000, ""},
        // Only the first tag of a line is read; the rest stays in the text.
        {song, 25000, "[00:40.00]chorus"},
        {song, 45000, "third"},
        // Offsets: minutes and fractional seconds.
        // The scan stops at the first later stamp: the rows are not sorted.
        {"[01:00.50]late\n[00:00.00]early", 30000, "late"},
        {"[01:00.50]late", 60500, "late"},
        // A tag line before the song has no text, so the opening is the song's.
        {"[ti:Song]\n[00:01.00]x", 0, "x"},
        // Plain text comes back on one line, whole.
        {"  line one\nline two\r\n", 0, "line one line two"},
        {"", 1000, ""},
        {"[ti:only tags]", 0, ""},
    };
    for (auto& c : cases) EXPECT_EQ(player::lyric_line(c.lyric, c.position), c.line) << c.lyric << " @" << c.position;

    const std::vector<player::Row> rows = {
        {5000, "first"}, {10000, "second"}, {20000, "[00:40.00]chorus"}, {30000, "third"}};
    EXPECT_EQ(player::lyric_rows(song), rows);
}

TEST(PlayerLyrics, RowFollowsTheEstimatedPosition) {
    const auto t0 = player::Clock::now();
    player::State s;
    EXPECT_TRUE(s.accept(record("[00:00.00]a\n[00:05.00]b\n[00:10.00]c", 4000), t0));
    EXPECT_FALSE(s.accept(record("[00:00.00]a\n[00:05.00]b\n[00:10.00]c", 4000), t0));
    EXPECT_EQ(s.row_index(t0 + 999ms), 0u);
    EXPECT_EQ(s.row_index(t0 + 1000ms), 1u);
    EXPECT_EQ(s.row_index(t0 + 56s), 2u);
    EXPECT_EQ(s.lyric(t0 + 1500ms), "b");

    s.sync_row(t0);
    s.sync_row(t0 + 1200ms);
    EXPECT_EQ(s.synced_row, 1u);
    EXPECT_EQ(s.row_changed, t0 + 1200ms);
    EXPECT_FLOAT_EQ(s.row_fade(t0 + 1310ms), 0.5f);
    auto [list, progress] = s.lyric_scroll(t0 + 1290ms);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], (std::pair<std::string, bool>{"a", false}));
    EXPECT_EQ(list[1], (std::pair<std::string, bool>{"b", true}));
    EXPECT_EQ(list[3].first, "");
    EXPECT_FLOAT_EQ(progress, 0.5f);

    // The phone's own pick wins while there is one.
    auto with_line = record("[00:00.00]a\n[00:05.00]b", 0);
    with_line.line = "phone";
    s.accept(with_line, t0);
    EXPECT_EQ(s.lyric(t0 + 9s), "phone");

    // One timed row is no lyric to scroll.
    s.accept(record("[00:01.00]x", 0), t0);
    EXPECT_FALSE(s.has_lyrics());
    EXPECT_EQ(s.row_index(t0), std::nullopt);
    EXPECT_TRUE(s.lyric_scroll(t0).first.empty());
}

TEST(PlayerState, ClocksAndProgress) {
    const auto t0 = player::Clock::now();
    struct Case {
        media::Detail detail;
        std::chrono::milliseconds later;
        std::string elapsed;
        std::string total;
    };
    const Case cases[] = {
        {record("", 10000, true, 1.0f, 215000), 3s, "0:13", "3:35"},
        {record("", 10000, false, 1.0f, 215000), 3s, "0:10", "3:35"},
        {record("", 10000, true, 0.0f, 0), 3s, "0:10", "--:--"},
        {record("", 0, true, 2.0f, 3599600), 1s, "0:02", "1:00:00"},
        {record("", -5000, true, 1.0f, 1000), 1s, "0:00", "0:01"},
    };
    for (auto& c : cases) {
        player::State s;
        s.accept(c.detail, t0);
        EXPECT_EQ(s.elapsed_clock(t0 + c.later), c.elapsed) << c.elapsed;
        EXPECT_EQ(s.total_clock(), c.total);
    }
    player::State s;
    EXPECT_EQ(s.elapsed_clock(), "0:00");
    EXPECT_EQ(s.fraction(), std::nullopt);
    s.accept(record("", 5000, true, 1.0f, 1000), t0);
    EXPECT_EQ(s.fraction(t0), 1.0f);

    // No record after one is a change once; the art stays.
    s.set_art("k", "not a picture");
    EXPECT_TRUE(s.accept(std::nullopt, t0));
    EXPECT_FALSE(s.accept(std::nullopt, t0));
    EXPECT_TRUE(s.art);
    EXPECT_FALSE(s.colour);

    // A closed card comes back with a new cover of the same track.
    auto d = record("", 0);
    s.accept(d, t0);
    s.hidden = true;
    s.accept(d, t0);
    EXPECT_FALSE(s.visible());
    d.art = "0123";
    s.accept(d, t0);
    EXPECT_TRUE(s.visible());
    EXPECT_TRUE(s.floating());
    s.docked = true;
    EXPECT_FALSE(s.floating());

    struct SkinCase {
        std::string key;
        player::Skin skin;
    };
    const SkinCase skins[] = {{" Neon ", player::Skin::Neon}, {"PAPER", player::Skin::Paper},
                              {"blue", player::Skin::Slate}, {"", player::Skin::Slate}, {"aurora", player::Skin::Aurora}};
    for (auto& c : skins) EXPECT_EQ(player::skin_from_key(c.key), c.skin) << c.key;
}

TEST(PlayerState, DominantColourOfTheCover) {
    shot::Picture red{40, 20, {}};
    for (uint32_t i = 0; i < 40 * 20; ++i) red.rgba.insert(red.rgba.end(), {200, 10, 10, 255});
    auto png = shot::encode_png(red);
    ASSERT_TRUE(png);
    auto c = player::dominant(*png);
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->r, 200 / 255.f, 1e-3);
    EXPECT_NEAR(c->g, 10 / 255.f, 1e-3);
    EXPECT_EQ(player::dominant("nope"), std::nullopt);

    // Aurora leans a third of the way towards the cover; without one it stays.
    auto aurora = player::skin_colours(player::Skin::Aurora, c);
    EXPECT_NEAR(aurora.base.r, (24 + (200 - 24) * 0.34f) / 255.f, 1e-3);
    EXPECT_NEAR(player::skin_colours(player::Skin::Aurora, std::nullopt).base.r, 24 / 255.f, 1e-6);
    EXPECT_TRUE(player::skin_colours(player::Skin::Neon, std::nullopt).glow);
    EXPECT_FALSE(player::skin_colours(player::Skin::Paper, std::nullopt).glow);
}

TEST(PlayerCard, PlacementDragAndResize) {
    struct Case {
        player::Point window;
        std::optional<player::Point> saved;
        bool collapsed;
        bool lyrics;
        player::Rect rect;
    };
    const Case cases[] = {
        {{1000, 700}, std::nullopt, true, false, {672, 536, 300, 64}},
        {{1000, 700}, std::nullopt, false, false, {512, 400, 460, 200}},
        {{1000, 700}, std::nullopt, false, true, {512, 376, 460, 224}},
        {{200, 100}, std::nullopt, true, false, {0, 56, 300, 64}},
        {{1000, 700}, player::Point{5000, -3}, true, false, {700, 0, 300, 64}},
        {{1000, 700}, player::Point{NAN, 10}, true, false, {0, 10, 300, 64}},
    };
    for (auto& c : cases)
        EXPECT_EQ(player::card_rect(c.window, c.saved, c.collapsed, c.lyrics), c.rect) << c.window.x;

    EXPECT_EQ(player::drag_corner({1000, 700}, {30.5f, 40.5f}, {20, 20}, false), (player::Point{10.5f, 20.5f}));
    EXPECT_EQ(player::drag_corner({1000, 700}, {990, 690}, {0, 0}, false), (player::Point{540, 500}));
    EXPECT_EQ(player::saved_setting({10.5f, 20.5f}), (std::pair<int64_t, int64_t>{11, 21}));
    EXPECT_EQ(player::resized_corner(player::Point{600, 300}, {1000, 700}, {500, 700}), (player::Point{300, 300}));
    EXPECT_EQ(player::resized_corner(player::Point{600, 300}, {1, 1}, {500, 700}), std::nullopt);
    EXPECT_EQ(player::resized_corner(std::nullopt, {1000, 700}, {500, 700}), std::nullopt);
    EXPECT_EQ(player::corner_from_settings(-1, 5), std::nullopt);
    EXPECT_EQ(player::corner_from_settings(0, 5), (player::Point{0, 5}));
}

TEST(PlayerKeys, KeysReachThePhone) {
    simtest::SimWorld world;
    auto phone = world.add_phone("KEYS1");
    struct Case {
        std::optional<std::string> command;
        std::string logged;
    };
    const Case cases[] = {
        {player::seek_key_command(-15), "dispatch rewind"},
        {player::seek_key_command(15), "dispatch fast-forward"},
        {player::seek_key_command(0), "dispatch fast-forward"},
        {player::named_key_command("previous"), "dispatch previous"},
        {player::named_key_command("play-pause"), "dispatch play-pause"},
        {player::named_key_command("next"), "dispatch next"},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(c.command);
        player::send_key(phone.serial, *c.command);
    }
    auto log = world.log_lines(phone.serial, "media");
    ASSERT_EQ(log.size(), std::size(cases));
    for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i], cases[i].logged);
    EXPECT_EQ(player::named_key_command("next; reboot"), std::nullopt);
}

TEST(PlayerKeys, TheCardFollowsWhatThePhonePlays) {
    simtest::SimWorld world;
    auto phone = world.add_phone("KEYS2");
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Twelve seconds into the song, paused, so the position holds still.
    std::ofstream(phone.state("media_session"))
        << "pkg=com.example.music\ntitle=晴天\nartist=某人\ndur=269000\npos=12000\nplaying=0\nat_ms=" << now_ms
        << "\nlyric=[ti:晴天]\\n[00:05.00]故事的小黄花\\n[00:10.00]从出生那年就飘着\\n[00:20.00]童年的荡秋千\n";
    player::State card;
    card.accept(read_media(phone.serial).second);
    EXPECT_TRUE(card.floating());
    EXPECT_EQ(card.heading(), "晴天");
    EXPECT_EQ(card.artist_line(), "某人");
    EXPECT_EQ(card.lyric(), "从出生那年就飘着");
    EXPECT_EQ(card.row_index(), 1u);
    EXPECT_EQ(card.elapsed_clock(), "0:12");
    EXPECT_EQ(card.total_clock(), "4:29");

    player::send_key(phone.serial, player::seek_key_command(15));
    card.accept(read_media(phone.serial).second);
    EXPECT_EQ(card.lyric(), "童年的荡秋千");
    player::send_key(phone.serial, *player::named_key_command("play-pause"));
    card.accept(read_media(phone.serial).second);
    ASSERT_TRUE(card.detail);
    EXPECT_TRUE(card.detail->playing);
}
