#include "session/apps.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/session_env.hpp"
#include "support/session_sim.hpp"

using compat::Orientation;
using session_test::ScriptedPeer;
using session_test::SettingsScope;

namespace {

std::string block(std::string_view bytes, std::optional<uint32_t> announced = std::nullopt) {
    uint32_t n = announced.value_or(uint32_t(bytes.size()));
    std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return out.append(bytes);
}

}  // namespace

TEST(AppsReplies, ScreenRepliesNeedOkIdAndDisplaySizeIsOptional) {
    using Size = std::pair<uint32_t, uint32_t>;
    struct Case {
        std::string reply;
        std::optional<apps::Screen> screen;
    };
    const Case cases[] = {
        {"ok 3 7 1080x2400", apps::Screen{Size{1080, 2400}, 3, 7}},
        {"  ok\t3  7 \n", apps::Screen{std::nullopt, 3, 7}},
        {"ok 3 -1 720x", apps::Screen{std::nullopt, 3, -1}},
        {"ok +3 +7 +5x+6 extra words", apps::Screen{Size{5, 6}, 3, 7}},
        {"ok 4294967295 -2147483648 1x2", apps::Screen{Size{1, 2}, 4294967295u, -2147483648}},
        {"ok 3 7 1080*2400", apps::Screen{std::nullopt, 3, 7}},
        {"ok 3 7 \xff" "x5", apps::Screen{std::nullopt, 3, 7}},
        {"ok 3", std::nullopt},
        {"ok x 7", std::nullopt},
        {"ok 4294967296 7", std::nullopt},
        {"ok -3 7", std::nullopt},
        {"ok 3 +-7", std::nullopt},
        {"ok + 7", std::nullopt},
        {"ok 3 2147483648", std::nullopt},
        {"OK 3 7", std::nullopt},
        {"error: no such package", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(apps::parse_screen(c.reply), c.screen) << c.reply;

    struct OrientCase {
        std::string reply;
        Orientation orientation;
    };
    const OrientCase orients[] = {
        {"portrait", Orientation::Portrait},  {" portrait\r", Orientation::Portrait},
        {"landscape", Orientation::Landscape}, {"Portrait", Orientation::Landscape},
        {"", Orientation::Landscape},          {"portrait now", Orientation::Landscape},
    };
    for (const auto& c : orients) EXPECT_EQ(apps::parse_orientation(c.reply), c.orientation) << c.reply;
}

TEST(AppsReplies, OnlyPlainWordsGoIntoCommandLines) {
    struct Case {
        std::string text;
        bool plain;
    };
    const Case cases[] = {
        {"com.example.app", true},
        {"/data/local/tmp/页面.png", true},
        {"com.example/.Main$Inner", true},
        {"", false},
        {"a b", false},
        {"a\nping", false},
        {"a\tb", false},
        {"a\rb", false},
        {"a\x7f", false},
        {"a\xc2\x85" "b", false},         // next line
        {"a\xe3\x80\x80" "b", false},     // ideographic space
        {"a\xe2\x80\xa8" "b", false},     // line separator
        {"a\xff", false},
    };
    for (const auto& c : cases) EXPECT_EQ(apps::plain_word(c.text), c.plain) << c.text;
}

// Each exchange against a peer that answers with scripted bytes: what the
// service receives, and what the client makes of the reply.
TEST(AppsExchange, CommandsReachThePeerAndRepliesAreRead) {
    std::string next_reply;
    ScriptedPeer peer([&](const std::string&) { return next_reply; });
    const uint16_t port = peer.port();
    const std::optional<std::string_view> tok = "s3cr3t";

    struct Case {
        std::string name;
        std::string reply;
        std::function<std::string()> run;  // the result, printed
        std::string request;
        std::string result;
    };
    auto screen_text = [](const std::optional<apps::Screen>& s) {
        if (!s) return std::string("none");
        std::string size = s->size ? fmt::format("{}x{}", s->size->first, s->size->second) : "-";
        return fmt::format("{} {} {}", s->id, s->display, size);
    };
    auto orient_text = [](std::optional<Orientation> o) {
        return !o ? "none" : *o == Orientation::Portrait ? "portrait" : "landscape";
    };
    const Case cases[] = {
        {"screen new sized", "ok 3 7 1080x2400\n",
         [&] { return screen_text(apps::screen_new("127.0.0.1", port, tok, "com.a", apps::ScreenSize{1080, 2400, 480})); },
         "AUTH s3cr3t\nscreen new com.a 1080 2400 480\n", "3 7 1080x2400"},
        {"screen new without token or size", "ok 0 12\nignored",
         [&] { return screen_text(apps::screen_new("localhost", port, std::nullopt, "com.a/.Main", std::nullopt)); },
         "screen new com.a/.Main\n", "0 12 -"},
        {"screen blank", "ok 2 9 720x1280\n",
         [&] { return screen_text(apps::screen_blank("127.0.0.1", port, tok, 720, 1280, 480)); },
         "AUTH s3cr3t\nscreen blank 720 1280 480\n", "2 9 720x1280"},
        {"screen new refused reply", "error\n",
         [&] { return screen_text(apps::screen_new("127.0.0.1", port, tok, "com.a", std::nullopt)); },
         "AUTH s3cr3t\nscreen new com.a\n", "none"},
        {"screen close ok", "ok\n", [&] { return fmt::format("{}", apps::screen_close("127.0.0.1", port, tok, 3)); },
         "AUTH s3cr3t\nscreen close 3\n", "true"},
        {"screen close ok with a full stop", "ok.\n",
         [&] { return fmt::format("{}", apps::screen_close("127.0.0.1", port, tok, 3)); },
         "AUTH s3cr3t\nscreen close 3\n", "false"},
        {"orient portrait", "portrait\n",
         [&] { return orient_text(apps::orientation("127.0.0.1", port, tok, "com.a")); },
         "AUTH s3cr3t\norient com.a\n", "portrait"},
        {"orient closed without a word", "",
         [&] { return orient_text(apps::orientation("127.0.0.1", port, tok, "com.a")); },
         "AUTH s3cr3t\norient com.a\n", "landscape"},
        {"orient-at negative display", "Portrait\n",
         [&] { return orient_text(apps::screen_orientation("127.0.0.1", port, tok, -4)); },
         "AUTH s3cr3t\norient-at -4\n", "landscape"},
        {"line of 600 bytes keeps 513", std::string(600, 'z'),
         [&] { return fmt::format("{}", apps::line_at("127.0.0.1", port, tok, "stats")->size()); },
         "AUTH s3cr3t\nstats\n", "513"},
        {"line decoded with replacement", "\xff" "ok\n",
         [&] { return *apps::line_at("127.0.0.1", port, tok, "volume"); }, "AUTH s3cr3t\nvolume\n",
         "\xEF\xBF\xBDok"},
        {"short reply is one read of 16 bytes", "0123456789abcdefXYZ",
         [&] { return *apps::control_at("127.0.0.1", port, tok, "ping"); }, "AUTH s3cr3t\nping\n",
         "0123456789abcdef"},
        {"short reply of a closed connection", "",
         [&] { return *apps::control_at("127.0.0.1", port, std::nullopt, "ping"); }, "ping\n", ""},
        {"block", block("第一行\n二"), [&] { return *apps::control_line_at("127.0.0.1", port, tok, "logs"); },
         "AUTH s3cr3t\nlogs\n", "第一行\n二"},
        {"empty block", block(""), [&] { return *apps::control_line_at("127.0.0.1", port, tok, "apps"); },
         "AUTH s3cr3t\napps\n", ""},
        {"block over 16 MiB", block("", 16777217),
         [&] { return apps::control_line_at("127.0.0.1", port, tok, "apps").value_or("none"); },
         "AUTH s3cr3t\napps\n", "none"},
        {"block cut short", block("abc", 10),
         [&] { return apps::control_line_at("127.0.0.1", port, tok, "apps").value_or("none"); },
         "AUTH s3cr3t\napps\n", "none"},
        {"block not UTF-8", block("a\xc3"),
         [&] { return apps::control_line_at("127.0.0.1", port, tok, "apps").value_or("none"); },
         "AUTH s3cr3t\napps\n", "none"},
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        next_reply = c.reply;
        EXPECT_EQ(c.run(), c.result) << c.name;
        auto requests = peer.requests();
        ASSERT_EQ(requests.size(), ++seen) << c.name;
        EXPECT_EQ(requests.back(), c.request) << c.name;
    }
}

TEST(AppsExchange, FullSizeBlockArrivesWhole) {
    std::string body(apps::BLOCK_REPLY_MAX, 'b');
    ScriptedPeer peer([&](const std::string&) { return block(body); });
    auto got = apps::control_line_at("127.0.0.1", peer.port(), std::nullopt, "apps");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), body.size());
}

TEST(AppsExchange, UnsafeTextsNeverReachThePeerAndDeadPeersGiveNothing) {
    ScriptedPeer peer([](const std::string&) { return "ok 1 2\n"; });
    SettingsScope settings(fmt::format("[net]\ncontrol_port = {}\n", peer.port()));
    EXPECT_FALSE(apps::screen_new("127.0.0.1", peer.port(), std::nullopt, "com.a\nscreen close 1", std::nullopt));
    EXPECT_FALSE(apps::orientation("127.0.0.1", peer.port(), std::nullopt, "com.a x"));
    EXPECT_FALSE(apps::standby("127.0.0.1", "/sdcard/a b.png"));
    EXPECT_FALSE(apps::standby_clock("127.0.0.1", "/p", "/a;rm", ""));
    EXPECT_TRUE(peer.requests().empty());

    const uint16_t dead = session_test::closed_port();
    EXPECT_FALSE(apps::screen_new("127.0.0.1", dead, std::nullopt, "com.a", std::nullopt));
    EXPECT_FALSE(apps::orientation("127.0.0.1", dead, std::nullopt, "com.a"));
    EXPECT_FALSE(apps::line_at("127.0.0.1", dead, std::nullopt, "stats"));
    EXPECT_FALSE(apps::control_at("no-such-host.invalid", dead, std::nullopt, "ping"));
}

// The commands that take only a host use net.control_port from the settings.
TEST(AppsExchange, HostOnlyCommandsUseTheConfiguredPort) {
    std::string next_reply;
    ScriptedPeer peer([&](const std::string&) { return next_reply; });
    SettingsScope settings(fmt::format("[net]\ncontrol_port = {}\n", peer.port()));

    struct Case {
        std::string reply;
        std::function<bool()> run;
        std::string request;
        bool result;
    };
    const Case cases[] = {
        {"ok", [] { return apps::ping("127.0.0.1"); }, "ping\n", true},
        {"ok\n", [] { return apps::ping("127.0.0.1"); }, "ping\n", true},
        {"ok now", [] { return apps::ping("127.0.0.1"); }, "ping\n", false},
        {"OK", [] { return apps::ping("127.0.0.1"); }, "ping\n", false},
        {"ok", [] { return apps::push_config("127.0.0.1", 5, 15); }, "config idle=5 grace=15\n", true},
        {"ok", [] { return apps::standby("127.0.0.1", "/data/local/tmp/standby.png"); },
         "standby /data/local/tmp/standby.png\n", true},
        {"no", [] { return apps::standby_clock("127.0.0.1", "/p.png", "/a.png", "/m.txt"); },
         "standby-clock /p.png /a.png /m.txt\n", false},
        {"whatever", [] { apps::standby_off("127.0.0.1"); return true; }, "standby-off\n", true},
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        next_reply = c.reply;
        EXPECT_EQ(c.run(), c.result) << c.request;
        auto requests = peer.requests();
        ASSERT_EQ(requests.size(), ++seen);
        EXPECT_EQ(requests.back(), c.request);
    }
}

// Against the simulated phone's own service, booted through the phone link.
class AppsOnPhone : public session_test::SessionSim {};

TEST_F(AppsOnPhone, ScreensComeAndGoOnThePhone) {
    EXPECT_TRUE(apps::ping(host));
    const uint16_t port = config::get().net_control_port;
    auto token = auth::current();

    auto screen = apps::screen_new(host, port, *token, "com.android.settings/.Settings", apps::ScreenSize{720, 1280, 320});
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->size, (std::pair<uint32_t, uint32_t>{720, 1280}));
    EXPECT_NE(state("displays.tsv").find(fmt::format("{}\t{}\t", screen->id, screen->display)), std::string::npos)
        << state("displays.tsv");

    auto blank = apps::screen_blank(host, port, *token, 480, 640, 160);
    ASSERT_TRUE(blank);
    EXPECT_NE(blank->id, screen->id);
    EXPECT_TRUE(apps::screen_orientation(host, port, *token, blank->display));

    EXPECT_TRUE(apps::screen_close(host, port, *token, screen->id));
    EXPECT_EQ(state("displays.tsv").find(fmt::format("{}\t{}\t", screen->id, screen->display)), std::string::npos);
    EXPECT_FALSE(apps::screen_new(host, port, "wrong-token", "com.android.settings/.Settings", std::nullopt));

    EXPECT_TRUE(apps::push_config(host, 5, 15));
    std::ofstream(phone.tmp() / "standby.png") << "png";
    EXPECT_TRUE(apps::standby(host, "/data/local/tmp/standby.png"));
    EXPECT_EQ(state("standby"), "page /data/local/tmp/standby.png\n");
    apps::standby_off(host);
    EXPECT_EQ(state("standby"), "off\n");
    auto notes = apps::control_line(host, "logs");
    ASSERT_TRUE(notes);
    EXPECT_NE(notes->find("screen: display"), std::string::npos) << *notes;
}

TEST_F(AppsOnPhone, ReplyLimitsHoldAgainstTheService) {
    const uint16_t port = config::get().net_control_port;
    auto token = auth::current();
    world.set(phone.serial, "knob:oversized", "all");
    EXPECT_EQ(apps::line_at(host, port, *token, "volume")->size(), apps::LINE_REPLY_MAX);
    EXPECT_FALSE(apps::control_line(host, "logs"));
    world.clear(phone.serial, "knob:oversized");
    world.set(phone.serial, "knob:malformed", "all");
    EXPECT_FALSE(apps::control_line(host, "logs"));
    world.clear(phone.serial, "knob:malformed");
    EXPECT_TRUE(apps::control_line(host, "logs"));
}
