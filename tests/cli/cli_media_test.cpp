// The media and capture words of the real binary against the simulated
// phone: printed lines, exit statuses and what reached the phone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/net.hpp"
#include "base/proc.hpp"
#include "support/media_files.hpp"
#include "support/session_sim.hpp"
#include "support/stranger.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class CliMedia : public session_test::SessionSim {
protected:
    proc::Output client(std::vector<std::string> args, std::vector<std::string> env = {}) const {
        args.insert(args.begin(), {VORN_CLIENT_BIN, "--serial", phone.serial});
        return proc::run(args, {.timeout = 60s, .env = std::move(env)});
    }
};

}  // namespace

TEST_F(CliMedia, LongShotAndScans) {
    auto shot = client({"--long-shot", "0"});
    ASSERT_EQ(shot.status, 0) << shot.err;
    EXPECT_NE(shot.out.find(" (1080x2400, 1 帧, 0 处未匹配)\n"), std::string::npos) << shot.out;
    auto saved = shot.out.substr(0, shot.out.find(" ("));
    EXPECT_TRUE(saved.starts_with((settings.home() / "Pictures/android-vorn/longshot-").string())) << saved;
    EXPECT_TRUE(fs::exists(saved));

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        // No attempt at all: the give-up line without touching the phone.
        {{"--scan-gun", "0"}, 1, "", "扫不到：让码占满画面、光线亮一点再试\n"},
        {{"--scan-newest"}, 0, "手机相册里没有照片\n", ""},
        {{"--scan-grab"}, 1, "", "手机相册里没有照片\n"},
        {{"--proxy-off"}, 0, "手机 http_proxy 已清空\n", ""},
        {{"--viewer-probe"}, 2, "", "用法：--viewer-probe <手机或本机路径>\n"},
    };
    for (auto& c : cases) {
        auto run = client(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << run.err;
        EXPECT_EQ(run.out, c.out) << c.args[0];
        EXPECT_EQ(run.err, c.err) << c.args[0];
    }
    EXPECT_EQ(state("settings/global").find("http_proxy=:0") != std::string::npos, true);

    // Two attempts with no code in view: two attempt lines, then the give-up.
    auto gun = client({"--scan-gun", "2"});
    EXPECT_EQ(gun.status, 1);
    EXPECT_EQ(gun.out, "");
    EXPECT_TRUE(gun.err.starts_with("第 1 次：")) << gun.err;
    EXPECT_NE(gun.err.find("\n第 2 次："), std::string::npos) << gun.err;
    EXPECT_TRUE(gun.err.ends_with("扫不到：让码占满画面、光线亮一点再试\n")) << gun.err;

    auto doc = client({"--doc-shot", (settings.home() / "doc.png").string()});
    EXPECT_EQ(doc.status, doc.out.empty() ? 1 : 0) << doc.err;
    EXPECT_TRUE(!doc.out.empty() || doc.err.starts_with("没拍成：")) << doc.err;

    auto camera = client({"--scan-camera"});
    EXPECT_EQ(camera.status, 0) << camera.err;
    EXPECT_TRUE(camera.out.starts_with("相机已在 ")) << camera.out;
    bool opened = false;
    for (auto& line : log("am")) opened = opened || line.find("android.media.action.STILL_IMAGE_CAMERA") != std::string::npos;
    EXPECT_TRUE(opened);
}

TEST_F(CliMedia, LightSensorWords) {
    std::ofstream(phone.state("light_events")) << "1|desk|3|0\n5|hand|40|1500\n9|||0\n";
    const auto fired = settings.home() / "fired";
    auto watch = client({"--light", "1", "hold", "face_down:desk=touch " + fired.string() + ",bogus=x,Lifted=y"});
    ASSERT_EQ(watch.status, 0) << watch.err;
    auto lines = text_lines(watch.out);
    ASSERT_GE(lines.size(), 6u) << watch.out;
    EXPECT_TRUE(lines[0].starts_with("光传感器：" + host + ":")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" flags=3 · 规则 1 条 · 1 秒")) << lines[0];
    EXPECT_EQ(lines[1], "[光] 扣下了 · desk · 3 lux");
    EXPECT_EQ(lines[2], "     → touch " + fired.string());
    EXPECT_EQ(lines[3], "[光] 有人挡住·hand · 1.5s · 40 lux");
    EXPECT_EQ(lines[4], "[光] 贴合 0 lux · 耦合 0.5 · 屏亮 128");
    EXPECT_EQ(lines[5], "收到 3 条光事件");
    EXPECT_TRUE(SessionSim::wait_for([&] { return fs::exists(fired); }));
    EXPECT_EQ(log("light").front(), "subscribe 3");

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
        std::string logged;  // the phone's light log, last line
    };
    const Case cases[] = {
        {{"--light-state"}, 0, "[光] 贴合 120 lux · 耦合 0.5 · 屏亮 128\n", "", ""},
        {{"--light-set", "80"}, 0, "已设置：亮度=80 保持亮屏=None\n", "", "set 80"},
        {{"--light-set", "80", "0"}, 0, "已设置：亮度=80 保持亮屏=Some(false)\n", "", "set 80 0"},
        {{"--light-set", "x", "7"}, 0, "已设置：亮度=0 保持亮屏=Some(true)\n", "", "set 0 1"},
        {{"--slit", "12", "lbl", "txt", "0x00ff00"}, 0, "缝隙已打开：12px · lbl txt · #ff00\n", "",
         "slit 12 65280 255 0 lbl 400 txt"},
        {{"--slit", "0"}, 0, "缝隙已关闭\n", "", "slit 0 4294967295 255 0 static 400 "},
        {{"--light-state", "127.0.0.1", "1"}, 1, "", "读不到光状态（会话在跑吗？）\n", ""},
        {{"--light-set", "1", "1", "127.0.0.1", "1"}, 1, "", "设置失败（没连上或没有写系统设置的权限）\n", ""},
        {{"--slit", "1", "a", "b", "c", "127.0.0.1", "1"}, 1, "", "开不了缝隙（连不上会话？）\n", ""},
        {{"--light", "1", "", "127.0.0.1", "1"}, 1, "光传感器：127.0.0.1:1 flags=2 · 规则 0 条 · 1 秒\n",
         "连不上 127.0.0.1:1 的 RPC 通道（会话在跑吗？令牌对吗？）\n", ""},
    };
    for (auto& c : cases) {
        auto run = client(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << " " << run.err;
        EXPECT_EQ(run.out, c.out) << c.args[0];
        EXPECT_EQ(run.err, c.err) << c.args[0];
        if (!c.logged.empty()) EXPECT_EQ(log("light").back(), c.logged) << c.args[0];
    }
}

TEST_F(CliMedia, ViewerProbeOpensPhoneAndComputerFiles) {
    media_test::write_bytes(phone.sdcard() / "Documents/book.pdf", media_test::make_pdf(3));
    auto phone_pdf = client({"--viewer-probe", "/sdcard/Documents/book.pdf"});
    ASSERT_EQ(phone_pdf.status, 0) << phone_pdf.out << phone_pdf.err;
    EXPECT_TRUE(phone_pdf.out.starts_with("open ")) << phone_pdf.out;
    EXPECT_NE(phone_pdf.out.find(" · kind=2 pages=3 1240×1754 size="), std::string::npos) << phone_pdf.out;
    EXPECT_NE(phone_pdf.out.find(" · backend=手机渲染 · text=0 · PDF · 3 页 · "), std::string::npos) << phone_pdf.out;

    auto missing = client({"--viewer-probe", "/sdcard/none.pdf"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find(" ms · 打不开：没有这个文件"), std::string::npos) << missing.out;

    // An empty host makes the path a computer file.
    const auto local = settings.home() / "notes.txt";
    media_test::write_bytes(local, "a\nb\nc\n");
    auto text = client({"--viewer-probe", local.string()}, {"VORN_VIEWER_HOST="});
    ASSERT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find(" · kind=5 pages=0 0×0 size=6 · backend=文本解码 · text=3 · 文本 · 6 B · 本机 · "),
              std::string::npos)
        << text.out;
}

// The proxy serves the Wi-Fi phone from its own address and nobody else, and
// is no way into the services this computer keeps on loopback.
TEST_F(CliMedia, ProxyServesOnlyThePhoneAndNeverThisComputer) {
    const uint16_t port = simtest::SimWorld::free_port();
    auto service = net::listen("127.0.0.1", 0);
    ASSERT_TRUE(service);
    std::string why;
    auto run = proc::spawn({VORN_CLIENT_BIN, "--serial", phone.serial, "--proxy", std::to_string(port), "3"},
                           {.in = proc::Stream::discard, .out = proc::Stream::pipe}, &why);
    ASSERT_TRUE(run) << why;
    // Up once the phone's empty connection is taken (an empty one records nothing).
    ASSERT_TRUE(wait_for([&] { return stranger::call(port, "", {.from = phone.addr.c_str()}).has_value(); }));

    struct Case {
        stranger::Visit visit;
        std::string request;
        std::string reply;
    };
    const std::string into_service = fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\n\r\n", service->port());
    std::vector<Case> cases = {
        {{.from = "127.0.0.2"}, "GET /x HTTP/1.1\r\n\r\n", ""},
        {{.from = "127.0.0.1"}, into_service, ""},
        {{.from = phone.addr.c_str()}, into_service, "HTTP/1.1 403 Forbidden\r\n\r\n"},
        {{.from = phone.addr.c_str()}, "GET /x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n\r\n"},
    };
    if (stranger::can_be_another_user())
        cases.push_back({{.from = "127.0.0.1", .other_user = true}, into_service, ""});
    for (const auto& c : cases) {
        auto reply = stranger::call(port, c.request, c.visit);
        ASSERT_TRUE(reply) << c.visit.from;
        EXPECT_EQ(*reply, c.reply) << c.visit.from << " " << c.request;
    }
    EXPECT_FALSE(service->accept(0ms)) << "the proxy reached a loopback service";

    std::string out;
    int fd = run->take_out();
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    ::close(fd);
    EXPECT_EQ(run->wait(), 0);
    // The phone's two requests, nobody else's.
    EXPECT_NE(out.find("抓到的请求 2 条"), std::string::npos) << out;
    EXPECT_NE(out.find("CONNECT 隧道 127.0.0.1:" + std::to_string(service->port())), std::string::npos) << out;
}

TEST_F(CliMedia, ProxyPointsThePhoneAndPutsItBack) {
    world.set(phone.serial, "settings:global:http_proxy", "10.1.1.1:3128");
    const uint16_t port = simtest::SimWorld::free_port();
    auto run = client({"--proxy", std::to_string(port), "1"});
    if (run.status == 1 && run.err == "找不到本机的局域网地址\n") GTEST_SKIP() << "this machine has no LAN route";
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = text_lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_TRUE(lines[0].ends_with(fmt::format(":{}，手机已指向它；1 秒后自动收尾", port))) << lines[0];
    EXPECT_EQ(lines[1], "抓到的请求 0 条（HTTP 明文；HTTPS 只记录 CONNECT 目标）");
    EXPECT_EQ(lines[2], "手机 http_proxy 已还原为 10.1.1.1:3128");
    EXPECT_NE(state("settings/global").find("http_proxy=10.1.1.1:3128"), std::string::npos);

    // A port already taken ends before the phone setting is touched.
    auto held = net::listen("0.0.0.0", 0);
    ASSERT_TRUE(held);
    world.set(phone.serial, "settings:global:http_proxy", "null");
    auto busy = client({"--proxy", std::to_string(held->port()), "1"});
    EXPECT_EQ(busy.status, 1);
    EXPECT_TRUE(busy.err.starts_with(fmt::format("代理端口 {} 起不来：", held->port()))) << busy.err;
    EXPECT_NE(state("settings/global").find("http_proxy=null"), std::string::npos);
}
