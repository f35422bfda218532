// rulox_side_by_side: puts two pages next to each other on a grey ground, for looking at a
// page before and after cleaning.
//
//     rulox_side_by_side LEFT RIGHT OUTPUT.png
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "imagekit.h"

namespace {

constexpr uint32_t kMargin = 40;
constexpr uint8_t kGround = 128;

bool Load(const char *path, CxImage &image) {
    if (!image.Load(path, FORMAT_UNKNOWN)) {
        std::fprintf(stderr, "rulox_side_by_side: %s: %s\n", path, image.GetLastError());
        return false;
    }
    return true;
}

// Copies `page` into the grey picture with its top-left corner at column x, row `top`
// (rows counted from the top).
void Place(const CxImage &page, CxImage &picture, uint32_t x, uint32_t top) {
    uint32_t height = picture.GetHeight();
    for (uint32_t row = 0; row < page.GetHeight(); ++row) {
        uint32_t from = page.GetHeight() - 1 - row;
        uint32_t to = height - 1 - (top + row);
        for (uint32_t col = 0; col < page.GetWidth(); ++col) {
            RGBQuad c = page.GetPixelColor(col, from);
            picture.SetPixelIndex(x + col, to,
                                  static_cast<uint8_t>((c.red + c.green + c.blue) / 3));
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: rulox_side_by_side LEFT RIGHT OUTPUT.png\n");
        return 2;
    }
    CxImage left;
    CxImage right;
    if (!Load(argv[1], left) || !Load(argv[2], right)) {
        return 1;
    }
    uint32_t width = left.GetWidth() + right.GetWidth() + 3 * kMargin;
    uint32_t height = std::max(left.GetHeight(), right.GetHeight()) + 2 * kMargin;
    CxImage picture;
    if (!picture.Create(width, height, 8)) {
        std::fprintf(stderr, "rulox_side_by_side: %s\n", picture.GetLastError());
        return 1;
    }
    for (uint32_t y = 0; y < height; ++y) {
        std::fill_n(picture.GetBits(y), picture.GetEffWidth(), kGround);
    }
    Place(left, picture, kMargin, kMargin);
    Place(right, picture, 2 * kMargin + left.GetWidth(), kMargin);
    picture.SetXDPI(left.GetXDPI());
    picture.SetYDPI(left.GetYDPI());
    if (!picture.Save(argv[3], FORMAT_PNG)) {
        std::fprintf(stderr, "rulox_side_by_side: %s: %s\n", argv[3], picture.GetLastError());
        return 1;
    }
    return 0;
}
