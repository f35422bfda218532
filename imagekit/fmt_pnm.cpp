// Portable any-maps: PBM (P1, P4), PGM (P2, P5) and PPM (P3, P6), read and written.
#include <cctype>

#include "codecs.h"

namespace imagekit {
namespace {

class Reader {
public:
    explicit Reader(Bytes in) : in_(in) {}

    void SkipSpaceAndComments() {
        while (pos_ < in_.size) {
            if (in_.data[pos_] == '#') {
                while (pos_ < in_.size && in_.data[pos_] != '\n' && in_.data[pos_] != '\r')
                    ++pos_;
            } else if (std::isspace(in_.data[pos_])) {
                ++pos_;
            } else {
                return;
            }
        }
    }
    // A decimal number after optional white space and comments, at most `limit`.
    bool Number(uint32_t limit, uint32_t &value) {
        SkipSpaceAndComments();
        if (pos_ >= in_.size || !std::isdigit(in_.data[pos_]))
            return false;
        uint64_t v = 0;
        while (pos_ < in_.size && std::isdigit(in_.data[pos_])) {
            v = v * 10 + (in_.data[pos_++] - '0');
            if (v > limit)
                return false;
        }
        value = uint32_t(v);
        return true;
    }
    // One PBM digit; in P1 digits need no space between them.
    bool Bit(uint32_t &value) {
        SkipSpaceAndComments();
        if (pos_ >= in_.size || (in_.data[pos_] != '0' && in_.data[pos_] != '1'))
            return false;
        value = uint32_t(in_.data[pos_++] - '0');
        return true;
    }
    // The single white-space byte that ends the header of a binary map.
    bool EndOfHeader() {
        if (pos_ >= in_.size || !std::isspace(in_.data[pos_]))
            return false;
        ++pos_;
        return true;
    }
    size_t Left() const { return in_.size - pos_; }
    const uint8_t *Here() const { return in_.data + pos_; }

private:
    Bytes in_;
    size_t pos_ = 0;
};

uint8_t Scale(uint32_t v, uint32_t maxval) {
    return uint8_t((v * 255u + maxval / 2) / maxval);
}

} // namespace

bool DecodePnm(Bytes in, CxImage &image, std::string &error) {
    if (in.size < 3 || in.data[0] != 'P' || in.data[1] < '1' || in.data[1] > '6') {
        error = "PNM: not a portable any-map";
        return false;
    }
    const int kind = in.data[1] - '0';
    const bool binary = kind >= 4;
    const int family = binary ? kind - 3 : kind; // 1 bitmap, 2 grey, 3 colour
    Reader r({in.data + 2, in.size - 2});
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t maxval = 1;
    if (!r.Number(UINT32_MAX, width) || !r.Number(UINT32_MAX, height) || width == 0 ||
        height == 0 || (family != 1 && (!r.Number(65535, maxval) || maxval == 0)) ||
        (binary && !r.EndOfHeader())) {
        error = "PNM: bad header";
        return false;
    }
    if (uint64_t(width) * height > kMaxPixels) {
        error = "PNM: picture too large";
        return false;
    }
    const unsigned channels = family == 3 ? 3 : 1;
    const unsigned sampleBytes = maxval > 255 ? 2 : 1;
    if (binary) {
        const uint64_t needed = family == 1 ? (uint64_t(width) + 7) / 8 * height
                                            : uint64_t(width) * height * channels * sampleBytes;
        if (needed > r.Left()) {
            error = "PNM: pixel data cut short";
            return false;
        }
    } else if (uint64_t(width) * height * channels > r.Left()) {
        // Every ASCII sample takes at least one byte.
        error = "PNM: pixel data cut short";
        return false;
    }
    if (!image.Create(width, height, family == 1 ? 1 : family == 2 ? 8 : 24)) {
        error = std::string("PNM: ") + image.GetLastError();
        return false;
    }

    const uint8_t *p = r.Here();
    const auto sample = [&](uint32_t &v) {
        if (!binary)
            return r.Number(maxval, v);
        v = sampleBytes == 2 ? Be16(p) : *p;
        p += sampleBytes;
        if (v > maxval)
            return false;
        return true;
    };
    for (uint32_t row = 0; row < height; ++row) {
        const uint32_t y = height - 1 - row; // the map starts with the top row
        if (family == 1 && binary) {
            // PBM 1 is black, which is entry 0 here: the bits go in inverted.
            const size_t rowBytes = (size_t(width) + 7) / 8;
            uint8_t *dst = image.GetBits(y);
            for (size_t i = 0; i < rowBytes; ++i)
                dst[i] = uint8_t(~p[i]);
            p += rowBytes;
            continue;
        }
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t c[3] = {0, 0, 0};
            bool ok = true;
            if (family == 1) {
                ok = r.Bit(c[0]);
                image.SetPixelIndex(x, y, uint8_t(1 - c[0]));
            } else {
                for (unsigned k = 0; k < channels && ok; ++k)
                    ok = sample(c[k]);
                if (family == 2)
                    image.SetPixelIndex(x, y, Scale(c[0], maxval));
                else
                    image.SetPixelColor(
                        x, y,
                        RGBQuad{Scale(c[2], maxval), Scale(c[1], maxval), Scale(c[0], maxval), 0});
            }
            if (!ok) {
                image.Destroy();
                error = "PNM: bad or missing sample";
                return false;
            }
        }
    }
    return true;
}

bool EncodePnm(const CxImage &image, std::vector<uint8_t> &out, std::string &error) {
    if (!image.IsValid()) {
        error = "PNM: nothing to write";
        return false;
    }
    const uint32_t width = image.GetWidth();
    const uint32_t height = image.GetHeight();
    const unsigned bpp = image.GetBpp();
    bool grey = bpp == 8;
    for (unsigned i = 0; grey && i < image.GetNumColors(); ++i) {
        const RGBQuad c = image.GetPaletteColor(i);
        grey = c.red == c.green && c.green == c.blue;
    }
    const char *magic = bpp == 1 ? "P4" : grey ? "P5" : "P6";
    const std::string header = std::string(magic) + "\n" + std::to_string(width) + " " +
                               std::to_string(height) + (bpp == 1 ? "\n" : "\n255\n");
    out.assign(header.begin(), header.end());
    if (bpp == 1) {
        // PBM 1 is black: each palette entry is dark or light by the one-bit reduction rule.
        uint8_t black[2];
        for (unsigned i = 0; i < 2; ++i) {
            const RGBQuad c = image.GetPaletteColor(i);
            black[i] = c.red + c.green + c.blue < 383 ? 1 : 0;
        }
        const size_t rowBytes = (size_t(width) + 7) / 8;
        for (uint32_t row = height; row-- > 0;) {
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
            if (grey)
                out.push_back(c.red);
            else
                out.insert(out.end(), {c.red, c.green, c.blue});
        }
    }
    return true;
}

} // namespace imagekit
