// The real vorn-client among other X programs and without its X server:
// clipboard readers that leave before their answer never end it; an owner
// that sends a huge text in pieces is given up at the size bound, and one
// that lies about its size leaves no memory behind; a paste from a slow
// owner never freezes the window nor takes the clipboard; phone texts the
// computer cannot hold stay on the phone untouched; when the X server goes
// away or another program destroys the window the desktop ends in order,
// status 1 with its sentence, and gives the phone its screen settings back,
// as every other way out does, also on a busy machine; and every one of
// quick restarts holds the phone awake.

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/app.hpp"
#include "app/lifecycle.hpp"
#include "app/view.hpp"
#include "base/config.hpp"
#include "session/rpc.hpp"
#include "support/busy_cpu.hpp"
#include "support/desktop_run.hpp"
#include "support/view_probe.hpp"

// After the toolkit's headers: Xlib's macros would rename their words.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "support/x_input.hpp"
#include "support/x_screen.hpp"

using namespace std::chrono_literals;
using desktop_test::Desktop;

namespace {

constexpr const char* SERIAL = "R58M31";
const std::string BOOTED = "[trace] status display ";
using Clock = std::chrono::steady_clock;

// X errors in this process (a requester that left, seen from the owner's
// side) are counted, never fatal, while the scope lives.
class QuietXErrors {
public:
    QuietXErrors() { old_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); }
    ~QuietXErrors() { XSetErrorHandler(old_); }

private:
    int (*old_)(Display*, XErrorEvent*) = nullptr;
};

// A connection of the test's own to the display.
class XClient {
public:
    explicit XClient(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~XClient() {
        if (d_) XCloseDisplay(d_);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    Display* get() const { return d_; }
    Atom atom(const char* name) const { return XInternAtom(d_, name, False); }
    ::Window clipboard_owner() const { return XGetSelectionOwner(d_, atom("CLIPBOARD")); }

    // The clipboard's text as a plain requester gets it; none without an
    // answer within the time.
    std::optional<std::string> clipboard_text(std::chrono::milliseconds limit) const {
        const ::Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        const Atom into = atom("TEST_CLIPBOARD");
        XConvertSelection(d_, atom("CLIPBOARD"), atom("UTF8_STRING"), into, w, CurrentTime);
        XFlush(d_);
        std::optional<std::string> text;
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            XEvent e;
            if (XCheckTypedWindowEvent(d_, w, SelectionNotify, &e)) {
                if (e.xselection.property == None) break;
                Atom type = None;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(d_, w, into, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &items,
                                       &after, &data) == Success &&
                    data) {
                    text = std::string(reinterpret_cast<char*>(data), items);
                    XFree(data);
                }
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        XDestroyWindow(d_, w);
        XSync(d_, False);
        return text;
    }

private:
    Display* d_;
};

class DesktopX : public ::testing::Test {
protected:
    void SetUp() override {
        phone = world.add_phone(SERIAL, simtest::Kind::Usb, {.apps = 3});
        world.set(SERIAL, "settings:system:screen_off_timeout", "60000");
        world.set(SERIAL, "lock_disabled", "false");
    }

    // The phone's clipboard requests the service answered so far.
    size_t rpc_served(uint8_t type) const {
        size_t n = 0;
        for (const auto& l : world.log_lines(SERIAL, "rpc")) n += l == std::to_string(type);
        return n;
    }
    std::string phone_clipboard() const { return desktop_test::read_file(phone.state("clipboard.txt")); }
    void set_phone_clipboard(const std::string& bytes) const {
        std::ofstream(phone.state("clipboard.txt"), std::ios::binary | std::ios::trunc) << bytes;
    }
    // The phone is held awake for the session: screen always on, screen-off
    // time-out at its largest, the user's values kept in the hold file.
    bool held_awake() const {
        return world.state(SERIAL, "stayon").starts_with("true") &&
               world.state(SERIAL, "settings/system").find("screen_off_timeout=2147483647") != std::string::npos;
    }
    void expect_given_back(const std::string& err) const {
        EXPECT_TRUE(world.state(SERIAL, "stayon").starts_with("false")) << world.state(SERIAL, "stayon") << err;
        const std::string settings = world.state(SERIAL, "settings/system");
        EXPECT_NE(settings.find("screen_off_timeout=60000"), std::string::npos) << settings << err;
        const std::string hold = desktop_test::read_file(home.dir() / ".cache/android-vorn/keep-awake.conf");
        EXPECT_EQ(hold.find(SERIAL), std::string::npos) << hold << err;
        EXPECT_TRUE(world.state(SERIAL, "lock_disabled").starts_with("false")) << world.state(SERIAL, "lock_disabled")
                                                                                 << err;
    }

    simtest::SimWorld world;
    desktop_test::Home home;
    simtest::SimPhone phone;
};

// An end of the program that is not a crash: an exit status, no signal, and
// nothing from the address checker of a sanitized build.
void expect_orderly(const std::optional<int>& status, const std::string& err) {
    ASSERT_TRUE(status) << err;
    EXPECT_LT(*status, 128) << "ended by a signal\n" << err;
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("double free"), std::string::npos) << err;
}

}  // namespace

// Once the desktop has put the phone's text on the computer's clipboard it
// owns the selection; a program that asks for it and destroys its window
// before the answer makes the answer fail on the server. Ten of them: the
// desktop stays, traces the first, and still answers the next reader.
TEST_F(DesktopX, ClipboardReadersThatLeaveEarlyNeverEndTheDesktop) {
    desktop_test::Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    set_phone_clipboard("手机上的字");
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err(BOOTED, 120s)) << d.err();
    XClient test(x.display());
    ASSERT_TRUE(test.get());
    ASSERT_TRUE(Desktop::wait_for([&] { return test.clipboard_owner() != None; }, 60s)) << d.err();

    for (int i = 0; i < 10; ++i) {
        XClient leaver(x.display());
        ASSERT_TRUE(leaver.get());
        Display* c = leaver.get();
        const ::Window w = XCreateSimpleWindow(c, DefaultRootWindow(c), 0, 0, 1, 1, 0, 0, 0);
        XConvertSelection(c, leaver.atom("CLIPBOARD"), leaver.atom("UTF8_STRING"), leaver.atom("GONE"), w,
                          CurrentTime);
        XDestroyWindow(c, w);
        XSync(c, False);
    }
    EXPECT_EQ(test.clipboard_text(30s), "手机上的字") << d.err();
    EXPECT_FALSE(d.wait_exit(100ms)) << d.err();
    // Traced once a kind (the answer's property, its notice), never again.
    std::istringstream lines(d.err());
    std::set<std::string> seen;
    size_t traced = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("[trace] x error ignored: ")) continue;
        ++traced;
        const std::string kind = line.substr(0, line.find(" on 0x"));
        EXPECT_TRUE(seen.insert(kind).second) << "traced twice: " << line;
    }
    EXPECT_GE(traced, 1u) << d.err();
}

namespace {

// An X client that owns the clipboard and answers every request for its
// text in pieces (INCR) of 1 MB, 200 MB in all, made as they are sent. It
// counts what each requester took before it stopped asking. The size it
// announces first is the whole, or what a hostile owner says instead.
class IncrOwner {
public:
    static constexpr size_t PIECE = 1u << 20, WHOLE = 200u << 20;

    explicit IncrOwner(const std::string& display, long announced = long(WHOLE)) : x_(display), announced_(announced) {
        if (!x_.get()) return;
        Display* d = x_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d, x_.atom("CLIPBOARD"), window_, CurrentTime);
        XSync(d, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~IncrOwner() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool owns() const { return x_.get() && x_.clipboard_owner() == window_; }
    // The bytes sent to each requester that has gone, in order.
    std::vector<size_t> finished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    struct Transfer {
        Atom property = None;
        size_t sent = 0;
    };

    void serve() {
        Display* d = x_.get();
        const Atom incr = x_.atom("INCR"), utf8 = x_.atom("UTF8_STRING");
        const std::string piece(PIECE, 'x');
        while (!stop_) {
            if (XPending(d) == 0) {
                pollfd p{ConnectionNumber(d), POLLIN, 0};
                ::poll(&p, 1, 50);
                continue;
            }
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XSelectionEvent answer{};
                answer.type = SelectionNotify;
                answer.requestor = r.requestor;
                answer.selection = r.selection;
                answer.target = r.target;
                answer.time = r.time;
                answer.property = None;
                if (r.target == utf8) {
                    XSelectInput(d, r.requestor, PropertyChangeMask | StructureNotifyMask);
                    XChangeProperty(d, r.requestor, r.property, incr, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&announced_), 1);
                    transfers_[r.requestor] = {r.property, 0};
                    answer.property = r.property;
                }
                XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&answer));
                XFlush(d);
            } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
                auto it = transfers_.find(e.xproperty.window);
                if (it == transfers_.end() || e.xproperty.atom != it->second.property) continue;
                // The requester took the last piece (or the INCR mark): the next.
                const size_t n = std::min(PIECE, WHOLE - it->second.sent);
                XChangeProperty(d, it->first, it->second.property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(piece.data()), int(n));
                it->second.sent += n;
                XFlush(d);
            } else if (e.type == DestroyNotify) {
                auto it = transfers_.find(e.xdestroywindow.window);
                if (it == transfers_.end()) continue;
                std::lock_guard lock(mutex_);
                finished_.push_back(it->second.sent);
                transfers_.erase(it);
            }
        }
    }

    XClient x_;
    const long announced_;
    ::Window window_ = None;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::map<::Window, Transfer> transfers_;
    mutable std::mutex mutex_;
    std::vector<size_t> finished_;
};

}  // namespace

// Clipboard sync reads the computer's clipboard every poll. An owner that
// sends 200 MB in pieces is given up at the 32 MB bound, or sooner at the
// deadline, each time; the desktop's memory stays bounded and it goes on.
TEST_F(DesktopX, AHugeClipboardSentInPiecesIsGivenUpAtItsBound) {
    desktop_test::Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    QuietXErrors quiet;
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err(BOOTED, 120s)) << d.err();
    const size_t polls = rpc_served(rpc::type::clip_get);
    ASSERT_TRUE(Desktop::wait_for([&] { return rpc_served(rpc::type::clip_get) > polls; }, 60s)) << d.err();
    const double before_mib = desktop_test::max_resident_mib(d.pid());

    IncrOwner owner(x.display());
    ASSERT_TRUE(owner.owns());
    ASSERT_TRUE(Desktop::wait_for([&] { return owner.finished().size() >= 3; }, 120s)) << d.err();
    for (size_t sent : owner.finished()) EXPECT_LE(sent, (32u << 20) + IncrOwner::PIECE);
    const double grown = desktop_test::max_resident_mib(d.pid()) - before_mib;
    RecordProperty("largest_resident_growth_mib", std::to_string(int(grown)));
    EXPECT_LT(grown, 150.0) << d.err();
    EXPECT_FALSE(d.wait_exit(10ms)) << d.err();
}

// An owner that announces 1 KB and then sends 200 MB to every request: each
// read stops at the 32 MB bound, one read at a time, and once the owner is
// gone the desktop is back within 30 MB of its size before.
TEST_F(DesktopX, AHostileClipboardOwnerLeavesNoMemoryBehind) {
    desktop_test::Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    QuietXErrors quiet;
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err(BOOTED, 120s)) << d.err();
    // Its size once the phone's apps and their icons are in: steady over a few polls.
    double before_mib = desktop_test::resident_mib(d.pid());
    for (int steady = 0, rounds = 0; steady < 3 && rounds < 20; ++rounds) {
        const size_t polls = rpc_served(rpc::type::clip_get);
        ASSERT_TRUE(Desktop::wait_for([&] { return rpc_served(rpc::type::clip_get) > polls + 1; }, 60s)) << d.err();
        const double now = desktop_test::resident_mib(d.pid());
        steady = now - before_mib < 2 ? steady + 1 : 0;
        before_mib = std::max(before_mib, now);
    }
    {
        IncrOwner owner(x.display(), 1024);
        ASSERT_TRUE(owner.owns());
        ASSERT_TRUE(Desktop::wait_for([&] { return owner.finished().size() >= 4; }, 120s)) << d.err();
        for (size_t sent : owner.finished()) EXPECT_LE(sent, (32u << 20) + IncrOwner::PIECE);
    }
    // A few more polls with nobody owning the clipboard.
    const size_t after_owner = rpc_served(rpc::type::clip_get);
    ASSERT_TRUE(Desktop::wait_for([&] { return rpc_served(rpc::type::clip_get) > after_owner + 3; }, 60s))
        << d.err();
    const double kept = desktop_test::resident_mib(d.pid()) - before_mib;
    RecordProperty("resident_kept_mib", std::to_string(int(kept)));
    EXPECT_LT(kept, 30.0) << "before " << before_mib << " MiB, largest "
                          << desktop_test::max_resident_mib(d.pid()) << " MiB\n"
                          << d.err();
    EXPECT_FALSE(d.wait_exit(10ms)) << d.err();
}

namespace {

// An X client that owns the clipboard with a text and answers a request for
// it only after `delay`, or never.
class SlowOwner {
public:
    SlowOwner(const std::string& display, std::string text, std::optional<std::chrono::milliseconds> delay)
        : x_(display), text_(std::move(text)), delay_(delay) {
        if (!x_.get()) return;
        Display* d = x_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d, x_.atom("CLIPBOARD"), window_, CurrentTime);
        XSync(d, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~SlowOwner() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Whether it still owns the clipboard (nobody took it away).
    bool owns() const {
        std::lock_guard lock(mutex_);
        return x_.get() && x_.clipboard_owner() == window_ && !lost_;
    }
    size_t asked() const { return asked_; }

private:
    void serve() {
        Display* d = x_.get();
        const Atom utf8 = x_.atom("UTF8_STRING");
        while (!stop_) {
            {
                std::lock_guard lock(mutex_);
                if (XPending(d) > 0) {
                    XEvent e;
                    XNextEvent(d, &e);
                    if (e.type == SelectionClear) lost_ = true;
                    if (e.type == SelectionRequest) {
                        ++asked_;
                        pending_.push_back({std::chrono::steady_clock::now(), e.xselectionrequest});
                    }
                    continue;
                }
            }
            const auto now = std::chrono::steady_clock::now();
            while (delay_ && !pending_.empty() && now - pending_.front().first >= *delay_) {
                const XSelectionRequestEvent r = pending_.front().second;
                pending_.erase(pending_.begin());
                std::lock_guard lock(mutex_);
                XSelectionEvent answer{};
                answer.type = SelectionNotify;
                answer.requestor = r.requestor;
                answer.selection = r.selection;
                answer.target = r.target;
                answer.time = r.time;
                answer.property = None;
                if (r.target == utf8) {
                    XChangeProperty(d, r.requestor, r.property, utf8, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(text_.data()), int(text_.size()));
                    answer.property = r.property;
                }
                XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&answer));
                XFlush(d);
            }
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            ::poll(&p, 1, 10);
        }
    }

    XClient x_;
    const std::string text_;
    const std::optional<std::chrono::milliseconds> delay_;
    ::Window window_ = None;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> asked_{0};
    mutable std::mutex mutex_;
    bool lost_ = false;
    std::vector<std::pair<std::chrono::steady_clock::time_point, XSelectionRequestEvent>> pending_;
    std::thread thread_;
};

// The largest "[trace] longest gui turn" printed after the mark; 0 without one.
double longest_turn_after(const std::string& err, size_t mark) {
    const std::string line = "[trace] longest gui turn ";
    double most = 0;
    for (auto at = err.find(line, mark); at != std::string::npos; at = err.find(line, at + line.size()))
        most = std::max(most, std::stod(err.substr(at + line.size())));
    return most;
}

}  // namespace

// Ctrl+V in the command palette while another program owns the clipboard:
// the window reads it on a worker and keeps turning (no turn of 50 ms or
// more), pastes the text when it came in time and nothing otherwise, and
// the owner keeps its clipboard. A text pasted in time is the palette's
// word: Enter then runs it.
TEST_F(DesktopX, PasteFromASlowClipboardOwnerNeitherFreezesTheWindowNorTakesTheClipboard) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> delay;
    };
    const Case cases[] = {{"an owner that answers after 1.5 s", 1500ms},
                          {"an owner that never answers", std::nullopt},
                          {"an owner that answers at once", 0ms}};
    desktop_test::Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    QuietXErrors quiet;
    // No clipboard sync: only the paste asks the owner, and only the paste
    // could take the clipboard from it.
    {
        std::ifstream in(home.settings());
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(home.settings()) << config::patch(text, "clip.sync", "false");
        config::reload();
    }
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err(BOOTED, 120s)) << d.err();
    xtest::XConnection xd(x.display());
    auto found = xd.program_window(30s);
    ASSERT_TRUE(found);
    xtest::XScreen screen(xd.get(), *found);
    const auto [w, h] = screen.size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlowOwner owner(x.display(), "screenshot", c.delay);
        screen.hover(w / 2, h / 2);
        screen.chord("Control_L", "k");
        std::this_thread::sleep_for(500ms);
        const size_t pastes = Desktop::occurrences(d.err(), "[trace] paste ");
        const size_t mark = d.err().size();
        screen.chord("Control_L", "v");
        ASSERT_TRUE(Desktop::wait_for([&] { return owner.asked() > 0; }, 30s)) << d.err();
        // The longest the owner may take, and time for the paste to land.
        std::this_thread::sleep_for(3s);
        const std::string err = d.err();
        EXPECT_LT(longest_turn_after(err, mark), 50.0) << err.substr(mark);
        EXPECT_TRUE(owner.owns()) << "the clipboard was taken from its owner\n" << err.substr(mark);
        const bool pasted = Desktop::occurrences(err, "[trace] paste ") > pastes;
        if (!c.delay) EXPECT_FALSE(pasted) << err.substr(mark);
        if (c.delay && *c.delay == 0ms) {
            ASSERT_TRUE(pasted) << err.substr(mark);
            screen.key("Return");
            EXPECT_TRUE(d.wait_err("[trace] draw view=Preview", 30s)) << err.substr(mark);
        }
    }
    EXPECT_FALSE(d.wait_exit(10ms)) << d.err();
}

// A phone text the computer's clipboard cannot hold as it is (a NUL, bytes
// that are not UTF-8) stays on the phone as it was, poll after poll, also
// while the computer holds an earlier phone text; one it can hold goes to
// the computer and stays on the phone too.
TEST_F(DesktopX, PhoneTextsTheComputerCannotHoldStayOnThePhone) {
    desktop_test::Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    Desktop d(home, world, x.display());
    ASSERT_TRUE(d.wait_err(BOOTED, 120s)) << d.err();
    XClient test(x.display());
    ASSERT_TRUE(test.get());
    struct Case {
        const char* name;
        std::string bytes;
        bool carried;  // shows on the computer's clipboard
    };
    const Case cases[] = {
        {"plain text", "手机上的字", true},
        {"a NUL inside", std::string("a\0b", 3), false},
        {"not UTF-8", "caf\xe9 \xff\xfe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_phone_clipboard(c.bytes);
        // The fault showed at the second poll after the text appeared; a
        // dozen polls is several seconds of sync.
        const size_t polls = rpc_served(rpc::type::clip_get);
        ASSERT_TRUE(Desktop::wait_for([&] { return rpc_served(rpc::type::clip_get) >= polls + 12; }, 120s))
            << d.err();
        EXPECT_EQ(phone_clipboard(), c.bytes);
        if (c.carried) EXPECT_EQ(test.clipboard_text(30s), c.bytes) << d.err();
    }
    EXPECT_EQ(rpc_served(rpc::type::clip_set), 0u) << "nothing was written to the phone\n" << d.err();
}

namespace {

// How the X server goes away under a running desktop with a phone held
// awake, in the ways a user meets.
struct Loss {
    const char* name;
    int server_signal;
    std::vector<std::string> env;
    bool sigint_too;  // the desktop gets SIGINT with the server
};

class DesktopXLoss : public DesktopX, public ::testing::WithParamInterface<Loss> {};

}  // namespace

// The X server gone: each time the desktop ends in order and the phone has
// its screen settings back.
TEST_P(DesktopXLoss, EndsInOrderAndGivesThePhoneBack) {
    const Loss& c = GetParam();
    desktop_test::Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    Desktop d(home, world, x.display(), c.env);
    ASSERT_TRUE(d.wait_err(BOOTED, 120s)) << d.err();
    ASSERT_TRUE(Desktop::wait_for([&] { return held_awake(); }, 60s)) << d.err();
    if (c.sigint_too) d.signal(SIGINT);
    x.end(c.server_signal);
    auto status = d.wait_exit(30s);
    const std::string err = d.err();
    expect_orderly(status, err);
    if (c.sigint_too) {
        // Whichever it meets first ends it: the signal (status 0) or the
        // lost server (status 1, with its sentence).
        if (status)
            EXPECT_TRUE(*status == 0 || (*status == 1 && err.find(DISPLAY_LOST) != std::string::npos))
                << *status << "\n" << err;
    } else {
        if (status) EXPECT_EQ(*status, 1) << err;
        EXPECT_EQ(Desktop::occurrences(err, DISPLAY_LOST), 1u) << err;
    }
    expect_given_back(err);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DesktopXLoss,
    ::testing::Values(Loss{"ServerKilled", SIGKILL, {}, false}, Loss{"ServerEnded", SIGTERM, {}, false},
                      // The drawing thread busy with the launcher's tiles.
                      Loss{"KilledWhileTheLauncherDraws", SIGKILL, {"VORN_MENU=launcher"}, false},
                      // Clipboard sync reading over a connection of its own.
                      Loss{"KilledOnTheClipboardPage", SIGKILL, {"VORN_VIEW=clip"}, false},
                      // Ctrl-C of `make run` without a display: xvfb-run's
                      // server and the desktop get SIGINT together.
                      Loss{"CtrlCOfMakeRun", SIGINT, {}, true}),
    [](const ::testing::TestParamInfo<Loss>& info) { return std::string(info.param.name); });

namespace {

enum class Way { Close, Sigterm, Sigint, Menu, WindowDestroyed };

// Where the window, of this size, draws the widget that sends the picked
// message, from the same view laid out headless.
std::optional<gui::Point> place_in(const App& app, std::pair<int, int> size,
                                   const std::function<bool(const Message&)>& pick) {
    const gui::Size at{float(size.first), float(size.second)};
    App laid = app;
    laid.viewport = {at.width, at.height};
    view_probe::Probe probe([&] { return view(laid); }, at);
    auto r = view_probe::rect_of(probe.tree(), pick);
    if (!r) return std::nullopt;
    return view_probe::centre(*r);
}

class DesktopXWayOut : public DesktopX, public ::testing::WithParamInterface<Way> {};

}  // namespace

// Every way out of a desktop with a phone held awake, taken on a machine
// with 16 busy loops: the window's close button, SIGTERM, SIGINT and the
// power menu's quit, confirmed, end with status 0; the window destroyed by
// another program ends with status 1 and its sentence. None is a crash, and
// each time the phone has its screen settings back.
TEST_P(DesktopXWayOut, GivesThePhoneBack) {
    const Way way = GetParam();
    desktop_test::Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    x_input::Session xs(x.display());
    ASSERT_TRUE(xs.ok());
    StartSwitches open;
    if (way == Way::Menu) open.menu = "power";
    Desktop d(home, world, x.display(), way == Way::Menu ? std::vector<std::string>{"VORN_MENU=power"} : std::vector<std::string>{});
    auto window = xs.window_of(d.pid(), 60s);
    ASSERT_TRUE(window) << d.err();
    ASSERT_TRUE(d.wait_err(BOOTED, 120s)) << d.err();
    ASSERT_TRUE(Desktop::wait_for([&] { return held_awake(); }, 60s)) << d.err();
    std::optional<busy_cpu::Loops> busy;
    switch (way) {
        case Way::Menu: {
            // The menu's item, then the power button of the question it asks
            // (the menu of an adopted phone has one item more).
            App app = App::make_default(open, std::chrono::steady_clock::now());
            app.serial = SERIAL;
            const auto size = xs.size(*window);
            auto item = place_in(app, size, view_probe::sends<msg::PowerQuit>());
            ASSERT_TRUE(item);
            xs.click(*window, item->x, item->y);
            ASSERT_TRUE(d.wait_err("[trace] draw view=Confirm", 30s)) << d.err();
            app.power_menu_open = false;
            app.view = View::Confirm;
            auto yes = place_in(app, size, view_probe::sends<msg::QuitConfirmed>());
            ASSERT_TRUE(yes);
            busy.emplace(16);
            xs.click(*window, yes->x, yes->y);
            break;
        }
        case Way::Close: {
            XClient wm(x.display());
            ASSERT_TRUE(wm.get());
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = *window;
            e.xclient.message_type = wm.atom("WM_PROTOCOLS");
            e.xclient.format = 32;
            e.xclient.data.l[0] = long(wm.atom("WM_DELETE_WINDOW"));
            e.xclient.data.l[1] = CurrentTime;
            busy.emplace(16);
            XSendEvent(wm.get(), *window, False, NoEventMask, &e);
            XSync(wm.get(), False);
            break;
        }
        case Way::Sigterm:
            busy.emplace(16);
            d.signal(SIGTERM);
            break;
        case Way::Sigint:
            busy.emplace(16);
            d.signal(SIGINT);
            break;
        case Way::WindowDestroyed: {
            // As `xdotool windowclose` does it.
            XClient other(x.display());
            ASSERT_TRUE(other.get());
            busy.emplace(16);
            XDestroyWindow(other.get(), *window);
            XSync(other.get(), False);
            break;
        }
    }
    auto status = d.wait_exit(60s);
    busy.reset();
    const std::string err = d.err();
    expect_orderly(status, err);
    if (way == Way::WindowDestroyed) {
        if (status) EXPECT_EQ(*status, 1) << err;
        EXPECT_EQ(Desktop::occurrences(err, WINDOW_DESTROYED), 1u) << err;
    } else if (status) {
        EXPECT_EQ(*status, 0) << err;
    }
    expect_given_back(err);
}

INSTANTIATE_TEST_SUITE_P(Ways, DesktopXWayOut,
                         ::testing::Values(Way::Close, Way::Sigterm, Way::Sigint, Way::Menu, Way::WindowDestroyed),
                         [](const ::testing::TestParamInfo<Way>& info) {
                             switch (info.param) {
                                 case Way::Close: return "CloseButton";
                                 case Way::Sigterm: return "Sigterm";
                                 case Way::Sigint: return "Sigint";
                                 case Way::Menu: return "PowerMenu";
                                 case Way::WindowDestroyed: return "WindowDestroyedByAnotherProgram";
                             }
                             return "";
                         });

// Ten desktops one after another on the same phone, on a machine with 8
// busy loops, each ended by SIGTERM once it holds the phone: every one
// holds the phone awake, also when it finds the service an earlier one left
// running, starts at most one serving instance of the phone's service, and
// gives the phone back at its end.
TEST_F(DesktopX, TenQuickRestartsEachHoldThePhoneAwake) {
    desktop_test::Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    busy_cpu::Loops busy(8);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("start " + std::to_string(i + 1));
        const size_t calls_before = world.adb_calls(SERIAL).size();
        Desktop d(home, world, x.display());
        // The service started now, or found running (an earlier end was cut short).
        auto up = [&] {
            const std::string err = d.err();
            return err.find(BOOTED) != std::string::npos || err.find("[trace] status 服务已在运行") != std::string::npos;
        };
        ASSERT_TRUE(Desktop::wait_for(up, 180s)) << d.err();
        EXPECT_TRUE(Desktop::wait_for([&] { return held_awake(); }, 60s)) << d.err();
        d.signal(SIGTERM);
        const auto status = d.wait_exit(60s);
        const std::string err = d.err();
        expect_orderly(status, err);
        if (status) EXPECT_EQ(*status, 0) << err;
        expect_given_back(err);
        const auto calls = world.adb_calls(SERIAL);
        size_t serving = 0;
        for (size_t k = calls_before; k < calls.size(); ++k)
            for (const auto& arg : calls[k])
                if (arg.find("app_process") != std::string::npos && arg.find("vorn.VornServer") != std::string::npos &&
                    arg.find("--listen-only") == std::string::npos)
                    ++serving;
        EXPECT_LE(serving, 1u) << err;
    }
}
