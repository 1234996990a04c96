#include "base/helpers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace {

TEST(OneLine, CollapsesWhiteSpaceAndCutsByCharacters) {
    struct Case {
        std::string text;
        size_t n;
        std::string expected;
    };
    const Case cases[] = {
        {"  hello \n\t world  ", 20, "hello world"},
        {"  hello \n\t world  ", 5, "hello…"},
        {"  hello \n\t world  ", 11, "hello world"},
        {"  hello \n\t world  ", 10, "hello worl…"},
        // The joining space is a character of its own.
        {"hello world", 6, "hello …"},
        {"", 5, ""},
        {" \r\n ", 5, ""},
        {"abc", 0, "…"},
        {"中文字符串", 3, "中文字…"},
        {"中文字", 3, "中文字"},
        {"😀😀", 1, "😀…"},
        // Unicode white space: ideographic space, no-break space, line separator.
        {"你好\u3000世界\u00a0!\u2028end", 20, "你好 世界 ! end"},
        // A stray byte becomes U+FFFD, so the result is always text.
        {"a\xff" "b", 5, "a\uFFFDb"},
    };
    for (const auto& c : cases) EXPECT_EQ(one_line(c.text, c.n), c.expected) << c.text << " / " << c.n;
}

TEST(HumanSize, UnitsAndOneDecimal) {
    struct Case {
        uint64_t bytes;
        std::string expected;
    };
    const Case cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1'048'575, "1024.0 KB"},
        {1'048'576, "1.0 MB"},
        {1'610'612'736, "1.5 GB"},
        {5ULL << 40, "5120.0 GB"},
        {std::numeric_limits<uint64_t>::max(), "17179869184.0 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(human_size(c.bytes), c.expected) << c.bytes;
}

TEST(RelativeTime, AgeBuckets) {
    const uint64_t now = 1'700'000'000'000;
    struct Case {
        uint64_t t;
        std::string expected;
    };
    const Case cases[] = {
        {0, ""},
        {now, "刚刚"},
        {now - 59'000, "刚刚"},
        {now - 59'999, "刚刚"},
        {now - 60'000, "1 分钟前"},
        {now - 61'000, "1 分钟前"},
        {now - 3'599'999, "59 分钟前"},
        {now - 3'600'000, "1 小时前"},
        {now - 119 * 60'000, "1 小时前"},
        {now - 86'399'999, "23 小时前"},
        {now - 86'400'000, "1 天前"},
        {now - 25 * 3'600'000ULL, "1 天前"},
        {now - 400 * 86'400'000ULL, "400 天前"},
        {now + 5'000'000, "刚刚"},
        {1, "19675 天前"},
    };
    for (const auto& c : cases) EXPECT_EQ(relative_time(c.t, now), c.expected) << c.t;

    // The same against the real clock.
    auto real_now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    EXPECT_EQ(relative_time(real_now - 61'000), "1 分钟前");
    EXPECT_EQ(relative_time(real_now + 60'000), "刚刚");
    EXPECT_EQ(relative_time(0), "");
}

TEST(ClockOf, HoursAndMinutesWithTheOffset) {
    struct Case {
        int64_t seconds;
        int64_t offset;
        std::string expected;
    };
    const Case cases[] = {
        {0, 28800, "—"},
        {1, 28800, "08:00"},
        {1, 0, "00:00"},
        {9 * 3600 + 5 * 60 + 59, 0, "09:05"},
        {86399, 0, "23:59"},
        {86400, 0, "00:00"},
        {1'700'000'000, 0, "22:13"},
        {1'700'000'000, -19800, "16:43"},
        {1'700'000'000, 28800, "06:13"},
        // Moments before 1970 keep a real clock time.
        {-1, 0, "23:59"},
        {-3601, 0, "22:59"},
        {1, -3600, "23:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clock_of(c.seconds, c.offset), c.expected) << c.seconds << " " << c.offset;
    }
    // Extreme inputs still give a clock text instead of overflowing.
    EXPECT_EQ(clock_of(std::numeric_limits<int64_t>::max(), 3600).size(), 5u);
    EXPECT_EQ(clock_of(std::numeric_limits<int64_t>::min(), -3600).size(), 5u);
    EXPECT_EQ(clock_of(0), "—");
}

TEST(LocalOffset, DateOutputForms) {
    struct Case {
        std::string output;
        int64_t expected;
    };
    const Case cases[] = {
        {"+0800\n", 28800},
        {"-0530\n", -19800},
        {"+0000\n", 0},
        {"-0000", 0},
        {"", 0},
        {"+080", 0},
        {"  +0100  \n", 3600},
        {"+1245", 12 * 3600 + 45 * 60},
        {"-1000", -36000},
        {"+12345", 12 * 3600 + 34 * 60},
        {"garbage", 0},
        {"+ab30", 1800},
        {"+00-3", -180},
        {"中0800", 28800},
    };
    for (const auto& c : cases) EXPECT_EQ(offset_from_date_output(c.output), c.expected) << c.output;
}

TEST(LocalOffset, AgreesWithTheLocalTimeOfNow) {
    int64_t now = static_cast<int64_t>(stamp());
    auto tm = local_tm(now);
    ASSERT_TRUE(tm.has_value());
    EXPECT_EQ(local_offset_seconds(), tm->tm_gmtoff);
    EXPECT_EQ(clock_of(now), fmt::format("{:02}:{:02}", tm->tm_hour, tm->tm_min));
    // Once read, the offset stays.
    EXPECT_EQ(local_offset_seconds(), local_offset_seconds());
}

TEST(Stamp, IsTheCurrentUnixSecond) {
    // The same clock as stamp(): time() reads a coarse clock that can still
    // show the previous second after the precise one has moved on.
    auto seconds_now = [] {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    };
    auto before = seconds_now();
    uint64_t s = stamp();
    auto after = seconds_now();
    EXPECT_GE(s, before);
    EXPECT_LE(s, after);
}

TEST(Utf8, SequenceLengths) {
    struct Case {
        std::string bytes;
        size_t length;
    };
    const Case cases[] = {
        {"a", 1},
        {"é", 2},
        {"中x", 3},
        {"😀", 4},
        {"\xf4\x8f\xbf\xbf", 4},     // U+10FFFF
        {"", 0},
        {"\x80", 0},                 // stray continuation
        {"\xc0\x80", 0},             // overlong NUL
        {"\xc1\xbf", 0},
        {"\xe0\x80\x80", 0},
        {"\xf0\x80\x80\x80", 0},
        {"\xed\xa0\x80", 0},         // surrogate
        {"\xf4\x90\x80\x80", 0},     // beyond U+10FFFF
        {"\xf5\x80\x80\x80", 0},
        {"\xe4\xb8", 0},             // cut short
        {"\xe4" "a" "\xad", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_char_length(c.bytes), c.length) << testing::PrintToString(c.bytes);
    EXPECT_TRUE(is_utf8("中文 text 😀"));
    EXPECT_FALSE(is_utf8("中文\xe4"));
}

}  // namespace
