#pragma once
// The speaker link on video port + 20: hello, START, 20 ms PCM records, STOP,
// VOLUME; the phone answers with its buffer statistics.

#include <atomic>

namespace speaker {

bool start(const std::atomic<bool>& stop);

}  // namespace speaker
