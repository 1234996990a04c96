// adb's port mapping lists and the check after every mapping.

#include "link/netlab.hpp"

#include <gtest/gtest.h>

TEST(NetlabList, PortColumnsAreTcpNumbersThatFitSixteenBits) {
    struct Case {
        std::string column;
        std::optional<uint16_t> port;
    };
    const Case cases[] = {
        {"tcp:27180", 27180}, {"tcp:+80", 80},     {"tcp:0", 0},         {"tcp:65535", 65535},
        {"tcp:65536", std::nullopt}, {"tcp:70000", std::nullopt}, {"tcp:-1", std::nullopt},
        {"tcp:", std::nullopt},      {"tcp:+", std::nullopt},     {"tcp:+-1", std::nullopt},
        {"tcp:12a", std::nullopt},   {"localabstract:vorn", std::nullopt}, {"TCP:80", std::nullopt},
        {"udp:80", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(netlab::port(c.column), c.port) << c.column;
}

TEST(NetlabList, RowsWithTwoTcpColumnsAreKept) {
    auto rows = netlab::parse_list(
        "R58M tcp:27180 tcp:27180\n"
        "R58M tcp:27183 localabstract:vorn\n"
        "R58M tcp:70000 tcp:1\n"
        "127.0.0.2:5555\ttcp:+80 tcp:81 extra\r\n"
        "R58M tcp:1\n"
        "\n");
    const std::vector<netlab::Mapping> expected{{"R58M", 27180, 27180}, {"127.0.0.2:5555", 80, 81}};
    EXPECT_EQ(rows, expected);
}
