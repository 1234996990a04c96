// The RPC client against the simulated phone's session service, booted
// through the real launch line (fake adb, phone shell, app_process): every
// request type goes over real sockets and its effect is checked on the
// phone's own files.

#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/config.hpp"
#include "session/rpc.hpp"
#include "support/session_sim.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// An RGB picture encoded as PNG.
std::string png_of(uint32_t width, uint32_t height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    return out;
}

// "WxH" of a PNG that decodes whole, or "not a picture".
std::string decoded_size(std::string_view bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return "not a picture";
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return "not a picture";
    return std::to_string(image.width) + "x" + std::to_string(image.height);
}


class RpcSim : public session_test::SessionSim {
protected:
    std::string token;
    uint16_t port = 0;

    void SetUp() override {
        settings.write(simtest::SimWorld::settings_with_own_ports());
        SessionSim::SetUp();
        if (HasFatalFailure()) return;
        token = *auth::current();
        port = uint16_t(config::get().net_control_port + 6);
        ASSERT_TRUE(wait_for([&] { return rpc::connect(host, port, token).has_value(); }));
    }

    void knob(const std::string& name, const std::string& line) { put(phone.dir / "knobs" / name, line + "\n"); }
    void no_knob(const std::string& name) { fs::remove(phone.dir / "knobs" / name); }

    // The launcher's apps as the phone lists them: "component label" lines.
    std::string launcher_apps() {
        std::string out;
        std::istringstream rows(state("packages.tsv"));
        for (std::string row; std::getline(rows, row);) {
            std::vector<std::string> cols;
            std::istringstream in(row);
            for (std::string col; std::getline(in, col, '\t');) cols.push_back(col);
            if (cols.size() > 6 && !cols[6].empty() && cols[6] != "-") out += cols[6] + " " + cols[1] + "\n";
        }
        return out;
    }
};

TEST_F(RpcSim, FileRequestsChangeThePhoneStorage) {
    const fs::path docs = phone.sdcard() / "Docs 文档";
    const std::string dir = "/sdcard/Docs 文档";
    const std::string quoted = "it's \"quoted\" 名字.txt";
    put(docs / quoted, "hello");
    put(docs / "photo.png", png_of(640, 480));
    fs::create_directories(docs / "子 文件夹");

    auto listing = rpc::list(host, port, token, dir);
    ASSERT_TRUE(listing);
    std::string seen = listing->path + (listing->error.empty() ? "" : " error " + listing->error) + "\n";
    for (const auto& e : listing->entries)
        seen += e.name + (e.is_dir ? " dir" : " " + std::to_string(e.size)) + (e.writable ? " rw" : "") + "\n";
    EXPECT_EQ(seen, "/storage/emulated/0/Docs 文档\n" + quoted + " 5 rw\nphoto.png " +
                        std::to_string(fs::file_size(docs / "photo.png")) + " rw\n子 文件夹 dir rw\n");

    // Pieces of 256 KiB both ways, byte for byte.
    std::string data(600'000, '\0');
    std::mt19937 random(7);
    for (auto& c : data) c = char(random());
    constexpr size_t PIECE = 262'144;
    for (size_t at = 0; at < data.size(); at += PIECE)
        ASSERT_TRUE(rpc::write_chunk(host, port, token, dir + "/big.bin", at, std::string_view(data).substr(at, PIECE)));
    EXPECT_TRUE(slurp(docs / "big.bin") == data) << "written on the phone";
    std::string back;
    for (bool eof = false; !eof;) {
        auto piece = rpc::read_chunk(host, port, token, dir + "/big.bin", back.size(), PIECE);
        ASSERT_TRUE(piece && piece->error.empty() && piece->offset == back.size() && piece->total == data.size());
        ASSERT_TRUE(!piece->data.empty() || piece->eof);
        back += piece->data;
        eof = piece->eof;
    }
    EXPECT_TRUE(back == data) << "read back, " << back.size() << " bytes";

    const auto thumb = rpc::thumb(host, port, token, dir + "/photo.png");
    EXPECT_EQ(decoded_size(thumb.value_or("")), "256x192");

    struct Case {
        std::string name;
        std::function<bool()> call;
        std::function<bool()> holds;  // the phone's storage afterwards
    };
    const Case cases[] = {
        {"write whole file", [&] { return rpc::write_file(host, port, token, dir + "/整个.txt", "全部\n"); },
         [&] { return slurp(docs / "整个.txt") == "全部\n"; }},
        {"mkdir", [&] { return rpc::mkdir(host, port, token, dir + "/新 文件夹"); },
         [&] { return fs::is_directory(docs / "新 文件夹"); }},
        {"create", [&] { return rpc::create(host, port, token, dir + "/新 文件夹/空 的.txt"); },
         [&] { return fs::is_regular_file(docs / "新 文件夹/空 的.txt") && fs::file_size(docs / "新 文件夹/空 的.txt") == 0; }},
        {"truncate", [&] { return rpc::truncate(host, port, token, dir + "/big.bin", 1000); },
         [&] { return slurp(docs / "big.bin") == data.substr(0, 1000); }},
        {"copy", [&] { return rpc::copy(host, port, token, dir + "/" + quoted, dir + "/新 文件夹/副本.txt"); },
         [&] { return slurp(docs / "新 文件夹/副本.txt") == "hello" && fs::exists(docs / quoted); }},
        {"rename", [&] { return rpc::rename(host, port, token, dir + "/整个.txt", dir + "/子 文件夹/改 \"名\".txt"); },
         [&] { return slurp(docs / "子 文件夹/改 \"名\".txt") == "全部\n" && !fs::exists(docs / "整个.txt"); }},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.call()) << c.name;
        EXPECT_TRUE(c.holds()) << c.name;
    }

    // The trash hands back a path that restore takes.
    auto trashed = rpc::trash(host, port, token, dir + "/" + quoted);
    ASSERT_TRUE(trashed && !trashed->empty());
    EXPECT_FALSE(fs::exists(docs / quoted));
    EXPECT_TRUE(rpc::restore(host, port, token, *trashed, dir + "/" + quoted));
    EXPECT_EQ(slurp(docs / quoted), "hello");

    // One connection per request: transfers running side by side never mix.
    std::vector<std::thread> uploads;
    std::atomic<int> whole{0};
    for (int i = 0; i < 8; ++i) {
        uploads.emplace_back([&, i] {
            const std::string path = dir + "/并行 " + std::to_string(i) + ".bin";
            const std::string mine = data.substr(size_t(i) * 1000, 300'000);
            bool ok = true;
            for (size_t at = 0; at < mine.size() && ok; at += PIECE)
                ok = rpc::write_chunk(host, port, token, path, at, std::string_view(mine).substr(at, PIECE));
            auto got = rpc::read_chunk(host, port, token, path, 0, uint32_t(mine.size()));
            if (ok && got && got->data == mine && got->eof) ++whole;
        });
    }
    for (auto& t : uploads) t.join();
    EXPECT_EQ(whole, 8);
}

TEST_F(RpcSim, SystemAppsAndMessageRequests) {
    put(phone.state("sms.tsv"),
        "1\t10086\t1700000000000\t1\t1\t旧的\n"
        "2\t95555\t1700000300000\t1\t0\t验证码 123456，请勿泄露\n"
        "3\t10010\t1700000200000\t2\t1\t发出的\n");
    const std::string pkg = "com.android.settings";

    struct Case {
        std::string name;
        std::function<std::string()> run;  // the result as text
        std::string expect;
    };
    const Case cases[] = {
        {"stats", [&] { auto s = rpc::stats(host, port, token); return s ? std::to_string(s->display) : "none"; }, "0"},
        {"apps",
         [&] {
             std::string out;
             for (const auto& a : rpc::apps(host, port, token).value_or(std::vector<proto::AppEntry>{}))
                 out += a.component + " " + a.label + (a.icon.empty() ? " no icon" : "") + "\n";
             return out;
         },
         launcher_apps()},
        {"clipboard set, on the phone",
         [&] {
             return rpc::clip_set(host, port, token, "剪贴 \"板\"\n第二行") ? state("clipboard.txt") : "refused";
         },
         "剪贴 \"板\"\n第二行"},
        {"clipboard get", [&] { return rpc::clip_get(host, port, token).value_or("none"); }, "剪贴 \"板\"\n第二行"},
        {"standby off", [&] { return rpc::standby(host, port, token) ? state("standby") : "refused"; }, "off\n"},
        {"logs name the ports",
         [&] {
             auto log = rpc::logs(host, port, token).value_or("");
             return log.find("rpc " + std::to_string(port)) != std::string::npos ? "found" : log;
         },
         "found"},
        {"system sample",
         [&] {
             auto s = rpc::sys(host, port, token);
             if (!s) return std::string("none");
             return fmt::format("{} cores, {} GiB, {}", s->cores.size(), s->mem_total >> 30, s->gpu_name);
         },
         "8 cores, 8 GiB, Sim GPU 640"},
        {"frame statistics",
         [&] {
             auto r = rpc::gfx_report(host, port, token, pkg).value_or("");
             return r.find("[" + pkg + "]") != std::string::npos && r.find("Total frames rendered: ") != std::string::npos
                        ? "report"
                        : r;
         },
         "report"},
        {"capabilities",
         [&] {
             auto c = rpc::caps(host, port, token);
             return c ? fmt::format("sms {} lines {}", c->bits >> 5 & 1, c->lines.size()) : "none";
         },
         "sms 1 lines 2"},
        {"app-op usage of one package",
         [&] {
             std::string out;
             for (const auto& p : rpc::appops(host, port, token, pkg).value_or(std::vector<proto::PackageOps>{})) out += p.package + "\n";
             return out;
         },
         pkg + "\n"},
        {"app-op usage of every package",
         [&] { return std::to_string(rpc::appops(host, port, token, "").value_or(std::vector<proto::PackageOps>{}).size()); }, "8"},
        {"recent SMS, newest received first",
         [&] {
             std::string out;
             for (const auto& m : rpc::sms_recent(host, port, token, 5).value_or(std::vector<proto::SmsMessage>{}))
                 out += fmt::format("{} {} {}\n", m.time, m.sender, m.body);
             return out;
         },
         "1700000300000 95555 验证码 123456，请勿泄露\n1700000000000 10086 旧的\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.run(), c.expect) << c.name;
}

TEST_F(RpcSim, DocumentsOnOneKeptConnection) {
    put(phone.sdcard() / "文档/图 片.png", png_of(800, 400));
    put(phone.sdcard() / "文档/说明.txt", "第一行\nsecond line\n");

    const size_t logged = log("rpc").size();
    auto c = rpc::Connection::open(host, port, token);
    ASSERT_TRUE(c);
    auto info = c->probe("/sdcard/文档/图 片.png");
    ASSERT_TRUE(info);
    EXPECT_EQ(fmt::format("{} {} {}x{} {} [{}]", info->kind, info->pages, info->width, info->height, info->size, info->error),
              fmt::format("1 1 800x400 {} []", fs::file_size(phone.sdcard() / "文档/图 片.png")));
    auto page = c->page("/sdcard/文档/图 片.png", 0, 320);
    ASSERT_TRUE(page);
    EXPECT_EQ(decoded_size(page->image) + " " + page->error, fmt::format("{}x{} ", page->width, page->height));
    EXPECT_EQ(fmt::format("{}x{}", page->width, page->height), "320x160");
    auto head = c->read_chunk("/sdcard/文档/说明.txt", 0, 4'194'304);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->data, "第一行\nsecond line\n");
    EXPECT_TRUE(head->eof);
    const auto records = log("rpc");
    EXPECT_EQ(std::vector<std::string>(records.begin() + std::ptrdiff_t(logged), records.end()),
              (std::vector<std::string>{"1", "40", "41", "20"}))
        << "one handshake for the three requests";
}

TEST_F(RpcSim, WatchPrintsTheServicesEvents) {
    put(phone.state("foreground"), "com.android.settings\n");
    std::ostringstream out;
    std::thread sms([&] {
        std::this_thread::sleep_for(700ms);
        put(phone.state("sms.tsv"), "9\t10086\t1700000000000\t1\t0\t" + std::string(41, 'x') + "\n");
    });
    auto r = rpc::watch(host, port, token, 15, 2, out);
    sms.join();
    ASSERT_TRUE(r.ok);

    const std::string text = out.str();
    EXPECT_EQ(r.events, uint64_t(std::count(text.begin(), text.end(), '\n')));
    for (const std::string& want : std::vector<std::string>{"传感器 加速度计(accel) 0 9.81 0.5", "电量 85% 充电中 · 温度 30.5°C",
                                   "前台 com.android.settings", "短信 10086 " + std::string(40, 'x') + "…"})
        EXPECT_NE(text.find(want + "\n"), std::string::npos) << want << "\n" << text;
}

// Each fault of the service ends the request as nothing, within its own
// (shortened) time-out.
TEST_F(RpcSim, FaultsEndRequestsAsNothingInTime) {
    const rpc::Timeouts quick{.read = 300ms, .kept = 2000ms};
    struct Case {
        std::string name;
        std::string knob, line;  // knob file and its line; "" for none
        std::function<bool()> works;
        bool expect;
    };
    auto ask = [&](uint8_t type) { return rpc::ask(host, port, token, type, "", quick).has_value(); };
    auto kept_probe = [&] {
        auto c = rpc::Connection::open(host, port, token, quick);
        return c && c->probe("/sdcard") && c->is_open();
    };
    const Case cases[] = {
        // A refused token is followed by the one the phone itself holds.
        {"wrong token", "", "", [&] { return rpc::connect(host, port, "0000", quick).has_value(); }, true},
        {"refused token", "refuse", "rpc", [&] { return rpc::connect(host, port, token, quick).has_value(); }, false},
        {"silent handshake", "hang", "rpc:1 3000", [&] { return rpc::connect(host, port, token, quick).has_value(); }, false},
        {"silent reply", "hang", "rpc:10 3000", [&] { return ask(10); }, false},
        {"silent reply on a kept connection", "hang", "rpc:40 3000", kept_probe, false},
        {"slow reply, one-shot", "delay", "rpc:40 800",
         [&] { return rpc::ask(host, port, token, 40, proto::text(1, "/sdcard"), quick).has_value(); }, false},
        {"slow reply, kept connection", "delay", "rpc:40 800", kept_probe, true},
        {"length 0 before the reply", "malformed", "rpc:6", [&] { return ask(6); }, false},
        {"reply cut short", "close", "rpc:24 10", [&] { return rpc::sys(host, port, token).has_value(); }, false},
    };
    for (const auto& c : cases) {
        if (!c.knob.empty()) knob(c.knob, c.line);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.works(), c.expect) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms) << c.name;
        if (!c.knob.empty()) no_knob(c.knob);
    }
    EXPECT_TRUE(rpc::stats(host, port, token)) << "the service still answers";
}

// A reply of 16 MiB holding nothing but empty entries, 8 million of them,
// is no list: each list request gives nothing and says why, in time.
TEST_F(RpcSim, ARecordOfEmptyEntriesIsNoList) {
    struct Case {
        const char* what;
        uint8_t type;
        std::function<bool()> works;
    };
    const Case cases[] = {
        {"apps", rpc::type::apps, [&] { return rpc::apps(host, port, token).has_value(); }},
        {"folder", rpc::type::list, [&] { return rpc::list(host, port, token, "/sdcard").has_value(); }},
        {"capabilities", rpc::type::caps, [&] { return rpc::caps(host, port, token).has_value(); }},
        {"app ops", rpc::type::appops, [&] { return rpc::appops(host, port, token, "").has_value(); }},
        {"five messages", rpc::type::sms_recent, [&] { return rpc::sms_recent(host, port, token, 5).has_value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.works()) << "without the knob";
        knob("flood", "rpc:" + std::to_string(c.type));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.works());
        EXPECT_EQ(rpc::last_fault(), net::Fault::too_long);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        no_knob("flood");
    }
}

TEST_F(RpcSim, OversizedReplyIsRefusedBeforeItsBodyIsRead) {
    knob("oversized", "rpc:10");
    auto s = rpc::connect(host, port, token);
    ASSERT_TRUE(s);
    ASSERT_TRUE(rpc::write_frame(*s, rpc::type::logs, ""));
    EXPECT_FALSE(rpc::read_frame(*s));
    // What followed the length is still unread: the reader gave up on the
    // length alone, without a buffer for the announced 16 MiB.
    char rest[256];
    size_t got = 0;
    for (auto r = s->read_some(rest); r.status == net::Io::ok; r = s->read_some(rest)) got += r.n;
    EXPECT_EQ(got, 65u);
    EXPECT_FALSE(rpc::logs(host, port, token));
}

}  // namespace
