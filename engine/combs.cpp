// Comb fields: a row of cells for one letter each, whose separators (the teeth) are short
// vertical rules standing on a horizontal rule, or running from it to the rule over the cells,
// at a fixed pitch. The teeth are shorter than the lines the tracing takes on its own, so they
// stay when the rules go. After a horizontal pass's erasure and repair, the strokes left standing
// on each erased line are looked at: thin straight runs of one height with free ends, at least
// kLeastTeeth of them at one pitch, are the teeth of a comb and go, but where a letter touches
// them.
#include <algorithm>
#include <cstdlib>

#include "rx_internal.h"

namespace {

// A tooth is at least this many rows tall (shorter runs are the feet of letters and serifs) and
// at most kToothMost: eight cells, the shortest line the tracing takes on its own.
constexpr int32_t kToothLeast = 16;
constexpr int32_t kToothMost = 64;
// A tooth is no wider than this many times the rule's thickness, plus kToothWidthSlack pixels
// for rough edges.
constexpr int32_t kToothWidthPerRow = 2;
constexpr int32_t kToothWidthSlack = 3;
// The columns of a tooth differ in height by no more than this: it is cut square.
constexpr int32_t kToothHeightSlack = 3;
// A comb has at least this many teeth, whose pitches and heights differ by at most
// kPitchSlack and kToothHeightSlack pixels from one tooth to the next.
constexpr int32_t kLeastTeeth = 4;
constexpr int32_t kPitchSlack = 2;
// The rows at either end of a tooth that nothing touches.
constexpr int32_t kEndRows = 3;
// How many rows beyond the line's rows the ink left standing on it may start.
constexpr int32_t kFootRows = 2;

struct Tooth {
    int32_t first, last; // columns
    int32_t foot, top;   // rows, foot to top in the direction the tooth stands
};

struct Combs {
    RxRaster *raster;

    // The run of ink standing on a line `thickness` rows thick in column x, from the line's row
    // `from` on in the direction `step`: its first and last rows, or none (false).
    bool Standing(int32_t x, int32_t from, int32_t thickness, int32_t step, int32_t &foot,
                  int32_t &top) const {
        const int32_t reach = thickness + kFootRows;
        foot = from;
        while (std::abs(foot - from) <= reach && !RxInkAt(raster, foot, x))
            foot += step;
        if (std::abs(foot - from) > reach)
            return false;
        top = foot;
        while (std::abs(top - foot) <= kToothMost && RxInkAt(raster, top + step, x))
            top += step;
        const int32_t height = std::abs(top - foot) + 1;
        return height >= kToothLeast && height <= kToothMost;
    }

    // Whether columns first to last of one byte hold no ink where Standing looks for a foot,
    // from row `from` at the first to row `to` at the last.
    bool Blank(int32_t first, int32_t last, int32_t from, int32_t to, int32_t thickness,
               int32_t step) const {
        const int32_t reach = thickness + kFootRows;
        const int32_t low = std::max(std::min(from, to) - (step < 0 ? reach : 0), 0);
        const int32_t high =
            std::min(std::max(from, to) + (step > 0 ? reach : 0), raster->height - 1);
        const auto mask = uint8_t((0xFF >> (first & 7)) & (0xFF << (7 - (last & 7))));
        for (int32_t row = low; row <= high; ++row)
            if ((*RxPixelByte(raster, row, first) & mask) != 0)
                return false;
        return true;
    }

    // Whether pixel column x is ink beside the tooth in a row: a letter touching it.
    bool Touched(const Tooth &t, int32_t row) const {
        return RxInkAt(raster, row, t.first - 1) || RxInkAt(raster, row, t.last + 1);
    }

    // Whether ink touches the tooth at its foot or its top: a letter's serifs and flags (a
    // row of ones hanging from a rule) are there, while a letter in a cell touches a tooth, if
    // at all, in between.
    bool EndTouched(const Tooth &t, int32_t step) const {
        for (int32_t k = 0; k < kEndRows; ++k)
            if (Touched(t, t.foot + step * k) || Touched(t, t.top - step * k))
                return true;
        return false;
    }

    void Clear(const Tooth &t, int32_t step) {
        for (int32_t row = t.foot; row != t.top + step; row += step)
            if (!Touched(t, row))
                for (int32_t x = t.first; x <= t.last; ++x)
                    RxClearPixel(raster, row, x);
    }

    // The teeth standing on segment s in the direction `step` (1 up, -1 down), left to right;
    // clears those that make a comb.
    void Segment(const RxLine *s, int32_t step) {
        const int32_t length = std::max(s->xEnd - s->xStart, 1);
        const auto rowAt = [s, length](int32_t x) {
            return s->yStart + int32_t(int64_t(s->yEnd - s->yStart) * (x - s->xStart) / length);
        };
        const int32_t widest = kToothWidthPerRow * s->thickness + kToothWidthSlack;
        Tooth chain[kLeastTeeth]; // the teeth of the comb being followed, until there are enough
        int32_t count = 0;
        Tooth last = {}, beforeLast = {};
        for (int32_t x = std::max(s->xStart, 0); x <= std::min(s->xEnd, raster->width - 1);) {
            // The line's side the teeth stand on: its path row, under its rows, for teeth
            // standing up; the row over them for hanging ones.
            const int32_t from = step > 0 ? rowAt(x) : rowAt(x) + s->thickness + 1;
            // Most of a line has nothing standing on it: a byte of columns without ink where
            // teeth would start is passed at once.
            const int32_t next = std::min((x | 7) + 1, s->xEnd + 1);
            if (Blank(x, next - 1, from,
                      step > 0 ? rowAt(next - 1) : rowAt(next - 1) + s->thickness + 1, s->thickness,
                      step)) {
                x = next;
                continue;
            }
            Tooth t = {x, x, 0, 0};
            if (!Standing(x, from, s->thickness, step, t.foot, t.top)) {
                ++x;
                continue;
            }
            int32_t lowest = t.top, highest = t.top, foot = 0, top = 0;
            while (t.last + 1 <= s->xEnd && t.last - t.first + 1 <= widest &&
                   Standing(t.last + 1, from, s->thickness, step, foot, top)) {
                ++t.last;
                lowest = step > 0 ? std::min(lowest, top) : std::max(lowest, top);
                highest = step > 0 ? std::max(highest, top) : std::min(highest, top);
                t.foot = step > 0 ? std::min(t.foot, foot) : std::max(t.foot, foot);
            }
            x = t.last + 1;
            t.top = highest;
            if (t.last - t.first + 1 > widest || std::abs(highest - lowest) > kToothHeightSlack ||
                EndTouched(t, step)) {
                count = 0;
                continue;
            }
            const bool follows =
                count > 0 &&
                std::abs(std::abs(t.top - t.foot) - std::abs(last.top - last.foot)) <=
                    kToothHeightSlack &&
                (count < 2 ||
                 std::abs((t.first - last.first) - (last.first - beforeLast.first)) <= kPitchSlack);
            count = follows ? count + 1 : 1;
            beforeLast = last;
            last = t;
            if (count < kLeastTeeth) {
                chain[count - 1] = t;
                continue;
            }
            if (count == kLeastTeeth)
                for (int32_t k = 0; k < kLeastTeeth - 1; ++k)
                    Clear(chain[k], step);
            Clear(t, step);
        }
    }
};

} // namespace

void RxEraseCombTeeth(const RxPassState *state, RxRaster *raster) {
    Combs combs = {raster};
    for (const RxLine *line = state->lines; line != nullptr; line = line->next)
        if ((line->kind & kRxEraseMask) != 0)
            RxForEachSegment(line, [&](const RxLine *s) {
                combs.Segment(s, 1);
                combs.Segment(s, -1);
            });
}
