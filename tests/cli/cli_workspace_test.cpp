// `--workspace`: the restore plan of the desktop's last saved window layout,
// read by the real binary against the simulated phone's task stack; nothing
// is carried out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/helpers.hpp"
#include "shell/workspace.hpp"
#include "support/client_run.hpp"

class CliWorkspace : public client_test::Binary {
protected:
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    simtest::SimPhone phone = w.add_phone("WS1", simtest::Kind::Usb, {.apps = 2});
};

TEST_F(CliWorkspace, PrintsThePlanOfTheSavedLayout) {
    auto none = client({"--workspace"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "还没有工作区快照（桌面端开过窗口后会自动写）\n") << none.err;

    // The launcher runs on the phone (task 1); the camera app does not; the
    // third window names no component.
    workspace::Workspace snapshot;
    snapshot.saved_ms = 1'700'000'000'123;
    snapshot.windows = {
        {"com.android.launcher3/.Launcher", "桌面", "portrait", 100.5f, 40, 640, 1280.25f, 3, 7},
        {"com.example.camera/.MainActivity", "", "landscape", 0, 0, 800, 450, 4, 8},
        {"junk", "", "landscape", 12, 13, 14, 15, 0, -1},
    };
    snapshot.save_to(home_ / ".android-vorn" / "workspace.json");
    const std::string tasks_before = read(phone.state("tasks.tsv"));
    auto plan = client({"--workspace"});
    EXPECT_EQ(plan.status, 0) << plan.err;
    EXPECT_EQ(plan.out, "上次保存：3 个窗口（" + clock_of(1'700'000'000) + "）\n"
                        "1. 桌面 640x1280.25 @(100.5,40) — 搬到电脑（任务 #1 还在跑，同一实例）\n"
                        "2. com.example.camera/.MainActivity 800x450 @(0,0) — 任务不在了 → 重新打开\n"
                        "3. junk 14x15 @(12,13) — 跳过（不是组件名）\n")
        << plan.err;
    EXPECT_EQ(read(phone.state("tasks.tsv")), tasks_before) << "only a plan: no task was moved";
}
