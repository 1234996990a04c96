#include "session/ime.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "link/adb.hpp"
#include "session/apps.hpp"
#include "base/shell_quote.hpp"
#include "session/input.hpp"
#include "session/keymap.hpp"
#include "base/storage.hpp"
#include "base/text.hpp"

namespace ime {

std::atomic<bool> BRIDGE{false};

// ---- composition ----------------------------------------------------------------

void Composition::on_preedit(std::string_view text) {
    if (text.empty()) {
        preedit.reset();
        return;
    }
    preedit = std::string(text);
    pending.clear();
    ready_at.reset();
}

void Composition::on_commit(Instant now) {
    preedit.reset();
    pending.clear();
    ready_at.reset();
    committed_at = now;
}

bool Composition::queue_raw(std::string_view text, Instant now) {
    if (preedit || (committed_at && now - *committed_at < COMMIT_ECHO)) return false;
    pending += text;
    ready_at = now + RAW_DELAY;
    return true;
}

std::optional<std::string> Composition::take_ready(Instant now) {
    if (preedit || !ready_at || now < *ready_at) return std::nullopt;
    ready_at.reset();
    if (pending.empty()) return std::nullopt;
    return std::exchange(pending, {});
}

std::optional<Preedit> Composition::overlay() const {
    if (!preedit) return std::nullopt;
    return Preedit{*preedit};
}

std::optional<Sink::Request> Sink::request(bool already_asked) const {
    if (!active || already_asked) return std::nullopt;
    return Request{caret, preedit};
}

// ---- the bridge -----------------------------------------------------------------

namespace {

// The refusal ("... cannot be selected ...") says "selected" too.
bool selected(const std::string& output) {
    return output.find("selected") != std::string::npos && output.find("cannot be selected") == std::string::npos;
}
bool delivered(const std::string& output) { return output.find("Broadcast completed") != std::string::npos; }

std::optional<std::string> read_saved() {
    auto path = previous_path();
    if (!path) return std::nullopt;
    auto w = storage::read_whole(*path, 4096);
    if (w.status != storage::Whole::Status::ok) return std::nullopt;
    std::string id = std::move(w.bytes);
    size_t begin = id.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::nullopt;
    size_t end = id.find_last_not_of(" \t\r\n");
    return id.substr(begin, end - begin + 1);
}

bool select(const std::string& serial, std::string_view id) {
    return selected(adb::shell(serial, "ime set " + files::quote(id)));
}

}  // namespace

std::optional<std::string> current(const std::string& serial) {
    // An adb failure must not read as an input method id: it would be saved
    // over the user's own and never restored.
    auto out = adb::shell_checked(serial, "settings get secure default_input_method");
    if (!out) return std::nullopt;
    std::string id = out.value();
    size_t begin = id.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::nullopt;
    id = id.substr(begin, id.find_last_not_of(" \t\r\n") - begin + 1);
    if (id == "null" || !apps::plain_word(id)) return std::nullopt;
    return id;
}

bool bridge_ready(const std::string& serial) { return current(serial) == COMPANION; }

bool bridge_enable(const std::string& serial) {
    auto before = current(serial);
    if (before && *before != COMPANION) {
        if (auto path = previous_path()) {
            std::error_code ec;
            std::filesystem::create_directories(path->parent_path(), ec);
            (void)storage::replace_file(*path, *before + "\n");
        }
    }
    (void)adb::shell(serial, fmt::format("ime enable {}", COMPANION));
    bool on = select(serial, COMPANION);
    BRIDGE = on;
    return on;
}

bool bridge_restore(const std::string& serial) {
    BRIDGE = false;
    auto saved = read_saved();
    if (!saved) return false;
    return select(serial, *saved);
}

void refresh_async(std::string serial) {
    try {
        std::thread([serial = std::move(serial)] { BRIDGE = bridge_ready(serial); }).detach();
    } catch (const std::system_error&) {
        // The next refresh tries again.
    }
}

bool cached() { return BRIDGE; }

bool commit(const std::string& serial, std::string_view text) {
    return delivered(adb::shell(serial, commit_command(text)));
}

bool delete_text(const std::string& serial, uint32_t count, bool forward) {
    return delivered(adb::shell(serial, delete_command(count, forward)));
}

std::optional<std::filesystem::path> previous_path() {
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    return std::filesystem::path(home) / ".android-vorn" / "ime-before.txt";
}

std::string base64(std::string_view bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
        for (size_t k = 0; k < 4; ++k) out += k <= n ? ALPHABET[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

std::string commit_command(std::string_view text) {
    // shell-safe(base64(text)): the base64 alphabet has no shell syntax
    return fmt::format("am broadcast -a {} --es b64 {}", "vorn.ime.COMMIT", base64(text));
}

std::string delete_command(uint32_t count, bool forward) {
    return fmt::format("am broadcast -a {} --ei count {:d} {}", "vorn.ime.DELETE", std::max<uint32_t>(count, 1),
                       forward ? "--ez forward true" : "");
}

// ---- typing ---------------------------------------------------------------------

TypePath type_path(std::string_view text) {
    bool printable = false, ascii = true;
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        uint32_t cp = c;
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (n > 1) {
            cp = c & (0x7F >> n);
            for (size_t k = 1; k < n && i + k < text.size(); ++k) cp = cp << 6 | (text[i + k] & 0x3F);
        }
        bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        printable = printable || !control;
        ascii = ascii && !control && cp < 0x7F;
        i += n;
    }
    if (!printable) return TypePath::Ignore;
    return ascii ? TypePath::Ascii : TypePath::Other;
}

std::string trace_line(std::string_view text, std::optional<int32_t> display) {
    return fmt::format("[ime] type \"{}\" → display {}\n", text::escaped(text),
                       display ? std::to_string(*display) : std::string("none"));
}

namespace {

std::mutex NOTE_LOCK;
std::optional<std::string> NOTE;

}  // namespace

std::optional<std::string> type_run(const std::string& serial, std::optional<int32_t> display,
                                    const std::string& run, const PasteWriter& write_for_paste) {
    switch (type_path(run)) {
        case TypePath::Ignore:
            return std::nullopt;
        case TypePath::Ascii:
            adb::inject_blocking(serial, display, "text " + keymap::escape_text(run));
            return std::nullopt;
        case TypePath::Other:
            break;
    }
    if (bridge_ready(serial) && commit(serial, run)) return std::nullopt;
    if (write_for_paste && write_for_paste(serial, run)) {
        adb::inject_shell_blocking(serial, display, keymap::key_line({113, 50}));
        return std::nullopt;
    }
    return fmt::format("输入法：写手机剪贴板失败，「{}」没送进手机", run);
}

void type_text(const std::string& serial, std::optional<int32_t> display, const std::string& text,
               PasteWriter write_for_paste) {
    if (type_path(text) == TypePath::Ignore) return;
    adb::type(serial, display, text,
              [writer = std::move(write_for_paste)](const std::string& serial, std::optional<int32_t> display,
                                                    const std::string& run) {
                  if (auto note = type_run(serial, display, run, writer)) {
                      std::lock_guard lock(NOTE_LOCK);
                      NOTE = std::move(note);
                  }
              });
}

std::optional<std::string> take_note() {
    std::lock_guard lock(NOTE_LOCK);
    return std::exchange(NOTE, std::nullopt);
}

}  // namespace ime
