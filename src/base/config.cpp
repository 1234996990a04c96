#include "base/config.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

#include <fmt/format.h>

#include "base/helpers.hpp"
#include "base/storage.hpp"
#include "base/text.hpp"

namespace config {

namespace fs = std::filesystem;

const std::string_view DEFAULT_TEXT = R"vorn(# android-vorn settings. Values are shown with their defaults; edit and restart.

[phone]
width = 1280          # the virtual display the phone creates
height = 720
dpi = 160
fps = 30
bitrate = 8000000
standby = true        # show the phone-side "computer mode" page on the phone's own screen
keep_awake = true     # hold the screen awake and the keyguard off while connected
idle_exit_secs = 5    # no desktop for this long: the phone service takes its page down and exits
startup_grace_secs = 15  # grace after start, before the idle rule can fire

[window]
width = 1280          # the desktop window on this computer
height = 800
margin = 60           # gap between an app window and the window edge
maximize_fullscreen = true   # 窗口管理器最大化这个窗口时自动切真全屏（F11 / 电源菜单也能切）
start_maximized = true       # 启动就铺满工作区（桌面系统出厂就是这个行为）

[net]
framed_video = false  # 视频连接用分帧协议（[长度][类型][负载]），默认关闭
video_port = 27183    # H.264 stream, phone to desktop
control_port = 27180  # app list, package digest, standby page
input_port = 27184    # phone side input listener
back_port = 27185     # the phone's standby page sends "back" here

[audio]
enabled = false       # 启动会话时把手机当扬声器（PC 的 PCM → 手机 AudioTrack，走 video_port + 20）
sink =                # 留空=跟随默认输出；填名字（如 VornSink）就只抓那个节点的 monitor
target_ms = 60        # 手机侧缓冲目标深度（毫秒）：小=延迟低，大=更抗抖动
volume = 100          # 手机侧音量 0–100（只动这一路 track，不改手机系统音量）
virtual_sink = true   # 在系统里建一个真的输出设备「手机扬声器」，可被任何应用选中

[cam]
device = 10           # v4l2loopback 的设备号（/dev/videoN）；应用里选这个设备就是手机摄像头
facing = front        # front（自拍侧）或 back
width = 1280
height = 720
fps = 30
bitrate = 4000000

[input]
direct = false        # send events to the phone's UDP listener (no shell per event)
tap_threshold = 24    # phone pixels: beyond this a click becomes a swipe
scroll_step = 3.0     # phone pixels per wheel notch
ime = local           # local: 桌面输入法（fcitx5/ibus）上屏后整串给手机；phone: 按键给手机，用它自己的输入法

[sync]
apps_check_secs = 60  # how often the package digest is re-read
probe_ms = 2500       # how often the display's top activity is probed
probe_fast_ms = 400   # the same, while a launch is pending
launch_wait_ms = 4000 # how long frames are held back after a launch

[clip]
sync = true           # 手机 ⇄ 电脑剪贴板自动互通（剪贴板页顶部开关，改完立即生效）

[ui]
theme = frost         # frost | blue | graphite | industrial | light
show_fps = true
debug = false         # also switched on by VORN_DEBUG=1

[player]
# 桌面播放器外观：slate（石板）| aurora（极光）| paper（纸）| neon（霓虹）
skin = slate
collapsed = false     # 启动时折成 300×64 的小胶囊
x = -1                # 拖到哪儿了（窗口坐标）；-1 表示右下角
y = -1
dock = floating       # floating（桌面浮层）| panel（停靠到手机面板）

[compat]
# 按应用覆盖虚拟屏尺寸与密度：包名 = 宽x高@dpi（宽高或 dpi 可以只写一个）
# 想让它更紧凑（字更小、一屏更多行）：把 dpi 调小；想要更清晰：把宽高调大
# com.tencent.mm = 720x1560@240

[agent]
# 让别的程序（MCP 客户端、脚本）驱动这台手机时的规矩
enabled = true        # 总开关；关掉后 --serve 不启动，agent 命令一律拒绝
serve_port = 27190    # 本地 daemon 端口，只监听 127.0.0.1（改了要重启 daemon）
confirm = true        # 不可逆动作（卸载/清数据/改设置/删文件）先要一次 token
allow_shell = true    # 允许白名单里的 --shell（pm/am/cmd/svc/settings/dumpsys/wm/input…）
audit = true          # 每次调用写一行到 ~/.local/share/android-vorn/agent.log
keepalive_secs = 60   # daemon 每隔多少秒给手机一次心跳；0 = 不心跳，让会话自己超时退出

[clock]
date = false          # 在时钟里显示年月日（2026-11-20）
weekday = false       # 显示周几（周五）
seconds = false       # 显示秒（14:36:05）
)vorn";

namespace {

// ---- text helpers -------------------------------------------------------

// White space is Unicode white space: hand-edited files carry full-width
// spaces as often as ASCII ones.
std::string_view trim(std::string_view s) { return text::trim_unicode(s); }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Lines split at line feeds, a carriage return before a line feed dropped;
// a final line feed does not start another (empty) line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// The line before its first comment mark, ";" or "#".
std::string_view before_comment(std::string_view line) {
    size_t end = 0;
    while (end < line.size() && line[end] != ';' && line[end] != '#') ++end;
    return line.substr(0, end);
}

bool is_header(std::string_view trimmed) {
    return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

std::string header_name(std::string_view trimmed) {
    return ascii_lower(trim(trimmed.substr(1, trimmed.size() - 2)));
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !is_utf8(v)) return std::nullopt;
    return std::string(v);
}

// ---- numbers ------------------------------------------------------------

// An optional "+" and decimal digits only, within 64 bits.
std::optional<uint64_t> parse_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A decimal floating-point number, whole text, finite: an infinite or NaN
// size or step would wreck every layout that uses it.
template <class F>
std::optional<F> parse_float(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    F v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Shortest text that reads back as the same value, never with an exponent.
template <class F>
std::string float_text(F v) {
    char buf[512];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf, end) : fmt::format("{}", v);
}

std::optional<bool> parse_bool(std::string_view s) {
    std::string v = ascii_lower(s);
    if (v == "true" || v == "yes" || v == "on" || v == "1") return true;
    if (v == "false" || v == "no" || v == "off" || v == "0") return false;
    return std::nullopt;
}

// ---- the key table ------------------------------------------------------

using Ref = std::variant<uint32_t*, uint16_t*, uint64_t*, int64_t*, float*, bool*, std::string*, ime::Mode*>;

enum class Rule : uint8_t {
    Plain,
    StrictBool,  // exactly "true" or "false"; anything else means true
    Trimmed,     // text stored without surrounding white space
    Skin,        // one of the player skins, stored lower case
    Dock,        // one of the player docks, stored lower case
};

struct Key {
    std::string_view path;
    Ref (*field)(Config&);
    uint64_t lo = 0;  // numbers are clamped to lo..hi before they are stored
    uint64_t hi = std::numeric_limits<uint64_t>::max();
    Rule rule = Rule::Plain;
};

#define VORN_FIELD(member) [](Config& c) -> Ref { return &c.member; }

// In writing order: [cam] before [audio], unlike the default text.
constexpr Key KEYS[] = {
    {"phone.width", VORN_FIELD(phone_width)},
    {"phone.height", VORN_FIELD(phone_height)},
    {"phone.dpi", VORN_FIELD(phone_dpi)},
    {"phone.fps", VORN_FIELD(phone_fps)},
    {"phone.bitrate", VORN_FIELD(phone_bitrate)},
    {"phone.standby", VORN_FIELD(phone_standby)},
    {"phone.keep_awake", VORN_FIELD(phone_keep_awake)},
    {"phone.idle_exit_secs", VORN_FIELD(phone_idle_exit_secs), 2, 600},
    {"phone.startup_grace_secs", VORN_FIELD(phone_startup_grace_secs), 1, 600},
    {"window.width", VORN_FIELD(window_width)},
    {"window.height", VORN_FIELD(window_height)},
    {"window.margin", VORN_FIELD(window_margin)},
    {"window.maximize_fullscreen", VORN_FIELD(window_maximize_fullscreen)},
    {"window.start_maximized", VORN_FIELD(window_start_maximized)},
    {"net.framed_video", VORN_FIELD(net_framed_video)},
    {"net.video_port", VORN_FIELD(net_video_port)},
    {"net.control_port", VORN_FIELD(net_control_port)},
    {"net.input_port", VORN_FIELD(net_input_port)},
    {"net.back_port", VORN_FIELD(net_back_port)},
    {"cam.device", VORN_FIELD(cam_device)},
    {.path = "cam.facing", .field = VORN_FIELD(cam_facing), .rule = Rule::Trimmed},
    {"cam.width", VORN_FIELD(cam_width)},
    {"cam.height", VORN_FIELD(cam_height)},
    {"cam.fps", VORN_FIELD(cam_fps)},
    {"cam.bitrate", VORN_FIELD(cam_bitrate)},
    {"audio.enabled", VORN_FIELD(audio_enabled)},
    {"audio.sink", VORN_FIELD(audio_sink)},
    {.path = "audio.virtual_sink", .field = VORN_FIELD(audio_virtual_sink), .rule = Rule::StrictBool},
    {"audio.target_ms", VORN_FIELD(audio_target_ms), 10, 500},
    {"audio.volume", VORN_FIELD(audio_volume), 0, 100},
    {"input.direct", VORN_FIELD(input_direct)},
    {"input.tap_threshold", VORN_FIELD(input_tap_threshold)},
    {"input.scroll_step", VORN_FIELD(input_scroll_step)},
    {"input.ime", VORN_FIELD(input_ime)},
    {"sync.apps_check_secs", VORN_FIELD(sync_apps_check_secs)},
    {"sync.probe_ms", VORN_FIELD(sync_probe_ms)},
    {"sync.probe_fast_ms", VORN_FIELD(sync_probe_fast_ms)},
    {"sync.launch_wait_ms", VORN_FIELD(sync_launch_wait_ms)},
    {"clip.sync", VORN_FIELD(clip_sync)},
    {"ui.theme", VORN_FIELD(ui_theme)},
    {"ui.show_fps", VORN_FIELD(ui_show_fps)},
    {"ui.debug", VORN_FIELD(ui_debug)},
    {.path = "player.skin", .field = VORN_FIELD(player.skin), .rule = Rule::Skin},
    {"player.collapsed", VORN_FIELD(player.collapsed)},
    {"player.x", VORN_FIELD(player.x)},
    {"player.y", VORN_FIELD(player.y)},
    {.path = "player.dock", .field = VORN_FIELD(player.dock), .rule = Rule::Dock},
    {"agent.enabled", VORN_FIELD(agent_enabled)},
    {"agent.serve_port", VORN_FIELD(agent_serve_port), 1024, 65535},
    {"agent.confirm", VORN_FIELD(agent_confirm)},
    {"agent.allow_shell", VORN_FIELD(agent_allow_shell)},
    {"agent.audit", VORN_FIELD(agent_audit)},
    {"agent.keepalive_secs", VORN_FIELD(agent_keepalive_secs), 0, 3600},
    {"clock.date", VORN_FIELD(clock_date)},
    {"clock.weekday", VORN_FIELD(clock_weekday)},
    {"clock.seconds", VORN_FIELD(clock_seconds)},
};

#undef VORN_FIELD

static_assert(std::size(KEYS) == 56);

const Key* find_key(std::string_view path) {
    for (const Key& k : KEYS)
        if (k.path == path) return &k;
    return nullptr;
}

// A number for an unsigned field (player.x and .y included): clamped by the
// key's rule, then kept at the field's width.
template <class T>
bool store_number(T* field, const Key& key, std::string_view value) {
    auto n = parse_unsigned(value);
    if (!n) return false;
    uint64_t v = std::clamp(*n, key.lo, key.hi);
    *field = static_cast<T>(v);
    return true;
}

std::optional<std::string> one_of(std::string_view value, std::initializer_list<std::string_view> words) {
    std::string v = ascii_lower(trim(value));
    for (auto w : words)
        if (v == w) return v;
    return std::nullopt;
}

// A text that reads back as itself from one settings line: the reader splits
// lines, cuts comments at ";" or "#", and splits keys from values at "=".
bool fits_value(std::string_view s) { return s.find_first_of("\r\n;#") == std::string_view::npos; }

bool fits_entry(std::string_view key, std::string_view value) {
    return fits_value(key) && fits_value(value) && key.find('=') == key.npos &&
           !(key.starts_with('[') && value.ends_with(']'));  // would read back as a header
}

void set_value(Config& c, const Key& key, std::string_view value) {
    std::visit(
        [&](auto* field) {
            using T = std::remove_pointer_t<decltype(field)>;
            if constexpr (std::is_same_v<T, bool>) {
                if (key.rule == Rule::StrictBool) {
                    *field = value != "false";
                } else if (auto b = parse_bool(value)) {
                    *field = *b;
                }
            } else if constexpr (std::is_same_v<T, float>) {
                if (auto f = parse_float<float>(value)) *field = *f;
            } else if constexpr (std::is_same_v<T, std::string>) {
                if (key.rule == Rule::Skin) {
                    if (auto v = one_of(value, {"slate", "paper", "aurora", "neon"})) *field = *v;
                } else if (key.rule == Rule::Dock) {
                    if (auto v = one_of(value, {"floating", "panel"})) *field = *v;
                } else if (fits_value(value)) {
                    *field = std::string(key.rule == Rule::Trimmed ? trim(value) : value);
                }
            } else if constexpr (std::is_same_v<T, ime::Mode>) {
                if (auto m = ime::Mode::parse(value)) *field = *m;
            } else {
                store_number(field, key, value);
            }
        },
        key.field(c));
}

std::string text_of(const Config& c, const Key& key) {
    // The accessor only hands out the field's address; nothing is written.
    return std::visit(
        [](auto* field) -> std::string {
            using T = std::remove_pointer_t<decltype(field)>;
            if constexpr (std::is_same_v<T, bool>) return *field ? "true" : "false";
            else if constexpr (std::is_same_v<T, float>) return float_text(*field);
            else if constexpr (std::is_same_v<T, std::string>) return *field;
            else if constexpr (std::is_same_v<T, ime::Mode>) return std::string(field->name());
            else return fmt::format("{}", *field);
        },
        key.field(const_cast<Config&>(c)));
}

void put_entry(Entries& list, std::string_view key, std::string_view value) {
    key = trim(key);
    value = trim(value);
    if (key.empty() || value.empty() || !fits_entry(key, value)) return;
    for (auto& [k, v] : list) {
        if (iequals(k, key)) {
            v = value;
            return;
        }
    }
    list.emplace_back(key, value);
}

// ---- the settings file --------------------------------------------------

enum class Read : uint8_t { Ok, Missing, Unreadable };

// The whole file as UTF-8 text, at most a few MB of a regular file. Missing is
// only "no such file": a file that exists but cannot be read must never be
// replaced by a fresh one. `why` tells what was wrong with an unreadable one.
Read read_text(const fs::path& path, std::string& text, std::string* why = nullptr) {
    storage::Whole w = storage::read_whole(path, storage::SETTINGS_MOST);
    if (w.status == storage::Whole::Status::missing) return Read::Missing;
    if (w.status == storage::Whole::Status::refused) {
        if (why) *why = w.why;
        return Read::Unreadable;
    }
    if (!is_utf8(w.bytes)) {
        if (why) *why = fmt::format("{} 里有不是 UTF-8 的字节", path.string());
        return Read::Unreadable;
    }
    text = std::move(w.bytes);
    return Read::Ok;
}

// The file a write really lands in: replacing a symlinked settings file
// (dotfiles kept in a repository) must update its target, not cut the link.
fs::path write_target(fs::path path) {
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(path, ec); ++hops) {
        fs::path to = fs::read_symlink(path, ec);
        if (ec) break;
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
    return path;
}

// Whole-file write through a temporary sibling and a rename, so a crash
// mid-write leaves the old file or the new one, never half of it. The
// file's permission bits are kept.
Result<void> write_settings(const fs::path& path, std::string_view text) {
    const fs::path target = write_target(path);
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    struct stat st {};
    bool existed = ::stat(target.c_str(), &st) == 0;
    auto written = storage::replace_file(target, text);
    if (written && existed) ::chmod(target.c_str(), st.st_mode & 07777);
    return written;
}

// ---- the current snapshot -----------------------------------------------

struct Current {
    std::shared_mutex lock;
    const Config* snapshot = nullptr;
    // Every snapshot ever published, so references stay valid for the life
    // of the process (and stay reachable for leak checkers).
    std::vector<const Config*> all;
};

Current& CURRENT() {
    static Current* c = new Current();  // never destroyed: threads may read at exit
    return *c;
}

const Config& install(Config record) {
    const Config* fresh = new Config(std::move(record));
    Current& c = CURRENT();
    std::unique_lock guard(c.lock);
    c.snapshot = fresh;
    c.all.push_back(fresh);
    return *fresh;
}

}  // namespace

// ---- Config -------------------------------------------------------------

void Config::set(std::string_view section, std::string_view key, std::string_view value) {
    if (iequals(section, "compat")) return put_entry(compat, key, value);
    if (iequals(section, "keys")) return put_entry(keys, key, value);
    for (const Key& k : KEYS) {
        std::string_view path = k.path;
        // Read at every start for each line: the lengths rule out most keys at once.
        if (path.size() != section.size() + 1 + key.size()) continue;
        size_t dot = path.find('.');
        if (path.substr(0, dot) == section && path.substr(dot + 1) == key) return set_value(*this, k, value);
    }
}

void Config::apply(std::string_view text) {
    std::string section;
    for (std::string_view line : split_lines(text)) {
        line = trim(before_comment(line));
        if (line.empty()) continue;
        if (is_header(line)) {
            section = header_name(line);
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        set(section, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
}

std::optional<std::string> Config::value_of(std::string_view key_path) const {
    if (const Key* k = find_key(key_path)) return text_of(*this, *k);
    constexpr std::string_view prefix = "compat.";
    if (key_path.starts_with(prefix)) {
        std::string_view package = key_path.substr(prefix.size());
        for (const auto& [k, v] : compat)
            if (iequals(k, package)) return v;
    }
    return std::nullopt;
}

Config Config::load_from(const fs::path& path) {
    Config c;
    std::string text, why;
    switch (read_text(path, text, &why)) {
    case Read::Ok:
        c.apply(text);
        break;
    case Read::Missing:
        (void)write_settings(path, DEFAULT_TEXT);
        break;
    case Read::Unreadable: {
        // Ignoring the person's file without a word would look like lost
        // settings; say it once per process. The file stays as it is.
        static std::atomic<bool> SAID{false};
        if (!SAID.exchange(true))
            std::fputs(fmt::format("[config] 设置文件没有生效：{}；这次用默认设置，文件保持原样\n", text::escaped(why)).c_str(),
                       stderr);
        break;
    }
    }
    return c;
}

Config Config::load() {
    auto path = config_path();
    Config c = path ? load_from(*path) : Config{};
    if (env_text("VORN_DEBUG")) c.ui_debug = true;
    return c;
}

std::string Config::summary() const {
    auto b = [](bool v) { return v ? "true" : "false"; };
    return fmt::format(
        "phone {}x{} @{}dpi {}fps {}bps standby={} keep_awake={} idle_exit={}s grace={}s · theme {} · "
        "window {}x{} margin {} maximized={} · ports video/control/input/back {}/{}/{}/{} · tap {} · "
        "scroll {} · sync {}s/{}ms/{}ms/{}ms · fps readout {} · debug {}",
        phone_width, phone_height, phone_dpi, phone_fps, phone_bitrate, b(phone_standby), b(phone_keep_awake),
        phone_idle_exit_secs, phone_startup_grace_secs, ui_theme, float_text(window_width),
        float_text(window_height), float_text(window_margin), b(window_start_maximized), net_video_port,
        net_control_port, net_input_port, net_back_port, float_text(input_tap_threshold),
        float_text(input_scroll_step), sync_apps_check_secs, sync_probe_ms, sync_probe_fast_ms,
        sync_launch_wait_ms, b(ui_show_fps), b(ui_debug));
}

constexpr std::array<std::string_view, 56> SAVED_KEYS = [] {
    std::array<std::string_view, 56> paths{};
    for (size_t i = 0; i < paths.size(); ++i) paths[i] = KEYS[i].path;
    return paths;
}();

// ---- the file -----------------------------------------------------------

std::optional<fs::path> config_path() {
    if (auto p = env_text("ANDROID_VORN_CONFIG"); p && !p->empty()) return fs::path(*p);
    if (auto x = env_text("XDG_CONFIG_HOME"); x && !x->empty())
        return fs::path(*x) / "android-vorn" / "config.conf";
    if (auto h = env_text("HOME")) return fs::path(*h) / ".config" / "android-vorn" / "config.conf";
    return std::nullopt;
}

std::string patch(std::string_view text, std::string_view key_path, std::string_view value) {
    size_t dot = key_path.find('.');
    if (dot == std::string_view::npos) return std::string(text);
    std::string_view wanted = key_path.substr(0, dot);
    std::string_view key = key_path.substr(dot + 1);
    const std::string fresh = fmt::format("{} = {}", key, value);

    std::vector<std::string> out;
    std::string section;
    bool done = false;
    for (std::string_view line : split_lines(text)) {
        std::string_view trimmed = trim(line);
        // A header is what the reader takes for one, comment and all: a header
        // the writer missed would have it add keys into the wrong section.
        std::string_view uncommented = trim(before_comment(line));
        if (is_header(uncommented)) {
            if (section == wanted && !done) {
                out.push_back(fresh);
                done = true;
            }
            section = header_name(uncommented);
            out.emplace_back(line);
            continue;
        }
        if (!done && section == wanted) {
            size_t eq = trimmed.find('=');
            if (eq != std::string_view::npos && iequals(trim(trimmed.substr(0, eq)), key)) {
                size_t hash = line.find_first_of(";#");
                out.push_back(hash == std::string_view::npos
                                  ? fresh
                                  : fmt::format("{}    {}", fresh, trim(line.substr(hash))));
                done = true;
                continue;
            }
        }
        out.emplace_back(line);
    }
    if (!done) {
        if (section != wanted) out.push_back(fmt::format("[{}]", wanted));
        out.push_back(fresh);
    }
    std::string joined;
    for (const auto& l : out) {
        joined += l;
        joined += '\n';
    }
    return joined;
}

namespace {

// The text a write starts from: the file's, or the default text when there is
// no file. A file that could not be read is never swapped for one built
// from defaults.
Result<std::string> text_to_patch(const fs::path& path) {
    std::string text, why;
    switch (read_text(path, text, &why)) {
    case Read::Ok:
        return text;
    case Read::Missing:
        return std::string(DEFAULT_TEXT);
    case Read::Unreadable:
        break;
    }
    return fail(fmt::format("{}；没有改动它", why));
}

}  // namespace

void save_to(const fs::path& path, const Config& record) { (void)save_record(path, record); }

Result<void> save_record(const fs::path& path, const Config& record) {
    auto text = text_to_patch(path);
    if (!text) return fail(text.error());
    for (std::string_view key : SAVED_KEYS)
        if (auto v = record.value_of(key)) *text = patch(*text, key, *v);
    for (const auto& [package, override_text] : record.compat)
        *text = patch(*text, fmt::format("compat.{}", package), override_text);
    auto written = write_settings(path, *text);
    if (!written) return fail(fmt::format("写不进 {}：{}", path.string(), written.error()));
    return {};
}

Result<void> save_key(const fs::path& path, std::string_view key_path, std::string_view value) {
    auto text = text_to_patch(path);
    if (!text) return fail(text.error());
    auto written = write_settings(path, patch(*text, key_path, value));
    if (!written) return fail(fmt::format("写不进 {}：{}", path.string(), written.error()));
    return {};
}

// ---- the current snapshot -----------------------------------------------

const Config& get() {
    {
        Current& c = CURRENT();
        std::shared_lock guard(c.lock);
        if (c.snapshot) return *c.snapshot;
    }
    return install(Config::load());
}

const Config& reload() { return install(Config::load()); }

void publish(const Config& record) {
    install(record);
    if (auto path = config_path()) save_to(*path, record);
}

void make_current(const Config& record) { install(record); }

void change(std::string_view key_path, std::string_view value) {
    Config copy = get().clone();
    size_t dot = key_path.find('.');
    if (dot != std::string_view::npos) copy.set(key_path.substr(0, dot), key_path.substr(dot + 1), value);
    publish(copy);
}

void toggle(std::string_view key_path) {
    change(key_path, get().value_of(key_path) == "true" ? "false" : "true");
}

std::string step_text(std::optional<std::string_view> current, double delta, double min, double max) {
    std::optional<double> start = current ? parse_float<double>(*current) : std::nullopt;
    double v = std::clamp(start.value_or(min) + delta, min, max);
    if (v == std::trunc(v)) {
        constexpr double LIMIT = 9223372036854775808.0;  // 2^63
        int64_t n = v >= LIMIT ? std::numeric_limits<int64_t>::max()
                  : v < -LIMIT ? std::numeric_limits<int64_t>::min()
                               : static_cast<int64_t>(v);
        return fmt::format("{}", n);
    }
    return float_text(v);
}

void nudge(std::string_view key_path, double delta, double min, double max) {
    auto current = get().value_of(key_path);
    change(key_path, step_text(current ? std::optional<std::string_view>(*current) : std::nullopt, delta, min, max));
}

void reset() { publish(Config::defaults()); }

}  // namespace config

namespace ime {

std::optional<Mode> Mode::parse(std::string_view text) {
    std::string_view t = config::trim(text);
    while (!t.empty() && t.front() == '"') t.remove_prefix(1);
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    std::string word = config::ascii_lower(t);
    if (word == "local" || word == "pc" || word == "desktop") return Mode::Local;
    if (word == "phone" || word == "remote" || word == "android") return Mode::Phone;
    return std::nullopt;
}

}  // namespace ime
