#pragma once
// The input-method mode on its own, so the settings can hold it without the
// typing machinery of the session layer.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ime {

// How typed text reaches the phone: composed by the computer's input method
// and sent whole (Local), or keys sent to the phone's own input method (Phone).
struct Mode {
    enum Kind : uint8_t { Local, Phone };
    Kind kind = Local;

    constexpr Mode() = default;
    constexpr Mode(Kind k) : kind(k) {}

    // Accepts "local"/"pc"/"desktop" and "phone"/"remote"/"android", in any
    // ASCII case, with white space and double quotes around them.
    static std::optional<Mode> parse(std::string_view text);
    std::string_view name() const { return kind == Phone ? "phone" : "local"; }

    friend constexpr bool operator==(Mode, Mode) = default;
};

}  // namespace ime
