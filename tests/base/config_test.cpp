#include "base/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/proc.hpp"

namespace fs = std::filesystem;
using config::Config;

namespace {

// A private folder that disappears with the test.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vorn-config-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path operator/(const char* name) const { return path / name; }
};

// Sets or unsets variables of this process and puts them back afterwards.
class EnvVars {
public:
    void set(const char* name, std::optional<std::string> value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        put(name, value);
    }
    ~EnvVars() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first.c_str(), it->second);
    }

private:
    static void put(const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in{std::string(text)};
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

Config read_text(std::string_view text) {
    Config c;
    c.apply(text);
    return c;
}

std::string value(const Config& c, std::string_view key_path) {
    return c.value_of(key_path).value_or("<none>");
}

}  // namespace

// ---- defaults ------------------------------------------------------------

TEST(ConfigDefaults, DefaultTextIsByteExact) {
    const auto text = config::DEFAULT_TEXT;
    EXPECT_EQ(text.size(), 4401u);
    ASSERT_EQ(text.back(), '\n');
    const auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 88u);
    EXPECT_EQ(lines[0], "# android-vorn settings. Values are shown with their defaults; edit and restart.");
    EXPECT_EQ(lines[3], "width = 1280          # the virtual display the phone creates");
    EXPECT_EQ(lines[17], "maximize_fullscreen = true   # 窗口管理器最大化这个窗口时自动切真全屏（F11 / 电源菜单也能切）");
    EXPECT_EQ(lines[29], "sink =                # 留空=跟随默认输出；填名字（如 VornSink）就只抓那个节点的 monitor");
    EXPECT_EQ(lines[45], "scroll_step = 3.0     # phone pixels per wheel notch");
    EXPECT_EQ(lines[58], "theme = frost         # frost | blue | graphite | industrial | light");
    EXPECT_EQ(lines[73], "# com.tencent.mm = 720x1560@240");
    EXPECT_EQ(lines[87], "seconds = false       # 显示秒（14:36:05）");
    for (int empty : {2, 13, 20, 27, 34, 42, 48, 54, 57, 62, 70, 75, 84}) EXPECT_EQ(lines[empty - 1], "") << empty;
}

TEST(ConfigDefaults, DefaultTextReadsAsTheDefaultRecord) {
    const Config fromText = read_text(config::DEFAULT_TEXT);
    EXPECT_EQ(fromText, Config::defaults());
    EXPECT_EQ(fromText.player.x, -1);
    EXPECT_EQ(fromText.player.y, -1);
    EXPECT_TRUE(fromText.compat.empty());
    EXPECT_TRUE(fromText.keys.empty());

    // Every written key has a text form, and the set of written keys has no repeats.
    std::set<std::string_view> seen;
    for (auto key : config::SAVED_KEYS) {
        EXPECT_TRUE(fromText.value_of(key).has_value()) << key;
        EXPECT_TRUE(seen.insert(key).second) << key;
    }
}

// ---- reading -------------------------------------------------------------

TEST(ConfigRead, LineGrammarAndValueRules) {
    struct Case {
        std::string text;
        std::string key_path;
        std::string expected;
    };
    const Case cases[] = {
        // comments, sections, white space
        {"[phone]\nwidth = 1281 ; screen", "phone.width", "1281"},
        {"[phone]\nwidth = 1281 # screen", "phone.width", "1281"},
        {"[phone]\nwidth = 1281#;x", "phone.width", "1281"},
        {"[ Phone ]\nwidth = 5", "phone.width", "5"},
        {"[phone] ; a note\nwidth = 5", "phone.width", "5"},
        {"[phone]\r\nwidth = 5\r\n", "phone.width", "5"},
        {"\t[phone]\t\n\t width\t=\t5 \t", "phone.width", "5"},
        {"[phone]\nWidth = 5", "phone.width", "1280"},
        {"width = 5\n[phone]", "phone.width", "1280"},
        {"[phone]\n[]\nwidth = 5", "phone.width", "1280"},
        {"[phone]\nwidth 5", "phone.width", "1280"},
        {"[phone]\nwidth = 5\n[window]\nwidth = 6\n[phone]\nheight = 7", "phone.width", "5"},
        {"[phone]\nwidth = 5\n[window]\nwidth = 6\n[phone]\nheight = 7", "phone.height", "7"},
        {"[phone]\nwidth = 5\nwidth = 6", "phone.width", "6"},
        {"[phone]\nwidth = 6\nwidth = six", "phone.width", "6"},
        {"[ui]\ntheme = a=b", "ui.theme", "a=b"},
        {"[ui]\ntheme = Ocean Blue", "ui.theme", "Ocean Blue"},
        {"[cam]\nfacing = \xE3\x80\x80" "back\xE3\x80\x80", "cam.facing", "back"},
        {"[audio]\nsink =   ", "audio.sink", ""},
        {"[audio]\nsink = VornSink", "audio.sink", "VornSink"},
        // unsigned numbers
        {"[phone]\nbitrate = +5", "phone.bitrate", "5"},
        {"[phone]\nbitrate = -5", "phone.bitrate", "8000000"},
        {"[phone]\nbitrate = 5 000", "phone.bitrate", "8000000"},
        {"[phone]\nbitrate =", "phone.bitrate", "8000000"},
        {"[phone]\nbitrate = +", "phone.bitrate", "8000000"},
        {"[phone]\nbitrate = 0x10", "phone.bitrate", "8000000"},
        {"[phone]\nbitrate = 18446744073709551616", "phone.bitrate", "8000000"},
        {"[phone]\nbitrate = 4294967301", "phone.bitrate", "5"},
        {"[net]\nvideo_port = 92719", "net.video_port", "27183"},
        {"[net]\ncontrol_port = 65536", "net.control_port", "0"},
        {"[sync]\nprobe_ms = 18446744073709551615", "sync.probe_ms", "18446744073709551615"},
        // clamps
        {"[agent]\nserve_port = 92719", "agent.serve_port", "65535"},
        {"[agent]\nserve_port = 80", "agent.serve_port", "1024"},
        {"[agent]\nkeepalive_secs = 99999", "agent.keepalive_secs", "3600"},
        {"[agent]\nkeepalive_secs = 0", "agent.keepalive_secs", "0"},
        {"[phone]\nidle_exit_secs = 0", "phone.idle_exit_secs", "2"},
        {"[phone]\nidle_exit_secs = 601", "phone.idle_exit_secs", "600"},
        {"[phone]\nstartup_grace_secs = 0", "phone.startup_grace_secs", "1"},
        {"[phone]\nstartup_grace_secs = 900", "phone.startup_grace_secs", "600"},
        {"[audio]\nvolume = 250", "audio.volume", "100"},
        {"[audio]\ntarget_ms = 5", "audio.target_ms", "10"},
        {"[audio]\ntarget_ms = 501", "audio.target_ms", "500"},
        // floats
        {"[input]\nscroll_step = 2.5", "input.scroll_step", "2.5"},
        {"[input]\nscroll_step = 1e2", "input.scroll_step", "100"},
        {"[input]\nscroll_step = +0.1", "input.scroll_step", "0.1"},
        {"[window]\nmargin = -2.5", "window.margin", "-2.5"},
        {"[window]\nmargin = 1e40", "window.margin", "60"},
        {"[window]\nmargin = nan", "window.margin", "60"},
        {"[window]\nmargin = inf", "window.margin", "60"},
        {"[window]\nmargin = +-1", "window.margin", "60"},
        {"[window]\nmargin = 12px", "window.margin", "60"},
        // booleans
        {"[phone]\nstandby = Off", "phone.standby", "false"},
        {"[phone]\nstandby = NO", "phone.standby", "false"},
        {"[net]\nframed_video = 1", "net.framed_video", "true"},
        {"[net]\nframed_video = Yes", "net.framed_video", "true"},
        {"[phone]\nstandby = off\nstandby = maybe", "phone.standby", "false"},
        {"[phone]\nstandby = off\nstandby =", "phone.standby", "false"},
        {"[audio]\nvirtual_sink = no", "audio.virtual_sink", "true"},
        {"[audio]\nvirtual_sink = False", "audio.virtual_sink", "true"},
        {"[audio]\nvirtual_sink = false", "audio.virtual_sink", "false"},
        {"[audio]\nvirtual_sink = false\nvirtual_sink =", "audio.virtual_sink", "true"},
        // words from lists
        {"[player]\nskin = NEON", "player.skin", "neon"},
        {"[player]\nskin = blue", "player.skin", "slate"},
        {"[player]\ndock = Panel", "player.dock", "panel"},
        {"[player]\ndock = side", "player.dock", "floating"},
        {"[player]\nx = -1", "player.x", "-1"},
        {"[player]\nx = 300\nx = -5", "player.x", "300"},
        {"[player]\ny = +7", "player.y", "7"},
        {"[input]\nime = \"Phone\"", "input.ime", "phone"},
        {"[input]\nime = remote", "input.ime", "phone"},
        {"[input]\nime = ANDROID", "input.ime", "phone"},
        {"[input]\nime = phone\nime = desktop", "input.ime", "local"},
        {"[input]\nime = phone\nime = PC", "input.ime", "local"},
        {"[input]\nime = phone\nime =", "input.ime", "phone"},
        {"[input]\nime = phone\nime = keyboard", "input.ime", "phone"},
        // unknown sections and keys change nothing
        {"[Window]\nwidth = 5", "window.width", "5"},
        {"[phones]\nwidth = 5", "phone.width", "1280"},
        {"[phone]\ncolour = red", "phone.width", "1280"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value(read_text(c.text), c.key_path), c.expected) << c.text;
    }
}

TEST(ConfigRead, CompatAndKeysEntries) {
    const Config c = read_text(
        "[compat]\n"
        "com.Foo.App = 720x1560@240\n"
        "com.bar = @320\n"
        "com.foo.app = 1080x2400\n"
        " = 1x1\n"
        "com.empty =\n"
        "[KEYS]\n"
        "ctrl+b = BACK\n"
        "Ctrl+B = HOME\n"
        "[Compat]\n"
        "com.late = 1x1\n");
    const config::Entries compat{{"com.Foo.App", "1080x2400"}, {"com.bar", "@320"}, {"com.late", "1x1"}};
    EXPECT_EQ(c.compat, compat);
    const config::Entries keys{{"ctrl+b", "HOME"}};
    EXPECT_EQ(c.keys, keys);

    EXPECT_EQ(value(c, "compat.COM.FOO.APP"), "1080x2400");
    EXPECT_EQ(value(c, "Compat.com.bar"), "<none>");
    EXPECT_EQ(value(c, "keys.ctrl+b"), "<none>");
    EXPECT_EQ(value(c, "phone.Width"), "<none>");
    EXPECT_EQ(value(c, "phone"), "<none>");
}

TEST(ConfigRead, SetFromTexts) {
    Config c;
    c.set("Phone", "width", "5");
    c.set("COMPAT", "com.x", "1x1");
    c.set("cam", "facing", "  back ");
    c.set("audio", "sink", " keep spaces ");
    EXPECT_EQ(c.phone_width, 1280u);
    EXPECT_EQ(value(c, "compat.com.x"), "1x1");
    EXPECT_EQ(c.cam_facing, "back");
    EXPECT_EQ(c.audio_sink, " keep spaces ");

    // Texts that could not come back from the file unchanged are refused:
    // written out, they would turn into other lines or lose their tail.
    const Config before = c;
    c.set("ui", "theme", "dark\n[phone]\nwidth = 1");
    c.set("audio", "sink", "a;b");
    c.set("cam", "facing", "back # rear");
    c.set("compat", "com.y", "1x1\r\nwidth = 2");
    c.set("compat", "a=b", "1x1");
    c.set("compat", "[phone", "x]");
    c.set("keys", "ctrl+#", "BACK");
    EXPECT_EQ(c, before);
    c.set("compat", "[odd", "x");
    EXPECT_EQ(value(c, "compat.[odd"), "x");
}

TEST(ConfigRead, ValueTexts) {
    Config c;
    struct Case {
        float number;
        std::string text;
    };
    for (const auto& k : std::initializer_list<Case>{{1280, "1280"}, {3, "3"}, {2.5f, "2.5"}, {0.1f, "0.1"}, {-2.5f, "-2.5"}}) {
        c.input_scroll_step = k.number;
        EXPECT_EQ(value(c, "input.scroll_step"), k.text);
    }
    c.player.x = -1;
    c.input_ime = ime::Mode::Phone;
    c.agent_serve_port = 65535;
    EXPECT_EQ(value(c, "player.x"), "-1");
    EXPECT_EQ(value(c, "input.ime"), "phone");
    EXPECT_EQ(value(c, "agent.serve_port"), "65535");
}

// ---- where the file is, loading it ----------------------------------------

TEST(ConfigPath, FirstUsableVariableWins) {
    struct Case {
        std::optional<std::string> config, xdg, home;
        std::optional<std::string> expected;
    };
    const std::string bad = "/tmp/\xFF.conf";
    const Case cases[] = {
        {"/a/my.conf", "/x", "/h", "/a/my.conf"},
        {"", "/x", "/h", "/x/android-vorn/config.conf"},
        {bad, "/x", "/h", "/x/android-vorn/config.conf"},
        {std::nullopt, "", "/h", "/h/.config/android-vorn/config.conf"},
        {std::nullopt, std::nullopt, "/h", "/h/.config/android-vorn/config.conf"},
        {std::nullopt, std::nullopt, "", ".config/android-vorn/config.conf"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, "/h/\xC3", std::nullopt},
    };
    for (const auto& c : cases) {
        EnvVars env;
        env.set("ANDROID_VORN_CONFIG", c.config);
        env.set("XDG_CONFIG_HOME", c.xdg);
        env.set("HOME", c.home);
        auto got = config::config_path();
        EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.expected)
            << c.config.value_or("-") << " " << c.xdg.value_or("-") << " " << c.home.value_or("-");
    }
}

TEST(ConfigLoad, MissingFileIsCreatedWithTheDefaultText) {
    TempDir dir;
    const fs::path path = dir / "a/b/config.conf";
    EXPECT_EQ(Config::load_from(path), Config::defaults());
    EXPECT_EQ(read_file(path), config::DEFAULT_TEXT);
}

TEST(ConfigLoad, FileThatIsNotTextIsNeitherAppliedNorReplaced) {
    TempDir dir;
    const fs::path bad = dir / "bad.conf";
    const std::string bytes = "[phone]\nwidth = 5\n# \xFF\xFE\n";
    write_file(bad, bytes);
    EXPECT_EQ(Config::load_from(bad), Config::defaults());
    EXPECT_EQ(read_file(bad), bytes);

    Config changed;
    changed.phone_width = 99;
    config::save_to(bad, changed);
    EXPECT_EQ(read_file(bad), bytes);

    // A folder where the file should be: defaults, nothing written into it.
    const fs::path folder = dir / "folder.conf";
    fs::create_directory(folder);
    EXPECT_EQ(Config::load_from(folder), Config::defaults());
    config::save_to(folder, changed);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
}

// ---- writing back ----------------------------------------------------------

TEST(ConfigPatch, RewritesOnlyTheKeyLine) {
    struct Case {
        std::string text, key_path, value, expected;
    };
    const Case cases[] = {
        // replaced in place; comment kept after four spaces, indentation dropped
        {"[phone]\n  width = 1   ; wide  \nheight = 2\n", "phone.width", "9",
         "[phone]\nwidth = 9    ; wide\nheight = 2\n"},
        {"[phone]\nWidth=1\n", "phone.width", "9", "[phone]\nwidth = 9\n"},
        {"[phone]\nwidth = 1 # a ; b\n", "phone.width", "9", "[phone]\nwidth = 9    # a ; b\n"},
        // only the wanted section, only its first line of the key
        {"[window]\nwidth = 1\n[phone]\nwidth = 2\nwidth = 3\n", "phone.width", "9",
         "[window]\nwidth = 1\n[phone]\nwidth = 9\nwidth = 3\n"},
        // missing key: before the next header, after the section's empty lines
        {"[phone]\nwidth = 1\n\n[net]\nvideo_port = 2\n", "phone.height", "5",
         "[phone]\nwidth = 1\n\nheight = 5\n[net]\nvideo_port = 2\n"},
        // a commented-out key is not the key
        {"[phone]\n# width = 1\n", "phone.width", "9", "[phone]\n# width = 1\nwidth = 9\n"},
        // missing key at the end of the last section; missing section appended
        {"[net]\nvideo_port = 1", "net.control_port", "2", "[net]\nvideo_port = 1\ncontrol_port = 2\n"},
        {"; top\n[net]\n\n", "agent.serve_port", "5", "; top\n[net]\n\n[agent]\nserve_port = 5\n"},
        {"", "phone.width", "9", "[phone]\nwidth = 9\n"},
        // headers: any case and inner spaces count, and a comment after one, as
        // the reader has it: keys never land in the section before it
        {"[ PHONE ]\nwidth = 1\n", "phone.width", "9", "[ PHONE ]\nwidth = 9\n"},
        {"[phone] ; main\nwidth = 1\n", "phone.width", "9", "[phone] ; main\nwidth = 9\n"},
        {"[phone]\nwidth = 1\n[keys] ; mine\nctrl+a = home\n", "phone.height", "5",
         "[phone]\nwidth = 1\nheight = 5\n[keys] ; mine\nctrl+a = home\n"},
        // compat entries match in any case and take the path's spelling
        {"[compat]\nCOM.Tencent.MM = 1x1\n", "compat.com.tencent.mm", "720x1560@240",
         "[compat]\ncom.tencent.mm = 720x1560@240\n"},
        // CRLF becomes LF; unknown lines stay as written
        {"[phone]\r\nodd line\r\nwidth = 1\r\n", "phone.width", "9", "[phone]\nodd line\nwidth = 9\n"},
        // no section in the path: untouched, not even a line feed added
        {"abc", "width", "9", "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(config::patch(c.text, c.key_path, c.value), c.expected) << c.text << " / " << c.key_path;
    }
}

TEST(ConfigPatch, ChangingOneValueOfTheDefaultText) {
    const auto before = lines_of(config::DEFAULT_TEXT);
    const auto after = lines_of(config::patch(config::DEFAULT_TEXT, "phone.width", "1920"));
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        if (i == 3) EXPECT_EQ(after[i], "width = 1920    # the virtual display the phone creates");
        else EXPECT_EQ(after[i], before[i]) << i;
    }
}

TEST(ConfigSave, EmptyFileGetsEverySectionInWritingOrder) {
    TempDir dir;
    const fs::path path = dir / "config.conf";
    write_file(path, "");
    Config c;
    c.compat = {{"com.x", "1x1"}};
    c.keys = {{"ctrl+b", "BACK"}};
    config::save_to(path, c);

    const std::string text = read_file(path);
    EXPECT_TRUE(text.starts_with("[phone]\nwidth = 1280\nheight = 720\n")) << text;
    std::vector<std::string> headers;
    for (const auto& l : lines_of(text))
        if (l.starts_with("[")) headers.push_back(l);
    const std::vector<std::string> order{"[phone]", "[window]", "[net]",    "[cam]",   "[audio]",  "[input]", "[sync]",
                                         "[clip]",  "[ui]",     "[player]", "[agent]", "[clock]", "[compat]"};
    EXPECT_EQ(headers, order);
    EXPECT_EQ(lines_of(text).size(), 56u + 1 + order.size());
    Config back = read_text(text);
    EXPECT_TRUE(back.keys.empty());  // [keys] is never written
    back.keys = c.keys;
    EXPECT_EQ(back, c);
}

TEST(ConfigSave, HandEditedFileKeepsEverythingButTheWrittenValues) {
    TempDir dir;
    const fs::path path = dir / "config.conf";
    write_file(path,
               "# my settings\n"
               "[phone]\n"
               "width = 1920        ; big screen\n"
               "mystery = 42\n"
               "\n"
               "; about the keys\n"
               "[keys]\n"
               "ctrl+b = BACK   # back\n"
               "\n"
               "[compat]\n"
               "com.tencent.mm = 1x1\n"
               "# com.other = 2x2\n"
               "[net]\n"
               "video_port = 27000\n");
    Config c = Config::load_from(path);
    ASSERT_EQ(c.phone_width, 1920u);
    c.phone_height = 1000;
    c.compat = {{"com.tencent.mm", "720x1560@240"}, {"com.new", "@200"}};
    c.keys = {{"ctrl+h", "HOME"}};
    config::save_to(path, c);

    const std::string text = read_file(path);
    const std::string head =
        "# my settings\n"
        "[phone]\n"
        "width = 1920    ; big screen\n"
        "mystery = 42\n"
        "\n"
        "; about the keys\n"
        "height = 1000\n";
    EXPECT_TRUE(text.starts_with(head)) << text;
    EXPECT_NE(text.find("\n[keys]\nctrl+b = BACK   # back\n\n[compat]\n"
                        "com.tencent.mm = 720x1560@240\n# com.other = 2x2\ncom.new = @200\n[net]\n"
                        "video_port = 27000\nframed_video = false\ncontrol_port = 27180\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("ctrl+h"), std::string::npos);

    Config back = Config::load_from(path);
    const config::Entries keys{{"ctrl+b", "BACK"}};
    EXPECT_EQ(back.keys, keys);
    back.keys = c.keys;
    EXPECT_EQ(back, c);
}

TEST(ConfigSave, ReplacesTheFileWholeAndKeepsLinkAndMode) {
    TempDir dir;
    fs::create_directory(dir / "dotfiles");
    const fs::path real = dir / "dotfiles/config.conf";
    const fs::path link = dir / "config.conf";
    write_file(real, "[phone]\nwidth = 1\n");
    ::chmod(real.c_str(), 0600);
    fs::create_symlink("dotfiles/config.conf", link);

    // A reader that opened the old file keeps seeing all of it.
    std::ifstream reader(real, std::ios::binary);
    Config c;
    c.phone_width = 2;
    config::save_to(link, c);

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Config::load_from(real).phone_width, 2u);
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::stringstream old;
    old << reader.rdbuf();
    EXPECT_EQ(old.str(), "[phone]\nwidth = 1\n");
    // No temporary siblings left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dotfiles"), fs::directory_iterator{}), 1);
}

TEST(ConfigSave, MissingFileStartsFromTheDefaultText) {
    TempDir dir;
    const fs::path path = dir / "new/config.conf";
    Config c;
    c.input_ime = ime::Mode::Phone;
    config::save_to(path, c);
    const auto lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 88u);
    EXPECT_EQ(lines[45], "scroll_step = 3    # phone pixels per wheel notch");
    EXPECT_EQ(lines[46], "ime = phone    # local: 桌面输入法（fcitx5/ibus）上屏后整串给手机；phone: 按键给手机，用它自己的输入法");
    EXPECT_EQ(lines[4], "height = 720");
    EXPECT_EQ(Config::load_from(path), c);
}

// ---- the current snapshot ---------------------------------------------------

class ConfigCurrent : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("ANDROID_VORN_CONFIG", path.string());
        env.set("VORN_DEBUG", std::nullopt);
        write_file(path,
                   "[phone]\n"
                   "idle_exit_secs = 2   # short\n"
                   "[input]\n"
                   "scroll_step = 3.0\n"
                   "[compat]\n"
                   "com.tencent.mm = 720x1560@240\n"
                   "[keys]\n"
                   "ctrl+b = BACK\n");
        config::reload();
    }
    void TearDown() override { config::reset(); }  // leaves defaults current for later suites

    TempDir dir;
    fs::path path = dir / "config.conf";
    EnvVars env;
};

TEST_F(ConfigCurrent, OldSnapshotKeepsItsValuesAfterAChange) {
    const Config& before = config::get();
    ASSERT_EQ(before.phone_idle_exit_secs, 2u);
    config::change("phone.width", "1920");
    const Config& after = config::get();
    EXPECT_NE(&before, &after);
    EXPECT_EQ(before.phone_width, 1280u);
    EXPECT_EQ(after.phone_width, 1920u);
    EXPECT_EQ(after.phone_idle_exit_secs, 2u);
    EXPECT_EQ(Config::load_from(path).phone_width, 1920u);
    EXPECT_NE(read_file(path).find("idle_exit_secs = 2    # short\n"), std::string::npos);
}

TEST_F(ConfigCurrent, EditingOperations) {
    struct Case {
        std::function<void()> edit;
        std::string key_path, expected;
    };
    const Case cases[] = {
        {[] { config::toggle("clip.sync"); }, "clip.sync", "false"},
        {[] { config::toggle("clip.sync"); }, "clip.sync", "true"},
        {[] { config::toggle("ui.theme"); }, "ui.theme", "true"},
        {[] { config::toggle("no.such"); }, "clip.sync", "true"},
        {[] { config::nudge("phone.idle_exit_secs", 1, 0, 10); }, "phone.idle_exit_secs", "3"},
        {[] { config::change("phone.idle_exit_secs", "2"); }, "phone.idle_exit_secs", "2"},
        {[] { config::nudge("phone.idle_exit_secs", -1, 0, 10); }, "phone.idle_exit_secs", "2"},
        {[] { config::nudge("input.scroll_step", 0.5, 1, 10); }, "input.scroll_step", "3.5"},
        {[] { config::nudge("phone.width", 0.5, 0, 5000); }, "phone.width", "1280"},
        {[] { config::nudge("audio.volume", 50, 0, 1000); }, "audio.volume", "100"},
        {[] { config::change("agent.serve_port", "80"); }, "agent.serve_port", "1024"},
        {[] { config::change("agent.serve_port", "eighty"); }, "agent.serve_port", "1024"},
        {[] { config::change("COMPAT.com.new", "@200"); }, "compat.com.new", "@200"},
    };
    for (const auto& c : cases) {
        c.edit();
        EXPECT_EQ(value(config::get(), c.key_path), c.expected) << c.key_path;
        EXPECT_EQ(value(Config::load_from(path), c.key_path), c.expected) << c.key_path;
    }
}

TEST_F(ConfigCurrent, ChangeThatChangesNothingStillRewritesTheFile) {
    for (const char* key_path : {"phone.colour", "nodot"}) {
        write_file(path, "[input]\nscroll_step = 3.0\n");
        config::change(key_path, "1");
        EXPECT_TRUE(read_file(path).starts_with("[input]\nscroll_step = 3\n")) << key_path;
    }
}

TEST_F(ConfigCurrent, ResetForgetsEntriesButLeavesTheirLines) {
    config::change("phone.width", "1920");
    config::reset();
    const Config& now = config::get();
    EXPECT_EQ(now, Config::defaults());
    EXPECT_EQ(value(now, "compat.com.tencent.mm"), "<none>");
    const std::string text = read_file(path);
    EXPECT_NE(text.find("com.tencent.mm = 720x1560@240\n"), std::string::npos);
    EXPECT_NE(text.find("[keys]\nctrl+b = BACK\n"), std::string::npos);
    EXPECT_NE(text.find("width = 1280\n"), std::string::npos);
}

TEST(ConfigStep, SteppedTexts) {
    struct Case {
        std::optional<std::string> current;
        double delta, min, max;
        std::string expected;
    };
    const Case cases[] = {
        {"24", 2, 0, 100, "26"},
        {"99", 5, 0, 100, "100"},
        {std::nullopt, 1, 10, 500, "11"},
        {"3", 0.5, 1, 10, "3.5"},
        {"abc", 1, 10, 500, "11"},
        {"0.25", 0.25, 0, 1, "0.5"},
        {"-1", 0, -1, 10, "-1"},
        {"5", -10, -1e300, 1e300, "-5"},
        {"1", 1e30, 0, 1e30, "9223372036854775807"},
    };
    for (const auto& c : cases) {
        auto current = c.current ? std::optional<std::string_view>(*c.current) : std::nullopt;
        EXPECT_EQ(config::step_text(current, c.delta, c.min, c.max), c.expected) << c.current.value_or("-");
    }
}

// ---- the real binary ----------------------------------------------------------

namespace {

// Runs vorn-client with exactly these settings variables, none inherited.
proc::Output run_client(std::vector<std::string> env, std::vector<std::string> args = {"--print-config"}) {
    std::vector<std::string> argv{"env", "-u", "ANDROID_VORN_CONFIG", "-u", "XDG_CONFIG_HOME", "-u", "VORN_DEBUG"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(VORN_CLIENT_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    return proc::run(argv, {.timeout = std::chrono::seconds(20)});
}

const std::string DEFAULT_SUMMARY =
    "phone 1280x720 @160dpi 30fps 8000000bps standby=true keep_awake=true idle_exit=5s grace=15s · theme frost · "
    "window 1280x800 margin 60 maximized=true · ports video/control/input/back 27183/27180/27184/27185 · tap 24 · "
    "scroll 3 · sync 60s/2500ms/400ms/4000ms · fps readout true · debug false";

}  // namespace

TEST(ClientPrintConfig, FreshHomeGetsTheDefaultFile) {
    TempDir home;
    const fs::path file = home / ".config/android-vorn/config.conf";
    auto r = run_client({"HOME=" + home.path.string()});
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fmt::format("config: {}\n{}effective: {}\n", file.string(), config::DEFAULT_TEXT, DEFAULT_SUMMARY));
    EXPECT_EQ(read_file(file), config::DEFAULT_TEXT);
}

TEST(ClientPrintConfig, EffectiveLineFollowsTheReadingRules) {
    TempDir dir;
    const fs::path file = dir / "hand.conf";
    const std::string text =
        "width = 1  ; before any section\n"
        "[ PHONE ]\n"
        "width = 1920\n"
        "height = 1080   # tall\n"
        "dpi = -5\n"
        "idle_exit_secs = 0\n"
        "startup_grace_secs = 9999\n"
        "bitrate = 65536000\n"
        "[net]\n"
        "video_port = 92719\n"
        "control_port = 65537\n"
        "input_port = big\n"
        "[ui]\n"
        "theme = graphite\n"
        "debug = on\n"
        "show_fps\n"
        "[input]\n"
        "scroll_step = 2.50\n"
        "tap_threshold = 1e1\n"
        "[window]\n"
        "width = 1024.5\n"
        "start_maximized = nope\n"
        "[sync]\n"
        "probe_ms = +100\n";
    write_file(file, text);
    auto r = run_client({"HOME=" + dir.path.string(), "ANDROID_VORN_CONFIG=" + file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string effective =
        "effective: phone 1920x1080 @160dpi 30fps 65536000bps standby=true keep_awake=true idle_exit=2s grace=600s · "
        "theme graphite · window 1024.5x800 margin 60 maximized=true · ports video/control/input/back "
        "27183/1/27184/27185 · tap 10 · scroll 2.5 · sync 60s/100ms/400ms/4000ms · fps readout true · debug true\n";
    EXPECT_TRUE(r.out.starts_with(fmt::format("config: {}\n", file.string()))) << r.out;
    EXPECT_TRUE(r.out.ends_with(effective)) << r.out;
    EXPECT_EQ(read_file(file), text);  // reading never writes
    EXPECT_FALSE(fs::exists(dir / ".config"));
}

TEST(ClientPrintConfig, DebugVariableAndPathVariables) {
    struct Case {
        std::vector<std::string> env;
        std::string path_tail;
        bool debug;
    };
    const Case cases[] = {
        {{"VORN_DEBUG="}, "/.config/android-vorn/config.conf", true},
        {{"VORN_DEBUG=0"}, "/.config/android-vorn/config.conf", true},
        {{"VORN_DEBUG=\xFF"}, "/.config/android-vorn/config.conf", false},
        {{}, "/.config/android-vorn/config.conf", false},
        {{"XDG_CONFIG_HOME=@/xdg"}, "/xdg/android-vorn/config.conf", false},
        {{"ANDROID_VORN_CONFIG=", "XDG_CONFIG_HOME="}, "/.config/android-vorn/config.conf", false},
    };
    for (const auto& c : cases) {
        TempDir home;
        std::vector<std::string> env{"HOME=" + home.path.string()};
        for (std::string e : c.env) {
            if (auto at = e.find('@'); at != std::string::npos) e.replace(at, 1, home.path.string());
            env.push_back(e);
        }
        auto r = run_client(env);
        const std::string label = c.env.empty() ? "-" : c.env.front();
        EXPECT_EQ(r.status, 0) << label << r.err;
        const fs::path file = home.path.string() + c.path_tail;
        EXPECT_TRUE(r.out.starts_with(fmt::format("config: {}\n", file.string()))) << label;
        EXPECT_TRUE(r.out.ends_with(c.debug ? "debug true\n" : "debug false\n")) << label;
        EXPECT_EQ(read_file(file), config::DEFAULT_TEXT) << label;
    }
}

TEST(ClientPrintConfig, OnlyTheExactWordPrintsButEveryRunCreatesTheFile) {
    for (const char* arg : {"--print-config=1", "--Print-Config", "print-config"}) {
        TempDir home;
        // Not the word: the desktop's turn, which fails at once without a display.
        auto r = run_client({"HOME=" + home.path.string(), "DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=x11"}, {arg});
        EXPECT_EQ(r.status, 1) << arg;
        EXPECT_TRUE(r.err.starts_with("Error: ")) << arg << ": " << r.err;
        EXPECT_EQ(r.out, "") << arg;
        EXPECT_EQ(read_file(home / ".config/android-vorn/config.conf"), config::DEFAULT_TEXT) << arg;
    }
    TempDir home;
    auto r = run_client({"HOME=" + home.path.string()}, {"--json", "--print-config", "devices"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("config: ")) << r.out;
}
