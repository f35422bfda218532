// Sun raster files: 1, 8, 24 or 32 bits a pixel, plain or byte-run encoded, with an optional
// RGB colour map. Rows are padded to 16 bits and run from the top.
#include <algorithm>

#include "cursor.h"

namespace imagekit {
namespace {

constexpr const char *kName = "RAS";
constexpr uint32_t kMagic = 0x59A66A95;
enum Type : uint32_t { kOld = 0, kStandard = 1, kByteEncoded = 2, kRgb = 3 };

// Byte runs: 0x80 n v is n + 1 copies of v, 0x80 0 is one 0x80, anything else itself.
void Unpack(Cursor &c, std::vector<uint8_t> &out) {
    for (size_t filled = 0; filled < out.size() && c.Ok();) {
        uint8_t value = c.U8();
        size_t count = 1;
        if (value == 0x80) {
            count = size_t(c.U8()) + 1;
            if (count > 1)
                value = c.U8();
        }
        count = std::min(count, out.size() - filled);
        std::fill(out.begin() + ptrdiff_t(filled), out.begin() + ptrdiff_t(filled + count), value);
        filled += count;
    }
}

} // namespace

bool DecodeRas(Bytes in, CxImage &image, KitError &error) {
    Cursor c(in);
    const uint32_t magic = c.Be32();
    const uint32_t width = c.Be32();
    const uint32_t height = c.Be32();
    const uint32_t depth = c.Be32();
    c.Skip(4); // length of the picture data, often 0
    const uint32_t type = c.Be32();
    const uint32_t mapType = c.Be32();
    const uint32_t mapLength = c.Be32();
    if (!c.Ok() || magic != kMagic)
        return Refuse(kName, image, error, KitCode::Unrecognised, "not a Sun raster file");
    if (width == 0 || height == 0 || (depth != 1 && depth != 8 && depth != 24 && depth != 32) ||
        type > kRgb || mapType > 1 || (mapType == 0 && mapLength != 0) ||
        (mapType == 1 &&
         (mapLength == 0 || mapLength % 3 != 0 || depth > 8 || mapLength / 3 > (1u << depth))))
        return Refuse(kName, image, error, KitCode::Unsupported, "unsupported header");
    if (uint64_t(width) * height > kMaxPixels)
        return Refuse(kName, image, error, KitCode::TooLarge, "picture too large");
    const uint8_t *map = c.Take(mapLength);
    if (!c.Ok())
        return Refuse(kName, image, error, KitCode::Damaged, "colour map cut short");
    const uint64_t rowBytes = (uint64_t(width) * depth + 15) / 16 * 2;
    const uint64_t total = rowBytes * height;
    // A three-byte run gives at most 256 bytes: refuse sizes the data cannot fill.
    if (total > (type == kByteEncoded ? uint64_t(c.Left()) * 86 : c.Left()))
        return Refuse(kName, image, error, KitCode::Damaged, "pixel data cut short");
    const unsigned bpp = depth == 1 ? 1 : depth == 8 ? 8 : 24;
    if (!WithinBudget(total + PictureBytes(width, height, bpp), error))
        return Refuse(kName, image, error, error);
    std::vector<uint8_t> pixels(static_cast<size_t>(total));
    if (type == kByteEncoded) {
        Unpack(c, pixels);
    } else {
        const uint8_t *p = c.Take(pixels.size());
        if (p != nullptr)
            std::copy(p, p + pixels.size(), pixels.begin());
    }
    if (!c.Ok())
        return Refuse(kName, image, error, KitCode::Damaged, "pixel data cut short");

    if (!image.Create(width, height, bpp))
        return Refuse(kName, image, error, image.LastError());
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
