// Which addresses are this computer itself, and who a phone's listener admits.
#include "base/peers.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <thread>

#include "support/stranger.hpp"
#include "base/net.hpp"

namespace {

bool local(const char* text) {
    sockaddr_storage s{};
    if (::inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&s)->sin_addr) == 1) {
        s.ss_family = AF_INET;
    } else {
        EXPECT_EQ(::inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&s)->sin6_addr), 1) << text;
        s.ss_family = AF_INET6;
    }
    return peers::is_this_computer(reinterpret_cast<const sockaddr*>(&s));
}

}  // namespace

TEST(Peers, ThisComputerItself) {
    struct Case {
        const char* address;
        bool local;
    };
    const Case cases[] = {
        {"127.0.0.1", true},   {"127.8.9.10", true},     {"0.0.0.0", true},      {"169.254.169.254", true},
        {"::1", true},         {"::", true},             {"fe80::1", true},      {"::ffff:127.0.0.1", true},
        {"::ffff:169.254.1.1", true}, {"192.0.2.1", false}, {"198.51.100.7", false}, {"2001:db8::1", false},
        {"::ffff:192.0.2.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(local(c.address), c.local) << c.address;
}

TEST(Peers, AListenerForOnePhoneAdmitsOnlyThatPhone) {
    auto listener = net::listen("0.0.0.0", 0);
    ASSERT_TRUE(listener);
    struct Case {
        const char* name;
        peers::Rule rule;
        stranger::Visit visit;
        bool admitted;
    };
    const Case cases[] = {
        {"the phone's address", {.addresses = {"127.0.0.9"}}, {.from = "127.0.0.9"}, true},
        {"any other address", {.addresses = {"127.0.0.9"}}, {.from = "127.0.0.2"}, false},
        {"loopback is not the Wi-Fi phone", {.addresses = {"127.0.0.9"}}, {.from = "127.0.0.1"}, false},
        {"loopback of this user, for a USB phone", {.loopback = true}, {.from = "127.0.0.1"}, true},
        {"loopback of another user", {.loopback = true}, {.from = "127.0.0.1", .other_user = true}, false},
        {"nobody at all", {}, {.from = "127.0.0.1"}, false},
    };
    for (const auto& c : cases) {
        if (c.visit.other_user && !stranger::can_be_another_user()) continue;  // needs root to be someone else
        std::optional<bool> admitted;
        std::thread side([&] {
            if (auto s = listener->accept(std::chrono::seconds(5))) {
                admitted = peers::admits(c.rule, s->fd());
                s->close();
            }
        });
        auto reply = stranger::call(listener->port(), "", c.visit);
        side.join();
        EXPECT_TRUE(reply) << c.name;
        ASSERT_TRUE(admitted) << c.name;
        EXPECT_EQ(*admitted, c.admitted) << c.name;
    }
}
