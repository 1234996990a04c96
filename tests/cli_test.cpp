// The vorn-client binary as a shell user meets it: the command table, the
// settings change, picking the command and its operands, choosing the phone,
// and the link and session commands against the simulated phone and a
// stand-in phone service on loopback.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>

#include "config.hpp"
#include "main/cli_table.hpp"
#include "net.hpp"
#include "proc.hpp"
#include "proto.hpp"
#include "rpc.hpp"
#include "support/sim_world.hpp"

using namespace std::chrono_literals;
using simtest::Kind;
using simtest::SimWorld;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A private home for one run of the binary: settings, token and state live there.
struct Home {
    fs::path dir;
    explicit Home(fs::path at = {}) : dir(at.empty() ? make() : at) {}
    static fs::path make() {
        char tmpl[] = "/tmp/vorn-cli-XXXXXX";
        return fs::path(::mkdtemp(tmpl));
    }
    fs::path settings() const { return dir / ".config/android-vorn/config.conf"; }
    void write_settings(const std::string& text) const {
        fs::create_directories(settings().parent_path());
        std::ofstream(settings()) << text;
    }
    void write_token(const std::string& token) const {
        fs::create_directories(dir / ".android-vorn");
        std::ofstream(dir / ".android-vorn/session") << token << "\n";
    }
};

proc::Output client(const Home& home, std::vector<std::string> args) {
    args.insert(args.begin(), VORN_CLIENT_BIN);
    return proc::run(args, {.timeout = 60s,
                            // No display: where the desktop would start, it fails at once.
                            .env = {"HOME=" + home.dir.string(), "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",
                                    "ANDROID_VORN_CONFIG=", "ANDROID_VORN_DATA=", "VORN_DEBUG=", "DISPLAY=",
                                    "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=x11"}});
}

struct Expect {
    std::string out;
    std::string err;
    int status;
    bool err_is_prefix = false;
};

// The desktop's turn: with no display it reports that the window cannot open.
const Expect DESKTOP{"", "Error: ", 1, true};

// One run of the binary and what it must print.
struct Invocation {
    std::vector<std::string> args;
    Expect expect;
};

void check(const proc::Output& r, const Expect& e, const std::string& what) {
    EXPECT_TRUE(r.started) << what;
    EXPECT_EQ(r.out, e.out) << what;
    if (e.err_is_prefix) EXPECT_TRUE(r.err.starts_with(e.err)) << what << ": " << r.err;
    else EXPECT_EQ(r.err, e.err) << what;
    EXPECT_EQ(r.status, e.status) << what;
}

std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& a : v) s += (s.empty() ? "" : " ") + a;
    return s;
}

// A stand-in for the phone-side service's RPC: it keeps the token of each
// handshake and answers every request with the reply the test gives.
class Service {
public:
    using Reply = std::function<std::optional<std::pair<uint8_t, std::string>>(const rpc::Frame&)>;

    Service(const std::string& host, uint16_t port, Reply reply)
        : server_(listen(host, port), [this, reply](net::Socket& s) {
              s.set_read_timeout(10s);
              auto hello = rpc::read_frame(s);
              if (!hello) return;
              {
                  std::lock_guard lock(mu_);
                  tokens_.push_back(proto::decode_text(hello->payload));
              }
              rpc::write_frame(s, rpc::type::accepted, "");
              auto request = rpc::read_frame(s);
              if (!request) return;
              if (auto answer = reply(*request)) rpc::write_frame(s, answer->first, answer->second);
              char buf[256];
              while (s.read_some(buf).status == net::Io::ok) {
              }
          }) {}

    uint16_t port() const { return server_.port(); }
    std::vector<std::string> tokens() {
        std::lock_guard lock(mu_);
        return tokens_;
    }

private:
    static net::Listener listen(const std::string& host, uint16_t port) {
        auto l = net::listen(host, port);
        EXPECT_TRUE(l) << l.error();
        return std::move(l).value();
    }
    std::mutex mu_;
    std::vector<std::string> tokens_;
    net::Server server_;
};

Service::Reply always(uint8_t type, std::string payload) {
    return [type, payload](const rpc::Frame&) { return std::make_pair(type, payload); };
}

std::string op_use(const std::string& name, uint32_t mode, int64_t duration) {
    return proto::text(1, name) + proto::varint(2, mode) + proto::varint(4, static_cast<uint64_t>(duration));
}

}  // namespace

TEST(CliTable, HoldsEveryWordOnceInOrderWithScreenCloseTwice) {
    const std::string expected =
        "--shot --long-shot --sms-codes --fill-code --notifications --health --screen-info --launch --tap "
        "--swipe --long-press --key --text --commit --ime-bridge --wake --ui-text --app-kill --app-clear "
        "--app-uninstall --app-disable --app-enable --app-apk --setting-get --setting-set --svc --shell "
        "--screen-record --audit-tail --screen-new --screen-list --screen-remove --screen-close --screen-shot "
        "--session-keepalive --serve --resolve --apps --extract-apk --forward --forward-list --forward-remove "
        "--reverse --reverse-list --reverse-remove --clip-get --clip-set --clip-clear --ui-dump --ui-find "
        "--ui-target --macro-run --focus-on --focus-off --focus-state --proxy --proxy-off --scan-newest "
        "--scan-grab --scan-camera --mirror --files --viewer-probe --files-get --storage --lan --discover "
        "--rpc-stats --devices --caps --appops --sms-recent --watch --light --tap-watch --boot-wait "
        "--boot-listen --light-state --light-set --slit --stats --logs --bandwidth --files-cp --audio "
        "--audio-volume --cam --cam-stop --cam-deploy --cam-shot --gadget-check --pinch --swipe-n "
        "--phone-volume --mic-check --mic-record --cam-check --cam-rename --cam-devices --pulse-load "
        "--mic-install --tasks --workspace --handoff --handback --guard-sample --guard-apply --guard-restore "
        "--guard-export --mic --mic-stop --meet --meet-stop --scan-gun --doc-shot --watch-cam --files-mv "
        "--files-put --files-mkdir --files-rename --files-rm --files-restore --mount --umount --boot --version "
        "--update-info --update-init --update-feed --update-check --update-download --update-mark --screen-close";
    std::vector<std::string> words(CLI_COMMANDS.begin(), CLI_COMMANDS.end());
    EXPECT_EQ(words.size(), 133u);
    EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), 132u);
    EXPECT_EQ(join(words), expected);
    // Membership is exact: no prefixes, no case folding.
    for (std::string_view w : {"--forward-", "--FORWARD", "forward", "--set", "--viewer", "--json", ""})
        EXPECT_FALSE(is_command_word(w)) << w;
}

TEST(CliSettings, SetRewritesOnlyThatLineAndReportsItsErrors) {
    Home home;
    // A hand-edited file: a comment on the line, an odd spacing elsewhere and a
    // value the program would write differently must all survive.
    std::string text(config::DEFAULT_TEXT);
    auto at = text.find("show_fps");
    ASSERT_NE(at, std::string::npos);
    text += "\n; my own note\n";
    home.write_settings(text);
    const std::string before = slurp(home.settings());

    auto r = client(home, {"--set", "ui.show_fps=false", "--lan"});
    check(r, {"ui.show_fps = false\n", "", 0}, "set then --lan");
    const std::string after = slurp(home.settings());
    // Exactly one line differs, and it is the show_fps line.
    std::istringstream a(before), b(after);
    std::string la, lb;
    int differing = 0;
    while (std::getline(a, la) && std::getline(b, lb))
        if (la != lb) {
            ++differing;
            EXPECT_NE(lb.find("show_fps"), std::string::npos) << lb;
            EXPECT_NE(lb.find("false"), std::string::npos) << lb;
        }
    EXPECT_EQ(differing, 1);
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), std::count(after.begin(), after.end(), '\n'));

    const Invocation cases[] = {
        {{"--caps", "--set"}, {"", "用法：--set section.key=value（例如 --set ui.show_fps=false）\n", 2}},
        {{"--set", "ui.show_fps"}, {"", "要写成 section.key=value\n", 2}},
        {{"--set", "ui.nothing=1"}, {"", "没有这个设置项：ui.nothing\n", 2}},
        {{"--set", "nodot=1"}, {"", "没有这个设置项：nodot\n", 2}},
        // The split is at the first "=", so the value keeps the second one.
        {{"--set", "audio.sink=a=b"}, {"audio.sink = a=b\n", "", 0}},
    };
    for (const auto& c : cases) check(client(home, c.args), c.expect, join(c.args));
}

// A simulated world whose settings use ports of their own, so USB forwards
// never meet another test's listeners.
class CliPhone : public ::testing::Test {
protected:
    CliPhone() {
        const uint16_t base = SimWorld::free_port_block(32);
        std::string text(config::DEFAULT_TEXT);
        const std::pair<const char*, int> ports[] = {
            {"net.control_port", 0}, {"net.video_port", 3}, {"net.input_port", 4}, {"net.back_port", 5}};
        for (const auto& [key, offset] : ports) text = config::patch(text, key, std::to_string(base + offset));
        home.write_settings(text);
        control_port = base;
    }
    SimWorld world;
    Home home{world.home()};
    uint16_t control_port = 0;
};

TEST_F(CliPhone, PicksTheCommandAndLeavesTheRestToTheDesktop) {
    // A world without phones.
    const std::string no_phone = "没有已连接的手机：先扫码连接一台\n";
    const Invocation cases[] = {
        // No command word: the desktop's turn.
        {{}, DESKTOP},
        {{"--bogus"}, DESKTOP},
        {{"--viewer", "/tmp/a.pdf", "--caps"}, DESKTOP},
        {{"--viewer"}, DESKTOP},
        // Words that need a phone stop before anything else when there is none.
        {{"--caps"}, {"", no_phone, 1}},
        {{"--json", "--forward-list"}, {"", no_phone, 1}},
        {{"--serve"}, {"", no_phone, 1}},
        // Words that need no phone get past the phone choice even then.
        {{"--version"}, {"", "该命令尚未实现：--version\n", 1}},
        {{"--update-check"}, {"", "该命令尚未实现：--update-check\n", 1}},
        {{"--umount"}, {"", "该命令尚未实现：--umount\n", 1}},
        {{"--audit-tail"},
         {"还没有调用记录：" + (home.dir / ".local/share/android-vorn/agent.log").string() + "\n", "", 0}},
        // "--serial" swallows "--devices" as its value, yet the command is picked first.
        {{"--serial", "--devices"}, {"", "该命令尚未实现：--devices\n", 1}},
    };
    for (const auto& c : cases) check(client(home, c.args), c.expect, join(c.args));
}

TEST_F(CliPhone, ChoosesAPhoneOnlyInTheDeviceState) {
    world.add_phone("LOCKED1", Kind::Usb, {.state = "unauthorized"});
    world.add_phone("OFF1", Kind::Usb, {.state = "offline"});
    const Invocation cases[] = {
        {{"--forward-list"}, {"", "没有已连接的手机：先扫码连接一台\n", 1}},
        {{"--serial", "OFF1", "--forward-list"}, {"", "没有这台设备：OFF1（`adb devices` 里它不是 device 状态）\n", 1}},
        {{"--forward-list", "--serial=NOPE"}, {"", "没有这台设备：NOPE（`adb devices` 里它不是 device 状态）\n", 1}},
    };
    for (const auto& c : cases) check(client(home, c.args), c.expect, join(c.args));

    world.add_phone("R58M", Kind::Usb);
    // The first phone in the device state is taken when none is named.
    check(client(home, {"--forward-list"}), {"forward 0 条\n", "", 0}, "first ready phone");
}

TEST_F(CliPhone, PortMappingsUsageAndOperands) {
    world.add_phone("R58M", Kind::Usb);
    const Invocation cases[] = {
        {{"--forward"}, {"", "用法：--forward <端口> [端口]\n", 1}},
        {{"--forward", "abc", "7000"}, {"", "用法：--forward <端口> [端口]\n", 1}},
        {{"--forward", "70000", "7000"}, {"", "用法：--forward <端口> [端口]\n", 1}},
        {{"--forward", "6000"}, {"", "用法：--forward <本机端口> <手机端口>\n", 1}},
        {{"--reverse", "6000", "-1"}, {"", "用法：--reverse <手机端口> <本机端口>\n", 1}},
        {{"--reverse-remove"}, {"", "用法：--reverse-remove <端口> [端口]\n", 1}},
        // Global options and their values are not operands, wherever they stand.
        {{"--forward", "--serial", "R58M", "+6000", "--json", "--display=3", "7000"},
         {"本机 tcp:6000 → 手机 tcp:7000\n", "", 0}},
        {{"--reverse", "8100", "8200", "--dry-run"}, {"手机 tcp:8100 → 本机 tcp:8200\n", "", 0}},
        // The first table word wins; later words are operands it ignores.
        {{"--forward-list", "--caps"}, {"forward 1 条\n  本机 tcp:6000 → 手机 tcp:7000\n", "", 0}},
        {{"--reverse-list"}, {"reverse 1 条\n  手机 tcp:8100 → 本机 tcp:8200\n", "", 0}},
        {{"--forward-remove", "6000"}, {"已移除本机 tcp:6000\n", "", 0}},
        {{"--forward-remove", "6001"}, {"已移除本机 tcp:6001\n", "", 0}},
        {{"--reverse-remove", "8100"}, {"已移除手机 tcp:8100\n", "", 0}},
        {{"--forward-list"}, {"forward 0 条\n", "", 0}},
        {{"--reverse-list"}, {"reverse 0 条\n", "", 0}},
        // A dual word without --json is declined by the automation route and
        // reaches the command line's own text.
        {{"--health"}, {"", "该命令尚未实现：--health\n", 1}},
        {{"--commit", "--json"}, {"", "用法：--commit <文本>\n", 1}},
        // Operands joined by spaces, counted in characters.
        {{"--commit", "你好", "world"}, {"已交给手机输入法上屏（8 字）\n", "", 0}},
        {{"--ime-bridge", "off"}, {"", "没有记录到原来那个输入法；在手机上手动切换即可\n", 1}},
    };
    for (const auto& c : cases) check(client(home, c.args), c.expect, join(c.args));
}

TEST_F(CliPhone, GesturesRefuseAUsbLinkAndStillEndWithZero) {
    world.add_phone("R58M", Kind::Usb);
    check(client(home, {"--pinch", "1", "2"}),
          {"", "双指缩放需要 UDP 输入通道，数据线转发不了；请改用无线调试连接\n", 0}, "pinch");
    check(client(home, {"--swipe-n"}), {"", "多指拖动需要 UDP 输入通道，数据线转发不了；请改用无线调试连接\n", 0},
          "swipe-n");
}

TEST_F(CliPhone, BootCommandsPrintTheBootTextAndEndWithZero) {
    world.add_phone("R58M", Kind::Usb);
    for (std::string word : {"--boot-listen", "--boot-wait"}) {
        auto r = client(home, {word});
        EXPECT_EQ(r.status, 0) << word << r.err;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << word << r.out;
    }
}

TEST_F(CliPhone, RpcCommandsPrintTheServiceAnswers) {
    world.add_phone("R58M", Kind::Usb);
    struct Case {
        std::string word;
        std::vector<std::string> before;  // operands before host, port, token
        uint8_t type;
        std::string payload;
        std::string out;
    };
    // 31 uses of com.a (0.0s..3.0s) and one of com.b tying with op25: the
    // tie keeps reply order, and only the 30 longest are printed.
    std::string many_ops = proto::text(1, "com.a");
    for (int i = 0; i <= 30; ++i) many_ops += proto::text(2, op_use("android:op" + std::to_string(i), 0, i * 100));
    const std::string ops_reply =
        proto::text(1, many_ops) + proto::text(1, proto::text(1, "com.b") + proto::text(2, op_use("android:RECORD_AUDIO", 4, 2500)));
    std::string expected_ops;
    for (int i = 30; i >= 2; --i) {
        expected_ops += fmt::format("{:>8}  com.a  op{}  mode=0\n", fmt::format("{:.1f}s", i / 10.0), i);
        if (i == 25) expected_ops += "    2.5s  com.b  RECORD_AUDIO  mode=4\n";
    }
    expected_ops += "共 2 个包 / 32 条 op\n";
    const std::string unknown_reply =
        proto::text(1, proto::text(1, "com.c") + proto::text(2, op_use("CAMERA", 1, -1)) +
                           proto::text(2, op_use("android:FINE_LOCATION", 2, 0)));
    const std::string long_body(50, 'x');
    const Case cases[] = {
        {"--caps", {}, rpc::type::caps, "",
         "能力位图 0x0\n  可用：（无）\n  缺少：provider 传感器 电量 前台应用 AppOps 短信 通知 音频 安装 状态栏 电源 存储 定位\n"},
        {"--caps", {}, rpc::type::caps, proto::varint(1, 0x1fff) + proto::text(2, "sdk=34") + proto::text(2, "ok"),
         "能力位图 0x1fff\n  可用：provider 传感器 电量 前台应用 AppOps 短信 通知 音频 安装 状态栏 电源 存储 定位\n"
         "  sdk=34\n  ok\n"},
        {"--caps", {}, rpc::type::caps, proto::varint(1, 0b100001),
         "能力位图 0x21\n  可用：provider 短信\n  缺少：传感器 电量 前台应用 AppOps 通知 音频 安装 状态栏 电源 存储 定位\n"},
        {"--sms-recent", {"x"}, rpc::type::sms_recent, "", "没有短信\n"},
        {"--sms-recent", {"2"}, rpc::type::sms_recent,
         proto::text(2, proto::varint(1, 1700000000000) + proto::text(2, "10086") + proto::text(3, long_body)),
         "1700000000000  10086  " + rpc::preview(long_body, 40) + "\n"},
        {"--appops", {""}, rpc::type::appops, ops_reply, expected_ops},
        {"--appops", {"com.c"}, rpc::type::appops, unknown_reply,
         "    0.0s  com.c  FINE_LOCATION  mode=2\n       —  com.c  CAMERA  mode=1\n共 1 个包 / 2 条 op\n"},
    };
    for (const auto& c : cases) {
        Service service("127.0.0.1", 0, always(c.type, c.payload));
        auto args = c.before;
        args.insert(args.begin(), c.word);
        for (std::string extra : {std::string("127.0.0.1"), std::to_string(service.port()), std::string("tok")})
            args.push_back(extra);
        check(client(home, args), {c.out, "", 0}, join(args));
        EXPECT_EQ(service.tokens(), std::vector<std::string>{"tok"}) << join(args);
    }

    Service stats("127.0.0.1", 0, always(rpc::type::stats, proto::varint(1, 10) + proto::varint(2, 2048) +
                                                              proto::varint(3, 1) + proto::varint(4, 7) +
                                                              proto::varint(5, 33) + proto::varint(6, 900)));
    check(client(home, {"--rpc-stats", "127.0.0.1", std::to_string(stats.port())}),
          {"frames=10 bytes=2048 clients=1 display=7 last_frame_ms=33 kbps=900\n", "", 0}, "rpc-stats");

    // A watch that hears nothing still reports its window.
    Service quiet("127.0.0.1", 0, [](const rpc::Frame&) { return std::nullopt; });
    check(client(home, {"--watch", "1", "+3", "127.0.0.1", std::to_string(quiet.port())}),
          {fmt::format("1 秒收到 0 条事件（127.0.0.1:{}，mask=3）\n", quiet.port()), "", 0}, "watch");

    const uint16_t closed = SimWorld::free_port();
    for (std::string word : {"--caps", "--rpc-stats", "--sms-recent"}) {
        std::vector<std::string> args = {word};
        if (word == "--sms-recent") args.push_back("1");
        args.push_back("127.0.0.1");
        args.push_back(std::to_string(closed));
        check(client(home, args),
              {"", fmt::format("连不上 127.0.0.1:{} 的 RPC 通道（会话在跑吗？令牌对吗？）\n", closed), 1}, word);
    }
}

TEST_F(CliPhone, StoredTokenNeverGoesToATypedHost) {
    world.add_phone("R58M", Kind::Usb);
    home.write_token("secret-session");
    // 127.0.0.3 is a loopback address that is not this phone's.
    Service caps("127.0.0.3", 0, always(rpc::type::caps, ""));
    Service stats("127.0.0.3", 0, always(rpc::type::stats, proto::varint(1, 1)));
    const std::string caps_port = std::to_string(caps.port()), stats_port = std::to_string(stats.port());
    ASSERT_EQ(client(home, {"--caps", "127.0.0.3", caps_port}).status, 0);
    ASSERT_EQ(client(home, {"--rpc-stats", "127.0.0.3", stats_port}).status, 0);
    ASSERT_EQ(client(home, {"--caps", "127.0.0.3", caps_port, "typed"}).status, 0);
    // A typed token is sent as typed; the stored one stays home.
    EXPECT_EQ(caps.tokens(), (std::vector<std::string>{"", "typed"}));
    EXPECT_EQ(stats.tokens(), std::vector<std::string>{""});
}

TEST_F(CliPhone, LogsAndStatsUseThePhoneAddressAndStoredToken) {
    auto phone = world.add_phone("", Kind::Wifi);
    const uint16_t base = control_port;
    home.write_token("secret-session");
    std::string log;
    for (int i = 1; i <= 100; ++i) log += fmt::format("line {}\r\n", i);
    Service service(phone.addr, static_cast<uint16_t>(base + 6), always(rpc::type::logs, proto::text(1, log)));
    auto r = client(home, {"--logs"});
    std::string first60;
    for (int i = 1; i <= 60; ++i) first60 += fmt::format("line {}\n", i);
    check(r, {first60, "", 0}, "logs");
    EXPECT_EQ(service.tokens(), std::vector<std::string>{"secret-session"});

    // Nothing answers the control port: the failure names the local token.
    check(client(home, {"--stats"}),
          {"", fmt::format("连不上 {}:{} 的控制通道：会话没在跑，或者令牌对不上（本地有令牌，可能不是这次会话的）\n",
                           phone.addr, base),
           1},
          "stats");
}

TEST_F(CliPhone, ClosedOutputPipeEndsQuietly) {
    world.add_phone("R58M", Kind::Usb);
    std::string many;
    for (int i = 0; i < 20000; ++i) many += proto::text(2, "a capability line that fills the pipe");
    Service service("127.0.0.1", 0, always(rpc::type::caps, many));
    auto r = proc::run({"sh", "-c", "(\"$0\" --caps 127.0.0.1 \"$1\" t; echo \"status=$?\" >&2) | head -1",
                        VORN_CLIENT_BIN, std::to_string(service.port())},
                       {.timeout = 60s, .env = {"HOME=" + home.dir.string(), "XDG_CONFIG_HOME="}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "能力位图 0x0\n");
    // Killed by SIGPIPE, not a "Broken pipe" complaint.
    EXPECT_EQ(r.err, "status=141\n");
}
