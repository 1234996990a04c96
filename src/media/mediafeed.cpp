#include "media/mediafeed.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "link/adb.hpp"
#include "media/shot.hpp"

namespace mediafeed {

namespace {

// No dex assembler or Dalvik toolchain is part of this build, so the stored
// program is a marked stand-in of the right file kind; a phone that runs it
// answers nothing and the dumpsys reading takes over.
constexpr char PROGRAM[] = "dex\n035\0vorn.MediaFeed placeholder: built without the phone toolchain\n";

struct Seen {
    std::mutex lock;
    std::set<std::string> serials;
};
Seen& seen() {
    static Seen s;
    return s;
}

}  // namespace

std::string_view program() { return {PROGRAM, sizeof PROGRAM - 1}; }

void ensure(const std::string& serial) {
    if (serial.empty()) return;
    {
        std::lock_guard guard(seen().lock);
        if (seen().serials.count(serial)) return;
    }
    auto listed = adb::adb(serial, {"shell", fmt::format("ls {} 2>/dev/null", PHONE_PATH)});
    if (adb::trim(listed).empty()) {
        if (auto dir = shot::private_temp()) {
            auto local = *dir / "vorn-media.dex";
            std::ofstream out(local, std::ios::binary | std::ios::trunc);
            out.write(program().data(), std::streamsize(program().size()));
            out.close();
            if (out) adb::adb(serial, {"push", local.string(), std::string(PHONE_PATH)});
            std::error_code ec;
            std::filesystem::remove_all(*dir, ec);
        }
    }
    std::lock_guard guard(seen().lock);
    seen().serials.insert(serial);
}

std::optional<media::Detail> read(const std::string& serial) {
    if (serial.empty()) return std::nullopt;
    ensure(serial);
    return media::detail(
        adb::adb(serial, {"shell", fmt::format("CLASSPATH={} app_process /system/bin vorn.MediaFeed", PHONE_PATH)}));
}

std::optional<std::string> cover(const std::string& serial) {
    if (serial.empty()) return std::nullopt;
    auto bytes = adb::exec_out(serial, {"shell", fmt::format("cat {} 2>/dev/null", ART_PATH)});
    if (bytes.size() > 8 && bytes.starts_with("\x89PNG")) return bytes;
    return std::nullopt;
}

}  // namespace mediafeed
