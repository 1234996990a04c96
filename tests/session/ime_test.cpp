#include "session/ime.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "session/input.hpp"
#include "support/session_sim.hpp"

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

TEST(ImeTyping, TextsChooseTheirPathAndTraceTheText) {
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

    EXPECT_EQ(ime::trace_line("中文 and", 5), "[ime] type \"中文 and\" → display 5\n");
    EXPECT_EQ(ime::trace_line("x\n", std::nullopt), "[ime] type \"x\\n\" → display none\n");
}

// The bridge and typing against the simulated phone with the companion app installed.
class ImeOnPhone : public session_test::SessionSim {
protected:
    const std::string latin = "com.android.inputmethod.latin/.LatinIME";

    void SetUp() override {
        SessionSim::SetUp();
        std::ofstream(phone.state("packages.tsv"), std::ios::app)
            << "vorn.cam\tVorn Cam\t1\t1.0\tuser\t1\t-\t-\t10500\t0\t0\n";
        world.set(phone.serial, "settings:secure:default_input_method", latin);
    }
    std::string phone_ime() { return *ime::current(phone.serial); }
    std::string saved() {
        std::ifstream in(*ime::previous_path());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(ImeOnPhone, EnableAndRestoreLeaveThePhoneAsItWas) {
    ASSERT_EQ(ime::previous_path(), settings.home() / ".android-vorn/ime-before.txt");
    EXPECT_TRUE(ime::bridge_enable(phone.serial));
    EXPECT_TRUE(ime::cached());
    EXPECT_EQ(phone_ime(), ime::COMPANION);
    EXPECT_EQ(saved(), latin + "\n");
    EXPECT_TRUE(ime::bridge_enable(phone.serial));  // already on: the user's choice stays saved
    EXPECT_EQ(saved(), latin + "\n");

    // An adb failure is no input method id and overwrites nothing.
    world.set(phone.serial, "knob:shell.tsv", "^settings get\t1\t\terror: closed\n");
    EXPECT_EQ(ime::current(phone.serial), std::nullopt);
    ime::refresh_async(phone.serial);
    EXPECT_TRUE(wait_for([] { return !ime::cached(); }));
    world.set(phone.serial, "settings:secure:default_input_method", "vorn.cam/.ImeService");
    ime::bridge_enable(phone.serial);
    EXPECT_EQ(saved(), latin + "\n");
    world.clear(phone.serial, "knob:shell.tsv");
    ime::BRIDGE = false;  // so the wait below sees this refresh, not the enable above
    ime::refresh_async(phone.serial);
    EXPECT_TRUE(wait_for([] { return ime::cached(); }));

    EXPECT_TRUE(ime::bridge_restore(phone.serial));
    EXPECT_FALSE(ime::cached());
    EXPECT_EQ(phone_ime(), latin);
    EXPECT_EQ(saved(), latin + "\n");

    // A saved file that is not an input method changes nothing and runs nothing.
    std::ofstream(*ime::previous_path()) << "x; touch /data/local/tmp/pwned\n";
    EXPECT_FALSE(ime::bridge_restore(phone.serial));
    EXPECT_FALSE(std::filesystem::exists(phone.tmp() / "pwned"));
    EXPECT_EQ(phone_ime(), latin);
    std::ofstream(*ime::previous_path()) << " \n";
    EXPECT_FALSE(ime::bridge_restore(phone.serial));
}

TEST_F(ImeOnPhone, OtherTextGoesThroughTheCompanionElseAPaste) {
    std::vector<std::pair<std::string, std::string>> pasted;
    bool clipboard_works = true;
    ime::PasteWriter writer = [&](const std::string& serial, const std::string& text) {
        pasted.emplace_back(serial, text);
        return clipboard_works;
    };

    ASSERT_TRUE(ime::bridge_enable(phone.serial));
    EXPECT_EQ(ime::type_run(phone.serial, 3, "你好", writer), std::nullopt);
    EXPECT_EQ(state("focused_text"), "你好");
    EXPECT_EQ(log("ime").back(), "commit 你好");
    EXPECT_TRUE(ime::delete_text(phone.serial, 0, false));
    EXPECT_EQ(log("ime").back(), "delete 1");
    EXPECT_EQ(state("focused_text"), "你");
    EXPECT_TRUE(pasted.empty());

    ASSERT_TRUE(ime::bridge_restore(phone.serial));
    EXPECT_EQ(ime::type_run(phone.serial, 3, "好", writer), std::nullopt);
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(pasted[0], (std::pair<std::string, std::string>{phone.serial, "好"}));
    EXPECT_EQ(log("input").back(), "-d 3 keycombination 113 50");
    for (const auto& line : log("udp")) EXPECT_EQ(line.find("keycombination"), std::string::npos);

    clipboard_works = false;
    EXPECT_EQ(ime::type_run(phone.serial, 3, "好", writer), "输入法：写手机剪贴板失败，「好」没送进手机");
    EXPECT_EQ(ime::type_run(phone.serial, 3, "\n\t", writer), std::nullopt);
    EXPECT_EQ(pasted.size(), 2u);
}

// Pieces of text typed while the phone is busy with an earlier event (each
// adb call takes 300 ms) join its queue at once and leave after that event
// as one run: Chinese and ASCII together through one broadcast, the input
// method asked once for the run; without the bridge the run is one paste.
// A tap made after the typing lands after it.
TEST_F(ImeOnPhone, TypedPiecesLeaveInOrderAsOneRunAskingTheInputMethodOnce) {
    std::vector<std::string> pasted;
    ime::PasteWriter writer = [&](const std::string&, const std::string& text) {
        pasted.push_back(text);
        return true;
    };
    const std::vector<std::string> pieces = {"中", "文", "测试", " with ", "汉", "字", " and."};
    auto asked = [&] {
        size_t n = 0;
        for (const auto& call : world.adb_calls(phone.serial))
            for (const auto& arg : call) n += arg.find("settings get secure default_input_method") != std::string::npos;
        return n;
    };
    struct Case {
        const char* name;
        bool bridge;
    };
    for (const Case c : {Case{"the companion input method", true}, Case{"a paste", false}}) {
        SCOPED_TRACE(c.name);
        world.clear(phone.serial, "knob:delay_ms");
        if (c.bridge) ASSERT_TRUE(ime::bridge_enable(phone.serial));
        else ASSERT_TRUE(ime::bridge_restore(phone.serial));
        std::ofstream(phone.state("focused_text"), std::ios::trunc);
        pasted.clear();
        world.set(phone.serial, "knob:delay_ms", "300");
        const size_t asked_before = asked(), inputs_before = log("input").size();
        adb::inject(phone.serial, 3, "keyevent 4");
        for (const auto& p : pieces) ime::type_text(phone.serial, 3, p, writer);
        adb::inject(phone.serial, 3, "tap 1 2");
        ASSERT_TRUE(wait_for([&] {
            const auto input = log("input");
            return input.size() > inputs_before && input.back() == "-d 3 tap 1 2";
        })) << state("focused_text");
        EXPECT_EQ(asked() - asked_before, 1u);
        if (c.bridge) {
            EXPECT_EQ(state("focused_text"), "中文测试 with 汉字 and.");
            EXPECT_EQ(log("ime").back(), "commit 中文测试 with 汉字 and.");
            EXPECT_TRUE(pasted.empty());
        } else {
            EXPECT_EQ(pasted, std::vector<std::string>{"中文测试 with 汉字 and."});
            const auto input = log("input");
            ASSERT_GE(input.size(), 2u);
            EXPECT_EQ(input[input.size() - 2], "-d 3 keycombination 113 50");
        }
    }
    world.clear(phone.serial, "knob:delay_ms");
}
