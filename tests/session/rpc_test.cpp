#include "session/rpc.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string HOST = "127.0.0.1";

// A record as the peer saw it, read by the peer's own framing code so the
// client's reader and writer are checked against an independent one.
struct Raw {
    int type = -1;
    std::string payload;
};

std::string record(uint8_t type, std::string_view payload) {
    const uint32_t n = static_cast<uint32_t>(payload.size() + 1);
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n), static_cast<char>(type)};
    out.append(payload);
    return out;
}

std::string header(uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
}

std::optional<Raw> recv_record(net::Socket& s) {
    char h[4];
    if (s.read_exact(h) != net::Io::ok) return std::nullopt;
    const auto* b = reinterpret_cast<unsigned char*>(h);
    const uint32_t n = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    std::string body(n, '\0');
    if (n == 0 || s.read_exact({body.data(), body.size()}) != net::Io::ok) return std::nullopt;
    return Raw{static_cast<unsigned char>(body[0]), body.substr(1)};
}

void send(net::Socket& s, std::string_view bytes) { ASSERT_EQ(s.write_all(bytes), net::Io::ok); }

// Waits until the client ends the connection; true when it did.
bool client_closes(net::Socket& s) {
    char buf[4096];
    for (;;) {
        auto r = s.read_some(buf);
        if (r.status != net::Io::ok) return r.status == net::Io::closed;
    }
}

// A phone-side service stand-in on 127.0.0.1: every accepted connection runs
// the script on its own thread.
class Peer {
public:
    using Script = std::function<void(Peer&, net::Socket&)>;

    explicit Peer(Script script) : server_(listen_any(), [this, script](net::Socket& s) {
        s.set_read_timeout(10s);
        script(*this, s);
    }) {}

    uint16_t port() const { return server_.port(); }

    void keep(Raw r) {
        std::lock_guard lock(mu_);
        seen_.push_back(std::move(r));
    }
    std::vector<Raw> seen() {
        std::lock_guard lock(mu_);
        return seen_;
    }

    // Reads the handshake, keeps it, and answers with the given type.
    bool handshake(net::Socket& s, uint8_t answer = rpc::type::accepted) {
        auto hello = recv_record(s);
        if (!hello) return false;
        keep(*hello);
        send(s, record(answer, ""));
        return answer == rpc::type::accepted;
    }

private:
    static net::Listener listen_any() {
        auto l = net::listen(HOST, 0);
        EXPECT_TRUE(l) << l.error();
        return std::move(l).value();
    }

    std::mutex mu_;
    std::vector<Raw> seen_;
    net::Server server_;  // last: its handlers use the members above
};

net::Socket plain_connect(uint16_t port, std::chrono::milliseconds read_timeout) {
    auto s = net::connect(HOST, port, 2s);
    EXPECT_TRUE(s) << s.error();
    net::Socket sock = std::move(s).value();
    sock.set_read_timeout(read_timeout);
    return sock;
}

}  // namespace

// ---- framing ----------------------------------------------------------------

TEST(RpcFraming, ReaderLimitsAndCutRecords) {
    struct Case {
        const char* what;
        std::string bytes;  // what the peer sends
        bool then_close;    // else it stays silent until the client leaves
        bool accepted;
        uint8_t type;
        size_t payload_size;
    };
    const std::string full(16777215, 'p');
    const Case cases[] = {
        {"empty payload", header(1) + "\x07", false, true, 7, 0},
        {"small record", record(12, "abc"), false, true, 12, 3},
        {"the largest length", header(16777216) + "\x14" + full, false, true, 20, 16777215},
        {"length 0", header(0), false, false, 0, 0},
        {"one past the largest", header(16777217), false, false, 0, 0},
        {"the largest 32-bit length", header(0xFFFFFFFF), false, false, 0, 0},
        {"partial header, then the end", header(1).substr(0, 2), true, false, 0, 0},
        {"partial header, then silence", header(1).substr(0, 2), false, false, 0, 0},
        {"cut payload, then the end", header(10) + "\x0c" + "abc", true, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer([&](Peer& self, net::Socket& s) {
            send(s, c.bytes);
            if (!c.then_close) client_closes(s);
        });
        auto client = plain_connect(peer.port(), 300ms);
        auto f = rpc::read_frame(client);
        ASSERT_EQ(f.has_value(), c.accepted);
        if (f) {
            EXPECT_EQ(f->type, c.type);
            EXPECT_EQ(f->payload.size(), c.payload_size);
        }
    }
}

TEST(RpcFraming, BadLengthIsRefusedAtOnceWithoutWaitingForItsBytes) {
    for (uint32_t length : {0u, 16777217u, 0xFFFFFFFFu}) {
        Peer peer([&](Peer& self, net::Socket& s) {
            send(s, header(length));
            client_closes(s);
        });
        auto client = plain_connect(peer.port(), 5s);
        auto start = Clock::now();
        EXPECT_FALSE(rpc::read_frame(client));
        EXPECT_LT(Clock::now() - start, 2s) << length;
    }
}

// A peer that keeps each read alive with a byte now and then still gets the
// whole record's time and no more: the read time-out plus a second for each
// 512 KiB announced.
TEST(RpcFraming, ARecordThatTricklesInEndsAtItsDeadline) {
    EXPECT_EQ(rpc::record_time(5s, 16u << 20), 37s);
    EXPECT_EQ(rpc::record_time(300ms, 1), 300ms);
    EXPECT_EQ(rpc::record_time(300ms, 256u << 10), 800ms);
    EXPECT_GT(rpc::record_time(net::FOREVER, 1), std::chrono::hours(24 * 365));

    std::atomic<bool> done{false};
    // 256 KiB announced: 0.8 s with a read time-out of 0.3 s. Each byte comes
    // within the read time-out; the peer gives up after 6 s.
    Peer peer([&](Peer& self, net::Socket& s) {
        send(s, header(256u << 10) + "\x0c");
        for (int i = 0; i < 60 && !done; ++i) {
            std::this_thread::sleep_for(100ms);
            if (s.write_all("p") != net::Io::ok) return;
        }
    });
    auto client = plain_connect(peer.port(), 300ms);
    const auto start = Clock::now();
    EXPECT_FALSE(rpc::read_frame(client));
    const auto took = Clock::now() - start;
    done = true;
    EXPECT_EQ(rpc::last_fault(), net::Fault::slow);
    EXPECT_GE(took, 700ms);
    EXPECT_LT(took, 3s);
}

TEST(RpcFraming, WriterSendsLengthTypePayloadInOnePiece) {
    EXPECT_EQ(rpc::frame_bytes(3, ""), std::string("\0\0\0\x01\x03", 5));
    EXPECT_EQ(rpc::frame_bytes(12, "ab"), record(12, "ab"));

    Peer peer([&](Peer& self, net::Socket& s) {
        while (auto r = recv_record(s)) self.keep(*r);
    });
    {
        auto client = plain_connect(peer.port(), 1s);
        EXPECT_TRUE(rpc::write_frame(client, 21, std::string(300000, 'd')));
        EXPECT_TRUE(rpc::write_frame(client, 9, ""));
    }
    // The peer thread ends once the client is gone.
    for (int i = 0; i < 200 && peer.seen().size() < 2; ++i) std::this_thread::sleep_for(5ms);
    auto seen = peer.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, 21);
    EXPECT_EQ(seen[0].payload, std::string(300000, 'd'));
    EXPECT_EQ(seen[1].type, 9);
    EXPECT_EQ(seen[1].payload, "");
}

// ---- connections ------------------------------------------------------------

TEST(RpcConnection, HandshakeAcceptsOnlyType2) {
    struct Case {
        const char* what;
        std::function<void(Peer&, net::Socket&)> answer;
        bool connected;
    };
    const Case cases[] = {
        {"accepted", [](Peer& p, net::Socket& s) { p.handshake(s, 2); client_closes(s); }, true},
        {"refused", [](Peer& p, net::Socket& s) { p.handshake(s, 4); client_closes(s); }, false},
        {"another type", [](Peer& p, net::Socket& s) { p.handshake(s, 3); client_closes(s); }, false},
        {"closed unanswered", [](Peer& p, net::Socket& s) { p.keep(*recv_record(s)); }, false},
        {"a bad length", [](Peer& p, net::Socket& s) { p.keep(*recv_record(s)); send(s, header(0)); client_closes(s); }, false},
        {"never answered", [](Peer& p, net::Socket& s) { p.keep(*recv_record(s)); client_closes(s); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer([&](Peer& self, net::Socket& s) { c.answer(self, s); });
        auto start = Clock::now();
        auto s = rpc::connect(HOST, peer.port(), "", {.read = 300ms});
        EXPECT_EQ(s.has_value(), c.connected);
        EXPECT_LT(Clock::now() - start, 3s);
        s.reset();
        auto seen = peer.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].type, 1);
        EXPECT_EQ(seen[0].payload, std::string("\x0a\x00\x10\x01", 4));
    }
}

TEST(RpcConnection, NothingListeningOrNoAnswerToConnectFailsInTime) {
    // A port that was just freed: refused at once.
    uint16_t port;
    {
        auto l = net::listen(HOST, 0);
        ASSERT_TRUE(l);
        port = l->port();
    }
    EXPECT_FALSE(rpc::connect(HOST, port, "tok"));
    EXPECT_FALSE(rpc::stats(HOST, port, "tok"));

    // A listener whose queue is full never completes further connects: the
    // connect time-out has to end the wait.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const uint16_t full_port = ntohs(a.sin_port);
    auto first = net::connect(HOST, full_port, 1s);  // fills the queue
    ASSERT_TRUE(first);
    auto start = Clock::now();
    EXPECT_FALSE(rpc::connect(HOST, full_port, "tok", {.connect = 300ms}));
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 3s);
    ::close(fd);
}

TEST(RpcConnection, KeptConnectionWaitsLongerThanOneShotAsk) {
    const rpc::Timeouts t{.read = 300ms, .kept = 5s};
    Peer peer([&](Peer& self, net::Socket& s) {
        if (!self.handshake(s)) return;
        while (auto r = recv_record(s)) {
            std::this_thread::sleep_for(1200ms);
            if (s.write_all(record(r->type, "late")) != net::Io::ok) return;
        }
    });

    auto start = Clock::now();
    EXPECT_FALSE(rpc::ask(HOST, peer.port(), "", 10, "", t));
    EXPECT_LT(Clock::now() - start, 1100ms);

    auto c = rpc::Connection::open(HOST, peer.port(), "", t);
    ASSERT_TRUE(c);
    auto f = c->ask(10, "");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, 10);
    EXPECT_EQ(f->payload, "late");
}

TEST(RpcConnection, KeptConnectionNeverHandsOutAStaleReply) {
    Peer peer([&](Peer& self, net::Socket& s) {
        if (!self.handshake(s)) return;
        if (!recv_record(s)) return;
        std::this_thread::sleep_for(500ms);  // past the client's patience
        // The client may be gone by now; whether this write lands is beside the point.
        if (s.write_all(record(40, proto::text(9, "reply to the first request"))) != net::Io::ok) return;
        while (auto r = recv_record(s)) {
            if (s.write_all(record(r->type, "")) != net::Io::ok) return;
        }
    });

    auto c = rpc::Connection::open(HOST, peer.port(), "", {.kept = 200ms});
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->probe("/sdcard/one.pdf"));
    EXPECT_FALSE(c->is_open());
    EXPECT_FALSE(c->probe("/sdcard/two.pdf"));
}

TEST(RpcConnection, PeerGoneDuringAWriteIsAFailureNotASignal) {
    Peer peer([&](Peer& self, net::Socket& s) { self.handshake(s); });  // then closes at once
    // Several megabytes cannot fit into the socket buffers, so the writes
    // meet the closed peer; without MSG_NOSIGNAL this kills the test binary.
    EXPECT_FALSE(rpc::write_file(HOST, peer.port(), "tok", "/sdcard/big.bin", std::string(8 << 20, 'x')));
}

// ---- typed operations -------------------------------------------------------

namespace {

// One exchange: what the client must send and what the peer answers.
struct Exchange {
    const char* what;
    std::function<void(uint16_t port)> call;  // runs the operation and checks its result
    uint8_t request;
    std::string payload;
    uint8_t reply;
    std::string reply_payload;
};

const std::string TOKEN = "s3cr3t";

void run_exchanges(const std::vector<Exchange>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> closed_after_reply{false};
        Peer peer([&](Peer& self, net::Socket& s) {
            if (!self.handshake(s)) return;
            auto r = recv_record(s);
            if (!r) return;
            self.keep(*r);
            send(s, record(c.reply, c.reply_payload));
            closed_after_reply = client_closes(s);
        });
        c.call(peer.port());
        for (int i = 0; i < 400 && !closed_after_reply; ++i) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(closed_after_reply);
        auto seen = peer.seen();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].payload, proto::text(1, TOKEN) + proto::varint(2, 1));
        EXPECT_EQ(seen[1].type, c.request);
        EXPECT_EQ(seen[1].payload, c.payload);
    }
}

std::string ack(bool ok) { return proto::varint(1, ok ? 1 : 0); }

}  // namespace

TEST(RpcOperations, FileRequestsAndReplies) {
    using proto::text;
    using proto::varint;
    const std::string entry = text(1, "DCIM") + varint(2, 1);
    const std::vector<Exchange> cases = {
        {"list",
         [](uint16_t p) {
             auto l = rpc::list(HOST, p, TOKEN, "/sdcard");
             ASSERT_TRUE(l);
             ASSERT_EQ(l->entries.size(), 1u);
             EXPECT_EQ(l->entries[0].name, "DCIM");
             EXPECT_EQ(l->path, "/storage/emulated/0");
         },
         12, text(1, "/sdcard"), 12, text(1, entry) + text(5, "/storage/emulated/0")},
        {"list with a failed listing is still the record",
         [](uint16_t p) { EXPECT_EQ(rpc::list(HOST, p, TOKEN, "/x")->error, "不存在"); },
         12, text(1, "/x"), 12, text(6, "不存在")},
        {"list answered with an ack",
         [](uint16_t p) { EXPECT_FALSE(rpc::list(HOST, p, TOKEN, "/sdcard")); },
         12, text(1, "/sdcard"), 11, ack(true)},
        {"read_chunk",
         [](uint16_t p) {
             auto c = rpc::read_chunk(HOST, p, TOKEN, "/sdcard/a.bin", 262144, 262144);
             ASSERT_TRUE(c);
             EXPECT_EQ(c->data, "tail");
             EXPECT_EQ(c->offset, 262144u);
             EXPECT_TRUE(c->eof);
         },
         20, text(1, "/sdcard/a.bin") + varint(2, 262144) + varint(3, 262144), 20,
         text(1, "tail") + varint(2, 262144) + varint(3, 262148) + varint(4, 1)},
        {"read_chunk answered with an ack",
         [](uint16_t p) { EXPECT_FALSE(rpc::read_chunk(HOST, p, TOKEN, "/a", 0, 10)); },
         20, text(1, "/a") + varint(2, 0) + varint(3, 10), 11, ack(true)},
        {"write_chunk with empty data still sends field 3",
         [](uint16_t p) { EXPECT_TRUE(rpc::write_chunk(HOST, p, TOKEN, "/a", 0, "")); },
         21, text(1, "/a") + varint(2, 0) + text(3, ""), 11, ack(true)},
        {"write_chunk not acknowledged",
         [](uint16_t p) { EXPECT_FALSE(rpc::write_chunk(HOST, p, TOKEN, "/a", 7, "xy")); },
         21, text(1, "/a") + varint(2, 7) + text(3, "xy"), 11, ack(false)},
        {"write_file",
         [](uint16_t p) { EXPECT_TRUE(rpc::write_file(HOST, p, TOKEN, "/b", "hello")); },
         14, text(1, "/b") + text(2, "hello"), 11, ack(true)},
        {"mkdir", [](uint16_t p) { EXPECT_TRUE(rpc::mkdir(HOST, p, TOKEN, "/新建")); },
         15, text(1, "/新建"), 11, ack(true)},
        {"mkdir answered with another type",
         [](uint16_t p) { EXPECT_FALSE(rpc::mkdir(HOST, p, TOKEN, "/d")); },
         15, text(1, "/d"), 12, ack(true)},
        {"rename", [](uint16_t p) { EXPECT_TRUE(rpc::rename(HOST, p, TOKEN, "/a b", "/c")); },
         16, text(1, "/a b") + text(2, "/c"), 11, ack(true)},
        {"trash gives the path in the trash",
         [](uint16_t p) { EXPECT_EQ(rpc::trash(HOST, p, TOKEN, "/x"), "/.trash/1/x"); },
         17, text(1, "/x"), 11, ack(true) + text(2, "/.trash/1/x") + text(2, "/later")},
        {"trash refused despite a path",
         [](uint16_t p) { EXPECT_FALSE(rpc::trash(HOST, p, TOKEN, "/x")); },
         17, text(1, "/x"), 11, ack(false) + text(2, "/.trash/1/x")},
        {"trash without a path",
         [](uint16_t p) { EXPECT_EQ(rpc::trash(HOST, p, TOKEN, "/x"), ""); },
         17, text(1, "/x"), 11, ack(true)},
        {"restore",
         [](uint16_t p) { EXPECT_TRUE(rpc::restore(HOST, p, TOKEN, "/.trash/1/x", "/x")); },
         18, text(1, "/.trash/1/x") + text(2, "/x"), 11, ack(true)},
        {"copy", [](uint16_t p) { EXPECT_TRUE(rpc::copy(HOST, p, TOKEN, "/a", "/b")); },
         22, text(1, "/a") + text(2, "/b"), 11, ack(true)},
        {"thumb",
         [](uint16_t p) { EXPECT_EQ(rpc::thumb(HOST, p, TOKEN, "/p.jpg"), "\xFF\xD8\xFF"); },
         23, text(1, "/p.jpg"), 23, text(1, "\xFF\xD8\xFF") + text(1, "second")},
        {"thumb empty",
         [](uint16_t p) { EXPECT_FALSE(rpc::thumb(HOST, p, TOKEN, "/p.jpg")); },
         23, text(1, "/p.jpg"), 23, text(1, "")},
        {"thumb longer than the payload",
         [](uint16_t p) { EXPECT_FALSE(rpc::thumb(HOST, p, TOKEN, "/p.jpg")); },
         23, text(1, "/p.jpg"), 23, std::string("\x0a\x09\xFF\xD8", 4)},
        {"thumb answered with an ack",
         [](uint16_t p) { EXPECT_FALSE(rpc::thumb(HOST, p, TOKEN, "/p.jpg")); },
         23, text(1, "/p.jpg"), 11, ack(true)},
        {"truncate", [](uint16_t p) { EXPECT_TRUE(rpc::truncate(HOST, p, TOKEN, "/a", 0)); },
         25, text(1, "/a") + varint(2, 0), 11, ack(true)},
        {"create", [](uint16_t p) { EXPECT_TRUE(rpc::create(HOST, p, TOKEN, "/n.txt")); },
         26, text(1, "/n.txt"), 11, ack(true)},
    };
    run_exchanges(cases);
}

TEST(RpcOperations, SystemAppsAndMessages) {
    using proto::text;
    using proto::varint;
    const std::string sms = varint(1, 1700000000000) + text(2, "10086") + text(3, "验证码 4321");
    const std::vector<Exchange> cases = {
        {"stats",
         [](uint16_t p) {
             auto s = rpc::stats(HOST, p, TOKEN);
             ASSERT_TRUE(s);
             EXPECT_EQ(s->frames, 10u);
             EXPECT_EQ(s->display, -1);
         },
         3, "", 3, varint(1, 10) + varint(4, ~0ull)},
        {"stats with an empty reply",
         [](uint16_t p) { EXPECT_FALSE(rpc::stats(HOST, p, TOKEN)); }, 3, "", 3, ""},
        {"stats with only a 64-bit field is zeros",
         [](uint16_t p) { EXPECT_EQ(rpc::stats(HOST, p, TOKEN)->frames, 0u); },
         3, "", 3, std::string("\x09\1\2\3\4\5\6\7\x08", 9)},
        {"apps",
         [](uint16_t p) {
             auto a = rpc::apps(HOST, p, TOKEN);
             ASSERT_TRUE(a);
             ASSERT_EQ(a->size(), 1u);
             EXPECT_EQ((*a)[0].component, "com.a/.Main");
             EXPECT_EQ((*a)[0].label, "应用");
         },
         5, "", 5, text(1, text(1, "com.a/.Main") + text(2, "应用"))},
        {"clip_get",
         [](uint16_t p) { EXPECT_EQ(rpc::clip_get(HOST, p, TOKEN), "手机剪贴板"); },
         6, "", 6, text(1, "手机剪贴板")},
        {"clip_get of an empty clipboard",
         [](uint16_t p) { EXPECT_FALSE(rpc::clip_get(HOST, p, TOKEN)); }, 6, "", 6, text(1, "")},
        {"clip_set", [](uint16_t p) { EXPECT_TRUE(rpc::clip_set(HOST, p, TOKEN, "文本")); },
         7, text(1, "文本"), 11, ack(true)},
        {"clip_set answered with the wrong type",
         [](uint16_t p) { EXPECT_FALSE(rpc::clip_set(HOST, p, TOKEN, "")); },
         7, text(1, ""), 6, ack(true)},
        {"standby off", [](uint16_t p) { EXPECT_TRUE(rpc::standby(HOST, p, TOKEN)); },
         9, "", 11, varint(1, 2)},
        {"logs may be empty",
         [](uint16_t p) { EXPECT_EQ(rpc::logs(HOST, p, TOKEN), ""); }, 10, "", 10, ""},
        {"sys",
         [](uint16_t p) {
             auto s = rpc::sys(HOST, p, TOKEN);
             ASSERT_TRUE(s);
             EXPECT_EQ(s->cpu, 40u);
             EXPECT_EQ(s->cores.size(), 2u);
         },
         24, "", 24, varint(1, 40) + varint(2, 1) + varint(2, 2)},
        {"gfx report",
         [](uint16_t p) {
             EXPECT_EQ(rpc::gfx_report(HOST, p, TOKEN, "com.a"), "Total frames rendered: 10");
         },
         27, text(1, "com.a"), 27, text(1, "Total frames rendered: 10")},
        {"caps",
         [](uint16_t p) {
             auto c = rpc::caps(HOST, p, TOKEN);
             ASSERT_TRUE(c);
             EXPECT_EQ(c->bits, 6u);
             EXPECT_EQ(c->lines, std::vector<std::string>{"v1"});
         },
         28, "", 28, varint(1, 6) + text(2, "v1")},
        {"appops for every package sends no field",
         [](uint16_t p) { EXPECT_EQ(rpc::appops(HOST, p, TOKEN, "")->size(), 1u); },
         29, "", 29, text(1, text(1, "com.a"))},
        {"appops for one package",
         [](uint16_t p) { EXPECT_TRUE(rpc::appops(HOST, p, TOKEN, "com.a")->empty()); },
         29, text(1, "com.a"), 29, ""},
        {"sms_recent",
         [](uint16_t p) {
             auto m = rpc::sms_recent(HOST, p, TOKEN, 5);
             ASSERT_TRUE(m);
             ASSERT_EQ(m->size(), 1u);
             EXPECT_EQ((*m)[0].body, "验证码 4321");
         },
         33, varint(1, 5), 33, text(2, sms)},
        {"sms_recent entries in field 1 are not messages",
         [](uint16_t p) { EXPECT_TRUE(rpc::sms_recent(HOST, p, TOKEN, 3)->empty()); },
         33, varint(1, 3), 33, text(1, sms)},
    };
    run_exchanges(cases);
}

TEST(RpcOperations, DocumentsOnOneKeptConnection) {
    std::vector<Raw> requests;
    Peer peer([&](Peer& self, net::Socket& s) {
        if (!self.handshake(s)) return;
        while (auto r = recv_record(s)) {
            self.keep(*r);
            if (r->type == rpc::type::probe) {
                send(s, record(40, proto::varint(1, 2) + proto::varint(3, 9) + proto::text(9, "")));
            } else if (r->type == rpc::type::page) {
                send(s, record(41, proto::varint(2, 4096)));
            } else if (r->type == rpc::type::read_chunk) {
                send(s, record(11, proto::varint(1, 1)));  // the wrong type
            }
        }
    });

    auto c = rpc::Connection::open(HOST, peer.port(), "tok");
    ASSERT_TRUE(c);
    auto info = c->probe("/sdcard/a.pdf");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, 2u);
    EXPECT_EQ(info->pages, 9u);
    EXPECT_FALSE(c->read_chunk("/sdcard/a.txt", 4194304, 4194304));
    auto page = c->page("/sdcard/a.pdf", 3, 10000, 7);
    ASSERT_TRUE(page);  // the connection survived the wrong reply
    EXPECT_EQ(page->image, "");
    EXPECT_EQ(page->width, 4096u);
    c->close();
    EXPECT_FALSE(c->probe("/sdcard/a.pdf"));

    for (int i = 0; i < 200 && peer.seen().size() < 4; ++i) std::this_thread::sleep_for(5ms);
    auto seen = peer.seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].payload, proto::text(1, "/sdcard/a.pdf"));
    EXPECT_EQ(seen[2].payload,
              proto::text(1, "/sdcard/a.txt") + proto::varint(2, 4194304) + proto::varint(3, 4194304));
    EXPECT_EQ(seen[3].payload, proto::text(1, "/sdcard/a.pdf") + proto::varint(2, 3) +
                                   proto::varint(3, 4096) + proto::varint(4, 7));
}

// ---- the event watch --------------------------------------------------------

namespace {

std::string f32(uint32_t field, float v) {
    std::string out(1, static_cast<char>(field << 3 | 5));
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
    return out;
}

std::string event(uint32_t kind, const std::string& body) {
    return record(31, proto::varint(1, kind) + proto::text(2, body));
}

std::string battery(uint32_t level, bool charging, uint32_t temp_deci) {
    return event(2, proto::varint(1, level) + proto::varint(4, temp_deci) + proto::varint(6, charging));
}

std::string sms(const std::string& sender, const std::string& body) {
    return record(32, proto::varint(1, 1) + proto::text(2, sender) + proto::text(3, body));
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(RpcWatch, PrintsOneLinePerEventFromTheStream) {
    const std::string foreground = event(3, proto::text(1, "com.a/.MainActivity"));
    Peer peer([&](Peer& self, net::Socket& s) {
        if (!self.handshake(s)) return;
        auto sub = recv_record(s);
        if (!sub) return;
        self.keep(*sub);
        // Two records in one write.
        send(s, event(1, proto::text(1, "accel 加速度计") + f32(2, 1.0f) + f32(2, 9.81f)) +
                    battery(80, true, 315));
        // One record split over two writes.
        send(s, foreground.substr(0, 7));
        std::this_thread::sleep_for(50ms);
        send(s, foreground.substr(7) + battery(5, false, 0) +
                    event(4, proto::varint(1, 1)) +     // unknown kind: not printed, not counted
                    record(99, "ignored") +             // other record types are dropped
                    sms("10086", repeat("码", 41)) + sms("95588", repeat("a", 40)) +
                    event(1, proto::text(1, "light") + f32(2, 0.5f)) +
                    event(1, proto::text(1, " 无类别") + f32(2, 2.0f)) +
                    event(3, proto::text(1, "com.b")) +
                    header(0) +                         // a bad length ends the watch
                    battery(1, false, 1));
        client_closes(s);
    });

    std::ostringstream out;
    auto start = Clock::now();
    auto r = rpc::watch(HOST, peer.port(), "tok", 15, 30, out);
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.events, 9u);
    EXPECT_EQ(out.str(),
              "传感器 加速度计(accel) 1 9.81\n"
              "电量 80% 充电中 · 温度 31.5°C\n"
              "前台 com.a\n"
              "电量 5% 未充电 · 温度 不可用\n"
              "短信 10086 " + repeat("码", 40) + "…\n"
              "短信 95588 " + repeat("a", 40) + "\n"
              "传感器 0.5\n"
              "传感器 2\n"
              "前台 com.b\n");
    auto seen = peer.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].type, 30);
    EXPECT_EQ(seen[1].payload, proto::varint(1, 15));
}

TEST(RpcWatch, EndsAtTheDeadlineOrWhenTheServiceLeaves) {
    std::atomic<bool> leave{false};
    Peer peer([&](Peer& self, net::Socket& s) {
        if (!self.handshake(s)) return;
        recv_record(s);
        send(s, battery(50, false, 250));
        if (!leave) client_closes(s);
    });

    std::ostringstream quiet;
    auto start = Clock::now();
    auto r = rpc::watch(HOST, peer.port(), "", 15, 1, quiet);
    auto took = Clock::now() - start;
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.events, 1u);
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(quiet.str(), "电量 50% 未充电 · 温度 25°C\n");

    leave = true;
    std::ostringstream gone;
    r = rpc::watch(HOST, peer.port(), "", 15, 30, gone);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.events, 1u);
}

TEST(RpcWatch, RefusedHandshakeFailsTheWatch) {
    Peer peer([&](Peer& self, net::Socket& s) { self.handshake(s, rpc::type::refused); });
    std::ostringstream out;
    auto r = rpc::watch(HOST, peer.port(), "wrong", 15, 5, out);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(out.str(), "");
}

TEST(RpcWatch, EventLinesAndPreview) {
    struct Case {
        proto::StreamEvent event;
        std::string line;
    };
    const Case cases[] = {
        {{1, proto::SensorEvent{"accel 加速度计", {1.0f, 9.81f}}}, "传感器 加速度计(accel) 1 9.81"},
        {{1, proto::SensorEvent{"gyro 陀螺 仪", {}}}, "传感器 陀螺 仪(gyro)"},
        {{1, proto::SensorEvent{"", {0.1f, -3.0f, 1e10f, 1e-5f}}}, "传感器 0.1 -3 10000000000 0.00001"},
        {{2, proto::BatteryEvent{80, 0, 315, true}}, "电量 80% 充电中 · 温度 31.5°C"},
        {{2, proto::BatteryEvent{80, 0, 314, false}}, "电量 80% 未充电 · 温度 31.4°C"},
        {{2, proto::BatteryEvent{0xFFFFFFFF, 0, 0xFFFFFFF6, false}}, "电量 -1% 未充电 · 温度 不可用"},
        {{3, proto::ForegroundEvent{"com.a/.b/c"}}, "前台 com.a"},
        {{3, proto::ForegroundEvent{""}}, "前台 "},
    };
    for (const auto& c : cases) EXPECT_EQ(rpc::event_line(c.event), c.line);

    struct PreviewCase {
        std::string text;
        size_t n;
        std::string out;
    };
    const PreviewCase previews[] = {
        {"", 40, ""},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc…"},
        {"验证码是123", 3, "验证码…"},
        {"验证码", 3, "验证码"},
        {"😀😀", 1, "😀…"},
        {"a", 0, "…"},
    };
    for (const auto& c : previews) EXPECT_EQ(rpc::preview(c.text, c.n), c.out);
}
