#include "sim.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace sim {

std::optional<std::string> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

std::string read_text(const fs::path& path, std::string_view fallback) {
    auto text = read_file(path);
    return text ? trim(*text) : std::string(fallback);
}

bool write_file(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fs::path tmp = path;
    tmp += ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += size_t(n);
    }
    ::close(fd);
    return ::rename(tmp.c_str(), path.c_str()) == 0;
}

void append_line(const fs::path& path, std::string_view line) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string record(line);
    record += '\n';
    // One write per record keeps concurrent writers' lines whole.
    ssize_t n = ::write(fd, record.data(), record.size());
    (void)n;
    ::close(fd);
}

std::string trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return std::string(text.substr(b, e - b));
}

std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(sep, start);
        if (pos == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

std::vector<std::string> split_ws(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!cur.empty()) out.push_back(std::move(cur)), cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t pos = text.find('\n', start);
        if (pos == std::string_view::npos) pos = text.size();
        std::string line(text.substr(start, pos - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
        start = pos + 1;
    }
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

KeyValues read_kv(const fs::path& path) {
    KeyValues kv;
    auto text = read_file(path);
    if (!text) return kv;
    for (auto& line : lines_of(*text)) {
        auto eq = line.find('=');
        if (line.empty() || eq == std::string::npos) continue;
        kv.emplace_back(line.substr(0, eq), unescape_field(line.substr(eq + 1)));
    }
    return kv;
}

std::optional<std::string> kv_get(const KeyValues& kv, std::string_view key) {
    for (auto& [k, v] : kv)
        if (k == key) return v;
    return std::nullopt;
}

void kv_set(KeyValues& kv, const std::string& key, const std::string& value) {
    for (auto& [k, v] : kv)
        if (k == key) {
            v = value;
            return;
        }
    kv.emplace_back(key, value);
}

bool kv_erase(KeyValues& kv, std::string_view key) {
    for (auto it = kv.begin(); it != kv.end(); ++it)
        if (it->first == key) {
            kv.erase(it);
            return true;
        }
    return false;
}

bool write_kv(const fs::path& path, const KeyValues& kv) {
    std::string text;
    for (auto& [k, v] : kv) text += k + "=" + escape_field(v) + "\n";
    return write_file(path, text);
}

std::string escape_field(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string unescape_field(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char n = text[++i];
        switch (n) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: out += '\\', out += n;
        }
    }
    return out;
}

std::vector<std::vector<std::string>> read_tsv(const fs::path& path) {
    std::vector<std::vector<std::string>> rows;
    auto text = read_file(path);
    if (!text) return rows;
    for (auto& line : lines_of(*text)) {
        if (trim(line).empty() || line[0] == '#') continue;
        auto fields = split(line, '\t');
        for (auto& f : fields) f = unescape_field(f);
        rows.push_back(std::move(fields));
    }
    return rows;
}

bool write_tsv(const fs::path& path, const std::vector<std::vector<std::string>>& rows) {
    std::string text;
    for (auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i) text += '\t';
            text += escape_field(row[i]);
        }
        text += '\n';
    }
    return write_file(path, text);
}

std::string json_quote(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

std::string json_array(const std::vector<std::string>& words) {
    std::string out = "[";
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) out += ",";
        out += json_quote(words[i]);
    }
    return out + "]";
}

std::optional<std::vector<std::string>> parse_json_array(std::string_view t) {
    std::vector<std::string> out;
    size_t i = 0;
    auto skip = [&] {
        while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    };
    skip();
    if (i >= t.size() || t[i++] != '[') return std::nullopt;
    skip();
    if (i < t.size() && t[i] == ']') return out;
    for (;;) {
        skip();
        if (i >= t.size() || t[i++] != '"') return std::nullopt;
        std::string word;
        while (i < t.size() && t[i] != '"') {
            char c = t[i++];
            if (c != '\\') {
                word += c;
                continue;
            }
            if (i >= t.size()) return std::nullopt;
            char e = t[i++];
            switch (e) {
                case 'n': word += '\n'; break;
                case 'r': word += '\r'; break;
                case 't': word += '\t'; break;
                case 'u': {
                    if (i + 4 > t.size()) return std::nullopt;
                    word += char(std::stoi(std::string(t.substr(i, 4)), nullptr, 16));
                    i += 4;
                    break;
                }
                default: word += e;
            }
        }
        if (i >= t.size()) return std::nullopt;
        ++i;
        out.push_back(std::move(word));
        skip();
        if (i < t.size() && t[i] == ',') {
            ++i;
            continue;
        }
        if (i < t.size() && t[i] == ']') return out;
        return std::nullopt;
    }
}

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

fs::path bin_dir() {
    if (const char* b = std::getenv("VORN_SIM_BIN"); b && *b) return b;
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

fs::path world_home() {
    const char* h = std::getenv("VORN_SIM_HOME");
    return h && *h ? fs::path(h) : fs::path();
}

Phone load_phone(const std::string& serial, const fs::path& dir) {
    Phone p;
    p.serial = serial;
    p.dir = dir;
    auto st = dir / "state";
    p.kind = read_text(st / "kind", "usb");
    p.state = read_text(st / "adb_state", "device");
    p.connected = read_text(st / "connected", "1") != "0";
    p.model = read_text(st / "model");
    p.product = read_text(st / "product");
    p.device = read_text(st / "device");
    p.usb_path = read_text(st / "usb_path", "1-1");
    p.addr = read_text(st / "addr");
    p.transport_id = std::atoi(read_text(st / "transport_id", "0").c_str());
    return p;
}

std::vector<Phone> load_phones(const fs::path& home) {
    std::vector<Phone> phones;
    for (auto& row : read_tsv(home / "devices.tsv")) {
        if (row.size() < 2) continue;
        auto dir = home / "phones" / row[1];
        if (fs::exists(dir)) phones.push_back(load_phone(row[0], dir));
    }
    return phones;
}

std::optional<Phone> find_phone(const fs::path& home, std::string_view serial) {
    for (auto& p : load_phones(home))
        if (p.serial == serial) return p;
    return std::nullopt;
}

Phone current_phone() {
    const char* dir = std::getenv("VORN_SIM_PHONE");
    fs::path d = dir && *dir ? fs::path(dir) : fs::path();
    return load_phone(read_text(d / "state" / "serial"), d);
}

bool pid_alive(int pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    // A zombie counts as gone.
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    auto close = stat->rfind(')');
    return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'Z';
}

// Whether the process carries VORN_SIM_PHONE= this folder (or one inside it)
// in its environment: only such processes belong to the world. A pid in run/
// may have ended and been reused by some process of the host.
static bool marked(int pid, const std::string& prefix) {
    auto env = read_file("/proc/" + std::to_string(pid) + "/environ");
    if (!env) return false;
    const std::string marker = "VORN_SIM_PHONE=" + prefix;
    for (auto& var : split(*env, '\0'))
        if (var == marker || starts_with(var, marker + "/")) return true;
    return false;
}

std::vector<RunningProcess> running(const Phone& phone) {
    std::vector<RunningProcess> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(phone.run_dir(), ec)) {
        auto name = e.path().filename().string();
        if (e.path().extension() != ".cmdline") continue;
        int pid = std::atoi(name.c_str());
        if (!pid_alive(pid) || !marked(pid, phone.dir.string())) {
            fs::remove(e.path(), ec);
            continue;
        }
        out.push_back({pid, trim(read_file(e.path()).value_or(""))});
    }
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
    return out;
}

// Pids whose environment holds VORN_SIM_PHONE= this folder (or one inside it).
static std::vector<int> marked_pids(const std::string& prefix) {
    std::vector<int> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (auto* e = ::readdir(d)) {
        int pid = std::atoi(e->d_name);
        if (pid <= 0 || pid == ::getpid()) continue;
        if (marked(pid, prefix)) out.push_back(pid);
    }
    ::closedir(d);
    return out;
}

void kill_phone_processes(const fs::path& phone_dir) {
    // Only processes that carry the phone's marker: never a host process
    // that happens to hold a pid once written under run/.
    std::vector<int> pids = marked_pids(phone_dir.string());
    std::error_code ec;
    for (int pid : pids)
        if (pid != ::getpid()) ::kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (;;) {
        bool any = false;
        for (int pid : pids) any = any || (pid != ::getpid() && pid_alive(pid));
        if (!any) break;
        if (std::chrono::steady_clock::now() > deadline) {
            for (int pid : pids)
                if (pid != ::getpid()) ::kill(pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fs::remove_all(phone_dir / "run", ec);
    fs::create_directories(phone_dir / "run", ec);
}

void apply_delay_and_hang(const fs::path& knob_dir, const std::string& call_text) {
    int delay = std::atoi(read_text(knob_dir / "delay_ms", "0").c_str());
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    auto hang = read_file(knob_dir / "hang");
    if (!hang) return;
    auto pattern = trim(*hang);
    if (!pattern.empty()) {
        try {
            if (!std::regex_search(call_text, std::regex(pattern, std::regex::extended))) return;
        } catch (const std::regex_error&) {
            return;
        }
    }
    // Hangs until the knob goes away or the caller kills us.
    while (fs::exists(knob_dir / "hang")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

LinkPace::LinkPace(const fs::path& home, bool recheck) : knob_(home / "knobs" / "link_mbps"), recheck_(recheck) {
    read_knob();
}

void LinkPace::read_knob() {
    const double before = mbps_;
    mbps_ = home_rate(knob_);
    read_at_ = std::chrono::steady_clock::now();
    if (mbps_ != before || bytes_ == 0) {
        since_ = read_at_;
        bytes_ = 0;
    }
}

double LinkPace::home_rate(const fs::path& knob) {
    auto text = read_file(knob);
    if (!text) return 0;
    const double v = std::atof(trim(*text).c_str());
    return v > 0 ? v : 0;
}

void LinkPace::moved(uint64_t bytes) {
    const auto now = std::chrono::steady_clock::now();
    if (recheck_ && now - read_at_ >= std::chrono::milliseconds(500)) read_knob();
    if (mbps_ <= 0) return;
    bytes_ += bytes;
    const auto due = since_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(double(bytes_) / (mbps_ * 1e6)));
    // A link that stood idle has no speed saved up for later.
    if (now - due > std::chrono::milliseconds(100)) {
        since_ = now;
        bytes_ = 0;
        return;
    }
    std::this_thread::sleep_until(due);
}

std::optional<Scripted> scripted_output(const fs::path& knob_dir, const std::string& command) {
    for (auto& row : read_tsv(knob_dir / "shell.tsv")) {
        if (row.size() < 3) continue;
        try {
            if (!std::regex_search(command, std::regex(row[0], std::regex::extended))) continue;
        } catch (const std::regex_error&) {
            continue;
        }
        return Scripted{std::atoi(row[1].c_str()), row[2], row.size() > 3 ? row[3] : ""};
    }
    return std::nullopt;
}

std::optional<std::string> endless_output(const fs::path& knob_dir, const std::string& command) {
    for (auto& row : read_tsv(knob_dir / "endless.tsv")) {
        if (row.size() < 2 || row[1].empty()) continue;
        try {
            if (std::regex_search(command, std::regex(row[0], std::regex::extended))) return row[1];
        } catch (const std::regex_error&) {
        }
    }
    return std::nullopt;
}

std::string png_encode(int width, int height, const std::vector<uint8_t>& rgba) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    std::string out;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t len) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), len);
        },
        nullptr);
    png_set_IHDR(png, info, uint32_t(width), uint32_t(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Screens are large and flat: the cheapest settings keep a capture fast.
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_UP);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(&rgba[size_t(y) * size_t(width) * 4]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> solid_rgba(int width, int height, uint32_t rgb) {
    std::vector<uint8_t> px(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = uint8_t(rgb >> 16);
        px[i + 1] = uint8_t(rgb >> 8);
        px[i + 2] = uint8_t(rgb);
        px[i + 3] = 255;
    }
    return px;
}

}  // namespace sim
