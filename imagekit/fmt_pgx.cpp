// PGX: one grey component as the JPEG 2000 test suites use it. A text header
// "PG ML|LM [+|-] depth width height", then the samples, one or two bytes each.
#include "cursor.h"

namespace imagekit {
namespace {

constexpr const char *kName = "PGX";

// Stops at a line end, which DecodePgx matches itself once the height is read.
void SkipBlanks(Cursor &c) {
    while (c.Peek() == ' ' || c.Peek() == '\t')
        c.Skip(1);
}

uint32_t Field(Cursor &c, uint32_t limit) {
    SkipBlanks(c);
    return c.Decimal(limit);
}

} // namespace

bool DecodePgx(Bytes in, CxImage &image, KitError &error) {
    Cursor c(in);
    if (in.size < 6 || !c.Match("PG"))
        return Refuse(kName, image, error, KitCode::Unrecognised, "not a PGX file");
    SkipBlanks(c);
    const bool bigEndian = c.Match("ML");
    if (!bigEndian && !c.Match("LM"))
        return Refuse(kName, image, error, KitCode::Damaged, "bad byte order");
    SkipBlanks(c);
    bool isSigned = false;
    // The sign is optional. A '+' is consumed as well, and no sign means unsigned samples.
    if (c.Peek() == '+' || c.Peek() == '-')
        isSigned = c.U8() == '-';
    const uint32_t depth = Field(c, 16);
    const uint32_t width = Field(c, UINT32_MAX);
    const uint32_t height = Field(c, UINT32_MAX);
    // The header ends with its line.
    SkipBlanks(c);
    c.Match("\r");
    if (!c.Match("\n") || depth == 0 || width == 0 || height == 0)
        return Refuse(kName, image, error, KitCode::Damaged, "bad header");
    if (uint64_t(width) * height > kMaxPixels)
        return Refuse(kName, image, error, KitCode::TooLarge, "picture too large");
    const unsigned bytes = depth > 8 ? 2 : 1;
    // Checked before the picture is created, so the sample loop has all the bytes it will read.
    if (uint64_t(width) * height * bytes > c.Left())
        return Refuse(kName, image, error, KitCode::Damaged, "pixel data cut short");
    if (!WithinBudget(PictureBytes(width, height, 8), error))
        return Refuse(kName, image, error, error);
    if (!image.Create(width, height, 8))
        return Refuse(kName, image, error, image.LastError());
    // The largest sample value, 4095 for depth 12. Depth is 1 to 16 here, so neither shift goes
    // out of range and `top` is not zero when it divides.
    const uint32_t top = (1u << depth) - 1;
    const uint32_t offset = isSigned ? 1u << (depth - 1) : 0; // signed samples centre on 0
    for (uint32_t row = 0; row < height; ++row) {
        const uint32_t y = height - 1 - row;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t v = bytes == 1 ? c.U8() : bigEndian ? c.Be16() : c.Le16();
            // The first mask drops bits above the depth, the second the carry of the offset.
            // Signed 8-bit 0x80 (-128) becomes 0, 0x00 becomes 128 and 0x7F becomes 255.
            v = ((v & top) + offset) & top;
            // Scales to 0..255 with rounding: 2048 at depth 12 gives 128. The largest product,
            // 65535 * 255, still fits 32 bits.
            image.SetPixelIndex(x, y, uint8_t((v * 255u + top / 2) / top));
        }
    }
    return true;
}

} // namespace imagekit
