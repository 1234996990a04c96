#include "clipboard/clip.hpp"

#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "link/adb.hpp"
#include "base/shell_quote.hpp"

namespace fs = std::filesystem;

namespace clip {
namespace {

std::mutex INJECTED_LOCK;
std::optional<std::string> INJECTED;

}  // namespace

std::string command(std::string_view verb) {
    // shell-safe(verb): a fixed word, its text quoted by `set_verb`
    return fmt::format("CLASSPATH={} app_process /system/bin {} {}", PHONE_PROGRAM, TOOL_CLASS, verb);
}

std::string set_verb(std::string_view text) { return "set " + files::quote(text); }

std::optional<std::string> judge(std::string_view output) {
    if (output.find("Exception") != std::string_view::npos ||
        output.find("clipboard unavailable") != std::string_view::npos)
        return std::nullopt;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.remove_suffix(1);
    return std::string(output);
}

namespace {

// One tool command, its output bounded; the output and whether it ran well.
Result<std::string> ask(const std::string& serial, std::string_view verb) {
    // An adb that cannot start, or a phone that cannot be reached, is a
    // failure too, not an empty answer.
    auto out = adb::run(serial, {"shell", command(verb)}, MOST_TEXT);
    if (out.overflowed) return fail(fmt::format("手机剪贴板超过 {} MB，太大了，没有读出来", MOST_TEXT >> 20));
    if (!out.started || out.status != 0) return fail("读不到手机剪贴板");
    std::string text = std::move(out.out);
    text += out.err;
    auto judged = judge(text);
    if (!judged) return fail("读不到手机剪贴板");
    return std::move(*judged);
}

}  // namespace

std::optional<std::string> run(const std::string& serial, std::string_view verb) {
    auto r = ask(serial, verb);
    if (!r) return std::nullopt;
    return std::move(*r);
}

Result<std::string> get_text(const std::string& serial) {
    ensure(serial);
    return ask(serial, "get");
}

fs::path developer_build() {
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "") / "android-vorn/server/build/vorn-server.dex";
}

void ensure(const std::string& serial) {
    const fs::path local = developer_build();
    std::error_code ec;
    auto size = fs::file_size(local, ec);
    if (ec) return;
    auto probe = adb::adb(serial, {"shell", fmt::format("stat -c %s {} 2>/dev/null || echo 0", PHONE_PROGRAM)});
    if (adb::trim(probe) != std::to_string(size)) adb::adb(serial, {"push", adb::local_operand(local.string()), std::string(PHONE_PROGRAM)});
}

std::optional<std::string> read(const std::string& serial) {
    ensure(serial);
    auto out = run(serial, "get");
    if (!out || out->empty()) return std::nullopt;
    return out;
}

bool write(const std::string& serial, const std::string& text) {
    ensure(serial);
    return run(serial, set_verb(text)).has_value();
}

bool clear(const std::string& serial) {
    ensure(serial);
    return run(serial, "clear").has_value();
}

bool read_after_write(const std::string& serial, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + READBACK_LIMIT;
    for (;;) {
        ensure(serial);
        auto out = run(serial, "get");
        if (out && !out->empty() && *out == text) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(READBACK_PERIOD);
    }
}

bool write_for_paste(const std::string& serial, const std::string& text) {
    if (!write(serial, text)) return false;
    std::lock_guard guard(INJECTED_LOCK);
    INJECTED = text;
    return true;
}

bool claim_injected(const std::optional<std::string>& phone_text) {
    std::lock_guard guard(INJECTED_LOCK);
    if (!INJECTED || !phone_text || *INJECTED != *phone_text) return false;
    INJECTED.reset();
    return true;
}

}  // namespace clip
