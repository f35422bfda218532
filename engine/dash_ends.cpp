// Dash ends: a dashed line is traced from its dashes of eight cells or more and joined across
// its gaps, so the dashes beyond its two ends that are too short to be traced, often the last
// one, cut by the end of the line, stay on the page. After the erasure of a joined line these
// go too: past each end, across gaps no wider than the line's own, every run of pixel columns
// whose ink is just the line's rows, as thick as the line at that end, within a row of where
// the line ran, is cleared. Ink that goes on above or below the line's rows, such as a stroke
// crossing a dash, is left alone.
#include <algorithm>
#include <cstdlib>

#include "rx_internal.h"

namespace {

// Room around the gaps between members: their ends are known to the cell (8 pixels).
constexpr int32_t kGapSlack = 16;
// The shortest run of columns that counts as a dash.
constexpr int32_t kShortestDash = 4;
// How many rows the dashes may drift from the row where the line ends.
constexpr int32_t kDrift = 4;

struct DashEnds {
    RxRaster *raster;
    RxKeptRows before;

    bool WasInk(int32_t row, int32_t x) const { return RxWasInk(before, raster, row, x); }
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
    void Clear(int32_t x, int32_t low, int32_t thickness) {
        for (int32_t row = low - 1; row <= low + thickness; ++row)
            if (row >= 0 && row < raster->height)
                RxClearPixel(raster, row, x);
    }

    // Clears the dashes from column x on, stepping by `step` (+1 right, -1 left), while the
    // gaps stay within `gap` columns; the line's ink rows start at `low` and are `thickness`.
    void Follow(int32_t x, int32_t step, int32_t low, int32_t thickness, int32_t gap) {
        const int32_t start = low;
        int32_t lastInk = x - step;
        for (; x >= 0 && x < raster->width && (x - lastInk) * step <= gap; x += step) {
            // The row the dash starts on: the line's, or one row off where the line is skewed,
            // never far from where the line ended.
            int32_t found = -1;
            for (int32_t shift : {0, -1, 1})
                if (found < 0 && std::abs(low + shift - start) <= kDrift &&
                    Dash(x, low + shift, thickness))
                    found = low + shift;
            if (found < 0)
                continue;
            int32_t end = x;
            while (end + step >= 0 && end + step < raster->width &&
                   Dash(end + step, found, thickness))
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

    // The thickness of the run of ink in column x that holds `row`, with `row` moved to its
    // lowest row; 0 when there is none or it is thicker than `most`.
    int32_t Thickness(int32_t x, int32_t &row, int32_t most) const {
        if (!WasInk(row, x))
            return 0;
        const int32_t start = row;
        while (WasInk(row - 1, x) && start - row < most)
            --row;
        int32_t top = start;
        while (WasInk(top + 1, x) && top - row < most)
            ++top;
        return top - row + 1 > most ? 0 : top - row + 1;
    }

    void Line(const RxLine *line) {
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
            const int32_t thickness = Thickness(end.x, low, line->thickness + 1);
            if (thickness == 0)
                continue;
            Follow(end.x + end.step, end.step, low, thickness, gap);
        }
    }
};

} // namespace

void RxEraseDashEnds(const RxPassState *state, RxRaster *raster, const RxKeptRows &before) {
    DashEnds dashes = {raster, before};
    for (const RxLine *line = state->lines; line != nullptr; line = line->next)
        if ((line->kind & kRxEraseMask) != 0 && line->members != nullptr)
            dashes.Line(line);
}
