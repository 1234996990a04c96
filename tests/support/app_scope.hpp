#pragma once
// A record of the application made in a private world: a fresh HOME with its
// own settings, and a PATH on which no `adb` can be found, so that nothing a
// handler starts reaches a real phone or the machine's own tools.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/lifecycle.hpp"
#include "support/session_env.hpp"

namespace app_test {

class Scope {
public:
    explicit Scope(const std::string& settings = "") : settings_(settings) {
        const char* path = std::getenv("PATH");
        old_path_ = path ? path : "";
        const char* data = std::getenv("ANDROID_VORN_DATA");
        old_data_ = data ? std::optional<std::string>(data) : std::nullopt;
        std::filesystem::create_directories(settings_.home() / "empty-bin");
        ::setenv("PATH", (settings_.home() / "empty-bin").c_str(), 1);
        ::setenv("ANDROID_VORN_DATA", (settings_.home() / "data").c_str(), 1);
        // No phone status reader is started by a tick of these tests.
        LAST_STATUS_READ.store(UINT64_MAX);
        PAIR_EPOCH.store(0);
    }
    ~Scope() {
        ::setenv("PATH", old_path_.c_str(), 1);
        if (old_data_) ::setenv("ANDROID_VORN_DATA", old_data_->c_str(), 1);
        else ::unsetenv("ANDROID_VORN_DATA");
    }

    void settings(const std::string& text) { settings_.write(text); }
    const std::filesystem::path& home() const { return settings_.home(); }

    // A record as the program makes it at `now`, with a phone current when a
    // serial is given and the periodic jobs that run adb put far off.
    App make(Instant now, const std::string& serial = "") {
        App app = App::make_default(StartSwitches{}, now);
        app.serial = serial;
        app.cam_app_state = 1;
        app.ime_refreshed_at = now + std::chrono::hours(1);
        return app;
    }

private:
    session_test::SettingsScope settings_;
    std::string old_path_;
    std::optional<std::string> old_data_;
};

// How many items of each kind a task holds.
struct Shape {
    size_t messages = 0, jobs = 0, requests = 0;
    friend bool operator==(const Shape&, const Shape&) = default;
};
inline Shape shape(const Task& t) {
    Shape s;
    for (const auto& item : t.items()) {
        if (std::holds_alternative<Message>(item)) ++s.messages;
        else if (std::holds_alternative<Task::Job>(item)) ++s.jobs;
        else ++s.requests;
    }
    return s;
}
template <class M>
bool holds_message(const Task& t) {
    for (const auto& item : t.items())
        if (auto* m = std::get_if<Message>(&item); m && msg::holds<M>(*m)) return true;
    return false;
}

}  // namespace app_test
