// PGX: one grey component as the JPEG 2000 test suites use it. A text header
// "PG ML|LM [+|-] depth width height", then the samples, one or two bytes each.
#include <cctype>
#include <cstring>

#include "codecs.h"

namespace imagekit {
namespace {

struct Cursor {
    Bytes in;
    size_t pos = 0;

    void SkipBlanks() {
        while (pos < in.size && (in.data[pos] == ' ' || in.data[pos] == '\t'))
            ++pos;
    }
    bool Number(uint32_t limit, uint32_t &value) {
        SkipBlanks();
        if (pos >= in.size || !std::isdigit(in.data[pos]))
            return false;
        uint64_t v = 0;
        while (pos < in.size && std::isdigit(in.data[pos])) {
            v = v * 10 + (in.data[pos++] - '0');
            if (v > limit)
                return false;
        }
        value = uint32_t(v);
        return true;
    }
};

} // namespace

bool DecodePgx(Bytes in, CxImage &image, std::string &error) {
    if (in.size < 6 || std::memcmp(in.data, "PG", 2) != 0) {
        error = "PGX: not a PGX file";
        return false;
    }
    Cursor c{in, 2};
    c.SkipBlanks();
    bool bigEndian = false;
    if (c.pos + 2 <= in.size && std::memcmp(in.data + c.pos, "ML", 2) == 0) {
        bigEndian = true;
    } else if (c.pos + 2 > in.size || std::memcmp(in.data + c.pos, "LM", 2) != 0) {
        error = "PGX: bad byte order";
        return false;
    }
    c.pos += 2;
    c.SkipBlanks();
    bool isSigned = false;
    if (c.pos < in.size && (in.data[c.pos] == '+' || in.data[c.pos] == '-')) {
        isSigned = in.data[c.pos] == '-';
        ++c.pos;
    }
    uint32_t depth = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    if (!c.Number(16, depth) || depth == 0 || !c.Number(UINT32_MAX, width) ||
        !c.Number(UINT32_MAX, height) || width == 0 || height == 0) {
        error = "PGX: bad header";
        return false;
    }
    // The header ends with its line.
    c.SkipBlanks();
    if (c.pos < in.size && in.data[c.pos] == '\r')
        ++c.pos;
    if (c.pos >= in.size || in.data[c.pos] != '\n') {
        error = "PGX: bad header";
        return false;
    }
    ++c.pos;
    if (uint64_t(width) * height > kMaxPixels) {
        error = "PGX: picture too large";
        return false;
    }
    const unsigned bytes = depth > 8 ? 2 : 1;
    if (uint64_t(width) * height * bytes > in.size - c.pos) {
        error = "PGX: pixel data cut short";
        return false;
    }
    if (!image.Create(width, height, 8)) {
        error = std::string("PGX: ") + image.GetLastError();
        return false;
    }
    const uint32_t top = (1u << depth) - 1;
    const uint32_t offset = isSigned ? 1u << (depth - 1) : 0; // signed samples centre on 0
    const uint8_t *p = in.data + c.pos;
    for (uint32_t row = 0; row < height; ++row) {
        const uint32_t y = height - 1 - row;
        for (uint32_t x = 0; x < width; ++x, p += bytes) {
            uint32_t v = bytes == 1 ? *p : bigEndian ? Be16(p) : Le16(p);
            v = ((v & top) + offset) & top;
            image.SetPixelIndex(x, y, uint8_t((v * 255u + top / 2) / top));
        }
    }
    return true;
}

} // namespace imagekit
