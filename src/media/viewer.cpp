#include "media/viewer.hpp"

#include <fmt/format.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/helpers.hpp"
#include "base/proc.hpp"
#include "base/text.hpp"
#include "files/files.hpp"
#include "media/shot.hpp"
#include "session/rpc.hpp"

namespace viewer {

namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t TEXT_LIMIT = 4 * MiB;
constexpr uint64_t WHOLE_LIMIT = 64 * MiB;
constexpr uint64_t SMALL_PICTURE = 6 * MiB;
constexpr size_t MOST_LINES = 5000;
constexpr size_t CACHE_PAGES = 8;
// Outside programs get this long; a PDF page is rendered in well under it.
constexpr std::chrono::seconds TOOL_TIMEOUT{60};

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

uint32_t be32(std::string_view b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint8_t(b[at + 3]);
}
uint32_t be16(std::string_view b, size_t at) { return uint32_t(uint8_t(b[at])) << 8 | uint8_t(b[at + 1]); }
uint32_t le16(std::string_view b, size_t at) { return uint32_t(uint8_t(b[at + 1])) << 8 | uint8_t(b[at]); }
uint32_t le32(std::string_view b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
uint32_t le24(std::string_view b, size_t at) { return le16(b, at) | uint32_t(uint8_t(b[at + 2])) << 16; }

std::optional<rpc::Connection> connect(const PhoneLink& link) {
    return rpc::Connection::open(link.host, link.port, link.token);
}

std::optional<uint32_t> pages_from_pdfinfo(const std::string& path) {
    auto run = proc::run({"pdfinfo", path}, {.timeout = TOOL_TIMEOUT});
    if (!run.started) return std::nullopt;
    for (auto line : text::lines(text::lossy_utf8(run.out))) {
        if (!line.starts_with("Pages:")) continue;
        auto digits = text::trim(line.substr(6));
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        if (digits.empty() || digits.size() > 10) return std::nullopt;
        uint64_t v = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + uint64_t(c - '0');
        }
        if (v > UINT32_MAX) return std::nullopt;
        return uint32_t(v);
    }
    return std::nullopt;
}

Result<std::string> read_local(const std::string& path, uint64_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("打开失败：{}", std::strerror(errno)));
    std::string bytes(limit, '\0');
    in.read(bytes.data(), std::streamsize(limit));
    if (in.bad()) return fail(fmt::format("读取失败：{}", std::strerror(errno)));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

Result<std::string> read_phone(const PhoneLink& link, const std::string& path, uint64_t limit) {
    auto c = connect(link);
    if (!c) return fail("连不上手机端服务");
    std::string out;
    uint64_t offset = 0;
    while (out.size() < limit) {
        uint32_t count = uint32_t(std::min<uint64_t>(4 * MiB, limit - out.size()));
        auto chunk = c->read_chunk(path, offset, count);
        if (!chunk) {
            c->close();
            return fail("读取失败");
        }
        if (!chunk->error.empty()) {
            c->close();
            return fail(chunk->error);
        }
        if (chunk->data.empty()) break;
        // A chunk longer than asked is cut, so the limit holds.
        out += std::string_view(chunk->data).substr(0, size_t(limit - out.size()));
        if (chunk->eof) break;
        offset += chunk->data.size();
    }
    c->close();
    return out;
}

std::string utf16(std::string_view bytes, bool little) {
    std::string out;
    size_t i = 0;
    auto unit = [&](size_t at) { return little ? le16(bytes, at) : be16(bytes, at); };
    while (i + 1 < bytes.size()) {
        uint32_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < bytes.size()) {
                uint32_t low = unit(i);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    i += 2;
                    append_utf8(char32_t(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)), out);
                    continue;
                }
            }
            append_utf8(0xFFFD, out);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(0xFFFD, out);
        } else {
            append_utf8(char32_t(u), out);
        }
    }
    if (i < bytes.size()) append_utf8(0xFFFD, out);
    return out;
}

std::string gb18030(std::string_view bytes) {
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == iconv_t(-1)) return text::lossy_utf8(bytes);
    std::string out;
    std::string in(bytes);
    char* src = in.data();
    size_t left = in.size();
    char buffer[4096];
    while (left > 0) {
        char* dst = buffer;
        size_t room = sizeof buffer;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, size_t(dst - buffer));
        if (r == size_t(-1) && errno != E2BIG) {
            // A malformed or cut sequence: one replacement, then go on.
            append_utf8(0xFFFD, out);
            ++src;
            --left;
        }
    }
    iconv_close(cd);
    return out;
}

std::atomic<uint64_t> next_page_id{1};

Result<std::pair<uint32_t, uint32_t>> jpeg_size(std::string_view b) {
    size_t i = 2;
    while (i + 4 <= b.size()) {
        if (uint8_t(b[i]) != 0xFF) return fail("JPEG 段落损坏");
        uint8_t marker = uint8_t(b[i + 1]);
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) break;
        uint32_t length = be16(b, i + 2);
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (i + 9 > b.size()) break;
            uint32_t h = be16(b, i + 5), w = be16(b, i + 7);
            if (w == 0 || h == 0) return fail("JPEG 尺寸为 0");
            return std::pair{w, h};
        }
        if (length < 2) return fail("JPEG 段落损坏");
        i += 2 + length;
    }
    return fail("JPEG 里找不到尺寸");
}

Result<std::pair<uint32_t, uint32_t>> tiff_size(std::string_view b) {
    bool little = b[0] == 'I';
    auto u16 = [&](size_t at) { return little ? le16(b, at) : be16(b, at); };
    auto u32 = [&](size_t at) { return little ? le32(b, at) : be32(b, at); };
    uint32_t ifd = u32(4);
    if (uint64_t(ifd) + 2 > b.size()) return fail("TIFF 目录不完整");
    uint32_t count = u16(ifd);
    uint32_t w = 0, h = 0;
    for (uint32_t n = 0; n < count; ++n) {
        size_t at = size_t(ifd) + 2 + size_t(n) * 12;
        if (at + 12 > b.size()) return fail("TIFF 目录不完整");
        uint32_t tag = u16(at), type = u16(at + 2);
        uint32_t value = type == 3 ? u16(at + 8) : u32(at + 8);
        if (tag == 256) w = value;
        if (tag == 257) h = value;
    }
    if (w == 0 || h == 0) return fail("TIFF 里找不到尺寸");
    return std::pair{w, h};
}

}  // namespace

Page Page::make(std::string bytes, uint32_t width, uint32_t height) {
    return {std::make_shared<const std::string>(std::move(bytes)), width, height, next_page_id++};
}

std::string Renderer::text() const {
    switch (kind) {
        case Phone: return "手机渲染";
        case Pending: return "…";
        default: return label;
    }
}

void Viewer::remember(uint32_t page, Page p) {
    shown_size = {p.width, p.height};
    cache[page] = std::move(p);
    while (cache.size() > CACHE_PAGES) {
        auto victim = cache.begin();
        if (victim->first == current) ++victim;
        cache.erase(victim);
    }
}

std::string Viewer::status() const {
    std::vector<std::string> parts;
    switch (info.kind) {
        case PICTURE: parts.push_back("图片"); break;
        case PDF: parts.push_back("PDF"); break;
        case TEXT: parts.push_back("文本"); break;
        default: parts.push_back("文件");
    }
    if (info.kind == PDF) parts.push_back(fmt::format("{} 页", std::max<uint32_t>(1, info.pages)));
    else if (info.kind == PICTURE && info.width != 0) parts.push_back(fmt::format("{}×{}", info.width, info.height));
    if (info.size != 0) parts.push_back(files::human_size(info.size));
    parts.push_back(origin.phone ? "来自手机" : "本机");
    parts.push_back(renderer.text());
    if (render_ms != 0) parts.push_back(fmt::format("{} ms", render_ms));
    if (!note.empty()) parts.push_back(note);
    return fmt::format("{}", fmt::join(parts, " · "));
}

std::optional<uint32_t> kind_of(std::string_view name) {
    auto lower = lower_ascii(name);
    auto dot = lower.rfind('.');
    std::string ext = dot == std::string::npos ? lower : lower.substr(dot + 1);
    if (ext == "pdf") return PDF;
    for (std::string_view e : {"jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff", "ico", "qoi", "webp", "avif", "heic"})
        if (ext == e) return PICTURE;
    for (std::string_view e : {"txt", "csv", "tsv", "md", "markdown", "json", "xml", "yaml", "yml", "ini", "conf", "log",
                               "toml", "sh", "py", "rs", "js", "ts", "html", "css", "cpp", "hpp", "c", "h", "java", "go"})
        if (ext == e) return TEXT;
    return std::nullopt;
}

std::string name_of(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool looks_like_phone_path(std::string_view path) {
    for (std::string_view root : {"/sdcard", "/storage/", "/data/local/tmp"}) {
        if (path == root) return true;
        auto bare = root;
        while (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
        if (path.size() > bare.size() && path.starts_with(bare) && path[bare.size()] == '/') return true;
    }
    return false;
}

std::optional<std::string> picture_format(std::string_view b) {
    if (b.size() >= 8 && b.starts_with("\x89PNG\r\n\x1a\n")) return "png";
    if (b.size() >= 3 && b.starts_with("\xFF\xD8\xFF")) return "jpeg";
    if (b.size() >= 6 && (b.starts_with("GIF87a") || b.starts_with("GIF89a"))) return "gif";
    if (b.size() >= 2 && b.starts_with("BM")) return "bmp";
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "webp";
    if (b.size() >= 4 && (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4))))
        return "tiff";
    if (b.size() >= 4 && b.starts_with("qoif")) return "qoi";
    if (b.size() >= 4 && b.starts_with(std::string_view("\0\0\1\0", 4))) return "ico";
    if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
        auto brand = b.substr(8, 4);
        if (brand == "avif" || brand == "avis") return "avif";
        if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1") return "heic";
    }
    return std::nullopt;
}

Result<std::pair<uint32_t, uint32_t>> picture_size(std::string_view b) {
    auto format = picture_format(b);
    if (!format) return fail("不认识的图片格式");
    auto need = [&](size_t n) { return b.size() >= n; };
    auto sized = [](uint32_t w, uint32_t h) -> Result<std::pair<uint32_t, uint32_t>> {
        if (w == 0 || h == 0) return fail("图片尺寸为 0");
        return std::pair{w, h};
    };
    const std::string& f = *format;
    if (f == "png") {
        if (!need(24) || b.substr(12, 4) != "IHDR") return fail("PNG 文件头不完整");
        return sized(be32(b, 16), be32(b, 20));
    }
    if (f == "jpeg") return jpeg_size(b);
    if (f == "gif") {
        if (!need(10)) return fail("GIF 文件头不完整");
        return sized(le16(b, 6), le16(b, 8));
    }
    if (f == "bmp") {
        if (!need(26)) return fail("BMP 文件头不完整");
        int32_t h = int32_t(le32(b, 22));
        return sized(le32(b, 18), uint32_t(h < 0 ? -int64_t(h) : h));
    }
    if (f == "webp") {
        if (!need(30)) return fail("WebP 文件头不完整");
        auto chunk = b.substr(12, 4);
        if (chunk == "VP8X") return sized(le24(b, 24) + 1, le24(b, 27) + 1);
        if (chunk == "VP8L") {
            uint32_t bits = le32(b, 21);
            return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
        }
        if (chunk == "VP8 ") return sized(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
        return fail("WebP 文件头不完整");
    }
    if (f == "tiff") {
        if (!need(8)) return fail("TIFF 文件头不完整");
        return tiff_size(b);
    }
    if (f == "qoi") {
        if (!need(12)) return fail("QOI 文件头不完整");
        return sized(be32(b, 4), be32(b, 8));
    }
    if (f == "ico") {
        if (!need(8)) return fail("ICO 文件头不完整");
        return sized(uint8_t(b[6]) ? uint8_t(b[6]) : 256, uint8_t(b[7]) ? uint8_t(b[7]) : 256);
    }
    // AVIF and HEIC carry their size in an "ispe" property.
    auto at = b.find("ispe");
    if (at == std::string_view::npos || at + 16 > b.size()) return fail("找不到图片尺寸");
    return sized(be32(b, at + 8), be32(b, at + 12));
}

std::pair<std::string, std::string> decode_text(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF")) return {text::lossy_utf8(bytes.substr(3)), "UTF-8"};
    if (bytes.size() >= 2 && bytes.starts_with("\xFF\xFE")) return {utf16(bytes.substr(2), true), "UTF-16LE"};
    if (bytes.size() >= 2 && bytes.starts_with("\xFE\xFF")) return {utf16(bytes.substr(2), false), "UTF-16BE"};
    if (is_utf8(bytes)) return {std::string(bytes), "UTF-8"};
    return {gb18030(bytes), "GB18030"};
}

std::vector<std::string> take_lines(std::string_view text, size_t most) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size() && out.size() < most) {
        size_t end = text.find('\n', start);
        bool last = end == std::string_view::npos;
        if (last) end = text.size();
        auto line = text.substr(start, end - start);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string widened;
        for (char c : line) widened += c == '\t' ? std::string("    ") : std::string(1, c);
        out.push_back(std::move(widened));
        start = end + 1;
    }
    return out;
}

Result<std::string> read_head(const Viewer& v, uint64_t limit) {
    if (v.origin.phone) return read_phone(*v.origin.phone, v.path, limit);
    return read_local(v.path, limit);
}

Result<std::string> read_all(const Viewer& v) {
    if (v.info.size > WHOLE_LIMIT) return fail(fmt::format("图片有 {}，先让手机降采样", files::human_size(v.info.size)));
    return read_head(v, WHOLE_LIMIT);
}

Result<Page> load_page(const Viewer& v, uint32_t n) {
    if (auto hit = v.cache.find(n); hit != v.cache.end()) return hit->second;
    if (v.origin.phone) {
        auto c = connect(*v.origin.phone);
        if (!c) return fail("连不上手机端服务");
        auto reply = c->page(v.path, n, v.target, 0);
        c->close();
        if (!reply) return fail("手机没有回这一页");
        if (!reply->error.empty()) return fail(reply->error);
        if (reply->image.empty()) return fail("这一页是空的");
        return Page::make(std::move(reply->image), reply->width, reply->height);
    }
    if (v.info.kind == PDF) {
        // A private folder of our own: the page file's name is guessable.
        auto dir = shot::private_temp();
        if (!dir) return fail(fmt::format("没有 pdftoppm，本机打不开 PDF：{}", "建不了临时目录"));
        auto prefix = *dir / fmt::format("orvane-page-{}-{}", ::getpid(),
                                         std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                  std::chrono::system_clock::now().time_since_epoch())
                                                                  .count()));
        auto page_number = std::to_string(uint64_t(n) + 1);
        auto run = proc::run({"pdftoppm", "-r", "150", "-f", page_number, "-l", page_number, "-scale-to",
                              std::to_string(v.target), "-png", "-singlefile", v.path, prefix.string()},
                             {.timeout = TOOL_TIMEOUT});
        auto file = prefix.string() + ".png";
        Result<std::string> bytes = fail("pdftoppm 渲染失败");
        if (!run.started) bytes = fail(fmt::format("没有 pdftoppm，本机打不开 PDF：{}", run.start_error));
        else if (run.success()) bytes = read_local(file, WHOLE_LIMIT);
        std::error_code ec;
        std::filesystem::remove_all(*dir, ec);
        if (!bytes) {
            if (bytes.error().starts_with("打开失败：") || bytes.error().starts_with("读取失败："))
                return fail(fmt::format("读不出渲染结果：{}", bytes.error().substr(bytes.error().find("：") + 3)));
            return fail(bytes.error());
        }
        if (!picture_format(*bytes)) return fail(fmt::format("认不出页图格式：{}", "不认识的图片格式"));
        auto size = picture_size(*bytes);
        if (!size) return fail(fmt::format("量不出页图尺寸：{}", size.error()));
        return Page::make(std::move(bytes.value()), size->first, size->second);
    }
    auto bytes = read_all(v);
    if (!bytes) return fail(bytes.error());
    return Page::make(std::move(bytes.value()), v.info.width, v.info.height);
}

std::optional<Viewer> page_request(const Viewer& v, uint32_t page) {
    if (v.cache.count(page)) return std::nullopt;
    Viewer copy;
    copy.path = v.path;
    copy.origin = v.origin;
    copy.info.kind = v.info.kind;
    copy.target = v.target;
    copy.name = name_of(v.path);
    copy.renderer = {Renderer::Pending, ""};
    return copy;
}

Result<Viewer> open(const std::string& path, const std::optional<PhoneLink>& phone) {
    const auto started = std::chrono::steady_clock::now();
    Viewer v;
    v.path = path;
    v.name = name_of(path);
    if (looks_like_phone_path(path)) {
        if (!phone) return fail("手机没有连接，打不开手机上的文件");
        auto c = connect(*phone);
        if (!c) return fail("连不上手机端服务");
        auto info = c->probe(path);
        c->close();
        if (!info) return fail("手机没有回答这个文件是什么");
        if (!info->error.empty()) return fail(info->error);
        v.info = *info;
        v.origin.phone = phone;
        v.renderer = {Renderer::Phone, ""};
    } else {
        std::error_code ec;
        auto status = std::filesystem::status(path, ec);
        uint64_t size = 0;
        if (!ec && std::filesystem::is_regular_file(status)) size = std::filesystem::file_size(path, ec);
        if (ec) return fail(fmt::format("打不开 {}：{}", path, ec.message()));
        auto kind = kind_of(v.name);
        if (!kind) return fail("不认识这个文件类型");
        v.info.kind = *kind;
        v.info.size = size;
        v.renderer = {Renderer::Label, *kind == PDF ? "pdftoppm" : "内置解码"};
        if (*kind == PICTURE) {
            auto head = read_local(path, 4 * MiB);
            if (!head) return fail(fmt::format("不是能解码的图片：{}", head.error()));
            auto dims = picture_size(*head);
            if (!dims) return fail(fmt::format("不是能解码的图片：{}", dims.error()));
            v.info.width = dims->first;
            v.info.height = dims->second;
        } else if (*kind == PDF) {
            v.info.pages = pages_from_pdfinfo(path).value_or(0);
        }
    }
    switch (v.info.kind) {
        case PICTURE: {
            if (v.info.size > SMALL_PICTURE || v.info.width > 24000 || v.info.height > 24000) {
                auto page = load_page(v, 0);
                if (!page) return fail(page.error());
                v.remember(0, std::move(page.value()));
            } else {
                auto bytes = read_all(v);
                if (!bytes) return fail(bytes.error());
                v.renderer = {Renderer::Label, v.origin.phone ? "原图" : "内置解码"};
                v.remember(0, Page::make(std::move(bytes.value()), v.info.width, v.info.height));
            }
            break;
        }
        case PDF: {
            auto page = load_page(v, 0);
            if (!page) return fail(page.error());
            if (v.info.width == 0) {
                v.info.width = page->width;
                v.info.height = page->height;
            }
            v.remember(0, std::move(page.value()));
            break;
        }
        case TEXT: {
            auto bytes = read_head(v, TEXT_LIMIT);
            if (!bytes) return fail(bytes.error());
            auto [decoded, label] = decode_text(*bytes);
            v.lines = take_lines(decoded, MOST_LINES);
            v.note = fmt::format("{} · 显示前 {} 行", label, MOST_LINES);
            v.renderer = {Renderer::Label, "文本解码"};
            break;
        }
        default: return fail("这个类型还不能查看（音频/视频是下一步）");
    }
    v.render_ms = uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    return v;
}

// ---- the viewer window's rules ------------------------------------------------

uint32_t page_after(const Viewer& v, Action action, uint32_t page) {
    const uint32_t last = v.info.pages > 0 ? v.info.pages - 1 : 0;
    switch (action) {
        case Action::PrevPage: return v.current > 0 ? v.current - 1 : 0;
        case Action::NextPage: return uint32_t(std::min<uint64_t>(uint64_t(v.current) + 1, last));
        case Action::GotoPage: return page;
        default: return v.current;
    }
}

void apply_zoom(Viewer& v, Action action) {
    const bool fit = v.zoom_mode == ZoomMode::Fit;
    switch (action) {
        case Action::ZoomIn: v.zoom = fit ? 1.25f : v.zoom + 0.25f; break;
        case Action::ZoomOut: v.zoom = fit ? 0.75f : v.zoom - 0.25f; break;
        case Action::Fit: v.zoom_mode = ZoomMode::Fit; return;
        case Action::ActualSize:
            v.zoom_mode = ZoomMode::Manual;
            v.zoom = 1.0f;
            return;
        default: return;
    }
    v.zoom = std::clamp(v.zoom, 0.25f, 4.0f);
    v.zoom_mode = ZoomMode::Manual;
}

bool show_page(Viewer& v, uint32_t n) {
    n = std::min(n, v.info.pages > 0 ? v.info.pages - 1 : 0);
    v.current = n;
    v.loading = !v.cache.count(n);
    return !v.loading;
}

void take_page(Viewer& v, uint32_t n, Result<Page> result) {
    // An answer for a page the user has already paged away from is kept for
    // later but moves nothing: otherwise a quick second Page Down would land
    // back on the page before and the next press would ask for it again.
    const bool awaited = n == v.current;
    if (!result) {
        if (awaited) {
            v.loading = false;
            v.page_error = result.error();
        }
        return;
    }
    v.remember(n, std::move(result.value()));
    if (awaited) {
        v.loading = false;
        v.page_error.reset();
    }
}

std::pair<uint32_t, uint32_t> manual_size(const Viewer& v) {
    auto [w, h] = v.shown_size.first != 0 ? v.shown_size : std::pair{v.info.width, v.info.height};
    w = std::max<uint32_t>(1, w);
    h = std::max<uint32_t>(1, h);
    return {uint32_t(std::lround(double(v.zoom) * w)), uint32_t(std::lround(double(v.zoom) * h))};
}

std::string zoom_label(float zoom) { return fmt::format("{}%", std::lround(double(zoom) * 100.0)); }

Key key_action(int code) {
    switch (code) {
        case 4: return Key::Close;
        case 19:
        case 21: return Key::PrevImage;
        case 20:
        case 22: return Key::NextImage;
        case 62: return Key::Toggle;
        case 92: return Key::PrevPage;
        case 93: return Key::NextPage;
        default: return Key::None;
    }
}

Step step_picture(const std::vector<std::string>& pictures, const std::string& path, bool forward) {
    auto at = std::find(pictures.begin(), pictures.end(), path);
    if (at == pictures.end()) return {std::nullopt, "当前图片不在目录里"};
    if (forward && at + 1 == pictures.end()) return {std::nullopt, "已经是最后一张"};
    if (!forward && at == pictures.begin()) return {std::nullopt, "已经是第一张"};
    return {forward ? *(at + 1) : *(at - 1), ""};
}

std::optional<Box> video_box(float aspect, float window_width, float window_height, int64_t margin) {
    if (!std::isfinite(aspect) || aspect <= 0) return std::nullopt;
    const float m = 2.0f * float(std::clamp<int64_t>(margin, 0, 200));
    const float a = std::clamp(aspect, 0.25f, 4.0f);
    const float W = std::max(window_width, 320.f), H = std::max(window_height, 220.f);
    const float bw = std::max(std::min(W - m, 1120.f) - 20.f, 280.f);
    const float bh = std::max(std::min(H - 44.f - m, 860.f) - 124.f, 180.f);
    float pw, ph;
    if (a < bw / bh) {
        pw = a * bh;
        ph = bh;
    } else {
        pw = bw;
        ph = bw / a;
    }
    const float ww = std::max(pw + 20.f, 320.f), wh = std::max(ph + 124.f, 220.f);
    return Box{(W - ww) / 2.f, 44.f + (H - 44.f - wh) / 2.f, ww, wh};
}

}  // namespace viewer

bool open_external(const std::string& target) {
    auto child = proc::spawn({"xdg-open", target}, {.in = proc::Stream::discard, .outlives = true});
    if (!child) return false;
    // Reaped on a thread of its own, so the opener may run as long as it likes.
    std::thread([c = std::move(*child)]() mutable { c.wait(); }).detach();
    return true;
}
