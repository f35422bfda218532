// Erasure: the raster after erasing traced or hand-made segments, compared byte for byte with
// a raster worked out step by step. Pages are 128 pixels (16 bytes) wide; a line of three
// full rows sits on rows s+1..s+3 of bytes 2..11, so tracing gives yStart s, xStart 8, xEnd 96.
#include <gtest/gtest.h>

#include "page.h"

namespace {

void DrawLine(Page &p, int32_t s) {
    p.FillBytes(2, s + 1, 12, s + 4);
}

// Detects the lines of `page` and erases them from a copy.
Page DetectAndErase(const Page &page) {
    RxRaster r = MakeRaster(page);
    EXPECT_EQ(RxFindLines(&testState, &r), 0);
    RxEraseLines(&testState, &r);
    Page out = PageFromRaster(r);
    FreeRaster(r);
    return out;
}

// Erases the line list that the test placed in the pass state from a copy of `page`.
Page EraseListed(const Page &page) {
    RxRaster r = MakeRaster(page);
    RxEraseLines(&testState, &r);
    Page out = PageFromRaster(r);
    FreeRaster(r);
    return out;
}

RxLine *NewSegment(int32_t xStart, int32_t yStart, int32_t xEnd, int32_t thickness,
                   int32_t kind = RX_LINE_SOLID) {
    RxLine *line = RxNew<RxLine>();
    line->xStart = xStart;
    line->yStart = line->yEnd = yStart;
    line->xEnd = xEnd;
    line->length = line->lengthSum = xEnd - xStart - 8;
    line->thickness = thickness;
    line->inkPercent = 100;
    line->kind = kind;
    return line;
}

struct DetectedCase {
    const char *name;
    int32_t height;
    void (*draw)(Page &);
    LineFields line; // the one record that detection gives
    void (*expect)(Page &);
};

const DetectedCase kDetected[] = {
    // A two-pixel stroke (byte 5) and a one-pixel stroke (byte 8) through the line, and a
    // shape resting on it (byte 10).
    {"strokes through the line, a shape on it",
     30,
     [](Page &p) {
         p.FillBytes(5, 5, 6, 21, 0x18);
         p.FillBytes(8, 5, 9, 21, 0x10);
         p.FillBytes(10, 14, 11, 19, 0x3c);
         DrawLine(p, 10);
     },
     {8, 10, 96, 10, 80, 80, 3, 100, 1},
     [](Page &p) {
         p.FillBytes(5, 5, 6, 21, 0x18);
         p.FillBytes(8, 5, 9, 10, 0x10);
         p.FillBytes(8, 15, 9, 21, 0x10);
         p.FillBytes(10, 15, 11, 19, 0x3c);
     }},
    // yStart 2: no pruning below and no trimming above. Both strokes pass whole; the shape
    // (rows 6..9: 0x3c, 0x3c, 0x18, 0x18) loses only its lowest row.
    {"yStart 2",
     40,
     [](Page &p) {
         p.FillBytes(5, 0, 6, 15, 0x18);
         p.FillBytes(8, 0, 9, 15, 0x10);
         p.FillBytes(10, 6, 11, 8, 0x3c);
         p.FillBytes(10, 8, 11, 10, 0x18);
         DrawLine(p, 2);
     },
     {8, 2, 96, 2, 80, 80, 3, 100, 1},
     [](Page &p) {
         p.FillBytes(5, 0, 6, 15, 0x18);
         p.FillBytes(8, 0, 9, 15, 0x10);
         p.FillBytes(10, 7, 11, 8, 0x3c);
         p.FillBytes(10, 8, 11, 10, 0x18);
     }},
    // The same drawing eight rows higher: the one-pixel stroke loses rows 10..14 (run height
    // plus two), the shape its lowest row and, in the next, the pixels without ink above.
    {"yStart 10",
     40,
     [](Page &p) {
         p.FillBytes(5, 0, 6, 23, 0x18);
         p.FillBytes(8, 0, 9, 23, 0x10);
         p.FillBytes(10, 14, 11, 16, 0x3c);
         p.FillBytes(10, 16, 11, 18, 0x18);
         DrawLine(p, 10);
     },
     {8, 10, 96, 10, 80, 80, 3, 100, 1},
     [](Page &p) {
         p.FillBytes(5, 0, 6, 23, 0x18);
         p.FillBytes(8, 0, 9, 10, 0x10);
         p.FillBytes(8, 15, 9, 23, 0x10);
         p.FillBytes(10, 15, 11, 18, 0x18);
     }},
    // Line over bytes 4..15, the last byte of the rows, with a one-pixel stroke in its last
    // pixel. Ink in byte 0 of the rows above must neither support that stroke nor be changed.
    {"last cell is the last byte of the row",
     40,
     [](Page &p) {
         p.FillBytes(15, 0, 16, 23, 0x01);
         p.FillBytes(0, 10, 1, 12, 0x80);
         p.FillBytes(0, 15, 1, 16, 0xff);
         p.FillBytes(4, 11, 16, 14);
     },
     {24, 10, 128, 10, 96, 96, 3, 100, 1},
     [](Page &p) {
         p.FillBytes(15, 0, 16, 10, 0x01);
         p.FillBytes(15, 15, 16, 23, 0x01);
         p.FillBytes(0, 10, 1, 12, 0x80);
         p.FillBytes(0, 15, 1, 16, 0xff);
     }},
    // Below the line, byte 6 holds 0x60 over 0x10. Pixel 0x40 has no diagonal support and
    // goes; pixel 0x20 then has no neighbour left in its row and goes too.
    {"pruning reads the pixels it has just cleared",
     30,
     [](Page &p) {
         p.Byte(9, 6) = 0x10;
         p.Byte(10, 6) = 0x60;
         DrawLine(p, 10);
     },
     {8, 10, 96, 10, 80, 80, 3, 100, 1},
     [](Page &p) { p.Byte(9, 6) = 0x10; }},
};

TEST(Erase, DetectedLines) {
    for (const DetectedCase &c : kDetected) {
        SCOPED_TRACE(c.name);
        Page page(128, c.height), expected(128, c.height);
        c.draw(page);
        c.expect(expected);
        const Page out = DetectAndErase(page);
        const auto lines = ListOf(testState.lines);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(FieldsOf(lines[0]), c.line);
        EXPECT_EQ(ByteDiff(out, expected), "");
    }
    RxReleasePassState(&testState);
}

// A column whose run is `thickness` + 3 rows tall is erased; + 4 is left whole, and the walk
// goes on to the next cell.
TEST(Erase, RunHeightLimit) {
    const struct {
        int32_t thickness, run;
        bool erased;
    } cases[] = {{3, 6, true}, {3, 7, false}, {2, 5, true}, {2, 6, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "thickness " << c.thickness << ", run " << c.run);
        Page page(128, 40), expected(128, 40);
        DrawLine(page, 10);
        page.FillBytes(6, 11, 7, 11 + c.run);
        if (!c.erased)
            expected.FillBytes(6, 11, 7, 11 + c.run);
        ASSERT_TRUE(BuildMaps(page));
        testState.lines = NewSegment(8, 10, 96, c.thickness);
        EXPECT_EQ(ByteDiff(EraseListed(page), expected), "");
    }
    RxReleasePassState(&testState);
}

// A single cell (byte 6) between partly filled bytes: both end steps AND the byte beside the
// cell with the byte two rows below. Rows 9 and 10 differ so that a one-row look would show.
TEST(Erase, SingleCellTrimsBothEnds) {
    Page page(128, 40), expected(128, 40);
    for (Page *p : {&page, &expected}) {
        p->FillBytes(5, 5, 6, 10, 0x03);
        p->Byte(10, 5) = 0x01;
        p->FillBytes(7, 5, 8, 10, 0xc0);
        p->Byte(10, 7) = 0x80;
    }
    page.FillBytes(5, 11, 6, 14, 0x0f);
    page.FillBytes(6, 11, 7, 14);
    page.FillBytes(7, 11, 8, 14, 0xf0);
    const uint8_t left[] = {0x03, 0x01, 0x03}, right[] = {0xc0, 0x80, 0xc0};
    for (int32_t i = 0; i < 3; ++i) {
        expected.Byte(11 + i, 5) = left[i];
        expected.Byte(11 + i, 7) = right[i];
    }
    ASSERT_TRUE(BuildMaps(page));
    testState.lines = NewSegment(40, 10, 56, 3);
    EXPECT_EQ(ByteDiff(EraseListed(page), expected), "");
    RxReleasePassState(&testState);
}

// Two members meeting end to end (cells 2..6 and 7..11); byte 7 holds 0x18 below and above
// the line and 0x3c in row 10. The end step of whichever member goes first changes the other
// member's edge column, so the two orders give different rasters.
TEST(Erase, CompoundMembersInMemberOrder) {
    const struct {
        const char *name;
        bool leftFirst;
        uint8_t row12;
    } cases[] = {{"left member first", true, 0x18}, {"right member first", false, 0x3c}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Page page(128, 40), expected(128, 40);
        DrawLine(page, 10);
        for (Page *p : {&page, &expected}) {
            p->FillBytes(7, 5, 8, 10, 0x18);
            p->Byte(10, 7) = 0x3c;
            p->FillBytes(7, 14, 8, 21, 0x18);
        }
        expected.FillBytes(7, 11, 8, 14, 0x18);
        expected.Byte(12, 7) = c.row12;

        ASSERT_TRUE(BuildMaps(page));
        RxLine *left = NewSegment(8, 10, 56, 3);
        RxLine *right = NewSegment(48, 10, 96, 3, RX_LINE_SHORT);
        RxLine *compound = NewSegment(8, 10, 96, 3, RX_LINE_COMPOUND);
        compound->members = c.leftFirst ? left : right;
        compound->members->next = c.leftFirst ? right : left;
        testState.lines = compound;
        EXPECT_EQ(ByteDiff(EraseListed(page), expected), "");
    }
    RxReleasePassState(&testState);
}

TEST(Erase, NothingToEraseLeavesTheRaster) {
    const struct {
        const char *name;
        RxLine *(*line)();
    } cases[] = {
        {"empty list", [] { return static_cast<RxLine *>(nullptr); }},
        {"kind outside the erase mask", [] { return NewSegment(8, 10, 96, 3, 32); }},
        {"no edge at the first cell", [] { return NewSegment(8, 9, 96, 3); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Page page(128, 30);
        page.FillBytes(5, 5, 6, 21, 0x18);
        DrawLine(page, 10);
        ASSERT_TRUE(BuildMaps(page));
        testState.lines = c.line();
        EXPECT_EQ(ByteDiff(EraseListed(page), page), "");
    }
    RxReleasePassState(&testState);
}

} // namespace
