#include "wire.hpp"

#include <cstring>

#include "net.hpp"

namespace wire {

void varint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out += char(uint8_t(v) | 0x80);
        v >>= 7;
    }
    out += char(uint8_t(v));
}

void field_varint(std::string& out, uint32_t field, uint64_t v) {
    varint(out, uint64_t(field) << 3);
    varint(out, v);
}

void field_bytes(std::string& out, uint32_t field, std::string_view bytes) {
    varint(out, (uint64_t(field) << 3) | 2);
    varint(out, bytes.size());
    out.append(bytes);
}

void field_float(std::string& out, uint32_t field, float v) {
    varint(out, (uint64_t(field) << 3) | 5);
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i) out += char(uint8_t(bits >> (8 * i)));
}

std::string be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string record(uint8_t type, std::string_view payload) {
    std::string out = be32(uint32_t(payload.size() + 1));
    out += char(type);
    out.append(payload);
    return out;
}

static bool read_varint(std::string_view& in, uint64_t& v) {
    v = 0;
    for (int i = 0; i < 10; ++i) {
        if (in.empty()) return false;
        uint8_t b = uint8_t(in[0]);
        in.remove_prefix(1);
        v |= uint64_t(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) return true;
    }
    return false;
}

Message::Message(std::string_view in) {
    while (!in.empty()) {
        uint64_t key;
        if (!read_varint(in, key)) return;
        Field f{uint32_t(key >> 3), int(key & 7), 0, {}};
        switch (f.wire) {
        case 0:
            if (!read_varint(in, f.value)) return;
            break;
        case 2: {
            uint64_t len;
            if (!read_varint(in, len) || len > in.size()) return;
            f.bytes = in.substr(0, size_t(len));
            in.remove_prefix(size_t(len));
            break;
        }
        case 5:
            if (in.size() < 4) return;
            in.remove_prefix(4);
            break;
        case 1:
            if (in.size() < 8) return;
            in.remove_prefix(8);
            break;
        default:
            return;
        }
        fields_.push_back(f);
    }
}

bool Message::has(uint32_t field) const {
    for (auto& f : fields_)
        if (f.number == field) return true;
    return false;
}

std::string_view Message::view(uint32_t field) const {
    std::string_view out;
    for (auto& f : fields_)
        if (f.number == field && f.wire == 2) out = f.bytes;
    return out;
}

std::string Message::text(uint32_t field) const { return std::string(view(field)); }

uint64_t Message::number(uint32_t field, uint64_t fallback) const {
    for (auto& f : fields_)
        if (f.number == field && f.wire == 0) fallback = f.value;
    return fallback;
}

std::optional<Record> read_record(int fd, uint32_t limit) {
    unsigned char head[4];
    if (!net::read_exact(fd, head, 4)) return std::nullopt;
    uint32_t len = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    if (len == 0 || len > limit) return std::nullopt;
    // The type apart, so a big payload lands where it stays.
    Record r{0, std::string(len - 1, '\0')};
    if (!net::read_exact(fd, &r.type, 1) || !net::read_exact(fd, r.payload.data(), len - 1)) return std::nullopt;
    return r;
}

}  // namespace wire
