#pragma once
// The notifications posted on the phone, read from the notification
// service's dump with redaction off and turned into records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace notify {

struct Notice {
    std::string package;
    std::string key;
    std::string title;
    std::string text;    // android.text, else android.subText
    std::string ticker;
    uint64_t when = 0;   // unix ms

    // Title and text joined by " · " (the text only when it differs), else
    // the ticker, else "（无正文）".
    std::string line() const;

    friend bool operator==(const Notice&, const Notice&) = default;
};

// The dump's records in dump order.
std::vector<Notice> parse(std::string_view dump);
// The same, none once the dump holds more than `most` records.
std::optional<std::vector<Notice>> parse(std::string_view dump, size_t most);
// More notifications than a phone keeps (it drops an app's beyond 50).
inline constexpr size_t MOST_NOTICES = 20'000;
// A "key=String (value)" line's value; none for another type, an empty value or "null".
std::optional<std::string> text_field(std::string_view line, std::string_view key);

// `dumpsys notification --noredact` on the phone, parsed; empty when the
// phone cannot be read. Blocks on adb.
std::vector<Notice> poll(const std::string& serial);
// The same, failing with the cause when adb could not start, the dump did
// not end in time or was over its bound (the runner's `too_long_text`, or
// more than `MOST_NOTICES` records).
Result<std::vector<Notice>> read(const std::string& serial);

// A digest of what `parse` makes of `out` followed by `err` (a run's standard
// output and standard error, as they came): only the lines records are made
// of count, so two dumps that make the same list have the same digest. Never 0.
uint64_t digest(std::string_view out, std::string_view err = {});

// One poll of a list that comes whole every few seconds and mostly the same.
struct Poll {
    uint64_t digest = 0;
    // None when the dump makes the list whose digest the caller gave.
    std::optional<std::vector<Notice>> notices;
    // Why no list was read (cut off in time or at its bound); empty otherwise.
    std::string failed;
};
// `poll`, but the dump is parsed only when its digest differs from `known`
// (0: nothing known). The dump is read into storage kept from poll to poll.
Poll poll_changed(const std::string& serial, uint64_t known);

}  // namespace notify
