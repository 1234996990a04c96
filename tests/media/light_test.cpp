// Light-sensor rules and event records as tables; the watch against the
// simulated phone is run through the binary in the command-line tests.

#include "media/light.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "session/proto.hpp"

TEST(LightRules, ParsingAndActions) {
    struct Case {
        std::string text;
        std::optional<light::Rule> rule;
    };
    const Case cases[] = {
        {"face_down=lock", light::Rule{"", "lock", 1}},
        {" occlusion : hand:left = 'notify' ", light::Rule{"hand:left", "notify", 5}},
        {"pulse=a=b", light::Rule{"", "a=b", 8}},
        {"lifted=\"\"", std::nullopt},
        {"Lifted=lock", std::nullopt},
        {"nothing=lock", std::nullopt},
        {"face_down", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(light::parse_rule(c.text), c.rule) << c.text;
    auto list = light::parse_rule_list("gap=mute,bad,stamp:x=pause");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], (light::Rule{"x", "pause", 4}));
    EXPECT_EQ(light::resolve("mute"), "wpctl set-mute @DEFAULT_AUDIO_SINK@ toggle");
    EXPECT_EQ(light::resolve("Lock"), "Lock");
    EXPECT_EQ(light::resolve("notify"), "notify-send '桌面' '有人靠近'");
}

TEST(LightEvents, DecodingAndDescriptions) {
    auto f32 = [](uint32_t field, float v) {
        std::string out(1, char(field << 3 | 5));
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int i = 0; i < 4; ++i) out += char(bits >> (8 * i));
        return out;
    };
    const std::string pulse = proto::varint(1, 8) + proto::text(5, "闪") + proto::varint(6, 250) + f32(3, 2.5f);
    struct Case {
        std::string payload;
        std::optional<std::string> described;
    };
    const Case cases[] = {
        {pulse, "光脉冲 · 闪 · 250 ms"},
        {proto::varint(1, 2) + proto::varint(6, 1500), "拿起来了 · 扣着 1.5s"},
        {proto::varint(1, 4) + proto::varint(6, 30), "盖章 · 30 ms"},
        {proto::varint(1, 7) + proto::text(5, "木") + f32(4, 0.25f) + f32(7, 1) + f32(8, 2) + f32(9, 3),
         "桌面材质 · 木 · 耦合 0.25 · RGB 1/2/3"},
        {proto::varint(1, 0x106) + f32(3, 12), "灯光变化 ·  · 现在 12 lux"},
        {proto::varint(1, 9) + proto::varint(10, 0xFFFFFFFF), "贴合 0 lux · 耦合 0 · 屏亮 -1"},
        // Unknown fields are skipped; a group wire type ends the reading.
        {proto::varint(1, 1) + proto::varint(20, 5) + std::string("\x0b") + "junk", "扣下了 ·  · 0 lux"},
        // No kind, or a value cut short: no event.
        {proto::varint(6, 5), std::nullopt},
        {proto::varint(1, 1) + std::string("\x2a\x05" "ab"), std::nullopt},
        {proto::varint(1, 1) + std::string("\x1d\x01\x02"), std::nullopt},
        {"", std::nullopt},
    };
    for (auto& c : cases) {
        auto e = light::decode(c.payload);
        EXPECT_EQ(e ? std::optional(e->describe()) : std::nullopt, c.described);
    }
}
