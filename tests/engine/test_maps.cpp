// The cell map, its border, and the two edge maps.
#include <gtest/gtest.h>

#include "page.h"

namespace {

// Owns the three maps built from one page: a bit per raster byte in `cells`, and two maps of the
// places where `cells` changes from one row to the next.
struct Maps {
    RxCellMap *cells;
    RxCellMap *edges;
    RxCellMap *starts;
    explicit Maps(const Page &page) {
        RxRaster r = MakeRaster(page);
        cells = RxBuildCellMap(&r, kRxParams.cellThreshold);
        // Must precede the edge maps, which are built from `cells`: the edges expected at rows 2
        // and 16 below are those of the cleared border.
        RxClearBorder(cells);
        edges = RxBuildEdgeMap(cells, RX_EDGE_MAP);
        starts = RxBuildEdgeMap(cells, RX_START_EDGE_MAP);
        FreeRaster(r);
    }
    ~Maps() {
        RxDestroyCellMap(cells);
        RxDestroyCellMap(edges);
        RxDestroyCellMap(starts);
    }
};

// The leftmost cell is the high bit: x = 10 is mask 0x20 of byte 1 in its row.
bool Bit(const RxCellMap *m, int32_t y, int32_t x) {
    return (m->bits[size_t(y) * m->stride + (x >> 3)] & (0x80 >> (x & 7))) != 0;
}

// Every set bit of a map, as (row, column) pairs.
std::vector<std::pair<int32_t, int32_t>> SetBits(const RxCellMap *m) {
    std::vector<std::pair<int32_t, int32_t>> v;
    // Runs over the whole stride rather than `width`, so a stray bit past the last cell shows up
    // too.
    for (int32_t y = 0; y < m->rows; ++y)
        for (int32_t x = 0; x < 8 * m->stride; ++x)
            if (Bit(m, y, x))
                v.emplace_back(y, x);
    return v;
}

using Bits = std::vector<std::pair<int32_t, int32_t>>;

} // namespace

TEST(Maps, Geometry) {
    // Pixel width, then cells and map bytes per row. Cells count the raster's bytes padded to a
    // multiple of 4: 200 pixels are 25 bytes, so 28 cells.
    const int32_t cases[][3] = {{64, 8, 2}, {96, 12, 2}, {8, 4, 1}, {200, 28, 4}};
    for (const auto &c : cases) {
        Maps m(Page(c[0], 20));
        EXPECT_EQ(m.cells->width, c[1]);
        EXPECT_EQ(m.cells->stride, c[2]);
        EXPECT_EQ(m.cells->height, 20);
        EXPECT_EQ(m.cells->rows, 20);
        EXPECT_EQ(m.cells->size, 20 * c[2]);
        EXPECT_EQ(m.edges->stride, c[2]);
        EXPECT_EQ(m.starts->size, m.cells->size);
    }
}

TEST(Maps, FullByteBlockAndItsShiftedTwin) {
    Page page(200, 200);
    page.Fill(80, 100, 88, 103);
    Maps m(page);
    EXPECT_EQ(SetBits(m.cells), (Bits{{100, 10}, {101, 10}, {102, 10}}));
    // An edge bit sits in the lower row of a differing pair: 99 is clear below 100, 102 is set
    // below 103. The start map keeps only the clear-to-set change.
    EXPECT_EQ(SetBits(m.edges), (Bits{{99, 10}, {102, 10}}));
    EXPECT_EQ(SetBits(m.starts), (Bits{{99, 10}}));

    Page shifted(200, 200);
    // Covers half of byte 10 and half of byte 11, so neither is full.
    shifted.Fill(84, 100, 92, 103);
    Maps n(shifted);
    EXPECT_TRUE(SetBits(n.cells).empty());
    EXPECT_TRUE(SetBits(n.edges).empty());
}

TEST(Maps, OnlyFullBytesCount) {
    Page page(64, 20);
    // Seven ink pixels of eight are not enough for a cell.
    page.FillBytes(2, 8, 3, 10, 0xFE);
    page.FillBytes(4, 8, 5, 10, 0xFF);
    Maps m(page);
    EXPECT_EQ(SetBits(m.cells), (Bits{{8, 4}, {9, 4}}));
}

TEST(Maps, BorderRowsAndFirstColumnNeverHoldCells) {
    Page page(64, 20);
    page.FillBytes(0, 0, 8, 20); // all ink, pad bytes included
    Maps m(page);
    Bits expected;
    // Three rows go at each end: of rows 0 to 19, 3 to 16 remain.
    for (int32_t y = 3; y <= 16; ++y)
        for (int32_t x = 1; x < 8; ++x)
            expected.emplace_back(y, x);
    EXPECT_EQ(SetBits(m.cells), expected);
    Bits edges, starts;
    for (int32_t x = 1; x < 8; ++x) {
        edges.emplace_back(2, x);
        starts.emplace_back(2, x);
    }
    // A separate loop, because SetBits lists all of row 2 before row 16.
    for (int32_t x = 1; x < 8; ++x)
        edges.emplace_back(16, x);
    EXPECT_EQ(SetBits(m.edges), edges);
    EXPECT_EQ(SetBits(m.starts), starts);
}

TEST(Maps, PadByteOfInkSetsACell) {
    Page page(40, 20); // stride 8: bytes 5 to 7 are pad
    page.FillBytes(6, 5, 7, 8);
    Maps m(page);
    EXPECT_EQ(SetBits(m.cells), (Bits{{5, 6}, {6, 6}, {7, 6}}));
}

TEST(Maps, LowPagesHoldNothing) {
    for (int32_t h = 0; h <= 7; ++h) {
        Page page(64, h);
        page.FillBytes(0, 0, 8, h);
        Maps m(page);
        EXPECT_EQ(SetBits(m.cells).empty(), h <= 6) << "height " << h;
        // Height 7 keeps one row of cells, row 3, bounded by edges in rows 2 and 3.
        EXPECT_EQ(SetBits(m.edges).size(), h <= 6 ? 0u : 14u) << "height " << h;
    }
}
