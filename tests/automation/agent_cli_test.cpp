// Automation words through the real vorn-client binary against the simulated
// phone: one process per command, as scripts run it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/json.hpp"
#include "base/proc.hpp"
#include "support/sim_world.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class AgentCli : public ::testing::Test {
protected:
    AgentCli() {
        char tmpl[] = "/tmp/vorn-agent-cli-XXXXXX";
        home_ = ::mkdtemp(tmpl);
    }
    ~AgentCli() override {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    // The binary with a private home; with no display a word that fell
    // through to the desktop fails at once instead of opening a window.
    proc::Output client(std::vector<std::string> args) {
        args.insert(args.begin(), VORN_CLIENT_BIN);
        return proc::run(args, {.timeout = 60s,
                                .env = {"HOME=" + home_.string(), "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",
                                        "ANDROID_VORN_CONFIG=", "ANDROID_VORN_DATA=", "DISPLAY=", "WAYLAND_DISPLAY=",
                                        "SDL_VIDEODRIVER=x11"}});
    }
    json::Value answer_of(const proc::Output& out) {
        EXPECT_TRUE(out.out.ends_with("}\n")) << out.out << out.err;
        return json::parse(out.out).value();
    }
    std::vector<std::string> input_log() { return w.log_lines(phone.serial, "input"); }

    fs::path home_;
    simtest::SimWorld w;
    simtest::SimPhone phone = w.add_phone("CLI1");
};

}  // namespace

TEST_F(AgentCli, TouchAndTextReachThePhone) {
    struct Case {
        std::vector<std::string> args;
        std::string out;     // standard output, exactly
        std::string logged;  // the last line of input.log
    };
    const Case cases[] = {
        {{"--tap", "540", "1200", "--json"},
         "{\n  \"ok\": true,\n  \"x\": 540,\n  \"y\": 1200,\n  \"display\": 0\n}\n",
         "tap 540 1200"},
        {{"--display", "2", "--tap", "540", "1200"}, "已点击 540,1200\n", "-d 2 tap 540 1200"},
        {{"--text", "it's a test; ls"}, "已输入 15 个字符\n", "text it's%sa%stest;%sls"},
        {{"--key", "back", "--serial", "CLI1"}, "已按键 back（4）\n", "keyevent 4"},
    };
    for (const auto& c : cases) {
        auto out = client(c.args);
        EXPECT_EQ(out.status, 0) << c.args[0] << out.err;
        EXPECT_EQ(out.out, c.out);
        ASSERT_FALSE(input_log().empty());
        EXPECT_EQ(input_log().back(), c.logged);
    }
    EXPECT_EQ(w.state(phone.serial, "focused_text"), "it's a test; ls");

    auto bad = client({"--key", "jump"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(bad.out.starts_with("不认识的按键 jump；")) << bad.out;
}

TEST_F(AgentCli, GuardedSwitchThroughDryRunAndToken) {
    auto dry = client({"--svc", "wifi", "enable", "--dry-run", "--json"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    auto token = *answer_of(dry).get("confirm")->as_string();
    EXPECT_EQ(token.size(), 16u);
    EXPECT_EQ(w.state(phone.serial, "wifi_enabled"), "");
    auto refused = client({"--svc", "wifi", "enable"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "这是不可逆动作：先加 --dry-run 拿 token，再带 --confirm " + token + " 执行（wifi）\n");
    // The key behind the token is the user's own and private.
    struct stat st {};
    ASSERT_EQ(::stat((home_ / ".local/share/android-vorn/confirm.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A token anyone could compute from the command alone is refused.
    auto plain = client({"--svc", "wifi", "enable", "--confirm", "99074faf2774b86d"});
    EXPECT_EQ(plain.status, 2);
    EXPECT_EQ(plain.out, refused.out);
    EXPECT_EQ(w.state(phone.serial, "wifi_enabled"), "");

    auto done = client({"--svc", "wifi", "enable", "--confirm", token});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "wifi → enable\n");
    EXPECT_EQ(w.state(phone.serial, "wifi_enabled"), "1\n");

    // Every call, the refusal included, is in the private home's audit log.
    auto tail = answer_of(client({"--audit-tail", "--json"}));
    const auto& entries = *tail.get("entries")->as_array();
    ASSERT_EQ(entries.size(), 4u);
    const bool ok[] = {true, false, false, true};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(*entries[i].get("verb")->as_string(), "--svc");
        EXPECT_EQ(*entries[i].get("ok")->as_bool(), ok[i]);
        EXPECT_EQ(*entries[i].get("serial")->as_string(), phone.serial);
        EXPECT_EQ(json::to_text(*entries[i].get("args")), json::to_text(json::Array{"wifi", "enable"}));
    }
    EXPECT_TRUE(tail.get("log_path")->as_string()->starts_with(home_.string()));

    // This phone's token confirms nothing on another phone, nor another command here.
    auto other = w.add_phone("CLI2");
    const std::vector<std::string> wrongs[] = {{"--svc", "wifi", "disable", "--serial", "CLI2"}, {"--svc", "wifi", "disable", "--serial", "CLI1"}};
    const std::string disable = *answer_of(client({"--svc", "wifi", "disable", "--serial", "CLI1", "--dry-run", "--json"}))
                                     .get("confirm")
                                     ->as_string();
    for (auto args : wrongs) {
        args.insert(args.end(), {"--confirm", args[4] == "CLI1" ? token : disable});
        auto r = client(args);
        EXPECT_EQ(r.status, 2) << args[4];
        EXPECT_TRUE(r.out.starts_with("这是不可逆动作：")) << r.out;
    }
    EXPECT_EQ(w.state(phone.serial, "wifi_enabled"), "1\n");
    EXPECT_EQ(w.state(other.serial, "wifi_enabled"), "");
}

TEST_F(AgentCli, AStalledPhoneShellEndsTheCommandWithItsFailure) {
    // The phone's input tool never returns: the run is ended at its time
    // limit (a few seconds) and the command fails instead of hanging.
    w.set(phone.serial, "knob:hang", "^shell input");
    auto out = client({"--tap", "540", "1200", "--json"});
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.status, 1) << out.err;
    auto v = answer_of(out);
    EXPECT_EQ(*v.get("error")->get("code")->as_string(), "TAP_FAILED");
    EXPECT_TRUE(v.get("error")->get("message")->as_string()->starts_with("adb 没有应答")) << out.out;
}
