// The transfer handlers: the queue with two running, the history lines and
// notes, then whole uploads and downloads against a simulated phone through
// the jobs: byte-exact files, a big download with progress and cancel, a
// phone that goes away in the middle, a service that refuses.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/handlers.hpp"
#include "files/transfers.hpp"
#include "support/file_bytes.hpp"
#include "support/files_driver.hpp"
#include "support/fixture.hpp"
#include "support/session_sim.hpp"

namespace fs = std::filesystem;
using filestest::Driver;

namespace {

using filebytes::random_bytes;

constexpr auto put = filebytes::write;

std::vector<std::string> history_file() {
    std::vector<std::string> out;
    std::ifstream in(transfers::transfer_log_path());
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find('\t') + 1));
    return out;
}

// A notifier of our own first on PATH, recording its arguments, so no test
// depends on what the machine has installed.
class Notifier {
public:
    explicit Notifier(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_);
        std::ofstream(dir_ / "notify-send") << "#!/bin/sh\nprintf '%s|' \"$@\" >> \"" << (dir_ / "notify.log").string()
                                            << "\"\necho >> \"" << (dir_ / "notify.log").string() << "\"\n";
        fs::permissions(dir_ / "notify-send", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        old_ = path ? path : "";
        ::setenv("PATH", (dir_.string() + ":" + old_).c_str(), 1);
    }
    ~Notifier() { ::setenv("PATH", old_.c_str(), 1); }
    std::string said() const { return simtest::slurp(dir_ / "notify.log"); }

private:
    fs::path dir_;
    std::string old_;
};

}  // namespace

class TransfersQueue : public ::testing::Test {
protected:
    session_test::SettingsScope settings;
    App app;
    Driver d{app};

    void SetUp() override {
        app.serial = "NOPHONE";
        // The chunk jobs are held: only the queue is under test here.
        d.hold = [](const Message& m) { return filestest::is<msg::UploadChunk>(m) || filestest::is<msg::DownloadChunk>(m); };
    }
};

TEST_F(TransfersQueue, DroppedFilesQueueAndTwoRunAtOnce) {
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        auto p = settings.home() / fmt::format("f{}.bin", i);
        put(p, std::string(size_t(10 + i), 'x'));
        paths.push_back(p.string());
    }
    app.view = View::Desktop;
    app.files_path = "/sdcard/DCIM";
    d.send(msg::FilesDropped{paths});
    EXPECT_EQ(app.files_note, "正在上传到 /sdcard/Download");
    ASSERT_EQ(app.transfers.size(), 3u);
    EXPECT_EQ(app.transfers[0].phone_path, "/sdcard/Download/f0.bin");
    EXPECT_EQ(app.transfers[2].total, 12u);
    EXPECT_EQ(app.transfers[0].status, "传输中");
    EXPECT_EQ(app.transfers[1].status, "传输中");
    EXPECT_EQ(app.transfers[2].status, "排队");
    EXPECT_EQ(app.transfers_running, (std::set<size_t>{0, 1}));
    EXPECT_EQ(d.held.size(), 2u);

    // One fails: the third starts, and the history says why.
    d.send(msg::TransferFailed{"手机端写入失败", 0});
    EXPECT_EQ(app.files_note, "传输失败：手机端写入失败");
    EXPECT_EQ(app.transfers[0].status, "失败");
    EXPECT_EQ(app.transfers[2].status, "传输中");
    EXPECT_EQ(app.transfers_running, (std::set<size_t>{1, 2}));
    EXPECT_EQ(history_file(), std::vector<std::string>{"\"up\"\tf0.bin\t0\t失败：手机端写入失败"});

    // A late report for the failed row changes nothing; a failure for a row
    // that does not exist still shows and pumps, and writes no line.
    d.send(msg::UploadDone{0, 10});
    d.send(msg::TransferFailed{"已取消", 0});
    EXPECT_EQ(app.transfers[0].status, "失败");
    EXPECT_EQ(app.transfers[0].done, 0u);
    d.send(msg::TransferFailed{"下载线程没能跑完", 42});
    EXPECT_EQ(app.files_note, "传输失败：下载线程没能跑完");
    EXPECT_EQ(history_file().size(), 1u);

    // Dropped on the Files page: into the folder shown.
    app.view = View::Files;
    d.send(msg::FilesDropped{{paths[0]}});
    EXPECT_EQ(app.transfers.back().phone_path, "/sdcard/DCIM/f0.bin");
    EXPECT_EQ(app.transfers.back().status, "排队") << "two run already";

    // Nothing without a phone or without paths.
    app.serial.clear();
    d.send(msg::FilesDropped{{paths[1]}});
    d.send(msg::FilesDownload{"/sdcard/a.jpg"});
    app.serial = "NOPHONE";
    d.send(msg::FilesDropped{{}});
    EXPECT_EQ(app.transfers.size(), 4u);
}

TEST_F(TransfersQueue, DownloadsTargetTheDownloadsFolderUnderNamesOfTheirOwn) {
    d.send(msg::FilesDownload{"/sdcard/DCIM/a.jpg"});
    d.send(msg::FilesDownload{"/sdcard/Pictures/a.jpg"});
    ASSERT_EQ(app.transfers.size(), 2u);
    const fs::path dir = settings.home() / "Downloads/android-vorn-files";
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(app.transfers[0].file_name, "a.jpg");
    EXPECT_EQ(app.transfers[0].local_path, dir / "a.jpg");
    EXPECT_EQ(app.transfers[1].local_path, dir / "a (2).jpg") << "two queued downloads never share a file";
    EXPECT_EQ(app.transfers[0].direction, "down");
    EXPECT_EQ(app.transfers[0].total, 0u);
    d.send(msg::FilesDownload{"/sdcard/x/.."});
    EXPECT_EQ(app.transfers.size(), 2u);
}

// ---- whole transfers against the simulated phone ------------------------------------

class TransferHandlersOnPhone : public session_test::SessionSim {
protected:
    App app;
    std::unique_ptr<Notifier> notifier;
    std::unique_ptr<Driver> d;

    void SetUp() override {
        SessionSim::SetUp();
        notifier = std::make_unique<Notifier>(settings.home() / "bin");
        app.serial = phone.serial;
        d = std::make_unique<Driver>(app);
    }
    void TearDown() override {
        d.reset();
        notifier.reset();
        SessionSim::TearDown();
    }
    bool ended(size_t row) { return app.transfers[row].status == "完成" || app.transfers[row].status == "失败"; }
};

TEST_F(TransferHandlersOnPhone, FiveMegabytesUpAndDownByteExact) {
    const std::string bytes = random_bytes(5 * 1024 * 1024 + 7, 5);
    put(settings.home() / "five mb 大.bin", bytes);
    app.view = View::Files;
    app.files_path = "/sdcard/Documents";
    d->send(msg::FilesDropped{{(settings.home() / "five mb 大.bin").string()}});
    ASSERT_TRUE(d->until([&] { return ended(0); }));
    EXPECT_EQ(app.transfers[0].status, "完成");
    EXPECT_EQ(app.transfers[0].done, bytes.size());
    EXPECT_EQ(simtest::slurp(phone.sdcard() / "Documents" / "five mb 大.bin"), bytes);
    ASSERT_TRUE(d->settle());
    EXPECT_TRUE(app.transfers_running.empty());
    // The folder shown is listed again; its note replaces "上传完成".
    EXPECT_EQ(app.files_note, "1 项");

    d->send(msg::FilesDownload{"/sdcard/Documents/five mb 大.bin"});
    ASSERT_TRUE(d->until([&] { return ended(1); }));
    ASSERT_EQ(app.transfers[1].status, "完成");
    const fs::path local = settings.home() / "Downloads/android-vorn-files/five mb 大.bin";
    EXPECT_EQ(app.transfers[1].local_path, local);
    EXPECT_EQ(app.transfers[1].total, bytes.size());
    EXPECT_EQ(simtest::slurp(local), bytes);
    EXPECT_EQ(app.files_note, fmt::format("已下载 five mb 大.bin 到 {}", local.string()));
    ASSERT_TRUE(d->settle());

    EXPECT_EQ(history_file(), (std::vector<std::string>{fmt::format("up\tfive mb 大.bin\t{}\t完成", bytes.size()),
                                                        fmt::format("down\tfive mb 大.bin\t{}\t完成", bytes.size())}));
    EXPECT_EQ(notifier->said(),
              fmt::format("--app-name=电脑模式|已上传到手机|five mb 大.bin · /sdcard/Documents/five mb 大.bin|\n"
                          "--app-name=电脑模式|已从手机下载|five mb 大.bin → {}|\n",
                          local.string()));
}

TEST_F(TransferHandlersOnPhone, EmptyFilesAndRefusals) {
    put(settings.home() / "empty", "");
    put(phone.sdcard() / "Download" / "zero", "");
    d->send(msg::FilesDropped{{(settings.home() / "empty").string()}});
    d->send(msg::FilesDownload{"/sdcard/Download/zero"});
    d->send(msg::FilesDownload{"/sdcard/Download/none.bin"});
    d->send(msg::FilesDropped{{(settings.home() / "gone").string(), settings.home().string()}});
    ASSERT_TRUE(d->until([&] {
        for (size_t i = 0; i < app.transfers.size(); ++i)
            if (!ended(i)) return false;
        return true;
    }));
    ASSERT_TRUE(d->settle());
    ASSERT_EQ(app.transfers.size(), 5u);
    EXPECT_EQ(app.transfers[0].status, "完成");
    EXPECT_TRUE(fs::exists(phone.sdcard() / "Download" / "empty"));
    EXPECT_EQ(app.transfers[1].status, "完成");
    EXPECT_EQ(fs::file_size(app.transfers[1].local_path), 0u);
    EXPECT_EQ(app.transfers[2].status, "失败");
    EXPECT_FALSE(fs::exists(app.transfers[2].local_path));
    EXPECT_EQ(app.transfers[3].status, "失败");
    EXPECT_EQ(app.transfers[4].status, "失败") << "a folder is not uploaded as an empty file";
    EXPECT_FALSE(fs::exists(phone.sdcard() / "Download" / settings.home().filename()));
    auto history = history_file();
    for (const auto& line : {std::string("up\tempty\t0\t完成"), std::string("down\tzero\t0\t完成"),
                             std::string("\"down\"\tnone.bin\t0\t失败：没有这个文件"),
                             std::string("\"up\"\tgone\t0\t失败：读不了本地文件")})
        EXPECT_NE(std::find(history.begin(), history.end(), line), history.end()) << line;

    // A service that refuses: the Part's errors, no other way around.
    world.set(phone.serial, "knob:refuse", "rpc");
    put(settings.home() / "up.bin", "data");
    const size_t first = app.transfers.size();
    d->send(msg::FilesDropped{{(settings.home() / "up.bin").string()}});
    d->send(msg::FilesDownload{"/sdcard/Download/zero"});
    ASSERT_TRUE(d->until([&] { return ended(first) && ended(first + 1); }));
    EXPECT_EQ(app.transfers[first].status, "失败");
    EXPECT_EQ(app.transfers[first + 1].status, "失败");
    history = history_file();
    EXPECT_NE(std::find(history.begin(), history.end(), "\"up\"\tup.bin\t0\t失败：手机端写入失败"), history.end());
    EXPECT_NE(std::find(history.begin(), history.end(), "\"down\"\tzero\t0\t失败：手机端读取失败"), history.end());
    EXPECT_FALSE(fs::exists(phone.sdcard() / "Download" / "up.bin"));
}

// A gigabyte (sparse on the phone) comes in steps, each reported, and a
// cancel ends it without leaving a piece of it under its name.
TEST_F(TransferHandlersOnPhone, BigDownloadShowsProgressAndCancels) {
    {
        std::ofstream(phone.sdcard() / "big.bin");
        fs::resize_file(phone.sdcard() / "big.bin", 1ull << 30);
    }
    // The chain is held after the first report (a step moves far less than
    // the gigabyte), then let go and cancelled while its next job runs.
    d->hold = [&](const Message& m) { return filestest::is<msg::DownloadChunk>(m) && d->count<msg::DownloadDone>() >= 1; };
    d->send(msg::FilesDownload{"/sdcard/big.bin"});
    ASSERT_TRUE(d->until([&] { return !d->held.empty() || ended(0); }));
    ASSERT_EQ(app.transfers[0].status, "传输中") << app.files_note;
    EXPECT_EQ(app.transfers[0].total, 1ull << 30);
    EXPECT_GT(app.transfers[0].done, 0u);
    EXPECT_LT(app.transfers[0].done, 1ull << 30);
    EXPECT_EQ(filebytes::parts_of(app.transfers[0].local_path).size(), 1u);
    EXPECT_FALSE(fs::exists(app.transfers[0].local_path));
    d->release();
    // The next step's job is in flight (the one before may not be reaped yet).
    EXPECT_GE(d->pending_jobs(), 1u);

    // Cancelled from the panel.
    d->send(msg::TransferFailed{"已取消", 0});
    EXPECT_EQ(app.transfers[0].status, "失败");
    EXPECT_EQ(app.files_note, "传输失败：已取消");
    EXPECT_TRUE(app.transfers_running.empty());
    ASSERT_TRUE(d->settle());
    EXPECT_EQ(app.transfers[0].status, "失败") << "the job in flight changes nothing";
    const auto local = app.transfers[0].local_path;
    EXPECT_FALSE(fs::exists(local));
    EXPECT_TRUE(filebytes::parts_of(local).empty());
    EXPECT_TRUE(fs::is_empty(local.parent_path()));
    auto history = history_file();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history[0].starts_with("\"down\"\tbig.bin\t")) << history[0];
    EXPECT_TRUE(history[0].ends_with("\t失败：已取消")) << history[0];
}

// Every byte of a download is reported before the file is synced and
// renamed into place: "完成" comes only with the whole file under its name,
// and a cancel in between leaves neither the file nor its ".part".
TEST_F(TransferHandlersOnPhone, DoneOnlyWithTheFileInPlace) {
    const std::string bytes = random_bytes(3 * transfers::TRANSFER_CHUNK + 5, 9);
    put(phone.sdcard() / "Download" / "three.bin", bytes);
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        const size_t row = app.transfers.size();
        d->hold = [&](const Message& m) {
            return filestest::is<msg::DownloadChunk>(m) && app.transfers[row].done == bytes.size();
        };
        d->send(msg::FilesDownload{"/sdcard/Download/three.bin"});
        ASSERT_TRUE(d->until([&] { return !d->held.empty() || ended(row); }));
        ASSERT_EQ(app.transfers[row].status, "传输中");
        EXPECT_EQ(app.transfers[row].done, bytes.size());
        const auto local = app.transfers[row].local_path;
        const auto parts = filebytes::parts_of(local);
        EXPECT_EQ(parts.size(), 1u);
        EXPECT_FALSE(fs::exists(local));
        if (cancel) d->send(msg::TransferFailed{"已取消", row});
        d->release();
        ASSERT_TRUE(d->until([&] { return ended(row); }));
        if (cancel) {
            ASSERT_TRUE(d->settle());
            EXPECT_EQ(app.transfers[row].status, "失败");
            EXPECT_FALSE(fs::exists(local));
        } else {
            EXPECT_EQ(app.transfers[row].status, "完成");
            EXPECT_EQ(simtest::slurp(local), bytes);
            ASSERT_TRUE(d->settle());
        }
        EXPECT_TRUE(filebytes::parts_of(local).empty());
    }
}

// The phone goes away between two steps of a download: the transfer fails
// with the phone-side reading error and its history line.
TEST_F(TransferHandlersOnPhone, PhoneGoingAwayEndsTheTransfer) {
    {
        std::ofstream(phone.sdcard() / "big.bin");
        fs::resize_file(phone.sdcard() / "big.bin", 1ull << 30);
    }
    d->hold = filestest::is<msg::DownloadDone>;
    d->send(msg::FilesDownload{"/sdcard/big.bin"});
    ASSERT_TRUE(d->until([&] { return !d->held.empty(); }));
    const uint64_t moved = msg::get<msg::DownloadDone>(d->held[0]).done;
    ASSERT_LT(moved, 1ull << 30);
    world.remove_phone(phone.serial);
    d->release();
    ASSERT_TRUE(d->until([&] { return ended(0); }));
    EXPECT_EQ(app.transfers[0].status, "失败");
    EXPECT_EQ(app.files_note, "传输失败：手机端读取失败");
    ASSERT_TRUE(d->settle());
    EXPECT_FALSE(fs::exists(app.transfers[0].local_path));
    auto history = history_file();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0], fmt::format("\"down\"\tbig.bin\t{}\t失败：手机端读取失败", app.transfers[0].done));
    EXPECT_GE(app.transfers[0].done, moved);
}
