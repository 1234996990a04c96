// Per-app screen profiles: the [compat] values and the lookup order.

#include <gtest/gtest.h>

#include "shell/compat.hpp"

namespace {

config::Config settings(config::Entries compat = {}) {
    config::Config c;
    c.phone_width = 1280;
    c.phone_height = 720;
    c.phone_dpi = 160;
    c.compat = std::move(compat);
    return c;
}

}  // namespace

TEST(Compat, OverrideValues) {
    struct Case {
        const char* package;
        const char* value;
        std::optional<std::tuple<uint32_t, uint32_t, uint32_t>> want;
    };
    using T = std::tuple<uint32_t, uint32_t, uint32_t>;
    const Case cases[] = {
        {"com.example.app", "720x1560@240", T{720, 1560, 240}},
        {"com.example.app", "@320", T{1280, 720, 320}},
        {"com.example.app", "800x1600", T{800, 1600, 160}},
        {"com.example.app", "320", T{1280, 720, 320}},
        {"com.example.app", " 720 x 1560 @ 240 ", T{720, 1560, 240}},
        {"com.example.app", "+720x+1560@+240", T{720, 1560, 240}},
        {"com.tencent.mm", "@320", T{1080, 2340, 320}},
        {"COM.TENCENT.MM", "400x900", T{400, 900, 480}},
        {"com.example.app", "1080X2340", std::nullopt},
        {"com.example.app", "200x1000", std::nullopt},
        {"com.example.app", "720x1560@1000", std::nullopt},
        {"com.example.app", "720x9000", std::nullopt},
        {"com.example.app", "720x-1560", std::nullopt},
        {"com.example.app", "", std::nullopt},
        {"com.example.app", "   ", std::nullopt},
        {"com.example.app", "x", std::nullopt},
        {"com.example.app", "@", T{1280, 720, 160}},
        {"com.example.app", "50", std::nullopt},
        {"com.example.app", "720x1560@99999999999", std::nullopt},
    };
    const auto c = settings();
    for (const auto& k : cases) {
        auto got = compat::parse_override(k.package, k.value, c);
        if (!k.want) {
            EXPECT_FALSE(got) << k.value;
            continue;
        }
        ASSERT_TRUE(got) << k.value;
        EXPECT_EQ(std::tuple(got->width, got->height, got->dpi), *k.want) << k.value;
        EXPECT_EQ(got->note, "配置 [compat] 覆盖");
    }
}

TEST(Compat, ProfileLookup) {
    struct Case {
        const char* what;
        config::Entries entries;
        const char* component;
        std::optional<std::tuple<uint32_t, uint32_t, uint32_t>> want;
    };
    using T = std::tuple<uint32_t, uint32_t, uint32_t>;
    const Case cases[] = {
        {"no section, no built-in", {}, "com.example.app/.Main", std::nullopt},
        {"keys ignore ASCII case", {{"COM.EXAMPLE.APP", "720x1560@240"}}, "com.example.app/.Main", T{720, 1560, 240}},
        {"built-in row", {}, "com.tencent.mm/.ui.LauncherUI", T{1080, 2340, 480}},
        {"the built-in row is exact", {}, "COM.TENCENT.MM/.ui", std::nullopt},
        {"unusable entry falls back to the built-in", {{"com.tencent.mm", "1080X2340"}}, "com.tencent.mm/.ui", T{1080, 2340, 480}},
        {"first matching entry decides", {{"com.a", "@200"}, {"com.a", "@300"}}, "com.a/.M", T{1280, 720, 200}},
        {"an unusable first entry ends the section", {{"com.a", "nonsense"}, {"com.a", "@300"}}, "com.a/.M", std::nullopt},
        {"component without slash", {{"com.a", "@200"}}, " com.a ", T{1280, 720, 200}},
    };
    for (const auto& c : cases) {
        auto got = compat::profile_for(c.component, settings(c.entries));
        if (!c.want) {
            EXPECT_FALSE(got) << c.what;
            continue;
        }
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(std::tuple(got->width, got->height, got->dpi), *c.want) << c.what;
    }
    auto plain = compat::portrait_screen("com.example.app/.Main", settings());
    EXPECT_EQ(std::tuple(plain.width, plain.height, plain.dpi), T(1080, 2340, 480));
    EXPECT_EQ(compat::package_of(" com.example.app /.Main"), "com.example.app");
}
