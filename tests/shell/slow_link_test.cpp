// The real program under X (a private Xvfb) against simulated phones whose
// adb is slow or stops answering: what is typed into an app window arrives
// on the phone in the order it was typed, a tap after it lands after it; and
// an adb that hangs under a streaming USB window leaves the window its
// picture, dials no port the phone's forwards do not use, is named in the
// header, and the window goes on once adb answers again.
// Screenshots go to build/screenshots/.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "base/config.hpp"
#include "link/adb.hpp"
#include "link/netlab.hpp"
#include "shell/geometry.hpp"
#include "support/desktop_run.hpp"
// After the program's headers (Xlib's macros).
#include "support/window_body.hpp"
#include "support/x_screen.hpp"

namespace {

using namespace std::chrono_literals;
using desktop_test::Desktop;
using xtest::XScreen;

void set_setting(const desktop_test::Home& home, const std::string& key, const std::string& value) {
    std::ifstream in(home.settings());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(home.settings()) << config::patch(text, key, value);
    config::reload();
}

// The text of an input log line's "text" command, as the phone reads it;
// none for any other command.
std::optional<std::string> typed_in(const std::string& line) {
    const auto at = line.find("text ");
    if (at == std::string::npos || (at > 0 && line[at - 1] != ' ')) return std::nullopt;
    std::string out;
    const std::string rest = line.substr(at + 5);
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 1 < rest.size() && rest[i + 1] == 's') {
            out += ' ';
            ++i;
        } else if (rest[i] == '\\' && i + 1 < rest.size()) {
            out += rest[++i];
        } else {
            out += rest[i];
        }
    }
    return out;
}

bool is_touch_end(const std::string& line) {
    return line.find("tap ") != std::string::npos || line.find("motionevent UP") != std::string::npos;
}

// Listens on 127.0.0.1 at each port it can take and counts who dials them.
class DialWatch {
public:
    explicit DialWatch(const std::vector<uint16_t>& ports) {
        for (uint16_t p : ports) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(p);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 16) == 0) fds_.push_back(fd);
            else ::close(fd);
        }
        thread_ = std::thread([this] {
            std::vector<pollfd> polls;
            for (int fd : fds_) polls.push_back({fd, POLLIN, 0});
            while (!stop_) {
                if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
                for (auto& p : polls)
                    if (p.revents & POLLIN)
                        for (int c; (c = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                            ++dialled_;
                            ::close(c);
                        }
            }
        });
    }
    ~DialWatch() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_) ::close(fd);
    }
    size_t held() const { return fds_.size(); }
    size_t dialled() const { return dialled_; }

private:
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> dialled_{0};
    std::thread thread_;
};

// The program on its X server, its first app window streaming once `live` says so.
struct Streaming {
    Streaming(const desktop_test::Home& home, const simtest::SimWorld& world, const std::string& display)
        : d(home, world, display, {"VORN_LAUNCH=0"}), xd(display) {}
    // Whether the window came and shows live pictures.
    bool started() {
        if (!d.wait_err("[trace] window ", 60s)) return false;
        auto found = xd.program_window(30s);
        if (!found) return false;
        screen.emplace(xd.get(), *found);
        body = xtest::first_window_body(*screen);
        return Desktop::wait_for([&] { return live(); }, 30s);
    }
    bool live() const { return xtest::body_live(*screen, body); }

    Desktop d;
    xtest::XConnection xd;
    std::optional<XScreen> screen;
    xtest::Body body;
};

}  // namespace

// Typed at 150 ms a key into an app window while every adb call of the
// phone takes 400 ms (as a phone's `input` tool does), the words arrive
// whole and in order, and a tap made after them lands after them: through
// the phone shell (USB) and through the service's input channel (Wi-Fi).
TEST(ShellSlowLink, TypedTextArrivesAsTypedAndATapAfterItLandsAfterIt) {
    struct Case {
        std::string name;
        simtest::Kind kind;
        bool direct;
    };
    const Case cases[] = {{"usb phone, input through the phone shell", simtest::Kind::Usb, false},
                          {"wi-fi phone, input through the service's channel", simtest::Kind::Wifi, true}};
    const std::string phrase = "the quick brown fox jumps";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop_test::Xvfb x;
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        simtest::SimWorld world;
        const auto phone = world.add_phone(c.kind == simtest::Kind::Usb ? "TYPE01" : "", c.kind, {.apps = 12});
        desktop_test::Home home;
        set_setting(home, "phone.fps", "12");
        set_setting(home, "input.direct", c.direct ? "true" : "false");
        Streaming run(home, world, x.display());
        const Desktop& d = run.d;
        ASSERT_TRUE(run.started()) << d.err();
        XScreen& screen = *run.screen;
        const xtest::Body b = run.body;

        world.set(phone.serial, "knob:delay_ms", "400");
        const int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
        // A tap focuses the window (and reaches the phone first).
        screen.click(cx, cy);
        ASSERT_TRUE(Desktop::wait_for(
            [&] {
                auto lines = world.log_lines(phone.serial, "input");
                return std::any_of(lines.begin(), lines.end(), is_touch_end);
            },
            30s))
            << d.err();
        const size_t before = world.log_lines(phone.serial, "input").size();
        screen.hover(cx, cy);
        for (char ch : phrase) {
            screen.key(ch == ' ' ? "space" : std::string(1, ch));  // 80 ms of its own
            std::this_thread::sleep_for(70ms);
        }
        screen.click(cx, cy + 40);

        std::vector<std::string> lines;
        auto typed = [&] {
            std::string text;
            for (size_t i = before; i < lines.size(); ++i)
                if (auto t = typed_in(lines[i])) text += *t;
            return text;
        };
        auto tapped_after = [&] {
            for (size_t i = lines.size(); i-- > before;) {
                if (typed_in(lines[i])) return false;
                if (is_touch_end(lines[i])) return true;
            }
            return false;
        };
        // Everything has arrived once the tap after the text has.
        const bool arrived = Desktop::wait_for(
            [&] {
                lines = world.log_lines(phone.serial, "input");
                return typed().size() >= phrase.size() && tapped_after();
            },
            60s);
        world.clear(phone.serial, "knob:delay_ms");
        std::string log;
        for (size_t i = before; i < lines.size(); ++i) log += lines[i] + "\n";
        EXPECT_TRUE(arrived) << log << d.err();
        EXPECT_EQ(typed(), phrase) << log;
        EXPECT_TRUE(tapped_after()) << log;
    }
}

// adb stops answering under a streaming USB app window whose forwards are on
// ports adb picked (another program holds the service's own numbers).
TEST(ShellSlowLink, AHangingAdbKeepsAWorkingWindowAndIsNamedForWhatItIs) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;
    world.add_phone("HANG01", simtest::Kind::Usb, {.apps = 12});
    desktop_test::Home home;
    set_setting(home, "phone.fps", "12");
    const auto ports = adb::service_ports();
    DialWatch holder(ports);
    ASSERT_EQ(holder.held(), ports.size());

    Streaming run(home, world, x.display());
    const Desktop& d = run.d;
    ASSERT_TRUE(run.started()) << d.err();
    XScreen& screen = *run.screen;
    const int width = screen.size().first;
    auto live = [&] { return run.live(); };
    for (const auto& m : netlab::parse_list(world.adb({"forward", "--list"}).out))
        ASSERT_TRUE(std::find(ports.begin(), ports.end(), m.local) == ports.end()) << m.local;
    const size_t dialled_before = holder.dialled();
    auto header = [&](const std::string& shot) {
        return screen.read(shot, 1100, int(geometry::HEADER), width / 2 - 550, 0);
    };

    std::filesystem::create_directories(world.home() / "knobs");
    std::ofstream(world.home() / "knobs" / "hang") << "";
    // A forward check runs into the silence (every 10 s, 15 s to time out).
    const bool checked = d.wait_err("[usb] 检查端口转发：adb 没有应答", 90s);
    const bool kept = live();
    std::string said;
    const bool named = Desktop::wait_for(
        [&] {
            said = header("slow-link-adb-silent.png");
            return said.find("adb") != std::string::npos && said.find("没有应答") != std::string::npos;
        },
        30s);
    // The window kept its picture through a few more seconds of silence.
    const bool still = live();
    std::filesystem::remove(world.home() / "knobs" / "hang");

    EXPECT_TRUE(checked) << d.err();
    EXPECT_TRUE(kept) << d.err();
    EXPECT_TRUE(still) << d.err();
    EXPECT_TRUE(named) << said << "\n" << d.err();
    EXPECT_EQ(said.find("手机"), std::string::npos) << said;
    EXPECT_EQ(d.err().find("lost its display"), std::string::npos) << d.err();
    EXPECT_EQ(d.err().find("[net] adb link down"), std::string::npos) << d.err();

    // adb answers again: the header lets go of it and the window goes on.
    std::string after;
    EXPECT_TRUE(Desktop::wait_for(
        [&] {
            after = header("slow-link-adb-back.png");
            return after.find("没有应答") == std::string::npos;
        },
        40s))
        << after << "\n" << d.err();
    EXPECT_TRUE(Desktop::wait_for(live, 10s)) << d.err();
    screen.save("slow-link-window-after.png");
    EXPECT_EQ(holder.dialled(), dialled_before) << "a service port's own number was dialled\n" << d.err();
}
