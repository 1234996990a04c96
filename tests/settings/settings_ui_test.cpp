// The settings sheet and the update flow in the desktop application, driven
// through App::update with their jobs run here: every edit changes one line
// of the settings file (off the GUI thread), a file that is not UTF-8 or
// cannot be written is left alone and the note says so, and the update sheet
// offers, downloads, verifies and hands over against a local feed. The views
// are rendered headless and clicked.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/task.hpp"
#include "app/view.hpp"
#include "base/config.hpp"
#include "base/palette.hpp"
#include "settings/settings_schema.hpp"
#include "settings/sheet_text.hpp"
#include "settings/update.hpp"
#include "support/app_scope.hpp"
#include "support/update_scratch.hpp"
#include "support/line_diff.hpp"
#include "support/view_probe.hpp"

namespace fs = std::filesystem;
using view_probe::Probe;
using view_probe::sends;

namespace {

// Delivers the task's messages and runs its jobs here, in order, until
// nothing is left; the window requests are dropped.
void settle(App& app, Task task) {
    std::deque<Message> queue;
    auto take = [&](Task& t) {
        for (auto& item : t.items()) {
            if (auto* m = std::get_if<Message>(&item)) queue.push_back(*m);
            else if (auto* job = std::get_if<Task::Job>(&item)) queue.push_back((*job)());
        }
    };
    take(task);
    while (!queue.empty()) {
        Message m = std::move(queue.front());
        queue.pop_front();
        Task next = app.update(m);
        take(next);
    }
}

Task send(App& app, Message m) { return app.update(m); }

std::string slurp(const fs::path& p) { return update_test::Scratch::slurp(p); }

using line_diff::changed_lines;
using line_diff::lines_of;

const Instant T0 = Clock::now();

class SettingsEdit : public ::testing::Test {
protected:
    void TearDown() override { CURRENT_PALETTE.store(0); }
    fs::path file() const { return scope.home() / "config.conf"; }
    std::optional<std::string> on_disk(std::string_view key) const {
        return config::Config::load_from(file()).value_of(key);
    }
    app_test::Scope scope{std::string(config::DEFAULT_TEXT)};
    App app = scope.make(T0);
};

}  // namespace

TEST_F(SettingsEdit, EachEditChangesOneLineOfTheFileInAJob) {
    struct Case {
        const char* name;
        Message message;
        std::string key, value;  // on disk afterwards
        std::string note;
        size_t lines;  // lines of the file that change
    };
    const Case cases[] = {
        {"switch", msg::SettingToggle{"ui.show_fps"}, "ui.show_fps", "false", "已保存：显示帧率 = 关", 1},
        {"switch back on", msg::SettingToggle{"ui.show_fps"}, "ui.show_fps", "true", "已保存：显示帧率 = 开", 1},
        {"step up", msg::SettingNudge{"window.margin", 4}, "window.margin", "64", "已保存：窗口留边 = 64", 1},
        {"step below the minimum", msg::SettingNudge{"phone.idle_exit_secs", -5}, "phone.idle_exit_secs", "2",
         "已保存：空闲退出 = 2", 1},
        {"step past the maximum", msg::SettingNudge{"audio.volume", 5}, "audio.volume", "100",
         "已保存：扬声器音量 = 100", 0},
        {"bitrate", msg::SettingNudge{"phone.bitrate", 2000000}, "phone.bitrate", "10000000",
         "已保存：码率 = 10000000", 1},
        {"choice", msg::SettingChange{"cam.facing", "back"}, "cam.facing", "back", "已保存：用哪颗摄像头 = back", 1},
        {"theme", msg::SettingChange{"ui.theme", "graphite"}, "ui.theme", "graphite", "已保存：配色 = graphite", 1},
    };
    for (const auto& c : cases) {
        const std::string before = slurp(file());
        const std::string note_before = app.update_note;
        Task task = send(app, c.message);
        // The GUI thread only made the change current; the file waits for the job.
        EXPECT_EQ(app_test::shape(task), (app_test::Shape{0, 1, 0})) << c.name;
        EXPECT_EQ(config::get().value_of(c.key), c.value) << c.name;
        EXPECT_EQ(slurp(file()), before) << c.name;
        EXPECT_EQ(app.update_note, note_before) << c.name;

        settle(app, std::move(task));
        EXPECT_EQ(app.update_note, c.note) << c.name;
        EXPECT_EQ(on_disk(c.key), c.value) << c.name;
        auto changed = changed_lines(before, slurp(file()));
        EXPECT_LE(changed.size(), 1u) << c.name;
        if (c.lines == 1) {
            ASSERT_EQ(changed.size(), 1u) << c.name;
            const std::string key = c.key.substr(c.key.find('.') + 1);
            EXPECT_TRUE(changed[0].starts_with(key + " = " + c.value)) << c.name << ": " << changed[0];
        }
    }
    // Every comment of the person's file is still there.
    for (const auto& line : lines_of(std::string(config::DEFAULT_TEXT))) {
        if (line.starts_with("#")) EXPECT_NE(slurp(file()).find(line), std::string::npos) << line;
    }
}

TEST_F(SettingsEdit, TheRunningProgramUsesTheNewValueAtOnce) {
    (void)send(app, msg::SettingChange{"ui.theme", "light"});
    EXPECT_EQ(CURRENT_PALETTE.load(), palette_index("light"));
    (void)send(app, msg::SettingChange{"player.skin", "neon"});
    EXPECT_EQ(app.player_state.skin, player::Skin::Neon);
    (void)send(app, msg::SettingChange{"player.dock", "panel"});
    EXPECT_TRUE(app.player_state.docked);

    // A stepper message on a switch changes nothing and writes nothing, but
    // the note shows the switch's state.
    const std::string before = slurp(file());
    Task misuse = send(app, msg::SettingNudge{"clock.date", 1});
    EXPECT_TRUE(misuse.empty());
    EXPECT_EQ(app.update_note, "已保存：显示年月日 = 关");
    EXPECT_EQ(slurp(file()), before);

    // Restore defaults: the theme comes back at once, the file gets every
    // default, the note stays as it was.
    settle(app, send(app, msg::SettingChange{"window.start_maximized", "false"}));
    const std::string note = app.update_note;
    settle(app, send(app, msg::SettingsReset{}));
    EXPECT_EQ(CURRENT_PALETTE.load(), 0u);
    EXPECT_EQ(on_disk("ui.theme"), "frost");
    EXPECT_EQ(on_disk("window.start_maximized"), "true");
    EXPECT_EQ(app.update_note, note);
}

TEST_F(SettingsEdit, AFileThatIsNotUtf8OrCannotBeWrittenIsLeftAloneAndTheNoteSaysSo) {
    struct Case {
        const char* name;
        std::function<fs::path()> make;  // the settings path, prepared
        std::string says;                // part of the note
    };
    const fs::path home = scope.home();
    const Case cases[] = {
        {"not UTF-8",
         [&] {
             std::ofstream(home / "latin1.conf", std::ios::binary) << "[ui]\n# caf\xe9\nshow_fps = true\n";
             return home / "latin1.conf";
         },
         "不是 UTF-8"},
        {"a folder",
         [&] {
             fs::create_directories(home / "folder.conf");
             return home / "folder.conf";
         },
         "没有改动它"},
        {"under a file",
         [&] {
             std::ofstream(home / "blocker") << "not a folder\n";
             return home / "blocker" / "config.conf";
         },
         "没有改动它"},
        // Readable, but even the superuser cannot write there.
        {"a read-only file system", [] { return fs::path("/proc/version"); }, "写不进"},
    };
    for (const auto& c : cases) {
        const fs::path path = c.make();
        ::setenv("ANDROID_VORN_CONFIG", path.c_str(), 1);
        config::reload();
        auto bytes = [&] { return fs::is_regular_file(path) ? slurp(path) : std::string("<none>"); };
        const std::string before = bytes();
        for (Message m : {Message(msg::SettingToggle{"ui.show_fps"}), Message(msg::SettingNudge{"window.margin", 4}),
                          Message(msg::SettingsReset{})}) {
            app.update_note.clear();
            settle(app, send(app, m));
            EXPECT_TRUE(app.update_note.starts_with("设置没有保存：")) << c.name << ": " << app.update_note;
            EXPECT_NE(app.update_note.find(c.says), std::string::npos) << c.name << ": " << app.update_note;
            EXPECT_EQ(bytes(), before) << c.name;
        }
    }
}

TEST_F(SettingsEdit, AnOlderSaveNeverCoversANewerNoteButAFailureAlwaysShows) {
    (void)send(app, msg::SettingSaved{2, "新", false});
    (void)send(app, msg::SettingSaved{1, "旧", false});
    EXPECT_EQ(app.update_note, "新");
    (void)send(app, msg::SettingSaved{1, "设置没有保存：旧", true});
    EXPECT_EQ(app.update_note, "设置没有保存：旧");

    // Two quick edits of one key whose writes end in the other order still
    // leave the newest value in the file.
    Task first = send(app, msg::SettingToggle{"clock.seconds"});
    Task second = send(app, msg::SettingToggle{"clock.seconds"});
    settle(app, std::move(second));
    settle(app, std::move(first));
    EXPECT_EQ(on_disk("clock.seconds"), "false");
    EXPECT_EQ(app.update_note, "已保存：显示秒钟 = 关");

    // Nor does a save that ends after an update check was started.
    Task pending = send(app, msg::SettingToggle{"clock.weekday"});
    (void)send(app, msg::CheckUpdate{});
    settle(app, std::move(pending));
    EXPECT_EQ(app.update_note, "正在检查更新…");
}

// ---- the update flow against a local feed ------------------------------------

namespace {

class UpdateFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // sha256sum is the one tool the flow needs; no installer, no file manager.
        fs::create_directories(scope.home() / "bin");
        fs::create_symlink("/usr/bin/sha256sum", scope.home() / "bin" / "sha256sum");
        ::setenv("PATH", (scope.home() / "bin").c_str(), 1);
        ::setenv("VORN_UPDATE_FEED", feed.c_str(), 1);
        record = version::path();
        ASSERT_TRUE(record);
        fs::remove(*record);
    }
    void TearDown() override {
        ::unsetenv("VORN_UPDATE_FEED");
        std::error_code ec;
        if (record) fs::remove(*record, ec);
        fs::remove_all(updates(), ec);
    }
    fs::path updates() const { return scope.home() / "Downloads" / "android-vorn-updates"; }
    // Publishes one release of a package of its own; a checksum of "right"
    // is the package's real one.
    void publish(const std::string& version, bool mandatory, std::string sha256) {
        const fs::path package = scratch.put("vorn-client_" + version + ".deb", "package " + version);
        if (sha256 == "right") sha256 = *version::sha256_of(package);
        std::ofstream(feed) << fmt::format(
            R"({{"version": "{}", "published": "2026-12-01", "notes": "更快", "url": "{}", "sha256": "{}", "mandatory": {}}})",
            version, package.string(), sha256, mandatory ? "true" : "false");
    }

    app_test::Scope scope;
    update_test::Scratch scratch;
    fs::path feed = scratch.dir() / "feed.json";
    std::optional<fs::path> record;
    App app = scope.make(T0);
};

}  // namespace

TEST_F(UpdateFlow, OptionalOfferIsDismissedOnceMandatoryOfferStays) {
    publish("0.3.0", false, "");
    Task check = send(app, msg::CheckUpdate{});
    EXPECT_EQ(app.update_note, "正在检查更新…");
    EXPECT_EQ(app_test::shape(check), (app_test::Shape{0, 1, 0}));
    settle(app, std::move(check));
    EXPECT_TRUE(app.update_check_text.starts_with("更新检查：1 个发布")) << app.update_check_text;
    ASSERT_TRUE(app.update_sheet);
    EXPECT_FALSE(app.update_sheet->mandatory);
    EXPECT_EQ(app.update_sheet->release.version.text(), "0.3.0");

    (void)send(app, msg::DismissUpdate{});
    EXPECT_FALSE(app.update_sheet);
    // Neither the tick's offer nor another check brings it back in this process.
    app.offer_known_update(version::state());
    settle(app, send(app, msg::CheckUpdate{}));
    EXPECT_FALSE(app.update_sheet);

    // A mandatory release is offered although one was dismissed, and stays.
    publish("0.3.1", true, "");
    settle(app, send(app, msg::CheckUpdate{}));
    ASSERT_TRUE(app.update_sheet);
    EXPECT_TRUE(app.update_sheet->mandatory);
    (void)send(app, msg::DismissUpdate{});
    ASSERT_TRUE(app.update_sheet);
    app.offer_known_update(version::state());
    EXPECT_EQ(app.update_sheet->release.version.text(), "0.3.1");

    // A failed check says why and changes nothing.
    fs::remove(feed);
    settle(app, send(app, msg::CheckUpdate{}));
    EXPECT_FALSE(app.update_check_text.empty());
    EXPECT_FALSE(app.update_check_text.starts_with("更新检查："));
    EXPECT_EQ(app.update_sheet->release.version.text(), "0.3.1");
}

TEST_F(UpdateFlow, DownloadIsVerifiedAMismatchIsRemovedAndReported) {
    publish("0.3.0", false, std::string(64, 'a'));
    settle(app, send(app, msg::CheckUpdate{}));
    ASSERT_TRUE(app.update_sheet);

    Task download = send(app, msg::DownloadUpdate{});
    EXPECT_EQ(app_test::shape(download), (app_test::Shape{0, 1, 0}));
    EXPECT_TRUE(app.update_sheet->downloading);
    EXPECT_EQ(app.update_sheet->status, "正在下载 0.3.0…");
    // The busy sheet shows the progress and starts no second download.
    EXPECT_TRUE(send(app, msg::DownloadUpdate{}).empty());
    {
        Probe probe([&] { return view_update_sheet(app); }, {1280, 800});
        EXPECT_TRUE(view_probe::shows(probe.tree(), "正在下载…"));
        EXPECT_FALSE(view_probe::rect_of(probe.tree(), [](const Message& m) { return msg::holds<msg::DownloadUpdate>(m); }));
    }
    settle(app, std::move(download));
    EXPECT_FALSE(app.update_sheet->downloading);
    EXPECT_FALSE(app.update_sheet->downloaded);
    EXPECT_TRUE(app.update_sheet->status.starts_with("下载失败：校验失败")) << app.update_sheet->status;
    EXPECT_EQ(app.update_note, app.update_sheet->status);
    EXPECT_TRUE(fs::is_empty(updates()));

    // The right checksum: kept, the install hint in the note; with no
    // installer on PATH the sheet says what to run and installing says why not.
    publish("0.3.2", false, "right");
    settle(app, send(app, msg::CheckUpdate{}));
    ASSERT_EQ(app.update_sheet->release.version.text(), "0.3.2");
    EXPECT_EQ(send(app, msg::InstallUpdate{}).empty(), true);
    EXPECT_EQ(app.update_sheet->status, "还没有下载好：先点「立即更新」");
    settle(app, send(app, msg::DownloadUpdate{}));
    ASSERT_TRUE(app.update_sheet->downloaded);
    const fs::path package = *app.update_sheet->downloaded;
    EXPECT_EQ(slurp(package), "package 0.3.2");
    // The verified file is shown before any installer is asked.
    const std::string verified = "已校验：" + package.string() + " · sha256 " + *version::sha256_of(package);
    EXPECT_EQ(app.update_sheet->status, verified);
    EXPECT_EQ(app.update_note, version::install_hint(package));
    {
        Probe probe([&] { return view_update_sheet(app); }, {1280, 800});
        EXPECT_TRUE(view_probe::shows(probe.tree(), verified));
        EXPECT_TRUE(view_probe::shows(probe.tree(), sheet::no_installer_hint(package.string())));
        EXPECT_FALSE(view_probe::shows(probe.tree(), "安装"));
        auto sent = probe.click_on([](const Message& m) { return msg::holds<msg::RevealUpdate>(m); });
        ASSERT_FALSE(sent.empty());
    }
    (void)send(app, msg::InstallUpdate{});
    EXPECT_TRUE(app.update_sheet->status.starts_with("这台机器没有 pkexec/dpkg/xdg-open")) << app.update_sheet->status;
    (void)send(app, msg::RevealUpdate{});
    EXPECT_TRUE(app.update_sheet->status.starts_with("打不开文件管理器：")) << app.update_sheet->status;

    // A download that ends after the sheet was closed only sets the note.
    Task again = send(app, msg::DownloadUpdate{});
    (void)send(app, msg::DismissUpdate{});
    settle(app, std::move(again));
    EXPECT_FALSE(app.update_sheet);
    EXPECT_EQ(app.update_note, version::install_hint(package));
}

TEST_F(UpdateFlow, AFailedDownloadSaysItsCauseOnce) {
    publish("0.3.0", false, std::string(64, 'a'));
    settle(app, send(app, msg::CheckUpdate{}));
    ASSERT_TRUE(app.update_sheet);
    struct Case {
        std::string error, shown;
    } cases[] = {
        {"下载失败：curl 退出码 Some(22)", "下载失败：curl 退出码 Some(22)"},
        {"校验失败：SHA-256 不符", "下载失败：校验失败：SHA-256 不符"},
    };
    for (const auto& c : cases) {
        (void)send(app, msg::UpdateDownloaded{fail(c.error)});
        EXPECT_EQ(app.update_sheet->status, c.shown);
        EXPECT_EQ(app.update_note, c.shown);
    }
}

TEST_F(UpdateFlow, SheetButtonsAndBackdropByKind) {
    struct Case {
        bool mandatory;
        bool dismiss_button;
        const char* last_button;
        bool backdrop_dismisses;
    };
    const Case cases[] = {{false, true, "以后再说", true}, {true, false, "退出程序", false}};
    for (const auto& c : cases) {
        version::Release release;
        release.version = *version::Version::parse("0.3.0");
        release.mandatory = c.mandatory;
        app.update_sheet = UpdateSheet{.release = release, .mandatory = c.mandatory};
        Probe probe([&] { return view_update_sheet(app); }, {1280, 800});
        EXPECT_TRUE(view_probe::shows(probe.tree(), c.mandatory ? "必须更新" : "发现新版本"));
        EXPECT_TRUE(view_probe::shows(probe.tree(), "0.2.4 → 0.3.0"));
        EXPECT_EQ(view_probe::shows(probe.tree(), "×"), c.dismiss_button);
        EXPECT_TRUE(view_probe::shows(probe.tree(), c.last_button));
        // A press on the card reaches nothing; one on the backdrop dismisses
        // only an optional offer.
        auto title = view_probe::text_rect(probe.tree(), c.mandatory ? "必须更新" : "发现新版本");
        ASSERT_TRUE(title);
        auto on_card = probe.click(view_probe::centre(*title));
        ASSERT_EQ(on_card.size(), 1u);
        EXPECT_TRUE(msg::holds<msg::Noop>(on_card[0]));
        auto corner = probe.click({5, 5});
        ASSERT_EQ(corner.size(), 1u);
        EXPECT_EQ(msg::holds<msg::DismissUpdate>(corner[0]), c.backdrop_dismisses);
        EXPECT_EQ(msg::holds<msg::Noop>(corner[0]), !c.backdrop_dismisses);
    }
}

// ---- the sheet's views ----------------------------------------------------------

namespace {

class SettingsSheet : public SettingsEdit {
protected:
    Probe probe() {
        return Probe([this] { return view_settings_page(app); }, {1280, 800});
    }
};


}  // namespace

TEST_F(SettingsSheet, EachTabShowsItsRowsAndTheirControlsSendTheirMessages) {
    for (const SettingSection& section : SETTING_SECTIONS) {
        app.settings_tab = section.id;
        Probe p = probe();
        const std::string tab = std::string(SETTINGS_TABS[section.id].title);
        EXPECT_TRUE(view_probe::shows(p.tree(), tab)) << tab;
        for (const SettingRow& row : section.rows) EXPECT_TRUE(view_probe::shows(p.tree(), std::string(row.label))) << row.key;
        EXPECT_EQ(view_probe::shows(p.tree(), "MCP / 本地 daemon / 命令行 · 三步接进来 ›"), section.id == 8) << tab;

        // The first row's control, clicked where it is drawn.
        const SettingRow& first = section.rows[0];
        const std::string key(first.key);
        std::vector<Message> sent;
        switch (first.kind) {
            case SettingKind::Toggle:
                sent = p.click_on(sends<msg::SettingToggle>([&](const auto& m) { return m.key == key; }));
                ASSERT_EQ(sent.size(), 1u) << key;
                EXPECT_EQ(msg::get<msg::SettingToggle>(sent[0]).key, key);
                break;
            case SettingKind::Number:
                sent = p.click_on(sends<msg::SettingNudge>([&](const auto& m) { return m.key == key && m.step > 0; }));
                ASSERT_EQ(sent.size(), 1u) << key;
                EXPECT_EQ(msg::get<msg::SettingNudge>(sent[0]).step, first.step);
                break;
            case SettingKind::Choice:
                sent = p.click_on(sends<msg::SettingChange>([&](const auto& m) { return m.key == key; }));
                ASSERT_EQ(sent.size(), 1u) << key;
                EXPECT_EQ(msg::get<msg::SettingChange>(sent[0]).value, first.options[0]);
                break;
        }
        // Every tab button sends its id.
        sent = p.click_on(sends<msg::SettingsTab>([](const auto& m) { return m.tab == 9; }));
        ASSERT_EQ(sent.size(), 1u);
        // The backdrop and the panel keep presses from the desktop.
        auto corner = p.click({5, 400});
        ASSERT_EQ(corner.size(), 1u);
        EXPECT_TRUE(msg::holds<msg::Noop>(corner[0]));
    }
}

TEST_F(SettingsSheet, ValueTextsAndChoiceHighlights) {
    scope.settings("[input]\nscroll_step = 3.0\n[ui]\ntheme = Frost\n");
    struct Case {
        uint8_t tab;
        std::string text;
    };
    const Case cases[] = {{3, "8 Mbps"}, {4, "10"}, {4, "4 Mbps"}, {5, "3 px"}, {8, "60 秒"},
                          {0, "磨砂透明"}, {0, "工业科技黄"}, {0, "石板"}, {0, "桌面浮层"}, {0, "面板"}};
    for (const auto& c : cases) {
        app.settings_tab = c.tab;
        Probe p = probe();
        EXPECT_TRUE(view_probe::shows(p.tree(), c.text)) << int(c.tab) << " " << c.text;
    }
    // "Frost" by hand paints frost but lights no option: they compare exactly.
    app.settings_tab = 0;
    Probe p = probe();
    size_t lit = 0;
    view_probe::walk(p.tree().node(), [&](const gui::Node& n) {
        const Message* m = view_probe::message_of(n);
        const auto* change = m ? msg::get_if<msg::SettingChange>(m) : nullptr;
        if (change && change->key == "ui.theme" && n.button_style && !n.button_style(gui::Status::Active).backgrounds.empty())
            ++lit;
    });
    EXPECT_EQ(lit, 0u);
}

TEST_F(SettingsSheet, AboutChangelogAndGuidePages) {
    app.settings_tab = 9;
    struct Phone {
        std::string serial;
        std::optional<int32_t> display;
        std::string shown;
    };
    for (const Phone& phone : {Phone{"", std::nullopt, "还没有连接"}, Phone{"R58M31", std::nullopt, "R58M31 · 还没有创建虚拟屏"},
                               Phone{"R58M31", 7, "R58M31 · 显示 7"}}) {
        app.serial = phone.serial;
        app.display_id = phone.display;
        Probe p = probe();
        EXPECT_TRUE(view_probe::shows(p.tree(), phone.shown)) << phone.shown;
        EXPECT_TRUE(view_probe::shows(p.tree(), "从未检查"));
    }
    app.serial.clear();
    Probe about = probe();
    for (auto pick : {sends<msg::CheckUpdate>(), sends<msg::RestartPhoneService>(), sends<msg::SettingsReset>(),
                      sends<msg::ShowChangelog>([](const auto& m) { return m.on; }), sends<msg::CloseSettings>()}) {
        auto sent = about.click_on(pick);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(pick(sent[0]));
    }
    settle(app, send(app, msg::RestartPhoneService{}));
    EXPECT_EQ(app.status, "还没有连接手机");

    // The changelog: newest first, at most 24 entries.
    version::Manifest record = version::state();
    record.history.clear();
    for (int i = 0; i < 30; ++i)
        record.history.push_back({*version::Version::parse(fmt::format("0.1.{}", i)), uint64_t(1700000000 + i), "装上"});
    version::remember(record);
    app.changelog_open = true;
    {
        Probe p = probe();
        size_t entries = 0;
        for (const auto& t : view_probe::texts(p.tree())) entries += t == "装上";
        EXPECT_EQ(entries, 24u);
        EXPECT_TRUE(view_probe::shows(p.tree(), "0.1.0"));
        EXPECT_FALSE(view_probe::shows(p.tree(), "0.1.24"));
        EXPECT_FALSE(view_probe::shows(p.tree(), "还没有记录"));
    }
    record.history.clear();
    version::remember(record);
    EXPECT_TRUE(view_probe::shows(probe().tree(), "还没有记录"));

    // The guide, with the daemon lines of the configured port.
    settle(app, send(app, msg::SettingNudge{"agent.serve_port", 1}));
    app.settings_tab = 8;
    app.guide_open = true;
    Probe guide = probe();
    EXPECT_TRUE(view_probe::shows(guide.tree(), "127.0.0.1:27191"));
    EXPECT_TRUE(view_probe::shows(guide.tree(), "vorn-client --serve 27191"));
    auto copied = guide.click_on(sends<msg::CopyToPc>([](const auto& m) { return m.text.starts_with("vorn-client --serve"); }));
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(msg::get<msg::CopyToPc>(copied[0]).text,
              "vorn-client --serve 27191\nprintf '{\"command\":\"--screen-info\"}\\n' | nc 127.0.0.1 27191");
}

// ---- the guide's texts -----------------------------------------------------------

TEST(AgentGuide, ScriptCandidatesAndTheConfiguration) {
    update_test::Scratch s;
    const fs::path exe = s.dir() / "x" / "bin" / "vorn-client";
    auto c = sheet::mcp_candidates(exe);
    ASSERT_GE(c.size(), 5u);
    EXPECT_EQ(c[0], s.dir() / "x" / "bin" / "agent" / "vorn-mcp.py");
    EXPECT_EQ(c[1], s.dir() / "x" / "bin" / "share" / "android-vorn" / "agent" / "vorn-mcp.py");
    EXPECT_EQ(c[2], s.dir() / "x" / "agent" / "vorn-mcp.py");
    EXPECT_EQ(c[3], s.dir() / "x" / "share" / "android-vorn" / "agent" / "vorn-mcp.py");
    EXPECT_EQ(c.back(), "/usr/share/android-vorn/agent/vorn-mcp.py");

    struct Case {
        const char* name;
        std::string exe;                   // under the scratch folder
        std::vector<std::string> present;  // under the scratch folder; "/" at the end: a folder
        std::string shown;                 // under the scratch folder; empty: the system path
    };
    const std::string nine = "a/b/c/d/e/f/g/h/i/vorn-client";  // folders i up to a are nine
    const Case cases[] = {
        {"none", "x/bin/vorn-client", {}, ""},
        {"both under x: agent/ first", "x/bin/vorn-client",
         {"x/agent/vorn-mcp.py", "x/share/android-vorn/agent/vorn-mcp.py"}, "x/agent/vorn-mcp.py"},
        {"beside the executable first", "x/bin/vorn-client", {"x/bin/agent/vorn-mcp.py", "x/agent/vorn-mcp.py"},
         "x/bin/agent/vorn-mcp.py"},
        {"a folder is not a script", "x/bin/vorn-client", {"x/bin/agent/vorn-mcp.py/"}, ""},
        {"the ninth folder", nine, {"a/agent/vorn-mcp.py"}, "a/agent/vorn-mcp.py"},
        {"the tenth folder is too far", nine, {"agent/vorn-mcp.py"}, ""},
    };
    for (const auto& c : cases) {
        update_test::Scratch root;
        for (const auto& p : c.present) {
            if (p.ends_with("/")) fs::create_directories(root.dir() / p);
            else root.put(p, "#!/usr/bin/env python3\n");
        }
        const std::string expected =
            c.shown.empty() ? "/usr/share/android-vorn/agent/vorn-mcp.py" : fs::canonical(root.dir() / c.shown).string();
        EXPECT_EQ(sheet::mcp_script(root.dir() / c.exe), expected) << c.name;
    }
    EXPECT_EQ(sheet::mcp_script(std::nullopt), "/usr/share/android-vorn/agent/vorn-mcp.py");

    auto config = sheet::mcp_config("/s.py", "/bin/vorn-client", "");
    ASSERT_EQ(config.size(), 11u);
    EXPECT_EQ(config[3], "      \"command\": \"/s.py\",");
    EXPECT_EQ(config[5], "        \"VORN_BIN\": \"/bin/vorn-client\",");
    EXPECT_EQ(config[6], "        \"SERIAL\": \"\"");
    EXPECT_EQ(sheet::joined({"a", "b"}), "a\nb");
}

TEST(SheetTexts, AboutChangelogAndUpdateLines) {
    version::Manifest m = version::Manifest::fresh(1700000000);
    EXPECT_EQ(sheet::changelog_current(m), "当前 0.2.4");
    m.previous = version::Version::parse("0.2.3");
    EXPECT_EQ(sheet::changelog_current(m), "当前 0.2.4 · 上一版 0.2.3");
    version::Release r;
    r.version = *version::Version::parse("0.3.0");
    r.notes = "  更快  ";
    m.latest = r;
    EXPECT_EQ(sheet::changelog_latest(m), std::nullopt);  // no published text
    m.latest->published = "2026-12-01";
    EXPECT_EQ(sheet::changelog_latest(m), "更新源最新 0.3.0 · 2026-12-01 · 更快");
    m.latest->notes = " \n";
    EXPECT_EQ(sheet::changelog_latest(m), "更新源最新 0.3.0 · 2026-12-01");
    EXPECT_EQ(sheet::update_versions(r), "0.2.4 → 0.3.0");
    r.published = "2026-12-01";
    EXPECT_EQ(sheet::update_versions(r), "0.2.4 → 0.3.0 · 发布于 2026-12-01");
    EXPECT_EQ(sheet::install_label(0), "安装");
    EXPECT_EQ(sheet::install_label(1), "用系统安装器打开");
    EXPECT_EQ(sheet::install_label(2), std::nullopt);
    EXPECT_EQ(sheet::choice_label("player.skin", "unknown"), "石板");
    EXPECT_EQ(sheet::choice_label("input.ime", "local"), "local");
}
