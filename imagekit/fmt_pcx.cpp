// ZSoft PCX: run-length encoded scan lines of 1 to 4 bit planes, or 8-bit planes.
#include <algorithm>

#include "cursor.h"

namespace imagekit {
namespace {

// Prefixes the error text that Refuse reports for this format.
constexpr const char *kName = "PCX";
constexpr size_t kHeaderSize = 128;
constexpr size_t kVgaPaletteSize = 769; // marker 12 and 256 RGB triples at the end of the file

// Unpacks `out.size()` bytes of scan lines; runs may cross lines.
void Unpack(Cursor &c, bool encoded, std::vector<uint8_t> &out) {
    // Stored lines are copied in one piece. If the input is too short the output keeps its zeros,
    // and DecodePcx finds out from c.Ok() afterwards.
    if (!encoded) {
        const uint8_t *p = c.Take(out.size());
        if (p != nullptr)
            std::copy(p, p + out.size(), out.begin());
        return;
    }
    // A run may have a count of 0 and add nothing to `filled`, so the loop also needs c.Ok() to
    // end on damaged data.
    for (size_t filled = 0; filled < out.size() && c.Ok();) {
        uint8_t value = c.U8();
        size_t count = 1;
        // Two set top bits mark a run: the low six bits are the count and the next byte is the
        // value. 0xC5 0x20 gives five bytes of 0x20, and a single pixel byte of 0xF0 has to be
        // stored as 0xC1 0xF0.
        if ((value & 0xC0) == 0xC0) {
            count = value & 0x3F;
            value = c.U8();
        }
        // A last run that is too long is cut to the room left, otherwise the fill would write past
        // the end of `out`.
        count = std::min(count, out.size() - filled);
        std::fill(out.begin() + ptrdiff_t(filled), out.begin() + ptrdiff_t(filled + count), value);
        filled += count;
    }
}

} // namespace

// Checks the header and the sizes derived from it, unpacks all scan lines into one buffer, then
// turns that buffer into pixels in a second pass.
bool DecodePcx(Bytes in, CxImage &image, KitError &error) {
    Cursor c(in);
    const uint8_t *h = c.Take(kHeaderSize);
    // The signature is tested before `h`, so a short file of another kind is Unrecognised and only
    // a short file that starts like a PCX is Damaged.
    if (in.size == 0 || in.data[0] != 0x0A)
        return Refuse(kName, image, error, KitCode::Unrecognised, "not a PCX file");
    if (h == nullptr)
        return Refuse(kName, image, error, KitCode::Damaged, "file too short");
    const unsigned version = h[1];
    const unsigned encoding = h[2];
    const unsigned bits = h[3];
    const unsigned xMin = Le16(h + 4), yMin = Le16(h + 6), xMax = Le16(h + 8), yMax = Le16(h + 10);
    const unsigned planes = h[65];
    const unsigned bytesPerLine = Le16(h + 66);
    // One-bit planes (1 to 4 of them), 2 or 4 bits in one plane, or 8-bit planes (palette,
    // RGB, RGBA).
    const bool layout = (bits == 1 && planes >= 1 && planes <= 4) ||
                        ((bits == 2 || bits == 4) && planes == 1) ||
                        (bits == 8 && (planes == 1 || planes == 3 || planes == 4));
    if ((version != 0 && version != 2 && version != 3 && version != 4 && version != 5) ||
        encoding > 1 || !layout || xMax < xMin || yMax < yMin)
        return Refuse(kName, image, error, KitCode::Unrecognised, "not a PCX file");
    // Both corners belong to the picture: xMin 0 and xMax 319 give a width of 320.
    const uint32_t width = xMax - xMin + 1;
    const uint32_t height = yMax - yMin + 1;
    // Each side can reach 65536, whose square does not fit 32 bits, hence the 64-bit product.
    if (uint64_t(width) * height > kMaxPixels)
        return Refuse(kName, image, error, KitCode::TooLarge, "picture too large");
    const uint32_t lineBytes = (width * bits + 7) / 8;
    // The lower bound keeps the pixel loop inside its own plane; up to two bytes of padding per
    // plane line are accepted.
    if (bytesPerLine < lineBytes || bytesPerLine > lineBytes + 2)
        return Refuse(kName, image, error, KitCode::Damaged, "bad bytes per line");
    // The planes of a line follow one another, so plane p starts at p * bytesPerLine. In the test
    // below, 63 bytes from a two-byte run is 31.5 per input byte, rounded up to 32.
    const size_t scanBytes = size_t(bytesPerLine) * planes;
    // A two-byte run gives at most 63 bytes: refuse sizes the data cannot fill.
    if (uint64_t(scanBytes) * height > uint64_t(c.Left()) * (encoding ? 32 : 1))
        return Refuse(kName, image, error, KitCode::Damaged, "pixel data cut short");
    const bool deep = bits == 8 && planes >= 3;
    // One-bit pictures with 2 to 4 planes and those with 2 or 4 bits per pixel share 4-bit
    // storage. A fourth 8-bit plane becomes alpha beside 24-bit colour.
    const unsigned bpp = deep ? 24 : bits == 8 ? 8 : bits * planes == 1 ? 1 : 4;
    const uint64_t picture = PictureBytes(width, height, bpp, planes == 4 && bits == 8);
    // The unpacked lines and the picture exist at the same time, so both count, and they do so
    // before either is allocated.
    if (!WithinBudget(uint64_t(scanBytes) * height + picture, error))
        return Refuse(kName, image, error, error);
    std::vector<uint8_t> lines(scanBytes * height);
    Unpack(c, encoding == 1, lines);
    if (!c.Ok())
        return Refuse(kName, image, error, KitCode::Damaged, "pixel data cut short");

    if (!image.Create(width, height, bpp))
        return Refuse(kName, image, error, image.LastError());
    if (bpp == 4) {
        // The header stores red, green, blue from byte 16, while RGBQuad takes blue first: entry 1
        // reads bytes 21, 20 and 19.
        for (unsigned i = 0; i < 16; ++i) // the header's 16-colour palette
            image.SetPaletteColor(i, RGBQuad{h[18 + 3 * i], h[17 + 3 * i], h[16 + 3 * i], 0});
    } else if (bpp == 8) {
        // Version 5 keeps the 256 colours at the end; a cut file loses them.
        const bool hasPalette =
            in.size >= kHeaderSize + kVgaPaletteSize && in.data[in.size - kVgaPaletteSize] == 12;
        if (version == 5 && !hasPalette)
            return Refuse(kName, image, error, KitCode::Damaged, "colour palette missing");
        // Older files without it show grey levels.
        if (hasPalette) {
            // The added 1 steps over the marker byte, so the 768 palette bytes end exactly with
            // the file.
            const uint8_t *p = in.data + in.size - kVgaPaletteSize + 1;
            for (unsigned i = 0; i < 256; ++i, p += 3)
                image.SetPaletteColor(i, RGBQuad{p[2], p[1], p[0], 0});
        }
    }
    ImageAccess::SetDibFields(image, PpmFromDpi(Le16(h + 12)), PpmFromDpi(Le16(h + 14)), 0);
    // The plane has to exist before the loop below calls AlphaSet.
    if (planes == 4 && bits == 8)
        image.AlphaCreate();

    for (uint32_t r = 0; r < height; ++r) {
        const uint8_t *line = lines.data() + size_t(r) * scanBytes;
        const uint32_t y = height - 1 - r; // PCX lines run from the top
        for (uint32_t x = 0; x < width; ++x) {
            if (deep) {
                image.SetPixelColor(
                    x, y, RGBQuad{line[2 * bytesPerLine + x], line[bytesPerLine + x], line[x], 0});
                if (planes == 4)
                    image.AlphaSet(x, y, line[3 * bytesPerLine + x]);
            } else if (bits == 8) {
                image.SetPixelIndex(x, y, line[x]);
            } else if (bits == 1) {
                // Plane p supplies bit p of the index, with the leftmost pixel in the top bit of a
                // byte. For x = 10 that is bit 5 of byte 1; set in planes 0 and 2 only, it gives
                // index 5.
                unsigned index = 0;
                for (unsigned p = 0; p < planes; ++p)
                    index |= ((line[p * bytesPerLine + x / 8] >> (7 - x % 8)) & 1u) << p;
                image.SetPixelIndex(x, y, uint8_t(index));
            } else {
                // Pixels are packed from the top bits down: with 2 bits and x = 5 the byte is 1
                // and the shift 4.
                const unsigned shift = 8 - bits - (x * bits) % 8;
                image.SetPixelIndex(x, y,
                                    uint8_t((line[x * bits / 8] >> shift) & ((1u << bits) - 1)));
            }
        }
    }
    return true;
}

} // namespace imagekit
