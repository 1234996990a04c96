// The app, screen and report words of the automation set through the real
// binary, as a script runs them: with --json and without, their refusals,
// failures and the confirmation path.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "automation/agent.hpp"
#include "base/json.hpp"
#include "link/adb.hpp"
#include "media/shot.hpp"
#include "support/client_run.hpp"
#include "support/fixture.hpp"

using namespace std::chrono_literals;
using client_test::code_of;
using client_test::number_at;
using client_test::text_at;
namespace fs = std::filesystem;

namespace {

class UsbWords : public client_test::Binary {
protected:
    simtest::SimPhone phone = w.add_phone("AW1", simtest::Kind::Usb, {.apps = 2});

    // One run, its status and its standard output exactly.
    void expect(const std::vector<std::string>& args, int status, const std::string& out) {
        auto r = client(args);
        EXPECT_EQ(r.status, status) << args[0] << " " << r.err;
        EXPECT_EQ(r.out, out) << args[0];
    }
    // The guard's dry run, then the same call with its token; the confirmed answer.
    json::Value confirmed(std::vector<std::string> args) {
        auto refused = client(args);
        EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
        EXPECT_TRUE(refused.out.starts_with("这是不可逆动作：先加 --dry-run 拿 token，再带 --confirm ")) << refused.out;
        auto dry_args = args;
        dry_args.insert(dry_args.end(), {"--dry-run", "--json"});
        auto dry = answer_of(client(dry_args));
        EXPECT_TRUE(dry.get("dry_run") && dry.get("dry_run")->as_bool() && *dry.get("dry_run")->as_bool());
        const std::string token = text_at(dry, "confirm");
        EXPECT_EQ(token.size(), 16u);
        EXPECT_TRUE(refused.out.find(token) != std::string::npos);
        args.insert(args.end(), {"--confirm", token, "--json"});
        auto done = client(args);
        EXPECT_EQ(done.status, 0) << done.out << done.err;
        return answer_of(done);
    }
    // The same path for a call the phone then refuses: status 1 and its answer.
    json::Value confirmed_failure(std::vector<std::string> args) {
        auto dry_args = args;
        dry_args.insert(dry_args.end(), {"--dry-run", "--json"});
        const std::string token = text_at(answer_of(client(dry_args)), "confirm");
        args.insert(args.end(), {"--confirm", token, "--json"});
        auto done = client(args);
        EXPECT_EQ(done.status, 1) << done.out << done.err;
        return answer_of(done);
    }
    std::string package_rows() { return w.state(phone.serial, "packages.tsv"); }
};

}  // namespace

TEST_F(UsbWords, ResolveAnswersInBothForms) {
    expect({"--resolve", "com.example.camera"}, 0, "com.example.camera/.MainActivity\n");
    auto json = answer_of(client({"--resolve", "com.example.camera", "--json"}));
    EXPECT_EQ(json::to_text(json), json::to_text(json::object({{"ok", true},
                                                               {"package", "com.example.camera"},
                                                               {"component", "com.example.camera/.MainActivity"}})));
    expect({"--resolve"}, 2, "用法：--resolve <包名>\n");
    expect({"--resolve", "no.such"}, 1, "解析不出 no.such 的启动组件（没装？或者它没有 launcher activity）\n");
    EXPECT_EQ(code_of(answer_of(client({"--resolve", "no.such", "--json"}))), "NOT_FOUND");
}

TEST_F(UsbWords, LaunchProvesTheAppCameToTheFront) {
    expect({"--launch", "com.example.camera"}, 0, "已打开 com.example.camera/.MainActivity（前台 com.example.camera/.MainActivity）\n");
    EXPECT_EQ(w.state(phone.serial, "foreground"), "com.example.camera\n");
    auto json = answer_of(client({"--launch", "com.example.calendar/.MainActivity", "--json"}));
    EXPECT_EQ(text_at(json, "attempt"), "am start -W -n 'com.example.calendar/.MainActivity'");
    EXPECT_TRUE(json.get("display")->is_null());
    EXPECT_EQ(text_at(json, "foreground"), "com.example.calendar/.MainActivity");

    expect({"--launch"}, 2, "用法：--launch <包名 | 包名/Activity> [--display N]\n");
    expect({"--launch", "/.Main"}, 2, "包名是空的\n");
    auto failed = client({"--launch", "no.such", "--json"});
    EXPECT_EQ(failed.status, 1);
    auto answer = answer_of(failed);
    EXPECT_EQ(code_of(answer), "LAUNCH_FAILED");
    EXPECT_TRUE(answer.get("error")->get("message")->as_string()->starts_with("no.such 没能到前台（系统回答："));
}

TEST_F(UsbWords, PackageActionsGoThroughTheGuard) {
    // Killing needs no token; its dry run only says what it would run.
    auto dry = answer_of(client({"--app-kill", "com.example.camera", "--dry-run", "--json"}));
    EXPECT_EQ(json::to_text(dry), json::to_text(json::object({{"ok", true},
                                                             {"dry_run", true},
                                                             {"would_run", "am force-stop 'com.example.camera'"}})));
    expect({"--app-kill", "com.example.camera"}, 0, "已结束 com.example.camera（）\n");
    expect({"--app-kill"}, 2, "用法：--app-<动作> <包名>\n");

    auto cleared = confirmed({"--app-clear", "com.example.camera"});
    EXPECT_EQ(text_at(cleared, "command"), "pm clear 'com.example.camera'");
    EXPECT_EQ(text_at(cleared, "report"), "Success");

    confirmed({"--app-disable", "com.example.camera"});
    EXPECT_NE(package_rows().find("com.example.camera\t相机\t100\t1.0\tuser\t0"), std::string::npos);
    confirmed({"--app-enable", "com.example.camera"});
    EXPECT_NE(package_rows().find("com.example.camera\t相机\t100\t1.0\tuser\t1"), std::string::npos);

    // A refusal of the phone is a failure, not a report of success.
    auto unknown = confirmed_failure({"--app-clear", "no.such"});
    EXPECT_EQ(code_of(unknown), "APP_FAILED");

    confirmed({"--app-uninstall", "com.example.calendar"});
    EXPECT_EQ(package_rows().find("com.example.calendar"), std::string::npos);
}

TEST_F(UsbWords, ApkCopies) {
    auto r = client({"--app-apk", "com.example.camera"});
    EXPECT_EQ(r.status, 0) << r.err;
    const fs::path apk = home_ / "Downloads/android-vorn-apks/com.example.camera-100.apk";
    EXPECT_EQ(r.out, apk.string() + "\n");
    EXPECT_EQ(simtest::slurp(apk), "package=com.example.camera\nversionCode=100\n");
    expect({"--app-apk", "COM.EXAMPLE.CAMERA"}, 1, "没有安装 COM.EXAMPLE.CAMERA\n");
    expect({"--app-apk"}, 2, "用法：--app-apk <包名>\n");
}

TEST_F(UsbWords, ScreenFactsAndRemoval) {
    auto info = client({"--screen-info"});
    EXPECT_EQ(info.status, 0);
    EXPECT_TRUE(info.out.starts_with("1080x2400 @ 440dpi · display 0 · 电量 ")) << info.out;
    auto json = answer_of(client({"--screen-info", "--json"}));
    EXPECT_EQ(text_at(json, "serial"), phone.serial);
    EXPECT_EQ(number_at(json, "width"), 1080);
    EXPECT_EQ(number_at(json, "density"), 440);
    w.set(phone.serial, "override_size", "720x1600");
    EXPECT_EQ(number_at(answer_of(client({"--screen-info", "--json"})), "height"), 1600);

    expect({"--screen-list"}, 0, "display：0\n");
    EXPECT_EQ(json::to_text(*answer_of(client({"--screen-list", "--json"})).get("displays")),
              json::to_text(json::Array{"0"}));

    expect({"--screen-remove", "abc"}, 2, "用法：--screen-remove <displayId>\n");
    auto removed = confirmed({"--screen-remove", "-1"});
    EXPECT_EQ(number_at(removed, "display"), 0);
    EXPECT_EQ(text_at(removed, "report"), "");
    const std::string token = text_at(answer_of(client({"--screen-remove", "4", "--dry-run", "--json"})), "confirm");
    expect({"--screen-remove", "4", "--confirm", token}, 0, "已移除 display 4（）\n");
}

// Over USB a display's stream is dialled at the local end of its forward,
// which adb puts on a port of its own choosing when the phone's number is
// taken on this computer: that local port is the one reported.
TEST_F(UsbWords, NewDisplayReportsThePortItsStreamIsForwardedTo) {
    // The first display streams on the phone's 27194; that number is held
    // here (when something else holds it already, so much the better).
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(27194);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(held, reinterpret_cast<sockaddr*>(&at), sizeof at);
    (void)::listen(held, 1);
    auto boot = client({"--boot"});
    ASSERT_EQ(boot.status, 0) << boot.out << boot.err;
    // The local port adb forwards to the phone's port.
    auto local_of = [&](double phone_port) {
        const std::string list = w.adb({"-s", phone.serial, "forward", "--list"}).out;
        const std::string tail = fmt::format(" tcp:{}", phone_port);
        for (auto line : adb::lines(list))
            if (const std::string head = phone.serial + " tcp:"; line.starts_with(head) && line.ends_with(tail))
                return std::stod(std::string(line.substr(head.size(), line.size() - head.size() - tail.size())));
        return -1.0;
    };

    auto opened = client({"--screen-new", "com.android.settings", "--json"});
    ::close(held);
    ASSERT_EQ(opened.status, 0) << opened.out << opened.err;
    const auto screen = answer_of(opened);
    const double index = number_at(screen, "index");
    ASSERT_EQ(index, 1);
    const double forwarded = local_of(27193 + index);
    EXPECT_NE(forwarded, 27194);
    EXPECT_GT(forwarded, 0);
    EXPECT_EQ(number_at(screen, "video_port"), forwarded);

    auto plain = client({"--screen-new", "com.android.settings"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find(fmt::format("（视频端口 {}）", local_of(27193 + 2))), std::string::npos) << plain.out;

    // A package the phone does not have is named as such.
    auto unknown = client({"--screen-new", "com.nothere.app", "--json"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(code_of(answer_of(unknown)), "SCREEN_FAILED");
    EXPECT_EQ(*answer_of(unknown).get("error")->get("message")->as_string(),
              std::string("手机上没有装 com.nothere.app，开不了它的虚拟屏"));
    expect({"--screen-new", "com.nothere.app/.Main"}, 1, "手机上没有装 com.nothere.app，开不了它的虚拟屏\n");
}

TEST_F(UsbWords, ScreenshotsAndRecordings) {
    auto shot = answer_of(client({"--shot", "--json"}));
    ASSERT_EQ(code_of(shot), "") << json::to_text(shot);
    const fs::path path = text_at(shot, "path");
    EXPECT_EQ(path.parent_path(), home_ / "Pictures/android-vorn");
    auto picture = shot::load(path);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 1080u);
    EXPECT_EQ(number_at(shot, "height"), 2400);

    // Without --json the command line answers --shot in its own words; the
    // automation answer is the JSON one.
    auto named = answer_of(client({"--shot", "mine.png", "--json"}));
    EXPECT_EQ(text_at(named, "path"), (home_ / "Pictures/android-vorn/mine.png").string());
    // A name that points outside the screenshot folder writes nothing.
    auto escape = client({"--shot", "../../escape.png", "--json"});
    EXPECT_EQ(escape.status, 1);
    EXPECT_EQ(*answer_of(escape).get("error")->get("message")->as_string(), "保存失败：../../escape.png");
    EXPECT_FALSE(fs::exists(home_ / "escape.png"));

    auto rec = client({"--screen-record", "1", "clip.mp4", "--json"});
    ASSERT_EQ(rec.status, 0) << rec.out << rec.err;
    auto answer = answer_of(rec);
    const std::string local = text_at(answer, "local_path");
    EXPECT_TRUE(local.ends_with("/clip.mp4")) << local;
    EXPECT_EQ(number_at(answer, "bytes"), static_cast<double>(fs::file_size(local)));
    EXPECT_TRUE(fs::exists(phone.tmp() / "clip.mp4"));
    auto probe = proc::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name:format=duration", "-of",
                            "default=nw=1", local},
                           {.timeout = 30s});
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_NE(probe.out.find("codec_name=h264"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("duration=1.0"), std::string::npos) << probe.out;

    // Names that do not qualify are replaced; the seconds are held to 1..180.
    auto renamed = answer_of(client({"--screen-record", "0", "a/b.mp4", "--json"}));
    EXPECT_TRUE(fs::path(text_at(renamed, "local_path")).filename().string().starts_with("record-"));
    EXPECT_EQ(number_at(renamed, "seconds"), 1);
    auto human = client({"--screen-record", "1", "clip.MP4"});
    EXPECT_EQ(human.status, 0);
    EXPECT_NE(human.out.find("/record-"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("（1 秒，"), std::string::npos) << human.out;

    // Each recording came into a folder of its own in the temporary folder.
    for (const fs::path kept : {fs::path(local), fs::path(text_at(renamed, "local_path")),
                                fs::path(human.out.substr(0, human.out.find("（")))}) {
        EXPECT_TRUE(kept.parent_path().filename().string().starts_with("vorn-record-")) << kept;
        fs::remove_all(kept.parent_path());
    }
}

TEST_F(UsbWords, ReportsOfFilesHealthMessagesAndNotifications) {
    auto files = answer_of(client({"--files", "--json"}));
    EXPECT_EQ(text_at(files, "path"), "/sdcard");
    EXPECT_GT(number_at(files, "count"), 0);
    const auto& first = (*files.get("entries")->as_array())[0];
    EXPECT_TRUE(text_at(first, "path").starts_with("/sdcard/")) << json::to_text(first);
    auto missing = client({"--files", "/nope/deeper", "--json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(code_of(answer_of(missing)), "FILES_FAILED");

    auto health = answer_of(client({"--health", "--json"}));
    EXPECT_EQ(number_at(health, "level"), 85);
    EXPECT_TRUE(health.get("temps")->is_array());
    EXPECT_TRUE(text_at(health, "summary").starts_with("电量 85%"));

    const uint64_t now_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    w.set(phone.serial, "sms.tsv",
          fmt::format("1\t95588\t{}\t1\t0\t您的验证码是 482913，5 分钟内有效\n2\t10086\t{}\t1\t0\t话费提醒\n", now_ms - 10000,
                      now_ms - 20000));
    auto sms = answer_of(client({"--sms-codes", "--json"}));
    EXPECT_EQ(text_at(sms, "code"), "482913");
    EXPECT_EQ(sms.get("messages")->as_array()->size(), 2u);
    auto narrow_json = answer_of(client({"--sms-codes", "5", "--json"}));
    EXPECT_EQ(number_at(narrow_json, "window_seconds"), 30);

    w.set(phone.serial, "notifications.tsv",
          "com.a\t\t1000\t标题一\t正文一\t\ncom.b\t\t2000\t标题二\t\t副\ncom.c\t\t3000\t\t\t\n");
    auto one = answer_of(client({"--notifications", "1", "--json"}));
    EXPECT_EQ(number_at(one, "count"), 3);
    ASSERT_EQ(one.get("notifications")->as_array()->size(), 1u);
    EXPECT_EQ(text_at((*one.get("notifications")->as_array())[0], "line"), "标题一 · 正文一");
    EXPECT_EQ(answer_of(client({"--notifications", "0", "--json"})).get("notifications")->as_array()->size(), 0u);
}
