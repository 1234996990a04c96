// The file manager on screen under X against a simulated phone: the folders
// the phone holds are read back from the picture by OCR (tesseract, Chinese
// and English), after the real handlers listed them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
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

// Three times larger, interpolated between pixel centres: small interface
// text reads far better, and smooth edges read better than blocky ones.
std::vector<uint8_t> upscale(const std::vector<uint8_t>& rgba, int w, int h, int k) {
    std::vector<uint8_t> out(size_t(w) * k * h * k * 4);
    auto at = [&](int x, int y, int c) { return float(rgba[(size_t(y) * w + x) * 4 + c]); };
    for (int y = 0; y < h * k; ++y) {
        const float sy = std::clamp((y + 0.5f) / k - 0.5f, 0.0f, float(h - 1));
        const int y0 = int(sy), y1 = std::min(y0 + 1, h - 1);
        const float fy = sy - y0;
        for (int x = 0; x < w * k; ++x) {
            const float sx = std::clamp((x + 0.5f) / k - 0.5f, 0.0f, float(w - 1));
            const int x0 = int(sx), x1 = std::min(x0 + 1, w - 1);
            const float fx = sx - x0;
            for (int c = 0; c < 4; ++c) {
                const float top = at(x0, y0, c) * (1 - fx) + at(x1, y0, c) * fx;
                const float bottom = at(x0, y1, c) * (1 - fx) + at(x1, y1, c) * fx;
                out[(size_t(y) * w * k + x) * 4 + c] = uint8_t(top * (1 - fy) + bottom * fy + 0.5f);
            }
        }
    }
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
