// The mDNS querier's wire side, from hand-built packets: nothing here sends
// a datagram.

#include <cstdlib>

#include <gtest/gtest.h>

#include "link/devices.hpp"
#include "link/mdns.hpp"

namespace {

// No test of this binary, nor any program it starts, browses the real LAN.
class NoMulticast : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("VORN_NO_MDNS", "1", 1); }
};
const auto* const NO_MULTICAST = ::testing::AddGlobalTestEnvironment(new NoMulticast);

std::string name(std::initializer_list<std::string> labels) {
    std::string out;
    for (const auto& l : labels) {
        out += char(l.size());
        out += l;
    }
    return out + '\0';
}

std::string u16(uint16_t v) { return {char(v >> 8), char(v & 0xFF)}; }

std::string rr(const std::string& owner, uint16_t type, const std::string& data) {
    return owner + u16(type) + u16(0x8001) + std::string("\0\0\0\x78", 4) + u16(uint16_t(data.size())) + data;
}

std::string header(uint16_t questions, uint16_t answers, uint16_t additional = 0) {
    return std::string("\0\0\x84\0", 4) + u16(questions) + u16(answers) + u16(0) + u16(additional);
}

const std::string TYPE = "_adb-tls-connect._tcp.local.";

// A response: PTR, SRV and TXT in the answers, A and AAAA in the additional
// records, with names compressed against the PTR's owner at offset 12.
std::string response(uint16_t port) {
    std::string p = header(0, 3, 2);
    p += rr(name({"_adb-tls-connect", "_tcp", "local"}), mdns::rr::PTR, name({"adb-R58M-x"}).substr(0, 11) + "\xC0\x0C");
    const std::string instance = std::string("\xC0", 1) + char(12 + 29 + 10);  // the PTR's data
    p += rr(instance, mdns::rr::SRV, u16(0) + u16(0) + u16(port) + name({"phone", "local"}));
    p += rr(instance, mdns::rr::TXT, "\x05v=1.0");
    p += rr(name({"phone", "local"}), mdns::rr::A, std::string("\x0A\x00\x00\x05", 4));
    std::string v6(16, '\0');
    v6[0] = char(0xfe), v6[1] = char(0x80), v6[15] = 1;
    p += rr(name({"phone", "local"}), mdns::rr::AAAA, v6);
    return p;
}

}  // namespace

TEST(MdnsWire, QueryAsksForThePointersOfTheType) {
    EXPECT_EQ(mdns::query_packet(TYPE),
              std::string("\0\0\0\0\0\1\0\0\0\0\0\0", 12) + name({"_adb-tls-connect", "_tcp", "local"}) + u16(12) + u16(1));
}

TEST(MdnsWire, AnswerRecordsWithCompressedNames) {
    auto records = mdns::parse_packet(response(37001));
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 5u);
    EXPECT_EQ((*records)[0].name, TYPE);
    EXPECT_EQ((*records)[0].target, "adb-R58M-x." + TYPE);
    EXPECT_EQ((*records)[1].name, "adb-R58M-x." + TYPE);
    EXPECT_EQ((*records)[1].port, 37001);
    EXPECT_EQ((*records)[1].target, "phone.local.");
    EXPECT_EQ((*records)[3].address, (mdns::Address{false, "10.0.0.5"}));
    EXPECT_EQ((*records)[4].address, (mdns::Address{true, "fe80::1"}));
}

TEST(MdnsWire, BrokenPacketsAreRefused) {
    auto good = response(1);
    struct Case {
        std::string what, bytes;
    };
    const Case cases[] = {
        {"short header", good.substr(0, 11)},
        {"cut in a record", good.substr(0, good.size() - 3)},
        {"pointer loop", header(0, 1) + std::string("\xC0\x0C", 2) + u16(1) + u16(1) + std::string(4, '\0') + u16(4) +
                             std::string(4, '\0')},
        {"label past the end", header(0, 1) + std::string("\x3F" "abc", 4)},
        {"A of five bytes", header(0, 1) + rr(name({"h"}), mdns::rr::A, std::string(5, '\1'))},
    };
    for (const auto& c : cases) EXPECT_FALSE(mdns::parse_packet(c.bytes)) << c.what;
}

TEST(MdnsResolver, ServiceResolvesOnceItsPartsArriveAndAgainWhenItMoves) {
    mdns::Resolver resolver(TYPE);
    auto records = *mdns::parse_packet(response(37001));
    // The address comes first, the pointer and the service later.
    EXPECT_TRUE(resolver.feed({records[3]}).empty());
    EXPECT_TRUE(resolver.feed({records[0]}).empty());
    auto got = resolver.feed({records[1], records[4]});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "adb-R58M-x." + TYPE);
    EXPECT_EQ(got[0].port, 37001);
    EXPECT_EQ(devices::host_of(got[0]), "10.0.0.5");
    EXPECT_TRUE(resolver.feed(records).empty());  // nothing new
    auto moved = resolver.feed(*mdns::parse_packet(response(38000)));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].port, 38000);
    // Pointers of another type are not this browse's.
    mdns::Resolver other("_adb-tls-pairing._tcp.local.");
    EXPECT_TRUE(other.feed(records).empty());
}

TEST(MdnsResolver, TheSharedBrowserStaysOffInTests) {
    devices::set_daemon_factory(nullptr);
    EXPECT_EQ(devices::daemon(), nullptr);
    EXPECT_TRUE(devices::lan_endpoints(std::chrono::milliseconds(50)).empty());
}
