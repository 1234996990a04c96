// The real program under a private X server against a simulated phone: a text
// copied on the phone shows up in the X clipboard, a text another X client
// puts on the clipboard shows up on the phone, each within the first polls
// after it changed and never sent back; the history file keeps it private and
// stays whole when the program is killed with SIGKILL right after a change.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "clipboard/clipboard_log.hpp"
#include "support/desktop_run.hpp"

// After the program's headers: Xlib's macros (Status, None, Bool) would
// rewrite them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_test::Desktop;

constexpr const char* SERIAL = "CLIPX01";

// Another X client's view of the CLIPBOARD selection: it reads it the way
// any program asks for it (ConvertSelection for UTF8_STRING) and can own it,
// serving its text from a thread of its own until someone else takes it.
class XClipboard {
public:
    explicit XClipboard(const std::string& display)
        : reader_(XOpenDisplay(display.c_str())), owner_(XOpenDisplay(display.c_str())) {
        if (!reader_ || !owner_) return;
        for (Display* d : {reader_, owner_}) {
            clipboard_[d == owner_] = XInternAtom(d, "CLIPBOARD", False);
            utf8_[d == owner_] = XInternAtom(d, "UTF8_STRING", False);
        }
        targets_ = XInternAtom(owner_, "TARGETS", False);
        plain_ = XInternAtom(owner_, "text/plain;charset=utf-8", False);
        incr_ = XInternAtom(owner_, "INCR", False);
        into_ = XInternAtom(reader_, "VORN_TEST_CLIP", False);
        read_window_ = XCreateSimpleWindow(reader_, DefaultRootWindow(reader_), 0, 0, 1, 1, 0, 0, 0);
        own_window_ = XCreateSimpleWindow(owner_, DefaultRootWindow(owner_), 0, 0, 1, 1, 0, 0, 0);
        XFlush(reader_);
        XFlush(owner_);
        server_ = std::thread([this] { serve(); });
    }
    ~XClipboard() {
        stop_ = true;
        if (server_.joinable()) server_.join();
        if (reader_) XCloseDisplay(reader_);
        if (owner_) XCloseDisplay(owner_);
    }
    bool ok() const { return reader_ && owner_; }

    // The clipboard's text; none when nobody owns it or the owner gives no text.
    std::optional<std::string> read() {
        XConvertSelection(reader_, clipboard_[0], utf8_[0], into_, read_window_, CurrentTime);
        XFlush(reader_);
        const auto until = Desktop::Clock::now() + 3s;
        while (Desktop::Clock::now() < until) {
            XEvent e;
            if (!XCheckTypedWindowEvent(reader_, read_window_, SelectionNotify, &e)) {
                pollfd p{ConnectionNumber(reader_), POLLIN, 0};
                ::poll(&p, 1, 20);
                continue;
            }
            if (e.xselection.property == 0) return std::nullopt;
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(reader_, read_window_, into_, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                                   &count, &after, &data) != 0 ||
                !data)
                return std::nullopt;
            std::string text(reinterpret_cast<char*>(data), count);
            XFree(data);
            return text;
        }
        return std::nullopt;
    }
    // The text becomes the clipboard's, served by this client; `in_pieces`:
    // sent in pieces of 4 KiB (INCR), as owners send large texts.
    void own(const std::string& text, bool in_pieces = false) {
        {
            std::lock_guard lock(mutex_);
            text_ = text;
            in_pieces_ = in_pieces;
        }
        XSetSelectionOwner(owner_, clipboard_[1], own_window_, CurrentTime);
        XFlush(owner_);
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{ConnectionNumber(owner_), POLLIN, 0};
            ::poll(&p, 1, 20);
            while (XPending(owner_)) {
                XEvent e;
                XNextEvent(owner_, &e);
                if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete && piece_to_ &&
                    e.xproperty.window == piece_to_ && e.xproperty.atom == piece_into_) {
                    // The reader took the last piece: the next one (empty at the end).
                    std::lock_guard lock(mutex_);
                    const size_t n = std::min<size_t>(4096, text_.size() - std::min(sent_, text_.size()));
                    XChangeProperty(owner_, piece_to_, piece_into_, utf8_[1], 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(text_.data() + sent_), int(n));
                    sent_ += n;
                    if (n == 0) {
                        XSelectInput(owner_, piece_to_, NoEventMask);
                        piece_to_ = 0;
                    }
                    XFlush(owner_);
                    continue;
                }
                if (e.type != SelectionRequest) continue;
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.display = owner_;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                reply.xselection.property = r.property;
                if (r.target == targets_) {
                    const Atom offered[] = {targets_, utf8_[1], plain_, XA_STRING};
                    XChangeProperty(owner_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(offered), 4);
                } else if (r.target == utf8_[1] && in_pieces_) {
                    // INCR: the size first; each piece once the reader deleted the one before.
                    std::lock_guard lock(mutex_);
                    XSelectInput(owner_, r.requestor, PropertyChangeMask);
                    const long size = long(text_.size());
                    XChangeProperty(owner_, r.requestor, r.property, incr_, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    piece_to_ = r.requestor;
                    piece_into_ = r.property;
                    sent_ = 0;
                } else if (r.target == utf8_[1] || r.target == plain_ || r.target == XA_STRING) {
                    std::lock_guard lock(mutex_);
                    XChangeProperty(owner_, r.requestor, r.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(text_.data()), int(text_.size()));
                } else {
                    reply.xselection.property = 0;
                }
                XSendEvent(owner_, r.requestor, False, 0, &reply);
                XFlush(owner_);
            }
        }
    }

    Display* reader_;
    Display* owner_;
    Atom clipboard_[2]{}, utf8_[2]{};
    Atom targets_ = 0, plain_ = 0, into_ = 0, incr_ = 0;
    // The reader of a text sent in pieces, and how far it got.
    Window piece_to_ = 0;
    Atom piece_into_ = 0;
    size_t sent_ = 0;
    bool in_pieces_ = false;
    Window read_window_ = 0, own_window_ = 0;
    std::mutex mutex_;
    std::string text_;
    std::atomic<bool> stop_{false};
    std::thread server_;
};

// The program, its phone and an X clipboard of the test's own.
class ClipDesktop : public ::testing::Test {
protected:
    desktop_test::Xvfb x;
    simtest::SimWorld world;
    simtest::SimPhone phone = world.add_phone(SERIAL, simtest::Kind::Usb);
    desktop_test::Home home;

    fs::path history() const { return home.dir() / ".android-vorn/clipboard.log"; }

    // Clipboard reads (RPC 6) and writes (RPC 7) the phone's service got so far.
    size_t rpcs(const std::string& type) const {
        size_t n = 0;
        for (const auto& line : world.log_lines(SERIAL, "rpc")) n += line == type;
        return n;
    }
    void set_phone_clip(const std::string& text) {
        std::ofstream(phone.state("clipboard.txt"), std::ios::binary) << text;
    }
    std::string phone_clip() const { return world.state(SERIAL, "clipboard.txt"); }
    // Waits until the phone's clipboard has been read `more` further times.
    bool polls_pass(size_t more) const {
        const size_t from = rpcs("6");
        return Desktop::wait_for([&] { return rpcs("6") >= from + more; }, 30s);
    }
};

// A transfer is carried by the poll that first reads the new text: the one
// running when it changed may still see the old one, and one more may start
// before the test sees the result, so at most three reads pass.
constexpr size_t READS_PER_TRANSFER = 3;

}  // namespace

TEST_F(ClipDesktop, TextsCrossBothWaysOnceAndTheHistoryKeepsThemPrivate) {
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err(std::string("[trace] adopt ") + SERIAL, 40s)) << d.err();
    XClipboard clip(x.display());
    ASSERT_TRUE(clip.ok());
    ASSERT_TRUE(polls_pass(1)) << "the program polls the phone's clipboard";

    // Phone to computer.
    const std::string from_phone = "手机上复制的一段话 https://example.org/x";
    size_t reads = rpcs("6");
    set_phone_clip(from_phone);
    ASSERT_TRUE(Desktop::wait_for([&] { return clip.read() == from_phone; }, 20s)) << d.err();
    EXPECT_LE(rpcs("6") - reads, READS_PER_TRANSFER);

    // Computer to phone: another X client copies a text.
    const std::string from_pc = "电脑上复制的 text\twith a tab";
    const size_t sets = rpcs("7");
    reads = rpcs("6");
    clip.own(from_pc);
    ASSERT_TRUE(Desktop::wait_for([&] { return phone_clip() == from_pc; }, 20s)) << d.err();
    EXPECT_LE(rpcs("6") - reads, READS_PER_TRANSFER);
    EXPECT_EQ(rpcs("7"), sets + 1);

    // Nothing bounces: later polls write neither side.
    ASSERT_TRUE(polls_pass(4));
    EXPECT_EQ(rpcs("7"), sets + 1);
    EXPECT_EQ(phone_clip(), from_pc);
    EXPECT_EQ(clip.read(), from_pc);


    // Both texts are in the history once each, newest first, in a private file.
    ASSERT_TRUE(Desktop::wait_for([&] { return clipboard_log::load_at(history()).size() == 2; }, 10s));
    const auto saved = clipboard_log::load_at(history());
    EXPECT_EQ(saved[0].text, from_pc);
    EXPECT_EQ(saved[0].source, clipboard_log::Source::Pc);
    EXPECT_EQ(saved[1].text, from_phone);
    EXPECT_EQ(saved[1].source, clipboard_log::Source::Phone);
    struct stat st {};
    ASSERT_EQ(::stat(history().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(history().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A longer text that its owner sends in pieces arrives whole.
    std::string long_text;
    for (int i = 0; long_text.size() < 20000; ++i) long_text += "第" + std::to_string(i) + "行 a line of text\n";
    clip.own(long_text, true);
    ASSERT_TRUE(Desktop::wait_for([&] { return phone_clip() == long_text; }, 20s)) << phone_clip().size() << "\n" << d.err();
}

TEST_F(ClipDesktop, AKillRightAfterAChangeLeavesTheHistoryWhole) {
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    // A long history, so each rewrite takes a while.
    std::vector<clipboard_log::Entry> before;
    for (int i = 0; i < 180; ++i) {
        clipboard_log::Entry e;
        e.text = std::string(400, char('a' + i % 26)) + std::to_string(i);
        e.time = uint64_t(1700000000 + i);
        e.kind = clipkind::classify(e.text);
        before.push_back(e);
    }
    ASSERT_TRUE(clipboard_log::save_at(history(), before));

    for (int round = 0; round < 3; ++round) {
        const auto on_disk = clipboard_log::load_at(history());
        Desktop d(home, world, x.display());
        ASSERT_TRUE(d.wait_err(std::string("[trace] adopt ") + SERIAL, 40s)) << d.err();
        XClipboard clip(x.display());
        ASSERT_TRUE(clip.ok());
        const std::string text = "第 " + std::to_string(round) + " 轮的字";
        set_phone_clip(text);
        ASSERT_TRUE(Desktop::wait_for([&] { return clip.read() == text; }, 20s)) << d.err();
        d.signal(SIGKILL);
        ASSERT_TRUE(d.wait_exit(10s));

        // The file holds the list from before the change or the one after it, never a cut one.
        auto loaded = clipboard_log::load_at(history());
        if (loaded.size() == on_disk.size() + 1) {
            EXPECT_EQ(loaded.front().text, text);
            loaded.erase(loaded.begin());
        }
        ASSERT_EQ(loaded.size(), on_disk.size()) << "round " << round;
        for (size_t i = 0; i < loaded.size(); ++i) EXPECT_EQ(loaded[i].text, on_disk[i].text) << i;
        struct stat st {};
        ASSERT_EQ(::stat(history().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}
