// Internal records and operations of the engine, one section per stage.
//
// Everything here stays inside the shared library; only the five exports of rulox.h are
// visible. Pixel layout everywhere: one bit per pixel, leftmost pixel in bit 0x80, rows of
// `stride` bytes (a multiple of 4), row 0 the bottom row of the page.
#ifndef RULOX_RX_INTERNAL_H
#define RULOX_RX_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rulox.h"

// ---- Heap (alloc.cpp) -------------------------------------------------------------------

// Every engine allocation goes through these: zero-filled blocks from the ordinary heap, or,
// for a block its caller writes whole before reading it, a block left as it comes.
void *RxAlloc(size_t bytes);
void *RxAllocUnfilled(size_t bytes);
void RxFree(void *block);
template <typename T> T *RxNew() {
    return static_cast<T *>(RxAlloc(sizeof(T)));
}
// Room in `items` (from RxAlloc, `count` of `capacity` records in use) for `more` records beyond
// `count`: the block at least doubles, to no fewer than `least` records. 0, or 1 when memory
// runs out or the block would pass 2 GiB; the records stay as they were.
template <typename T>
int RxReserve(T *&items, int32_t count, int32_t &capacity, int32_t more, int32_t least) {
    if (int64_t(count) + more <= capacity)
        return 0;
    int64_t grown = capacity < least ? least : int64_t(capacity) * 2;
    grown = grown < int64_t(count) + more ? int64_t(count) + more : grown;
    if (grown > INT32_MAX / int64_t(sizeof(T)))
        return 1;
    auto *block = static_cast<T *>(RxAlloc(size_t(grown) * sizeof(T)));
    if (block == nullptr)
        return 1;
    if (count > 0)
        std::memcpy(block, items, size_t(count) * sizeof(T));
    RxFree(items);
    items = block;
    capacity = int32_t(grown);
    return 0;
}
// A movable global memory block, contents left as they come, through the same door: counted by
// the test hooks. RxReleaseGlobal frees one the engine still holds; RxHandOverGlobal tells the
// door that one now belongs to the caller.
HGLOBAL RxAllocGlobal(size_t bytes);
void RxReleaseGlobal(HGLOBAL block);
void RxHandOverGlobal(HGLOBAL block);

// Test hook: the n-th allocation through the door from now on, on the calling thread, fails
// (counting from 1); 0 switches it off.
// RxTestFailAllocPending tells whether that allocation has not happened yet.
void RxTestFailAllocAt(long n);
bool RxTestFailAllocPending();
// Test hook: when set, called with every block the door hands out on the calling thread and its
// size in bytes, and with every block given back there and 0.
using RxAllocWatch = void (*)(void *block, size_t bytes);
void RxTestWatchAlloc(RxAllocWatch watch);

// Eight bytes from `at` as one word, in memory order: zero exactly when all eight are.
inline uint64_t RxLoad64(const uint8_t *at) {
    uint64_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// ---- Bitmaps and DIB exchange (bitmap.cpp) -----------------------------------------------

// A block of rows kept for reuse between the two turns of a run.
struct RxRows {
    uint8_t *bits;
    uint32_t size;
};

struct RxBitmap {
    int32_t height;
    int32_t width;
    int32_t stride;
    int32_t inkFirst; // 1 when bit value 0 is ink (palette entry 0 black)
    uint32_t size;    // stride * height
    uint8_t *bits;
    HGLOBAL dib; // when set, bits lie in this block, locked, past its DIB header and palette
};

struct RxRaster {
    uint8_t *bits; // 1 = ink
    uint32_t size;
    int32_t width;
    int32_t height;
    int32_t stride;
};

// Bytes per row of a one-bit page: 4 * ceil(width / 32).
inline int32_t RxStride(int32_t width) {
    return static_cast<int32_t>(((int64_t(width) + 31) >> 3) & ~int64_t(3));
}

int RxCreateBitmap(int32_t height, int32_t width, int32_t stride, int32_t inkFirst,
                   RxBitmap *bitmap);
void RxDestroyBitmap(RxBitmap *bitmap);
RxBitmap *RxBitmapFromDib(HGLOBAL dib);
// Makes `result` a page of width x height whose rows lie in a new result block (a packed DIB,
// ink as 1 bits), header and palette written, rows not: the caller writes every row byte.
// Returns 0, or 1 with `result` unchanged when the block cannot be allocated.
int RxMakeResultDib(int32_t width, int32_t height, RxBitmap *result);
// Whether `block` holds a DIB in the form of a result block: the header and palette that
// RxMakeResultDib writes, followed by exactly the rows they declare. Reads only the header.
bool RxIsResultDib(HGLOBAL block);
// The bitmap as a packed DIB: a bitmap made by RxMakeResultDib gives up its block (unlocked;
// the bitmap keeps no rows); any other is copied into a new block. Null when out of memory.
HGLOBAL RxDibFromBitmap(RxBitmap *bitmap);
// The working raster takes the bitmap's rows (the bitmap keeps its geometry and no rows) and
// turns them to ink as 1 bits.
void RxMakeRaster(RxBitmap *bitmap, RxRaster *raster);

// ---- Context (context.cpp) ---------------------------------------------------------------

// The lines a run removed, in page coordinates (see RX_GetRemovedLines).
struct RxLineReport {
    RxLineInfo *lines;
    int32_t count;
    int32_t capacity;
};

struct RxContext {
    RxBitmap *sourceBitmap;
    RxBitmap *resultBitmap;
    HGLOBAL resultHandle;
    RxLineReport report; // filled by RX_RunWithOptions only
};

// ---- Pass driver and pass state (passes.cpp) --------------------------------------------

struct RxParams {
    int32_t maxRunHeight;
    int32_t minLongCells;
    int32_t contextBytes;
    int32_t joinReach;
    int32_t cellThreshold;
    int32_t keepShort;
};

extern const RxParams kRxParams;
constexpr uint8_t kRxEraseMask = 0x1f;

enum RxLineKind : int32_t {
    RX_LINE_SOLID = 1,
    RX_LINE_BROKEN = 2,
    RX_LINE_SHORT = 8,
    RX_LINE_COMPOUND = 16,
};

struct RxLine {
    int32_t xStart;
    int32_t yStart;
    int32_t xEnd;
    int32_t yEnd;
    int32_t length;
    int32_t lengthSum;
    int32_t thickness;
    int32_t inkPercent;
    int32_t kind;
    RxLine *members;
    RxLine *next;
};

struct RxCellMap {
    uint8_t *bits;
    int32_t size;
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t rows;
};

// The pass state of one run: made empty by the run, filled and read by its passes, and
// released before the run returns; nothing of it is shared between runs.
struct RxPassState {
    RxLine *lines;
    RxCellMap *edgeMap;
    RxCellMap *startEdgeMap;
};

// What a run with options adds to each pass; see enhanced.cpp. None for a plain run.
struct RxPassHooks;

int RxRunPasses(RxBitmap *source, RxBitmap *result, int directions, RxPassHooks *hooks = nullptr);
int RxFindLines(RxPassState *state, const RxRaster *raster);
void RxReleasePassState(RxPassState *state);

// ---- Rotation (rotate.cpp) -----------------------------------------------------------------

int RxRotate(RxRaster *raster, double degrees);
int RxRotateReusing(RxRaster *raster, double degrees, RxRows *spare);
// Contract: `turned` is `original` turned by 90 degrees, changed since in the turned rows flagged
// in `changed` only (one flag per turned row). Makes `original` what turning `turned` back by
// 270 degrees would make it, pad bits blank, turning back only the byte columns of flagged rows.
void RxTurnBackChangedRows(const RxRaster *turned, const uint8_t *changed, RxRaster *original);

// ---- Maps (maps.cpp) -----------------------------------------------------------------------

enum RxEdgeKind { RX_EDGE_MAP = 0, RX_START_EDGE_MAP = 2 };

// A map's bits and geometry held by value, for inner loops: a store into the bits then does
// not make the compiler read the record's fields again.
struct RxMapView {
    uint8_t *bits;
    ptrdiff_t stride;
    int32_t rows;
    explicit RxMapView(RxCellMap *map) : bits(map->bits), stride(map->stride), rows(map->rows) {}
};

// Cell x of map row y: bit 0x80 >> (x mod 8) of byte x / 8. Callers stay inside the map: set
// bits never lie in the border rows or column 0, and every row has a spare empty bit past its
// last cell, so neighbours of a set bit can be read without bounds tests.
inline uint8_t RxCellMask(int32_t x) {
    return static_cast<uint8_t>(0x80 >> (x & 7));
}
// Pixel x of raster row `row` sits where cell x of a map row does. Callers stay inside the
// raster.
inline uint8_t *RxPixelByte(RxRaster *raster, int32_t row, int32_t x) {
    return raster->bits + ptrdiff_t(row) * raster->stride + (x >> 3);
}
inline const uint8_t *RxPixelByte(const RxRaster *raster, int32_t row, int32_t x) {
    return raster->bits + ptrdiff_t(row) * raster->stride + (x >> 3);
}
inline bool RxTestPixel(const RxRaster *raster, int32_t row, int32_t x) {
    return (*RxPixelByte(raster, row, x) & RxCellMask(x)) != 0;
}
// RxTestPixel for any row and column: white outside the raster.
inline bool RxInkAt(const RxRaster *raster, int32_t row, int32_t x) {
    return row >= 0 && row < raster->height && x >= 0 && x < raster->width &&
           RxTestPixel(raster, row, x);
}
// Whether ink touches the pixel from the row above or the row below it.
inline bool RxInkAboveOrBelow(const RxRaster *raster, int32_t row, int32_t x) {
    for (int32_t dy = -1; dy <= 1; dy += 2)
        for (int32_t dx = -1; dx <= 1; ++dx)
            if (RxInkAt(raster, row + dy, x + dx))
                return true;
    return false;
}
// Whether ink touches the pixel from the row above or below, or beside it in its row where that
// ink is itself touched from the row above or below: a join along a row alone does not carry on
// from pixel to pixel, as it would along a line that steps from row to row.
inline bool RxTouchesInk(const RxRaster *raster, int32_t row, int32_t x) {
    return RxInkAboveOrBelow(raster, row, x) ||
           (RxInkAt(raster, row, x - 1) && RxInkAboveOrBelow(raster, row, x - 1)) ||
           (RxInkAt(raster, row, x + 1) && RxInkAboveOrBelow(raster, row, x + 1));
}
inline void RxSetPixel(RxRaster *raster, int32_t row, int32_t x) {
    *RxPixelByte(raster, row, x) |= RxCellMask(x);
}
inline void RxClearPixel(RxRaster *raster, int32_t row, int32_t x) {
    *RxPixelByte(raster, row, x) &= static_cast<uint8_t>(~RxCellMask(x));
}
inline uint8_t *RxCellByte(const RxMapView &map, int32_t y, int32_t x) {
    return map.bits + ptrdiff_t(y) * map.stride + (x >> 3);
}
inline uint8_t *RxCellByte(RxCellMap *map, int32_t y, int32_t x) {
    return RxCellByte(RxMapView(map), y, x);
}
inline const uint8_t *RxCellByte(const RxCellMap *map, int32_t y, int32_t x) {
    return map->bits + ptrdiff_t(y) * map->stride + (x >> 3);
}
template <typename Map> bool RxTestCell(const Map &map, int32_t y, int32_t x) {
    return (*RxCellByte(map, y, x) & RxCellMask(x)) != 0;
}
template <typename Map> void RxClearCell(const Map &map, int32_t y, int32_t x) {
    *RxCellByte(map, y, x) &= static_cast<uint8_t>(~RxCellMask(x));
}
// Continues a path into `column`: y becomes the first of rows y - 1, y, y + 1 whose cell is
// set there. False, with y unchanged, when none is.
template <typename Map> bool RxFollowPath(const Map &map, int32_t &y, int32_t column) {
    for (int32_t dy = -1; dy <= 1; ++dy) {
        if (RxTestCell(map, y + dy, column)) {
            y += dy;
            return true;
        }
    }
    return false;
}

// Cells 8i to 8i + 63 of a map row of `bytes` bytes as one word, cell 8i in the top bit (bit
// 63 - c holds cell 8i + c); cells past the row read as 0.
inline uint64_t RxLoadCells(const uint8_t *row, int32_t bytes, int32_t i) {
    auto load = [row](int32_t at) {
        const uint64_t v = RxLoad64(row + at);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        return __builtin_bswap64(v);
#else
        return v;
#endif
    };
    if (i + 8 <= bytes)
        return load(i);
    if (bytes >= 8) // the row's last eight bytes, moved up to start at byte i
        return load(bytes - 8) << 8 * (i + 8 - bytes);
    uint64_t v = 0;
    for (int32_t b = 0; b < 8; ++b)
        v = v << 8 | (i + b < bytes ? row[i + b] : 0u);
    return v;
}
// Writes back a word read with RxLoadCells; cells past the row are not stored.
inline void RxStoreCells(uint8_t *row, int32_t bytes, int32_t i, uint64_t v) {
    if (i + 8 <= bytes) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        std::memcpy(row + i, &v, sizeof v);
        return;
    }
    for (int32_t b = 0; b < 8 && i + b < bytes; ++b)
        row[i + b] = static_cast<uint8_t>(v >> (56 - 8 * b));
}

// The number of columns from c on, at most `limit`, where `keep` holds: `keep` takes the
// cells of rows y - 1, y and y + 1 of `w` as words (column c in the top bit) and gives the
// columns where it holds as a word. Callers stay inside the map.
template <typename Keep>
int32_t RxColumnsFrom(const RxMapView &w, int32_t y, int32_t c, int32_t limit, Keep keep) {
    const int32_t bytes = static_cast<int32_t>(w.stride);
    const uint8_t *row = w.bits + y * w.stride;
    int32_t n = 0;
    while (n < limit) {
        const int32_t col = c + n;
        const int32_t i = col >> 3, shift = col & 7;
        const uint64_t held = keep(RxLoadCells(row - w.stride, bytes, i) << shift,
                                   RxLoadCells(row, bytes, i) << shift,
                                   RxLoadCells(row + w.stride, bytes, i) << shift);
        const int32_t run = ~held == 0 ? 64 : __builtin_clzll(~held);
        n += run < 64 - shift ? run : 64 - shift;
        if (run < 64 - shift)
            break;
    }
    return n < limit ? n : limit;
}

// Columns from c on, at most `limit`, where RxFollowPath leaves y as it is: the cell below is
// empty, and the cell in row y set or the one above empty too.
inline int32_t RxStayFrom(const RxMapView &w, int32_t y, int32_t c, int32_t limit) {
    return RxColumnsFrom(w, y, c, limit, [](uint64_t below, uint64_t same, uint64_t above) {
        return ~below & (same | ~above);
    });
}

// Follows a path along the start map from row y at cell `first` to cell `last`, as
// RxFollowPath steps it from each cell into the next, and calls visit(y, x, n) for each
// stretch of cells x to x + n - 1 on row y, at most one word of the map (n at most 64 - x mod 8).
template <typename Visit>
void RxWalkPath(const RxMapView &starts, int32_t y, int32_t first, int32_t last, Visit visit) {
    for (int32_t x = first; x <= last;) {
        const int32_t most = last - x < 63 - (x & 7) ? last - x : 63 - (x & 7);
        const int32_t n = 1 + RxStayFrom(starts, y, x + 1, most);
        visit(y, x, n);
        x += n;
        if (x <= last)
            RxFollowPath(starts, y, x);
    }
}

// The run of a row that holds pixels first and last, or where the row has no ink at one of
// them, the pixels from the other up to the ink (first and last are changed to it); ink(x)
// tells the row's pixels, white outside the raster. The run is followed at most `reach` pixels
// beyond first and beyond last: the callers judge ends that narrow or widen by a few pixels, and
// a run that goes on further is as good as endless to them (a row of a dense pattern would
// otherwise be walked across the page for every end standing on it).
template <typename Ink> void RxWidenRun(Ink ink, int32_t &first, int32_t &last, int32_t reach) {
    const int32_t a = first, b = last;
    if (ink(first))
        while (first > a - reach && ink(first - 1))
            --first;
    else
        while (first < b && !ink(first))
            ++first;
    if (ink(last))
        while (last < b + reach && ink(last + 1))
            ++last;
    else
        while (last > a && !ink(last))
            --last;
}

// The end of a stroke that stands on a band and reaches into it: [first, last] is the end's run
// on `row`, the row just outside the band, and `out` (1 or -1) the way from the band to the
// stroke. Where the stroke narrows towards the band (a rounded end, the bottom of a bowl), the
// end goes on into the band narrowing as it does from row + out to `row`, by a pixel a side at
// least, while it is at least `narrowest` wide, for at most `deepest` rows: calls
// cover(depth, first, last) for each of those rows, `depth` rows into the band. A square end,
// such as printed letters have, stops at the band. `row + out` must be a row of the raster.
template <typename Cover>
void RxRoundedEnd(const RxRaster *raster, int32_t row, int32_t out, int32_t first, int32_t last,
                  int32_t narrowest, int32_t deepest, Cover cover) {
    // An end that widens by more than its own width away from the band covers nothing in it.
    int32_t wideFirst = first, wideLast = last;
    RxWidenRun([raster, row, out](int32_t x) { return RxInkAt(raster, row + out, x); }, wideFirst,
               wideLast, last - first + 2);
    int32_t left = first - wideFirst, right = last - wideLast;
    if (left == 0 && right == 0)
        return; // a square end
    left = left > 1 ? left : 1;
    right = right < -1 ? right : -1;
    for (int32_t depth = 1; depth <= deepest; ++depth) {
        first += left;
        last += right;
        if (last - first + 1 < narrowest)
            return;
        cover(depth, first, last);
    }
}

// Calls visit(segment) for each traced segment along which a line is erased: its members when
// it was joined from pieces, else the line itself.
template <typename Visit> void RxForEachSegment(const RxLine *line, Visit visit) {
    if (line->members == nullptr) {
        visit(line);
        return;
    }
    for (const RxLine *s = line->members; s != nullptr; s = s->next)
        visit(s);
}

// The words read by RxLoadCells, from byte `base` of a row of `bytes` bytes on, that hold a set
// cell: bit b for the word at byte base + 8b, for up to 64 words. Made without a branch per
// word, so that a scan of a row goes straight to its words with cells.
inline uint64_t RxWordsWithCells(const uint8_t *row, int32_t bytes, int32_t base) {
    uint64_t words = 0;
    for (int32_t b = 0; b < 64 && base + 8 * b < bytes; ++b)
        words |= uint64_t(RxLoadCells(row, bytes, base + 8 * b) != 0) << b;
    return words;
}

// Calls visit(y, x) for every cell of `map` that is set when the sweep reaches it, rows from 0
// upward and columns left to right, until a visit returns false; false then. Visits only ever
// clear cells, so the sweep goes 64 cells at a time: it reads a word of the row again after
// each visit, and a word found empty stays empty.
template <typename Visit> bool RxSweepSetCells(const RxCellMap *map, Visit visit) {
    const int32_t bytes = map->stride;
    for (int32_t y = 0; y < map->rows; ++y) {
        const uint8_t *row = map->bits + size_t(y) * size_t(bytes);
        for (int32_t base = 0; base < bytes; base += 8 * 64) {
            for (uint64_t words = RxWordsWithCells(row, bytes, base); words != 0;
                 words &= words - 1) {
                const int32_t i = base + 8 * __builtin_ctzll(words);
                // The set cells of the word from cell c on.
                for (uint64_t left = RxLoadCells(row, bytes, i); left != 0;) {
                    const int32_t c = __builtin_clzll(left); // the first of them
                    if (!visit(y, 8 * i + c))
                        return false;
                    if (c == 63)
                        break;
                    left = RxLoadCells(row, bytes, i) & (~uint64_t(0) >> (c + 1));
                }
            }
        }
    }
    return true;
}

RxCellMap *RxBuildCellMap(const RxRaster *raster, int threshold);
void RxClearBorder(RxCellMap *map);
RxCellMap *RxBuildEdgeMap(const RxCellMap *cellMap, int kind);
void RxDestroyCellMap(RxCellMap *map);
// Number of 1 bits of each byte value, for ink counts.
struct RxBitCounts {
    uint8_t count[256];
};
RxBitCounts *RxMakeBitCounts();

// ---- Tracing (trace.cpp), merging (merge.cpp), erasure (erase.cpp) -------------------------

int RxTraceLines(RxPassState *state, const RxRaster *raster);
// Thinning, the first step of tracing: drops from `edges` and from `work` (a copy of `edges`)
// every run of full cells without a neighbouring edge at its side and every run taller than
// the thickness limit, and leaves in `work` the opening edges of the kept runs only. The maps
// are edge maps built from a cell map with a cleared border: their bottom and top rows and
// their first column are empty.
void RxThinEdges(RxCellMap *edges, RxCellMap *work);
// What the measurements of one traced segment add up to. 64-bit: across a page hundreds of
// millions of pixels wide, a line's ink passes 2^31.
struct RxSegmentSums {
    int64_t heights; // run heights, in rows
    int64_t ink;     // ink pixels of the measured raster bytes
};
// The record of a traced segment of cells leftBound + 1 to rightBound - 1 whose left end lies
// on row yl and right end on row yr: long (kind solid or broken) or short (kind short).
// None when memory runs out.
RxLine *RxMakeSegmentRecord(int32_t leftBound, int32_t yl, int32_t rightBound, int32_t yr,
                            const RxSegmentSums &sums, bool longSegment);
void RxMergeSegments(RxPassState *state);
void RxEraseLines(const RxPassState *state, RxRaster *raster);
void RxEraseLine(const RxPassState *state, RxRaster *raster, const RxLine *segment);
// The rows from `low` to `high` that the path of an erasable line passes through as its
// erasure follows it along the start edge map, the members of a joined line taken together, and
// the largest thickness among them.
void RxLinePathRows(const RxPassState *state, const RxLine *line, int32_t &low, int32_t &high,
                    int32_t &thickness);
// Sets changed[row] to 1, in a raster of `rows` rows, for the rows of each erasable line of the
// pass state from `below` rows (and, with thicknessBelow, its thickness more) under the lowest
// row of its path to `above` rows over its highest plus its thickness; leaves the other flags
// as they are.
void RxMarkPathRows(const RxPassState *state, uint8_t *changed, int32_t rows, int32_t below,
                    int32_t above, bool thicknessBelow);
// RxMarkPathRows for every row that RxEraseLines may change with the pass state's lines.
void RxMarkErasedRows(const RxPassState *state, uint8_t *changed, int32_t rows);

// ---- Thick rules (thick.cpp) ------------------------------------------------------------------

// A thick rule needs this many rows ink together (one more than the tracing's tallest run),
// is at most kRxThickMaxThickness rows thick, and at least kRxThickMinLength pixels and
// kRxThickLengthPerRow times its thickness long.
constexpr int32_t kRxThickCore = 11;
constexpr int32_t kRxThickMaxThickness = 40;
constexpr int32_t kRxThickMinLength = 120;
constexpr int32_t kRxThickLengthPerRow = 6;

// A thick rule on a raster: columns [first, last], its band the rows [low, high].
struct RxThickRule {
    int32_t first, last;
    int32_t low, high;
};
struct RxThickRules {
    RxThickRule *rules;
    int32_t count;
    int32_t capacity;
};
// Appends `rule`; 0, or 1 when memory runs out.
inline int RxAppendThickRule(RxThickRules *rules, const RxThickRule &rule) {
    if (RxReserve(rules->rules, rules->count, rules->capacity, 1, 8) != 0)
        return 1;
    rules->rules[rules->count++] = rule;
    return 0;
}
// Finds the thick rules of the raster as it stands (replacing what `rules` held). 0, or 1 when
// memory runs out.
int RxFindThickRules(const RxRaster *raster, RxThickRules *rules);
// Clears each rule's band where no stroke crosses it: a column whose ink runs on beyond both
// sides of the band stays, and so does the ink between a stroke meeting the band on one side
// and one on the other side whose slopes lead each to the other; a column that runs on beyond
// one side loses the band's rows only. 0, or 1 when memory runs out (the raster may then have
// lost some rules and not others).
int RxEraseThickRules(const RxThickRules *rules, RxRaster *raster);
// Sets changed[row] to 1 for every row RxEraseThickRules may change.
void RxMarkThickRows(const RxThickRules *rules, uint8_t *changed, int32_t rows);
void RxReleaseThickRules(RxThickRules *rules);
// Appends the rules, found on `raster` (turned a quarter when `direction` is RX_VERTICAL), to
// `report` as RxReportLines does. 0, or 1 when memory runs out.
int RxReportThickRules(RxLineReport *report, const RxThickRules *rules, const RxRaster *raster,
                       int direction);

// ---- Noisy rules (noisy.cpp) ------------------------------------------------------------------

// A noisy rule runs at least kRxNoisyMinLength pixels, as thick rules do, once gaps of up to
// kRxNoisyGap pixels (bites out of a ragged rule, dropouts of a fax's scanning) are closed; its
// core is thinner than a thick rule's.
constexpr int32_t kRxNoisyMinLength = kRxThickMinLength;
constexpr int32_t kRxNoisyGap = 6;
constexpr int32_t kRxNoisyMaxCore = kRxThickCore - 1;
// Noisy rules: cores[i] is a rule's rows that are mostly ink, bands[i] the same rule with its
// ragged fringe.
struct RxNoisyRules {
    RxThickRules cores;
    RxThickRules bands;
};
// Finds the noisy rules of the raster as it stands, before the pass's erasure (replacing what
// `rules` held). 0, or 1 when memory runs out.
int RxFindNoisyRules(const RxRaster *raster, RxNoisyRules *rules);
// Clears the narrow bumps of each rule's fringe that end within it, then its core in the
// columns where no ink touches it from above or below.
void RxEraseNoisyRules(const RxNoisyRules *rules, RxRaster *raster);
void RxReleaseNoisyRules(RxNoisyRules *rules);

// ---- Short dashed rules (dashes.cpp) --------------------------------------------------------

// A dashed rule on a raster: its dashes lie in columns [first, last], through row `row` (the
// lowest row of the first dash found), at most `thickness` rows thick; the finder may have
// changed rows up to `reach` from `row`.
struct RxDashedRule {
    int32_t first, last;
    int32_t row;
    int32_t thickness;
    int32_t reach;
};
struct RxDashedRules {
    RxDashedRule *rules;
    int32_t count;
    int32_t capacity;
};
// Finds the dashed rules of short dashes on the raster as it stands and clears their dashes but
// where strokes cross them (replacing what `rules` held). 0, or 1 when memory runs out (the
// raster may then have lost some of them).
int RxFindDashedRules(RxRaster *raster, RxDashedRules *rules);
// Sets changed[row] to 1 for every row RxFindDashedRules changed.
void RxMarkDashedRows(const RxDashedRules *rules, uint8_t *changed, int32_t rows);
void RxReleaseDashedRules(RxDashedRules *rules);
// Appends the rules, found on `raster` (turned a quarter when `direction` is RX_VERTICAL), to
// `report` as joined lines. 0, or 1 when memory runs out.
int RxReportDashedRules(RxLineReport *report, const RxDashedRules *rules, const RxRaster *raster,
                        int direction);

// ---- Runs with options (enhanced.cpp, report.cpp, repair.cpp, dash_ends.cpp, edges.cpp) -------

// The driver of RX_RunWithOptions: RxRunPasses with the option `flags` (RX_REPAIR_CROSSINGS,
// RX_EDGE_RULES), filling `report` with the lines removed. With flags 0 the result equals that
// of RxRunPasses. Returns 0, or 1 when memory runs out.
int RxRunWithOptions(RxBitmap *source, RxBitmap *result, int directions, int flags,
                     RxLineReport *report);
// Called by the pass driver around each erasure when hooks are given; 0 or 1 (no memory).
int RxPassDetected(RxPassHooks *hooks, const RxPassState *state, const RxRaster *raster,
                   int direction);
int RxPassErased(RxPassHooks *hooks, RxPassState *state, RxRaster *raster);
// Sets changed[row] to 1 for every row of the raster of `rows` rows that the erasure and the
// hooks, if any, may have changed in the pass just made.
void RxMarkChangedRows(const RxPassHooks *hooks, const RxPassState *state, uint8_t *changed,
                       int32_t rows);

// Appends the lines of the pass state's line list, found on `raster` (turned a quarter when
// `direction` is RX_VERTICAL) and not yet erased, to `report` in the coordinates of the page
// the raster was made from. Returns 0, or 1 when memory runs out.
int RxReportLines(RxLineReport *report, const RxPassState *state, const RxRaster *raster,
                  int direction);
// Moves every point by (-left, -top), keeps it inside width x height, and sorts the records:
// horizontal lines top to bottom, then vertical lines left to right.
void RxFinishReport(RxLineReport *report, int32_t left, int32_t top, int32_t width, int32_t height);
void RxClearReport(RxLineReport *report);

// The raster as it was before an erasure: for each raster row, where its bytes were. The rows
// the erasure, the repair and the dash ends may change are copied (into `copies`); every other
// row is the raster's own, which stays as it was.
struct RxKeptRows {
    const uint8_t **rows;
    uint8_t *copies;
};
// Whether pixel x of `row` was ink; rows and columns outside the raster count as white.
inline bool RxWasInk(const RxKeptRows &before, const RxRaster *raster, int32_t row, int32_t x) {
    return row >= 0 && row < raster->height && x >= 0 && x < raster->width &&
           (before.rows[row][x >> 3] & RxCellMask(x)) != 0;
}
// Contract: `before` is empty. Fills it with the rows of the raster that the erasure of the pass
// state's lines, RxRepairCrossings and RxEraseDashEnds may change, and points its other rows at
// the raster. Returns 0, or 1, with `before` empty, when memory runs out. Release it with
// RxReleaseKeptRows.
int RxKeepBeforeErasure(const RxPassState *state, const RxRaster *raster, RxKeptRows *before);
// Sets changed[row] to 1 for every row of a raster of `rows` rows that the erasure of the pass
// state's lines, RxRepairCrossings and RxEraseDashEnds may change (the rows RxKeepBeforeErasure
// keeps); leaves the other flags as they are.
void RxMarkRepairRows(const RxPassState *state, uint8_t *changed, int32_t rows);
void RxReleaseKeptRows(RxKeptRows *before);
// Crossing repair after the erasure of the pass state's lines: gives back, from `before`, the
// ink of strokes that cross a line or end on it. Returns 0, or 1 when memory runs out.
int RxRepairCrossings(const RxPassState *state, RxRaster *raster, const RxKeptRows &before);
// After the erasure of the pass state's lines, before their repair: gives back whole each line
// whose erasure cut into the side of a wider stroke along most of its length, and takes it out of
// the pass's lines and out of the report, whose entries from `firstEntry` on are the pass's
// lines in order.
void RxKeepGlyphStrokes(RxPassState *state, RxRaster *raster, const RxKeptRows &before,
                        RxLineReport *report, int32_t firstEntry);
// Whether `line`, of a pass whose erasure has been made, is a bar of a barcode: across it, on
// the raster as it was before the erasure (`before`), the same pattern of parallel bars and
// spaces of a few widths is met all along it.
bool RxBarcodeBar(const RxRaster *raster, const RxKeptRows &before, const RxLine *line);
// Drops from `rules`, found on `raster`, the bands that are bars of a barcode, judged as
// RxBarcodeBar judges a line.
void RxDropBarcodeBands(const RxRaster *raster, RxThickRules *rules);
// After the erasure of a horizontal pass's lines and their repair: clears the teeth of comb
// fields left standing on the lines or hanging from them (short, thin, square runs of one height
// at a fixed pitch), but where letters touch them.
void RxEraseCombTeeth(const RxPassState *state, RxRaster *raster);
// After the erasure of the pass state's lines: clears, beyond the ends of each joined (dashed)
// line, the dashes too short to be traced, judged on `before`.
void RxEraseDashEnds(const RxPassState *state, RxRaster *raster, const RxKeptRows &before);

// Edge rules: `padded` becomes `source` with kRxEdgePad white pixels on every side; the
// result of the padded page is cropped back with RxCropPadding. 0, or 1 when memory runs out.
constexpr int32_t kRxEdgePad = 16;
int RxPadBitmap(const RxBitmap *source, RxBitmap *padded);
// Whether `page` has anything but white within kRxEdgePad pixels of an edge; when it has not,
// a run with edge rules needs no frame.
bool RxInkNearEdges(const RxBitmap *page);
int RxCropPadding(const RxBitmap *padded, int32_t width, int32_t height, RxBitmap *result);

#endif // RULOX_RX_INTERNAL_H
