#include "link/auth.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "link/adb.hpp"
#include "base/storage.hpp"

namespace fs = std::filesystem;

namespace auth {

namespace {

std::string trimmed(std::string_view s) { return std::string(adb::trim(s)); }

// The token is never readable by others, not even for a moment.
bool write_private(const fs::path& path, std::string_view bytes) {
    return storage::replace_private(path, bytes).ok();
}

bool fill_random(unsigned char* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done == size) return true;
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    return urandom.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size)) &&
           urandom.gcount() == static_cast<std::streamsize>(size);
}

std::mutex PER_PHONE_LOCK;
std::map<std::string, std::string>& PER_PHONE() {
    static std::map<std::string, std::string> tokens;
    return tokens;
}

// Service hosts and the phones they lead to.
std::mutex HOSTS_LOCK;
std::map<std::string, std::string, std::less<>>& HOSTS() {
    static std::map<std::string, std::string, std::less<>> hosts;
    return hosts;
}

// An IPv6 literal may come in brackets, as it would before ":port".
std::string_view bare_host(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// When a refused token was last read back from each phone.
std::mutex CHECKED_LOCK;
std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point>& CHECKED() {
    static std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> checked;
    return checked;
}
constexpr std::chrono::seconds RECHECK_AFTER{5};

// One file per phone under a private folder; the serial is spelled so no
// two serials share a name and none can leave the folder ("..", "/").
fs::path phone_token_path(const std::string& serial) {
    std::string name = "s-";
    for (unsigned char c : serial) {
        if (std::isalnum(c) || c == '-' || c == '_') name += char(c);
        else name += fmt::format("%{:02X}", c);
    }
    return token_path().parent_path() / "tokens" / name;
}

std::optional<std::string> read_token(const fs::path& path) {
    storage::keep_private(path);
    // A token is 32 characters: a few KB is plenty, whatever sits there.
    auto w = storage::read_whole(path, 4096);
    if (w.status != storage::Whole::Status::ok) return std::nullopt;
    std::string token = trimmed(w.bytes);
    if (!plain(token)) return std::nullopt;
    return token;
}

void make_private_dir(const fs::path& dir) {
    std::error_code ec;
    if (!dir.parent_path().empty()) fs::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);
}

// Phones whose session file held no token lately: callers asking every
// second for such a phone's token do not run adb every second.
std::mutex ASKED_LOCK;
std::map<std::string, std::chrono::steady_clock::time_point>& ASKED() {
    static std::map<std::string, std::chrono::steady_clock::time_point> asked;
    return asked;
}

}  // namespace

fs::path token_path() {
    const char* home = std::getenv("HOME");
    return home ? fs::path(home) / ".android-vorn" / "session" : fs::path(".android-vorn/session");
}

std::optional<std::string> current() { return read_token(token_path()); }

bool plain(std::string_view token) {
    if (token.empty() || token.size() > 128) return false;
    return std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
               c == '.';
    });
}

void remember(const std::string& token) {
    if (!plain(trimmed(token))) return;
    const fs::path path = token_path();
    make_private_dir(path.parent_path());
    write_private(path, trimmed(token) + "\n");
    storage::keep_private(path);
}

void forget() {
    std::error_code ec;
    fs::remove(token_path(), ec);
    {
        std::lock_guard lock(PER_PHONE_LOCK);
        PER_PHONE().clear();
    }
    std::lock_guard lock(ASKED_LOCK);
    ASKED().clear();
}

std::string new_token() {
    unsigned char bytes[16];
    // A guessable token would let anyone on the network drive the phone.
    if (!fill_random(bytes, sizeof bytes)) throw std::runtime_error("拿不到随机数");
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

std::optional<std::string> resolve(const std::string& serial) {
    const bool file_had_one = current().has_value();
    auto token = for_phone(serial);
    // What reads the token file alone still finds a token there.
    if (token && !file_had_one) remember(*token);
    return token;
}

std::optional<std::string> for_phone(const std::string& serial) {
    if (serial.empty()) return std::nullopt;
    {
        std::lock_guard lock(PER_PHONE_LOCK);
        auto it = PER_PHONE().find(serial);
        if (it != PER_PHONE().end()) return it->second;
    }
    if (auto kept = read_token(phone_token_path(serial))) {
        std::lock_guard lock(PER_PHONE_LOCK);
        PER_PHONE().emplace(serial, *kept);
        return kept;
    }
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(ASKED_LOCK);
        auto it = ASKED().find(serial);
        if (it != ASKED().end() && now - it->second < RECHECK_AFTER) return std::nullopt;
        ASKED()[serial] = now;
    }
    // Booted by a process that kept no file for it: the phone knows.
    auto own = adb::session_token(serial, true);
    if (own) remember_for(serial, *own);
    return own;
}

void remember_for(const std::string& serial, const std::string& token) {
    std::string kept = trimmed(token);
    if (serial.empty() || !plain(kept)) return;
    {
        std::lock_guard lock(PER_PHONE_LOCK);
        auto it = PER_PHONE().find(serial);
        if (it != PER_PHONE().end() && it->second == kept) return;
        PER_PHONE()[serial] = kept;
    }
    const fs::path path = phone_token_path(serial);
    make_private_dir(path.parent_path().parent_path());
    make_private_dir(path.parent_path());
    ::chmod(path.parent_path().c_str(), 0700);
    write_private(path, kept + "\n");
}

std::optional<std::string> after_refusal(const std::string& serial, std::string_view tried) {
    if (serial.empty()) return std::nullopt;
    auto own = adb::session_token(serial, true);
    if (!own || *own == tried) return std::nullopt;
    remember_for(serial, *own);
    return own;
}

void note_host(std::string_view host, const std::string& serial) {
    host = bare_host(host);
    if (host.empty() || serial.empty()) return;
    std::lock_guard lock(HOSTS_LOCK);
    auto it = HOSTS().find(host);
    if (it == HOSTS().end()) HOSTS().emplace(std::string(host), serial);
    else it->second = serial;
}

namespace {
thread_local std::optional<std::string> WORKING_FOR;
}  // namespace

WorkingFor::WorkingFor(std::string serial) : outer_(std::move(WORKING_FOR)) { WORKING_FOR = std::move(serial); }

WorkingFor::~WorkingFor() { WORKING_FOR = std::move(outer_); }

std::optional<std::string> serial_at(std::string_view host) {
    std::lock_guard lock(HOSTS_LOCK);
    auto it = HOSTS().find(bare_host(host));
    if (it == HOSTS().end()) return std::nullopt;
    if (WORKING_FOR) return WORKING_FOR;
    return it->second;
}

std::optional<std::string> for_host(std::string_view host) {
    if (auto serial = serial_at(host)) return for_phone(*serial);
    // Nobody knows which phone answers there: no phone's token goes to it.
    return std::nullopt;
}

std::optional<std::string> checked_for_host(std::string_view host) {
    auto serial = serial_at(host);
    if (!serial) return std::nullopt;
    return for_phone(*serial);
}

std::optional<std::string> after_refusal_at(std::string_view host, std::string_view tried) {
    auto serial = serial_at(host);
    if (!serial) return std::nullopt;
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(CHECKED_LOCK);
        auto& last = CHECKED()[{*serial, std::string(tried)}];
        if (last != std::chrono::steady_clock::time_point{} && now - last < RECHECK_AFTER) return std::nullopt;
        last = now;
    }
    return after_refusal(*serial, tried);
}

}  // namespace auth
