// The QR reader's module: the executable opens it when a command first reads
// a QR code, so the command words start without the reader's C++ library.

#include <cstddef>
#include <cstdint>

#include "media/scan.hpp"

// Calls `found` once for each code read from the grey picture; the count.
extern "C" __attribute__((visibility("default"))) int vorn_read_qr(const std::uint8_t* grey, int width, int height,
                                                                   void (*found)(void*, const char*, std::size_t),
                                                                   void* context) {
    try {
        const auto texts = scan::read_qr_codes(grey, width, height);
        for (const auto& t : texts) found(context, t.data(), t.size());
        return int(texts.size());
    } catch (...) {
        return 0;
    }
}
