#include "settings/settings_schema.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "base/config.hpp"
#include "base/palette.hpp"
#include "support/session_env.hpp"

namespace {

// "section.key" for every key line of the default settings text.
std::set<std::string> default_text_keys() {
    std::set<std::string> keys;
    std::string section;
    std::string_view text = config::DEFAULT_TEXT;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.starts_with("[") && line.find(']') != std::string_view::npos) {
            section = std::string(line.substr(1, line.find(']') - 1));
        } else if (!line.starts_with("#") && line.find(" =") != std::string_view::npos) {
            keys.insert(section + "." + std::string(line.substr(0, line.find(" ="))));
        }
    }
    return keys;
}

TEST(SettingsSchema, SectionsRowsAndDefaults) {
    const size_t sizes[] = {5, 3, 4, 7, 9, 4, 4, 4, 6};
    std::set<std::string_view> keys;
    for (size_t i = 0; i < SETTING_SECTIONS.size(); ++i) {
        EXPECT_EQ(SETTING_SECTIONS[i].id, i);
        EXPECT_EQ(SETTING_SECTIONS[i].rows.size(), sizes[i]) << i;
        for (const SettingRow& row : SETTING_SECTIONS[i].rows) {
            EXPECT_TRUE(keys.insert(row.key).second) << row.key;
            EXPECT_EQ(setting_row(row.key), &row);
            EXPECT_FALSE(row.label.empty());
            EXPECT_FALSE(row.description.empty());
        }
    }
    EXPECT_EQ(keys.size(), 46u);

    // Every row names a key the settings file really has.
    const auto file_keys = default_text_keys();
    for (auto key : keys) EXPECT_TRUE(file_keys.count(std::string(key))) << key << " is not in the default file";

    struct Case {
        std::string_view key;
        std::string_view value;
    };
    const Case defaults[] = {
        {"ui.theme", "frost"},          {"player.dock", "floating"},     {"player.skin", "slate"},
        {"ui.show_fps", "true"},        {"ui.debug", "false"},           {"clock.date", "false"},
        {"window.margin", "60"},        {"window.width", "1280"},        {"window.height", "800"},
        {"phone.bitrate", "8000000"},   {"phone.standby", "true"},       {"audio.target_ms", "60"},
        {"cam.device", "10"},           {"cam.facing", "front"},         {"cam.bitrate", "4000000"},
        {"input.ime", "local"},         {"input.scroll_step", "3"},      {"phone.idle_exit_secs", "5"},
        {"net.framed_video", "false"},  {"net.control_port", "27180"},   {"agent.serve_port", "27190"},
        {"agent.keepalive_secs", "60"},
    };
    const config::Config d = config::Config::defaults();
    for (const auto& c : defaults) EXPECT_EQ(d.value_of(c.key), std::string(c.value)) << c.key;

    for (const SettingSection& section : SETTING_SECTIONS)
        for (const SettingRow& row : section.rows) {
            auto value = d.value_of(row.key);
            ASSERT_TRUE(value) << row.key;
            if (row.kind == SettingKind::Number) {
                double n = std::stod(*value);
                EXPECT_TRUE(n >= row.min && n <= row.max) << row.key << " = " << *value;
            } else if (row.kind == SettingKind::Choice) {
                EXPECT_NE(std::find(row.options.begin(), row.options.end(), *value), row.options.end()) << row.key;
            } else {
                EXPECT_TRUE(*value == "true" || *value == "false") << row.key;
            }
        }

    std::set<std::string_view> restart;
    for (const SettingSection& section : SETTING_SECTIONS)
        for (const SettingRow& row : section.rows)
            if (row.restart) restart.insert(row.key);
    EXPECT_EQ(restart, (std::set<std::string_view>{
                           "window.width", "window.height", "phone.width", "phone.height", "phone.dpi", "phone.fps",
                           "phone.bitrate", "phone.idle_exit_secs", "phone.startup_grace_secs", "net.framed_video",
                           "net.video_port", "net.control_port", "net.input_port"}));

    for (std::string_view other : {"", "UI.theme", " ui.theme", "window.start_maximized", "player.x"})
        EXPECT_EQ(setting_row(other), nullptr) << other;
    EXPECT_EQ(SETTINGS_TABS[9].title, "关于");
    EXPECT_EQ(SETTINGS_TABS[0].icon, U'\uE2E7');
}

class SettingsApply : public ::testing::Test {
protected:
    // What a fresh process reads back from the settings file.
    std::optional<std::string> on_disk(std::string_view key) {
        return config::Config::load_from(scope.home() / "config.conf").value_of(key);
    }
    session_test::SettingsScope scope{std::string(config::DEFAULT_TEXT)};
};

TEST_F(SettingsApply, StepsStayInBoundsAndReachTheFile) {
    struct Case {
        std::string_view key;
        std::string stored;  // the [section] line's value before the step
        double delta;
        std::string_view after;
        std::string_view note;
    };
    const Case cases[] = {
        {"phone.idle_exit_secs", "5", -5, "2", "已保存：空闲退出 = 2"},
        {"phone.idle_exit_secs", "2", 5, "7", "已保存：空闲退出 = 7"},
        {"audio.volume", "100", 5, "100", "已保存：扬声器音量 = 100"},
        {"input.scroll_step", "3.0", 1, "4", "已保存：滚轮步进 = 4"},
        {"input.scroll_step", "2.5", 1, "3.5", "已保存：滚轮步进 = 3.5"},
        {"phone.bitrate", "8000000", 2000000, "10000000", "已保存：码率 = 10000000"},
    };
    for (const auto& c : cases) {
        std::string section(c.key.substr(0, c.key.find('.')));
        std::string key(c.key.substr(c.key.find('.') + 1));
        scope.write("[" + section + "]\n" + key + " = " + c.stored + "  # kept\n");
        SettingEffect e = setting_nudge(c.key, c.delta);
        EXPECT_EQ(e.note, std::string(c.note)) << c.key;
        EXPECT_FALSE(e.standby);
        EXPECT_EQ(config::get().value_of(c.key), std::string(c.after)) << c.key;
        EXPECT_EQ(on_disk(c.key), std::string(c.after)) << c.key;
        std::ifstream in(scope.home() / "config.conf");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("  # kept"), std::string::npos) << text;
    }
}

TEST_F(SettingsApply, TogglesChoicesAndTheirEffects) {
    SettingEffect fps = setting_toggle("ui.show_fps");
    EXPECT_EQ(fps.note, "已保存：显示帧率 = 关");
    EXPECT_FALSE(fps.standby);
    EXPECT_EQ(on_disk("ui.show_fps"), "false");

    SettingEffect standby = setting_toggle("phone.standby");
    EXPECT_TRUE(standby.standby);
    EXPECT_EQ(standby.note, "已保存：手机上的电脑模式画面 = 关");
    EXPECT_FALSE(config::get().phone_standby);

    struct Case {
        std::string_view key, value;
        std::optional<size_t> palette;
        std::optional<std::string> skin;
        std::optional<bool> docked;
        std::string_view note;
    };
    const Case cases[] = {
        {"ui.theme", "light", 4, std::nullopt, std::nullopt, "已保存：配色 = light"},
        {"ui.theme", "graphite", 2, std::nullopt, std::nullopt, "已保存：配色 = graphite"},
        {"player.skin", "neon", std::nullopt, "neon", std::nullopt, "已保存：播放器外观 = neon"},
        {"player.dock", "panel", std::nullopt, std::nullopt, true, "已保存：播放器停靠 = panel"},
        {"player.dock", "floating", std::nullopt, std::nullopt, false, "已保存：播放器停靠 = floating"},
        {"cam.facing", "back", std::nullopt, std::nullopt, std::nullopt, "已保存：用哪颗摄像头 = back"},
    };
    for (const auto& c : cases) {
        SettingEffect e = setting_change(c.key, c.value);
        EXPECT_EQ(e.palette, c.palette) << c.key;
        EXPECT_EQ(e.skin, c.skin) << c.key;
        EXPECT_EQ(e.docked, c.docked) << c.key;
        EXPECT_EQ(e.note, std::string(c.note)) << c.key;
        EXPECT_EQ(on_disk(c.key), std::string(c.value)) << c.key;
    }

    // A stepper message on a switch changes nothing but still reports its state;
    // a key without a row gets no note.
    SettingEffect misuse = setting_nudge("clock.date", 1);
    EXPECT_EQ(misuse.note, "已保存：显示年月日 = 关");
    EXPECT_EQ(on_disk("clock.date"), "false");
    EXPECT_FALSE(setting_change("player.x", "40").note);
    EXPECT_EQ(config::get().player.x, 40);
}

TEST_F(SettingsApply, ResetRestoresEveryKeyWithoutANote) {
    (void)setting_change("ui.theme", "light");
    (void)setting_change("window.start_maximized", "false");  // a key without a row
    SettingEffect e = settings_reset();
    EXPECT_EQ(e.palette, 0u);
    EXPECT_TRUE(e.standby);
    EXPECT_FALSE(e.note);
    EXPECT_EQ(on_disk("ui.theme"), "frost");
    EXPECT_EQ(on_disk("window.start_maximized"), "true");
}

TEST(SettingsStart, TabAndGuideSwitches) {
    struct Case {
        std::optional<std::string_view> value;
        uint8_t tab;
    };
    const Case cases[] = {
        {"clock", 1}, {"desktop", 2}, {"phone", 3}, {"input", 5},       {"sync", 6},
        {"net", 7},   {"agent", 8},   {"about", 9}, {"About", 0},       {" agent", 0},
        {"peripherals", 0}, {"", 0},  {std::nullopt, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(settings_tab_from(c.value), c.tab) << c.value.value_or("(unset)");
    EXPECT_TRUE(settings_guide_from("1"));
    for (auto other : {std::optional<std::string_view>("true"), std::optional<std::string_view>(" 1"),
                       std::optional<std::string_view>()})
        EXPECT_FALSE(settings_guide_from(other));
}

TEST(SettingsStart, NumberTexts) {
    struct Case {
        std::string_view key, value, shown;
    };
    const Case cases[] = {
        {"phone.bitrate", "8000000", "8 Mbps"},
        {"cam.bitrate", "junk", "0 Mbps"},
        {"cam.device", "10", "10"},
        {"input.scroll_step", "3", "3 px"},
        {"agent.keepalive_secs", "60", "60 秒"},
        {"window.margin", "junk", "junk px"},
    };
    for (const auto& c : cases) EXPECT_EQ(setting_number_text(*setting_row(c.key), c.value), c.shown) << c.key;
}

}  // namespace
