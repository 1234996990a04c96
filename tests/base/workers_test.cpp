#include "base/workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

template <class F>
bool eventually(F done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
    return done();
}

}  // namespace

// Jobs that come and go one after another run on the threads already there:
// a hundred of them make hardly any threads besides the two started ahead
// (one may be added while those two are still starting).
TEST(Workers, JobsOneAfterAnotherReuseTheirThreads) {
    Workers w(8, 2);
    std::mutex lock;
    std::set<std::thread::id> seen;
    std::atomic<int> done{0};
    for (int i = 0; i < 100; ++i) {
        w.run([&] {
            std::lock_guard g(lock);
            seen.insert(std::this_thread::get_id());
            ++done;
        });
        ASSERT_TRUE(eventually([&] { return done == i + 1; }));
    }
    EXPECT_LE(seen.size(), 4u);
    EXPECT_LE(w.threads(), 4u);
}

// Jobs that block are given threads up to the bound; the rest wait for
// one to come free and then all run.
TEST(Workers, BlockedJobsGetThreadsUpToTheBound) {
    Workers w(3);
    std::atomic<bool> open{false};
    std::atomic<int> inside{0}, finished{0};
    for (int i = 0; i < 5; ++i)
        w.run([&] {
            ++inside;
            while (!open) std::this_thread::sleep_for(1ms);
            --inside;
            ++finished;
        });
    ASSERT_TRUE(eventually([&] { return inside == 3; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(inside.load(), 3);
    EXPECT_EQ(w.threads(), 3u);
    EXPECT_EQ(w.queued(), 2u);
    open = true;
    ASSERT_TRUE(eventually([&] { return finished == 5; }));
    EXPECT_EQ(w.threads(), 3u);
}

// A running body is asked to stop when its handle goes, and the handle
// waits for it; one never started (its set ended first) counts as ended.
TEST(Workers, ARunningBodyEndsWithItsHandle) {
    std::atomic<bool> stopped{false};
    {
        Workers w(2);
        Running r = w.start([&](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(20ms);
            stopped = true;
        });
        EXPECT_FALSE(r.ended());
        r.end();
        EXPECT_TRUE(stopped);
        EXPECT_TRUE(r.ended());

        // Moved onto another handle, the body still belongs to one of them.
        stopped = false;
        Running first = w.start([&](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
            stopped = true;
        });
        Running second = std::move(first);
        EXPECT_TRUE(first.ended());
        second = Running();
        EXPECT_TRUE(stopped);
    }
    Running never;
    {
        Workers gone(1);
        Running busy = gone.start([](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        });
        never = gone.start([](std::stop_token) {});
        busy.request_stop();
        // `gone` ends here with `never` perhaps not started yet.
    }
    never.end();
    EXPECT_TRUE(never.ended());
}
