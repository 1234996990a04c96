#pragma once
// The protobuf wire format and the framed record, as the service writes and
// reads them: only what its requests and replies need.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

constexpr uint32_t MAX_RECORD = 16u * 1024 * 1024;

void varint(std::string& out, uint64_t v);
void field_varint(std::string& out, uint32_t field, uint64_t v);
void field_bytes(std::string& out, uint32_t field, std::string_view bytes);
void field_float(std::string& out, uint32_t field, float v);

// 4-byte big-endian length (type byte + payload), the type, the payload.
std::string record(uint8_t type, std::string_view payload);
std::string be32(uint32_t v);

// A decoded request payload. Damaged payloads keep the fields read so far.
class Message {
public:
    explicit Message(std::string_view payload);
    bool has(uint32_t field) const;
    std::string text(uint32_t field) const;   // last occurrence
    std::string_view view(uint32_t field) const;  // the same, without a copy
    uint64_t number(uint32_t field, uint64_t fallback = 0) const;

private:
    struct Field {
        uint32_t number;
        int wire;
        uint64_t value;
        std::string_view bytes;
    };
    std::vector<Field> fields_;
};

// Reads one framed record; nothing on end of stream, time-out or a length of
// 0 or above `limit`.
struct Record {
    uint8_t type;
    std::string payload;
};
std::optional<Record> read_record(int fd, uint32_t limit = MAX_RECORD);

}  // namespace wire
