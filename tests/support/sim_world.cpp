#include "support/sim_world.hpp"

#include "base/config.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <random>
#include <sstream>

namespace simtest {

namespace fs = std::filesystem;

#ifndef VORN_SIM_BIN_DIR
#define VORN_SIM_BIN_DIR ""
#endif

fs::path SimWorld::bin() { return VORN_SIM_BIN_DIR; }

static std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

SimWorld::SimWorld() {
    std::string pattern = (fs::temp_directory_path() / "vorn-sim-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    home_ = pattern;
    if (const char* p = std::getenv("PATH")) old_path_ = p, had_path_ = true;
    if (const char* h = std::getenv("VORN_SIM_HOME")) old_home_ = h, had_home_ = true;
    ::setenv("VORN_SIM_HOME", home_.c_str(), 1);
    std::string path = (home_ / "bin").string() + ":" + old_path_;
    ::setenv("PATH", path.c_str(), 1);
    ctl({"init"});
}

SimWorld::~SimWorld() {
    down();
    std::error_code ec;
    fs::remove_all(home_, ec);
    if (had_path_) ::setenv("PATH", old_path_.c_str(), 1);
    if (had_home_) ::setenv("VORN_SIM_HOME", old_home_.c_str(), 1);
    else ::unsetenv("VORN_SIM_HOME");
}

void SimWorld::down() {
    proc::run({(bin() / "vorn-phone-sim").string(), "down"}, {.timeout = std::chrono::seconds(20)});
}

std::string SimWorld::ctl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {(bin() / "vorn-phone-sim").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = proc::run(argv, {.timeout = std::chrono::seconds(20)});
    EXPECT_TRUE(r.success()) << "vorn-phone-sim " << (args.empty() ? "" : args[0]) << ": " << r.err
                             << r.start_error;
    return r.out;
}

SimPhone SimWorld::add_phone(const std::string& serial, Kind kind, const PhoneOptions& options) {
    std::vector<std::string> args = {"add", serial.empty() ? "-" : serial,
                                     kind == Kind::Wifi ? "--wifi" : "--usb", "--state", options.state};
    if (!options.model.empty()) args.insert(args.end(), {"--model", options.model});
    if (options.apps) args.insert(args.end(), {"--apps", std::to_string(options.apps)});
    if (!options.connected) args.push_back("--disconnected");
    SimPhone phone;
    std::istringstream lines(ctl(args));
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "serial") phone.serial = value;
        else if (key == "folder") phone.dir = value;
        else if (key == "addr") phone.addr = value;
    }
    return phone;
}

void SimWorld::remove_phone(const std::string& serial) { ctl({"remove", serial}); }

proc::Output SimWorld::adb(const std::vector<std::string>& args, const proc::Options& options) const {
    std::vector<std::string> argv = {(home_ / "bin/adb").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto o = options;
    if (o.timeout.count() == 0) o.timeout = std::chrono::seconds(30);
    return proc::run(argv, o);
}

void SimWorld::set(const std::string& serial, const std::string& key, const std::string& value) const {
    ctl({"set", serial, key, value});
}

void SimWorld::clear(const std::string& serial, const std::string& key) const { ctl({"clear", serial, key}); }

fs::path SimWorld::dir_for(const std::string& serial) const {
    std::istringstream rows(read_all(home_ / "devices.tsv"));
    for (std::string row; std::getline(rows, row);) {
        auto tab = row.find('\t');
        if (tab != std::string::npos && row.substr(0, tab) == serial) return home_ / "phones" / row.substr(tab + 1);
    }
    ADD_FAILURE() << "no simulated phone " << serial;
    return {};
}

std::string SimWorld::state(const std::string& serial, const std::string& file) const {
    return read_all(dir_for(serial) / "state" / file);
}

std::optional<std::vector<std::string>> SimWorld::display_row(const std::string& serial, uint32_t source) const {
    std::istringstream rows(state(serial, "displays.tsv"));
    for (std::string row; std::getline(rows, row);) {
        std::vector<std::string> cols;
        std::istringstream f(row);
        for (std::string c; std::getline(f, c, '\t');) cols.push_back(c);
        if (cols.size() >= 7 && cols[0] == std::to_string(source)) return cols;
    }
    return std::nullopt;
}

// One argv per line, written as a JSON array of strings.
static std::vector<std::string> parse_argv(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] != '"') {
            ++i;
            continue;
        }
        std::string word;
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] != '\\') {
                word += line[i];
                continue;
            }
            char e = line[++i];
            if (e == 'n') word += '\n';
            else if (e == 't') word += '\t';
            else if (e == 'r') word += '\r';
            else if (e == 'u') {
                word += char(std::stoi(line.substr(i + 1, 4), nullptr, 16));
                i += 4;
            } else word += e;
        }
        ++i;
        out.push_back(word);
    }
    return out;
}

std::vector<std::vector<std::string>> SimWorld::adb_calls(const std::string& serial) const {
    fs::path file = serial.empty() ? home_ / "adb.log" : dir_for(serial) / "log/adb.log";
    std::vector<std::vector<std::string>> calls;
    std::istringstream lines(read_all(file));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) calls.push_back(parse_argv(line));
    return calls;
}

std::vector<std::string> SimWorld::log_lines(const std::string& serial, const std::string& name) const {
    std::vector<std::string> out;
    std::istringstream lines(read_all(dir_for(serial) / "log" / (name + ".log")));
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
}

std::optional<int> SimWorld::service_pid(const std::string& serial) const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_for(serial) / "run", ec)) {
        const std::string line = read_all(e.path());
        if (line.find("vorn.VornServer") != std::string::npos && line.find("--listen-only") == std::string::npos)
            return std::stoi(e.path().stem().string());
    }
    return std::nullopt;
}

// PATH without any adb but ours: a folder of PATH that holds another adb
// (Debian's adb package, a developer's SDK) is replaced by a mirror in the
// world that links to everything else in it. So "adb cannot start" holds
// whatever the machine has installed.
std::string SimWorld::path_without_other_adb() const {
    std::string result;
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    size_t start = 0, mirrors = 0;
    while (start <= path.size()) {
        size_t colon = path.find(':', start);
        std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        start = colon == std::string::npos ? path.size() + 1 : colon + 1;
        if (dir.empty()) continue;
        std::error_code ec;
        if (fs::path(dir) != home_ / "bin" && ::access((fs::path(dir) / "adb").c_str(), X_OK) == 0) {
            fs::path mirror = home_ / ("host-bin-" + std::to_string(mirrors++));
            fs::create_directories(mirror, ec);
            for (auto& e : fs::directory_iterator(dir, ec))
                if (e.path().filename() != "adb") fs::create_symlink(e.path(), mirror / e.path().filename(), ec);
            dir = mirror.string();
        }
        result += (result.empty() ? "" : ":") + dir;
    }
    return result;
}

void SimWorld::break_adb() {
    std::error_code ec;
    fs::remove(home_ / "bin/adb", ec);
    if (!adb_broken_) path_before_break_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    adb_broken_ = true;
    ::setenv("PATH", path_without_other_adb().c_str(), 1);
}

void SimWorld::restore_adb() {
    std::error_code ec;
    fs::create_symlink(bin() / "adb", home_ / "bin/adb", ec);
    if (adb_broken_) ::setenv("PATH", path_before_break_.c_str(), 1);
    adb_broken_ = false;
}

static bool port_free(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

uint16_t SimWorld::free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

uint16_t SimWorld::free_port_block(int count) {
    // Slots of 64 ports below the kernel's ephemeral range, so dialled
    // connections do not take them. A slot is held with a lock file for the
    // life of the process: tests running side by side never share one, also
    // not through the ports a program derives from its settings (up to the
    // video port + 40) and binds only later.
    constexpr int SLOT = 64, FIRST = 20000, SLOTS = (30000 - FIRST) / SLOT;
    if (count <= SLOT) {
        static std::mutex lock;
        std::lock_guard g(lock);
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vorn-test-ports";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::random_device rd;
        const int first = int(rd() % SLOTS);
        for (int i = 0; i < SLOTS; ++i) {
            const int k = (first + i) % SLOTS;
            const std::string path = (dir / ("slot-" + std::to_string(k))).string();
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                continue;
            }
            const int base = FIRST + k * SLOT;
            bool all = true;
            for (int p = 0; p < SLOT && all; ++p) all = port_free(uint16_t(base + p));
            // Held until the process ends (the descriptor is kept open on purpose).
            if (all) return uint16_t(base);
            ::close(fd);
        }
    }
    std::random_device rd;
    std::mt19937 rng(rd());
    std::uniform_int_distribution<int> pick(FIRST, 30000 - count);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int base = pick(rng);
        bool all = true;
        for (int i = 0; i < count && all; ++i) all = port_free(uint16_t(base + i));
        if (all) return uint16_t(base);
    }
    ADD_FAILURE() << "no block of " << count << " free ports";
    return 0;
}

}  // namespace simtest

namespace simtest {

std::string SimWorld::settings_with_own_ports() {
    const uint16_t base = free_port_block(32);
    std::string text(config::DEFAULT_TEXT);
    const std::pair<const char*, int> ports[] = {
        {"net.control_port", 0}, {"net.video_port", 3}, {"net.input_port", 4}, {"net.back_port", 5}};
    for (const auto& [key, offset] : ports) text = config::patch(text, key, std::to_string(base + offset));
    return text;
}

}  // namespace simtest
