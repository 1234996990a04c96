// content, screencap, uiautomator, screenrecord: what the phone shows and stores.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "tools.hpp"

namespace tools {

using namespace sim;

static uint32_t hash_of(const std::string& s) {
    uint32_t h = 2166136261u;
    for (char c : s) h = (h ^ uint8_t(c)) * 16777619u;
    return h;
}

std::string screen_png() {
    if (auto given = read_file(phone().state_dir() / "screen.png")) return *given;
    auto size = screen_size(phone());
    auto fg = state_file("foreground", "com.android.launcher3");
    int scroll = std::atoi(state_file("scroll_y", "0").c_str());
    // A given tall page (raw RGBA rows of the screen's width) seen through
    // the screen at the scroll offset; the page stops at its last screenful.
    if (auto page = read_file(phone().state_dir() / "screen_page.rgba")) {
        size_t row = size_t(size.width) * 4;
        size_t rows = row ? page->size() / row : 0;
        if (rows >= size_t(size.height)) {
            size_t top = std::min(size_t(std::max(0, scroll)), rows - size_t(size.height));
            std::vector<uint8_t> px(page->begin() + ptrdiff_t(top * row),
                                    page->begin() + ptrdiff_t((top + size_t(size.height)) * row));
            return png_encode(size.width, size.height, px);
        }
    }
    // A tall page of bands seen through a window at the scroll offset, so
    // consecutive shots of a scrolled page overlap.
    auto cache = phone().state_dir() / ".cache" /
                 ("screen-" + std::to_string(hash_of(fg)) + "-" + std::to_string(size.width) + "x" +
                  std::to_string(size.height) + "-" + std::to_string(scroll) + ".png");
    if (auto cached = read_file(cache)) return *cached;
    uint32_t base = hash_of(fg) & 0xFFFFFF;
    std::vector<uint8_t> px(size_t(size.width) * size_t(size.height) * 4);
    for (int y = 0; y < size.height; ++y) {
        int band = (y + scroll) / 48, within = (y + scroll) % 48;
        uint32_t c = (base ^ (hash_of(std::to_string(band)) & 0x3F3F3F)) | 0x202020;
        // A bar whose length depends on the band makes every band distinct.
        int bar_end = within >= 12 && within < 36
                          ? 40 + int(hash_of("b" + std::to_string(band)) % uint32_t(std::max(1, size.width - 80)))
                          : 0;
        uint8_t* row = &px[size_t(y) * size_t(size.width) * 4];
        for (int x = 0; x < size.width; ++x) {
            uint32_t v = x >= 40 && x < bar_end ? 0xF0F0F0 : c;
            row[x * 4] = uint8_t(v >> 16);
            row[x * 4 + 1] = uint8_t(v >> 8);
            row[x * 4 + 2] = uint8_t(v);
            row[x * 4 + 3] = 255;
        }
    }
    auto png = png_encode(size.width, size.height, px);
    write_file(cache, png);
    return png;
}

int screencap(const Args& a) {
    std::string file;
    for (auto& w : a)
        if (!w.empty() && w[0] != '-') file = w;
    auto png = screen_png();
    if (png.empty()) {
        err("screencap: failed to encode the picture\n");
        return 1;
    }
    if (file.empty()) {
        out(png);
        return 0;
    }
    if (!write_file(file, png)) {
        err("Error opening file: " + file + " (Permission denied)\n");
        return 1;
    }
    return 0;
}

static std::string xml_escape(const std::string& s) {
    std::string o;
    for (char c : s) {
        switch (c) {
            case '&': o += "&amp;"; break;
            case '<': o += "&lt;"; break;
            case '>': o += "&gt;"; break;
            case '"': o += "&quot;"; break;
            case '\'': o += "&apos;"; break;
            default: o += c;
        }
    }
    return o;
}

std::string ui_xml() {
    auto fg = state_file("foreground", "com.android.launcher3");
    if (auto given = read_file(phone().state_dir() / "ui" / (fg + ".xml"))) return *given;
    if (auto given = read_file(phone().state_dir() / "ui.xml")) return *given;
    auto size = screen_size(phone());
    std::string w = std::to_string(size.width), h = std::to_string(size.height);
    auto field = read_file(phone().state_dir() / "focused_text").value_or("");
    std::string label = fg;
    if (auto p = find_package(phone(), fg)) label = p->label;
    return "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\">"
           "<node index=\"0\" text=\"\" resource-id=\"\" class=\"android.widget.FrameLayout\" package=\"" +
           xml_escape(fg) + "\" content-desc=\"\" clickable=\"false\" scrollable=\"false\" bounds=\"[0,0][" + w +
           "," + h + "]\">"
           "<node index=\"0\" text=\"" + xml_escape(label) + "\" resource-id=\"" + xml_escape(fg) +
           ":id/title\" class=\"android.widget.TextView\" package=\"" + xml_escape(fg) +
           "\" content-desc=\"\" clickable=\"false\" scrollable=\"false\" bounds=\"[0,100][" + w + ",200]\" />"
           "<node index=\"1\" text=\"" + xml_escape(field) + "\" resource-id=\"" + xml_escape(fg) +
           ":id/input\" class=\"android.widget.EditText\" package=\"" + xml_escape(fg) +
           "\" content-desc=\"\" clickable=\"true\" focused=\"true\" scrollable=\"false\" bounds=\"[0,300][" + w +
           ",420]\" />"
           "<node index=\"2\" text=\"OK\" resource-id=\"" + xml_escape(fg) +
           ":id/ok\" class=\"android.widget.Button\" package=\"" + xml_escape(fg) +
           "\" content-desc=\"\" clickable=\"true\" scrollable=\"false\" bounds=\"[0,500][" + w +
           ",620]\" /></node></hierarchy>";
}

int uiautomator(const Args& a) {
    if (arg(a, 0) != "dump") {
        err("Usage: uiautomator <subcommand> [options]\n");
        return 1;
    }
    std::string file = "/sdcard/window_dump.xml";
    for (size_t i = 1; i < a.size(); ++i)
        if (!a[i].empty() && a[i][0] != '-') file = a[i];
    if (file == "/dev/tty" || file == "/dev/stdout") {
        out(ui_xml());
        out("UI hierchary dumped to: " + file + "\n");
        return 0;
    }
    if (!write_file(file, ui_xml())) {
        err("ERROR: could not write " + file + "\n");
        return 1;
    }
    out("UI hierchary dumped to: " + file + "\n");
    return 0;
}

// Runs a program with its arguments (no shell) and waits; its exit status, -1
// when it could not run.
static int run_program(const std::vector<std::string>& argv) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
        }
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A real H.264 MP4 of the current screen for the time limit, made by ffmpeg
// from the screen picture (at half size, 10 frames a second).
int screenrecord(const Args& a) {
    std::string file;
    int seconds = 180;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == "--time-limit" && i + 1 < a.size()) seconds = std::clamp(std::atoi(a[++i].c_str()), 1, 180);
        else if (a[i] == "--size" || a[i] == "--bit-rate" || a[i] == "--display-id") ++i;
        else if (!a[i].empty() && a[i][0] != '-') file = a[i];
    }
    if (file.empty()) {
        err("Must specify output file (see --help).\n");
        return 2;
    }
    const std::string still = file + ".still.png";
    if (!write_file(still, screen_png()) || !write_file(file, "")) {
        ::unlink(still.c_str());
        err("Unable to open '" + file + "': Permission denied\n");
        return 1;
    }
    int status = run_program({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-loop", "1",
                              "-framerate", "10", "-i", still, "-t", std::to_string(seconds), "-vf",
                              "scale=trunc(iw/4)*2:trunc(ih/4)*2", "-c:v", "libx264", "-preset", "ultrafast",
                              "-pix_fmt", "yuv420p", "-f", "mp4", file});
    ::unlink(still.c_str());
    if (status != 0) {
        err("Unable to get output buffers (encoder exit " + std::to_string(status) + ")\n");
        return 1;
    }
    return 0;
}

// ---- content -------------------------------------------------------------

using Row = std::vector<std::pair<std::string, std::string>>;

static std::string column(const Row& r, const std::string& name) {
    for (auto& [k, v] : r)
        if (k == name) return v;
    return "";
}

static bool numeric(const std::string& s) {
    return !s.empty() && s.find_first_not_of("-0123456789") == std::string::npos;
}

// "COL OP VALUE" with OP one of = != > >= < <=; values may be quoted.
static bool where_matches(const Row& r, const std::string& where) {
    if (trim(where).empty()) return true;
    static const std::regex re(R"(^\s*(\w+)\s*(>=|<=|!=|=|>|<)\s*'?([^']*)'?\s*$)");
    std::smatch m;
    if (!std::regex_match(where, m, re)) return true;
    auto have = column(r, m[1]);
    std::string op = m[2], want = m[3];
    int cmp;
    if (numeric(have) && numeric(want)) {
        long long x = std::atoll(have.c_str()), y = std::atoll(want.c_str());
        cmp = x < y ? -1 : x > y;
    } else {
        cmp = have.compare(want);
        cmp = cmp < 0 ? -1 : cmp > 0;
    }
    if (op == "=") return cmp == 0;
    if (op == "!=") return cmp != 0;
    if (op == ">") return cmp > 0;
    if (op == ">=") return cmp >= 0;
    if (op == "<") return cmp < 0;
    return cmp <= 0;
}

static std::vector<Row> sms_rows(const std::string& box) {
    std::vector<Row> rows;
    for (auto& r : read_tsv(phone().state_dir() / "sms.tsv")) {
        if (r.size() < 6) continue;
        // type: 1 inbox, 2 sent
        if (box == "inbox" && r[3] != "1") continue;
        if (box == "sent" && r[3] != "2") continue;
        rows.push_back({{"_id", r[0]}, {"address", r[1]}, {"date", r[2]}, {"type", r[3]}, {"read", r[4]},
                        {"body", r[5]}});
    }
    return rows;
}

static std::vector<Row> media_rows(const std::string& kind) {
    static const std::vector<std::string> images = {".jpg", ".jpeg", ".png", ".webp", ".gif", ".heic"};
    static const std::vector<std::string> videos = {".mp4", ".3gp", ".mkv", ".webm"};
    std::vector<Row> rows;
    auto root = phone().fs_dir() / "sdcard";
    std::error_code ec;
    int id = 1;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!it->is_regular_file(ec)) continue;
        auto ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        bool img = std::find(images.begin(), images.end(), ext) != images.end();
        bool vid = std::find(videos.begin(), videos.end(), ext) != videos.end();
        if ((kind == "images" && !img) || (kind == "video" && !vid) || (kind == "files" && !img && !vid)) continue;
        struct stat st;
        if (::stat(it->path().c_str(), &st) != 0) continue;
        auto rel = fs::relative(it->path(), root).string();
        rows.push_back({{"_id", std::to_string(id++)},
                        {"_data", "/storage/emulated/0/" + rel},
                        {"_display_name", it->path().filename().string()},
                        {"_size", std::to_string(st.st_size)},
                        {"date_added", std::to_string(st.st_mtime)},
                        {"date_modified", std::to_string(st.st_mtime)},
                        {"mime_type", img ? "image/" + ext.substr(1) : "video/" + ext.substr(1)}});
    }
    return rows;
}

int content(const Args& a) {
    if (arg(a, 0) != "query") {
        err("usage: adb shell content [subcommand] [options]\n");
        return 1;
    }
    std::string uri, projection, where, sort;
    for (size_t i = 1; i + 1 < a.size(); ++i) {
        if (a[i] == "--uri") uri = a[++i];
        else if (a[i] == "--projection") projection = a[++i];
        else if (a[i] == "--where") where = a[++i];
        else if (a[i] == "--sort") sort = a[++i];
        else if (a[i] == "--user") ++i;
    }
    std::vector<Row> rows;
    if (uri == "content://sms/inbox" || uri == "content://sms/sent" || uri == "content://sms")
        rows = sms_rows(uri.substr(std::string("content://sms").size() + (uri.size() > 13 ? 1 : 0)));
    else if (starts_with(uri, "content://media/external/"))
        rows = media_rows(split(uri.substr(25), '/')[0]);
    else {
        err("Error while accessing provider:" + uri + "\njava.lang.IllegalArgumentException: Unknown URI " + uri + "\n");
        return 1;
    }
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](auto& r) { return !where_matches(r, where); }),
               rows.end());
    if (!sort.empty()) {
        auto words = split_ws(sort);
        auto key = words[0];
        bool desc = words.size() > 1 && (words[1] == "DESC" || words[1] == "desc");
        std::stable_sort(rows.begin(), rows.end(), [&](auto& x, auto& y) {
            auto a1 = column(x, key), b1 = column(y, key);
            bool less = numeric(a1) && numeric(b1) ? std::atoll(a1.c_str()) < std::atoll(b1.c_str()) : a1 < b1;
            bool more = numeric(a1) && numeric(b1) ? std::atoll(a1.c_str()) > std::atoll(b1.c_str()) : a1 > b1;
            return desc ? more : less;
        });
    }
    if (rows.empty()) {
        out("No result found.\n");
        return 0;
    }
    auto cols = projection.empty() ? std::vector<std::string>() : split(projection, ':');
    int i = 0;
    for (auto& r : rows) {
        std::string line = "Row: " + std::to_string(i++) + " ";
        bool first = true;
        auto add = [&](const std::string& k, const std::string& v) {
            line += (first ? "" : ", ") + k + "=" + v;
            first = false;
        };
        if (cols.empty())
            for (auto& [k, v] : r) add(k, v);
        else
            for (auto& c : cols) add(c, column(r, c).empty() ? "NULL" : column(r, c));
        out(line + "\n");
    }
    return 0;
}

}  // namespace tools
