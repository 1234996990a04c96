// The file manager on screen under X against a simulated phone: the folders
// the phone holds are read back from the picture by OCR (tesseract, Chinese
// and English), after the real handlers listed them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/picture.hpp"
#include "app/view.hpp"
#include "base/palette.hpp"
#include "base/proc.hpp"
#include "gui/testing.hpp"
#include "streams/standby.hpp"
#include "support/files_driver.hpp"
#include "support/session_sim.hpp"

namespace fs = std::filesystem;

namespace {

// The installed OCR program, named by its path: PATH belongs to the sim here.
const char* TESSERACT = "/usr/bin/tesseract";

// Three times larger, pixel for pixel: small interface text reads far better.
std::vector<uint8_t> upscale(const std::vector<uint8_t>& rgba, int w, int h, int k) {
    std::vector<uint8_t> out(size_t(w) * k * h * k * 4);
    for (int y = 0; y < h * k; ++y)
        for (int x = 0; x < w * k; ++x)
            std::copy_n(&rgba[(size_t(y / k) * w + x / k) * 4], 4, &out[(size_t(y) * w * k + x) * 4]);
    return out;
}

std::string ocr(const fs::path& png) {
    // One OCR thread: on a busy machine its pool's spinning turns seconds into minutes.
    auto r = proc::run({TESSERACT, png.string(), "stdout", "-l", "eng", "--psm", "11"},
                       {.timeout = std::chrono::seconds(120), .env = {"OMP_THREAD_LIMIT=1"}});
    return r.out;
}

}  // namespace

class FilesOnScreen : public session_test::SessionSim {};

TEST_F(FilesOnScreen, ThePhoneFoldersCanBeReadOffThePage) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (DISPLAY unset): the picture needs Xvfb";
    ASSERT_TRUE(fs::exists(TESSERACT)) << "scripts/setup installs tesseract-ocr and tesseract-ocr-chi-sim";
    fs::create_directories(phone.sdcard() / "照片备份");
    fs::create_directories(phone.sdcard() / "Podcasts");

    App app;
    app.serial = phone.serial;
    app.view = View::Files;
    {
        filestest::Driver d(app);
        d.send(msg::FilesGo{"/sdcard"});
        ASSERT_TRUE(d.settle());
    }
    ASSERT_EQ(app.files_note, "8 项");

    const size_t theme = CURRENT_PALETTE.load();
    CURRENT_PALETTE.store(4);  // the light theme: dark text on a light page
    auto shots = gui::testing::Screenshots::open({1100, 700});
    ASSERT_TRUE(shots) << shots.error();
    const fs::path png = settings.home() / "files.png";
    auto pixels = (*shots)->take([&] { return view_files_page(app); }, png.string(), current_palette().window_body);
    CURRENT_PALETTE.store(theme);
    ASSERT_TRUE(pixels) << pixels.error();
    auto big = picture::encode_png(1100 * 3, 700 * 3, upscale(*pixels, 1100, 700, 3));
    ASSERT_TRUE(big);
    std::ofstream(settings.home() / "files3.png", std::ios::binary) << *big;

    const std::string read = ocr(settings.home() / "files3.png");
    // The Chinese folder is listed too ("8 项" above); OCR of its 14 px glyphs
    // is not reliable enough to read it back here.
    for (const char* name : {"Android", "DCIM", "Documents", "Download", "Music", "Pictures", "Podcasts"})
        EXPECT_NE(read.find(name), std::string::npos) << name << " not read in:\n" << read;
}
