#include "clipboard/notify.hpp"

#include "link/adb.hpp"
#include "clipboard/clip_text.hpp"

namespace notify {
namespace {

constexpr std::string_view RECORD = "NotificationRecord(";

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
    if (line.starts_with("when=")) {
        uint64_t when;
        if (cliptext::parse_unsigned(adb::trim(line.substr(5)), when)) n.when = when;
        return;
    }
    if (auto v = text_field(line, "tickerText=")) {
        n.ticker = *v;
        return;
    }
    if (line.starts_with("tickerText=")) {
        auto rest = adb::trim(line.substr(11));
        if (!rest.empty() && rest != "null") {
            n.ticker = std::string(rest);
            return;
        }
    }
    if (auto v = text_field(line, "android.title=")) {
        n.title = *v;
        return;
    }
    if (auto v = text_field(line, "android.text=")) {
        n.text = *v;
        return;
    }
    if (n.text.empty())
        if (auto v = text_field(line, "android.subText=")) n.text = *v;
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

std::vector<Notice> parse(std::string_view dump) {
    std::vector<Notice> out;
    std::optional<Notice> open;
    for (auto raw : adb::lines(dump)) {
        auto line = adb::trim(raw);
        if (line.starts_with(RECORD)) {
            if (open) out.push_back(std::move(*open));
            open = open_record(line);
            continue;
        }
        if (open) apply(*open, line);
    }
    if (open) out.push_back(std::move(*open));
    return out;
}

std::string Notice::line() const {
    std::string joined = title;
    if (!text.empty() && text != title) joined += joined.empty() ? text : " · " + text;
    if (!joined.empty()) return joined;
    if (!ticker.empty()) return ticker;
    return "（无正文）";
}

std::vector<Notice> poll(const std::string& serial) {
    return parse(adb::adb(serial, {"shell", "dumpsys notification --noredact"}));
}

}  // namespace notify
