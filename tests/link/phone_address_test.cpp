// The phone's own Wi-Fi address stands for the phone only when it is an
// address of the LAN: a phone answering loopback, or this computer's own
// address, admits nobody to the listeners that serve it.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/adb.hpp"
#include "media/capture.hpp"
#include "peripherals/bridge.hpp"
#include "peripherals/cam.hpp"
#include "session/proto.hpp"
#include "support/sim_world.hpp"
#include "support/stranger.hpp"

using namespace std::chrono_literals;

namespace {

// An environment variable set for a scope and put back after it.
class EnvScope {
public:
    EnvScope(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvScope() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// An IPv4 address of one of this computer's own interfaces other than loopback.
std::optional<std::string> own_lan_address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> out;
    for (auto* i = list; i && !out; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        const auto& a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
        if ((ntohl(a.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &a, text, sizeof text)) out = text;
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace

TEST(PhoneAddress, OnlyALanAddressThatIsNotThisComputerStandsForThePhone) {
    struct Case {
        std::string ip;
        bool admitted;
    };
    std::vector<Case> cases = {
        {"192.168.1.7", true},  {"10.0.0.5", true},     {"172.20.3.4", true},         {"127.0.0.1", false},
        {"127.3.4.5", false},   {"0.0.0.0", false},     {"169.254.10.20", false},     {"224.0.0.251", false},
        {"255.255.255.255", false}, {"240.0.0.1", false}, {"'127.0.0.1:5555'", false}, {"", false},
    };
    if (auto own = own_lan_address()) cases.push_back({*own, false});
    {
        EnvScope real_world("VORN_SIM_HOME", nullptr);
        for (const auto& c : cases) EXPECT_EQ(adb::own_address_admitted(c.ip), c.admitted) << c.ip;
    }
    // In the simulated world the phones' own loopback network is their LAN;
    // this computer's 127.0.0.1 never is.
    simtest::SimWorld world;
    const auto phone = world.add_phone("", simtest::Kind::Wifi);
    EXPECT_TRUE(adb::own_address_admitted(phone.addr)) << phone.addr;
    EXPECT_FALSE(adb::own_address_admitted("127.0.0.1"));
    EXPECT_FALSE(adb::own_address_admitted("127.0.0.5"));
    EXPECT_EQ(adb::wifi_ip(phone.serial), phone.addr);
}

// A phone that says its Wi-Fi address is 127.0.0.1: the capture proxy resets
// a stranger of this computer, the camera link reads nothing from it, and no
// session channel is pointed at this computer's loopback.
TEST(PhoneAddress, APhoneAnsweringLoopbackAdmitsNobody) {
    simtest::SimWorld world;
    const auto wifi = world.add_phone("", simtest::Kind::Wifi);
    const auto usb = world.add_phone("LOOP01", simtest::Kind::Usb);
    for (const auto* phone : {&wifi, &usb}) world.set(phone->serial, "wlan0", "127.0.0.1");

    testing::internal::CaptureStderr();
    const std::string ip = adb::wifi_ip(wifi.serial);
    (void)adb::wifi_ip(wifi.serial);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ip, "");
    // Said once, not on every look.
    EXPECT_EQ(said, "[wifi] 手机 " + wifi.serial + " 报的地址 127.0.0.1 是回环地址，不当作手机的地址\n");
    EXPECT_EQ(adb::service_host(wifi.serial), "");
    EXPECT_TRUE(phone_peers(wifi.serial).addresses.empty());
    EXPECT_TRUE(phone_peers(usb.serial).addresses.empty());

    // The capture proxy: a stranger from 127.0.0.1 is closed unread.
    struct Case {
        std::string serial;
        stranger::Visit visit;
    };
    std::vector<Case> cases = {{wifi.serial, {.from = "127.0.0.1"}}};
    // A USB phone admits loopback of this user (adb reverse) only.
    if (stranger::can_be_another_user()) cases.push_back({usb.serial, {.from = "127.0.0.1", .other_user = true}});
    for (const auto& c : cases) {
        auto proxy = capture::Proxy::start(0, {.peers = phone_peers(c.serial)});
        ASSERT_TRUE(proxy) << proxy.error();
        auto reply = stranger::call(proxy->port(), "GET /x HTTP/1.1\r\n\r\n", c.visit);
        ASSERT_TRUE(reply) << c.serial;
        EXPECT_EQ(*reply, "") << c.serial;
        EXPECT_TRUE(proxy->entries().empty()) << c.serial;
    }

    // The camera link of the Wi-Fi phone reads no record from 127.0.0.1.
    EnvScope data("XDG_DATA_HOME", world.home().c_str());
    std::string records = bridge::frame(1, proto::varint(1, 640) + proto::varint(2, 480));
    for (int i = 0; i < 10; ++i) records += bridge::frame(2, proto::text(1, std::string("\0\0\0\1\x65", 5)));
    const uint16_t port = simtest::SimWorld::free_port();
    ASSERT_TRUE(cam::start(port, cam::Writer{cam::Writer::File{}}, std::nullopt, phone_peers(wifi.serial)));
    EXPECT_TRUE(stranger::call(port, records, {.from = "127.0.0.1"}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(cam::stats().frames, 0u);
    EXPECT_EQ(cam::stats().status, "等手机连上来");
    EXPECT_TRUE(cam::stop());
}
