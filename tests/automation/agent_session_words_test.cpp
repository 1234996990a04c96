// The words that need the phone-side service, through the real binary
// against a simulated Wi-Fi phone whose service it boots: virtual displays,
// pictures from their streams, the keep-alive, launches onto a display and
// moving tasks between displays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "base/json.hpp"
#include "media/shot.hpp"
#include "support/client_run.hpp"

using client_test::code_of;
using client_test::number_at;
using client_test::text_at;
namespace fs = std::filesystem;

namespace {

struct Rgb {
    int r, g, b;
};

// The colour the simulated service paints a display of this app with.
Rgb sim_colour(std::string_view app) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : app) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return {int(40 + (h & 0xff) % 160), int(40 + (h >> 8 & 0xff) % 160), int(40 + (h >> 16 & 0xff) % 160)};
}

Rgb pixel(const shot::Picture& p, uint32_t x, uint32_t y) {
    const uint8_t* px = &p.rgba[(size_t(y) * p.width + x) * 4];
    return {px[0], px[1], px[2]};
}

json::Value agent_error(std::string_view code, std::string_view message) {
    return json::object({{"ok", false}, {"error", json::object({{"code", code}, {"message", message}})}});
}

bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

class SessionWords : public client_test::Binary {
protected:
    void SetUp() override {
        auto boot = client({"--serial", phone.serial, "--boot", "--json"});
        ASSERT_EQ(boot.status, 0) << boot.out << boot.err;
        auto answer = answer_of(boot);
        EXPECT_EQ(text_at(answer, "report"), "display 0 · 服务已启动");
        EXPECT_EQ(number_at(answer, "display"), 0);
    }
    proc::Output on(std::vector<std::string> args) {
        args.insert(args.begin(), {"--serial", phone.serial});
        return client(args);
    }

    simtest::SimPhone phone = w.add_phone("", simtest::Kind::Wifi, {.apps = 2});
};

}  // namespace

TEST_F(SessionWords, VirtualDisplayOpenedPicturedAndClosed) {
    auto opened = on({"--screen-new", "com.android.settings", "600x800", "--json"});
    ASSERT_EQ(opened.status, 0) << opened.out << opened.err;
    auto screen = answer_of(opened);
    const double index = number_at(screen, "index");
    const double display = number_at(screen, "display");
    ASSERT_GT(index, 0);
    EXPECT_EQ(number_at(screen, "video_port"), 27183 + 10 + index);
    EXPECT_EQ(json::to_text(*screen.get("size")), json::to_text(json::Array{600, 800}));
    EXPECT_EQ(on({"--screen-list"}).out, fmt::format("display：0, {}\n", display));

    const std::string idx = fmt::format("{}", index), disp = fmt::format("{}", display);
    auto shot = on({"--screen-shot", idx, "side.png", "--display", disp, "--json"});
    ASSERT_EQ(shot.status, 0) << shot.out << shot.err;
    auto answer = answer_of(shot);
    EXPECT_EQ(text_at(answer, "path"), (home_ / "Pictures/android-vorn/side.png").string());
    auto picture = shot::load(text_at(answer, "path"));
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 600u);
    ASSERT_EQ(picture->height, 800u);
    // The display's picture: the app's colour, away from the counter digits
    // (top left) and the moving square (the middle rows), which is light.
    const Rgb expected = sim_colour("com.android.settings");
    for (auto [x, y] : {std::pair{10u, 790u}, {590u, 790u}, {300u, 700u}, {590u, 200u}})
        EXPECT_TRUE(near(pixel(*picture, x, y), expected, 12)) << x << "," << y;
    bool light = false;
    for (uint32_t x = 0; x < 600; ++x) {
        Rgb p = pixel(*picture, x, 400);
        light |= p.r > 220 && p.g > 220 && p.b > 220;
    }
    EXPECT_TRUE(light) << "no square on the middle row";
    auto input = w.log_lines(phone.serial, "input");
    EXPECT_NE(std::find(input.begin(), input.end(), fmt::format("-d {} swipe 1 1 2 2 30", disp)), input.end());

    auto main = on({"--screen-shot"});
    EXPECT_EQ(main.status, 0) << main.err;
    EXPECT_NE(main.out.find("（1280x720，端口 27183）"), std::string::npos) << main.out;

    auto nothing = on({"--screen-shot", "9", "x.png", "1", "--json"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_EQ(*answer_of(nothing).get("error")->get("message")->as_string(),
              std::string("端口 27202 在 1s 内没有给出可解码的画面（这个屏在跑吗？会话在跑吗？）"));

    auto second = on({"--screen-new", "com.example.camera/.MainActivity"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(second.out.starts_with("虚拟屏 display ")) << second.out;
    EXPECT_NE(second.out.find(" 已开在 com.example.camera/.MainActivity（视频端口 27"), std::string::npos) << second.out;

    // The phone's answer says nothing and the display stays: no "removed".
    auto remove = [&](const std::string& id) {
        const std::string token = text_at(answer_of(on({"--screen-remove", id, "--dry-run", "--json"})), "confirm");
        return on({"--screen-remove", id, "--confirm", token, "--json"});
    };
    auto kept = remove(disp);
    EXPECT_EQ(kept.status, 1) << kept.out << kept.err;
    EXPECT_EQ(code_of(answer_of(kept)), "SCREEN_FAILED");
    EXPECT_EQ(*answer_of(kept).get("error")->get("message")->as_string(),
              fmt::format("display {} 还在：手机没有移除它", disp));
    EXPECT_NE(on({"--screen-list"}).out.find(fmt::format(", {}", disp)), std::string::npos);

    auto closed = on({"--screen-close", idx});
    EXPECT_EQ(closed.status, 0) << closed.err;
    EXPECT_EQ(closed.out, fmt::format("已关闭虚拟屏 index {}\n", idx));
    // Once the display is gone from the phone's list, removing it succeeds.
    auto gone = remove(disp);
    EXPECT_EQ(gone.status, 0) << gone.out << gone.err;
    EXPECT_EQ(number_at(answer_of(gone), "display"), display);
    auto again = on({"--screen-close", idx, "--json"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(code_of(answer_of(again)), "SCREEN_FAILED");
    auto usage = on({"--screen-close", "-1"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.out, "用法：--screen-close <index>（--screen-new 返回的那个 index）\n");
    auto bad = on({"--screen-new", "example"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "用法：--screen-new <包名/Activity> [宽x高]\n");
}

// The phone streams at most 8 virtual displays, each on a forwarded port;
// one more is refused with that reason, and nothing is left open for it.
TEST_F(SessionWords, VirtualDisplaysPastThePhonesLimitAreRefusedAsSuch) {
    for (int n = 1; n <= 8; ++n) {
        auto opened = on({"--screen-new", "com.android.settings", "600x800", "--json"});
        ASSERT_EQ(opened.status, 0) << n << opened.out << opened.err;
        const double port = number_at(answer_of(opened), "video_port");
        EXPECT_GE(port, 27183 + 11) << n;
        EXPECT_LE(port, 27183 + 18) << n;
    }
    const std::string listed = on({"--screen-list"}).out;
    auto ninth = on({"--screen-new", "com.android.settings", "600x800", "--json"});
    EXPECT_EQ(ninth.status, 1) << ninth.out;
    EXPECT_EQ(code_of(answer_of(ninth)), "SCREEN_FAILED");
    EXPECT_EQ(*answer_of(ninth).get("error")->get("message")->as_string(),
              std::string("手机上的虚拟屏已经开满 8 个；先用 --screen-close 关掉一个再开"));
    EXPECT_EQ(on({"--screen-list"}).out, listed);
}

TEST_F(SessionWords, LaunchOntoADisplayAndMoveTasksBetweenDisplays) {
    auto screen = answer_of(on({"--screen-new", "com.android.settings", "600x800", "--json"}));
    const std::string disp = fmt::format("{}", number_at(screen, "display"));
    auto launched = on({"--launch", "com.example.camera", "--display", disp, "--json"});
    ASSERT_EQ(launched.status, 0) << launched.out << launched.err;
    auto answer = answer_of(launched);
    EXPECT_EQ(text_at(answer, "attempt"), fmt::format("am start -W --display {} -n 'com.example.camera/.MainActivity'", disp));
    EXPECT_EQ(number_at(answer, "display"), number_at(screen, "display"));

    auto listed = on({"--tasks"}).out;
    const size_t line = listed.find(fmt::format("display={} 电脑 com.example.camera/MainActivity  v1.0", disp));
    ASSERT_NE(line, std::string::npos) << listed;
    const size_t hash = listed.rfind('#', line);
    const std::string id = listed.substr(hash + 1, line - hash - 2);

    auto back = on({"--handback", id});
    EXPECT_EQ(back.out, fmt::format("任务 #{} 已回到手机屏幕\n", id)) << back.err;
    EXPECT_NE(on({"--tasks"}).out.find(fmt::format("#{} display=0 手机 com.example.camera", id)), std::string::npos);

    auto handed = on({"--handoff", id});
    EXPECT_EQ(handed.status, 0);
    EXPECT_TRUE(handed.out.starts_with(fmt::format("任务 #{} 已接到 display ", id))) << handed.out << handed.err;
    EXPECT_TRUE(handed.out.ends_with("，1080x2400），原实例未重启\n")) << handed.out;
    EXPECT_NE(on({"--handoff", "list"}).out.find(fmt::format("#{} display=", id)), std::string::npos);

    // A refused move takes its empty display away again.
    const std::string displays = on({"--screen-list"}).out;
    auto refused = on({"--handoff", "999"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "手机拒绝搬移 #999（安全窗口或锁任务模式？）\n");
    EXPECT_EQ(on({"--screen-list"}).out, displays);

    auto hint = on({"--handoff", "12a"});
    EXPECT_EQ(hint.status, 1);
    EXPECT_EQ(hint.err, "任务 id 要是数字（`--handoff list` 能列出来）\n");
    auto usage = on({"--handback"});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "用法：--handback <taskId>\n");
}

TEST_F(SessionWords, KeepAliveBeatsUntilItsDuration) {
    auto beats = on({"--session-keepalive", "1", "1", "--json"});
    ASSERT_EQ(beats.status, 0) << beats.err;
    std::vector<std::string> lines;
    for (size_t at = 0; at < beats.out.size();) {
        size_t nl = beats.out.find('\n', at);
        lines.push_back(beats.out.substr(at, nl - at));
        at = nl == std::string::npos ? beats.out.size() : nl + 1;
    }
    ASSERT_EQ(lines.size(), 2u) << beats.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        auto line = json::parse(lines[i]).value();
        EXPECT_EQ(*line.get("ok")->as_bool(), true);
        EXPECT_EQ(number_at(line, "beats"), double(i + 1));
        EXPECT_TRUE(text_at(line, "stats").starts_with("frames=")) << lines[i];
    }

    // A phone whose service never started: every beat goes unanswered.
    auto quiet = w.add_phone("", simtest::Kind::Wifi);
    auto human = client({"--serial", quiet.serial, "--session-keepalive", "5", "1"});
    EXPECT_EQ(human.status, 0);
    EXPECT_EQ(human.err, "会话没回应（第 0 次心跳之后）：手机侧可能已经退出\n"
                         "会话没回应（第 0 次心跳之后）：手机侧可能已经退出\n");
    EXPECT_EQ(human.out, "心跳 0 次，最后一次回答：\n");

    auto boot = client({"--serial", quiet.serial, "--boot", "--json"}, {"ANDROID_VORN_DEX=/nonexistent/vorn.dex"});
    EXPECT_EQ(boot.status, 1);
    EXPECT_EQ(json::to_text(answer_of(boot)),
              json::to_text(agent_error("BOOT_FAILED", "缺少服务端 dex：/nonexistent/vorn.dex")));

    // No address at all for the service.
    w.clear(quiet.serial, "wlan0");
    for (std::vector<std::string> args : {std::vector<std::string>{"--session-keepalive"}, {"--screen-new", "a/b"},
                                          {"--screen-shot"}, {"--screen-close", "1"}}) {
        args.insert(args.begin(), {"--serial", quiet.serial});
        auto r = client(args);
        EXPECT_EQ(r.status, 1) << args[2];
        EXPECT_EQ(r.out, "读不到手机的数据地址（USB 端口转发或 Wi-Fi）\n") << args[2];
    }
}

