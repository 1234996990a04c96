#include "shell/compat.hpp"

#include <cctype>
#include <limits>

#include "base/text.hpp"

namespace compat {

namespace {

constexpr std::string_view WECHAT = "com.tencent.mm";
constexpr std::string_view OVERRIDE_NOTE = "配置 [compat] 覆盖";

bool same_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// An optional "+", then decimal digits only, at most 4294967295.
std::optional<uint32_t> decimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

}  // namespace

std::string package_of(std::string_view component) {
    size_t slash = component.find('/');
    return std::string(text::trim(slash == std::string_view::npos ? component : component.substr(0, slash)));
}

std::optional<Profile> parse_override(std::string_view package, std::string_view value, const config::Config& c) {
    value = text::trim(value);
    if (value.empty()) return std::nullopt;
    const bool wechat = same_ascii_case(package, WECHAT);
    uint32_t width = wechat ? 1080 : c.phone_width;
    uint32_t height = wechat ? 2340 : c.phone_height;
    uint32_t dpi = wechat ? 480 : c.phone_dpi;

    std::string_view size_part, dpi_part;
    if (size_t at = value.find('@'); at != std::string_view::npos) {
        size_part = text::trim(value.substr(0, at));
        dpi_part = text::trim(value.substr(at + 1));
    } else if (value.find('x') != std::string_view::npos) {
        size_part = value;
    } else {
        dpi_part = value;
    }
    if (!size_part.empty()) {
        size_t x = size_part.find('x');
        if (x == std::string_view::npos) return std::nullopt;
        auto w = decimal(text::trim(size_part.substr(0, x)));
        auto h = decimal(text::trim(size_part.substr(x + 1)));
        if (!w || !h || *w < 240 || *w > 8192 || *h < 240 || *h > 8192) return std::nullopt;
        width = *w;
        height = *h;
    }
    if (!dpi_part.empty()) {
        auto d = decimal(dpi_part);
        if (!d) return std::nullopt;
        dpi = *d;
    }
    if (dpi < 72 || dpi > 960) return std::nullopt;
    return Profile{std::string(package), std::string(OVERRIDE_NOTE), width, height, dpi};
}

std::optional<Profile> profile_for(std::string_view component, const config::Config& c) {
    const std::string package = package_of(component);
    for (const auto& [key, value] : c.compat) {
        if (!same_ascii_case(key, package)) continue;
        if (auto p = parse_override(package, value, c)) return p;
        break;  // an unusable value ends the search of the section
    }
    if (package == WECHAT)
        return Profile{std::string(WECHAT), "微信锁 480dpi：屏的 dpi 它不认，只能靠像素数决定一屏放多少 dp", 1080, 2340,
                       480};
    return std::nullopt;
}

std::optional<Profile> profile_for(std::string_view component) { return profile_for(component, config::get()); }

apps::ScreenSize portrait_screen(std::string_view component, const config::Config& c) {
    if (auto p = profile_for(component, c)) return {p->width, p->height, p->dpi};
    return {1080, 2340, 480};
}

apps::ScreenSize portrait_screen(std::string_view component) { return portrait_screen(component, config::get()); }

}  // namespace compat
