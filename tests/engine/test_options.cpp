// The extended interface: runs with default options are RX_Run, and the report of the lines a
// run removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "options.h"
#include "tiff_page.h"

namespace {

std::vector<uint8_t> BlockBytes(HGLOBAL h) {
    const auto *p = static_cast<const uint8_t *>(GlobalLock(h));
    std::vector<uint8_t> v(p, p + GlobalSize(h));
    GlobalUnlock(h);
    return v;
}

// The whole result block of one run (empty when the run fails), and the run's code.
std::pair<int, std::vector<uint8_t>> ResultBlock(HGLOBAL in, int directions,
                                                 const RxOptions *options, bool plain) {
    RxContext *ctx = RX_Init();
    const int rc =
        plain ? RX_Run(ctx, in, directions) : RX_RunWithOptions(ctx, in, directions, options);
    std::vector<uint8_t> bytes;
    if (HGLOBAL out = RX_GetRemoveLinesImage(ctx)) {
        bytes = BlockBytes(out);
        TV_DestroyRemoveLinesImage(out);
    }
    RX_Done(ctx);
    return {rc, bytes};
}

// A small form: rules of several thicknesses both ways, a dashed and a stepped rule, strokes
// one and two pixels wide across them, blocks of text-like ink.
Page FormPage(int32_t w, int32_t h) {
    Page p(w, h);
    for (int32_t t = 1; t <= 6; ++t)
        p.Fill(20, 30 * t, w - 30, 30 * t + t);
    for (int32_t x = 24; x + 40 <= w - 20; x += 56)
        p.Fill(x, 220, x + 40, 223);
    p.Fill(30, 250, w / 2, 252);
    p.Fill(w / 2, 251, w - 20, 253);
    p.Fill(40, 20, 43, h - 20);
    p.Fill(w - 60, 20, w - 58, h - 20);
    for (int32_t x = 60; x < w - 40; x += 23) {
        p.Fill(x, 25, x + 2, 200);
        p.Fill(x + 9, 40, x + 10, 120);
    }
    p.Fill(70, 270, 110, 290);
    return p;
}

struct PageCase {
    const char *name;
    Page page;
    DibOptions dib;
};

std::vector<PageCase> PageTable() {
    Page edges(200, 120);
    edges.Fill(0, 0, 200, 3);     // along the bottom edge
    edges.Fill(0, 117, 200, 120); // along the top edge
    edges.Fill(0, 0, 3, 120);     // along the left edge
    edges.Fill(197, 0, 200, 120); // along the right edge
    edges.Fill(20, 60, 180, 63);
    DibOptions topDown;
    topDown.topDown = true;
    DibOptions inkFirst;
    inkFirst.inkFirst = true;
    return {
        {"form", FormPage(400, 320), {}},
        {"formOddWidth", FormPage(333, 301), {}},
        {"formTopDown", FormPage(400, 320), topDown},
        {"formInkFirst", FormPage(357, 320), inkFirst},
        {"edges", edges, {}},
        {"blank", Page(64, 40), {}},
        {"tiny", Page(3, 2), {}},
    };
}

class DefaultOptions : public testing::TestWithParam<int> {};

// Every way of asking for the defaults gives RX_Run's result block, byte for byte, in every
// direction and on every page of the table.
TEST_P(DefaultOptions, GiveExactlyWhatRxRunGives) {
    const int directions = GetParam();
    const RxOptions zero = {};
    const RxOptions sized = {int(sizeof(RxOptions)), 0};
    const RxOptions shortRecord = {int(sizeof(int)), RX_REPAIR_CROSSINGS}; // flags not within
    for (const PageCase &c : PageTable()) {
        HGLOBAL in = MakeDib(c.page, c.dib);
        const auto expected = ResultBlock(in, directions, nullptr, true);
        ASSERT_EQ(expected.first, RX_OK) << c.name;
        for (const RxOptions *options :
             {static_cast<const RxOptions *>(nullptr), &zero, &sized, &shortRecord}) {
            const auto got = ResultBlock(in, directions, options, false);
            EXPECT_EQ(got.first, RX_OK) << c.name;
            EXPECT_TRUE(got.second == expected.second)
                << c.name << ", directions " << directions << ", options size "
                << (options ? options->size : -1);
        }
        GlobalFree(in);
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, DefaultOptions, testing::Values(0, 1, 2, 3));

class DefaultOptionsOnScans : public testing::TestWithParam<const char *> {};

TEST_P(DefaultOptionsOnScans, GiveExactlyWhatRxRunGives) {
    const Page page = ReadTiff(std::string(RULOX_TEST_DATA) + "/" + GetParam());
    if (page.width == 0)
        GTEST_SKIP() << "test page not found: " << GetParam();
    HGLOBAL in = MakeDib(page);
    const RxOptions sized = {int(sizeof(RxOptions)), 0};
    for (int directions : {1, 2, 3})
        EXPECT_TRUE(ResultBlock(in, directions, &sized, false).second ==
                    ResultBlock(in, directions, nullptr, true).second)
            << "directions " << directions;
    GlobalFree(in);
}

INSTANTIATE_TEST_SUITE_P(SharedData, DefaultOptionsOnScans,
                         testing::Values("table15-crop.tif", "notebook-skewed.tif", "form2.tif",
                                         "underlines.tif"));

TEST(Options, RefusedAndFailedRunsAnswerLikeRxRun) {
    const Page page = FormPage(200, 300);
    HGLOBAL in = MakeDib(page);
    const RxOptions sized = {int(sizeof(RxOptions)), 0};
    EXPECT_EQ(RX_RunWithOptions(nullptr, in, 3, &sized), RX_ERR_NO_CONTEXT);

    // A refused run after a good one leaves nothing of the good one: its result (the caller's,
    // released here) and its lines are no longer handed out.
    RxContext *ctx = RX_Init();
    ASSERT_EQ(RX_RunWithOptions(ctx, in, 3, &sized), RX_OK);
    TV_DestroyRemoveLinesImage(RX_GetRemoveLinesImage(ctx));
    const RxOptions negative = {-1, 0};
    EXPECT_EQ(RX_RunWithOptions(ctx, in, 3, &negative), RX_ERR_BAD_OPTIONS);
    EXPECT_EQ(RX_GetRemoveLinesImage(ctx), nullptr);
    int count = -1;
    EXPECT_EQ(RX_GetRemovedLines(ctx, &count), nullptr);
    EXPECT_EQ(count, 0);

    DibOptions noColours;
    noColours.coloursUsed = 0;
    HGLOBAL bad = MakeDib(page, noColours);
    EXPECT_EQ(RX_RunWithOptions(ctx, bad, 3, &sized), RX_ERR_BAD_PAGE);
    EXPECT_EQ(RX_GetRemoveLinesImage(ctx), nullptr);
    RX_Done(ctx);
    GlobalFree(bad);
    GlobalFree(in);

    count = -1;
    EXPECT_EQ(RX_GetRemovedLines(nullptr, &count), nullptr);
    EXPECT_EQ(count, 0);
}

// A report is the last run's: a run through RX_Run on the same context empties it, a second run
// with options replaces it, and it survives the release of the result page.
TEST(Report, BelongsToTheLastRun) {
    const Page page = FormPage(400, 320);
    HGLOBAL in = MakeDib(page);
    const RxOptions sized = {int(sizeof(RxOptions)), 0};
    RxContext *ctx = RX_Init();
    ASSERT_EQ(RX_RunWithOptions(ctx, in, RX_HORIZONTAL, &sized), RX_OK);
    TV_DestroyRemoveLinesImage(RX_GetRemoveLinesImage(ctx));
    int horizontal = 0;
    ASSERT_NE(RX_GetRemovedLines(ctx, &horizontal), nullptr);
    EXPECT_GT(horizontal, 5);

    ASSERT_EQ(RX_RunWithOptions(ctx, in, RX_VERTICAL, &sized), RX_OK);
    TV_DestroyRemoveLinesImage(RX_GetRemoveLinesImage(ctx));
    int vertical = 0;
    const RxLineInfo *lines = RX_GetRemovedLines(ctx, &vertical);
    ASSERT_GT(vertical, 0);
    for (int i = 0; i < vertical; ++i)
        EXPECT_EQ(lines[i].direction, RX_VERTICAL);

    ASSERT_EQ(RX_Run(ctx, in, 3), RX_OK);
    TV_DestroyRemoveLinesImage(RX_GetRemoveLinesImage(ctx));
    int count = -1;
    EXPECT_EQ(RX_GetRemovedLines(ctx, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(RX_GetRemovedLines(ctx, nullptr), nullptr);
    RX_Done(ctx);
    GlobalFree(in);
}

// A drawn rule, in page coordinates with the origin at the top-left corner: the middle of its
// two ends and its thickness.
struct Rule {
    int direction;
    int x1, y1, x2, y2, thickness;
    bool dashed;
};

// Draws a horizontal rule on a bottom-up page given top-down coordinates; `step` pixels along
// it move it one row down (0: straight); `dash`, `gap` cut it into dashes.
void DrawHorizontal(Page &p, const Rule &r, int32_t step = 0, int32_t dash = 0, int32_t gap = 0) {
    for (int32_t x = r.x1; x <= r.x2; ++x) {
        if (dash > 0 && (x - r.x1) % (dash + gap) >= dash)
            continue;
        const int32_t top = r.y1 - (r.thickness - 1) / 2 + (step > 0 ? (x - r.x1) / step : 0);
        for (int32_t t = 0; t < r.thickness; ++t)
            p.Set(x, p.height - 1 - (top + t));
    }
}

void DrawVertical(Page &p, const Rule &r) {
    const int32_t left = r.x1 - (r.thickness - 1) / 2;
    p.Fill(left, p.height - 1 - r.y2, left + r.thickness, p.height - r.y1);
}

std::string Dump(const std::vector<RxLineInfo> &lines) {
    std::string s;
    for (const RxLineInfo &l : lines)
        s += "\n" + std::to_string(l.direction) + ": (" + std::to_string(l.x1) + ", " +
             std::to_string(l.y1) + ") - (" + std::to_string(l.x2) + ", " + std::to_string(l.y2) +
             ") t " + std::to_string(l.thickness) + " j " + std::to_string(l.joined);
    return s;
}

// On a drawn table each rule is listed once, in its direction, with both ends within a few
// pixels of where it was drawn, its thickness, and dashed rules marked as joined.
TEST(Report, ListsEachDrawnRuleOnceWithItsEnds) {
    Page p(900, 700);
    std::vector<Rule> rules = {
        {RX_HORIZONTAL, 50, 60, 850, 60, 3, false},   {RX_HORIZONTAL, 53, 160, 847, 160, 2, false},
        {RX_HORIZONTAL, 61, 260, 451, 260, 5, false}, {RX_HORIZONTAL, 500, 330, 851, 330, 1, false},
        {RX_HORIZONTAL, 50, 400, 799, 400, 3, true},  {RX_VERTICAL, 150, 300, 150, 650, 3, false},
        {RX_VERTICAL, 603, 290, 603, 660, 2, false},  {RX_VERTICAL, 777, 310, 777, 641, 6, false},
    };
    for (const Rule &r : rules) {
        if (r.direction == RX_VERTICAL)
            DrawVertical(p, r);
        else if (r.dashed)
            DrawHorizontal(p, r, 0, 90, 20);
        else
            DrawHorizontal(p, r);
    }
    // A rule falling one row every 150 pixels.
    const Rule skewed = {RX_HORIZONTAL, 40, 520, 860, 525, 3, false};
    DrawHorizontal(p, skewed, 150);
    rules.push_back(skewed);
    // Text near the rules, which is not a rule.
    for (int32_t x = 100; x < 800; x += 37)
        p.Fill(x, p.height - 1 - 140, x + 12, p.height - 120);

    const OptionsRun run = RunWithOptions(p, 3, 0);
    ASSERT_EQ(run.code, RX_OK);
    constexpr int kSlack = 3;
    for (const Rule &r : rules) {
        const auto near = [&r](const RxLineInfo &l) {
            return l.direction == r.direction && std::abs(l.x1 - r.x1) <= kSlack &&
                   std::abs(l.y1 - r.y1) <= kSlack && std::abs(l.x2 - r.x2) <= kSlack &&
                   std::abs(l.y2 - r.y2) <= kSlack;
        };
        const auto found = std::find_if(run.lines.begin(), run.lines.end(), near);
        ASSERT_NE(found, run.lines.end())
            << "rule from (" << r.x1 << ", " << r.y1 << "); found:" << Dump(run.lines);
        EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(), near), 1);
        EXPECT_EQ(found->thickness, r.thickness) << "rule from (" << r.x1 << ", " << r.y1 << ")";
        EXPECT_EQ(found->joined, r.dashed ? 1 : 0) << "rule from (" << r.x1 << ", " << r.y1 << ")";
    }
    EXPECT_EQ(run.lines.size(), rules.size());
    // Horizontal lines first, top to bottom; then vertical ones, left to right.
    EXPECT_TRUE(std::is_sorted(
        run.lines.begin(), run.lines.end(), [](const RxLineInfo &a, const RxLineInfo &b) {
            return a.direction != b.direction
                       ? a.direction < b.direction
                       : (a.direction == RX_HORIZONTAL ? a.y1 < b.y1 : a.x1 < b.x1);
        }));

    // The list is the same whatever crossing repair does.
    const OptionsRun repaired = RunWithOptions(p, 3, RX_REPAIR_CROSSINGS);
    ASSERT_EQ(repaired.lines.size(), run.lines.size());
    EXPECT_EQ(
        std::memcmp(repaired.lines.data(), run.lines.data(), run.lines.size() * sizeof(RxLineInfo)),
        0);
}

// With edge rules on, the rules along the four edges are reported too, inside the page.
TEST(Report, EdgeRulesAreReportedInsideThePage) {
    Page p(320, 240);
    p.Fill(0, 237, 320, 240); // top edge, rows 0 to 2 from the top
    p.Fill(0, 0, 320, 2);     // bottom edge
    p.Fill(0, 0, 3, 240);     // left edge
    p.Fill(317, 0, 320, 240); // right edge
    p.Fill(40, 120, 280, 123);
    const OptionsRun exact = RunWithOptions(p, 3, 0);
    ASSERT_EQ(exact.code, RX_OK);
    ASSERT_EQ(exact.lines.size(), 1u);
    EXPECT_EQ(exact.lines[0].y1, 240 - 1 - 121);

    const OptionsRun edges = RunWithOptions(p, 3, RX_EDGE_RULES);
    ASSERT_EQ(edges.code, RX_OK);
    ASSERT_EQ(edges.lines.size(), 5u);
    const RxLineInfo &top = edges.lines[0];
    EXPECT_EQ(top.direction, RX_HORIZONTAL);
    EXPECT_EQ(top.y1, 1);
    EXPECT_EQ(top.x1, 0);
    EXPECT_EQ(top.x2, 319);
    EXPECT_EQ(edges.lines[1].y1, 240 - 1 - 121);
    EXPECT_EQ(edges.lines[2].y1, 238); // the upper of the two rows
    EXPECT_EQ(edges.lines[3].direction, RX_VERTICAL);
    EXPECT_EQ(edges.lines[3].x1, 1);
    EXPECT_EQ(edges.lines[4].x1, 318);
    for (const RxLineInfo &l : edges.lines) {
        EXPECT_TRUE(l.x1 >= 0 && l.x2 < 320 && l.y1 >= 0 && l.y2 < 240);
    }
}

} // namespace
