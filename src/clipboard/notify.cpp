#include "clipboard/notify.hpp"

#include <bit>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "base/text.hpp"
#include "clipboard/clip_text.hpp"
#include "link/adb.hpp"

namespace notify {
namespace {

constexpr std::string_view RECORD = "NotificationRecord(";
constexpr std::string_view WHEN = "when=";
constexpr std::string_view TICKER = "tickerText=";
constexpr std::string_view TITLE = "android.title=";
constexpr std::string_view TEXT = "android.text=";
constexpr std::string_view SUBTEXT = "android.subText=";
const std::vector<std::string> DUMP = {"shell", "dumpsys notification --noredact"};

// A line (trimmed) that opens a record or sets one of its fields; every
// other line leaves the list as it is.
bool shapes_list(std::string_view line) {
    for (std::string_view key : {RECORD, WHEN, TICKER, TITLE, TEXT, SUBTEXT})
        if (line.starts_with(key)) return true;
    return false;
}

uint64_t mix(uint64_t v, uint64_t x) { return (std::rotl(v, 23) ^ x) * 0x9E3779B97F4A7C15ull; }

// The lines that shape the list, and the first and the last piece whatever
// they hold: where the two streams meet those two join into one line.
uint64_t digest_stream(uint64_t v, std::string_view stream) {
    const std::hash<std::string_view> hash;
    size_t start = 0;
    for (bool first = true;; first = false) {
        const size_t nl = stream.find('\n', start);
        const bool last = nl == std::string_view::npos;
        const std::string_view piece = stream.substr(start, last ? std::string_view::npos : nl - start);
        if (first || last || shapes_list(::text::trim(piece))) v = mix(v, hash(piece) + piece.size());
        if (last) return mix(v, 0x6e6f74696365ull);
        start = nl + 1;
    }
}

// A record opened by its first line; none without a package.
std::optional<Notice> open_record(std::string_view line) {
    auto pkg = line.find("pkg=");
    if (pkg == std::string_view::npos) return std::nullopt;
    auto words = adb::fields(line.substr(pkg + 4));
    if (words.empty()) return std::nullopt;
    Notice n;
    n.package = std::string(words[0]);
    if (auto key = line.find("key="); key != std::string_view::npos) {
        auto colon = line.find(':', key + 4);
        if (colon != std::string_view::npos) n.key = std::string(adb::trim(line.substr(key + 4, colon - key - 4)));
    }
    return n;
}

void apply(Notice& n, std::string_view line) {
    if (line.starts_with(WHEN)) {
        uint64_t when;
        if (cliptext::parse_unsigned(adb::trim(line.substr(WHEN.size())), when)) n.when = when;
        return;
    }
    if (auto v = text_field(line, TICKER)) {
        n.ticker = *v;
        return;
    }
    if (line.starts_with(TICKER)) {
        auto rest = adb::trim(line.substr(TICKER.size()));
        if (!rest.empty() && rest != "null") {
            n.ticker = std::string(rest);
            return;
        }
    }
    if (auto v = text_field(line, TITLE)) {
        n.title = *v;
        return;
    }
    if (auto v = text_field(line, TEXT)) {
        n.text = *v;
        return;
    }
    if (n.text.empty())
        if (auto v = text_field(line, SUBTEXT)) n.text = *v;
}

}  // namespace

std::optional<std::string> text_field(std::string_view line, std::string_view key) {
    if (!line.starts_with(key)) return std::nullopt;
    auto rest = line.substr(key.size());
    if (!rest.starts_with("String (")) return std::nullopt;
    rest.remove_prefix(8);
    if (rest.ends_with(')')) rest.remove_suffix(1);
    rest = adb::trim(rest);
    if (rest.empty() || rest == "null") return std::nullopt;
    return std::string(rest);
}

std::vector<Notice> parse(std::string_view dump) { return *parse(dump, SIZE_MAX); }

std::optional<std::vector<Notice>> parse(std::string_view dump, size_t most) {
    std::vector<Notice> out;
    std::optional<Notice> open;
    auto close = [&] {
        if (!open) return true;
        if (out.size() == most) return false;
        out.push_back(std::move(*open));
        open.reset();
        return true;
    };
    // Line by line as the dump lies, with no list of its lines beside it.
    for (size_t from = 0; from < dump.size();) {
        const size_t nl = dump.find('\n', from);
        const auto line = adb::trim(dump.substr(from, nl == std::string_view::npos ? nl : nl - from));
        from = nl == std::string_view::npos ? dump.size() : nl + 1;
        if (line.starts_with(RECORD)) {
            if (!close()) return std::nullopt;
            open = open_record(line);
            continue;
        }
        if (open) apply(*open, line);
    }
    if (!close()) return std::nullopt;
    return out;
}

std::string Notice::line() const {
    std::string joined = title;
    if (!text.empty() && text != title) joined += joined.empty() ? text : " · " + text;
    if (!joined.empty()) return joined;
    if (!ticker.empty()) return ticker;
    return "（无正文）";
}

std::vector<Notice> poll(const std::string& serial) { return read(serial).value_or(std::vector<Notice>()); }

Result<std::vector<Notice>> read(const std::string& serial) {
    proc::Output run = adb::run_whole(serial, DUMP, adb::LISTING_MOST);
    if (!run.started) return fail(fmt::format("跑不了 adb：{}", run.start_error));
    // Cut off in time or at its bound: the cause the runner gave it.
    if (run.timed_out || run.overflowed) return fail(adb::stalls().latest);
    // The answer is held once more as text, never a third time.
    std::string text = ::text::lossy_utf8_per_byte(run.out);
    run.out = std::string();
    if (!run.err.empty()) text += ::text::lossy_utf8_per_byte(run.err);
    auto notices = parse(text, MOST_NOTICES);
    if (!notices) return fail(fmt::format("手机的回答太长：通知超过 {} 条，没有读下去", MOST_NOTICES));
    return std::move(*notices);
}

uint64_t digest(std::string_view out, std::string_view err) {
    const uint64_t v = digest_stream(digest_stream(0x636f756e74ull, out), err);
    return v ? v : 1;
}

Poll poll_changed(const std::string& serial, uint64_t known) {
    // A phone with thousands of notifications dumps megabytes every poll:
    // read into one kept buffer they need no fresh memory after the first.
    static std::mutex lock;
    static std::string out;
    std::lock_guard hold(lock);
    proc::Output run = adb::run_whole(serial, DUMP, adb::LISTING_MOST, &out);
    Poll p;
    // A dump cut off in time or at its bound is no list, never an empty one.
    if (run.timed_out || run.overflowed) {
        p.failed = run.timed_out ? adb::no_answer_text(DUMP) : adb::too_long_text(DUMP, adb::LISTING_MOST);
        out.clear();
        return p;
    }
    // What `adb::adb` would hand over: nothing when adb did not start.
    if (!run.started) {
        out.clear();
        run.err.clear();
    }
    p.digest = digest(out, run.err);
    if (p.digest != known) {
        p.notices = parse(::text::lossy_utf8_per_byte(out) + ::text::lossy_utf8_per_byte(run.err), MOST_NOTICES);
        if (!p.notices) p.failed = fmt::format("手机的回答太长：通知超过 {} 条，没有读下去", MOST_NOTICES);
    }
    // A list that shrank for good does not keep the room of the largest one.
    if (out.capacity() > 4 * out.size() + (size_t(1) << 20)) out.shrink_to_fit();
    return p;
}

}  // namespace notify
