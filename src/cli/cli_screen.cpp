// The phone as a status screen of the computer for a while, and the probe of
// a phone stream's throughput.

#include "base/config.hpp"
#include "cli/cli_internal.hpp"
#include "link/adb.hpp"
#include "media/shot.hpp"
#include "session/input.hpp"
#include "streams/screen.hpp"

namespace cli {

namespace {

// Operand "WxH", both sides unsigned 32-bit numbers.
std::optional<std::pair<uint32_t, uint32_t>> size_operand(const std::string* text) {
    if (!text) return std::nullopt;
    const size_t x = text->find('x');
    if (x == std::string::npos) return std::nullopt;
    auto w = parse_u32(std::string_view(*text).substr(0, x));
    auto h = parse_u32(std::string_view(*text).substr(x + 1));
    if (!w || !h) return std::nullopt;
    return std::pair{*w, *h};
}

// Half the phone's screen, as a screenshot shows it now.
std::pair<uint32_t, uint32_t> picture_size(const std::string& serial, const Operands& ops) {
    if (auto given = size_operand(ops.at(6))) return *given;
    if (auto size = shot::capture_size(serial)) return {size->first / 2, size->second / 2};
    return {540, 1200};
}

void mirror(const std::string& serial, const Operands& ops) {
    const auto& net = config::get();
    const uint64_t seconds = ops.number<uint64_t>(1, 10, parse_u64);
    const uint32_t fps = ops.number<uint32_t>(2, 8, parse_u32);
    const uint16_t port = ops.number<uint16_t>(3, net.net_control_port, parse_u16);
    const bool avc = ops.at(4) && *ops.at(4) == "avc";
    const bool bench = ops.at(5) && *ops.at(5) == "bench";
    const std::string host = adb::service_host(serial);
    if (host.empty()) {
        err("读不到手机的数据地址（USB 转发或 Wi-Fi）");
        end(1);
    }
    if (adb::is_usb(serial)) input::clear_target();
    else input::set_target(host, net.net_input_port);
    const auto [width, height] = picture_size(serial, ops);
    auto sent = screen::stream(host, port, width, height, seconds, fps, avc, bench, screen::current_phone_lines);
    if (!sent) {
        err("连不上 {}:{} 的 mirror（当前会话的 dex 可能还不支持 mirror）", host, port);
        end(1);
    }
    // Kilobytes rounded half up, in whole numbers so no float decides a tie.
    out("副屏更新 {} 帧 / {} KB（每帧约 {} B），手机 {}x{}", sent->frames, (sent->bytes + 512) / 1024,
        sent->frames ? sent->bytes / sent->frames : 0, width, height);
}

void bandwidth(const std::string& serial, const Operands& ops) {
    const uint64_t seconds = ops.number<uint64_t>(1, 10, parse_u64);
    const uint16_t port = ops.number<uint16_t>(2, config::get().net_video_port, parse_u16);
    const std::string host = adb::service_host(serial);
    if (host.empty()) {
        err("读不到手机的 Wi-Fi 地址");
        end(1);
    }
    auto rate = screen::measure(host, port, seconds);
    if (!rate) {
        err("连不上 {}:{}（会话在跑吗？）", host, port);
        end(1);
    }
    out("{} 秒：平均 {} kbps，峰值 {} kbps，共 {:.1f} MB（{}:{}）", seconds, rate->average_kbps, rate->peak_kbps,
        static_cast<double>(rate->total_bytes) / 1048576.0, host, port);
}

}  // namespace

bool run_screen_command(std::string_view word, const std::string& serial, const Operands& ops) {
    if (word == "--mirror") mirror(serial, ops);
    else if (word == "--bandwidth") bandwidth(serial, ops);
    else return false;
    return true;
}

}  // namespace cli
