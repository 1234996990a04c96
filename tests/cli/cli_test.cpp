// The vorn-client binary as a shell user meets it: the command table, the
// settings change, picking the command and its operands, choosing the phone,
// and the link and session commands against the simulated phone and a
// stand-in phone service on loopback.

#include <fmt/format.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/config.hpp"
#include "cli/cli_table.hpp"
#include "panel/health.hpp"
#include "base/net.hpp"
#include "base/proc.hpp"
#include "session/proto.hpp"
#include "session/rpc.hpp"
#include "support/fixture.hpp"
#include "support/sim_world.hpp"

using namespace std::chrono_literals;
using simtest::Kind;
using simtest::SimWorld;
namespace fs = std::filesystem;

namespace {

using simtest::slurp;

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

std::vector<std::string> client_env(const Home& home) {
    // No display: where the desktop would start, it fails at once. No mDNS:
    // the LAN browser finds nothing instead of asking the real network.
    return {"HOME=" + home.dir.string(), "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "ANDROID_VORN_CONFIG=",
            "ANDROID_VORN_DATA=", "VORN_DEBUG=", "DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=x11",
            "VORN_NO_MDNS=1", "ANDROID_VORN_DEX=" + (home.dir / "vorn-server.dex").string()};
}

proc::Output client(const Home& home, std::vector<std::string> args) {
    args.insert(args.begin(), VORN_CLIENT_BIN);
    return proc::run(args, {.timeout = 60s, .env = client_env(home)});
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

// The settings are the person's: a change that cannot be written is a
// failure, nothing is ever swapped for a default file, and nothing blocks.
TEST(CliSettings, SetThatCannotReachTheFileFailsAndLeavesItAlone) {
    Home home;
    const fs::path file = home.settings();
    fs::create_directories(file.parent_path());
    const std::string odd = "[ui]\nshow_fps = true\n# caf\xE9\n";
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string why;     // after "设置没有保存："
        bool warned;         // the file was also ignored when the settings were loaded
    };
    const Case cases[] = {
        {"not UTF-8", [&] { std::ofstream(file) << odd; }, file.string() + " 里有不是 UTF-8 的字节", true},
        {"a folder", [&] { fs::create_directory(file); }, file.string() + " 不是普通文件", true},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, file.string() + " 不是普通文件", true},
        {"endless", [&] { fs::create_symlink("/dev/zero", file); }, file.string() + " 不是普通文件", true},
        {"too big", [&] { std::ofstream(file) << std::string((4u << 20) + 1, '#'); }, file.string() + " 超过 4 MB",
         true},
    };
    for (const auto& c : cases) {
        fs::remove_all(file);
        c.make();
        const auto kind = fs::symlink_status(file).type();
        const std::string bytes = kind == fs::file_type::regular ? slurp(file) : "";
        auto r = client(home, {"--set", "ui.show_fps=false"});
        EXPECT_EQ(fs::symlink_status(file).type(), kind) << c.name;
        if (kind == fs::file_type::regular) EXPECT_EQ(slurp(file), bytes) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        const std::string warning = "[config] 设置文件没有生效：" + c.why + "；这次用默认设置，文件保持原样\n";
        EXPECT_EQ(r.err, (c.warned ? warning : "") + "设置没有保存：" + c.why + "；没有改动它\n") << c.name;
    }
}

TEST(CliSettings, SetWritesThroughALinkAndSweepsLeftTemporaries) {
    Home home;
    const fs::path file = home.settings();
    home.write_settings("[ui]\nshow_fps = true\n");

    // Temporaries of writes that never finished: one whose writer has ended,
    // one an hour old; and one of a writer still at work, which stays.
    auto ended = proc::spawn({"true"});
    ASSERT_TRUE(ended);
    const uint64_t dead_pid = uint64_t(ended->pid());
    ended->wait();
    const fs::path dead = fs::path(file.string() + ".tmp-" + std::to_string(dead_pid << 24));
    const fs::path stale = fs::path(file.string() + ".tmp-" + std::to_string(uint64_t(::getpid()) << 24 | 7));
    const fs::path live = fs::path(file.string() + ".tmp-" + std::to_string(uint64_t(::getpid()) << 24 | 8));
    for (const auto& t : {dead, stale, live}) std::ofstream(t) << "half";
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));

    check(client(home, {"--set", "ui.show_fps=false"}), {"ui.show_fps = false\n", "", 0}, "after a crash");
    EXPECT_EQ(slurp(file), "[ui]\nshow_fps = false\n");
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));

    // Settings kept with the person's other dotfiles, linked into place.
    const fs::path kept = home.dir / "dotfiles/vorn.conf";
    fs::create_directories(kept.parent_path());
    std::ofstream(kept) << "[ui]\nshow_fps = true    ; mine\n";
    fs::remove(file);
    fs::create_symlink("../../dotfiles/vorn.conf", file);
    ASSERT_EQ(slurp(file), slurp(kept));
    check(client(home, {"--set", "ui.show_fps=false"}), {"ui.show_fps = false\n", "", 0}, "through the link");
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(slurp(kept), "[ui]\nshow_fps = false    ; mine\n");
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
    const std::string no_registry = "# 注册表（" + (home.dir / ".android-vorn").string() +
                                    "/devices.tsv）\n还没有连过的手机\n# 界面会列出的连接：0\n连过的手机现在都不在线\n";
    const Invocation cases[] = {
        // No command word: the desktop's turn.
        {{}, DESKTOP},
        {{"--bogus"}, DESKTOP},
        {{"--viewer", "/tmp/a.pdf", "--caps"}, DESKTOP},
        {{"--viewer"}, DESKTOP},
        // Words that need a phone stop before anything else when there is none.
        {{"--caps"}, {"", no_phone, 1}},
        {{"--json", "--forward-list"}, {"", no_phone, 1}},
        // The daemon listens first (a port of the system's choice here) and
        // then finds no phone.
        {{"--serve", "0"}, {"", "[serve] 监听 127.0.0.1:0（一个 JSON 一行）\n" + no_phone, 1}},
        // Words that need no phone get past the phone choice even then.
        // (the desktop runs above already made the version record at start-up)
        {{"--update-download"}, {"", "还没有可下载的版本：先跑 --update-check\n", 1}},
        {{"--umount"}, {"", "卸载失败：" + (home.dir / "手机").string() + " 可能没挂载过\n", 1}},
        {{"--audit-tail"},
         {"还没有调用记录：" + (home.dir / ".local/share/android-vorn/agent.log").string() + "\n", "", 0}},
        // "--serial" swallows "--devices" as its value, yet the command is picked first.
        {{"--serial", "--devices"}, {no_registry, "", 0}},
        {{"--json", "--serial", "R58M", "--devices"}, {no_registry, "", 0}},
        {{"--lan"}, {"", "", 0}},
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
    // The computer's side of a forward must be free on this machine.
    const std::string local = std::to_string(SimWorld::free_port());
    const Invocation cases[] = {
        {{"--forward"}, {"", "用法：--forward <端口> [端口]\n", 1}},
        {{"--forward", "abc", "7000"}, {"", "用法：--forward <端口> [端口]\n", 1}},
        {{"--forward", "70000", "7000"}, {"", "用法：--forward <端口> [端口]\n", 1}},
        {{"--forward", "6000"}, {"", "用法：--forward <本机端口> <手机端口>\n", 1}},
        {{"--reverse", "6000", "-1"}, {"", "用法：--reverse <手机端口> <本机端口>\n", 1}},
        {{"--reverse-remove"}, {"", "用法：--reverse-remove <端口> [端口]\n", 1}},
        // Global options and their values are not operands, wherever they stand.
        {{"--forward", "--serial", "R58M", "+" + local, "--json", "--display=3", "7000"},
         {"本机 tcp:" + local + " → 手机 tcp:7000\n", "", 0}},
        {{"--reverse", "8100", "8200", "--dry-run"}, {"手机 tcp:8100 → 本机 tcp:8200\n", "", 0}},
        // The first table word wins; later words are operands it ignores.
        {{"--forward-list", "--caps"}, {"forward 1 条\n  本机 tcp:" + local + " → 手机 tcp:7000\n", "", 0}},
        {{"--reverse-list"}, {"reverse 1 条\n  手机 tcp:8100 → 本机 tcp:8200\n", "", 0}},
        {{"--forward-remove", local}, {"已移除本机 tcp:" + local + "\n", "", 0}},
        // Nothing to remove is a failure, with adb's own words.
        {{"--forward-remove", "6001"},
         {"", "adb forward --remove 失败：adb: error: listener 'tcp:6001' not found\n", 1}},
        {{"--reverse-remove", "6002"},
         {"", "adb reverse --remove 失败：adb: error: listener 'tcp:6002' not found\n", 1}},
        {{"--reverse-remove", "8100"}, {"已移除手机 tcp:8100\n", "", 0}},
        {{"--forward-list"}, {"forward 0 条\n", "", 0}},
        {{"--reverse-list"}, {"reverse 0 条\n", "", 0}},
        // A dual word without --json is declined by the automation route and
        // reaches the command line's own text.
        {{"--health"}, {health::sample("R58M").summary() + "\n", "", 0}},
        {{"--commit", "--json"}, {"", "用法：--commit <文本>\n", 1}},
    };
    for (const auto& c : cases) check(client(home, c.args), c.expect, join(c.args));
}

// Port 0 asks adb to pick a free port: the mapping is made, and the line
// names the port it listens on (not a failure that leaves it behind).
TEST_F(CliPhone, APortZeroMappingNamesThePortAdbPicked) {
    world.add_phone("R58M", Kind::Usb);
    for (const std::string word : {"--forward", "--reverse"}) {
        const auto made = client(home, {word, "0", "7000"});
        EXPECT_EQ(made.status, 0) << word << ": " << made.err;
        const std::string lead = word == "--forward" ? "本机 tcp:" : "手机 tcp:";
        const std::string tail = word == "--forward" ? " → 手机 tcp:7000\n" : " → 本机 tcp:7000\n";
        ASSERT_TRUE(made.out.starts_with(lead) && made.out.ends_with(tail)) << made.out;
        const std::string port = made.out.substr(lead.size(), made.out.size() - lead.size() - tail.size());
        EXPECT_NE(port, "0");
        const auto listed = client(home, {word + "-list"});
        EXPECT_NE(listed.out.find("  " + lead + port + tail), std::string::npos) << listed.out;
        EXPECT_EQ(client(home, {word + "-remove", port}).status, 0) << word << " " << port;
    }
}

// A word that could not do its work says why and ends with status 1, never
// with the 0 of a success.
TEST_F(CliPhone, FailuresEndWithOne) {
    world.add_phone("R58M", Kind::Usb);
    // No session service runs, and the settings fallback reads nothing either.
    world.set("R58M", "knob:shell.tsv", "^settings get system volume_music\t0\t\n");
    // The volume words say last why they failed (the token look-up speaks first).
    const std::pair<std::vector<std::string>, std::string> volume[] = {
        {{"--phone-volume"}, "读不到手机音量\n"}, {{"--phone-volume", "10"}, "手机没有接受这次音量调整\n"}};
    for (const auto& [args, said] : volume) {
        auto r = client(home, args);
        EXPECT_EQ(r.status, 1) << join(args);
        EXPECT_TRUE(r.err.ends_with(said)) << join(args) << ": " << r.err;
        EXPECT_EQ(r.out, "") << join(args);
    }
    const Invocation cases[] = {
        {{"--pinch", "1", "2"}, {"", "双指缩放需要 UDP 输入通道，数据线转发不了；请改用无线调试连接\n", 1}},
        {{"--swipe-n"}, {"", "多指拖动需要 UDP 输入通道，数据线转发不了；请改用无线调试连接\n", 1}},
        {{"--handback"}, {"", "用法：--handback <taskId>\n", 1}},
        {{"--handoff", "x"}, {"", "任务 id 要是数字（`--handoff list` 能列出来）\n", 1}},
    };
    for (const auto& c : cases) check(client(home, c.args), c.expect, join(c.args));
}

TEST_F(CliPhone, BootCommandsPrintTheBootTextAndFailWhenNothingRuns) {
    world.add_phone("R58M", Kind::Usb);
    // No service program to push: the boot's failure text, status 1.
    for (std::string word : {"--boot-listen", "--boot-wait"}) {
        auto r = client(home, {word});
        EXPECT_EQ(r.status, 1) << word;
        EXPECT_EQ(r.out, "") << word;
        EXPECT_EQ(r.err, "缺少服务端 dex：" + (home.dir / "vorn-server.dex").string() + "\n") << word;
    }
    std::ofstream(home.dir / "vorn-server.dex") << "dex";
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
    // The phone's own token, as its session file holds it; the token file
    // holds it too, as after a boot of this phone.
    home.write_token("secret-session");
    std::ofstream(phone.tmp() / "vorn-session.json") << R"({"token":"secret-session"})";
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
    // As many lines as a phone may describe, long enough to fill the pipe.
    for (int i = 0; i < 1000; ++i) many += proto::text(2, "a capability line that fills the pipe " + std::string(300, 'x'));
    Service service("127.0.0.1", 0, always(rpc::type::caps, many));
    auto r = proc::run({"sh", "-c", "(\"$0\" --caps 127.0.0.1 \"$1\" t; echo \"status=$?\" >&2) | head -1",
                        VORN_CLIENT_BIN, std::to_string(service.port())},
                       {.timeout = 60s, .env = {"HOME=" + home.dir.string(), "XDG_CONFIG_HOME="}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "能力位图 0x0\n");
    // Killed by SIGPIPE, not a "Broken pipe" complaint.
    EXPECT_EQ(r.err, "status=141\n");
}

namespace {

std::string pad(const std::string& text, size_t width) {
    size_t chars = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++chars;
    return text + std::string(chars < width ? width - chars : 0, ' ');
}

void write_registry(const Home& home, const std::string& rows) {
    fs::create_directories(home.dir / ".android-vorn");
    std::ofstream(home.dir / ".android-vorn/devices.tsv") << rows;
}

}  // namespace

TEST_F(CliPhone, DevicesAndLanReportTheRegistryAndWhatIsInReach) {
    world.add_phone("R58M", Kind::Usb, {.model = "Pixel 7"});
    auto wifi = world.add_phone("", Kind::Wifi, {.model = "Mi 13"});
    world.add_phone("LOCKED1", Kind::Usb, {.state = "unauthorized"});
    write_registry(home,
                   // Brand and label come from the phone itself.
                   "R58M\t\t1700000000\t0\t\n" +
                       // Names that differ only in case show once.
                       wifi.serial + "\tmi 13\t1700000100\t0\tMI 13\n" +
                       // Retired and not in reach: listed, never offered.
                       "GONE1\tOld\t1600000000\t1\tOldCo\n" +
                       // No names at all: the serial stands in.
                       "LOCKED1\t\t1500000000\t0\t\n");
    const std::string expected_devices =
        "# 注册表（" + (home.dir / ".android-vorn").string() + "/devices.tsv）\n" +  //
        pad("R58M", 56) + " " + pad("Simbrand | Pixel 7", 26) + " 1700000000\n" +   //
        pad(wifi.serial, 56) + " " + pad("MI 13", 26) + " 1700000100\n" +           //
        pad("GONE1", 56) + " " + pad("OldCo | Old", 26) + " 1600000000  已切换\n" +  //
        pad("LOCKED1", 56) + " " + pad("LOCKED1", 26) + " 1500000000\n" +
        // An unauthorized phone is never offered.
        "# 界面会列出的连接：2\n" +                   //
        pad("R58M", 56) + " Simbrand | Pixel 7\n" +  //
        pad(wifi.serial, 56) + " MI 13\n";
    check(client(home, {"--devices"}), {expected_devices, "", 0}, "--devices");

    // A registry edited by someone else: its control bytes never reach the
    // terminal as such.
    {
        Home other;
        write_registry(other, "EVIL\x1b]0;pwned\x07\tLabel\x1b[2J\xc2\x9b1m\t1\t0\t\n");
        auto r = client(other, {"--devices"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("EVIL\\x1b]0;pwned\\x07"), std::string::npos) << r.out;
    }
    // What the phone told about itself is kept.
    EXPECT_NE(slurp(home.dir / ".android-vorn/devices.tsv").find("R58M\tPixel 7\t1700000000\t0\tSimbrand"),
              std::string::npos);

    const std::string expected_lan = pad("R58M", 28) + " " + pad("Ready", 10) + " Pixel 7\n" +
                                     pad(wifi.serial, 28) + " " + pad("Ready", 10) + " Mi 13\n" +
                                     // adb tells no model of a phone it may not use.
                                     pad("LOCKED1", 28) + " " + pad("Unusable", 10) + " \n";
    check(client(home, {"--lan"}), {expected_lan, "", 0}, "--lan");
}

namespace {

// Runs a bash script (with $0 the client binary) in a network namespace of its
// own: only loopback exists there, so the fixed discovery port is free and no
// datagram leaves the machine. None when this machine cannot make one.
std::optional<proc::Output> in_own_network(const Home& home, const std::string& script) {
    static const bool possible = proc::run({"unshare", "-rn", "true"}, {.timeout = 10s}).status == 0;
    if (!possible) return std::nullopt;
    const std::string prelude =
        "ip link set lo up || exit 90\n"
        // Until a process here listens on UDP 27190 (hex 6A36).
        "bound() { for i in $(seq 400); do grep -q ':6A36 ' /proc/net/udp && return 0; sleep 0.025; done; "
        "return 1; }\n"
        "beacon() { printf '%s' \"$1\" > /dev/udp/127.0.0.1/27190; }\n";
    return proc::run({"unshare", "-rn", "bash", "-c", prelude + script, VORN_CLIENT_BIN},
                     {.timeout = 60s, .env = client_env(home)});
}

}  // namespace

TEST_F(CliPhone, DiscoverListsEachSenderAndPortOnce) {
    auto r = in_own_network(home, R"(
        "$0" --discover 1 & pid=$!
        bound || exit 91
        beacon 'VORN1{"port":7000,"video":7001,"control":7002,"proto":3,"tag":"desk, left","mode":"wait","cap":255}'
        beacon 'VORN1{"port":7000,"tag":"the same session again"}'
        beacon 'vorn1{"port":7100}'
        beacon 'VORN1{"port":70000}'
        beacon 'VORN1{"video":7200}'
        beacon '  VORN1 {"port":+8000,"tap":2,"video":-1}'
        wait $pid
    )");
    if (!r) GTEST_SKIP() << "no network namespace here";
    check(*r,
          {"发现 2 个会话\n"
           "  127.0.0.1 rpc:7000 video:7001 control:7002 proto:3 mode:wait cap:0xff desk, left\n"
           // A knock is a beacon too; no mode shows as "?".
           "  127.0.0.1 rpc:8000 video:0 control:0 proto:0 mode:? cap:0x0 \n",
           "", 0},
          "--discover");
}

TEST_F(CliPhone, TapWatchCountsKnocksAndKnocksOnlyAtKnownPhones) {
    world.add_phone("R58M", Kind::Usb);
    home.write_token("secret-session");
    const std::string waiting = "等待双击信标（udp/27190）…\n";
    const std::string knock = "[敲击] 127.0.0.1:7000 tap=3s tag=t\n";
    // Nothing in the namespace answers the handshake. The phone is dialled at
    // the service's RPC port from the settings, never at the port the beacon names.
    const std::string refused =
        "     → 连不上 127.0.0.1:" + std::to_string(control_port + 6) + "（令牌不对？会话没在跑？）\n";
    // The token file holds the token of whichever phone was booted last: a
    // knocking phone is dialled only with a token of its own.
    const fs::path own_token = home.dir / ".android-vorn/tokens/s-127%2E0%2E0%2E1%3A5555";
    const std::string unknown = "     → 不知道 127.0.0.1 的令牌，没有连接（先在这台电脑上连它一次）\n";
    struct Case {
        std::string registry;
        std::string connect;
        bool token_of_its_own;
        std::string out;
    };
    const Case cases[] = {
        {"127.0.0.1:5555\tMe\t1\t0\t\n", "autoconnect", true, waiting + knock + refused + "1 次双击\n"},
        {"127.0.0.1:5555\tMe\t1\t0\t\n", "1", true, waiting + knock + refused + "1 次双击\n"},
        {"127.0.0.1:5555\tMe\t1\t0\t\n", "yes", true, waiting + knock + "1 次双击\n"},
        {"127.0.0.1:5555\tMe\t1\t0\t\n", "autoconnect", false, waiting + knock + unknown + "1 次双击\n"},
        // A knock from a phone not in the registry gets no handshake.
        {"127.0.0.2:5555\tOther\t1\t0\t\n", "autoconnect", true, waiting + knock + "1 次双击\n"},
    };
    for (const auto& c : cases) {
        write_registry(home, c.registry);
        fs::remove(own_token);
        if (c.token_of_its_own) {
            fs::create_directories(own_token.parent_path());
            std::ofstream(own_token) << "phone-own-token\n";
        }
        auto r = in_own_network(home, R"(
            "$0" --tap-watch 1 )" + c.connect + R"( & pid=$!
            bound || exit 91
            beacon 'VORN1{"port":7000,"tap":3,"tag":"t"}'
            beacon 'VORN1{"port":7000,"tap":3,"tag":"the same double tap"}'
            beacon 'VORN1{"port":7000,"tag":"not a knock"}'
            wait $pid
        )");
        if (!r) GTEST_SKIP() << "no network namespace here";
        check(*r, {c.out, "", 0}, c.connect + " " + c.registry + (c.token_of_its_own ? " own token" : " file token"));
    }
}

// Anyone on the network can send a beacon: a stranger's tag reaches the
// terminal escaped, never as control bytes that retitle or clear it.
TEST_F(CliPhone, AStrangersBeaconTagIsShownEscaped) {
    world.add_phone("R58M", Kind::Usb);
    const std::string hostile = R"sh(beacon "$(printf 'VORN1{"port":7000,"tap":1,"tag":"stranger\033]0;PWNED\007\033[2J"}')")sh";
    const std::string shown = R"(stranger\x1b]0;PWNED\x07\x1b[2J)";
    struct Case {
        std::string word;
        std::string out;
    };
    const Case cases[] = {
        {"--tap-watch 1", "等待双击信标（udp/27190）…\n[敲击] 127.0.0.1:7000 tap=1s tag=" + shown + "\n1 次双击\n"},
        {"--discover 1", "发现 1 个会话\n  127.0.0.1 rpc:7000 video:0 control:0 proto:0 mode:? cap:0x0 " + shown + "\n"},
    };
    for (const auto& c : cases) {
        auto r = in_own_network(home, "\"$0\" " + c.word + " & pid=$!\nbound || exit 91\n" + hostile + "\nwait $pid\n");
        if (!r) GTEST_SKIP() << "no network namespace here";
        check(*r, {c.out, "", 0}, c.word);
    }
}

TEST_F(CliPhone, ListenersMeetABusyDiscoveryPort) {
    world.add_phone("R58M", Kind::Usb);
    // The port is held by a watch without a limit, then by a discovery whose
    // seconds are too many for the clock: both run until they are ended.
    auto r = in_own_network(home, R"(
        for holding in "--tap-watch" "--discover 18446744073709551615"; do
            "$0" $holding >/dev/null & holder=$!
            bound || exit 91
            "$0" --tap-watch 1; echo "status=$?"
            "$0" --discover 1; echo "status=$?"
            kill -TERM $holder; wait $holder; echo "holder=$?"
        done
    )");
    if (!r) GTEST_SKIP() << "no network namespace here";
    // A watch that cannot listen fails; a discovery still reports what it heard.
    const std::string round = "status=1\n发现 0 个会话\nstatus=0\nholder=143\n";
    const std::string busy = "端口 27190 被占用（已经有别的发现进程在跑？）\n";
    check(*r, {round + round, busy + busy, 0}, "busy port");
}

// A Wi-Fi phone whose session service the binary itself booted.
class CliSession : public CliPhone {
protected:
    void SetUp() override {
        phone = world.add_phone("", Kind::Wifi);
        std::ofstream(home.dir / "vorn-server.dex") << "dex";
        auto boot = client(home, {"--boot-wait"});
        ASSERT_EQ(boot.status, 0) << boot.err;
        ASSERT_TRUE(fs::exists(home.dir / ".android-vorn/session")) << boot.out;
    }
    std::vector<std::string> log(const std::string& name) { return world.log_lines(phone.serial, name); }
    // The log once it holds at least `lines` lines. A datagram has no reply:
    // the service may still be writing its line when the sender has ended.
    std::vector<std::string> log_of_at_least(const std::string& name, size_t lines) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        auto got = log(name);
        while (got.size() < lines && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            got = log(name);
        }
        return got;
    }
    void knob(const std::string& name, const std::string& lines) {
        fs::create_directories(phone.dir / "knobs");
        std::ofstream(phone.dir / "knobs" / name) << lines;
    }
    simtest::SimPhone phone;
};

TEST_F(CliSession, StatsAndLogsReadTheServiceOverBothChannels) {
    check(client(home, {"--stats"}), {"frames=0 bytes=0 clients=0 display=0 last_frame_ms=0 kbps=0\n", "", 0},
          "--stats");

    const std::string service_log =
        fmt::format("vorn.VornServer on {}: video {}, control {}, rpc {}, input {}, wait\ndisplay id=0\n", phone.addr,
                    control_port + 3, control_port, control_port + 6, control_port + 4);
    check(client(home, {"--logs"}), {service_log, "", 0}, "--logs by RPC");
    EXPECT_EQ(log("control"), std::vector<std::string>{"stats"});

    // An RPC channel that does not answer: the control line does instead,
    // and the service has noted the refusal by then.
    knob("refuse", "rpc\n");
    check(client(home, {"--logs"}),
          {service_log + "rpc: refused a connection with a wrong or missing token\n", "", 0}, "--logs by line");
    EXPECT_EQ(log("control"), (std::vector<std::string>{"stats", "logs"}));
}

TEST_F(CliSession, GesturesTravelTheUdpChannel) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string applied;  // the phone's input log
    };
    const Case cases[] = {
        {{"--pinch"}, "双指缩放 540 1200 跨度 150→260 · 180 ms\n", "pinch 540 1200 150 260 180"},
        {{"--pinch", "500.5", "+900", "100", "300", "250", "2"},
         "双指缩放 500.5 900 跨度 100→300 · 250 ms\n", "-d 2 pinch 500 900 100 300 250"},
        // Operands that do not parse take their defaults.
        {{"--pinch", "x", "", "-", "1e", "ms"}, "双指缩放 540 1200 跨度 150→260 · 180 ms\n", "pinch 540 1200 150 260 180"},
        {{"--swipe-n"}, "2 指拖动 (540,1500) → (540,1100) · 260 ms\n", "swipen 2 540 1500 540 1100 260"},
        {{"--swipe-n", "3", "100.5", "200", "10", "-50.4", "300", "1"},
         "3 指拖动 (100.5,200) → (110,150) · 300 ms\n", "-d 1 swipen 3 100 200 110 150 300"},
    };
    // The boot may have applied input of its own (waking the phone).
    const size_t before = log("input").size();
    size_t sent = 0;
    for (const auto& c : cases) {
        check(client(home, c.args), {c.out, "", 0}, join(c.args));
        auto applied = log_of_at_least("input", before + ++sent);
        ASSERT_EQ(applied.size(), before + sent) << join(c.args);
        EXPECT_EQ(applied.back(), c.applied) << join(c.args);
    }
    EXPECT_EQ(log_of_at_least("udp", sent).size(), std::size(cases));

    // A datagram that cannot be sent at all: reported, status 1.
    ASSERT_EQ(client(home, {"--set", "net.input_port=0"}).status, 0);
    check(client(home, {"--swipe-n"}), {"", "发不出去：手机侧的输入监听没应答（会话在跑吗？）\n", 1}, "port 0");
    EXPECT_EQ(log("udp").size(), std::size(cases));

}

TEST_F(CliPhone, AutomationWordIsAnsweredThroughTheAutomationSet) {
    auto phone = world.add_phone("R58M", Kind::Usb);
    for (const auto& [args, applied] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--tap", "540", "1200", "--json"}, "tap 540 1200"},
             {{"--json", "--display", "2", "--tap", "540", "1200"}, "-d 2 tap 540 1200"},
         }) {
        auto r = client(home, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("{")) << r.out;
        EXPECT_NE(r.out.find("\"ok\": true"), std::string::npos) << r.out;
        auto lines = world.log_lines(phone.serial, "input");
        ASSERT_FALSE(lines.empty()) << join(args);
        EXPECT_EQ(lines.back(), applied);
    }
}

TEST_F(CliPhone, InputMethodBridgeSwitchesReportsAndCommits) {
    auto phone = world.add_phone("R58M", Kind::Usb);
    const std::string latin = "com.android.inputmethod.latin/.LatinIME";
    const std::string latin_report = latin + "（手机自己的输入法；中文会退回剪贴板 + Ctrl+V）\n";
    const std::string refused = "上屏失败：手机的默认输入法不是 vorn.cam/.ImeService（先 --ime-bridge on）\n";
    const std::string already_off = "输入法桥本来就是关的：手机默认输入法是 " + latin + "\n";
    const Invocation without_companion[] = {
        {{"--ime-bridge"}, {latin_report, "", 0}},
        {{"--ime-bridge", "status"}, {latin_report, "", 0}},
        // Never switched on: nothing to switch back, and no failure either.
        {{"--ime-bridge", "off"}, {already_off, "", 0}},
        {{"--ime-bridge", "on"}, {"", "切换失败：VornCam 装了吗？`--cam-deploy` 或 `apk/build.sh` + `adb install`\n", 1}},
        {{"--ime-bridge"}, {latin_report, "", 0}},
        // The phone's own keyboard ignores the broadcast: not reported as typed.
        {{"--commit", "hi"}, {"", refused, 1}},
    };
    for (const auto& c : without_companion) check(client(home, c.args), c.expect, join(c.args));

    std::ofstream(phone.state("packages.tsv"), std::ios::app) << "vorn.cam\tVorn Cam\t1\t1.0\tuser\t1\t-\t-\t10500\t0\t0\n";
    const Invocation with_companion[] = {
        {{"--ime-bridge", "on"}, {"手机默认输入法已切到 vorn.cam/.ImeService（退出时自动换回）\n", "", 0}},
        {{"--ime-bridge", "ON"}, {"vorn.cam/.ImeService（Orvane 键盘，commitText 可用）\n", "", 0}},
        // Operands joined by spaces, counted in characters.
        {{"--commit", "你好", "world"}, {"已交给手机输入法上屏（8 字）\n", "", 0}},
        {{"--ime-bridge", "off"}, {"已换回手机原来的输入法\n", "", 0}},
        {{"--ime-bridge", "off"}, {already_off, "", 0}},
        {{"--ime-bridge"}, {latin_report, "", 0}},
    };
    for (const auto& c : with_companion) check(client(home, c.args), c.expect, join(c.args));
    EXPECT_EQ(world.state(phone.serial, "focused_text"), "你好 world");
}

TEST_F(CliPhone, ReverseReportsWhatAdbSaid) {
    auto phone = world.add_phone("R58M", Kind::Usb);
    // Something on the phone already listens on the port asked for.
    auto taken = net::listen(phone.addr, 0);
    ASSERT_TRUE(taken) << taken.error();
    const std::string port = std::to_string(taken->port());
    check(client(home, {"--reverse-list"}), {"reverse 0 条\n", "", 0}, "nothing mapped yet");
    auto r = client(home, {"--reverse", port, "8000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("adb reverse 失败：adb: error: cannot bind listener: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    check(client(home, {"--reverse-list"}), {"reverse 0 条\n", "", 0}, "nothing mapped");
}

TEST_F(CliPhone, ADaemonPortInUseIsNamedAsSuch) {
    world.add_phone("R58M", Kind::Usb);
    auto taken = net::listen("127.0.0.1", 0);
    ASSERT_TRUE(taken);
    const std::string port = std::to_string(taken->port());
    check(client(home, {"--serve", port}),
          {"", "端口 " + port + " 起不来：127.0.0.1:" + port + " 已被别的程序占用\n", 1}, "--serve on a taken port");
}

TEST_F(CliPhone, ErrorsNameWhatReallyWentWrong) {
    world.add_phone("R58M", Kind::Usb);
    // No adb at all is not "no phone".
    world.break_adb();
    auto r = client(home, {"--caps"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("跑不了 adb（")) << r.err;
    EXPECT_NE(r.err.find("：要装上 Android 调试桥 adb，并让它在 PATH 里\n"), std::string::npos) << r.err;
    world.restore_adb();
}

TEST_F(CliSession, AServiceThatHangsOrTalksNonsenseIsNotCalledMissing) {
    const std::string host = phone.addr;
    const std::string rpc = fmt::format("{}:{}", host, control_port + 6);
    const std::string control = fmt::format("{}:{}", host, control_port);
    struct Case {
        std::string knob, lines;
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {"malformed", "rpc:28\n", {"--caps"}, rpc + " 的 RPC 通道回了看不懂的内容（手机侧的服务版本不对？）\n"},
        {"oversized", "rpc:28\n", {"--caps"}, rpc + " 的 RPC 通道回了看不懂的内容（手机侧的服务版本不对？）\n"},
        {"hang", "rpc:28 10000\n", {"--caps"}, rpc + " 的 RPC 通道没有应答（手机侧的服务卡住了？）\n"},
        {"malformed", "control:stats\n", {"--stats"}, control + " 的控制通道回了看不懂的内容（手机侧的服务版本不对？）\n"},
        {"oversized", "control:stats\n", {"--stats"}, control + " 的控制通道回了看不懂的内容（手机侧的服务版本不对？）\n"},
        // A refused token is still the channel's own answer.
        {"refuse", "all\n", {"--stats"},
         "连不上 " + control + " 的控制通道：会话没在跑，或者令牌对不上（本地有令牌，可能不是这次会话的）\n"},
    };
    for (const auto& c : cases) {
        knob(c.knob, c.lines);
        check(client(home, c.args), {"", c.err, 1}, c.knob + " " + c.args[0]);
        fs::remove(phone.dir / "knobs" / c.knob);
    }
}
