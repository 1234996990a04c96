// Keeping both clipboards in step: the decision table, polls in sequence with
// the remembered texts, the status texts, and the computer clipboard through
// a real xclip on an X server of the test's own.

#include "clipboard/clipsync.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "base/proc.hpp"

extern char** environ;

using clipsync::Step;
using clipsync::Text;

namespace {

const Text none;
Text t(const char* s) { return std::string(s); }
bool never_ours(const Text&) { return false; }

}  // namespace

TEST(ClipSync, DecisionTable) {
    struct Case {
        Text pc, phone, last_pc, last_phone;
        Step step;
    };
    const Case cases[] = {
        // both sides hold text
        {t("A"), t("A"), none, none, {}},
        {t("A"), t("B"), none, none, {Step::ToPc, "B"}},          // first poll: the phone wins
        {t("A"), t("B"), t("A"), none, {Step::ToPc, "B"}},
        {t("A2"), t("B"), t("A"), t("B"), {Step::ToPhone, "A2"}},
        {t("A"), t("B"), t("A"), t("B"), {}},
        {t("A2"), t("B2"), t("A"), t("B"), {Step::ToPc, "B2"}},   // both changed: the phone wins
        {t("A "), t("A"), none, t("A"), {Step::ToPhone, "A "}},   // trailing spaces make another text
        // only the computer holds text
        {t("A"), none, none, none, {Step::ToPhone, "A"}},
        {t("A"), t("  \n"), none, none, {Step::ToPhone, "A"}},
        {t("A"), none, t("A"), none, {}},
        {t("A"), none, none, t("B"), {}},                         // phone just cleared: nothing pushed
        // only the phone holds text
        {none, t("B"), none, none, {Step::ToPc, "B"}},
        {t("\t"), t("B"), none, none, {Step::ToPc, "B"}},
        {none, t("B"), none, t("B"), {}},
        // neither
        {none, none, t("A"), t("B"), {}},
        {t(" "), t(""), none, none, {}},
    };
    for (const auto& c : cases) {
        auto got = clipsync::decide(c.pc, c.phone, c.last_pc, c.last_phone);
        EXPECT_EQ(got, c.step) << c.pc.value_or("<none>") << " | " << c.phone.value_or("<none>") << " | "
                               << c.last_pc.value_or("<none>") << " | " << c.last_phone.value_or("<none>");
    }
}

TEST(ClipSync, PollsInARowNeitherEchoNorRetry) {
    clipsync::Memory m;
    // Start: two different texts, the phone's goes to the computer; after the
    // write both sides agree and nothing moves.
    EXPECT_EQ(m.on_poll(t("A"), t("B"), never_ours), (Step{Step::ToPc, "B"}));
    EXPECT_EQ(m.on_poll(t("B"), t("B"), never_ours), Step{});

    // The phone is cleared: nothing goes either way, and one poll later only a
    // new computer text is pushed.
    EXPECT_EQ(m.on_poll(t("B"), none, never_ours), Step{});
    EXPECT_EQ(m.on_poll(t("B"), none, never_ours), Step{});
    EXPECT_EQ(m.on_poll(t("C"), none, never_ours), (Step{Step::ToPhone, "C"}));
    EXPECT_FALSE(m.last_phone);

    // A failed write leaves both sides as they were: no retry.
    EXPECT_EQ(m.on_poll(t("C"), none, never_ours), Step{});

    // The program's own paste shows up on the phone: consumed, nothing sent.
    std::optional<std::string> ours = "pasted";
    auto claim = [&](const Text& phone) {
        if (!ours || phone != ours) return false;
        ours.reset();
        return true;
    };
    EXPECT_EQ(m.on_poll(t("C"), t("pasted"), claim), Step{});
    EXPECT_FALSE(ours);
    EXPECT_EQ(m.last_phone, t("pasted"));
    EXPECT_EQ(m.on_poll(t("C"), t("pasted"), claim), Step{});

    // Blank texts are remembered as none; flipping the switch forgets all.
    m.on_poll(t("  "), t("\n"), never_ours);
    EXPECT_FALSE(m.last_pc);
    EXPECT_FALSE(m.last_phone);
    m.on_poll(t("X"), t("X"), never_ours);
    m.forget();
    EXPECT_EQ(m.on_poll(t("X"), t("Y"), never_ours), (Step{Step::ToPc, "Y"}));
}

// A phone text the computer cannot hold as it is (a NUL, bytes that are
// not UTF-8) never goes to the computer, and the computer's unchanged text
// never goes back over it; a text changed on the computer still goes.
TEST(ClipSync, APhoneTextTheComputerCannotHoldStaysOnThePhone) {
    for (const std::string odd : {std::string("a\0b", 3), std::string("caf\xe9")}) {
        SCOPED_TRACE(testing::PrintToString(odd));
        EXPECT_FALSE(clipsync::holdable(odd));
        clipsync::Memory m;
        // The first poll (nothing seen yet) and one where the phone changed.
        EXPECT_EQ(m.on_poll(t("A"), Text(odd), never_ours, false), Step{});
        EXPECT_EQ(m.on_poll(t("A"), Text(odd), never_ours, false), Step{});
        EXPECT_EQ(m.on_poll(t("A"), t("B"), never_ours), (Step{Step::ToPc, "B"}));
        EXPECT_EQ(m.on_poll(t("B"), Text(odd), never_ours, false), Step{});
        EXPECT_EQ(m.on_poll(t("B"), Text(odd), never_ours, false), Step{});
        EXPECT_EQ(m.on_poll(t("C"), Text(odd), never_ours, false), (Step{Step::ToPhone, "C"}));
    }
    EXPECT_TRUE(clipsync::holdable("手机上的字"));
    EXPECT_TRUE(clipsync::holdable(""));
}

TEST(ClipSync, PollIsDueOnlyPastSevenHundredMilliseconds) {
    using namespace std::chrono_literals;
    const auto start = clipsync::Clock::now();
    EXPECT_FALSE(clipsync::poll_due(start, start + 699ms));
    EXPECT_FALSE(clipsync::poll_due(start, start + 700ms));
    EXPECT_TRUE(clipsync::poll_due(start, start + 700ms + 1ns));
    EXPECT_TRUE(clipsync::poll_due(start, start + 1s));
}

TEST(ClipSync, StatusTexts) {
    struct Case {
        Text pc, phone;
        std::string_view status;
    };
    const Case cases[] = {
        {none, none, "两侧剪贴板都是空的"},  {t("a"), none, "手机剪贴板是空的"},
        {none, t("a"), "电脑剪贴板是空的"},  {t("a"), t("a"), "两侧剪贴板一致"},
        {t("a"), t("b"), "已读取两侧剪贴板"},
    };
    for (const auto& c : cases) EXPECT_EQ(clipsync::manual_status(c.pc, c.phone), c.status);

    EXPECT_EQ(clipsync::step_status({Step::ToPc, "B"}), "手机 → 电脑：文本");
    EXPECT_EQ(clipsync::step_status({Step::ToPhone, "https://x.example"}), "电脑 → 手机：链接");
    EXPECT_EQ(clipsync::step_status({}), "");
    EXPECT_EQ(clipsync::pc_read_status(t("abc")), "电脑剪贴板 3 字");
    EXPECT_EQ(clipsync::pc_read_status(t("你好")), "电脑剪贴板 2 字");
    EXPECT_EQ(clipsync::pc_read_status(none), "电脑剪贴板是空的");
}

TEST(ClipSync, TheSessionPicksAnInstalledToolForItsDisplay) {
    using clipsync::Tool;
    struct Case {
        bool wayland, x11;
        std::vector<std::string_view> installed;
        std::optional<Tool> tool;
    };
    const Case cases[] = {
        {true, true, {"wl-paste", "wl-copy", "xclip"}, Tool::WlClipboard},
        {true, true, {"wl-paste", "xclip"}, Tool::Xclip},
        {false, true, {"wl-paste", "wl-copy", "xclip", "xsel"}, Tool::Xclip},
        {false, true, {"xsel"}, Tool::Xsel},
        {true, false, {"xclip"}, std::nullopt},
        {false, false, {"wl-paste", "wl-copy", "xclip", "xsel"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto installed = [&](std::string_view p) {
            return std::find(c.installed.begin(), c.installed.end(), p) != c.installed.end();
        };
        EXPECT_EQ(clipsync::pick_tool(c.wayland, c.x11, installed), c.tool);
    }
}

// A private X server for the clipboard tools, ended by its own id.
class XclipOnXvfb : public ::testing::Test {
protected:
    pid_t server = -1;
    std::string old_display;
    bool had_display = false;

    void SetUp() override {
        if (proc::which("Xvfb").empty() || proc::which("xclip").empty()) GTEST_SKIP() << "Xvfb or xclip missing";
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", "64x64x24"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawnp(&server, "Xvfb", &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(fds[1]);
        ASSERT_EQ(rc, 0);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        if (const char* d = std::getenv("DISPLAY")) had_display = true, old_display = d;
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    void TearDown() override {
        if (server > 0) {
            // The X server's end also ends the xclip that owned its selection.
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
        if (had_display) ::setenv("DISPLAY", old_display.c_str(), 1);
        else ::unsetenv("DISPLAY");
    }
};

TEST_F(XclipOnXvfb, TextsGoInAndComeOutByteForByte) {
    auto pc = clipsync::tool_clipboard(clipsync::Tool::Xclip);
    EXPECT_EQ(pc.read(), std::nullopt);
    for (const std::string text : {"hello", "你好，世界 😀", "two\nlines\n", "  spaced  ", "-dash 'quote' $HOME"}) {
        ASSERT_TRUE(pc.write(text)) << text;
        EXPECT_EQ(pc.read(), text);
    }
    ::setenv("WAYLAND_DISPLAY", "", 1);
    auto picked = clipsync::system_clipboard();
    ::unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->read(), "-dash 'quote' $HOME");
}
