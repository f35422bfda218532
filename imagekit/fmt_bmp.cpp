// Windows bitmaps: the file reader and writer, and the packed-DIB reader they share with icons
// and global memory blocks.
#include "codecs.h"

namespace imagekit {
namespace {

enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3 };

// One channel of a 16- or 32-bit pixel, described by its mask.
struct Channel {
    uint32_t mask = 0;
    unsigned shift = 0;
    uint32_t max = 0; // largest value after the shift

    bool Set(uint32_t m) {
        mask = m;
        shift = 0;
        max = 0;
        if (m == 0)
            return true;
        while (((m >> shift) & 1) == 0)
            ++shift;
        max = m >> shift;
        return (max & (max + 1)) == 0; // the bits must be contiguous
    }
    uint8_t Get(uint32_t v) const {
        return max == 0 ? 0 : uint8_t(uint64_t((v & mask) >> shift) * 255 / max);
    }
};

struct Header {
    uint32_t size = 0;
    int64_t width = 0;
    int64_t height = 0;
    unsigned bpp = 0;
    uint32_t compression = kRgb;
    int32_t xppm = 0;
    int32_t yppm = 0;
    uint32_t coloursUsed = 0;
    uint32_t important = 0;
    bool core = false;
    Channel red, green, blue, alpha;
    bool hasAlphaMask = false;
    size_t tableOffset = 0; // where the colour table starts
};

bool ReadHeader(Bytes dib, Header &h, std::string &error) {
    if (dib.size < 4) {
        error = "header missing";
        return false;
    }
    h.size = Le32(dib.data);
    const uint8_t *p = dib.data;
    if (h.size == 12) {
        if (dib.size < 12) {
            error = "header cut short";
            return false;
        }
        h.core = true;
        h.width = Le16(p + 4);
        h.height = Le16(p + 6);
        if (Le16(p + 8) != 1) {
            error = "planes must be 1";
            return false;
        }
        h.bpp = Le16(p + 10);
        h.tableOffset = 12;
        return true;
    }
    if (h.size != 40 && h.size != 52 && h.size != 56 && h.size != 108 && h.size != 124) {
        error = "unsupported header size " + std::to_string(h.size);
        return false;
    }
    if (dib.size < h.size) {
        error = "header cut short";
        return false;
    }
    h.width = int32_t(Le32(p + 4));
    h.height = int32_t(Le32(p + 8));
    if (Le16(p + 12) != 1) {
        error = "planes must be 1";
        return false;
    }
    h.bpp = Le16(p + 14);
    h.compression = Le32(p + 16);
    h.xppm = int32_t(Le32(p + 24));
    h.yppm = int32_t(Le32(p + 28));
    h.coloursUsed = Le32(p + 32);
    h.important = Le32(p + 36);
    h.tableOffset = h.size;
    if (h.compression == kBitfields) {
        // The masks follow a 40-byte header and lie inside the longer ones.
        size_t at = 40;
        if (h.size == 40) {
            if (dib.size < 52) {
                error = "colour masks missing";
                return false;
            }
            h.tableOffset = 52;
        }
        if (!h.red.Set(Le32(p + at)) || !h.green.Set(Le32(p + at + 4)) ||
            !h.blue.Set(Le32(p + at + 8))) {
            error = "colour masks not contiguous";
            return false;
        }
        if (h.size >= 56) {
            if (!h.alpha.Set(Le32(p + at + 12))) {
                error = "alpha mask not contiguous";
                return false;
            }
            h.hasAlphaMask = h.alpha.mask != 0;
        }
    }
    return true;
}

// Reads RLE8 or RLE4 data into `image`, or with no image only checks that the data is whole;
// the data must end with its end-of-picture mark.
bool DecodeRle(Bytes in, bool four, uint32_t width, uint32_t height, CxImage *image,
               std::string &error) {
    size_t i = 0;
    uint32_t x = 0;
    uint32_t y = 0;
    const auto put = [&](uint8_t index) {
        if (image != nullptr && x < width && y < height)
            image->SetPixelIndex(x, y, index);
        ++x;
    };
    while (i + 2 <= in.size) {
        const uint8_t count = in.data[i];
        const uint8_t value = in.data[i + 1];
        i += 2;
        if (count > 0) {
            for (unsigned k = 0; k < count; ++k)
                put(four ? uint8_t(k % 2 ? value & 0x0F : value >> 4) : value);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of picture
            return true;
        } else if (value == 2) { // move right and up
            if (i + 2 > in.size)
                break;
            x += in.data[i];
            y += in.data[i + 1];
            i += 2;
        } else { // literal run, padded to an even number of bytes
            const size_t bytes = four ? (value + 1u) / 2 : value;
            if (i + bytes > in.size)
                break;
            for (unsigned k = 0; k < value; ++k)
                put(four ? uint8_t(k % 2 ? in.data[i + k / 2] & 0x0F : in.data[i + k / 2] >> 4)
                         : in.data[i + k]);
            i += bytes + (bytes & 1);
        }
        if (y > height) {
            error = "compressed data runs past the picture";
            return false;
        }
    }
    error = "compressed data ends early";
    return false;
}

} // namespace

bool DecodeDib(Bytes dib, size_t bitsOffset, bool icon, CxImage &image, size_t &end,
               std::string &error) {
    Header h;
    if (!ReadHeader(dib, h, error))
        return false;
    if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32) {
        error = "unsupported bits per pixel " + std::to_string(h.bpp);
        return false;
    }
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    if (!(h.compression == kRgb || (h.compression == kRle8 && h.bpp == 8) ||
          (h.compression == kRle4 && h.bpp == 4) ||
          (h.compression == kBitfields && (h.bpp == 16 || h.bpp == 32)))) {
        error = "unsupported compression " + std::to_string(h.compression);
        return false;
    }
    if (h.width <= 0 || h.height == 0) {
        error = "bad size";
        return false;
    }
    const bool topDown = h.height < 0;
    int64_t rows = topDown ? -h.height : h.height;
    if (icon) {
        if (topDown || rows % 2 != 0) {
            error = "bad icon height";
            return false;
        }
        rows /= 2;
    }
    if (topDown && rle) {
        error = "compressed pictures cannot be top-down";
        return false;
    }
    const auto width = uint32_t(h.width);
    const auto height = uint32_t(rows);
    if (uint64_t(width) * height > kMaxPixels) {
        error = "picture too large";
        return false;
    }

    // Colour table: 2, 16 or 256 entries below 16 bits, or as many as the header names.
    const uint64_t maxColours = h.bpp <= 8 ? 1u << h.bpp : 0;
    uint64_t colours = h.coloursUsed != 0 ? h.coloursUsed : maxColours;
    if (h.bpp <= 8 && colours > maxColours) {
        error = "too many colours";
        return false;
    }
    if (h.bpp > 8 && colours > 256) {
        error = "too many colours";
        return false;
    }
    const unsigned entrySize = h.core ? 3 : 4;
    const uint64_t tableEnd = h.tableOffset + colours * entrySize;
    if (tableEnd > dib.size) {
        error = "colour table cut short";
        return false;
    }
    const uint64_t start = bitsOffset == kAfterColours ? tableEnd : bitsOffset;
    if (start < h.tableOffset || start > dib.size) {
        error = "bad offset of the rows";
        return false;
    }
    const uint64_t srcStride = (uint64_t(width) * h.bpp + 31) / 32 * 4;
    if (!rle && start + srcStride * height > dib.size) {
        error = "pixel data cut short";
        return false;
    }
    // Compressed data is walked once before the picture is made, so a cut or endless stream
    // costs no memory.
    const Bytes bits{dib.data + start, size_t(dib.size - start)};
    if (rle && !DecodeRle(bits, h.compression == kRle4, width, height, nullptr, error))
        return false;
    const bool alpha = h.hasAlphaMask || h.bpp == 32 || icon;
    if (!WithinBudget(PictureBytes(width, height, h.bpp > 8 ? 24 : h.bpp, alpha), error))
        return false;

    const bool deep = h.bpp > 8;
    if (!image.Create(width, height, deep ? 24 : h.bpp)) {
        error = image.GetLastError();
        return false;
    }
    for (unsigned i = 0; i < colours && !deep; ++i) {
        const uint8_t *e = dib.data + h.tableOffset + size_t(i) * entrySize;
        image.SetPaletteColor(i, RGBQuad{e[0], e[1], e[2], uint8_t(h.core ? 0 : e[3])});
    }
    if (!h.core)
        ImageAccess::SetDibFields(image, h.xppm, h.yppm, h.important);

    if (rle) {
        end = dib.size;
        if (DecodeRle(bits, h.compression == kRle4, width, height, &image, error))
            return true;
        image.Destroy();
        return false;
    }
    end = size_t(start + srcStride * height);

    if (h.compression == kRgb && h.bpp == 16) {
        h.red.Set(0x7C00);
        h.green.Set(0x03E0);
        h.blue.Set(0x001F);
    } else if (h.compression == kRgb && h.bpp == 32) {
        h.red.Set(0x00FF0000);
        h.green.Set(0x0000FF00);
        h.blue.Set(0x000000FF);
        h.alpha.Set(0xFF000000);
        h.hasAlphaMask = true;
    }
    bool anyAlpha = false;
    if (h.hasAlphaMask)
        image.AlphaCreate();
    for (uint32_t r = 0; r < height; ++r) {
        const uint8_t *src = bits.data + size_t(srcStride) * r;
        const uint32_t y = topDown ? height - 1 - r : r;
        if (!deep || h.bpp == 24) {
            // Same row layout as the image's own storage.
            std::copy(src, src + srcStride, image.GetBits(y));
            continue;
        }
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = h.bpp == 16 ? Le16(src + size_t(x) * 2) : Le32(src + size_t(x) * 4);
            image.SetPixelColor(x, y, RGBQuad{h.blue.Get(v), h.green.Get(v), h.red.Get(v), 0});
            if (h.hasAlphaMask) {
                const uint8_t a = h.alpha.Get(v);
                anyAlpha |= a != 0;
                image.AlphaSet(x, y, a);
            }
        }
    }
    // Many writers leave the fourth byte of a 32-bit pixel 0: that is no transparency.
    if (h.hasAlphaMask && !anyAlpha)
        image.AlphaDelete();
    return true;
}

bool DecodeBmp(Bytes in, CxImage &image, std::string &error) {
    if (in.size < 18 || in.data[0] != 'B' || in.data[1] != 'M') {
        error = "BMP: not a Windows bitmap";
        return false;
    }
    const uint32_t offBits = Le32(in.data + 10);
    if (offBits < 14 + 12 || offBits > in.size) {
        error = "BMP: bad offset of the pixel data";
        return false;
    }
    size_t end = 0;
    if (!DecodeDib({in.data + 14, in.size - 14}, offBits - 14, false, image, end, error)) {
        error = "BMP: " + error;
        return false;
    }
    return true;
}

bool EncodeBmp(const CxImage &image, std::vector<uint8_t> &out, std::string &error) {
    const unsigned bpp = image.GetBpp();
    if (!image.IsValid() || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24)) {
        error = "BMP: nothing to write";
        return false;
    }
    const uint64_t colours = image.GetNumColors();
    const uint64_t offBits = 14 + 40 + colours * 4;
    const uint64_t rowBytes = uint64_t(image.GetEffWidth()) * image.GetHeight();
    if (offBits + rowBytes > UINT32_MAX) {
        error = "BMP: picture too large for the format";
        return false;
    }
    out.clear();
    out.reserve(size_t(offBits + rowBytes));
    out.push_back('B');
    out.push_back('M');
    PutLe32(out, uint32_t(offBits + rowBytes));
    PutLe32(out, 0);
    PutLe32(out, uint32_t(offBits));
    PutLe32(out, 40);
    PutLe32(out, image.GetWidth());
    PutLe32(out, image.GetHeight());
    PutLe16(out, 1);
    PutLe16(out, uint16_t(bpp));
    PutLe32(out, kRgb);
    PutLe32(out, uint32_t(rowBytes));
    PutLe32(out, uint32_t(ImageAccess::XPpm(image)));
    PutLe32(out, uint32_t(ImageAccess::YPpm(image)));
    PutLe32(out, uint32_t(colours));
    PutLe32(out, ImageAccess::ImportantColours(image));
    for (unsigned i = 0; i < colours; ++i) {
        const RGBQuad c = image.GetPaletteColor(i);
        out.insert(out.end(), {c.blue, c.green, c.red, 0});
    }
    const size_t rowsAt = out.size();
    out.resize(size_t(offBits + rowBytes));
    for (uint32_t r = 0; r < image.GetHeight(); ++r)
        CopyRowClean(image, r, out.data() + rowsAt + size_t(r) * image.GetEffWidth());
    return true;
}

} // namespace imagekit
