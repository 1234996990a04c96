#pragma once
// A virtual clock and an mDNS browser fed by the test: announcements are
// scheduled at virtual times, and a browse that waits advances the clock
// instead of sleeping, so a 150-second phase passes in a moment.

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/mdns.hpp"
#include "base/waits.hpp"

namespace fake {

class Clock {
public:
    waits::Ms now() const { return waits::Ms(ms_.load()); }
    void advance(waits::Ms d) { ms_ += d.count(); }
    waits::Clock clock() {
        return {[this] { return now(); },
                [this](std::stop_token stop, waits::Ms d) {
                    advance(d);
                    return !stop.stop_requested();
                }};
    }

private:
    std::atomic<int64_t> ms_{1'000'000};
};

class Browser : public mdns::Browser {
public:
    explicit Browser(Clock& clock) : clock_(clock) {}

    // The service appears for browses of `type` from virtual time `at` on
    // (each browse sees it once).
    void announce(std::string type, mdns::Service service, waits::Ms at = waits::Ms(0)) {
        std::lock_guard lock(m_);
        items_.push_back({std::move(type), std::move(service), at});
    }
    // Makes browses of a type fail to start.
    void refuse(std::string type) {
        std::lock_guard lock(m_);
        refused_.push_back(std::move(type));
    }
    int browses() const { return browses_; }

    std::unique_ptr<mdns::Browse> browse(std::string_view type) override {
        std::lock_guard lock(m_);
        if (std::find(refused_.begin(), refused_.end(), type) != refused_.end()) return nullptr;
        ++browses_;
        return std::make_unique<One>(*this, std::string(type));
    }

private:
    struct Item {
        std::string type;
        mdns::Service service;
        waits::Ms at;
    };

    class One : public mdns::Browse {
    public:
        One(Browser& b, std::string type) : b_(b), type_(std::move(type)) {}
        std::optional<mdns::Event> next(std::chrono::milliseconds wait) override {
            const auto until = b_.clock_.now() + wait;
            std::lock_guard lock(b_.m_);
            std::optional<waits::Ms> due;
            for (size_t i = 0; i < b_.items_.size(); ++i) {
                const auto& item = b_.items_[i];
                if (item.type != type_ || std::find(seen_.begin(), seen_.end(), i) != seen_.end()) continue;
                if (item.at <= until && (!due || item.at < *due)) due = item.at;
            }
            for (size_t i = 0; due && i < b_.items_.size(); ++i) {
                const auto& item = b_.items_[i];
                if (item.type != type_ || item.at != *due || std::find(seen_.begin(), seen_.end(), i) != seen_.end())
                    continue;
                seen_.push_back(i);
                if (item.at > b_.clock_.now()) b_.clock_.advance(item.at - b_.clock_.now());
                return mdns::Event{mdns::Event::Kind::Resolved, item.service};
            }
            b_.clock_.advance(wait);
            return std::nullopt;
        }

    private:
        Browser& b_;
        std::string type_;
        std::vector<size_t> seen_;
    };

    Clock& clock_;
    mutable std::mutex m_;
    std::vector<Item> items_;
    std::vector<std::string> refused_;
    std::atomic<int> browses_{0};
};

inline mdns::Service service(std::string name, uint16_t port, std::string ipv4) {
    return {std::move(name), port, {{false, std::move(ipv4)}}};
}

}  // namespace fake
