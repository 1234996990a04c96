#pragma once
// Per-app screen profiles: the size and density of the display an app is
// opened on, from the [compat] settings section and one built-in row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/config.hpp"
#include "session/apps.hpp"

namespace compat {

struct Profile {
    std::string package;
    std::string note;  // for trace lines
    uint32_t width = 0, height = 0, dpi = 0;
    friend bool operator==(const Profile&, const Profile&) = default;
};

// The text before the first "/", trimmed; the whole component trimmed without one.
std::string package_of(std::string_view component);

// A [compat] value "WxH@dpi", either part optional, for the package; none
// when it cannot be used. Sizes run 240 … 8192, densities 72 … 960.
std::optional<Profile> parse_override(std::string_view package, std::string_view value, const config::Config& settings);

// The [compat] entry for the component's package (keys ignoring ASCII case),
// else the built-in table.
std::optional<Profile> profile_for(std::string_view component, const config::Config& settings);
std::optional<Profile> profile_for(std::string_view component);

// The portrait display asked for the component: its profile, else 1080 × 2340 at 480.
apps::ScreenSize portrait_screen(std::string_view component, const config::Config& settings);
apps::ScreenSize portrait_screen(std::string_view component);

}  // namespace compat
