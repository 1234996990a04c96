#include "settings/settings_schema.hpp"

#include <charconv>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "base/config.hpp"
#include "base/palette.hpp"

namespace {

constexpr SettingRow toggle(std::string_view key, std::string_view label, std::string_view description,
                            bool restart = false) {
    return {.kind = SettingKind::Toggle, .key = key, .label = label, .description = description, .restart = restart};
}

constexpr SettingRow number(std::string_view key, std::string_view label, std::string_view description, double step,
                            double min, double max, std::string_view unit, bool restart = false) {
    return {.kind = SettingKind::Number,
            .step = step,
            .min = min,
            .max = max,
            .unit = unit,
            .key = key,
            .label = label,
            .description = description,
            .restart = restart};
}

constexpr SettingRow choice(std::string_view key, std::string_view label, std::string_view description,
                            std::span<const std::string_view> options) {
    return {.kind = SettingKind::Choice, .options = options, .key = key, .label = label, .description = description};
}

constexpr std::string_view THEMES[] = {"frost", "blue", "graphite", "industrial", "light"};
constexpr std::string_view DOCKS[] = {"floating", "panel"};
constexpr std::string_view SKINS[] = {"slate", "aurora", "paper", "neon"};
constexpr std::string_view FACINGS[] = {"front", "back"};
constexpr std::string_view IMES[] = {"local", "phone"};

constexpr bool RESTART = true;

constexpr SettingRow LOOKS[] = {
    choice("ui.theme", "配色", "整个桌面的取色方案", THEMES),
    choice("player.dock", "播放器停靠", "浮在桌面上，还是收进手机面板的「外设」页", DOCKS),
    choice("player.skin", "播放器外观", "桌面播放器卡片用哪一套皮肤；折叠 / 关闭在卡片右上角", SKINS),
    toggle("ui.show_fps", "显示帧率", "顶栏显示实时帧率"),
    toggle("ui.debug", "调试日志", "把帧统计、连接过程打印到终端"),
};

constexpr SettingRow CLOCK[] = {
    toggle("clock.date", "显示年月日", "时钟里带上 2026-11-20 这样的日期"),
    toggle("clock.weekday", "显示周几", "时钟里带上周五这样的星期"),
    toggle("clock.seconds", "显示秒钟", "时钟精确到秒，刷新更频繁"),
};

constexpr SettingRow DESKTOP[] = {
    toggle("window.maximize_fullscreen", "最大化即全屏",
           "窗口管理器把这个窗口最大化时，切成真全屏（系统菜单栏/任务栏收起来）"),
    number("window.margin", "窗口留边", "窗口与桌面边缘的最小距离", 4, 4, 96, "px"),
    number("window.width", "桌面窗口宽度", "启动时这个窗口的大小，重启客户端生效", 80, 640, 3840, "px", RESTART),
    number("window.height", "桌面窗口高度", "启动时这个窗口的大小，重启客户端生效", 60, 480, 2160, "px", RESTART),
};

constexpr SettingRow MIRROR[] = {
    number("phone.width", "虚拟屏宽度", "手机为桌面创建的显示宽度", 80, 640, 2560, "px", RESTART),
    number("phone.height", "虚拟屏高度", "手机为桌面创建的显示高度", 80, 480, 2560, "px", RESTART),
    number("phone.dpi", "屏幕密度", "数值越大，手机上的界面越大", 20, 120, 480, "dpi", RESTART),
    number("phone.fps", "帧率", "手机端编码帧率", 5, 15, 60, "fps", RESTART),
    number("phone.bitrate", "码率", "越高越清晰，也越吃带宽", 2000000, 2000000, 40000000, "bps", RESTART),
    toggle("phone.standby", "手机上的电脑模式画面", "开：手机自己的屏幕显示电脑模式页；关：手机回到普通桌面"),
    toggle("phone.keep_awake", "保持唤醒", "连接期间不锁屏、不自动息屏"),
};

constexpr SettingRow DEVICES[] = {
    toggle("audio.virtual_sink", "作为系统输出设备",
           "开：系统声音里出现「手机扬声器」，要选中它才有声；关：直接转发整个桌面的声音（默认输出）"),
    number("audio.target_ms", "扬声器缓冲",
           "手机里排队的音频深度：越小越跟手，越大越抗抖动（40 ms 实测零欠载）", 10, 20, 200, "ms"),
    number("audio.volume", "扬声器音量", "只调手机这一路的声音，不动系统音量", 5, 0, 100, "%"),
    number("cam.device", "摄像头设备号", "v4l2loopback 的 /dev/videoN；会议软件里选它就是手机摄像头", 1, 0, 64, ""),
    choice("cam.facing", "用哪颗摄像头", "front 对着自己，back 对着桌子（扫码、拍纸更合适）", FACINGS),
    number("cam.width", "摄像头宽度", "720p 对会议够用；再高只是多占带宽", 160, 320, 1920, "px"),
    number("cam.height", "摄像头高度", "和宽度一起决定画面比例；改完下一次开摄像头生效", 120, 240, 1080, "px"),
    number("cam.fps", "摄像头帧率", "30 是会议软件的常见上限，再高只烧电", 5, 15, 60, "fps"),
    number("cam.bitrate", "摄像头码率", "720p30 用 4 Mbps 就很清楚；暗光噪声大时会超一点", 500000, 1000000, 20000000,
           "bps"),
};

constexpr SettingRow INPUT[] = {
    toggle("input.direct", "直接输入", "走 UDP 直连，不再为每个事件起一次 shell"),
    choice("input.ime", "谁来把按键变成字",
           "local：用电脑的输入法（fcitx5/ibus），上屏后整串给手机；phone：按键直接给手机，用它自己的输入法组词",
           IMES),
    number("input.tap_threshold", "点击/滑动阈值", "手指移动超过这个距离就算滑动", 4, 4, 120, "px"),
    number("input.scroll_step", "滚轮步进", "滚轮一格在手机上是多少像素", 1, 1, 12, "px"),
};

constexpr SettingRow SYNC[] = {
    toggle("clip.sync", "剪贴板互通", "手机上复制的内容直接进电脑剪贴板，反之亦然（剪贴板页也有这个开关）"),
    number("sync.apps_check_secs", "应用列表刷新", "多久检查一次手机上新装/卸载的应用", 10, 10, 300, "s"),
    number("phone.idle_exit_secs", "空闲退出", "没有桌面连接时，手机端服务等待多久后退出", 5, 2, 120, "s", RESTART),
    number("phone.startup_grace_secs", "启动宽限", "服务刚启动时，多久内不触发空闲退出", 5, 5, 120, "s", RESTART),
};

constexpr SettingRow NET[] = {
    toggle("net.framed_video", "分帧视频", "视频连接用 [长度][类型][负载] 分帧，需要手机端同样支持", RESTART),
    number("net.video_port", "视频端口", "H.264 流，手机 → 桌面", 1, 1024, 65535, "", RESTART),
    number("net.control_port", "控制端口", "应用列表、电脑模式画面、剪贴板", 1, 1024, 65535, "", RESTART),
    number("net.input_port", "输入端口", "手机端的点击/滑动监听", 1, 1024, 65535, "", RESTART),
};

constexpr SettingRow AGENT[] = {
    toggle("agent.enabled", "允许外部程序驱动手机", "总开关；关掉后本地 daemon 不启动，agent 命令一律拒绝"),
    number("agent.serve_port", "本地 daemon 端口",
           "只监听 127.0.0.1；MCP 工具层默认连这个端口（改了要重启 daemon）", 1, 1024, 65535, ""),
    toggle("agent.confirm", "不可逆动作要确认", "卸载、清数据、改系统设置、删文件先拿一次 token 才执行"),
    toggle("agent.allow_shell", "允许白名单命令",
           "pm / am / cmd / svc / settings / dumpsys / wm / input；关掉后只剩固定工具"),
    toggle("agent.audit", "记录 agent 调用", "每次调用一行写进 agent.log，可用 --audit-tail 看回来"),
    number("agent.keepalive_secs", "会话心跳间隔", "daemon 每隔这么多秒给手机一次心跳；0 = 不心跳，180 秒后会话自行退出",
           10, 0, 600, "秒"),
};

}  // namespace

const std::array<SettingSection, 9> SETTING_SECTIONS = {{
    {0, LOOKS},
    {1, CLOCK},
    {2, DESKTOP},
    {3, MIRROR},
    {4, DEVICES},
    {5, INPUT},
    {6, SYNC},
    {7, NET},
    {8, AGENT},
}};

const std::array<SettingsTab, 10> SETTINGS_TABS = {{
    {"个性化", 0xE2E7},
    {"日期与时间", 0xE03A},
    {"桌面与窗口", 0xE121},
    {"手机镜像", 0xE167},
    {"外设", 0xE35A},
    {"输入", 0xE284},
    {"同步", 0xE149},
    {"网络", 0xE1AE},
    {"智能体", 0xE1BB},
    {"关于", 0xE0FF},
}};

const SettingRow* setting_row(std::string_view key) {
    for (const SettingSection& section : SETTING_SECTIONS)
        for (const SettingRow& row : section.rows)
            if (row.key == key) return &row;
    return nullptr;
}

SettingEffect after_setting(std::string_view key) {
    const config::Config& now = config::get();
    SettingEffect effect;
    if (key == "ui.theme") effect.palette = palette_index(now.ui_theme);
    if (key == "player.skin") effect.skin = now.player.skin;
    if (key == "player.dock") effect.docked = now.player.dock == "panel";
    const SettingRow* row = setting_row(key);
    if (!row) return effect;
    auto value = now.value_of(key);
    std::string shown = row->kind == SettingKind::Toggle ? (value == "true" ? "开" : "关") : value.value_or("");
    effect.note = fmt::format("已保存：{} = {}", row->label, shown);
    return effect;
}

namespace {

// Sets one key path on a copy of the current configuration and makes it current.
void set_current(std::string_view key, std::string_view value) {
    config::Config copy = config::get().clone();
    size_t dot = key.find('.');
    if (dot != std::string_view::npos) copy.set(key.substr(0, dot), key.substr(dot + 1), value);
    config::make_current(copy);
}

SettingEffect edited(std::string_view key) {
    SettingEffect effect = after_setting(key);
    effect.save = SettingEffect::Save::Key;
    return effect;
}

// Two writes of the same file never interleave their read and rewrite.
std::mutex& file_lock() {
    static std::mutex m;
    return m;
}

// Edit, write at once, and let the note tell how the write went.
SettingEffect written(SettingEffect effect, std::string_view key) {
    effect.note = saved_note(effect.note, save_effect(effect, key));
    return effect;
}

}  // namespace

SettingEffect edit_toggle(std::string_view key) {
    set_current(key, config::get().value_of(key) == "true" ? "false" : "true");
    SettingEffect effect = edited(key);
    effect.standby = key == "phone.standby";
    return effect;
}

SettingEffect edit_nudge(std::string_view key, double delta) {
    const SettingRow* row = setting_row(key);
    if (!row || row->kind != SettingKind::Number) return after_setting(key);
    auto current = config::get().value_of(key);
    set_current(key, config::step_text(current ? std::optional<std::string_view>(*current) : std::nullopt, delta,
                                       row->min, row->max));
    return edited(key);
}

SettingEffect edit_change(std::string_view key, std::string_view value) {
    set_current(key, value);
    return edited(key);
}

SettingEffect edit_reset() {
    config::make_current(config::Config::defaults());
    SettingEffect effect;
    effect.palette = palette_index(config::get().ui_theme);
    effect.standby = true;
    effect.save = SettingEffect::Save::All;
    return effect;
}

Result<void> save_effect(const SettingEffect& effect, std::string_view key) {
    if (effect.save == SettingEffect::Save::None) return {};
    auto path = config::config_path();
    if (!path) return fail("没有设置文件的位置（HOME 没设）");
    std::lock_guard guard(file_lock());
    const config::Config& now = config::get();
    if (effect.save == SettingEffect::Save::All) return config::save_record(*path, now);
    auto value = now.value_of(key);
    if (!value) return {};
    return config::save_key(*path, key, *value);
}

std::optional<std::string> saved_note(const std::optional<std::string>& note, const Result<void>& saved) {
    if (!saved) return fmt::format("设置没有保存：{}", saved.error());
    return note;
}

SettingEffect setting_toggle(std::string_view key) { return written(edit_toggle(key), key); }
SettingEffect setting_nudge(std::string_view key, double delta) { return written(edit_nudge(key, delta), key); }
SettingEffect setting_change(std::string_view key, std::string_view value) {
    return written(edit_change(key, value), key);
}
SettingEffect settings_reset() { return written(edit_reset(), ""); }

uint8_t settings_tab_from(std::optional<std::string_view> value) {
    if (!value) return 0;
    constexpr std::pair<std::string_view, uint8_t> names[] = {
        {"clock", 1}, {"desktop", 2}, {"phone", 3}, {"input", 5}, {"sync", 6}, {"net", 7}, {"agent", 8}, {"about", 9},
    };
    for (const auto& [name, tab] : names)
        if (*value == name) return tab;
    return 0;
}

bool settings_guide_from(std::optional<std::string_view> value) { return value == "1"; }

std::string setting_number_text(const SettingRow& row, std::string_view value) {
    if (row.unit.empty()) return std::string(value);
    if (row.unit == "bps") {
        double bps = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), bps);
        if (ec != std::errc() || p != value.data() + value.size() || !std::isfinite(bps)) bps = 0;
        return fmt::format("{:.0f} Mbps", bps / 1e6);
    }
    return fmt::format("{} {}", value, row.unit);
}
