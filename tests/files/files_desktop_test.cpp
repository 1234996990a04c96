// The real program under a private Xvfb against a simulated phone, opened on
// the file manager (VORN_VIEW=files): the phone's folders are read back from
// the window's picture by OCR, and a double click on a file downloads it,
// byte for byte, into Downloads/android-vorn-files of the test's own HOME.
// Built once the desktop runner of the tests and the shell that places the
// file manager are both there.

#if __has_include("support/desktop_run.hpp") && __has_include("support/app_tasks.hpp")

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/proc.hpp"
#include "gui/window.hpp"
#include "support/desktop_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_test::Desktop;

const char* TITLE = "Orvane · Android Vorn";
constexpr const char* SERIAL = "FILES01";
// The installed OCR program, named by its path: PATH belongs to the sim here.
const char* TESSERACT = "/usr/bin/tesseract";
constexpr int SCALE = 3;

std::optional<std::string> utf8_property(Display* d, Window w, const char* name) {
    Atom prop = XInternAtom(d, name, False), type = XInternAtom(d, "UTF8_STRING", False);
    Atom got;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1024, False, type, &got, &format, &count, &after, &data) != Success || !data)
        return std::nullopt;
    std::string s(reinterpret_cast<char*>(data), count);
    XFree(data);
    return s;
}

std::optional<Window> find_window(Display* d, Window w) {
    if (auto name = utf8_property(d, w, "_NET_WM_NAME"); name && *name == TITLE) return w;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, kids[i]);
    if (kids) XFree(kids);
    return found;
}

// A word OCR read, with its box in window pixels.
struct Word {
    std::string text;
    int x, y, w, h;
};

class Screen {
public:
    Screen(Display* d, Window w, fs::path dir) : d_(d), w_(w), dir_(std::move(dir)) {}

    // Every word read in the window, its pixels scaled up for the small labels.
    std::vector<Word> read() const {
        XWindowAttributes at{};
        XGetWindowAttributes(d_, w_, &at);
        const int width = at.width, height = at.height;
        XImage* img = XGetImage(d_, w_, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!img) return {};
        std::vector<uint8_t> big(size_t(width) * SCALE * height * SCALE * 4);
        for (int y = 0; y < height * SCALE; ++y)
            for (int x = 0; x < width * SCALE; ++x) {
                unsigned long px = XGetPixel(img, x / SCALE, y / SCALE);
                uint8_t* o = &big[(size_t(y) * width * SCALE + x) * 4];
                o[0] = (px >> 16) & 0xFF, o[1] = (px >> 8) & 0xFF, o[2] = px & 0xFF, o[3] = 255;
            }
        XDestroyImage(img);
        const fs::path png = dir_ / "files-desktop.png";
        (void)gui::write_png(png.string(), width * SCALE, height * SCALE, big);
        auto out = proc::run({TESSERACT, png.string(), "stdout", "-l", "chi_sim+eng", "--psm", "11", "tsv"},
                             {.timeout = std::chrono::seconds(120)});
        std::vector<Word> words;
        std::istringstream lines(out.out);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> cols;
            std::istringstream f(line);
            for (std::string c; std::getline(f, c, '\t');) cols.push_back(c);
            if (cols.size() < 12 || cols[11].empty() || cols[0] == "level") continue;
            words.push_back({cols[11], std::stoi(cols[6]) / SCALE, std::stoi(cols[7]) / SCALE,
                             std::stoi(cols[8]) / SCALE, std::stoi(cols[9]) / SCALE});
        }
        return words;
    }
    void click(int x, int y) {
        send(MotionNotify, x, y);
        send(ButtonPress, x, y);
        send(ButtonRelease, x, y);
    }

private:
    void send(int type, int x, int y) {
        XEvent e{};
        e.type = type;
        if (type == MotionNotify)
            e.xmotion = {MotionNotify, 0, True, d_, w_, DefaultRootWindow(d_), None, CurrentTime, x, y, x, y, 0, 0, True};
        else
            e.xbutton = {type, 0, True, d_, w_, DefaultRootWindow(d_), None, CurrentTime, x, y, x, y,
                         type == ButtonRelease ? Button1Mask : 0u, Button1, True};
        XSendEvent(d_, w_, True, type == MotionNotify ? PointerMotionMask : ButtonPressMask | ButtonReleaseMask, &e);
        XFlush(d_);
        std::this_thread::sleep_for(40ms);
    }
    Display* d_;
    Window w_;
    fs::path dir_;
};

std::optional<Word> word(const std::vector<Word>& words, const std::string& text) {
    for (const auto& w : words)
        if (w.text.find(text) != std::string::npos) return w;
    return std::nullopt;
}

}  // namespace

TEST(FilesDesktop, ThePageShowsThePhoneFoldersAndADoubleClickDownloads) {
    ASSERT_TRUE(fs::exists(TESSERACT)) << "scripts/setup installs tesseract-ocr and tesseract-ocr-chi-sim";
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;
    auto phone = world.add_phone(SERIAL, simtest::Kind::Usb);
    for (const char* folder : {"Podcasts", "照片备份"}) fs::create_directories(phone.sdcard() / folder);
    std::string bytes(3 * 262144 + 17, '\0');
    std::mt19937 gen(17);
    for (auto& c : bytes) c = char(gen());
    std::ofstream(phone.sdcard() / "backup.zip", std::ios::binary) << bytes;

    desktop_test::Home home;
    Desktop d(home, world, x.display(), {"VORN_VIEW=files", "VORN_THEME=light"});
    Display* xd = XOpenDisplay(x.display().c_str());
    ASSERT_NE(xd, nullptr);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::optional<Window> found;
    ASSERT_TRUE(Desktop::wait_for([&] { return (found = find_window(xd, DefaultRootWindow(xd))).has_value(); }, 60s))
        << d.err();
    Screen screen(xd, *found, home.dir());

    // The folders of the phone's /sdcard, once the first listing arrived.
    const char* names[] = {"DCIM", "Documents", "Download", "Music", "Pictures", "Podcasts", "照片备份", "backup.zip"};
    std::vector<Word> words;
    std::string missing;
    Desktop::wait_for(
        [&] {
            words = screen.read();
            missing.clear();
            for (const char* n : names)
                if (!word(words, n)) missing += std::string(n) + " ";
            return missing.empty();
        },
        120s);
    EXPECT_TRUE(missing.empty()) << "not read: " << missing << "\n" << d.err();

    // A double click on the archive downloads it into the home's downloads folder.
    auto zip = word(words, "backup.zip");
    ASSERT_TRUE(zip);
    screen.click(zip->x + zip->w / 2, zip->y + zip->h / 2);
    screen.click(zip->x + zip->w / 2, zip->y + zip->h / 2);
    const fs::path local = home.dir() / "Downloads/android-vorn-files/backup.zip";
    EXPECT_TRUE(Desktop::wait_for([&] { return fs::exists(local) && fs::file_size(local) == bytes.size(); }, 60s))
        << d.err();
    std::ifstream in(local, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), bytes);
    XCloseDisplay(xd);
}

#endif
