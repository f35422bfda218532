// The page at its own depth once its rules are gone: only the pixels the cleaning removed,
// with the faint edge a scanner leaves around a rule, take the shade of the paper around them.
// Every front end that keeps a page's depth paints it here.
#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <vector>

#include "imagekit.h"

namespace {

// The paper's shade is the median of each tile's paper pixels, taken between the centres of the
// nearest tiles: tiles of 32 pixels are small enough to follow paper that darkens across a page
// (a shadow by the binding, a grey form) and large enough that a rule and the letters beside it
// leave most of a tile's pixels to the paper.
constexpr uint32_t kTile = 32;
// A tile with fewer paper pixels than an eighth of its area (a tile inside a thick rule or a
// solid block) has no shade of its own; it takes that of the nearest tile that has one.
constexpr uint32_t kLeastPaper = kTile * kTile / 8;
// A pixel beside a removed one is the rule's anti-aliased edge when it is darker than the
// paper by more than this: well above the grain of scanned paper (a few levels), well below
// the edge a rule leaves (a pixel a rule covers by a third is some 80 levels darker). Left
// unpainted, that edge is a faint line OCR reads; painted, it leaves drawn tables, forms and
// lined pages at 150-300 dpi reading as well or better, except where it is also the edge of a
// letter the rule touches (a pixel beside kept ink), which stays.
constexpr int kEdgeMargin = 24;

// What a pixel of the page is to the painting.
enum Mark : uint8_t { kPaper, kInk, kRemoved, kEdge };

// Whether bit `x` of a one-bit row is the palette entry `inkBit`.
bool BitIs(const uint8_t *row, uint32_t x, int inkBit) {
    return ((row[x / 8] >> (7 - x % 8)) & 1) == inkBit;
}

// The bit of a one-bit page's ink entry, or -1 when neither entry is ink.
int InkBit(const CxImage &page) {
    return IsInk(page.GetPaletteColor(0)) ? 0 : IsInk(page.GetPaletteColor(1)) ? 1 : -1;
}

// Makes `page` 8-bit grey with level i at index i when all its colours are grey, else 24 bits.
bool ToPaintable(CxImage &page) {
    if (page.GetBpp() == 24) {
        return true;
    }
    bool grey = true;
    for (unsigned i = 0; i < page.GetNumColors(); ++i) {
        const RGBQuad c = page.GetPaletteColor(i);
        grey = grey && c.red == c.green && c.green == c.blue;
    }
    CxImage source;
    if (!source.Copy(page, true, false, false) ||
        !page.Create(source.GetWidth(), source.GetHeight(), grey ? 8 : 24)) {
        page.SetLastError({KitCode::OutOfMemory, "Paint: out of memory"});
        return false;
    }
    page.SetXDPI(source.GetXDPI());
    page.SetYDPI(source.GetYDPI());
    for (uint32_t y = 0; y < source.GetHeight(); ++y) {
        uint8_t *row = page.GetBits(y);
        for (uint32_t x = 0; x < source.GetWidth(); ++x) {
            const RGBQuad c = source.GetPixelColor(x, y);
            if (grey) {
                row[x] = c.red;
            } else {
                row[3 * x] = c.blue;
                row[3 * x + 1] = c.green;
                row[3 * x + 2] = c.red;
            }
        }
    }
    return true;
}

// The most channels a page kept at its depth has (blue, green, red).
constexpr uint32_t kMaxChannels = 3;

// The paper's shade of each tile, channel by channel (1 for grey, 3 for blue, green, red).
struct PaperShade {
    uint32_t tilesX = 0, tilesY = 0, channels = 1;
    std::vector<uint8_t> shade; // tilesX * tilesY * channels

    // The shade at pixel (x, y), between the centres of the four nearest tiles.
    void At(uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint8_t *out) const {
        float fx, fy;
        uint32_t x0, x1, y0, y1;
        Axis(x, width, tilesX, x0, x1, fx);
        Axis(y, height, tilesY, y0, y1, fy);
        for (uint32_t c = 0; c < channels && c < kMaxChannels; ++c) {
            const float top = Of(x0, y0, c) * (1 - fx) + Of(x1, y0, c) * fx;
            const float bottom = Of(x0, y1, c) * (1 - fx) + Of(x1, y1, c) * fx;
            out[c] = uint8_t(top * (1 - fy) + bottom * fy + 0.5f);
        }
    }

private:
    float Of(uint32_t tx, uint32_t ty, uint32_t c) const {
        return shade[(size_t(ty) * tilesX + tx) * channels + c];
    }
    // The two tiles whose centres surround `v` on an axis of `size` pixels, and how far
    // between them `v` lies. A tile's centre is the middle of its pixels; the last tile may be
    // short.
    static void Axis(uint32_t v, uint32_t size, uint32_t tiles, uint32_t &t0, uint32_t &t1,
                     float &f) {
        const auto centre = [size](uint32_t t) {
            return (float(t * kTile) + float(std::min(size, (t + 1) * kTile) - 1)) / 2;
        };
        t0 = std::min(v / kTile, tiles - 1);
        if (float(v) < centre(t0) && t0 > 0) {
            --t0;
        }
        t1 = std::min(t0 + 1, tiles - 1);
        const float c0 = centre(t0), c1 = centre(t1);
        f = t1 == t0 ? 0.0f : std::clamp((float(v) - c0) / (c1 - c0), 0.0f, 1.0f);
    }
};

// The shade of the paper in every tile of `page`: the median of the pixels marked paper, or,
// for a tile with too few, the shade of the nearest tile that has enough (white when none has).
void FindPaperShade(const CxImage &page, const std::vector<uint8_t> &marks, PaperShade &paper) {
    const uint32_t width = page.GetWidth(), height = page.GetHeight();
    const uint32_t channels = paper.channels;
    paper.tilesX = (width + kTile - 1) / kTile;
    paper.tilesY = (height + kTile - 1) / kTile;
    const size_t tiles = size_t(paper.tilesX) * paper.tilesY;
    paper.shade.assign(tiles * channels, 255);
    std::vector<uint8_t> known(tiles, 0);
    std::vector<uint32_t> counts(size_t(paper.tilesX) * channels * 256);
    for (uint32_t ty = 0; ty < paper.tilesY; ++ty) {
        std::fill(counts.begin(), counts.end(), 0);
        const uint32_t yEnd = std::min(height, (ty + 1) * kTile);
        for (uint32_t y = ty * kTile; y < yEnd; ++y) {
            const uint8_t *row = page.GetBits(y);
            const uint8_t *mark = marks.data() + size_t(y) * width;
            for (uint32_t x = 0; x < width; ++x) {
                if (mark[x] != kPaper) {
                    continue;
                }
                uint32_t *tile = counts.data() + size_t(x / kTile) * channels * 256;
                for (uint32_t c = 0; c < channels; ++c) {
                    ++tile[c * 256 + row[size_t(x) * channels + c]];
                }
            }
        }
        for (uint32_t tx = 0; tx < paper.tilesX; ++tx) {
            const uint32_t *tile = counts.data() + size_t(tx) * channels * 256;
            uint32_t total = 0;
            for (unsigned v = 0; v < 256; ++v) {
                total += tile[v];
            }
            if (total < std::min(kLeastPaper, (width - tx * kTile) * (yEnd - ty * kTile) / 8 + 1)) {
                continue;
            }
            const size_t index = size_t(ty) * paper.tilesX + tx;
            known[index] = 1;
            for (uint32_t c = 0; c < channels; ++c) {
                uint32_t seen = 0;
                unsigned v = 0;
                while ((seen += tile[c * 256 + v]) * 2 < total) {
                    ++v;
                }
                paper.shade[index * channels + c] = uint8_t(v);
            }
        }
    }
    // Tiles without a shade take their nearest known neighbour's, spreading outward.
    std::deque<size_t> spread;
    for (size_t i = 0; i < tiles; ++i) {
        if (known[i]) {
            spread.push_back(i);
        }
    }
    while (!spread.empty()) {
        const size_t i = spread.front();
        spread.pop_front();
        const uint32_t tx = uint32_t(i % paper.tilesX), ty = uint32_t(i / paper.tilesX);
        const std::array<std::pair<int, int>, 4> steps = {{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}};
        for (const auto &[dx, dy] : steps) {
            const int64_t nx = int64_t(tx) + dx, ny = int64_t(ty) + dy;
            if (nx < 0 || ny < 0 || nx >= paper.tilesX || ny >= paper.tilesY) {
                continue;
            }
            const size_t n = size_t(ny) * paper.tilesX + size_t(nx);
            if (!known[n]) {
                known[n] = 1;
                std::memcpy(&paper.shade[n * channels], &paper.shade[i * channels], channels);
                spread.push_back(n);
            }
        }
    }
}

// The luminance of a grey or blue-green-red pixel.
int PixelLuminance(const uint8_t *pixel, uint32_t channels) {
    return channels == 1 ? pixel[0] : Luminance(RGBQuad{pixel[0], pixel[1], pixel[2], 0});
}

} // namespace

bool PaintRemovedRules(CxImage &page, const CxImage &before, const CxImage &after) {
    const uint32_t width = page.GetWidth(), height = page.GetHeight();
    if (before.GetBpp() != 1 || after.GetBpp() != 1 || before.GetWidth() != width ||
        after.GetWidth() != width || before.GetHeight() != height || after.GetHeight() != height) {
        page.SetLastError({KitCode::BadArgument, "Paint: the one-bit pages do not fit the page"});
        return false;
    }
    if (!ToPaintable(page)) {
        return false;
    }
    const uint32_t channels = page.GetBpp() / 8;
    const int inkBefore = InkBit(before), inkAfter = InkBit(after);
    std::vector<uint8_t> marks(size_t(width) * height, kPaper); // width * height <= kMaxPixels
    bool removed = false;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *was = before.GetBits(y), *is = after.GetBits(y);
        uint8_t *mark = marks.data() + size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            if (BitIs(is, x, inkAfter)) {
                mark[x] = kInk;
            } else if (BitIs(was, x, inkBefore)) {
                mark[x] = kRemoved;
                removed = true;
            }
        }
    }
    if (!removed) {
        return true;
    }
    // A removed pixel's neighbours may be its rule's edge: they are judged against the paper
    // once its shade is known, and do not count as paper.
    const auto neighbours = [width, height](uint32_t x, uint32_t y, auto visit) {
        for (uint32_t ny = y > 0 ? y - 1 : 0; ny <= std::min(height - 1, y + 1); ++ny) {
            for (uint32_t nx = x > 0 ? x - 1 : 0; nx <= std::min(width - 1, x + 1); ++nx) {
                visit(nx, ny);
            }
        }
    };
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            if (marks[size_t(y) * width + x] == kRemoved) {
                neighbours(x, y, [&](uint32_t nx, uint32_t ny) {
                    uint8_t &m = marks[size_t(ny) * width + nx];
                    if (m == kPaper) {
                        m = kEdge;
                    }
                });
            }
        }
    }
    PaperShade paper;
    paper.channels = channels;
    FindPaperShade(page, marks, paper);
    uint8_t shade[kMaxChannels];
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *row = page.GetBits(y);
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t mark = marks[size_t(y) * width + x];
            if (mark != kRemoved && mark != kEdge) {
                continue;
            }
            uint8_t *pixel = row + size_t(x) * channels;
            paper.At(width, height, x, y, shade);
            if (mark == kEdge &&
                PixelLuminance(pixel, channels) + kEdgeMargin >= PixelLuminance(shade, channels)) {
                continue; // as light as the paper: not the rule's
            }
            if (mark == kEdge) {
                bool touchesInk = false;
                neighbours(x, y, [&](uint32_t nx, uint32_t ny) {
                    touchesInk = touchesInk || marks[size_t(ny) * width + nx] == kInk;
                });
                if (touchesInk) {
                    continue; // the edge of a letter the rule touched
                }
            }
            std::memcpy(pixel, shade, channels);
        }
    }
    return true;
}
