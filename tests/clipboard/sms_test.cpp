// SMS verification codes: rows of the content query, the scoring of digit
// runs, the pick, and reading and typing against the simulated phone.

#include "clipboard/sms.hpp"

#include <chrono>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/sim_world.hpp"

using sms::Message;

TEST(SmsRows, RowsKeepTheirBodyWhole) {
    struct Case {
        std::string line;
        std::optional<Message> row;
    };
    const Case cases[] = {
        {"Row: 0 address=10690000, body=验证码 123456, date=1700000000000",
         Message{"10690000", "验证码 123456", 1700000000000}},
        {"  Row: 1 address= +8613800138000 , body=a, body=b, date=c, date=+5\r",
         Message{"+8613800138000", "a, body=b, date=c", 5}},
        {"Row: 2 address=x, body= padded , date=NULL", Message{"x", " padded ", 0}},
        {"Row: 3 address=x, body=, date=1", Message{"x", "", 1}},
        {"Row:4 address=x, body=b, date=1", std::nullopt},
        {"row: 4 address=x, body=b, date=1", std::nullopt},
        {"Row: 5 body=b, date=1", std::nullopt},
        {"Row: 6 address=x, date=1", std::nullopt},
        {"Row: 7 address=x, body=first line of two", std::nullopt},
        {"second line, date=1", std::nullopt},
        {"No result found.", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sms::parse_row(c.line), c.row) << c.line;

    // A body over several lines stays one message; text before the first row is no row.
    EXPECT_EQ(sms::parse_rows("Error: none\nRow: 0 address=95588, body=【银行】\r\n验证码 482913\n\n5 分钟内有效, date=7\n"
                              "Row: 1 address=x, body=b, date=8\n"),
              (std::vector<Message>{{"95588", "【银行】\n验证码 482913\n\n5 分钟内有效", 7}, {"x", "b", 8}}));

    struct Clock {
        std::string output;
        std::optional<uint64_t> ms;
    };
    const Clock clocks[] = {
        {"1700000000123\n", 1700000000123}, {"+5", 5}, {"", std::nullopt}, {"1700000000%3N", std::nullopt},
        {"date: bad", std::nullopt},
    };
    for (const auto& c : clocks) EXPECT_EQ(sms::parse_clock(c.output), c.ms) << c.output;

    EXPECT_EQ(sms::inbox_query(42),
              "content query --uri content://sms/inbox --projection address:body:date --where \"date>42\" --sort "
              "\"date DESC\"");
}

TEST(SmsCodes, RunsAreScoredByTheirWindowAndLength) {
    struct Case {
        std::string text;
        std::vector<std::string> codes;
    };
    const Case cases[] = {
        {"您的验证码123456，5分钟内有效", {"123456"}},                 // 8
        {"验证码 123456789 或 123", {}},                                // 9 and 3 digits
        {"型号AB1234C 验证码：5678", {"5678"}},                         // glued to letters
        {"验证码1234x", {}},
        {"验证码：【4321】", {"4321"}},                                  // punctuation may touch
        {"验证码Ｘ4321", {"4321"}},                                      // a full-width letter too
        {"您尾号1234的卡验证码8888", {}},                                // 4 digits with a penalty: 0
        {"您尾号1234的卡验证码888888", {"888888"}},                      // 6 digits keep 2
        {"请输入 654321 完成", {"654321"}},                               // neither: 3
        {"请输入 54321 完成", {}},                                        // neither, 5 digits: 0
        {"订单 654321", {}},                                              // penalty only
        {"123456 是验证码", {"123456"}},                                  // keyword after the run: no bonus, still 3
        {"验证码在这里，后面跟着很多很多很多的字 56789", {}},             // keyword too far back
        {"Code 5678", {"5678"}},                                          // 1: neither keyword nor penalty
        {"CODE 56789", {}},
        {"otp 56789", {}},
        {"code 56789 OTP 1234 PIN 5678", {"1234", "5678", "56789"}},  // 6, 6, 5
        {"password 4444 验证码 999999", {"999999", "4444"}},
        {"123456 验证码 123456", {"123456"}},                             // once, at its better place
        {"动态码 1111 校验码 222222", {"222222", "1111"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(sms::candidates(c.text), c.codes) << c.text;
}

TEST(SmsCodes, CandidatesCarryTheirScoresAndPlaces) {
    using C = sms::Candidate;
    struct Case {
        std::string text;
        std::vector<C> scored;
    };
    const Case cases[] = {
        {"您的验证码123456，5分钟内有效", {{8, 5, "123456"}}},
        {"验证码 1234", {{6, 4, "1234"}}},
        {"验证码 12345", {{5, 4, "12345"}}},
        {"验证码 12345678", {{5, 4, "12345678"}}},
        {"您尾号1234的卡验证码888888", {{2, 12, "888888"}}},
        {"请输入 654321 完成", {{3, 4, "654321"}}},
        {"请输入 4321 完成", {{1, 4, "4321"}}},
        {"尾号 4321", {}},
        {"code 56789 OTP 1234 PIN 5678", {{6, 15, "1234"}, {6, 24, "5678"}, {5, 5, "56789"}}},
        {"123456 验证码 123456", {{8, 11, "123456"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sms::scored(c.text), c.scored) << c.text;
        std::vector<std::string> codes;
        for (const auto& s : c.scored) codes.push_back(s.code);
        EXPECT_EQ(sms::candidates(c.text), codes) << c.text;
    }
}

TEST(SmsCodes, TheNewestMessageWithACodeWins) {
    std::vector<Message> inbox = {
        {"bank", "您的余额为 100 元", 3},
        {"95555", "验证码 246810，请勿泄露", 2},
        {"shop", "验证码 1357", 1},
    };
    auto best = sms::best_code(inbox);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->first, "246810");
    EXPECT_EQ(best->second.address, "95555");
    EXPECT_EQ(sms::best_code({}), std::nullopt);
    EXPECT_EQ(sms::best_code({inbox[0]}), std::nullopt);
}

class SmsOnPhone : public ::testing::Test {
protected:
    simtest::SimWorld world;
    simtest::SimPhone phone = world.add_phone("SMS1");
    uint64_t now_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());

    void inbox(const std::vector<std::tuple<std::string, uint64_t, int, std::string>>& rows) {
        std::ofstream out(phone.state("sms.tsv"));
        int id = 1;
        for (const auto& [address, date, type, body] : rows)
            out << id++ << '\t' << address << '\t' << date << '\t' << type << "\t0\t" << body << '\n';
    }
    std::vector<std::string> addresses(const std::vector<Message>& m) {
        std::vector<std::string> out;
        for (const auto& x : m) out.push_back(x.address);
        return out;
    }
};

TEST_F(SmsOnPhone, RecentInboxMessagesAreReadNewestFirstAndTheCodeIsTyped) {
    const uint64_t minute = 60'000;
    inbox({{"10086", now_ms - 4 * minute, 1, "您的话费余额 12.5 元"},
           {"95588", now_ms - 2 * minute, 1, "【银行】验证码 482913，5 分钟内有效"},
           {"me", now_ms - 1 * minute, 2, "sent 111111 验证码"},
           {"old", now_ms - 20 * minute, 1, "验证码 777777"},
           {"shop", now_ms - 3 * minute, 1, "提取码 5566"}});
    auto got = sms::recent(phone.serial, std::chrono::seconds(300));
    EXPECT_EQ(addresses(got), (std::vector<std::string>{"95588", "shop", "10086"}));
    auto best = sms::best_code(got);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->first, "482913");
    EXPECT_EQ(best->second.address, "95588");

    sms::fill(phone.serial, best->first);
    EXPECT_EQ(world.log_lines(phone.serial, "input").back(), "text 482913");
    EXPECT_EQ(world.state(phone.serial, "focused_text"), "482913");

    // Nothing but digits is ever typed.
    for (const char* bad : {"", "12 34", "1234;reboot", "１２３４"}) sms::fill(phone.serial, bad);
    EXPECT_EQ(world.log_lines(phone.serial, "input").size(), 1u);
}

TEST_F(SmsOnPhone, TheWindowCountsFromThePhoneClockElseTheComputers) {
    const uint64_t minute = 60'000;
    inbox({{"late", now_ms - 30 * minute, 1, "验证码 123456"}});
    EXPECT_TRUE(sms::recent(phone.serial, std::chrono::seconds(300)).empty());

    // The phone's clock is half an hour behind: the message is recent to it.
    world.set(phone.serial, "clock_offset_ms", std::to_string(-28 * 60'000));
    EXPECT_EQ(sms::recent(phone.serial, std::chrono::seconds(300)).size(), 1u);

    // A clock answer that is no number counts from the computer's clock.
    world.set(phone.serial, "knob:shell.tsv", "^date\t0\tThu Jan  1 00:00:00 UTC 1970\n");
    EXPECT_TRUE(sms::recent(phone.serial, std::chrono::seconds(300)).empty());
    world.clear(phone.serial, "knob:shell.tsv");

    // A window longer than the clock reaches back to 0; a refusing provider is an empty inbox.
    world.set(phone.serial, "clock_offset_ms", "0");
    world.set(phone.serial, "knob:shell.tsv", "^date\t0\t1000\n");
    EXPECT_EQ(sms::recent(phone.serial, std::chrono::seconds(300)).size(), 1u);
    EXPECT_NE(world.adb_calls(phone.serial).back().back().find("\"date>0\""), std::string::npos);
    world.set(phone.serial, "knob:shell.tsv",
              "^content\t1\t\tError while accessing provider:sms\\njava.lang.SecurityException: Permission Denial\n");
    EXPECT_TRUE(sms::recent(phone.serial, std::chrono::seconds(300)).empty());

    world.break_adb();
    EXPECT_TRUE(sms::recent(phone.serial, std::chrono::seconds(300)).empty());
    world.restore_adb();
}
