// Truevision TARGA: colour-mapped, true-colour and grey pictures, plain or run-length encoded.
// The format has no signature, so the header is checked field by field.
#include <algorithm>

#include "cursor.h"

namespace imagekit {
namespace {

// Turns a TARGA byte buffer into a CxImage, refusing bad input with a code and a reason. DecodeTga
// reads the header, the id field, the colour map and the pixels from one Cursor, so each part must
// be taken or skipped in file order. The pixels first land in one buffer in file order, through
// Unpack for run-length types or by a plain copy, and the image is created only once that buffer
// is full. A last loop places them by the descriptor's direction bits. PixelColour converts both
// colour map entries and true-colour pixels.
constexpr const char *kName = "TGA";

// A 15/16-, 24- or 32-bit TARGA pixel (blue first) as a colour and an alpha value.
RGBQuad PixelColour(const uint8_t *p, unsigned bytes, uint8_t &alpha) {
    alpha = 255;
    if (bytes == 2) {
        const uint16_t v = Le16(p);
        // Scales 0..31 onto the full 0..255: 31 gives 255 and 16 gives 131, where a plain shift by
        // 3 would stop at 248.
        const auto five = [](unsigned c) { return uint8_t(c * 255 / 31); };
        // Bit 15 is ignored, so alpha stays 255 for two-byte pixels.
        return RGBQuad{five(v & 0x1F), five((v >> 5) & 0x1F), five((v >> 10) & 0x1F), 0};
    }
    if (bytes == 4)
        alpha = p[3];
    return RGBQuad{p[0], p[1], p[2], 0};
}

// Fills `out` (all pixels of the picture, in file order) from run-length packets.
void Unpack(Cursor &c, unsigned bytes, std::vector<uint8_t> &out) {
    for (size_t filled = 0; filled < out.size() && c.Ok();) {
        const uint8_t packet = c.U8();
        // The low seven bits hold the count less one: 0x83 repeats one pixel 4 times, 0x03 is
        // followed by 4 separate pixels.
        const size_t count = (packet & 0x7Fu) + 1;
        // Packets may run on from one row to the next, but one that would pass the end of the
        // picture fails the cursor, which the caller tests.
        if (count * bytes > out.size() - filled) {
            c.Fail();
            return;
        }
        const uint8_t *p = c.Take((packet & 0x80) ? bytes : count * bytes);
        if (p == nullptr)
            return;
        if (packet & 0x80) {
            for (size_t k = 0; k < count; ++k)
                std::copy(p, p + bytes, out.begin() + ptrdiff_t(filled + k * bytes));
        } else {
            std::copy(p, p + count * bytes, out.begin() + ptrdiff_t(filled));
        }
        filled += count * bytes;
    }
}

} // namespace

bool DecodeTga(Bytes in, CxImage &image, KitError &error) {
    Cursor c(in);
    const unsigned idLength = c.U8();
    const unsigned mapType = c.U8();
    const unsigned type = c.U8();
    const unsigned mapFirst = c.Le16();
    const unsigned mapLength = c.Le16();
    const unsigned mapEntryBits = c.U8();
    c.Skip(4); // origin
    const uint32_t width = c.Le16();
    const uint32_t height = c.Le16();
    const unsigned depth = c.U8();
    const unsigned descriptor = c.U8();
    if (!c.Ok())
        return Refuse(kName, image, error, KitCode::Damaged, "file too short");

    const unsigned base = type & ~8u; // 1 mapped, 2 true colour, 3 grey; +8 with runs
    const bool mapped = base == 1;
    const bool validType =
        (type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11);
    // A picture that isn't mapped may still carry a colour map; it must be well formed, because
    // its size decides where the pixels start.
    const bool validMap = mapType == 1 ? (mapEntryBits == 15 || mapEntryBits == 16 ||
                                          mapEntryBits == 24 || mapEntryBits == 32) &&
                                             mapLength > 0
                                       : mapType == 0 && mapFirst == 0 && mapLength == 0 && !mapped;
    // The limit of 256 keeps each map entry within reach of an 8-bit index.
    const bool validDepth = mapped      ? depth == 8 && mapFirst + mapLength <= 256
                            : base == 2 ? depth == 15 || depth == 16 || depth == 24 || depth == 32
                                        : depth == 8;
    if (!validType || !validMap || !validDepth || (descriptor & 0xC0) != 0 || width == 0 ||
        height == 0)
        return Refuse(kName, image, error, KitCode::Unrecognised, "not a TARGA file");
    if (uint64_t(width) * height > kMaxPixels)
        return Refuse(kName, image, error, KitCode::TooLarge, "picture too large");
    // Rounds up, so 15 bits take 2 bytes just as 16 do.
    const unsigned bytes = (depth + 7) / 8;
    const unsigned mapBytes = (mapEntryBits + 7) / 8;
    c.Skip(idLength);
    const uint8_t *map = c.Take(mapType == 1 ? size_t(mapLength) * mapBytes : 0);
    if (!c.Ok())
        return Refuse(kName, image, error, KitCode::Damaged, "colour map cut short");

    // A run packet of bytes + 1 bytes gives at most 128 pixels: refuse sizes the data
    // cannot fill before allocating for them.
    const uint64_t needed = uint64_t(width) * height * bytes;
    const uint64_t available = c.Left();
    // With 100 bytes left at 24 bits, 100 / 4 = 25 packets give at most 25 * 128 * 3 = 9600 bytes.
    if (needed > ((type & 8) ? available / (bytes + 1) * 128 * bytes : available))
        return Refuse(kName, image, error, KitCode::Damaged, "pixel data cut short");
    // A 32-bit picture whose low four descriptor bits are 0 is stored without alpha, and its
    // fourth byte is dropped.
    const bool withAlpha = depth == 32 && (descriptor & 0x0F) != 0;
    // The buffer and the picture exist at the same time, so both are counted.
    if (!WithinBudget(needed + PictureBytes(width, height, base == 2 ? 24 : 8, withAlpha), error))
        return Refuse(kName, image, error, error);
    std::vector<uint8_t> pixels(static_cast<size_t>(needed));
    if (type & 8) {
        Unpack(c, bytes, pixels);
        if (!c.Ok())
            return Refuse(kName, image, error, KitCode::Damaged, "compressed data cut short");
    } else {
        const uint8_t *p = c.Take(pixels.size());
        std::copy(p, p + pixels.size(), pixels.begin());
    }

    if (!image.Create(width, height, base == 2 ? 24 : 8))
        return Refuse(kName, image, error, image.LastError());
    uint8_t alpha = 255;
    if (mapped) {
        for (unsigned i = 0; i < mapLength && mapFirst + i < 256; ++i)
            image.SetPaletteColor(mapFirst + i,
                                  PixelColour(map + size_t(i) * mapBytes, mapBytes, alpha));
    }
    // Alpha only when the descriptor says the pixels carry it.
    if (withAlpha)
        image.AlphaCreate();
    const bool topDown = descriptor & 0x20;
    const bool rightToLeft = descriptor & 0x10;
    const uint8_t *p = pixels.data();
    for (uint32_t r = 0; r < height; ++r) {
        // Storage row 0 is the bottom one: in a top-down file of 10 rows, the first row read goes
        // to row 9.
        const uint32_t y = topDown ? height - 1 - r : r;
        // `p` advances in the loop header so that the `continue` below moves on too.
        for (uint32_t column = 0; column < width; ++column, p += bytes) {
            const uint32_t x = rightToLeft ? width - 1 - column : column;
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
