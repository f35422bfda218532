// Glyph strokes taken for lines: after a pass's erasure, a line whose erasure cut into the side
// of a wider stroke along most of its length was a part of that stroke (the side of a bold
// letter's stem or bowl, lined up by chance), not a rule lying on the page; so was a joined line
// short for its thickness, a short line that slants against the page's rules (the side of a
// drawing, a hand's long stroke), a stretch of a curve: a line that bows, or whose ends both
// run on into a stroke bending away (the crests and troughs of a wavy line drawn by hand), a
// short vertical bar that no horizontal line of the page is joined to (a bracket, a norm bar),
// a bar of a barcode that no horizontal line ends at, and a line that ink crosses straight in
// many of its columns (a row of a screen or a grid).
// Each is given back whole, and no longer counts as a line of the pass.
//
// Along a line's path, each pixel column where the erasure took ink is judged on the raster as it
// was before: the column is flanked when the ink there goes on, beyond the erased run, into a
// pixel that is still ink after the erasure. Strokes crossing a rule flank it only where they
// cross; a rule with text standing on it, where letters stand. A stroke's side is flanked all
// along.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "rx_internal.h"

namespace {

// Rows beyond a line, on each side, that ink must fill in a pixel column to cross the line there.
constexpr int32_t kCrossRows = 3;
// A line that ink crosses straight in at least this share of its pixel columns lies within a
// pattern (a screen, a hatching, a grid of thin bars) or a dark area, not on the paper: text
// crosses a rule in a few columns of each letter at most (under a third of them where a
// hand's strokes stand on it the densest), while a grid of thin bars crosses every other
// column.
constexpr double kPatternCrossed = 0.4;

// Rows of a cell's column the erasure may change from its path row on: the run above the path
// (shorter than the thickness plus four) and the rows it trims.
int32_t ErasedRows(const RxLine *line) {
    return line->thickness + 7;
}

struct Flanks {
    int64_t erased = 0;  // pixel columns where the erasure took ink
    int64_t flanked = 0; // of them, where ink goes on beyond what was taken
};

struct Judge {
    const RxRaster *raster;
    const RxKeptRows &before;
    RxMapView starts;

    // The eight pixel columns of byte cx from row y up, as far as the erasure reaches.
    void Cell(const RxLine *line, int32_t y, int32_t cx, Flanks &f) const {
        const size_t stride = size_t(raster->stride);
        if (cx < 0 || size_t(cx) >= stride)
            return;
        auto now = [&](int32_t r) { return raster->bits[size_t(r) * stride + size_t(cx)]; };
        const int32_t low = std::max(y, 0);
        const int32_t top = std::min(y + ErasedRows(line), raster->height - 1);
        uint8_t erased = 0, flanked = 0;
        uint8_t erasedBelow = 0, stillBelow = low > 0 ? now(low - 1) : 0;
        for (int32_t r = low; r <= top; ++r) {
            const uint8_t still = now(r);
            const uint8_t e = before.rows[r][cx] & uint8_t(~still);
            // An erased run starting over ink that stayed, or ending under it.
            flanked |= (e & ~erasedBelow & stillBelow) | (erasedBelow & ~e & still);
            erased |= e;
            erasedBelow = e;
            stillBelow = still;
        }
        if (top + 1 < raster->height)
            flanked |= erasedBelow & now(top + 1);
        f.erased += __builtin_popcount(erased);
        f.flanked += __builtin_popcount(flanked);
    }

    // Of the eight pixel columns of byte cx, with the line's rows y + 1 to y + thickness,
    // how many the original ink crosses straight: ink in the kCrossRows rows below the line and
    // in the kCrossRows rows above it.
    int32_t Crossed(const RxLine *line, int32_t y, int32_t cx) const {
        const int32_t below = y + 1 - kCrossRows, above = y + line->thickness + kCrossRows;
        if (cx < 0 || cx >= raster->stride || below < 0 || above >= raster->height)
            return 0;
        uint8_t crossed = 0xFF;
        for (int32_t k = 0; k < kCrossRows; ++k)
            crossed &= before.rows[below + k][cx] & before.rows[above - k][cx];
        return __builtin_popcount(crossed);
    }

    // The share of the pixel columns along the line's path that ink crosses straight.
    double CrossedShare(const RxLine *line) const {
        int64_t columns = 0, crossed = 0;
        RxForEachSegment(line, [&](const RxLine *s) {
            RxWalkPath(starts, s->yStart, s->xStart / 8 + 1, s->xEnd / 8 - 1,
                       [&](int32_t y, int32_t x, int32_t n) {
                           columns += 8 * int64_t(n);
                           for (int32_t c = x; c < x + n; ++c)
                               crossed += Crossed(s, y, c);
                       });
        });
        return columns > 0 ? double(crossed) / double(columns) : 0;
    }

    Flanks Line(const RxLine *line) const {
        Flanks f;
        RxForEachSegment(line, [&](const RxLine *s) {
            RxWalkPath(starts, s->yStart, s->xStart / 8 + 1, s->xEnd / 8 - 1,
                       [&](int32_t y, int32_t x, int32_t n) {
                           for (int32_t c = x; c < x + n; ++c)
                               Cell(s, y, c, f);
                       });
        });
        return f;
    }
};

// A line is a glyph's stroke when at least this share of the pixel columns whose ink it took
// are flanked. Rules, even with every letter of a line of text standing on them, stay far below.
constexpr double kGlyphFlanked = 0.75;
// Only lines shorter than this many times their thickness are judged so: a glyph's side is no
// longer.
constexpr int32_t kFlankedLengthPerRow = 64;
// A joined line shorter than this many times its thickness is a few strokes that happen to line
// up (the bars at the feet of bold letters, say), not a dashed rule.
constexpr int32_t kJoinedLengthPerRow = 16;

// A line at least twice as short as the pass's longest whose ends stand this many pixels, and
// this share of its length, off the longest's direction is a drawn stroke: the rules of a page
// are parallel, however skewed the page, while a hand's strokes slant as they go.
constexpr int32_t kAskewPixels = 4;
constexpr double kAskewShare = 0.025;

// The direction of the pass's longest line, against which the others are judged.
struct Slant {
    int32_t span = 0; // the longest line's length along the pass
    double slope = 0; // rows it rises a column

    explicit Slant(const RxLine *lines) {
        for (const RxLine *line = lines; line != nullptr; line = line->next)
            if ((line->kind & kRxEraseMask) != 0 && line->xEnd - line->xStart > span) {
                span = line->xEnd - line->xStart;
                slope = double(line->yEnd - line->yStart) / double(span);
            }
    }

    bool Askew(const RxLine *line) const {
        const int32_t length = line->xEnd - line->xStart;
        if (2 * length > span)
            return false;
        const double off = std::fabs(double(line->yEnd - line->yStart) - slope * double(length));
        return off >= kAskewPixels && off >= kAskewShare * double(length);
    }
};

// A line both of whose ends run on into a stroke that bends away from the line's row, gently and
// thin, for kFollowColumns pixel columns (or to the stroke's own end, after kFollowShortest) is
// a flat stretch of a curve: the crest or the trough of a wavy line drawn by hand, which goes
// whole or stays whole. A rule's ends are free, or meet a crossing rule, a rounded corner turning
// steep or a letter's stroke, none of which runs on so far so flat.
constexpr int32_t kFollowColumns = 32;
constexpr int32_t kFollowShortest = 8;
constexpr int32_t kBendRows = 3;   // how far off the line's row the stroke must bend
constexpr int32_t kThinMargin = 3; // rows a column of the stroke may be thicker than the line

// Whether the ink at the end of `line` in pixel column x (the end's rows from y on) runs on
// into a curve, column by column in the direction `step`, on the raster as it was before the
// erasure.
bool Bends(const RxRaster *raster, const RxKeptRows &before, const RxLine *line, int32_t x,
           int32_t y, int32_t step) {
    auto ink = [&](int32_t row, int32_t c) { return RxWasInk(before, raster, row, c); };
    const double row = y + 1 + 0.5 * (line->thickness - 1);
    double centre = row;
    for (int32_t d = 1; d <= kFollowColumns; ++d) {
        const int32_t c = x + step * d;
        // The run of the column nearest to the stroke's last centre, within a row of its reach.
        const auto middle = int32_t(std::lround(centre));
        const int32_t reach = line->thickness / 2 + 2;
        int32_t found = -1;
        for (int32_t k = 0; k <= reach && found < 0; ++k)
            found = ink(middle - k, c) ? middle - k : ink(middle + k, c) ? middle + k : -1;
        if (found < 0) // the stroke ends: a curve when it has gone far enough off the row
            return d > kFollowShortest && std::fabs(centre - row) >= kBendRows;
        int32_t low = found, high = found;
        while (high - low <= line->thickness + kThinMargin && ink(low - 1, c))
            --low;
        while (high - low <= line->thickness + kThinMargin && ink(high + 1, c))
            ++high;
        if (high - low + 1 > line->thickness + kThinMargin)
            return false; // a tall run: a corner turning steep, a crossing line, a letter
        centre = 0.5 * (low + high);
    }
    return std::fabs(centre - row) >= kBendRows;
}

// Whether the path of `line` bows off the straight line between its ends by kAskewPixels and
// kAskewShare of its length: half a wave of a wavy line, which the tracing follows from row to
// row. A rule is straight, even on a curled page, over such a length.
bool Bowed(const RxMapView &starts, const RxLine *line) {
    const double length = line->xEnd - line->xStart;
    if (length <= 0)
        return false;
    const double slope = (line->yEnd - line->yStart) / length;
    double off = 0;
    RxForEachSegment(line, [&](const RxLine *s) {
        RxWalkPath(starts, s->yStart, s->xStart / 8 + 1, s->xEnd / 8 - 1,
                   [&](int32_t y, int32_t x, int32_t n) {
                       for (int32_t c = x; c<x + n; c += n - 1> 0 ? n - 1 : 1) {
                           const double chord = line->yStart + slope * (8 * c + 4 - line->xStart);
                           off = std::max(off, std::fabs(y - chord));
                       }
                   });
    });
    return off >= kAskewPixels && off >= kAskewShare * length;
}

bool Curve(const RxRaster *raster, const RxKeptRows &before, const RxMapView &starts,
           const RxLine *line) {
    return Bowed(starts, line) || (Bends(raster, before, line, line->xStart, line->yStart, -1) &&
                                   Bends(raster, before, line, line->xEnd, line->yEnd, 1));
}

// A vertical line shorter than this share of the pass's longest, that no horizontal line of the
// page ends at and whose ends do not both lie on horizontal lines, is a pen's bar (a matrix
// bracket, a norm bar), not a rule: the page's short vertical rules are the sides of boxes and
// cells, which horizontal ones end at or which run from one horizontal rule to another. The
// rules of lined paper run through such a bar, which does not make it one of them.
constexpr int32_t kBarShare = 6;

// How far from a vertical line `v` a horizontal line may end or lie and still be joined to it.
int32_t JoinMargin(const RxLineInfo &v) {
    return 2 * v.thickness + 4;
}

// Whether one of the horizontal lines of the report's first `count` entries ends at the vertical
// line `v` (page coordinates), as a box's or a cell's horizontal sides end at its vertical ones.
bool HorizontalEndsAt(const RxLineInfo &v, const RxLineReport *report, int32_t count) {
    const int32_t margin = JoinMargin(v);
    const int32_t left = std::min(v.x1, v.x2) - margin, right = std::max(v.x1, v.x2) + margin;
    const int32_t top = std::min(v.y1, v.y2), bottom = std::max(v.y1, v.y2);
    for (int32_t k = 0; k < count; ++k) {
        const RxLineInfo &h = report->lines[k];
        if (h.direction != RX_HORIZONTAL)
            continue;
        for (const int32_t end : {h.x1, h.x2})
            if (end >= left && end <= right && std::max(h.y1, h.y2) >= top - margin &&
                std::min(h.y1, h.y2) <= bottom + margin)
                return true;
    }
    return false;
}

// Whether the vertical line `v` (page coordinates) is joined to the horizontal lines of the
// report's first `count` entries, as a box's side or a cell's is: one ends at it, or its ends
// both lie on them.
bool JoinedToHorizontal(const RxLineInfo &v, const RxLineReport *report, int32_t count) {
    if (HorizontalEndsAt(v, report, count))
        return true;
    const int32_t margin = JoinMargin(v);
    const int32_t top = std::min(v.y1, v.y2), bottom = std::max(v.y1, v.y2);
    // Whether horizontal line h holds pixel column x, near row y.
    auto holds = [margin](const RxLineInfo &h, int32_t x, int32_t y) {
        return x >= std::min(h.x1, h.x2) - margin && x <= std::max(h.x1, h.x2) + margin &&
               y >= std::min(h.y1, h.y2) - margin && y <= std::max(h.y1, h.y2) + margin;
    };
    bool topHeld = false, bottomHeld = false;
    for (int32_t k = 0; k < count; ++k) {
        const RxLineInfo &h = report->lines[k];
        if (h.direction != RX_HORIZONTAL)
            continue;
        topHeld = topHeld || holds(h, v.x1, top);
        bottomHeld = bottomHeld || holds(h, v.x2, bottom);
    }
    return topHeld && bottomHeld;
}

// Gives back, from `before`, what the erasure of a line took: the rows its cells may change.
void Restore(const RxMapView &starts, const RxLine *line, RxRaster *raster,
             const RxKeptRows &before) {
    const size_t stride = size_t(raster->stride);
    RxForEachSegment(line, [&](const RxLine *s) {
        RxWalkPath(starts, s->yStart, s->xStart / 8 + 1, s->xEnd / 8 - 1,
                   [&](int32_t y, int32_t x, int32_t n) {
                       // The cells and the bytes beside them, which the pixel rules at a
                       // segment's ends change.
                       const size_t from = size_t(std::max(x - 1, 0));
                       const size_t to = std::min(size_t(x + n) + 1, stride);
                       const int32_t top = std::min(y + ErasedRows(s), raster->height - 1);
                       for (int32_t r = std::max(y, 0); r <= top; ++r)
                           std::memcpy(raster->bits + size_t(r) * stride + from,
                                       before.rows[r] + from, to - from);
                   });
    });
}

} // namespace

void RxKeepGlyphStrokes(RxPassState *state, RxRaster *raster, const RxKeptRows &before,
                        RxLineReport *report, int32_t firstEntry) {
    const Judge judge = {raster, before, RxMapView(state->startEdgeMap)};
    const Slant slant(state->lines);
    int32_t entry = firstEntry, kept = firstEntry;
    for (RxLine *line = state->lines; line != nullptr; line = line->next) {
        if ((line->kind & kRxEraseMask) == 0)
            continue;
        const int32_t length = line->xEnd - line->xStart;
        bool glyph =
            (line->kind == RX_LINE_COMPOUND && length < kJoinedLengthPerRow * line->thickness) ||
            slant.Askew(line) || Curve(raster, before, judge.starts, line);
        const RxLineInfo &info = report->lines[entry];
        if (!glyph && info.direction == RX_VERTICAL && firstEntry > 0 &&
            kBarShare * length < slant.span && !JoinedToHorizontal(info, report, firstEntry))
            glyph = true;
        if (!glyph && info.direction == RX_VERTICAL &&
            !HorizontalEndsAt(info, report, firstEntry) && RxBarcodeBar(raster, before, line))
            glyph = true;
        if (!glyph && judge.CrossedShare(line) >= kPatternCrossed)
            glyph = true;
        if (!glyph && length < kFlankedLengthPerRow * line->thickness) {
            const Flanks f = judge.Line(line);
            glyph = f.erased > 0 && double(f.flanked) >= kGlyphFlanked * double(f.erased);
        }
        if (glyph) {
            Restore(judge.starts, line, raster, before);
            line->kind = 0;
        } else {
            report->lines[kept++] = report->lines[entry];
        }
        ++entry;
    }
    report->count = kept;
}
