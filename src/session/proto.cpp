#include "session/proto.hpp"

#include <bit>
#include <cstring>

#include "base/text.hpp"

namespace proto {

// ---- writers -------------------------------------------------------------

namespace {

void put_varint(std::string& out, uint64_t v) {
    char buf[10];
    size_t n = 0;
    while (v >= 0x80) {
        buf[n++] = static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
    }
    buf[n++] = static_cast<char>(v);
    out.append(buf, n);
}

void put_key(std::string& out, uint32_t field, uint8_t wire_type) {
    put_varint(out, (static_cast<uint64_t>(field) << 3) | wire_type);
}

}  // namespace

void add_text_head(std::string& out, uint32_t field, size_t size) {
    put_key(out, field, wire::len);
    put_varint(out, size);
}

void add_text(std::string& out, uint32_t field, std::string_view bytes) {
    add_text_head(out, field, bytes.size());
    out.append(bytes);
}

void add_varint(std::string& out, uint32_t field, uint64_t value) {
    put_key(out, field, wire::varint);
    put_varint(out, value);
}

std::string text(uint32_t field, std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 15);
    add_text(out, field, bytes);
    return out;
}

std::string varint(uint32_t field, uint64_t value) {
    std::string out;
    add_varint(out, field, value);
    return out;
}

// ---- reader --------------------------------------------------------------

uint64_t Reader::raw_varint(bool& complete) {
    complete = false;
    uint64_t v = 0;
    const size_t end = bytes_.size();
    for (int i = 0; i < 10; ++i) {
        if (pos_ >= end) return v;
        const auto b = static_cast<uint8_t>(bytes_[pos_++]);
        v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) {
            complete = true;
            return v;
        }
    }
    return v;  // a tenth byte that still asks for more
}

std::optional<Field> Reader::long_key() {
    bool complete;
    uint64_t k = raw_varint(complete);
    if (!complete) return std::nullopt;
    return Field{static_cast<uint32_t>(k >> 3), static_cast<uint8_t>(k & 7)};
}

bool Reader::flag() { return varint() != 0; }

std::optional<std::string_view> Reader::bytes() {
    bool complete;
    uint64_t len = raw_varint(complete);
    if (!complete || len > bytes_.size() - pos_) return std::nullopt;
    auto out = bytes_.substr(pos_, static_cast<size_t>(len));
    pos_ += static_cast<size_t>(len);
    return out;
}

std::optional<float> Reader::f32() {
    if (pos_ > bytes_.size() || bytes_.size() - pos_ < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data() + pos_);
    uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                    static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    pos_ += 4;
    return std::bit_cast<float>(bits);
}

bool Reader::skip(uint8_t wire_type) {
    bool complete;
    switch (wire_type) {
        case wire::varint:
            raw_varint(complete);
            return true;
        case wire::len:
            bytes();  // a length past the end skips nothing
            return true;
        case wire::fixed32:
            f32();  // fewer than 4 bytes left: skips nothing
            return true;
        default:
            return false;
    }
}

std::optional<std::string_view> first_bytes(std::string_view payload, uint32_t field) {
    std::optional<std::string_view> found;
    for_fields(payload, [&](Reader& r, Field f) {
        if (f.number != field || f.wire != wire::len) return Step::skip;
        found = r.bytes();
        return Step::stop;
    });
    return found;
}

// ---- value readers -------------------------------------------------------

Step read_u32(Reader& r, Field f, uint32_t& out) {
    if (f.wire != wire::varint) return Step::skip;
    out = static_cast<uint32_t>(r.varint());
    return Step::next;
}

Step read_i32(Reader& r, Field f, int32_t& out) {
    if (f.wire != wire::varint) return Step::skip;
    out = static_cast<int32_t>(static_cast<uint32_t>(r.varint()));
    return Step::next;
}

Step read_u64(Reader& r, Field f, uint64_t& out) {
    if (f.wire != wire::varint) return Step::skip;
    out = r.varint();
    return Step::next;
}

Step read_i64(Reader& r, Field f, int64_t& out) {
    if (f.wire != wire::varint) return Step::skip;
    out = static_cast<int64_t>(r.varint());
    return Step::next;
}

Step read_flag(Reader& r, Field f, bool& out) {
    if (f.wire != wire::varint) return Step::skip;
    out = r.flag();
    return Step::next;
}

Step read_text(Reader& r, Field f, std::string& out) {
    if (f.wire != wire::len) return Step::skip;
    auto b = r.bytes();
    out = b ? text::lossy_utf8(*b) : std::string();
    return Step::next;
}

Step read_bytes(Reader& r, Field f, std::string& out) {
    if (f.wire != wire::len) return Step::skip;
    auto b = r.bytes();
    out.assign(b ? *b : std::string_view());
    return Step::next;
}

Step push_u32(Reader& r, Field f, std::vector<uint32_t>& out) {
    if (f.wire != wire::varint) return Step::skip;
    out.push_back(static_cast<uint32_t>(r.varint()));
    return Step::next;
}

Step push_text(Reader& r, Field f, std::vector<std::string>& out) {
    if (f.wire != wire::len) return Step::skip;
    auto b = r.bytes();
    out.push_back(b ? text::lossy_utf8(*b) : std::string());
    return Step::next;
}

// ---- shared records ------------------------------------------------------

std::string Hello::encode() const {
    std::string out;
    add_text(out, 1, token);
    add_varint(out, 2, version);
    return out;
}

bool decode_ack(std::string_view payload) {
    bool ok = false;
    for_fields(payload, [&](Reader& r, Field f) {
        if (f.number != 1 || f.wire != wire::varint) return Step::skip;
        ok = r.flag();
        return Step::stop;
    });
    return ok;
}

std::string decode_text_at(std::string_view payload, uint32_t field) {
    auto b = first_bytes(payload, field);
    return b ? text::lossy_utf8(*b) : std::string();
}

std::string decode_text(std::string_view payload) { return decode_text_at(payload, 1); }

VideoInfo decode_video_info(std::string_view payload) {
    VideoInfo v;
    for_fields(payload, [&](Reader& r, Field f) {
        switch (f.number) {
            case 1: return read_u32(r, f, v.width);
            case 2: return read_u32(r, f, v.height);
            case 3: return read_u32(r, f, v.fps);
            case 4: return read_text(r, f, v.codec);
        }
        return Step::skip;
    });
    return v;
}

// ---- files ---------------------------------------------------------------

DirEntry decode_dir_entry(std::string_view payload) {
    DirEntry e;
    for_fields(payload, [&](Reader& r, Field f) {
        switch (f.number) {
            case 1: return read_text(r, f, e.name);
            case 2: return read_flag(r, f, e.is_dir);
            case 3: return read_u64(r, f, e.size);
            case 4: return read_flag(r, f, e.writable);
            case 5: return read_u64(r, f, e.birth);
            case 6: return read_u64(r, f, e.modified);
        }
        return Step::skip;
    });
    return e;
}

Listing decode_listing(std::string_view payload) {
    return *decode_listing_within(payload, {.dir_entries = SIZE_MAX});
}

std::optional<Listing> decode_listing_within(std::string_view payload, const Bounds& bounds) {
    Listing l;
    bool over = false;
    for_fields(payload, [&](Reader& r, Field f) {
        switch (f.number) {
            case 1: return push_within(r, f, l.entries, bounds.dir_entries, over, decode_dir_entry);
            case 2: return read_u64(r, f, l.used);
            case 3: return read_u64(r, f, l.total);
            case 5: return read_text(r, f, l.path);
            case 6: return read_text(r, f, l.error);
        }
        return Step::skip;
    });
    if (over) return std::nullopt;
    return l;
}

namespace {

// Everything but `data`, which is left as a view into the payload.
Chunk decode_chunk_fields(std::string_view payload, std::string_view& data) {
    Chunk c;
    for_fields(payload, [&](Reader& r, Field f) {
        switch (f.number) {
            case 1:
                if (f.wire != wire::len) return Step::skip;
                data = r.bytes().value_or(std::string_view());
                return Step::next;
            case 2: return read_u64(r, f, c.offset);
            case 3: return read_u64(r, f, c.total);
            case 4: return read_flag(r, f, c.eof);
            case 5: return read_text(r, f, c.error);
        }
        return Step::skip;
    });
    return c;
}

}  // namespace

Chunk decode_chunk(std::string_view payload) {
    std::string_view data;
    Chunk c = decode_chunk_fields(payload, data);
    c.data.assign(data);
    return c;
}

Chunk decode_chunk(std::string_view payload, std::string_view& data) {
    data = {};
    return decode_chunk_fields(payload, data);
}

Chunk decode_chunk(std::string&& payload) {
    std::string_view data;
    Chunk c = decode_chunk_fields(payload, data);
    if (!data.empty()) {
        const size_t offset = static_cast<size_t>(data.data() - payload.data());
        const size_t n = data.size();
        if (offset) std::memmove(payload.data(), payload.data() + offset, n);
        payload.resize(n);
        c.data = std::move(payload);
    }
    return c;
}

// ---- system, apps and messages -------------------------------------------

std::optional<Stats> Stats::decode(std::string_view payload) {
    if (payload.empty()) return std::nullopt;
    if (!Reader(payload).key()) return std::nullopt;
    Stats s;
    for_fields(payload, [&](Reader& r, Field f) {
        switch (f.number) {
            case 1: return read_u64(r, f, s.frames);
            case 2: return read_u64(r, f, s.bytes);
            case 3: return read_u32(r, f, s.clients);
            case 4: return read_i32(r, f, s.display);
            case 5: return read_i64(r, f, s.last_frame_ms);
            case 6: return read_u64(r, f, s.kbps);
        }
        return Step::skip;
    });
    return s;
}

namespace {

AppEntry decode_app_entry(std::string_view payload) {
    AppEntry a;
    for_fields(payload, [&](Reader& r, Field f) {
        switch (f.number) {
            case 1: return read_text(r, f, a.component);
            case 2: return read_text(r, f, a.label);
            case 3: return read_u32(r, f, a.color);
            case 4: return read_bytes(r, f, a.icon);
        }
        return Step::skip;
    });
    return a;
}

OpUse decode_op_use(std::string_view payload) {
    OpUse o;
    for_fields(payload, [&](Reader& r, Field f) {
        switch (f.number) {
            case 1: return read_text(r, f, o.name);
            case 2: return read_u32(r, f, o.mode);
            case 3: return read_u64(r, f, o.time_ms);
            case 4: return read_u64(r, f, o.duration_ms);
        }
        return Step::skip;
    });
    return o;
}

// One package's uses, counted against the uses left for the whole reply.
PackageOps decode_package_ops(std::string_view payload, size_t& ops_left, bool& over) {
    PackageOps p;
    for_fields(payload, [&](Reader& r, Field f) {
        switch (f.number) {
            case 1: return read_text(r, f, p.package);
            case 2: {
                if (f.wire != wire::len) return Step::skip;
                auto b = r.bytes();
                if (!b) return Step::next;
                if (ops_left == 0) {
                    over = true;
                    return Step::stop;
                }
                --ops_left;
                p.ops.push_back(decode_op_use(*b));
                return Step::next;
            }
        }
        return Step::skip;
    });
    return p;
}

// Every occurrence of one field as a nested record, at most `most` of them;
// everything else skipped.
template <class T, class Decode>
std::optional<std::vector<T>> decode_list(std::string_view payload, uint32_t field, size_t most, Decode decode) {
    std::vector<T> out;
    bool over = false;
    for_fields(payload, [&](Reader& r, Field f) {
        return f.number == field ? push_within(r, f, out, most, over, decode) : Step::skip;
    });
    if (over) return std::nullopt;
    return out;
}

// One more value of a list a reader keeps at most `most` of, by `push`;
// one past that sets `over` and ends the record there.
template <class T, class Push>
Step push_capped(Reader& r, Field f, std::vector<T>& out, size_t most, bool& over, uint8_t wire_type, Push push) {
    if (f.wire != wire_type) return Step::skip;
    if (out.size() >= most) {
        over = true;
        return Step::stop;
    }
    return push(r, f, out);
}

constexpr Bounds UNBOUNDED{SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX};

}  // namespace

std::optional<std::vector<AppEntry>> decode_apps_within(std::string_view payload, const Bounds& bounds) {
    return decode_list<AppEntry>(payload, 1, bounds.apps, decode_app_entry);
}

std::optional<std::vector<PackageOps>> decode_appops_within(std::string_view payload, const Bounds& bounds) {
    size_t ops_left = bounds.ops;
    bool over = false;
    auto packages = decode_list<PackageOps>(payload, 1, bounds.packages, [&](std::string_view p) {
        return decode_package_ops(p, ops_left, over);
    });
    if (over) return std::nullopt;
    return packages;
}

std::optional<std::vector<SmsMessage>> decode_sms_recent_within(std::string_view payload, const Bounds& bounds) {
    return decode_list<SmsMessage>(payload, 2, bounds.sms, decode_sms_event);
}

std::vector<AppEntry> decode_apps(std::string_view payload) { return *decode_apps_within(payload, UNBOUNDED); }

std::vector<PackageOps> decode_appops(std::string_view payload) { return *decode_appops_within(payload, UNBOUNDED); }

std::vector<SmsMessage> decode_sms_recent(std::string_view payload) {
    return *decode_sms_recent_within(payload, UNBOUNDED);
}

Sys decode_sys(std::string_view payload) { return *decode_sys_within(payload, UNBOUNDED); }

std::optional<Sys> decode_sys_within(std::string_view payload, const Bounds& bounds) {
    Sys s;
    bool over = false;
    for_fields(payload, [&](Reader& r, Field f) {
        switch (f.number) {
            case 1: return read_u32(r, f, s.cpu);
            case 2: return push_capped(r, f, s.cores, bounds.cores, over, wire::varint, push_u32);
            case 3: return read_u64(r, f, s.mem_total);
            case 4: return read_u64(r, f, s.mem_available);
            case 5: return read_u64(r, f, s.extra5);
            case 6: return read_u64(r, f, s.extra6);
            case 7: return read_u64(r, f, s.disk_total);
            case 8: return read_u64(r, f, s.disk_used);
            case 9: return read_u32(r, f, s.gpu);
            case 10: return read_u64(r, f, s.temp_centi);
            case 11: return read_u64(r, f, s.uptime);
            case 12: return read_text(r, f, s.gpu_name);
        }
        return Step::skip;
    });
    if (over) return std::nullopt;
    return s;
}

Caps decode_caps(std::string_view payload) { return *decode_caps_within(payload, UNBOUNDED); }

std::optional<Caps> decode_caps_within(std::string_view payload, const Bounds& bounds) {
    Caps c;
    bool over = false;
    for_fields(payload, [&](Reader& r, Field f) {
        switch (f.number) {
            case 1: return read_u32(r, f, c.bits);
            case 2: return push_capped(r, f, c.lines, bounds.lines, over, wire::len, push_text);
        }
        return Step::skip;
    });
    if (over) return std::nullopt;
    return c;
}

SmsMessage decode_sms_event(std::string_view payload) {
    SmsMessage m;
    for_fields(payload, [&](Reader& r, Field f) {
        switch (f.number) {
            case 1: return read_i64(r, f, m.time);
            case 2: return read_text(r, f, m.sender);
            case 3: return read_text(r, f, m.body);
            case 4: return read_u64(r, f, m.extra);
        }
        return Step::skip;
    });
    return m;
}

// ---- the event stream ----------------------------------------------------

namespace {

SensorEvent decode_sensor(std::string_view body) {
    SensorEvent e;
    for_fields(body, [&](Reader& r, Field f) {
        switch (f.number) {
            case 1: return read_text(r, f, e.name);
            case 2:
                if (f.wire != wire::fixed32) return Step::skip;
                // A float cut short by the end is not a reading.
                if (auto v = r.f32()) e.values.push_back(*v);
                return Step::next;
            case 3: return read_u64(r, f, e.extra);
        }
        return Step::skip;
    });
    return e;
}

BatteryEvent decode_battery(std::string_view body) {
    BatteryEvent e;
    for_fields(body, [&](Reader& r, Field f) {
        switch (f.number) {
            case 1: return read_u32(r, f, e.level);
            case 3: return read_u32(r, f, e.extra3);
            case 4: return read_u32(r, f, e.temp_deci);
            case 6: return read_flag(r, f, e.charging);
            case 8: return read_u32(r, f, e.extra8);
        }
        return Step::skip;
    });
    return e;
}

ForegroundEvent decode_foreground(std::string_view body) {
    ForegroundEvent e;
    for_fields(body, [&](Reader& r, Field f) {
        switch (f.number) {
            case 1: return read_text(r, f, e.component);
            case 2: return read_u64(r, f, e.extra);
        }
        return Step::skip;
    });
    return e;
}

}  // namespace

std::optional<StreamEvent> decode_stream(std::string_view payload) {
    uint32_t kind = 0;
    std::string_view body;
    for_fields(payload, [&](Reader& r, Field f) {
        switch (f.number) {
            case 1: return read_u32(r, f, kind);
            case 2:
                if (f.wire != wire::len) return Step::skip;
                body = r.bytes().value_or(std::string_view());
                return Step::next;
        }
        return Step::skip;
    });
    switch (kind) {
        case 1: return StreamEvent{kind, decode_sensor(body)};
        case 2: return StreamEvent{kind, decode_battery(body)};
        case 3: return StreamEvent{kind, decode_foreground(body)};
    }
    return std::nullopt;
}

// ---- documents -----------------------------------------------------------

DocInfo decode_doc_info(std::string_view payload) {
    DocInfo d;
    for_fields(payload, [&](Reader& r, Field f) {
        switch (f.number) {
            case 1: return read_u32(r, f, d.kind);
            case 2: return read_text(r, f, d.extra_text);
            case 3: return read_u32(r, f, d.pages);
            case 4: return read_u32(r, f, d.width);
            case 5: return read_u32(r, f, d.height);
            case 6: return read_u64(r, f, d.extra6);
            case 7: return read_u32(r, f, d.extra7);
            case 8: return read_u64(r, f, d.size);
            case 9: return read_text(r, f, d.error);
        }
        return Step::skip;
    });
    return d;
}

PageImage decode_page_image(std::string_view payload) {
    PageImage p;
    for_fields(payload, [&](Reader& r, Field f) {
        switch (f.number) {
            case 1: return read_bytes(r, f, p.image);
            case 2: return read_u32(r, f, p.width);
            case 3: return read_u32(r, f, p.height);
            case 4: return read_u32(r, f, p.extra4);
            case 5: return read_u32(r, f, p.extra5);
            case 6: return read_text(r, f, p.error);
        }
        return Step::skip;
    });
    return p;
}

}  // namespace proto
