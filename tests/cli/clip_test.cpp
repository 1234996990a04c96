// The phone clipboard: the clipboard tool over adb against the simulated
// phone, the paste echo guard, and the sync's phone reads and writes through
// the session service with the tool as the write fallback.

#include "clipboard/clip.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/storage.hpp"

#include "clipboard/clipsync.hpp"
#include "session/ime.hpp"
#include "support/session_sim.hpp"
#include "support/sim_world.hpp"

namespace {

std::string slurp(const std::filesystem::path& p) { return storage::read_at(p).value_or(""); }

}  // namespace

TEST(ClipTool, CommandsAndOutputs) {
    EXPECT_EQ(clip::command("get"), "CLASSPATH=/data/local/tmp/vorn-server.dex app_process /system/bin vorn.ClipTool get");
    EXPECT_EQ(clip::set_verb("it's"), "set 'it'\\''s'");
    EXPECT_EQ(clip::set_verb(""), "set ''");

    struct Case {
        std::string output;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"hello\r\n\n", "hello"},
        {"spaces  \n", "spaces  "},
        {"", ""},
        {"a NullPointerException b", std::nullopt},
        {"the text says Exception\n", std::nullopt},
        {"clipboard unavailable\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(clip::judge(c.output), c.text) << c.output;
}

class ClipOnPhone : public ::testing::Test {
protected:
    session_test::SettingsScope settings;
    simtest::SimWorld world;
    simtest::SimPhone phone = world.add_phone("CLIP1");

    std::string clipboard() { return slurp(phone.state("clipboard.txt")); }
};

TEST_F(ClipOnPhone, TextsReachThePhoneVerbatimAndComeBack) {
    for (const std::string text : {"plain", "it's a 'quoted' text", "-n leading dash", "two\nlines", "$(touch x) `y`",
                                   "你好 😀", "trailing spaces  "}) {
        ASSERT_TRUE(clip::write(phone.serial, text)) << text;
        EXPECT_EQ(clipboard(), text);
        EXPECT_EQ(clip::read(phone.serial), text);
    }
    EXPECT_FALSE(std::filesystem::exists(phone.tmp() / "x"));

    ASSERT_TRUE(clip::write(phone.serial, "ends in breaks\n\r\n"));
    EXPECT_EQ(clip::read(phone.serial), "ends in breaks");

    ASSERT_TRUE(clip::write(phone.serial, "confirmed"));
    EXPECT_TRUE(clip::read_after_write(phone.serial, "confirmed"));

    ASSERT_TRUE(clip::clear(phone.serial));
    EXPECT_EQ(clipboard(), "");
    EXPECT_EQ(clip::read(phone.serial), std::nullopt);
    // The empty text goes out as '' and can never be confirmed.
    ASSERT_TRUE(clip::write(phone.serial, ""));
    EXPECT_FALSE(clip::read_after_write(phone.serial, ""));
}

TEST_F(ClipOnPhone, FailuresAreNeverSuccess) {
    ASSERT_TRUE(clip::write(phone.serial, "before"));
    for (const char* knob : {"all exception", "all unavailable", "set exception"}) {
        world.set(phone.serial, "knob:clip", knob);
        EXPECT_FALSE(clip::write(phone.serial, "after")) << knob;
        EXPECT_EQ(clipboard(), "before");
    }
    world.set(phone.serial, "knob:clip", "get unavailable");
    EXPECT_EQ(clip::read(phone.serial), std::nullopt);
    EXPECT_TRUE(clip::clear(phone.serial));
    world.clear(phone.serial, "knob:clip");

    // A phone adb does not know, and an adb that cannot start.
    EXPECT_FALSE(clip::write("NO-SUCH-PHONE", "x"));
    world.break_adb();
    EXPECT_FALSE(clip::write(phone.serial, "x"));
    EXPECT_FALSE(clip::clear(phone.serial));
    EXPECT_EQ(clip::read(phone.serial), std::nullopt);
    world.restore_adb();
}

TEST_F(ClipOnPhone, ADeveloperBuildIsPushedOnlyWhenTheSizesDiffer) {
    auto pushes = [&] {
        int n = 0;
        for (const auto& call : world.adb_calls(phone.serial))
            if (std::find(call.begin(), call.end(), "push") != call.end()) ++n;
        return n;
    };
    EXPECT_TRUE(clip::write(phone.serial, "no build"));
    EXPECT_EQ(pushes(), 0);

    const auto build = clip::developer_build();
    ASSERT_EQ(build, settings.home() / "android-vorn/server/build/vorn-server.dex");
    std::filesystem::create_directories(build.parent_path());
    std::ofstream(build) << "dex bytes";
    EXPECT_TRUE(clip::write(phone.serial, "with build"));
    EXPECT_EQ(pushes(), 1);
    EXPECT_EQ(slurp(phone.tmp() / "vorn-server.dex"), "dex bytes");
    EXPECT_EQ(clip::read(phone.serial), "with build");
    EXPECT_EQ(pushes(), 1);
}

TEST_F(ClipOnPhone, OnlyTheLastPasteIsRememberedAndClaimedOnce) {
    ASSERT_TRUE(clip::write_for_paste(phone.serial, "first"));
    ASSERT_TRUE(clip::write_for_paste(phone.serial, "second"));
    EXPECT_FALSE(clip::claim_injected(std::nullopt));
    EXPECT_FALSE(clip::claim_injected(std::string("first")));

    // The sync's next poll sees the paste on the phone and sends nothing back.
    clipsync::Memory memory;
    auto phone_text = clip::read(phone.serial);
    EXPECT_EQ(phone_text, "second");
    EXPECT_EQ(memory.on_poll(std::string("on the computer"), phone_text, clip::claim_injected), clipsync::Step{});
    EXPECT_FALSE(clip::claim_injected(std::string("second")));

    // A failed paste write leaves no mark.
    world.set(phone.serial, "knob:clip", "all exception");
    EXPECT_FALSE(clip::write_for_paste(phone.serial, "third"));
    world.clear(phone.serial, "knob:clip");
    EXPECT_FALSE(clip::claim_injected(std::string("third")));
}

// Typing text the phone cannot take directly goes through the real paste writer.
class ClipSyncOnPhone : public session_test::SessionSim {};

TEST_F(ClipSyncOnPhone, TypedTextIsPastedAndNotSyncedBack) {
    EXPECT_EQ(ime::type_run(phone.serial, std::nullopt, "粘贴的字", clip::write_for_paste), std::nullopt);
    EXPECT_EQ(state("clipboard.txt"), "粘贴的字");
    clipsync::Memory memory;
    EXPECT_EQ(memory.on_poll(std::nullopt, clipsync::phone_clipboard(phone.serial), clip::claim_injected),
              clipsync::Step{});
}

TEST_F(ClipSyncOnPhone, ThePhoneIsReadThroughTheServiceAndWrittenWithAFallback) {
    EXPECT_EQ(clipsync::phone_clipboard(phone.serial), std::nullopt);  // empty clipboard
    ASSERT_TRUE(clipsync::write_phone_clipboard(phone.serial, "through the service"));
    EXPECT_EQ(state("clipboard.txt"), "through the service");
    EXPECT_EQ(clipsync::phone_clipboard(phone.serial), "through the service");
    auto tool_runs = [&] {
        int n = 0;
        for (const auto& call : world.adb_calls(phone.serial))
            for (const auto& word : call) n += word.find("vorn.ClipTool") != std::string::npos;
        return n;
    };
    EXPECT_EQ(tool_runs(), 0);

    // The service refuses the session: the clipboard tool takes the write.
    std::ofstream(phone.dir / "knobs/refuse") << "rpc\n";
    ASSERT_TRUE(clipsync::write_phone_clipboard(phone.serial, "through the tool"));
    EXPECT_EQ(state("clipboard.txt"), "through the tool");
    EXPECT_EQ(tool_runs(), 1);

    // Both ways fail: failure. Reading has no fallback.
    world.set(phone.serial, "knob:clip", "all unavailable");
    EXPECT_FALSE(clipsync::write_phone_clipboard(phone.serial, "lost"));
    EXPECT_EQ(state("clipboard.txt"), "through the tool");
    EXPECT_EQ(clipsync::phone_clipboard(phone.serial), std::nullopt);
    EXPECT_EQ(tool_runs(), 2);
}
