// Launch counts: the file, and the desktop and launcher orders.

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "shell/palette.hpp"
#include "shell/usage.hpp"
#include "support/fixture.hpp"
#include "support/session_env.hpp"

namespace {

apps::AppEntry app(std::string component, std::string label, uint32_t launches = 0) {
    apps::AppEntry e;
    e.component = std::move(component);
    e.label = std::move(label);
    e.launches = launches;
    return e;
}

}  // namespace

TEST(Usage, FileLinesParse) {
    struct Case {
        const char* what;
        const char* text;
        std::map<std::string, uint32_t> want;
    };
    const Case cases[] = {
        {"blanks around the parts", "7   com.a/.M  \n", {{"com.a/.M", 7}}},
        {"a leading blank leaves no count", "  7 com.a/.M\n", {}},
        {"plus sign", "+3 com.a/.M\n", {{"com.a/.M", 3}}},
        {"no space, a word, a minus, too big", "7\nseven com.a/.M\n-1 com.b/.M\n4294967296 com.c/.M\n", {}},
        {"largest count", "4294967295 com.a/.M\n", {{"com.a/.M", 4294967295u}}},
        {"component with spaces", "2 com.a/.M extra\n", {{"com.a/.M extra", 2}}},
        {"later line wins, CR dropped", "1 com.a/.M\r\n5 com.a/.M\r\n", {{"com.a/.M", 5}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_usage(c.text), c.want) << c.what;
}

TEST(Usage, WrittenHighestFirstAndReadBack) {
    session_test::SettingsScope scope;
    std::map<std::string, uint32_t> counts{{"com.a/.M", 2}, {"com.b/.M", 9}, {"com.c/.M", 5}};
    usage::save(usage_path(), counts);
    EXPECT_EQ(simtest::slurp(usage_path()), "9 com.b/.M\n5 com.c/.M\n2 com.a/.M\n");
    EXPECT_EQ(load_usage(), counts);
}

TEST(Usage, LaunchCountsGrowAndAreWrittenOnlyWithAPhone) {
    session_test::SettingsScope scope;
    App a = App::make_default(StartSwitches{}, Clock::now());
    a.remember_launch("com.a/.M");
    EXPECT_EQ(a.launch_counts["com.a/.M"], 1u);
    EXPECT_FALSE(std::filesystem::exists(usage_path()));
    a.serial = "R58M";
    a.remember_launch("com.b/.M");
    EXPECT_EQ(simtest::slurp(usage_path()), "1 com.a/.M\n1 com.b/.M\n");
    a.launch_counts["com.b/.M"] = UINT32_MAX;
    a.remember_launch("com.b/.M");
    EXPECT_EQ(a.launch_counts["com.b/.M"], UINT32_MAX);
}

TEST(Usage, DesktopAndLauncherOrders) {
    // Phone launches 5, 0, 5 and launch counts 1, 9, 2: C, A, B.
    std::vector<apps::AppEntry> list{app("a/.A", "A", 5), app("b/.B", "B", 0), app("c/.C", "C", 5)};
    std::map<std::string, uint32_t> counts{{"a/.A", 1}, {"b/.B", 9}, {"c/.C", 2}};
    EXPECT_EQ(usage::desktop_order(list, counts), (std::vector<size_t>{2, 0, 1}));

    // Equal keys: the launcher compares lower-cased labels, the desktop keeps list order.
    std::vector<apps::AppEntry> tie{app("z/.Z", "Zebra"), app("a/.A", "apple"), app("e/.E", "Émile"), app("e2/.E", "éclair")};
    EXPECT_EQ(usage::desktop_order(tie, {}), (std::vector<size_t>{0, 1, 2, 3}));
    std::vector<size_t> idx{0, 1, 2, 3};
    usage::launcher_order(idx, tie, {});
    EXPECT_EQ(idx, (std::vector<size_t>{1, 0, 3, 2}));
}

TEST(Usage, MatchingLowerCasesLabelsAndComponents) {
    const auto a = app("com.Example.Maps/.Main", "Google Maps");
    struct Case {
        const char* query;  // as typed
        bool want;
    };
    const Case cases[] = {{"", true}, {"maps", true}, {"MAPS", true}, {"example", true}, {" maps", true},
                          {" google", false}, {"nav", false}};
    for (const auto& c : cases) EXPECT_EQ(usage::app_matches(a, text_case::lower(c.query)), c.want) << c.query;
    EXPECT_EQ(text_case::lower("ÉCLAIR Ω"), "éclair ω");
}
