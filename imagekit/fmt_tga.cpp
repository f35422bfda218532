// Truevision TARGA: colour-mapped, true-colour and grey pictures, plain or run-length encoded.
// The format has no signature, so the header is checked field by field.
#include <algorithm>

#include "codecs.h"

namespace imagekit {
namespace {

constexpr size_t kHeaderSize = 18;

// A 15/16-, 24- or 32-bit TARGA pixel (blue first) as a colour and an alpha value.
RGBQuad PixelColour(const uint8_t *p, unsigned bytes, uint8_t &alpha) {
    alpha = 255;
    if (bytes == 2) {
        const uint16_t v = Le16(p);
        const auto five = [](unsigned c) { return uint8_t(c * 255 / 31); };
        return RGBQuad{five(v & 0x1F), five((v >> 5) & 0x1F), five((v >> 10) & 0x1F), 0};
    }
    if (bytes == 4)
        alpha = p[3];
    return RGBQuad{p[0], p[1], p[2], 0};
}

// Fills `out` (all pixels of the picture, in file order) from run-length packets.
bool Unpack(Bytes in, size_t &pos, unsigned bytes, std::vector<uint8_t> &out) {
    size_t filled = 0;
    while (filled < out.size()) {
        if (pos >= in.size)
            return false;
        const uint8_t packet = in.data[pos++];
        const size_t count = (packet & 0x7Fu) + 1;
        if (count * bytes > out.size() - filled)
            return false;
        if (packet & 0x80) {
            if (bytes > in.size - pos)
                return false;
            for (size_t k = 0; k < count; ++k)
                std::copy(in.data + pos, in.data + pos + bytes,
                          out.begin() + ptrdiff_t(filled + k * bytes));
            pos += bytes;
        } else {
            if (count * bytes > in.size - pos)
                return false;
            std::copy(in.data + pos, in.data + pos + count * bytes,
                      out.begin() + ptrdiff_t(filled));
            pos += count * bytes;
        }
        filled += count * bytes;
    }
    return true;
}

} // namespace

bool DecodeTga(Bytes in, CxImage &image, std::string &error) {
    if (in.size < kHeaderSize) {
        error = "TGA: file too short";
        return false;
    }
    const uint8_t *h = in.data;
    const unsigned idLength = h[0];
    const unsigned mapType = h[1];
    const unsigned type = h[2];
    const unsigned mapFirst = Le16(h + 3);
    const unsigned mapLength = Le16(h + 5);
    const unsigned mapEntryBits = h[7];
    const uint32_t width = Le16(h + 12);
    const uint32_t height = Le16(h + 14);
    const unsigned depth = h[16];
    const unsigned descriptor = h[17];

    const unsigned base = type & ~8u; // 1 mapped, 2 true colour, 3 grey; +8 with runs
    const bool mapped = base == 1;
    const bool validType =
        (type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11);
    const bool validMap = mapType == 1 ? (mapEntryBits == 15 || mapEntryBits == 16 ||
                                          mapEntryBits == 24 || mapEntryBits == 32) &&
                                             mapLength > 0
                                       : mapType == 0 && mapFirst == 0 && mapLength == 0 && !mapped;
    const bool validDepth = mapped      ? depth == 8 && mapFirst + mapLength <= 256
                            : base == 2 ? depth == 15 || depth == 16 || depth == 24 || depth == 32
                                        : depth == 8;
    if (!validType || !validMap || !validDepth || (descriptor & 0xC0) != 0 || width == 0 ||
        height == 0) {
        error = "TGA: not a TARGA file";
        return false;
    }

    if (uint64_t(width) * height > kMaxPixels) {
        error = "TGA: picture too large";
        return false;
    }
    const unsigned bytes = (depth + 7) / 8;
    const unsigned mapBytes = (mapEntryBits + 7) / 8;
    size_t pos = kHeaderSize + idLength;
    const size_t mapSize = mapType == 1 ? size_t(mapLength) * mapBytes : 0;
    if (pos + mapSize > in.size) {
        error = "TGA: colour map cut short";
        return false;
    }
    const uint8_t *map = in.data + pos;
    pos += mapSize;

    // A run packet of bytes + 1 bytes gives at most 128 pixels: refuse sizes the data
    // cannot fill before allocating for them.
    const uint64_t needed = uint64_t(width) * height * bytes;
    const uint64_t available = in.size - pos;
    if (needed > ((type & 8) ? available / (bytes + 1) * 128 * bytes : available)) {
        error = "TGA: pixel data cut short";
        return false;
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(needed));
    if (type & 8) {
        if (!Unpack(in, pos, bytes, pixels)) {
            error = "TGA: compressed data cut short";
            return false;
        }
    } else {
        std::copy(in.data + pos, in.data + pos + pixels.size(), pixels.begin());
    }

    if (!image.Create(width, height, base == 2 ? 24 : 8)) {
        error = std::string("TGA: ") + image.GetLastError();
        return false;
    }
    uint8_t alpha = 255;
    if (mapped) {
        for (unsigned i = 0; i < mapLength && mapFirst + i < 256; ++i)
            image.SetPaletteColor(mapFirst + i,
                                  PixelColour(map + size_t(i) * mapBytes, mapBytes, alpha));
    }
    // Alpha only when the descriptor says the pixels carry it.
    const bool withAlpha = depth == 32 && (descriptor & 0x0F) != 0;
    if (withAlpha)
        image.AlphaCreate();
    const bool topDown = descriptor & 0x20;
    const bool rightToLeft = descriptor & 0x10;
    const uint8_t *p = pixels.data();
    for (uint32_t r = 0; r < height; ++r) {
        const uint32_t y = topDown ? height - 1 - r : r;
        for (uint32_t c = 0; c < width; ++c, p += bytes) {
            const uint32_t x = rightToLeft ? width - 1 - c : c;
            if (base != 2) {
                image.SetPixelIndex(x, y, *p);
                continue;
            }
            image.SetPixelColor(x, y, PixelColour(p, bytes, alpha));
            if (withAlpha)
                image.AlphaSet(x, y, alpha);
        }
    }
    return true;
}

} // namespace imagekit
