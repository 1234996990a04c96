// The real vorn-client opened on the settings sheet (VORN_VIEW=settings)
// under Xvfb, clicked through the X server: each VORN_TAB shows its rows
// where the sheet lays them out, a switch and a stepper each change exactly
// one line of the settings file within the schema's bounds, the theme takes
// effect on the window at once, and the update offer from a local feed is
// downloaded, refused on a wrong checksum, dismissed once, or kept when
// mandatory. Where to click comes from the same view laid out headless here.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/view.hpp"
#include "base/config.hpp"
#include "settings/settings_schema.hpp"
#include "settings/update.hpp"
#include "support/desktop_run.hpp"
#include "support/line_diff.hpp"
#include "support/view_probe.hpp"
// X last: its macros (Status, None, Bool) would break the headers above.
#include "support/x_input.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_test::Desktop;
using view_probe::sends;

namespace {

using line_diff::changed_lines;
using line_diff::lines_of;

bool close_to(const x_input::Rgb& a, const x_input::Rgb& b) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > 3) return false;
    return true;
}

class SettingsDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (x.display().empty()) GTEST_SKIP() << "Xvfb could not start";
        ASSERT_TRUE(xs.ok());
    }

    // Starts the program on the settings page with the given start switches
    // and waits for its first picture.
    std::unique_ptr<Desktop> start(std::vector<std::string> env) {
        env.push_back("VORN_VIEW=settings");
        auto d = std::make_unique<Desktop>(home, world, x.display(), env);
        auto w = xs.window_of(d->pid(), 60s);
        EXPECT_TRUE(w) << d->err();
        if (!w) return d;
        window = *w;
        EXPECT_TRUE(d->wait_err("[trace] presented", 60s)) << d->err();
        auto [width, height] = xs.size(window);
        size = {float(width), float(height)};
        return d;
    }

    // Where the sheet of this tab draws the widget sending the message.
    // `check_line`: the About page's last check result, which moves its buttons.
    std::optional<gui::Point> where(uint8_t tab, const std::function<bool(const Message&)>& pick,
                                    std::string check_line = "") {
        App app;
        app.view = View::Settings;
        app.settings_tab = tab;
        app.update_check_text = std::move(check_line);
        view_probe::Probe probe([&] { return view_settings_page(app); }, size);
        auto r = view_probe::rect_of(probe.tree(), pick);
        if (!r) return std::nullopt;
        return view_probe::centre(*r);
    }
    // Where the update sheet draws a button's text (the backdrop around the
    // card sends a message too, so buttons are found by their words).
    std::optional<gui::Point> where_on_update(const UpdateSheet& sheet, const std::string& words) {
        App app;
        app.update_sheet = sheet;
        view_probe::Probe probe([&] { return view_update_sheet(app); }, size);
        auto r = view_probe::text_rect(probe.tree(), words);
        if (!r) return std::nullopt;
        return view_probe::centre(*r);
    }

    // Clicks and waits until the settings file differs from `before`.
    std::string click_and_wait_for_file(gui::Point p, const std::string& before) {
        xs.click(window, p.x, p.y);
        std::string now = before;
        Desktop::wait_for([&] { return (now = desktop_test::read_file(home.settings())) != before; }, 10s);
        return now;
    }

    desktop_test::Xvfb x;
    simtest::SimWorld world;
    desktop_test::Home home;
    x_input::Session xs{x.display()};
    Window window = 0;
    gui::Size size{1280, 800};
};

}  // namespace

TEST_F(SettingsDesktop, EachTabShowsItsRowsWhereASwitchOrStepChangesOneLine) {
    struct Case {
        const char* tab;  // VORN_TAB
        uint8_t id;       // the tab it selects
        size_t row;       // the row pressed: a switch on its row, a number on its "+"
    };
    const Case cases[] = {{"", 0, 3},      {"clock", 1, 0}, {"desktop", 2, 1}, {"phone", 3, 0}, {"peripherals", 0, 3},
                          {"input", 5, 0}, {"sync", 6, 1},  {"net", 7, 0},     {"agent", 8, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        config::reload();  // what the program wrote so far
        auto d = start({std::string("VORN_TAB=") + c.tab});
        const SettingRow& row = SETTING_SECTIONS[c.id].rows[c.row];
        const std::string key(row.key);
        const std::string now = config::get().value_of(key).value_or("");
        std::optional<gui::Point> at;
        std::string expected;
        if (row.kind == SettingKind::Toggle) {
            at = where(c.id, sends<msg::SettingToggle>([&](const auto& m) { return m.key == key; }));
            expected = now == "true" ? "false" : "true";
        } else {
            at = where(c.id, sends<msg::SettingNudge>([&](const auto& m) { return m.key == key && m.step > 0; }));
            expected = config::step_text(std::optional<std::string_view>(now), row.step, row.min, row.max);
        }
        ASSERT_TRUE(at) << key;
        const std::string before = desktop_test::read_file(home.settings());
        const std::string after = click_and_wait_for_file(*at, before);
        auto changed = changed_lines(before, after);
        ASSERT_EQ(changed.size(), 1u) << key << "\n" << d->err();
        EXPECT_TRUE(changed[0].starts_with(key.substr(key.find('.') + 1) + " = " + expected)) << changed[0];
    }
}

TEST_F(SettingsDesktop, StepsStopAtTheBoundsAndTheThemeRepaintsTheWindow) {
    {
        const std::string text = desktop_test::read_file(home.settings());
        std::ofstream(home.settings()) << config::patch(text, "window.margin", "92");
    }
    config::reload();
    auto d = start({"VORN_TAB=desktop"});
    auto plus = where(2, sends<msg::SettingNudge>([](const auto& m) { return m.key == "window.margin" && m.step > 0; }));
    ASSERT_TRUE(plus);
    // 92 + 4 reaches the maximum 96; the next press stays there.
    for (const char* want : {"96", "96"}) {
        const std::string before = desktop_test::read_file(home.settings());
        xs.click(window, plus->x, plus->y);
        Desktop::wait_for([&] { return config::Config::load_from(home.settings()).value_of("window.margin") == want; }, 10s);
        EXPECT_EQ(config::Config::load_from(home.settings()).value_of("window.margin"), want);
        EXPECT_LE(changed_lines(before, desktop_test::read_file(home.settings())).size(), 1u);
    }
    d.reset();

    // The theme: the dimmed wallpaper beside the sheet changes colour.
    d = start({"VORN_TAB="});
    const int px = 5, py = 400;
    const x_input::Rgb frost = xs.pixel(window, px, py);
    auto light = where(0, sends<msg::SettingChange>([](const auto& m) { return m.key == "ui.theme" && m.value == "light"; }));
    ASSERT_TRUE(light);
    const std::string before = desktop_test::read_file(home.settings());
    const std::string after = click_and_wait_for_file(*light, before);
    ASSERT_EQ(changed_lines(before, after).size(), 1u);
    EXPECT_TRUE(Desktop::wait_for([&] { return !close_to(xs.pixel(window, px, py), frost); }, 5s));
    auto back = where(0, sends<msg::SettingChange>([](const auto& m) { return m.key == "ui.theme" && m.value == "frost"; }));
    ASSERT_TRUE(back);
    xs.click(window, back->x, back->y);
    EXPECT_TRUE(Desktop::wait_for([&] { return close_to(xs.pixel(window, px, py), frost); }, 5s));
}

TEST_F(SettingsDesktop, UpdateOfferFromALocalFeed) {
    const fs::path dir = home.dir() / "feed";
    fs::create_directories(dir);
    const fs::path package = dir / "vorn-client_0.3.0.deb";
    std::ofstream(package) << "package 0.3.0";
    const fs::path feed = dir / "feed.json";
    auto publish = [&](const std::string& version, bool mandatory) {
        std::ofstream(feed) << fmt::format(
            R"({{"version": "{}", "published": "2026-12-01", "url": "{}", "sha256": "{}", "mandatory": {}}})", version,
            package.string(), std::string(64, '0'), mandatory ? "true" : "false");
    };

    // No feed file yet: the start-up check fails and offers nothing.
    auto d = start({"VORN_TAB=about", "VORN_UPDATE_FEED=" + feed.string()});
    ASSERT_TRUE(d->wait_err("更新检查失败：", 30s)) << d->err();
    std::this_thread::sleep_for(1500ms);
    // The update sheet's backdrop darkens the page around its card.
    const int px = 5, py = 400;
    const x_input::Rgb plain = xs.pixel(window, px, py);
    auto dimmed = [&] {
        const auto now = xs.pixel(window, px, py);
        return now[0] + now[1] + now[2] + 6 < plain[0] + plain[1] + plain[2];
    };
    auto check = where(9, sends<msg::CheckUpdate>([](const auto&) { return true; }));
    ASSERT_TRUE(check);

    // "检查更新" finds the optional release and offers it.
    publish("0.3.0", false);
    xs.click(window, check->x, check->y);
    ASSERT_TRUE(Desktop::wait_for(dimmed, 10s)) << d->err() << fmt::format("\npixel {} {} {}", plain[0], plain[1], plain[2]);

    version::Release release;
    release.version = *version::Version::parse("0.3.0");
    release.published = "2026-12-01";
    UpdateSheet offer{.release = release};
    auto download = where_on_update(offer, "立即更新");
    ASSERT_TRUE(download);
    // After the failed download the sheet also shows why, which moves its buttons.
    auto actual = version::sha256_of(package);
    ASSERT_TRUE(actual) << actual.error();
    offer.status = fmt::format("下载失败：校验失败：feed 里是 {}，实际是 {}，下载的文件已删除", std::string(64, '0'), *actual);
    auto later = where_on_update(offer, "以后再说");
    ASSERT_TRUE(later);

    // A wrong checksum: the copy is removed again.
    const fs::path updates = home.dir() / "Downloads" / "android-vorn-updates";
    std::error_code ec;
    xs.click(window, download->x, download->y);
    EXPECT_TRUE(Desktop::wait_for([&] { return fs::exists(updates); }, 10s));
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(fs::is_empty(updates, ec));

    // From here on the About page also shows the last check's result.
    check = where(9, sends<msg::CheckUpdate>([](const auto&) { return true; }), "更新检查：1 个发布 · 可更新到 0.3.0");
    ASSERT_TRUE(check);

    // Dismissed, and neither the tick nor another check offers it again.
    xs.click(window, later->x, later->y);
    EXPECT_TRUE(Desktop::wait_for([&] { return !dimmed(); }, 5s));
    xs.click(window, check->x, check->y);
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(dimmed());

    // A mandatory release is offered, and a press on the backdrop leaves it.
    publish("0.3.1", true);
    xs.click(window, check->x, check->y);
    EXPECT_TRUE(Desktop::wait_for(dimmed, 10s)) << d->err();
    xs.click(window, px, py);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(dimmed());
}
