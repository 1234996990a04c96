// The batch job queue: labels, summary, and results found by job id.

#include <gtest/gtest.h>

#include "app/records.hpp"
#include "shell/jobs.hpp"

TEST(Fleet, LabelsAndSummary) {
    using T = fleet::Kind::Type;
    EXPECT_EQ((fleet::Kind{T::InstallApk, "/tmp/x/app.apk"}).label(), "装 APK app.apk");
    EXPECT_EQ((fleet::Kind{T::InstallApk, "/tmp/x/"}).label(), "装 APK ");
    EXPECT_EQ((fleet::Kind{T::RunMacro, "m.macro"}).label(), "跑宏 m.macro");
    EXPECT_FALSE(fleet::Kind::from_word("reboot", ""));

    fleet::Fleet f;
    EXPECT_EQ(f.summary(), "还没有任务");
    f.enqueue_for({"A", "B", "C"}, {"Pixel", "Mate"}, fleet::Kind{T::Screenshot, {}});
    EXPECT_EQ(f.jobs[0].label, "Pixel · 截图");
    EXPECT_EQ(f.jobs[2].label, "C · 截图");
    auto first = f.next_pending();
    ASSERT_TRUE(first);
    EXPECT_EQ(f.summary(), "3 件 · 3 待跑");
    f.finish(*first, std::string("/p.png"));
    auto second = f.next_pending();
    f.finish(*second, std::string("ok"));
    auto third = f.next_pending();
    f.finish(*third, Result<std::string>(fail("抓不到画面")));
    EXPECT_EQ(f.summary(), "3 件 · 2 完成 · 1 失败");
    EXPECT_EQ(f.jobs[2].state.label(), "失败：抓不到画面");
    EXPECT_FALSE(f.next_pending());
}

TEST(Fleet, ResultsFindTheirJobAfterClearing) {
    using T = fleet::Kind::Type;
    fleet::Fleet f;
    f.enqueue_for({"A", "B"}, {}, fleet::Kind{T::ReadClipboard, {}});
    auto a = *f.next_pending();
    f.finish(a, std::string("3 字"));
    auto b = *f.next_pending();
    f.enqueue_for({"C"}, {}, fleet::Kind{T::Screenshot, {}});
    f.clear_finished();  // A's job is gone; B's is still running at a new position
    ASSERT_EQ(f.jobs.size(), 2u);
    f.finish(b, std::string("剪贴板是空的"));
    EXPECT_EQ(f.jobs[0].serial, "B");
    EXPECT_EQ(f.jobs[0].state.label(), "完成：剪贴板是空的");
    EXPECT_EQ(f.jobs[1].state.type, fleet::State::Type::Queued);
    f.finish(a, std::string("stale"));  // a job that no longer exists changes nothing
    EXPECT_EQ(f.jobs[1].state.type, fleet::State::Type::Queued);
}

TEST(Fleet, ShotNamesReplaceDotsAndColons) {
    EXPECT_EQ(jobs::fleet_shot_name("fleet-shot", 1700000000, "192.168.1.5:5555"), "fleet-shot-1700000000-192_168_1_5_5555.png");
}
