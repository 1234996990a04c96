#include "media/scan.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>

#include "base/proc.hpp"

namespace scan {

std::vector<std::string> decode(const shot::Picture& picture) {
    if (picture.width == 0 || picture.height == 0) return {};
    std::vector<uint8_t> grey(size_t(picture.width) * picture.height);
    for (size_t i = 0; i < grey.size(); ++i) {
        const uint8_t* p = &picture.rgba[i * 4];
        grey[i] = uint8_t((299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u);
    }
    return read_qr_codes(grey.data(), int(picture.width), int(picture.height));
}

std::vector<std::string> decode_file(const std::filesystem::path& path) {
    auto picture = shot::load(path);
    return picture ? decode(*picture) : std::vector<std::string>{};
}

std::filesystem::path last_scan_path() {
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".android-vorn/last-scan.txt";
}

void remember_scan(const std::string& text) {
    auto path = last_scan_path();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text << '\n';
}

bool copy_to_clipboard(const std::string& text) {
    const std::vector<std::vector<std::string>> tools = {
        {"wl-copy"}, {"xclip", "-selection", "clipboard"}, {"xsel", "--clipboard", "--input"}};
    for (auto& argv : tools)
        if (proc::run(argv, {.input = text}).started) return true;
    return false;
}

}  // namespace scan

Result<std::string> scan_once(const std::string& serial, const scan::CameraShot& camera_shot) {
    auto dir = shot::private_temp();
    if (!dir) return fail("建不了临时目录");
    auto path = *dir / "vorn-scan-gui.png";
    auto taken = camera_shot(serial, path);
    auto texts = taken ? scan::decode_file(path) : std::vector<std::string>{};
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
    if (!taken) return fail(taken.error());
    if (texts.empty()) return fail("画面里没有二维码：让码占满画面、光线亮一点");
    scan::remember_scan(texts.front());
    return texts.front();
}
