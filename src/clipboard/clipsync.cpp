#include "clipboard/clipsync.hpp"

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "link/adb.hpp"
#include "link/auth.hpp"
#include "clipboard/clip.hpp"
#include "clipboard/clip_text.hpp"
#include "base/config.hpp"
#include "base/proc.hpp"
#include "base/text.hpp"
#include "session/rpc.hpp"

namespace clipsync {
namespace {

bool counts(const Text& t) { return t && !cliptext::blank(*t); }

// Any text differs from a remembered none.
bool same(const Text& text, const Text& last) { return text && last && *text == *last; }

uint16_t rpc_port() { return static_cast<uint16_t>(std::min<uint32_t>(config::get().net_control_port + 6u, 65535u)); }

// A clipboard tool waiting on a display that never answers must not hold a job forever.
constexpr std::chrono::seconds TOOL_TIMEOUT{5};

}  // namespace

Step decide(const Text& pc, const Text& phone, const Text& last_pc, const Text& last_phone) {
    const bool pc_counts = counts(pc), phone_counts = counts(phone);
    if (pc_counts && phone_counts) {
        if (*pc == *phone) return {};
        if (!same(phone, last_phone)) return {Step::ToPc, *phone};
        if (!same(pc, last_pc)) return {Step::ToPhone, *pc};
        return {};
    }
    if (pc_counts) {
        if (!last_phone && !same(pc, last_pc)) return {Step::ToPhone, *pc};
        return {};
    }
    if (phone_counts && !same(phone, last_phone)) return {Step::ToPc, *phone};
    return {};
}

Text remembered(const Text& text) { return counts(text) ? text : std::nullopt; }

Step Memory::on_poll(const Text& pc, const Text& phone, const std::function<bool(const Text&)>& claim,
                     bool phone_as_is) {
    Step step;
    if (!claim(phone)) step = decide(pc, phone, last_pc, last_phone);
    if (step.action == Step::ToPc && !phone_as_is) step = {};
    last_pc = remembered(pc);
    last_phone = remembered(phone);
    return step;
}

bool poll_due(Clock::time_point last_start, Clock::time_point now) { return now - last_start > POLL_PERIOD; }

bool flow_running(const Flow& flow, Clock::time_point now) { return now - flow.started < FLOW_SHOWN; }

std::string_view manual_status(const Text& pc, const Text& phone) {
    if (!phone) return pc ? "手机剪贴板是空的" : "两侧剪贴板都是空的";
    if (!pc) return "电脑剪贴板是空的";
    return *pc == *phone ? "两侧剪贴板一致" : "已读取两侧剪贴板";
}

std::string step_status(const Step& step) {
    if (step.action == Step::None) return {};
    auto label = clipkind::label(clipkind::classify(step.text));
    return fmt::format("{}：{}", step.action == Step::ToPc ? "手机 → 电脑" : "电脑 → 手机", label);
}

std::string pc_read_status(const Text& pc) {
    if (!pc) return "电脑剪贴板是空的";
    return fmt::format("电脑剪贴板 {} 字", cliptext::length(*pc));
}

Text phone_clipboard(const std::string& serial) {
    const std::string host = cached_control_host(serial);
    if (host.empty()) return std::nullopt;
    return rpc::clip_bytes(host, rpc_port(), auth::for_phone(serial).value_or(""));
}

bool holdable(std::string_view text) {
    return text.find('\0') == std::string_view::npos && text::lossy_utf8(text) == text;
}

bool write_phone_clipboard(const std::string& serial, const std::string& text) {
    const std::string host = cached_control_host(serial);
    if (!host.empty() && rpc::clip_set(host, rpc_port(), auth::for_phone(serial).value_or(""), text)) return true;
    return clip::write(serial, text);
}

PcClipboard tool_clipboard(Tool tool) {
    std::vector<std::string> get, put;
    switch (tool) {
    case Tool::WlClipboard:
        get = {"wl-paste", "--no-newline", "--type", "text"};
        put = {"wl-copy", "--type", "text/plain;charset=utf-8"};
        break;
    case Tool::Xclip:
        get = {"xclip", "-selection", "clipboard", "-out"};
        put = {"xclip", "-selection", "clipboard", "-in"};
        break;
    case Tool::Xsel:
        get = {"xsel", "--clipboard", "--output"};
        put = {"xsel", "--clipboard", "--input"};
        break;
    }
    PcClipboard pc;
    pc.read = [get]() -> Text {
        auto out = proc::run(get, {.timeout = TOOL_TIMEOUT});
        if (!out.success() || out.out.empty()) return std::nullopt;
        return out.out;
    };
    // The tools hand the selection to a child of their own and return before
    // it owns it: wait (briefly) until a read gives the text back, so a read
    // right after the write never sees the previous owner's text.
    pc.write = [put, get](const std::string& text) {
        if (!proc::run(put, {.input = text, .timeout = TOOL_TIMEOUT}).success()) return false;
        for (int i = 0; i < 100; ++i) {
            auto out = proc::run(get, {.timeout = TOOL_TIMEOUT});
            if (out.success() && out.out == text) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    return pc;
}

std::optional<Tool> pick_tool(bool wayland, bool x11, const std::function<bool(std::string_view)>& installed) {
    if (wayland && installed("wl-paste") && installed("wl-copy")) return Tool::WlClipboard;
    if (x11 && installed("xclip")) return Tool::Xclip;
    if (x11 && installed("xsel")) return Tool::Xsel;
    return std::nullopt;
}

std::optional<PcClipboard> system_clipboard() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    auto tool = pick_tool(set("WAYLAND_DISPLAY"), set("DISPLAY"),
                          [](std::string_view p) { return !proc::which(std::string(p)).empty(); });
    if (!tool) return std::nullopt;
    return tool_clipboard(*tool);
}

std::pair<Text, Text> poll(const std::string& serial, const PcClipboard& pc) {
    Text computer = pc.read ? pc.read() : std::nullopt;
    return {computer, phone_clipboard(serial)};
}

}  // namespace clipsync
