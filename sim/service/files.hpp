#pragma once
// The RPC requests on the phone's storage (fs/ of the phone folder): listing,
// pieces, whole files, folders, rename, copy, the trash, thumbnails and
// document pages.

#include <cstdint>
#include <string>

#include "wire.hpp"

namespace files {

struct Reply {
    uint8_t type;
    std::string payload;
};

// The Ack record: f1 ok, f2 text when there is one.
Reply ack(bool ok, const std::string& text = {});

// Request 20 answered straight from the file into the socket (sendfile).
// `no`: nothing was sent, the caller answers with `handle` (errors, odd
// files); `broken`: the send failed and the connection must end.
enum class Served { no, yes, broken };
Served serve_chunk(int sock, const wire::Message& request);

// Answers request `type`; none when the type is not a storage request.
bool handle(uint8_t type, const wire::Message& request, Reply& reply);

}  // namespace files
