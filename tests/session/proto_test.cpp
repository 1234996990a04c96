#include "session/proto.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <cstring>
#include <string>

#include "base/text.hpp"

using namespace std::string_literals;

namespace {

template <class T>
std::optional<size_t> count_of(const std::optional<std::vector<T>>& list) {
    return list ? std::optional(list->size()) : std::nullopt;
}

// "0a 00 10 01" -> bytes.
std::string hex(std::string_view spaced) {
    std::string out;
    int nibble = -1;
    for (char c : spaced) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<char>(nibble << 4 | v));
            nibble = -1;
        }
    }
    return out;
}

std::string to_hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A float field (wire type 5), built by hand so the reader is checked
// against an independent encoding.
std::string f32(uint32_t field, float v) {
    std::string out(1, static_cast<char>(field << 3 | 5));
    uint32_t bits = std::bit_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
    return out;
}

// A varint field whose value is written as a full 10-byte varint (as a
// negative int32 arrives).
const std::string minus_one_10 = "ff ff ff ff ff ff ff ff ff 01";

}  // namespace

TEST(ProtoWriters, EncodeKeysLengthsAndValues) {
    struct Case {
        std::string got;
        std::string want;
    };
    const Case cases[] = {
        {proto::text(1, ""), "0a 00"},
        {proto::varint(2, 1), "10 01"},
        {proto::text(16, ""), "82 01 00"},
        {proto::text(1, "ab"), "0a 02 61 62"},
        {proto::varint(3, 300), "18 ac 02"},
        {proto::varint(1, ~0ull), "08 " + minus_one_10},
        {proto::text(1, std::string(200, 'x')).substr(0, 3), "0a c8 01"},
        {proto::Hello{}.encode(), "0a 00 10 01"},
        {proto::Hello{"tok"}.encode(), "0a 03 74 6f 6b 10 01"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_hex(c.got), to_hex(hex(c.want)));
}

// The reading discipline, checked through records that have the kinds in
// question: VideoInfo (u32, text), Stats (i32, i64) and DirEntry.
TEST(ProtoReading, DamagedAndUnknownFieldsFollowOneDiscipline) {
    struct Case {
        const char* what;
        std::string payload;
        uint32_t width, height;
        std::string codec;
    };
    const Case cases[] = {
        {"plain", hex("08 80 0f 10 b8 08 22 04") + "h264", 1920, 1080, "h264"},
        {"-1 as ten bytes in a u32", hex("08 " + minus_one_10), 4294967295u, 0, ""},
        {"later occurrence wins", hex("08 01 08 02 22 01 61 22 01 62"), 2, 0, "b"},
        {"payload ends inside a value: 0, earlier kept", hex("10 05 08 80 80"), 0, 5, ""},
        {"payload ends inside a key: earlier kept", hex("08 07 80"), 7, 0, ""},
        {"wire type 1 ends decoding", hex("08 07 09 00 00 00 00 00 00 00 00 10 05"), 7, 0, ""},
        {"wire type 3 ends decoding", hex("08 07 0b 10 05"), 7, 0, ""},
        {"wire type 4 ends decoding", hex("08 07 0c 10 05"), 7, 0, ""},
        {"wire type 6 ends decoding", hex("08 07 0e 10 05"), 7, 0, ""},
        {"wire type 7 ends decoding", hex("08 07 0f 10 05"), 7, 0, ""},
        {"unknown fields skipped", hex("28 96 01 35 01 02 03 04 3a 02 ff ff 08 09"), 9, 0, ""},
        {"wanted field, wrong wire type, skipped",
         hex("0a 02 08 05 25 01 02 03 04 10 03"), 0, 3, ""},
        {"length past the end: its bytes read as fields", hex("3a 7f 08 05 10 06"), 5, 6, ""},
        {"text past the end is empty and still replaces", hex("22 01 61 22 05 62"), 0, 0, ""},
        {"overlong varint reads 0 and reading goes on after ten bytes",
         hex("08 ff ff ff ff ff ff ff ff ff ff 10 04"), 0, 4, ""},
        {"key longer than ten bytes ends decoding",
         hex("08 03 ff ff ff ff ff ff ff ff ff ff 10 04"), 3, 0, ""},
        {"fixed32 cut short skips nothing", hex("08 01 2d 10 02"), 1, 2, ""},
        {"field number above 2^32 is cut to its low 32 bits",
         hex("88 80 80 80 80 01 05"), 5, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto v = proto::decode_video_info(c.payload);
        EXPECT_EQ(v.width, c.width);
        EXPECT_EQ(v.height, c.height);
        EXPECT_EQ(v.codec, c.codec);
    }
}

TEST(ProtoReading, SignedValuesAndInvalidUtf8) {
    auto s = proto::Stats::decode(hex("20 " + minus_one_10 + " 28 " + minus_one_10));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->display, -1);
    EXPECT_EQ(s->last_frame_ms, -1);

    struct Case {
        std::string in;
        std::string out;
    };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain 中文", "plain 中文"},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xE4\xB8", R},                         // cut short: one replacement for the prefix
        {"\xE4\xB8" "a", R + "a"},
        {"\xC0\x80", R + R},                     // never-valid lead bytes, one each
        {"\xED\xA0\x80", R + R + R},             // surrogate: E D then out-of-range byte
        {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
        {"\xF4\x90\x80\x80", R + R + R + R},     // above U+10FFFF
        {"\xE0\x80\x80", R + R + R},             // overlong form
        {"\xF0\x9F\x98", R},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::lossy_utf8(c.in), c.out) << to_hex(c.in);
        auto e = proto::decode_dir_entry(proto::text(1, c.in));
        EXPECT_EQ(e.name, c.out);
    }
}

TEST(ProtoReading, FloatNeedsFourBytes) {
    std::string four = f32(1, 9.81f).substr(1);
    proto::Reader r(four);
    auto v = r.f32();
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, 9.81f);
    EXPECT_TRUE(r.at_end());

    proto::Reader short_one(four.substr(0, 3));
    EXPECT_FALSE(short_one.f32());
    EXPECT_EQ(short_one.position(), 0u);
}

TEST(ProtoSmallDecoders, AckAndTextTakeTheFirstOccurrence) {
    struct AckCase {
        std::string payload;
        bool ok;
    };
    const AckCase acks[] = {
        {hex("08 01"), true},
        {hex("08 02"), true},
        {"", false},
        {hex("08 00"), false},
        {hex("12 01 61 08 01"), true},        // field 2 first, then ok
        {hex("08 00 08 01"), false},          // first occurrence decides
        {hex("0a 01 01 08 01"), true},        // field 1 with another wire type is skipped
        {hex("08 80"), false},                // cut short
        {hex("09 00 08 01"), false},          // a stop before field 1
        {hex("12 01 61"), false},
    };
    for (const auto& c : acks) EXPECT_EQ(proto::decode_ack(c.payload), c.ok) << to_hex(c.payload);

    struct TextCase {
        std::string payload;
        uint32_t field;
        std::string text;
    };
    const TextCase texts[] = {
        {hex("0a 01 61 0a 01 62"), 1, "a"},
        {hex("08 05 0a 01 61"), 1, "a"},
        {hex("08 01 12 02 2f 74"), 2, "/t"},
        {hex("08 01"), 2, ""},
        {hex("0a 09 61 0a 01 62"), 1, ""},     // first occurrence runs past the end
        {hex("0a"), 1, ""},                    // ends inside the length
        {"", 1, ""},
    };
    for (const auto& c : texts) {
        EXPECT_EQ(proto::decode_text_at(c.payload, c.field), c.text) << to_hex(c.payload);
    }
    EXPECT_EQ(proto::decode_text(hex("0a 01 61 0a 01 62")), "a");
}

TEST(ProtoRecords, StatsDecodeRefusesOnlyAnEmptyOrKeylessPayload) {
    EXPECT_FALSE(proto::Stats::decode(""));
    EXPECT_FALSE(proto::Stats::decode(hex("80")));
    EXPECT_FALSE(proto::Stats::decode(hex("ff ff ff ff ff ff ff ff ff ff 01")));

    auto zeros = proto::Stats::decode(hex("09 01 02 03 04 05 06 07 08 08 05"));
    ASSERT_TRUE(zeros);
    EXPECT_EQ(zeros->frames, 0u);

    std::string full = proto::varint(1, 100) + proto::varint(2, 5000000) + proto::varint(3, 2) +
                       proto::varint(4, 3) + proto::varint(5, 1234) + proto::varint(6, 900) + hex("80");
    auto s = proto::Stats::decode(full);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->frames, 100u);
    EXPECT_EQ(s->bytes, 5000000u);
    EXPECT_EQ(s->clients, 2u);
    EXPECT_EQ(s->display, 3);
    EXPECT_EQ(s->last_frame_ms, 1234);
    EXPECT_EQ(s->kbps, 900u);
}

TEST(ProtoRecords, ListingWithEntries) {
    std::string dir = proto::text(1, "Download") + proto::varint(2, 1) + proto::varint(4, 1) +
                      proto::varint(5, 1700000000) + proto::varint(6, 1700000100);
    std::string file = proto::text(1, "a.txt") + proto::varint(3, 12345) + proto::varint(6, 7);
    // The bad wire type ends only this entry; it is still appended.
    std::string damaged = proto::text(1, "half") + hex("09") + proto::varint(3, 99);
    std::string payload = proto::text(1, dir) + proto::text(1, file) + proto::text(1, "") +
                          proto::text(1, damaged) + proto::varint(2, 10) + proto::varint(3, 20) +
                          proto::varint(4, 77) + proto::text(5, "/storage/emulated/0") +
                          proto::text(6, "");
    auto l = proto::decode_listing(payload);
    ASSERT_EQ(l.entries.size(), 4u);
    EXPECT_EQ(l.entries[0].name, "Download");
    EXPECT_TRUE(l.entries[0].is_dir);
    EXPECT_TRUE(l.entries[0].writable);
    EXPECT_EQ(l.entries[0].birth, 1700000000u);
    EXPECT_EQ(l.entries[0].modified, 1700000100u);
    EXPECT_EQ(l.entries[1].name, "a.txt");
    EXPECT_FALSE(l.entries[1].is_dir);
    EXPECT_EQ(l.entries[1].size, 12345u);
    EXPECT_EQ(l.entries[2].name, "");
    EXPECT_EQ(l.entries[3].name, "half");
    EXPECT_EQ(l.entries[3].size, 0u);
    EXPECT_EQ(l.used, 10u);
    EXPECT_EQ(l.total, 20u);
    EXPECT_EQ(l.path, "/storage/emulated/0");
    EXPECT_EQ(l.error, "");

    // An entry whose length runs past the end adds nothing; reading goes on
    // after its length.
    auto cut = proto::decode_listing(hex("0a 40 10 05"));
    EXPECT_TRUE(cut.entries.empty());
    EXPECT_EQ(cut.used, 5u);

    auto failed = proto::decode_listing(proto::text(1, file) + proto::text(6, "权限不足"));
    EXPECT_EQ(failed.error, "权限不足");
    EXPECT_EQ(failed.entries.size(), 1u);
}

TEST(ProtoRecords, ChunkBothWaysGiveTheSameRecord) {
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    struct Case {
        const char* what;
        std::string payload;
        std::string data;
        uint64_t offset, total;
        bool eof;
        std::string error;
    };
    const Case cases[] = {
        {"full", proto::text(1, data) + proto::varint(2, 262144) + proto::varint(3, 562144) +
                     proto::varint(4, 1),
         data, 262144, 562144, true, ""},
        {"data after the numbers", proto::varint(2, 5) + proto::text(1, "xyz"), "xyz", 5, 0, false, ""},
        {"later data replaces", proto::text(1, "old") + proto::text(1, "new"), "new", 0, 0, false, ""},
        {"data past the end is empty and replaces", proto::text(1, "old") + hex("0a 05 61"), "", 0, 0,
         false, ""},
        {"error", proto::text(5, "没有这个文件"), "", 0, 0, false, "没有这个文件"},
        {"empty", "", "", 0, 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto viewed = proto::decode_chunk(std::string_view(c.payload));
        auto moved = proto::decode_chunk(std::string(c.payload));
        for (const auto* k : {&viewed, &moved}) {
            EXPECT_TRUE(k->data == c.data);
            EXPECT_EQ(k->offset, c.offset);
            EXPECT_EQ(k->total, c.total);
            EXPECT_EQ(k->eof, c.eof);
            EXPECT_EQ(k->error, c.error);
        }
    }
}

TEST(ProtoRecords, AppsAppOpsAndSms) {
    std::string app1 = proto::text(1, "com.a/.Main") + proto::text(2, "相机") +
                       proto::varint(3, 0xAB123456) + proto::text(4, "\x89PNG"s);
    std::string app2 = proto::text(2, "仅标签");
    auto apps = proto::decode_apps(proto::text(1, app1) + proto::varint(2, 1) + proto::text(1, app2));
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].component, "com.a/.Main");
    EXPECT_EQ(apps[0].label, "相机");
    EXPECT_EQ(apps[0].red(), 0x12);
    EXPECT_EQ(apps[0].green(), 0x34);
    EXPECT_EQ(apps[0].blue(), 0x56);
    EXPECT_EQ(apps[0].icon, "\x89PNG"s);
    EXPECT_EQ(apps[1].component, "");
    EXPECT_EQ(apps[1].label, "仅标签");

    std::string use1 = proto::text(1, "CAMERA") + proto::varint(2, 0) + proto::varint(3, 1700000000123) +
                       proto::varint(4, 5000);
    std::string use2 = proto::text(1, "RECORD_AUDIO") + proto::varint(2, 1);
    std::string pkg = proto::text(1, "com.a") + proto::text(2, use1) + proto::text(2, use2);
    auto ops = proto::decode_appops(proto::text(1, pkg) + proto::text(1, proto::text(1, "com.b")));
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].package, "com.a");
    ASSERT_EQ(ops[0].ops.size(), 2u);
    EXPECT_EQ(ops[0].ops[0].name, "CAMERA");
    EXPECT_EQ(ops[0].ops[0].time_ms, 1700000000123u);
    EXPECT_EQ(ops[0].ops[0].duration_ms, 5000u);
    EXPECT_EQ(ops[0].ops[1].name, "RECORD_AUDIO");
    EXPECT_EQ(ops[0].ops[1].mode, 1u);
    EXPECT_EQ(ops[1].package, "com.b");
    EXPECT_TRUE(ops[1].ops.empty());

    std::string sms = proto::varint(1, 1700000000000) + proto::text(2, "10086") +
                      proto::text(3, "验证码 123456") + proto::varint(4, 9);
    auto one = proto::decode_sms_event(sms);
    EXPECT_EQ(one.time, 1700000000000);
    EXPECT_EQ(one.sender, "10086");
    EXPECT_EQ(one.body, "验证码 123456");
    EXPECT_EQ(one.extra, 9u);

    auto recent = proto::decode_sms_recent(proto::text(2, sms) + proto::text(2, "") + proto::text(1, sms));
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].sender, "10086");
    EXPECT_EQ(recent[1].sender, "");
    EXPECT_TRUE(proto::decode_sms_recent(proto::text(1, sms)).empty());
}

TEST(ProtoRecords, SysAndCaps) {
    std::string payload = proto::varint(1, 37) + proto::varint(2, 10) + proto::varint(2, 90) +
                          proto::text(2, hex("05 06")) +  // a packed block is skipped
                          proto::varint(3, 8000000000) + proto::varint(4, 3000000000) +
                          proto::varint(5, 1) + proto::varint(6, 2) + proto::varint(7, 128000000000) +
                          proto::varint(8, 64000000000) + proto::varint(9, 12) + proto::varint(10, 3650) +
                          proto::varint(11, 7200) + proto::text(12, "Adreno 650") +
                          proto::text(1, "x");  // wrong wire type for field 1: skipped
    auto s = proto::decode_sys(payload);
    EXPECT_EQ(s.cpu, 37u);
    EXPECT_EQ(s.cores, (std::vector<uint32_t>{10, 90}));
    EXPECT_EQ(s.mem_total, 8000000000u);
    EXPECT_EQ(s.mem_available, 3000000000u);
    EXPECT_EQ(s.extra5, 1u);
    EXPECT_EQ(s.extra6, 2u);
    EXPECT_EQ(s.disk_total, 128000000000u);
    EXPECT_EQ(s.disk_used, 64000000000u);
    EXPECT_EQ(s.gpu, 12u);
    EXPECT_EQ(s.temp_centi, 3650u);
    EXPECT_EQ(s.uptime, 7200u);
    EXPECT_EQ(s.gpu_name, "Adreno 650");
    EXPECT_TRUE(proto::decode_sys(proto::varint(1, 5)).cores.empty());

    auto c = proto::decode_caps(proto::varint(1, 0x1003) + proto::text(2, "版本 3") + hex("12 09 61"));
    EXPECT_EQ(c.bits, 0x1003u);
    EXPECT_EQ(c.lines, (std::vector<std::string>{"版本 3", ""}));
    EXPECT_EQ(proto::CAPABILITY_NAMES[12], "定位");
}

// A reader keeps as many entries as a phone can have: a reply of more is
// refused whole, at the first entry past the bound, whatever its size.
TEST(ProtoRecords, ListRepliesAreReadWithinTheirBounds) {
    auto times = [](const std::string& field, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += field;
        return out;
    };
    const proto::Bounds b{.apps = 3, .dir_entries = 3, .packages = 3, .ops = 3, .sms = 3, .lines = 3, .cores = 3};
    const std::string app = proto::text(1, proto::text(2, "标签")), empty_app = proto::text(1, "");
    const std::string op = proto::text(2, proto::text(1, "CAMERA"));
    const std::string sms = proto::text(2, proto::text(2, "10086")), line = proto::text(2, "行");
    const std::string entry = proto::text(1, proto::text(1, "a.jpg")), core = proto::varint(2, 50);
    struct Case {
        const char* what;
        std::function<std::optional<size_t>(const std::string&)> count;  // entries kept, none when refused
        std::string within, over;
    };
    const Case cases[] = {
        {"apps", [&](const std::string& p) { return count_of(proto::decode_apps_within(p, b)); },
         times(app, 2) + empty_app, times(empty_app, 4)},
        {"folder entries", [&](const std::string& p) {
             auto l = proto::decode_listing_within(p, b);
             return l ? std::optional(l->entries.size()) : std::nullopt;
         },
         times(entry, 3) + proto::text(6, "x"), times(entry, 4)},
        {"packages", [&](const std::string& p) { return count_of(proto::decode_appops_within(p, b)); },
         times(proto::text(1, proto::text(1, "com.a")), 3), times(proto::text(1, ""), 4)},
        {"uses over all packages",
         [&](const std::string& p) -> std::optional<size_t> {
             auto packages = proto::decode_appops_within(p, b);
             if (!packages) return std::nullopt;
             size_t uses = 0;
             for (const auto& package : *packages) uses += package.ops.size();
             return uses;
         },
         proto::text(1, times(op, 2)) + proto::text(1, op), proto::text(1, times(op, 2)) + proto::text(1, times(op, 2))},
        {"messages", [&](const std::string& p) { return count_of(proto::decode_sms_recent_within(p, b)); },
         times(sms, 3) + proto::text(1, "not one"), times(proto::text(2, ""), 4)},
        {"description lines", [&](const std::string& p) {
             auto c = proto::decode_caps_within(p, b);
             return c ? std::optional(c->lines.size()) : std::nullopt;
         },
         proto::varint(1, 7) + times(line, 3), times(proto::text(2, ""), 4)},
        {"cores", [&](const std::string& p) {
             auto s = proto::decode_sys_within(p, b);
             return s ? std::optional(s->cores.size()) : std::nullopt;
         },
         times(core, 3), times(core, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.count(c.within), 3u);
        EXPECT_EQ(c.count(c.over), std::nullopt);
    }
    // The bounds a reader keeps by default take a record of 16 MiB of empty
    // entries, 8 million of them, for what it is.
    const std::string flood = times(proto::text(2, ""), (16u << 20) / 2 - 1);
    EXPECT_FALSE(proto::decode_sms_recent_within(flood));
    EXPECT_FALSE(proto::decode_caps_within(flood));
    EXPECT_FALSE(proto::decode_appops_within(times(proto::text(1, ""), (16u << 20) / 2 - 1)));
    EXPECT_EQ(proto::decode_sms_recent(times(proto::text(2, ""), 5)).size(), 5u) << "unbounded where asked";
}

TEST(ProtoRecords, StreamEvents) {
    auto sensor_body = proto::text(1, "accel 加速度计") + f32(2, 1.0f) + f32(2, 9.81f) +
                       proto::varint(2, 3) +  // a reading must be a float: skipped
                       proto::varint(3, 42);
    auto e = proto::decode_stream(proto::varint(1, 1) + proto::text(2, sensor_body));
    ASSERT_TRUE(e);
    auto& sensor = std::get<proto::SensorEvent>(e->body);
    EXPECT_EQ(sensor.name, "accel 加速度计");
    EXPECT_EQ(sensor.values, (std::vector<float>{1.0f, 9.81f}));
    EXPECT_EQ(sensor.extra, 42u);

    // The body may come before the kind; a float cut short is not a reading.
    auto cut = proto::decode_stream(proto::text(2, f32(2, 2.5f) + f32(2, 3.5f).substr(0, 3)) +
                                    proto::varint(1, 1));
    ASSERT_TRUE(cut);
    EXPECT_EQ(std::get<proto::SensorEvent>(cut->body).values, (std::vector<float>{2.5f}));

    auto battery_body = proto::varint(1, 80) + proto::varint(2, 1) + proto::varint(3, 4) +
                        proto::varint(4, 315) + proto::varint(5, 1) + proto::varint(6, 1) +
                        proto::varint(7, 1) + proto::varint(8, 5);
    auto b = proto::decode_stream(proto::varint(1, 2) + proto::text(2, battery_body));
    ASSERT_TRUE(b);
    auto& battery = std::get<proto::BatteryEvent>(b->body);
    EXPECT_EQ(battery.level, 80u);
    EXPECT_EQ(battery.extra3, 4u);
    EXPECT_EQ(battery.temp_deci, 315u);
    EXPECT_TRUE(battery.charging);
    EXPECT_EQ(battery.extra8, 5u);

    auto f = proto::decode_stream(proto::varint(1, 3) + proto::text(2, proto::text(1, "com.a/.Main")));
    ASSERT_TRUE(f);
    EXPECT_EQ(std::get<proto::ForegroundEvent>(f->body).component, "com.a/.Main");

    auto no_body = proto::decode_stream(proto::varint(1, 2));
    ASSERT_TRUE(no_body);
    EXPECT_EQ(std::get<proto::BatteryEvent>(no_body->body).level, 0u);

    EXPECT_FALSE(proto::decode_stream(proto::varint(1, 4) + proto::text(2, battery_body)));
    EXPECT_FALSE(proto::decode_stream(""));
}

TEST(ProtoRecords, DocumentsAndVideoInfo) {
    auto d = proto::decode_doc_info(proto::varint(1, 2) + proto::text(2, "x") + proto::varint(3, 12) +
                                    proto::varint(4, 800) + proto::varint(5, 600) + proto::varint(6, 6) +
                                    proto::varint(7, 7) + proto::varint(8, 123456) +
                                    proto::text(9, "无法打开") + proto::varint(9, 1));
    EXPECT_EQ(d.kind, 2u);
    EXPECT_EQ(d.extra_text, "x");
    EXPECT_EQ(d.pages, 12u);
    EXPECT_EQ(d.width, 800u);
    EXPECT_EQ(d.height, 600u);
    EXPECT_EQ(d.extra6, 6u);
    EXPECT_EQ(d.extra7, 7u);
    EXPECT_EQ(d.size, 123456u);
    EXPECT_EQ(d.error, "无法打开");

    auto p = proto::decode_page_image(proto::text(1, "\xFF\xD8jpeg"s) + proto::varint(2, 1000) +
                                      proto::varint(3, 1414) + proto::varint(4, 4) + proto::varint(5, 5));
    EXPECT_EQ(p.image, "\xFF\xD8jpeg"s);  // bytes, not text: no replacement
    EXPECT_EQ(p.width, 1000u);
    EXPECT_EQ(p.height, 1414u);
    EXPECT_EQ(p.extra4, 4u);
    EXPECT_EQ(p.extra5, 5u);
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(proto::decode_page_image(proto::varint(2, 3)).image, "");
    EXPECT_EQ(proto::decode_page_image(proto::text(6, "渲染失败")).error, "渲染失败");

    auto v = proto::decode_video_info(proto::varint(1, 1080) + proto::varint(2, 2400) +
                                      proto::varint(3, 60) + proto::text(4, "h264"));
    EXPECT_EQ(v.width, 1080u);
    EXPECT_EQ(v.height, 2400u);
    EXPECT_EQ(v.fps, 60u);
    EXPECT_EQ(v.codec, "h264");
}
