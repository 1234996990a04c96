#include "base/waits.hpp"

#include <condition_variable>
#include <mutex>

namespace waits {

const Clock& real() {
    static const Clock clock{
        [] { return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now().time_since_epoch()); },
        [](std::stop_token stop, Ms span) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            cv.wait_for(lock, stop, span, [] { return false; });
            return !stop.stop_requested();
        },
    };
    return clock;
}

}  // namespace waits
