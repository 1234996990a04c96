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

// Answers request `type`; none when the type is not a storage request.
bool handle(uint8_t type, const wire::Message& request, Reply& reply);

}  // namespace files
