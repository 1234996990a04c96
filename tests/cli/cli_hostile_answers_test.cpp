// The real binary against a simulated phone that answers as a hostile one
// would: without end, without the value asked for, saying it moved a file
// it did not move, or offering a picture that unpacks to a gigabyte, that
// claims a screen of floats or is far larger than any screen. Each word
// fails with its cause (or refuses the picture) in little memory, and never
// reports success or a reading it did not get.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/cli_sim.hpp"
#include "support/media_files.hpp"
#include "support/peak_run.hpp"
#include "support/png_bytes.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class HostileAnswers : public cli_sim::PhoneCli {
protected:
    peak_test::Ran measured(std::vector<std::string> args) const {
        args.insert(args.begin(), VORN_CLIENT_BIN);
        auto r = peak_test::run(args, env(), 120s);
        EXPECT_TRUE(r.started && !r.timed_out) << cli_sim::joined(args);
        return r;
    }
    void knob(const std::string& name, const std::string& rows) const { world.set(phone.serial, "knob:" + name, rows); }
    void no_knob(const std::string& name) const { world.clear(phone.serial, "knob:" + name); }
};

}  // namespace

// A phone that answers without end: the word ends once the answer is past
// what it can be for, says so, and never holds the answer whole.
TEST_F(HostileAnswers, AnEndlessAnswerEndsTheWordWithItsCause) {
    media_test::write_bytes(phone.sdcard() / "Download/photo.jpg", std::string(5000, 'j'));
    struct Case {
        const char* what;
        std::string endless;  // the knob's row
        std::vector<std::string> args;
        std::string cause;
    };
    const Case cases[] = {
        {"a battery report of endless lines", "^dumpsys battery\tlevel: 50\\n", {"--health"},
         "手机的回答太长：dumpsys 说了超过 1 MB 还没完，没有读下去\n"},
        {"a battery report of one endless line", "^dumpsys battery\tx", {"--health"},
         "手机的回答太长：dumpsys 说了超过 1 MB 还没完，没有读下去\n"},
        {"the same for a script", "^dumpsys battery\tlevel: 50\\n", {"--json", "--health"}, "手机的回答太长"},
        {"a download's size told without end", "stat -L -c\tregular file|5000\\n", {"--files-get", "/sdcard/Download/photo.jpg"},
         "下载失败：/sdcard/Download/photo.jpg（手机说这个文件的大小时说了超过 64 KB 还没完，没有读下去）\n"},
        {"the same on one endless line", "stat -L -c\t5", {"--files-get", "/sdcard/Download/photo.jpg"},
         "下载失败：/sdcard/Download/photo.jpg（手机说这个文件的大小时说了超过 64 KB 还没完，没有读下去）\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        knob("endless.tsv", c.endless + "\n");
        auto r = measured(c.args);
        no_knob("endless.tsv");
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        if (c.args.front() == "--json") EXPECT_NE(r.out.find(c.cause), std::string::npos) << r.out << r.err;
        else EXPECT_EQ(r.err, c.cause) << r.out;
        EXPECT_EQ(r.out.find("已下载"), std::string::npos) << r.out;
        EXPECT_LT(r.peak_mib, 100) << r.err;
        RecordProperty(c.what, std::to_string(r.peak_mib));
    }
    EXPECT_FALSE(fs::exists(settings.home() / "Downloads/android-vorn/photo.jpg"));
}

// A report with no value read, or with a percentage no battery has, says it
// could not read the level, never 0 or 250.
TEST_F(HostileAnswers, ABatteryReportWithoutALevelIsNoReading) {
    for (const char* level : {"", "  level: 250\\n"}) {
        SCOPED_TRACE(level);
        knob("shell.tsv", std::string("^dumpsys battery\t0\tCurrent Battery Service state:\\n") + level +
                              "  status: 2\\n  temperature: 301\\n\n");
        auto plain = run({"--health"});
        EXPECT_EQ(plain, (cli_sim::Ran{"", "读不到电量：手机的电池报告里没有电量\n", 1}));
        auto json = run({"--json", "--health"});
        EXPECT_EQ(json.status, 1) << json;
        EXPECT_NE(json.out.find("NO_READING"), std::string::npos) << json;
        EXPECT_EQ(json.out.find("\"level\""), std::string::npos) << json;
    }
}

// A phone shell whose mv says yes and moves nothing: the upload is not
// taken for done, and nothing of it stays on the phone. (A name that is not
// UTF-8 goes by the push, as every file too large for the service does.)
TEST_F(HostileAnswers, AnUploadIsDoneOnlyWhenItsFileIsAtItsName) {
    const fs::path local = settings.home() / "report\xff.bin";
    media_test::write_bytes(local, std::string(300000, 'r'));
    const fs::path mv = phone.dir / "fs/system/bin/mv";
    std::ofstream(mv) << "#!/bin/sh\nexit 0\n";
    fs::permissions(mv, fs::perms::owner_all);
    auto r = run({"--files-put", local.string(), "/sdcard/Download"});
    EXPECT_EQ(r, (cli_sim::Ran{"", "上传失败\n", 1}));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(phone.sdcard() / "Download"))
        if (e.path().filename().string().starts_with("report")) left.push_back(e.path().filename());
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);

    // With the phone's own mv the same upload lands, its size confirmed.
    fs::remove(mv);
    EXPECT_EQ(run({"--files-put", local.string(), "/sdcard/Download"}), (cli_sim::Ran{"已上传到 /sdcard/Download\n", "", 0}));
    EXPECT_EQ(fs::file_size(phone.sdcard() / "Download/report\xff.bin"), 300000u);
}

// The newest photo is a PNG of one pixel whose data unpacks to a gigabyte:
// it is fetched and refused, in about the memory a plain photo takes.
TEST_F(HostileAnswers, ANewestPhotoThatUnpacksToAGigabyteIsRefused) {
    const fs::path dcim = phone.sdcard() / "DCIM/Camera";
    media_test::write_bytes(dcim / "plain.png", media_test::png_of(64, 64, 10, 120, 200));
    auto plain = measured({"--scan-grab"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(plain.out.ends_with("plain.png  (64x64)\n")) << plain.out;

    fs::remove(dcim / "plain.png");
    const std::string bomb = png_bytes::bomb(1ull << 30);
    ASSERT_LT(bomb.size(), 1100000u);
    media_test::write_bytes(dcim / "bomb.png", bomb);
    auto hostile = measured({"--scan-grab"});
    EXPECT_EQ(hostile.status, 1) << hostile.err;
    EXPECT_TRUE(hostile.out.ends_with("bomb.png  (无法解码)\n")) << hostile.out;
    RecordProperty("plain_mib", std::to_string(plain.peak_mib));
    RecordProperty("bomb_mib", std::to_string(hostile.peak_mib));
    EXPECT_LT(hostile.peak_mib, plain.peak_mib + 32) << "plain photo: " << plain.peak_mib << " MiB";
}

namespace {

// The pictures of the cases, made once: the gigabyte bomb takes a moment.
struct Hostile {
    const char* what;
    std::string bytes;
    std::string why;  // the decoder's reason
};

const std::vector<Hostile>& hostile_pictures() {
    static const std::vector<Hostile> all = {
        {"CgBI after IHDR, unpacking to a gigabyte", png_bytes::cgbi_bomb(1ull << 30, 1), "不支持 CgBI 格式的 PNG"},
        {"a Radiance header claiming 8192 x 8192",
         "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.0\nSOFTWARE=x\n\n-Y 8192 +X 8192\n",
         "不是手机发来的图片格式"},
        {"16 bits a channel, 8192 x 8192",
         png_bytes::with(8192, 8192, 16, 2, 0, "", uint64_t(8192) * (8192 * 6 + 1)), "图片有 8192×8192 像素，太大了"},
    };
    return all;
}

}  // namespace

// --shot: the phone's screencap is the hostile picture.
TEST_F(HostileAnswers, AScreenshotThatCannotBeDecodedSaysWhy) {
    std::vector<Hostile> cases = hostile_pictures();
    cases.push_back({"nothing at all", "", "手机没给回 PNG"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        media_test::write_bytes(phone.state("screen.png"), c.bytes);
        auto r = measured({"--shot", "hostile.png"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.err, "截图失败：" + c.why + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(settings.home() / "Pictures/android-vorn/hostile.png"));
        EXPECT_LT(r.peak_mib, 100) << r.err;
        RecordProperty(c.what, std::to_string(r.peak_mib));
    }
}

// --scan-grab: the newest photo is the hostile picture. It is pulled (and
// stays in the scans folder), but a photo that cannot be decoded is a
// failure with its reason, not a size. A photo larger than a screen is
// decoded to a screen's size, row by row.
TEST_F(HostileAnswers, ANewestPhotoThatCannotBeDecodedFailsTheGrab) {
    const fs::path dcim = phone.sdcard() / "DCIM/Camera";
    int n = 0;
    for (const auto& c : hostile_pictures()) {
        SCOPED_TRACE(c.what);
        const std::string name = "hostile" + std::to_string(++n) + ".png";
        media_test::write_bytes(dcim / name, c.bytes);
        auto r = measured({"--scan-grab"});
        if (c.why.starts_with("图片有")) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_TRUE(r.out.ends_with(name + "  (4096x4096)\n")) << r.out << r.err;
        } else {
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_TRUE(r.out.ends_with(name + "  (无法解码)\n")) << r.out;
            EXPECT_EQ(r.err, "无法解码：" + c.why + "\n");
        }
        EXPECT_LT(r.peak_mib, 100) << r.err;
        RecordProperty(c.what, std::to_string(r.peak_mib));
        fs::remove(dcim / name);
    }
}
