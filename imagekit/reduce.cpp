// Reduction to fewer bits per pixel: every pixel takes the nearest palette entry, no dithering.
#include <algorithm>
#include <array>
#include <new>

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

// Packs one row of indices (each below 2^bpp) into storage row `out` of `bpp` bits, which
// holds zeros.
void PackRow(const std::vector<uint8_t> &indices, unsigned bpp, uint8_t *out) {
    const size_t width = indices.size();
    const uint8_t *in = indices.data();
    if (bpp == 8) {
        std::copy(in, in + width, out);
        return;
    }
    const size_t perByte = 8 / bpp;
    const size_t whole = width / perByte;
    for (size_t i = 0; i < whole; ++i, in += perByte) {
        unsigned byte = 0;
        for (size_t k = 0; k < perByte; ++k)
            byte = byte << bpp | in[k];
        out[i] = uint8_t(byte);
    }
    for (size_t k = 0; k < width % perByte; ++k)
        out[whole] |= uint8_t(in[k] << (8 - bpp * (k + 1)));
}

// The source pixels of one storage row as indices of the target: a palette row through the
// map of its entries, a 24-bit row by the nearest entry (for black then white, the sum rule
// that decides the same), a run of equal colours looked up once.
void ReduceRow(const uint8_t *row, unsigned bpp, const std::array<uint8_t, 256> &map,
               const std::vector<RGBQuad> &target, std::vector<uint8_t> &indices) {
    const size_t width = indices.size();
    switch (bpp) {
    case 1:
        for (size_t x = 0; x < width; ++x)
            indices[x] = map[(row[x / 8] >> (7 - x % 8)) & 1];
        return;
    case 4:
        for (size_t i = 0; i < width / 2; ++i) {
            indices[2 * i] = map[row[i] >> 4];
            indices[2 * i + 1] = map[row[i] & 0x0F];
        }
        if (width % 2 != 0)
            indices[width - 1] = map[row[width / 2] >> 4];
        return;
    case 8:
        for (size_t x = 0; x < width; ++x)
            indices[x] = map[row[x]];
        return;
    default:
        break;
    }
    const RGBQuad black{0, 0, 0, 0};
    const RGBQuad white{255, 255, 255, 0};
    if (target.size() == 2 && target[0] == black && target[1] == white) {
        // Nearer white than black exactly when red + green + blue >= 383.
        for (size_t x = 0; x < width; ++x) {
            const uint8_t *p = row + 3 * x;
            indices[x] = p[0] + p[1] + p[2] >= 383 ? 1 : 0;
        }
        return;
    }
    RGBQuad last{};
    uint8_t lastIndex = 0;
    for (size_t x = 0; x < width; ++x) {
        const uint8_t *p = row + 3 * x;
        const RGBQuad c{p[0], p[1], p[2], 0};
        if (x == 0 || !(c == last)) {
            last = c;
            lastIndex = Nearest(target, c);
        }
        indices[x] = lastIndex;
    }
}

} // namespace

bool CxImage::DecreaseBpp(unsigned bpp, bool errorDiffusion, const RGBQuad *palette,
                          unsigned colours) {
    if (!IsValid()) {
        error_ = {KitCode::BadArgument, "DecreaseBpp: the image is empty"};
        return false;
    }
    if (bpp != 1 && bpp != 4 && bpp != 8) {
        error_ = {KitCode::BadArgument,
                  "DecreaseBpp: unsupported bits per pixel " + std::to_string(bpp)};
        return false;
    }
    if (bpp >= bpp_) {
        error_ = {KitCode::BadArgument,
                  "DecreaseBpp: the image already has " + std::to_string(bpp_) + " bits per pixel"};
        return false;
    }
    if (errorDiffusion) {
        error_ = {KitCode::Unsupported, "DecreaseBpp: error diffusion is not supported"};
        return false;
    }
    std::vector<RGBQuad> target;
    if (palette != nullptr) {
        if (colours == 0 || colours > (1u << bpp)) {
            error_ = {KitCode::BadArgument, "DecreaseBpp: the palette must have 1 to " +
                                                std::to_string(1u << bpp) + " entries"};
            return false;
        }
        target.assign(palette, palette + colours);
    } else if (bpp == 1) {
        target = {RGBQuad{0, 0, 0, 0}, RGBQuad{255, 255, 255, 0}};
    } else {
        error_ = {KitCode::BadArgument,
                  "DecreaseBpp: a palette is needed for 4 or 8 bits per pixel"};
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
    std::vector<uint8_t> indices;
    try {
        indices.resize(width_);
    } catch (const std::bad_alloc &) {
        error_ = {KitCode::OutOfMemory, "DecreaseBpp: out of memory"};
        return false;
    }
    for (uint32_t y = 0; y < height_; ++y) {
        ReduceRow(GetBits(y), bpp_, map, target, indices);
        PackRow(indices, bpp, result.GetBits(y));
    }

    bits_.swap(result.bits_);
    palette_.swap(result.palette_);
    bpp_ = bpp;
    stride_ = result.stride_;
    transIndex_ = -1;
    error_ = {};
    return true;
}
