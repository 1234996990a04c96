// The command palette's fuzzy score and the order of its results.

#include <gtest/gtest.h>

#include "shell/palette.hpp"

TEST(Palette, Scores) {
    struct Case {
        const char* query;
        const char* text;
        std::optional<int32_t> want;
    };
    const Case cases[] = {
        {"fm", "file manager", 49},
        {"fm", "firmware", 34},
        {"ab", "ab", 40},
        {"", "anything", 0},
        {"lo ng", "long", 25 + 15 + 15 + 15},
        {"LONG", "long", 25 + 15 + 15 + 15},
        {"long", "LONG", 25 + 15 + 15 + 15},
        {"xyz", "long", std::nullopt},
        {"  ", "long", std::nullopt},
        {"a", "", std::nullopt},
        {"s", "long screenshot", 25 - 1},
        {"b", "a.b", 25},
        {"b", "a_b", 25},
        {"b", "a-b", 25},
        {"截图", "截图一屏", 25 + 15},
    };
    for (const auto& c : cases) EXPECT_EQ(palette::score(c.query, c.text), c.want) << c.query << " / " << c.text;
}

TEST(Palette, SearchOrder) {
    const std::vector<PaletteItem> items{{"launch:0", "file manager", "com.x/.A"},
                                         {"launch:1", "firmware", "com.y/.B"},
                                         {"shot", "截图一屏", "screenshot"},
                                         {"launch:2", "Screen shot", "com.z/.C"},
                                         {"quit", "断开并退出", "quit"}};
    auto ids = [](const std::vector<PaletteItem>& list) {
        std::vector<std::string> out;
        for (const auto& i : list) out.push_back(i.action);
        return out;
    };
    // Empty (or blank) query: everything by title in byte order.
    EXPECT_EQ(ids(palette::search("", items)), (std::vector<std::string>{"launch:2", "launch:0", "launch:1", "shot", "quit"}));
    EXPECT_EQ(ids(palette::search("  ", items)), ids(palette::search("", items)));
    EXPECT_EQ(ids(palette::search("fm", items)), (std::vector<std::string>{"launch:0", "launch:1"}));
    // A keyword match counts 5 less than an equal title match.
    EXPECT_EQ(ids(palette::search("screenshot", items)), (std::vector<std::string>{"launch:2", "shot"}));
    EXPECT_TRUE(palette::search("zzz", items).empty());
}

TEST(Palette, LaunchIds) {
    struct Case {
        const char* id;
        std::optional<size_t> want;
    };
    const Case cases[] = {{"launch:3", 3}, {"launch:+3", 3}, {"launch:", std::nullopt}, {"launch:-1", std::nullopt},
                          {"launch:1x", std::nullopt}, {"shot", std::nullopt}, {"launch:99999999999999999999999", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(palette::launch_index(c.id), c.want) << c.id;
}
