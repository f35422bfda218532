// Thresholds from the page's own grey levels: Otsu's for the whole page and Sauvola's for each
// pixel's neighbourhood, both by Leptonica, for pages whose ink the fixed rule loses (faint,
// coloured or unevenly lit ink).
#include <leptonica/allheaders.h>

#include <algorithm>
#include <memory>

#include "imagekit.h"

namespace {

struct PixDeleter {
    void operator()(PIX *pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// Otsu's threshold needs tiles of at least 16 pixels a side; smaller pages are judged as one
// tile of that size would be, by the fixed rule.
constexpr uint32_t kSmallestOtsuSide = 16;

// The half-size of Sauvola's window: about a sixth of an inch at the page's resolution (a
// character or two), kept inside the page.
l_int32 SauvolaHalfSize(const CxImage &page) {
    const long dpi = std::max(page.GetXDPI(), page.GetYDPI());
    const l_int32 wanted = std::clamp<l_int32>(l_int32(dpi / 12), 8, 100);
    const l_int32 room = l_int32((std::min(page.GetWidth(), page.GetHeight()) - 3) / 2);
    return std::min(wanted, room);
}

// The page's luminance, top row first, as an 8-bit Leptonica picture; none when memory fails.
PixPtr GreyOf(const CxImage &page) {
    const uint32_t width = page.GetWidth(), height = page.GetHeight();
    PixPtr grey(pixCreate(l_int32(width), l_int32(height), 8));
    if (!grey)
        return nullptr;
    const l_int32 wpl = pixGetWpl(grey.get());
    l_uint32 *data = pixGetData(grey.get());
    for (uint32_t y = 0; y < height; ++y) {
        l_uint32 *line = data + size_t(y) * size_t(wpl);
        const uint32_t stored = height - 1 - y;
        for (uint32_t x = 0; x < width; ++x) {
            SET_DATA_BYTE(line, x, Luminance(page.GetPixelColor(x, stored)));
        }
    }
    return grey;
}

} // namespace

bool BinarizeFromName(const std::string &name, Binarize &method) {
    static const struct {
        const char *name;
        Binarize method;
    } kMethods[] = {
        {"fixed", Binarize::Fixed}, {"otsu", Binarize::Otsu}, {"sauvola", Binarize::Sauvola}};
    for (const auto &m : kMethods) {
        if (name == m.name) {
            method = m.method;
            return true;
        }
    }
    return false;
}

bool BinarizeByThreshold(CxImage &page, Binarize method) {
    const uint32_t width = page.GetWidth(), height = page.GetHeight();
    if (method == Binarize::Fixed || page.GetBpp() == 1 ||
        std::min(width, height) < kSmallestOtsuSide)
        return true; // left to the fixed rule
    PixPtr grey = GreyOf(page);
    PIX *found = nullptr;
    if (grey) {
        if (method == Binarize::Otsu || SauvolaHalfSize(page) < 2)
            pixOtsuAdaptiveThreshold(grey.get(), l_int32(width), l_int32(height), 0, 0, 0.0f,
                                     nullptr, &found);
        else
            pixSauvolaBinarizeTiled(grey.get(), SauvolaHalfSize(page), 0.35f, 1, 1, nullptr,
                                    &found);
    }
    const PixPtr binary(found);
    CxImage resolution; // the page's, kept through Create
    resolution.CopyResolution(page);
    if (!binary || !page.Create(width, height, 1)) {
        page.SetLastError({KitCode::OutOfMemory, "Binarize: out of memory"});
        return false;
    }
    page.CopyResolution(resolution);
    // Leptonica's 1 is ink; the page's palette is black then white, so its 1 is paper.
    const l_int32 wpl = pixGetWpl(binary.get());
    const l_uint32 *data = pixGetData(binary.get());
    for (uint32_t y = 0; y < height; ++y) {
        const l_uint32 *line = data + size_t(y) * size_t(wpl);
        uint8_t *row = page.GetBits(height - 1 - y);
        for (uint32_t i = 0; i < (width + 7) / 8; ++i) {
            const uint32_t word = line[i / 4];
            row[i] = uint8_t(~(word >> (24 - 8 * (i % 4))));
        }
        if (width % 8 != 0)
            row[width / 8] &= uint8_t(0xff00u >> (width % 8));
    }
    return true;
}
