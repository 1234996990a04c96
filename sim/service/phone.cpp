#include "phone.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace phone {

const fs::path& root() {
    static const fs::path r = [] {
        const char* v = std::getenv("VORN_SIM_PHONE");
        return v && *v ? fs::path(v) : fs::path();
    }();
    return r;
}

fs::path state(std::string_view name) { return root() / "state" / std::string(name); }
fs::path knob_path(std::string_view name) { return root() / "knobs" / std::string(name); }

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

static std::string trim(std::string s) {
    const char* ws = " \t\r\n";
    s.erase(0, s.find_first_not_of(ws));
    s.erase(s.find_last_not_of(ws) + 1);
    return s;
}

std::string read_line(const fs::path& path) {
    auto text = read_file(path).value_or("");
    return trim(text.substr(0, text.find('\n')));
}

bool replace_file(const fs::path& path, std::string_view bytes, unsigned mode) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    auto tmp = path;
    tmp += ".tmp" + std::to_string(::getpid()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) { ::close(fd); ::unlink(tmp.c_str()); return false; }
        done += size_t(n);
    }
    ::fchmod(fd, mode);
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) { ::unlink(tmp.c_str()); return false; }
    return true;
}

void log(std::string_view name, std::string_view record) {
    static std::mutex lock;
    std::string line;
    line.reserve(record.size() + 1);
    for (char c : record) {
        if (c == '\n') line += "\\n";
        else if (c == '\r') line += "\\r";
        else line += c;
    }
    line += '\n';
    std::lock_guard g(lock);
    auto dir = root() / "log";
    std::error_code ec;
    fs::create_directories(dir, ec);
    int fd = ::open((dir / std::string(name)).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write per record keeps lines whole next to the shell stubs' appends.
    [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

long Knob::number(long fallback) const {
    if (value.empty()) return fallback;
    char* end = nullptr;
    long v = std::strtol(value.c_str(), &end, 10);
    return end && *end == 0 ? v : fallback;
}

Knob knob(std::string_view file, const std::vector<std::string>& keys) {
    auto text = read_file(knob_path(file));
    if (!text) return {};
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        auto cut = line.find_first_of(" \t");
        std::string key = line.substr(0, cut);
        std::string value = cut == std::string::npos ? "" : trim(line.substr(cut));
        if (key == "all") return {true, value};
        for (auto& k : keys)
            if (k == key) return {true, value};
    }
    return {};
}

Mapped map_path(std::string_view p) {
    if (p.empty() || p[0] != '/') return {{}, "路径必须以 / 开头"};
    std::string path(p);
    for (std::string_view alias : {"/storage/emulated/0", "/storage/self/primary"}) {
        if (path.compare(0, alias.size(), alias) == 0 &&
            (path.size() == alias.size() || path[alias.size()] == '/'))
            path = "/sdcard" + path.substr(alias.size());
    }
    fs::path rel;
    for (auto& part : fs::path(path).relative_path()) {
        if (part == "..") return {{}, "路径里不能有 .."};
        if (part.empty() || part == ".") continue;
        rel /= part;
    }
    auto base = fs::weakly_canonical(root() / "fs");
    auto host = base / rel;
    // The existing part of the path must stay inside fs/ once links are followed.
    std::error_code ec;
    auto real = fs::weakly_canonical(host, ec);
    if (ec) return {{}, "路径无法解析"};
    auto rs = real.string(), bs = base.string();
    if (rs != bs && rs.compare(0, bs.size() + 1, bs + "/") != 0) return {{}, "路径超出手机存储"};
    return {host, {}};
}

std::string phone_path_of(const fs::path& host) {
    auto base = fs::weakly_canonical(root() / "fs").string();
    auto s = host.string();
    if (s.compare(0, base.size(), base) == 0) s = s.substr(base.size());
    return s.empty() ? "/" : s;
}

std::vector<std::vector<std::string>> rows(std::string_view state_name) {
    std::vector<std::vector<std::string>> out;
    auto text = read_file(state(state_name));
    if (!text) return out;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cols;
        size_t start = 0;
        while (true) {
            auto tab = line.find('\t', start);
            cols.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        out.push_back(std::move(cols));
    }
    return out;
}

std::vector<Package> packages() {
    std::vector<Package> out;
    for (auto& r : rows("packages.tsv")) {
        if (r.empty() || r[0].empty()) continue;
        auto col = [&](size_t i, const char* fallback) { return i < r.size() ? r[i] : std::string(fallback); };
        Package p{col(0, ""), col(1, ""), col(2, "1"), col(3, "1.0"), col(4, "user"), col(6, "-"), col(7, "-")};
        p.enabled = col(5, "1") != "0";
        out.push_back(std::move(p));
    }
    return out;
}

uint64_t now_ms() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
}

uint64_t fnv1a(std::string_view bytes, uint64_t h) {
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace phone
