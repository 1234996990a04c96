#include "files.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "net.hpp"
#include "phone.hpp"
#include "picture.hpp"
#include "service.hpp"

namespace files {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t MAX_CHUNK = 8u * 1024 * 1024;
constexpr const char* TRASH = "/sdcard/.vorn-trash";

Reply ok() { return ack(true); }

// Maps the path or fills the Ack with the reason.
bool mapped(const std::string& path, fs::path& host, Reply& reply) {
    auto m = phone::map_path(path);
    if (!m.error.empty()) {
        reply = ack(false, m.error);
        return false;
    }
    host = m.host;
    return true;
}

bool parent_is_folder(const fs::path& host) { return fs::is_directory(host.parent_path()); }

// A file path that may be written: inside fs/, in an existing folder, not a folder itself.
bool file_to_write(const std::string& path, fs::path& host, Reply& reply) {
    if (!mapped(path, host, reply)) return false;
    if (!parent_is_folder(host)) reply = ack(false, "上级文件夹不存在");
    else if (fs::is_directory(host)) reply = ack(false, "这是文件夹");
    else return true;
    return false;
}

std::string canonical_phone(const fs::path& host) {
    std::error_code ec;
    auto p = phone::phone_path_of(fs::weakly_canonical(host, ec));
    if (p.rfind("/sdcard", 0) == 0) p = "/storage/emulated/0" + p.substr(7);
    return p;
}

uint64_t birth_of(const fs::path& p) {
    struct statx sx;
    if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        return uint64_t(sx.stx_btime.tv_sec);
    return 0;
}

Reply list(const wire::Message& m) {
    std::string out;
    auto error = [&](const std::string& why) {
        std::string p;
        wire::field_bytes(p, 6, why);
        return Reply{12, p};
    };
    auto mp = phone::map_path(m.text(1));
    if (!mp.error.empty()) return error(mp.error);
    if (!fs::exists(mp.host)) return error("没有这个文件夹");
    if (!fs::is_directory(mp.host)) return error("不是文件夹");
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(mp.host, ec)) entries.push_back(e);
    if (ec) return error("读不了这个文件夹");
    std::sort(entries.begin(), entries.end(),
              [](auto& a, auto& b) { return a.path().filename() < b.path().filename(); });
    for (auto& e : entries) {
        struct stat st;
        if (::stat(e.path().c_str(), &st) != 0 && ::lstat(e.path().c_str(), &st) != 0) continue;
        std::string d;
        wire::field_bytes(d, 1, e.path().filename().string());
        wire::field_varint(d, 2, S_ISDIR(st.st_mode) ? 1 : 0);
        wire::field_varint(d, 3, S_ISDIR(st.st_mode) ? 4096 : uint64_t(st.st_size));
        wire::field_varint(d, 4, (st.st_mode & S_IWUSR) ? 1 : 0);
        wire::field_varint(d, 5, birth_of(e.path()));
        wire::field_varint(d, 6, uint64_t(st.st_mtime));
        wire::field_bytes(out, 1, d);
    }
    struct statvfs vfs;
    if (::statvfs(mp.host.c_str(), &vfs) == 0) {
        uint64_t total = uint64_t(vfs.f_blocks) * vfs.f_frsize;
        wire::field_varint(out, 2, total - uint64_t(vfs.f_bfree) * vfs.f_frsize);
        wire::field_varint(out, 3, total);
    }
    wire::field_bytes(out, 5, canonical_phone(mp.host));
    return {12, out};
}

Reply read_chunk(const wire::Message& m) {
    uint64_t offset = m.number(2), want = std::min<uint64_t>(m.number(3), MAX_CHUNK);
    std::string out;
    auto mp = phone::map_path(m.text(1));
    std::string error = mp.error;
    if (error.empty() && !fs::exists(mp.host)) error = "没有这个文件";
    if (error.empty() && fs::is_directory(mp.host)) error = "这是文件夹";
    int fd = error.empty() ? ::open(mp.host.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (error.empty() && fd < 0) error = "打不开这个文件";
    if (!error.empty()) {
        wire::field_bytes(out, 5, error);
        return {20, out};
    }
    struct stat st;
    ::fstat(fd, &st);
    uint64_t total = uint64_t(st.st_size);
    std::string data;
    if (offset < total) {
        data.resize(size_t(std::min(want, total - offset)));
        size_t got = 0;
        // A short piece would read as the end of the file: fill it whole.
        while (got < data.size()) {
            ssize_t n = ::pread(fd, data.data() + got, data.size() - got, off_t(offset + got));
            if (n <= 0) break;
            got += size_t(n);
        }
        data.resize(got);
    }
    ::close(fd);
    wire::field_bytes(out, 1, data);
    wire::field_varint(out, 2, offset);
    wire::field_varint(out, 3, total);
    wire::field_varint(out, 4, offset + data.size() >= total ? 1 : 0);
    return {20, out};
}

Reply write_chunk(const wire::Message& m) {
    Reply r;
    fs::path host;
    if (!file_to_write(m.text(1), host, r)) return r;
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return ack(false, "写不进这个文件");
    auto data = m.view(3);
    uint64_t offset = m.number(2);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, off_t(offset + done));
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    return done == data.size() ? ok() : ack(false, "写了一半");
}

Reply write_file(const wire::Message& m) {
    Reply r;
    fs::path host;
    if (!file_to_write(m.text(1), host, r)) return r;
    return phone::replace_file(host, m.text(2)) ? ok() : ack(false, "写不进这个文件");
}

Reply make_folder(const wire::Message& m) {
    Reply r;
    fs::path host;
    if (!mapped(m.text(1), host, r)) return r;
    if (fs::exists(host)) return ack(false, "已经有同名的文件或文件夹");
    if (!parent_is_folder(host)) return ack(false, "上级文件夹不存在");
    return ::mkdir(host.c_str(), 0755) == 0 ? ok() : ack(false, "建不了文件夹");
}

Reply rename(const wire::Message& m) {
    Reply r;
    fs::path from, to;
    if (!mapped(m.text(1), from, r) || !mapped(m.text(2), to, r)) return r;
    if (!fs::exists(fs::symlink_status(from))) return ack(false, "没有这个文件");
    if (!parent_is_folder(to)) return ack(false, "目标的上级文件夹不存在");
    // rename(2) semantics: a file at the target is replaced, as programs
    // saving through the mounted folder expect.
    return ::rename(from.c_str(), to.c_str()) == 0 ? ok() : ack(false, "改不了名");
}

Reply copy(const wire::Message& m) {
    Reply r;
    fs::path from, to;
    if (!mapped(m.text(1), from, r) || !mapped(m.text(2), to, r)) return r;
    if (!fs::exists(from)) return ack(false, "没有这个文件");
    if (fs::exists(to)) return ack(false, "目标已存在");
    if (!parent_is_folder(to)) return ack(false, "目标的上级文件夹不存在");
    auto f = fs::weakly_canonical(from).string(), t = fs::weakly_canonical(to).string();
    if (t.rfind(f + "/", 0) == 0) return ack(false, "不能把文件夹复制到它自己里面");
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return ec ? ack(false, "复制失败") : ok();
}

Reply trash(const wire::Message& m) {
    Reply r;
    fs::path host;
    if (!mapped(m.text(1), host, r)) return r;
    if (!fs::exists(fs::symlink_status(host))) return ack(false, "没有这个文件");
    auto trash_root = phone::map_path(TRASH).host;
    auto canon = fs::weakly_canonical(host).string();
    auto trash_canon = fs::weakly_canonical(trash_root).string();
    bool holds_trash = trash_canon == canon || trash_canon.rfind(canon + "/", 0) == 0;
    if (host.filename().empty() || canon == fs::weakly_canonical(phone::root() / "fs").string() || holds_trash)
        return ack(false, "这个位置不能放进回收站");
    static std::atomic<uint64_t> counter{0};
    auto stamp = std::to_string(phone::now_ms()) + "-" + std::to_string(++counter);
    auto folder = trash_root / stamp;
    std::error_code ec;
    fs::create_directories(folder, ec);
    auto target = folder / fs::path(canon).filename();
    if (ec || ::rename(host.c_str(), target.c_str()) != 0) return ack(false, "放不进回收站");
    return ack(true, std::string(TRASH) + "/" + stamp + "/" + target.filename().string());
}

Reply restore(const wire::Message& m) {
    Reply r;
    fs::path from, to;
    auto trash_path = m.text(1);
    if (trash_path.rfind(std::string(TRASH) + "/", 0) != 0) return ack(false, "不是回收站里的文件");
    if (!mapped(trash_path, from, r) || !mapped(m.text(2), to, r)) return r;
    if (!fs::exists(fs::symlink_status(from))) return ack(false, "回收站里没有这个文件");
    // Never overwrite: whatever took the old place is kept.
    if (fs::exists(fs::symlink_status(to))) return ack(false, "原位置已经有同名的文件");
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (::rename(from.c_str(), to.c_str()) != 0) return ack(false, "放不回原位置");
    fs::remove(from.parent_path(), ec);  // the stamp folder, when now empty
    return ok();
}

Reply truncate(const wire::Message& m) {
    Reply r;
    fs::path host;
    if (!mapped(m.text(1), host, r)) return r;
    if (!fs::is_regular_file(host)) return ack(false, "没有这个文件");
    return ::truncate(host.c_str(), off_t(m.number(2))) == 0 ? ok() : ack(false, "改不了长度");
}

Reply create(const wire::Message& m) {
    Reply r;
    fs::path host;
    if (!file_to_write(m.text(1), host, r)) return r;
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return ack(false, "建不了文件");
    ::close(fd);
    return ok();
}

std::string head_of(const fs::path& host, size_t n) {
    std::ifstream in(host, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), std::streamsize(n));
    s.resize(size_t(in.gcount()));
    return s;
}

bool is_text_name(const fs::path& p) {
    auto ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    for (auto e : {".txt", ".md", ".log", ".json", ".csv", ".xml", ".html", ".ini", ".conf", ".srt", ".lrc"})
        if (ext == e) return true;
    return false;
}

uint32_t pdf_pages(const std::string& s) {
    uint32_t n = 0;
    for (std::string key : {"/Type /Page", "/Type/Page"})
        for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + 1))
            if (at + key.size() >= s.size() || s[at + key.size()] != 's') ++n;
    return n;
}

// What kind of document a file is: 1 picture, 2 PDF, 5 text.
struct Doc {
    uint32_t kind = 0, pages = 0, width = 0, height = 0;
    uint64_t size = 0;
    std::string error;
    std::string digest;
};

Doc describe(const std::string& path) {
    Doc d;
    auto mp = phone::map_path(path);
    if (!mp.error.empty()) { d.error = mp.error; return d; }
    if (!fs::is_regular_file(mp.host)) { d.error = "没有这个文件"; return d; }
    d.size = fs::file_size(mp.host);
    auto head = head_of(mp.host, 64 * 1024);
    d.digest = std::to_string(phone::fnv1a(head));
    if (auto h = picture::sniff(head)) {
        d.kind = 1;
        d.pages = 1;
        d.width = h->width;
        d.height = h->height;
    } else if (head.rfind("%PDF-", 0) == 0) {
        d.kind = 2;
        d.pages = pdf_pages(phone::read_file(mp.host).value_or(""));
        if (d.pages == 0) d.error = "PDF 里没有页面";
        d.width = 1240;
        d.height = 1754;
    } else if (is_text_name(mp.host)) {
        d.kind = 5;
        d.pages = 1;
    } else {
        d.error = "不支持预览这种文件";
    }
    return d;
}

Reply doc_info(const wire::Message& m) {
    auto d = describe(m.text(1));
    std::string out;
    if (!d.error.empty()) {
        wire::field_bytes(out, 9, d.error);
        return {40, out};
    }
    wire::field_varint(out, 1, d.kind);
    wire::field_varint(out, 3, d.pages);
    wire::field_varint(out, 4, d.width);
    wire::field_varint(out, 5, d.height);
    wire::field_varint(out, 8, d.size);
    return {40, out};
}

Reply page(const wire::Message& m) {
    auto d = describe(m.text(1));
    uint32_t number = uint32_t(m.number(2));
    phone::log("pages.log", m.text(1) + " " + std::to_string(number));
    uint32_t longest = std::clamp<uint32_t>(uint32_t(m.number(3, 1600)), 16, 4096);
    std::string out;
    if (d.error.empty() && d.kind == 5) d.error = "文本文件请按字节读取";
    if (d.error.empty() && number >= d.pages) d.error = "没有这一页";
    if (!d.error.empty()) {
        wire::field_bytes(out, 6, d.error);
        return {41, out};
    }
    auto [w, h] = picture::fit(d.width, d.height, longest);
    picture::Image img(w, h, d.kind == 2 ? picture::Rgb{250, 250, 250} : picture::colour_of(d.digest));
    // A dark band whose place tells the pages apart.
    int band = std::max<int>(1, int(h) / 20);
    img.rect(0, int((uint64_t(number) * band * 2) % std::max<uint32_t>(1, h - band)), int(w), band, {30, 30, 40});
    std::string png = picture::png(img);
    wire::field_bytes(out, 1, png);
    wire::field_varint(out, 2, w);
    wire::field_varint(out, 3, h);
    return {41, out};
}

Reply thumb(const wire::Message& m) {
    auto d = describe(m.text(1));
    if (!d.error.empty() || d.kind != 1) return {23, {}};
    auto [w, h] = picture::fit(d.width, d.height, 256);
    picture::Image img(w, h, picture::colour_of(d.digest));
    std::string out;
    wire::field_bytes(out, 1, picture::png(img));
    return {23, out};
}

}  // namespace

Served serve_chunk(int sock, const wire::Message& m) {
    auto mp = phone::map_path(m.text(1));
    if (!mp.error.empty()) return Served::no;
    int fd = ::open(mp.host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Served::no;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Served::no;
    }
    const uint64_t offset = m.number(2), total = uint64_t(st.st_size);
    const uint64_t n = offset < total ? std::min({m.number(3), MAX_CHUNK, total - offset}) : 0;
    // The data goes last, so everything before it is known up front.
    std::string fields;
    wire::field_varint(fields, 2, offset);
    wire::field_varint(fields, 3, total);
    wire::field_varint(fields, 4, offset + n >= total ? 1 : 0);
    wire::varint(fields, 1 << 3 | 2);
    wire::varint(fields, n);
    std::string head = wire::be32(uint32_t(fields.size() + n + 1));
    head += char(20);
    head += fields;
    bool ok = net::write_all(sock, head);
    off_t at = off_t(offset);
    uint64_t left = n;
    while (ok && left > 0) {
        ssize_t sent = ::sendfile(sock, fd, &at, size_t(left));
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) break;
        left -= uint64_t(sent);
    }
    ::close(fd);
    // A file cut short meanwhile: zeros keep the record whole and the stream in step.
    if (ok && left > 0) ok = net::write_all(sock, std::string(size_t(left), '\0'));
    return ok ? Served::yes : Served::broken;
}

Reply ack(bool good, const std::string& text) {
    std::string out;
    wire::field_varint(out, 1, good ? 1 : 0);
    if (!text.empty()) wire::field_bytes(out, 2, text);
    return {11, out};
}

bool handle(uint8_t type, const wire::Message& m, Reply& reply) {
    switch (type) {
    case 12: reply = list(m); return true;
    case 14: reply = write_file(m); return true;
    case 15: reply = make_folder(m); return true;
    case 16: reply = rename(m); return true;
    case 17: reply = trash(m); return true;
    case 18: reply = restore(m); return true;
    case 20: reply = read_chunk(m); return true;
    case 21: reply = write_chunk(m); return true;
    case 22: reply = copy(m); return true;
    case 23: reply = thumb(m); return true;
    case 25: reply = truncate(m); return true;
    case 26: reply = create(m); return true;
    case 40: reply = doc_info(m); return true;
    case 41: reply = page(m); return true;
    default: return false;
    }
}

}  // namespace files
