// Wireless bitmaps (type 0): a tiny header of variable-length integers, then rows of one bit a
// pixel with 1 for white. Having no signature, a file must match its header to the byte.
#include <algorithm>

#include "codecs.h"

namespace imagekit {
namespace {

// A multi-byte integer: seven bits a byte, high bit set on all but the last byte.
bool ReadUintvar(Bytes in, size_t &pos, uint32_t &value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= in.size)
            return false;
        const uint8_t b = in.data[pos++];
        value = value << 7 | (b & 0x7Fu);
        if ((b & 0x80) == 0)
            return true;
    }
    return false;
}

} // namespace

bool DecodeWbmp(Bytes in, CxImage &image, std::string &error) {
    size_t pos = 0;
    uint32_t type = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    if (!ReadUintvar(in, pos, type) || type != 0 || pos >= in.size || in.data[pos++] != 0 ||
        !ReadUintvar(in, pos, width) || !ReadUintvar(in, pos, height) || width == 0 ||
        height == 0) {
        error = "WBMP: not a wireless bitmap";
        return false;
    }
    if (uint64_t(width) * height > kMaxPixels) {
        error = "WBMP: picture too large";
        return false;
    }
    const size_t rowBytes = (size_t(width) + 7) / 8;
    if (uint64_t(rowBytes) * height != in.size - pos) {
        error = "WBMP: pixel data does not match the size";
        return false;
    }
    if (!image.Create(width, height, 1)) {
        error = std::string("WBMP: ") + image.GetLastError();
        return false;
    }
    // Entry 0 black, entry 1 white: the bits go in as they are, top row first.
    for (uint32_t r = 0; r < height; ++r) {
        const uint8_t *src = in.data + pos + size_t(r) * rowBytes;
        std::copy(src, src + rowBytes, image.GetBits(height - 1 - r));
    }
    return true;
}

} // namespace imagekit
