#include "shell/jobs.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "automation/macro.hpp"
#include "automation/tasks.hpp"
#include "base/config.hpp"
#include "base/helpers.hpp"
#include "base/text.hpp"
#include "clipboard/clip.hpp"
#include "link/adb.hpp"
#include "link/auth.hpp"
#include "media/shot.hpp"
#include "session/apps.hpp"
#include "shell/compat.hpp"
#include "streams/screen.hpp"
#include "streams/standby.hpp"

namespace jobs {

Service Service::find(const std::string& serial) {
    Service s;
    s.serial = serial;
    s.host = adb::service_host(serial);
    s.token = auth::for_phone(serial);
    s.port = config::get().net_control_port;
    return s;
}

namespace {

std::optional<apps::Screen> new_display(const Service& s, const std::string& component, compat::Orientation o) {
    if (o == compat::Orientation::Landscape) return apps::screen_new(s.host, s.port, s.token_view(), component, std::nullopt);
    return apps::screen_new(s.host, s.port, s.token_view(), component, compat::portrait_screen(component));
}

// The phone's physical screen, 1080 × 2400 when it cannot be read.
std::pair<uint32_t, uint32_t> screen_of(const std::string& serial) {
    return adb::physical_size(serial).value_or(std::pair<uint32_t, uint32_t>{1080, 2400});
}

}  // namespace

msg::ScreenReady launch_display(const std::string& serial, const std::string& component,
                                std::optional<compat::Orientation> hint, size_t index) {
    Service s = Service::find(serial);
    if (s.host.empty()) return {compat::Orientation::Landscape, std::nullopt, index, false};
    // The phone is asked every time, even when the hint decides.
    auto answer = apps::orientation(s.host, s.port, s.token_view(), component);
    compat::Orientation o = hint.value_or(answer.value_or(compat::Orientation::Landscape));
    auto screen = new_display(s, component, o);
    if (o == compat::Orientation::Portrait || !screen) return {o, screen, index};
    for (int check = 0; check < 5; ++check) {
        adb::sleep_for(std::chrono::milliseconds(300));
        if (apps::screen_orientation(s.host, s.port, s.token_view(), screen->display) == compat::Orientation::Portrait) {
            if (screen->id != 0) apps::screen_close(s.host, s.port, s.token_view(), screen->id);
            return {compat::Orientation::Portrait, new_display(s, component, compat::Orientation::Portrait), index};
        }
    }
    return {compat::Orientation::Landscape, screen, index};
}

std::optional<apps::Screen> rotate_display(const std::string& serial, const std::string& component,
                                           compat::Orientation target) {
    Service s = Service::find(serial);
    if (s.host.empty()) return std::nullopt;
    return new_display(s, component, target);
}

void close_window_display(const std::string& serial, const std::string& component, std::optional<int32_t> display,
                          uint32_t source) {
    Service s = Service::find(serial);
    if (source != 0 && !s.host.empty() && apps::screen_close(s.host, s.port, s.token_view(), source)) return;
    if (display) adb::clear_display(serial, *display, component);
}

void close_display(const std::string& serial, uint32_t source) {
    Service s = Service::find(serial);
    if (!s.host.empty() && source != 0) apps::screen_close(s.host, s.port, s.token_view(), source);
}

std::vector<msg::RestoredWindow> restore_workspace(const std::string& serial, const workspace::Workspace& snapshot) {
    Service s = Service::find(serial);
    s.token = auth::resolve(serial);
    auto [width, height] = screen_of(serial);
    auto steps = workspace::plan(snapshot, tasks::list(serial));
    std::vector<msg::RestoredWindow> out;
    for (size_t i = 0; i < snapshot.windows.size(); ++i) {
        const auto& w = snapshot.windows[i];
        msg::RestoredWindow r{w.component, w.title, w.orientation, w.x, w.y, w.width, w.height, std::nullopt};
        if (const auto* h = std::get_if<workspace::Handoff>(&steps[i]); h && !s.host.empty()) {
            auto blank = apps::screen_blank(s.host, s.port, s.token_view(), width, height, 480);
            if (blank && tasks::handoff(serial, h->task, blank->display)) r.screen = blank;
        }
        out.push_back(std::move(r));
    }
    return out;
}

Task standby_show_task(std::string serial) {
    if (serial.empty()) return {};
    return Task::perform([serial] { return standby::overlay(serial); }, [](bool) { return Message(msg::Noop{}); });
}

Task standby_off_task(std::string serial) {
    if (serial.empty()) return {};
    return Task::perform(
        [serial] {
            standby::take_down(serial);
            return true;
        },
        [](bool) { return Message(msg::Noop{}); });
}

std::string mirror_test(const std::string& serial, uint64_t seconds) {
    const std::string host = adb::service_host(serial);
    std::optional<std::pair<uint32_t, uint32_t>> size;
    if (!host.empty()) size = shot::capture_size(serial);
    return screen::trial(host, config::get().net_control_port, seconds, size, screen::current_phone_lines);
}

std::string fleet_shot_name(std::string_view prefix, uint64_t now, std::string_view serial) {
    std::string safe(serial);
    for (char& c : safe)
        if (c == '.' || c == ':') c = '_';
    return fmt::format("{}-{}-{}.png", prefix, now, safe);
}

Result<std::string> run_fleet_job(const fleet::Kind& kind, const std::string& serial) {
    using Type = fleet::Kind::Type;
    switch (kind.type) {
        case Type::Screenshot: {
            auto picture = shot::capture(serial);
            if (!picture) return fail("抓不到画面");
            auto saved = shot::save(*picture, fleet_shot_name("fleet-shot", stamp(), serial));
            if (!saved) return fail("保存失败");
            return saved->string();
        }
        case Type::LongScreenshot: {
            auto long_one = shot::long_shot(serial, 4);
            if (!long_one) return fail("长截图失败");
            auto saved = shot::save(long_one->picture, fleet_shot_name("fleet-long", stamp(), serial));
            if (!saved) return fail("保存失败");
            return fmt::format("{} 帧，{} 处未匹配 → {}", long_one->pages, long_one->unmatched, saved->string());
        }
        case Type::InstallApk: {
            std::string out = adb::adb(serial, {"install", "-r", adb::local_operand(kind.path)});
            if (out.find("Success") != std::string::npos) return std::string("已安装");
            return fail(one_line(out, 60));
        }
        case Type::RunMacro: {
            std::ifstream in(kind.path, std::ios::binary);
            if (!in) return fail(fmt::format("读不了脚本：{}", "打不开文件"));
            std::stringstream text;
            text << in.rdbuf();
            if (in.bad()) return fail(fmt::format("读不了脚本：{}", "读取出错"));
            auto steps = macro_tool::parse_script(text.str());
            auto outcomes = macro_tool::replay(serial, steps);
            size_t good = 0;
            std::optional<std::string> first_error;
            for (const auto& o : outcomes) {
                if (!o) ++good;
                else if (!first_error) first_error = *o;
            }
            if (first_error) return fail(fmt::format("{}/{} 步：{}", good, steps.size(), *first_error));
            return fmt::format("{} 步", good);
        }
        case Type::ReadClipboard: {
            auto text = clip::read(serial);
            if (!text || text->empty()) return std::string("剪贴板是空的");
            return fmt::format("{} 字", text::char_count(*text));
        }
    }
    return fail("任务线程没能跑完");
}

}  // namespace jobs
