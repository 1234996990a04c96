#include "files/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <locale.h>

#include <fmt/format.h>

#include "link/adb.hpp"
#include "link/auth.hpp"
#include "base/config.hpp"
#include "base/helpers.hpp"
#include "base/proc.hpp"
#include "base/storage.hpp"
#include "session/proto.hpp"
#include "session/rpc.hpp"
#include "base/text.hpp"

namespace files {

namespace fs = std::filesystem;

// ---- paths and texts ------------------------------------------------------

std::string join(std::string_view folder, std::string_view name) {
    if (!folder.empty() && folder.back() == '/') return fmt::format("{}{}", folder, name);
    return fmt::format("{}/{}", folder, name);
}

namespace {

std::string_view without_trailing_slashes(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

// The last "/"-separated component once trailing "/" are gone.
std::string_view last_component(std::string_view path) {
    path = without_trailing_slashes(path);
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        if (!part.empty() && part != ".") out.push_back(part);
        start = end + 1;
    }
    return out;
}

// Where the run of ASCII bytes from `at` ends, eight bytes at a time.
size_t ascii_run(std::string_view text, size_t at) {
    for (uint64_t word = 0; text.size() - at >= 8; at += 8) {
        std::memcpy(&word, text.data() + at, 8);
        if (word & 0x8080808080808080ull) break;
    }
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
    return at;
}

// Unicode lower case through the C library's UTF-8 tables, independent of
// the process locale, appended to `out`. ASCII, most of any name, skips the
// tables: they map only A-Z there.
void append_lower(std::string_view text, std::string& out) {
    static const locale_t LOCALE = [] {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        return l ? l : ::newlocale(LC_CTYPE_MASK, "C", locale_t(0));
    }();
    size_t i = 0;
    while (i < text.size()) {
        const size_t ascii = ascii_run(text, i);
        if (ascii > i) {
            const size_t at = out.size();
            out.append(text.substr(i, ascii - i));
            for (char *c = out.data() + at, *end = out.data() + out.size(); c != end; ++c)
                *c = static_cast<char>(static_cast<unsigned char>(*c - 'A') < 26 ? *c - 'A' + 'a' : *c);
            i = ascii;
            continue;
        }
        const auto first = static_cast<unsigned char>(text[i]);
        size_t n = utf8_char_length(text.substr(i));
        if (n == 0) {
            out += text[i++];
            continue;
        }
        char32_t c = first & (0x3F >> (n - 1));
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        append_utf8(static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), LOCALE)), out);
        i += n;
    }
}

uint64_t parse_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    uint64_t v = 0;
    if (text.empty()) return 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return v;
}

std::optional<uint64_t> plain_number(std::string_view text) {
    uint64_t v = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::string_view first_line(std::string_view text) {
    auto nl = text.find('\n');
    if (nl != std::string_view::npos) text = text.substr(0, nl);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
}

fs::path home_folder() {
    const char* home = std::getenv("HOME");
    return home ? fs::path(home) : fs::path();
}

}  // namespace

std::string parent(std::string_view path) {
    path = without_trailing_slashes(path);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string label(std::string_view name) {
    auto slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

bool allowed(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    auto parts = components(path);
    if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return false;
    static const std::vector<std::vector<std::string_view>> ROOTS = {
        {"sdcard"}, {"storage", "emulated", "0"}, {"storage"}, {"data", "local", "tmp"}};
    for (const auto& root : ROOTS)
        if (parts.size() >= root.size() && std::equal(root.begin(), root.end(), parts.begin())) return true;
    return false;
}

std::string human_size(uint64_t bytes) { return ::human_size(bytes); }

// ---- listing ----------------------------------------------------------------

Entry parse_stat(std::string_view kind, std::string_view size, std::string_view birth, std::string_view mtime,
                 std::string_view mode, std::string_view name) {
    Entry e;
    e.name = std::string(name);
    if (kind.find("directory") != std::string_view::npos) e.kind = Kind::Dir;
    else if (kind.find("symbolic link") != std::string_view::npos) e.kind = Kind::Link;
    else if (kind.find("regular") != std::string_view::npos) e.kind = Kind::File;
    else if (kind.find("file") != std::string_view::npos) e.kind = Kind::File;
    else e.kind = Kind::Other;
    e.size = parse_u64(size);
    e.birth = parse_u64(birth);
    e.mtime = parse_u64(mtime);
    e.mode = std::string(adb::trim(mode));
    return e;
}

std::vector<Entry> zip(std::string_view find_output, std::string_view stat_text) {
    std::vector<Entry> out;
    size_t line_at = 0;
    size_t start = 0;
    while (start < find_output.size()) {
        size_t end = find_output.find('\0', start);
        if (end == std::string_view::npos) end = find_output.size();
        auto piece = find_output.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        if (line_at >= stat_text.size()) break;
        size_t nl = stat_text.find('\n', line_at);
        if (nl == std::string_view::npos) nl = stat_text.size();
        auto line = stat_text.substr(line_at, nl - line_at);
        line_at = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        std::vector<std::string_view> parts;
        size_t p = 0;
        for (;;) {
            size_t bar = line.find('|', p);
            parts.push_back(line.substr(p, bar == std::string_view::npos ? std::string_view::npos : bar - p));
            if (bar == std::string_view::npos) break;
            p = bar + 1;
        }
        const std::string name = text::lossy_utf8(piece);
        if (parts.size() == 5) out.push_back(parse_stat(parts[0], parts[1], parts[2], parts[3], parts[4], name));
        else if (parts.size() == 4) out.push_back(parse_stat(parts[0], parts[1], "0", parts[2], parts[3], name));
    }
    return out;
}

namespace {

// What one entry sorts by, worked out once per sort: the comparisons then
// touch only these few bytes, and the folded names only when the first
// eight bytes after the prefix every name shares are equal.
struct SortItem {
    uint64_t first;  // the key (the size, the time or the head), inverted when descending
    uint64_t head;   // those eight bytes of the folded name, big-endian, zero-padded
    uint32_t at;     // where the folded name starts in the arena
    uint32_t length;
    uint32_t index;  // the entry's place in the listing: equal entries keep their order
};

uint64_t head_of(std::string_view folded) {
    uint64_t head = 0;
    for (size_t k = 0; k < 8; ++k)
        head = (head << 8) | (k < folded.size() ? static_cast<unsigned char>(folded[k]) : 0u);
    return head;
}

// Moves every entry to its place: `from[i]` is the listing index of the entry that goes to `i`.
void permute(std::vector<Entry>& entries, std::vector<uint32_t>& from) {
    for (size_t i = 0; i < from.size(); ++i) {
        if (from[i] == i) continue;
        Entry held = std::move(entries[i]);
        size_t j = i;
        while (from[j] != i) {
            const size_t k = from[j];
            entries[j] = std::move(entries[k]);
            from[j] = uint32_t(j);
            j = k;
        }
        entries[j] = std::move(held);
        from[j] = uint32_t(j);
    }
}

}  // namespace

// Folders first; then by the key, the direction applying to it alone; then
// by the folded name, ascending; then as listed.
void sort_in_place(std::vector<Entry>& entries, bool descending, SortKey key) {
    if (entries.size() < 2) return;
    std::string arena;
    size_t total = 0, dirs = 0;
    for (const auto& e : entries) {
        total += e.name.size();
        dirs += e.kind == Kind::Dir;
    }
    arena.reserve(total + total / 4);
    // Folders, then the rest, each in listing order: sorted apart they never meet.
    std::vector<SortItem> items(entries.size());
    size_t next_dir = 0, next_other = dirs;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const size_t at = arena.size();
        append_lower(e.name, arena);
        uint64_t value = 0;
        if (key == SortKey::Size) value = e.size;
        else if (key == SortKey::Time) value = e.birth != 0 ? e.birth : e.mtime;
        items[e.kind == Kind::Dir ? next_dir++ : next_other++] = {value, 0, uint32_t(at), uint32_t(arena.size() - at),
                                                                   uint32_t(i)};
    }
    const std::string_view all = arena;
    size_t shared = items[0].length;
    const std::string_view head_name = all.substr(items[0].at, items[0].length);
    for (const auto& item : items) {
        shared = std::min<size_t>(shared, item.length);
        if (all.compare(item.at, shared, head_name, 0, shared) == 0) continue;
        shared = size_t(std::mismatch(head_name.begin(), head_name.begin() + shared, all.begin() + item.at).first -
                        head_name.begin());
    }
    auto rest = [&](const SortItem& item) { return all.substr(item.at + shared, item.length - shared); };
    const uint64_t flip = descending ? ~uint64_t(0) : 0;
    for (auto& item : items) {
        item.head = head_of(rest(item));
        item.first = (key == SortKey::Name ? item.head : item.first) ^ flip;
    }
    auto sort = [&](auto&& before) {
        std::sort(items.begin(), items.begin() + ptrdiff_t(dirs), before);
        std::sort(items.begin() + ptrdiff_t(dirs), items.end(), before);
    };
    if (key == SortKey::Name) {
        sort([&](const SortItem& a, const SortItem& b) {
            if (a.first != b.first) return a.first < b.first;
            const int cmp = rest(a).compare(rest(b));
            if (cmp != 0) return descending ? cmp > 0 : cmp < 0;
            return a.index < b.index;
        });
    } else {
        // The name breaks ties ascending whichever way the key goes.
        sort([&](const SortItem& a, const SortItem& b) {
            if (a.first != b.first) return a.first < b.first;
            if (a.head != b.head) return a.head < b.head;
            const int cmp = rest(a).compare(rest(b));
            if (cmp != 0) return cmp < 0;
            return a.index < b.index;
        });
    }
    std::vector<uint32_t> from(items.size());
    for (size_t i = 0; i < items.size(); ++i) from[i] = items[i].index;
    permute(entries, from);
}

std::vector<Entry> sort_by(std::vector<Entry> entries, bool descending, SortKey key) {
    sort_in_place(entries, descending, key);
    return entries;
}

std::optional<std::string> canonical(const std::string& serial, std::string_view path) {
    // "-e": with "-f" a missing last component still resolves, and a missing
    // folder would list as an empty one.
    auto out = adb::adb(serial, {"shell", fmt::format("readlink -e -- {}", quote(path))});
    auto t = adb::trim(out);
    if (t.empty() || t.front() != '/' || t.find("No such file") != std::string_view::npos) return std::nullopt;
    return std::string(t);
}

std::string stat_lines(const std::string& serial, std::string_view folder, std::string_view format) {
    return adb::adb(serial, {"shell", fmt::format("find {} -mindepth 1 -maxdepth 1 -print0 2>/dev/null | xargs -0 "
                                                  "-n 128 stat -c {} 2>/dev/null",
                                                  quote(folder), quote(format))});
}

Result<Listing> list(const std::string& serial, std::string_view folder) {
    auto path = canonical(serial, folder);
    if (!path) return fail(fmt::format("找不到目录 {}", folder));
    auto names = adb::exec_out(
        serial, {"shell", fmt::format("find {} -mindepth 1 -maxdepth 1 -print0 2>/dev/null", quote(*path))});
    auto stats = stat_lines(serial, *path, "%F|%s|%W|%Y|%a");
    Listing out{*path, {}};
    if (names.empty()) return out;
    out.entries = zip(names, stats);
    if (out.entries.empty()) out.entries = zip(names, stat_lines(serial, *path, "%F|%s|%Y|%a"));
    sort_in_place(out.entries, false, SortKey::Name);
    return out;
}

// ---- commands -------------------------------------------------------------

std::string copy_command(std::string_view source, std::string_view target) {
    return fmt::format("cp -a -- {} {}", quote(source), quote(target));
}

std::string mkdir_command(std::string_view folder) { return fmt::format("mkdir -p -- {}", quote(folder)); }

std::string rename_command(std::string_view from, std::string_view to) {
    return fmt::format("mv -f -- {} {}", quote(from), quote(to));
}

std::string trash_root() {
    const char* env = std::getenv("VORN_TRASH");
    return env && *env ? std::string(env) : std::string("/sdcard/.vorn-trash");
}

std::pair<std::string, std::string> trash_command(std::string_view path, uint64_t stamp) {
    std::string name(last_component(path));
    if (name.empty()) name = "item";
    const std::string batch = fmt::format("{}/{}", trash_root(), stamp);
    std::string trashed = join(batch, name);
    return {fmt::format("mkdir -p -- {} && mv -f -- {} {}", quote(batch), quote(path), quote(trashed)),
            std::move(trashed)};
}

std::string restore_command(std::string_view trash_path, std::string_view former) {
    auto slash = former.rfind('/');
    if (slash == std::string_view::npos) return rename_command(trash_path, former);
    return fmt::format("mkdir -p -- {} && mv -f -- {} {}", quote(former.substr(0, slash)), quote(trash_path),
                       quote(former));
}

Result<void> run(const std::string& serial, const std::string& command) {
    // The exit status counts too: "mv" into its own subfolder or "cp" onto a
    // folder fail without any of the words below.
    auto out = adb::shell_checked(serial, command);
    if (!out) return fail(std::string(first_line(adb::trim(out.error()))));
    auto t = adb::trim(*out);
    for (std::string_view bad : {"No such file", "Permission denied", "Read-only"})
        if (t.find(bad) != std::string_view::npos) return fail(std::string(first_line(t)));
    return {};
}

std::optional<Storage> parse_df(std::string_view text) {
    for (auto line : adb::lines(text)) {
        auto cols = adb::fields(line);
        if (cols.size() < 4) continue;
        auto total = plain_number(cols[1]), used = plain_number(cols[2]);
        if (total && used) return Storage{*used * 1024, *total * 1024};
    }
    return std::nullopt;
}

std::optional<Storage> storage(const std::string& serial) {
    return parse_df(adb::adb(serial, {"shell", "df -k /sdcard 2>/dev/null"}));
}

// ---- push and pull ----------------------------------------------------------

fs::path download_dir() {
    fs::path dir = home_folder() / "Downloads" / "android-vorn-files";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

fs::path mount_point() { return home_folder() / "手机"; }

namespace {
// The process id inside the stamp keeps processes apart; the random part
// keeps apart computers sending to one phone.
std::string transfer_tag() {
    static const uint32_t SALT = [] {
        uint32_t salt = 0;
        std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(&salt), sizeof salt);
        return salt;
    }();
    return fmt::format("{:x}{:08x}.part", storage::next_stamp(), SALT);
}
}  // namespace

fs::path part_of(const fs::path& local) { return storage::sibling(local, transfer_tag()); }

std::string phone_part_of(std::string_view phone_path) {
    return fmt::format("{}.{}", without_trailing_slashes(phone_path), transfer_tag());
}

namespace {

std::string lower_hex(std::string_view hex) {
    std::string out(hex);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// What the phone says of a file: its size and, where it has the tool, its
// SHA-256 (empty without). None when nothing regular is there.
struct PhoneFile {
    uint64_t size = 0;
    std::string sha256;
};

std::optional<PhoneFile> phone_file(const std::string& serial, std::string_view path) {
    const std::string q = quote(path);
    auto said = adb::run(serial, {"shell", fmt::format("sha256sum -- {} 2>/dev/null; stat -L -c '%F|%s' -- {} 2>/dev/null", q, q)});
    if (!said.started || said.timed_out || proc::interrupted()) return std::nullopt;
    PhoneFile file;
    bool regular = false;
    for (auto line : adb::lines(said.out)) {
        line = adb::trim(line);
        if (auto bar = line.rfind('|'); bar != std::string_view::npos && line.substr(0, bar).find("regular") != std::string_view::npos) {
            auto size = plain_number(line.substr(bar + 1));
            if (!size) return std::nullopt;
            file.size = *size;
            regular = true;
        } else if (line.size() > 64 && line[64] == ' ' &&
                   std::all_of(line.begin(), line.begin() + 64, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
            file.sha256 = lower_hex(line.substr(0, 64));
        }
    }
    if (!regular) return std::nullopt;
    return file;
}

// The local file's SHA-256 in lower-case hexadecimal; empty when sha256sum
// is not there to say.
std::string local_sha256(const fs::path& path) {
    auto r = proc::run({"sha256sum", "--", path.string()}, {.timeout = std::chrono::minutes(10)});
    if (!r.success() || r.out.size() < 64) return {};
    return lower_hex(std::string_view(r.out).substr(0, 64));
}

// Whether the copy matches the phone's file: the size always, the digest
// where both sides could tell one.
bool same_file(const fs::path& local, const PhoneFile& phone) {
    std::error_code ec;
    const auto size = fs::file_size(local, ec);
    if (ec || size != phone.size) return false;
    if (phone.sha256.empty()) return true;
    const std::string mine = local_sha256(local);
    return mine.empty() || mine == phone.sha256;
}

}  // namespace

bool upload(const std::string& serial, const fs::path& local, std::string_view phone_path) {
    std::error_code ec;
    if (!allowed(phone_path) || !fs::exists(local, ec)) return false;
    proc::InterruptGuard guard;
    adb::StallEndsRuns once;
    // A folder is copied into the place as adb does it.
    if (fs::is_directory(local, ec)) {
        auto out = adb::adb(serial, {"push", local.string(), std::string(phone_path)});
        return !proc::interrupted() && out.find("pushed") != std::string::npos;
    }
    // A file goes to the folder the phone path names, else to the path itself;
    // it grows under its ".part" name and takes the real one only complete,
    // so a push cut short never leaves half a file there nor spoils an older one.
    const bool into_folder = phone_path.ends_with('/') ||
                             !adb::trim(adb::shell(serial, fmt::format("test -d {} && echo yes", quote(phone_path)))).empty();
    const std::string target = into_folder ? join(phone_path, local.filename().string()) : std::string(phone_path);
    const std::string part = phone_part_of(target);
    auto pushed = adb::run(serial, {"push", local.string(), part});
    bool good = pushed.success() && !proc::interrupted() &&
                (text::lossy_utf8_per_byte(pushed.out) + text::lossy_utf8_per_byte(pushed.err)).find("pushed") != std::string::npos;
    if (good) {
        auto there = phone_file(serial, part);
        good = there && same_file(local, *there) && !proc::interrupted();
    }
    if (good) good = run(serial, rename_command(part, target)).ok() && !proc::interrupted();
    if (!good) (void)adb::run(serial, {"shell", fmt::format("rm -f -- {}", quote(part))});
    return good;
}

std::optional<fs::path> download(const std::string& serial, std::string_view phone_path) {
    auto name = last_component(phone_path);
    // "." or ".." would name the download folder or its parent.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const fs::path target = download_dir() / std::string(name);
    const fs::path part = part_of(target);
    proc::InterruptGuard guard;
    adb::StallEndsRuns once;
    std::error_code ec;
    // The pull lands in the ".part" sibling and takes the real name only
    // complete and checked: a pull cut short leaves nothing, and an older
    // file of that name stays as it was.
    auto cleanup = [&] {
        fs::remove_all(part, ec);
        return std::nullopt;
    };
    fs::remove_all(part, ec);
    auto pulled = adb::run(serial, {"pull", std::string(phone_path), part.string()});
    if (!pulled.started || pulled.status != 0 || pulled.timed_out || proc::interrupted()) return cleanup();
    const auto kind = fs::symlink_status(part, ec).type();
    if (kind == fs::file_type::regular) {
        auto there = phone_file(serial, phone_path);
        if (!there || !same_file(part, *there) || proc::interrupted()) return cleanup();
    } else if (kind != fs::file_type::directory) {
        return cleanup();
    }
    std::error_code renamed;
    fs::rename(part, target, renamed);
    if (renamed && kind == fs::file_type::directory && fs::is_directory(fs::symlink_status(target, ec))) {
        // A folder pulled again replaces the older copy, which goes only
        // once the new one is in its place.
        if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) return cleanup();
        fs::remove_all(part, ec);
        return target;
    }
    if (renamed) return cleanup();
    return target;
}

// ---- the phone-side service -------------------------------------------------

Service service_of(const std::string& serial) {
    Service s;
    s.host = adb::service_host(serial);
    s.port = static_cast<uint16_t>(config::get().net_control_port + 6);
    s.token = auth::for_phone(serial).value_or("");
    return s;
}

// ---- jobs -------------------------------------------------------------------

namespace {

constexpr std::string_view TARGET_TAKEN = "目标已存在";

// One item: the service when it does it, else the shell command.
template <class ByService>
Result<void> either(const Service& service, ByService&& by_service, const std::string& serial,
                    const std::string& command) {
    if (!service.host.empty() && by_service()) return {};
    return run(serial, command);
}

}  // namespace

Result<Browsed> browse(const std::string& serial, const std::string& path) {
    auto service = service_of(serial);
    if (!service.host.empty()) {
        auto reply = rpc::with_phone_token(serial, service.token, [&](const std::string& token) {
            return rpc::list(service.host, service.port, token, path);
        });
        if (reply && reply->error.empty()) {
            Browsed out{Storage{reply->used, reply->total}, reply->path, {}};
            for (const auto& d : reply->entries)
                out.entries.push_back({d.name, d.is_dir ? Kind::Dir : Kind::File, d.size, d.birth, d.modified,
                                       d.writable ? "-rw" : "----"});
            return out;
        }
    }
    auto listed = list(serial, path);
    if (!listed) return fail(listed.error());
    return Browsed{storage(serial), std::move(listed->path), std::move(listed->entries)};
}

bool taken(const std::string& serial, std::string_view path) {
    return !adb::trim(adb::adb(serial, {"shell", fmt::format("test -e {} && echo yes", quote(path))})).empty();
}

std::string unique_folder(const std::string& serial, const std::string& wanted) {
    if (!taken(serial, wanted)) return wanted;
    for (int n = 2; n <= 99; ++n) {
        auto candidate = fmt::format("{} ({})", wanted, n);
        if (!taken(serial, candidate)) return candidate;
    }
    return fmt::format("{} (100)", wanted);
}

namespace {

// Moves or renames one entry. An entry already at the target is never
// replaced: it would be lost without a trace.
Result<void> move_one(const std::string& serial, const Service& service, const std::string& from,
                      const std::string& to) {
    if (taken(serial, to)) return fail(std::string(TARGET_TAKEN));
    return either(service, [&] { return rpc::rename(service.host, service.port, service.token, from, to); }, serial,
                  rename_command(from, to));
}

}  // namespace

std::string paste(const std::string& serial, const std::vector<std::string>& sources, const std::string& folder,
                  bool move) {
    const auto service = service_of(serial);
    int good = 0, bad = 0;
    for (const auto& source : sources) {
        const std::string target = join(folder, label(source));
        if (target == source) {
            ++bad;
            continue;
        }
        Result<void> r;
        if (move) r = move_one(serial, service, source, target);
        else if (taken(serial, target)) r = fail(std::string(TARGET_TAKEN));
        else
            r = either(
                service, [&] { return rpc::copy(service.host, service.port, service.token, source, target); }, serial,
                copy_command(source, target));
        r ? ++good : ++bad;
    }
    if (bad > 0) return fmt::format("完成 {} 项，{} 项失败", good, bad);
    return fmt::format("已{} {} 项", move ? "移动" : "复制", good);
}

std::string rename(const std::string& serial, const std::string& from, const std::string& to) {
    auto r = move_one(serial, service_of(serial), from, to);
    if (!r) return fmt::format("改名失败：{}", r.error());
    return fmt::format("已改名为 {}", label(to));
}

namespace {

// (stem, extension) split at the last ".".
std::pair<std::string, std::string> stem_and_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {std::string(name), {}};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

}  // namespace

std::string batch_pattern(std::string_view first_label) {
    return fmt::format("{}_{{n}}", stem_and_extension(first_label).first);
}

std::vector<std::pair<std::string, std::string>> batch_plan(const std::vector<std::string>& labels,
                                                            std::string_view pattern) {
    std::vector<std::pair<std::string, std::string>> plan;
    for (size_t k = 0; k < labels.size(); ++k) {
        auto [stem, ext] = stem_and_extension(labels[k]);
        std::string name = replace_all(replace_all(std::string(pattern), "{n}", std::to_string(k + 1)), "{name}", stem);
        if (!ext.empty()) name += "." + ext;
        plan.emplace_back(labels[k], std::move(name));
    }
    return plan;
}

std::string batch_rename(const std::string& serial, const std::vector<std::pair<std::string, std::string>>& plan,
                         const std::string& folder) {
    const auto service = service_of(serial);
    int good = 0, bad = 0;
    for (const auto& [old_label, new_name] : plan) {
        const auto from = join(folder, old_label), to = join(folder, new_name);
        // An unchanged name is a no-op that succeeds, not a clash with itself.
        auto r = from == to ? Result<void>{} : move_one(serial, service, from, to);
        r ? ++good : ++bad;
    }
    if (bad > 0) return fmt::format("改名完成 {} 项，{} 项失败", good, bad);
    return fmt::format("已改名 {} 项", good);
}

std::string new_folder(const std::string& serial, const std::string& folder) {
    const auto path = unique_folder(serial, join(folder, "新建文件夹"));
    const auto service = service_of(serial);
    auto r = either(service, [&] { return rpc::mkdir(service.host, service.port, service.token, path); }, serial,
                    mkdir_command(path));
    if (!r) return fmt::format("创建失败：{}", r.error());
    return fmt::format("已创建 {}", label(path));
}

TrashOutcome trash(const std::string& serial, const std::vector<std::string>& paths, uint64_t stamp) {
    const auto service = service_of(serial);
    std::vector<Trashed> moved;
    int bad = 0;
    for (const auto& path : paths) {
        if (!service.host.empty()) {
            if (auto at = rpc::trash(service.host, service.port, service.token, path)) {
                moved.emplace_back(*at, path);
                continue;
            }
        }
        // Two entries of one name trashed within a second share a trash
        // path; the later one goes under the next free stamp instead of
        // replacing the earlier.
        auto [command, trashed] = trash_command(path, stamp);
        for (uint64_t s = stamp + 1; taken(serial, trashed) && s < stamp + 100; ++s)
            std::tie(command, trashed) = trash_command(path, s);
        if (run(serial, command)) moved.emplace_back(trashed, path);
        else ++bad;
    }
    TrashOutcome out;
    if (moved.empty()) out.note = fmt::format("删除失败：{} 项", bad);
    else if (bad == 0) out.note = fmt::format("已移入回收站 {} 项", moved.size());
    else out.note = fmt::format("已移入回收站 {} 项，{} 项失败", moved.size(), bad);
    if (!moved.empty()) out.undo = moved.front();
    return out;
}

std::string restore(const std::string& serial, const Trashed& record) {
    const auto& [trashed, former] = record;
    const auto service = service_of(serial);
    if (!service.host.empty() && rpc::restore(service.host, service.port, service.token, trashed, former))
        return "已还原";
    // Whatever took the old place meanwhile is kept.
    if (taken(serial, former)) return "还原失败：原位置已经有同名的文件";
    auto r = run(serial, restore_command(trashed, former));
    if (!r) return fmt::format("还原失败：{}", r.error());
    return "已还原";
}

}  // namespace files
