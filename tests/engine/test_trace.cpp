// Tracing: which runs of full cells become line records, with what measurements, and what
// stays in the edge map afterwards. Pages are 1024 pixels (128 cells) wide and 200 rows tall,
// so the border never interferes; lines lie on rows around 100.
#include <gtest/gtest.h>

#include "page.h"

namespace {

using Cells = std::vector<std::pair<int32_t, int32_t>>;

Page TracePage() {
    return Page(1024, 200);
}

struct Expected {
    LineFields line;
    std::vector<LineFields> members; // empty for a simple segment
};

struct RecordCase {
    const char *name;
    void (*draw)(Page &);
    std::vector<Expected> lines; // the line list after tracing (and merging), in order
};

// A solid rule three rows thick over pixels 80..279 (bytes 10..34).
void DrawThreeRowLine(Page &p) {
    p.FillBytes(10, 100, 35, 103);
}

// A 7-byte bar (bytes 32..38), rows 100..102, whose right end touches a block taller than
// the thickness limit (bytes 39..42, rows 95..110).
void DrawBarAgainstBlock(Page &p, bool mixedHeights) {
    p.FillBytes(32, 100, 39, mixedHeights ? 102 : 103);
    if (mixedHeights)
        p.FillBytes(32, 102, 36, 103); // bytes 32..35 three rows, 36..38 two rows
    p.FillBytes(39, 95, 43, 111);
}

const RecordCase kRecordCases[] = {
    {"three rows, pixels 80..279",
     DrawThreeRowLine,
     {{{72, 99, 280, 99, 200, 200, 3, 100, 1}, {}}}},
    {"ten rows is still a line",
     [](Page &p) { p.FillBytes(10, 100, 35, 110); },
     {{{72, 99, 280, 99, 200, 200, 10, 100, 1}, {}}}},
    // Leftmost column and 18 more one row tall, 21 columns two rows: 62 / 41 rounds to 2,
    // 100 * 62 / 80 truncates to 77, so the segment is broken.
    {"40 cells of heights 1 and 2",
     [](Page &p) {
         p.FillBytes(10, 100, 50, 101);
         p.FillBytes(29, 101, 50, 102);
     },
     {{{72, 99, 400, 99, 320, 320, 2, 77, 2}, {}}}},
    {"steps up twice",
     [](Page &p) {
         p.FillBytes(10, 100, 20, 103);
         p.FillBytes(20, 101, 30, 104);
         p.FillBytes(30, 102, 40, 105);
     },
     {{{72, 99, 320, 101, 240, 240, 3, 100, 1}, {}}}},
    {"steps down twice",
     [](Page &p) {
         p.FillBytes(10, 102, 20, 105);
         p.FillBytes(20, 101, 30, 104);
         p.FillBytes(30, 100, 40, 103);
     },
     {{{72, 101, 320, 99, 240, 240, 3, 100, 1}, {}}}},
    // Steps up from opening row 98 to 99 at byte 10, then forks at byte 20 into a branch one
    // row high on opening row 98 and one three rows high on row 100. Tracing right tries the
    // lower row first; the upper branch is left for a second segment.
    // Heights: 5 * 3 + 3 (start again) + 10 * 3 + 10 * 1 = 58 over 26 measurements -> 2.
    {"fork: the lower branch first",
     [](Page &p) {
         p.FillBytes(5, 99, 10, 102);
         p.FillBytes(10, 100, 20, 103);
         p.FillBytes(20, 99, 30, 100);
         p.FillBytes(20, 101, 30, 104);
     },
     {{{32, 98, 240, 98, 200, 200, 2, 100, 1}, {}}, {{152, 100, 240, 100, 80, 80, 3, 100, 1}, {}}}},
    // The upper line lies further left, but the lower one is found first.
    {"two lines at different heights",
     [](Page &p) {
         p.FillBytes(10, 150, 30, 153);
         p.FillBytes(20, 100, 40, 103);
     },
     {{{152, 99, 320, 99, 160, 160, 3, 100, 1}, {}},
      {{72, 149, 240, 149, 160, 160, 3, 100, 1}, {}}}},
    {"same rows, too far apart to join",
     [](Page &p) {
         p.FillBytes(10, 100, 30, 103);
         p.FillBytes(55, 100, 75, 103);
     },
     {{{72, 99, 240, 99, 160, 160, 3, 100, 1}, {}}, {{432, 99, 600, 99, 160, 160, 3, 100, 1}, {}}}},
    {"same rows, one empty column between",
     [](Page &p) {
         p.FillBytes(10, 100, 30, 103);
         p.FillBytes(31, 100, 51, 103);
     },
     {{{72, 99, 408, 99, 328, 320, 3, 100, 16},
       {{72, 99, 240, 99, 160, 160, 3, 100, 1}, {240, 99, 408, 99, 160, 160, 3, 100, 1}}}}},
    // A short bar with context survives merging only as a member of a compound.
    {"short bar joins a line",
     [](Page &p) {
         p.FillBytes(10, 100, 30, 103);
         DrawBarAgainstBlock(p, false);
     },
     {{{72, 99, 312, 99, 232, 216, 3, 100, 16},
       {{72, 99, 240, 99, 160, 160, 3, 100, 1}, {248, 99, 312, 99, 56, 56, 3, 100, 8}}}}},
    // Bar heights 3,3,3,3,2,2,2 with the leftmost counted twice: 21 / 8 truncates to 2 for
    // a short record (rounding would give 3). Compound: (160*3 + 56*2) / 216 = 2.7 -> 2.
    {"short bar of mixed heights joins a line",
     [](Page &p) {
         p.FillBytes(10, 100, 30, 103);
         DrawBarAgainstBlock(p, true);
     },
     {{{72, 99, 312, 99, 232, 216, 2, 100, 16},
       {{72, 99, 240, 99, 160, 160, 3, 100, 1}, {248, 99, 312, 99, 56, 56, 2, 100, 8}}}}},
};

TEST(Trace, RecordsOfTracedLines) {
    for (const RecordCase &c : kRecordCases) {
        SCOPED_TRACE(c.name);
        Page page = TracePage();
        c.draw(page);
        ASSERT_EQ(Detect(page), 0);
        const auto lines = ListOf(testState.lines);
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(FieldsOf(lines[i]), c.lines[i].line) << "record " << i;
            const auto members = ListOf(lines[i]->members);
            ASSERT_EQ(members.size(), c.lines[i].members.size()) << "record " << i;
            for (size_t j = 0; j < members.size(); ++j) {
                EXPECT_EQ(FieldsOf(members[j]), c.lines[i].members[j]) << "member " << j;
                EXPECT_EQ(members[j]->members, nullptr);
            }
        }
    }
    RxReleasePassState(&testState);
}

// Runs that tracing throws out leave no record, and both their edges leave the edge map; the
// start-edge map is never thinned.
TEST(Trace, DroppedRunsLeaveNoEdges) {
    const struct {
        const char *name;
        void (*draw)(Page &);
    } cases[] = {
        {"eleven rows thick", [](Page &p) { p.FillBytes(10, 100, 35, 111); }},
        {"7-byte bar without context", [](Page &p) { p.FillBytes(10, 100, 17, 103); }},
        {"single column, 5 rows", [](Page &p) { p.FillBytes(10, 100, 11, 105); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Page page = TracePage();
        c.draw(page);
        ASSERT_EQ(Detect(page), 0);
        EXPECT_EQ(testState.lines, nullptr);
        EXPECT_TRUE(MapCells(testState.edgeMap).empty());
        EXPECT_FALSE(MapCells(testState.startEdgeMap).empty());
    }
    RxReleasePassState(&testState);
}

// A one-column run (byte 10, rows 100..102) beside a block taller than the limit (bytes
// 11..13). The isolation test sees the block's edges only if the sweep has not yet thrown
// them out: a block opening at row 98 is gone by row 99, one opening at row 100 is not, and
// the run then stays as a short segment with the block as context.
TEST(Trace, IsolationSeesTheSweepSoFar) {
    const struct {
        int32_t blockBottom;
        Cells edges;
    } cases[] = {{99, {}}, {101, {{99, 10}, {102, 10}}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "block from row " << c.blockBottom);
        Page page = TracePage();
        page.FillBytes(10, 100, 11, 103);
        page.FillBytes(11, c.blockBottom, 14, c.blockBottom + 12);
        ASSERT_EQ(Detect(page), 0);
        EXPECT_EQ(testState.lines, nullptr);
        EXPECT_EQ(MapCells(testState.edgeMap), c.edges);
    }
    RxReleasePassState(&testState);
}

// Context groups must lie wholly inside the row. On a page 16 bytes wide, full strips down
// the whole page (too tall to be lines) sit beside a 7-byte bar; the bytes that a read past
// either end of the row would meet are full as well.
TEST(Trace, ContextStopsAtTheRowEnds) {
    const struct {
        const char *name;
        int32_t barFrom;
        std::vector<int32_t> fullBytes;
        bool context;
    } cases[] = {
        {"right group cut off", 7, {0, 14, 15}, false},
        {"left group cut off", 2, {0, 1, 15}, false},
        {"right group inside", 6, {0, 13, 14, 15}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Page page(128, 200);
        for (int32_t x : c.fullBytes)
            page.FillBytes(x, 0, x + 1, 200);
        page.FillBytes(c.barFrom, 100, c.barFrom + 7, 103);
        ASSERT_EQ(Detect(page), 0);
        EXPECT_EQ(testState.lines, nullptr);
        Cells expected;
        for (int32_t row : {99, 102})
            for (int32_t x = c.barFrom; c.context && x < c.barFrom + 7; ++x)
                expected.emplace_back(row, x);
        EXPECT_EQ(MapCells(testState.edgeMap), expected);
    }
    RxReleasePassState(&testState);
}

TEST(Trace, KeptLineKeepsBothEdges) {
    Page page = TracePage();
    DrawThreeRowLine(page);
    ASSERT_EQ(Detect(page), 0);
    Cells expected;
    for (int32_t row : {99, 102})
        for (int32_t x = 10; x <= 34; ++x)
            expected.emplace_back(row, x);
    EXPECT_EQ(MapCells(testState.edgeMap), expected);
    RxReleasePassState(&testState);
}

// A short bar with context becomes a short record, which merging removes when it stands
// alone; its edges stay for erasure, while the tall block's are thinned away.
TEST(Trace, LoneShortBarWithContextKeepsItsEdges) {
    Page page = TracePage();
    DrawBarAgainstBlock(page, false);
    ASSERT_EQ(Detect(page), 0);
    EXPECT_EQ(testState.lines, nullptr);
    Cells expected;
    for (int32_t row : {99, 102})
        for (int32_t x = 32; x <= 38; ++x)
            expected.emplace_back(row, x);
    EXPECT_EQ(MapCells(testState.edgeMap), expected);
    RxReleasePassState(&testState);
}

} // namespace

// The record made from a segment's sums: rounding of the thickness, the ink measure and the
// kind; a line across a page 216,000,000 pixels wide, 10 rows thick, has 2,160,000,000 ink
// pixels and an area beyond 2^31 (the sanitizer build traps any 32-bit overflow).
TEST(Trace, RecordsFromSegmentSums) {
    const struct {
        const char *name;
        int32_t leftBound, rightBound;
        RxSegmentSums sums;
        bool longSegment;
        LineFields line;
    } cases[] = {
        {"216,000,000 pixels wide",
         0,
         27000000,
         {270000000, 2160000000},
         true,
         {0, 40, 216000000, 44, 215999992, 215999992, 10, 100, RX_LINE_SOLID}},
        {"heights 62 over 41 measurements",
         10,
         51,
         {62, 496},
         true,
         {80, 40, 408, 44, 320, 320, 2, 77, RX_LINE_BROKEN}},
        {"short, thickness truncated",
         31,
         39,
         {24, 192},
         false,
         {248, 40, 312, 44, 56, 56, 3, 100, RX_LINE_SHORT}},
    };
    for (const auto &c : cases) {
        RxLine *line =
            RxMakeSegmentRecord(c.leftBound, 40, c.rightBound, 44, c.sums, c.longSegment);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(FieldsOf(line), c.line) << c.name;
        EXPECT_EQ(line->members, nullptr);
        RxFree(line);
    }
}
