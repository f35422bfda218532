// The enhanced flags: crossing repair on small fixtures, edge rules, and what both keep true.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "options.h"

namespace {

// Pixels [x0, x1) of rows [y0, y1), rows counted from the bottom.
struct Box {
    int32_t x0, y0, x1, y1;
};

// Ink pixels of `page` inside `box` that `out` lost, as "(x, y)" text (at most 10).
std::string Lost(const Page &page, const Page &out, const Box &box) {
    std::string lost;
    int n = 0;
    for (int32_t y = box.y0; y < box.y1; ++y)
        for (int32_t x = box.x0; x < box.x1; ++x)
            if (page.Get(x, y) && !out.Get(x, y) && n++ < 10)
                lost += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    return lost;
}

int64_t InkIn(const Page &page, const Box &box) {
    int64_t n = 0;
    for (int32_t y = box.y0; y < box.y1; ++y)
        for (int32_t x = box.x0; x < box.x1; ++x)
            n += page.Get(x, y);
    return n;
}

// Pixels that are ink in `out` but not in `page`.
int64_t Added(const Page &page, const Page &out) {
    int64_t n = 0;
    for (size_t i = 0; i < page.bits.size(); ++i)
        n += __builtin_popcount(out.bits[i] & ~page.bits[i]);
    return n;
}

const Box kRule = {16, 50, 300, 53}; // three rows thick

struct StrokeCase {
    const char *name;
    Box stroke;
};

class CrossingStroke : public testing::TestWithParam<StrokeCase> {};

// A stroke through the rule comes back whole, while the rule beside it goes; the exact engine
// cuts the thin strokes.
TEST_P(CrossingStroke, ComesBackWholeAndTheRuleGoes) {
    const Box s = GetParam().stroke;
    Page page(320, 100);
    page.Fill(kRule.x0, kRule.y0, kRule.x1, kRule.y1);
    page.Fill(s.x0, s.y0, s.x1, s.y1);
    const OptionsRun run = RunWithOptions(page, RX_HORIZONTAL, RX_REPAIR_CROSSINGS);
    ASSERT_EQ(run.code, RX_OK);
    EXPECT_EQ(Lost(page, run.page, s), "");
    EXPECT_EQ(InkIn(run.page, {kRule.x0, kRule.y0, s.x0 - 1, kRule.y1}), 0);
    EXPECT_EQ(InkIn(run.page, {s.x1 + 1, kRule.y0, kRule.x1, kRule.y1}), 0);
    EXPECT_EQ(Added(page, run.page), 0);
}

INSTANTIATE_TEST_SUITE_P(Strokes, CrossingStroke,
                         testing::Values(StrokeCase{"onePixel", {100, 30, 101, 75}},
                                         StrokeCase{"onePixelAtAByteEdge", {103, 30, 104, 75}},
                                         StrokeCase{"twoPixels", {151, 20, 153, 80}},
                                         StrokeCase{"threePixelsAcrossBytes", {206, 35, 209, 70}}),
                         [](const testing::TestParamInfo<StrokeCase> &info) {
                             return info.param.name;
                         });

TEST(CrossingRepair, ExactEngineCutsAOnePixelStroke) {
    Page page(320, 100);
    page.Fill(kRule.x0, kRule.y0, kRule.x1, kRule.y1);
    page.Fill(100, 30, 101, 75);
    const OptionsRun run = RunWithOptions(page, RX_HORIZONTAL, 0);
    EXPECT_NE(Lost(page, run.page, {100, 30, 101, 75}), "");
}

// A slanted stroke, one pixel to the side every row, keeps its pixels through the rule.
TEST(CrossingRepair, SlantedStrokeKeepsItsPath) {
    Page stroke(320, 100);
    for (int32_t y = 30; y < 75; ++y)
        stroke.Fill(80 + y, y, 82 + y, y + 1);
    Page page = stroke;
    page.Fill(kRule.x0, kRule.y0, kRule.x1, kRule.y1);
    const OptionsRun run = RunWithOptions(page, RX_HORIZONTAL, RX_REPAIR_CROSSINGS);
    EXPECT_EQ(Lost(stroke, run.page, {0, 0, 320, 100}), "");
    EXPECT_EQ(InkIn(run.page, {kRule.x0, kRule.y0, 125, kRule.y1}), 0);
    EXPECT_EQ(InkIn(run.page, {140, kRule.y0, kRule.x1, kRule.y1}), 0);
}

// Glyphs of 5 x 7 dots, `dot` pixels a dot (three by default), standing with their lowest dots
// on row `bottom`.
void DrawGlyph(Page &p, int32_t x, int32_t bottom, const char *const rows[7], int32_t dot = 3) {
    for (int32_t g = 0; g < 7; ++g)
        for (int32_t d = 0; d < 5; ++d)
            if (rows[g][d] == '#')
                p.Fill(x + dot * d, bottom + dot * (6 - g), x + dot * d + dot,
                       bottom + dot * (7 - g));
}

const char *const kT[7] = {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."};
const char *const kH[7] = {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"};
const char *const kL[7] = {"#....", "#....", "#....", "#....", "#....", "#....", "#####"};
const char *const kB[7] = {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."};
const char *const kD[7] = {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."};
const char *const kE[7] = {"#####", "#....", "#....", "####.", "#....", "#....", "#####"};

// A T standing on the rule keeps its stem to the last row; the rule under it goes.
TEST(CrossingRepair, LetterStandingOnTheRuleKeepsItsStem) {
    Page page(320, 100);
    page.Fill(kRule.x0, kRule.y0, kRule.x1, kRule.y1);
    DrawGlyph(page, 120, kRule.y1, kT);
    const Box glyph = {120, kRule.y1, 135, kRule.y1 + 21};
    const OptionsRun exact = RunWithOptions(page, RX_HORIZONTAL, 0);
    EXPECT_NE(Lost(page, exact.page, glyph), ""); // the exact engine takes its lowest rows
    const OptionsRun run = RunWithOptions(page, RX_HORIZONTAL, RX_REPAIR_CROSSINGS);
    EXPECT_EQ(Lost(page, run.page, glyph), "");
    // Of the rule only its top row under the stem's end may stay.
    EXPECT_EQ(InkIn(run.page, {kRule.x0, kRule.y0, kRule.x1, kRule.y1 - 1}), 0);
    EXPECT_EQ(InkIn(run.page, {kRule.x0, kRule.y1 - 1, 126, kRule.y1}), 0);
    EXPECT_EQ(InkIn(run.page, {129, kRule.y1 - 1, kRule.x1, kRule.y1}), 0);
}

// Text standing on an underline: the underline goes whole, the letters stay whole.
TEST(CrossingRepair, UnderlineUnderTextGoes) {
    Page page(320, 100);
    const Box underline = {16, 40, 300, 42};
    page.Fill(underline.x0, underline.y0, underline.x1, underline.y1);
    const char *const *word[] = {kH, kL, kT, kH, kL};
    for (int32_t i = 0; i < 5; ++i)
        DrawGlyph(page, 30 + 20 * i, underline.y1, word[i]);
    const OptionsRun run = RunWithOptions(page, RX_HORIZONTAL, RX_REPAIR_CROSSINGS);
    EXPECT_EQ(Lost(page, run.page, {16, underline.y1, 300, 100}), "");
    // The underline goes but for its top row under the letters' lowest pixels.
    EXPECT_EQ(InkIn(run.page, {underline.x0, underline.y0, underline.x1, underline.y1 - 1}), 0);
    for (int32_t x = underline.x0; x < underline.x1; ++x) {
        if (run.page.Get(x, underline.y1 - 1)) {
            EXPECT_TRUE(page.Get(x, underline.y1)) << "pixel " << x << " of the top row";
        }
    }
}

// A printed letter stands on the rule with square ends: they stop at the rule, so none of the
// rule stays under them.
TEST(CrossingRepair, SquareEndsKeepNoRuleUnderThem) {
    Page page(320, 100);
    page.Fill(kRule.x0, kRule.y0, kRule.x1, kRule.y1);
    DrawGlyph(page, 120, kRule.y1, kH);
    DrawGlyph(page, 160, kRule.y1, kL);
    const OptionsRun run = RunWithOptions(page, RX_HORIZONTAL, RX_REPAIR_CROSSINGS);
    EXPECT_EQ(Lost(page, run.page, {120, kRule.y1, 180, kRule.y1 + 21}), "");
    EXPECT_EQ(InkIn(run.page, kRule), 0);
}

// A stroke that narrows to a point reaches into the rule: the repair keeps the tip's middle in
// the rule's top row and takes the rule beside it.
TEST(CrossingRepair, TaperingEndKeepsItsTipInTheRule) {
    Page stroke(320, 100);
    stroke.Fill(141, 57, 160, 80);
    for (int32_t y = kRule.y1 - 3; y < 57; ++y) // one pixel narrower a side each row down
        stroke.Fill(141 + 57 - y, y, 160 - 57 + y, y + 1);
    Page page = stroke;
    page.Fill(kRule.x0, kRule.y0, kRule.x1, kRule.y1);
    const OptionsRun exact = RunWithOptions(page, RX_HORIZONTAL, 0);
    const Box tip = {149, kRule.y1 - 1, 152, kRule.y1};
    EXPECT_NE(Lost(page, exact.page, tip), "");
    const OptionsRun run = RunWithOptions(page, RX_HORIZONTAL, RX_REPAIR_CROSSINGS);
    EXPECT_EQ(Lost(page, run.page, {141, kRule.y1, 160, 80}), "");
    EXPECT_EQ(Lost(page, run.page, tip), "");
    EXPECT_EQ(InkIn(run.page, {kRule.x0, kRule.y0, 144, kRule.y1}), 0);
    EXPECT_EQ(InkIn(run.page, {157, kRule.y0, kRule.x1, kRule.y1}), 0);
}

// A stroke slanting down into the rule to meet a stroke that crosses it, as a joining stroke
// does: its path through the rule comes back, the rule beside it goes.
TEST(CrossingRepair, SlantedStrokeMeetingACrossingStrokeKeepsItsPath) {
    Page strokes(320, 100);
    strokes.Fill(100, 30, 104, 75);         // crosses the rule
    for (int32_t y = kRule.y0; y < 75; ++y) // two pixels aside a row, down to the left
        strokes.Fill(104 + 2 * (y - kRule.y0), y, 109 + 2 * (y - kRule.y0), y + 1);
    Page page = strokes;
    page.Fill(kRule.x0, kRule.y0, kRule.x1, kRule.y1);
    const OptionsRun run = RunWithOptions(page, RX_HORIZONTAL, RX_REPAIR_CROSSINGS);
    const OptionsRun exact = RunWithOptions(page, RX_HORIZONTAL, 0);
    for (int32_t y = kRule.y0; y < kRule.y1; ++y) {
        const int32_t middle = 106 + 2 * (y - kRule.y0);
        const Box core = {middle - 1, y, middle + 2, y + 1};
        EXPECT_EQ(Lost(page, run.page, core), "") << "row " << y;
        EXPECT_NE(Lost(page, exact.page, core), "") << "row " << y;
    }
    EXPECT_EQ(Lost(strokes, run.page, {0, kRule.y1, 320, 100}), "");
    EXPECT_EQ(InkIn(run.page, {kRule.x0, kRule.y0, 99, kRule.y1}), 0);
    EXPECT_EQ(InkIn(run.page, {116, kRule.y0, kRule.x1, kRule.y1}), 0);
    EXPECT_EQ(Added(page, run.page), 0);
}

// A bowl whose arms come down through the rule and meet just below it: the bottom below the
// rule stays, the arms come back through the rule, and the rule beside the bowl goes.
TEST(CrossingRepair, BowlThroughTheRuleKeepsItsBottomAndArms) {
    Page bowl(320, 100);
    bowl.Fill(102, kRule.y1, 106, 80); // the arms above the rule
    bowl.Fill(118, kRule.y1, 122, 80);
    for (int32_t y = kRule.y0; y < kRule.y1; ++y) { // one pixel further in each row down
        const int32_t in = kRule.y1 - y;
        bowl.Fill(102 + in, y, 106 + in, y + 1);
        bowl.Fill(118 - in, y, 122 - in, y + 1);
    }
    const Box bottom = {106, kRule.y0 - 1, 118, kRule.y0}; // one row, where the arms end
    bowl.Fill(bottom.x0, bottom.y0, bottom.x1, bottom.y1);
    Page page = bowl;
    page.Fill(kRule.x0, kRule.y0, kRule.x1, kRule.y1);
    const OptionsRun exact = RunWithOptions(page, RX_HORIZONTAL, 0);
    EXPECT_NE(Lost(page, exact.page, bottom), "");
    const OptionsRun run = RunWithOptions(page, RX_HORIZONTAL, RX_REPAIR_CROSSINGS);
    EXPECT_EQ(Lost(bowl, run.page, {0, 0, 320, 100}), "");
    EXPECT_EQ(InkIn(run.page, {kRule.x0, kRule.y0, 100, kRule.y1}), 0);
    EXPECT_EQ(InkIn(run.page, {124, kRule.y0, kRule.x1, kRule.y1}), 0);
    // Inside the bowl, of the rule only what lies next to an arm may stay.
    EXPECT_LE(InkIn(run.page, {102, kRule.y0, 122, kRule.y1}),
              InkIn(bowl, {102, kRule.y0, 122, kRule.y1}) + 6);
    EXPECT_EQ(Added(page, run.page), 0);
}

// A dashed rule whose first and last dashes are too short to be traced: with the repair they go
// with the rest of the rule, but for a stroke that crosses the last one.
TEST(CrossingRepair, ShortDashesAtTheEndsOfADashedRuleGo) {
    Page page(400, 100);
    const Box ends[] = {{10, 50, 40, 53}, {360, 50, 390, 53}};
    for (const Box &dash : ends)
        page.Fill(dash.x0, dash.y0, dash.x1, dash.y1);
    for (int32_t x = 60; x < 340; x += 100)
        page.Fill(x, 50, x + 80, 53);
    const Box stroke = {370, 30, 373, 75};
    page.Fill(stroke.x0, stroke.y0, stroke.x1, stroke.y1);
    const OptionsRun exact = RunWithOptions(page, RX_HORIZONTAL, 0);
    ASSERT_EQ(exact.lines.size(), 1u);
    EXPECT_GT(InkIn(exact.page, ends[0]), 0);
    EXPECT_GT(InkIn(exact.page, ends[1]), 0);
    const OptionsRun run = RunWithOptions(page, RX_HORIZONTAL, RX_REPAIR_CROSSINGS);
    EXPECT_EQ(InkIn(run.page, {0, 0, stroke.x0 - 1, 100}), 0);
    EXPECT_EQ(InkIn(run.page, {stroke.x1 + 1, 0, 400, 100}), 0);
    EXPECT_EQ(Lost(page, run.page, stroke), "");
}

// Rules along all four edges of the page, and one touching the left edge, go with edge rules
// on; the exact engine leaves them. Text near an edge stays.
TEST(EdgeRules, RulesAlongAndAtTheEdgesAreRemoved) {
    Page page(250, 180);
    const Box rules[] = {
        {0, 177, 250, 180}, // along the top edge
        {0, 0, 250, 2},     // along the bottom edge
        {0, 0, 3, 180},     // along the left edge
        {246, 0, 250, 180}, // along the right edge
        {0, 90, 120, 93},   // from the left edge inwards
    };
    for (const Box &r : rules)
        page.Fill(r.x0, r.y0, r.x1, r.y1);
    const Box text = {30, 120, 60, 140};
    page.Fill(text.x0, text.y0, text.x1, text.y1);

    const OptionsRun exact = RunWithOptions(page, 3, 0);
    EXPECT_GT(InkIn(exact.page, rules[0]), 0);
    const OptionsRun run = RunWithOptions(page, 3, RX_EDGE_RULES);
    ASSERT_EQ(run.code, RX_OK);
    for (const Box &r : rules)
        EXPECT_EQ(InkIn(run.page, r), 0) << "rule at (" << r.x0 << ", " << r.y0 << ")";
    EXPECT_EQ(Lost(page, run.page, text), "");
}

// Away from the edges, edge rules change nothing: the framed page is cleaned as the page itself,
// whether a dot at an edge asks for the frame or nothing near the edges leaves it out.
TEST(EdgeRules, InsideThePageTheResultIsTheExactOne) {
    for (const bool dot : {false, true}) {
        Page page(300, 200);
        for (int32_t y = 40; y < 160; y += 30)
            page.Fill(40, y, 260, y + 3);
        page.Fill(150, 30, 152, 170);
        page.Fill(100, 30, 101, 170);
        if (dot)
            page.Fill(299, 5, 300, 6);
        const OptionsRun exact = RunWithOptions(page, 3, 0);
        const OptionsRun edges = RunWithOptions(page, 3, RX_EDGE_RULES);
        EXPECT_EQ(ByteDiff(edges.page, exact.page), "") << (dot ? "with" : "without") << " a dot";
        ASSERT_EQ(edges.lines.size(), exact.lines.size());
        EXPECT_EQ(std::memcmp(edges.lines.data(), exact.lines.data(),
                              exact.lines.size() * sizeof(exact.lines[0])),
                  0);
    }
}

// Both flags on a busy page: only ink goes, nothing is added, and the page keeps its size; a
// run with both flags leaves nothing behind for the next.
TEST(Enhanced, OnlyEverRemovesInk) {
    Page page(517, 403);
    uint32_t s = 7;
    for (int32_t y = 20; y < 380; y += 37)
        page.Fill(0, y, 517, y + 1 + (y / 37) % 4);
    for (int32_t x = 30; x < 500; x += 61)
        page.Fill(x, 0, x + 2, 403);
    for (int i = 0; i < 400; ++i) {
        s = s * 1103515245u + 12345u;
        const int32_t x = int32_t((s >> 8) % 500), y = int32_t((s >> 4) % 380);
        page.Fill(x, y, x + 1 + int32_t(s % 3), y + 4 + int32_t((s >> 3) % 15));
    }
    for (int directions : {1, 2, 3}) {
        const OptionsRun run =
            RunWithOptions(page, directions, RX_REPAIR_CROSSINGS | RX_EDGE_RULES);
        ASSERT_EQ(run.page.width, page.width);
        ASSERT_EQ(run.page.height, page.height);
        EXPECT_EQ(Added(page, run.page), 0) << "directions " << directions;
        EXPECT_LT(InkIn(run.page, {0, 0, 517, 403}), InkIn(page, {0, 0, 517, 403}));
        const OptionsRun again =
            RunWithOptions(page, directions, RX_REPAIR_CROSSINGS | RX_EDGE_RULES);
        EXPECT_EQ(ByteDiff(again.page, run.page), "");
    }
}

struct KeptRowsCase {
    const char *name;
    Page (*draw)();
};

class KeptRows : public testing::TestWithParam<KeptRowsCase> {};

// The rows kept before an erasure read, after the erasure, the crossing repair and the dash
// ends have changed the raster, exactly as the raster was before them: every row that changed
// was copied.
TEST_P(KeptRows, ReadAsTheRasterWasAfterTheRepair) {
    const Page page = GetParam().draw();
    RxRaster raster = MakeRaster(page);
    RxPassState state = {nullptr, nullptr, nullptr};
    ASSERT_EQ(RxFindLines(&state, &raster), 0);
    RxKeptRows before = {};
    ASSERT_EQ(RxKeepBeforeErasure(&state, &raster, &before), 0);
    RxEraseLines(&state, &raster);
    ASSERT_EQ(RxRepairCrossings(&state, &raster, before), 0);
    RxEraseDashEnds(&state, &raster, before);
    EXPECT_NE(ByteDiff(PageFromRaster(raster), page), "") << "nothing was erased";
    const size_t stride = size_t(raster.stride);
    for (int32_t row = 0; row < raster.height; ++row)
        EXPECT_EQ(std::memcmp(before.rows[row], page.bits.data() + size_t(row) * stride, stride), 0)
            << "row " << row;
    RxReleaseKeptRows(&before);
    FreeRaster(raster);
    RxReleasePassState(&state);
}

Page CrossedRule() {
    Page page(300, 100);
    page.Fill(16, 50, 290, 53);
    page.Fill(60, 30, 63, 75);   // a stroke through the rule
    page.Fill(120, 53, 123, 80); // a stem standing on it
    page.Fill(110, 78, 134, 81);
    page.Fill(200, 40, 240, 50); // ink lying under it
    return page;
}

Page SkewedRule() {
    Page page(480, 120);
    for (int32_t i = 0; i < 11; ++i)
        page.Fill(16 + 40 * i, 40 + i, 56 + 40 * i, 43 + i);
    page.Fill(200, 30, 202, 70);
    return page;
}

Page DashedRule() {
    Page page(400, 100);
    page.Fill(10, 50, 40, 53);
    page.Fill(360, 50, 390, 53);
    for (int32_t x = 60; x < 340; x += 100)
        page.Fill(x, 50, x + 80, 53);
    page.Fill(370, 30, 373, 75);
    return page;
}

// Thick rules near the bottom and the top rows of the raster.
Page ThickRulesNearTheEdges() {
    Page page(300, 60);
    page.Fill(16, 2, 290, 10);
    page.Fill(16, 48, 290, 56);
    page.Fill(100, 0, 103, 30);
    page.Fill(150, 30, 153, 60);
    return page;
}

INSTANTIATE_TEST_SUITE_P(Pages, KeptRows,
                         testing::Values(KeptRowsCase{"crossed", CrossedRule},
                                         KeptRowsCase{"skewed", SkewedRule},
                                         KeptRowsCase{"dashed", DashedRule},
                                         KeptRowsCase{"thick_near_edges", ThickRulesNearTheEdges}),
                         [](const testing::TestParamInfo<KeptRowsCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace

namespace {

// Rules 12 to 30 pixels thick, both ways, go with RX_THICK_RULES and only with it; slanted
// strokes across them keep their ink through the rule, a short thick block stays, and the
// report gives each rule with its thickness.
TEST(ThickRules, GoWithTheirFlagAndKeepWhatCrossesThem) {
    Page page(700, 400);
    const Box rules[] = {{40, 60, 560, 72}, {40, 150, 560, 170}, {40, 260, 560, 290}};
    const Box vertical = {620, 20, 636, 380};
    const Box block = {300, 330, 400, 355}; // 25 thick and only 100 long
    for (const Box &r : rules)
        page.Fill(r.x0, r.y0, r.x1, r.y1);
    page.Fill(vertical.x0, vertical.y0, vertical.x1, vertical.y1);
    page.Fill(block.x0, block.y0, block.x1, block.y1);
    std::vector<Box> strokes; // one pixel to the right every third row, 3 wide
    for (const Box &r : rules)
        for (int32_t y = r.y0 - 15; y < r.y1 + 15; ++y) {
            const int32_t x = 200 + (y - r.y0) / 3;
            page.Fill(x, y, x + 3, y + 1);
            strokes.push_back({x, y, x + 3, y + 1});
        }

    const OptionsRun without = RunWithOptions(page, 3, RX_REPAIR_CROSSINGS | RX_EDGE_RULES);
    for (const Box &r : rules)
        EXPECT_EQ(Lost(page, without.page, r), "");
    const OptionsRun run = RunWithOptions(page, 3, RX_THICK_RULES);
    ASSERT_EQ(run.code, RX_OK);
    for (const Box &r : rules) {
        EXPECT_EQ(InkIn(run.page, {r.x0, r.y0, 190, r.y1}), 0) << "rule at y " << r.y0;
        EXPECT_EQ(InkIn(run.page, {240, r.y0, r.x1, r.y1}), 0) << "rule at y " << r.y0;
    }
    EXPECT_EQ(InkIn(run.page, vertical), 0);
    EXPECT_EQ(Lost(page, run.page, block), "");
    int64_t strokeInk = 0, strokeKept = 0;
    for (const Box &b : strokes) {
        strokeInk += InkIn(page, b);
        strokeKept += InkIn(run.page, b);
    }
    EXPECT_GE(double(strokeKept), 0.9 * double(strokeInk));

    std::vector<std::pair<int, int>> reported; // direction and thickness
    for (const RxLineInfo &line : run.lines)
        reported.emplace_back(line.direction, line.thickness);
    const std::vector<std::pair<int, int>> expected = {
        {RX_HORIZONTAL, 30}, {RX_HORIZONTAL, 20}, {RX_HORIZONTAL, 12}, {RX_VERTICAL, 16}};
    EXPECT_EQ(reported, expected);
}

// A rule 30 pixels thick that a skewed scan steps a row up every 220 pixels goes along its
// whole length, its last step too, which is short against the rule's thickness.
TEST(ThickRules, SkewedRuleGoesAlongItsWholeLength) {
    Page page(1100, 200);
    for (int32_t x = 40; x < 1050; ++x) {
        const int32_t y = 80 + (x - 40) / 220;
        page.Fill(x, y, x + 1, y + 30);
    }
    const OptionsRun run = RunWithOptions(page, RX_HORIZONTAL, RX_THICK_RULES);
    ASSERT_EQ(run.code, RX_OK);
    EXPECT_EQ(InkIn(run.page, {0, 0, page.width, page.height}), 0);

    // With strokes standing on the rule beyond its second step in half its columns, as writing
    // stands on a rule, the rule goes there too.
    Page written = page;
    for (int32_t x = 482; x + 2 < 1050; x += 4) {
        const int32_t top = 80 + (x - 40) / 220 + 30;
        written.Fill(x, top, x + 2, top + 18);
    }
    const OptionsRun again = RunWithOptions(written, RX_HORIZONTAL, RX_THICK_RULES);
    ASSERT_EQ(again.code, RX_OK);
    int64_t left = 0; // pixels of the rule
    for (int32_t x = 40; x < 1050; ++x)
        for (int32_t y = 80 + (x - 40) / 220; y < 80 + (x - 40) / 220 + 30; ++y)
            left += again.page.Get(x, y);
    EXPECT_EQ(left, 0);
}

// Ink of a round pen of radius 2 along the points of `path` (x, y pairs), into `page`.
void PenAlong(Page &page, const std::vector<std::pair<double, double>> &path) {
    for (const auto &[cx, cy] : path)
        for (int32_t y = int32_t(cy) - 3; y <= int32_t(cy) + 3; ++y)
            for (int32_t x = int32_t(cx) - 3; x <= int32_t(cx) + 3; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 4.0)
                    page.Set(x, y);
}

// Points every tenth of a pixel from (x0, y0) to (x1, y1).
std::vector<std::pair<double, double>> Segment(double x0, double y0, double x1, double y1) {
    std::vector<std::pair<double, double>> path;
    const int n = int(10 * std::max(std::abs(x1 - x0), std::abs(y1 - y0))) + 1;
    for (int i = 0; i <= n; ++i)
        path.emplace_back(x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n);
    return path;
}

// Handwriting on a rule 20 pixels thick (rows 100 to 119): bowls whose bottoms dip two rows into
// the rule, and the tail of a g whose two sides go through it and meet in a loop below it. The
// ink beside the rule stays whole, the bowls keep most of their bottoms and the loop most of its
// sides within the rule, and the rule goes elsewhere.
TEST(ThickRules, HandwritingOnTheRuleKeepsItsInk) {
    Page page(900, 240);
    page.Fill(40, 100, 860, 120);
    Page hand(page.width, page.height);
    for (int32_t cx = 120; cx < 500; cx += 60) { // bowls, lowest at row 118
        std::vector<std::pair<double, double>> bowl;
        for (int i = 0; i <= 600; ++i) {
            const double a = 3.14159265 * i / 600; // from the left side round the bottom
            bowl.emplace_back(cx - 14 * std::cos(a), 118 + 26 * (1 - std::sin(a)));
        }
        PenAlong(hand, bowl);
    }
    for (int32_t cx = 600; cx < 800; cx += 90) { // tails: down through the rule, back up
        PenAlong(hand, Segment(cx, 150, cx - 12, 70));
        std::vector<std::pair<double, double>> loop;
        for (int i = 0; i <= 300; ++i) {
            const double a = 3.14159265 * i / 300;
            loop.emplace_back(cx - 18 - 6 * std::cos(a), 70 - 8 * std::sin(a));
        }
        PenAlong(hand, loop);
        PenAlong(hand, Segment(cx - 24, 70, cx - 3, 128));
    }
    Merge(page, hand);

    const OptionsRun run = RunWithOptions(page, RX_HORIZONTAL, RX_THICK_RULES);
    ASSERT_EQ(run.code, RX_OK);
    int64_t beside = 0, besideKept = 0, inside = 0, insideKept = 0, rule = 0;
    for (int32_t y = 0; y < page.height; ++y)
        for (int32_t x = 0; x < page.width; ++x) {
            const bool band = y >= 100 && y < 120;
            if (hand.Get(x, y)) {
                (band ? inside : beside) += 1;
                (band ? insideKept : besideKept) += run.page.Get(x, y);
            } else {
                rule += run.page.Get(x, y);
            }
        }
    EXPECT_EQ(besideKept, beside);
    EXPECT_GE(double(insideKept), 0.75 * double(inside)) << insideKept << " of " << inside;
    EXPECT_LE(double(rule), 0.01 * 820 * 20) << "pixels of the rule left";
}

// Bold headings far from any rule, each letter drawn twice half a dot apart, at sizes where
// letters' bowls, sides and feet line up from word to word and heading to heading: the exact
// engine takes some of them for lines; the enhanced mode gives them back whole and reports none.
TEST(Enhanced, BoldHeadingsLoseNothing) {
    Page page(1000, 1400);
    const char *const *word[] = {kB, kE, kL, kD, kE, kB, kL, kE, kD};
    int32_t bottom = 60;
    for (int32_t dot = 4; dot <= 14; dot += 2) {
        for (int32_t shift = 0; shift < 2; ++shift, bottom += 9 * dot + 20) {
            int32_t x = 40 + shift * dot / 3;
            for (const char *const *glyph : word) {
                DrawGlyph(page, x, bottom, glyph, dot);
                DrawGlyph(page, x + dot / 2, bottom, glyph, dot);
                x += 6 * dot + dot / 2;
            }
        }
    }
    ASSERT_LE(bottom, page.height);
    const OptionsRun exact = RunWithOptions(page, 3, 0);
    ASSERT_EQ(exact.code, RX_OK);
    EXPECT_NE(Lost(page, exact.page, {0, 0, page.width, page.height}), "");
    const OptionsRun run = RunWithOptions(page, 3, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    EXPECT_EQ(Lost(page, run.page, {0, 0, page.width, page.height}), "");
    EXPECT_TRUE(run.lines.empty()) << run.lines.size() << " lines reported";
}

// Lined paper with a margin and a drawing's long strokes, slanting a little as a hand draws them:
// the exact engine takes them for vertical lines; the enhanced mode keeps them, as the rules of
// the page, all parallel, still go.
TEST(Enhanced, SlantingStrokesOnLinedPaperStay) {
    Page page(900, 1100);
    std::vector<Box> rules = {{60, 20, 64, 1080}}; // the margin
    for (int32_t y = 60; y < 1080; y += 70)
        rules.push_back({20, y, 880, y + 2});
    for (const Box &r : rules)
        page.Fill(r.x0, r.y0, r.x1, r.y1);
    Page strokes(page.width, page.height);
    const int32_t slants[] = {14, -16, 20, -13, 18}; // pixels across over 360 rows
    for (int32_t i = 0; i < 5; ++i)
        for (int32_t y = 0; y < 360; ++y) {
            const int32_t x = 200 + 120 * i + slants[i] * y / 360;
            strokes.Fill(x, 300 + y, x + 3, 301 + y);
        }
    Merge(page, strokes);

    const OptionsRun exact = RunWithOptions(page, 3, 0);
    ASSERT_EQ(exact.code, RX_OK);
    EXPECT_LT(KeptShare(strokes, exact.page), 0.8);
    const OptionsRun run = RunWithOptions(page, 3, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    EXPECT_GE(KeptShare(strokes, run.page), 0.99);
    for (const Box &r : rules)
        EXPECT_LE(InkIn(run.page, r), 8 * 3 * 2) << "rule at x " << r.x0 << ", y " << r.y0;
    EXPECT_EQ(Added(page, run.page), 0);
    for (const RxLineInfo &line : run.lines)
        if (line.direction == RX_VERTICAL) {
            EXPECT_EQ(line.x1, 61)
                << "a vertical line at x " << line.x1 << "," << line.y1 << " to " << line.x2 << ","
                << line.y2 << " t " << line.thickness << " j " << line.joined;
        }
}

// Bars drawn with a pen on lined paper with a margin (norm bars, a bracket with its serifs),
// short and parallel to the margin: the exact engine takes them for vertical lines; the enhanced
// mode keeps them, while the sides of a box and the separators of a table's header row, which
// horizontal rules end at or hold at both ends, still go with the rules.
TEST(Enhanced, PenBarsOnLinedPaperStay) {
    Page page(1200, 1000);
    std::vector<Box> rules = {{60, 20, 63, 980}}; // the margin
    for (int32_t y = 40; y < 980; y += 70)
        rules.push_back({20, y, 1180, y + 2});
    const Box box[] = {{700, 250, 703, 370}, {900, 250, 903, 370}}; // its sides
    rules.push_back({700, 250, 903, 253});
    rules.push_back({700, 367, 903, 370});
    const Box cells[] = {{400, 600, 403, 720}, {480, 600, 483, 720}, {560, 600, 563, 720}};
    rules.push_back({380, 597, 640, 600}); // the header row's rules
    rules.push_back({380, 720, 640, 723});
    for (const Box &r : rules)
        page.Fill(r.x0, r.y0, r.x1, r.y1);
    for (const Box &c : cells)
        page.Fill(c.x0, c.y0, c.x1, c.y1);
    page.Fill(box[0].x0, box[0].y0, box[0].x1, box[0].y1);
    page.Fill(box[1].x0, box[1].y0, box[1].x1, box[1].y1);
    Page bars(page.width, page.height);
    for (const int32_t x : {200, 212, 300, 312}) // norm bars, their ends between the rules
        PenAlong(bars, Segment(x, 130, x, 250));
    PenAlong(bars, Segment(1000, 505, 1000, 635)); // a bracket
    PenAlong(bars, Segment(1000, 505, 1012, 505));
    PenAlong(bars, Segment(1000, 635, 1012, 635));
    Merge(page, bars);

    const OptionsRun exact = RunWithOptions(page, 3, 0);
    ASSERT_EQ(exact.code, RX_OK);
    EXPECT_LT(KeptShare(bars, exact.page), 0.5);
    const OptionsRun run = RunWithOptions(page, 3, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    EXPECT_GE(KeptShare(bars, run.page), 0.97);
    for (const Box &side : box)
        EXPECT_EQ(InkIn(run.page, {side.x0, side.y0 + 8, side.x1, side.y1 - 8}), 0)
            << "box side at x " << side.x0;
    for (const Box &c : cells)
        EXPECT_EQ(InkIn(run.page, {c.x0, c.y0 + 4, c.x1, c.y1 - 4}), 0)
            << "separator at x " << c.x0;
    EXPECT_EQ(Added(page, run.page), 0);
}

// Rules of short dashes, 10 to 60 pixels long and 5 to 20 apart, and a dotted rule go with
// RX_SHORT_DASHES, but where a stroke crosses a dash; a row of periods, a row of letters at a
// fixed pitch and the stroke stay whole, and each rule is reported as one joined line.
TEST(ShortDashes, RulesGoAndTextStays) {
    Page page(1000, 700);
    const int32_t dashes[] = {10, 20, 30, 45, 60}, gaps[] = {5, 8, 12, 20, 10};
    Page rules(page.width, page.height);
    for (int32_t i = 0; i < 5; ++i) {
        const int32_t y = 60 + 110 * i, thickness = 1 + i % 3;
        for (int32_t x = 50; x + dashes[i] <= 950; x += dashes[i] + gaps[i])
            rules.Fill(x, y, x + dashes[i], y + thickness);
    }
    for (int32_t x = 50; x < 950; x += 10) // a dotted rule
        rules.Fill(x, 560, x + 3, 563);
    Page text(page.width, page.height);
    text.Fill(300, 48, 303, 76);           // a stroke through the first rule
    for (int32_t x = 50; x < 590; x += 18) // a row of periods, shorter than a dotted rule
        text.Fill(x, 610, x + 4, 614);
    for (int32_t x = 50; x < 900; x += 24) // letters at a fixed pitch
        DrawGlyph(text, x, 650, kE);
    for (size_t i = 0; i < page.bits.size(); ++i)
        page.bits[i] = rules.bits[i] | text.bits[i];

    const OptionsRun without = RunWithOptions(page, 3, RX_ENHANCED & ~RX_SHORT_DASHES);
    ASSERT_EQ(without.code, RX_OK);
    EXPECT_GT(KeptShare(rules, without.page), 0.5);
    const OptionsRun run = RunWithOptions(page, 3, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    EXPECT_LE(KeptShare(rules, run.page), 0.02);
    EXPECT_EQ(Lost(text, run.page, {0, 0, page.width, page.height}), "");
    EXPECT_EQ(Added(page, run.page), 0);
    int joined = 0;
    for (const RxLineInfo &line : run.lines) {
        EXPECT_EQ(line.direction, RX_HORIZONTAL);
        joined += line.joined;
    }
    EXPECT_EQ(joined, 6) << run.lines.size() << " lines reported";
}

// Dashes up to 50 pixels apart go too, rough edges and all: a pixel stands out above or below a
// dash three rows thick every few columns, as a scanner leaves it.
TEST(ShortDashes, FarApartRoughDashesGo) {
    Page page(1400, 300);
    const int32_t dashes[] = {40, 45, 60}, gaps[] = {30, 40, 50};
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t y = 60 + 90 * i;
        for (int32_t x = 40; x + dashes[i] <= 1360; x += dashes[i] + gaps[i]) {
            page.Fill(x, y, x + dashes[i], y + 3);
            for (int32_t c = x + 3; c < x + dashes[i]; c += 7)
                page.Set(c, c % 2 == 0 ? y - 1 : y + 3);
        }
    }
    const OptionsRun run = RunWithOptions(page, RX_HORIZONTAL, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    EXPECT_EQ(InkIn(run.page, {0, 0, page.width, page.height}), 0);
    EXPECT_EQ(run.lines.size(), 3u);
}

// Handwriting standing on a dashed rule (dashes 30 pixels long, 2 rows thick, rows 100 and 101):
// bowls whose bottoms rest a row into the dashes, and a slanting stroke through a dash. The dashes
// go under the letters too, the ink of the letters beyond the dashes' rows stays whole, and the
// stroke through the rule keeps its ink.
TEST(ShortDashes, GoUnderLettersStandingOnThem) {
    Page page(900, 240);
    Page rule(page.width, page.height);
    for (int32_t x = 40; x + 30 <= 860; x += 40)
        rule.Fill(x, 100, x + 30, 102);
    Page hand(page.width, page.height);
    for (int32_t cx = 330; cx < 700; cx += 45) {
        std::vector<std::pair<double, double>> bowl;
        for (int i = 0; i <= 600; ++i) {
            const double a = 3.14159265 * i / 600;
            bowl.emplace_back(cx - 12 * std::cos(a), 103 + 24 * (1 - std::sin(a)));
        }
        PenAlong(hand, bowl);
    }
    PenAlong(hand, Segment(760, 60, 775, 150));
    for (size_t i = 0; i < page.bits.size(); ++i)
        page.bits[i] = rule.bits[i] | hand.bits[i];

    const OptionsRun run = RunWithOptions(page, RX_HORIZONTAL, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    // The dashes' pixels left beside the letters (in columns without their ink near the rule,
    // left of the stroke, which keeps a few columns beside it) and under them.
    int64_t dash = 0, beside = 0, under = 0, beyond = 0, beyondKept = 0;
    for (int32_t x = 0; x < page.width; ++x) {
        bool letter = false;
        for (int32_t y = 95; y < 108; ++y)
            letter = letter || hand.Get(x, y);
        for (int32_t y = 0; y < page.height; ++y) {
            if (hand.Get(x, y) && (y < 100 || y > 101)) {
                ++beyond;
                beyondKept += run.page.Get(x, y);
            } else if (rule.Get(x, y) && !hand.Get(x, y)) {
                ++dash;
                if (letter)
                    under += run.page.Get(x, y);
                else if (x < 740)
                    beside += run.page.Get(x, y);
            }
        }
    }
    EXPECT_EQ(beyondKept, beyond);
    EXPECT_EQ(beside, 0);
    EXPECT_LE(double(under), 0.1 * double(dash)) << under << " of " << dash;
    EXPECT_EQ(Added(page, run.page), 0);
}

// Lower-case letters of 5 x 7 dots (x-height five rows of dots, no descenders).
const char *const kLowO[7] = {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."};
const char *const kLowE[7] = {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."};
const char *const kLowC[7] = {".....", ".....", ".###.", "#...#", "#....", "#...#", ".###."};

// A square character 14 pixels wide and 15 tall, a box with a bar across it and a short
// slanting tick on its top, whose columns each hold at most four rows of ink at the top.
void DrawTickedBox(Page &p, int32_t x, int32_t bottom) {
    p.Fill(x, bottom, x + 14, bottom + 2);
    p.Fill(x, bottom + 6, x + 14, bottom + 8);
    p.Fill(x, bottom + 12, x + 14, bottom + 14);
    p.Fill(x, bottom, x + 2, bottom + 14);
    p.Fill(x + 12, bottom, x + 14, bottom + 14);
    for (int32_t k = 0; k < 3; ++k)
        p.Fill(x + 5 + k, bottom + 14 + k, x + 7 + k, bottom + 15 + k);
}

struct GlyphRow {
    const char *name;
    void (*draw)(Page &page, int32_t bottom); // a line of text standing on row `bottom`
};

const GlyphRow kGlyphRows[] = {
    {"roundedLettersOfThreePixelDots",
     [](Page &page, int32_t bottom) {
         const char *const *word[] = {kLowC, kLowO, kLowE, kLowO, kLowC, kLowE};
         for (int32_t i = 0; i < 50; ++i)
             if (i % 7 != 6)
                 DrawGlyph(page, 20 + 18 * i, bottom, word[i % 7]);
     }},
    {"oAtAFixedPitchOfTwoPixelDots",
     [](Page &page, int32_t bottom) {
         for (int32_t i = 0; i < 70; ++i)
             DrawGlyph(page, 20 + 13 * i, bottom, kLowO, 2);
     }},
    {"boxedCharactersWithTicks",
     [](Page &page, int32_t bottom) {
         for (int32_t i = 0; i < 55; ++i)
             DrawTickedBox(page, 20 + 16 * i, bottom);
     }},
};

class GlyphTops : public testing::TestWithParam<GlyphRow> {};

// The tops of a line of letters or characters at one height, each a short flat mark with white
// above it and a counter below it, at a steady pitch, are joined to the rest of their glyphs: no
// dashed rule, and the glyphs stay whole; a dashed rule drawn below them still goes.
TEST_P(GlyphTops, AreNotADashedRule) {
    Page text(960, 200), rule(960, 200);
    GetParam().draw(text, 120);
    for (int32_t x = 20; x + 12 <= 940; x += 18)
        rule.Fill(x, 40, x + 12, 42);
    Page page = text;
    Merge(page, rule);
    const OptionsRun run = RunWithOptions(page, 3, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    EXPECT_EQ(Lost(text, run.page, {0, 0, text.width, text.height}), "");
    EXPECT_LE(KeptShare(rule, run.page), 0.02);
}

INSTANTIATE_TEST_SUITE_P(Rows, GlyphTops, testing::ValuesIn(kGlyphRows),
                         [](const testing::TestParamInfo<GlyphRow> &info) {
                             return info.param.name;
                         });

const char *const kNine[7] = {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."};
const char *const kSeven[7] = {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."};

// A row of figures standing on a rule two pixels thick (rows 50 and 51), as a table printed at
// 200 dpi has them: groups of digits of 10 x 14 pixels with a mark between them (`mark`, boxes
// placed from the mark's column and from the row just above the rule), four times.
struct FiguresOnARule {
    Page page, marks, rule;
    static constexpr int32_t kRuleLow = 50, kRuleHigh = 51;

    explicit FiguresOnARule(const std::vector<Box> &mark) : page(420, 100), marks(420, 100) {
        rule = Page(page.width, page.height);
        rule.Fill(10, kRuleLow, 410, kRuleHigh + 1);
        for (int32_t g = 0; g < 4; ++g) {
            const int32_t x = 20 + 100 * g;
            for (int32_t d : {0, 12, 31, 43})
                DrawGlyph(page, x + d, kRuleHigh + 1, d == 43 ? kSeven : kNine, 2);
            for (const Box &b : mark)
                marks.Fill(x + 25 + b.x0, kRuleHigh + 1 + b.y0, x + 25 + b.x1,
                           kRuleHigh + 1 + b.y1);
        }
        for (size_t i = 0; i < page.bits.size(); ++i)
            page.bits[i] |= marks.bits[i] | rule.bits[i];
    }
    // The rule's pixels left in `out` in columns at least three from any other ink.
    int64_t RuleLeft(const Page &out) const {
        int64_t left = 0;
        for (int32_t x = 0; x < page.width; ++x) {
            bool near = false;
            for (int32_t c = std::max(x - 3, 0); c <= std::min(x + 3, page.width - 1); ++c)
                for (int32_t y = 0; y < page.height; ++y)
                    near = near || (page.Get(c, y) && !rule.Get(c, y));
            for (int32_t y = kRuleLow - 3; y <= kRuleHigh + 3 && !near; ++y)
                left += out.Get(x, y);
        }
        return left;
    }
};

struct MarkCase {
    const char *name;
    std::vector<Box> boxes;
};

class MarksOnARule : public testing::TestWithParam<MarkCase> {};

// Periods, commas and dots standing on a rule or hanging from it keep their ink as the rule goes
// under them.
TEST_P(MarksOnARule, KeepTheirInk) {
    const FiguresOnARule figures(GetParam().boxes);
    const OptionsRun run = RunWithOptions(figures.page, 3, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    EXPECT_EQ(Lost(figures.marks, run.page, {0, 0, figures.page.width, figures.page.height}), "");
    EXPECT_EQ(figures.RuleLeft(run.page), 0);
    EXPECT_EQ(Added(figures.page, run.page), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Marks, MarksOnARule,
    testing::Values(MarkCase{"periodOf2x2", {{0, 0, 2, 2}}},
                    MarkCase{"periodOf3x3", {{0, 0, 3, 3}}},
                    MarkCase{"periodOf4x3SunkARowIntoTheRule", {{0, -1, 4, 2}}},
                    MarkCase{"comma", {{0, 0, 3, 3}, {1, -2, 3, 0}, {0, -4, 2, -2}}},
                    MarkCase{"dotOf3x3HangingFromTheRule", {{0, -5, 3, -2}}},
                    MarkCase{"dotOf2x2HangingFromTheRule", {{0, -4, 2, -2}}}),
    [](const testing::TestParamInfo<MarkCase> &info) { return info.param.name; });

// The specks of a rough rule, a pixel or two along its edges and two rows tall above it, are no
// marks: they go with it.
TEST(MarksOnARule, SpecksOfARoughRuleGo) {
    FiguresOnARule figures({});
    for (int32_t x = 12; x < 408; x += 7) {
        const int32_t row =
            x % 2 == 0 ? FiguresOnARule::kRuleHigh + 1 : FiguresOnARule::kRuleLow - 1;
        figures.rule.Fill(x, row, x + 1 + x % 3 / 2, row + 1);
        if (x % 5 == 0 && row > FiguresOnARule::kRuleHigh)
            figures.rule.Set(x, row + 1);
    }
    Merge(figures.page, figures.rule);
    const OptionsRun run = RunWithOptions(figures.page, 3, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    EXPECT_EQ(figures.RuleLeft(run.page), 0);
}

// Printed letters standing on a dashed rule (dashes 10 pixels long, 5 apart, rows 100 and 101),
// their feet and bottom bars lying along the dashes' top rows, and the same letters hanging from
// it: the ink of the letters beyond the rule's rows stays whole, and the dashes beside them go.
TEST(ShortDashes, LettersLyingAlongTheDashesKeepTheirInk) {
    Page page(960, 200), rule(960, 200), text(960, 200);
    for (int32_t x = 20; x + 10 <= 940; x += 15)
        rule.Fill(x, 100, x + 10, 102);
    const char *const *letters[] = {kL, kE, kB, kD};
    for (int32_t i = 0; i < 8; ++i)
        DrawGlyph(text, 300 + 30 * i, 102, letters[i % 4], 2);
    Page hanging(text.width, text.height); // the letters turned upside down, below the rule
    for (int32_t y = 102; y < 116; ++y)
        for (int32_t x = 0; x < text.width; ++x)
            if (text.Get(x, y))
                hanging.Set(x, 199 - y);
    for (size_t i = 0; i < page.bits.size(); ++i) {
        text.bits[i] |= hanging.bits[i];
        page.bits[i] = rule.bits[i] | text.bits[i];
    }
    const OptionsRun run = RunWithOptions(page, 3, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    EXPECT_EQ(Lost(text, run.page, {0, 102, page.width, page.height}), "");
    EXPECT_EQ(Lost(text, run.page, {0, 0, page.width, 100}), "");
    int64_t beside = 0;
    for (int32_t x = 20; x < 940; ++x)
        if (x < 296 || x > 540)
            beside += InkIn(run.page, {x, 98, x + 1, 104});
    EXPECT_EQ(beside, 0);
    EXPECT_EQ(Added(page, run.page), 0);
}

// Dotted rules of round dots five pixels across, 9 to 12 pixels apart: each dot goes whole or
// stays whole, and no sliver of a dot is left.
TEST(ShortDashes, RoundDotsGoWhole) {
    const char *const dot[5] = {".###.", "#####", "#####", "#####", ".###."};
    const int32_t spacings[] = {9, 10, 12};
    Page page(900, 200);
    std::vector<std::pair<int32_t, int32_t>> corners;
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t x = 20; x + 5 <= 880; x += spacings[r])
            corners.emplace_back(x, 40 + 50 * r + (x / 90) % 2);
    for (const auto &[x, y] : corners)
        for (int32_t row = 0; row < 5; ++row)
            for (int32_t c = 0; c < 5; ++c)
                if (dot[row][c] == '#')
                    page.Set(x + c, y + 4 - row);
    const OptionsRun run = RunWithOptions(page, 3, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    int32_t whole = 0;
    for (const auto &[x, y] : corners) {
        const int64_t kept = InkIn(run.page, {x, y, x + 5, y + 5});
        EXPECT_TRUE(kept == 0 || kept == 21) << kept << " pixels of the dot at " << x << ", " << y;
        whole += kept == 0;
    }
    EXPECT_GE(whole, int32_t(corners.size()) * 9 / 10);
}

// Round dots `size` pixels across, a whole row of them from x0 to x1 on row `y`, `gap` apart.
void DrawDots(Page &p, int32_t x0, int32_t x1, int32_t y, int32_t size, int32_t gap) {
    const double r = size / 2.0;
    for (int32_t x = x0; x + size <= x1; x += size + gap)
        for (int32_t row = 0; row < size; ++row)
            for (int32_t c = 0; c < size; ++c)
                if (std::hypot(c + 0.5 - r, row + 0.5 - r) <= r)
                    p.Set(x + c, y + row);
}

// Dotted rules of round dots 6 to 10 pixels across, as at 425 to 600 dpi, one to two and a half
// dots apart, go; beside each, a row of thirty such periods (shorter than a dotted rule) and a
// line of round letters at a fixed pitch as wide as the dots stay whole.
TEST(ShortDashes, LargeDotsGoTheirLookalikesStay) {
    for (const int32_t size : {6, 8, 10})
        for (const int32_t gap : {size, size * 7 / 4, size * 5 / 2}) {
            Page rule(1800, 200), text(1800, 200);
            DrawDots(rule, 20, 1780, 30, size, gap);
            DrawDots(text, 20, 30 * (size + gap), 90, size, gap);
            for (int32_t x = 20; x + 6 * 2 <= 1780; x += 5 * 2 + gap)
                DrawGlyph(text, x, 140, kLowO, 2);
            Page page = text;
            Merge(page, rule);
            const OptionsRun run = RunWithOptions(page, 3, RX_ENHANCED);
            ASSERT_EQ(run.code, RX_OK);
            EXPECT_LE(KeptShare(rule, run.page), 0.02) << size << "-pixel dots " << gap << " apart";
            EXPECT_EQ(Lost(text, run.page, {0, 0, page.width, page.height}), "")
                << size << "-pixel dots " << gap << " apart";
            EXPECT_EQ(Added(page, run.page), 0);
        }
}

// Serif letters standing on row `base` from x on, each a stem or two with feet reaching `foot`
// pixels beyond them either side (an l, an n, an l): the end of the text before a leader.
int32_t DrawSerifWord(Page &p, int32_t x, int32_t base, int32_t foot) {
    for (const int32_t stems : {1, 2, 1}) {
        const int32_t left = x + foot;
        for (int32_t s = 0; s < stems; ++s) {
            const int32_t stem = left + 12 * s;
            p.Fill(stem, base, stem + 3, base + 30);
            p.Fill(stem - foot, base, stem + 3 + foot, base + 2);
        }
        if (stems == 2)
            p.Fill(left, base + 27, left + 15, base + 30); // the arch of the n
        x = left + 12 * (stems - 1) + 3 + foot + 4;
    }
    return x;
}

// Serif words each followed by a dotted leader long enough to be a dotted rule, its dots
// standing on the text's baseline as the feet do, 3 to 8 pixels across and starting half a
// period to a period after the last foot: the letters keep their feet, and each dot of the
// leader goes whole or stays whole.
TEST(ShortDashes, SerifFeetBeforeADottedLeaderStay) {
    for (const int32_t size : {3, 4, 6, 8})
        for (const int32_t foot : {4, 6, 8})
            for (const int32_t start : {2, 4}) {
                const int32_t gap = 2 * size, pitch = size + gap;
                Page text(1800, 120), leader(1800, 120);
                const int32_t end = DrawSerifWord(text, 20, 40, foot);
                for (int32_t x = end + start * pitch / 4; x + size <= 1780; x += pitch)
                    leader.Fill(x, 40, x + size, 40 + size);
                Page page = text;
                Merge(page, leader);
                const OptionsRun run = RunWithOptions(page, 3, RX_ENHANCED);
                ASSERT_EQ(run.code, RX_OK);
                const std::string where = std::to_string(size) + "-pixel dots, feet of " +
                                          std::to_string(foot) + ", leader " +
                                          std::to_string(start) + " quarter periods on";
                EXPECT_EQ(Lost(text, run.page, {0, 0, page.width, page.height}), "") << where;
                for (int32_t x = end + start * pitch / 4; x + size <= 1780; x += pitch) {
                    const int64_t kept = InkIn(run.page, {x, 40, x + size, 40 + size});
                    EXPECT_TRUE(kept == 0 || kept == size * size)
                        << where << ": " << kept << " pixels of the dot at " << x;
                }
                EXPECT_EQ(Added(page, run.page), 0);
            }
}

// Wavy lines drawn by hand, of several lengths and depths of wave: the tracing takes their flat
// crests and troughs, or half a wave, for lines; the enhanced mode keeps each whole, while a
// straight rule and the sides of a box with rounded corners beside them still go.
TEST(Enhanced, WavyLinesStayWhole) {
    Page page(1300, 900);
    struct Wave {
        double length, depth;
        int32_t row;
    };
    const Wave waves[] = {{200, 8, 100}, {300, 12, 220}, {400, 10, 340}, {600, 16, 460}};
    std::vector<Page> drawn;
    for (const Wave &w : waves) {
        Page wave(page.width, page.height);
        std::vector<std::pair<double, double>> path;
        for (int i = 0; i <= 10000; ++i) {
            const double x = 100 + 0.1 * i;
            path.emplace_back(x, w.row + w.depth * std::sin(2 * 3.14159265 * (x - 100) / w.length));
        }
        PenAlong(wave, path);
        drawn.push_back(wave);
    }
    const Box rule = {100, 600, 1100, 603};
    const Box sides[] = {{330, 700, 870, 703}, {330, 857, 870, 860}}; // of a box 300 to 900
    Page box(page.width, page.height);
    box.Fill(sides[0].x0, sides[0].y0, sides[0].x1, sides[0].y1);
    box.Fill(sides[1].x0, sides[1].y0, sides[1].x1, sides[1].y1);
    box.Fill(300, 730, 303, 830);
    box.Fill(897, 730, 900, 830);
    for (int i = 0; i <= 400; ++i) { // the corners, 30 pixels round
        const double a = 3.14159265 / 2 * i / 400, c = 28.5 * std::cos(a), s = 28.5 * std::sin(a);
        PenAlong(box,
                 {{330 - c, 730 - s}, {870 + c, 730 - s}, {330 - c, 830 + s}, {870 + c, 830 + s}});
    }
    page.Fill(rule.x0, rule.y0, rule.x1, rule.y1);
    for (size_t i = 0; i < page.bits.size(); ++i) {
        page.bits[i] |= box.bits[i];
        for (const Page &wave : drawn)
            page.bits[i] |= wave.bits[i];
    }

    const OptionsRun run = RunWithOptions(page, 3, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    for (size_t w = 0; w < drawn.size(); ++w)
        EXPECT_GE(KeptShare(drawn[w], run.page), 0.99)
            << "wave " << waves[w].length << " long, " << waves[w].depth << " deep";
    EXPECT_EQ(InkIn(run.page, rule), 0);
    for (const Box &side : sides) // but where the corners meet them
        EXPECT_EQ(InkIn(run.page, {side.x0 + 8, side.y0, side.x1 - 8, side.y1}), 0)
            << "side at y " << side.y0;
}

// Every allocation of a run with both flags is made to fail in turn: each failure is reported
// as out of memory (or, for the page itself, as a page not accepted) and leaves nothing behind;
// once no allocation fails, the run gives the page and the report of an undisturbed run.
TEST(Enhanced, EveryAllocationFailureIsReported) {
    Page page(300, 220);
    page.Fill(0, 40, 300, 43);
    page.Fill(20, 120, 280, 122);
    page.Fill(60, 0, 63, 220);
    page.Fill(100, 20, 101, 160);
    page.Fill(0, 180, 300, 194); // a thick rule
    const int flags = RX_REPAIR_CROSSINGS | RX_EDGE_RULES | RX_THICK_RULES;
    const OptionsRun expected = RunWithOptions(page, 3, flags);
    ASSERT_EQ(expected.code, RX_OK);
    ASSERT_FALSE(expected.lines.empty());

    HGLOBAL in = MakeDib(page);
    const RxOptions options = {int(sizeof(RxOptions)), flags};
    for (long n = 1;; ++n) {
        RxContext *ctx = RX_Init();
        ASSERT_NE(ctx, nullptr);
        RxTestFailAllocAt(n);
        const int rc = RX_RunWithOptions(ctx, in, 3, &options);
        const bool pending = RxTestFailAllocPending();
        RxTestFailAllocAt(0);
        HGLOBAL out = RX_GetRemoveLinesImage(ctx);
        int count = -1;
        const RxLineInfo *lines = RX_GetRemovedLines(ctx, &count);
        if (pending) {
            ASSERT_EQ(rc, RX_OK);
            EXPECT_EQ(PageFromDib(out), expected.page);
            ASSERT_EQ(size_t(count), expected.lines.size());
            EXPECT_EQ(std::memcmp(lines, expected.lines.data(), size_t(count) * sizeof(*lines)), 0);
            TV_DestroyRemoveLinesImage(out);
            RX_Done(ctx);
            EXPECT_GT(n, 10);
            break;
        }
        if (rc == RX_OK) {
            // Only a compound line's record may fail without failing the run.
            TV_DestroyRemoveLinesImage(out);
        } else {
            EXPECT_EQ(rc, n <= 2 ? RX_ERR_BAD_PAGE : RX_ERR_NO_MEMORY) << "n = " << n;
            EXPECT_EQ(out, nullptr) << "n = " << n;
            EXPECT_EQ(lines, nullptr) << "n = " << n;
            EXPECT_EQ(count, 0) << "n = " << n;
        }
        RX_Done(ctx);
    }
    GlobalFree(in);
}

// A run widened along an endless row stops `reach` pixels beyond each end, having read no
// more pixels than that; a run that ends sooner is found whole.
TEST(WidenRun, FollowsARowAtMostItsReach) {
    struct Case {
        int32_t inkFirst, inkLast; // the row's ink
        int32_t first, last, reach;
        int32_t wantFirst, wantLast;
    };
    const Case cases[] = {
        {-1000000, 1000000, 100, 102, 5, 95, 107}, // endless ink
        {98, 104, 100, 102, 5, 98, 104},           // a run within reach
        {101, 1000000, 100, 102, 3, 101, 105},     // no ink at first: it moves to the ink
        {90, 95, 100, 102, 40, 102, 100},          // no ink at either end: no run
    };
    for (const Case &c : cases) {
        int64_t reads = 0;
        int32_t first = c.first, last = c.last;
        RxWidenRun(
            [&](int32_t x) {
                ++reads;
                return x >= c.inkFirst && x <= c.inkLast;
            },
            first, last, c.reach);
        EXPECT_EQ(first, c.wantFirst) << "ink " << c.inkFirst << ".." << c.inkLast;
        EXPECT_EQ(last, c.wantLast) << "ink " << c.inkFirst << ".." << c.inkLast;
        EXPECT_LE(reads, 2 * (c.reach + c.last - c.first) + 4);
    }
}

// A patch of `draw` over [x0, x1) x [y0, y1) of `page`.
template <typename Ink> void Pattern(Page &page, const Box &box, Ink ink) {
    for (int32_t y = box.y0; y < box.y1; ++y)
        for (int32_t x = box.x0; x < box.x1; ++x)
            if (ink(x, y))
                page.Set(x, y);
}

struct PatternCase {
    const char *name;
    bool (*ink)(int32_t x, int32_t y);
};

class Patterns : public testing::TestWithParam<PatternCase> {};

// A pattern whose rows are lines crossed at many of their columns (a mesh of thin bars, a dark
// halftone screen) stays whole, and so does the header text drawn over it, while the rules of
// the page beside it go.
TEST_P(Patterns, StayWholeBesideRulesThatGo) {
    Page page(640, 420), text(640, 420), rules(640, 420);
    const Box band = {40, 220, 600, 300};
    Pattern(page, band, GetParam().ink);
    for (int32_t x = 60; x < 560; x += 40) { // header letters on the band
        text.Fill(x, 236, x + 4, 284);
        text.Fill(x, 280, x + 22, 284);
    }
    rules.Fill(20, 60, 620, 63);
    rules.Fill(20, 160, 620, 162);
    rules.Fill(614, 40, 617, 190);
    for (const Page *layer : {&text, &rules})
        for (size_t i = 0; i < page.bits.size(); ++i)
            page.bits[i] |= layer->bits[i];
    const OptionsRun run = RunWithOptions(page, 3, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    // Within its outer rows and columns, which are lines along its edge.
    EXPECT_EQ(Lost(page, run.page, {band.x0 + 8, band.y0 + 8, band.x1 - 8, band.y1 - 8}), "");
    EXPECT_EQ(Lost(text, run.page, band), "");
    EXPECT_LT(KeptShare(rules, run.page), 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Patterns,
    testing::Values(
        PatternCase{"mesh", [](int32_t x, int32_t y) { return x % 2 == 0 || y % 2 == 0; }},
        PatternCase{"wide_mesh", [](int32_t x, int32_t y) { return x % 4 < 2 || y % 4 < 2; }},
        PatternCase{"dark_screen", [](int32_t x, int32_t y) { return x % 3 != 1 || y % 3 != 1; }},
        PatternCase{"dark_dots",
                    [](int32_t x, int32_t y) {
                        const int32_t dx = x % 6 - 2, dy = y % 6 - 2; // white holes at a pitch of 6
                        return dx * dx + dy * dy > 2;
                    }}),
    [](const testing::TestParamInfo<PatternCase> &info) { return std::string(info.param.name); });

// A rule as a scan leaves it: a band `thickness` rows thick along [x0, x1) whose columns lose
// rows from either edge (bites) and whole short stretches (gaps), grow bumps of a row or two,
// and one of whose rows drops out over a stretch; drawn at the page's scale, or at 3/8 of it and
// scaled up with bilinear interpolation thresholded at half (a 150-dpi page read at 400 dpi).
// Drawn across the page; the test turns it.
struct NoisyRuleCase {
    const char *name;
    int32_t thickness;
    int bitePercent, gapPercent, growPercent;
    bool upscaled;
    bool vertical;     // the page turned a quarter
    double leftAtMost; // share of the rule's ink the enhanced mode may leave
};

Page NoisyRule(const NoisyRuleCase &c, int32_t width, int32_t height, int32_t at, int32_t x0,
               int32_t x1) {
    const bool up = c.upscaled;
    const int32_t w = up ? width * 3 / 8 + 2 : width, h = up ? height * 3 / 8 + 2 : height;
    const int32_t y0 = up ? at * 3 / 8 : at, a = up ? x0 * 3 / 8 : x0, b = up ? x1 * 3 / 8 : x1;
    std::vector<uint8_t> ink(size_t(w) * size_t(h));
    std::mt19937 random(uint32_t(c.thickness * 131 + c.bitePercent));
    auto chance = [&random](int percent) { return int(random() % 100) < percent; };
    for (int32_t x = a; x < b; ++x) {
        int32_t top = y0, bottom = y0 + c.thickness - 1;
        if (chance(c.bitePercent))
            ++top;
        if (chance(c.bitePercent))
            --bottom;
        if (chance(c.growPercent))
            top -= 1 + int32_t(random() % 2);
        if (chance(c.growPercent))
            bottom += 1 + int32_t(random() % 2);
        if (chance(c.gapPercent)) {
            x += int32_t(random() % 3);
            continue;
        }
        const bool dropout = x > a + (b - a) / 3 && x < a + (b - a) / 2;
        for (int32_t y = top; y <= bottom; ++y)
            if (!(dropout && y == y0))
                ink[size_t(y) * w + x] = 1;
    }
    Page rule(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            if (!up) {
                if (ink[size_t(y) * w + x])
                    rule.Set(x, y);
                continue;
            }
            const double sx = x * 3.0 / 8.0, sy = y * 3.0 / 8.0;
            const auto ix = int32_t(sx), iy = int32_t(sy);
            const double fx = sx - ix, fy = sy - iy;
            auto at2 = [&](int32_t u, int32_t v) { return double(ink[size_t(v) * w + u]); };
            const double v = (1 - fy) * ((1 - fx) * at2(ix, iy) + fx * at2(ix + 1, iy)) +
                             fy * ((1 - fx) * at2(ix, iy + 1) + fx * at2(ix + 1, iy + 1));
            if (v >= 0.5)
                rule.Set(x, y);
        }
    return rule;
}

class NoisyRules : public testing::TestWithParam<NoisyRuleCase> {};

// A noisy rule goes nearly whole in the enhanced mode (the exact engine leaves most of it; of a
// rule scaled up, whose bumps grow taller than the fringe taken, more than half goes),
// while the letters standing on it, a stroke crossing it and the specks near it keep their
// ink, and the exact mode is as it was.
TEST_P(NoisyRules, GoWholeAndWhatTouchesThemStays) {
    const NoisyRuleCase &c = GetParam();
    const int32_t along = 900, across = 200, at = 100;
    const int32_t width = c.vertical ? across : along, height = c.vertical ? along : across;
    Page page(width, height), text(width, height), rule(width, height);
    const Page drawn = NoisyRule(c, along, across, at, 40, 860);
    for (int32_t y = 0; y < across; ++y)
        for (int32_t x = 0; x < along; ++x)
            if (drawn.Get(x, y))
                c.vertical ? rule.Set(y, x) : rule.Set(x, y);
    auto put = [&](int32_t x, int32_t y) { c.vertical ? text.Set(y, x) : text.Set(x, y); };
    const int32_t thick = c.upscaled ? c.thickness * 8 / 3 : c.thickness;
    const int32_t top = (c.upscaled ? at * 3 / 8 * 8 / 3 : at) + thick + 3; // above the bumps
    for (int32_t x = 120; x < 800; x += 60) {
        // A letter standing on the rule: a stem 4 wide and a foot 16 wide, 24 rows tall.
        for (int32_t y = at; y < top + 24; ++y)
            for (int32_t dx = 0; dx < 4; ++dx)
                put(x + dx, y);
        for (int32_t y = at; y < at + thick + 6; ++y)
            for (int32_t dx = -6; dx < 10; ++dx)
                put(x + dx, y);
    }
    for (int32_t y = at - 30; y < at + 30; ++y) // a slanted stroke crossing the rule
        for (int32_t dx = 0; dx < 3; ++dx)
            put(450 + (y - at) / 3 + dx, y);
    for (int32_t x = 60; x < 840; x += 37) // specks a few rows off the rule
        put(x, at + thick + 12), put(x, at - 12);
    for (size_t i = 0; i < page.bits.size(); ++i) {
        page.bits[i] = rule.bits[i] | text.bits[i];
        rule.bits[i] &= static_cast<uint8_t>(~text.bits[i]);
    }
    // The text judged is what lies off the rule's rows and bumps (the rule goes under a letter).
    Page off = text;
    for (int32_t y = at - 3; y < top; ++y)
        for (int32_t x = 0; x < along; ++x)
            c.vertical ? off.Set(y, x, false) : off.Set(x, y, false);

    const OptionsRun run = RunWithOptions(page, 3, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    EXPECT_LE(KeptShare(rule, run.page), c.leftAtMost);
    EXPECT_GE(KeptShare(off, run.page), 0.99) << Lost(off, run.page, {0, 0, width, height});
    const OptionsRun exact = RunWithOptions(page, 3, 0);
    EXPECT_EQ(exact.page, RunEngine(page, 3));
}

INSTANTIATE_TEST_SUITE_P(
    Scans, NoisyRules,
    testing::Values(NoisyRuleCase{"fax_2px", 2, 25, 8, 20, false, false, 0.15},
                    NoisyRuleCase{"fax_2px_down", 2, 25, 8, 20, false, true, 0.15},
                    NoisyRuleCase{"fax_3px_heavy", 3, 30, 4, 30, false, false, 0.15},
                    NoisyRuleCase{"photocopy_4px", 4, 20, 5, 25, false, false, 0.15},
                    NoisyRuleCase{"upscaled_2px", 2, 15, 2, 5, true, false, 0.5},
                    NoisyRuleCase{"upscaled_2px_down", 2, 15, 2, 5, true, true, 0.5}),
    [](const testing::TestParamInfo<NoisyRuleCase> &info) { return std::string(info.param.name); });

} // namespace
