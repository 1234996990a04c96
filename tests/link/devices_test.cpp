// The registry file, the identity rule, and the scan over the simulated phones.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "link/devices.hpp"
#include "support/fake_mdns.hpp"
#include "support/session_env.hpp"
#include "support/sim_world.hpp"

namespace fs = std::filesystem;
using devices::Hints;
using devices::Known;
using devices::Reach;
using devices::Registry;
using devices::Seen;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Registry registry_with(std::vector<Known> known, const fs::path& dir) {
    return Registry{dir / "devices.tsv", std::move(known)};
}

}  // namespace

TEST(DevicesRegistry, LinesLoadByTheirFields) {
    struct Case {
        std::string line;
        std::vector<Known> want;
    };
    const Case cases[] = {
        {"# android-vorn devices: serial\tlabel\tlast used\tretired\tbrand\n", {}},
        {"\n   \n# c\tx\nR58M\tPixel\n", {{"R58M", "Pixel", "", 0, false}}},
        {"noTabHere\n", {}},
        {"\tlabel\t5\n", {}},
        {" a \t b \t +42 \t yes \t Brand \t extra\r\n", {{"a", "b", "Brand", 42, true}}},
        {"a\t\t-1\t1\n", {{"a", "", "", 0, true}}},
        {"a\t\t12x\tYes\n", {{"a", "", "", 0, false}}},
        {"a\t\t18446744073709551616\ttrue\n", {{"a", "", "", 0, true}}},
        {"a\t\t18446744073709551615\t2\n", {{"a", "", "", 18446744073709551615ull, false}}},
        {"a\t\t\tTRUE\n", {{"a", "", "", 0, false}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Registry::parse(c.line), c.want) << c.line;
}

TEST(DevicesRegistry, SavedFileReadsBackAndKeepsLinesWhole) {
    session_test::SettingsScope scope;
    auto path = Registry::default_path();
    Registry r{path, {{"10.0.0.5:5555", "My\tPhone\n", " Acme ", 7, false}, {"R58M", "", "", 0, true}}};
    r.save();
    auto text = slurp(path);
    EXPECT_EQ(text.substr(0, 61), "# android-vorn devices: serial\tlabel\tlast used\tretired\tbrand\n");
    EXPECT_EQ(text.substr(61), "10.0.0.5:5555\tMy Phone\t7\t0\tAcme\nR58M\t\t0\t1\t\n");
    auto back = Registry::load();
    ASSERT_EQ(back.known.size(), 2u);
    EXPECT_EQ(back.known[0], (Known{"10.0.0.5:5555", "My Phone", "Acme", 7, false}));
    // Serials and addresses of the user's phones: the user's only.
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(Registry::load_from(path.parent_path() / "nope.tsv").known.empty());
}

TEST(DevicesRegistry, TouchForgetRetireFoldOnePhone) {
    session_test::SettingsScope scope;
    Hints hints;
    hints.serial_no["R58M"] = "R58M";
    hints.wifi_ip["R58M"] = "10.0.0.5";

    // A Wi-Fi serial absorbs the USB record of the same phone and its names.
    auto r = registry_with({{"other", "O", "", 1, false}, {"R58M", "Pixel 7", "Google", 3, true}}, scope.home());
    r.touch_at("10.0.0.5:5555", "", "", hints, 100);
    EXPECT_EQ(r.known, (std::vector<Known>{{"other", "O", "", 1, false}, {"10.0.0.5:5555", "Pixel 7", "Google", 100, false}}));
    EXPECT_EQ(Registry::load_from(r.path).known, r.known);

    // An existing record is refreshed; an empty value never clears one.
    r.touch_at("10.0.0.5:5555", "Pixel 7a", "", hints, 200);
    EXPECT_EQ(r.known[1], (Known{"10.0.0.5:5555", "Pixel 7a", "Google", 200, false}));
    r.touch_at("", "x", "y", hints, 300);
    EXPECT_EQ(r.known.size(), 2u);

    // Retiring by the USB serial marks the Wi-Fi record; an unknown serial is appended retired.
    r.retire_at("R58M", hints, 400);
    EXPECT_TRUE(r.known[1].retired);
    r.retire_at("ZZZ", hints, 400);
    EXPECT_EQ(r.known.back(), (Known{"ZZZ", "", "", 400, true}));

    // Forgetting removes every record of the phone.
    r.forget_with("R58M", hints);
    EXPECT_EQ(r.known, (std::vector<Known>{{"other", "O", "", 1, false}, {"ZZZ", "", "", 400, true}}));
}

TEST(DevicesRegistry, ReconcileFoldsIntoTheFirstPlaceAndFillsNames) {
    session_test::SettingsScope scope;
    Hints hints;
    hints.product["10.0.0.9:5555"] = {"Acme", "Rocket"};
    auto r = registry_with({{"10.0.0.5:5555", "Old", "", 10, true},
                            {"x", "", "", 1, false},
                            {"10.0.0.5:40000", "", "B", 20, false},
                            {"10.0.0.9:1234", "", "", 5, false}},
                           scope.home());
    EXPECT_TRUE(r.reconcile(hints));
    EXPECT_EQ(r.known, (std::vector<Known>{{"10.0.0.5:40000", "Old", "B", 20, false},
                                           {"x", "", "", 1, false},
                                           {"10.0.0.9:1234", "Rocket", "Acme", 5, false}}));
    fs::remove(r.path);
    EXPECT_FALSE(r.reconcile(hints));
    EXPECT_FALSE(fs::exists(r.path));  // nothing changed, nothing written
}

TEST(DevicesRegistry, ReconcileFoldsIntoTheFirstRecordEvenAfterASerialChanged) {
    session_test::SettingsScope scope;
    // The newer Wi-Fi serial of the first phone also answers at the second
    // phone's address: once it took the first place, a later record of that
    // address folds into the first place, not the second.
    Hints hints;
    hints.wifi_ip["10.0.0.1:2"] = "10.0.0.2";
    auto r = registry_with({{"10.0.0.1:1", "A", "", 1, false},
                            {"10.0.0.2:1", "B", "", 1, false},
                            {"10.0.0.1:2", "", "", 5, false},
                            {"10.0.0.2:9", "", "bz", 3, false}},
                           scope.home());
    EXPECT_TRUE(r.reconcile(hints));
    EXPECT_EQ(r.known, (std::vector<Known>{{"10.0.0.1:2", "A", "bz", 5, false}, {"10.0.0.2:1", "B", "", 1, false}}));
}

TEST(DevicesIdentity, InstanceNames) {
    struct Case {
        std::string serial;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"adb-R58M-abc._adb-tls-connect._tcp.local.", "adb-R58M-abc"},
        {"adb-R58M._adb-tls-pairing._tcp", "adb-R58M"},
        {"._adb-tls-connect._tcp", ""},
        {"10.0.0.5:5555", std::nullopt},
        {".local", std::nullopt},
        {"x._adb-tls-connect._tcp.local.local", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(devices::instance_of(c.serial), c.want) << c.serial;
}

TEST(DevicesIdentity, SameRecordThroughAliases) {
    Hints h;
    h.serial_no["R58M"] = "R58M";
    h.wifi_ip["R58M"] = "10.0.0.5";
    h.mdns_ip["adb-ZX1-x"] = "10.0.0.8";
    h.serial_no["10.0.0.8:5555"] = "ZX1";
    struct Case {
        std::string a, b;
        bool hints;
        bool same;
    };
    const Case cases[] = {
        {"R58M", "R58M", false, true},
        {"10.0.0.5:5555", "10.0.0.5:41000", false, true},      // one host
        {"[fe80::1]:5555", "[fe80::1]:6000", false, true},     // brackets kept
        {"10.0.0.5:5555", "10.0.0.6:5555", false, false},
        {":5555", "x:5555", false, false},                     // no host before the colon
        {"10.0.0.5:", "10.0.0.5:1", false, false},
        {"R58M", "10.0.0.5:5555", false, false},
        {"R58M", "10.0.0.5:5555", true, true},                 // Wi-Fi address of the USB phone
        {"adb-ZX1-x._adb-tls-connect._tcp.", "10.0.0.8:41000", true, true},  // instance resolved to the host
        {"adb-R58M-q._adb-tls-connect._tcp", "R58M", true, true},            // serial number in the instance
        {"adb-R58Mx._adb-tls-connect._tcp", "R58M", true, false},
        {"a._adb-tls-connect._tcp", "a._adb-tls-connect._tcp.local.", false, true},
        {" ", "  ", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(devices::same_record(c.a, c.b, c.hints ? h : Hints{}), c.same) << c.a << " / " << c.b;
}

TEST(DevicesIdentity, DescribeKeepsOnlyPlainSerialNumbers) {
    struct Case {
        std::string out;
        std::string brand, model;
        std::optional<std::string> sno;
    };
    const Case cases[] = {
        {"b:Google\r\nm: Pixel 7 \ns:R58M-1.2_x\n", "Google", "Pixel 7", "R58M-1.2_x"},
        {"b:\nm:\ns:UnKnown\n", "", "", std::nullopt},
        {"s:" + std::string(65, 'a') + "\n", "", "", std::nullopt},
        {"s:" + std::string(64, 'a') + "\n", "", "", std::string(64, 'a')},
        {"s:has space\n", "", "", std::nullopt},
        {"", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto d = devices::parse_describe(c.out);
        EXPECT_EQ(d.brand, c.brand);
        EXPECT_EQ(d.model, c.model);
        EXPECT_EQ(d.serial_no, c.sno) << c.out;
    }
}

TEST(DevicesScan, AnnouncementsOfListedPhonesAreDropped) {
    std::vector<adb::Listed> rows{{"R58M", "device", "Pixel 7", true},
                                  {"10.0.0.5:5555", "device", "", false},
                                  {"adb-Q1-x._adb-tls-connect._tcp", "offline", "", false},
                                  {"EMU", "unauthorized", "", true}};
    std::vector<std::pair<std::string, std::string>> lan{
        {"10.0.0.5:38000", "adb-Z-a._adb-tls-connect._tcp.local."},  // same host as a row
        {"10.0.0.7:40000", "adb-Q1-x._adb-tls-connect._tcp.local."},  // same instance as a row
        {"10.0.0.9:41000", "adb-N-b._adb-tls-connect._tcp.local."},
        {"10.0.0.9:41000", "adb-N-b._adb-tls-connect._tcp.local."},   // resolved twice
    };
    auto seen = devices::merge_scan(rows, lan);
    EXPECT_EQ(seen, (std::vector<Seen>{{"R58M", "Pixel 7", true, Reach::Ready},
                                       {"10.0.0.5:5555", "", false, Reach::Ready},
                                       {"adb-Q1-x._adb-tls-connect._tcp", "", false, Reach::Unusable},
                                       {"EMU", "", true, Reach::Unusable},
                                       {"10.0.0.9:41000", "", false, Reach::Lan}}));
}

TEST(DevicesScan, ConnectableSkipsRetiredAndUnusableAndRepeats) {
    Hints h;
    std::vector<Known> known{{"10.0.0.5:5555", "", "", 1, false},
                             {"10.0.0.5:6000", "", "", 1, false},   // the same phone again
                             {"10.0.0.6:5555", "", "", 1, false},
                             {"10.0.0.6:7000", "", "", 1, true},    // retired record of that phone
                             {"EMU", "", "", 1, false},
                             {"GONE", "", "", 1, false}};
    std::vector<Seen> seen{{"EMU", "", true, Reach::Unusable},
                           {"10.0.0.6:41000", "", false, Reach::Lan},
                           {"10.0.0.5:41000", "", false, Reach::Lan}};
    auto got = devices::connectable(known, seen, h);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "10.0.0.5:41000");
    EXPECT_EQ(got[0].second.serial, "10.0.0.5:5555");
}

TEST(DevicesScan, TwoSimulatedPhonesAreListedOnceEach) {
    simtest::SimWorld world;
    fake::Clock clock;
    auto browser = std::make_shared<fake::Browser>(clock);
    devices::set_daemon_factory([browser]() -> std::unique_ptr<mdns::Browser> {
        struct Shared : mdns::Browser {
            std::shared_ptr<fake::Browser> b;
            std::unique_ptr<mdns::Browse> browse(std::string_view t) override { return b->browse(t); }
        };
        auto s = std::make_unique<Shared>();
        s->b = browser;
        return s;
    });
    auto usb = world.add_phone("USB1", simtest::Kind::Usb, {.model = "Rocket X"});
    auto wifi = world.add_phone("", simtest::Kind::Wifi, {.connected = false});
    // The Wi-Fi phone announces its connect service, twice; the USB phone is found by adb.
    auto svc = fake::service("adb-W1-a._adb-tls-connect._tcp.local.", 37001, wifi.addr);
    browser->announce(std::string(devices::CONNECT_TYPE), svc, clock.now() + waits::Ms(300));
    browser->announce(std::string(devices::CONNECT_TYPE), svc, clock.now() + waits::Ms(900));
    auto seen = devices::scan(clock.clock());
    EXPECT_EQ(seen, (std::vector<Seen>{{"USB1", "Rocket X", true, Reach::Ready},
                                       {wifi.addr + ":37001", "", false, Reach::Lan}}));

    // Once connected, adb lists the Wi-Fi phone and its announcement is the same phone.
    ASSERT_TRUE(devices::attach_blocking(wifi.serial));
    seen = devices::scan(clock.clock());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], (Seen{wifi.serial, seen[1].model, false, Reach::Ready}));
    // A USB serial that is not online is never dialled.
    EXPECT_FALSE(devices::attach_blocking("NOPE"));
    for (const auto& call : world.adb_calls())
        for (const auto& word : call) EXPECT_NE(word, "NOPE") << "connect was tried";
    devices::set_daemon_factory(nullptr);
}
