// The engine's word-at-a-time paths against straightforward pixel-by-pixel versions, on a
// table of sizes around multiples of 8, 32 and 64, tiny and tall pages, and random pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "page.h"

namespace {

// Widths and heights that sit on, just below and just above the block and word sizes.
const int32_t kSizes[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200};

// Tall, wide and tiny pages beside the table, and pages over several tiles of the turn (the
// last tile of 300 x 700 holds two whole groups of 64 rows, not eight).
const int32_t kShapes[][2] = {{3, 700}, {70, 1030},   {1, 4100},   {4100, 1}, {1000, 9},
                              {2, 2},   {1100, 1060}, {1031, 529}, {300, 700}};

struct Random {
    uint32_t s;
    uint32_t Next() {
        s = s * 1103515245u + 12345u;
        return s >> 8;
    }
};

// A page of random ink in one of three kinds: scattered pixels, dense noise, or blocks of
// full bytes among blank areas (so that whole blocks and words are empty or full). Pad bits
// are set on some pages: the paths must treat them as the pixel-wise versions do.
Page RandomPage(int32_t w, int32_t h, uint32_t seed) {
    Page p(w, h);
    Random rnd{seed};
    const uint32_t kind = seed % 3;
    for (auto &b : p.bits) {
        if (kind == 0)
            b = rnd.Next() % 16 == 0 ? static_cast<uint8_t>(1u << (rnd.Next() % 8)) : 0;
        else if (kind == 1)
            b = static_cast<uint8_t>(rnd.Next());
        else
            b = 0;
    }
    if (kind == 2) {
        for (int i = 0; i < 12; ++i) {
            const int32_t x0 = int32_t(rnd.Next() % uint32_t(p.stride));
            const int32_t y0 = int32_t(rnd.Next() % uint32_t(h));
            const int32_t x1 = std::min(p.stride, x0 + 1 + int32_t(rnd.Next() % 40));
            const int32_t y1 = std::min(h, y0 + 1 + int32_t(rnd.Next() % 30));
            p.FillBytes(x0, y0, x1, y1, rnd.Next() % 4 == 0 ? 0xF7 : 0xFF);
        }
    }
    if (seed % 4 == 1)
        for (int32_t y = 0; y < h; ++y)
            p.Byte(y, p.stride - 1) |= static_cast<uint8_t>(0xFF >> ((w - 1) % 8 + 1));
    return p;
}

template <typename Check> void ForEachPage(Check check) {
    uint32_t seed = 1;
    for (int32_t w : kSizes)
        for (int32_t h : kSizes)
            check(RandomPage(w, h, seed++));
    for (const auto &s : kShapes)
        for (int i = 0; i < 3; ++i)
            check(RandomPage(s[0], s[1], seed++));
}

// The turn pixel by pixel: turned pixel (i, r) is source pixel (r, h - 1 - i) for 90 and
// (w - 1 - r, i) for 270; pad bits of the turned rows are blank.
Page TurnedByPixels(const Page &src, bool quarter) {
    Page out(src.height, src.width);
    for (int32_t r = 0; r < src.width; ++r)
        for (int32_t i = 0; i < src.height; ++i)
            if (quarter ? src.Get(r, src.height - 1 - i) : src.Get(src.width - 1 - r, i))
                out.Set(i, r);
    return out;
}

} // namespace

TEST(FastPaths, QuarterTurnsMatchThePixelWalk) {
    ForEachPage([](const Page &src) {
        for (bool quarter : {true, false}) {
            RxRaster r = MakeRaster(src);
            ASSERT_EQ(RxRotate(&r, quarter ? 90 : 270), 0);
            const Page want = TurnedByPixels(src, quarter);
            EXPECT_EQ(PageFromRaster(r), want)
                << src.width << "x" << src.height << (quarter ? " by 90" : " by 270");
            FreeRaster(r);
        }
    });
}

// A turn into a spare block overwrites all of it that it uses, whatever it held, and hands
// back the old rows as the next spare block.
TEST(FastPaths, TurnIntoASpareBlockOfOldInk) {
    ForEachPage([](const Page &src) {
        RxRaster r = MakeRaster(src);
        uint8_t *oldRows = r.bits;
        RxRows spare = {static_cast<uint8_t *>(RxAllocUnfilled(r.size + 16)), r.size + 16};
        ASSERT_NE(spare.bits, nullptr);
        std::memset(spare.bits, 0xA5, spare.size);
        uint8_t *spareRows = spare.bits;
        const bool fits = uint64_t(src.width) * uint64_t(RxStride(src.height)) <= spare.size;
        ASSERT_EQ(RxRotateReusing(&r, 90, &spare), 0);
        EXPECT_EQ(r.bits == spareRows, fits); // a block too small is released
        EXPECT_EQ(spare.bits, oldRows);
        EXPECT_EQ(PageFromRaster(r), TurnedByPixels(src, true)) << src.width << "x" << src.height;
        ASSERT_EQ(RxRotateReusing(&r, 270, &spare), 0);
        EXPECT_EQ(r.bits, oldRows);
        Page back = src;
        for (int32_t y = 0; y < src.height; ++y)
            for (int32_t x = src.width; x < 8 * src.stride; ++x)
                back.Set(x, y, false);
        EXPECT_EQ(PageFromRaster(r), back) << src.width << "x" << src.height;
        RxFree(spare.bits);
        FreeRaster(r);
    });
}

// Turning back only the byte columns of changed turned rows gives what the whole turn back
// gives, pad bits blank, whatever the rows outside those columns held.
TEST(FastPaths, TurnBackOfChangedRowsMatchesTheWholeTurn) {
    ForEachPage([](const Page &src) {
        RxRaster turned = MakeRaster(src);
        RxRows spare = {nullptr, 0};
        ASSERT_EQ(RxRotateReusing(&turned, 90, &spare), 0);
        Random rnd{uint32_t(src.width * 31 + src.height)};
        std::vector<uint8_t> changed(size_t(turned.height) + 1, 0);
        for (int i = 0; i < 3 && turned.height > 0; ++i) { // a few rows changed at random
            const auto row = int32_t(rnd.Next() % uint32_t(turned.height));
            changed[size_t(row)] = 1;
            uint8_t *bytes = turned.bits + size_t(row) * size_t(turned.stride);
            for (int32_t b = 0; b < (turned.width + 7) / 8; ++b)
                bytes[b] = static_cast<uint8_t>(bytes[b] ^ rnd.Next());
        }
        Page modified = PageFromRaster(turned);
        for (int32_t r = 0; r < modified.height; ++r) // the pad bits a turn leaves blank
            for (int32_t x = modified.width; x < 8 * modified.stride; ++x)
                modified.Set(x, r, false);
        RxRaster original = {spare.bits, spare.size, src.width, src.height, src.stride};
        RxTurnBackChangedRows(&turned, changed.data(), &original);
        EXPECT_EQ(PageFromRaster(original), TurnedByPixels(modified, false))
            << src.width << "x" << src.height;
        FreeRaster(original);
        FreeRaster(turned);
    });
}

// The cell map byte by byte: a cell is set where its raster byte holds `threshold` ink pixels;
// every bit past the last cell of a row is 0.
TEST(FastPaths, CellMapMatchesTheByteWalk) {
    ForEachPage([](const Page &page) {
        RxRaster r = MakeRaster(page);
        for (int threshold : {8, 5, 1, 0}) {
            RxCellMap *map = RxBuildCellMap(&r, threshold);
            ASSERT_NE(map, nullptr);
            ASSERT_EQ(map->stride, page.stride / 8 + 1);
            std::vector<uint8_t> want(size_t(map->stride) * page.height);
            for (int32_t y = 0; y < page.height; ++y)
                for (int32_t x = 0; x < page.stride; ++x) {
                    int ink = 0;
                    for (int b = 0; b < 8; ++b)
                        ink += (page.bits[size_t(y) * page.stride + x] >> b) & 1;
                    if (ink >= threshold)
                        want[size_t(y) * map->stride + x / 8] |= uint8_t(0x80 >> (x % 8));
                }
            EXPECT_EQ(std::vector<uint8_t>(map->bits, map->bits + map->size), want)
                << page.width << "x" << page.height << " threshold " << threshold;
            RxDestroyCellMap(map);
        }
        FreeRaster(r);
    });
}

// The sweep over set cells against the bit-by-bit sweep, with visits that clear cells ahead
// of the sweep (later in the row and in rows above), as thinning and tracing do.
TEST(FastPaths, SweepVisitsWhatTheBitWalkVisits) {
    ForEachPage([](const Page &page) {
        // A map shaped like a page's cell map, its bits taken from the page.
        RxCellMap map = {};
        map.width = 8 * page.stride;
        map.height = map.rows = page.height;
        map.stride = page.stride;
        map.size = page.stride * page.height;
        std::vector<uint8_t> fast(page.bits), slow(page.bits);
        using Visits = std::vector<std::pair<int32_t, int32_t>>;
        auto visitor = [&map](Visits &seen, uint8_t *bits) {
            return [&map, &seen, bits](int32_t y, int32_t x) {
                seen.emplace_back(y, x);
                const uint32_t h = uint32_t(y) * 2654435761u ^ uint32_t(x) * 40503u;
                const int32_t ty = y + int32_t(h % 3), tx = x + 1 + int32_t((h >> 4) % 70);
                if (ty < map.rows && tx < 8 * map.stride)
                    bits[size_t(ty) * map.stride + tx / 8] &= uint8_t(~(0x80 >> (tx % 8)));
                return seen.size() < 5000; // a visit that stops the sweep
            };
        };
        Visits fastSeen, slowSeen;
        map.bits = fast.data();
        const bool fastDone = RxSweepSetCells(&map, visitor(fastSeen, fast.data()));
        auto slowVisit = visitor(slowSeen, slow.data());
        bool slowDone = true;
        for (int32_t y = 0; y < map.rows && slowDone; ++y)
            for (int32_t x = 0; x < 8 * map.stride && slowDone; ++x)
                if (slow[size_t(y) * map.stride + x / 8] & (0x80 >> (x % 8)))
                    slowDone = slowVisit(y, x);
        EXPECT_EQ(fastDone, slowDone);
        EXPECT_EQ(fastSeen, slowSeen) << page.width << "x" << page.height;
        EXPECT_EQ(fast, slow) << page.width << "x" << page.height;
    });
}

namespace {

// The erasure of one segment pixel by pixel, every step reading the raster as it stands.
void EraseByPixels(Page &p, const RxLine *seg, const RxCellMap *edges, const RxCellMap *starts) {
    const int32_t h = p.height, bytes = p.stride;
    auto pixel = [&p, bytes](int32_t x, int32_t r) {
        return x >= 0 && x < 8 * bytes && p.Get(x, r);
    };
    const int32_t firstCell = seg->xStart / 8 + 1, lastCell = seg->xEnd / 8 - 1;
    const int32_t yStart = seg->yStart;
    int32_t y = yStart;
    if (!RxTestCell(edges, y, firstCell))
        return;
    for (int32_t x = firstCell; x <= lastCell; ++x) {
        int32_t k = 1;
        while (k < seg->thickness + 4 && y + k < edges->rows && !RxTestCell(edges, y + k, x))
            ++k;
        if (k < seg->thickness + 4 && y + k < edges->rows) {
            for (int32_t r = y + 1; r <= y + k + 1; ++r) {
                if (2 < yStart && yStart < h - 2 && p.Byte(r - 1, x) != 0) {
                    for (int32_t px = 8 * x; px < 8 * x + 8; ++px) {
                        const bool diagonal = pixel(px - 1, r - 2) || pixel(px + 1, r - 2);
                        const bool beside = pixel(px - 1, r - 1) || pixel(px + 1, r - 1);
                        if (pixel(px, r - 1) && !(diagonal && beside))
                            p.Set(px, r - 1, false);
                    }
                }
                if (2 < yStart && yStart < h - 3)
                    p.Byte(r + 1, x) &= p.Byte(r + 2, x);
                if (yStart < h - 1)
                    p.Byte(r, x) &= p.Byte(r - 1, x);
                if (x == firstCell)
                    p.Byte(r, x - 1) &= p.Byte(r - 2, x - 1);
                if (x == lastCell && x + 1 < bytes)
                    p.Byte(r, x + 1) &= p.Byte(r - 2, x + 1);
            }
        }
        for (int32_t dy = -1; dy <= 1; ++dy)
            if (RxTestCell(starts, y + dy, x + 1)) {
                y += dy;
                break;
            }
    }
}

} // namespace

// The erasure against the pixel rules on the random pages with rules drawn across and ragged
// ink added, so that pixels are pruned in every position of a byte and at both ends of a row.
TEST(FastPaths, ErasureMatchesThePixelRules) {
    int linesErased = 0;
    ForEachPage([&linesErased](const Page &clean) {
        Page page = clean;
        Random rnd{uint32_t(page.width * 7919 + page.height)};
        for (int i = 0; i < 4 && page.width > 24 && page.height > 12;
             ++i) { // rules, some to the edge
            const int32_t y = 3 + int32_t(rnd.Next() % uint32_t(page.height - 10));
            const int32_t x0 = int32_t(rnd.Next() % uint32_t(page.width / 2));
            const int32_t x1 = i % 2 ? page.width : x0 + (page.width - x0) / 2 + 1;
            page.Fill(x0, y, x1, y + 1 + int32_t(rnd.Next() % 5));
        }
        // A skewed rule: steps of 8 to 87 pixels, each a row up or down from the last, so that
        // the path changes rows inside and between words of the maps.
        if (page.width > 24 && page.height > 16) {
            int32_t y = 6 + int32_t(rnd.Next() % uint32_t(page.height - 14));
            const int32_t t = 2 + int32_t(rnd.Next() % 3);
            for (int32_t x = 0; x < page.width;) {
                const int32_t end = std::min(page.width, x + 8 + int32_t(rnd.Next() % 80));
                page.Fill(x, y, end, y + t);
                y = std::clamp(y + (rnd.Next() % 2 ? 1 : -1), 3, page.height - t - 4);
                x = end;
            }
        }
        for (auto &b : page.bits)
            if (rnd.Next() % 3 == 0)
                b = static_cast<uint8_t>(b | (rnd.Next() & rnd.Next()));
        RxRaster r = MakeRaster(page);
        ASSERT_EQ(RxFindLines(&testState, &r), 0);
        Page want = page;
        for (const RxLine *line = testState.lines; line != nullptr; line = line->next) {
            for (const RxLine *seg = line->members ? line->members : line; seg != nullptr;
                 seg = line->members ? seg->next : nullptr) {
                EraseByPixels(want, seg, testState.edgeMap, testState.startEdgeMap);
                ++linesErased;
            }
        }
        RxEraseLines(&testState, &r);
        EXPECT_EQ(PageFromRaster(r), want) << page.width << "x" << page.height;
        FreeRaster(r);
    });
    EXPECT_GT(linesErased, 100);
}

namespace {

// Thinning cell by cell, in the order of the sweep, every test reading the maps as they stand.
void ThinByCells(RxCellMap *edges, RxCellMap *work) {
    for (int32_t y = 0; y < work->rows; ++y)
        for (int32_t x = 0; x < work->width; ++x) {
            if (!RxTestCell(work, y, x))
                continue;
            bool isolated = true;
            for (int32_t dx : {1, -1})
                for (int32_t dy : {0, 1, -1})
                    isolated = isolated && !RxTestCell(work, y + dy, x + dx);
            if (isolated) {
                RxClearCell(work, y, x);
                RxClearCell(edges, y, x);
            }
            int32_t k = 1;
            while (y + k < work->rows && !RxTestCell(work, y + k, x))
                ++k;
            if (y + k == work->rows)
                continue;
            RxClearCell(work, y + k, x);
            if (isolated || k > kRxParams.maxRunHeight) {
                RxClearCell(edges, y + k, x);
                if (!isolated) {
                    RxClearCell(work, y, x);
                    RxClearCell(edges, y, x);
                }
            }
        }
}

std::vector<uint8_t> MapBits(const RxCellMap *map) {
    return std::vector<uint8_t>(map->bits, map->bits + map->size);
}

} // namespace

// Thinning a word at a time against the cell-by-cell sweep, on edge maps of random pages with
// runs of every height (cells of 8, 5 and 1 ink pixels), so that runs are kept, isolated, too
// tall, or close to one another across the words of a row.
TEST(FastPaths, ThinningMatchesTheCellSweep) {
    size_t kept = 0, dropped = 0;
    ForEachPage([&kept, &dropped](const Page &page) {
        RxRaster r = MakeRaster(page);
        for (int threshold : {8, 5, 1}) {
            RxCellMap *cells = RxBuildCellMap(&r, threshold);
            ASSERT_NE(cells, nullptr);
            RxClearBorder(cells);
            RxCellMap *fast = RxBuildEdgeMap(cells, RX_EDGE_MAP);
            RxCellMap *fastWork = RxBuildEdgeMap(cells, RX_EDGE_MAP);
            RxCellMap *slow = RxBuildEdgeMap(cells, RX_EDGE_MAP);
            RxCellMap *slowWork = RxBuildEdgeMap(cells, RX_EDGE_MAP);
            ASSERT_TRUE(fast && fastWork && slow && slowWork);
            const std::vector<uint8_t> before = MapBits(slow);
            RxThinEdges(fast, fastWork);
            ThinByCells(slow, slowWork);
            EXPECT_EQ(MapBits(fast), MapBits(slow))
                << page.width << "x" << page.height << " threshold " << threshold;
            EXPECT_EQ(MapBits(fastWork), MapBits(slowWork))
                << page.width << "x" << page.height << " threshold " << threshold;
            for (size_t i = 0; i < before.size(); ++i) {
                kept += size_t(__builtin_popcount(slowWork->bits[i]));
                dropped += size_t(__builtin_popcount(before[i] & ~slow->bits[i]));
            }
            for (RxCellMap *m : {cells, fast, fastWork, slow, slowWork})
                RxDestroyCellMap(m);
        }
        FreeRaster(r);
    });
    EXPECT_GT(kept, 1000u);
    EXPECT_GT(dropped, 1000u);
}

namespace {

// Tracing cell by cell after ThinByCells: each segment is measured cell by cell along both
// walks, short ones without three full bytes beside them in the four rows from their right
// end are dropped from the edge map, and every segment leaves the working copy as its walk
// from the left end goes.
struct CellTracer {
    RxCellMap *e;
    RxCellMap *w;
    const RxRaster *raster;
    RxSegmentSums sums;

    void Measure(int32_t y, int32_t x) {
        for (int32_t row = y + 1; row < e->rows; ++row) {
            sums.heights += 1;
            sums.ink += __builtin_popcount(*RxPixelByte(raster, row, 8 * x));
            if (RxTestCell(e, row, x))
                return;
        }
    }
    bool Full(int32_t row, int32_t byte) const {
        return byte >= 0 && byte < raster->stride && *RxPixelByte(raster, row, 8 * byte) == 0xFF;
    }
    bool HasContext(int32_t yr, int32_t leftBound, int32_t rightBound) const {
        for (int32_t r = yr; r < yr + 4; ++r) {
            bool right = true, left = true;
            for (int32_t i = 0; i < kRxParams.contextBytes; ++i) {
                right = right && Full(r, rightBound + i);
                left = left && Full(r, leftBound - i);
            }
            if (right || left)
                return true;
        }
        return false;
    }
    // The segment from (y0, x0); false when a record cannot be made.
    bool Segment(int32_t y0, int32_t x0) {
        sums = {0, 0};
        int32_t xr = x0, yr = y0, xl = x0, yl = y0;
        Measure(yr, xr);
        while (RxFollowPath(w, yr, xr + 1))
            Measure(yr, ++xr);
        Measure(yl, xl);
        while (RxFollowPath(w, yl, xl - 1))
            Measure(yl, --xl);
        const int32_t m = xr - xl + 1;
        const bool isLong = m >= kRxParams.minLongCells;
        if (isLong || HasContext(yr, xl - 1, xr + 1)) {
            if (isLong || kRxParams.keepShort != 0) {
                RxLine *line = RxMakeSegmentRecord(xl - 1, yl, xr + 1, yr, sums, isLong);
                if (line == nullptr)
                    return false;
                line->next = testState.lines;
                testState.lines = line;
            }
        } else {
            // Each cell's closing edge is looked for up to e->rows - 1 - y0 rows above it.
            for (int32_t x = xl, y = yl;; ++x) {
                RxClearCell(e, y, x);
                for (int32_t row = y + 1; row < e->rows && row - y <= e->rows - 1 - y0; ++row)
                    if (RxTestCell(e, row, x)) {
                        RxClearCell(e, row, x);
                        break;
                    }
                if (x == xr || !RxFollowPath(w, y, x + 1))
                    break;
            }
        }
        for (int32_t x = xl, y = yl; x <= xr; ++x) {
            RxClearCell(w, y, x);
            RxFollowPath(w, y, x + 1);
        }
        return true;
    }
};

// The fields of each record of the line list, each compound's members after it.
std::vector<LineFields> AllFields(const RxLine *lines) {
    std::vector<LineFields> out;
    for (const RxLine *line : ListOf(lines)) {
        out.push_back(FieldsOf(line));
        for (const RxLine *member : ListOf(line->members))
            out.push_back(FieldsOf(member));
    }
    return out;
}

} // namespace

// Tracing with its walks along rows many cells at a time against the cell-by-cell walks, on
// random pages with rules straight and stepped, long and short, up to the row ends, so that
// segments are recorded, kept for their context, dropped, and walked across words.
TEST(FastPaths, TracingMatchesTheCellWalk) {
    size_t segments = 0, records = 0;
    ForEachPage([&segments, &records](const Page &clean) {
        Page page = clean;
        Random rnd{uint32_t(page.width * 31 + page.height * 7)};
        for (int i = 0; i < 24 && page.width > 16 && page.height > 16; ++i) {
            int32_t y = 4 + int32_t(rnd.Next() % uint32_t(page.height - 14));
            int32_t x = int32_t(rnd.Next() % uint32_t(page.width - 8));
            const int32_t thickness = 1 + int32_t(rnd.Next() % 5);
            const int32_t steps = 1 + int32_t(rnd.Next() % 4);
            for (int s = 0; s < steps && x < page.width; ++s) {
                const int32_t run = 8 + int32_t(rnd.Next() % uint32_t(i % 3 ? 400 : 60));
                page.Fill(x, y, std::min(page.width, x + run), y + thickness);
                x += run;
                y = std::max(3, std::min(page.height - 10, y + int32_t(rnd.Next() % 3) - 1));
            }
        }
        RxRaster r = MakeRaster(page);
        RxCellMap *cells = RxBuildCellMap(&r, kRxParams.cellThreshold);
        ASSERT_NE(cells, nullptr);
        RxClearBorder(cells);

        RxReleasePassState(&testState);
        CellTracer slow = {
            RxBuildEdgeMap(cells, RX_EDGE_MAP), RxBuildEdgeMap(cells, RX_EDGE_MAP), &r, {0, 0}};
        ASSERT_TRUE(slow.e && slow.w);
        ThinByCells(slow.e, slow.w);
        for (int32_t y = 0; y < slow.w->rows; ++y)
            for (int32_t x = 0; x < slow.w->width; ++x)
                if (RxTestCell(slow.w, y, x)) {
                    ASSERT_TRUE(slow.Segment(y, x));
                    ++segments;
                }
        RxLine *reversed = nullptr;
        while (RxLine *line = testState.lines) {
            testState.lines = line->next;
            line->next = reversed;
            reversed = line;
        }
        testState.lines = reversed;
        RxMergeSegments(&testState);
        const std::vector<LineFields> want = AllFields(testState.lines);
        records += want.size();
        RxReleasePassState(&testState);
        RxDestroyCellMap(slow.w);

        testState.edgeMap = RxBuildEdgeMap(cells, RX_EDGE_MAP);
        ASSERT_NE(testState.edgeMap, nullptr);
        ASSERT_EQ(RxTraceLines(&testState, &r), 0);
        EXPECT_EQ(AllFields(testState.lines), want) << page.width << "x" << page.height;
        EXPECT_EQ(MapBits(testState.edgeMap), MapBits(slow.e)) << page.width << "x" << page.height;
        RxReleasePassState(&testState);
        RxDestroyCellMap(slow.e);
        RxDestroyCellMap(cells);
        FreeRaster(r);
    });
    EXPECT_GT(segments, 1000u);
    EXPECT_GT(records, 300u);
}

// The rows an erasure may change are all marked: on pages of rules with noise and runs of ink
// beside them, every row RxEraseLines changes is one RxMarkErasedRows flags.
TEST(FastPaths, ErasureChangesOnlyTheRowsItMarks) {
    int rowsChanged = 0;
    ForEachPage([&rowsChanged](const Page &clean) {
        Page page = clean;
        Random rnd{uint32_t(page.width * 104729 + page.height)};
        for (int i = 0; i < 4 && page.width > 24 && page.height > 16; ++i) {
            const int32_t y = 3 + int32_t(rnd.Next() % uint32_t(page.height - 14));
            const int32_t x0 = int32_t(rnd.Next() % uint32_t(page.width / 2));
            const int32_t x1 = x0 + (page.width - x0) / 2 + 1;
            const int32_t thickness = 1 + int32_t(rnd.Next() % 6);
            page.Fill(x0, y, x1, y + thickness);
            for (int k = 0; k < 6; ++k) { // runs up to four rows taller than the rule
                const int32_t x = x0 + int32_t(rnd.Next() % uint32_t(x1 - x0));
                page.Fill(x, y, std::min(x1, x + 8 + int32_t(rnd.Next() % 24)),
                          std::min(page.height, y + thickness + 1 + int32_t(rnd.Next() % 4)));
            }
        }
        for (auto &b : page.bits)
            if (rnd.Next() % 3 == 0)
                b = static_cast<uint8_t>(b | (rnd.Next() & rnd.Next()));
        RxRaster r = MakeRaster(page);
        ASSERT_EQ(RxFindLines(&testState, &r), 0);
        std::vector<uint8_t> marked(size_t(r.height) + 1, 0);
        RxMarkErasedRows(&testState, marked.data(), r.height);
        RxEraseLines(&testState, &r);
        const Page erased = PageFromRaster(r);
        const size_t stride = size_t(page.stride);
        for (int32_t y = 0; y < page.height; ++y) {
            if (std::memcmp(erased.bits.data() + y * stride, page.bits.data() + y * stride,
                            stride) != 0) {
                ++rowsChanged;
                EXPECT_TRUE(marked[size_t(y)]) << page.width << "x" << page.height << " row " << y;
            }
        }
        FreeRaster(r);
    });
    EXPECT_GT(rowsChanged, 200);
}
