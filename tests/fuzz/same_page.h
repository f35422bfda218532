// Whether two images of the kit hold the same page: size, depth, palette, resolution and every
// pixel (the pad bits at the end of a row are not compared).
#ifndef RULOX_TESTS_FUZZ_SAME_PAGE_H
#define RULOX_TESTS_FUZZ_SAME_PAGE_H

#include <cstring>

#include "imagekit.h"

inline bool SamePage(const CxImage &a, const CxImage &b) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() ||
        a.GetBpp() != b.GetBpp() || a.GetNumColors() != b.GetNumColors() ||
        a.GetXDPI() != b.GetXDPI() || a.GetYDPI() != b.GetYDPI())
        return false;
    for (unsigned i = 0; i < a.GetNumColors(); ++i)
        if (!(a.GetPaletteColor(i) == b.GetPaletteColor(i)))
            return false;
    const size_t rowBytes = (size_t(a.GetWidth()) * a.GetBpp()) / 8;
    const unsigned lastBits = (size_t(a.GetWidth()) * a.GetBpp()) % 8;
    const auto lastMask = static_cast<uint8_t>(0xFF00u >> lastBits);
    for (uint32_t y = 0; y < a.GetHeight(); ++y) {
        const uint8_t *ra = a.GetBits(y), *rb = b.GetBits(y);
        if (std::memcmp(ra, rb, rowBytes) != 0)
            return false;
        if (lastBits != 0 && ((ra[rowBytes] ^ rb[rowBytes]) & lastMask) != 0)
            return false;
    }
    return true;
}

#endif // RULOX_TESTS_FUZZ_SAME_PAGE_H
