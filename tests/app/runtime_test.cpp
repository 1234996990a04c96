// The pieces of the runtime that need no window: the inbox that wakes the
// loop, the turn meter and the phases of a turn, the instance lock, and
// which results need no new picture.

#include <gtest/gtest.h>

#include <time.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "app/lifecycle.hpp"
#include "app/app.hpp"
#include "app/runtime.hpp"
#include "app/task.hpp"
#include "support/session_env.hpp"

namespace fs = std::filesystem;

TEST(Inbox, ResultsInOrderAndOnlyTheNewestPicturePerSource) {
    int wakes = 0;
    Inbox inbox([&] { ++wakes; });
    inbox.post(msg::StatusText{"a"});
    inbox.post_frame(0, gui::ImageHandle{11});
    inbox.post_frame(3, gui::ImageHandle{21});
    inbox.post_frame(0, gui::ImageHandle{12});
    inbox.post(msg::StatusText{"b"});
    EXPECT_EQ(wakes, 1) << "one wake until the loop takes what waits";
    auto got = inbox.take();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(msg::get<msg::StatusText>(got[0]).text, "a");
    EXPECT_EQ(msg::get<msg::StatusText>(got[1]).text, "b");
    EXPECT_EQ(msg::get<msg::FrameReady>(got[2]).image.id, 12u);
    EXPECT_EQ(msg::get<msg::FrameReady>(got[2]).source, 0u);
    EXPECT_EQ(msg::get<msg::FrameReady>(got[3]).source, 3u);
    EXPECT_TRUE(inbox.take().empty());
    inbox.post(msg::Noop{});
    EXPECT_EQ(wakes, 2);
}

TEST(Inbox, PostsFromManyThreadsAllArrive) {
    std::atomic<int> wakes{0};
    Inbox inbox([&] { ++wakes; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) inbox.post(msg::Noop{});
        });
    size_t got = 0;
    while (got < 4000) got += inbox.take().size();
    for (auto& t : threads) t.join();
    EXPECT_EQ(got, 4000u);
    EXPECT_GE(wakes.load(), 1);
}

TEST(TurnMeter, ReportsOnlyNewLongestTurns) {
    TurnMeter m;
    using std::chrono::milliseconds;
    EXPECT_EQ(m.record(milliseconds(5)), 5.0);
    EXPECT_FALSE(m.record(milliseconds(3)));
    EXPECT_FALSE(m.record(milliseconds(5)));
    EXPECT_EQ(m.record(milliseconds(9)), 9.0);
    EXPECT_EQ(m.longest_ms(), 9.0);
}

// A turn's stretches are told apart by their wall and CPU time: one that
// slept shows its wait and little CPU, one that worked its CPU. Off, the
// phases keep nothing.
TEST(TurnPhases, TellWaitingFromWorkStretchByStretch) {
    auto thread_cpu = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    };
    TurnPhases phases(true);
    phases.begin(TurnPhases::Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    phases.mark("sleep");
    for (const double until = thread_cpu() + 20; thread_cpu() < until;) {
    }
    phases.mark("work");
    const std::string line = phases.describe();
    double sleep_wall = 0, sleep_cpu = 0, work_wall = 0, work_cpu = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + line.find(" sleep "), " sleep %lf/%lf", &sleep_wall, &sleep_cpu), 2) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + line.find(" work "), " work %lf/%lf", &work_wall, &work_cpu), 2) << line;
    EXPECT_GE(sleep_wall, 29.9) << line;
    EXPECT_LT(sleep_cpu, 10) << line;
    EXPECT_NE(line.find("(waited "), std::string::npos) << line;
    EXPECT_GE(work_cpu, 19.9) << line;
    EXPECT_GE(work_wall, work_cpu - 0.1) << line;
    EXPECT_GE(phases.cpu_ms(), 19.9) << line;
    EXPECT_TRUE(line.starts_with("cpu ")) << line;

    TurnPhases off(false);
    off.begin(TurnPhases::Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    off.mark("sleep");
    EXPECT_EQ(off.cpu_ms(), 0);
    EXPECT_EQ(off.describe().find("sleep"), std::string::npos) << off.describe();
}

TEST(InstanceLock, TheLockNotTheFileDecides) {
    char tmpl[] = "/tmp/vorn-lock-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    struct Case {
        const char* name;
        fs::path path;
        InstanceLock first, second;
    };
    std::ofstream(dir / "stale.lock") << "left by a run that ended";
    std::ofstream(dir / "a-file") << "x";
    const Case cases[] = {
        {"missing folders are made", dir / "deep" / ".android-vorn" / "instance.lock", InstanceLock::Held, InstanceLock::Busy},
        {"a stale file without a holder", dir / "stale.lock", InstanceLock::Held, InstanceLock::Busy},
        {"no place for the file", dir / "a-file" / "instance.lock", InstanceLock::Unavailable, InstanceLock::Unavailable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(take_instance_lock(c.path), c.first) << c.name;
        EXPECT_EQ(take_instance_lock(c.path), c.second) << c.name;
    }
    EXPECT_EQ(fs::file_size(dir / "stale.lock"), 24u) << "the file is not cut";
    fs::remove_all(dir);
}

// The periodic results that came back unchanged need no new picture; the
// same kinds with news in them, and every other result, do.
TEST(QuietResults, UnchangedPeriodicResultsNeedNoPicture) {
    session_test::SettingsScope scope;
    App app = App::make_default(StartSwitches{}, Clock::now());
    app.serial = "QUIET01";
    app.clip_sync = true;
    app.display_id = 3;
    app.clip_read_pc = "电脑上的字";
    app.clip_read_phone = "手机上的字";
    app.clip_last_pc = app.clip_read_pc;
    app.clip_last_phone = app.clip_read_phone;
    app.apps_signature = "sig-1";
    struct Case {
        const char* name;
        Message message;
        bool quiet;
    };
    Case cases[] = {
        {"standby page shown", msg::StandbyShown{}, true},
        {"same display id", msg::DisplayId{3}, true},
        {"no display id", msg::DisplayId{std::nullopt}, true},
        {"new display id", msg::DisplayId{4}, false},
        {"same app list digest", msg::AppsSignature{"sig-1"}, true},
        {"same clipboards", msg::ClipChanged{"电脑上的字", "手机上的字", false}, true},
        {"new phone clipboard", msg::ClipChanged{"电脑上的字", "手机上新复制的字", false}, false},
        {"a read done by hand", msg::ClipChanged{"电脑上的字", "手机上的字", true}, false},
        {"nothing playing, again", msg::PlayerRefreshed{media::Detail{.none = true}}, true},
        {"a song starts", msg::PlayerRefreshed{media::Detail{.pkg = "com.music", .title = "歌", .playing = true}}, false},
        {"the same song, same place", msg::PlayerRefreshed{media::Detail{.pkg = "com.music", .title = "歌", .playing = true}}, true},
        {"a result nobody needs", msg::Noop{}, true},
        {"the first health sample", msg::PanelLoaded{std::nullopt, health::Health{.level = 80}, std::nullopt}, false},
        {"the same health sample", msg::PanelLoaded{std::nullopt, health::Health{.level = 80}, std::nullopt}, true},
        {"the battery went down", msg::PanelLoaded{std::nullopt, health::Health{.level = 79}, std::nullopt}, false},
        {"a notification came", msg::PanelLoaded{std::vector<notify::Notice>(1), health::Health{.level = 79}, std::nullopt}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = quiet_result_fingerprint(app, c.message);
        ASSERT_TRUE(before);
        (void)app.update(c.message);
        EXPECT_EQ(quiet_result_fingerprint(app, c.message) == before, c.quiet);
    }
    // Other results are always drawn.
    EXPECT_FALSE(quiet_result_fingerprint(app, msg::StatusText{"x"}));
    EXPECT_FALSE(quiet_result_fingerprint(app, msg::AppsLoaded{}));
}
