// Noisy rules: thin rules broken by ragged edges, dropouts and specks (faxes, photocopies, pages
// scaled up from a low resolution), whose ink the tracing takes for pieces too short to be rules.
// Found on the raster before a pass's erasure: two rows together that, with gaps of up to
// kRxNoisyGap pixels closed, run kRxNoisyMinLength pixels or more and are mostly ink there; the
// band grows by the rows that are mostly ink over that stretch (its core, at most
// kRxNoisyMaxCore rows) and by a ragged fringe of rows with less and less ink, and the rows near
// it beyond the fringe hold much less ink than the core (no text line, no barcode's next bar).
// Erased by clearing the narrow bumps of its fringe, then its core where no stroke touches it.
#include <algorithm>
#include <cstring>

#include "rx_internal.h"

namespace {

// Share of a stretch's columns inked in at least one of the two rows that start a band: a rule
// with bites out of both edges still has most of its columns, text and shading have not.
constexpr int32_t kStartSharePercent = 75;
// Share of a stretch a row of the band's core inks: what the rule's own rows ink in the
// noisiest faxes and upscaled pages, more than the feet of a line of letters do.
constexpr int32_t kCoreSharePercent = 70;
// A band whose every core row inks this share is a solid rule: the tracing takes it, with the
// marks standing on it, and this stage leaves it alone.
constexpr int32_t kSolidSharePercent = 97;
// Share a fringe row inks: ragged edges and specks along the rule, above the paper's noise.
constexpr int32_t kFringeSharePercent = 3;
// The fringe reaches at most this many rows beyond the core on each side (the bumps of a rule
// scaled up from 150 to 400 dpi and then thresholded).
constexpr int32_t kFringeRows = 4;
// A bump of the fringe is at most this many times the core's thickness wide: the grown edges of
// a ragged rule are narrow, the feet of letters standing on it wide.
constexpr int32_t kBumpWidthPerRow = 2;
// Beyond the fringe, every row this near inks at most 1 / kContrast of what the core's rows
// ink: a rule stands out from the letters standing on it, while a band through a line of text
// has more text beside it, and a second line so near is a barcode's next bar, a shaded band's
// next line or a double rule, which the tracing judges.
constexpr int32_t kClearRows = 4;
constexpr int64_t kContrast = 3;

// Pixels inked in row `row` over the columns [first, last].
int64_t InkIn(const RxRaster *raster, int32_t row, int32_t first, int32_t last) {
    int64_t count = 0;
    int32_t x = first;
    for (; x <= last && (x & 7) != 0; ++x)
        count += RxTestPixel(raster, row, x) ? 1 : 0;
    const uint8_t *bytes = raster->bits + ptrdiff_t(row) * raster->stride;
    for (; x + 63 <= last; x += 64) {
        uint64_t word;
        std::memcpy(&word, bytes + (x >> 3), sizeof word);
        count += __builtin_popcountll(word);
    }
    for (; x + 7 <= last; x += 8)
        count += __builtin_popcount(bytes[x >> 3]);
    for (; x <= last; ++x)
        count += RxTestPixel(raster, row, x) ? 1 : 0;
    return count;
}

// Whether row `row` inks at least `percent` per cent of the columns [first, last].
bool Inks(const RxRaster *raster, int32_t row, int32_t first, int32_t last, int32_t percent) {
    if (row < 0 || row >= raster->height)
        return false;
    return InkIn(raster, row, first, last) * 100 >= int64_t(percent) * (last - first + 1);
}

// Columns [first, last] inked in row y or y + 1, as a share in per cent.
int64_t PairShare(const RxRaster *raster, int32_t y, int32_t first, int32_t last) {
    const uint8_t *a = raster->bits + ptrdiff_t(y) * raster->stride;
    const uint8_t *b = a + raster->stride;
    int64_t count = 0;
    int32_t x = first;
    for (; x <= last && (x & 7) != 0; ++x)
        count += ((a[x >> 3] | b[x >> 3]) & RxCellMask(x)) != 0 ? 1 : 0;
    for (; x + 7 <= last; x += 8)
        count += __builtin_popcount(uint8_t(a[x >> 3] | b[x >> 3]));
    for (; x <= last; ++x)
        count += ((a[x >> 3] | b[x >> 3]) & RxCellMask(x)) != 0 ? 1 : 0;
    return count * 100 / (last - first + 1);
}

// Whether a rule already found covers row y over part of [first, last].
bool Covered(const RxThickRules *rules, int32_t y, int32_t first, int32_t last) {
    // Rules are found in the order of their first rows: only the latest can reach row y.
    for (int32_t i = rules->count - 1; i >= 0; --i) {
        const RxThickRule &r = rules->rules[i];
        if (r.high < y - 2 * (kRxNoisyMaxCore + kFringeRows))
            break;
        if (y >= r.low && y <= r.high && r.first <= last && r.last >= first)
            return true;
    }
    return false;
}

// The last row of the fringe beyond core row `edge` in direction `step` (-1 up, 1 down): rows
// that ink at least kFringeSharePercent of [first, last], each no more than the row before it
// (a rule's grown edges thin out away from it; letters standing near it do not), at most
// kFringeRows of them.
int32_t FringeEnd(const RxRaster *raster, int32_t edge, int32_t step, int32_t first, int32_t last) {
    const int64_t least = (int64_t(kFringeSharePercent) * (last - first + 1) + 99) / 100;
    int64_t before = InkIn(raster, edge, first, last);
    int32_t end = edge;
    for (int32_t row = edge + step;
         row >= 0 && row < raster->height && (row - edge) * step <= kFringeRows; row += step) {
        const int64_t ink = InkIn(raster, row, first, last);
        if (ink < least || ink > before)
            break;
        end = row;
        before = ink;
    }
    return end;
}

// Clears in column x the ink that runs from the core's row `edge` on in direction `step`
// and ends within the fringe, up to row `end`: a bump of the rule's ragged edge. Ink that runs
// on beyond the fringe is a stroke standing on the rule and stays.
void ClearBump(RxRaster *raster, int32_t x, int32_t edge, int32_t end, int32_t step) {
    int32_t row = edge + step;
    const int32_t beyond = end + step;
    while (row != beyond && RxTestPixel(raster, row, x))
        row += step;
    if (row == beyond && RxInkAt(raster, row, x))
        return;
    for (int32_t r = edge + step; r != row; r += step)
        *RxPixelByte(raster, r, x) &= static_cast<uint8_t>(~RxCellMask(x));
}

// ClearBump in the columns of every piece of ink at most `widest` pixels wide that touches the
// core's row `edge` from the side `step` along the rule: wider ones are the feet of letters
// standing on it.
void ClearBumps(RxRaster *raster, const RxThickRule &core, int32_t edge, int32_t end, int32_t step,
                int32_t widest) {
    const int32_t row = edge + step;
    if (end == edge || row < 0 || row >= raster->height)
        return;
    for (int32_t x = core.first; x <= core.last;) {
        if (!RxTestPixel(raster, row, x)) {
            ++x;
            continue;
        }
        int32_t next = x;
        while (next <= core.last && RxTestPixel(raster, row, next))
            ++next;
        if (next - x <= widest)
            for (; x < next; ++x)
                ClearBump(raster, x, edge, end, step);
        x = next;
    }
}

// Whether ink touches column x of the core from the row above or below it, straight or
// slanting (a stroke crossing the rule at a slant).
bool TouchesCore(const RxRaster *raster, const RxThickRule &core, int32_t x) {
    for (int32_t dx = -1; dx <= 1; ++dx)
        if (RxInkAt(raster, core.low - 1, x + dx) || RxInkAt(raster, core.high + 1, x + dx))
            return true;
    return false;
}

// The band through rows y and y + 1 over [first, last], when it is a noisy rule.
bool JudgeBand(const RxRaster *raster, int32_t y, int32_t first, int32_t last, RxThickRule &core,
               RxThickRule &band) {
    if (PairShare(raster, y, first, last) < kStartSharePercent)
        return false;
    // Within a solid rule: the tracing's (and quickly left, as every row of one starts a band).
    if (Inks(raster, y, first, last, kSolidSharePercent) &&
        Inks(raster, y + 1, first, last, kSolidSharePercent))
        return false;
    int32_t top = Inks(raster, y, first, last, kCoreSharePercent) ? y : y + 1;
    if (!Inks(raster, top, first, last, kCoreSharePercent))
        return false;
    int32_t bottom = top;
    while (top > 0 && Inks(raster, top - 1, first, last, kCoreSharePercent)) {
        if (bottom - --top >= kRxNoisyMaxCore)
            return false;
    }
    while (Inks(raster, bottom + 1, first, last, kCoreSharePercent)) {
        if (++bottom - top >= kRxNoisyMaxCore)
            return false;
    }
    const int32_t low = FringeEnd(raster, top, -1, first, last);
    const int32_t high = FringeEnd(raster, bottom, 1, first, last);
    // The core's sparsest row against the densest row near the band on either side.
    int64_t sparsest = InkIn(raster, top, first, last);
    for (int32_t row = top + 1; row <= bottom; ++row)
        sparsest = std::min(sparsest, InkIn(raster, row, first, last));
    if (sparsest * 100 >= int64_t(kSolidSharePercent) * (last - first + 1))
        return false;
    for (int32_t d = 1; d <= kClearRows; ++d) {
        for (const int32_t row : {low - d, high + d})
            if (row >= 0 && row < raster->height &&
                InkIn(raster, row, first, last) * kContrast > sparsest)
                return false;
    }
    core = {first, last, top, bottom};
    band = {first, last, low, high};
    return true;
}

} // namespace

int RxFindNoisyRules(const RxRaster *raster, RxNoisyRules *rules) {
    rules->cores.count = 0;
    rules->bands.count = 0;
    const int32_t bytes = (raster->width + 7) >> 3;
    for (int32_t y = 0; y + 1 < raster->height; ++y) {
        const uint8_t *a = raster->bits + ptrdiff_t(y) * raster->stride;
        const uint8_t *b = a + raster->stride;
        // Runs of the two rows together with gaps of up to kRxNoisyGap closed: `start` is the
        // run's first column, `end` its last ink so far.
        int32_t start = -1, end = -1;
        auto close = [&]() -> int {
            if (start >= 0 && end - start + 1 >= kRxNoisyMinLength &&
                !Covered(&rules->bands, y, start, end)) {
                RxThickRule core, band;
                if (JudgeBand(raster, y, start, end, core, band) &&
                    (RxAppendThickRule(&rules->cores, core) != 0 ||
                     RxAppendThickRule(&rules->bands, band) != 0))
                    return 1;
            }
            start = -1;
            return 0;
        };
        for (int32_t i = 0; i < bytes; i += 8) {
            // Eight bytes of the two rows, the first pixel in the top bit, pixels past the
            // width cleared; each run of ink in them is taken whole.
            uint64_t word = 0;
            if (i + 8 <= bytes) {
                uint64_t top, bottom;
                std::memcpy(&top, a + i, sizeof top);
                std::memcpy(&bottom, b + i, sizeof bottom);
                word = top | bottom;
                if (word == 0)
                    continue;
                word = __builtin_bswap64(word); // bytes as they lie, first byte on top
            } else {
                for (int32_t j = 0; j < 8; ++j)
                    word = (word << 8) | (i + j < bytes ? uint8_t(a[i + j] | b[i + j]) : 0);
            }
            const int32_t base = i << 3;
            if (base + 64 > raster->width)
                word &= ~(~uint64_t(0) >> (raster->width - base));
            while (word != 0) {
                const int32_t lead = __builtin_clzll(word);
                const uint64_t rest = ~(word << lead);
                const int32_t ones = rest == 0 ? 64 - lead : __builtin_clzll(rest);
                if (start >= 0 && base + lead - end > kRxNoisyGap + 1 && close() != 0)
                    return 1;
                if (start < 0)
                    start = base + lead;
                end = base + lead + ones - 1;
                word = lead + ones >= 64 ? 0 : word & (~uint64_t(0) >> (lead + ones));
            }
        }
        if (close() != 0)
            return 1;
    }
    return 0;
}

void RxEraseNoisyRules(const RxNoisyRules *rules, RxRaster *raster) {
    for (int32_t i = 0; i < rules->cores.count; ++i) {
        const RxThickRule &core = rules->cores.rules[i];
        const RxThickRule &band = rules->bands.rules[i];
        const int32_t widest = kBumpWidthPerRow * (core.high - core.low + 1);
        ClearBumps(raster, core, core.low, band.low, -1, widest);
        ClearBumps(raster, core, core.high, band.high, 1, widest);
        // What still touches the core is a stroke crossing it or standing on it: the core
        // stays under it.
        for (int32_t x = core.first; x <= core.last; ++x) {
            if (TouchesCore(raster, core, x))
                continue;
            for (int32_t row = core.low; row <= core.high; ++row)
                *RxPixelByte(raster, row, x) &= static_cast<uint8_t>(~RxCellMask(x));
        }
    }
}

void RxReleaseNoisyRules(RxNoisyRules *rules) {
    RxReleaseThickRules(&rules->cores);
    RxReleaseThickRules(&rules->bands);
}
