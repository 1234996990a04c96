#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string R = "\xEF\xBF\xBD";

// The two lenient decoders differ only in how many replacements a broken
// sequence gets.
TEST(Text, LossyDecodersReplaceBrokenSequences) {
    struct Case {
        std::string in;
        std::string subpart;
        std::string per_byte;
    };
    const Case cases[] = {
        {"相机 ok", "相机 ok", "相机 ok"},
        {"a\xff" "b", "a" + R + "b", "a" + R + "b"},
        {"\xE4\xB8", R, R + R},
        {"\xE4\xB8" "a", R + "a", R + R + "a"},
        {"\xF0\x9F\x98", R, R + R + R},
        {"\xED\xA0\x80", R + R + R, R + R + R},
        {"\xC0\x80", R + R, R + R},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::lossy_utf8(c.in), c.subpart) << c.in;
        EXPECT_EQ(text::lossy_utf8_per_byte(c.in), c.per_byte) << c.in;
    }
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {" \t\r\n x y \v\f", "x y"},
        {"\xE3\x80\x80" "中\xC2\xA0文" "\xE2\x80\x8A\xE2\x80\xA9", "中\xC2\xA0文"},
        {"\xC2\x85\xE1\x9A\x80" "a" "\xE2\x80\xAF\xE2\x81\x9F", "a"},
        {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},  // zero width space is not white space
        {"\xFF a \xC2", "\xFF a \xC2"},             // ill-formed bytes stop the trimming
        {"a\x80\x80\x80\x80", "a\x80\x80\x80\x80"},
        {"\xE3\x80\x80\xE3\x80\x80", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::trim_unicode(c.in), c.out) << c.in;
    EXPECT_EQ(text::trim("\xE3\x80\x80 a \t"), "\xE3\x80\x80 a");
}

TEST(Text, PrintableShowsControlCharactersAsReplacements) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain 中文 😀", "plain 中文 😀"},
        {"a\x1b[2Jb", "a" + r + "[2Jb"},
        {"\x07\t\n\r\x7f", r + r + r + r + r},
        {"c1:\xc2\x9b\xc2\x80 nbsp:\xc2\xa0", "c1:" + r + r + " nbsp:\xc2\xa0"},
        {"photo\u202Egpj.exe", "photo" + r + "gpj.exe"},
        {"\u2066a\u200Bb\uFEFF", r + "a" + r + "b" + r},
        {"bad \xff", "bad " + r},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::printable(c.in), c.out) << c.in;
}

// The one rule of plain output: whatever could move the cursor, or make a
// name read as another, is shown as what it is.
TEST(Text, EscapedShowsControlsDirectionMarksAndZeroWidthCharacters) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain 中文 😀 nbsp:\u00A0", "plain 中文 😀 nbsp:\u00A0"},
        {"a\x1b[2J\x07\x7f\tb\r\n", "a\\x1b[2J\\x07\\x7f\\tb\\r\\n"},
        {"c1:\u0085\u009B", "c1:\\u0085\\u009b"},
        {"bad \xff\xc2", "bad \\xff\\xc2"},
        // A name that would show as "reportexe.jpg" on a terminal that follows
        // the direction marks.
        {"report\u202Egpj.exe", "report\\u202egpj.exe"},
        {"\u202A\u202B\u202C\u202D", "\\u202a\\u202b\\u202c\\u202d"},
        {"\u2066x\u2067y\u2068z\u2069", "\\u2066x\\u2067y\\u2068z\\u2069"},
        {"\u200E\u200F\u061C", "\\u200e\\u200f\\u061c"},
        {"pay\u200Bpal\u200C\u200D\u2060\uFEFF", "pay\\u200bpal\\u200c\\u200d\\u2060\\ufeff"},
        // Their neighbours stay as they are.
        {"\u200A\u2010\u2029\u202F\u2065\u206A\uFEFE", "\u200A\u2010\u2029\u202F\u2065\u206A\uFEFE"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::escaped(c.in), c.out) << c.in;
    EXPECT_EQ(text::escaped_lines("a\u202E\nb\u200B"), "a\\u202e\nb\\u200b");
}

TEST(Text, LinesAndFieldsOfPhoneOutput) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(text::lines("a\r\n\nb\r"), (V{"a", "", "b"}));
    EXPECT_EQ(text::lines("a\n"), (V{"a"}));
    EXPECT_EQ(text::lines(""), V{});
    EXPECT_EQ(text::fields("  pm\tlist \r\n packages "), (V{"pm", "list", "packages"}));
}

}  // namespace
