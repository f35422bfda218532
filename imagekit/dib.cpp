// Packed DIBs in global memory blocks: the form in which pages go to and come from the engine.
#include <cstring>

#include "codecs.h"
#include "imagekit.h"

namespace {

constexpr uint32_t kInfoHeaderSize = 40;

void PutField32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

} // namespace

HGLOBAL CxImage::CopyToHandle() const {
    if (!IsValid()) {
        error_ = "CopyToHandle: the image is empty";
        return nullptr;
    }
    const uint64_t paletteBytes = uint64_t(palette_.size()) * 4;
    const uint64_t rowBytes = uint64_t(stride_) * height_;
    const uint64_t total = kInfoHeaderSize + paletteBytes + rowBytes;
    if (rowBytes > UINT32_MAX || total > SIZE_MAX) {
        error_ = "CopyToHandle: picture too large for a DIB";
        return nullptr;
    }
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(total));
    if (block == nullptr) {
        error_ = "CopyToHandle: out of memory";
        return nullptr;
    }
    auto *p = static_cast<uint8_t *>(GlobalLock(block));
    if (p == nullptr) {
        GlobalFree(block);
        error_ = "CopyToHandle: cannot lock the block";
        return nullptr;
    }
    PutField32(p, kInfoHeaderSize);
    PutField32(p + 4, width_);
    PutField32(p + 8, height_);
    p[12] = 1; // planes
    p[14] = uint8_t(bpp_);
    PutField32(p + 16, 0); // uncompressed
    PutField32(p + 20, uint32_t(rowBytes));
    PutField32(p + 24, uint32_t(xppm_));
    PutField32(p + 28, uint32_t(yppm_));
    PutField32(p + 32, uint32_t(palette_.size()));
    PutField32(p + 36, importantColours_);
    uint8_t *q = p + kInfoHeaderSize;
    for (const RGBQuad &c : palette_) {
        *q++ = c.blue;
        *q++ = c.green;
        *q++ = c.red;
        *q++ = c.reserved;
    }
    for (uint32_t row = 0; row < height_; ++row, q += stride_)
        imagekit::CopyRowClean(*this, row, q);
    GlobalUnlock(block);
    return block;
}

bool CxImage::CreateFromHANDLE(HGLOBAL block) {
    Destroy();
    const SIZE_T size = block == nullptr ? 0 : GlobalSize(block);
    if (size == 0) {
        error_ = "CreateFromHANDLE: no block";
        return false;
    }
    const auto *p = static_cast<const uint8_t *>(GlobalLock(block));
    if (p == nullptr) {
        error_ = "CreateFromHANDLE: cannot lock the block";
        return false;
    }
    size_t end = 0;
    std::string error;
    const bool done =
        imagekit::DecodeDib({p, size}, imagekit::kAfterColours, false, *this, end, error);
    GlobalUnlock(block);
    if (!done) {
        Destroy();
        error_ = "CreateFromHANDLE: " + error;
        return false;
    }
    error_.clear();
    return true;
}
