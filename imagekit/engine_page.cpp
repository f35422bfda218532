// The page the engine reads: one bit per pixel, palette black and white, ink judged by the
// reduction's rule on the page's colours. Every front end makes its engine pages here.
#include <cstring>

#include "imagekit.h"

bool IsInk(const RGBQuad &colour) {
    return colour.red + colour.green + colour.blue < 383;
}

uint8_t Luminance(const RGBQuad &colour) {
    return uint8_t((77u * colour.red + 150u * colour.green + 29u * colour.blue + 128u) >> 8);
}

bool FlattenOnWhite(CxImage &image) {
    const RGBQuad white{255, 255, 255, 0};
    const long trans = image.GetTransIndex();
    if (trans >= 0)
        image.SetPaletteColor(unsigned(trans), white);
    image.SetTransColor(white);
    image.AlphaStrip();
    if (image.AlphaIsValid())
        return false; // AlphaStrip left its reason
    image.SetTransIndex(-1);
    return true;
}

bool MakeEnginePage(CxImage &page, Binarize method) {
    if (!FlattenOnWhite(page) || !BinarizeByThreshold(page, method)) {
        return false;
    }
    if (page.GetBpp() != 1 && !page.DecreaseBpp(1, false)) {
        return false;
    }
    const RGBQuad black{0, 0, 0, 0};
    const RGBQuad white{255, 255, 255, 0};
    const bool firstIsInk = IsInk(page.GetPaletteColor(0));
    // When both entries are ink, or both paper, every pixel looks the same: the bits are
    // cleared so that entry 0 alone decides.
    if (firstIsInk == IsInk(page.GetPaletteColor(1))) {
        for (uint32_t row = 0; row < page.GetHeight(); ++row) {
            std::memset(page.GetBits(row), 0, page.GetEffWidth());
        }
    }
    page.SetPalette(firstIsInk ? std::vector<RGBQuad>{black, white}
                               : std::vector<RGBQuad>{white, black});
    return true;
}
