#pragma once
// The phone microphone lent to the computer as the input source VornMic.

namespace mic {

// A microphone link is recorded.
bool running();

}  // namespace mic
