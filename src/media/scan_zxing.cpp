#include <ZXing/ReadBarcode.h>

#include "media/scan.hpp"

namespace scan {

std::vector<std::string> read_qr_codes(const std::uint8_t* grey, int width, int height) {
    ZXing::ImageView view(grey, width, height, ZXing::ImageFormat::Lum);
    auto hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true);
    std::vector<std::string> texts;
    for (auto& r : ZXing::ReadBarcodes(view, hints))
        if (r.isValid()) texts.push_back(r.text());
    return texts;
}

}  // namespace scan
