// The phone panel over the right edge of the desktop with its tab bar and
// the two tabs it draws inline (notifications, performance); the hardware
// monitor window.

#include <fmt/format.h>

#include "app/view.hpp"
#include "base/helpers.hpp"
#include "gui/theme.hpp"
#include "panel/charts.hpp"
#include "panel/monitor.hpp"
#include "panel/panel_text.hpp"
#include "panel/ui/chart_view.hpp"
#include "panel/ui/panel_pages.hpp"
#include "panel/ui/panel_widgets.hpp"

namespace {

const ThemePalette& P() { return current_palette(); }

constexpr Rgba JANK_RED{0.96f, 0.47f, 0.38f, 1};
constexpr Rgba AMBER{0.96f, 0.74f, 0.36f, 1};
constexpr Rgba BLUE{0.36f, 0.72f, 1.0f, 1};
constexpr Rgba GREEN{0.42f, 0.86f, 0.62f, 1};

constexpr const char* TAB_LABELS[] = {"通知", "健康", "性能", "剪贴板", "工具", "外设", "管控", "任务"};

// The panel's and the monitor's background: a lit rim on translucent themes.
gui::Background panel_background() {
    const auto& p = P();
    if (!p.frosted) return p.surface;
    return gui::linear(3.14159265f, {{0, {0.235f, 0.286f, 0.337f, 1}}, {0.07f, p.surface}, {1, p.surface}});
}

gui::Element text_button(std::string content, float size, Rgba color, gui::Padding padding, Message message) {
    gui::Element b = gui::button(label(std::move(content), size, color));
    b.padding(padding).style(gui::ButtonStyle(gui::style::text_button));
    b.on_press(std::move(message));
    return b;
}

gui::Element fill_space() { return gui::space(gui::fill(), gui::shrink()); }

gui::Element tab_body(const App& app, uint8_t tab) {
    switch (tab) {
        case 1: return health_page(app);
        case 2: return performance_page(app);
        case 3: return view_clipboard_tab(app);
        case 4: return view_tools_tab(app);
        case 5: return view_peripherals_tab(app);
        case 6: return guard_page(app);
        case 7: return view_tasks_tab(app);
        default: return notices_page(app);
    }
}

}  // namespace

gui::Element notices_page(const App& app) {
    const auto& p = P();
    if (app.notices.empty()) {
        gui::Element empty = gui::container(label(app.serial.empty() ? "还没有连接的手机" : "没有通知", 14, p.muted));
        empty.padding(10);
        return empty;
    }
    gui::Children rows;
    const size_t shown = std::min(app.notices.size(), panel_text::NOTICE_ROWS);
    for (size_t i = 0; i < shown; ++i) {
        const auto& n = app.notices[i];
        gui::Element head = gui::row({label(panel_text::short_name(n.package), 12, p.accent), fill_space(),
                                      label(relative_time(n.when), 12, p.muted)});
        head.width(gui::fill());
        gui::Element body = gui::column({head, label(panel_text::notice_text(n), 14, p.text)});
        body.spacing(3).width(gui::fill());
        gui::Element b = gui::button(body);
        b.padding(gui::Padding(6, 8)).width(gui::fill()).style(gui::ButtonStyle(gui::style::text_button));
        b.on_press(Message(msg::OpenNoticeApp{n.package}));
        rows.push_back(b);
    }
    gui::Element list = gui::column(std::move(rows));
    list.spacing(6).width(gui::fill());
    gui::Element padded = gui::container(list);
    padded.padding(2).width(gui::fill());
    return panel_scroll("panel-notices", padded);
}

gui::Element performance_page(const App& app) {
    const auto& p = P();
    gui::Children items;
    gui::Element head = gui::row({label(app.perf_package.empty() ? "前台应用" : "指定应用", 12, p.muted), fill_space(),
                                  text_button("立即采样", 12, p.accent, gui::Padding(2, 6), Message(msg::PerfSample{}))});
    head.width(gui::fill()).align_y(gui::Align::Center);
    items.push_back(head);
    gui::Element input = gui::text_input("perf-package", "包名（留空 = 前台应用）", app.perf_package);
    input.padding(6).size(13).on_input(msg::perf_package_changed_text);
    items.push_back(input);
    if (app.perf_stats) {
        const auto& s = *app.perf_stats;
        items.push_back(label(s.summary(), 13, p.text));
        const auto dials = panel_text::perf_dials(s);
        gui::Element row = gui::row({dial("掉帧 %", dials[0], JANK_RED), dial("P90 ms", dials[1], AMBER),
                                     dial("P99 ms", dials[2], BLUE)});
        row.spacing(4);
        items.push_back(row);
        items.push_back(label("掉帧率走势", 12, p.muted));
        gui::Element trend = chart(charts::Trend{app.perf_samples, JANK_RED, 20});
        trend.width(gui::fill()).height(54);
        items.push_back(trend);
        items.push_back(label(panel_text::verdict(s), 12, p.muted));
    } else {
        items.push_back(label("还没有采样：点「立即采样」，或让应用动起来", 13, p.muted));
    }
    if (!app.notice.empty()) items.push_back(label(app.notice, 12, p.muted));
    gui::Element column = gui::column(std::move(items));
    column.spacing(10).width(gui::fill());
    gui::Element padded = gui::container(column);
    padded.padding(4).width(gui::fill());
    return panel_scroll("panel-performance", padded);
}

gui::Element view_phone_panel(const App& app) {
    if (!app.panel_tab) return gui::space();
    const auto& p = P();
    const uint8_t tab = *app.panel_tab < 8 ? *app.panel_tab : 0;
    const bool notice_centre = app.panel_flag;

    gui::Element title = label(notice_centre ? "消息中心" : "手机", 17, p.text);
    title.font(gui::Font::Bold);
    gui::Element header = gui::row({title, fill_space(),
                                    text_button("×", 17, p.muted, gui::Padding(0, 6), Message(msg::ToggleNoticeCentre{}))});
    header.width(gui::fill()).align_y(gui::Align::Center);

    gui::Children parts{header};
    if (!notice_centre) {
        gui::Children tabs;
        for (uint8_t i = 0; i < 8; ++i) tabs.push_back(panel_tab(TAB_LABELS[i], i, tab));
        gui::Element bar = gui::row(std::move(tabs));
        bar.spacing(2);
        gui::Element scroller = gui::scrollable("panel-tabs", bar);
        scroller.direction(gui::Direction::Horizontal).scrollbar_width(10).width(gui::fill()).height(gui::shrink());
        parts.push_back(scroller);
    }
    gui::Element body = tab_body(app, notice_centre ? 0 : tab);
    body.width(gui::fill()).height(gui::fill());
    parts.push_back(body);

    gui::Element column = gui::column(std::move(parts));
    column.spacing(10).padding(18).width(gui::fill()).height(gui::fill());

    gui::Style look;
    look.background(panel_background());
    look.border = {p.border, 1, gui::Radius(16, 0, 0, 14)};
    gui::Element frame = gui::container(column);
    frame.key("phone-panel");
    frame.width(panel_text::panel_width(app.viewport.first)).height(gui::fill()).style(look);
    // Clicks on the panel never reach the desktop below.
    gui::Element guard = gui::mouse_area(frame);
    guard.on_release(Message(msg::Noop{}));

    gui::Element outer = gui::container(guard);
    outer.width(gui::fill()).height(gui::fill()).align_x(gui::Align::End).padding(gui::Padding(44, 0, 0, 0));
    return outer;
}

gui::Element view_monitor_window(const App& app) {
    if (!app.monitor) return gui::space();
    const auto& p = P();
    const auto& samples = app.monitor->samples;
    const monitor::Figures f = monitor::figures(samples);
    const RectF r = app.monitor_rect();

    gui::Element header = gui::row({label("手机状态", 15, p.text), fill_space(),
                                    text_button("⌗", 14, p.muted, gui::Padding(0, 4), Message(msg::ResetMonitorDock{})),
                                    label(fmt::format("{} 个采样", samples.size()), 12, p.muted), gui::hspace(8),
                                    text_button("×", 17, p.muted, gui::Padding(0, 4), Message(msg::ToggleMonitor{}))});
    header.width(gui::fill()).align_y(gui::Align::Center);

    gui::Children body;
    if (samples.empty()) body.push_back(label(app.serial.empty() ? "还没有连接手机" : "正在等待第一个采样…", 13, p.muted));
    gui::Element dials = gui::row({dial("CPU", f.cpu, BLUE), dial("内存", f.memory_percent, GREEN),
                                   dial("磁盘", f.disk_percent, AMBER)});
    dials.spacing(6);
    body.push_back(dials);

    gui::Element cpu_head = gui::row({label("CPU 使用率", 12, p.muted), fill_space(),
                                      label(fmt::format("{} 核", f.cores), 12, p.muted)});
    cpu_head.width(gui::fill());
    gui::Element cpu_trend = chart(charts::Trend{f.cpu_series, BLUE, 100});
    cpu_trend.width(gui::fill()).height(54);
    gui::Element cpu = gui::column({cpu_head, cpu_trend});
    cpu.spacing(4).width(gui::fill());
    body.push_back(cpu);

    if (f.cores >= 1) {
        gui::Children bars;
        for (const auto& bar : f.core_bars) {
            gui::Style look;
            look.background(bar.hot ? JANK_RED : BLUE);
            gui::Element b = gui::container(gui::space());
            b.width(16).height(bar.height).style(look);
            bars.push_back(b);
        }
        gui::Element row = gui::row(std::move(bars));
        row.spacing(4).align_y(gui::Align::End);
        body.push_back(row);
    }

    gui::Element mem_head = gui::row({label("内存", 12, p.muted), fill_space(), label(f.memory_text, 12, p.muted)});
    mem_head.width(gui::fill());
    gui::Element mem_bar = chart(charts::Meter{GREEN, static_cast<float>(f.memory_percent)});
    mem_bar.width(gui::fill()).height(8);
    gui::Element disk_bar = chart(charts::Meter{AMBER, static_cast<float>(f.disk_percent)});
    disk_bar.width(gui::fill()).height(8);
    gui::Element memory = gui::column({mem_head, mem_bar, label(f.disk_text, 12, p.muted), disk_bar});
    memory.spacing(5).width(gui::fill());
    body.push_back(memory);

    gui::Element temp_head = gui::row({label("温度", 12, p.muted), fill_space(), label(f.temperature_text, 14, p.text)});
    temp_head.width(gui::fill()).align_y(gui::Align::Center);
    gui::Element temp_trend = chart(charts::Trend{f.temperature_series, JANK_RED, 60});
    temp_trend.width(gui::fill()).height(38);
    gui::Element temperature = gui::column({temp_head, temp_trend});
    temperature.spacing(3).width(gui::fill());
    body.push_back(temperature);

    gui::Element foot = gui::row({label(f.gpu_text, 12, p.muted), fill_space(), label(f.uptime_text, 12, p.muted)});
    foot.width(gui::fill());
    body.push_back(foot);

    gui::Element body_column = gui::column(std::move(body));
    body_column.spacing(12).width(gui::fill());
    gui::Element content = gui::column({header, body_column});
    content.spacing(10).width(gui::fill());

    gui::Style look;
    look.background(panel_background());
    look.border = {{1, 1, 1, 0.18f}, 1, gui::Radius(16)};
    look.shadow = {{0, 0, 0, 0.35f}, {0, 6}, 18};
    gui::Element window = gui::container(content);
    window.key("monitor-window");
    window.padding(14).width(monitor::WIDTH).height(r.height).clip().style(look);

    gui::Element placed = gui::container(window);
    placed.width(gui::fill()).height(gui::fill()).padding(gui::Padding(r.y, 0, 0, r.x));
    return placed;
}
