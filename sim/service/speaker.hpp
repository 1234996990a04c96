#pragma once
// The speaker link: the phone-side service answers it on video port + 20
// (shell mode), and the companion app dials the computer with it (app mode).
// After the hello: START, 20 ms PCM records, STOP, VOLUME; the phone answers
// with its buffer statistics every 500 ms.

#include <atomic>
#include <string>

namespace speaker {

bool start(const std::atomic<bool>& stop);

// One connection after its hello: plays until STOP, the end of the stream or
// `stop`. `shell` lets the "speaker:start" knob refuse START.
void play(int fd, const std::atomic<bool>& stop, bool shell);

}  // namespace speaker
