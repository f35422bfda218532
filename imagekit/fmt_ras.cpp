// Sun raster files: 1, 8, 24 or 32 bits a pixel, plain or byte-run encoded, with an optional
// RGB colour map. Rows are padded to 16 bits and run from the top.
#include <algorithm>

#include "codecs.h"

namespace imagekit {
namespace {

constexpr uint32_t kMagic = 0x59A66A95;
constexpr size_t kHeaderSize = 32;
enum Type : uint32_t { kOld = 0, kStandard = 1, kByteEncoded = 2, kRgb = 3 };

// Byte runs: 0x80 n v is n + 1 copies of v, 0x80 0 is one 0x80, anything else itself.
bool Unpack(Bytes in, std::vector<uint8_t> &out) {
    size_t pos = 0;
    size_t filled = 0;
    while (filled < out.size()) {
        if (pos >= in.size)
            return false;
        uint8_t value = in.data[pos++];
        size_t count = 1;
        if (value == 0x80) {
            if (pos >= in.size)
                return false;
            count = size_t(in.data[pos++]) + 1;
            if (count > 1) {
                if (pos >= in.size)
                    return false;
                value = in.data[pos++];
            }
        }
        count = std::min(count, out.size() - filled);
        std::fill(out.begin() + ptrdiff_t(filled), out.begin() + ptrdiff_t(filled + count), value);
        filled += count;
    }
    return true;
}

} // namespace

bool DecodeRas(Bytes in, CxImage &image, std::string &error) {
    if (in.size < kHeaderSize || Be32(in.data) != kMagic) {
        error = "RAS: not a Sun raster file";
        return false;
    }
    const uint32_t width = Be32(in.data + 4);
    const uint32_t height = Be32(in.data + 8);
    const uint32_t depth = Be32(in.data + 12);
    const uint32_t type = Be32(in.data + 20);
    const uint32_t mapType = Be32(in.data + 24);
    const uint32_t mapLength = Be32(in.data + 28);
    if (width == 0 || height == 0 || (depth != 1 && depth != 8 && depth != 24 && depth != 32) ||
        type > kRgb || mapType > 1 || (mapType == 0 && mapLength != 0) ||
        (mapType == 1 &&
         (mapLength == 0 || mapLength % 3 != 0 || depth > 8 || mapLength / 3 > (1u << depth)))) {
        error = "RAS: unsupported header";
        return false;
    }
    if (uint64_t(width) * height > kMaxPixels) {
        error = "RAS: picture too large";
        return false;
    }
    if (mapLength > in.size - kHeaderSize) {
        error = "RAS: colour map cut short";
        return false;
    }
    const uint8_t *map = in.data + kHeaderSize;
    const Bytes data{map + mapLength, in.size - kHeaderSize - mapLength};
    const uint64_t rowBytes = (uint64_t(width) * depth + 15) / 16 * 2;
    const uint64_t total = rowBytes * height;
    // A three-byte run gives at most 256 bytes: refuse sizes the data cannot fill.
    if (total > (type == kByteEncoded ? uint64_t(data.size) * 86 : data.size)) {
        error = "RAS: pixel data cut short";
        return false;
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(total));
    if (type == kByteEncoded) {
        if (!Unpack(data, pixels)) {
            error = "RAS: pixel data cut short";
            return false;
        }
    } else {
        std::copy(data.data, data.data + total, pixels.begin());
    }

    if (!image.Create(width, height, depth == 1 ? 1 : depth == 8 ? 8 : 24)) {
        error = std::string("RAS: ") + image.GetLastError();
        return false;
    }
    if (mapType == 1) {
        const uint32_t n = mapLength / 3;
        for (uint32_t i = 0; i < n; ++i)
            image.SetPaletteColor(i, RGBQuad{map[2 * n + i], map[n + i], map[i], 0});
    } else if (depth == 1) {
        // Without a map a set bit is black.
        image.SetPaletteColor(0, RGBQuad{255, 255, 255, 0});
        image.SetPaletteColor(1, RGBQuad{0, 0, 0, 0});
    }
    const bool rgbOrder = type == kRgb;
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t *src = pixels.data() + size_t(rowBytes) * row;
        const uint32_t y = height - 1 - row;
        if (depth <= 8) {
            std::copy(src, src + (size_t(width) * depth + 7) / 8, image.GetBits(y));
            continue;
        }
        const unsigned step = depth / 8;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t *p = src + size_t(x) * step + (step == 4 ? 1 : 0); // 32 bits: pad first
            image.SetPixelColor(
                x, y, rgbOrder ? RGBQuad{p[2], p[1], p[0], 0} : RGBQuad{p[0], p[1], p[2], 0});
        }
    }
    return true;
}

} // namespace imagekit
