// The real program under a private Xvfb against a simulated phone, opened on
// the file manager (VORN_VIEW=files): the phone's folders are read back from
// the window's picture by OCR, a double click opens a folder, and a double
// click on a file downloads it, byte for byte, into
// Downloads/android-vorn-files of the test's own HOME, a file dropped on the
// window uploads into the folder shown, and the toolbar trashes it and puts
// it back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/picture.hpp"
#include "app/app.hpp"
#include "app/view.hpp"
#include "base/proc.hpp"
#include "gui/node.hpp"
#include "gui/testing.hpp"
#include "gui/window.hpp"
#include "support/desktop_run.hpp"
#include "support/x_screen.hpp"

// After the program's headers: Xlib's macros (Status, None, Bool) would
// rewrite them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_test::Desktop;

using xtest::find_window;
using xtest::shots;

constexpr const char* SERIAL = "FILES01";
constexpr int SCALE = 4;

// A word OCR read, with its box in window pixels.
struct Word {
    std::string text;
    int x, y, w, h;
};

class XScreen {
public:
    XScreen(Display* d, Window w) : d_(d), w_(w) {}

    // Every word read in the window (the names looked for are Latin: English
    // alone reads them, fast): light text turned dark on white and
    // scaled up smoothly, since the labels are small.
    std::vector<Word> read(const std::string& name) {
        // The program may map a new window (the page changes): look it up again.
        if (auto again = find_window(d_, DefaultRootWindow(d_))) w_ = *again;
        XWindowAttributes at{};
        XGetWindowAttributes(d_, w_, &at);
        const int w = at.width, h = at.height;
        XImage* img = XGetImage(d_, w_, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        if (!img) return {};
        std::vector<float> ink(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned long px = XGetPixel(img, x, y);
                const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
                const int lo = std::min({r, g, b}), hi = std::max({r, g, b});
                const float lum = 0.299f * r + 0.587f * g + 0.114f * b;
                ink[size_t(y) * w + x] = hi - lo < 48 ? std::clamp((lum - 60) / 110, 0.0f, 1.0f) : 0;
            }
        XDestroyImage(img);
        std::vector<uint8_t> big(size_t(w) * SCALE * h * SCALE * 4);
        for (int y = 0; y < h * SCALE; ++y)
            for (int x = 0; x < w * SCALE; ++x) {
                const float fx = std::clamp((x + 0.5f) / SCALE - 0.5f, 0.0f, float(w - 1)),
                            fy = std::clamp((y + 0.5f) / SCALE - 0.5f, 0.0f, float(h - 1));
                const int x0 = int(fx), y0 = int(fy), x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
                const float ax = fx - float(x0), ay = fy - float(y0);
                auto at_ = [&](int xx, int yy) { return ink[size_t(yy) * w + xx]; };
                const float v = (at_(x0, y0) * (1 - ax) + at_(x1, y0) * ax) * (1 - ay) +
                                (at_(x0, y1) * (1 - ax) + at_(x1, y1) * ax) * ay;
                uint8_t* o = &big[(size_t(y) * w * SCALE + x) * 4];
                o[0] = o[1] = o[2] = uint8_t(255 - 255 * v), o[3] = 255;
            }
        const fs::path png = shots() / name;
        (void)picture::write_png(png, w * SCALE, h * SCALE, big);
        // One OCR thread: on a busy machine its pool's spinning turns seconds into minutes.
        auto out = proc::run({"/usr/bin/tesseract", png.string(), "stdout", "-l", "eng", "--psm", "11", "tsv"},
                             {.timeout = std::chrono::seconds(120), .env = {"OMP_THREAD_LIMIT=1"}});
        std::vector<Word> words;
        std::istringstream lines(out.out);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> cols;
            std::istringstream f(line);
            for (std::string c; std::getline(f, c, '\t');) cols.push_back(c);
            if (cols.size() < 12 || cols[0] == "level") continue;
            std::string text = cols[11];
            std::erase_if(text, [](char c) { return c == ' ' || c == '\r'; });
            if (text.empty()) continue;
            words.push_back({text, std::stoi(cols[6]) / SCALE, std::stoi(cols[7]) / SCALE, std::stoi(cols[8]) / SCALE,
                             std::stoi(cols[9]) / SCALE});
        }
        return words;
    }
    // Real input through the X server's test extension, as a user's would be.
    void click(int x, int y) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(d_, w_, DefaultRootWindow(d_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(d_, -1, rx, ry, CurrentTime);
        settle(150ms);
        XTestFakeButtonEvent(d_, 1, True, CurrentTime);
        settle(30ms);
        XTestFakeButtonEvent(d_, 1, False, CurrentTime);
        settle(600ms);  // past the double-click time
    }
    std::pair<int, int> size() const {
        XWindowAttributes at{};
        XGetWindowAttributes(d_, w_, &at);
        return {at.width, at.height};
    }
    void double_click(int x, int y) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(d_, w_, DefaultRootWindow(d_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(d_, -1, rx, ry, CurrentTime);
        settle(150ms);
        // Each press and release in a frame of its own, both presses well
        // within the double-click time.
        for (int i = 0; i < 2; ++i) {
            XTestFakeButtonEvent(d_, 1, True, CurrentTime);
            settle(80ms);
            XTestFakeButtonEvent(d_, 1, False, CurrentTime);
            settle(80ms);
        }
    }

private:
    void settle(std::chrono::milliseconds t) {
        XFlush(d_);
        std::this_thread::sleep_for(t);
    }
    Display* d_;
    Window w_;
};

std::optional<Word> word(const std::vector<Word>& words, const std::string& text) {
    for (const auto& w : words)
        if (w.text.find(text) != std::string::npos) return w;
    return std::nullopt;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

const gui::Node* find_text(const gui::Node& n, const std::string& wanted) {
    if (n.kind == gui::Element::Kind::Text && n.content == wanted) return &n;
    for (const auto& c : n.children)
        if (auto* f = find_text(c.node(), wanted)) return f;
    return nullptr;
}

// Where the page puts a toolbar action: the same page drawn headless at the
// window's size (the toolbar's place does not depend on the listing).
std::optional<std::pair<int, int>> action_at(const std::string& label, bool undo_kept, std::pair<int, int> size) {
    App app;
    app.view = View::Files;
    if (undo_kept) app.files_trashed = std::pair<std::string, std::string>{"/sdcard/.t/x", "/sdcard/x"};
    gui::Element root;
    gui::testing::Headless ui([&] { return root = view_files_page(app); }, {float(size.first), float(size.second)});
    ui.frame();
    const gui::Node* n = find_text(root.node(), label);
    if (!n) return std::nullopt;
    return std::pair{int(n->screen.x + n->screen.width / 2), int(n->screen.y + n->screen.height / 2)};
}

// Drops a local file on the window the way a file manager of the computer
// does (the X drag-and-drop protocol, version 5): enter, position, drop, then
// the file's URI handed over through the drag selection.
bool drop_file(Display* d, Window target, int x, int y, const fs::path& file) {
    auto atom = [&](const char* name) { return XInternAtom(d, name, False); };
    const Atom selection = atom("XdndSelection"), uri_list = atom("text/uri-list");
    const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, selection, source, CurrentTime);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, target, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.display = d;
        e.xclient.window = target;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(d, target, False, NoEventMask, &e);
        XFlush(d);
    };
    send("XdndEnter", 5L << 24, long(uri_list), 0, 0);
    send("XdndPosition", 0, (long(rx) << 16) | ry, CurrentTime, long(atom("XdndActionCopy")));
    std::this_thread::sleep_for(300ms);
    send("XdndDrop", 0, CurrentTime, 0, 0);
    const std::string uris = "file://" + file.string() + "\r\n";
    const auto until = std::chrono::steady_clock::now() + 20s;
    bool handed = false, finished = false;
    while (!finished && std::chrono::steady_clock::now() < until) {
        if (!XPending(d)) {
            std::this_thread::sleep_for(20ms);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionRequest) {
            const XSelectionRequestEvent& r = e.xselectionrequest;
            XEvent reply{};
            reply.xselection = {SelectionNotify, 0, True, d, r.requestor, r.selection, r.target, None, r.time};
            if (r.target == uri_list) {
                XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(uris.data()), int(uris.size()));
                reply.xselection.property = r.property;
                handed = true;
            }
            XSendEvent(d, r.requestor, False, NoEventMask, &reply);
            XFlush(d);
        } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished")) {
            finished = true;
        }
    }
    XDestroyWindow(d, source);
    XFlush(d);
    return handed;
}

}  // namespace

TEST(FilesDesktop, ListsOpensDownloadsTakesADroppedFileTrashesAndRestores) {
    desktop_test::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    simtest::SimWorld world;
    auto phone = world.add_phone(SERIAL, simtest::Kind::Usb);
    fs::create_directories(phone.sdcard() / "Podcasts" / "episode");
    std::string bytes(3 * 262144 + 17, '\0');
    std::mt19937 gen(17);
    for (auto& c : bytes) c = char(gen());
    std::ofstream(phone.sdcard() / "backup.zip", std::ios::binary) << bytes;

    desktop_test::Home home;
    Desktop d(home, world, x.display(), {"VORN_VIEW=files"});
    Display* xd = XOpenDisplay(x.display().c_str());
    ASSERT_NE(xd, nullptr);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::optional<Window> found;
    ASSERT_TRUE(Desktop::wait_for([&] { return (found = find_window(xd, DefaultRootWindow(xd))).has_value(); }, 60s))
        << d.err();
    XScreen screen(xd, *found);

    // The entries of the phone's /sdcard, once the first listing arrived.
    const char* names[] = {"DCIM", "Documents", "Download", "Music", "Pictures", "Podcasts", "backup.zip"};
    std::vector<Word> words;
    std::string missing;
    Desktop::wait_for(
        [&] {
            words = screen.read("files-sdcard.png");
            missing.clear();
            for (const char* n : names)
                if (!word(words, n)) missing += std::string(n) + " ";
            return missing.empty();
        },
        90s);
    ASSERT_TRUE(missing.empty()) << "not read: " << missing << "\n" << d.err();

    // A double click on the archive downloads it into the home's downloads folder.
    auto zip = word(words, "backup.zip");
    screen.double_click(zip->x + zip->w / 2, zip->y + zip->h / 2);
    const fs::path local = home.dir() / "Downloads/android-vorn-files/backup.zip";
    EXPECT_TRUE(Desktop::wait_for([&] { return fs::exists(local) && fs::file_size(local) == bytes.size(); }, 60s))
        << d.err();
    EXPECT_EQ(read_file(local), bytes);
    EXPECT_EQ(read_file(phone.sdcard() / "backup.zip"), bytes) << "the phone's copy stays";

    // A double click on a folder opens it: its one entry is listed.
    auto podcasts = word(words, "Podcasts");
    screen.double_click(podcasts->x + podcasts->w / 2, podcasts->y + podcasts->h / 2);
    EXPECT_TRUE(Desktop::wait_for([&] { return word(screen.read("files-podcasts.png"), "episode").has_value(); }, 60s))
        << d.err();

    // A file dropped on the page uploads into the folder shown, byte for byte.
    std::string upload(5 * 1024 * 1024 + 3, '\0');
    for (auto& c : upload) c = char(gen());
    const fs::path source = home.dir() / "song list.bin";
    std::ofstream(source, std::ios::binary) << upload;
    const Window target = find_window(xd, DefaultRootWindow(xd)).value_or(*found);
    ASSERT_TRUE(drop_file(xd, target, 400, 300, source)) << d.err();
    const fs::path landed = phone.sdcard() / "Podcasts" / "song list.bin";
    EXPECT_TRUE(Desktop::wait_for([&] { return fs::exists(landed) && fs::file_size(landed) == upload.size(); }, 60s))
        << d.err();
    EXPECT_EQ(read_file(landed), upload);

    // Selected and trashed through the toolbar, then put back by the undo.
    // The listing's row, a few rows under "episode": the transfer panel at
    // the bottom shows the name too, before the folder is listed again.
    std::optional<Word> song;
    ASSERT_TRUE(Desktop::wait_for(
        [&] {
            const auto words = screen.read("files-upload.png");
            const auto episode = word(words, "episode");
            song.reset();
            for (const auto& w : words)
                if (episode && w.text.find("song") != std::string::npos && w.y > episode->y &&
                    w.y < episode->y + 6 * std::max(episode->h, 8))
                    song = w;
            return song.has_value();
        },
        60s))
        << d.err();
    screen.click(song->x + song->w / 2, song->y + song->h / 2);
    auto trash = action_at("删除", false, screen.size());
    ASSERT_TRUE(trash);
    screen.click(trash->first, trash->second);
    EXPECT_TRUE(Desktop::wait_for([&] { return !fs::exists(landed); }, 30s)) << d.err();
    auto undo = action_at("撤销删除", true, screen.size());
    ASSERT_TRUE(undo);
    screen.click(undo->first, undo->second);
    EXPECT_TRUE(Desktop::wait_for([&] { return fs::exists(landed); }, 30s)) << d.err();
    EXPECT_EQ(read_file(landed), upload) << "restored as it was";
    XCloseDisplay(xd);
}
