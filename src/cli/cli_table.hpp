#pragma once
// The command words of the command line. Only membership counts: a word is a
// command when it equals an entry exactly. The order is the historical one;
// "--screen-close" is listed a second time at the end.

#include <algorithm>
#include <array>
#include <string_view>

inline constexpr std::array<std::string_view, 133> CLI_COMMANDS = {
    "--shot", "--long-shot", "--sms-codes", "--fill-code", "--notifications", "--health",
    "--screen-info", "--launch", "--tap", "--swipe", "--long-press", "--key",
    "--text", "--commit", "--ime-bridge", "--wake", "--ui-text", "--app-kill",
    "--app-clear", "--app-uninstall", "--app-disable", "--app-enable", "--app-apk", "--setting-get",
    "--setting-set", "--svc", "--shell", "--screen-record", "--audit-tail", "--screen-new",
    "--screen-list", "--screen-remove", "--screen-close", "--screen-shot", "--session-keepalive", "--serve",
    "--resolve", "--apps", "--extract-apk", "--forward", "--forward-list", "--forward-remove",
    "--reverse", "--reverse-list", "--reverse-remove", "--clip-get", "--clip-set", "--clip-clear",
    "--ui-dump", "--ui-find", "--ui-target", "--macro-run", "--focus-on", "--focus-off",
    "--focus-state", "--proxy", "--proxy-off", "--scan-newest", "--scan-grab", "--scan-camera",
    "--mirror", "--files", "--viewer-probe", "--files-get", "--storage", "--lan",
    "--discover", "--rpc-stats", "--devices", "--caps", "--appops", "--sms-recent",
    "--watch", "--light", "--tap-watch", "--boot-wait", "--boot-listen", "--light-state",
    "--light-set", "--slit", "--stats", "--logs", "--bandwidth", "--files-cp",
    "--audio", "--audio-volume", "--cam", "--cam-stop", "--cam-deploy", "--cam-shot",
    "--gadget-check", "--pinch", "--swipe-n", "--phone-volume", "--mic-check", "--mic-record",
    "--cam-check", "--cam-rename", "--cam-devices", "--pulse-load", "--mic-install", "--tasks",
    "--workspace", "--handoff", "--handback", "--guard-sample", "--guard-apply", "--guard-restore",
    "--guard-export", "--mic", "--mic-stop", "--meet", "--meet-stop", "--scan-gun",
    "--doc-shot", "--watch-cam", "--files-mv", "--files-put", "--files-mkdir", "--files-rename",
    "--files-rm", "--files-restore", "--mount", "--umount", "--boot", "--version",
    "--update-info", "--update-init", "--update-feed", "--update-check", "--update-download", "--update-mark",
    "--screen-close",
};

inline bool is_command_word(std::string_view word) {
    return std::find(CLI_COMMANDS.begin(), CLI_COMMANDS.end(), word) != CLI_COMMANDS.end();
}
