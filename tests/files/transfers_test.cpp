#include "files/transfers.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "files/files.hpp"
#include "link/adb.hpp"
#include "link/auth.hpp"
#include "support/file_bytes.hpp"
#include "support/session_sim.hpp"

namespace fs = std::filesystem;

namespace {

using filebytes::random_bytes;
using filebytes::write;



std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(TransferHistory, LinesAppendPrivatelyAndLoadNewestFirst) {
    session_test::SettingsScope scope;
    EXPECT_TRUE(transfers::load_transfer_history().empty());
    EXPECT_EQ(transfers::transfer_log_path(), scope.home() / ".android-vorn/transfers.log");

    transfers::Transfer t{"a b.jpg", "/x", "/sdcard/a b.jpg", "up", "完成", 10, 300};
    EXPECT_EQ(transfers::finished_record(t), "up\ta b.jpg\t300\t完成");
    t.direction = "down";
    EXPECT_EQ(transfers::failed_record(t, "手机端读取失败"), "\"down\"\ta b.jpg\t10\t失败：手机端读取失败");

    for (int i = 0; i < 10; ++i) transfers::record_transfer(fmt::format("line {}", i));
    auto history = transfers::load_transfer_history();
    ASSERT_EQ(history.size(), 8u);
    EXPECT_NE(history.front().find("\tline 9"), std::string::npos) << history.front();
    EXPECT_NE(history.back().find("\tline 2"), std::string::npos);
    EXPECT_EQ(history.front().find('\t'), history.front().find_first_not_of("0123456789"));

    struct stat st{};
    ASSERT_EQ(::stat(transfers::transfer_log_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A history that is not UTF-8 is no history.
    std::ofstream(transfers::transfer_log_path(), std::ios::app) << "\xff\xfe\n";
    EXPECT_TRUE(transfers::load_transfer_history().empty());
}

TEST(TransferHistory, NotifierMissingIsReportedOnStandardError) {
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", "/nonexistent-vorn", 1);
    testing::internal::CaptureStderr();
    transfers::notify_desktop("已上传到手机", "a.jpg · /sdcard/Download/a.jpg");
    auto said = testing::internal::GetCapturedStderr();
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(said, "[notify] 已上传到手机: a.jpg · /sdcard/Download/a.jpg\n");
}

class TransfersOnPhone : public session_test::SessionSim {};

// Uploads and downloads of several chunks through the service.
TEST_F(TransfersOnPhone, ManyChunksArriveByteExact) {
    const std::string bytes = random_bytes(4 * transfers::TRANSFER_CHUNK + 12345, 7);
    write(settings.home() / "big file 大.bin", bytes);
    fs::create_directories(phone.sdcard() / "svc");
    // An older, longer file at the target is replaced, not patched.
    write(phone.sdcard() / "svc" / "big file 大.bin", std::string(bytes.size() + 999, 'o'));

    auto up = transfers::upload_of(settings.home() / "big file 大.bin", "/sdcard/svc");
    EXPECT_EQ(up.total, bytes.size());
    std::vector<uint64_t> seen;
    auto r = transfers::run(phone.serial, up, [&](const transfers::Transfer& t) { seen.push_back(t.done); });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(up.status, "完成");
    EXPECT_EQ(read(phone.sdcard() / "svc" / "big file 大.bin"), bytes);
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen[0], transfers::TRANSFER_CHUNK);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), bytes.size());

    auto down = transfers::download_of("/sdcard/svc/big file 大.bin");
    EXPECT_EQ(down.local_path, settings.home() / "Downloads/android-vorn-files/big file 大.bin");
    ASSERT_TRUE(transfers::run(phone.serial, down));
    EXPECT_EQ(down.total, bytes.size());
    EXPECT_EQ(read(down.local_path), bytes);
    EXPECT_TRUE(filebytes::parts_of(down.local_path).empty());
    // The earlier download is kept; the next one gets a name of its own.
    auto again = transfers::download_of("/sdcard/svc/big file 大.bin");
    EXPECT_EQ(again.local_path.filename(), "big file 大 (2).bin");

    auto history = transfers::load_transfer_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_NE(history[0].find(fmt::format("down\tbig file 大.bin\t{}\t完成", bytes.size())), std::string::npos);
}

// Transfers go through the service only: with the service refusing, both
// directions fail with their own reason and leave nothing behind, on the
// phone or on the computer.
TEST_F(TransfersOnPhone, WithoutTheServiceNothingMoves) {
    write(settings.home() / "up.bin", random_bytes(3 * transfers::TRANSFER_CHUNK, 4));
    write(phone.sdcard() / "Download" / "down.bin", random_bytes(3 * transfers::TRANSFER_CHUNK, 5));
    world.set(phone.serial, "knob:refuse", "rpc");
    struct Case {
        transfers::Transfer t;
        std::string error;
    };
    Case cases[] = {
        {transfers::upload_of(settings.home() / "up.bin", "/sdcard/Music"), "手机端写入失败"},
        {transfers::download_of("/sdcard/Download/down.bin"), "手机端读取失败"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.t.direction);
        auto r = transfers::run(phone.serial, c.t);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(c.t.status, "失败");
        EXPECT_EQ(c.t.done, 0u);
    }
    EXPECT_FALSE(fs::exists(phone.sdcard() / "Music" / "up.bin"));
    EXPECT_FALSE(fs::exists(cases[1].t.local_path));
    EXPECT_TRUE(filebytes::parts_of(cases[1].t.local_path).empty());
}

// A folder (or a link to one) that holds an upload's name: the upload
// fails with that cause before a byte is written and leaves the folder as
// it was, whatever the file's size and however often it is tried.
TEST_F(TransfersOnPhone, AnUploadOntoAFolderOfItsNameWritesNothing) {
    write(phone.sdcard() / "Download" / "four.bin" / "inside.txt", "kept");
    write(phone.sdcard() / "Download" / "elsewhere" / "x.txt", "x");
    fs::create_directory_symlink("elsewhere", phone.sdcard() / "Download" / "linked.bin");
    const auto written = [&] {
        auto lines = log("rpc");
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l == "21" || l == "26"; });
    };
    for (const auto& [name, size] : {std::pair<std::string, uint64_t>{"four.bin", 4096},
                                     {"four.bin", 3 * transfers::TRANSFER_CHUNK + 1}, {"linked.bin", 0}}) {
        SCOPED_TRACE(name + " " + std::to_string(size));
        write(settings.home() / name, random_bytes(size, 9));
        for (int again = 0; again < 2; ++again) {
            auto t = transfers::upload_of(settings.home() / name, "/sdcard/Download");
            auto r = transfers::run(phone.serial, t);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "手机上已有同名文件夹");
            EXPECT_EQ(t.status, "失败");
        }
        EXPECT_EQ(written(), 0) << "bytes were sent";
        EXPECT_EQ(read(phone.sdcard() / "Download" / "four.bin" / "inside.txt"), "kept");
        EXPECT_EQ(std::distance(fs::directory_iterator(phone.sdcard() / "Download" / "four.bin"), {}), 1);
        EXPECT_EQ(std::distance(fs::directory_iterator(phone.sdcard() / "Download" / "elsewhere"), {}), 1);
        EXPECT_EQ(std::distance(fs::directory_iterator(phone.sdcard() / "Download"), {}), 3);
    }
}

TEST_F(TransfersOnPhone, EdgesCancelAndFailures) {
    // Zero bytes: the phone file exists afterwards, empty.
    write(settings.home() / "empty", "");
    write(phone.sdcard() / "Download" / "empty", "old content");
    auto empty = transfers::upload_of(settings.home() / "empty", "/sdcard/Download");
    ASSERT_TRUE(transfers::run(phone.serial, empty));
    EXPECT_TRUE(fs::exists(phone.sdcard() / "Download" / "empty"));
    EXPECT_EQ(fs::file_size(phone.sdcard() / "Download" / "empty"), 0u);

    // Exactly one chunk, and one byte more: one and two chunks.
    for (uint64_t size : {transfers::TRANSFER_CHUNK, transfers::TRANSFER_CHUNK + 1}) {
        write(settings.home() / "c.bin", random_bytes(size, unsigned(size)));
        auto t = transfers::upload_of(settings.home() / "c.bin", "/sdcard/Download");
        int chunks = 0;
        ASSERT_TRUE(transfers::run(phone.serial, t, [&](const transfers::Transfer& x) { chunks += x.status == "传输中"; }));
        EXPECT_EQ(chunks, size == transfers::TRANSFER_CHUNK ? 1 : 2);
        EXPECT_EQ(read(phone.sdcard() / "Download" / "c.bin"), read(settings.home() / "c.bin"));
    }

    // A zero-byte phone file downloads and ends.
    write(phone.sdcard() / "zero", "");
    auto zero = transfers::download_of("/sdcard/zero");
    ASSERT_TRUE(transfers::run(phone.serial, zero));
    EXPECT_TRUE(fs::exists(zero.local_path));
    EXPECT_EQ(fs::file_size(zero.local_path), 0u);

    // Cancel after the second chunk: failed, with what moved kept in `done`.
    write(phone.sdcard() / "long.bin", random_bytes(6 * transfers::TRANSFER_CHUNK, 3));
    std::atomic<bool> cancel{false};
    auto t = transfers::download_of("/sdcard/long.bin");
    auto r = transfers::run(phone.serial, t, [&](const transfers::Transfer& x) {
        if (x.done >= 2 * transfers::TRANSFER_CHUNK) cancel = true;
    }, &cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "已取消");
    EXPECT_EQ(t.status, "失败");
    EXPECT_EQ(t.done, 2 * transfers::TRANSFER_CHUNK);
    EXPECT_FALSE(fs::exists(t.local_path));
    EXPECT_TRUE(filebytes::parts_of(t.local_path).empty());

    // The phone's own reason reaches the user unchanged.
    auto missing = transfers::download_of("/sdcard/none.bin");
    auto m = transfers::run(phone.serial, missing);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), "没有这个文件");
    auto gone = transfers::upload_of(settings.home() / "gone.bin", "/sdcard");
    EXPECT_EQ(transfers::run(phone.serial, gone).error(), "读不了本地文件");

    auto history = transfers::load_transfer_history();
    ASSERT_GE(history.size(), 3u);
    EXPECT_NE(history[0].find("\"up\"\tgone.bin\t0\t失败：读不了本地文件"), std::string::npos) << history[0];
    EXPECT_NE(history[1].find("\"down\"\tnone.bin\t0\t失败：没有这个文件"), std::string::npos) << history[1];
    EXPECT_NE(history[2].find(fmt::format("\"down\"\tlong.bin\t{}\t失败：已取消", 2 * transfers::TRANSFER_CHUNK)),
              std::string::npos);
}

// The service is looked up once per transfer and one connection carries all
// of its chunks, several at a time: a many-chunk file costs one handshake and
// no adb run per chunk, in both directions.
TEST_F(TransfersOnPhone, OneLookupAndOneConnectionPerTransfer) {
    const std::string bytes = random_bytes(9 * transfers::TRANSFER_CHUNK + 5, 11);
    write(settings.home() / "many.bin", bytes);
    auto handshakes = [&] {
        auto lines = log("rpc");
        return std::count(lines.begin(), lines.end(), "1");
    };
    for (const char* direction : {"up", "down"}) {
        SCOPED_TRACE(direction);
        const auto shakes = handshakes();
        const auto adb_runs = world.adb_calls(phone.serial).size();
        auto t = std::string(direction) == "up" ? transfers::upload_of(settings.home() / "many.bin", "/sdcard")
                                                : transfers::download_of("/sdcard/many.bin");
        int chunks = 0;
        auto r = transfers::run(phone.serial, t, [&](const transfers::Transfer& x) { chunks += x.status == "传输中"; });
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(chunks, 10);
        EXPECT_EQ(handshakes() - shakes, 1);
        EXPECT_LE(world.adb_calls(phone.serial).size() - adb_runs, 2u);
        EXPECT_EQ(read(std::string(direction) == "up" ? phone.sdcard() / "many.bin" : t.local_path), bytes);
    }
}

// Two phones booted from one home folder by another process (the command
// line, a fleet job): the token file holds the last one's token and the
// first phone refuses it. Downloads from each, in turn and at once, still
// arrive whole, and the token file is left as the last boot wrote it.
TEST(TransfersTwoPhones, EachPhoneIsReachedWithItsOwnToken) {
    session_test::SettingsScope settings;
    simtest::SimWorld world;
    const simtest::SimPhone phones[] = {world.add_phone("", simtest::Kind::Wifi),
                                        world.add_phone("", simtest::Kind::Wifi)};
    std::vector<std::string> contents;
    for (const auto& p : phones) {
        auto booted = session_test::boot_elsewhere(world, settings, p.serial);
        ASSERT_EQ(booted.status, 0) << booted.out << booted.err;
        contents.push_back(random_bytes(3 * transfers::TRANSFER_CHUNK + 17, int(contents.size()) + 11));
        write(p.sdcard() / "Download" / "own.bin", contents.back());
    }
    const auto last_token = auth::current();
    ASSERT_TRUE(last_token);
    ASSERT_EQ(adb::session_token(phones[1].serial), last_token);
    ASSERT_NE(adb::session_token(phones[0].serial), last_token);

    std::atomic<int> made{0};
    auto download = [&](size_t i) {
        auto t = transfers::download_of("/sdcard/Download/own.bin");
        // Downloads side by side must not pick the same free name.
        t.local_path = settings.home() / fmt::format("got-{}.bin", made++);
        auto r = transfers::run(phones[i].serial, t);
        EXPECT_TRUE(r) << phones[i].serial << ": " << (r ? "" : r.error());
        EXPECT_EQ(read(t.local_path), contents[i]) << phones[i].serial;
    };
    // At once first, so the refusals are met side by side; then in turn.
    {
        std::vector<std::jthread> both;
        for (size_t round = 0; round < 3; ++round)
            for (size_t i : {0, 1}) both.emplace_back(download, i);
    }
    for (size_t i : {0, 1, 0}) download(i);
    // The file keeps what the last boot wrote, for the processes that read it.
    EXPECT_EQ(auth::current(), last_token);
    EXPECT_EQ(auth::for_phone(phones[0].serial), adb::session_token(phones[0].serial));
}

// Two transfers of one name at once, from two phones or two processes: each
// grows its file under a temporary name of its own, so both arrive whole
// (the later takes the name) and no temporary file is left.
TEST(TransfersAtOnce, OneNameFromTwoPhonesAtOnceArrivesBothTimes) {
    session_test::SettingsScope settings(simtest::SimWorld::settings_with_own_ports());
    simtest::SimWorld world;
    const simtest::SimPhone phones[] = {world.add_phone("", simtest::Kind::Wifi), world.add_phone("", simtest::Kind::Wifi)};
    std::vector<std::string> contents;
    for (const auto& p : phones) {
        ASSERT_EQ(session_test::boot_elsewhere(world, settings, p.serial).status, 0);
        contents.push_back(random_bytes(24 * transfers::TRANSFER_CHUNK + 7, unsigned(contents.size()) + 31));
        write(p.sdcard() / "same.bin", contents.back());
    }
    auto one_of_them = [&](const fs::path& path) {
        const std::string got = read(path);
        return got == contents[0] || got == contents[1];
    };

    // Through the service, into one local path.
    const fs::path local = settings.home() / "same.bin";
    {
        std::vector<std::jthread> both;
        for (size_t i : {0, 1})
            both.emplace_back([&, i] {
                auto t = transfers::download_of("/sdcard/same.bin");
                t.local_path = local;
                auto r = transfers::run(phones[i].serial, t);
                EXPECT_TRUE(r) << phones[i].serial << ": " << (r ? "" : r.error());
            });
    }
    EXPECT_TRUE(one_of_them(local));
    EXPECT_TRUE(filebytes::parts_of(local).empty());

    // Two uploads of one name into one phone folder.
    const fs::path a = settings.home() / "a" / "up.bin", b = settings.home() / "b" / "up.bin";
    write(a, contents[0]);
    write(b, contents[1]);
    {
        std::vector<std::jthread> both;
        for (const fs::path& from : {a, b})
            both.emplace_back([&, from] {
                auto t = transfers::upload_of(from, "/sdcard/Download");
                auto r = transfers::run(phones[0].serial, t);
                EXPECT_TRUE(r) << from << ": " << (r ? "" : r.error());
            });
    }
    EXPECT_TRUE(one_of_them(phones[0].sdcard() / "Download" / "up.bin"));
    EXPECT_TRUE(filebytes::parts_of(phones[0].sdcard() / "Download" / "up.bin").empty());

    // The command line: two processes pull one name into the downloads folder.
    const std::vector<std::string> env = {
        "PATH=" + (world.home() / "bin").string() + ":/usr/sbin:/usr/bin:/sbin:/bin",
        "HOME=" + settings.home().string(),
        "ANDROID_VORN_CONFIG=" + (settings.home() / "config.conf").string(),
        "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "ANDROID_VORN_DATA=", "VORN_NO_MDNS=1",
        "VORN_DEBUG=", "DISPLAY=", "WAYLAND_DISPLAY="};
    std::vector<proc::Child> pulls;
    for (const auto& p : phones) {
        auto child = proc::spawn({VORN_CLIENT_BIN, "--serial", p.serial, "--files-get", "/sdcard/same.bin"},
                                 {.in = proc::Stream::discard, .out = proc::Stream::discard, .err = proc::Stream::discard,
                                  .env = env});
        ASSERT_TRUE(child);
        pulls.push_back(std::move(*child));
    }
    for (auto& c : pulls) EXPECT_EQ(c.wait(), 0);
    const fs::path downloads = settings.home() / "Downloads/android-vorn-files";
    EXPECT_TRUE(one_of_them(downloads / "same.bin"));
    EXPECT_TRUE(filebytes::parts_of(downloads / "same.bin").empty());
}
