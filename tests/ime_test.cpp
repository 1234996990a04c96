#include "ime.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const ime::Instant T0 = ime::Instant{} + 1h;

}  // namespace

TEST(ImeComposition, KeyTextWaitsAndYieldsToTheInputMethod) {
    // Key text 30 ms after a commit is the commit's echo; 70 ms after, it is typed 50 ms later.
    ime::Composition c;
    c.on_commit(T0);
    EXPECT_FALSE(c.queue_raw("x", T0 + 30ms));
    EXPECT_TRUE(c.pending.empty());
    EXPECT_TRUE(c.queue_raw("a", T0 + 70ms));
    EXPECT_TRUE(c.queue_raw("b", T0 + 80ms));  // the wait restarts with each key
    EXPECT_EQ(c.take_ready(T0 + 120ms), std::nullopt);
    EXPECT_EQ(c.take_ready(T0 + 130ms), "ab");
    EXPECT_EQ(c.take_ready(T0 + 200ms), std::nullopt);

    // A pre-edit 20 ms after a key drops that key; nothing is released while it shows.
    ime::Composition d;
    EXPECT_TRUE(d.queue_raw("n", T0));
    d.on_preedit("ni");
    EXPECT_EQ(d.overlay(), ime::Preedit{"ni"});
    EXPECT_FALSE(d.queue_raw("i", T0 + 20ms));
    EXPECT_EQ(d.take_ready(T0 + 1s), std::nullopt);
    d.on_preedit("");  // the pre-edit ends without a commit
    EXPECT_EQ(d.overlay(), std::nullopt);
    EXPECT_TRUE(d.queue_raw("k", T0 + 1s));
    EXPECT_EQ(d.take_ready(T0 + 1s + 50ms), "k");

    // An empty pre-edit leaves waiting key text alone; a commit clears everything.
    ime::Composition e;
    EXPECT_TRUE(e.queue_raw("q", T0));
    e.on_preedit("");
    EXPECT_EQ(e.take_ready(T0 + 50ms), "q");
    EXPECT_TRUE(e.queue_raw("r", T0 + 1s));
    e.on_preedit("中");
    e.on_commit(T0 + 1s + 10ms);
    EXPECT_EQ(e.overlay(), std::nullopt);
    EXPECT_EQ(e.take_ready(T0 + 2s), std::nullopt);
    EXPECT_EQ(e.committed_at, T0 + 1s + 10ms);
}

TEST(ImeSink, AsksForTheInputMethodOnlyWhenActiveAndFirst) {
    ime::Sink sink{ime::Preedit{"zh"}, {10, 20, 2, 24}, true};
    EXPECT_EQ(sink.request(false), (ime::Sink::Request{{10, 20, 2, 24}, ime::Preedit{"zh"}}));
    EXPECT_EQ(sink.request(true), std::nullopt);
    sink.active = false;
    EXPECT_EQ(sink.request(false), std::nullopt);
}

TEST(ImeBridge, BroadcastLinesAndBase64) {
    struct Case {
        std::string text, encoded;
    };
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"你好", "5L2g5aW9"}, {"\xff\xfe\xfd", "//79"}, {"a+b/c", "YStiL2M="},
    };
    for (const auto& c : cases) EXPECT_EQ(ime::base64(c.text), c.encoded) << c.text;

    EXPECT_EQ(ime::commit_command("你好"), "am broadcast -a vorn.ime.COMMIT --es b64 5L2g5aW9");
    EXPECT_EQ(ime::delete_command(0, false), "am broadcast -a vorn.ime.DELETE --ei count 1 ");
    EXPECT_EQ(ime::delete_command(3, true), "am broadcast -a vorn.ime.DELETE --ei count 3 --ez forward true");
}

TEST(ImeTyping, TextsChooseTheirPathAndTraceOnlyTheirLength) {
    struct Case {
        std::string text;
        ime::TypePath path;
    };
    const Case cases[] = {
        {"", ime::TypePath::Ignore},
        {"\n", ime::TypePath::Ignore},
        {"\t\r\x7f", ime::TypePath::Ignore},
        {"\xc2\x85", ime::TypePath::Ignore},  // a C1 control
        {"a b~", ime::TypePath::Ascii},
        {" ", ime::TypePath::Ascii},
        {"a\n", ime::TypePath::Other},  // printable, but a line feed is not printable ASCII
        {"中文", ime::TypePath::Other},
        {"café", ime::TypePath::Other},
        {"\xc2\xa0", ime::TypePath::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(ime::type_path(c.text), c.path) << c.text;

    EXPECT_EQ(ime::trace_line("密码 hunter2", 5), "[ime] type 10 chars → display 5\n");
    EXPECT_EQ(ime::trace_line("x", std::nullopt), "[ime] type 1 chars → display none\n");
}
