#include "media/mediafeed.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "link/adb.hpp"
#include "media/shot.hpp"

namespace mediafeed {

// The program's bytes and their digest, made from phone/mediafeed when the
// library is built.
namespace stored {
extern const unsigned char BYTES[];
extern const std::size_t SIZE;
extern const char MD5[];
}  // namespace stored

namespace {

struct Seen {
    std::mutex lock;
    std::set<std::string> serials;
};
Seen& seen() {
    static Seen s;
    return s;
}

// Writes the program to a file of a fresh private folder and pushes it.
void push(const std::string& serial) {
    auto dir = shot::private_temp();
    if (!dir) return;
    auto local = *dir / "vorn-media.dex";
    std::ofstream out(local, std::ios::binary | std::ios::trunc);
    out.write(program().data(), std::streamsize(program().size()));
    out.close();
    if (out) adb::adb(serial, {"push", adb::local_operand(local.string()), std::string(PHONE_PATH)});
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
}

}  // namespace

std::string_view program() { return {reinterpret_cast<const char*>(stored::BYTES), stored::SIZE}; }

std::string_view program_md5() { return stored::MD5; }

std::string digest_command() {
    return fmt::format("md5sum {0} 2>/dev/null || toybox md5sum {0} 2>/dev/null", PHONE_PATH);
}

bool is_current(std::string_view digest_output) {
    auto words = adb::fields(digest_output);
    // md5sum and toybox both print the digest in lower case, then the path.
    return !words.empty() && words[0] == program_md5();
}

void ensure(const std::string& serial) {
    if (serial.empty()) return;
    {
        std::lock_guard guard(seen().lock);
        if (seen().serials.count(serial)) return;
    }
    // A file at the path that is not this program (an older one, a broken
    // copy, none at all) is replaced.
    if (!is_current(adb::adb(serial, {"shell", digest_command()}))) push(serial);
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
    auto bytes = adb::exec_out(serial, {"shell", fmt::format("cat {} 2>/dev/null", ART_PATH)}, adb::PICTURE_MOST);
    if (bytes.size() > 8 && bytes.starts_with("\x89PNG")) return bytes;
    return std::nullopt;
}

}  // namespace mediafeed
