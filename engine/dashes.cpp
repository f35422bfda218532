// Short dashed and dotted rules: rows of dashes 8 to 160 pixels long, or of dots, a few pixels
// apart, that the tracing of cells cannot follow (a dash of ten pixels fills one cell at most,
// and the gaps break every run). A row is looked at when it holds enough thin ink: ink with white
// five rows above and five below, as a dash of up to four rows has from each of its rows. Its
// thin runs are then taken in order; a chain of at least six dash-long runs (or forty dots), each
// a gap from the last, whose lengths and spacing mostly agree, that mostly end in white and are
// apart from the ink above and below them, and whose columns are mostly at most five rows tall,
// is a rule. Text makes no such chain: the bars of letters run into their stems, even where a
// fixed pitch spaces them alike, the tops and feet of round letters at one height are joined to
// the rest of their glyphs, and dotted leaders and rows of periods are shorter than a dotted
// rule or, in larger type, taller than a dash.
//
// Dots taller than a dash of that first look (at 425 to 600 dpi) are found by a second look at
// twice its sizes, where a dot must also be solid (see Look).
//
// A dash apart from other ink goes whole, a dot with its rounded sides. Of a dash joined to
// other ink, the columns as tall as the rule go; a stroke crossing the dash is taller there, and
// stays whole, and what of a letter lying along the dash hangs together with the rest of it
// comes back. A dot joined to other ink (a letter standing on it, the serif foot that a leader's
// chain runs into) stays. Beyond the chain, under the letters that broke it, the rule is
// followed a period at a time (Extend).
#include <algorithm>
#include <cstring>
#include <numeric>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rx_internal.h"

namespace {

constexpr int32_t kClear = 5; // rows of white a dash has beyond it, from each of its rows
constexpr int32_t kShortestDash = 8;
constexpr int32_t kLongestDash = 160;
// The marks a rule is made of: its dashes, or its dots, and how many of them in a row at least
// make a rule. A dotted rule must be long: dotted leaders, rows of periods and the dots of a
// word's letters are shorter.
struct Mark {
    int32_t shortest, longest, fewest;
    bool dashes; // dashes, which letters standing on them may break; dots stay under letters
};
constexpr int32_t kShortestGap = 3;
constexpr int32_t kLongestGap = 50;
constexpr int32_t kRowInk = 96; // thin ink a row needs to be looked at: ten dashes of ten pixels
constexpr int32_t kSlack = 3;   // pixels lengths and spacing may differ
constexpr int32_t kRegularEighths = 6; // of the dashes, how many eighths must agree
constexpr int32_t kTallest = 5;        // rows of most columns of a rule's dash
constexpr int32_t kRough = 2;          // rows rough edges add to a column of a dash
// The page is looked at twice. The first look finds dashes up to kTallest rows and dots up to
// seven pixels. The dots of a dotted rule grow with the resolution (6 to 10 pixels across at 425
// to 600 dpi), and a dot taller than kTallest never has white kClear rows from each of its rows:
// the second look finds such dots with every size that grows with a mark (the white beyond it,
// its height, its rough edges, the slack of its length) twice as large, and its other tests as
// they are, so that periods, leaders and glyph tops in large type stay as they do in small.
// At that size a ring of ink (the bowl of an o, the arcs of c and e) is as apart from other ink
// as a dot: the second look's marks must also be solid, as a dot is and a ring is not.
struct Look {
    int32_t scale; // times the first look's sizes
    Mark marks[2];
    int32_t markCount;
    bool solid;     // whether a mark must fill kSolidThirds of its box
    int32_t rowInk; // thin ink a row needs to be looked at
};
constexpr Look kLooks[] = {
    {1,
     {{kShortestDash, kLongestDash, 6, true}, {2, kShortestDash - 1, 40, false}},
     2,
     false,
     kRowInk},
    // Forty dots of the second look hold at least forty times their shortest.
    {2, {{kTallest + 1, 2 * (kShortestDash - 1), 40, false}}, 1, true, 40 * (kTallest + 1)}};
// Thirds of its box a solid mark fills: a round dot three quarters and more, the ring of an o or
// the arcs of c and e about half.
constexpr int32_t kSolidThirds = 2;
constexpr int32_t kLargestScale = 2;
constexpr int32_t kKeepBeside = 2;   // columns kept either side of a stroke through a dash
constexpr int32_t kCrossAside = 3;   // columns a slanting stroke moves across a dash's band
constexpr int32_t kEndNarrowest = 3; // the narrowest a stroke's end reaches into the band
// Rows from a dash's row that its own ink, rough edges and all, never reaches (in the first
// look): ink joined to a mark that far away makes it part of something taller, as the top of an
// o or of a boxed character is joined to the rest of its glyph.
constexpr int32_t kApart = kTallest + kRough;
constexpr int32_t kLargestApart = kLargestScale * kApart;

struct Run {
    int32_t first, end; // pixels [first, end)
};

// The ink of a dash's box just before it is cleared: columns [first, end), rows [low, low +
// rows), one word per column, bit k for row low + k.
struct DashBox {
    static constexpr int32_t kRows = 32, kColumns = kLongestDash + 2 * kKeepBeside;
    int32_t first, end, low, rows;
    uint32_t ink[kColumns];
};
static_assert(2 * kLargestApart + 1 <= DashBox::kRows, "a dash's rough columns fit the box");

struct Finder {
    RxRaster *raster;
    RxDashedRules *rules;
    Run *runs;
    int32_t runCount, runCapacity;
    // The look under way, and its sizes: kClear, kTallest, kApart and kSlack scaled.
    const Look *look;
    int32_t clear, tallest, apart, slack;

    void Begin(const Look &l) {
        look = &l;
        clear = kClear * l.scale;
        tallest = kTallest * l.scale;
        apart = kApart * l.scale;
        slack = kSlack * l.scale;
    }

    const uint8_t *Row(int32_t y) const {
        return raster->bits + size_t(y) * size_t(raster->stride);
    }

    // Pixels 8i to 8i + 63 of row y that are thin ink, pixel 8i in the top bit; the pad bits
    // past the row's last pixel never count, whatever they hold.
    uint64_t ThinWord(int32_t y, int32_t i) const {
        const int32_t bytes = raster->stride;
        uint64_t w = RxLoadCells(Row(y), bytes, i);
        const int32_t inside = raster->width - 8 * i;
        if (inside < 64)
            w &= inside <= 0 ? 0 : ~uint64_t(0) << (64 - inside);
        if (w == 0)
            return 0;
        return w & ~RxLoadCells(Row(y - clear), bytes, i) & ~RxLoadCells(Row(y + clear), bytes, i);
    }

    // The ones of v, without relying on an instruction for it.
    static int32_t Ones(uint64_t v) {
        v -= (v >> 1) & 0x5555555555555555ull;
        v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
        v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        return int32_t((v * 0x0101010101010101ull) >> 56);
    }

    // Whether row y holds at least the look's rowInk pixels of thin ink. The order of pixels within
    // a word does not matter for a count.
    bool EnoughThinInk(int32_t y) const {
        const uint8_t *row = Row(y), *above = Row(y - clear), *below = Row(y + clear);
        const int32_t bytes = raster->stride;
        int32_t n = 0, i = 0;
#if defined(__SSE2__)
        // Sixteen bytes at a time, without a branch: the ones of each byte, summed per half.
        const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F),
                      zero = _mm_setzero_si128();
        __m128i sums = zero;
        auto load = [](const uint8_t *p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        };
        for (; i + 16 <= bytes; i += 16) {
            __m128i v =
                _mm_andnot_si128(load(below + i), _mm_andnot_si128(load(above + i), load(row + i)));
            v = _mm_sub_epi8(v, _mm_and_si128(_mm_srli_epi16(v, 1), m1));
            v = _mm_add_epi8(_mm_and_si128(v, m2), _mm_and_si128(_mm_srli_epi16(v, 2), m2));
            v = _mm_and_si128(_mm_add_epi8(v, _mm_srli_epi16(v, 4)), m4);
            sums = _mm_add_epi64(sums, _mm_sad_epu8(v, zero));
        }
        n = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
#endif
        for (; i + 8 <= bytes; i += 8)
            n += Ones(RxLoad64(row + i) & ~RxLoad64(above + i) & ~RxLoad64(below + i));
        for (; i < bytes; ++i)
            n += Ones(uint64_t(row[i] & ~above[i] & ~below[i]));
        return n >= look->rowInk;
    }

    // The thin runs of row y, left to right. 0, or 1 when memory runs out.
    int CollectRuns(int32_t y) {
        runCount = 0;
        // A row has at most one run every two pixels.
        if (RxReserve(runs, 0, runCapacity, raster->width / 2 + 1, 64) != 0)
            return 1;
        int32_t start = -1;
        for (int32_t i = 0; i < raster->stride; i += 8) {
            const uint64_t v = ThinWord(y, i);
            // Bits from `done` on (from the top) are still to be read.
            for (int32_t done = 0; done < 64;) {
                const uint64_t rest = (start < 0 ? v : ~v) << done;
                if (rest == 0)
                    break;
                done += __builtin_clzll(rest);
                if (start < 0) {
                    start = 8 * i + done;
                    continue;
                }
                runs[runCount++] = {start, 8 * i + done};
                start = -1;
            }
        }
        if (start >= 0)
            runs[runCount++] = {start, raster->width};
        return 0;
    }

    // Whether run r of row y ends in white on both sides, as a dash does; a letter's bar runs
    // into its stems.
    bool Free(const Run &r, int32_t y) const {
        return !RxInkAt(raster, y, r.first - 1) && !RxInkAt(raster, y, r.end);
    }

    // Whether the ink 8-connected to run r of row y stays within `apart` rows of the row, as a
    // dash's own ink does, and in a look at solid marks fills its box as a dot does; with
    // `erase`, that ink is then cleared.
    bool Apart(const Run &r, int32_t y, bool erase = false) {
        constexpr int32_t kRows = 2 * kLargestApart - 1,
                          kColumns = kLongestDash + 2 * kLargestApart;
        const int32_t rows = 2 * apart - 1;
        const int32_t left = r.first - apart, columns = r.end - r.first + 2 * apart;
        const int32_t bottom = y - (apart - 1); // the page row of the window's row 0
        bool seen[kRows][kColumns];
        std::fill_n(&seen[0][0], size_t(rows) * kColumns, false);
        struct Spot {
            int16_t row, column;
        } stack[kRows * kColumns];
        int32_t n = 0;
        for (int32_t x = r.first; x < r.end; ++x) {
            seen[apart - 1][x - left] = true;
            stack[n++] = {int16_t(apart - 1), int16_t(x - left)};
        }
        while (n > 0) {
            const Spot at = stack[--n];
            for (int32_t row = at.row - 1; row <= at.row + 1; ++row)
                for (int32_t column = std::max(at.column - 1, 0);
                     column <= std::min(at.column + 1, columns - 1); ++column) {
                    if (!RxInkAt(raster, bottom + row, left + column))
                        continue;
                    if (row < 0 || row >= rows)
                        return false;
                    if (!seen[row][column]) {
                        seen[row][column] = true;
                        stack[n++] = {int16_t(row), int16_t(column)};
                    }
                }
        }
        if (look->solid) {
            int32_t ink = 0, lowRow = rows, highRow = -1, lowColumn = columns, highColumn = -1;
            for (int32_t row = 0; row < rows; ++row)
                for (int32_t column = 0; column < columns; ++column)
                    if (seen[row][column]) {
                        ++ink;
                        lowRow = std::min(lowRow, row);
                        highRow = std::max(highRow, row);
                        lowColumn = std::min(lowColumn, column);
                        highColumn = std::max(highColumn, column);
                    }
            const int32_t box = (highRow - lowRow + 1) * (highColumn - lowColumn + 1);
            if (kSolidThirds * box > 3 * ink)
                return false;
        }
        for (int32_t row = 0; row < rows && erase; ++row)
            for (int32_t column = 0; column < columns; ++column)
                if (seen[row][column])
                    RxClearPixel(raster, bottom + row, left + column);
        return true;
    }

    // Whether runs [from, to) of row y are free and apart and agree in length and spacing as a
    // dashed rule's dashes do.
    bool Regular(int32_t from, int32_t to, int32_t y, int32_t &length, int32_t &period) {
        const int32_t n = to - from;
        int32_t free = 0;
        for (int32_t k = from; k < to; ++k)
            free += Free(runs[k], y) && Apart(runs[k], y);
        if (8 * free < kRegularEighths * n)
            return false;
        int32_t lengths[kLongestDash + 1] = {};
        int32_t periods[kLongestDash + kLongestGap + 1] = {};
        for (int32_t k = from; k < to; ++k) {
            ++lengths[runs[k].end - runs[k].first];
            if (k + 1 < to)
                ++periods[runs[k + 1].first - runs[k].first];
        }
        // The most dashes within the slack of one length, and of one spacing, and the commonest
        // length or spacing among them.
        auto most = [this](const int32_t *counts, int32_t size, int32_t &value) {
            int32_t best = 0;
            for (int32_t c = 0; c < size; ++c) {
                int32_t within = 0;
                for (int32_t d = std::max(c - slack, 0); d <= std::min(c + slack, size - 1); ++d)
                    within += counts[d];
                if (within > best) {
                    best = within;
                    value = c;
                }
            }
            const int32_t from = std::max(value - slack, 0);
            value = int32_t(
                std::max_element(counts + from, counts + std::min(value + slack, size - 1) + 1) -
                counts);
            return best;
        };
        return 8 * most(lengths, kLongestDash + 1, length) >= kRegularEighths * n &&
               8 * most(periods, kLongestDash + kLongestGap + 1, period) >=
                   kRegularEighths * (n - 1);
    }

    // The ink of column x through row y: rows [low, high], followed until it is `tallest` + 1
    // rows tall.
    void ColumnThrough(int32_t x, int32_t y, int32_t tallest, int32_t &low, int32_t &high) const {
        low = high = y;
        while (high - low < tallest && RxInkAt(raster, low - 1, x))
            --low;
        while (high - low < tallest && RxInkAt(raster, high + 1, x))
            ++high;
    }

    // Counts the columns of run r on row y by the height of their ink in `heights` (tallest + 1
    // for taller ones).
    void MeasureDash(const Run &r, int32_t y, int32_t *heights) const {
        for (int32_t x = r.first; x < r.end; ++x) {
            int32_t low = 0, high = 0;
            ColumnThrough(x, y, tallest, low, high);
            ++heights[high - low + 1];
        }
    }

    // Takes the ink of box columns [first, end), the rows of a dash's rough columns from row
    // `low` on.
    void Keep(DashBox &box, int32_t first, int32_t end, int32_t low) const {
        box.first = first;
        box.end = end;
        box.low = low;
        box.rows = 2 * apart + 2;
        for (int32_t x = first; x < end; ++x) {
            uint32_t ink = 0;
            for (int32_t k = 0; k < box.rows; ++k)
                ink |= RxInkAt(raster, low + k, x) ? 1u << k : 0u;
            box.ink[x - first] = ink;
        }
    }

    // Gives back, outside the dash's own rows (the rule's rows [ownLow, ownHigh] and the rows
    // most of the box's columns held), every pixel of the box that was ink and touches ink
    // still on the page (RxTouchesInk), again and again until none does: the strokes of letters
    // lying along the dash or standing on it, which hang together with what is left of them,
    // while the dash's rough edges stay cleared.
    void GiveBack(const DashBox &box, int32_t ownLow, int32_t ownHigh) {
        uint32_t own = 0;
        for (int32_t k = 0; k < box.rows; ++k) {
            const int32_t row = box.low + k;
            int32_t held = 0;
            for (int32_t x = box.first; x < box.end; ++x)
                held += box.ink[x - box.first] >> k & 1;
            if ((row >= ownLow && row <= ownHigh) || 2 * held > box.end - box.first)
                own |= 1u << k;
        }
        for (bool changed = true; changed;) {
            changed = false;
            for (int32_t x = box.first; x < box.end; ++x)
                for (uint32_t left = box.ink[x - box.first] & ~own; left != 0; left &= left - 1) {
                    const int32_t row = box.low + __builtin_ctz(left);
                    if (!RxTestPixel(raster, row, x) && RxTouchesInk(raster, row, x)) {
                        RxSetPixel(raster, row, x);
                        changed = true;
                    }
                }
        }
    }

    // Clears the dash of run r on row y, of a rule `thickness` rows thick: a dash apart from
    // other ink goes whole, rough edges and all, and of a dash joined to other ink the columns
    // whose ink is at most `thickness` rows tall (a stroke crossing the dash is taller), but for
    // what of them hangs together with ink left beside the rule's rows.
    void EraseDash(const Run &r, int32_t y, int32_t thickness) {
        if (Apart(r, y, true))
            return;
        DashBox box;
        Keep(box, r.first, r.end, y - apart);
        for (int32_t x = r.first; x < r.end; ++x) {
            int32_t low = 0, high = 0;
            ColumnThrough(x, y, thickness, low, high);
            for (int32_t row = low; high - low < thickness && row <= high; ++row)
                RxClearPixel(raster, row, x);
        }
        GiveBack(box, y, y + thickness - 1);
    }

    // Whether column x has ink in rows [low, high].
    bool InkIn(int32_t x, int32_t low, int32_t high) const {
        for (int32_t row = std::max(low, 0); row <= std::min(high, raster->height - 1); ++row)
            if (RxTestPixel(raster, row, x))
                return true;
        return false;
    }

    // Follows the rule beyond its last dash (step 1) or its first (step -1), where letters
    // standing on it or crossing it broke the chain: a dash is looked for at each period on, in
    // the rule's band (a row either side of its dashes), and its columns are cleared through the
    // band. A stroke that crosses the band (its ink leaves the band on both sides, within
    // kCrossAside columns) keeps its columns and kKeepBeside on either side of them; a stroke
    // that only stands on the band, or hangs from it, keeps the part of its end that reaches
    // into the band (RxRoundedEnd). Of a rule of dots (without `underStrokes`) only dots apart
    // from other ink go, and the following stops at the first ink that is not such a dot. The
    // following stops after four periods without a dash.
    void Extend(RxDashedRule &rule, int32_t last, int32_t length, double period, int32_t step,
                bool underStrokes) {
        const int32_t low = rule.row - 1, high = rule.row + rule.thickness;
        // Per column of a dash and the columns about it: whether ink leaves the band upwards
        // (bit 0) and downwards (bit 1), and then the band's rows kept (bit k for row low + k).
        constexpr int32_t kAside = kKeepBeside + kCrossAside;
        uint8_t leaves[kLongestDash + 4 * kAside + 1];
        uint16_t kept[kLongestDash + 2 * kKeepBeside + 1];
        static_assert(kLargestScale * kTallest + 2 <= 16, "the band's rows fit the marks");
        for (int32_t misses = 0, n = 1; misses < 4; ++n) {
            const int32_t at = last + step * int32_t(period * n + 0.5);
            const int32_t from = std::max(at - kKeepBeside, 0);
            const int32_t to = std::min(at + length + kKeepBeside, raster->width);
            if (from >= to)
                break;
            int32_t ink = 0;
            for (int32_t x = from; x < to; ++x)
                ink += InkIn(x, low, high);
            if (2 * ink < length) {
                ++misses;
                continue;
            }
            misses = 0;
            if (!underStrokes) {
                // Dots are followed while each is a dot apart from other ink, and go whole; ink
                // that is not (the foot of a serif, a letter of the text the rule leads to)
                // ends the rule.
                Run dot = {from, from};
                while (dot.first < to && !RxInkAt(raster, rule.row, dot.first))
                    ++dot.first;
                while (RxInkAt(raster, rule.row, dot.first - 1))
                    --dot.first;
                dot.end = dot.first;
                while (RxInkAt(raster, rule.row, dot.end))
                    ++dot.end;
                if (dot.first >= to || dot.end - dot.first > length + slack ||
                    !Apart(dot, rule.row, true))
                    break;
                rule.first = std::min(rule.first, dot.first);
                rule.last = std::max(rule.last, dot.end - 1);
                continue;
            }
            DashBox box;
            Keep(box, from, to, low);
            auto leaving = [&](int32_t x) -> uint8_t & { return leaves[x - from + kAside]; };
            for (int32_t x = from - kAside; x < to + kAside; ++x)
                leaving(x) = x < 0 || x >= raster->width
                                 ? 0
                                 : uint8_t((InkIn(x, high + 1, high + 1) ? 1 : 0) |
                                           (InkIn(x, low - 1, low - 1) ? 2 : 0));
            // Whether a stroke crosses the band at column x: it leaves on one side there and on
            // the other near it.
            auto crosses = [&](int32_t x) {
                if (leaving(x) == 0)
                    return false;
                for (int32_t d = -kCrossAside; d <= kCrossAside; ++d)
                    if ((leaving(x) | leaving(x + d)) == 3)
                        return true;
                return false;
            };
            std::fill_n(kept, to - from, uint16_t(0));
            for (int32_t x = from; x < to; ++x)
                for (int32_t d = -kKeepBeside; d <= kKeepBeside; ++d)
                    if (crosses(x + d))
                        kept[x - from] = uint16_t(~0u);
            // The ends of strokes standing on the band or hanging from it.
            for (int32_t side : {1, 2}) {
                const int32_t edge = side == 1 ? high + 1 : low - 1, out = side == 1 ? 1 : -1;
                if (edge + out < 0 || edge + out >= raster->height)
                    continue;
                for (int32_t x = from; x < to; ++x) {
                    if (leaving(x) != side || kept[x - from] != 0)
                        continue;
                    int32_t end = x;
                    while (end + 1 < to && leaving(end + 1) == side && kept[end + 1 - from] == 0)
                        ++end;
                    RxRoundedEnd(raster, edge, out, x, end, kEndNarrowest, high - low + 1,
                                 [&](int32_t depth, int32_t first, int32_t last) {
                                     const int32_t row = edge - out * depth - low;
                                     for (int32_t c = std::max(first, from);
                                          c <= std::min(last, to - 1); ++c)
                                         kept[c - from] |= uint16_t(1u << row);
                                 });
                    x = end;
                }
            }
            // Where a stroke stands on the dash, only the dash's own rows go: those that most of
            // its columns clear of strokes hold, or the rule's.
            int32_t inRow[kLargestScale * kTallest + 2] = {}, unstroked = 0;
            for (int32_t x = from; x < to; ++x) {
                if (leaving(x) != 0 || !InkIn(x, low, high))
                    continue;
                ++unstroked;
                for (int32_t row = std::max(low, 0); row <= std::min(high, raster->height - 1);
                     ++row)
                    inRow[row - low] += RxTestPixel(raster, row, x);
            }
            uint16_t own = 0;
            for (int32_t k = 0; k <= high - low; ++k)
                own |= uint16_t(2 * inRow[k] > unstroked ? 1u << k : 0u);
            if (own == 0)
                own = uint16_t(((1u << rule.thickness) - 1) << 1);
            for (int32_t x = from; x < to; ++x) {
                const uint16_t rows = leaving(x) == 0 ? uint16_t(~0u) : own;
                for (int32_t row = std::max(low, 0); row <= std::min(high, raster->height - 1);
                     ++row)
                    if ((kept[x - from] >> (row - low) & 1) == 0 && (rows >> (row - low) & 1) != 0)
                        RxClearPixel(raster, row, x);
            }
            GiveBack(box, rule.row, rule.row + rule.thickness - 1);
            rule.first = std::min(rule.first, from);
            rule.last = std::max(rule.last, to - 1);
        }
    }

    // Finds and clears the dashed rules of row y. 0, or 1 when memory runs out.
    int ScanRow(int32_t y) {
        if (CollectRuns(y) != 0)
            return 1;
        for (int32_t k = 0; k < runCount;) {
            // The chain of dashes from run k on, or else of dots, long enough for a rule.
            int32_t end = k + 1;
            const Mark *chain = nullptr;
            for (int32_t m = 0; m < look->markCount; ++m) {
                const Mark &mark = look->marks[m];
                int32_t e = k;
                while (e < runCount && runs[e].end - runs[e].first >= mark.shortest &&
                       runs[e].end - runs[e].first <= mark.longest &&
                       (e == k || (runs[e].first - runs[e - 1].end >= kShortestGap &&
                                   runs[e].first - runs[e - 1].end <= kLongestGap)))
                    ++e;
                end = std::max(end, e);
                if (e - k >= mark.fewest) {
                    chain = &mark;
                    break;
                }
            }
            int32_t length = 0, period = 0;
            int32_t heights[kLargestScale * kTallest + 2] = {};
            if (chain && Regular(k, end, y, length, period))
                for (int32_t d = k; d < end; ++d)
                    MeasureDash(runs[d], y, heights);
            // Most columns of a rule's dashes are flat; dots, periods and letters are taller.
            if (2 * std::accumulate(heights + 1, heights + tallest + 1, 0) >
                std::accumulate(heights + 1, heights + tallest + 2, 0)) {
                // The rule is as thick as most of its dashes' columns: a letter that touches a
                // dash makes some taller, and rough edges some a row or two.
                const auto thickness =
                    int32_t(std::max_element(heights + 1, heights + tallest + 1) - heights);
                // Dots too small to tell from the letters standing on them, or from the feet of
                // serifs beside them, go only where they are apart from other ink.
                for (int32_t d = k; d < end; ++d)
                    if (chain->dashes)
                        EraseDash(runs[d], y, thickness);
                    else
                        Apart(runs[d], y, true);
                RxDashedRule rule = {runs[k].first, runs[end - 1].end - 1, y, thickness, apart};
                // The spacing measured over the whole chain, to follow it far.
                const double spacing =
                    double(runs[end - 1].first - runs[k].first) / double(end - 1 - k);
                Extend(rule, runs[end - 1].first, length, spacing, 1, chain->dashes);
                Extend(rule, runs[k].first, length, spacing, -1, chain->dashes);
                if (RxReserve(rules->rules, rules->count, rules->capacity, 1, 16) != 0)
                    return 1;
                rules->rules[rules->count++] = rule;
            }
            k = end;
        }
        return 0;
    }
};

} // namespace

int RxFindDashedRules(RxRaster *raster, RxDashedRules *rules) {
    rules->count = 0;
    Finder finder = {raster, rules, nullptr, 0, 0, nullptr, 0, 0, 0, 0};
    int rc = 0;
    for (const Look &look : kLooks) {
        finder.Begin(look);
        for (int32_t y = finder.clear; rc == 0 && y + finder.clear < raster->height; ++y)
            if (finder.EnoughThinInk(y))
                rc = finder.ScanRow(y);
    }
    RxFree(finder.runs);
    return rc;
}

void RxMarkDashedRows(const RxDashedRules *rules, uint8_t *changed, int32_t rows) {
    for (int32_t i = 0; i < rules->count; ++i) {
        const int32_t row = rules->rules[i].row;
        const int32_t reach = rules->rules[i].reach;
        for (int32_t r = std::max(row - reach, 0); r <= std::min(row + reach, rows - 1); ++r)
            changed[r] = 1;
    }
}

void RxReleaseDashedRules(RxDashedRules *rules) {
    RxFree(rules->rules);
    *rules = {};
}
