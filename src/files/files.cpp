#include "files/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <cwctype>
#include <fstream>
#include <future>
#include <locale.h>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "link/adb.hpp"
#include "link/auth.hpp"
#include "base/config.hpp"
#include "base/helpers.hpp"
#include "base/proc.hpp"
#include "base/sha256.hpp"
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
    // Standard output alone, as bytes: a name may begin or end with white
    // space and hold a line feed of its own; only the last line end is the tool's.
    auto out = adb::exec_out(serial, {"shell", fmt::format("readlink -e -- {}", quote(path))});
    std::string_view t = out;
    if (t.ends_with('\n')) t.remove_suffix(1);
    if (t.ends_with('\r')) t.remove_suffix(1);
    if (t.empty() || t.front() != '/') return std::nullopt;
    return std::string(t);
}

std::string stat_lines(const std::string& serial, std::string_view folder, std::string_view format) {
    return adb::adb(serial, {"shell", fmt::format("find {} -mindepth 1 -maxdepth 1 -print0 2>/dev/null | xargs -0 "
                                                  "-n 128 stat -c {} 2>/dev/null",
                                                  quote(folder), quote(format))},
                    adb::LISTING_MOST);
}

Result<Listing> list(const std::string& serial, std::string_view folder) {
    auto path = canonical(serial, folder);
    if (!path) return fail(fmt::format("找不到目录 {}", folder));
    auto names = adb::exec_out(
        serial, {"shell", fmt::format("find {} -mindepth 1 -maxdepth 1 -print0 2>/dev/null", quote(*path))},
        adb::LISTING_MOST);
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

// What the phone says of a file: its size and, where it has the tool, the
// SHA-256 of the whole file or of each of its pieces in order (none
// without). None when nothing regular is there.
struct PhoneFile {
    uint64_t size = 0;
    std::vector<std::string> digests;
};

// sha256sum's lines, "{digest}  {name}", each either in the order of the
// pieces or led by the piece's number ("{n} {digest}  -") where the pieces
// were hashed at once and answered in any order; and stat's "{kind}|{size}".
std::optional<PhoneFile> parse_phone_file(std::string_view said) {
    PhoneFile file;
    std::map<uint64_t, std::string> numbered;
    bool regular = false;
    auto is_digest = [](std::string_view line) {
        return line.size() > 64 && line[64] == ' ' &&
               std::all_of(line.begin(), line.begin() + 64, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    };
    for (auto line : adb::lines(said)) {
        line = adb::trim(line);
        const auto space = line.find(' ');
        if (auto bar = line.rfind('|'); bar != std::string_view::npos && line.substr(0, bar).find("regular") != std::string_view::npos) {
            auto size = plain_number(line.substr(bar + 1));
            if (!size) return std::nullopt;
            file.size = *size;
            regular = true;
        } else if (is_digest(line)) {
            file.digests.push_back(lower_hex(line.substr(0, 64)));
        } else if (auto n = space == std::string_view::npos ? std::nullopt : plain_number(line.substr(0, space));
                   n && is_digest(line.substr(space + 1))) {
            // A number said twice is no answer.
            if (!numbered.emplace(*n, lower_hex(line.substr(space + 1, 64))).second) return std::nullopt;
        }
    }
    if (!regular) return std::nullopt;
    // Numbered pieces count only when none is missing.
    for (uint64_t n = 0; n < numbered.size(); ++n) {
        auto it = numbered.find(n);
        if (it == numbered.end()) return std::nullopt;
        file.digests.push_back(it->second);
    }
    return file;
}

// Only a regular file is hashed (find picks it): reading a FIFO would take
// the bytes a copy beside it is waiting for.
std::optional<PhoneFile> phone_file(const std::string& serial, std::string_view path) {
    const std::string q = quote(path);
    auto said = adb::run(serial, {"shell", fmt::format("find -L {} -maxdepth 0 -type f -exec sha256sum -- {{}} + 2>/dev/null; "
                                                       "stat -L -c '%F|%s' -- {} 2>/dev/null",
                                                       q, q)});
    if (!said.started || said.timed_out || proc::interrupted()) return std::nullopt;
    return parse_phone_file(said.out);
}

// A copy is hashed in pieces on both sides, several at once, while it runs:
// an upload's pieces on the phone as the push writes them, a download's on
// the computer as the pull writes them. The phone cuts them with dd, a
// megabyte a block.
constexpr sha256::Layout PIECES{16ull << 20, 1ull << 20};
// An upload's pieces are hashed on the phone as the push writes them, each
// once the file has grown past it. A phone starts a few processes a piece
// (a look at the file's size, dd, sha256sum), which cost it more than
// hashing the piece, so they are large; what remains under two pieces'
// worth goes in halves down to one of 16 to 31 MiB, the only piece left to
// hash once the push has ended, the one before it having landed a while
// earlier.
constexpr sha256::Layout UPLOAD_PIECES{4 * PIECES.piece, PIECES.unit, PIECES.piece};
// Hashing lanes on the phone for a download, each taking every LANES-th
// piece in turn, so a lane never waits for another; more would take the
// cores the copy runs on.
constexpr int LANES = 4;
// The phone's shell may count in 32 bits: an upload this large is hashed
// whole after the push, a download of a file with ten digits or more whole
// beside the pull. Below it no piece's end passes 2^31.
constexpr uint64_t FOLLOWED_BELOW = (1ull << 31) - PIECES.piece;

// The shell words that walk the pieces of a file of $n bytes as
// `sha256::Layout::ends` cuts them: `blocks` counts its blocks ($m); then,
// with $s the first block of a piece, `next` sets $r to the blocks from
// there to the end and $c to the piece's own ($q holds the size of the last
// four).
struct PieceWords {
    std::string blocks, next;
};
PieceWords piece_words(const sha256::Layout& layout) {
    const uint64_t per_piece = layout.piece / layout.unit;
    const std::string blocks = fmt::format("m=$(((n + {}) / {})); q=0;", layout.unit - 1, layout.unit);
    if (layout.tail > 0)
        return {blocks, fmt::format("r=$((m - s)); if [ $r -ge {} ]; then c={}; elif [ $r -ge {} ]; then "
                                    "c=$(((r + 1) / 2)); else c=$r; fi;",
                                    2 * per_piece, per_piece, 2 * std::max<uint64_t>(1, layout.tail / layout.unit))};
    return {blocks, fmt::format("r=$((m - s)); if [ $r -ge {} ]; then c={}; else "
                                "[ $q -eq 0 ] && q=$(((r + 3) / 4)); c=$q; [ $c -gt $r ] && c=$r; fi;",
                                2 * per_piece, per_piece)};
}

// The shell words that print piece $k of "$f", its $c blocks from block
// $s, with its digest ("{k} {digest}  -"), in one write. One pipeline, no
// subshell around it: every process a phone starts per piece delays the
// next piece.
std::string piece_digest_words() {
    return fmt::format("dd if=\"$f\" bs={0:d} skip=$s count=$c 2>/dev/null | sha256sum -- - | {{ read -r h; echo \"$k $h\"; }}",
                       PIECES.unit);
}

// The shell words that hash the pieces of "$f", a file of $n bytes, as
// `sha256::Layout::ends` cuts them, in LANES lanes at once, each taking
// every LANES-th piece, and wait for them all.
std::string hash_in_lanes() {
    const PieceWords walk = piece_words(PIECES);
    return fmt::format("{blocks} l=0; "
                       "while [ $l -lt {lanes:d} ]; do ("
                       "s=0; k=0; while [ $s -lt $m ]; do {next} "
                       "if [ $((k % {lanes:d})) -eq $l ]; then {words}; fi; "
                       "s=$((s + c)); k=$((k + 1)); done"
                       ") & l=$((l + 1)); done; wait",
                       fmt::arg("blocks", walk.blocks), fmt::arg("next", walk.next), fmt::arg("lanes", LANES),
                       fmt::arg("words", piece_digest_words()));
}

// What the phone says of a file while it is pulled: first its size
// ("size|{n}", when it will hash it in pieces), then its pieces' digests,
// its kind and its size, as `parse_phone_file` reads them. Only a regular
// file is hashed: reading a FIFO would take the bytes the pull waits for.
std::string pieces_command(std::string_view path) {
    return fmt::format("f={}; n=$(stat -L -c %s -- \"$f\" 2>/dev/null); "
                       "if [ -f \"$f\" ] && [ ${{#n}} -lt 10 ]; then echo \"size|$n\"; {lanes}; "
                       "else find -L \"$f\" -maxdepth 0 -type f -exec sha256sum -- {{}} + 2>/dev/null; fi; "
                       "stat -L -c '%F|%s' -- \"$f\" 2>/dev/null",
                       quote(path), fmt::arg("lanes", hash_in_lanes()));
}

// The size a download's phone said it will hash in pieces, from its first
// line; none past what its shell can count, whatever a phone says.
std::optional<uint64_t> told_size(std::string_view line) {
    line = adb::trim(line);
    if (!line.starts_with("size|")) return std::nullopt;
    auto size = plain_number(line.substr(5));
    if (!size || *size >= FOLLOWED_BELOW) return std::nullopt;
    return size;
}

// Where an upload of a file goes: into the folder the phone path names, else
// to the path itself, growing under a ".part" name of its own.
struct UploadPlace {
    std::string phone_path;
    std::string in_folder;       // the file's place when the path is a folder
    std::string part_in_folder;  // its ".part" there
    std::string part_as_file;    // the ".part" when the path is not a folder
    bool folder_known = false;   // the path says it is a folder (a trailing "/")
};

// The line after which an upload's follower waits for the verdict.
constexpr std::string_view FOLLOWED = "followed";

// What an upload's phone shell says when a folder (or a link to one) holds
// the final name: the file can never take its place, and a move would only
// put it inside.
constexpr std::string_view TAKEN = "taken";
constexpr std::string_view TAKEN_TEXT = "上传失败：手机上已有同名文件夹";
constexpr std::string_view FAILED_TEXT = "上传失败";

// The shell words that put "$f" at its final name "$t": never into a folder
// of that name, whether it was there before or came meanwhile (it is
// looked for just before the move, and one that came after the look keeps
// nothing of ours; both say TAKEN). Then "moved" once a regular file, no
// link, is at the final name and "$f" is gone, so a shell whose mv says it
// moved without moving is no upload. The size was the one checked: the
// move renames that very file.
constexpr std::string_view PLACE_WORDS =
    "if [ -d \"$t\" ]; then echo taken; rm -f -- \"$f\"; else mv -f -- \"$f\" \"$t\" 2>/dev/null; "
    "[ -d \"$t\" ] && { rm -f -- \"$t/${f##*/}\"; echo taken; }; "
    "[ ! -e \"$f\" ] && [ -f \"$t\" ] && [ ! -L \"$t\" ] && echo moved; fi";

// Whether the phone said the upload is at its final name.
bool moved_in_place(std::string_view said) {
    return std::ranges::any_of(adb::lines(said), [](std::string_view l) { return adb::trim(l) == "moved"; });
}

// The failure of an upload whose phone said `said`.
std::string upload_failure(std::string_view said) {
    const bool taken = std::ranges::any_of(adb::lines(said), [](std::string_view l) { return adb::trim(l) == TAKEN; });
    return std::string(taken ? TAKEN_TEXT : FAILED_TEXT);
}

// The shell words that choose the final name "$t" and the temporary one
// "$f" of an upload and tell, in one line, whether a folder holds the final
// name (TAKEN) or where the file goes: "folder" (into the folder the path
// names) or "file" (to the path). A leftover of the temporary name goes
// before that line, so before the push starts.
std::string place_words(const UploadPlace& place) {
    const std::string which =
        place.folder_known
            ? fmt::format("w=folder; f={}; t={}; ", quote(place.part_in_folder), quote(place.in_folder))
            : fmt::format("if [ -d {} ]; then w=folder; f={}; t={}; else w=file; f={}; t={}; fi; rm -f -- \"$f\"; ",
                          quote(place.phone_path), quote(place.part_in_folder), quote(place.in_folder),
                          quote(place.part_as_file), quote(place.phone_path));
    return fmt::format("{}if [ -d \"$t\" ]; then echo {}; exit 0; fi; echo $w; ", which, TAKEN);
}

// What the computer writes to an upload's follower while the push runs:
// the time, in TICKs since the push began, once a TICK while the follower
// has read the line before (so a line read after one waited for is at most
// a tick old): the follower's clock, which it waits on by reading, so a look
// at the file costs it no `sleep` process. Then PUSHED once the push has
// ended, after which the file grows no more.
constexpr auto TICK = std::chrono::milliseconds(10);
constexpr std::string_view PUSHED = "pushed";

// The phone shell that follows an upload's temporary file as the push
// writes it. It first tells where the file goes (`place_words`), and ends
// there when a folder holds the final name: the push waits for that line.
// Then each piece is hashed in the background as soon as the file has grown
// past it, the file looked at only while short of the next piece: each look
// after two lines of the clock at least (so it knows the time of its look),
// and until the time the growth since the first look that saw the file says
// the piece lands, a tick later (1 to 25 ticks). Once PUSHED comes the file
// is whole: every piece left is hashed at once, without a look (a file cut
// short hashes wrong). It gives up once the file has not grown for 3000
// ticks, or the computer has gone. At the end it tells the file's kind and
// size (looked at while the last piece is hashed) and FOLLOWED, and waits
// for the verdict on its standard input after the clock and PUSHED: "keep"
// puts the file in its place (`PLACE_WORDS`), anything else or nothing
// removes it.
std::string follow_command(const UploadPlace& place, uint64_t size) {
    const std::string which = place_words(place);
    const PieceWords walk = piece_words(UPLOAD_PIECES);
    return fmt::format(
        "{which}n={size:d}; {blocks} s=0; k=0; z=0; j=0; j0=-1; z0=0; was=0; jg=0; up=0; "
        "while [ $s -lt $m ]; do {next} "
        "e=$(((s + c) * {unit:d})); [ $e -gt $n ] && e=$n; "
        "if [ $z -lt $e ] && [ $up = 0 ]; then "
        // The time to look: the KiB still missing at the KiB a tick the file
        // has grown since first seen; in KiB, so a 32-bit shell's arithmetic
        // cannot overflow.
        "u=2; if [ $j0 -ge 0 ] && [ $j -gt $j0 ]; then g=$(((z - z0) / 1024 / (j - j0))); "
        "[ $g -gt 0 ] && u=$(((e - z) / 1024 / g + 1)); fi; "
        "[ $u -lt 1 ] && u=1; [ $u -gt 25 ] && u=25; u=$((j + u)); "
        "i=0; while [ $up = 0 ] && {{ [ $i -lt 2 ] || [ $j -lt $u ]; }}; do "
        "read -r l || {{ up=1; break; }}; [ \"$l\" = {pushed} ] && {{ up=1; break; }}; j=$l; i=$((i + 1)); done; "
        "[ $up = 1 ] && continue; z=$(stat -L -c %s -- \"$f\" 2>/dev/null); case $z in ''|*[!0-9]*) z=0;; esac; "
        "[ $j0 -lt 0 ] && [ $z -gt 0 ] && j0=$j && z0=$z; "
        "if [ $z -gt $was ]; then was=$z; jg=$j; elif [ $((j - jg)) -gt 3000 ]; then break; fi; "
        "continue; fi; "
        "{words} & s=$((s + c)); k=$((k + 1)); done; "
        "stat -L -c '%F|%s' -- \"$f\" 2>/dev/null & wait; echo {followed}; "
        "while [ $up = 0 ] && read -r l; do [ \"$l\" = {pushed} ] && up=1; done; "
        "read -r v; if [ \"$v\" = keep ]; then {place}; "
        "else rm -f -- \"$f\"; fi",
        fmt::arg("which", which), fmt::arg("size", size), fmt::arg("blocks", walk.blocks), fmt::arg("next", walk.next),
        fmt::arg("unit", UPLOAD_PIECES.unit), fmt::arg("words", piece_digest_words()), fmt::arg("followed", FOLLOWED),
        fmt::arg("pushed", PUSHED), fmt::arg("place", PLACE_WORDS));
}

// The clock of an upload's follower (`TICK`) from when it starts until it
// is stopped, then PUSHED. A line is written only while the pipe holds
// nothing (or, where that cannot be told, has room): a follower that does
// not read them never holds this side up.
class Ticker {
public:
    explicit Ticker(proc::Child& follower) : follower_(follower), thread_([this](std::stop_token stop) { run(stop); }) {}
    ~Ticker() { stop(); }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;
    // No more ticks; PUSHED follows them.
    void stop() {
        if (!thread_.joinable()) return;
        thread_.request_stop();
        thread_.join();
        say(fmt::format("{}\n", PUSHED), false);
    }

private:
    void run(std::stop_token stop) {
        const auto began = std::chrono::steady_clock::now();
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        for (int64_t n = 1; !stop.stop_requested(); ++n) {
            cv.wait_until(lock, stop, began + n * TICK, [] { return false; });
            if (stop.stop_requested()) return;
            const auto now = (std::chrono::steady_clock::now() - began) / TICK;
            if (!say(fmt::format("{}\n", now), true)) return;
        }
    }
    // Writes the line when the pipe has room for it (and, for the clock,
    // holds nothing; PUSHED waits up to a second for room); false once the
    // follower has gone.
    bool say(std::string_view line, bool only_when_read) {
        pollfd p{follower_.in(), POLLOUT, 0};
        // PUSHED may wait a little for room: the follower waits for it.
        if (p.fd < 0 || ::poll(&p, 1, only_when_read ? 0 : 1000) < 0) return false;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
        int queued = 0;
        if (only_when_read && ::ioctl(p.fd, FIONREAD, &queued) == 0 && queued > 0) return true;
        return !(p.revents & POLLOUT) || follower_.write(line);
    }

    proc::Child& follower_;
    std::jthread thread_;
};

// A phone shell command run beside a copy; its answer is read once the copy
// has ended (it is small enough to wait in the pipe). Its standard input is
// a pipe when `answered`.
std::optional<proc::Child> beside(const std::string& serial, const std::string& command, bool answered = false) {
    std::vector<std::string> argv{"adb"};
    if (!serial.empty()) argv.insert(argv.end(), {"-s", serial});
    argv.insert(argv.end(), {"shell", command});
    return proc::spawn(argv, {.in = answered ? proc::Stream::pipe : proc::Stream::discard, .out = proc::Stream::pipe});
}

// The most a phone shell beside a copy may say: its lines are a few
// digests and sizes, so anything longer is no answer.
constexpr size_t ANSWER_MOST = 64 << 10;

// Reads what the child prints next into `out`: false at its end, and false
// with the child ended when the deadline passes first or it has said more
// than `ANSWER_MOST` (`late`, and `too_long` for the latter).
bool read_more(proc::Child& child, std::chrono::steady_clock::time_point deadline, std::string& out, bool& late,
               bool* too_long = nullptr) {
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{child.out(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(std::min<int64_t>(left.count(), 1000))) < 0) {
            if (left.count() > 0 && errno == EINTR) continue;
            child.kill();
            child.wait();
            late = true;
            return false;
        }
        if (p.revents == 0) continue;
        const long n = child.read(buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out.append(buffer, size_t(n));
        if (out.size() > ANSWER_MOST) {
            child.kill();
            child.wait();
            late = true;
            if (too_long) *too_long = true;
            return false;
        }
        return true;
    }
}

// All a child prints until it ends (after what `out` holds already);
// nothing when it is still running at the deadline or says too much (it is
// then ended; `too_long` tells the latter).
std::optional<std::string> output_until(proc::Child& child, std::chrono::steady_clock::time_point deadline, std::string out = {},
                                        bool* too_long = nullptr) {
    bool late = false;
    while (read_more(child, deadline, out, late, too_long)) {
    }
    if (late) return std::nullopt;
    child.wait();
    return out;
}

// The first line a child prints, without its "\n"; what came after it is
// left in `after`. Nothing when it ends or the deadline passes first.
std::optional<std::string> line_until(proc::Child& child, std::chrono::steady_clock::time_point deadline, std::string& after) {
    std::string out;
    bool late = false;
    while (out.find('\n') == std::string::npos)
        if (!read_more(child, deadline, out, late)) return std::nullopt;
    const size_t nl = out.find('\n');
    after = out.substr(nl + 1);
    out.resize(nl);
    return out;
}

// What a child prints before a line `marker`, once that line has come
// (`seen`), or all it printed when it ends first; nothing when the deadline
// passes first (it is then ended). The child is left running at the marker.
std::optional<std::string> output_through(proc::Child& child, std::chrono::steady_clock::time_point deadline, std::string out,
                                          std::string_view marker, bool& seen) {
    const std::string line = fmt::format("{}\n", marker);
    bool late = false;
    seen = false;
    for (;;) {
        const size_t at = out.starts_with(line) ? 0 : out.find("\n" + line);
        if (at != std::string::npos) {
            out.resize(at);
            seen = true;
            return out;
        }
        if (!read_more(child, deadline, out, late)) break;
    }
    if (late) return std::nullopt;
    child.wait();
    return out;
}

// Reads the first line of a download's phone shell while the pull runs,
// and tells the follower here the size it gives. It only reads: ending the
// shell stays with its owner.
class FirstLine {
public:
    FirstLine(proc::Child& child, std::chrono::steady_clock::time_point deadline, sha256::Follower& mine)
        : child_(child), thread_([this, deadline, &mine] { listen(deadline, mine); }) {}
    ~FirstLine() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    FirstLine(const FirstLine&) = delete;
    FirstLine& operator=(const FirstLine&) = delete;
    // All the shell said so far, once its first line came, it ended or the
    // deadline passed.
    std::string take() {
        if (thread_.joinable()) thread_.join();
        return std::move(said_);
    }

private:
    void listen(std::chrono::steady_clock::time_point deadline, sha256::Follower& mine) {
        char buffer[4096];
        while (said_.find('\n') == std::string::npos && said_.size() <= ANSWER_MOST && !stop_.load() &&
               std::chrono::steady_clock::now() < deadline) {
            // Short waits, so dropping the listener never waits long.
            pollfd p{child_.out(), POLLIN, 0};
            const int ready = ::poll(&p, 1, 50);
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) continue;
            const long n = child_.read(buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) break;
            said_.append(buffer, size_t(n));
        }
        const size_t nl = said_.find('\n');
        if (nl == std::string::npos) return;
        if (auto size = told_size(std::string_view(said_).substr(0, nl))) mine.expect(*size);
    }

    proc::Child& child_;
    std::string said_;
    std::atomic<bool> stop_{false};
    std::jthread thread_;
};

// Whether the copy matches the phone's file: the size always, the digests
// where the phone could tell them. `mine` are the copy's digests, taken in
// this process the way the phone took its own (none: unreadable).
bool same_file(uint64_t size, const PhoneFile& phone, const std::optional<std::vector<std::string>>& mine) {
    return size == phone.size && (phone.digests.empty() || phone.digests == mine);
}

std::optional<std::vector<std::string>> whole(const std::string& digest) {
    if (digest.empty()) return std::nullopt;
    return std::vector<std::string>{digest};
}

}  // namespace

Result<void> upload(const std::string& serial, const fs::path& local, std::string_view phone_path) {
    const auto failed = [](std::string_view why = FAILED_TEXT) -> Result<void> { return fail(std::string(why)); };
    std::error_code ec;
    if (!allowed(phone_path) || !fs::exists(local, ec)) return failed();
    proc::InterruptGuard guard;
    adb::StallEndsRuns once;
    // A folder is copied into the place as adb does it.
    if (fs::is_directory(local, ec)) {
        auto out = adb::adb(serial, {"push", adb::local_operand(local.string()), std::string(phone_path)});
        if (proc::interrupted() || out.find("pushed") == std::string::npos) return failed();
        return {};
    }
    // A file goes to the folder the phone path names, else to the path itself;
    // it grows under its ".part" name and takes the real one only complete,
    // so a push cut short never leaves half a file there nor spoils an older one.
    const std::string name = local.filename().string();
    UploadPlace place{std::string(phone_path), join(phone_path, name), phone_part_of(join(phone_path, name)),
                      phone_part_of(phone_path), phone_path.ends_with('/')};
    // The local file is hashed here while it is pushed and the phone hashes
    // what arrives as it arrives, both in the same pieces; the phone shell
    // that does it first tells where the file goes, which the push waits
    // for, and moves the file into its place once told the pieces agree. A
    // FIFO is hashed by no one; a file too large to follow is hashed whole
    // after the push. A ".part" left over from before must go first, or the
    // phone would take its old bytes for new ones: where the path asks no
    // question nothing can be left over, the ".part" name being this
    // process's own (its process id, a count and a random number).
    const auto size = fs::file_size(local, ec);
    const bool followed = !ec && fs::is_regular_file(local, ec) && size < FOLLOWED_BELOW;
    // Hashed here from the start: the answer the push waits for takes a
    // phone's round trip.
    auto mine = std::async(std::launch::async, [&local, followed] {
        return followed ? sha256::pieces_of_file(local, UPLOAD_PIECES) : whole(sha256::of_file(local));
    });
    std::optional<proc::Child> follower;
    std::string said_first;
    std::optional<std::string> where;
    if (followed) {
        follower = beside(serial, follow_command(place, size), true);
        if (!follower) return failed();
        where = line_until(*follower, std::chrono::steady_clock::now() + adb::time_limit({"shell"}), said_first);
    } else {
        auto said = adb::shell_checked(serial, place_words(place));
        if (said) where = std::string(adb::trim(*said));
    }
    if (where) where = std::string(adb::trim(*where));
    // Nothing is written where a folder holds the final name.
    if (!where || (*where != "folder" && *where != "file") || proc::interrupted()) {
        if (follower) {
            follower->kill();
            follower->wait();
        }
        return failed(where && *where == TAKEN ? TAKEN_TEXT : FAILED_TEXT);
    }
    const bool into_folder = *where == "folder";
    const std::string target = into_folder ? place.in_folder : std::string(phone_path);
    const std::string part = into_folder ? place.part_in_folder : place.part_as_file;
    std::optional<Ticker> ticks;
    if (follower) ticks.emplace(*follower);
    auto pushed = adb::run(serial, {"push", adb::local_operand(local.string()), part});
    if (ticks) ticks->stop();
    bool good = pushed.success() && !proc::interrupted() &&
                (text::lossy_utf8_per_byte(pushed.out) + text::lossy_utf8_per_byte(pushed.err)).find("pushed") != std::string::npos;
    bool at_verdict = false;
    uint64_t sent = 0;
    if (good) {
        std::optional<PhoneFile> there;
        if (follower) {
            // The last pieces are hashed once the push ended; a phone that
            // says nothing for two minutes more is no answer.
            auto said = output_through(*follower, std::chrono::steady_clock::now() + std::chrono::minutes(2), said_first,
                                       FOLLOWED, at_verdict);
            if (said) there = parse_phone_file(*said);
        } else {
            there = phone_file(serial, part);
        }
        sent = fs::file_size(local, ec);
        good = there && !ec && same_file(sent, *there, mine.get()) && !proc::interrupted();
    }
    std::string why(FAILED_TEXT);
    if (at_verdict) {
        // The follower moves the file into its place, or removes it.
        follower->write(good ? "keep\n" : "drop\n");
        follower->close_in();
        auto said = output_until(*follower, std::chrono::steady_clock::now() + adb::time_limit({"shell"}));
        if (good && said && moved_in_place(*said) && !proc::interrupted()) return {};
        if (said) why = upload_failure(*said);
        good = false;
    }
    if (follower && follower->valid()) {
        follower->kill();
        follower->wait();
    }
    if (good) {
        auto said = adb::shell_checked(serial, fmt::format("f={}; t={}; {}", quote(part), quote(target), PLACE_WORDS));
        good = said && moved_in_place(*said) && !proc::interrupted();
        if (!good && said) why = upload_failure(*said);
    }
    if (!good) {
        (void)adb::run(serial, {"shell", fmt::format("rm -f -- {}", quote(part))});
        return fail(std::move(why));
    }
    return {};
}

Result<fs::path> download(const std::string& serial, std::string_view phone_path) {
    auto name = last_component(phone_path);
    // "." or ".." would name the download folder or its parent.
    if (name.empty() || name == "." || name == "..") return fail("路径里没有文件名");
    const fs::path target = download_dir() / std::string(name);
    const fs::path part = part_of(target);
    proc::InterruptGuard guard;
    adb::StallEndsRuns once;
    std::error_code ec;
    // The pull lands in the ".part" sibling and takes the real name only
    // complete and checked: a pull cut short leaves nothing, and an older
    // file of that name stays as it was.
    auto cleanup = [&](std::string why) -> Result<fs::path> {
        fs::remove_all(part, ec);
        return fail(proc::interrupted() ? std::string("被中断了") : std::move(why));
    };
    fs::remove_all(part, ec);
    // Three things at once: the phone hashes its file, adb copies it, and the
    // copy is hashed here as it lands; the check then waits for nothing.
    const auto began = std::chrono::steady_clock::now();
    auto asked = beside(serial, pieces_command(phone_path));
    sha256::Follower mine(part, PIECES);
    // The phone's first line tells the size, and with it the pieces the copy
    // is hashed in here; it comes while the pull runs.
    std::optional<FirstLine> first;
    if (asked) first.emplace(*asked, began + adb::time_limit({"pull"}), mine);
    const std::vector<std::string> pull{"pull", std::string(phone_path), adb::local_operand(part.string())};
    auto pulled = adb::run(serial, pull);
    if (!pulled.started) return cleanup(fmt::format("跑不了 adb：{}", pulled.start_error));
    if (pulled.timed_out) return cleanup(adb::no_answer_text(pull));
    if (pulled.status != 0 || proc::interrupted()) {
        // adb's own words: the phone has no such file, may not read it, ...
        const std::string said = text::lossy_utf8_per_byte(pulled.err) + text::lossy_utf8_per_byte(pulled.out);
        const std::string_view why = first_line(adb::trim(said));
        return cleanup(why.empty() ? fmt::format("adb 退出码 {}", pulled.status) : std::string(why));
    }
    const auto kind = fs::symlink_status(part, ec).type();
    if (kind == fs::file_type::regular) {
        // The phone's hashing has as long as a copy may take.
        bool too_long = false;
        auto said = first ? output_until(*asked, began + adb::time_limit({"pull"}), first->take(), &too_long) : std::nullopt;
        auto phone = said ? parse_phone_file(*said) : std::nullopt;
        if (too_long) return cleanup(fmt::format("手机说这个文件的大小时说了超过 {} KB 还没完，没有读下去", ANSWER_MOST >> 10));
        if (!phone) return cleanup("手机上读不到这个文件的大小");
        const auto size = fs::file_size(part, ec);
        auto digests = mine.finish();
        // A file too large for the phone's shell to count was hashed whole.
        if (phone->digests.size() == 1 && digests && digests->size() > 1) digests = whole(sha256::of_file(part));
        if (ec || !same_file(size, *phone, digests) || proc::interrupted())
            return cleanup("拉下来的文件和手机上的对不上（大小或 SHA-256）");
    } else if (kind != fs::file_type::directory) {
        return cleanup("adb 没有拉下来文件");
    }
    std::error_code renamed;
    fs::rename(part, target, renamed);
    if (renamed && kind == fs::file_type::directory && fs::is_directory(fs::symlink_status(target, ec))) {
        // A folder pulled again replaces the older copy, which goes only
        // once the new one is in its place.
        if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
            return cleanup(fmt::format("换不上新的文件夹：{}", std::strerror(errno)));
        fs::remove_all(part, ec);
        return target;
    }
    if (renamed) return cleanup(fmt::format("改不了名：{}", renamed.message()));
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
