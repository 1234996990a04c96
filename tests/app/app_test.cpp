#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/app.hpp"
#include "app/handlers.hpp"
#include "app/task.hpp"
#include "support/fixture.hpp"

namespace fs = std::filesystem;

namespace {

// A private HOME and settings file so the start-up files are ours alone.
struct Home {
    fs::path dir;
    std::string saved_home;
    Home() {
        dir = fs::temp_directory_path() / ("vorn-app-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        fs::create_directories(dir / ".android-vorn");
        const char* h = std::getenv("HOME");
        saved_home = h ? h : "";
        ::setenv("HOME", dir.c_str(), 1);
    }
    ~Home() {
        ::setenv("HOME", saved_home.c_str(), 1);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir / ".android-vorn" / name, std::ios::binary) << text;
    }
    static int& counter() {
        static int n = 0;
        return n;
    }
};

}  // namespace

TEST(AppDefault, EnvironmentSwitchesPickPageMenuTabAndOverlays) {
    Home home;
    struct Case {
        StartSwitches sw;
        View view;
        std::optional<View> start;
        std::optional<uint8_t> panel_tab;
        bool power, launcher, fleet, palette, monitor, overview, guide;
        uint8_t settings_tab;
        size_t windows;
    };
    const Case cases[] = {
        {{}, View::Desktop, std::nullopt, std::nullopt, false, false, false, false, false, false, false, 0, 0},
        {{"files"}, View::Files, View::Files, std::nullopt, false, false, false, false, false, false, false, 0, 1},
        {{"pairing"}, View::Pairing, View::Pairing, std::nullopt, false, false, false, false, false, false, false, 0, 0},
        {{"settings", {}, "about"}, View::Settings, View::Settings, std::nullopt, false, false, false, false, false, false, false, 9, 0},
        {{"preview"}, View::Desktop, View::Preview, std::nullopt, false, false, false, false, false, false, false, 0, 0},
        {{"devices"}, View::Desktop, std::nullopt, 5, false, false, false, false, false, false, false, 0, 0},
        {{"peripherals"}, View::Desktop, std::nullopt, 5, false, false, false, false, false, false, false, 0, 0},
        {{"tasks"}, View::Desktop, std::nullopt, 7, false, false, false, false, false, false, false, 0, 0},
        {{"fleet", "power"}, View::Desktop, std::nullopt, std::nullopt, true, false, true, false, false, false, false, 0, 0},
        {{"palette", "launcher"}, View::Desktop, std::nullopt, std::nullopt, false, true, false, true, false, false, false, 0, 0},
        {{"monitor", {}, "input", "1"}, View::Desktop, std::nullopt, std::nullopt, false, false, false, false, true, false, true, 5, 0},
        {{"overview", {}, "bogus", "yes"}, View::Desktop, std::nullopt, std::nullopt, false, false, false, false, false, true, false, 0, 0},
        {{"FILES"}, View::Desktop, std::nullopt, std::nullopt, false, false, false, false, false, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sw.view.value_or("(unset)"));
        App app = App::make_default(c.sw, Clock::now());
        EXPECT_EQ(app.view, c.view);
        EXPECT_EQ(app.start_view, c.start);
        EXPECT_EQ(app.panel_tab, c.panel_tab);
        EXPECT_EQ(app.power_menu_open, c.power);
        EXPECT_EQ(app.launcher_open, c.launcher);
        EXPECT_EQ(app.fleet_open, c.fleet);
        EXPECT_EQ(app.palette.has_value(), c.palette);
        EXPECT_EQ(app.monitor.has_value(), c.monitor);
        EXPECT_EQ(app.overview, c.overview);
        EXPECT_EQ(app.guide_open, c.guide);
        EXPECT_EQ(app.settings_tab, c.settings_tab);
        ASSERT_EQ(app.windows.size(), c.windows);
        if (c.windows) {
            EXPECT_EQ(app.windows[0].component, "vorn.files");
            EXPECT_EQ(app.windows[0].title, "文件");
            EXPECT_EQ(app.windows[0].rect, (RectF{120, 96, 860, 540}));
        }
        EXPECT_EQ(app.status, "正在连接手机…");
        EXPECT_EQ(app.phone_status, "?");
    }
}

TEST(AppDefault, LoadsItsFilesAndFallsBackOnDamage) {
    Home home;
    home.write("usage", "7 com.a/.Main\nnot-a-number com.b/.Main\n12\n3 com.a/.Main\n5   com.c/.Go  \n  6 com.e/.Lead\n99999999999 com.d/.X\n");
    std::string log;
    for (int i = 1; i <= 20; ++i) log += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    home.write("transfers.log", log);
    home.write("ui-state", "other=1\nmonitor_dock=  bottom-left  \nmonitor_dock=top-left\n");
    App app = App::make_default(StartSwitches{}, Clock::now());
    EXPECT_EQ(app.launch_counts, (std::map<std::string, uint32_t>{{"com.a/.Main", 3}, {"com.c/.Go", 5}}));
    ASSERT_EQ(app.transfer_history.size(), 8u);
    EXPECT_EQ(app.transfer_history.front(), "line 20");
    EXPECT_EQ(app.transfer_history.back(), "line 13");
    EXPECT_EQ(app.monitor_corner, 2u);

    // Files that are folders, binary or missing: defaults, and nothing is touched.
    Home damaged;
    fs::create_directories(damaged.dir / ".android-vorn" / "usage");
    damaged.write("ui-state", std::string("\xff\xfe\0\x01", 4));
    App fallback = App::make_default(StartSwitches{}, Clock::now());
    EXPECT_TRUE(fallback.launch_counts.empty());
    EXPECT_TRUE(fallback.transfer_history.empty());
    EXPECT_EQ(fallback.monitor_corner, 1u);
    EXPECT_TRUE(fs::is_directory(damaged.dir / ".android-vorn" / "usage"));
}

TEST(AppDefault, UiStateCornerNames) {
    struct Case {
        const char* text;
        uint32_t corner;
    };
    const Case cases[] = {{"monitor_dock=top-left", 0},   {"monitor_dock=top-right", 1}, {"monitor_dock=bottom-left", 2},
                          {"monitor_dock=bottom-right", 3}, {"monitor_dock=free", 1},      {"", 1},
                          {"x\nmonitor_dock=bottom-right\r\n", 3}};
    for (const auto& c : cases) EXPECT_EQ(monitor_corner_of(c.text), c.corner) << c.text;
}

TEST(Confirmed, SixSecondsAndBothKeys) {
    const Instant now = Clock::now();
    using std::chrono::milliseconds;
    EXPECT_TRUE(confirmed(Pending{{"uninstall", "com.a", now - milliseconds(5900)}}, "uninstall", "com.a", now));
    EXPECT_FALSE(confirmed(Pending{{"uninstall", "com.a", now - milliseconds(6000)}}, "uninstall", "com.a", now));
    EXPECT_FALSE(confirmed(Pending{{"uninstall", "com.a", now}}, "uninstall", "com.b", now));
    EXPECT_FALSE(confirmed(Pending{{"uninstall", "com.a", now}}, "clear", "com.a", now));
    EXPECT_TRUE(confirmed(Pending{{"clear", "com.a", now + std::chrono::seconds(30)}}, "clear", "com.a", now));
    EXPECT_FALSE(confirmed(std::nullopt, "clear", "com.a", now));
}

namespace {

// Runs every job of a task on a real pool and collects the messages.
struct Collected {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Message> messages;

    void wait_for(size_t n) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return messages.size() >= n; }));
    }
};

}  // namespace

TEST(Jobs, AThrowingJobStillDeliversItsEmptyValue) {
    Collected got;
    Pool pool([&](Message m) {
        std::lock_guard lock(got.mutex);
        got.messages.push_back(std::move(m));
        got.cv.notify_all();
    });
    Task t = Task::batch({
        Task::perform([]() -> std::optional<int32_t> { throw std::runtime_error("phone gone"); },
                      [](std::optional<int32_t> id) { return Message(msg::DisplayId{id}); }),
        Task::perform([]() -> uint8_t { throw 7; }, [](uint8_t r) { return Message(msg::CamReady{r}); }),
        Task::perform([]() -> Result<std::string> { throw std::bad_alloc(); },
                      [](Result<std::string> r) { return Message(msg::CamStarted{std::move(r)}); }),
        Task::perform([] { return std::optional<int32_t>(4); },
                      [](std::optional<int32_t> id) { return Message(msg::DisplayId{id}); }),
    });
    for (auto& item : t.items()) pool.run(std::get<Task::Job>(std::move(item)));
    got.wait_for(4);
    std::lock_guard lock(got.mutex);
    int empty_ids = 0, ids = 0, not_ready = 0, failed_quietly = 0;
    for (auto& m : got.messages) {
        if (auto* d = msg::get_if<msg::DisplayId>(&m)) (d->id ? ids : empty_ids) += 1;
        if (auto* c = msg::get_if<msg::CamReady>(&m)) not_ready += c->ready == 0;
        if (auto* s = msg::get_if<msg::CamStarted>(&m)) failed_quietly += !s->result.ok() && s->result.error().empty();
    }
    EXPECT_EQ(empty_ids, 1);
    EXPECT_EQ(ids, 1);
    EXPECT_EQ(not_ready, 1);
    EXPECT_EQ(failed_quietly, 1);
}

namespace {

// Threads of this process now.
size_t thread_count() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace

// The window's thread hands a job over and goes on: the pool's first jobs
// find workers started with it, and the ones beyond are given workers made
// elsewhere, up to the cap, all running at once.
TEST(Jobs, HandingOverMakesNoThreadAndTheCapIsReached) {
    Collected got;
    std::mutex gate_lock;
    std::condition_variable gate;
    bool open = false;
    std::atomic<int> inside{0}, most{0};
    {
        Pool pool(
            [&](Message m) {
                std::lock_guard lock(got.mutex);
                got.messages.push_back(std::move(m));
                got.cv.notify_all();
            },
            6);
        auto blocked = [&]() -> Message {
            const int now = ++inside;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::unique_lock lock(gate_lock);
            gate.wait(lock, [&] { return open; });
            --inside;
            return msg::Noop{};
        };
        // Workers started ahead are there once the pool is (threads of
        // other tests may still be ending meanwhile, never starting).
        const size_t before = thread_count();
        pool.run(blocked);
        EXPECT_LE(thread_count(), before) << "the caller started a thread";
        for (int i = 0; i < 9; ++i) pool.run(blocked);
        for (int i = 0; i < 1000 && inside < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(inside.load(), 6);
        EXPECT_EQ(pool.pending(), 10u);
        {
            std::lock_guard lock(gate_lock);
            open = true;
        }
        gate.notify_all();
        got.wait_for(10);
        EXPECT_EQ(most.load(), 6);
        for (int i = 0; i < 500 && pool.pending() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(pool.pending(), 0u);
    }
}

TEST(Dispatch, NoopAndLaterArmsChangeNothing) {
    Home home;
    App app = App::make_default(StartSwitches{}, Clock::now());
    const std::string status = app.status;
    Message m = msg::Noop{};
    EXPECT_TRUE(app.update(m).empty());
    EXPECT_EQ(app.status, status);
}

// Messages live in groups of kinds: copying, moving and assigning across
// groups must keep the kind and its payload, and reading a kind that is not
// there must say so.
TEST(Dispatch, MessagesKeepKindAndPayloadAcrossGroups) {
    Message first = msg::StatusText{"连接中"};
    Message last = msg::ViewerCommand{viewer::Action::Close, 3, 9};
    Message copy = first;
    ASSERT_NE(msg::get_if<msg::StatusText>(&copy), nullptr);
    EXPECT_EQ(msg::get<msg::StatusText>(copy).text, "连接中");
    EXPECT_EQ(msg::get_if<msg::ViewerCommand>(&copy), nullptr);

    copy = last;  // into another group
    EXPECT_FALSE(msg::holds<msg::StatusText>(copy));
    EXPECT_EQ(msg::get<msg::ViewerCommand>(copy).page, 3u);
    copy = std::move(first);
    EXPECT_EQ(msg::get<msg::StatusText>(copy).text, "连接中");
    EXPECT_EQ(msg::get<msg::ViewerCommand>(last).generation, 9u);

    int seen = 0;
    msg::visit([&](auto& m) { seen = std::is_same_v<std::decay_t<decltype(m)>, msg::ViewerCommand> ? 1 : 2; }, last);
    EXPECT_EQ(seen, 1);
}
