// Thick rules: bands of ink thicker than the runs the line tracing takes (bold table borders,
// heavy frames), found on the raster as it stands after a pass. A band is a stretch where at
// least kRxThickCore rows are ink together over kRxThickMinLength pixels or more, whose columns
// mostly have the same thickness, no more than kRxThickMaxThickness rows, and which is long
// against that thickness. Its erasure keeps the columns where a stroke crosses it.
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rx_internal.h"

namespace {

constexpr int32_t kCore = kRxThickCore;
// How far above and below its middle rows a band's column is followed.
constexpr int32_t kReach = kRxThickMaxThickness;

// The rows [low, high] of the ink run through `row` in column x, followed at most kReach rows
// beyond [from, to]; false when the pixel of `row` is white.
bool RunThrough(const RxRaster *raster, int32_t x, int32_t row, int32_t from, int32_t to,
                int32_t &low, int32_t &high) {
    if (!RxTestPixel(raster, row, x))
        return false;
    const int32_t floor = std::max(0, from - kReach);
    const int32_t ceiling = std::min(raster->height - 1, to + kReach);
    // A run through `row` starts no lower than `floor`, so at most kReach rows below `from`.
    low = row;
    while (low > floor && RxTestPixel(raster, low - 1, x))
        --low;
    high = row;
    while (high < ceiling && RxTestPixel(raster, high + 1, x))
        ++high;
    return true;
}

// Whether one of the first `words` words of `w` is whole.
bool HasWholeWord(const uint32_t *w, int32_t words) {
    int32_t i = 0;
#if defined(__SSE2__)
    // Four words at a time, without a branch: most rows have none.
    const __m128i ones = _mm_set1_epi32(-1);
    __m128i any = _mm_setzero_si128();
    for (; i + 4 <= words; i += 4)
        any = _mm_or_si128(
            any, _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w + i)), ones));
    if (_mm_movemask_epi8(any) != 0)
        return true;
#endif
    for (; i < words; ++i)
        if (w[i] == ~0u)
            return true;
    return false;
}

// The first column of [first, last] that no rule already found covers on row `row` (last + 1
// when there is none), and in `end` the last column of the uncovered piece it starts.
int32_t Uncovered(const RxThickRules *rules, int32_t row, int32_t first, int32_t last,
                  int32_t &end) {
    auto covers = [row](const RxThickRule &r) { return row >= r.low - 1 && row <= r.high; };
    for (bool moved = true; moved && first <= last;) {
        moved = false;
        for (int32_t i = 0; i < rules->count; ++i) {
            const RxThickRule &r = rules->rules[i];
            if (covers(r) && r.first <= first && r.last >= first) {
                first = r.last + 1;
                moved = true;
            }
        }
    }
    end = last;
    for (int32_t i = 0; i < rules->count; ++i) {
        const RxThickRule &r = rules->rules[i];
        if (covers(r) && r.first > first && r.first <= end)
            end = r.first - 1;
    }
    return first;
}

// Judges the stretch [first, last] whose rows [row, row + kCore) are all ink; appends it as a
// rule when it is one. A stretch that goes on from a rule already found (`goesOn`) need not be
// long against its thickness itself, and fewer of its columns need have the rule's thickness
// (writing standing on the rule or crossing it makes the rest thicker). 0, or 1 when memory
// runs out.
int Judge(const RxRaster *raster, int32_t row, int32_t first, int32_t last, bool goesOn,
          RxThickRules *rules) {
    // How many columns have each thickness, from the core's up to two past
    // kRxThickMaxThickness, and each low row (a run through `row` starts at most kReach rows
    // below it): one look at each column.
    constexpr int32_t kCounted = kRxThickMaxThickness + 2;
    int32_t counts[kCounted + 1][kReach + 1] = {};
    const int32_t top = row + kCore - 1;
    for (int32_t x = first; x <= last; ++x) {
        int32_t low = 0, high = 0;
        RunThrough(raster, x, row, row, top, low, high);
        const int32_t thickness = high - low + 1;
        if (thickness <= kCounted)
            ++counts[thickness][low - (row - kReach)];
    }
    int32_t columns[kRxThickMaxThickness + 1] = {};
    for (int32_t t = kCore; t <= kRxThickMaxThickness; ++t)
        for (int32_t l = 0; l <= kReach; ++l)
            columns[t] += counts[t][l];
    int32_t thickness = kCore;
    for (int32_t t = kCore; t <= kRxThickMaxThickness; ++t)
        if (columns[t] > columns[thickness])
            thickness = t;
    // The columns of about that thickness: how many of at most kRxThickMaxThickness, and how
    // many at each low row.
    int32_t alike = 0, lows[kReach + 1] = {};
    for (int32_t t = std::max(kCore, thickness - 2); t <= thickness + 2; ++t)
        for (int32_t l = 0; l <= kReach; ++l) {
            alike += t <= kRxThickMaxThickness ? counts[t][l] : 0;
            lows[l] += counts[t][l];
        }
    const int32_t length = last - first + 1;
    if (thickness <= kRxParams.maxRunHeight ||
        (length < kRxThickLengthPerRow * thickness && !goesOn) ||
        int64_t(alike) * 10 < int64_t(length) * (goesOn ? 4 : 6))
        return 0;
    // The band's rows start at the commonest low row of those columns.
    const int32_t best = int32_t(std::max_element(lows, lows + kReach + 1) - lows);
    const int32_t low = row - kReach + best;
    return RxAppendThickRule(rules, {first, last, low, low + thickness - 1});
}

} // namespace

int RxFindThickRules(const RxRaster *raster, RxThickRules *rules) {
    rules->count = 0;
    const int32_t words = raster->stride / 4;
    if (raster->height < kCore || words < 2)
        return 0;
    // A stretch of kRxThickMinLength pixels or more holds two whole words of ink, so a band's
    // core starts only where kCore rows in a row each hold two whole words side by side; only
    // there are the rows joined and the stretch followed pixel by pixel.
    static_assert(kRxThickMinLength >= 3 * 32 - 2, "two whole words in every stretch");
    auto *core = static_cast<uint32_t *>(RxAllocUnfilled(size_t(words) * 4));
    if (core == nullptr)
        return 1;
    const auto rowWords = [raster](int32_t r) {
        return reinterpret_cast<const uint32_t *>(raster->bits + ptrdiff_t(r) * raster->stride);
    };
    const RxRaster coreRow = {reinterpret_cast<uint8_t *>(core), uint32_t(words) * 4, raster->width,
                              1, raster->stride};
    int rc = 0;
    int32_t rowsWithWords = 0; // rows up to this one, each with two whole words of ink
    for (int32_t top = 0; rc == 0 && top < raster->height; ++top) {
        // Most rows have no whole word. A pair can start at word i only if word i + 1 is
        // whole: otherwise neither i nor i + 1 starts one, and the look moves two words on.
        const uint32_t *w = rowWords(top);
        bool twoWords = false;
        const bool whole = HasWholeWord(w, words);
        for (int32_t i = 0; whole && i + 1 < words && !twoWords;) {
            if (w[i + 1] != ~0u) {
                i += 2;
                continue;
            }
            twoWords = w[i] == ~0u;
            ++i;
        }
        rowsWithWords = twoWords ? rowsWithWords + 1 : 0;
        if (rowsWithWords < kCore)
            continue;
        const int32_t r = top - kCore + 1; // the core's rows r to top
        std::memcpy(core, rowWords(r), size_t(words) * 4);
        for (int32_t row = r + 1; row <= top; ++row) {
            const uint32_t *v = rowWords(row);
            for (int32_t i = 0; i < words; ++i)
                core[i] &= v[i];
        }
        for (int32_t i = 0; rc == 0 && i + 1 < words; ++i) {
            if (core[i] != ~0u || core[i + 1] != ~0u)
                continue;
            int32_t first = i * 32, last = std::min(i * 32 + 63, raster->width - 1);
            while (first > 0 && RxTestPixel(&coreRow, 0, first - 1))
                --first;
            while (last + 1 < raster->width && RxTestPixel(&coreRow, 0, last + 1))
                ++last;
            i = last / 32; // the next whole words lie past this stretch
            // A skewed rule's stretch goes on where the part already found leaves its rows:
            // the parts no rule covers yet are judged.
            for (int32_t from = first, end = last; rc == 0; from = end + 1) {
                from = Uncovered(rules, r, from, last, end);
                if (from > last)
                    break;
                if (end - from + 1 >= kRxThickMinLength)
                    rc = Judge(raster, r, from, end, from > first || end < last, rules);
            }
        }
    }
    RxFree(core);
    return rc;
}

namespace {

// Strokes are followed from kStubGap rows outside a band's rows (past its ragged edges) and
// their slope read kStubSpan rows further out.
constexpr int32_t kStubGap = 3;
constexpr int32_t kStubSpan = 8;

// Where a stroke meets a band: its columns [left, right] on the row `edge` outside the band,
// how out its middle moves per row towards the band, whether the stroke turns back before the
// row its slope is read on (the bottom of a loop), and the stub on the band's other side it is
// bridged to (-1: none yet).
struct Stub {
    int32_t left, right;
    double slope;
    bool turns;
    int32_t partner;
};

double Middle(const Stub &s) {
    return 0.5 * (s.left + s.right);
}

// The run of ink on `row` nearest to `middle` among those meeting [left, right]; false when
// there is none.
bool RunNear(const RxRaster *raster, int32_t row, int32_t left, int32_t right, double middle,
             double &found) {
    bool any = false;
    for (int32_t x = std::max(0, left); x <= std::min(raster->width - 1, right); ++x) {
        if (!RxTestPixel(raster, row, x))
            continue;
        int32_t end = x;
        while (end + 1 < raster->width && RxTestPixel(raster, row, end + 1))
            ++end;
        const double m = 0.5 * (x + end);
        if (!any || std::abs(m - middle) < std::abs(found - middle))
            found = m;
        any = true;
        x = end;
    }
    return any;
}

// The stubs along row `edge` over [first, last], with slopes read on row `out` (or level when
// the stroke does not reach it). Writes at most `room` into `stubs`; returns how many.
int32_t FindStubs(const RxRaster *raster, int32_t first, int32_t last, int32_t edge, int32_t out,
                  Stub *stubs, int32_t room) {
    int32_t count = 0;
    if (edge < 0 || edge >= raster->height)
        return 0;
    for (int32_t x = first; x <= last && count < room; ++x) {
        if (!RxTestPixel(raster, edge, x))
            continue;
        Stub stub = {x, x, 0.0, true, -1};
        while (stub.right < last && RxTestPixel(raster, edge, stub.right + 1))
            ++stub.right;
        x = stub.right;
        double further = 0;
        const int32_t reach = kStubSpan;
        if (out >= 0 && out < raster->height &&
            RunNear(raster, out, stub.left - reach, stub.right + reach, Middle(stub), further)) {
            stub.slope = (Middle(stub) - further) / double(std::abs(out - edge));
            stub.turns = false;
        }
        stubs[count++] = stub;
    }
    return count;
}

// Whether stubs a and b on row `edge`, outside the band on the side `out` (1: above it, -1:
// below it), are joined by ink beyond the band, within kReach rows of the row and kReach
// columns aside of them.
bool JoinedBeyond(const RxRaster *raster, int32_t edge, int32_t out, const Stub &a, const Stub &b) {
    constexpr int32_t kRows = kReach + 1, kColumns = 192;
    const int32_t first = std::max(std::min(a.left, b.left) - kReach, 0);
    const int32_t last = std::min(std::max(a.right, b.right) + kReach, raster->width - 1);
    const int32_t columns = last - first + 1;
    if (columns > kColumns)
        return false;
    uint8_t seen[kRows * kColumns] = {};
    uint16_t stack[kRows * kColumns]; // pixels to look from, as k * kColumns + x - first
    int32_t count = 0;
    auto push = [&](int32_t k, int32_t x) {
        const int32_t at = k * kColumns + x - first;
        if (k >= 0 && k < kRows && x >= first && x <= last && seen[at] == 0 &&
            RxInkAt(raster, edge + out * k, x)) {
            seen[at] = 1;
            stack[count++] = uint16_t(at);
        }
    };
    for (int32_t x = a.left; x <= a.right; ++x)
        push(0, x);
    while (count > 0) {
        const int32_t at = stack[--count], k = at / kColumns, x = at % kColumns + first;
        if (k == 0 && x >= b.left && x <= b.right)
            return true;
        for (int32_t dk = -1; dk <= 1; ++dk)
            for (int32_t dx = -1; dx <= 1; ++dx)
                push(k + dk, x + dx);
    }
    return false;
}

// Marks of pixels the erasure keeps: a byte a pixel of rows [from, from + rows), columns
// [first, first + width).
struct Keep {
    uint8_t *bits;
    int32_t from, rows, first, width;
    bool Kept(int32_t row, int32_t x) const {
        return bits[size_t(row - from) * size_t(width) + size_t(x - first)] != 0;
    }
    void Set(int32_t row, int32_t x) const {
        if (row >= from && row < from + rows && x >= first && x < first + width)
            bits[size_t(row - from) * size_t(width) + size_t(x - first)] = 1;
    }
};

// Marks in `keep` the ink of strokes that cross the band: a stub above and a stub below whose
// slopes lead each to the other, joined by straight edges.
void BridgeCrossings(const RxRaster *raster, const RxThickRule &rule, Stub *above,
                     int32_t aboveCount, Stub *below, int32_t belowCount, const Keep &keep) {
    const int32_t top = rule.high + kStubGap, bottom = rule.low - kStubGap;
    const double distance = top - bottom;
    // How far apart the ends that each stub's slope leads to lie from the other stub; none when
    // either lies beyond what a stroke of that width may stray.
    const auto score = [distance](const Stub &a, const Stub &b) {
        const double tolerance = std::max(
            {5.0, double(a.right - a.left + 1), double(b.right - b.left + 1), 0.35 * distance});
        const double downward = std::abs(Middle(a) + a.slope * distance - Middle(b));
        const double upward = std::abs(Middle(b) + b.slope * distance - Middle(a));
        return downward <= tolerance && upward <= tolerance ? downward + upward : -1.0;
    };
    // The stub of `others` that best meets `stub`, not yet paired; -1 when none does.
    const auto best = [&score](const Stub &stub, const Stub *others, int32_t count,
                               bool fromAbove) {
        int32_t found = -1;
        double foundScore = 0;
        for (int32_t j = 0; j < count; ++j) {
            if (others[j].partner >= 0)
                continue;
            const double s = fromAbove ? score(stub, others[j]) : score(others[j], stub);
            if (s >= 0 && (found < 0 || s < foundScore)) {
                found = j;
                foundScore = s;
            }
        }
        return found;
    };
    // Keeps pixels floor(left) to ceil(right) of `row`.
    const auto span = [&keep](int32_t row, double left, double right) {
        for (auto x = int32_t(std::floor(left)); x <= int32_t(std::ceil(right)); ++x)
            keep.Set(row, x);
    };
    const auto bridge = [&](const Stub &a, const Stub &b) {
        for (int32_t row = bottom + 1; row < top; ++row) {
            const double t = (row - bottom) / distance; // 0 at the stub below, 1 above
            span(row, b.left + (a.left - b.left) * t, b.right + (a.right - b.right) * t);
        }
    };
    // The other side of a loop through the band from the stroke `next` beside it, which crosses
    // the band to `crossing`: along beside that stroke, at the distance it has from it outside
    // the band, closing in on it towards the band's far side, where the loop's two sides join.
    const auto alongside = [&](const Stub &loop, const Stub &next, const Stub &crossing,
                               bool fromAbove) {
        const double offset = Middle(loop) - Middle(next), half = 0.5 * (loop.right - loop.left);
        for (int32_t row = bottom + 1; row < top; ++row) {
            const double up = (row - bottom) / distance;
            const double t = fromAbove ? 1.0 - up : up; // 0 at the loop's stub
            const double centre =
                Middle(next) + (Middle(crossing) - Middle(next)) * t + offset * (1.0 - t * t);
            span(row, centre - half, centre + half);
        }
    };
    // On the side with fewer stubs (where strokes cross the band, not where letters stand on
    // it), two stubs side by side that are joined beyond the band are the two sides of a loop
    // through it (the tail of a g or a y): the side whose slope leads better to a stub of the
    // other side crosses to it, and the other side goes along beside it.
    const bool sparseAbove = aboveCount <= belowCount;
    Stub *sparse = sparseAbove ? above : below, *dense = sparseAbove ? below : above;
    const int32_t sparseCount = sparseAbove ? aboveCount : belowCount;
    const int32_t denseCount = sparseAbove ? belowCount : aboveCount;
    const int32_t edge = sparseAbove ? top : bottom, out = sparseAbove ? 1 : -1;
    for (int32_t i = 0; i + 1 < sparseCount; ++i) {
        Stub &left = sparse[i], &right = sparse[i + 1];
        if (Middle(right) - Middle(left) > 0.5 * distance ||
            !JoinedBeyond(raster, edge, out, left, right))
            continue;
        const int32_t toLeft = best(left, dense, denseCount, sparseAbove);
        const int32_t toRight = best(right, dense, denseCount, sparseAbove);
        if (toLeft < 0 && toRight < 0)
            continue;
        const auto fit = [&](const Stub &stub, int32_t j) {
            return j < 0 ? -1.0 : sparseAbove ? score(stub, dense[j]) : score(dense[j], stub);
        };
        const bool viaLeft =
            toRight < 0 || (toLeft >= 0 && fit(left, toLeft) <= fit(right, toRight));
        Stub &crossing = viaLeft ? left : right, &loop = viaLeft ? right : left;
        const int32_t j = viaLeft ? toLeft : toRight;
        crossing.partner = loop.partner = j;
        dense[j].partner = viaLeft ? i : i + 1;
        if (sparseAbove)
            bridge(crossing, dense[j]);
        else
            bridge(dense[j], crossing);
        alongside(loop, crossing, dense[j], sparseAbove);
        ++i;
    }
    // Pairs that choose each other, over a few rounds as pairs leave the others free.
    for (int round = 0; round < 3; ++round) {
        for (int32_t i = 0; i < aboveCount; ++i) {
            if (above[i].partner >= 0)
                continue;
            const int32_t j = best(above[i], below, belowCount, true);
            if (j < 0 || best(below[j], above, aboveCount, false) != i)
                continue;
            above[i].partner = j;
            below[j].partner = i;
            bridge(above[i], below[j]);
        }
    }
    // A stub left over whose stroke turns back just beyond the band or bends towards a stroke
    // beside it that crosses the band is the other side of a loop through the band too.
    const auto loops = [&](const Stub *side, int32_t count, const Stub *other, bool fromAbove) {
        for (int32_t i = 0; i < count; ++i) {
            const Stub &loop = side[i];
            if (loop.partner >= 0)
                continue;
            int32_t beside = -1;
            for (int32_t j = 0; j < count; ++j)
                if (side[j].partner >= 0 &&
                    std::abs(Middle(side[j]) - Middle(loop)) <= 0.5 * distance &&
                    (beside < 0 || std::abs(Middle(side[j]) - Middle(loop)) <
                                       std::abs(Middle(side[beside]) - Middle(loop))))
                    beside = j;
            // Turning back, or bending towards the stroke beside it.
            if (beside < 0 ||
                (!loop.turns && (Middle(side[beside]) - Middle(loop)) * loop.slope <= 0))
                continue;
            alongside(loop, side[beside], other[side[beside].partner], fromAbove);
        }
    };
    loops(above, aboveCount, below, true);
    loops(below, belowCount, above, false);
    // On the side with fewer stubs, a stub still left over goes to the stub of the other side
    // nearest to where its slope leads, within a steep stroke's reach.
    for (int32_t i = 0; i < sparseCount; ++i) {
        const Stub &stub = sparse[i];
        if (stub.partner >= 0)
            continue;
        const double aim = Middle(stub) + stub.slope * distance;
        int32_t found = -1;
        for (int32_t j = 0; j < denseCount; ++j) {
            const double off = std::abs(Middle(dense[j]) - aim);
            if (off <= 0.8 * distance && (found < 0 || off < std::abs(Middle(dense[found]) - aim)))
                found = j;
        }
        if (found < 0)
            continue;
        if (sparseAbove)
            bridge(stub, dense[found]);
        else
            bridge(dense[found], stub);
    }
}

// A column of a band: the ink run through the band's middle row (low > high when the middle
// pixel is white) and the rows of the band itself there.
struct BandColumn {
    int32_t low, high;
    int32_t bandLow, bandHigh;
    // Whether ink goes on beyond the band on both sides, past its ragged edges.
    bool Crossed() const { return low < bandLow - 2 && high > bandHigh + 2; }
};

// How far aside a column where ink lies on a band looks for columns that are just the band.
constexpr int32_t kPlaceReach = 64;
// The narrowest the end of a stroke reaches into a band, and the most rows it reaches.
constexpr int32_t kEndNarrowest = 3;
constexpr int32_t kEndDeepest = 4;

// Reads each column's run through the band's middle row, and places the band's rows: in a
// column whose run is just the band (as thick as the rule, or a row thinner) they are the
// run; elsewhere, where ink lies on the band or hangs from it, they are carried over from the
// nearest such columns on either side (interpolated between them), so that the ink beyond
// the band stays even where the rule is skewed.
void PlaceBand(const RxRaster *raster, const RxThickRule &rule, BandColumn *columns) {
    const int32_t width = rule.last - rule.first + 1;
    const int32_t thickness = rule.high - rule.low + 1;
    const int32_t middle = (rule.low + rule.high) / 2;
    auto plain = [&](const BandColumn &c) {
        return c.low <= c.high && c.high - c.low + 1 <= thickness &&
               c.high - c.low + 2 >= thickness && c.low >= rule.low - 2 && c.high <= rule.high + 2;
    };
    for (int32_t i = 0; i < width; ++i) {
        BandColumn &c = columns[i];
        if (!RunThrough(raster, rule.first + i, middle, rule.low, rule.high, c.low, c.high)) {
            c.low = 1;
            c.high = 0;
        }
        c.bandLow = rule.low;
        c.bandHigh = rule.high;
    }
    for (int32_t i = 0, left = -1; i < width; ++i) {
        if (plain(columns[i])) {
            columns[i].bandLow = columns[i].low;
            columns[i].bandHigh = columns[i].high;
            left = i;
            continue;
        }
        int32_t right = i + 1;
        while (right < width && right - i <= kPlaceReach && !plain(columns[right]))
            ++right;
        const bool hasLeft = left >= 0 && i - left <= kPlaceReach;
        const bool hasRight = right < width && right - i <= kPlaceReach;
        BandColumn &c = columns[i];
        if (hasLeft && hasRight) {
            const BandColumn &l = columns[left], &r = columns[right];
            c.bandLow = l.low + (r.low - l.low) * (i - left) / (right - left);
            c.bandHigh = l.high + (r.high - l.high) * (i - left) / (right - left);
        } else if (hasLeft || hasRight) {
            c.bandLow = columns[hasLeft ? left : right].low;
            c.bandHigh = columns[hasLeft ? left : right].high;
        }
    }
}

// Keeps the ends of strokes standing on the band on side `side` (1: beyond its high rows, -1:
// beyond its low rows) that reach into it (RxRoundedEnd): a run of columns whose ink goes on
// just beyond the band is the end's last row outside.
void KeepStrokeEnds(const RxRaster *raster, const RxThickRule &rule, const BandColumn *columns,
                    int32_t side, const Keep &keep) {
    const int32_t width = rule.last - rule.first + 1;
    auto edge = [side](const BandColumn &c) {
        return side > 0 ? c.bandHigh + side : c.bandLow + side;
    };
    auto standing = [&](int32_t i) {
        const BandColumn &c = columns[i];
        const int32_t row = edge(c);
        return c.low <= c.high && !c.Crossed() && row >= c.low && row <= c.high;
    };
    for (int32_t i = 0; i < width; ++i) {
        if (!standing(i))
            continue;
        int32_t j = i;
        while (j + 1 < width && standing(j + 1))
            ++j;
        const int32_t row = edge(columns[(i + j) / 2]);
        const int32_t first = rule.first + i, last = rule.first + j;
        i = j;
        if (row + side < 0 || row + side >= raster->height)
            continue;
        RxRoundedEnd(raster, row, side, first, last, kEndNarrowest, kEndDeepest,
                     [&](int32_t depth, int32_t a, int32_t b) {
                         for (int32_t x = a; x <= b; ++x)
                             keep.Set(edge(columns[x - rule.first]) - side * depth, x);
                     });
    }
}

} // namespace

int RxEraseThickRules(const RxThickRules *rules, RxRaster *raster) {
    for (int32_t i = 0; i < rules->count; ++i) {
        const RxThickRule &rule = rules->rules[i];
        const int32_t width = rule.last - rule.first + 1;
        // The rows the erasure may change: the band and kReach rows on each side.
        const int32_t from = std::max(0, rule.low - kReach);
        const int32_t rows = std::min(raster->height - 1, rule.high + kReach) - from + 1;
        auto *keep = static_cast<uint8_t *>(RxAlloc(size_t(rows) * size_t(width)));
        auto *stubs = static_cast<Stub *>(RxAllocUnfilled(size_t(width + 1) * sizeof(Stub)));
        auto *columns =
            static_cast<BandColumn *>(RxAllocUnfilled(size_t(width) * sizeof(BandColumn)));
        if (keep == nullptr || stubs == nullptr || columns == nullptr) {
            RxFree(keep);
            RxFree(stubs);
            RxFree(columns);
            return 1;
        }
        // Up to half the columns can start a stub on each side.
        const int32_t room = (width + 1) / 2;
        Stub *above = stubs, *below = stubs + room;
        const int32_t aboveCount = FindStubs(raster, rule.first, rule.last, rule.high + kStubGap,
                                             rule.high + kStubGap + kStubSpan, above, room);
        const int32_t belowCount =
            FindStubs(raster, rule.first, rule.last, rule.low - kStubGap,
                      rule.low - kStubGap - kStubSpan, below, width + 1 - room);
        const Keep mark = {keep, from, rows, rule.first, width};
        BridgeCrossings(raster, rule, above, aboveCount, below, belowCount, mark);
        PlaceBand(raster, rule, columns);
        KeepStrokeEnds(raster, rule, columns, 1, mark);
        KeepStrokeEnds(raster, rule, columns, -1, mark);
        for (int32_t x = rule.first; x <= rule.last; ++x) {
            const BandColumn &c = columns[x - rule.first];
            if (c.low > c.high || c.Crossed())
                continue; // no ink in the band's middle, or a stroke crosses the rule here
            for (int32_t row = std::max(c.low, c.bandLow); row <= std::min(c.high, c.bandHigh);
                 ++row)
                if (!mark.Kept(row, x))
                    RxClearPixel(raster, row, x);
        }
        RxFree(columns);
        RxFree(stubs);
        RxFree(keep);
    }
    return 0;
}

void RxMarkThickRows(const RxThickRules *rules, uint8_t *changed, int32_t rows) {
    for (int32_t i = 0; i < rules->count; ++i) {
        const RxThickRule &rule = rules->rules[i];
        const int32_t from = std::max(0, rule.low - kReach);
        const int32_t to = std::min(rows - 1, rule.high + kReach);
        for (int32_t row = from; row <= to; ++row)
            changed[row] = 1;
    }
}

void RxReleaseThickRules(RxThickRules *rules) {
    RxFree(rules->rules);
    *rules = RxThickRules{};
}
