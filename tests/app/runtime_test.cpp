// The pieces of the runtime that need no window: the inbox that wakes the
// loop, the turn meter, and the instance lock.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/lifecycle.hpp"
#include "app/runtime.hpp"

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
