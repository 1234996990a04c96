#pragma once
// A machine made busy for a benchmark: threads that spin until the scope
// ends, so every core has work queued besides what is measured; and the
// load average, reported with each figure taken on a shared machine.

#include <algorithm>
#include <cstdio>
#include <stop_token>
#include <thread>
#include <vector>

namespace bench {

class Busy {
public:
    // `per_core` spinning threads for each core (0: none).
    explicit Busy(unsigned per_core) {
        const unsigned n = per_core * std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            spinners_.emplace_back([](std::stop_token stop) {
                volatile unsigned long x = 0;
                while (!stop.stop_requested())
                    for (int j = 0; j < 100000; ++j) x = x + 1;
            });
    }

private:
    std::vector<std::jthread> spinners_;
};

// The one-minute load average of /proc/loadavg; -1 when unreadable.
inline double load_average() {
    double load = -1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

}  // namespace bench
