// Pairing tickets, the QR picture, the records, and whole runs against the
// fake browser and the simulated phone's `adb pair` / `adb connect`.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include "link/adb.hpp"
#include "link/devices.hpp"
#include "link/pair.hpp"
#include "support/fake_mdns.hpp"
#include "support/session_env.hpp"
#include "support/sim_world.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(PairTicket, NamesCodesAndTheEnvironmentName) {
    ::unsetenv("VORN_PAIR_NAME");
    auto a = pair::ticket();
    auto b = pair::ticket();
    EXPECT_NE(a.name, b.name);
    ASSERT_EQ(a.name.size(), 17u);
    EXPECT_EQ(a.name.substr(0, 7), "studio-");
    EXPECT_EQ(a.code.size(), 6u);
    EXPECT_EQ(a.code.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(a.payload, "WIFI:T:ADB;S:" + a.name + ";P:" + a.code + ";;");
    EXPECT_EQ(pair::random_token(300).find_first_not_of(
                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
              std::string::npos);

    ::setenv("VORN_PAIR_NAME", "  \t", 1);
    EXPECT_EQ(pair::ticket().name.substr(0, 7), "studio-");
    ::setenv("VORN_PAIR_NAME", " desk ", 1);
    EXPECT_EQ(pair::ticket().name, " desk ");
    ::unsetenv("VORN_PAIR_NAME");
}

TEST(PairTicket, QrPictureDecodesToThePayload) {
    auto t = pair::ticket();
    struct Case {
        uint32_t size, side;
    };
    for (auto c : {Case{420, 407}, Case{10, 37}}) {
        auto pic = pair::qr_pixels(t.payload, c.size);
        ASSERT_TRUE(pic);
        EXPECT_EQ(pic->side, c.side);
        ASSERT_EQ(pic->rgba.size(), size_t(c.side) * c.side * 4);
        EXPECT_EQ(pic->rgba[0], 255);  // the quiet zone
        auto result = ZXing::ReadBarcode({pic->rgba.data(), int(pic->side), int(pic->side), ZXing::ImageFormat::RGBX},
                                         ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
        ASSERT_TRUE(result.isValid()) << c.size;
        EXPECT_EQ(result.text(), t.payload);
        EXPECT_EQ(result.ecLevel(), "M");
    }
    EXPECT_FALSE(pair::qr_pixels(std::string(4000, 'x'), 420));
}

TEST(PairRecords, LogIsCutOnlyPastItsLimitAndStaysPrivate) {
    session_test::SettingsScope home;
    auto path = pair::log_path();
    for (auto [size, cut] : {std::pair{65536, false}, std::pair{65537, true}}) {
        fs::remove(path);
        std::string body;
        for (int i = 0; body.size() < size_t(size); ++i) body += "line " + std::to_string(i) + "\n";
        body.resize(size_t(size) - 1);
        body += "\n";
        devices::write_private(path, body, false);
        pair::append_log(path, "next", 42);
        auto text = slurp(path);
        EXPECT_EQ(text.substr(text.size() - 8), "42 next\n");
        if (cut) {
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 201);
        } else {
            EXPECT_EQ(text, body + "42 next\n");
        }
    }
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(pair::device_json("10.0.0.5:5555", "10.0.0.5"),
              "{\n  \"address\": \"10.0.0.5:5555\",\n  \"ip\": \"10.0.0.5\"\n}\n");
    EXPECT_EQ(pair::first_line("\n  \n  Failed: no \n more"), "Failed: no");
    EXPECT_EQ(pair::first_line(" \n\n"), "adb 没有输出");
    mdns::Service s{"x", 1, {{false, "10.0.0.5"}, {true, "fe80::1"}}};
    EXPECT_TRUE(pair::addresses_include(s, "[fe80::1]"));
    EXPECT_FALSE(pair::addresses_include(s, "fe80::1"));
    EXPECT_EQ(devices::host_of(mdns::Service{"x", 1, {{true, "fe80::1%eth0"}, {false, "10.0.0.5"}}}), "10.0.0.5");
    EXPECT_EQ(devices::host_of(mdns::Service{"x", 1, {{true, "fe80::1%eth0"}}}), "[fe80::1]");
}

// One run per case: a simulated Wi-Fi phone that expects a pairing code, and
// announcements the case schedules on the fake browser.
TEST(PairRun, EveryOutcome) {
    const std::string PAIRING(devices::PAIRING_TYPE), CONNECT(devices::CONNECT_TYPE);
    struct Case {
        std::string what;
        // (browser, phone address, the two tickets, world, serial)
        std::function<void(fake::Browser&, const std::string&, const std::vector<pair::PairingTicket>&,
                           simtest::SimWorld&, const std::string&)>
            setup;
        std::function<std::string(const std::string&)> address;  // of the phone's address
        std::function<std::string(const std::string&)> message;
        bool failed;
        std::vector<std::string> log;
    };
    const std::vector<pair::PairingTicket> tickets{{"WIFI:T:ADB;S:studio-new;P:111111;;", "studio-new", "111111"},
                                                   {"WIFI:T:ADB;S:studio-old;P:222222;;", "studio-old", "222222"}};
    auto pairing = [&](const std::string& name, const std::string& addr) {
        return fake::service(name + "._adb-tls-pairing._tcp.local.", 37100, addr);
    };
    // adb calls whose words match `pattern` hang, each until its time limit,
    // which is short here.
    auto silence = [](simtest::SimWorld& w, const std::string& pattern) {
        std::ofstream(w.home() / "knobs/hang") << pattern;
        adb::set_timing({.limit = [](std::chrono::milliseconds) { return std::chrono::milliseconds(700); }});
    };
    const std::vector<Case> cases{
        {"nothing scanned",
         [](auto&, auto&, auto&, auto&, auto&) {},
         [](auto&) { return ""; }, [](auto&) { return ""; }, false,
         {"nothing scanned this ticket", "run end: still waiting for a scan"}},
        {"another program's QR, announced twice",
         [&](fake::Browser& b, const std::string& addr, auto&, auto&, auto&) {
             b.announce(PAIRING, pairing("other", addr), 1000000ms + 2s);
             b.announce(PAIRING, pairing("other", addr), 1000000ms + 9s);
         },
         [](auto&) { return ""; },
         [](auto&) { return "配对广播的服务名和二维码不一致：other._adb-tls-pairing._tcp.local."; }, true,
         {"skip pairing service other._adb-tls-pairing._tcp.local."}},
        {"a pairing service on this computer",
         [&](fake::Browser& b, auto&, auto&, auto&, auto&) {
             b.announce(PAIRING, pairing("studio-new", "127.0.0.1"), 1000000ms + 2s);
         },
         [](auto&) { return ""; }, [](auto&) { return ""; }, false,
         {"skip pairing service on this machine (studio-new._adb-tls-pairing._tcp.local.)"}},
        {"wrong code",
         [&](fake::Browser& b, const std::string& addr, auto&, simtest::SimWorld& w, const std::string& serial) {
             w.set(serial, "pair_code", "999999");
             b.announce(PAIRING, pairing("studio-new", addr), 1000000ms + 3s);
         },
         [](auto&) { return ""; },
         [](auto&) { return "配对码被拒绝：Failed: Wrong password or connection was dropped."; }, true, {}},
        {"paired, never online",
         [&](fake::Browser& b, const std::string& addr, auto&, simtest::SimWorld& w, const std::string& serial) {
             w.set(serial, "state", "offline");
             b.announce(PAIRING, pairing("studio-new", addr), 1000000ms + 3s);
             b.announce(CONNECT, fake::service("adb-X._adb-tls-connect._tcp.local.", 5555, addr), 1000000ms + 5s);
         },
         [](auto&) { return ""; },
         [](const std::string& addr) { return "已配对，但没有连上：" + addr + ":5555 连上了但 adb 没有就绪"; }, true,
         {"paired"}},
        {"paired, no connect service",
         [&](fake::Browser& b, const std::string& addr, auto&, auto&, auto&) {
             b.announce(PAIRING, pairing("studio-new", addr), 1000000ms + 3s);
         },
         [](auto&) { return ""; }, [](auto&) { return "已配对，但没有连上：手机上还没有公布连接端口"; }, true, {}},
        {"the older ticket, in other letter case",
         [&](fake::Browser& b, const std::string& addr, auto&, simtest::SimWorld& w, const std::string& serial) {
             w.set(serial, "pair_code", "222222");
             b.announce(PAIRING, pairing("STUDIO-OLD", addr), 1000000ms + 3s);
             b.announce(CONNECT, fake::service("adb-Y._adb-tls-connect._tcp.local.", 5555, "127.9.9.9"), 1000000ms + 4s);
             b.announce(CONNECT, fake::service("adb-X._adb-tls-connect._tcp.local.", 5555, addr), 1000000ms + 6s);
         },
         [](const std::string& addr) { return addr + ":5555"; },
         [](const std::string& addr) { return "已连接 " + addr + ":5555"; }, false,
         {"paired with an earlier ticket (studio-old)", "paired", "run end: 已连接 "}},
        // An adb that does not answer is named, not taken for a refused code
        // or asked again for the whole connect phase.
        {"adb silent on pair",
         [&](fake::Browser& b, const std::string& addr, auto&, simtest::SimWorld& w, auto&) {
             silence(w, "^pair ");
             b.announce(PAIRING, pairing("studio-new", addr), 1000000ms + 3s);
         },
         [](auto&) { return ""; }, [](auto&) { return "adb 过了 1 秒还没有应答"; }, true, {}},
        {"adb silent on connect",
         [&](fake::Browser& b, const std::string& addr, auto&, simtest::SimWorld& w, auto&) {
             silence(w, "^connect ");
             b.announce(PAIRING, pairing("studio-new", addr), 1000000ms + 3s);
             b.announce(CONNECT, fake::service("adb-X._adb-tls-connect._tcp.local.", 5555, addr), 1000000ms + 5s);
         },
         [](auto&) { return ""; }, [](auto&) { return "已配对，但没有连上：adb 过了 1 秒还没有应答"; }, true,
         {"paired"}},
        {"the connect browse cannot start",
         [&](fake::Browser& b, const std::string& addr, auto&, auto&, auto&) {
             b.announce(PAIRING, pairing("studio-new", addr), 1000000ms + 3s);
             b.refuse(std::string(devices::CONNECT_TYPE));
         },
         [](auto&) { return ""; }, [](auto&) { return "mDNS 不可用"; }, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        session_test::SettingsScope home;
        simtest::SimWorld world;
        auto phone = world.add_phone("", simtest::Kind::Wifi, {.connected = false});
        world.set(phone.serial, "needs_pairing", "1");
        world.set(phone.serial, "pair_port", "37100");
        world.set(phone.serial, "pair_code", "111111");
        fake::Clock clock;
        auto browser = std::make_shared<fake::Browser>(clock);
        c.setup(*browser, phone.addr, tickets, world, phone.serial);
        pair::Env env{clock.clock(), browser, [] { return std::optional<std::string>("127.0.0.1"); }};
        auto started = clock.now();
        auto outcome = pair::run(tickets, env);
        EXPECT_EQ(outcome.address, c.address(phone.addr));
        EXPECT_EQ(outcome.message, c.message(phone.addr));
        EXPECT_EQ(outcome.failed, c.failed);
        adb::set_timing({});
        EXPECT_LE(clock.now() - started, 150s + 60s + 6s);
        auto log = slurp(pair::log_path());
        EXPECT_TRUE(has(log, "run start: browsing for studio-new, studio-old")) << log;
        for (const auto& line : c.log) EXPECT_TRUE(has(log, line)) << line << "\n" << log;
        // Each foreign or local name is noted once however often it was announced.
        size_t skips = 0;
        for (size_t at = 0; (at = log.find("skip pairing service", at)) != std::string::npos; ++at) ++skips;
        EXPECT_LE(skips, 1u);
        if (!outcome.address.empty()) {
            EXPECT_EQ(slurp(pair::device_json_path()), pair::device_json(outcome.address, phone.addr));
            EXPECT_EQ(world.adb_calls(phone.serial).empty(), false);
        } else {
            EXPECT_FALSE(fs::exists(pair::device_json_path()));
        }
    }
}

TEST(PairRun, WithoutABrowserTheRunEndsAtOnce) {
    session_test::SettingsScope home;
    devices::set_daemon_factory([] { return std::unique_ptr<mdns::Browser>(); });
    auto outcome = pair::run({pair::ticket()});
    EXPECT_EQ(outcome, (pair::Outcome{"", "mDNS 不可用", true}));
    EXPECT_TRUE(has(slurp(pair::log_path()), "run end: mDNS 不可用"));
    devices::set_daemon_factory(nullptr);

    // The run on a thread of its own hands the outcome back there.
    devices::set_daemon_factory([] { return std::unique_ptr<mdns::Browser>(); });
    std::promise<pair::Outcome> done;
    auto worker = pair::start({pair::ticket()}, [&](pair::Outcome o) { done.set_value(o); });
    EXPECT_EQ(done.get_future().get().message, "mDNS 不可用");
    worker.join();
    devices::set_daemon_factory(nullptr);
}
