// The real program under X (a private Xvfb) against a simulated USB phone
// while another program holds the local ports the phone's forwards would
// use: the forwards take free ports of their own and the phone still gives
// its app list and a live window; when no port at all can be had, the
// status line and the empty desktop say which port and why. Screenshots go
// to build/screenshots/.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <vector>

#include "base/config.hpp"
#include "base/net.hpp"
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

// Another program listening on 127.0.0.1 at each of the ports.
class PortHolder {
public:
    explicit PortHolder(const std::vector<uint16_t>& ports) {
        for (uint16_t p : ports)
            if (auto l = net::listen("127.0.0.1", p)) held_.push_back(std::move(*l));
    }
    size_t held() const { return held_.size(); }

private:
    std::vector<net::Listener> held_;
};

// The phone's forwards as adb lists them.
std::vector<netlab::Mapping> forwards_of(const simtest::SimWorld& world, const std::string& serial) {
    std::vector<netlab::Mapping> out;
    for (const auto& m : netlab::parse_list(world.adb({"forward", "--list"}).out))
        if (m.serial == serial) out.push_back(m);
    return out;
}

}  // namespace

// A USB phone, a home with ports of its own, an X server.
class ShellPorts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 12});
    }
    static constexpr const char* SERIAL = "PORTS01";
    desktop_test::Xvfb x;
    simtest::SimWorld world;
    desktop_test::Home home;
};

TEST_F(ShellPorts, AUsbPhoneWorksBesideAnotherProgramOnItsPorts) {
    const auto ports = adb::service_ports();
    PortHolder other(ports);
    ASSERT_EQ(other.held(), ports.size());

    Desktop d(home, world, x.display(), {"VORN_LAUNCH=0"});
    // The app list came (the launch list opens its first app) ...
    ASSERT_TRUE(d.wait_err("[trace] window ", 60s)) << d.err();
    // ... through forwards from ports adb chose, none of the held ones.
    const auto forwards = forwards_of(world, SERIAL);
    EXPECT_EQ(forwards.size(), ports.size());
    for (const auto& m : forwards) {
        EXPECT_TRUE(std::find(ports.begin(), ports.end(), m.remote) != ports.end()) << m.remote;
        EXPECT_TRUE(std::find(ports.begin(), ports.end(), m.local) == ports.end()) << m.local;
    }
    EXPECT_FALSE(world.log_lines(SERIAL, "control").empty());

    xtest::XConnection xd(x.display());
    auto found = xd.program_window(30s);
    ASSERT_TRUE(found) << "the program's window did not appear";
    XScreen screen(xd.get(), *found);
    const xtest::Body body = xtest::first_window_body(screen);
    auto live = [&] { return xtest::body_live(screen, body); };
    const bool shown = Desktop::wait_for(live, 30s);
    screen.save("ports-held-window.png");
    EXPECT_TRUE(shown) << d.err();
    EXPECT_EQ(d.err().find("USB 端口转发失败"), std::string::npos) << d.err();
}

TEST_F(ShellPorts, AForwardThatCannotBeMadeSaysWhichPortAndWhyOnScreen) {
    const auto ports = adb::service_ports();
    // Held, and no port of adb's own choosing left either.
    PortHolder other({ports.front()});
    ASSERT_EQ(other.held(), 1u);
    std::filesystem::create_directories(world.home() / "knobs");
    std::ofstream(world.home() / "knobs" / "no_free_ports") << "";

    Desktop d(home, world, x.display());
    xtest::XConnection xd(x.display());
    auto found = xd.program_window(90s);
    ASSERT_TRUE(found) << "the program's window did not appear";
    XScreen screen(xd.get(), *found);
    const auto [width, height] = screen.size();
    // The port is named on screen. The reader may take one small digit for
    // another ("2" for "3"), so the number read may differ from the port in
    // one digit; the program's own sentence must name it exactly.
    const std::string port = std::to_string(ports.front());
    auto near = [&](const std::string& read) {
        if (read.size() != port.size()) return false;
        size_t differ = 0;
        for (size_t i = 0; i < port.size(); ++i) differ += read[i] != port[i];
        return differ <= 1;
    };
    static const std::regex number(R"(失败\D{0,3}(\d{4,5}))");
    auto named_in = [&](const std::string& read) {
        for (std::sregex_iterator it(read.begin(), read.end(), number), end; it != end; ++it)
            if (near((*it)[1].str())) return true;
        return false;
    };
    // The status line in the middle of the header, and the empty desktop's
    // line under "还没有应用列表" in the middle of the page: read until the
    // whole sentence is there (a busy machine draws the frame that holds it
    // late), the failure, its port and why in this program's words.
    std::string text;
    const bool said = Desktop::wait_for(
        [&] {
            text = screen.read("ports-cannot-forward.png", 1100, int(geometry::HEADER), width / 2 - 550, 0) + "\n" +
                   screen.read("ports-cannot-forward-page.png", 1100, 120, width / 2 - 550, height / 2 - 40);
            return named_in(text) && text.find("占着") != std::string::npos;
        },
        120s);
    EXPECT_TRUE(said) << port << " and the reason are not both on screen\n" << text << "\n" << d.err();
    EXPECT_TRUE(Desktop::wait_for([&] { return d.err().find("USB 端口转发失败：" + port) != std::string::npos; }, 30s))
        << d.err();
    // The header says the service cannot be reached, and why in words of
    // this program: adb's own text goes to standard error only.
    EXPECT_NE(text.find("连不上手机上的服务"), std::string::npos) << text;
    EXPECT_EQ(text.find("bind"), std::string::npos) << text;
    EXPECT_EQ(text.find("服务已在运行"), std::string::npos) << text;
    EXPECT_NE(d.err().find("cannot bind listener"), std::string::npos) << d.err();
}
