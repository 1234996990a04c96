// The fleet panel (one job on several phones), the pairing page shown while
// no phone is current, and the screenshot preview page.

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/helpers.hpp"
#include "base/text.hpp"
#include "link/devices.hpp"
#include "panel/ui/chart_view.hpp"
#include "shell/view_kit.hpp"
#include "shell/views.hpp"

using namespace gui;

namespace views {

std::string device_title(std::string_view first, std::string_view second, std::string_view fallback) {
    first = text::trim(first);
    second = text::trim(second);
    if (!first.empty() && !second.empty()) {
        bool same = first.size() == second.size() &&
                    std::equal(first.begin(), first.end(), second.begin(), [](char a, char b) {
                        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                    });
        return same ? std::string(first) : fmt::format("{} | {}", first, second);
    }
    if (!first.empty()) return std::string(first);
    if (!second.empty()) return std::string(second);
    return std::string(fallback);
}

std::string reach_word(const devices::Seen& seen) {
    switch (seen.reach) {
    case devices::Reach::Ready: return "已连接";
    case devices::Reach::Lan: return "可配对";
    case devices::Reach::Unusable: break;
    }
    return seen.usb ? "未授权" : "未就绪";
}

}  // namespace views

// ---- the fleet panel --------------------------------------------------------------

Element App::fleet_panel() const {
    const auto& t = kit::theme();
    Element head = row({kit::label("多设备", 15, t.text).font(Font::Bold), space(fill(), shrink()),
                        kit::label(fleet.summary(), 12, t.muted), hspace(6),
                        kit::text_button("×", 16, t.muted, ::Message(msg::ToggleFleetPanel{}), Padding(0, 4))});
    head.align_y(Align::Center).width(fill());

    Children devices_rows;
    for (const auto& seen : scan_results) {
        const bool on = fleet_selected.count(seen.serial) > 0;
        Element line = row({kit::label(on ? "✓" : "○", 13, on ? t.accent : t.muted),
                            kit::label(fmt::format("{}  {}", seen.model, seen.serial), 13, t.text), space(fill(), shrink()),
                            kit::label(views::reach_word(seen), 11, t.muted)});
        line.spacing(6).align_y(Align::Center).width(fill());
        Element b = kit::text_button(line, ::Message(msg::FleetSelect{seen.serial}), Padding(3, 6));
        b.width(fill());
        devices_rows.push_back(b);
    }
    if (devices_rows.empty()) devices_rows.push_back(kit::label("没有发现手机（先扫码连接）", 12, t.muted));
    Element device_list = column(std::move(devices_rows));
    device_list.spacing(3).width(fill());

    static const std::pair<const char*, const char*> KINDS[] = {
        {"截图", "shot"}, {"长截图", "long"}, {"读剪贴板", "clip"}, {"装 APK", "apk"}, {"跑宏", "macro"}};
    Children actions;
    for (auto [title, word] : KINDS) actions.push_back(kit::text_button(title, 12, t.accent, ::Message(msg::FleetEnqueue{word}), Padding(2, 8)));
    Element action_row = row(std::move(actions));
    action_row.spacing(4);

    Element path = text_input("fleet-path", "APK 或 .macro 的本地路径", fleet_apk);
    path.on_input(msg::fleet_apk_text).padding(6).size(13).width(fill());

    Children jobs_rows;
    for (size_t k = 0; k < fleet.jobs.size() && k < 10; ++k) {
        const fleet::Job& job = fleet.jobs[fleet.jobs.size() - 1 - k];
        const bool live = !job.state.finished();
        Element line = row({kit::label(one_line(job.label, 24), 12, t.text), space(fill(), shrink()),
                            kit::label(job.state.label(), 11, live ? t.accent : t.muted)});
        line.spacing(6).align_y(Align::Center).width(fill());
        jobs_rows.push_back(line);
    }
    Element job_list = column(std::move(jobs_rows));
    job_list.spacing(2).width(fill());

    Element foot = row({kit::text_button("清理已完成", 11, t.muted, ::Message(msg::FleetClearFinished{}), Padding(1, 4)),
                        space(fill(), shrink()),
                        kit::text_button("继续跑", 11, t.accent, ::Message(msg::FleetNext{}), Padding(1, 4))});
    foot.align_y(Align::Center).width(fill());

    // What the last action asked for ("先填 APK 路径" …) under the path box.
    Children parts{head, device_list, action_row, path};
    if (!notice.empty()) parts.push_back(kit::label(notice, 12, t.muted));
    parts.push_back(job_list);
    parts.push_back(foot);
    Element col = column(std::move(parts));
    col.spacing(8).width(fill());
    Element card = container(col);
    card.padding(12).width(360).style(style::fleet_card());
    Element placed = container(card);
    placed.width(fill()).height(fill()).padding(Padding(54, 0, 0, 14)).align_x(Align::Start).align_y(Align::Start);
    return placed;
}

// ---- the pairing page ------------------------------------------------------------------

namespace {

// In place of the QR code while adb does not answer.
constexpr const char* QR_WITHOUT_ADB = "adb 没有应答，暂时不能扫码配对";

// The line under the code: what the last pairing run said, else why a scan
// cannot pair now (adb silent), else that the page waits for a scan.
Element pairing_status(const std::string& note, const std::string& adb_silent, const ThemePalette& t) {
    if (!note.empty()) return kit::label(note, 14, t.accent);
    if (!adb_silent.empty()) return kit::label(adb_silent, 14, t.accent);
    return kit::label("等待手机扫码…", 14, t.muted);
}

}  // namespace

Element App::pairing_view() const {
    const auto& t = kit::theme();
    Element qr;
    if (pairing_qr_image && pairing_qr_image->valid()) {
        Element picture = image(*pairing_qr_image);
        picture.width(160).height(160);
        Style plate;
        plate.background(Color{1, 1, 1, 1});
        plate.border.radius = Radius(16);
        qr = container(picture);
        qr.padding(12).style(plate);
    } else if (!adb_silent.empty()) {
        // Pairing ends in `adb pair` and `adb connect`: no use waiting for a
        // code while adb itself does not answer.
        qr = kit::label(QR_WITHOUT_ADB, 16, t.text);
    } else {
        qr = kit::label("正在生成二维码…", 16, t.text);
    }
    Style pill_style;
    pill_style.background(t.border);
    pill_style.border.radius = Radius(8);
    Element how = container(kit::label("设置 → 开发者选项 → 无线调试 → 用二维码配对设备", 13, t.text));
    how.padding(Padding(6, 10)).style(pill_style);
    Element usb = kit::label("或用数据线：开发者选项 → USB 调试，手机上点「允许」", 12, t.muted);
    usb.width(300);
    const std::string name = pairing_qr ? pairing_qr->name : std::string();
    const std::string code = pairing_qr ? pairing_qr->code : std::string();
    Element pairing_col = column({kit::label("连接手机", 22, t.text), qr, how, usb,
                                  kit::label(fmt::format("服务名 {}    配对码 {}", name, code), 13, t.text),
                                  pairing_status(pair_note, adb_silent, t)});
    pairing_col.spacing(14).align_x(Align::Center);

    const devices::Hints hints = devices::cached_hints();
    Children known_rows;
    auto known = devices::connectable(registry.known, scan_results, hints);
    for (size_t i = 0; i < known.size() && i < 5; ++i) {
        const auto& [endpoint, record] = known[i];
        Element card_row = row({kit::glyph(kit::LAYERS, 14, t.accent),
                                kit::label(one_line(views::device_title(record.brand, record.label, endpoint), 26), 13, t.text)});
        card_row.spacing(6).align_y(Align::Center);
        Element card = kit::text_button(card_row, ::Message(msg::AttachDevice{endpoint}), Padding(5, 8));
        card.width(fill());
        Element forget = kit::text_button("×", 15, t.muted, ::Message(msg::ForgetDevice{endpoint}), Padding(5, 6));
        Element r = row({card, forget});
        r.spacing(2).width(fill());
        known_rows.push_back(r);
    }
    if (known_rows.empty()) {
        const bool any_live = std::any_of(registry.known.begin(), registry.known.end(), [](const devices::Known& k) { return !k.retired; });
        known_rows.push_back(kit::label(any_live ? "连过的手机现在都不在线" : "还没有连过的手机", 13, t.muted));
    }
    Element known_col = column(std::move(known_rows));
    known_col.spacing(4).width(fill());

    Children nearby_rows;
    for (const auto& seen : scan_results) {
        if (nearby_rows.size() == 5) break;
        bool is_known = std::any_of(registry.known.begin(), registry.known.end(),
                                    [&](const devices::Known& k) { return devices::same_record(k.serial, seen.serial, hints); });
        if (is_known) continue;
        const std::string state = views::reach_word(seen);
        Element mark;
        if (seen.usb) {
            Style badge;
            badge.background(t.border);
            badge.border.radius = Radius(4);
            mark = container(kit::label("USB", 11, t.text));
            mark.padding(Padding(1, 4)).style(badge);
        } else {
            mark = kit::glyph(kit::WIFI, 14, t.accent);
        }
        Element line = row({mark, kit::label(one_line(fmt::format("{}  {}", seen.model.empty() ? seen.serial : seen.model, state), 28),
                                             13, t.text)});
        line.spacing(6).align_y(Align::Center);
        if (seen.reach == devices::Reach::Unusable) {
            Element card = container(line);
            card.padding(Padding(5, 8));
            nearby_rows.push_back(card);
        } else {
            Element b = kit::text_button(line, ::Message(msg::AttachDevice{seen.serial}), Padding(5, 8));
            b.width(fill());
            nearby_rows.push_back(b);
        }
    }
    if (nearby_rows.empty() && !adb_silent.empty()) {
        // A search that cannot end: adb itself does not answer.
        Element words = column({kit::label(adb_silent, 13, t.accent),
                                kit::label("adb 没有应答：结束卡住的 adb（adb kill-server）后会再找", 12, t.muted)});
        words.spacing(2);
        nearby_rows.push_back(words);
    }
    if (nearby_rows.empty()) {
        const bool searching = scan_results.empty() || scan_in_flight || Clock::now() - scan_at < std::chrono::seconds(5);
        Element words = column({kit::label(searching ? "正在搜索…" : "没有发现新的手机", 13, t.text),
                                kit::label(searching ? "扫描 adb 与局域网设备" : "确认手机已开无线调试", 12, t.muted)});
        words.spacing(2);
        // Standing still when not searching: the sweep, its wedge and the
        // blips' flare are drawn only while scanning.
        Element sweep = chart(charts::Radar{pairing_phase, t.accent, t.text, searching});
        sweep.width(54).height(54);
        Element r = row({sweep, words});
        r.spacing(10).align_y(Align::Center);
        nearby_rows.push_back(r);
    }
    Element nearby_col = column(std::move(nearby_rows));
    nearby_col.spacing(4).width(fill());

    Element device_col = column({kit::label("可用设备", 14, t.text), kit::label("连过的手机", 13, t.muted), known_col, vspace(12),
                                 kit::label("附近的手机", 13, t.muted), nearby_col});
    device_col.spacing(6).width(260);
    Element divider = container(space());
    Style line;
    line.background(t.border);
    divider.width(1).height(240).style(line);
    Element inner = row({pairing_col, divider, device_col});
    inner.spacing(26).align_y(Align::Center);
    Style card_style;
    card_style.background(frosted_surface());
    card_style.border = {Color{1, 1, 1, 0.16f}, 1, Radius(20)};
    card_style.shadow = {Color{0, 0, 0, 0.35f}, {0, 16}, 40};
    Element card = container(inner);
    card.padding(28).style(card_style);
    Element col = column({card, kit::label("v0.2.4", 12, t.muted)});
    col.spacing(10).align_x(Align::Center);
    Element page = container(col);
    page.width(fill()).height(fill()).center();
    return surface(page);
}
