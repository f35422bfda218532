// Barcode bars: the bars of a barcode are straight, thin, parallel and long enough to be taken
// for lines (thin bars by the tracing, wide and tall ones by the thick-rule finder), but a
// barcode is no rule, and neither is any of its bars. A bar is told by its neighbours and its
// ends: across the line, the same profile of bars and spaces of a few different widths is met at
// several points along the line's length, from one end to the other: each bar runs alongside
// the line as far as it does. A rule has text, other rules far apart, or nothing beside it, never
// such a profile at a small pitch; a box's side runs on past the barcode in the box.
#include <algorithm>
#include <cstdlib>

#include "rx_internal.h"

namespace {

// How far across the line, on each side, the profile is read: this many times the line's
// thickness (a barcode's bars and spaces are one to four modules wide, and its thin bars, the
// ones the tracing takes, one or two) or half the line's length (bars are tall against the
// pitch) when that is more, and no more than the line's length, nor than kMostReach pixels.
constexpr int32_t kReachPerThickness = 16;
constexpr int32_t kMostReach = 192;
// Thicker bands are no bars.
constexpr int32_t kThickestBar = kRxThickMaxThickness;
// The bars (runs of ink across the line, the line's own among them) the profile must hold
// within that reach: a rule and a stroke or two beside it are no barcode.
constexpr int32_t kLeastBars = 4;
// The widest of the profile's bars and spaces is at least this many times its narrowest: a
// barcode's bars and spaces come in a few widths, while rules drawn at a fixed pitch (the teeth
// of a comb, hatching, a stack of thin rules) are all alike.
constexpr double kWidthSpread = 1.8;
// Two profiles read at different points along the line are the same when, once one is moved
// by at most kMostShift pixels (the line's row is known to a pixel or two), at most this share
// of their pixels differ from the other's at the same place and beside it: scanned bars have
// rough edges and specks.
constexpr double kMostDiffering = 0.05;
constexpr int32_t kMostShift = 2;
// The profile is read in the middle of the line, halfway to its ends, and this many pixels
// within its ends: a barcode's bars end together, as the line does, while a box's side or a
// cell's runs on past the code it holds.
constexpr int32_t kEndInset = 4;
// The tracing knows a line's ends to a cell (eight pixels): its own run is followed this many
// pixels beyond them, at most, to find where it ends.
constexpr int32_t kEndSlack = 8;

constexpr int32_t kMostSpan = 2 * kMostReach + kThickestBar + 2 * kMostShift;

// The ink across the line at one point along it: pixel d of `ink` is row `row + from + d`.
struct Profile {
    bool ink[kMostSpan];
    int32_t span;
};

bool InkAt(const Profile &p, int32_t d) {
    return d >= 0 && d < p.span && p.ink[d];
}

// Whether `p` holds kLeastBars whole runs of ink whose widths, and those of the spaces between
// them, are mixed.
bool BarsOfMixedWidths(const Profile &p) {
    int32_t bars = 0, narrowest = INT32_MAX, widest = 0;
    int32_t d = 0;
    while (d < p.span && p.ink[d]) // a run cut by the reach's end
        ++d;
    int32_t lastEnd = -1;
    while (d < p.span) {
        if (!p.ink[d]) {
            ++d;
            continue;
        }
        const int32_t start = d;
        while (d < p.span && p.ink[d])
            ++d;
        if (d == p.span)
            break; // cut by the reach's other end
        const int32_t bar = d - start;
        narrowest = std::min(narrowest, bar);
        widest = std::max(widest, bar);
        if (lastEnd >= 0) {
            const int32_t space = start - lastEnd;
            narrowest = std::min(narrowest, space);
            widest = std::max(widest, space);
        }
        lastEnd = d;
        ++bars;
    }
    return bars >= kLeastBars && widest >= kWidthSpread * narrowest;
}

// Whether `b`, moved by some shift of at most kMostShift, matches `a`.
bool Same(const Profile &a, const Profile &b) {
    const auto most = int32_t(kMostDiffering * a.span);
    for (int32_t shift = -kMostShift; shift <= kMostShift; ++shift) {
        int32_t differing = 0;
        for (int32_t d = 0; d < a.span && differing <= most; ++d) {
            const int32_t e = d + shift;
            const bool ink = a.ink[d];
            differing += InkAt(b, e) != ink && InkAt(b, e - 1) != ink && InkAt(b, e + 1) != ink;
        }
        if (differing <= most)
            return true;
    }
    return false;
}

// A line on a raster: columns first to last, through rows low to low + thickness - 1 at the
// first column and rising `rise` rows to the last; ink(row, x) tells the raster's pixels.
template <typename Ink> struct Bar {
    Ink ink;
    int32_t first, last, low, rise, thickness;

    int32_t Length() const { return last - first; }
    // The line's lowest row in column x.
    int32_t RowAt(int32_t x) const {
        return low + int32_t(int64_t(rise) * (x - first) / std::max(Length(), 1));
    }

    // The ink across the line at column x, square to the line on a skewed page too: there the
    // ends of the bars beside it lie square to it.
    Profile Across(int32_t x, int32_t reach) const {
        Profile p;
        const int32_t from = RowAt(x) - reach - kMostShift;
        p.span = 2 * reach + thickness + 2 * kMostShift;
        const int32_t run = std::max(Length(), 1);
        for (int32_t d = 0; d < p.span; ++d) {
            const int32_t off = d - reach - kMostShift;
            p.ink[d] = ink(from + d, x - int32_t(int64_t(off) * rise / run));
        }
        return p;
    }

    // The column where the line's own run ends, from column x on in the direction `step`:
    // the tracing knows the ends to a cell only.
    int32_t End(int32_t x, int32_t step) const {
        const auto inLine = [this](int32_t c) {
            const int32_t row = RowAt(c);
            for (int32_t r = row; r < row + thickness; ++r)
                if (ink(r, c))
                    return true;
            return false;
        };
        const int32_t limit = x + step * (Length() + 2 * kEndSlack);
        while (x != limit && (inLine(x + step) || inLine(x + 2 * step)))
            x += step;
        return x;
    }

    bool OfABarcode() const {
        const int32_t length = Length();
        const int32_t reach =
            std::min({std::max(kReachPerThickness * thickness, length / 2), length, kMostReach});
        if (length <= 0 || thickness > kThickestBar)
            return false;
        const int32_t middle = first + length / 2;
        const Profile across = Across(middle, reach);
        if (!BarsOfMixedWidths(across))
            return false;
        // Read along the line's own run, from end to end.
        const int32_t from = End(middle, -1), to = End(middle, 1);
        for (const int32_t x :
             {from + kEndInset, (from + middle) / 2, (middle + to) / 2, to - kEndInset})
            if (!Same(across, Across(x, reach)))
                return false;
        return true;
    }
};

template <typename Ink>
Bar<Ink> MakeBar(Ink ink, int32_t first, int32_t last, int32_t low, int32_t rise,
                 int32_t thickness) {
    return {ink, first, last, low, rise, thickness};
}

} // namespace

bool RxBarcodeBar(const RxRaster *raster, const RxKeptRows &before, const RxLine *line) {
    const auto ink = [&](int32_t row, int32_t x) { return RxWasInk(before, raster, row, x); };
    // A bar joined to the figures written under it is judged by its longest piece, the bar.
    const RxLine *bar = line;
    RxForEachSegment(line, [&bar, line](const RxLine *s) {
        if (bar == line || s->xEnd - s->xStart > bar->xEnd - bar->xStart)
            bar = s;
    });
    return MakeBar(ink, bar->xStart, bar->xEnd, bar->yStart, bar->yEnd - bar->yStart,
                   bar->thickness)
        .OfABarcode();
}

void RxDropBarcodeBands(const RxRaster *raster, RxThickRules *rules) {
    const auto ink = [raster](int32_t row, int32_t x) { return RxInkAt(raster, row, x); };
    int32_t kept = 0;
    for (int32_t k = 0; k < rules->count; ++k) {
        const RxThickRule &rule = rules->rules[k];
        if (!MakeBar(ink, rule.first, rule.last, rule.low, 0, rule.high - rule.low + 1)
                 .OfABarcode())
            rules->rules[kept++] = rule;
    }
    rules->count = kept;
}
