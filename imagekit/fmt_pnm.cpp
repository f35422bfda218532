// Portable any-maps: PBM (P1, P4), PGM (P2, P5) and PPM (P3, P6), read and written.
#include <cctype>

#include "cursor.h"

namespace imagekit {
namespace {

constexpr const char *kName = "PNM";

// Blanks and comments may alternate, hence the loop. A comment ends before its line end, which the
// next turn skips as white space. The test for a negative Peek() keeps such a value away from
// std::isspace.
void SkipSpaceAndComments(Cursor &c) {
    for (;;) {
        if (c.Peek() == '#') {
            while (c.Peek() >= 0 && c.Peek() != '\n' && c.Peek() != '\r')
                c.Skip(1);
        } else if (c.Peek() >= 0 && std::isspace(c.Peek())) {
            c.Skip(1);
        } else {
            return;
        }
    }
}

// A decimal number after optional white space and comments, at most `limit`.
uint32_t Number(Cursor &c, uint32_t limit) {
    SkipSpaceAndComments(c);
    return c.Decimal(limit);
}

// One PBM digit; in P1 digits need no space between them.
uint32_t Bit(Cursor &c) {
    SkipSpaceAndComments(c);
    const int digit = c.Peek();
    if (digit != '0' && digit != '1') {
        // Marks the cursor instead of reporting the error here, so DecodePnm can test once per
        // row.
        c.Fail();
        return 0;
    }
    c.Skip(1);
    return uint32_t(digit - '0');
}

// Maps 0..maxval to 0..255 with rounding: 7 of 15 gives 119. `maxval` must not be 0, and 65535 *
// 255 still fits 32 bits.
uint8_t Scale(uint32_t v, uint32_t maxval) {
    return uint8_t((v * 255u + maxval / 2) / maxval);
}

} // namespace

// Reads all six kinds through one path: the digit gives the family and whether samples are text or
// bytes, and each row ends up flipped into bottom-up storage.
bool DecodePnm(Bytes in, CxImage &image, KitError &error) {
    Cursor c(in);
    const uint8_t magic = c.U8();
    const uint8_t digit = c.U8();
    if (in.size < 3 || magic != 'P' || digit < '1' || digit > '6')
        return Refuse(kName, image, error, KitCode::Unrecognised, "not a portable any-map");
    const int kind = digit - '0';
    const bool binary = kind >= 4;
    // The binary kinds mirror the text ones, so P5 becomes family 2 just like P2.
    const int family = binary ? kind - 3 : kind; // 1 bitmap, 2 grey, 3 colour
    const uint32_t width = Number(c, UINT32_MAX);
    const uint32_t height = Number(c, UINT32_MAX);
    // Bitmaps have no maximum in their header, so none is read for them.
    const uint32_t maxval = family == 1 ? 1 : Number(c, 65535);
    // A binary map's header ends with one white-space byte.
    const bool headerEnds = !binary || (c.Peek() >= 0 && std::isspace(c.U8()));
    // The cursor gathers failures of the numbers above, so one test covers them all. Just one
    // white-space byte was taken, as the first pixel byte may itself look like white space.
    if (!c.Ok() || !headerEnds || width == 0 || height == 0 || maxval == 0)
        return Refuse(kName, image, error, KitCode::Damaged, "bad header");
    if (uint64_t(width) * height > kMaxPixels)
        return Refuse(kName, image, error, KitCode::TooLarge, "picture too large");
    const unsigned channels = family == 3 ? 3 : 1;
    const unsigned sampleBytes = maxval > 255 ? 2 : 1;
    // Every ASCII sample takes at least one byte.
    const uint64_t needed = !binary       ? uint64_t(width) * height * channels
                            : family == 1 ? (uint64_t(width) + 7) / 8 * height
                                          : uint64_t(width) * height * channels * sampleBytes;
    // A P4 map of 10 x 3 needs 2 * 3 = 6 bytes. For text this is only a lower bound, and samples
    // missing later are caught at the end of their row.
    if (needed > c.Left())
        return Refuse(kName, image, error, KitCode::Damaged, "pixel data cut short");
    const unsigned bpp = family == 1 ? 1 : family == 2 ? 8 : 24;
    if (!WithinBudget(PictureBytes(width, height, bpp), error))
        return Refuse(kName, image, error, error);
    if (!image.Create(width, height, bpp))
        return Refuse(kName, image, error, image.LastError());

    // Text samples get their limit from Number, binary ones are compared here. A value that is too
    // large is still returned, but the failed cursor makes the row check refuse the picture.
    const auto sample = [&]() -> uint32_t {
        if (!binary)
            return Number(c, maxval);
        const uint32_t v = sampleBytes == 2 ? c.Be16() : c.U8();
        if (v > maxval)
            c.Fail();
        return v;
    };
    for (uint32_t row = 0; row < height; ++row) {
        const uint32_t y = height - 1 - row; // the map starts with the top row
        if (family == 1 && binary) {
            // PBM 1 is black, which is entry 0 here: the bits go in inverted.
            const size_t rowBytes = (size_t(width) + 7) / 8;
            // The size test above covered rowBytes for every row, so this has all its bytes.
            const uint8_t *src = c.Take(rowBytes);
            uint8_t *dst = image.GetBits(y);
            for (size_t i = 0; i < rowBytes; ++i)
                dst[i] = uint8_t(~src[i]);
            continue;
        }
        for (uint32_t x = 0; x < width; ++x) {
            if (family == 1) {
                image.SetPixelIndex(x, y, uint8_t(1 - Bit(c)));
            } else if (family == 2) {
                image.SetPixelIndex(x, y, Scale(sample(), maxval));
            } else {
                // Read in separate statements to fix the order: RGBQuad takes blue first, while
                // the file stores red first.
                const uint32_t red = sample();
                const uint32_t green = sample();
                const uint32_t blue = sample();
                image.SetPixelColor(
                    x, y,
                    RGBQuad{Scale(blue, maxval), Scale(green, maxval), Scale(red, maxval), 0});
            }
        }
        // Checked once per row, so a bad sample costs at most the rest of its row.
        if (!c.Ok())
            return Refuse(kName, image, error, KitCode::Damaged, "bad or missing sample");
    }
    return true;
}

// Picks the smallest fitting kind: P4 for one-bit images, P5 for 8-bit images whose palette is all
// grey, P6 for everything else.
bool EncodePnm(const CxImage &image, std::vector<uint8_t> &out, KitError &error) {
    if (!image.IsValid()) {
        error = {KitCode::BadArgument, "PNM: nothing to write"};
        return false;
    }
    const uint32_t width = image.GetWidth();
    const uint32_t height = image.GetHeight();
    const unsigned bpp = image.GetBpp();
    // Only 8-bit images can be grey here, and a single coloured palette entry, used or not, turns
    // the output into P6.
    bool grey = bpp == 8;
    for (unsigned i = 0; grey && i < image.GetNumColors(); ++i) {
        const RGBQuad c = image.GetPaletteColor(i);
        grey = c.red == c.green && c.green == c.blue;
    }
    const char *magic = bpp == 1 ? "P4" : grey ? "P5" : "P6";
    const std::string header = std::string(magic) + "\n" + std::to_string(width) + " " +
                               std::to_string(height) + (bpp == 1 ? "\n" : "\n255\n");
    // Replaces whatever the caller had in `out`.
    out.assign(header.begin(), header.end());
    if (bpp == 1) {
        // PBM 1 is black: each palette entry is dark or light by the one-bit reduction rule.
        uint8_t black[2];
        for (unsigned i = 0; i < 2; ++i) {
            const RGBQuad c = image.GetPaletteColor(i);
            // The limit is half of 3 * 255: grey 127 sums to 381 and is black, grey 128 sums to
            // 384 and is white.
            black[i] = c.red + c.green + c.blue < 383 ? 1 : 0;
        }
        const size_t rowBytes = (size_t(width) + 7) / 8;
        // Counts down from height - 1 to 0, since the file starts with the top row; the test
        // before the decrement keeps the unsigned counter from wrapping inside the loop.
        for (uint32_t row = height; row-- > 0;) {
            // Starts at zero, so only black pixels set bits and the padding at the end stays 0.
            // The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1.
            std::vector<uint8_t> line(rowBytes, 0);
            for (uint32_t x = 0; x < width; ++x)
                if (black[image.GetPixelIndex(x, row)])
                    line[x / 8] |= uint8_t(0x80 >> (x % 8));
            out.insert(out.end(), line.begin(), line.end());
        }
        return true;
    }
    for (uint32_t row = height; row-- > 0;) {
        for (uint32_t x = 0; x < width; ++x) {
            const RGBQuad c = image.GetPixelColor(x, row);
            // All three channels are equal in this case, so red stands for the grey level.
            if (grey)
                out.push_back(c.red);
            else
                out.insert(out.end(), {c.red, c.green, c.blue});
        }
    }
    return true;
}

} // namespace imagekit
