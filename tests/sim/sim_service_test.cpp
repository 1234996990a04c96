// The simulated phone's session service, spoken to over real sockets by small
// clients written here from the wire formats, as the desktop will speak to it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wels/codec_api.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "base/proc.hpp"
#include "support/sim_client.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using sim_client::dial;

const std::string TOKEN = "0123456789abcdef0123456789abcdef";
const std::string SERVICE = std::string(VORN_SIM_BIN_DIR) + "/vorn-sim-service";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// --- protobuf, written here from the wire format ---

std::string varint(uint64_t v) {
    std::string out;
    while (v >= 0x80) {
        out += char(uint8_t(v) | 0x80);
        v >>= 7;
    }
    return out + char(v);
}
std::string pb_num(uint32_t f, uint64_t v) { return varint(uint64_t(f) << 3) + varint(v); }
std::string pb_text(uint32_t f, const std::string& s) { return varint(uint64_t(f) << 3 | 2) + varint(s.size()) + s; }

struct Pb {
    std::multimap<uint32_t, std::string> bytes;
    std::multimap<uint32_t, uint64_t> nums;
    std::string text(uint32_t f) const {
        auto it = bytes.find(f);
        return it == bytes.end() ? "" : it->second;
    }
    uint64_t num(uint32_t f) const {
        auto it = nums.find(f);
        return it == nums.end() ? 0 : it->second;
    }
    std::vector<std::string> all(uint32_t f) const {
        std::vector<std::string> out;
        for (auto [a, b] = bytes.equal_range(f); a != b; ++a) out.push_back(a->second);
        return out;
    }
};

Pb parse(const std::string& s) {
    Pb pb;
    size_t i = 0;
    auto rd = [&]() {
        uint64_t v = 0;
        for (int shift = 0; i < s.size(); shift += 7) {
            uint8_t b = uint8_t(s[i++]);
            v |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80)) break;
        }
        return v;
    };
    while (i < s.size()) {
        uint64_t key = rd();
        uint32_t f = uint32_t(key >> 3);
        switch (key & 7) {
        case 0: pb.nums.emplace(f, rd()); break;
        case 2: {
            auto n = rd();
            pb.bytes.emplace(f, s.substr(i, n));
            i += n;
            break;
        }
        case 5: pb.nums.emplace(f, uint64_t(uint8_t(s[i])) | uint64_t(uint8_t(s[i + 1])) << 8 |
                                       uint64_t(uint8_t(s[i + 2])) << 16 | uint64_t(uint8_t(s[i + 3])) << 24);
            i += 4;
            break;
        default: return pb;
        }
    }
    return pb;
}

uint32_t be32(const std::string& s, size_t at = 0) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}
std::string be32s(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// --- sockets ---


void send_all(int fd, const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }

// Everything until the peer closes, or `limit` bytes, or the time-out.
std::string drain(int fd, size_t limit = 64 << 20) {
    std::string out;
    char buf[65536];
    while (out.size() < limit) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

bool read_n(int fd, std::string& out, size_t n) {
    out.resize(n);
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

struct Record {
    uint8_t type;
    std::string payload;
};

std::optional<Record> read_record(int fd) {
    std::string head, body;
    if (!read_n(fd, head, 4)) return std::nullopt;
    uint32_t len = be32(head);
    if (len == 0 || len > (16u << 20) || !read_n(fd, body, len)) return std::nullopt;
    return Record{uint8_t(body[0]), body.substr(1)};
}

std::string record(uint8_t type, const std::string& payload) { return be32s(uint32_t(payload.size() + 1)) + char(type) + payload; }

// --- H.264 ---

class Decoder {
public:
    Decoder() {
        WelsCreateDecoder(&dec_);
        SDecodingParam p{};
        p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
        dec_->Initialize(&p);
    }
    ~Decoder() {
        dec_->Uninitialize();
        WelsDestroyDecoder(dec_);
    }
    // Feeds whole NAL units; gives the size of the first picture that comes out.
    std::optional<std::pair<int, int>> feed(const std::string& unit) {
        unsigned char* planes[3] = {};
        SBufferInfo info{};
        dec_->DecodeFrameNoDelay(reinterpret_cast<const unsigned char*>(unit.data()), int(unit.size()), planes, &info);
        if (info.iBufferStatus != 1) return std::nullopt;
        return std::pair{info.UsrData.sSystemBuffer.iWidth, info.UsrData.sSystemBuffer.iHeight};
    }

private:
    ISVCDecoder* dec_ = nullptr;
};

// Cuts an Annex-B buffer at its start codes; the tail after the last one stays.
std::vector<std::string> nal_units(std::string& pending) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= pending.size(); ++i)
        if (pending[i] == 0 && pending[i + 1] == 0 && pending[i + 2] == 1) starts.push_back(i);
    std::vector<std::string> out;
    for (size_t k = 0; k + 1 < starts.size(); ++k) out.push_back(pending.substr(starts[k], starts[k + 1] - starts[k]));
    if (!starts.empty()) pending.erase(0, starts.back());
    return out;
}

// Reads a raw stream until a picture decodes; its size, and the NAL types seen before it.
std::optional<std::pair<int, int>> first_picture(int fd, std::vector<int>* types = nullptr) {
    Decoder dec;
    std::string pending;
    char buf[65536];
    auto end = std::chrono::steady_clock::now() + 8s;
    while (std::chrono::steady_clock::now() < end) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        pending.append(buf, size_t(n));
        for (auto& u : nal_units(pending)) {
            if (types) types->push_back(u[u[2] == 1 ? 3 : 4] & 0x1f);
            if (auto size = dec.feed(u)) return size;
        }
    }
    return std::nullopt;
}

class SimService : public ::testing::Test {
protected:
    fs::path dir;
    std::string addr;
    pid_t pid = 0;

    void SetUp() override {
        // The service runs detached as on the phone; this process adopts it
        // so that it can be waited for and nothing is left behind.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        std::random_device rd;
        std::mt19937 rng(rd());
        addr = "127." + std::to_string(1 + rng() % 250) + "." + std::to_string(1 + rng() % 250) + "." +
               std::to_string(2 + rng() % 250);
        dir = fs::temp_directory_path() / ("vorn-sim-service-" + std::to_string(::getpid()) + "-" + std::to_string(rng()));
        for (auto sub : {"fs/sdcard/DCIM", "fs/data/local/tmp", "fs/system/bin", "run", "log", "knobs"})
            fs::create_directories(dir / sub);
        put(dir / "state/addr", addr + "\n");
        put(dir / "state/foreground", "com.example.mail\n");
        put(dir / "icons/mail.png", "\x89PNG-not-really");
        put(dir / "state/packages.tsv",
            "com.example.mail\tMail\t3\t1.0\tuser\t1\tcom.example.mail/.Main\ticons/mail.png\n"
            "com.example.maps\t地图\t7\t2.1\tuser\t1\tcom.example.maps/.Map\t-\n"
            "com.android.systemui\tSystem UI\t1\t1\tsystem\t1\t-\t-\n"
            "com.example.off\tOff\t1\t1\tuser\t0\tcom.example.off/.Main\t-\n");
    }

    void TearDown() override {
        stop();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string log_text() { return slurp(dir / "service.log"); }

    // Starts the service as the phone's launch line does and waits for its report.
    void start(std::vector<std::string> extra = {}, const std::string& size = "320 240") {
        std::istringstream wh(size);
        std::string w, h;
        wh >> w >> h;
        std::vector<std::string> argv{"sh", "-c", "\"$0\" \"$@\" >\"$VORN_SIM_TEST_LOG\" 2>&1 </dev/null & echo $!",
                                      SERVICE, "-Djava.class.path=/data/local/tmp/vorn-server.dex", "/system/bin",
                                      "vorn.VornServer", "--port", "27183", "--width", w, "--height", h, "--dpi", "160",
                                      "--fps", "30", "--bitrate", "2000000", "--token", TOKEN};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto r = proc::run(argv, {.env = {"VORN_SIM_PHONE=" + dir.string(),
                                          "VORN_SIM_TEST_LOG=" + (dir / "service.log").string()}});
        ASSERT_TRUE(r.success()) << r.err;
        pid = std::stoi(r.out);
        for (int i = 0; i < 100 && log_text().find("display id=") == std::string::npos; ++i) std::this_thread::sleep_for(20ms);
        ASSERT_NE(log_text().find("display id=0"), std::string::npos) << log_text();
    }

    // SIGTERM, then the wait; true when it ended by itself within 3 s.
    bool stop() {
        if (pid <= 0) return true;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 150; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = 0;
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = 0;
        return false;
    }

    std::string control(const std::string& cmd, const std::string& auth = "AUTH " + TOKEN + "\n") {
        int fd = dial(addr, 27180);
        if (fd < 0) return "<no connection>";
        send_all(fd, auth + cmd + "\n");
        auto out = drain(fd);
        ::close(fd);
        return out;
    }

    std::optional<std::string> control_block(const std::string& cmd) {
        auto raw = control(cmd);
        if (raw.size() < 4 || raw.size() != 4 + be32(raw)) return std::nullopt;
        return raw.substr(4);
    }

    // An RPC connection after the handshake; -1 when refused.
    int rpc_open(const std::string& token = TOKEN) {
        int fd = dial(addr, 27186);
        if (fd < 0) return -1;
        send_all(fd, record(1, pb_text(1, token) + pb_num(2, 1)));
        auto hello = read_record(fd);
        if (!hello || hello->type != 2) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    std::optional<Record> rpc(uint8_t type, const std::string& payload = {}) {
        int fd = rpc_open();
        if (fd < 0) return std::nullopt;
        send_all(fd, record(type, payload));
        auto r = read_record(fd);
        ::close(fd);
        return r;
    }

    void datagram(const std::string& text, uint16_t port = 27184) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::close(fd);
    }

    std::string phone_file(const std::string& rel) { return slurp(dir / rel); }
};

TEST_F(SimService, StartsReportsAndEndsCleanly) {
    start();
    auto session = phone_file("fs/data/local/tmp/vorn-session.json");
    EXPECT_NE(session.find("\"token\":\"" + TOKEN + "\""), std::string::npos) << session;
    struct stat st;
    ASSERT_EQ(::stat((dir / "fs/data/local/tmp/vorn-session.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto run = dir / "run" / (std::to_string(pid) + ".cmdline");
    EXPECT_EQ(slurp(run), "app_process -Djava.class.path=/data/local/tmp/vorn-server.dex /system/bin vorn.VornServer "
                          "--port 27183 --width 320 --height 240 --dpi 160 --fps 30 --bitrate 2000000 --token " +
                              TOKEN + "\n");

    // A second instance finds the port taken, says so and leaves the first alone.
    auto second = proc::run({SERVICE, "/system/bin", "vorn.VornServer", "--port", "27183", "--token", "other"},
                            {.timeout = 5s, .env = {"VORN_SIM_PHONE=" + dir.string()}});
    EXPECT_NE(second.out.find("already running on port"), std::string::npos) << second.out << second.err;
    EXPECT_FALSE(second.success());
    EXPECT_EQ(control("ping"), "ok\n");

    EXPECT_TRUE(stop());
    EXPECT_FALSE(fs::exists(run));
}

// A service whose phone was taken away under it (its world gone down while
// a call still started it) ends by itself instead of running on for good.
TEST_F(SimService, EndsWhenItsPhoneIsGone) {
    start();
    const fs::path away = dir.string() + ".away";
    fs::rename(dir, away);
    bool ended = false;
    for (int i = 0; i < 250 && !ended; ++i) {
        ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(fs::exists(dir)) << "the service made its phone's folder again";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::rename(away, dir);
    if (ended) pid = 0;
    EXPECT_TRUE(ended) << "still running 5 s after its phone went";
}

TEST_F(SimService, ControlLinesGetTheRepliesTheDesktopReads) {
    start();
    put(dir / "fs/data/local/tmp/vorn-standby.png", "png");
    put(dir / "fs/data/local/tmp/vorn-clock.png", "png");
    put(dir / "fs/data/local/tmp/vorn-clock.txt", "version=1\n");
    put(dir / "knobs/orient", "com.example.maps landscape\n");
    struct Case {
        std::string cmd, reply;
    } cases[] = {
        {"ping", "ok\n"},
        {"config idle=300 grace=60", "ok\n"},
        {"config idle=x grace=60", "error\n"},
        {"orient com.example.mail/.Main", "portrait\n"},
        {"orient com.example.maps/.Map", "landscape\n"},
        {"volume", "ok 7 15\n"},
        {"volume set 9", "ok 9\n"},
        {"volume", "ok 9 15\n"},
        {"volume set 99", "ok 15\n"},
        {"standby /data/local/tmp/vorn-standby.png", "ok\n"},
        {"standby /data/local/tmp/missing.png", "missing\n"},
        {"standby-clock /data/local/tmp/vorn-standby.png /data/local/tmp/vorn-clock.png /data/local/tmp/vorn-clock.txt",
         "ok\n"},
        {"standby-off", "ok\n"},
        {"screen close 7", "error: no display 7\n"},
        {"screen new com.unknown/.X", "error: unknown package com.unknown\n"},
        {"screen new com.example.mail/.Main 0 10 160", "error: bad size\n"},
        {"launch-missiles", "error: unknown command launch-missiles\n"},
    };
    for (auto& c : cases) EXPECT_EQ(control(c.cmd), c.reply) << c.cmd;
    EXPECT_EQ(phone_file("state/standby"), "off\n");
    EXPECT_EQ(phone_file("log/control.log").find(TOKEN), std::string::npos) << "the token never reaches the log";
    EXPECT_NE(phone_file("log/control.log").find("volume set 9\n"), std::string::npos);

    auto stats = control_block("stats");
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->rfind("frames=", 0), 0u) << *stats;
    EXPECT_EQ(stats->back(), '\n');
    auto logs = control_block("logs");
    ASSERT_TRUE(logs);
    EXPECT_NE(logs->find("display id=0"), std::string::npos);
}

TEST_F(SimService, ScreensComeAndGoInTheDisplayTable) {
    start();
    auto a = control("screen new com.example.mail/.Main 240 320 480");
    auto b = control("screen new com.example.maps/.Map");
    auto c = control("screen blank 1080 2400 480");
    EXPECT_EQ(a, "ok 1 2 240x320\n");
    EXPECT_EQ(b, "ok 2 3 320x240\n");
    EXPECT_EQ(c, "ok 3 4 1080x2400\n");
    EXPECT_EQ(phone_file("state/displays.tsv"),
              "1\t2\tvorn-240x320-1\t240\t320\t480\tcom.example.mail/.Main\n"
              "2\t3\tvorn-320x240-2\t320\t240\t160\tcom.example.maps/.Map\n"
              "3\t4\tvorn-1080x2400-3\t1080\t2400\t480\t-\n");
    // An app's own orientation wins; a blank display answers by its shape.
    put(dir / "knobs/orient", "com.example.maps portrait\n");
    EXPECT_EQ(control("orient-at 3"), "portrait\n");
    EXPECT_EQ(control("orient-at 4"), "portrait\n");
    EXPECT_EQ(control("orient-at 99"), "error: no display 99\n");

    EXPECT_EQ(control("screen close 2"), "ok\n");
    EXPECT_EQ(control("screen close 2"), "error: no display 2\n");
    EXPECT_EQ(control("screen close 0"), "error: no display 0\n") << "the session display stays";
    // The freed number is used again, the phone's display id is not.
    EXPECT_EQ(control("screen blank 300 400 320"), "ok 2 5 300x400\n");
    auto table = phone_file("state/displays.tsv");
    EXPECT_EQ(table.find("com.example.maps"), std::string::npos);
    EXPECT_NE(table.find("2\t5\tvorn-300x400-2\t300\t400\t320\t-\n"), std::string::npos);
    EXPECT_EQ(dial(addr, 27183 + 10 + 4), -1) << "no stream port without a display";
}

TEST_F(SimService, AppsAndSigDescribeTheLaunchableApps) {
    start();
    auto raw = control("apps");
    ASSERT_GE(raw.size(), 4u);
    ASSERT_EQ(be32(raw), 2u) << "system apps without an activity and disabled apps are left out";
    size_t at = 4;
    auto blk = [&] {
        uint32_t n = be32(raw, at);
        auto s = raw.substr(at + 4, n);
        at += 4 + n;
        return s;
    };
    EXPECT_EQ(blk(), "com.example.mail/.Main");
    EXPECT_EQ(blk(), "Mail");
    EXPECT_EQ(uint8_t(raw[at]), 0xff);
    at += 4;
    EXPECT_EQ(blk(), "\x89PNG-not-really");
    EXPECT_EQ(blk(), "com.example.maps/.Map");
    EXPECT_EQ(blk(), "地图");
    at += 4;
    EXPECT_EQ(blk().substr(1, 3), "PNG") << "a generated icon";
    EXPECT_EQ(at, raw.size()) << "no end marker";

    auto sig1 = control_block("sig"), again = control_block("sig");
    ASSERT_TRUE(sig1 && !sig1->empty());
    EXPECT_EQ(sig1, again);
    put(dir / "state/packages.tsv", "com.example.mail\tMail\t4\t1.1\tuser\t1\tcom.example.mail/.Main\t-\n");
    EXPECT_NE(control_block("sig"), sig1);
}

TEST_F(SimService, EveryChannelRefusesAWrongToken) {
    start();
    EXPECT_EQ(control("ping", "AUTH wrong\n"), "");
    EXPECT_EQ(control("ping", ""), "") << "no AUTH line at all";
    EXPECT_EQ(control("mirror", "AUTH wrong\n"), "");
    EXPECT_EQ(rpc_open("wrong"), -1);
    {
        int fd = dial(addr, 27186);
        send_all(fd, record(1, pb_text(1, "wrong") + pb_num(2, 1)));
        auto r = read_record(fd);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->type, 4);
        ::close(fd);
    }
    {
        int fd = dial(addr, 27183);
        send_all(fd, "AUTH wrong\n");
        EXPECT_EQ(drain(fd), "");
        ::close(fd);
    }
    datagram("wrong tap 1 2");
    datagram("tap 1 2");
    datagram(TOKEN + " tap 5 6");
    for (int i = 0; i < 100 && !fs::exists(dir / "log/input.log"); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(phone_file("log/input.log"), "tap 5 6\n");
    EXPECT_EQ(phone_file("log/udp.log"), "wrong tap 1 2\ntap 1 2\n" + TOKEN + " tap 5 6\n");

    // The refuse knob turns the right token away too.
    put(dir / "knobs/refuse", "rpc\n");
    EXPECT_EQ(rpc_open(), -1);
    EXPECT_EQ(control("ping"), "ok\n");
}

TEST_F(SimService, RpcAnswersTheSystemRequests) {
    start();
    put(dir / "state/clipboard.txt", "剪贴板\n第二行");
    put(dir / "state/sms.tsv", "1\t+8610086\t1700000000000\t1\t0\t验证码 123456\\n请勿泄露\n"
                               "2\t+8610010\t1700000100000\t1\t1\tnewest\n"
                               "3\tme\t1700000200000\t2\t1\tsent, not received\n");

    auto stats = rpc(3);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->type, 3);
    EXPECT_FALSE(stats->payload.empty());

    auto apps = rpc(5);
    ASSERT_TRUE(apps && apps->type == 5);
    auto entries = parse(apps->payload).all(1);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(parse(entries[1]).text(1), "com.example.maps/.Map");
    EXPECT_EQ(parse(entries[1]).text(2), "地图");
    EXPECT_LE(parse(entries[1]).num(3), 0xffffffu);

    auto clip = rpc(6);
    ASSERT_TRUE(clip && clip->type == 6);
    EXPECT_EQ(parse(clip->payload).text(1), "剪贴板\n第二行");
    auto set = rpc(7, pb_text(1, "it's \"new\""));
    ASSERT_TRUE(set && set->type == 11);
    EXPECT_EQ(parse(set->payload).num(1), 1u);
    EXPECT_EQ(phone_file("state/clipboard.txt"), "it's \"new\"");

    auto standby = rpc(9);
    ASSERT_TRUE(standby && standby->type == 11);
    EXPECT_EQ(parse(standby->payload).num(1), 1u);

    auto logs = rpc(10);
    ASSERT_TRUE(logs && logs->type == 10);
    EXPECT_NE(parse(logs->payload).text(1).find("display id="), std::string::npos);

    auto sys = rpc(24);
    ASSERT_TRUE(sys && sys->type == 24);
    auto s = parse(sys->payload);
    EXPECT_EQ(s.nums.count(2), 8u) << "one unpacked entry per core";
    EXPECT_GT(s.num(3), s.num(4));
    EXPECT_LE(s.num(1), 100u);

    auto gfx = rpc(27, pb_text(1, "com.example.mail"));
    ASSERT_TRUE(gfx && gfx->type == 27);
    auto g = parse(gfx->payload).text(1);
    for (auto key : {"Total frames rendered: ", "Janky frames: ", "50th percentile: ", "99th percentile: "})
        EXPECT_NE(g.find(key), std::string::npos) << key;
    EXPECT_EQ(parse(rpc(27, pb_text(1, "com.nothing"))->payload).text(1).find("Total frames"), std::string::npos);

    auto caps = rpc(28);
    ASSERT_TRUE(caps && caps->type == 28);
    EXPECT_NE(parse(caps->payload).num(1), 0u);

    auto ops_all = rpc(29), ops_one = rpc(29, pb_text(1, "com.example.maps"));
    ASSERT_TRUE(ops_all && ops_one && ops_all->type == 29);
    EXPECT_EQ(parse(ops_all->payload).all(1).size(), 4u);
    auto one = parse(ops_one->payload).all(1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(parse(one[0]).text(1), "com.example.maps");

    auto sms = rpc(33, pb_num(1, 5));
    ASSERT_TRUE(sms && sms->type == 33);
    auto list = parse(sms->payload);
    EXPECT_EQ(list.all(1).size(), 0u) << "messages travel in field 2";
    auto msgs = list.all(2);
    ASSERT_EQ(msgs.size(), 2u) << "only received messages";
    EXPECT_EQ(parse(msgs[0]).text(3), "newest");
    EXPECT_EQ(parse(msgs[1]).text(2), "+8610086");
    EXPECT_EQ(parse(msgs[1]).text(3), "验证码 123456\n请勿泄露");
    EXPECT_EQ(parse(msgs[1]).num(1), 1700000000000u);
    EXPECT_EQ(parse(rpc(33, pb_num(1, 1))->payload).all(2).size(), 1u);

    EXPECT_NE(phone_file("log/rpc.log").find("1\n3\n"), std::string::npos);
}

TEST_F(SimService, RpcFilesChangeThePhoneStorage) {
    start();
    auto ok = [&](uint8_t type, const std::string& payload) {
        auto r = rpc(type, payload);
        return r && r->type == 11 && parse(r->payload).num(1) == 1;
    };
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
    ASSERT_TRUE(ok(14, pb_text(1, "/sdcard/DCIM/a b.bin") + pb_text(2, big)));
    EXPECT_EQ(phone_file("fs/sdcard/DCIM/a b.bin"), big);

    auto listing = rpc(12, pb_text(1, "/storage/emulated/0/DCIM"));
    ASSERT_TRUE(listing && listing->type == 12);
    auto l = parse(listing->payload);
    EXPECT_EQ(l.text(6), "");
    EXPECT_EQ(l.text(5), "/storage/emulated/0/DCIM");
    EXPECT_GT(l.num(3), 0u);
    ASSERT_EQ(l.all(1).size(), 1u);
    auto e = parse(l.all(1)[0]);
    EXPECT_EQ(e.text(1), "a b.bin");
    EXPECT_EQ(e.num(3), big.size());
    EXPECT_EQ(e.num(2), 0u);
    EXPECT_NE(parse(rpc(12, pb_text(1, "/sdcard/nope"))->payload).text(6), "");

    // Pieces come back whole except at the end, and say where the end is.
    std::string got;
    for (uint64_t off = 0;;) {
        auto c = rpc(20, pb_text(1, "/sdcard/DCIM/a b.bin") + pb_num(2, off) + pb_num(3, 262144));
        ASSERT_TRUE(c && c->type == 20);
        auto p = parse(c->payload);
        ASSERT_EQ(p.text(5), "");
        EXPECT_EQ(p.num(3), big.size());
        auto data = p.text(1);
        got += data;
        off += data.size();
        if (p.num(4)) break;
        EXPECT_EQ(data.size(), 262144u);
    }
    EXPECT_EQ(got, big);

    ASSERT_TRUE(ok(26, pb_text(1, "/sdcard/new.txt")));
    ASSERT_TRUE(ok(21, pb_text(1, "/sdcard/new.txt") + pb_num(2, 0) + pb_text(3, "hello world")));
    ASSERT_TRUE(ok(21, pb_text(1, "/sdcard/new.txt") + pb_num(2, 6) + pb_text(3, "there")));
    EXPECT_EQ(phone_file("fs/sdcard/new.txt"), "hello there");
    ASSERT_TRUE(ok(25, pb_text(1, "/sdcard/new.txt") + pb_num(2, 5)));
    EXPECT_EQ(phone_file("fs/sdcard/new.txt"), "hello");
    ASSERT_TRUE(ok(26, pb_text(1, "/sdcard/new.txt"))) << "creating an existing file keeps it";
    EXPECT_EQ(phone_file("fs/sdcard/new.txt"), "hello");

    ASSERT_TRUE(ok(15, pb_text(1, "/sdcard/.vorn")));
    ASSERT_TRUE(ok(17, pb_text(1, "/sdcard/.vorn"))) << "a name that merely begins like the trash";
    ASSERT_TRUE(ok(15, pb_text(1, "/sdcard/Docs")));
    EXPECT_FALSE(ok(15, pb_text(1, "/sdcard/Docs")));
    EXPECT_FALSE(ok(15, pb_text(1, "/sdcard/x/y/z"))) << "one folder, not its parents";
    ASSERT_TRUE(ok(22, pb_text(1, "/sdcard/new.txt") + pb_text(2, "/sdcard/Docs/copy.txt")));
    EXPECT_FALSE(ok(22, pb_text(1, "/sdcard/new.txt") + pb_text(2, "/sdcard/Docs/copy.txt"))) << "no overwrite";
    ASSERT_TRUE(ok(16, pb_text(1, "/sdcard/Docs/copy.txt") + pb_text(2, "/sdcard/Docs/moved.txt")));
    EXPECT_EQ(phone_file("fs/sdcard/Docs/moved.txt"), "hello");

    // The trash keeps the file until it is restored; a restore never overwrites.
    auto t = rpc(17, pb_text(1, "/sdcard/Docs/moved.txt"));
    ASSERT_TRUE(t && t->type == 11 && parse(t->payload).num(1) == 1);
    auto trashed = parse(t->payload).text(2);
    EXPECT_EQ(trashed.rfind("/sdcard/.vorn-trash/", 0), 0u) << trashed;
    EXPECT_FALSE(fs::exists(dir / "fs/sdcard/Docs/moved.txt"));
    EXPECT_EQ(phone_file("fs" + trashed), "hello");
    put(dir / "fs/sdcard/Docs/moved.txt", "newer");
    EXPECT_FALSE(ok(18, pb_text(1, trashed) + pb_text(2, "/sdcard/Docs/moved.txt")));
    EXPECT_EQ(phone_file("fs/sdcard/Docs/moved.txt"), "newer");
    ASSERT_TRUE(ok(18, pb_text(1, trashed) + pb_text(2, "/sdcard/Docs/back/moved.txt")));
    EXPECT_EQ(phone_file("fs/sdcard/Docs/back/moved.txt"), "hello");

    // Paths that would leave the phone's storage are refused.
    fs::create_symlink("/etc", dir / "fs/sdcard/escape");
    struct Case {
        uint8_t type;
        std::string payload;
    } refused[] = {
        {14, pb_text(1, "/sdcard/../../outside.txt") + pb_text(2, "x")},
        {14, pb_text(1, "/sdcard/escape/outside.txt") + pb_text(2, "x")},
        {14, pb_text(1, "relative.txt") + pb_text(2, "x")},
        {16, pb_text(1, "/sdcard/new.txt") + pb_text(2, "/sdcard/escape/new.txt")},
        {17, pb_text(1, "/sdcard")},
        {17, pb_text(1, "/sdcard/.vorn-trash")},
        {18, pb_text(1, "/sdcard/new.txt") + pb_text(2, "/sdcard/elsewhere.txt")},
    };
    for (auto& c : refused) EXPECT_FALSE(ok(c.type, c.payload)) << int(c.type) << " " << c.payload;
    EXPECT_FALSE(fs::exists(dir / "outside.txt"));
    EXPECT_FALSE(fs::exists("/etc/outside.txt"));
    auto chunk = rpc(20, pb_text(1, "/sdcard/escape/hostname") + pb_num(2, 0) + pb_num(3, 100));
    EXPECT_NE(parse(chunk->payload).text(5), "");
    EXPECT_EQ(parse(chunk->payload).text(1), "");
}

TEST_F(SimService, DocumentsAndThumbnailsOnAKeptConnection) {
    start();
    // A PNG header of 1000 x 500 is enough for the service to know the picture.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    png += be32s(1000) + be32s(500) + std::string("\x08\x02\0\0\0", 5);
    put(dir / "fs/sdcard/DCIM/p.png", png);
    put(dir / "fs/sdcard/doc.pdf", "%PDF-1.4\n1 0 obj << /Type /Pages /Count 3 >>\n<< /Type /Page >>\n<< /Type /Page >>\n"
                                   "<</Type/Page>>\n");
    put(dir / "fs/sdcard/notes.txt", "text");
    put(dir / "fs/sdcard/blob.bin", "????");

    int fd = rpc_open();
    ASSERT_GE(fd, 0);
    auto ask = [&](uint8_t type, const std::string& payload) {
        send_all(fd, record(type, payload));
        auto r = read_record(fd);
        EXPECT_TRUE(r && r->type == type) << int(type);
        return r ? parse(r->payload) : Pb{};
    };
    auto info = ask(40, pb_text(1, "/sdcard/DCIM/p.png"));
    EXPECT_EQ(info.num(1), 1u);
    EXPECT_EQ(info.num(4), 1000u);
    EXPECT_EQ(info.num(5), 500u);
    EXPECT_EQ(info.num(8), png.size());
    auto page = ask(41, pb_text(1, "/sdcard/DCIM/p.png") + pb_num(2, 0) + pb_num(3, 400) + pb_num(4, 0));
    EXPECT_EQ(page.num(2), 400u);
    EXPECT_EQ(page.num(3), 200u);
    EXPECT_EQ(page.text(1).substr(1, 3), "PNG");
    EXPECT_EQ(be32(page.text(1), 16), 400u) << "the picture has the size it claims";

    auto pdf = ask(40, pb_text(1, "/sdcard/doc.pdf"));
    EXPECT_EQ(pdf.num(1), 2u);
    EXPECT_EQ(pdf.num(3), 3u);
    EXPECT_EQ(ask(41, pb_text(1, "/sdcard/doc.pdf") + pb_num(2, 2) + pb_num(3, 800) + pb_num(4, 0)).text(6), "");
    EXPECT_NE(ask(41, pb_text(1, "/sdcard/doc.pdf") + pb_num(2, 3) + pb_num(3, 800) + pb_num(4, 0)).text(6), "");

    EXPECT_EQ(ask(40, pb_text(1, "/sdcard/notes.txt")).num(1), 5u);
    EXPECT_NE(ask(40, pb_text(1, "/sdcard/blob.bin")).text(9), "");
    EXPECT_NE(ask(40, pb_text(1, "/sdcard/none.png")).text(9), "");
    EXPECT_EQ(ask(20, pb_text(1, "/sdcard/notes.txt") + pb_num(2, 0) + pb_num(3, 4194304)).text(1), "text");
    ::close(fd);

    auto thumb = rpc(23, pb_text(1, "/sdcard/DCIM/p.png"));
    ASSERT_TRUE(thumb && thumb->type == 23);
    auto pic = parse(thumb->payload).text(1);
    EXPECT_EQ(be32(pic, 16), 256u);
    EXPECT_EQ(be32(pic, 20), 128u);
    auto none = rpc(23, pb_text(1, "/sdcard/notes.txt"));
    ASSERT_TRUE(none && none->type == 23);
    EXPECT_EQ(parse(none->payload).text(1), "");
}

TEST_F(SimService, WatchStreamsEventsUntilTheDesktopCloses) {
    start();
    put(dir / "state/sms.tsv", "1\t+1\t1000\t1\t0\told\n");
    int fd = rpc_open();
    ASSERT_GE(fd, 0);
    send_all(fd, record(30, pb_num(1, 15)));
    std::map<uint64_t, int> kinds;
    std::string front, sms;
    bool added = false;
    auto end = std::chrono::steady_clock::now() + 6s;
    while (std::chrono::steady_clock::now() < end && (kinds.size() < 3 || sms.empty())) {
        auto r = read_record(fd);
        ASSERT_TRUE(r);
        if (r->type == 31) {
            auto ev = parse(r->payload);
            ++kinds[ev.num(1)];
            if (ev.num(1) == 3) front = parse(ev.text(2)).text(1);
        }
        if (r->type == 32) sms = parse(r->payload).text(3);
        if (!added) {
            put(dir / "state/sms.tsv", "1\t+1\t1000\t1\t0\told\n2\t+2\t2000\t1\t0\tfresh\n");
            added = true;
        }
    }
    ::close(fd);
    EXPECT_TRUE(kinds.count(1) && kinds.count(2) && kinds.count(3));
    EXPECT_EQ(front, "com.example.mail/.Main");
    EXPECT_EQ(sms, "fresh") << "only messages that arrived during the watch";
}

TEST_F(SimService, UdpInputIsCheckedRecordedAndApplied) {
    start();
    struct Case {
        std::string datagram, applied;  // empty: not applied
    } cases[] = {
        {"tap 10 20", ""},
        {TOKEN + " tap 10 20", "tap 10 20"},
        {TOKEN + " @5 tap 10 20", "-d 5 tap 10 20"},
        {TOKEN + " @0 keyevent 4", "-d 0 keyevent 4"},
        {TOKEN + " swipe 1 2 3 4 300", "swipe 1 2 3 4 300"},
        {TOKEN + " motionevent DOWN 5 6", "motionevent DOWN 5 6"},
        {TOKEN + " keycombination 113 50", "keycombination 113 50"},
        {TOKEN + " swipen 3 1 2 3 4 200", "swipen 3 1 2 3 4 200"},
        {TOKEN + " pinch 540 1200 -0 300 170", "pinch 540 1200 -0 300 170"},
        {TOKEN + " text it\\'s%s\\\"a\\\"%sb\\\\c", "text it\\'s%s\\\"a\\\"%sb\\\\c"},
        {TOKEN + " tap ten 20", ""},
        {TOKEN + " rm -rf /", ""},
        {TOKEN + " @x tap 1 2", ""},
        {TOKEN + "tap 1 2", ""},
    };
    std::string expected;
    for (auto& c : cases) {
        datagram(c.datagram);
        if (!c.applied.empty()) expected += c.applied + "\n";
    }
    for (int i = 0; i < 100 && phone_file("log/udp.log").size() < 14; ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(phone_file("log/input.log"), expected);
    EXPECT_EQ(phone_file("state/field.txt"), "it's \"a\" b\\c");
    datagram(TOKEN + " keyevent 67");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(phone_file("state/field.txt"), "it's \"a\" b\\");
}

TEST_F(SimService, VideoStreamsDecodeAtTheirDisplaySize) {
    start();
    int main_fd = dial(addr, 27183);
    ASSERT_GE(main_fd, 0);
    send_all(main_fd, "AUTH " + TOKEN + "\n");
    std::vector<int> types;
    auto size = first_picture(main_fd, &types);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, std::pair(320, 240));
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types[0], 7);
    EXPECT_EQ(types[1], 8);
    EXPECT_EQ(types[2], 5);

    ASSERT_EQ(control("screen new com.example.maps/.Map 240 320 480"), "ok 1 2 240x320\n");
    int fd = dial(addr, 27183 + 10 + 1);
    ASSERT_GE(fd, 0);
    send_all(fd, "AUTH " + TOKEN + "\n");
    // A second client joins a running display at a fresh IDR picture.
    EXPECT_EQ(first_picture(fd), std::pair(240, 320));
    int late = dial(addr, 27183 + 10 + 1);
    send_all(late, "AUTH " + TOKEN + "\n");
    types.clear();
    EXPECT_EQ(first_picture(late, &types), std::pair(240, 320));
    EXPECT_EQ(types.front(), 7);

    auto stats = rpc(3);
    ASSERT_TRUE(stats);
    auto s = parse(stats->payload);
    EXPECT_GT(s.num(1), 0u);
    EXPECT_EQ(s.num(3), 3u);

    // Closing the display ends its streams.
    EXPECT_EQ(control("screen close 1"), "ok\n");
    drain(fd);
    char c;
    EXPECT_LE(::recv(fd, &c, 1, 0), 0);
    for (int f : {main_fd, fd, late}) ::close(f);
}

TEST_F(SimService, FramedVideoStartsWithItsInformationRecord) {
    start({"--framed-video"}, "256 144");
    int fd = dial(addr, 27183);
    send_all(fd, "AUTH " + TOKEN + "\n");
    auto info = read_record(fd);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, 1);
    auto v = parse(info->payload);
    EXPECT_EQ(v.num(1), 256u);
    EXPECT_EQ(v.num(2), 144u);
    EXPECT_EQ(v.num(3), 30u);
    EXPECT_EQ(v.text(4), "h264");
    Decoder dec;
    std::optional<std::pair<int, int>> size;
    for (int i = 0; i < 10 && !size; ++i) {
        auto r = read_record(fd);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->type == 2 || r->type == 3);
        size = dec.feed(r->payload);
    }
    EXPECT_EQ(size, std::pair(256, 144));
    ::close(fd);
}

TEST_F(SimService, StatusScreenPicturesAreCounted) {
    start();
    int fd = dial(addr, 27180);
    send_all(fd, "AUTH " + TOKEN + "\nmirror\n");
    std::string ok;
    ASSERT_TRUE(read_n(fd, ok, 3));
    EXPECT_EQ(ok, "ok\n");
    std::string jpeg = "\xff\xd8\xff\xe0 picture \xff\xd9";
    send_all(fd, be32s(uint32_t(jpeg.size())) + jpeg + be32s(4) + "nope");
    ::shutdown(fd, SHUT_WR);
    drain(fd);
    ::close(fd);
    for (int i = 0; i < 100 && phone_file("log/mirror.log").size() < 20; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(phone_file("log/mirror.log"), "mirror 1 " + std::to_string(jpeg.size()) + " jpeg\nmirror 2 4 bad\n");
}

TEST_F(SimService, SpeakerLinkPlaysAndReportsItsBuffer) {
    start();
    const uint16_t port = 27183 + 20;
    {
        int fd = dial(addr, port);
        send_all(fd, record(0x01, pb_text(1, "wrong")));
        auto r = read_record(fd);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->type, 0x04);
        EXPECT_EQ(parse(r->payload).text(2), "unauthorized");
        ::close(fd);
    }
    int fd = dial(addr, port);
    send_all(fd, record(0x01, pb_text(1, TOKEN)));
    std::string ok;
    ASSERT_TRUE(read_n(fd, ok, 5));
    EXPECT_EQ(ok, std::string("\0\0\0\1\2", 5));
    send_all(fd, std::string("\x00\x00\x00\x0b\x22\x08\x80\xf7\x02\x10\x02\x18\x64\x20\x3c", 15));
    auto started = read_record(fd);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->type, 0x0B);
    std::string pcm = record(0x23, std::string(3840, '\0'));
    for (int i = 0; i < 50; ++i) send_all(fd, pcm);  // one second of sound at once
    send_all(fd, record(0x23, std::string(100, '\0')));
    send_all(fd, std::string("\x00\x00\x00\x03\x26\x08\x32", 7));
    auto stats = read_record(fd);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->type, 0x25);
    auto held = parse(stats->payload).num(4);
    EXPECT_GT(held, 200u) << "the second of sound drains in real time";
    EXPECT_LE(held, 1000u);
    EXPECT_EQ(parse(stats->payload).num(3), 0u);
    send_all(fd, record(0x24, ""));
    drain(fd);
    ::close(fd);
    EXPECT_EQ(phone_file("log/speaker.log"), "hello\nstart 48000 2 100 60\nvolume 50\nstop pcm=50 bad=1 underruns=0\n");
}

TEST_F(SimService, KnobsBreakRepliesOnPurpose) {
    start();
    put(dir / "knobs/malformed", "rpc:6\ncontrol:sig\n");
    put(dir / "knobs/oversized", "rpc:10\ncontrol:apps\nvideo\n");
    put(dir / "knobs/close", "control:logs 6\nrpc:24 3\n");
    put(dir / "knobs/hang", "control:ping 1500\n");
    put(dir / "knobs/delay", "rpc:28 400\n");

    auto raw_rpc = [&](uint8_t type) {
        int fd = rpc_open();
        send_all(fd, record(type, ""));
        auto out = drain(fd);
        ::close(fd);
        return out;
    };
    EXPECT_EQ(be32(raw_rpc(6)), 0u) << "a record of length 0";
    EXPECT_EQ(be32(raw_rpc(10)), (16u << 20) + 1);
    EXPECT_EQ(raw_rpc(24).size(), 3u) << "cut after 3 bytes";
    auto t0 = std::chrono::steady_clock::now();
    auto caps = rpc(28);
    EXPECT_TRUE(caps && caps->type == 28);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 400ms);

    EXPECT_EQ(control("logs").size(), 6u);
    EXPECT_EQ(be32(control("apps")), (16u << 20) + 1);
    auto sig = control("sig");
    ASSERT_EQ(sig.size(), 8u);
    EXPECT_EQ(sig.substr(4), "\xff\xfe\xfd\xfc") << "not UTF-8";
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(control("ping"), "");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1400ms);
    EXPECT_EQ(control("volume"), "ok 7 15\n") << "knobs name their requests";

    int fd = dial(addr, 27183);
    send_all(fd, "AUTH " + TOKEN + "\n");
    EXPECT_EQ(be32(drain(fd)), (16u << 20) + 1);
    ::close(fd);
}

// A list reply flooded with empty entries, and one that trickles in a byte
// at a time under a header of 16 MiB.
TEST_F(SimService, KnobsFloodOrDripAReply) {
    start();
    put(dir / "knobs/flood", "rpc:33\nrpc:28 7\n");
    put(dir / "knobs/drip", "rpc:29 300\n");
    for (auto [type, key] : {std::pair{uint8_t(33), '\x12'}, std::pair{uint8_t(28), '\x3a'}}) {
        SCOPED_TRACE(int(type));
        auto r = rpc(type);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->type, type);
        ASSERT_EQ(r->payload.size(), (16u << 20) - 2);
        size_t entries = 0;
        while (2 * entries < r->payload.size() && r->payload[2 * entries] == key && r->payload[2 * entries + 1] == 0)
            ++entries;
        EXPECT_EQ(entries, (8u << 20) - 1) << "empty entries of the field, nothing else";
    }

    const int fd = rpc_open();
    send_all(fd, record(29, ""));
    std::string head;
    ASSERT_TRUE(read_n(fd, head, 5));
    EXPECT_EQ(be32(head), 16u << 20);
    EXPECT_EQ(head[4], char(29));
    const auto t0 = std::chrono::steady_clock::now();
    std::string two;
    ASSERT_TRUE(read_n(fd, two, 2));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 500ms) << "a byte each 300 ms";
    ::close(fd);
}

TEST_F(SimService, ClipToolActsOnTheClipboardFile) {
    auto clip = [&](std::vector<std::string> verb) {
        std::vector<std::string> argv{SERVICE, "/system/bin", "vorn.ClipTool"};
        argv.insert(argv.end(), verb.begin(), verb.end());
        return proc::run(argv, {.timeout = 5s, .env = {"VORN_SIM_PHONE=" + dir.string()}});
    };
    EXPECT_EQ(clip({"get"}).out, "\n") << "an empty clipboard";
    auto set = clip({"set", "-n it's\nthree lines\n "});
    EXPECT_TRUE(set.success());
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(phone_file("state/clipboard.txt"), "-n it's\nthree lines\n ");
    EXPECT_EQ(clip({"get"}).out, "-n it's\nthree lines\n \n");
    EXPECT_TRUE(clip({"clear"}).success());
    EXPECT_EQ(phone_file("state/clipboard.txt"), "");
    EXPECT_NE(clip({"paste"}).err.find("Exception"), std::string::npos);

    put(dir / "knobs/clip", "all unavailable\n");
    EXPECT_NE(clip({"get"}).out.find("clipboard unavailable"), std::string::npos);
    put(dir / "knobs/clip", "set exception\n");
    EXPECT_NE(clip({"set", "x"}).out.find("Exception"), std::string::npos);
    EXPECT_EQ(clip({"get"}).out, "\n");
}

}  // namespace
