#pragma once
// What every channel of the service shares: the start options, the service's
// own log and the token check.

#include <cstdint>
#include <string>
#include <string_view>

namespace service {

struct Config {
    std::string addr;  // the phone's address; every socket listens there
    uint16_t video_port = 27183, control_port = 27180, rpc_port = 27186, input_port = 27184;
    uint32_t width = 1280, height = 720, dpi = 160, fps = 30, bitrate = 8'000'000;
    std::string token;
    bool framed_video = false;
    std::string mode;  // "", "wait" or "listen-only"
    int32_t display_id = 0;
};

const Config& config();
void set_config(Config c);

// One line of the service's log: printed to standard output (the launch line
// sends it to /data/local/tmp/vorn.log) and kept for the "logs" requests.
void note(std::string_view line);
std::string notes();

// The presented token is the session token and no "refuse" knob names the
// channel. A refusal is noted (without the token).
bool authorised(std::string_view presented, std::string_view channel);

// Reads the "AUTH {}\n" line of a stream or control connection; the command
// line that followed it in the same read, if any, stays in `rest`.
bool read_auth(int fd, std::string_view channel, std::string& rest, int timeout_ms);

}  // namespace service
