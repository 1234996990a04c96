// What the phone panel's pages say and measure: verdicts and dials of the
// performance tab, notification rows, the health tab's tiles, fact rows and
// temperature bars, the guard tab's ages and durations.

#include "panel/panel_text.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

gfxinfo::FrameStats stats(float jank, float p50, float p90, float p99) {
    gfxinfo::FrameStats s;
    s.total = 100;
    s.jank_pct = jank;
    s.p50 = p50;
    s.p90 = p90;
    s.p99 = p99;
    return s;
}

health::Device storage(uint64_t used, uint64_t total) {
    health::Device d;
    d.storage_used = used;
    d.storage_total = total;
    return d;
}

}  // namespace

TEST(PanelText, Verdicts) {
    struct Case {
        float jank, p50, p99;
        const char* text;
    };
    const Case cases[] = {
        {8, 4, 12, "帧时间分布正常（P99/P50 = 3.0）"},
        {8, 4, 12.1f, "长尾偏重：P99 是 P50 的 3.0 倍，说明偶发卡顿明显"},
        {8, 4, 30, "长尾偏重：P99 是 P50 的 7.5 倍，说明偶发卡顿明显"},
        {11, 0, 40, "持续掉帧：多数帧都慢，先看是否温度墙或后台抢占"},
        {10, 0, 40, "帧时间分布正常（P99/P50 = 0.0）"},
        {30, 10, 20, "持续掉帧：多数帧都慢，先看是否温度墙或后台抢占"},
        {2, 8, 23.9f, "帧时间分布正常（P99/P50 = 3.0）"},
    };
    for (const auto& c : cases) EXPECT_EQ(panel_text::verdict(stats(c.jank, c.p50, 0, c.p99)), c.text) << c.p99;
}

TEST(PanelText, DialValues) {
    struct Case {
        float value;
        uint32_t dial;
    };
    for (const auto& c : {Case{60, 60}, Case{120, 100}, Case{99.9f, 99}, Case{-4, 0}, Case{NAN, 0}, Case{0.5f, 0}})
        EXPECT_EQ(panel_text::dial_value(c.value), c.dial) << c.value;
    // Full at 100 % jank, a P90 of 25 ms and a P99 of 50 ms; a P99 of 60 ms stays at 100.
    EXPECT_EQ(panel_text::perf_dials(stats(100, 5, 25, 50)), (std::array<uint32_t, 3>{100, 100, 100}));
    EXPECT_EQ(panel_text::perf_dials(stats(12.7f, 5, 10.2f, 60)), (std::array<uint32_t, 3>{12, 40, 100}));
    EXPECT_EQ(panel_text::perf_dials(stats(-1, 5, -2, -3)), (std::array<uint32_t, 3>{0, 0, 0}));
}

TEST(PanelText, NoticeRows) {
    struct Case {
        notify::Notice notice;
        std::string text;
    };
    const Case cases[] = {
        {{"com.example.mail", "", "", "", "", 0}, "mail · （无正文）"},
        {{"mailer", "", "", "", "", 0}, "mailer · （无正文）"},
        {{"com.chat", "", "小明", "晚上好", "", 0}, "小明 · 晚上好"},
        {{"com.chat", "", std::string(50, 'a'), "", "", 0}, std::string(44, 'a') + "…"},
    };
    for (const auto& c : cases) EXPECT_EQ(panel_text::notice_text(c.notice), c.text);
    EXPECT_EQ(panel_text::short_name("com.example.mail"), "mail");
    EXPECT_EQ(panel_text::short_name("mail"), "mail");
}

TEST(PanelText, FrameSizes) {
    EXPECT_EQ(panel_text::panel_width(1919), 408);
    EXPECT_EQ(panel_text::panel_width(1920), 440);
    EXPECT_NEAR(panel_text::header_dot_alpha(0.25f), 0.9f, 1e-5);
    EXPECT_NEAR(panel_text::header_dot_alpha(0.75f), 0.45f, 1e-5);
    EXPECT_NEAR(panel_text::header_dot_alpha(0.75f + 1 / 0.045f * 0.045f), 0.45f, 1e-4);
}

TEST(PanelText, StorageTile) {
    struct Case {
        uint64_t used, total;
        uint32_t weight;
    };
    const uint64_t gb = 1'000'000'000;
    const Case cases[] = {{1 * gb, 256 * gb, 0}, {5 * gb, 256 * gb, 3}, {300 * gb, 256 * gb, 100},
                          {128 * gb, 256 * gb, 50}, {0, 0, 0},          {3 * gb, 256 * gb, 3},
                          {2 * gb, 256 * gb, 0}};
    for (const auto& c : cases) EXPECT_EQ(panel_text::storage_weight(storage(c.used, c.total)), c.weight) << c.used;
    EXPECT_EQ(panel_text::storage_weight(std::nullopt), 0u);
    EXPECT_EQ(panel_text::storage_text(storage(127'600'000'000, 255'900'000'000)), "128 GB / 256 GB");
    EXPECT_EQ(panel_text::storage_text(std::nullopt), "—");
    EXPECT_EQ(panel_text::device_name(std::nullopt), "—");
}

TEST(PanelText, FactRows) {
    using Rows = std::vector<std::pair<std::string, std::string>>;
    health::Health live;
    live.level = 80;
    live.battery_temp = 31.26f;
    health::Health charging = live;
    charging.charging = true;

    health::Device d;
    d.soc = "SM8550";
    d.cap = 5000;
    d.memtotal = 7'500'000;  // 7.15 GiB: a nominal 8
    d.memavail = 3'145'728;  // 3.0 GiB
    d.android = "14";
    d.build = "UP1A.231005";
    d.width = 1080;
    d.height = 2400;
    d.ppi = 400;
    d.model = "PX-7";
    EXPECT_EQ(panel_text::fact_rows(d, live), (Rows{{"处理器", "SM8550"},
                                                     {"电池", "5000 mAh · 80%"},
                                                     {"运行内存", "8.0 GB · 可用 3.0 GB"},
                                                     {"软件版本", "Android 14 · UP1A.231005"},
                                                     {"屏幕", "6.5 英寸 · 1080×2400"},
                                                     {"型号", "PX-7"}}));
    EXPECT_EQ(panel_text::fact_rows(d, std::nullopt)[1], (std::pair<std::string, std::string>{"电池", "5000 mAh"}));
    EXPECT_EQ(panel_text::fact_rows(d, charging)[1].second, "5000 mAh · 80% · 充电中");

    health::Device bare;
    bare.cap = 0;
    bare.build = "B1";
    bare.width = 1080;
    bare.height = 2400;
    bare.ppi = 150;
    EXPECT_EQ(panel_text::fact_rows(bare, charging),
              (Rows{{"电池", "80% · 充电中 · 31.3℃"}, {"软件版本", "B1"}, {"屏幕", "1080×2400"}}));
    EXPECT_TRUE(panel_text::fact_rows(health::Device{}, std::nullopt).empty());
    health::Device release_only;
    release_only.android = "13";
    EXPECT_EQ(panel_text::fact_rows(release_only, std::nullopt), (Rows{{"软件版本", "Android 13"}}));
}

TEST(PanelText, TemperatureBars) {
    auto three = panel_text::temperature_bars({40, 50, 20});
    EXPECT_EQ(three.placeholders, 27u);
    ASSERT_EQ(three.heights.size(), 3u);
    EXPECT_NEAR(three.heights[2], 13.333f, 1e-3);  // against the least scale, 60
    auto hot = panel_text::temperature_bars({45, 90});
    EXPECT_FLOAT_EQ(hot.heights[1], 40);
    EXPECT_FLOAT_EQ(hot.heights[0], 20);
    auto odd = panel_text::temperature_bars({NAN, 0.5f, 120});
    EXPECT_FLOAT_EQ(odd.heights[0], 2);
    EXPECT_FLOAT_EQ(odd.heights[1], 2);
    EXPECT_FLOAT_EQ(odd.heights[2], 40);
    auto empty = panel_text::temperature_bars({});
    EXPECT_EQ(empty.placeholders, 30u);
    std::vector<float> long_history(35, 50);
    auto full = panel_text::temperature_bars(long_history);
    EXPECT_EQ(full.placeholders, 0u);
    EXPECT_EQ(full.heights.size(), 30u);
}

TEST(PanelText, GuardAgesAndDurations) {
    struct Age {
        uint64_t seconds;
        const char* text;
    };
    for (const auto& c : {Age{0, "刚刚"}, Age{59, "刚刚"}, Age{61, "1:01 前"}, Age{3 * 3600 + 5 * 60, "185:00 前"}})
        EXPECT_EQ(panel_text::sample_age(c.seconds), c.text);
    struct Span {
        uint64_t seconds;
        const char* text;
    };
    for (const auto& c : {Span{3599, "59:59"}, Span{3600, "1 h 0 m"}, Span{7 * 3600 + 59 * 60 + 59, "7 h 59 m"}, Span{5, "0:05"}})
        EXPECT_EQ(panel_text::duration_text(c.seconds), c.text);

    EXPECT_EQ(panel_text::ledger_subtitle(std::nullopt, 0), "还没采样：点右边收一次");
    EXPECT_EQ(panel_text::ledger_subtitle(59, 3), "刚刚采样 · 共 3 条");
    EXPECT_EQ(panel_text::ledger_subtitle(61, 3), "1:01 前采样 · 共 3 条");

    guard::Usage usage;
    for (int i = 0; i < 7; ++i) usage.apps.emplace_back("app" + std::to_string(i), 100);
    usage.total_secs = 700;
    EXPECT_EQ(panel_text::usage_subtitle(usage), "今日前台 11:40 · 前 5 个应用");
    EXPECT_FLOAT_EQ(panel_text::usage_percent(30, 120), 25);
    EXPECT_FLOAT_EQ(panel_text::usage_percent(0, 0), 0);

    EXPECT_EQ(panel_text::profile_subtitle(std::nullopt), "三个可还原的档位，点一下就应用");
    EXPECT_EQ(panel_text::profile_subtitle("night"), "当前：夜间 · 还原可回到应用前");
    EXPECT_EQ(panel_text::profile_subtitle("holiday"), "当前：holiday");

    EXPECT_EQ(panel_text::ledger_row_detail({"p", "CAMERA", 1, -5000, 12'900}), "— · 12s");
}
