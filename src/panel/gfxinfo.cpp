#include "panel/gfxinfo.hpp"

#include <charconv>
#include <fmt/format.h>

#include "link/adb.hpp"
#include "link/auth.hpp"
#include "base/config.hpp"
#include "base/shell_quote.hpp"
#include "session/rpc.hpp"

namespace gfxinfo {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<uint64_t> number(std::string_view text) {
    text = adb::trim(text);
    size_t start = 0;
    while (start < text.size() && !is_digit(text[start])) ++start;
    size_t end = start;
    while (end < text.size() && is_digit(text[end])) ++end;
    if (start == end) return std::nullopt;
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + end, value);
    if (ec != std::errc{}) return std::nullopt;
    return value;
}

std::optional<FrameStats> parse(std::string_view text) {
    FrameStats s;
    bool found = false;
    struct Percentile {
        std::string_view head;
        float FrameStats::*field;
    };
    static constexpr Percentile percentiles[] = {
        {"50th percentile:", &FrameStats::p50},
        {"90th percentile:", &FrameStats::p90},
        {"95th percentile:", &FrameStats::p95},
        {"99th percentile:", &FrameStats::p99},
    };
    constexpr std::string_view total_head = "Total frames rendered:", jank_head = "Janky frames:";
    for (auto raw : adb::lines(text)) {
        auto line = adb::trim(raw);
        if (line.starts_with(total_head)) {
            s.total = number(line.substr(total_head.size())).value_or(0);
            found = true;
        } else if (line.starts_with(jank_head)) {
            auto rest = line.substr(jank_head.size());
            s.janky = number(rest).value_or(0);
            if (auto open = rest.find('('); open != std::string_view::npos) {
                auto digits = rest.substr(open + 1);
                size_t n = 0;
                while (n < digits.size() && (is_digit(digits[n]) || digits[n] == '.')) ++n;
                float pct = 0;
                auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + n, pct);
                s.jank_pct = (n > 0 && ec == std::errc{} && ptr == digits.data() + n) ? pct : 0.0f;
            }
            found = true;
        } else {
            for (const auto& p : percentiles) {
                if (!line.starts_with(p.head)) continue;
                auto v = number(line.substr(p.head.size()));
                s.*p.field = v ? static_cast<float>(*v) : 0.0f;
                found = true;
                break;
            }
        }
    }
    if (!found) return std::nullopt;
    return s;
}

std::string FrameStats::summary() const {
    if (total == 0) return "还没有帧数据（先让应用动起来）";
    return fmt::format("{} 帧 · 掉帧 {:.1f}% · P50 {:.0f}ms · P90 {:.0f}ms · P99 {:.0f}ms", total, jank_pct, p50, p90,
                       p99);
}

std::optional<std::string> focused_package(std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find_first_of("/{", start);
        auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece.find('.') != std::string_view::npos) {
            auto words = adb::fields(piece);
            if (words.empty()) return std::nullopt;
            return std::string(words.back());
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<FrameStats> perf_sample(const std::string& typed, const std::string& serial) {
    std::string package = typed;
    if (package.empty()) {
        auto focused = focused_package(adb::adb(serial, {"shell", "dumpsys window | grep -m1 mCurrentFocus"}));
        if (!focused) return std::nullopt;
        package = *focused;
    }
    auto host = adb::service_host(serial);
    if (!host.empty()) {
        auto port = static_cast<uint16_t>(config::get().net_control_port + 6);
        if (auto stats = rpc::gfx(host, port, auth::for_phone(serial), package)) return stats;
    }
    // A typed package is the user's text: one quoted word, nothing more.
    return parse(adb::adb(serial, {"shell", "dumpsys gfxinfo " + files::quote(package)}));
}

}  // namespace gfxinfo

namespace rpc {

std::optional<gfxinfo::FrameStats> gfx(const std::string& host, uint16_t port,
                                       const std::optional<std::string>& token, std::string_view package) {
    auto report = gfx_report(host, port, token.value_or(""), package);
    if (!report) return std::nullopt;
    return gfxinfo::parse(*report);
}

}  // namespace rpc
