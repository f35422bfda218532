// Reduction to fewer bits per pixel: every pixel takes the nearest palette entry, no dithering.
#include <array>

#include "imagekit.h"

namespace {

// The entry at the smallest squared distance; the lower entry wins a tie.
uint8_t Nearest(const std::vector<RGBQuad> &palette, RGBQuad c) {
    long best = -1;
    uint8_t bestIndex = 0;
    for (size_t i = 0; i < palette.size(); ++i) {
        const long dr = long(c.red) - palette[i].red;
        const long dg = long(c.green) - palette[i].green;
        const long db = long(c.blue) - palette[i].blue;
        const long d = dr * dr + dg * dg + db * db;
        if (best < 0 || d < best) {
            best = d;
            bestIndex = uint8_t(i);
            if (d == 0)
                break;
        }
    }
    return bestIndex;
}

} // namespace

bool CxImage::DecreaseBpp(unsigned bpp, bool errorDiffusion, const RGBQuad *palette,
                          unsigned colours) {
    if (!IsValid()) {
        error_ = "DecreaseBpp: the image is empty";
        return false;
    }
    if (bpp != 1 && bpp != 4 && bpp != 8) {
        error_ = "DecreaseBpp: unsupported bits per pixel " + std::to_string(bpp);
        return false;
    }
    if (bpp >= bpp_) {
        error_ = "DecreaseBpp: the image already has " + std::to_string(bpp_) + " bits per pixel";
        return false;
    }
    if (errorDiffusion) {
        error_ = "DecreaseBpp: error diffusion is not supported";
        return false;
    }
    std::vector<RGBQuad> target;
    if (palette != nullptr) {
        if (colours == 0 || colours > (1u << bpp)) {
            error_ =
                "DecreaseBpp: the palette must have 1 to " + std::to_string(1u << bpp) + " entries";
            return false;
        }
        target.assign(palette, palette + colours);
    } else if (bpp == 1) {
        target = {RGBQuad{0, 0, 0, 0}, RGBQuad{255, 255, 255, 0}};
    } else {
        error_ = "DecreaseBpp: a palette is needed for 4 or 8 bits per pixel";
        return false;
    }

    CxImage result;
    if (!result.Create(width_, height_, bpp)) {
        error_ = result.error_;
        return false;
    }
    std::vector<RGBQuad> full = target;
    full.resize(1u << bpp);
    result.SetPalette(full);

    // A palette source maps each of its entries once.
    std::array<uint8_t, 256> map{};
    for (size_t i = 0; i < palette_.size(); ++i)
        map[i] = Nearest(target, palette_[i]);
    for (uint32_t y = 0; y < height_; ++y)
        for (uint32_t x = 0; x < width_; ++x)
            result.SetPixelIndex(
                x, y, bpp_ == 24 ? Nearest(target, GetPixelColor(x, y)) : map[GetPixelIndex(x, y)]);

    bits_.swap(result.bits_);
    palette_.swap(result.palette_);
    bpp_ = bpp;
    stride_ = result.stride_;
    transIndex_ = -1;
    error_.clear();
    return true;
}
