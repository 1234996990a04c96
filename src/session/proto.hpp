#pragma once
// The protobuf wire format, read and written by hand: two field writers for
// requests and one reading discipline for every reply record. Decoding never
// fails: unknown fields are skipped, damaged ones read as defaults, and a
// field that cannot be skipped safely ends the record with what it has.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace proto {

// ---- writers -------------------------------------------------------------

// Key (field × 8 + 2), the length as a varint, the bytes.
std::string text(uint32_t field, std::string_view bytes);
// Key (field × 8 + 0), the value as a varint.
std::string varint(uint32_t field, uint64_t value);
// The same, appended to a request being built (no temporaries for big data).
void add_text(std::string& out, uint32_t field, std::string_view bytes);
void add_varint(std::string& out, uint32_t field, uint64_t value);
// Only the key and the length of a bytes field, for a caller that sends the
// bytes themselves separately (big data that is never copied into the request).
void add_text_head(std::string& out, uint32_t field, size_t size);

// ---- reader --------------------------------------------------------------

namespace wire {
inline constexpr uint8_t varint = 0;
inline constexpr uint8_t fixed64 = 1;
inline constexpr uint8_t len = 2;
inline constexpr uint8_t fixed32 = 5;
}  // namespace wire

struct Field {
    uint32_t number;
    uint8_t wire;
};

// A cursor over one payload.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool at_end() const { return pos_ >= bytes_.size(); }
    size_t position() const { return pos_; }

    // Nothing when the payload ends inside the key or it runs past 10 bytes.
    std::optional<Field> key() {
        if (pos_ < bytes_.size() && static_cast<uint8_t>(bytes_[pos_]) < 0x80) {
            const auto k = static_cast<uint8_t>(bytes_[pos_++]);
            return Field{static_cast<uint32_t>(k >> 3), static_cast<uint8_t>(k & 7)};
        }
        return long_key();
    }
    // 0 when the payload ends inside it or it runs past 10 bytes; reading
    // goes on where the varint stopped.
    uint64_t varint() {
        if (pos_ < bytes_.size() && static_cast<uint8_t>(bytes_[pos_]) < 0x80) {
            return static_cast<uint8_t>(bytes_[pos_++]);
        }
        bool complete;
        uint64_t v = raw_varint(complete);
        return complete ? v : 0;
    }
    // A varint value that is complete and not zero.
    bool flag();
    // Length-delimited bytes. Nothing when the length runs past the end;
    // the position is then just after the length, so the bytes that follow
    // are read as further fields.
    std::optional<std::string_view> bytes();
    // 4 bytes little-endian as a float; nothing (and no move) when fewer remain.
    std::optional<float> f32();
    // Skips a field of this wire type; false when the wire type ends decoding
    // (1, 3, 4, 6, 7).
    bool skip(uint8_t wire_type);

private:
    // The raw varint; `complete` false when cut short or overlong.
    uint64_t raw_varint(bool& complete);
    std::optional<Field> long_key();

    std::string_view bytes_;
    size_t pos_ = 0;
};

// What a decoder did with one field.
enum class Step {
    next,  // read: go on with the next key
    skip,  // not wanted (or wrong wire type): skip it by its wire type
    stop,  // the decoder has what it wants
};

// Runs the reading discipline over a payload, handing each key to the
// visitor `Step (Reader&, Field)`.
template <class Visit>
void for_fields(std::string_view payload, Visit&& visit) {
    Reader r(payload);
    while (!r.at_end()) {
        auto f = r.key();
        if (!f) return;
        Step s = visit(r, *f);
        if (s == Step::stop) return;
        if (s == Step::skip && !r.skip(f->wire)) return;
    }
}

// Value readers for visitors: each reads the field when it has the wire type
// of its kind (Step::next) and asks for a skip otherwise.
Step read_u32(Reader& r, Field f, uint32_t& out);
Step read_i32(Reader& r, Field f, int32_t& out);
Step read_u64(Reader& r, Field f, uint64_t& out);
Step read_i64(Reader& r, Field f, int64_t& out);
Step read_flag(Reader& r, Field f, bool& out);
// A length running past the end gives the empty value, which still replaces.
Step read_text(Reader& r, Field f, std::string& out);
Step read_bytes(Reader& r, Field f, std::string& out);
Step push_u32(Reader& r, Field f, std::vector<uint32_t>& out);
Step push_text(Reader& r, Field f, std::vector<std::string>& out);

// Decodes each occurrence of a length-delimited field as a nested record
// and appends it; one whose length runs past the end adds nothing.
template <class T, class Decode>
Step push_message(Reader& r, Field f, std::vector<T>& out, Decode&& decode) {
    if (f.wire != wire::len) return Step::skip;
    if (auto b = r.bytes()) out.push_back(decode(*b));
    return Step::next;
}

// The same for a list a reader keeps at most `most` entries of: one more
// sets `over` and ends the record there, nothing of it decoded.
template <class T, class Decode>
Step push_within(Reader& r, Field f, std::vector<T>& out, size_t most, bool& over, Decode&& decode) {
    if (f.wire != wire::len) return Step::skip;
    auto b = r.bytes();
    if (!b) return Step::next;
    if (out.size() >= most) {
        over = true;
        return Step::stop;
    }
    out.push_back(decode(*b));
    return Step::next;
}

// The bytes of the first occurrence of a field with wire type 2; nothing
// when absent or when its length runs past the end.
std::optional<std::string_view> first_bytes(std::string_view payload, uint32_t field);

// ---- shared records ------------------------------------------------------

// The RPC handshake, request type 1.
struct Hello {
    std::string token;
    uint32_t version = 1;
    std::string encode() const;
};

// Reply type 11 to every changing request.
struct Ack {
    bool ok = false;
    std::string text;
};

// Replies 6, 10 and 27.
struct TextReply {
    std::string text;
};

// The framed video stream's information record.
struct VideoInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    std::string codec;
};

// Ack's `ok` (field 1 at its first occurrence); false when absent.
bool decode_ack(std::string_view payload);
// Field 1 as text at its first occurrence; empty when absent.
std::string decode_text(std::string_view payload);
std::string decode_text_at(std::string_view payload, uint32_t field);
VideoInfo decode_video_info(std::string_view payload);

// ---- files ---------------------------------------------------------------

struct DirEntry {
    std::string name;
    bool is_dir = false;
    uint64_t size = 0;
    bool writable = false;
    uint64_t birth = 0;     // unix seconds
    uint64_t modified = 0;  // unix seconds
};

// Reply 12. A non-empty `error` means the folder could not be listed.
struct Listing {
    std::vector<DirEntry> entries;
    uint64_t used = 0;
    uint64_t total = 0;
    std::string path;
    std::string error;
};

// Reply 20. A non-empty `error` means the read failed.
struct Chunk {
    std::string data;
    uint64_t offset = 0;
    uint64_t total = 0;
    bool eof = false;
    std::string error;
};

DirEntry decode_dir_entry(std::string_view payload);
Listing decode_listing(std::string_view payload);
Chunk decode_chunk(std::string_view payload);
// Everything but the data, which is left as a view into the payload.
Chunk decode_chunk(std::string_view payload, std::string_view& data);
// The same, reusing the payload's buffer for `data` instead of copying it.
Chunk decode_chunk(std::string&& payload);

// ---- system, apps and messages -------------------------------------------

// Reply 3: the service's video streaming counters.
struct Stats {
    uint64_t frames = 0;
    uint64_t bytes = 0;
    uint32_t clients = 0;
    int32_t display = 0;
    int64_t last_frame_ms = 0;
    uint64_t kbps = 0;

    // Nothing for an empty payload or an unreadable first key.
    static std::optional<Stats> decode(std::string_view payload);
};

// One installed app; reply 5 is a list of them.
struct AppEntry {
    std::string component;  // package/activity
    std::string label;
    uint32_t color = 0;     // 0xRRGGBB; higher bits are not part of the colour
    std::string icon;       // an encoded picture

    uint8_t red() const { return static_cast<uint8_t>(color >> 16); }
    uint8_t green() const { return static_cast<uint8_t>(color >> 8); }
    uint8_t blue() const { return static_cast<uint8_t>(color); }
};

// Reply 24: one system sample.
struct Sys {
    uint32_t cpu = 0;             // percent
    std::vector<uint32_t> cores;  // percent per core
    uint64_t mem_total = 0;
    uint64_t mem_available = 0;
    uint64_t extra5 = 0;
    uint64_t extra6 = 0;
    uint64_t disk_total = 0;
    uint64_t disk_used = 0;
    uint32_t gpu = 0;             // percent
    uint64_t temp_centi = 0;      // hundredths of a degree Celsius
    uint64_t uptime = 0;          // seconds
    std::string gpu_name;

    Sys clone() const { return *this; }
};

// Reply 28: the capability bitmap and further description lines.
struct Caps {
    uint32_t bits = 0;
    std::vector<std::string> lines;
};

// Bit n of Caps::bits is capability CAPABILITY_NAMES[n].
inline constexpr std::array<std::string_view, 13> CAPABILITY_NAMES = {
    "provider", "传感器", "电量", "前台应用", "AppOps", "短信", "通知",
    "音频",     "安装",   "状态栏", "电源",   "存储",   "定位",
};

struct OpUse {
    std::string name;
    uint32_t mode = 0;
    uint64_t time_ms = 0;
    uint64_t duration_ms = 0;
};

// App-op usage of one package; reply 29 is a list of them.
struct PackageOps {
    std::string package;
    std::vector<OpUse> ops;
};

struct SmsMessage {
    int64_t time = 0;
    std::string sender;
    std::string body;
    uint64_t extra = 0;
};

std::vector<AppEntry> decode_apps(std::string_view payload);
Sys decode_sys(std::string_view payload);
Caps decode_caps(std::string_view payload);
std::vector<PackageOps> decode_appops(std::string_view payload);
SmsMessage decode_sms_event(std::string_view payload);
std::vector<SmsMessage> decode_sms_recent(std::string_view payload);

// ---- replies read within bounds ------------------------------------------

// How many entries a reader keeps of a reply's list. A record of 16 MiB
// holds 8 million empty entries, each costing more in memory than on the
// wire; no phone has that many apps, files in a folder, packages, uses,
// messages, description lines or cores. A reply with more is out of bounds:
// the `_within` decoders give nothing for it.
struct Bounds {
    size_t apps = 10'000;
    size_t dir_entries = 1'000'000;
    size_t packages = 20'000;
    size_t ops = 200'000;  // over all packages of one reply
    size_t sms = 100'000;
    size_t lines = 1'000;
    size_t cores = 1'024;
};

std::optional<std::vector<AppEntry>> decode_apps_within(std::string_view payload, const Bounds& bounds = {});
std::optional<Listing> decode_listing_within(std::string_view payload, const Bounds& bounds = {});
std::optional<Sys> decode_sys_within(std::string_view payload, const Bounds& bounds = {});
std::optional<Caps> decode_caps_within(std::string_view payload, const Bounds& bounds = {});
std::optional<std::vector<PackageOps>> decode_appops_within(std::string_view payload, const Bounds& bounds = {});
std::optional<std::vector<SmsMessage>> decode_sms_recent_within(std::string_view payload, const Bounds& bounds = {});

// ---- the event stream ----------------------------------------------------

struct SensorEvent {
    std::string name;  // "kindword label"
    std::vector<float> values;
    uint64_t extra = 0;
};

struct BatteryEvent {
    uint32_t level = 0;      // percent
    uint32_t extra3 = 0;
    uint32_t temp_deci = 0;  // tenths of a degree Celsius; 0 or less: unknown
    bool charging = false;
    uint32_t extra8 = 0;
};

struct ForegroundEvent {
    std::string component;  // package/activity
    uint64_t extra = 0;
};

// Record 31 of the event watch: `kind` 1, 2 or 3 selects the body.
struct StreamEvent {
    uint32_t kind = 0;
    std::variant<SensorEvent, BatteryEvent, ForegroundEvent> body;
};

// Nothing for a kind other than 1, 2 and 3.
std::optional<StreamEvent> decode_stream(std::string_view payload);

// ---- documents -----------------------------------------------------------

// Reply 40. A non-empty `error` means the document cannot be shown.
struct DocInfo {
    uint32_t kind = 0;  // 1 a picture, 2 a PDF file
    std::string extra_text;
    uint32_t pages = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t extra6 = 0;
    uint32_t extra7 = 0;
    uint64_t size = 0;
    std::string error;
};

// Reply 41: one rendered page.
struct PageImage {
    std::string image;  // an encoded picture; empty: an empty page
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t extra4 = 0;
    uint32_t extra5 = 0;
    std::string error;
};

DocInfo decode_doc_info(std::string_view payload);
PageImage decode_page_image(std::string_view payload);

}  // namespace proto
