// The kit's own readers and writers: BMP, ICO, TGA, PCX, WBMP, PNM, PGX and Sun raster.
// Each fixture is a reference picture written in one format variant by a small encoder here;
// the reader must give back the same size, depth and pixels, and refuse cut or damaged copies.
#include <gtest/gtest.h>

#include <random>

#include "codecs.h"
#include "fixtures.h"

using namespace kittest;

namespace {

// ---- BMP and the DIBs inside icons ----

// Rows of `image` as a DIB stores them, padded to 4 bytes; 16 bits as 5-5-5 (or 5-6-5),
// 32 bits as blue, green, red, alpha.
ByteVec DibRows(const CxImage &image, unsigned bpp, bool topDown, bool green6 = false) {
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    // Bits are rounded up to whole 32-bit words: 37 pixels at 4 bits are 148 bits, (148 + 31) / 32
    // = 5 words, 20 bytes.
    const size_t stride = (size_t(w) * bpp + 31) / 32 * 4;
    ByteVec rows;
    for (uint32_t r = 0; r < h; ++r) {
        // Row 0 of a CxImage is the bottom one, as in a DIB of positive height, so the plain order
        // needs no turning and top-down starts at h - 1.
        const uint32_t y = topDown ? h - 1 - r : r;
        ByteVec row(stride, 0);
        for (uint32_t x = 0; x < w; ++x) {
            const RGBQuad c = image.GetPixelColor(x, y);
            const uint8_t i = image.GetPixelIndex(x, y);
            switch (bpp) {
            case 1:
                // The leftmost pixel sits in the highest bit: x = 0 is shifted by 7, x = 7 by 0.
                row[x / 8] |= uint8_t(i << (7 - x % 8));
                break;
            case 4:
                row[x / 2] |= uint8_t(x % 2 ? i : i << 4);
                break;
            case 8:
                row[x] = i;
                break;
            case 16: {
                // Low bits are cut off, not rounded. Red 255, green 128, blue 0 gives 0xFC00 as
                // 5-6-5 and 0x7E00 as 5-5-5; the low byte is stored first.
                const unsigned v = green6 ? (c.red >> 3) << 11 | (c.green >> 2) << 5 | c.blue >> 3
                                          : (c.red >> 3) << 10 | (c.green >> 3) << 5 | c.blue >> 3;
                row[2 * x] = uint8_t(v);
                row[2 * x + 1] = uint8_t(v >> 8);
                break;
            }
            default:
                // Shared by 24 and 32 bits. The alpha byte is written at 32 bits even if the
                // header names no alpha mask, which the fixture bmp32_fourth_byte_not_alpha
                // depends on.
                row[x * (bpp / 8)] = c.blue;
                row[x * (bpp / 8) + 1] = c.green;
                row[x * (bpp / 8) + 2] = c.red;
                if (bpp == 32)
                    row[x * 4 + 3] = image.AlphaGet(x, y);
            }
        }
        rows.insert(rows.end(), row.begin(), row.end());
    }
    return rows;
}

// RLE8 or RLE4: runs as encoded packets, three or more single pixels as a literal run.
ByteVec DibRle(const CxImage &image, bool four) {
    Out o;
    const uint32_t w = image.GetWidth();
    const unsigned maxRun = four ? 254 : 255; // even, so RLE4 runs repeat one index
    for (uint32_t y = 0; y < image.GetHeight(); ++y) {
        uint32_t x = 0;
        while (x < w) {
            uint32_t run = 1;
            while (x + run < w && run < maxRun &&
                   image.GetPixelIndex(x + run, y) == image.GetPixelIndex(x, y))
                ++run;
            if (run >= 2) {
                const uint8_t i = image.GetPixelIndex(x, y);
                o.u8(run).u8(four ? i << 4 | i : i);
                x += run;
                continue;
            }
            // The literal run grows until the next two pixels are equal, so that a repeat is left
            // for an encoded packet. Indices 1 2 3 4 4 give a literal of three and then a run of
            // two.
            uint32_t n = 1;
            while (x + n < w && n < 200 &&
                   (x + n + 1 >= w ||
                    image.GetPixelIndex(x + n, y) != image.GetPixelIndex(x + n + 1, y)))
                ++n;
            // After a zero byte the counts 0, 1 and 2 mean end of line, end of bitmap and a jump,
            // so one or two single pixels can't be a literal. One is written as a run of length 1,
            // and the loop looks again from the next pixel.
            if (n < 3) {
                o.u8(1).u8(four ? image.GetPixelIndex(x, y) << 4 : image.GetPixelIndex(x, y));
                x += 1;
                continue;
            }
            // The count is in pixels, also for RLE4, where two of them share a byte.
            o.u8(0).u8(n);
            ByteVec lit;
            for (uint32_t k = 0; k < n; ++k) {
                const uint8_t i = image.GetPixelIndex(x + k, y);
                if (!four)
                    lit.push_back(i);
                else if (k % 2 == 0)
                    lit.push_back(uint8_t(i << 4));
                else
                    lit.back() |= i;
            }
            // Literal data has to end on a 16-bit boundary: five RLE4 pixels take three bytes and
            // get one zero byte. The pad is not part of the count.
            if (lit.size() % 2)
                lit.push_back(0);
            o.bytes(lit);
            x += n;
        }
        // Each row ends with its own marker, the last one included, before the end of bitmap
        // follows.
        o.u8(0).u8(0);
    }
    o.u8(0).u8(1);
    return o.b;
}

// The fixtures fill this by position, as in {40, 16, 3, false, true}, so the order of the fields
// must stay as it is and new ones belong at the end.
struct DibSpec {
    // 12 selects the short core header with 16-bit sizes and three-byte colours. Larger values
    // share the 40-byte layout and fill up with zeros after it.
    unsigned headerSize = 40;
    unsigned bpp = 0;
    // 0 is plain rows, 1 is RLE8, 2 is RLE4 and 3 says that channel masks are given. With 1 and 2
    // the rows come from DibRle, which ignores topDown.
    uint32_t compression = 0;
    bool topDown = false;
    bool green6 = false; // 16 bits with 5-6-5 masks
    bool icon = false;   // height field doubled, AND mask from the alpha plane after the rows
    // Pixels per metre, about 96 dpi, written for both directions.
    int32_t ppm = 3780;
    uint32_t coloursUsed = 0; // a colour table of this many black entries above 8 bits
};

// Builds header, masks, colour table, rows and icon mask in that order. The rows are encoded first
// because the header states their size, which isn't known for RLE before that.
ByteVec Dib(const CxImage &image, const DibSpec &s) {
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    const bool rle = s.compression == 1 || s.compression == 2;
    const ByteVec rows =
        rle ? DibRle(image, s.compression == 2) : DibRows(image, s.bpp, s.topDown, s.green6);
    const unsigned colours = s.bpp <= 8 ? 1u << s.bpp : s.coloursUsed;
    Out o;
    if (s.headerSize == 12) {
        o.le32(12).le16(w).le16(h).le16(1).le16(s.bpp);
    } else {
        // An icon counts its AND mask rows in the height, so 6 rows are stored as 12. A negative
        // height marks top-down rows: 7 becomes -7, stored as 0xFFFFFFF9.
        const int32_t height = int32_t(s.icon ? 2 * h : h) * (s.topDown ? -1 : 1);
        o.le32(s.headerSize).le32(w).le32(uint32_t(height)).le16(1).le16(s.bpp);
        o.le32(s.compression).le32(uint32_t(rows.size())).le32(s.ppm).le32(s.ppm);
        o.le32(colours).le32(0);
        // Behind a 40-byte header three masks are 12 extra bytes; in longer headers the same
        // position lies inside the header. Four masks end exactly at byte 56, the shortest header
        // with room for alpha.
        if (s.compression == 3 && s.bpp == 32)
            o.le32(0x00FF0000).le32(0x0000FF00).le32(0x000000FF).le32(0xFF000000);
        else if (s.compression == 3)
            o.le32(s.green6 ? 0xF800 : 0x7C00).le32(s.green6 ? 0x07E0 : 0x03E0).le32(0x1F);
        while (o.b.size() < s.headerSize) // the rest of a V4/V5 header
            o.u8(0);
    }
    for (unsigned i = 0; i < colours; ++i) {
        const RGBQuad c = image.GetPaletteColor(i); // black above 8 bits
        o.u8(c.blue).u8(c.green).u8(c.red);
        if (s.headerSize != 12)
            o.u8(0);
    }
    o.bytes(rows);
    if (s.icon) {
        // The mask has one bit per pixel and its own stride, 8 bytes for 37 pixels, whatever the
        // depth of the picture. A set bit means transparent, so partly transparent pixels stay
        // clear here.
        const size_t stride = (size_t(w) + 31) / 32 * 4;
        for (uint32_t y = 0; y < h; ++y) {
            ByteVec row(stride, 0);
            for (uint32_t x = 0; x < w; ++x)
                if (image.AlphaGet(x, y) == 0)
                    row[x / 8] |= uint8_t(0x80 >> (x % 8));
            o.bytes(row);
        }
    }
    return o.b;
}

// Finds where the pixel rows start by reading the finished header back. An 8-bit picture with a
// 40-byte header gives 40 + 256 * 4 = 1064.
size_t ColourTableEnd(const ByteVec &dib) {
    const uint32_t header = dib[0] | dib[1] << 8;
    const unsigned bpp = header == 12 ? dib[10] : dib[14];
    // Masks take extra room just behind a 40-byte header; the longer ones already count them in
    // their own size.
    const size_t masks = header == 40 && dib[16] == 3 ? 12 : 0;
    // Two bytes of the field are read because the longest table here has 300 entries, which is
    // 0x012C.
    const size_t used = header == 12 ? 0 : size_t(dib[32] | dib[33] << 8);
    const size_t colours = bpp <= 8 ? size_t(1) << bpp : used;
    return header + masks + colours * (header == 12 ? 3 : 4);
}

// The file header is 14 bytes, so both the file size and the offset of the rows are counted from
// there: an 8-bit picture with a 40-byte header has its rows at 14 + 1064 = 1078.
ByteVec Bmp(const CxImage &image, const DibSpec &s) {
    const ByteVec dib = Dib(image, s);
    Out o;
    o.text("BM").le32(uint32_t(14 + dib.size())).le32(0).le32(uint32_t(14 + ColourTableEnd(dib)));
    return o.bytes(dib).b;
}

// Takes finished pictures, DIBs or whole PNG files, and puts a directory before them: 6 bytes and
// then 16 for each entry, so with two pictures the first starts at 38.
ByteVec Ico(const std::vector<ByteVec> &pictures) {
    Out o;
    o.le16(0).le16(1).le16(pictures.size());
    size_t offset = 6 + 16 * pictures.size();
    for (const ByteVec &p : pictures) {
        // Width, height, colour count and bit depth are left at zero, so a reader can get the real
        // size and depth just from the picture itself.
        o.u8(0).u8(0).u8(0).u8(0).le16(1).le16(0).le32(p.size()).le32(offset);
        offset += p.size();
    }
    for (const ByteVec &p : pictures)
        o.bytes(p);
    return o.b;
}

// ---- TARGA ----

ByteVec TgaPixel(const CxImage &image, unsigned type, unsigned depth, uint32_t x, uint32_t y) {
    // The low three bits of the type are 1 for mapped, 2 for true colour and 3 for grey; adding 8
    // means run-length coded. Mapped and grey pixels are both written as the index, so a grey
    // picture needs indices that equal its levels.
    if ((type & 7) != 2)
        return {image.GetPixelIndex(x, y)};
    const RGBQuad c = image.GetPixelColor(x, y);
    if (depth == 16) {
        const unsigned v = (c.red >> 3) << 10 | (c.green >> 3) << 5 | c.blue >> 3;
        return {uint8_t(v), uint8_t(v >> 8)};
    }
    if (depth == 32)
        return {c.blue, c.green, c.red, image.AlphaGet(x, y)};
    return {c.blue, c.green, c.red};
}

// Descriptor bit 0x20 puts the top row first and 0x10 stores rows from right to left; the low bits
// give the number of alpha bits. The picture is turned to match, so the reader should give the
// same pixels for all of them.
ByteVec Tga(const CxImage &image, unsigned type, unsigned depth, unsigned descriptor) {
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    const bool mapped = (type & 7) == 1;
    Out o;
    // The first byte is the length of the id text, which follows the 18-byte header and has to be
    // skipped before the colour map.
    o.u8(3).u8(mapped ? 1 : 0).u8(type).le16(0).le16(mapped ? 256 : 0).u8(mapped ? 24 : 0);
    o.le16(0).le16(0).le16(w).le16(h).u8(depth).u8(descriptor).text("id!");
    for (unsigned i = 0; mapped && i < 256; ++i) {
        const RGBQuad c = image.GetPaletteColor(i);
        o.u8(c.blue).u8(c.green).u8(c.red);
    }
    // Pixels are collected in file order first, which lets the packets below run on from one row
    // into the next.
    std::vector<ByteVec> pixels;
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c)
            pixels.push_back(TgaPixel(image, type, depth, descriptor & 0x10 ? w - 1 - c : c,
                                      descriptor & 0x20 ? h - 1 - r : r));
    if (!(type & 8)) {
        for (const ByteVec &p : pixels)
            o.bytes(p);
        return o.b;
    }
    // Run packets for repeats, raw packets for the rest; packets cross rows.
    for (size_t i = 0; i < pixels.size();) {
        // A packet byte holds the length less one in seven bits, so 128 is the longest. Five equal
        // pixels start with 0x84, and 300 are split into 128, 128 and 44.
        size_t run = 1;
        while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i])
            ++run;
        if (run >= 2) {
            o.u8(0x80 | (run - 1)).bytes(pixels[i]);
            i += run;
            continue;
        }
        // Stops before a pair of equal pixels, as the literal run in DibRle does. A single pixel
        // needs no special case here because a raw packet of length 1 is valid and starts with 0.
        size_t n = 1;
        while (i + n < pixels.size() && n < 128 &&
               (i + n + 1 >= pixels.size() || pixels[i + n] != pixels[i + n + 1]))
            ++n;
        o.u8(n - 1);
        for (size_t k = 0; k < n; ++k)
            o.bytes(pixels[i + k]);
        i += n;
    }
    return o.b;
}

// ---- PCX ----

ByteVec Pcx(const CxImage &image, unsigned bits, unsigned planes, bool encoded) {
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    // Bytes per line of one plane, rounded up to an even number: 37 pixels at one bit need 5 bytes
    // and get 6.
    const unsigned bpl = ((w * bits + 7) / 8 + 1) & ~1u;
    Out o;
    // The window is stored by its last column and row, not by its size, hence w - 1 and h - 1.
    o.u8(0x0A).u8(5).u8(encoded ? 1 : 0).u8(bits).le16(0).le16(0).le16(w - 1).le16(h - 1);
    o.le16(300).le16(300);
    for (unsigned i = 0; i < 16; ++i) {
        // The header has room for 16 colours. Pictures with any other number leave these 48 bytes
        // zero, and those of 256 colours bring their palette at the end of the file.
        const RGBQuad c = image.GetNumColors() == 16 ? image.GetPaletteColor(i) : RGBQuad{};
        o.u8(c.red).u8(c.green).u8(c.blue);
    }
    o.u8(0).u8(planes).le16(bpl).le16(1);
    while (o.b.size() < 128)
        o.u8(0);
    for (uint32_t r = 0; r < h; ++r) {
        // Rows are stored from the top, while row 0 of the image is at the bottom.
        const uint32_t y = h - 1 - r;
        ByteVec line(size_t(bpl) * planes, 0);
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t i = image.GetPixelIndex(x, y);
            const RGBQuad c = image.GetPixelColor(x, y);
            // The three channels stand one after the other within a line, each bpl bytes long with
            // its pad byte, and not mixed per pixel.
            if (bits == 8 && planes == 3) {
                line[x] = c.red;
                line[bpl + x] = c.green;
                line[2 * bpl + x] = c.blue;
            } else if (bits == 8) {
                line[x] = i;
            } else if (bits == 4) {
                line[x / 2] |= uint8_t(x % 2 ? i : i << 4);
            } else {
                // Plane p takes bit p of the index: index 5 at x = 0 sets 0x80 in planes 0 and 2.
                for (unsigned p = 0; p < planes; ++p)
                    line[p * bpl + x / 8] |= uint8_t(((i >> p) & 1) << (7 - x % 8));
            }
        }
        // Coding starts afresh on each line but passes over the borders between planes. Without
        // encoding the run stays 1 and the bytes go out as they are.
        for (size_t k = 0; k < line.size();) {
            size_t run = 1;
            while (encoded && k + run < line.size() && run < 63 && line[k + run] == line[k])
                ++run;
            // The two top bits mark a count, so a data byte from 0xC0 up needs one even when it
            // stands alone: 0xC5 becomes 0xC1 0xC5. Six bits are left for the length, hence the
            // limit of 63.
            if (encoded && (run > 1 || line[k] >= 0xC0))
                o.u8(0xC0 | run);
            o.u8(line[k]);
            k += run;
        }
    }
    // The byte 12 marks the palette, which makes up the last 769 bytes of the file with it.
    if (bits == 8 && planes == 1) {
        o.u8(12);
        for (unsigned i = 0; i < 256; ++i) {
            const RGBQuad c = image.GetPaletteColor(i);
            o.u8(c.red).u8(c.green).u8(c.blue);
        }
    }
    return o.b;
}

// ---- WBMP ----

void Uintvar(Out &o, uint32_t v) {
    // Splits the value into groups of seven bits, highest first, and sets the top bit on all but
    // the last: 130 becomes 0x81 0x02. The loop runs at least once, so zero still gives one byte.
    ByteVec groups;
    do {
        groups.insert(groups.begin(), uint8_t(v & 0x7F));
        v >>= 7;
    } while (v);
    for (size_t i = 0; i + 1 < groups.size(); ++i)
        groups[i] |= 0x80;
    o.bytes(groups);
}

// Two zero bytes, the size and then rows from the top, padded to whole bytes. The index is used
// directly as the bit, so index 1 has to be white in the picture passed in.
ByteVec Wbmp(const CxImage &image) {
    Out o;
    o.u8(0).u8(0);
    Uintvar(o, image.GetWidth());
    Uintvar(o, image.GetHeight());
    for (uint32_t r = 0; r < image.GetHeight(); ++r) {
        ByteVec row((image.GetWidth() + 7) / 8, 0);
        for (uint32_t x = 0; x < image.GetWidth(); ++x)
            row[x / 8] |= uint8_t(image.GetPixelIndex(x, image.GetHeight() - 1 - r) << (7 - x % 8));
        o.bytes(row);
    }
    return o.b;
}

// ---- PNM ----

// `kind` 1 to 6; grey and colour samples are the picture's 8-bit values scaled to `maxval`.
ByteVec Pnm(const CxImage &image, int kind, unsigned maxval = 255) {
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    Out o;
    // The comment line and the mixed white space are there on purpose, so that the header parser
    // has to skip both.
    o.text("P" + std::to_string(kind) + "\n# made by the test\n" + std::to_string(w) + " " +
           std::to_string(h));
    if (kind != 1 && kind != 4)
        o.text(" \t# maxval next\n" + std::to_string(maxval));
    o.text("\n");
    for (uint32_t r = 0; r < h; ++r) {
        const uint32_t y = h - 1 - r;
        ByteVec bits((w + 7) / 8, 0);
        for (uint32_t x = 0; x < w; ++x) {
            const RGBQuad c = image.GetPixelColor(x, y);
            // Red alone decides, so kinds 1 and 4 need a picture in pure black and white.
            const bool black = c.red == 0;
            // The division cuts, so the fixtures use values that come out even: with maxval 15 the
            // level 34 becomes 2, and with 65535 each level is multiplied by 257.
            const unsigned samples[3] = {c.red * maxval / 255, c.green * maxval / 255,
                                         c.blue * maxval / 255};
            switch (kind) {
            case 1:
                o.text(black ? "1" : "0"); // digits need no separator
                break;
            case 4:
                bits[x / 8] |= uint8_t(black << (7 - x % 8));
                break;
            case 2:
            case 3:
                for (int k = 0; k < (kind == 3 ? 3 : 1); ++k)
                    o.text(std::to_string(samples[k]) + " ");
                break;
            default:
                // Samples take two bytes, high byte first, as soon as maxval is above 255.
                for (int k = 0; k < (kind == 6 ? 3 : 1); ++k)
                    maxval > 255 ? o.be16(samples[k]) : o.u8(samples[k]);
            }
        }
        if (kind == 4)
            o.bytes(bits);
        if (kind <= 3)
            o.text("\n");
    }
    return o.b;
}

// ---- PGX ----

// Grey levels as `depth`-bit samples, offset to signed when `isSigned`.
ByteVec Pgx(const CxImage &image, unsigned depth, bool isSigned, bool bigEndian) {
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    const uint32_t top = (1u << depth) - 1;
    Out o;
    // ML stands for the high byte first and LM for the low one; a signed 12-bit file of 37 x 6
    // starts with "PG ML -12 37 6".
    o.text(std::string("PG ") + (bigEndian ? "ML" : "LM") + (isSigned ? " -" : " +") +
           std::to_string(depth) + " " + std::to_string(w) + " " + std::to_string(h) + "\n");
    for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t g = image.GetPixelColor(x, h - 1 - r).red;
            // Scales 0..255 to the full range with rounding: at 12 bits level 128 becomes (128 *
            // 4095 + 127) / 255 = 2056.
            uint32_t v = (g * top + 127) / 255;
            // Signed samples are moved down by half the range and kept as 16-bit two's complement:
            // at 12 bits 2056 becomes 8 and 0 becomes 0xF800, with the sign carried into the
            // unused upper bits.
            if (isSigned)
                v = (v - (1u << (depth - 1))) & 0xFFFF;
            if (depth <= 8)
                o.u8(v);
            else if (bigEndian)
                o.be16(v);
            else
                o.le16(v);
        }
    }
    return o.b;
}

// ---- Sun raster ----

ByteVec Ras(const CxImage &image, unsigned depth, uint32_t type, bool withMap) {
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    // Rows are padded to 16 bits, not 32 as in a DIB: 13 pixels at 24 bits are 39 bytes and take
    // 40.
    const size_t rowBytes = (size_t(w) * depth + 15) / 16 * 2;
    ByteVec data;
    for (uint32_t r = 0; r < h; ++r) {
        const uint32_t y = h - 1 - r;
        ByteVec row(rowBytes, 0);
        for (uint32_t x = 0; x < w; ++x) {
            const RGBQuad c = image.GetPixelColor(x, y);
            if (depth == 1)
                row[x / 8] |= uint8_t((c.red == 0) << (7 - x % 8)); // a set bit is black
            else if (depth == 8)
                row[x] = image.GetPixelIndex(x, y);
            else {
                // At 32 bits the unused byte comes first, so the channels start one byte later.
                // Type 3 stores red first, the other types blue.
                uint8_t *p = &row[x * (depth / 8) + (depth == 32)];
                p[0] = type == 3 ? c.red : c.blue;
                p[1] = c.green;
                p[2] = type == 3 ? c.blue : c.red;
            }
        }
        data.insert(data.end(), row.begin(), row.end());
    }
    // 0x80 is the escape byte. A run is 0x80, length less one, value; 0x80 followed by 0 means a
    // single 0x80, so two of them become 0x80 0x01 0x80. Pairs of other values are cheaper as
    // plain bytes. Runs may cross rows, because the whole picture is packed at once.
    if (type == 2) {
        ByteVec packed;
        for (size_t i = 0; i < data.size();) {
            size_t run = 1;
            while (i + run < data.size() && run < 256 && data[i + run] == data[i])
                ++run;
            if (run >= 3 || (data[i] == 0x80 && run == 2))
                packed.insert(packed.end(), {0x80, uint8_t(run - 1), data[i]});
            else if (data[i] == 0x80)
                packed.insert(packed.end(), {0x80, 0}), run = 1;
            else
                packed.push_back(data[i]), run = 1;
            i += run;
        }
        data = packed;
    }
    Out o;
    // The data length is taken after packing, so for type 2 it is the coded size and not the size
    // of the rows.
    o.be32(0x59A66A95).be32(w).be32(h).be32(depth).be32(data.size()).be32(type);
    o.be32(withMap ? 1 : 0).be32(withMap ? 768 : 0);
    // The map is stored by channel: 256 reds, then 256 greens, then 256 blues.
    for (int k = 0; withMap && k < 3; ++k)
        for (unsigned i = 0; i < 256; ++i) {
            const RGBQuad c = image.GetPaletteColor(i);
            o.u8(k == 0 ? c.red : k == 1 ? c.green : c.blue);
        }
    return o.bytes(data).b;
}

// ---- the fixtures ----

struct Fixture {
    // Becomes part of the test name, so it has to be unique and made of letters, digits and
    // underscores.
    std::string name;
    int format;
    ByteVec file;
    CxImage expected;
    // The depth expected after reading, which can differ from the one in the file: 16-bit and
    // 32-bit files come back as 24.
    unsigned bpp;
    // Which picture of the file to decode, counted from 0; `frames` is the number the reader has
    // to report.
    int frame = 0;
    int frames = 1;
    bool textTail = false; // ends in text that can be cut without a trace
};

// Widens five bits with the division cut off, as the 16-bit TGA fixture expects: 100 gives level
// 12 and then 98, where FiveRounded gives 99.
uint8_t Five(uint8_t v, int) {
    return uint8_t((v >> 3) * 255 / 31);
}
// A level of `max + 1` scaled to 0..255, rounded: how bitmap channel masks read.
uint8_t Rounded(unsigned level, unsigned max) {
    return uint8_t((level * 255 + max / 2) / max);
}
// The signature, sample and channel, is the one ColourPicture calls, though the channel makes no
// difference here.
uint8_t FiveRounded(uint8_t v, int) {
    return Rounded(v >> 3, 31);
}
// Channel 1 is green, which has six bits in 5-6-5: 100 gives level 25 and then 101, while red and
// blue give 99.
uint8_t FiveSixFiveRounded(uint8_t v, int channel) {
    return channel == 1 ? Rounded(v >> 2, 63) : FiveRounded(v, channel);
}

// A picture with long runs, for the run-length coders.
CxImage FlatPicture() {
    CxImage image = PalettePicture(600, 4, 8);
    // The left half is one run of 300, longer than a packet of any coder here can hold, and 0x80
    // in row 0 is also the Sun raster escape. Columns 300 to 590 form a second run, and the last
    // nine pixels all differ: on row 0 column 591 is cut to 79, the next to 80.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 600; ++x)
            image.SetPixelIndex(x, y, uint8_t(x < 300 ? 0x80 + y : y + (x > 590 ? x : 0)));
    return image;
}

// The picture is taken by value, so the caller's copy keeps no alpha. Two levels are used because
// the AND mask of an icon can't hold more.
CxImage WithMask(CxImage image) {
    image.AlphaCreate();
    for (uint32_t y = 0; y < image.GetHeight(); ++y)
        for (uint32_t x = 0; x < image.GetWidth(); ++x)
            image.AlphaSet(x, y, (x + y) % 3 == 0 ? 0 : 255);
    return image;
}

std::vector<Fixture> AllFixtures() {
    const CxImage mono = MonoPicture(37, 6);
    const CxImage pal4 = PalettePicture(37, 6, 4);
    const CxImage pal8 = PalettePicture(37, 6, 8);
    const CxImage grey = GreyPicture(37, 6);
    const CxImage rgb = ColourPicture(13, 7);
    const CxImage rgba = ColourPicture(13, 7, true);
    // The colours are reduced before the file is written, so cutting them to five bits loses
    // nothing more: 98 and 99 both give level 12 again. With plain colours the checksums could not
    // match.
    const CxImage rgb555 = ColourPicture(13, 7, false, Five);
    const CxImage rgb555r = ColourPicture(13, 7, false, FiveRounded);
    const CxImage rgb565r = ColourPicture(13, 7, false, FiveSixFiveRounded);
    const CxImage flat = FlatPicture();
    // Leaves the 16 levels 0, 17, 34 up to 255, which a maxval of 15 can hold without loss.
    const CxImage grey4 = GreyPicture(37, 6, [](uint8_t v) { return uint8_t(v % 16 * 17); });
    const CxImage grey12 = GreyPicture(37, 6);

    std::vector<Fixture> f;
    // The returned pointer goes into the vector and is good until the next add, which may move the
    // elements. Changes such as `frame` or `textTail` have to be made at once.
    const auto add = [&f](std::string name, int format, ByteVec file, const CxImage &expected,
                          unsigned bpp) {
        f.push_back(Fixture{std::move(name), format, std::move(file), expected, bpp});
        return &f.back();
    };
    add("bmp1", FORMAT_BMP, Bmp(mono, {40, 1}), mono, 1);
    add("bmp4", FORMAT_BMP, Bmp(pal4, {40, 4}), pal4, 4);
    add("bmp8", FORMAT_BMP, Bmp(pal8, {40, 8}), pal8, 8);
    add("bmp24", FORMAT_BMP, Bmp(rgb, {40, 24}), rgb, 24);
    add("bmp24_topdown", FORMAT_BMP, Bmp(rgb, {40, 24, 0, true}), rgb, 24);
    add("bmp8_core", FORMAT_BMP, Bmp(pal8, {12, 8}), pal8, 8);
    add("bmp24_v5", FORMAT_BMP, Bmp(rgb, {124, 24}), rgb, 24);
    // The fourth byte of a 32-bit pixel is alpha only where a channel mask says so.
    add("bmp32_fourth_byte_not_alpha", FORMAT_BMP, Bmp(rgba, {40, 32}), rgb, 24);
    // The shortest header that carries an alpha mask; the case before has the same pixels without
    // one and expects a picture without alpha.
    add("bmp32_alpha_mask_v3", FORMAT_BMP, Bmp(rgba, {56, 32, 3}), rgba, 24);
    add("bmp32_alpha_mask_v5", FORMAT_BMP, Bmp(rgba, {124, 32, 3}), rgba, 24);
    add("bmp16_555", FORMAT_BMP, Bmp(rgb555r, {40, 16}), rgb555r, 24);
    add("bmp16_565", FORMAT_BMP, Bmp(rgb565r, {40, 16, 3, false, true}), rgb565r, 24);
    add("bmp16_565_v4", FORMAT_BMP, Bmp(rgb565r, {108, 16, 3, false, true}), rgb565r, 24);
    // A table of 300 black entries lies between header and rows, so the rows are found just by
    // skipping it or by the offset in the file header.
    DibSpec longTable{40, 24};
    longTable.coloursUsed = 300;
    add("bmp24_300_colour_table", FORMAT_BMP, Bmp(rgb, longTable), rgb, 24);
    add("bmp8_os2_v2", FORMAT_BMP, Bmp(pal8, {64, 8}), pal8, 8);
    add("bmp24_os2_v2", FORMAT_BMP, Bmp(rgb, {64, 24}), rgb, 24);
    add("bmp_rle8", FORMAT_BMP, Bmp(pal8, {40, 8, 1}), pal8, 8);
    add("bmp_rle8_long_runs", FORMAT_BMP, Bmp(flat, {40, 8, 1}), flat, 8);
    add("bmp_rle4", FORMAT_BMP, Bmp(pal4, {40, 4, 2}), pal4, 4);

    const CxImage masked = WithMask(pal4);
    DibSpec iconSpec{40, 4};
    iconSpec.icon = true;
    DibSpec iconSpec32{40, 32};
    iconSpec32.icon = true;
    // Both fixtures below share this file and differ in the frame they read, so each also checks
    // that the right entry is found.
    const ByteVec icons = Ico({Dib(masked, iconSpec), Dib(rgba, iconSpec32)});
    add("ico_masked", FORMAT_ICO, icons, masked, 4)->frames = 2;
    Fixture *second = add("ico_alpha", FORMAT_ICO, icons, rgba, 24);
    second->frame = 1;
    second->frames = 2;
    std::vector<uint8_t> png;
    // If the PNG encoder refuses, this fixture is left out and the rest still run.
    if (rgb.Encode(png, FORMAT_PNG))
        add("ico_png", FORMAT_ICO, Ico({png}), rgb, 24);

    add("tga_mapped", FORMAT_TGA, Tga(pal8, 1, 8, 0), pal8, 8);
    add("tga_mapped_rle", FORMAT_TGA, Tga(flat, 9, 8, 0), flat, 8);
    add("tga24", FORMAT_TGA, Tga(rgb, 2, 24, 0), rgb, 24);
    add("tga24_top_left", FORMAT_TGA, Tga(rgb, 2, 24, 0x20), rgb, 24);
    add("tga24_right_to_left", FORMAT_TGA, Tga(rgb, 2, 24, 0x10), rgb, 24);
    add("tga32_alpha", FORMAT_TGA, Tga(rgba, 2, 32, 8), rgba, 24);
    // 0x28 joins top row first with eight alpha bits.
    add("tga32_rle", FORMAT_TGA, Tga(rgba, 10, 32, 0x28), rgba, 24);
    add("tga16", FORMAT_TGA, Tga(rgb555, 2, 16, 0), rgb555, 24);
    add("tga_grey", FORMAT_TGA, Tga(grey, 3, 8, 0), grey, 8);
    add("tga_grey_rle", FORMAT_TGA, Tga(grey, 11, 8, 0x20), grey, 8);

    add("pcx1", FORMAT_PCX, Pcx(mono, 1, 1, true), mono, 1);
    add("pcx4_planes", FORMAT_PCX, Pcx(pal4, 1, 4, true), pal4, 4);
    add("pcx4_packed", FORMAT_PCX, Pcx(pal4, 4, 1, true), pal4, 4);
    add("pcx8", FORMAT_PCX, Pcx(pal8, 8, 1, true), pal8, 8);
    add("pcx8_long_runs", FORMAT_PCX, Pcx(flat, 8, 1, true), flat, 8);
    add("pcx24", FORMAT_PCX, Pcx(rgb, 8, 3, true), rgb, 24);
    add("pcx24_plain", FORMAT_PCX, Pcx(rgb, 8, 3, false), rgb, 24);

    add("wbmp", FORMAT_WBMP, Wbmp(mono), mono, 1);
    const CxImage wide = MonoPicture(130, 3); // width needs two bytes in the header
    add("wbmp_wide", FORMAT_WBMP, Wbmp(wide), wide, 1);

    add("pbm_ascii", FORMAT_PNM, Pnm(mono, 1), mono, 1)->textTail = true;
    add("pgm_ascii_maxval15", FORMAT_PNM, Pnm(grey4, 2, 15), grey4, 8)->textTail = true;
    add("ppm_ascii", FORMAT_PNM, Pnm(rgb, 3), rgb, 24)->textTail = true;
    add("pbm", FORMAT_PNM, Pnm(mono, 4), mono, 1);
    add("pgm", FORMAT_PNM, Pnm(grey, 5), grey, 8);
    add("pgm16", FORMAT_PNM, Pnm(grey, 5, 65535), grey, 8);
    add("ppm", FORMAT_PNM, Pnm(rgb, 6), rgb, 24);
    add("ppm16", FORMAT_PNM, Pnm(rgb, 6, 65535), rgb, 24);

    add("pgx8", FORMAT_PGX, Pgx(grey, 8, false, true), grey, 8);
    add("pgx12_signed_ml", FORMAT_PGX, Pgx(grey12, 12, true, true), grey12, 8);
    add("pgx12_signed_lm", FORMAT_PGX, Pgx(grey12, 12, true, false), grey12, 8);
    add("pgx16", FORMAT_PGX, Pgx(grey, 16, false, false), grey, 8);

    add("ras1", FORMAT_RAS, Ras(mono, 1, 1, false), mono, 1);
    add("ras8_map", FORMAT_RAS, Ras(pal8, 8, 1, true), pal8, 8);
    add("ras8_grey", FORMAT_RAS, Ras(grey, 8, 1, false), grey, 8);
    add("ras24", FORMAT_RAS, Ras(rgb, 24, 1, false), rgb, 24);
    add("ras24_rgb", FORMAT_RAS, Ras(rgb, 24, 3, false), rgb, 24);
    add("ras32", FORMAT_RAS, Ras(rgb, 32, 1, false), rgb, 24);
    add("ras8_rle", FORMAT_RAS, Ras(pal8, 8, 2, true), pal8, 8);
    add("ras8_rle_long_runs", FORMAT_RAS, Ras(flat, 8, 2, true), flat, 8);
    return f;
}

// Test names and failure messages show the fixture by its name.
void PrintTo(const Fixture &f, std::ostream *os) {
    *os << f.name;
}

// The tests below run once for each entry of AllFixtures, so a new fixture is covered by all of
// them without further code.
class SimpleFormat : public ::testing::TestWithParam<Fixture> {};

TEST_P(SimpleFormat, ReadsThePicture) {
    const Fixture &f = GetParam();
    CxImage image;
    ASSERT_TRUE(image.Decode(f.file.data(), f.file.size(), f.format, f.frame))
        << image.GetLastError();
    EXPECT_EQ(image.GetType(), f.format);
    EXPECT_EQ(image.GetWidth(), f.expected.GetWidth());
    EXPECT_EQ(image.GetHeight(), f.expected.GetHeight());
    EXPECT_EQ(image.GetBpp(), f.bpp);
    EXPECT_EQ(image.GetNumFrames(), f.frames);
    EXPECT_EQ(Checksum(image), Checksum(f.expected));
    EXPECT_FALSE(image.LastError().Failed());
    EXPECT_STREQ(image.GetLastError(), "");
}

// The format is not named, so it has to be recognised from the bytes alone. A fixture that looks
// like another format fails here although ReadsThePicture passes.
TEST_P(SimpleFormat, FoundByContent) {
    const Fixture &f = GetParam();
    CxImage image;
    ASSERT_TRUE(image.Decode(f.file.data(), f.file.size(), FORMAT_UNKNOWN, f.frame))
        << image.GetLastError();
    EXPECT_EQ(image.GetType(), f.format);
    EXPECT_EQ(Checksum(image), Checksum(f.expected));
}

// Every cut copy is refused as damaged or not recognised, with a text, and leaves the image
// empty.
TEST_P(SimpleFormat, RefusesCutFiles) {
    const Fixture &f = GetParam();
    // The small sizes fall within signatures and headers, the half usually in the pixel data. Text
    // files skip the cuts near the end, where losing a last newline would change nothing.
    std::vector<size_t> cuts = {0, 1, 2, 5, 8, 13, 17, 18, 31, 32, 40, f.file.size() / 2};
    if (!f.textTail)
        cuts.insert(cuts.end(), {f.file.size() - 1, f.file.size() - 2, f.file.size() - 7});
    for (const size_t cut : cuts) {
        // Skips cuts that would keep the whole file. In a file of fewer than seven bytes the
        // subtraction above would wrap to a huge number, which is skipped here as well.
        if (cut >= f.file.size())
            continue;
        const ByteVec part(f.file.begin(), f.file.begin() + ptrdiff_t(cut));
        CxImage image;
        EXPECT_FALSE(image.Decode(part.data(), part.size(), f.format, f.frame)) << "cut " << cut;
        EXPECT_FALSE(image.IsValid());
        EXPECT_EQ(image.GetWidth(), 0u);
        const KitCode code = image.LastError().code;
        EXPECT_TRUE(code == KitCode::Damaged || code == KitCode::Unrecognised)
            << "cut " << cut << ": " << image.GetLastError();
        EXPECT_STRNE(image.GetLastError(), "") << "cut " << cut;
    }
}

// Damaged bytes never crash a reader (the sanitizer build watches memory); whatever comes
// back is either a picture without a failure or an empty image with one.
TEST_P(SimpleFormat, SurvivesDamagedBytes) {
    const Fixture &f = GetParam();
    std::mt19937 random(7);
    // The first 64 bytes are damaged one by one, as headers are there; after that the step is 1 to
    // 23 bytes to save time. The fixed seed picks the same bytes on each run.
    for (size_t i = 0; i < f.file.size(); i += i < 64 ? 1 : 1 + random() % 23) {
        // Inverting all bits, the highest and the lowest gives large jumps as well as values that
        // are off by one.
        for (const uint8_t flip : {0xFF, 0x80, 0x01}) {
            ByteVec damaged = f.file;
            damaged[i] ^= flip;
            CxImage image;
            const bool read = image.Decode(damaged.data(), damaged.size(), f.format, f.frame);
            // Return value, validity, error state and text have to agree, whether the damaged file
            // was accepted or not.
            EXPECT_EQ(read, image.IsValid()) << "byte " << i;
            EXPECT_EQ(read, !image.LastError().Failed()) << "byte " << i;
            EXPECT_EQ(read, *image.GetLastError() == '\0') << "byte " << i;
        }
    }
}

// Every reader checks the memory budget before it allocates the picture, the run-length
// paths included, and says so in a text naming the format.
TEST_P(SimpleFormat, RefusesAPictureAboveTheBudget) {
    const Fixture &f = GetParam();
    CxImage image;
    {
        // The limit holds for the inner block. The second Decode at the end runs without it and
        // has to succeed on the same object, so a refusal must leave nothing behind that disturbs
        // it.
        kittest::BudgetScope budget(64);
        EXPECT_FALSE(image.Decode(f.file.data(), f.file.size(), f.format, f.frame));
    }
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.LastError().code, KitCode::OverBudget);
    const std::string error = image.GetLastError();
    EXPECT_NE(error.find(kittest::OverBudget("")), std::string::npos) << error;
    EXPECT_NE(error.find("more than the memory budget of 64 bytes"), std::string::npos) << error;
    EXPECT_TRUE(image.Decode(f.file.data(), f.file.size(), f.format, f.frame))
        << image.GetLastError();
}

// AllFixtures is called while the tests are registered, before the first one runs, and the lambda
// turns each name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(Formats, SimpleFormat, ::testing::ValuesIn(AllFixtures()),
                         [](const auto &info) { return info.param.name; });

// Headers that promise more than the data holds or than the kit takes.
// A bitmap file whose header of `headerSize` bytes names `compression` with 0 bits per pixel, as
// a bitmap holding a JPEG or PNG picture does, followed by a few bytes of the picture.
ByteVec BmpHolding(uint32_t compression, uint32_t headerSize) {
    Out o;
    o.text("BM").le32(14 + headerSize + 8).le32(0).le32(14 + headerSize);
    o.le32(headerSize).le32(8).le32(8).le16(1).le16(0).le32(compression).le32(8);
    // Fills the rest of the header, so that the picture bytes start exactly at the offset written
    // above.
    while (o.b.size() < 14 + headerSize)
        o.u8(0);
    return o.bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x89, 'P', 'N', 'G'}).b;
}

TEST(SimpleFormats, RefusesHostileHeaders) {
    // The texts are compared in full, so each case has to fail at the intended check and not at an
    // earlier one. For example, 70000 x 70000 at 24 bits is refused for its size although the rows
    // are missing too, and the WBMP of 8 x 1 needs one byte of pixels but has two.
    const struct {
        const char *name;
        int format;
        ByteVec file;
        const char *text;
    } cases[] = {
        {"bmp_huge", FORMAT_BMP,
         Out()
             .text("BM")
             .le32(0)
             .le32(0)
             .le32(54)
             .le32(40)
             .le32(70000)
             .le32(70000)
             .le16(1)
             .le16(24)
             .le32(0)
             .le32(0)
             .le32(0)
             .le32(0)
             .le32(0)
             .le32(0)
             .b,
         "BMP: picture too large"},
        {"bmp_rows_missing", FORMAT_BMP,
         Out()
             .text("BM")
             .le32(0)
             .le32(0)
             .le32(54)
             .le32(40)
             .le32(100)
             .le32(100)
             .le16(1)
             .le16(24)
             .le32(0)
             .le32(0)
             .le32(0)
             .le32(0)
             .le32(0)
             .le32(0)
             .b,
         "BMP: pixel data cut short"},
        {"bmp_colours_over_depth", FORMAT_BMP,
         Out()
             .text("BM")
             .le32(0)
             .le32(0)
             .le32(54)
             .le32(40)
             .le32(1)
             .le32(1)
             .le16(1)
             .le16(1)
             .le32(0)
             .le32(0)
             .le32(0)
             .le32(0)
             .le32(3)
             .le32(0)
             .b,
         "BMP: too many colours"},
        {"bmp_offset_outside", FORMAT_BMP,
         Out().text("BM").le32(0).le32(0).le32(0xFFFFFFF0).le32(40).le32(1).le32(1).b,
         "BMP: bad offset of the pixel data"},
        {"ico_entry_outside", FORMAT_ICO,
         Out().le16(0).le16(1).le16(1).le32(0).le16(1).le16(0).le32(0xFFFFFFFF).le32(22).b,
         "ICO: picture outside the file"},
        {"tga_huge", FORMAT_TGA,
         Out()
             .u8(0)
             .u8(0)
             .u8(2)
             .le16(0)
             .le16(0)
             .u8(0)
             .le32(0)
             .le16(65535)
             .le16(65535)
             .u8(24)
             .u8(0)
             .b,
         "TGA: picture too large"},
        {"tga_rle_promising_too_much", FORMAT_TGA,
         Out()
             .u8(0)
             .u8(0)
             .u8(10)
             .le16(0)
             .le16(0)
             .u8(0)
             .le32(0)
             .le16(65535)
             .le16(4096)
             .u8(32)
             .u8(0)
             .u8(0xFF)
             .u8(0)
             .u8(0)
             .u8(0)
             .u8(0)
             .b,
         "TGA: pixel data cut short"},
        {"pcx_huge", FORMAT_PCX,
         [] {
             // The last column and row are 65535, which makes 65536 x 65536 pixels.
             Out o;
             o.u8(10).u8(5).u8(1).u8(8).le16(0).le16(0).le16(65535).le16(65535);
             // Fills up to byte 65, where the number of planes stands, followed by the bytes per
             // line.
             while (o.b.size() < 65)
                 o.u8(0);
             o.u8(3).le16(65535);
             while (o.b.size() < 200)
                 o.u8(0);
             return o.b;
         }(),
         "PCX: picture too large"},
        {"pnm_huge", FORMAT_PNM, Out().text("P5 100000 100000 255\n").b, "PNM: picture too large"},
        {"pnm_sample_over_maxval", FORMAT_PNM, Out().text("P2 1 1 9 10").b,
         "PNM: bad or missing sample"},
        {"pgx_depth_17", FORMAT_PGX, Out().text("PG ML + 17 1 1\n").u8(0).u8(0).u8(0).b,
         "PGX: bad header"},
        {"ras_map_over_depth", FORMAT_RAS,
         Out().be32(0x59A66A95).be32(1).be32(1).be32(1).be32(2).be32(1).be32(1).be32(9).b,
         "RAS: unsupported header"},
        // 64 bytes declaring 16384 x 16384 RLE8 with ten bytes of codes and no end: the codes
        // are walked before the picture is made.
        {"bmp_rle8_cut", FORMAT_BMP,
         Out()
             .text("BM")
             .le32(64)
             .le32(0)
             .le32(54)
             .le32(40)
             .le32(16384)
             .le32(16384)
             .le16(1)
             .le16(8)
             .le32(1)
             .le32(10)
             .le32(0)
             .le32(0)
             .le32(1)
             .le32(0)
             .u8(0)
             .u8(0)
             .u8(0)
             .u8(0)
             .u8(255)
             .u8(0)
             .u8(255)
             .u8(0)
             .u8(0)
             .u8(0)
             .b,
         "BMP: compressed data ends early"},
        {"bmp_holding_jpeg", FORMAT_BMP, BmpHolding(4, 40),
         "BMP: embedded JPEG pictures are not supported"},
        {"bmp_holding_png", FORMAT_BMP, BmpHolding(5, 124),
         "BMP: embedded PNG pictures are not supported"},
        {"bmp_os2_huffman", FORMAT_BMP, BmpHolding(3, 64),
         "BMP: OS/2 Huffman coded pictures are not supported"},
        {"wbmp_trailing_bytes", FORMAT_WBMP, Out().u8(0).u8(0).u8(8).u8(1).u8(0).u8(0).b,
         "WBMP: pixel data does not match the size"},
    };
    for (const auto &c : cases) {
        CxImage image;
        EXPECT_FALSE(image.Decode(c.file.data(), c.file.size(), c.format)) << c.name;
        EXPECT_STREQ(image.GetLastError(), c.text) << c.name;
        EXPECT_FALSE(image.IsValid()) << c.name;
    }
}

// An icon's pictures are found in one walk over its directory: after Open, damage to another
// entry (here one that points outside the file) does not stop a picture from being read.
TEST(SimpleFormats, IconPagesReadAPictureWithoutTheDirectoryAgain) {
    const CxImage masked = WithMask(PalettePicture(37, 6, 4));
    const CxImage rgba = ColourPicture(13, 7, true);
    DibSpec iconSpec{40, 4};
    iconSpec.icon = true;
    DibSpec iconSpec32{40, 32};
    iconSpec32.icon = true;
    ByteVec icon = Ico({Dib(masked, iconSpec), Dib(rgba, iconSpec32)});
    imagekit::IcoPages pages;
    KitError error;
    ASSERT_TRUE(pages.Open({icon.data(), icon.size()}, error)) << error.message;
    ASSERT_EQ(pages.Count(), 2);
    // Entry 0 starts after the 6-byte directory header and keeps its offset in bytes 12 to 15. The
    // bytes are changed after Open has walked the directory.
    for (size_t at = 6 + 12; at < 6 + 16; ++at)
        icon[at] = 0xFF; // the first entry's offset
    CxImage image;
    ASSERT_TRUE(pages.Read(1, image, error)) << error.message;
    EXPECT_EQ(Checksum(image), Checksum(rgba));
    // Decode has to walk the directory again and meets the damaged entry, which shows that the
    // damage is one the reader does notice.
    EXPECT_FALSE(image.Decode(icon.data(), icon.size(), FORMAT_ICO, 1));
}

TEST(SimpleFormats, IconPictureOutOfRange) {
    // The last flag marks an icon DIB. The file has one picture, so frame 1 is the first past the
    // end.
    const ByteVec icon = Ico({Dib(MonoPicture(8, 8), DibSpec{40, 1, 0, false, false, true})});
    for (const int frame : {-1, 1, 7}) {
        CxImage image;
        EXPECT_FALSE(image.Decode(icon.data(), icon.size(), FORMAT_ICO, frame));
        EXPECT_EQ(image.LastError().code, KitCode::BadArgument);
        EXPECT_EQ(std::string(image.GetLastError()), "ICO: no picture " + std::to_string(frame));
    }
}

// Random bytes are no picture in any format; the weakly marked formats must not take them.
TEST(SimpleFormats, RandomBytesAreRefused) {
    std::mt19937 random(12345);
    for (int n = 0; n < 300; ++n) {
        // At least one byte is needed, because data[0] is changed below.
        ByteVec data(1 + random() % 3000);
        for (uint8_t &b : data)
            b = uint8_t(random());
        // With the two top bits cleared, a leading zero comes up in one buffer of 64 and not in
        // one of 256.
        data[0] &= 0x3F; // sometimes zero-led, as TGA, WBMP and icons are
        CxImage image;
        EXPECT_FALSE(image.Decode(data.data(), data.size(), FORMAT_UNKNOWN)) << "buffer " << n;
        EXPECT_EQ(image.LastError().code, KitCode::Unrecognised) << image.GetLastError();
    }
}

// ---- writers ----

struct RoundTrip {
    const char *name;
    CxImage image;
    unsigned bmpBpp;
    // PNM has no palette, so coloured palette pictures come back with 24 bits, while grey stays at
    // 8 and black and white at 1.
    unsigned pnmBpp;
};

TEST(SimpleFormats, BmpAndPnmRoundTrips) {
    CxImage whiteFirst = MonoPicture(37, 6); // PBM must map through the palette
    whiteFirst.SetPaletteColor(0, RGBQuad{255, 255, 255, 0});
    whiteFirst.SetPaletteColor(1, RGBQuad{0, 0, 0, 0});
    const RoundTrip cases[] = {
        {"mono", MonoPicture(37, 6), 1, 1},
        {"mono_white_first", whiteFirst, 1, 1},
        {"palette4", PalettePicture(37, 6, 4), 4, 24},
        {"palette8", PalettePicture(37, 6, 8), 8, 24},
        {"grey8", GreyPicture(37, 6), 8, 8},
        {"colour", ColourPicture(13, 7), 24, 24},
    };
    for (const RoundTrip &c : cases) {
        // The cases are constant, so the resolution is set on a copy.
        CxImage source = c.image;
        source.SetXDPI(300);
        source.SetYDPI(200);
        for (const int format : {FORMAT_BMP, FORMAT_PNM}) {
            std::vector<uint8_t> file;
            ASSERT_TRUE(source.Encode(file, format)) << c.name << ": " << source.GetLastError();
            CxImage back;
            ASSERT_TRUE(back.Decode(file.data(), file.size(), format)) << back.GetLastError();
            EXPECT_EQ(back.GetBpp(), format == FORMAT_BMP ? c.bmpBpp : c.pnmBpp) << c.name;
            // A palette picture is compared with its 24-bit form here, so Checksum has to depend
            // on the colours and not on the indices.
            EXPECT_EQ(Checksum(back), Checksum(source)) << c.name << " format " << format;
            // PNM can't store a resolution. BMP keeps whole pixels per metre: 300 dpi is about
            // 11811, which is 299.9994 dpi on the way back, so it has to be rounded.
            if (format == FORMAT_BMP) {
                EXPECT_EQ(back.GetXDPI(), 300) << c.name;
                EXPECT_EQ(back.GetYDPI(), 200) << c.name;
            }
        }
    }
}

TEST(SimpleFormats, PbmWriterMarksBlackAsOne) {
    CxImage image;
    ASSERT_TRUE(image.Create(9, 1, 1)); // entry 0 black
    image.SetPixelIndex(8, 0, 1);       // the last pixel white
    std::vector<uint8_t> file;
    KitError error;
    ASSERT_TRUE(imagekit::EncodePnm(image, file, error)) << error.message;
    const std::string text(file.begin(), file.end());
    // Eight black pixels give 0xFF; the white one and seven pad bits give 0x00. The length 9 is
    // passed because the text would otherwise end at the zero byte.
    EXPECT_EQ(text, std::string("P4\n9 1\n\xFF\x00", 9));
}

TEST(SimpleFormats, BmpWriterClearsPadBits) {
    CxImage image;
    ASSERT_TRUE(image.Create(3, 1, 1));
    image.GetBits(0)[0] = 0xFF; // three pixels white, five pad bits set
    // The fourth byte is pure padding, as rows are rounded up to four bytes.
    image.GetBits(0)[3] = 0xAA;
    std::vector<uint8_t> file;
    KitError error;
    ASSERT_TRUE(imagekit::EncodeBmp(image, file, error)) << error.message;
    // File header, info header, two colours of four bytes and one row of four: 66 bytes.
    ASSERT_EQ(file.size(), 14u + 40 + 8 + 4);
    // Three white pixels leave the top three bits set, 0xE0; the five bits after them and the
    // three pad bytes have to be zero in the file.
    EXPECT_EQ(ByteVec(file.end() - 4, file.end()), (ByteVec{0xE0, 0, 0, 0}));
}

} // namespace
