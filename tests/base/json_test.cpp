#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

std::string nested(size_t levels, std::string_view inner) {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

std::string written(const json::Value& v, size_t depth = 0) {
    std::string out;
    json::write_value(v, depth, out);
    return out;
}

const std::string TRAILING = "多余的字符：一份文件里只能有一个 JSON 值";

TEST(JsonParse, ErrorsCarryMessageAndCharacterPosition) {
    struct Case {
        std::string input;
        std::string message;
        uint64_t position;
    };
    const Case cases[] = {
        {"  {\"a\": 1} x", TRAILING, 12},
        {"{\"a\": 1} x", TRAILING, 10},
        {"1 2", TRAILING, 3},
        {"", "缺少值", 1},
        {"   ", "缺少值", 4},
        {"[", "缺少值", 2},
        {"[1,]", "这里应该是一个值", 4},
        {"[1 2]", "数组没有闭合，或者两个元素之间缺少逗号", 4},
        {"[1", "数组没有闭合，或者两个元素之间缺少逗号", 3},
        {"]", "这里应该是一个值", 1},
        {"+1", "这里应该是一个值", 1},
        {".5", "这里应该是一个值", 1},
        {"tru", "无法识别的字面量", 4},
        {"nul!", "无法识别的字面量", 4},
        {"fals", "无法识别的字面量", 5},
        {"True", "这里应该是一个值", 1},
        {"-", "这不是一个数字", 1},
        {"[1, -]", "这不是一个数字", 5},
        {"1.2.3", "这不是一个数字", 1},
        {"1e", "这不是一个数字", 1},
        {"[0, 1e+]", "这不是一个数字", 5},
        {"1+2", "这不是一个数字", 1},
        {"--1", "这不是一个数字", 1},
        {"{1:2}", "对象的键必须是字符串", 2},
        {"{\"a\":1,}", "对象的键必须是字符串", 8},
        {"{\"a\" 1}", "键后面缺少冒号", 6},
        {"{\"a\":1 \"b\":2}", "对象没有闭合，或者两个字段之间缺少逗号", 8},
        {"{\"a\":1", "对象没有闭合，或者两个字段之间缺少逗号", 7},
        {"\"abc", "字符串没有结束的引号", 5},
        {"\"abc\\", "字符串没有结束的引号", 6},
        {"\"\\x\"", "无法识别的转义", 3},
        {"\"\\U0041\"", "无法识别的转义", 3},
        {"\"\\u12g4\"", "`\\u` 后面需要四位十六进制", 6},
        {"\"\\u12", "`\\u` 后面需要四位十六进制", 6},
        {"\"\\uD83D\"", "半个代理对", 8},
        {"\"\\uD83Dx\"", "半个代理对", 8},
        {"\"\\uD83D\\n\"", "半个代理对", 9},
        {"\"\\uD83D\\u0041\"", "半个代理对", 14},
        {"\"\\uD83D\\uD83D\"", "半个代理对", 14},
        {"\"\\uDE00\"", "无法识别的字符", 8},
        // Positions count characters, not bytes.
        {"\"中文\" x", TRAILING, 6},
        {"[\"😀\", tru]", "无法识别的字面量", 10},
        // Bytes that are not UTF-8 are not characters of any text.
        {"\"a\xff\"", "无法识别的字符", 3},
        {"\"\xe4\xb8\"", "无法识别的字符", 2},
        {"\"\xed\xa0\x80\"", "无法识别的字符", 2},
    };
    for (const auto& c : cases) {
        auto r = json::parse(c.input);
        ASSERT_FALSE(r.ok()) << c.input;
        EXPECT_EQ(r.error().message, c.message) << c.input;
        EXPECT_EQ(r.error().position, c.position) << c.input;
    }
}

TEST(JsonParse, ErrorTextAndResultConversion) {
    auto r = json::parse("{\"a\": 1} x");
    EXPECT_EQ(r.error().text(), "第 10 个字符：" + TRAILING);
    Result<json::Value> as_result = json::parse("[1 2]");
    ASSERT_FALSE(as_result.ok());
    EXPECT_EQ(as_result.error(), "第 4 个字符：数组没有闭合，或者两个元素之间缺少逗号");

    Result<json::Value> good = json::parse(" [true] ");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, json::Value(json::Array{true}));
}

TEST(JsonParse, DepthLimitIsSixtyFourContainers) {
    auto deepest = json::parse(nested(64, "1"));
    ASSERT_TRUE(deepest.ok()) << deepest.error().text();
    const json::Value* v = &deepest.value();
    for (int i = 0; i < 64; ++i) v = &v->as_array()->front();
    EXPECT_EQ(*v->as_number(), 1);

    auto too_deep = json::parse(nested(65, "1"));
    ASSERT_FALSE(too_deep.ok());
    EXPECT_EQ(too_deep.error().message, "嵌套太深");
    EXPECT_EQ(too_deep.error().position, 66u);

    // An empty 65th container holds no value, so it is still within the limit.
    EXPECT_TRUE(json::parse(nested(65, "")).ok());

    std::string objects;
    for (int i = 0; i < 65; ++i) objects += "{\"k\":";
    objects += "null" + std::string(65, '}');
    auto deep_objects = json::parse(objects);
    ASSERT_FALSE(deep_objects.ok());
    EXPECT_EQ(deep_objects.error().message, "嵌套太深");

    // Far past the limit the reader stops early instead of recursing on.
    auto huge = json::parse(std::string(1'000'000, '['));
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error().message, "嵌套太深");
}

TEST(JsonParse, NumberForms) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string input;
        double expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"007", 7},
        {"-7", -7},
        {"1.", 1},
        {"-.5", -0.5},
        {"1.5e3", 1500},
        {"1E-2", 0.01},
        {"1.e2", 100},
        {"2e+2", 200},
        {"0.1", 0.1},
        {"123456789012345", 123456789012345.0},
        {"12345678901234567890", 12345678901234567890.0},
        {"9007199254740993", 9007199254740992.0},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0},
        {"0.0000000000000000000000000000000000000000000000000001e-300", 0},
        {"0e999999999999999999", 0},
    };
    for (const auto& c : cases) {
        auto r = json::parse(c.input);
        ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().text();
        ASSERT_TRUE(r->is_number()) << c.input;
        EXPECT_EQ(*r->as_number(), c.expected) << c.input;
    }
    auto negative_zero = json::parse("-0");
    EXPECT_TRUE(std::signbit(*negative_zero->as_number()));
}

TEST(JsonParse, StringEscapesAndCharacters) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u4E2D")", "é中"},
        {R"("\uD83D\uDE00")", "😀"},
        {R"("\ud83d\ude00!")", "😀!"},
        {R"("a\u0000b")", std::string("a\0b", 3)},
        // Control characters are kept as they come.
        {"\"a\tb\x01\nc\"", "a\tb\x01\nc"},
        {"\"中文 😀\"", "中文 😀"},
        {R"("")", ""},
    };
    for (const auto& c : cases) {
        auto r = json::parse(c.input);
        ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().text();
        ASSERT_TRUE(r->is_string()) << c.input;
        EXPECT_EQ(*r->as_string(), c.expected) << c.input;
    }
}

TEST(JsonParse, ValuesAndRepeatedNames) {
    auto r = json::parse(" {\"a\":1,\"b\":[true,false,null,\"x\"],\"a\":2, \"c\" : {} } ");
    ASSERT_TRUE(r.ok()) << r.error().text();
    const json::Object& members = *r->as_object();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].first, "a");
    EXPECT_EQ(members[0].second, json::Value(2));
    EXPECT_EQ(members[1].first, "b");
    EXPECT_EQ(members[1].second, json::Value(json::Array{true, false, nullptr, "x"}));
    EXPECT_EQ(members[2].first, "c");
    EXPECT_EQ(members[2].second, json::Value(json::Object{}));

    // Large objects take another path to find repeats.
    std::string big = "{";
    for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    big += "\"k3\":\"last\",\"k39\":null}";
    auto b = json::parse(big);
    ASSERT_TRUE(b.ok());
    const json::Object& bm = *b->as_object();
    ASSERT_EQ(bm.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(bm[i].first, "k" + std::to_string(i));
    EXPECT_EQ(*bm[3].second.as_string(), "last");
    EXPECT_TRUE(bm[39].second.is_null());
    EXPECT_EQ(*bm[4].second.as_number(), 4);

    // Requests refuse a repeated name, at any depth, where it is repeated;
    // one name in sibling or nested objects is no repeat.
    const json::ParseOptions strict{.refuse_repeated_names = true};
    struct Case {
        std::string text;
        uint64_t position;  // 0: accepted
    };
    const Case cases[] = {
        {" {\"a\":1,\"b\":[true,false,null,\"x\"],\"a\":2, \"c\" : {} } ", 35},
        {"[{\"x\":{\"k\":1,\"k\":2}}]", 14},
        {"[{\"a\":1},{\"a\":2}]", 0},
        {"{\"a\":{\"a\":{\"a\":1}}}", 0},
        {"{\"\\u0061\":1,\"a\":2}", 13},
    };
    EXPECT_EQ(json::parse(big, strict).error().message, "同一个对象里键重复了");
    for (const auto& c : cases) {
        auto r = json::parse(c.text, strict);
        if (c.position == 0) {
            EXPECT_TRUE(r.ok()) << c.text << ": " << r.error().text();
            EXPECT_EQ(r.ok() ? *r : json::Value(), *json::parse(c.text)) << c.text;
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error().text(), "第 " + std::to_string(c.position) + " 个字符：同一个对象里键重复了") << c.text;
        }
    }
}

TEST(JsonValue, GetTakesTheFirstMemberAndOnlyFromObjects) {
    json::Value built = json::object({{"a", 1}, {"b", "x"}, {"a", 2}});
    ASSERT_NE(built.get("a"), nullptr);
    EXPECT_EQ(*built.get("a")->as_number(), 1);
    EXPECT_EQ(*built.get("b")->as_string(), "x");
    EXPECT_EQ(built.get("c"), nullptr);
    EXPECT_EQ(built.get("A"), nullptr);
    EXPECT_EQ(json::Value(json::Array{"a"}).get("a"), nullptr);
    EXPECT_EQ(json::Value("a").get("a"), nullptr);
    EXPECT_EQ(json::Value().get("a"), nullptr);

    // Typed views answer only for their own kind.
    json::Value n(3);
    EXPECT_EQ(n.as_string(), nullptr);
    EXPECT_EQ(n.as_bool(), nullptr);
    EXPECT_EQ(n.kind(), json::Kind::Number);
}

TEST(JsonWrite, Numbers) {
    struct Case {
        double value;
        std::string text;
    };
    const Case cases[] = {
        {3.0, "3"},
        {42, "42"},
        {-7, "-7"},
        {0, "0"},
        {-0.0, "0"},
        {0.1, "0.1"},
        {0.5, "0.5"},
        {1.25, "1.25"},
        {-2.5, "-2.5"},
        {1e16, "10000000000000000"},
        {9e16, "90000000000000000"},
        {8999999999999999.0, "8999999999999999"},
        {9e15, "9000000000000000"},
        {-9e15, "-9000000000000000"},
        {123456789012345678.0, "123456789012345680"},
        {1e-7, "0.0000001"},
        {1.5e-5, "0.000015"},
        {1234.5678, "1234.5678"},
        {1e300, "1" + std::string(300, '0')},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(written(json::Value(c.value)), c.text) << c.text;
}

TEST(JsonWrite, Strings) {
    struct Case {
        std::string value;
        std::string text;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"\x01", R"("\u0001")"},
        {"\x1b", R"("\u001b")"},
        {"\x1f\x7f", "\"\\u001f\x7f\""},
        {"a/b", R"("a/b")"},
        {"\"\\\n\r\t\b\f", R"("\"\\\n\r\t\b\f")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"中文😀", "\"中文😀\""},
        // A stray byte cannot be written as text.
        {"a\xff" "b\xe4\xb8", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        std::string out = "prefix:";
        json::write_string(c.value, out);
        EXPECT_EQ(out, "prefix:" + c.text);
    }
}

TEST(JsonWrite, LayoutIsExact) {
    json::Value doc = json::object({{"a", json::Array{1, 2}}, {"b", json::Object{}}});
    EXPECT_EQ(written(doc), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");

    json::Value inner = json::object({{"x", json::Array{}}, {"y", json::object({{"z", true}})}});
    EXPECT_EQ(written(inner, 1),
              "{\n    \"x\": [],\n    \"y\": {\n      \"z\": true\n    }\n  }");

    EXPECT_EQ(written(json::Value(json::Array{nullptr, false, "s"})), "[\n  null,\n  false,\n  \"s\"\n]");

    // A repeated name in a built object is written twice.
    EXPECT_EQ(written(json::object({{"k", 1}, {"k", 2}})), "{\n  \"k\": 1,\n  \"k\": 2\n}");

    // write_value appends; no line feed after the value.
    std::string out = "x";
    json::write_value(json::Value(1), 0, out);
    EXPECT_EQ(out, "x1");
}

TEST(JsonRoundTrip, WrittenDocumentsReadBackEqual) {
    json::Value doc = json::object({
        {"name", "照片 \"旅行\"\n第二行\t\x01"},
        {"size", 1234567},
        {"ratio", 0.75},
        {"neg", -1e-5},
        {"big", 1.7976931348623157e308},
        {"tiny", 5e-324},
        {"flags", json::Array{true, false, nullptr}},
        {"nested", json::Array{json::Array{}, json::Object{}, json::Array{json::object({{"😀", "\\/"}})}}},
        {"", ""},
    });
    std::string text = json::to_text(doc);
    auto back = json::parse(text);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*back, doc);
    EXPECT_EQ(json::to_text(*back), text);

    // Every double survives writing and reading bit for bit.
    const double numbers[] = {0.1,    1.0 / 3,  1e-300, 9007199254740994.0, 4.35,  1e21,  1e22,
                              -123.456, 2.5e-8, 8.9e15, 6.02214076e23,      1e-10, 33.3, 0.30000000000000004};
    for (double d : numbers) {
        auto r = json::parse(written(json::Value(d)));
        ASSERT_TRUE(r.ok()) << d;
        EXPECT_EQ(*r->as_number(), d) << written(json::Value(d));
    }
}

}  // namespace
