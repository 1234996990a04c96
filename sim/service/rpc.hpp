#pragma once
// The framed RPC channel: handshake type 1 answered by 2 (or 4 for a wrong
// token), then requests and replies on the same connection until it closes.

#include <atomic>

namespace rpc {

bool start(const std::atomic<bool>& stop);

}  // namespace rpc
