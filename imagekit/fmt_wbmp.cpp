// Wireless bitmaps (type 0): a tiny header of variable-length integers, then rows of one bit a
// pixel with 1 for white. Having no signature, a file must match its header to the byte.
#include <algorithm>

#include "cursor.h"

namespace imagekit {
namespace {

constexpr const char *kName = "WBMP";

// A multi-byte integer: seven bits a byte, high bit set on all but the last of at most four.
uint32_t Uintvar(Cursor &c) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t b = c.U8();
        value = value << 7 | (b & 0x7Fu);
        if ((b & 0x80) == 0)
            return value;
    }
    c.Fail();
    return 0;
}

} // namespace

bool DecodeWbmp(Bytes in, CxImage &image, KitError &error) {
    Cursor c(in);
    const uint32_t type = Uintvar(c);
    const uint8_t fixedHeader = c.U8();
    const uint32_t width = Uintvar(c);
    const uint32_t height = Uintvar(c);
    if (!c.Ok() || type != 0 || fixedHeader != 0 || width == 0 || height == 0)
        return Refuse(kName, image, error, KitCode::Unrecognised, "not a wireless bitmap");
    if (uint64_t(width) * height > kMaxPixels)
        return Refuse(kName, image, error, KitCode::TooLarge, "picture too large");
    const size_t rowBytes = (size_t(width) + 7) / 8;
    if (uint64_t(rowBytes) * height != c.Left())
        return Refuse(kName, image, error, KitCode::Damaged, "pixel data does not match the size");
    if (!WithinBudget(PictureBytes(width, height, 1), error))
        return Refuse(kName, image, error, error);
    if (!image.Create(width, height, 1))
        return Refuse(kName, image, error, image.LastError());
    // Entry 0 black, entry 1 white: the bits go in as they are, top row first.
    for (uint32_t r = 0; r < height; ++r) {
        const uint8_t *src = c.Take(rowBytes);
        std::copy(src, src + rowBytes, image.GetBits(height - 1 - r));
    }
    return true;
}

} // namespace imagekit
