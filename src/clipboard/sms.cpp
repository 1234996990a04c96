#include "clipboard/sms.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text.hpp"
#include "link/adb.hpp"
#include "clipboard/clip_text.hpp"

namespace sms {
namespace {

constexpr std::array<std::u32string_view, 10> KEYWORDS = {U"验证码", U"校验码", U"动态码", U"激活码", U"提取码",
                                                          U"验证",   U"code",   U"OTP",    U"PIN",    U"password"};
constexpr std::array<std::u32string_view, 6> PENALTIES = {U"尾号", U"订单", U"余额", U"欠费", U"电话", U"号码"};
constexpr size_t WINDOW = 18;

bool window_has(std::u32string_view window, const auto& words) {
    return std::any_of(words.begin(), words.end(), [&](auto w) { return window.find(w) != window.npos; });
}

uint64_t computer_clock_ms() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

}  // namespace

std::string inbox_query(uint64_t since_ms) {
    return fmt::format(
        "content query --uri content://sms/inbox --projection address:body:date --where \"date>{:d}\" --sort \"date "
        "DESC\"",
        since_ms);
}

std::optional<Message> parse_row(std::string_view line) {
    line = adb::trim(line);
    if (!line.starts_with("Row: ")) return std::nullopt;
    auto rest = line.substr(5);
    auto a = rest.find("address=");
    if (a == std::string_view::npos) return std::nullopt;
    auto b = rest.find(", body=", a);
    if (b == std::string_view::npos) return std::nullopt;
    auto d = rest.rfind(", date=");
    if (d == std::string_view::npos || d < b + 7) return std::nullopt;
    Message m;
    m.address = std::string(adb::trim(rest.substr(a + 8, b - (a + 8))));
    m.body = std::string(rest.substr(b + 7, d - (b + 7)));
    if (!cliptext::parse_unsigned(adb::trim(rest.substr(d + 7)), m.date)) m.date = 0;
    return m;
}

std::vector<Message> parse_rows(std::string_view output) { return *parse_rows(output, SIZE_MAX); }

std::optional<std::vector<Message>> parse_rows(std::string_view output, size_t most) {
    // A body may hold line feeds: the lines up to the next row are its own,
    // or a code sent under a heading line would be lost with its message.
    // One row is held at a time, beside the messages made so far.
    std::vector<Message> out;
    std::optional<std::string> row;
    auto close = [&] {
        if (!row) return true;
        auto m = parse_row(*row);
        row.reset();
        if (!m) return true;
        if (out.size() == most) return false;
        out.push_back(std::move(*m));
        return true;
    };
    for (size_t from = 0; from < output.size();) {
        const size_t nl = output.find('\n', from);
        std::string_view line = output.substr(from, nl == std::string_view::npos ? nl : nl - from);
        from = nl == std::string_view::npos ? output.size() : nl + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (adb::trim(line).starts_with("Row: ")) {
            if (!close()) return std::nullopt;
            row.emplace(line);
        } else if (row) {
            row->append("\n").append(line);
        }
    }
    if (!close()) return std::nullopt;
    return out;
}

std::optional<uint64_t> parse_clock(std::string_view output) {
    uint64_t ms = 0;
    if (!cliptext::parse_unsigned(adb::trim(output), ms)) return std::nullopt;
    return ms;
}

std::vector<Message> recent(const std::string& serial, std::chrono::seconds window) {
    return read(serial, window).value_or(std::vector<Message>());
}

Result<std::vector<Message>> read(const std::string& serial, std::chrono::seconds window) {
    const uint64_t now = parse_clock(adb::adb(serial, {"shell", "date +%s%3N"})).value_or(computer_clock_ms());
    const uint64_t span = static_cast<uint64_t>(std::max<int64_t>(window.count(), 0)) * 1000;
    const uint64_t since = span > now ? 0 : now - span;
    const std::vector<std::string> args{"shell", inbox_query(since)};
    proc::Output run = adb::run_whole(serial, args, adb::LISTING_MOST);
    if (!run.started) return fail(fmt::format("跑不了 adb：{}", run.start_error));
    // Cut off in time or at its bound: the cause the runner gave it.
    if (run.timed_out || run.overflowed) return fail(adb::stalls().latest);
    // The answer is held once more as text, never a third time.
    std::string said = text::lossy_utf8_per_byte(run.out);
    run.out = std::string();
    if (!run.err.empty()) said += text::lossy_utf8_per_byte(run.err);
    auto messages = parse_rows(said, MOST_MESSAGES);
    if (!messages) return fail(fmt::format("手机的回答太长：短信超过 {} 条，没有读下去", MOST_MESSAGES));
    return std::move(*messages);
}

std::vector<Candidate> scored(std::string_view text) {
    const auto chars = cliptext::decode(text);
    std::vector<Candidate> found;
    for (size_t i = 0; i < chars.size();) {
        if (!cliptext::is_ascii_digit(chars[i])) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < chars.size() && cliptext::is_ascii_digit(chars[i])) ++i;
        size_t len = i - start;
        if (len < 4 || len > 8) continue;
        if (start > 0 && cliptext::is_ascii_letter(chars[start - 1])) continue;
        if (i < chars.size() && cliptext::is_ascii_letter(chars[i])) continue;
        size_t from = start > WINDOW ? start - WINDOW : 0;
        std::u32string_view window(chars.data() + from, start - from);
        int32_t score = (window_has(window, KEYWORDS) ? 5 : 0) - (window_has(window, PENALTIES) ? 6 : 0);
        score += len == 6 ? 3 : len == 4 ? 1 : 0;
        if (score > 0)
            found.push_back({score, start, cliptext::encode(std::u32string_view(chars.data() + start, len))});
    }
    std::stable_sort(found.begin(), found.end(), [](const Candidate& x, const Candidate& y) {
        return x.score != y.score ? x.score > y.score : x.position < y.position;
    });
    std::vector<Candidate> kept;
    for (auto& c : found)
        if (std::none_of(kept.begin(), kept.end(), [&](const Candidate& k) { return k.code == c.code; }))
            kept.push_back(std::move(c));
    return kept;
}

std::vector<std::string> candidates(std::string_view text) {
    std::vector<std::string> codes;
    for (auto& c : scored(text)) codes.push_back(std::move(c.code));
    return codes;
}

std::optional<std::pair<std::string, Message>> best_code(const std::vector<Message>& messages) {
    for (const auto& m : messages) {
        auto codes = candidates(m.body);
        if (!codes.empty()) return std::pair{codes.front(), m};
    }
    return std::nullopt;
}

void fill(const std::string& serial, const std::string& code) {
    if (code.empty() || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
    // shell-safe(code): digits only, checked above
    adb::adb(serial, {"shell", "input text " + code});
}

}  // namespace sms
