// The workspace snapshot: its file round trip, lenient reading and the
// restore plan.

#include <gtest/gtest.h>

#include <fstream>

#include "shell/workspace.hpp"
#include "support/fixture.hpp"
#include "support/session_env.hpp"

using workspace::Workspace;

TEST(Workspace, RoundTripKeepsEveryField) {
    session_test::SettingsScope scope;
    Workspace ws;
    ws.saved_ms = 1700000000123;
    ws.windows.push_back({"com.a/.Main", "应用 A", "portrait", 479.5f, 104, 321.25f, 636, 3, 12});
    ws.windows.push_back({"vorn.files", "文件", "landscape", 120, 96, 860, 540, 0, -1});
    ws.save();
    EXPECT_EQ(workspace::default_path(), scope.home() / ".android-vorn/workspace.json");
    auto back = Workspace::load();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, ws);
    const std::string text = simtest::slurp(workspace::default_path());
    EXPECT_EQ(text.back(), '\n');
    // Keys in their order, "saved_ms" first.
    EXPECT_LT(text.find("\"saved_ms\""), text.find("\"windows\""));
    EXPECT_LT(text.find("\"component\""), text.find("\"title\""));
    EXPECT_LT(text.find("\"display\""), text.find("\"orientation\""));
    EXPECT_NE(text.find("\"display\": -1"), std::string::npos);
}

TEST(Workspace, ReadingIsLenient) {
    struct Case {
        const char* what;
        const char* text;
        std::optional<size_t> windows;
        workspace::Window first{};
    };
    const Case cases[] = {
        {"not JSON", "{", std::nullopt},
        {"not an object", "[1,2]", 0},
        {"no windows", "{\"saved_ms\": 5}", 0},
        {"windows not a list", "{\"windows\": {}}", 0},
        {"strings and numeric components skipped", "{\"windows\": [\"x\", {\"component\": 5}, {\"component\": \"a/.B\"}]}", 1,
         {"a/.B", "", "landscape", 0, 0, 0, 0, 0, 0}},
        {"only a component", "{\"windows\": [{\"component\": \"a/.B\"}]}", 1, {"a/.B", "", "landscape", 0, 0, 0, 0, 0, 0}},
        {"missing display reads 0, not -1", "{\"windows\": [{\"component\": \"a\", \"source\": 2}]}", 1,
         {"a", "", "landscape", 0, 0, 0, 0, 2, 0}},
        {"clamped numbers", "{\"windows\": [{\"component\": \"a\", \"source\": -4, \"display\": 1e12, \"x\": \"7\"}]}", 1,
         {"a", "", "landscape", 0, 0, 0, 0, 0, 2147483647}},
        {"other orientation text kept", "{\"windows\": [{\"component\": \"a\", \"orientation\": \"sideways\"}]}", 1,
         {"a", "", "sideways", 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        auto got = Workspace::parse(c.text);
        if (!c.windows) {
            EXPECT_FALSE(got) << c.what;
            continue;
        }
        ASSERT_TRUE(got) << c.what;
        ASSERT_EQ(got->windows.size(), *c.windows) << c.what;
        if (*c.windows) EXPECT_EQ(got->windows[0], c.first) << c.what;
    }
    EXPECT_EQ(Workspace::parse("{\"saved_ms\": -3}")->saved_ms, 0u);
}

TEST(Workspace, MissingOrUnreadableFileGivesNothing) {
    session_test::SettingsScope scope;
    EXPECT_FALSE(Workspace::load());
    std::filesystem::create_directories(scope.home() / ".android-vorn");
    std::ofstream(workspace::default_path(), std::ios::binary) << "\xff\xfe not utf-8";
    EXPECT_FALSE(Workspace::load());
}

TEST(Workspace, PlanPerWindow) {
    Workspace ws;
    ws.windows = {{"com.a/.Main"}, {"vorn.files"}, {"com.b/.Main"}, {"com.a/.Other"}};
    std::vector<tasks::Task> running(2);
    running[0].package = "com.a";
    running[0].id = 41;
    running[1].package = "com.a";
    running[1].id = 42;
    auto steps = workspace::plan(ws, running);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(std::get<workspace::Handoff>(steps[0]), (workspace::Handoff{"com.a/.Main", 41}));
    EXPECT_EQ(std::get<workspace::Skip>(steps[1]), (workspace::Skip{"vorn.files", "不是组件名"}));
    EXPECT_EQ(std::get<workspace::Launch>(steps[2]), (workspace::Launch{"com.b/.Main"}));
    // Several windows of one package all name its first task.
    EXPECT_EQ(std::get<workspace::Handoff>(steps[3]), (workspace::Handoff{"com.a/.Other", 41}));
}
