// Dash ends: a dashed line is traced from its dashes of eight cells or more and joined across
// its gaps, so the dashes beyond its two ends that are too short to be traced, often the last
// one, cut by the end of the line, stay on the page. After the erasure of a joined line these
// go too: past each end, across gaps no wider than the line's own, every run of pixel columns
// whose ink is just the line's rows, as thick as the line at that end, within a row of where
// the line ran, is cleared. Ink that goes on above or below the line's rows, such as a stroke
// crossing a dash, is left alone.
#include <algorithm>

#include "rx_internal.h"

namespace {

// Room around the gaps between members: their ends are known to the cell (8 pixels).
constexpr int32_t kGapSlack = 16;
// The shortest run of columns that counts as a dash.
constexpr int32_t kShortestDash = 4;

struct DashEnds {
    uint8_t *bits;
    const uint8_t *before;
    int32_t stride;
    int32_t width;
    int32_t height;

    bool WasInk(int32_t row, int32_t x) const {
        return row >= 0 && row < height && x >= 0 && x < width &&
               (before[ptrdiff_t(row) * stride + (x >> 3)] & (0x80 >> (x & 7))) != 0;
    }
    // Whether column x holds exactly rows low to low + thickness - 1 of ink, allowing one row
    // of fringe on either side.
    bool Dash(int32_t x, int32_t low, int32_t thickness) const {
        for (int32_t row = low; row < low + thickness; ++row)
            if (!WasInk(row, x))
                return false;
        const bool below = !WasInk(low - 1, x) || !WasInk(low - 2, x);
        const bool above = !WasInk(low + thickness, x) || !WasInk(low + thickness + 1, x);
        return below && above;
    }
    void Clear(int32_t x, int32_t low, int32_t thickness) const {
        for (int32_t row = low - 1; row <= low + thickness; ++row)
            if (row >= 0 && row < height)
                bits[ptrdiff_t(row) * stride + (x >> 3)] &=
                    static_cast<uint8_t>(~(0x80 >> (x & 7)));
    }

    // Clears the dashes from column x on, stepping by `step` (+1 right, -1 left), while the
    // gaps stay within `gap` columns; the line's ink rows start at `low` and are `thickness`.
    void Follow(int32_t x, int32_t step, int32_t low, int32_t thickness, int32_t gap) const {
        int32_t lastInk = x - step;
        for (; x >= 0 && x < width && (x - lastInk) * step <= gap; x += step) {
            // The row the dash starts on: the line's, or one row off where the line is skewed.
            int32_t found = -1;
            for (int32_t shift : {0, -1, 1})
                if (found < 0 && Dash(x, low + shift, thickness))
                    found = low + shift;
            if (found < 0)
                continue;
            int32_t end = x;
            while (end + step >= 0 && end + step < width && Dash(end + step, found, thickness))
                end += step;
            if ((end - x) * step + 1 >= kShortestDash)
                for (int32_t c = x;; c += step) {
                    Clear(c, found, thickness);
                    if (c == end)
                        break;
                }
            low = found;
            lastInk = end;
            x = end;
        }
    }

    // The thickness of the run of ink in column x that holds `row`, or 0.
    int32_t Thickness(int32_t x, int32_t &row) const {
        if (!WasInk(row, x))
            return 0;
        while (WasInk(row - 1, x))
            --row;
        int32_t top = row;
        while (WasInk(top + 1, x))
            ++top;
        return top - row + 1;
    }

    void Line(const RxLine *line) const {
        // The widest gap between members, in pixels.
        int32_t gap = 0;
        for (const RxLine *s = line->members; s != nullptr && s->next != nullptr; s = s->next)
            gap = std::max(gap, s->next->xStart + 8 - s->xEnd);
        gap += kGapSlack;
        // At each end: the last pixel column of the line and the lowest row of its ink there.
        const struct {
            int32_t x, row, step;
        } ends[] = {{line->xStart + 8, line->yStart + 1, -1}, {line->xEnd - 1, line->yEnd + 1, 1}};
        for (const auto &end : ends) {
            int32_t low = end.row;
            const int32_t thickness = Thickness(end.x, low);
            if (thickness == 0 || thickness > line->thickness + 1)
                continue;
            Follow(end.x + end.step, end.step, low, thickness, gap);
        }
    }
};

} // namespace

int RxEraseDashEnds(RxRaster *raster, const uint8_t *before) {
    const DashEnds dashes = {raster->bits, before, raster->stride, raster->width, raster->height};
    for (const RxLine *line = gRxPassState.lines; line != nullptr; line = line->next)
        if ((line->kind & kRxEraseMask) != 0 && line->members != nullptr)
            dashes.Line(line);
    return 0;
}
