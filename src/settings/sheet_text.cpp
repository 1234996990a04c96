#include "settings/sheet_text.hpp"

#include <fmt/format.h>

#include "base/palette.hpp"
#include "base/shell_quote.hpp"

namespace fs = std::filesystem;

namespace sheet {

namespace {

constexpr std::string_view SYSTEM_SCRIPT = "/usr/share/android-vorn/agent/vorn-mcp.py";

// How many folders the script is looked for in: the executable's and eight above.
constexpr int SCRIPT_FOLDERS = 9;

std::string trimmed(std::string_view text) {
    const char* blanks = " \t\r\n\f\v";
    auto start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos) return {};
    auto end = text.find_last_not_of(blanks);
    return std::string(text.substr(start, end - start + 1));
}

}  // namespace

std::string choice_label(std::string_view key, std::string_view option) {
    if (key == "ui.theme") {
        for (const ThemePalette& p : THEME_PALETTES)
            if (option == p.name) return p.label;
        return std::string(option);
    }
    if (key == "player.skin") {
        // The skin a key stands for, as the player reads it.
        if (option == "aurora") return "极光";
        if (option == "paper") return "纸";
        if (option == "neon") return "霓虹";
        return "石板";
    }
    if (key == "player.dock") return option == "panel" ? "面板" : "桌面浮层";
    return std::string(option);
}

std::string phone_text(std::string_view serial, std::optional<int32_t> display_id) {
    if (serial.empty()) return "还没有连接";
    return fmt::format("{} · {}", serial, display_id ? fmt::format("显示 {}", *display_id) : "还没有创建虚拟屏");
}

std::string last_check_text(const version::Manifest& record, uint64_t now) {
    if (!record.last_check) return "从未检查";
    return fmt::format("{}（{}）", version::datetime_text(*record.last_check),
                       version::ago_text(record.last_check, now));
}

std::string changelog_current(const version::Manifest& record) {
    if (record.previous)
        return fmt::format("当前 {} · 上一版 {}", record.current.text(), record.previous->text());
    return fmt::format("当前 {}", record.current.text());
}

std::optional<std::string> changelog_latest(const version::Manifest& record) {
    if (!record.latest || record.latest->published.empty()) return std::nullopt;
    std::string notes = trimmed(record.latest->notes);
    return fmt::format("更新源最新 {} · {}{}", record.latest->version.text(), record.latest->published,
                       notes.empty() ? "" : " · " + notes);
}

std::vector<fs::path> mcp_candidates(const fs::path& executable) {
    std::vector<fs::path> out;
    fs::path folder = executable.parent_path();
    for (int i = 0; i < SCRIPT_FOLDERS && !folder.empty(); ++i) {
        out.push_back(folder / "agent" / "vorn-mcp.py");
        out.push_back(folder / "share" / "android-vorn" / "agent" / "vorn-mcp.py");
        if (folder == folder.parent_path()) break;
        folder = folder.parent_path();
    }
    out.emplace_back(SYSTEM_SCRIPT);
    return out;
}

std::string mcp_script(const std::optional<fs::path>& executable) {
    if (!executable) return std::string(SYSTEM_SCRIPT);
    for (const fs::path& candidate : mcp_candidates(*executable)) {
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) continue;
        fs::path canonical = fs::canonical(candidate, ec);
        return ec ? candidate.string() : canonical.string();
    }
    return std::string(SYSTEM_SCRIPT);
}

std::optional<fs::path> running_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

std::vector<std::string> mcp_config(std::string_view script, std::string_view executable, std::string_view serial) {
    return {
        "{",
        "  \"mcpServers\": {",
        "    \"android-vorn\": {",
        fmt::format("      \"command\": \"{}\",", script),
        "      \"env\": {",
        fmt::format("        \"VORN_BIN\": \"{}\",", executable),
        fmt::format("        \"SERIAL\": \"{}\"", serial),
        "      }",
        "    }",
        "  }",
        "}",
    };
}

std::vector<std::string> daemon_lines(uint16_t port) {
    return {fmt::format("vorn-client --serve {:d}", port),
            fmt::format("printf '{{\"command\":\"--screen-info\"}}\\n' | nc 127.0.0.1 {:d}", port)};
}

std::vector<std::string> command_lines() {
    return {"vorn-client --ui-find \"text=设置\" --json", "vorn-client --shell \"pm uninstall com.example\" --dry-run",
            "vorn-client --shell \"pm uninstall com.example\" --confirm <token>"};
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string update_title(bool mandatory) { return mandatory ? "必须更新" : "发现新版本"; }

std::string update_versions(const version::Release& release) {
    return fmt::format("{} → {}{}", version::RUNNING, release.version.text(),
                       release.published.empty() ? "" : fmt::format(" · 发布于 {}", release.published));
}

std::string update_promise(bool mandatory) {
    return mandatory ? "这一版不是可选的：装上之后才能继续用" : "可以先接着用，想装的时候再装";
}

std::optional<std::string> install_label(int route) {
    if (route == 0) return "安装";
    if (route == 1) return "用系统安装器打开";
    return std::nullopt;
}

std::string no_installer_hint(std::string_view package) {
    return fmt::format("这台机器没有安装器：终端里跑 sudo dpkg -i {}", files::shell_word(package));
}

}  // namespace sheet
