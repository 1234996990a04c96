#pragma once
// The phone camera lent to the computer: the camera link (the companion app
// dials the camera port and sends H.264 in bridge records), its writers
// (ffmpeg into a v4l2loopback device, an MP4 segment recorder with a motion
// log, or the raw H.264 file), the loopback device on the computer and the
// companion app's deployment and camera role.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/net.hpp"
#include "base/peers.hpp"
#include "base/proc.hpp"
#include "base/result.hpp"

namespace cam {

inline constexpr const char* PACKAGE = "vorn.cam";
inline constexpr const char* COMPONENT = "vorn.cam/.CamActivity";
inline constexpr const char* LABEL = "VornCam";
inline constexpr uint32_t MAX_RECORD = 8u << 20;

struct Info {
    uint32_t width = 0, height = 0, third = 0, rotation = 0;
    bool operator==(const Info&) const = default;
};

struct Frame {
    std::string picture;
    uint64_t stamp = 0;
    bool flag = false;
};

struct Writer {
    struct Device {
        uint32_t number = 0;
    };
    struct File {};
    struct Record {
        std::string folder;
        uint32_t seconds = 0;
    };
    std::variant<Device, File, Record> kind;
};

// The writer's mode text.
const char* mode_text(const Writer& writer);

struct Stats {
    const char* mode = "—";
    std::string status = "未启动";
    uint64_t frames = 0;
    uint64_t bytes = 0;
    Info info;
    float fps = 0;
    bool running = false;
};

Info decode_info(std::string_view payload);
std::optional<Frame> decode_frame(std::string_view payload);

uint16_t port();
// Listens for the phone's camera link; only peers the rule admits are read.
Result<void> start(uint16_t port, Writer writer, std::optional<uint32_t> rotation, peers::Rule phone);
bool stop();
bool running();
Stats stats();

// ---- the computer's side of the picture path ---------------------------

struct Loopback {
    uint32_t number = 0;
    std::string name;
};
// The first unsigned decimal piece of a video_nr text ("-1,10" gives 10).
std::optional<uint32_t> parse_video_nr(std::string_view text);
std::optional<Loopback> loopback();
bool always_visible();
bool label_is_default();
bool device_busy(uint32_t number);
Result<std::string> probe_consumer(uint32_t number);
// Reloads the module with the label through pkexec.
Result<std::string> rename_loopback(uint32_t number, const std::string& label);

// "transpose=1" for 90, "hflip,vflip" for 180, "transpose=2" for 270 (modulo 360).
std::optional<std::string> rotation_filter(uint32_t rotation);
std::vector<std::string> device_args(uint32_t number, uint32_t rotation);
std::vector<std::string> recorder_args(const std::string& folder, uint32_t seconds);
std::vector<std::string> motion_args(const std::string& folder);
// Starts one ffmpeg writer with a watcher on its standard error.
std::optional<proc::Child> spawn_ffmpeg(const std::vector<std::string>& args);
// Appends one line of writer error output to the shared tail (kept short).
void note_writer_line(std::string_view line);
std::optional<std::string> writer_note();
std::filesystem::path h264_path();

// ---- the companion app -------------------------------------------------

std::filesystem::path apk_path();
bool deployed(const std::string& serial);
// "已安装 VornCam" on success.
Result<std::string> deploy(const std::string& serial);
// Installs the app unless the phone has a current one; the install's error.
Result<void> ensure_deployed(const std::string& serial);

struct Picture {
    uint32_t width = 1280, height = 720, fps = 30, bitrate = 4000000;
};
Picture picture_settings();
int facing_number(std::string_view facing);
// Nothing on success, else the phone's complaint as one line.
std::optional<std::string> launch(const std::string& serial, const std::string& host, uint16_t port,
                                  const std::string& facing, const Picture& picture,
                                  std::optional<uint16_t> mic_port, const std::string& token);
void shutdown(const std::string& serial);

// What the phone kernel offers for USB gadgets (read only).
struct GadgetCaps {
    bool uac2 = false, uvc = false, hid = false, ffs = false, rxrpc = false, sig_force = false;
    std::string gadget_dir;
    std::string selinux;
};
// From the kernel configuration text, the gadget listing and the SELinux mode.
GadgetCaps parse_gadget(std::string_view config, std::string_view gadget_dir, std::string_view selinux);
GadgetCaps gadget_capabilities(const std::string& serial);
// This computer's address on the route to the phone's Wi-Fi address; empty
// when the phone has none or there is no route.
std::string local_address(const std::string& serial);

// ---- features (blocking jobs; a success text or the error) -------------

Result<std::string> start_camera(const std::string& serial);
std::optional<std::string> name_system_camera();
Result<std::string> camera_shot(const std::string& serial, const std::string& output);
Result<std::string> watch_start(const std::string& serial, const std::string& folder);

}  // namespace cam
