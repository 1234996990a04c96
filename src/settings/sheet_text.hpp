#pragma once
// The texts the settings sheet, its About page, the changelog, the agent
// guide and the update sheet show, as pure functions of what they read, so
// the views only place them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/version.hpp"

namespace sheet {

// The button text of one option of a choice row: theme and skin display
// names, the player's dock places, else the option itself.
std::string choice_label(std::string_view key, std::string_view option);

// "{} · 显示 {}", "{} · 还没有创建虚拟屏", or "还没有连接" without a serial.
std::string phone_text(std::string_view serial, std::optional<int32_t> display_id);
// "{}（{}）" of the date and how long ago, or "从未检查".
std::string last_check_text(const version::Manifest& record, uint64_t now);
// "当前 {}" or "当前 {} · 上一版 {}".
std::string changelog_current(const version::Manifest& record);
// "更新源最新 {} · {}{}"; none without a latest release with a published text.
std::optional<std::string> changelog_latest(const version::Manifest& record);

// The MCP bridge script: the first existing regular file among the
// candidates under the executable's folder and up to eight folders above,
// then the system location; that location when none exists or the
// executable is unknown. Canonical when it can be.
std::string mcp_script(const std::optional<std::filesystem::path>& executable);
// Where the candidates are looked for, in order.
std::vector<std::filesystem::path> mcp_candidates(const std::filesystem::path& executable);
// The running program's path; none when the system does not say.
std::optional<std::filesystem::path> running_executable();

// The three code blocks of the guide.
std::vector<std::string> mcp_config(std::string_view script, std::string_view executable, std::string_view serial);
std::vector<std::string> daemon_lines(uint16_t port);
std::vector<std::string> command_lines();
// The copy text of a code block: lines joined by a line feed, none at the end.
std::string joined(const std::vector<std::string>& lines);

// The update sheet.
std::string update_title(bool mandatory);
// "0.2.4 → {}{}" with " · 发布于 {}" when the release says when.
std::string update_versions(const version::Release& release);
std::string update_promise(bool mandatory);
// The install button for the route; none for route 2 (no installer).
std::optional<std::string> install_label(int route);
std::string no_installer_hint(std::string_view package);

}  // namespace sheet
