#pragma once
// SMS verification codes: the phone's recent inbox read through its SMS
// content provider, the digit runs of a text scored as codes, the pick of the
// newest message that has one, and typing a code into the phone.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace sms {

struct Message {
    std::string address;  // trimmed
    std::string body;     // as the row gives it
    uint64_t date = 0;    // unix ms; 0 when the row's value is not a number

    friend bool operator==(const Message&, const Message&) = default;
};

// The content query for the inbox since the bound (unix ms), newest first.
std::string inbox_query(uint64_t since_ms);
// One "Row: N address=..., body=..., date=..." line; none for any other line.
std::optional<Message> parse_row(std::string_view line);
// The rows of the query's output in order; the lines after a row up to the
// next one continue its body.
std::vector<Message> parse_rows(std::string_view output);
// The same, none once the output holds more than `most` rows.
std::optional<std::vector<Message>> parse_rows(std::string_view output, size_t most);
// More messages than any inbox gets in a day.
inline constexpr size_t MOST_MESSAGES = 10'000;
// The phone clock's answer to "date +%s%3N"; none when it is not a number.
std::optional<uint64_t> parse_clock(std::string_view output);

// The inbox messages of the last `window`, newest first; empty when the
// phone cannot be read. Blocks on adb.
std::vector<Message> recent(const std::string& serial, std::chrono::seconds window);
// The same, failing with the cause when adb could not start, the query did
// not end in time or its answer was over its bound (the runner's
// `too_long_text`, or more than `MOST_MESSAGES` rows).
Result<std::vector<Message>> read(const std::string& serial, std::chrono::seconds window);

// One code found in a text: its score, the character index of its first
// digit and its digits.
struct Candidate {
    int32_t score = 0;
    size_t position = 0;
    std::string code;

    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The codes in the text that score above 0, best first (earlier first on equal
// scores), each code once at its best place.
std::vector<Candidate> scored(std::string_view text);
// Their codes alone.
std::vector<std::string> candidates(std::string_view text);
// The best code of the first message (in list order) that has one.
std::optional<std::pair<std::string, Message>> best_code(const std::vector<Message>& messages);

// Types an all-digit code into the phone's focused field; anything else is
// not typed. Blocks on adb; the outcome is not reported.
void fill(const std::string& serial, const std::string& code);

}  // namespace sms
