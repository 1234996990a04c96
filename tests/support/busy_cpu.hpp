#pragma once
// A busy machine on demand: threads of the test's own that spin until the
// scope ends, so a test sees the program under the load a user's machine
// has while compiling or encoding.

#include <atomic>
#include <thread>
#include <vector>

namespace busy_cpu {

class Loops {
public:
    explicit Loops(unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                volatile unsigned long n = 0;
                while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
            });
    }
    ~Loops() {
        stop_.store(true);
        for (auto& t : threads_) t.join();
    }
    Loops(const Loops&) = delete;
    Loops& operator=(const Loops&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace busy_cpu
