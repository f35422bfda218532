// Monochrome bitmaps and the packed one-bit DIB that crosses the interface.
#include <cstring>

#include "rx_internal.h"

namespace {

constexpr uint32_t kHeaderSize = 40;
constexpr uint32_t kBitsOffset = 48; // header + two palette entries

int32_t ReadI32(const uint8_t *p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
}
uint16_t ReadU16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void WriteU32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void WriteU16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// |v| for a 32-bit field; INT32_MIN has no positive twin and is refused.
bool Magnitude(int32_t v, int32_t &out) {
    if (v == INT32_MIN)
        return false;
    out = v < 0 ? -v : v;
    return true;
}

// Checks the DIB against what the engine can read: a 40-byte header, one bit per pixel,
// no compression, two colours, and a block that holds every row. Fills w, h, stride.
bool AcceptDib(const uint8_t *p, size_t blockSize, int32_t &w, int32_t &h, int32_t &stride) {
    if (blockSize < kBitsOffset)
        return false;
    if (ReadI32(p + 32) != 2)
        return false;
    if (static_cast<uint32_t>(ReadI32(p)) != kHeaderSize || ReadU16(p + 14) != 1 ||
        ReadI32(p + 16) != 0)
        return false;
    if (!Magnitude(ReadI32(p + 4), w) || !Magnitude(ReadI32(p + 8), h))
        return false;
    stride = RxStride(w);
    if (h != 0 && stride > INT32_MAX / h)
        return false;
    return blockSize >= kBitsOffset + size_t(stride) * size_t(h);
}

} // namespace

int RxCreateBitmap(int32_t height, int32_t width, int32_t stride, int32_t inkFirst,
                   RxBitmap *bitmap) {
    bitmap->height = height;
    bitmap->width = width;
    bitmap->stride = stride;
    bitmap->inkFirst = inkFirst;
    bitmap->size = uint32_t(stride) * uint32_t(height);
    bitmap->bits = static_cast<uint8_t *>(RxAlloc(bitmap->size));
    return bitmap->bits == nullptr ? 1 : 0;
}

void RxDestroyBitmap(RxBitmap *bitmap) {
    if (bitmap == nullptr)
        return;
    if (bitmap->dib != nullptr) {
        GlobalUnlock(bitmap->dib);
        RxReleaseGlobal(bitmap->dib);
        bitmap->dib = nullptr;
    } else {
        RxFree(bitmap->bits);
    }
    bitmap->bits = nullptr;
    bitmap->height = bitmap->width = bitmap->stride = bitmap->inkFirst = 0;
    bitmap->size = 0;
}

namespace {

// Writes the header and palette of a packed DIB of width x height, rows bottom-up, entry 0
// white and entry 1 black.
void WriteDibHeader(uint8_t *p, int32_t width, int32_t height, uint32_t rowBytes) {
    WriteU32(p + 0, kHeaderSize);
    WriteU32(p + 4, uint32_t(width));
    WriteU32(p + 8, uint32_t(height));
    WriteU16(p + 12, 1);
    WriteU16(p + 14, 1);
    WriteU32(p + 16, 0);
    WriteU32(p + 20, rowBytes);
    WriteU32(p + 24, 0);
    WriteU32(p + 28, 0);
    WriteU32(p + 32, 2);
    WriteU32(p + 36, 2);
    WriteU32(p + 40, 0x00FFFFFF);
    WriteU32(p + 44, 0);
}

} // namespace

bool RxIsResultDib(HGLOBAL block) {
    const size_t size = GlobalSize(block);
    if (size < kBitsOffset)
        return false;
    const auto *p = static_cast<const uint8_t *>(GlobalLock(block));
    if (p == nullptr)
        return false;
    const int32_t width = ReadI32(p + 4), height = ReadI32(p + 8);
    bool result = width >= 0 && height >= 0;
    if (result) {
        const uint64_t rowBytes = uint64_t(RxStride(width)) * uint64_t(height);
        uint8_t expected[kBitsOffset];
        WriteDibHeader(expected, width, height, uint32_t(rowBytes));
        result = rowBytes == size - kBitsOffset && std::memcmp(p, expected, kBitsOffset) == 0;
    }
    GlobalUnlock(block);
    return result;
}

int RxMakeResultDib(int32_t width, int32_t height, RxBitmap *result) {
    const int32_t stride = RxStride(width);
    const uint32_t n = uint32_t(stride) * uint32_t(height);
    HGLOBAL block = RxAllocGlobal(kBitsOffset + size_t(n));
    if (block == nullptr)
        return 1;
    auto *p = static_cast<uint8_t *>(GlobalLock(block));
    if (p == nullptr) {
        RxReleaseGlobal(block);
        return 1;
    }
    WriteDibHeader(p, width, height, n);
    *result = {height, width, stride, 0, n, p + kBitsOffset, block};
    return 0;
}

// The rows are copied into a new result block (RxMakeResultDib), where a run works on them and
// hands the block back as its result.
RxBitmap *RxBitmapFromDib(HGLOBAL dib) {
    const auto *p = static_cast<const uint8_t *>(GlobalLock(dib));
    if (p == nullptr)
        return nullptr;
    int32_t w = 0, h = 0, stride = 0;
    RxBitmap *bitmap = nullptr;
    if (AcceptDib(p, GlobalSize(dib), w, h, stride)) {
        const bool negativeHeight = ReadI32(p + 8) < 0;
        const int32_t inkFirst = (p[40] == 0 && p[41] == 0 && p[42] == 0) ? 1 : 0;
        bitmap = RxNew<RxBitmap>();
        if (bitmap != nullptr && RxMakeResultDib(w, h, bitmap) == 0) {
            bitmap->inkFirst = inkFirst;
        } else {
            RxFree(bitmap);
            bitmap = nullptr;
        }
        if (bitmap != nullptr) {
            const uint8_t *rows = p + kBitsOffset;
            if (!negativeHeight || bitmap->size == 0) {
                std::memcpy(bitmap->bits, rows, bitmap->size);
            } else {
                // Top-down storage: the first stored row is the top of the page.
                for (int32_t r = 0; r < h; ++r)
                    std::memcpy(bitmap->bits + size_t(h - 1 - r) * stride,
                                rows + size_t(r) * stride, size_t(stride));
            }
        }
    }
    GlobalUnlock(dib);
    return bitmap;
}

HGLOBAL RxDibFromBitmap(RxBitmap *bitmap) {
    if (bitmap->dib == nullptr) { // rows of RxStride(width) bytes each, copied
        RxBitmap copy = {};
        if (RxMakeResultDib(bitmap->width, bitmap->height, &copy) != 0)
            return nullptr;
        if (copy.size != 0)
            std::memcpy(copy.bits, bitmap->bits, copy.size);
        return RxDibFromBitmap(&copy);
    }
    HGLOBAL block = bitmap->dib;
    GlobalUnlock(block);
    RxHandOverGlobal(block);
    bitmap->dib = nullptr;
    bitmap->bits = nullptr;
    return block;
}

void RxMakeRaster(RxBitmap *bitmap, RxRaster *raster) {
    raster->bits = bitmap->bits;
    raster->size = bitmap->size;
    raster->stride = bitmap->stride;
    raster->width = bitmap->width;
    raster->height = bitmap->height;
    bitmap->bits = nullptr;
    bitmap->size = 0;
    if (bitmap->inkFirst != 1)
        return;
    // Ink as 1 bits, eight bytes at a time, pad bits included.
    uint8_t *p = raster->bits;
    const uint32_t words = raster->size / 8;
    for (uint32_t i = 0; i < words; ++i, p += 8) {
        const uint64_t v = ~RxLoad64(p);
        std::memcpy(p, &v, 8);
    }
    for (uint32_t i = words * 8; i < raster->size; ++i, ++p)
        *p = static_cast<uint8_t>(~*p);
}
