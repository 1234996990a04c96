#pragma once
// The clock and the sleep of long waits, injectable so that tests can run a
// 150-second phase in a moment.

#include <chrono>
#include <functional>
#include <stop_token>

namespace waits {

using Ms = std::chrono::milliseconds;

struct Clock {
    // Monotonic milliseconds since some fixed moment.
    std::function<Ms()> now;
    // Sleeps the given time; false when the stop token was triggered first.
    std::function<bool(std::stop_token, Ms)> sleep;
};

// The steady clock and a sleep that wakes as soon as a stop is requested.
const Clock& real();

}  // namespace waits
