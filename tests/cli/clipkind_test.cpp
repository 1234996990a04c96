// The kind of a clipboard text: one table of texts and the kind each must get.

#include "clipboard/clipkind.hpp"

#include <gtest/gtest.h>

#include <string>

using clipkind::Kind;

TEST(ClipKind, EachTextGetsTheKindOfTheFirstMatchingTest) {
    struct Case {
        std::string text;
        Kind kind;
    };
    const Case cases[] = {
        // blank and colours
        {"", Kind::Text},
        {" \t\n\u3000", Kind::Text},
        {"#fff", Kind::Color},
        {"#FFFA", Kind::Color},
        {"#a1b2c3", Kind::Color},
        {"#A1B2C3D4", Kind::Color},
        {"#a1b2c", Kind::Text},
        {"#ggg", Kind::Text},
        {"RGB(1, 2, 3)", Kind::Color},
        {"rgb(anything at all)", Kind::Color},
        {"hsla(1,2%,3%,0.5)", Kind::Color},
        // JSON, and a brace pair that is not JSON
        {"{}", Kind::Json},
        {"[1, 2, 3]", Kind::Json},
        {"  {\"a\": [true, null]}  ", Kind::Json},
        {"{a}", Kind::Code},
        // links
        {"HTTPS://Example.com/a?b=c", Kind::Url},
        {"www.example.com", Kind::Url},
        {"git+ssh://host.example", Kind::Url},
        {"see ://x", Kind::Text},
        {"a b://x", Kind::Text},
        {"://host", Kind::Text},
        {"ht_tp://host", Kind::Text},
        {"x://", Kind::Path},  // a drive letter
        // mail
        {"first.last+tag@example.cn", Kind::Mail},
        {"user@mail.example.com", Kind::Text},
        {"@example.com", Kind::Text},
        {"user@.com", Kind::Text},
        {"user@example.c0m", Kind::Text},
        {"us er@example.com", Kind::Text},
        // paths
        {"C:\\Users", Kind::Path},
        {"d:/data", Kind::Path},
        {"~/Downloads", Kind::Path},
        {"../up", Kind::Path},
        {"/sdcard/DCIM", Kind::Path},
        {"/sdcard/My Files", Kind::Text},
        // postal addresses
        {"北京市朝阳区", Kind::Text},
        {"朝阳区建国路88号", Kind::Address},
        {"上海市黄浦区南京路", Kind::Address},
        {"市区路", Kind::Text},
        // dates and times
        {"2024-01-15", Kind::Time},
        {"01/15/2024", Kind::Time},
        {"2024.1.5", Kind::Time},
        {"15.01.2024", Kind::Text},
        {"2024-01-15 10:30", Kind::Text},
        {"23:59", Kind::Time},
        {"9:05:30", Kind::Time},
        {"24:00", Kind::Text},
        {"12:60", Kind::Text},
        {"3月8日", Kind::Time},
        // code
        {"let x = 1;", Kind::Code},
        {"fn main() {}", Kind::Code},
        {"a = b", Kind::Text},
        {"SELECT * FROM t WHERE a = 1;", Kind::Code},
        // phone numbers and numbers
        {"13800138000", Kind::Phone},
        {"+86 138 0013 8000", Kind::Phone},
        {"010-12345678", Kind::Phone},
        {"1234567", Kind::Number},
        {"1,234.56", Kind::Number},
        {"¥99", Kind::Number},
        {"45%", Kind::Number},
        {"-1.5e-3", Kind::Number},
        {"36.5℃", Kind::Number},
        {".5", Kind::Number},
        {"1.2.3", Kind::Text},
        {"1e", Kind::Text},
        // emoji
        {"😀 👍", Kind::Emoji},
        {"👨\u200D👩\u200D👧", Kind::Emoji},
        {"😀a", Kind::Text},
        // everything else
        {"hello world", Kind::Text},
        {"你好", Kind::Text},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<int>(clipkind::classify(c.text)), static_cast<int>(c.kind)) << c.text;
}

TEST(ClipKind, OnlyTheFirst4096CharactersAreLookedAt) {
    // A JSON array longer than the sample no longer parses whole.
    std::string long_json = "[" + std::string(5000, '1') + "]";
    EXPECT_EQ(clipkind::classify(long_json), Kind::Text);
    std::string json = "[" + std::string(4000, '1') + "]";
    EXPECT_EQ(clipkind::classify(json), Kind::Json);
    // Trailing words past the sample do not make a link a text.
    EXPECT_EQ(clipkind::classify("https://x.example/" + std::string(5000, 'a') + " more"), Kind::Url);
}

TEST(ClipKind, LabelsFollowTheKindOrder) {
    EXPECT_EQ(clipkind::label(Kind::Url), "链接");
    EXPECT_EQ(clipkind::label(Kind::Json), "JSON");
    EXPECT_EQ(clipkind::label(Kind::Text), "文本");
    EXPECT_EQ(clipkind::from_byte(200), Kind::Text);
    EXPECT_EQ(clipkind::from_byte(7), Kind::Color);
}
