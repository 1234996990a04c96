// Device facts and the live health sample: the parsers on phone texts, then
// a sample and the facts read from the simulated phone.

#include "panel/health.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/fixture.hpp"
#include "support/sim_world.hpp"

namespace {

std::string fixture(const std::string& name) { return simtest::fixture("panel/" + name); }

}  // namespace

TEST(HealthDevice, ScriptIsOneShellLineOfSixteenFacts) {
    const auto& script = health::device_script();
    EXPECT_EQ(script.size(), 1057u);
    EXPECT_TRUE(script.starts_with("echo \"k:brand=$(getprop ro.product.brand)\"; echo \"k:model="));
    EXPECT_TRUE(script.ends_with("grep -o '[0-9]*' | head -1)\""));
    EXPECT_NE(script.find("awk '{print $2\" \"$3}'"), std::string::npos);
}

TEST(HealthDevice, FixtureOutputGivesEveryFact) {
    auto d = health::parse_device(fixture("device.txt"));
    EXPECT_EQ(d.brand, "Acme");
    EXPECT_EQ(d.market, "Acme One");
    EXPECT_EQ(d.soc, "plat9");
    EXPECT_EQ(d.android, "14");
    EXPECT_EQ(d.storage_total, 53687091200u);
    EXPECT_EQ(d.storage_used, 21474836480u);
    EXPECT_EQ(d.width, 1080u);
    EXPECT_EQ(d.height, 2400u);
    EXPECT_EQ(d.dpi, 440u);
    EXPECT_EQ(d.cap, 5000u);
    EXPECT_EQ(d.name(), "Acme One");
    ASSERT_TRUE(d.inches());
    EXPECT_NEAR(*d.inches(), 6.58, 0.01);
    ASSERT_TRUE(d.ram_gb());
    EXPECT_EQ(d.ram_gb()->first, 8.0f);
}

TEST(HealthDevice, LineRules) {
    using Check = std::function<void(const health::Device&)>;
    struct Case {
        std::string text;
        Check check;
    };
    const Case cases[] = {
        {"  k:brand=  Acme  \r\nk:model=X\r\n", [](auto& d) { EXPECT_EQ(d.brand, "Acme"); EXPECT_EQ(d.model, "X"); }},
        {"k:market=Own\nk:market2=Two\nk:market3=Three", [](auto& d) { EXPECT_EQ(d.market, "Own"); }},
        {"k:market3=null", [](auto& d) { EXPECT_EQ(d.market, ""); }},
        {"k:market2=Two\nk:market=", [](auto& d) { EXPECT_EQ(d.market, ""); }},
        {"k:soc=chip1\nk:board=plat9", [](auto& d) { EXPECT_EQ(d.soc, "chip1"); }},
        {"k:board=plat9\nk:soc=chip1", [](auto& d) { EXPECT_EQ(d.soc, "chip1"); }},
        {"k:df=", [](auto& d) { EXPECT_EQ(d.storage_total, 0u); EXPECT_EQ(d.storage_used, 0u); }},
        {"k:df=100", [](auto& d) { EXPECT_EQ(d.storage_total, 102400u); EXPECT_EQ(d.storage_used, 0u); }},
        {"k:size=1080", [](auto& d) { EXPECT_EQ(d.width, 1080u); EXPECT_EQ(d.height, 0u); }},
        {"k:size=1080X2400x7", [](auto& d) { EXPECT_EQ(d.width, 1080u); EXPECT_EQ(d.height, 2400u); }},
        {"k:size=1x2\nk:size=", [](auto& d) { EXPECT_EQ(d.width, 1u); EXPECT_EQ(d.height, 2u); }},
        {"k:cap=4500", [](auto& d) { EXPECT_EQ(d.cap, 4500u); }},
        {"k:cap=10001", [](auto& d) { EXPECT_EQ(d.cap, 10u); }},
        {"k:cap=4500\nk:cap=abc", [](auto& d) { EXPECT_EQ(d.cap, 4500u); }},
        {"k:memtotal=+123\nk:memavail=-5", [](auto& d) { EXPECT_EQ(d.memtotal, 123u); EXPECT_EQ(d.memavail, 0u); }},
        {"k:ppi=abc", [](auto& d) { EXPECT_EQ(d.ppi, 0.0f); }},
        {"brand=Acme\nk:brand\nK:brand=x\nk:Brand=y\nk: brand=z", [](auto& d) { EXPECT_EQ(d.brand, ""); }},
        {"", [](auto& d) { EXPECT_EQ(d, health::Device{}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        c.check(health::parse_device(c.text));
    }
}

TEST(HealthDevice, DerivedValues) {
    health::Device d;
    d.market = "   ";
    d.brand = "Acme";
    EXPECT_EQ(d.name(), "Acme");
    d.model = "AC1";
    EXPECT_EQ(d.name(), "Acme AC1");
    EXPECT_EQ(health::Device{}.name(), "未知设备");

    d.width = 1080;
    d.height = 2400;
    for (float ppi : {150.0f, 0.0f, 901.0f, NAN}) {
        d.ppi = ppi;
        EXPECT_FALSE(d.inches()) << ppi;
    }

    struct Ram {
        uint64_t kib;
        float nominal;
    };
    for (auto [kib, nominal] : {Ram{7812345, 8}, Ram{4194304, 4}, Ram{4194305, 6}, Ram{80ull << 20, 80}}) {
        d.memtotal = kib;
        ASSERT_TRUE(d.ram_gb());
        EXPECT_FLOAT_EQ(d.ram_gb()->first, nominal) << kib;
    }
    d.memtotal = 0;
    EXPECT_FALSE(d.ram_gb());

    EXPECT_EQ(d.storage_ratio(), 0.0f);
    d.storage_total = 100;
    d.storage_used = 250;
    EXPECT_EQ(d.storage_ratio(), 1.0f);
    d.storage_used = 25;
    EXPECT_FLOAT_EQ(d.storage_ratio(), 0.25f);
}

TEST(HealthSample, BatteryLines) {
    struct Case {
        std::string text;
        std::optional<uint32_t> level;  // none: not read, never 0
        bool charging;
        std::optional<float> temp;
    };
    const Case cases[] = {
        {fixture("battery.txt"), 85, true, 30.5f},
        {"status: 5", std::nullopt, true, std::nullopt},
        {"status: 2\nstatus: 3", std::nullopt, false, std::nullopt},
        {"temperature: -50", std::nullopt, false, -5.0f},
        {"level: 40\nlevel: abc\ntemperature: x", 40, false, std::nullopt},
        {"Level: 40\nmax level: 3", std::nullopt, false, std::nullopt},
        {"level: 0\ntemperature: 0", 0, false, 0.0f},
        // A percentage no battery has is no reading.
        {"level: 100", 100, false, std::nullopt},
        {"level: 250\nstatus: 2", std::nullopt, true, std::nullopt},
        {"level: 101", std::nullopt, false, std::nullopt},
        {"level: 4294967295", std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto h = health::parse_battery(c.text);
        EXPECT_EQ(h.level, c.level);
        EXPECT_EQ(h.charging, c.charging);
        EXPECT_EQ(h.battery_temp, c.temp);
        EXPECT_TRUE(h.temps.empty());
        EXPECT_FALSE(h.frames);
    }
}

TEST(HealthSample, ThermalZonesAndHottestCpu) {
    auto zones = health::parse_thermal(fixture("thermal.txt"));
    ASSERT_EQ(zones.size(), 3u);
    EXPECT_EQ(zones[0].first, "CPU-Big");
    EXPECT_EQ(zones[2], (std::pair<std::string, float>{"battery", 50.0f}));
    health::Health h;
    h.temps = zones;
    EXPECT_EQ(h.hottest_cpu(), 48.0f);

    auto braces = health::parse_thermal("Temperature{mName=skin, mValue=33.0}}");
    ASSERT_EQ(braces.size(), 1u);
    EXPECT_EQ(braces[0].first, "skin");

    h.temps = {{"soc", 70}, {"gpu", 60}};
    EXPECT_FALSE(h.hottest_cpu());
    h.temps = {{"cpu0", NAN}, {"cpu1", 40}};
    EXPECT_EQ(h.hottest_cpu(), 40.0f);
}

TEST(HealthSample, ForegroundAndFrames) {
    struct Fg {
        std::string text;
        std::optional<std::string> package;
    };
    const Fg fgs[] = {
        {"topResumedActivity=ActivityRecord{9f3c2a1 u0 com.example.app/.MainActivity t412}", "com.example.app"},
        {"ActivityRecord{1 u1 com.example.app/.Main}", std::nullopt},
        {"ActivityRecord{1 u0 two words/.Main}", std::nullopt},
        {"ActivityRecord{1 u0 /.Main}", std::nullopt},
        {"x u0 com.a u0 com.b/.M", "com.a"},
    };
    for (const auto& c : fgs) EXPECT_EQ(health::parse_foreground(c.text), c.package) << c.text;

    struct Gfx {
        std::string text;
        std::optional<std::pair<uint32_t, float>> pair;
    };
    const Gfx gfx[] = {
        {fixture("gfxinfo.txt"), std::pair<uint32_t, float>{1200, 4.67f}},
        {"Total frames rendered: 1200", std::nullopt},
        {"Total frames rendered: 10\nJanky frames: 3 (0.25%", std::nullopt},
        {"Total frames rendered: 10\nJanky frames: 7.5%", std::pair<uint32_t, float>{10, 7.5f}},
        {"Total frames rendered: 10\nJanky frames: 7.5%\nTotal frames rendered: x", std::nullopt},
    };
    for (const auto& c : gfx) EXPECT_EQ(health::parse_gfx(c.text), c.pair) << c.text;
}

TEST(HealthSample, Summary) {
    health::Health h;
    EXPECT_EQ(h.summary(), "电量读不到");
    h.level = 85;
    h.charging = true;
    h.battery_temp = 30.5f;
    h.temps = {{"cpu", 48.0f}};
    h.frames = 1200;
    h.jank = 4.54f;
    EXPECT_EQ(h.summary(), "电量 85% (充电中) · 电池 30.5℃ · CPU 48.0℃ · 卡顿 4.5% / 1200 帧");
}

TEST(HealthPhone, SampleAndFactsFromTheSimulatedPhone) {
    simtest::SimWorld world;
    auto phone = world.add_phone("", simtest::Kind::Usb, {.apps = 2});
    world.set(phone.serial, "battery", "level=64\nstatus=3\ntemperature=287\n");

    auto h = health::sample(phone.serial);
    EXPECT_EQ(h.level, 64u);
    EXPECT_FALSE(h.charging);
    EXPECT_FLOAT_EQ(h.battery_temp.value_or(0), 28.7f);
    EXPECT_EQ(h.hottest_cpu(), 45.2f);
    EXPECT_EQ(h.frames.has_value(), h.jank.has_value());

    auto d = health::device(phone.serial);
    EXPECT_FALSE(d.brand.empty());
    EXPECT_GT(d.width, 0u);
    EXPECT_GT(d.height, 0u);
    EXPECT_EQ(d.cap, 5000u);

    // A phone adb cannot reach gives no reading, never a 0 as one.
    auto none = health::sample("no-such-phone");
    EXPECT_FALSE(none.level);
    EXPECT_EQ(none.summary(), "电量读不到");
}
