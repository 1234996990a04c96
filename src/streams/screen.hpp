#pragma once
// The phone as a small second screen: a status picture (title, clock, the
// phone's summary, a footer) rendered here and pushed over the control port
// as JPEG or H.264 records; and a probe of a phone stream's throughput.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/net.hpp"
#include "streams/standby.hpp"

class ISVCEncoder;

namespace screen {

struct Dashboard {
    std::string title;
    std::string clock;
    std::vector<std::string> lines;
    std::string footer;
    uint32_t counter = 0;  // bench mode: a block moves with it; 0 draws none
};

using Frame = standby::Image;

// One open status-screen connection.
struct Mirror {
    uint64_t frames = 0;
    uint64_t bytes = 0;
    net::Socket socket;

    // Connects, sends the token and the mode line, and waits for "ok".
    static std::optional<Mirror> open_with(const std::string& host, uint16_t port, std::string_view mode);
    bool push(const Frame& picture);  // JPEG, quality 75
    bool push_encoded(std::string_view bytes);
};

// One openh264 encoder for a whole run.
class Avc {
public:
    Avc(uint32_t width, uint32_t height);
    ~Avc();
    Avc(const Avc&) = delete;
    Avc& operator=(const Avc&) = delete;
    bool ok() const { return enc_ != nullptr; }
    // One access unit in Annex-B form; none on an encoder error.
    std::optional<std::string> encode(const Frame& picture);

private:
    ISVCEncoder* enc_ = nullptr;
    uint32_t width_, height_;
    std::vector<uint8_t> yuv_;
};

struct RunResult {
    uint64_t frames = 0;
    uint64_t bytes = 0;
    std::chrono::milliseconds elapsed{0};
};

// The body lines of the picture, asked at most every 2 s.
using BodyLines = std::function<std::vector<std::string>()>;

// Runs the status screen for the given time; none when the connection (or
// in H.264 mode the encoder) could not be set up.
std::optional<RunResult> stream(const std::string& host, uint16_t port, uint32_t width, uint32_t height,
                                uint64_t seconds, uint32_t fps, bool avc, bool bench, const BodyLines& body);

// The body lines for the first phone that is ready: its summary, then the
// newest photo's name; "没有连接的手机" without one.
std::vector<std::string> phone_lines(const std::function<std::string(const std::string& serial)>& summary,
                                     const std::function<std::optional<std::string>(const std::string& serial)>& newest);

// phone_lines with the phone's health summary and its newest photo.
std::vector<std::string> current_phone_lines();

// "HH:MM:SS" in UTC+8 for seconds since the epoch.
std::string clock_text(int64_t epoch_seconds);
// A body line as drawn: past 26 characters, the first 25 and "…".
std::string fit_line(std::string_view line);

Frame render(uint32_t width, uint32_t height, const Dashboard& dashboard);
Frame render(uint32_t width, uint32_t height, const Dashboard& dashboard, const standby::Font* font);
void draw_text(Frame& picture, const standby::Font& font, uint32_t colour, std::string_view text, bool centred,
               float size, float x, float baseline);

struct Throughput {
    uint64_t average_kbps = 0, peak_kbps = 0, total_bytes = 0;
};
std::optional<Throughput> measure(const std::string& host, uint16_t port, uint64_t seconds);

// The GUI trial's job: its closing text for the tools tab.
std::string trial(const std::string& host, uint16_t control_port, uint64_t seconds, std::optional<std::pair<uint32_t, uint32_t>> shot,
                  const BodyLines& body);

}  // namespace screen
