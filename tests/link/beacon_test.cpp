// Beacon datagrams, the knock queue and the command-line collectors, over
// real UDP sockets on loopback.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "link/auth.hpp"
#include "link/beacon.hpp"
#include "support/fake_mdns.hpp"
#include "support/session_env.hpp"
#include "support/update_scratch.hpp"

using namespace std::chrono_literals;

namespace {

// Sends one datagram from 127.0.0.1 (or another loopback address) to the port.
void send_from(const std::string& from, uint16_t port, const std::string& text) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &at.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

uint16_t free_udp_port() {
    auto [fd, port] = session_test::bind_loopback(SOCK_DGRAM);
    ::close(fd);
    return port;
}

const std::string KNOCK = R"(VORN1{"port":27186,"tap":3,"tag":"p"})";

}  // namespace

TEST(BeaconParse, KeysAreFoundByTextAndNumbersFallBack) {
    struct Case {
        std::string text;
        std::optional<rpc::Beacon> want;
    };
    const Case cases[] = {
        {R"(  VORN1{"port":27186}  )", rpc::Beacon{"", 27186, 0, 0, 0, "", 0, "", 0}},
        {R"(VORN1{"port":27186,"video":27183,"control":27180,"proto":1,"tag":"phone","tap":0,"mode":"m","cap":7})",
         rpc::Beacon{"", 27186, 27183, 27180, 1, "phone", 0, "m", 7}},
        {R"(VORN1{"port": +5, "video":65536, "control":-1, "tag":"a,b", "tap": 9})",
         rpc::Beacon{"", 5, 0, 0, 0, "a,b", 9, "", 0}},
        {R"(VORN1{"port":1,"tag":a,b,"mode":"open)", rpc::Beacon{"", 1, 0, 0, 0, "a", 0, "", 0}},
        {R"(VORN1{"port":65536})", std::nullopt},
        {R"(VORN1{"port":-1})", std::nullopt},
        {R"(VORN1{"port":})", std::nullopt},
        {R"(VORN1{"video":1})", std::nullopt},
        {R"(vorn1{"port":1})", std::nullopt},
        {"VORN", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rpc::parse_beacon(c.text), c.want) << c.text;
}

TEST(BeaconKnocks, SameSenderWaitsFiveSecondsAndTheQueueHoldsEight) {
    rpc::take_tapped();
    rpc::KnockFilter f(0ms);
    EXPECT_TRUE(f.accept("10.0.0.5", 100ms));
    EXPECT_FALSE(f.accept("10.0.0.5", 2100ms));
    EXPECT_TRUE(f.accept("10.0.0.6", 2200ms));
    EXPECT_TRUE(f.accept("10.0.0.5", 2300ms));  // another sender came between
    EXPECT_FALSE(f.accept("10.0.0.5", 7299ms));
    EXPECT_TRUE(f.accept("10.0.0.5", 7300ms));

    for (int i = 1; i <= 9; ++i) rpc::queue_tap("10.0.0." + std::to_string(i));
    auto queued = rpc::take_tapped();
    ASSERT_EQ(queued.size(), 8u);
    EXPECT_EQ(queued.front(), "10.0.0.1");
    EXPECT_EQ(queued.back(), "10.0.0.8");
    EXPECT_TRUE(rpc::take_tapped().empty());
}

TEST(BeaconKnocks, ListenerQueuesAKnockOnceAndIgnoresOtherDatagrams) {
    rpc::take_tapped();
    fake::Clock clock;
    rpc::KnockListener listener(0, clock.clock());
    ASSERT_TRUE(listener.running());
    // The port is taken now: a second listener does not run.
    EXPECT_FALSE(rpc::KnockListener(listener.port()).running());

    send_from("127.0.0.5", listener.port(), R"(VORN1{"port":27186,"tap":0})");
    send_from("127.0.0.5", listener.port(), "garbage");
    send_from("127.0.0.5", listener.port(), KNOCK);
    send_from("127.0.0.5", listener.port(), KNOCK);  // the second tap of a double tap
    std::vector<std::string> got;
    for (int i = 0; i < 100 && got.empty(); ++i) {
        std::this_thread::sleep_for(20ms);
        got = rpc::take_tapped();
    }
    std::this_thread::sleep_for(100ms);
    auto later = rpc::take_tapped();
    got.insert(got.end(), later.begin(), later.end());
    EXPECT_EQ(got, std::vector<std::string>{"127.0.0.5"});

    clock.advance(6s);
    send_from("127.0.0.5", listener.port(), KNOCK);
    for (int i = 0; i < 100 && got.size() < 2; ++i) {
        std::this_thread::sleep_for(20ms);
        auto more = rpc::take_tapped();
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(got.size(), 2u);
}

TEST(BeaconKnocks, OnlyKnownWifiPhonesAreAttachedOnThePairingPage) {
    const std::vector<std::string> serials{"R58M", "10.0.0.5:5555", "10.0.0.50:5555"};
    struct Case {
        std::vector<std::string> tapped;
        bool pairing;
        std::optional<std::string> attach;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {{"10.0.0.5"}, true, "10.0.0.5:5555", "10.0.0.5 敲了两下，正在连接…"},
        {{"10.0.0.5"}, false, std::nullopt, std::nullopt},
        {{"10.0.0.9", "10.0.0.50"}, true, "10.0.0.50:5555", "10.0.0.50 敲了两下，正在连接…"},
        {{"10.0.0.9", "R58M"}, true, std::nullopt, "检测到 R58M 的敲击，但这台手机还没连过——先在列表里连一次"},
        {{}, true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto a = rpc::adopt_knock(c.tapped, c.pairing, serials);
        EXPECT_EQ(a.attach, c.attach);
        EXPECT_EQ(a.note, c.note);
    }
    EXPECT_EQ(rpc::serial_for_host({"10.0.0.5", "10.0.0.55:1", "10.0.0.5:2"}, "10.0.0.5"), "10.0.0.5:2");
}

TEST(BeaconCommandLine, DiscoverKeepsOneBeaconPerHostAndPort) {
    auto port = free_udp_port();
    std::thread sender([port] {
        std::this_thread::sleep_for(100ms);
        send_from("127.0.0.7", port, R"(VORN1{"port":1,"tag":"a"})");
        send_from("127.0.0.7", port, R"(VORN1{"port":1,"tag":"b"})");
        send_from("127.0.0.7", port, R"(VORN1{"port":2,"tap":1})");
    });
    auto beacons = rpc::discover(600ms, port);
    sender.join();
    ASSERT_EQ(beacons.size(), 2u);
    EXPECT_EQ(beacons[0].host, "127.0.0.7");
    EXPECT_EQ(beacons[0].tag, "a");
    EXPECT_EQ(beacons[1].port, 2);
}

TEST(BeaconCommandLine, WatchSendsEachKnownPhoneItsOwnTokenAtTheServicePort) {
    // A private HOME: the token file holds another phone's token (the one
    // booted last), the knocking phone has a token of its own, and a second
    // known phone has none. No adb to ask a phone with.
    session_test::SettingsScope scope;
    update_test::EnvScope path{{"PATH", scope.home().string()}};
    struct Forget {
        ~Forget() { auth::forget(); }
    } forget;
    auth::remember("tokenofthephonebootedlast");
    auth::remember_for("127.0.0.10:5555", "secret-token");

    // Peers that record who connected to them: the service's own RPC port,
    // and a port a beacon names (any app on the phone can send a beacon).
    // They listen on every address so that a dial to either sender would arrive.
    auto listen_any = [] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
        ::listen(fd, 4);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        return fd;
    };
    auto port_of = [](int fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    };
    // What each connection sent before it was closed.
    auto connections = [](int fd) {
        std::vector<std::string> sent;
        for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0; ::close(c)) {
            char buf[4096];
            ssize_t n = ::recv(c, buf, sizeof buf, MSG_DONTWAIT);
            sent.emplace_back(buf, n > 0 ? size_t(n) : 0);
        }
        ::close(fd);
        return sent;
    };
    const int service = listen_any(), named = listen_any();
    const uint16_t service_port = port_of(service), named_port = port_of(named);
    auto port = free_udp_port();
    std::thread sender([port, p = named_port] {
        std::this_thread::sleep_for(100ms);
        auto knock = R"(VORN1{"port":)" + std::to_string(p) + R"(,"tap":2,"tag":"t"})";
        send_from("127.0.0.9", port, knock);   // unknown sender
        send_from("127.0.0.11", port, knock);  // a known phone whose token nobody here knows
        send_from("127.0.0.10", port, knock);  // a known phone (its refused dial takes the rest of the watch)
    });
    std::ostringstream out, err;
    rpc::WatchOptions options{port, std::vector<std::string>{"127.0.0.10:5555", "127.0.0.11:5555"}, &out, &err,
                              service_port};
    auto count = rpc::watch_taps(900ms, true, options);
    sender.join();
    EXPECT_EQ(count, std::optional<size_t>(3));
    auto text = out.str();
    EXPECT_NE(text.find("[敲击] 127.0.0.9:" + std::to_string(named_port) + " tap=2s tag=t"), std::string::npos) << text;
    // The known phone was dialled at the service's port (and refused: the
    // peer speaks no handshake); the unknown one was not dialled at all, nor
    // the known one without a token.
    EXPECT_NE(text.find("     → 连不上 127.0.0.10:" + std::to_string(service_port) + "（"), std::string::npos) << text;
    EXPECT_EQ(text.find("→ 连不上 127.0.0.9:"), std::string::npos) << text;
    EXPECT_NE(text.find("     → 不知道 127.0.0.11 的令牌，没有连接"), std::string::npos) << text;
    auto dialled = connections(service);
    ASSERT_EQ(dialled.size(), 1u);
    EXPECT_NE(dialled[0].find("secret-token"), std::string::npos) << "the phone's own token was presented";
    EXPECT_EQ(dialled[0].find("tokenofthephonebootedlast"), std::string::npos) << "another phone's token was sent";
    EXPECT_TRUE(connections(named).empty()) << "the token went to the port the beacon named";

    // A busy port is reported in words.
    std::ostringstream out2, err2;
    int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at);
    EXPECT_EQ(rpc::watch_taps(100ms, false, {port, std::nullopt, &out2, &err2}), std::nullopt);
    ::close(holder);
    EXPECT_EQ(err2.str(), "端口 " + std::to_string(port) + " 被占用（已经有别的发现进程在跑？）\n");
}
