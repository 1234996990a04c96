// The media features in the desktop: the now-playing card against what the
// simulated phone plays, its controls reaching the phone, the viewer and the
// media player driven through App::update with stale answers dropped, a
// phone PDF paged without loading the other pages, a clip playing in the
// player window's body, damaged files, the screenshot preview, and the
// views' texts and chips.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "base/picture.hpp"
#include "app/app.hpp"
#include "app/handlers.hpp"
#include "app/view.hpp"
#include "base/config.hpp"
#include "gui/node.hpp"
#include "gui/testing.hpp"
#include "link/auth.hpp"
#include "media/shot.hpp"
#include "media/ui/media_ui.hpp"
#include "media/ui/pictures.hpp"
#include "media/ui/player_card.hpp"
#include "media/ui/view_viewer.hpp"
#include "streams/standby.hpp"
#include "support/app_run.hpp"
#include "support/media_files.hpp"
#include "support/session_sim.hpp"
#include "support/sim_world.hpp"
#include "support/sound_server.hpp"
#include "support/update_scratch.hpp"

using namespace std::chrono_literals;
using app_test::images_of;
using app_test::Runner;
using app_test::texts_of;

namespace {

using media_test::png_of;

bool has(const std::vector<std::string>& texts, const std::string& want) {
    return std::find(texts.begin(), texts.end(), want) != texts.end();
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (auto& t : texts) out += "[" + t + "]";
    return out;
}

long long phone_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A now-playing record of com.example.music at normal speed.
media::Detail song(std::string title, std::string artist, int64_t dur, int64_t pos, bool playing, std::string lyric) {
    media::Detail d;
    d.pkg = "com.example.music";
    d.title = std::move(title);
    d.artist = std::move(artist);
    d.dur = dur;
    d.pos = pos;
    d.spd = 1;
    d.playing = playing;
    d.lyric = std::move(lyric);
    return d;
}

std::string setting(const session_test::SettingsScope& s, const std::string& key) {
    std::ifstream in(s.home() / "config.conf");
    std::string line, section;
    const auto dot = key.find('.');
    while (std::getline(in, line)) {
        if (line.starts_with("[")) section = line.substr(1, line.find(']') - 1);
        else if (section == key.substr(0, dot) && line.starts_with(key.substr(dot + 1) + " ")) {
            auto eq = line.find('=');
            auto v = line.substr(eq + 1);
            v.erase(0, v.find_first_not_of(' '));
            return v.substr(0, v.find_first_of(" #"));
        }
    }
    return "";
}

bool any_process_mentions(const std::string& text) {
    for (auto& e : std::filesystem::directory_iterator("/proc")) {
        auto cmdline = media_test::read_bytes(e.path() / "cmdline");
        if (cmdline.find(text) != std::string::npos) return true;
    }
    return false;
}

// A folder on PATH holding only the named system tools.
std::filesystem::path tools_folder(const std::filesystem::path& dir, std::initializer_list<const char*> names) {
    auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    for (auto* n : names) std::filesystem::create_symlink(std::filesystem::path("/usr/bin") / n, bin / n);
    return bin;
}

// The body of the viewer window as the shell would ask for it.
gui::Element body(const App& app) { return view_viewer_window_body(app, {820, 560}); }

}  // namespace

// ---- now playing -------------------------------------------------------------

TEST(MediaUiPlayer, CardShowsWhatThePhonePlaysAndItsKeysReachThePhone) {
    session_test::SettingsScope settings;
    simtest::SimWorld world;
    auto phone = world.add_phone("NOW1");
    // Twelve seconds into the song, paused, so the position holds still.
    std::ofstream(phone.state("media_session"))
        << "pkg=com.example.music\ntitle=晴天\nartist=某人\ndur=269000\npos=12000\nplaying=0\nat_ms=" << phone_now_ms()
        << "\nart=cover.png"
        << "\nlyric=[ti:晴天]\\n[00:05.00]故事的小黄花\\n[00:10.00]从出生那年就飘着\\n[00:20.00]童年的荡秋千\n";
    // The session's album art; the feed program on the phone stores it as
    // the art file and names its digest.
    media_test::write_bytes(phone.state("cover.png"), png_of(64, 64, 200, 20, 20));

    App app = App::make_default({}, Clock::now());
    app.serial = phone.serial;
    app.viewport = {1000, 700};
    Runner r{app};
    r.run(app.player_tick());
    ASSERT_TRUE(app.player_state.floating());

    // The expanded card: title, artist with the length, the synced lyric rows
    // with the line at the position current, the cover picture.
    auto card = view_player_card(app);
    auto texts = texts_of(card);
    EXPECT_TRUE(has(texts, "晴天")) << joined(texts);
    EXPECT_TRUE(has(texts, "某人 · 4:29")) << joined(texts);
    const auto skin = player::skin_colours(app.player_state.skin, app.player_state.colour);
    auto rows = mediaui::timed_rows(app.player_state, skin, player::Clock::now());
    ASSERT_TRUE(rows);
    auto current = std::find_if(rows->rows.begin(), rows->rows.end(), [](auto& row) { return row.second; });
    ASSERT_NE(current, rows->rows.end());
    EXPECT_EQ(current->first, "从出生那年就飘着");
    ASSERT_TRUE(app.player_art);
    EXPECT_EQ(images_of(card).size(), 1u);
    EXPECT_EQ(images_of(card)[0].id, app.player_art->id);
    // The red cover tints nothing in slate, but its colour is known.
    ASSERT_TRUE(app.player_state.colour);
    EXPECT_GT(app.player_state.colour->r, 0.7f);
    // The card sits 28 from the right and 100 from the bottom.
    EXPECT_EQ(app.player_rect(), (RectF{512, 376, 460, 224}));

    // A tick within 2 s of the last sample asks nothing (the sample itself,
    // a program run on the phone, may take longer than that); the same
    // cover is fetched once.
    app.media_polled_at = Clock::now();
    EXPECT_TRUE(app.player_tick().empty());
    app.media_polled_at -= 3s;
    r.run(app.player_tick());
    int cover_reads = 0;
    for (auto& call : world.adb_calls(phone.serial))
        for (auto& word : call) cover_reads += word.find("vorn-media-art.png") != std::string::npos;
    EXPECT_EQ(cover_reads, 1);

    // The keys go to the phone's media session and a sample follows each.
    r.send(msg::MediaKey{-15});
    r.send(msg::MediaKey{15});
    r.send(msg::MediaKeyAlt{"play-pause"});
    r.send(msg::MediaKeyAlt{"next; reboot"});
    EXPECT_EQ(world.log_lines(phone.serial, "media"),
              (std::vector<std::string>{"dispatch rewind", "dispatch fast-forward", "dispatch play-pause"}));
    EXPECT_EQ(app.now_playing_text, "晴天 · 某人");
    ASSERT_TRUE(app.now_playing);
    EXPECT_TRUE(app.now_playing->playing);
    EXPECT_TRUE(app.player_state.detail->playing);

    // Collapsing is kept in the settings; the compact card keeps the texts.
    r.send(msg::TogglePlayerCollapsed{});
    EXPECT_EQ(setting(settings, "player.collapsed"), "true");
    texts = texts_of(view_player_card(app));
    EXPECT_TRUE(has(texts, "晴天")) << joined(texts);
    EXPECT_TRUE(has(texts, "某人 · 4:29")) << joined(texts);
    EXPECT_EQ(app.player_rect(), (RectF{672, 536, 300, 64}));

    // Closing hides the card until the track changes.
    app.player_state.hidden = true;
    EXPECT_EQ(texts_of(view_player_card(app)).size(), 0u);

    // A phone that plays nothing empties the card but keeps the art.
    std::filesystem::remove(phone.state("media_session"));
    app.media_polled_at -= 3s;
    r.run(app.player_tick());
    EXPECT_FALSE(app.player_state.detail);
    EXPECT_TRUE(app.player_art);
    r.send(msg::RefreshMedia{});
    EXPECT_EQ(app.now_playing_text, "没有在播放");
}

TEST(MediaUiPlayer, LyricsSkinsAndTheLinkOfTheCard) {
    session_test::SettingsScope settings;
    App app = App::make_default({}, Clock::now());
    Runner r{app};
    auto record = [](std::string lyric, bool playing) { return song("Song", "A", 215000, 7000, playing, std::move(lyric)); };
    struct Case {
        std::string lyric;
        bool timed;
        std::string shown;   // the current row, or the lyric row's text
        float height;
    };
    const Case cases[] = {
        {"[00:05.00]a\n[00:10.00]b\n[00:15.00]c", true, "a", 224},
        {"just words\non two lines", false, "just words on two lines", 200},
        {"", false, "", 200},
        {"[00:05.00]only one row", false, "only one row", 200},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.lyric);
        r.send(msg::PlayerRefreshed{record(c.lyric, false)});
        const auto now = player::Clock::now();
        const auto skin = player::skin_colours(app.player_state.skin, app.player_state.colour);
        auto rows = mediaui::timed_rows(app.player_state, skin, now);
        EXPECT_EQ(rows.has_value(), c.timed);
        if (rows) {
            for (auto& [text, current] : rows->rows)
                if (current) EXPECT_EQ(text, c.shown);
        } else if (!c.shown.empty()) {
            EXPECT_TRUE(has(texts_of(view_player_card(app)), c.shown)) << joined(texts_of(view_player_card(app)));
        }
        EXPECT_EQ(app.player_rect().height, c.height);
    }

    // The first rows stay in sight: the current row rests in the middle of
    // the three-row canvas, the first one included.
    r.send(msg::PlayerRefreshed{record("[00:01.00]x\n[00:05.00]y\n[00:10.00]z\n[00:15.00]w", false)});
    for (int64_t pos : {1000, 6000, 11000}) {
        auto d = record("[00:01.00]x\n[00:05.00]y\n[00:10.00]z\n[00:15.00]w", false);
        d.pos = pos;
        r.send(msg::PlayerRefreshed{d});
        app.player_state.row_changed -= 1s;
        auto rows = mediaui::timed_rows(app.player_state, {}, player::Clock::now());
        ASSERT_TRUE(rows);
        size_t at = 0;
        for (size_t i = 0; i < rows->rows.size(); ++i)
            if (rows->rows[i].second) at = i;
        auto shown = mediaui::lyric_layout(rows->rows.size(), rows->scroll, 51);
        auto it = std::find_if(shown.begin(), shown.end(), [&](auto& s) { return s.first == at; });
        ASSERT_NE(it, shown.end()) << pos;
        EXPECT_EQ(it->second, 17.f) << pos;
    }

    // Skins: the setting, and the neon glow of 2 pixels around the card.
    struct SkinCase {
        uint8_t skin;
        std::string key;
        float width;
    };
    for (auto& c : {SkinCase{3, "neon", 464}, SkinCase{2, "paper", 460}, SkinCase{9, "slate", 460}}) {
        r.send(msg::SetPlayerSkin{c.skin});
        EXPECT_EQ(setting(settings, "player.skin"), c.key);
        gui::testing::Headless ui([&] { return view_player_card(app); }, {1280, 800});
        ui.frame();
        const auto& layer = view_player_card(app);
        auto size = gui::testing::measure(layer.node().children[0], {1280, 800});
        EXPECT_EQ(size.width, c.width) << c.key;
    }

    // The card's buttons send their messages.
    app.player_state.collapsed = false;
    gui::testing::Headless ui([&] { return view_player_card(app); }, {1280, 800});
    ui.frame();
    auto pressed = [&](uint32_t glyph) -> std::vector<gui::Message> {
        for (const auto& b : app_test::buttons_of(view_player_card(app), {1280, 800}))
            if (b.label == gui::utf8(glyph)) return ui.click(b.centre);
        return {};
    };
    auto one = [&](uint32_t glyph) -> Message {
        // The card's own hover notes come with the move; the button's message follows.
        for (auto& m : pressed(glyph))
            if (auto* message = std::any_cast<Message>(&m); message && !msg::holds<msg::PlayerHover>(*message))
                return *message;
        ADD_FAILURE() << "no message from glyph " << glyph;
        return msg::Noop{};
    };
    EXPECT_EQ(msg::get<msg::MediaKey>(one(mediaui::GLYPH_REWIND)).direction, -15);
    EXPECT_EQ(msg::get<msg::MediaKey>(one(mediaui::GLYPH_FORWARD)).direction, 15);
    EXPECT_EQ(msg::get<msg::MediaKeyAlt>(one(mediaui::GLYPH_PLAY)).key, "play-pause");
    EXPECT_EQ(msg::get<msg::MediaKeyAlt>(one(mediaui::GLYPH_NEXT)).key, "next");
    EXPECT_TRUE(msg::holds<msg::HidePlayer>(one(mediaui::GLYPH_CLOSE)));

    // The pointer going onto the card and off it again: the player's state
    // keeps where it is, and hiding the card ends the hover.
    const RectF card = app.player_rect();
    const gui::Point on{card.x + 4, card.y + card.height / 2},
        off{card.x > 60 ? card.x - 40 : card.x + card.width + 40, card.y + card.height / 2};
    for (auto [at, over] : {std::pair{off, false}, std::pair{on, true}, std::pair{off, false}, std::pair{on, true}}) {
        for (auto& m : ui.move_to(at))
            if (auto* message = std::any_cast<Message>(&m)) r.deliver(*message);
        EXPECT_EQ(app.player_state.hovered, over) << at.x << "," << at.y;
    }
    r.send(msg::HidePlayer{});
    EXPECT_FALSE(app.player_state.hovered);
    app.player_state.hidden = false;

    // Without a link the link button changes nothing.
    app.now_playing_text = "x";
    r.send(msg::OpenMediaLink{});
    EXPECT_EQ(app.now_playing_text, "x");
}

// ---- the viewer and the media player: generations ---------------------------

TEST(MediaUiViewer, StaleAnswersChangeNothing) {
    session_test::SettingsScope settings;
    update_test::Scratch scratch;
    auto picture = scratch.put("a.png", png_of(40, 30, 10, 200, 10));
    App app = App::make_default({}, Clock::now());
    Runner r{app};
    r.send(msg::OpenViewer{picture.string()});
    ASSERT_TRUE(app.viewer) << app.viewer_note;
    const uint64_t gen = app.viewer_generation;
    const uint64_t vgen = app.video_generation;
    const auto before_status = app.status;
    const auto before_images = app.viewer_images.size();

    auto other = viewer::open(scratch.put("b.png", png_of(8, 8, 1, 2, 3)).string(), std::nullopt);
    ASSERT_TRUE(other);
    video::Prepared prepared;
    prepared.path = "/nonexistent/clip.mp4";
    prepared.name = "clip.mp4";
    prepared.width = prepared.height = 2;
    struct Case {
        const char* what;
        Message stale;
    };
    const Case cases[] = {
        {"an older open", msg::ViewerLoaded{*other, gen - 1, std::nullopt}},
        {"a failed older open", msg::ViewerLoaded{fail("打开失败：x"), gen - 1, std::nullopt}},
        {"an older page", msg::ViewerPageReady{viewer::Page::make("x", 1, 1), gen - 1, 0, std::nullopt}},
        {"an older page failure", msg::ViewerPageReady{fail("手机没有回这一页"), gen - 1, 0, std::nullopt}},
        {"an older preparation", msg::VideoPrepared{prepared, vgen - 1}},
        {"an older failed preparation", msg::VideoPrepared{fail("文件下载失败"), vgen - 1}},
        {"a command of an older viewer", msg::ViewerCommand{viewer::Action::Close, 0, gen - 1}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Message m = c.stale;
        r.deliver(m);
        ASSERT_TRUE(app.viewer);
        EXPECT_EQ(app.viewer->name, "a.png");
        EXPECT_EQ(app.viewer->cache.size(), 1u);
        EXPECT_FALSE(app.viewer->page_error);
        EXPECT_EQ(app.viewer_images.size(), before_images);
        EXPECT_EQ(app.status, before_status);
        EXPECT_TRUE(app.viewer_note.empty());
        EXPECT_FALSE(app.video);
        EXPECT_TRUE(app.video_error.empty());
    }

    // A second open overtakes a first still under way: only the second shows.
    r.pass = [](const Message& m) { return !msg::holds<msg::ViewerLoaded>(m); };
    r.send(msg::OpenViewer{picture.string()});
    r.send(msg::OpenViewer{(scratch.dir() / "b.png").string()});
    ASSERT_EQ(r.held.size(), 2u);
    r.pass = [](const Message&) { return true; };
    r.deliver(r.held[1]);
    r.deliver(r.held[0]);
    ASSERT_TRUE(app.viewer);
    EXPECT_EQ(app.viewer->name, "b.png");
    EXPECT_EQ(app.status, "查看 b.png · 方向键切换");

    // A media request makes a document still loading stale, and a new
    // request makes the preparation before it stale.
    r.held.clear();
    r.pass = [](const Message& m) {
        return !msg::holds<msg::ViewerLoaded>(m) && !msg::holds<msg::VideoPrepared>(m);
    };
    r.send(msg::OpenViewer{picture.string()});
    r.send(msg::PlayVideo{(scratch.dir() / "gone.mp4").string()});
    r.send(msg::PlayVideo{(scratch.dir() / "gone2.mp4").string()});
    ASSERT_EQ(r.held.size(), 3u);
    r.pass = [](const Message&) { return true; };
    for (auto& m : r.held) r.deliver(m);
    EXPECT_FALSE(app.viewer);
    EXPECT_EQ(app.video_error, "找不到文件 " + (scratch.dir() / "gone2.mp4").string());
    auto texts = texts_of(body(app));
    EXPECT_TRUE(has(texts, "gone2.mp4")) << joined(texts);
    EXPECT_TRUE(has(texts, app.video_error)) << joined(texts);
}

// ---- a phone PDF -------------------------------------------------------------

class MediaUiPhone : public session_test::SessionSim {};

TEST_F(MediaUiPhone, OpensPageTwelveOfATwentyPagePdfAlone) {
    media_test::write_bytes(phone.sdcard() / "Documents/book.pdf", media_test::make_pdf(20));
    App app = App::make_default({}, Clock::now());
    app.serial = phone.serial;
    Runner r{app};
    r.send(msg::OpenViewer{"/sdcard/Documents/book.pdf"});
    ASSERT_TRUE(app.viewer) << app.viewer_note;
    EXPECT_EQ(app.status, "查看 book.pdf");
    EXPECT_EQ(app.viewer->info.pages, 20u);
    ASSERT_EQ(app.windows.size(), 1u);
    EXPECT_EQ(app.windows[0].kind, WindowKind::Viewer);
    EXPECT_EQ(app.windows[0].title, "查看器 · book.pdf");
    EXPECT_EQ(app.windows[0].component, "vorn.viewer");
    EXPECT_EQ(app.windows[0].rect, (RectF{220, 120, 820, 600}));
    EXPECT_EQ(app.focused, 0u);

    const uint64_t gen = app.viewer_generation;
    // The page is current at once and shows "rendering" until it arrives.
    r.pass = [](const Message& m) { return !msg::holds<msg::ViewerPageReady>(m); };
    r.send(msg::ViewerCommand{viewer::Action::GotoPage, 11, gen});
    EXPECT_TRUE(has(texts_of(body(app)), "正在渲染…"));
    EXPECT_TRUE(has(texts_of(body(app)), "12 / 20"));
    r.pass = [](const Message&) { return true; };
    ASSERT_EQ(r.held.size(), 1u);
    r.deliver(r.held[0]);
    ASSERT_FALSE(app.viewer->page_error) << *app.viewer->page_error;
    EXPECT_EQ(app.viewer->current, 11u);

    // The body shows page 12's picture, decoded off the GUI thread.
    const auto& page = app.viewer->cache.at(11);
    ASSERT_TRUE(app.viewer_images.count(page.id));
    auto images = images_of(body(app));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].id, app.viewer_images.at(page.id).id);
    EXPECT_TRUE(images[0].valid());

    // The phone rendered the opening page and page 12, nothing else.
    EXPECT_EQ(log("pages"), (std::vector<std::string>{"/sdcard/Documents/book.pdf 0", "/sdcard/Documents/book.pdf 11"}));

    // Paging: cached pages need no job; the ends hold.
    struct Case {
        viewer::Action action;
        uint32_t page;
        uint32_t current;
    };
    const Case cases[] = {
        {viewer::Action::GotoPage, 0, 0},  {viewer::Action::PrevPage, 0, 0},   {viewer::Action::GotoPage, 11, 11},
        {viewer::Action::GotoPage, 99, 19}, {viewer::Action::NextPage, 0, 19},
    };
    for (auto& c : cases) {
        r.send(msg::ViewerCommand{c.action, c.page, gen});
        EXPECT_EQ(app.viewer->current, c.current);
        EXPECT_FALSE(app.viewer->loading);
    }
    EXPECT_EQ(log("pages").size(), 3u);

    // Retry opens the whole file again under a new generation.
    r.send(msg::ViewerCommand{viewer::Action::Retry, 0, gen});
    EXPECT_EQ(app.viewer_generation, gen + 1);
    ASSERT_TRUE(app.viewer);
    EXPECT_EQ(app.viewer->current, 0u);
    EXPECT_EQ(app.viewer->gen, gen + 1);
}

// ---- the media player window ---------------------------------------------------

TEST(MediaUiPlayerWindow, APhoneClipPlaysWithFramesAdvancingInTheBody) {
    session_test::SettingsScope settings;
    update_test::Scratch scratch;
    simtest::SimWorld world;
    auto phone = world.add_phone("CLIP1");
    // paplay in the tools folder comes first on the search path; the sound
    // goes to a server of the test's own.
    auto bin = tools_folder(scratch.dir(), {"ffmpeg", "ffprobe", "paplay"});
    update_test::EnvScope env{{"PATH", simtest::SimWorld::bin().string() + ":" + bin.string() + ":" +
                                           media_test::system_path()},
                              {"XDG_CACHE_HOME", (scratch.dir() / "cache").string()},
                              {"HOME", scratch.dir().string()}};
    sound_test::SoundServer sound;
    ASSERT_TRUE(sound.ready());
    auto made = media_test::make_clip(phone.sdcard() / "Movies/clip.mp4", 10);
    ASSERT_TRUE(made.success()) << made.err << made.start_error;

    App app = App::make_default({}, Clock::now());
    app.serial = phone.serial;
    app.viewport = {1280, 800};
    Runner r{app};
    r.pass = [](const Message& m) { return !msg::holds<msg::VideoPrepared>(m); };
    r.send(msg::PlayVideo{"/sdcard/Movies/clip.mp4"});
    EXPECT_EQ(app.status, "正在准备播放 clip.mp4…");
    auto texts = texts_of(body(app));
    EXPECT_TRUE(has(texts, "clip.mp4")) << joined(texts);
    EXPECT_TRUE(has(texts, "正在准备播放…\n手机文件会先缓存到本机，然后由 ffmpeg 解码")) << joined(texts);
    ASSERT_EQ(r.held.size(), 1u);
    r.pass = [](const Message&) { return true; };
    r.deliver(r.held[0]);
    ASSERT_TRUE(app.video) << app.video_error;
    EXPECT_EQ(app.status, "播放 clip.mp4");
    EXPECT_FALSE(app.video_title);

    // The window is sized for the picture (320 x 240) in the desktop.
    ASSERT_EQ(app.windows.size(), 1u);
    const auto box = viewer::video_box(320.f / 240.f, 1280, 800, 60).value();
    EXPECT_NEAR(app.windows[0].rect.width, box.width, 0.5);
    EXPECT_NEAR(app.windows[0].rect.height, box.height, 0.5);

    texts = texts_of(body(app));
    EXPECT_TRUE(has(texts, "· ffmpeg")) << joined(texts);
    EXPECT_TRUE(has(texts, "有声")) << joined(texts);
    EXPECT_TRUE(has(texts, "暂停")) << joined(texts);

    // The tick's poll hands the newest frame over; the body draws it, and
    // later frames show the pattern moving at the clip's own pace.
    auto frame_in_body = [&](std::chrono::milliseconds most, auto condition) -> std::optional<gui::ImageHandle> {
        auto end = std::chrono::steady_clock::now() + most;
        while (std::chrono::steady_clock::now() < end) {
            app.video->poll();
            auto images = images_of(body(app));
            if (!images.empty() && condition(images[0])) return images[0];
            std::this_thread::sleep_for(33ms);
        }
        return std::nullopt;
    };
    auto first = frame_in_body(10s, [](auto&) { return true; });
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->valid());
    EXPECT_EQ(std::pair(first->width, first->height), std::pair(320, 240));
    const double first_at = app.video->position;
    // The same frame drawn twice is the same image, uploaded once.
    EXPECT_EQ(images_of(body(app))[0].id, first->id);
    std::this_thread::sleep_for(1s);
    auto later = frame_in_body(5s, [&](auto&) { return app.video->position >= first_at + 0.8; });
    ASSERT_TRUE(later);
    EXPECT_NE(later->id, first->id);
    EXPECT_NE(*later->rgba, *first->rgba);
    EXPECT_LT(app.video->position - first_at, 3.0);
    EXPECT_TRUE(has(texts_of(body(app)), video::time_text(app.video->position, app.video->duration)));
    // Its sound reaches the sound server: the sink's monitor hears the tone.
    EXPECT_FALSE(sound.streams().empty());
    EXPECT_GT(sound_test::rms(sound.record(48000)), 500.0);

    // Pause shows only in the button; closing ends every process.
    r.send(msg::VideoToggle{});
    EXPECT_TRUE(has(texts_of(body(app)), "播放"));
    EXPECT_EQ(images_of(body(app)).size(), 1u);
    r.send(msg::VideoToggle{});
    EXPECT_TRUE(has(texts_of(body(app)), "暂停"));
    // The whole path: other tests may play a clip of the same name meanwhile.
    const auto cached = app.video->media.path.string();
    const uint64_t gen = app.video_generation;
    r.send(msg::CloseViewer{});
    EXPECT_FALSE(app.video);
    EXPECT_EQ(app.video_generation, gen + 1);
    EXPECT_FALSE(any_process_mentions(cached));
}

TEST(MediaUiViewer, DamagedFilesGetTheirErrorsAndNothingCrashes) {
    session_test::SettingsScope settings;
    update_test::Scratch scratch;
    update_test::EnvScope env{{"PATH", media_test::system_path()}};
    const auto png = png_of(64, 64, 9, 9, 9);
    auto made = media_test::make_clip(scratch.dir() / "whole.mp4", 1);
    ASSERT_TRUE(made.success()) << made.err;
    const auto mp4 = media_test::read_bytes(scratch.dir() / "whole.mp4");
    auto jpeg = media_test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:duration=1", "-frames:v", "1",
                                    (scratch.dir() / "whole.jpg").string()});
    ASSERT_TRUE(jpeg.success()) << jpeg.err;
    const auto jpg = media_test::read_bytes(scratch.dir() / "whole.jpg");
    const auto pdf = media_test::make_pdf(3);

    App app = App::make_default({}, Clock::now());
    Runner r{app};
    struct Case {
        std::string name, bytes;
        bool media;
        std::string error_start;
    };
    const Case cases[] = {
        {"cut.png", png.substr(0, png.size() / 2), false, "不是能解码的图片："},
        {"head.png", png.substr(0, 20), false, "不是能解码的图片："},
        {"cut.jpg", jpg.substr(0, jpg.size() / 3), false, "不是能解码的图片："},
        {"cut.pdf", pdf.substr(0, pdf.size() / 3), false, "pdftoppm 渲染失败"},
        {"empty.pdf", "", false, "pdftoppm 渲染失败"},
        {"cut.mp4", mp4.substr(0, 64), true, "这个文件里没有可播放的音视频轨"},
        {"noise.mp4", std::string(4096, '\x5a'), true, "这个文件里没有可播放的音视频轨"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = scratch.put(c.name, c.bytes).string();
        if (c.media) r.send(msg::PlayVideo{path});
        else r.send(msg::OpenViewer{path});
        const std::string& shown = c.media ? app.video_error : app.viewer_note;
        EXPECT_TRUE(shown.starts_with(c.error_start)) << shown;
        EXPECT_EQ(app.status, shown);
        EXPECT_FALSE(app.viewer);
        EXPECT_FALSE(app.video);
        EXPECT_TRUE(has(texts_of(body(app)), shown)) << joined(texts_of(body(app)));
        // The view draws in a frame without trouble.
        gui::testing::Headless ui([&] { return body(app); }, {820, 560});
        ui.frame();
    }
}

// ---- the views and the small handlers --------------------------------------------

TEST(MediaUiViewer, BodyTextsAndChips) {
    const std::map<uint64_t, gui::ImageHandle> none;
    auto base = [] {
        viewer::Viewer v;
        v.name = "x.pdf";
        v.info.kind = viewer::PDF;
        v.renderer = {viewer::Renderer::Label, "pdftoppm"};
        return v;
    };
    struct Case {
        const char* what;
        std::optional<viewer::Viewer> v;
        std::string error;
        std::vector<std::string> shown, absent;
    };
    auto text_file = base();
    text_file.name = "a.txt";
    text_file.info.kind = viewer::TEXT;
    text_file.lines = std::vector<std::string>{"一", "二"};
    auto manual = base();
    manual.zoom_mode = viewer::ZoomMode::Manual;
    manual.zoom = 1.0f;
    auto loading = base();
    loading.info.pages = 9;
    loading.current = 4;
    loading.loading = true;
    auto failed = base();
    failed.page_error = "手机没有回这一页";
    const Case cases[] = {
        {"opening", std::nullopt, "", {"正在打开…"}, {}},
        {"failed open", std::nullopt, "不认识这个文件类型", {"不认识这个文件类型"}, {"正在打开…"}},
        {"text", text_file, "", {"一\n二", "a.txt", "· pdftoppm", "适应", "1:1", "✕"}, {"‹", "1 / 1", "重试"}},
        {"pdf of no pages", base(), "", {"‹", "›", "1 / 1", "没有画面"}, {"100%"}},
        {"manual zoom", manual, "", {"100%"}, {}},
        {"loading", loading, "", {"5 / 9", "正在渲染…"}, {}},
        {"page failure", failed, "", {"打不开", "手机没有回这一页", "重试"}, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto texts = texts_of(mediaui::viewer_body(c.v ? &*c.v : nullptr, c.error, none));
        for (auto& want : c.shown) EXPECT_TRUE(has(texts, want)) << want << " in " << joined(texts);
        for (auto& not_there : c.absent) EXPECT_FALSE(has(texts, not_there)) << not_there;
    }

    // The chips carry their action and the viewer's generation.
    auto v = base();
    v.gen = 7;
    gui::testing::Headless ui([&] { return mediaui::viewer_body(&v, "", none); }, {820, 560});
    ui.frame();
    std::vector<gui::Message> got;
    for (const auto& b : app_test::buttons_of(mediaui::viewer_body(&v, "", none), {820, 560})) {
        auto m = ui.click(b.centre);
        got.insert(got.end(), m.begin(), m.end());
    }
    std::vector<viewer::Action> actions;
    for (auto& m : got) {
        auto& command = msg::get<msg::ViewerCommand>(std::any_cast<Message&>(m));
        EXPECT_EQ(command.generation, 7u);
        actions.push_back(command.action);
    }
    using A = viewer::Action;
    EXPECT_EQ(actions, (std::vector<A>{A::PrevPage, A::NextPage, A::ZoomOut, A::ZoomIn, A::Fit, A::ActualSize, A::Close}));
}

TEST(MediaUiViewer, SelectionZoomSteppingAndTheVideoWindow) {
    session_test::SettingsScope settings;
    update_test::Scratch scratch;
    App app = App::make_default({}, Clock::now());
    Runner r{app};

    // Opening the selected file manager row.
    app.files_path = "/sdcard/Pictures";
    app.files = {{"/sdcard/Pictures/Trip", files::Kind::Dir},
                 {"/sdcard/Pictures/clip.mp4", files::Kind::File},
                 {"/sdcard/Pictures/a.jpg", files::Kind::File},
                 {"/sdcard/Pictures/b.png", files::Kind::File},
                 {"/sdcard/Pictures/song.mp3", files::Kind::File}};
    struct Select {
        std::set<size_t> selected;
        std::string status;
        std::optional<std::string> video, viewer_window_title;
    };
    const Select selections[] = {
        {{}, "先在「文件」窗口里选中一个文件", {}, {}},
        {{9}, "选中的那一行已经不在了", {}, {}},
        {{0}, "选中的是文件夹", {}, {}},
        {{1, 3}, "正在准备播放 clip.mp4…", "clip.mp4", "查看器 · clip.mp4"},
        {{4}, "正在打开 song.mp3…", {}, "查看器 · song.mp3"},
    };
    r.pass = [](const Message& m) {
        return !msg::holds<msg::ViewerLoaded>(m) && !msg::holds<msg::VideoPrepared>(m);
    };
    for (auto& c : selections) {
        app.files_selected = c.selected;
        app.status.clear();
        r.send(msg::OpenSelected{});
        EXPECT_EQ(app.status, c.status);
        EXPECT_EQ(app.video_title, c.video);
        if (c.viewer_window_title) {
            auto i = mediaui::viewer_window(app);
            ASSERT_TRUE(i);
            EXPECT_EQ(app.windows[*i].title, *c.viewer_window_title);
        }
    }
    // The phone pictures of the folder, in listing order, for the arrow keys.
    EXPECT_EQ(app.viewer_sequence, (std::vector<std::string>{"/sdcard/Pictures/a.jpg", "/sdcard/Pictures/b.png"}));

    // Zoom.
    r.pass = [](const Message&) { return true; };
    auto picture = scratch.put("p.png", png_of(10, 10, 1, 1, 1));
    r.send(msg::OpenViewer{picture.string()});
    ASSERT_TRUE(app.viewer);
    EXPECT_TRUE(app.viewer_sequence.empty());
    struct Zoom {
        viewer::Action action;
        int times;
        float zoom;
        viewer::ZoomMode mode;
    };
    using A = viewer::Action;
    using Z = viewer::ZoomMode;
    const Zoom zooms[] = {{A::ZoomIn, 1, 1.25f, Z::Manual}, {A::ZoomIn, 2, 1.75f, Z::Manual},
                          {A::ZoomIn, 20, 4.0f, Z::Manual}, {A::Fit, 1, 4.0f, Z::Fit},
                          {A::ZoomOut, 1, 0.75f, Z::Manual}, {A::ZoomOut, 9, 0.25f, Z::Manual},
                          {A::ActualSize, 1, 1.0f, Z::Manual}};
    for (auto& z : zooms) {
        for (int i = 0; i < z.times; ++i) r.send(msg::ViewerCommand{z.action, 0, app.viewer_generation});
        EXPECT_FLOAT_EQ(app.viewer->zoom, z.zoom);
        EXPECT_EQ(app.viewer->zoom_mode, z.mode);
    }
    // At actual size the picture is drawn at its own pixels.
    auto images = images_of(body(app));
    ASSERT_EQ(images.size(), 1u);

    // Stepping through the folder's pictures.
    app.viewer_sequence = {"/x/a.png", picture.string()};
    struct Step {
        bool forward;
        std::string status;
    };
    for (auto& s : {Step{true, "已经是最后一张"}}) {
        app.status.clear();
        r.run(app.step_viewer_image(s.forward));
        EXPECT_EQ(app.status, s.status);
    }
    app.viewer_sequence = {picture.string(), "/x/b.png"};
    r.run(app.step_viewer_image(false));
    EXPECT_EQ(app.status, "已经是第一张");
    app.viewer_sequence.clear();
    r.run(app.step_viewer_image(true));
    EXPECT_EQ(app.status, "当前图片不在目录里");

    // The window fitted for a video: no change for an aspect that is not a
    // positive number; within the desktop otherwise.
    app.viewport = {1280, 800};
    const RectF before = app.windows[*mediaui::viewer_window(app)].rect;
    for (float aspect : {0.f, -1.f, NAN, INFINITY}) {
        app.fit_viewer_to_video(aspect);
        EXPECT_EQ(app.windows[*mediaui::viewer_window(app)].rect, before);
    }
    app.windows[0].maximized = true;
    app.windows[0].restore = RectF{1, 2, 3, 4};
    app.fit_viewer_to_video(1.7f);
    const auto& w = app.windows[*mediaui::viewer_window(app)];
    EXPECT_FALSE(w.maximized);
    EXPECT_FALSE(w.restore);
    EXPECT_GE(w.rect.y, 44 + 60);
    EXPECT_NEAR(w.rect.width / (w.rect.height - 104), 1.7, 0.05);
}

TEST(MediaUiCapture, ScreenshotPreviewScansAndCapture) {
    session_test::SettingsScope settings;
    simtest::SimWorld world;
    auto phone = world.add_phone("SHOT1");
    App app = App::make_default({}, Clock::now());
    Runner r{app};

    // Nothing without a phone.
    EXPECT_TRUE(app.take_shot(0).empty());
    r.send(msg::StartCapture{20});
    EXPECT_TRUE(app.notice.empty());

    app.serial = phone.serial;
    r.pass = [](const Message& m) { return !msg::holds<msg::ShotDone>(m); };
    r.send(msg::TakeShot{0});
    EXPECT_TRUE(app.panel_busy);
    EXPECT_EQ(app.notice, "正在截图…");
    r.pass = [](const Message&) { return true; };
    ASSERT_EQ(r.held.size(), 1u);
    r.deliver(r.held[0]);
    EXPECT_FALSE(app.panel_busy);
    ASSERT_TRUE(app.preview) << app.notice;
    EXPECT_EQ(app.view, View::Preview);
    EXPECT_EQ(app.notice, "截图已保存：" + app.preview->path);
    EXPECT_TRUE(app.preview->path.starts_with((settings.home() / "Pictures/android-vorn/shot-").string()));
    EXPECT_EQ(std::pair(app.preview->image.width, app.preview->image.height), std::pair(1080, 2400));
    auto page = view_preview_page(app);
    EXPECT_TRUE(has(texts_of(page), app.preview->path));
    EXPECT_TRUE(has(texts_of(page), "关闭"));
    ASSERT_EQ(images_of(page).size(), 1u);
    app.preview.reset();
    EXPECT_TRUE(has(texts_of(view_preview_page(app)), "没有可以预览的截图"));

    // The scan and document statuses.
    struct Status {
        Message m;
        std::string scan_note, doc_note;
        std::optional<std::string> scan_result;
    };
    const Status statuses[] = {
        {msg::ScanFinished{std::string("https://example.com")}, "扫到了（已记到 last-scan.txt）", "",
         "https://example.com"},
        {msg::ScanFinished{fail("画面里没有二维码：让码占满画面、光线亮一点")}, "画面里没有二维码：让码占满画面、光线亮一点", "",
         std::nullopt},
        {msg::DocFinished{std::string("/d/vorn-doc-1.png（10x10，整幅保留）")}, "", "/d/vorn-doc-1.png（10x10，整幅保留）",
         std::nullopt},
        {msg::DocFinished{fail("读不出照片：x")}, "", "没拍成：读不出照片：x", std::nullopt},
    };
    for (auto& s : statuses) {
        app.scan_note.clear();
        app.doc_note.clear();
        app.scan_result = "old";
        Message m = s.m;
        r.deliver(m);
        if (msg::holds<msg::ScanFinished>(s.m)) {
            EXPECT_EQ(app.scan_note, s.scan_note);
            EXPECT_EQ(app.scan_result, s.scan_result);
        } else {
            EXPECT_EQ(app.doc_note, s.doc_note);
        }
    }
    // A scan that fails leaves no earlier result visible.
    app.serial.clear();
    world.break_adb();
    r.pass = [](const Message& m) { return !msg::holds<msg::ScanFinished>(m); };
    r.send(msg::ScanQr{});
    EXPECT_EQ(app.scan_note, "正在拍…");
    EXPECT_FALSE(app.scan_result);
    r.pass = [](const Message&) { return true; };
    r.deliver(r.held.back());
    EXPECT_FALSE(app.scan_note.empty());
    EXPECT_NE(app.scan_note, "正在拍…");
    EXPECT_FALSE(app.scan_result);

    r.send(msg::CaptureDone{"抓包 0 条，手机 http_proxy 已还原（）"});
    EXPECT_EQ(app.notice, "抓包 0 条，手机 http_proxy 已还原（）");
}

TEST(MediaUiPictures, ShrinkingAndFrames) {
    struct Case {
        uint32_t w, h, most, want_w, want_h;
    };
    const Case cases[] = {{100, 50, 200, 100, 50}, {400, 200, 100, 100, 50}, {30, 9000, 3000, 10, 3000}, {5, 5, 0, 5, 5}};
    for (auto& c : cases) {
        shot::Picture p{c.w, c.h, std::vector<uint8_t>(size_t(c.w) * c.h * 4, 200)};
        auto s = mediaui::shrink_to(p, c.most);
        EXPECT_EQ(std::pair(s.width, s.height), std::pair(c.want_w, c.want_h));
        EXPECT_EQ(s.rgba.size(), size_t(s.width) * s.height * 4);
        EXPECT_EQ(s.rgba[0], 200);  // averaging a flat picture keeps its colour
    }
    // A picture too large to decode is refused from its header.
    auto huge = picture::encode_png(1, 1, {0, 0, 0, 255});
    ASSERT_TRUE(huge);
    // Patch the IHDR size to 20000 x 20000 (the header is all that is read).
    auto patched = *huge;
    for (int i = 0; i < 2; ++i) {
        const uint32_t v = 20000;
        for (int b = 0; b < 4; ++b) patched[16 + i * 4 + b] = char((v >> (24 - 8 * b)) & 0xFF);
    }
    auto refused = mediaui::screen_picture(patched, mediaui::PAGE_SIDE);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "图片有 20000×20000 像素，太大了");

    video::Frame f{std::make_shared<const std::vector<uint8_t>>(16, 1), 2, 2, 0.5, 7};
    auto a = mediaui::frame_image(f), b = mediaui::frame_image(f);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.rgba.get(), f.rgba.get());
    f.id = 8;
    EXPECT_NE(mediaui::frame_image(f).id, a.id);
    EXPECT_NE(a.id, gui::ImageHandle::from_rgba(1, 1, {0, 0, 0, 0}).id);
}

// ---- the peripherals tab's cards ----------------------------------------------

TEST(MediaUiPlayer, DockedAndNowPlayingCardsOfThePanel) {
    session_test::SettingsScope settings;
    App app = App::make_default({}, Clock::now());
    Runner r{app};
    const Instant t0 = Clock::now();

    // The position clock: the session's own while paused, running on at its
    // speed while playing, never below zero.
    struct ClockCase {
        int64_t position;
        float speed;
        bool playing;
        std::optional<std::chrono::milliseconds> since;
        std::string shown;
    };
    const ClockCase clocks[] = {
        {61000, 1, false, 5000ms, "1:01"},       {61000, 1, true, 5000ms, "1:06"},
        {61000, 2, true, 5000ms, "1:11"},        {61000, 0, true, 5000ms, "1:01"},
        {-3000, 1, false, std::nullopt, "0:00"}, {3599999, 1, false, std::nullopt, "59:59"},
        {61000, 1, true, std::nullopt, "1:01"},
    };
    for (const auto& c : clocks) {
        media::NowPlaying s{"com.example.music", "T", "A", c.position, c.speed, c.playing};
        std::optional<Instant> loaded;
        if (c.since) loaded = t0 - *c.since;
        EXPECT_EQ(mediaui::media_position_clock(s, loaded, t0), c.shown) << c.position << " " << c.playing;
    }

    // The now-playing card: status, texts and the five keys.
    auto card = [&] { return mediaui::media_player_card(app, t0); };
    EXPECT_TRUE(has(texts_of(card()), "读一下手机在放什么，顺手带过链接"));
    EXPECT_TRUE(has(texts_of(card()), "手机上没有在播放的媒体"));
    r.send(msg::MediaLoaded{media::NowPlaying{"com.example.player", "", "", 1000, 1, false}, std::nullopt, {}});
    auto texts = texts_of(card());
    EXPECT_TRUE(has(texts, "已暂停 · 来自手机")) << joined(texts);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "player"), 2) << "the app's name stands in for title and artist";
    EXPECT_FALSE(has(texts, "在电脑打开"));
    r.send(msg::MediaLoaded{media::NowPlaying{"com.example.music", "Song", "Band", 1000, 1, true},
                            std::string("https://example.com/a-very-long-address/of/the/song"), {}});
    texts = texts_of(card());
    EXPECT_TRUE(has(texts, "正在播放 · 来自手机")) << joined(texts);
    EXPECT_TRUE(has(texts, "Song"));
    EXPECT_TRUE(has(texts, "Band"));
    EXPECT_TRUE(has(texts, "在电脑打开"));
    gui::testing::Headless ui(card, {600, 400});
    ui.frame();
    std::vector<Message> sent;
    for (const auto& b : app_test::buttons_of(card(), {600, 400}))
        for (auto& m : ui.click(b.centre))
            if (auto* one = std::any_cast<Message>(&m)) sent.push_back(*one);
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_TRUE(msg::holds<msg::RefreshMedia>(sent[0]));
    EXPECT_EQ(msg::get<msg::MediaKeyAlt>(sent[1]).key, "previous");
    EXPECT_EQ(msg::get<msg::MediaKey>(sent[2]).direction, -10);
    EXPECT_EQ(msg::get<msg::MediaKeyAlt>(sent[3]).key, "play-pause");
    EXPECT_EQ(msg::get<msg::MediaKey>(sent[4]).direction, 10);
    EXPECT_EQ(msg::get<msg::MediaKeyAlt>(sent[5]).key, "next");
    EXPECT_TRUE(msg::holds<msg::OpenMediaLink>(sent[6]));

    // The docked card shows only while docked and visible, with the floating
    // card gone meanwhile.
    r.send(msg::PlayerRefreshed{song("Docked", "Someone", 200000, 5000, false, "")});
    app.player_state.docked = false;
    EXPECT_TRUE(texts_of(mediaui::player_docked_card(app, t0)).empty());
    app.player_state.docked = true;
    texts = texts_of(mediaui::player_docked_card(app, t0));
    EXPECT_TRUE(has(texts, "Docked")) << joined(texts);
    EXPECT_TRUE(has(texts, "Someone · 3:20")) << joined(texts);
    EXPECT_TRUE(texts_of(view_player_card(app)).empty());
    std::vector<std::string> labels;
    for (const auto& b : app_test::buttons_of(mediaui::player_docked_card(app, t0), {600, 400}))
        labels.push_back(b.label);
    std::vector<std::string> want;
    for (uint32_t g : {mediaui::GLYPH_CLOSE, mediaui::GLYPH_PREVIOUS, mediaui::GLYPH_REWIND, mediaui::GLYPH_PLAY,
                       mediaui::GLYPH_FORWARD, mediaui::GLYPH_NEXT})
        want.push_back(gui::utf8(g));
    EXPECT_EQ(labels, want);
    r.send(msg::HidePlayer{});
    EXPECT_TRUE(texts_of(mediaui::player_docked_card(app, t0)).empty());
}
