#include "session/input.hpp"
#include "session/ime.hpp"
#include "session/keymap.hpp"
#include "base/proc.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/session_env.hpp"
#include "support/session_sim.hpp"

using session_test::SettingsScope;

namespace {

// A UDP socket on 127.0.0.1 that collects what arrives.
class UdpSink {
public:
    UdpSink() {
        std::tie(fd_, port_) = session_test::bind_loopback(SOCK_DGRAM);
    }
    ~UdpSink() { ::close(fd_); }
    uint16_t port() const { return port_; }
    // The next datagram, or none within the wait.
    std::optional<std::string> next(int wait_ms = 1000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) != 1) return std::nullopt;
        char buffer[2048];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, size_t(n));
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// What the phone's input tool is given for a text: spaces as "%s".
std::string percent_spaces(std::string text) {
    for (size_t at = 0; (at = text.find(' ', at)) != std::string::npos; at += 2) text.replace(at, 1, "%s");
    return text;
}

// The input target is process-wide: every test leaves it cleared.
struct TargetScope {
    TargetScope(std::string_view host, uint16_t port) { input::set_target(host, port); }
    ~TargetScope() { input::clear_target(); }
};

}  // namespace

TEST(InputChannel, PayloadPutsTokenThenDisplayThenCommand) {
    struct Case {
        std::optional<std::string_view> token;
        std::optional<int32_t> display;
        std::string payload;
    };
    const Case cases[] = {
        {"tok", 5, "tok @5 tap 10 20"},
        {std::nullopt, 5, "@5 tap 10 20"},
        {"tok", std::nullopt, "tok tap 10 20"},
        {std::nullopt, std::nullopt, "tap 10 20"},
        {std::nullopt, 0, "@0 tap 10 20"},
        {std::nullopt, -3, "@-3 tap 10 20"},
    };
    for (const auto& c : cases) EXPECT_EQ(input::payload(c.token, c.display, "tap 10 20"), c.payload);
}

TEST(InputChannel, DatagramsGoOutOnlyWhenTheChannelMayBeUsed) {
    UdpSink sink;
    SettingsScope settings("[input]\ndirect = false\n");

    EXPECT_FALSE(input::ready());
    EXPECT_FALSE(input::send(5, "tap 1 2"));           // no target
    EXPECT_FALSE(input::send_gesture(5, "pinch 1 2 3 4 5"));

    TargetScope scope("127.0.0.1", sink.port());
    EXPECT_FALSE(input::ready());
    EXPECT_FALSE(input::send(5, "tap 1 2"));           // direct off
    EXPECT_FALSE(sink.next(50));
    EXPECT_TRUE(input::send_gesture(5, "swipen 3 1 2 3 4 100"));  // gestures need only the target
    EXPECT_EQ(sink.next(), "@5 swipen 3 1 2 3 4 100");

    settings.write("[input]\ndirect = true\n");
    EXPECT_TRUE(input::ready());
    const std::string text = "text " + keymap::escape_text("it's \"a\" 中文;|&$()");
    EXPECT_TRUE(input::send(std::nullopt, text));
    EXPECT_EQ(sink.next(), text);
    EXPECT_TRUE(input::send(0, "keyevent 4"));
    EXPECT_EQ(sink.next(), "@0 keyevent 4");

    EXPECT_TRUE(adb::inject_swipe_n(7, 1, 10.5f, 20.4f, -0.4f, 2.5f, 300));
    EXPECT_EQ(sink.next(), "@7 swipen 2 10 20 -0 2 300");
    EXPECT_TRUE(adb::inject_pinch(std::nullopt, 500, 800, 150, 300, 170));
    EXPECT_EQ(sink.next(), "pinch 500 800 150 300 170");

    input::set_target("no-such-host.invalid", sink.port());
    EXPECT_FALSE(input::send(1, "tap 1 2"));
    input::clear_target();
    EXPECT_FALSE(input::ready());
    EXPECT_FALSE(adb::inject_pinch(1, 1, 1, 1, 1, 1));
}

TEST(InputCommands, GestureNumbersAreWholeAndFingersClamped) {
    struct Case {
        uint32_t fingers;
        float x1, y1, x2, y2;
        std::string command;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, "swipen 2 0 0 0 0 250"},
        {1, 0.5f, 1.5f, 2.5f, -0.5f, "swipen 2 0 2 2 -0 250"},
        {3, 99.49f, 99.51f, -1.5f, 1e6f, "swipen 3 99 100 -2 1000000 250"},
        {9, 1, 2, 3, 4, "swipen 5 1 2 3 4 250"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(input::swipen_command(c.fingers, c.x1, c.y1, c.x2, c.y2, 250), c.command);
    EXPECT_EQ(input::pinch_command(540.5f, 1200.5f, 150, 300.2f, 170), "pinch 540 1200 150 300 170");
}

TEST(InputCommands, ScrollLineAndItsSwipeStandIn) {
    struct ScrollCase {
        float amount;
        bool horizontal;
        std::string line;
    };
    const ScrollCase scrolls[] = {
        {3, false, "input mouse -d 2 scroll 100 200 --axis VSCROLL,3.0"},
        {-1.25f, true, "input mouse -d 2 scroll 100 200 --axis HSCROLL,-1.2"},
        {0.25f, false, "input mouse -d 2 scroll 100 200 --axis VSCROLL,0.2"},
        {0.75f, false, "input mouse -d 2 scroll 100 200 --axis VSCROLL,0.8"},
    };
    for (const auto& c : scrolls) EXPECT_EQ(input::scroll_line(2, 100, 200, c.amount, c.horizontal), c.line);

    struct SwipeCase {
        float amount;
        bool horizontal;
        float step;
        std::string line;
    };
    const SwipeCase swipes[] = {
        {1, false, 3, "input -d 2 swipe 100 180 100 220 180"},     // 39 raised to 40
        {100, false, 3, "input -d 2 swipe 100 -100 100 500 180"},  // capped at 600
        {-2, false, 3, "input -d 2 swipe 100 239 100 161 180"},    // 78, half 39, reversed
        {0, false, 3, "input -d 2 swipe 100 220 100 180 180"},     // zero counts as not positive
        {1, false, 0, "input -d 2 swipe 100 180 100 220 180"},     // step 0 counts as 1
        {1, false, 100, "input -d 2 swipe 100 -60 100 460 180"},   // step 100 counts as 40: 520
        {1.5f, true, 3, "input -d 2 swipe 71 200 129 200 180"},    // 58.5 -> 58, half 29
    };
    for (const auto& c : swipes)
        EXPECT_EQ(input::scroll_swipe_line(2, 100, 200, c.amount, c.horizontal, c.step), c.line)
            << c.amount << " " << c.step;
}

// The shell form of a typed text, run by a real shell with a stand-in for the
// phone's input tool: the tool gets exactly the text, and nothing else runs.
TEST(InputCommands, ShellTextIsOneQuotedWordWhateverItHolds) {
    EXPECT_EQ(input::shell_line(3, "tap 1 2"), "input -d 3 tap 1 2");
    EXPECT_EQ(input::shell_line(std::nullopt, "keyevent 4"), "input keyevent 4");
    // Any other command is plain words and numbers, or nothing runs.
    for (const char* command : {"tap 1 2; reboot", "keyevent $(id)", "swipe 1 2 3 4 `x`", "tap 1 2 | sh", ""})
        EXPECT_EQ(input::shell_line(3, command), "") << command;
    EXPECT_EQ(input::shell_line(std::nullopt, "text " + keymap::escape_text("it's \"a\" b\\c")),
              "input text 'it'\\''s%s\"a\"%sb\\c'");

    std::string punctuation;
    for (char c = 0x21; c < 0x7f; ++c)
        if (!std::isalnum(static_cast<unsigned char>(c))) punctuation += c;
    const std::string texts[] = {punctuation, "a b  c", "$(touch pwned); `id` | && > x < y * # ~", "'", "\\", "%s"};
    for (const auto& text : texts) {
        std::string line = input::shell_line(7, "text " + keymap::escape_text(text));
        auto r = proc::run({"sh", "-c", "input() { printf '%s\\n' \"$#\" \"$@\"; }; " + line});
        EXPECT_EQ(r.out, "4\n-d\n7\ntext\n" + percent_spaces(text) + "\n") << text;
        EXPECT_EQ(r.err, "") << text;
    }
}

// Against the simulated phone: its service records every datagram, its input
// tool every shell event.
class InputOnPhone : public session_test::SessionSim {
protected:
    bool logged(const std::string& name, const std::string& line) {
        return wait_for([&] {
            auto lines = log(name);
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }
};

TEST_F(InputOnPhone, DirectEventsArriveByteExactElseThroughTheInputTool) {
    const std::string token = *auth::current();
    input::set_target(host, config::get().net_input_port);

    settings.write("[input]\ndirect = true\n");
    adb::inject(phone.serial, 5, "tap 10 20");
    EXPECT_TRUE(logged("udp", token + " @5 tap 10 20"));
    adb::inject(phone.serial, std::nullopt, "keyevent 4");
    EXPECT_TRUE(logged("udp", token + " keyevent 4"));
    EXPECT_TRUE(adb::inject_swipe_n(0, 3, 1, 2, 3, 4, 300));
    EXPECT_TRUE(logged("udp", token + " @0 swipen 3 1 2 3 4 300"));
    EXPECT_TRUE(logged("input", "-d 5 tap 10 20"));

    settings.write("[input]\ndirect = false\n");
    adb::inject(phone.serial, 6, "tap 30 40");
    EXPECT_TRUE(logged("input", "-d 6 tap 30 40"));
    auto calls = world.adb_calls(phone.serial);
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        std::vector<std::string>{"adb", "-s", phone.serial, "shell", "input -d 6 tap 30 40"}),
              calls.end());
    for (const auto& line : log("udp")) EXPECT_EQ(line.find("tap 30 40"), std::string::npos);

    // Gestures still need only the target; without one they fail and nothing is sent.
    EXPECT_TRUE(adb::inject_pinch(6, 500, 800, 150, 300, 170));
    EXPECT_TRUE(logged("udp", token + " @6 pinch 500 800 150 300 170"));
    input::clear_target();
    EXPECT_FALSE(adb::inject_pinch(6, 1, 1, 1, 1, 1));
}

TEST_F(InputOnPhone, WheelScrollsElseSwipes) {
    adb::inject_scroll_blocking(phone.serial, 2, 100, 200, 1.0f, false);
    EXPECT_TRUE(logged("input", "mouse -d 2 scroll 100 200 --axis VSCROLL,1.0"));
    adb::inject_scroll_blocking(phone.serial, std::nullopt, 100, 200, 1.0f, false);

    world.set(phone.serial, "knob:shell.tsv", "^input mouse\t1\t\tError: Unknown command: scroll\n");
    adb::inject_scroll_blocking(phone.serial, 2, 100, 200, 1.0f, false);
    EXPECT_TRUE(logged("input", "-d 2 swipe 100 180 100 220 180"));
    adb::inject_scroll(phone.serial, 2, 100, 200, -1.0f, true);
    EXPECT_TRUE(logged("input", "-d 2 swipe 120 200 80 200 180"));

}

// Every ASCII punctuation character typed on the shell path reaches the
// phone's text field as itself, and the phone shell runs nothing else.
TEST_F(InputOnPhone, TypedPunctuationArrivesExactlyAndRunsNothing) {
    std::string text = "a b ";
    for (char c = 0x21; c < 0x7f; ++c)
        if (!std::isalnum(static_cast<unsigned char>(c))) text += c;
    text += " $(touch /data/local/tmp/pwned); `touch /data/local/tmp/pwned2` | cat > /data/local/tmp/pwned3 &";
    ASSERT_EQ(ime::type_path(text), ime::TypePath::Ascii);

    auto status = ime::type_run(phone.serial, 3, text, nullptr);
    EXPECT_EQ(status, std::nullopt);
    EXPECT_TRUE(wait_for([&] { return state("focused_text") == text; })) << state("focused_text");
    for (auto name : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(std::filesystem::exists(phone.tmp() / name));
    auto lines = log("input");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "-d 3 text " + percent_spaces(text));
}

// A phone whose every adb call takes 300 ms, as a phone's input tool does:
// the events made one after another leave in that order, whether by the
// shell or by the service's channel or both in turn, and text that waited
// behind an event under way leaves as one "input text".
TEST_F(InputOnPhone, EventsOfAPhoneLeaveInTheOrderTheyWereMade) {
    input::set_target(host, config::get().net_input_port);
    world.set(phone.serial, "knob:delay_ms", "300");
    const std::string first = "the quick ", second = "brown fox jumps";
    // The text an input log line carries ("%s" for a space, as the tool takes it).
    auto text_of = [](const std::string& line) -> std::optional<std::string> {
        const auto at = line.find("text ");
        if (at == std::string::npos) return std::nullopt;
        std::string t = line.substr(at + 5);
        for (size_t p; (p = t.find("%s")) != std::string::npos;) t.replace(p, 2, " ");
        return t;
    };
    struct Case {
        std::string name;
        bool direct;
        std::string tap;
    };
    for (const auto& c : {Case{"through the phone shell", false, "tap 7 8"},
                          Case{"through the channel, a key by the shell", true, "tap 9 10"}}) {
        SCOPED_TRACE(c.name);
        settings.write(c.direct ? "[input]\ndirect = true\n" : "[input]\ndirect = false\n");
        const size_t before = log("input").size();
        for (char ch : first) adb::inject(phone.serial, 3, "text " + keymap::escape_text(std::string(1, ch)));
        adb::inject_shell(phone.serial, 3, "keyevent 59");
        for (char ch : second) adb::inject(phone.serial, 3, "text " + keymap::escape_text(std::string(1, ch)));
        adb::inject(phone.serial, 3, c.tap);
        ASSERT_TRUE(logged("input", "-d 3 " + c.tap));
        auto lines = log("input");
        lines.erase(lines.begin(), lines.begin() + long(before));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "-d 3 " + c.tap);
        std::string typed[2];
        size_t part = 0, text_lines = 0;
        for (const auto& line : lines) {
            if (line == "-d 3 keyevent 59") ++part;
            else if (auto t = text_of(line); t && part < 2) {
                typed[part] += *t;
                ++text_lines;
            }
        }
        EXPECT_EQ(part, 1u);
        EXPECT_EQ(typed[0], first);
        EXPECT_EQ(typed[1], second);
        // The characters behind the slow key left together.
        EXPECT_LT(text_lines, first.size() + second.size());
    }
    world.clear(phone.serial, "knob:delay_ms");
}
