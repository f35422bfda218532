// A form page drawn here: solid rules 1 to 10 pixels thick in both directions, a dashed and a
// stepped rule, strokes one and two pixels wide crossing the rules, and text. The whole engine
// runs on it and the result is held to invariants rather than to a stored copy.
#include <gtest/gtest.h>

#include <algorithm>

#include "page.h"

namespace {

// Pixels [x0, x1) of rows [y0, y1).
struct Rect {
    int32_t x0, y0, x1, y1;
    bool Contains(int32_t x, int32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

struct Form {
    Page page{1024, 1000};
    std::vector<Rect> horizontalRules, verticalRules; // straight and solid
    std::vector<Rect> dashedAndStepped;               // horizontal, drawn in pieces
    std::vector<Rect> verticalStrokes, horizontalStrokes;
    std::vector<Rect> wideStrokes; // the strokes two pixels wide, either direction
};

// Glyphs of 5 x 7 dots, top row first, drawn with 4 x 4 pixel dots.
const char *const kGlyphs[][7] = {
    {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}, // H
    {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}, // E
    {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}, // L
    {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}, // O
    {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}, // T
};

void DrawGlyph(Page &p, int32_t x, int32_t bottom, int glyph) {
    for (int32_t g = 0; g < 7; ++g)
        for (int32_t d = 0; d < 5; ++d)
            if (kGlyphs[glyph][g][d] == '#')
                p.Fill(x + 4 * d, bottom + 4 * (6 - g), x + 4 * d + 4, bottom + 4 * (7 - g));
}

Form MakeForm() {
    Form f;
    Page &p = f.page;
    auto add = [&p](std::vector<Rect> &list, Rect r) {
        p.Fill(r.x0, r.y0, r.x1, r.y1);
        list.push_back(r);
    };
    // Horizontal rules t rows thick from pixel 37, each crossed by a stroke two pixels wide
    // (at varying positions within a byte, some across a byte boundary) and one pixel wide.
    // The thin strokes stand 3 pixels apart: where their ends overlap in height, strokes one
    // pixel apart would form a staircase that the vertical pass rightly takes for a line.
    for (int32_t t = 1; t <= 10; ++t) {
        const int32_t y = 100 + 45 * (t - 1);
        add(f.horizontalRules, {37, y, 537, y + t});
        const Rect wide{141 + 5 * t, y - 20, 143 + 5 * t, y + t + 20};
        add(f.verticalStrokes, wide);
        f.wideStrokes.push_back(wide);
        add(f.verticalStrokes, {401 + 3 * t, y - 20, 402 + 3 * t, y + t + 20});
    }
    // A letter standing on the 4-row rule.
    DrawGlyph(p, 251, 239, 0);

    for (int32_t i = 0; i < 5; ++i)
        add(f.dashedAndStepped, {45 + 104 * i, 600, 125 + 104 * i, 603});
    add(f.dashedAndStepped, {53, 680, 300, 683});
    add(f.dashedAndStepped, {300, 681, 553, 684});

    // Vertical rules w pixels wide, crossed by horizontal strokes two and one rows tall.
    const int32_t widths[] = {1, 2, 3, 5, 8, 10};
    for (int32_t j = 0; j < 6; ++j) {
        const int32_t x = 613 + 60 * j, w = widths[j];
        add(f.verticalRules, {x, 101, x + w, 399});
        const Rect wide{x - 20, 167 + 31 * j, x + w + 20, 169 + 31 * j};
        add(f.horizontalStrokes, wide);
        f.wideStrokes.push_back(wide);
        add(f.horizontalStrokes, {x - 20, 340 + 8 * j, x + w + 20, 341 + 8 * j});
    }

    // Two lines of text away from the rules.
    for (int32_t i = 0; i < 9; ++i) {
        DrawGlyph(p, 40 + 30 * i, 800, i % 5);
        DrawGlyph(p, 600 + 30 * i, 850, (i + 2) % 5);
    }
    return f;
}

// Pixels of `rect` that are ink in `page`, leaving out those inside any of `skip`.
int64_t InkIn(const Page &page, const Rect &rect, const std::vector<Rect> &skip = {}) {
    int64_t n = 0;
    for (int32_t y = rect.y0; y < rect.y1; ++y)
        for (int32_t x = rect.x0; x < rect.x1; ++x)
            if (page.Get(x, y) && std::none_of(skip.begin(), skip.end(),
                                               [x, y](const Rect &s) { return s.Contains(x, y); }))
                ++n;
    return n;
}

int64_t Area(const Rect &r) {
    return int64_t(r.x1 - r.x0) * (r.y1 - r.y0);
}

// Whether the ink of `stroke` in `page` still joins its first line of pixels to its last (its
// bottom row to its top row when it is upright, its left column to its right one otherwise),
// through 8-connected ink within one pixel across the stroke.
bool StrokeConnected(const Page &page, const Rect &stroke) {
    const bool upright = stroke.y1 - stroke.y0 > stroke.x1 - stroke.x0;
    const Rect box = upright ? Rect{stroke.x0 - 1, stroke.y0, stroke.x1 + 1, stroke.y1}
                             : Rect{stroke.x0, stroke.y0 - 1, stroke.x1, stroke.y1 + 1};
    std::vector<std::pair<int32_t, int32_t>> todo;
    std::vector<bool> seen(size_t(Area(box)));
    auto visit = [&](int32_t x, int32_t y) {
        if (!box.Contains(x, y) || !page.Get(x, y))
            return;
        const size_t i = size_t(y - box.y0) * (box.x1 - box.x0) + (x - box.x0);
        if (!seen[i]) {
            seen[i] = true;
            todo.emplace_back(x, y);
        }
    };
    if (upright)
        for (int32_t x = box.x0; x < box.x1; ++x)
            visit(x, box.y0);
    else
        for (int32_t y = box.y0; y < box.y1; ++y)
            visit(box.x0, y);
    while (!todo.empty()) {
        const auto [x, y] = todo.back();
        todo.pop_back();
        if (upright ? y == box.y1 - 1 : x == box.x1 - 1)
            return true;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
                visit(x + dx, y + dy);
    }
    return false;
}

class FormPage : public testing::TestWithParam<int> {};

TEST_P(FormPage, RulesGoTheRestStays) {
    const int directions = GetParam();
    const bool horizontal = directions & 1, vertical = directions & 2;
    const Form f = MakeForm();
    const Page out = RunEngine(f.page, directions);
    ASSERT_EQ(out.width, f.page.width);

    // Only ink goes, and only near a rule: within 2 pixels across it and 8 along it.
    std::vector<Rect> zones;
    for (const auto *list : {&f.horizontalRules, &f.dashedAndStepped})
        for (const Rect &r : *list)
            zones.push_back({r.x0 - 8, r.y0 - 2, r.x1 + 8, r.y1 + 2});
    for (const Rect &r : f.verticalRules)
        zones.push_back({r.x0 - 2, r.y0 - 8, r.x1 + 2, r.y1 + 8});
    int64_t gained = 0, strayLosses = 0;
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x) {
            const bool before = f.page.Get(x, y), after = out.Get(x, y);
            if (after && !before)
                ++gained;
            if (before && !after &&
                std::none_of(zones.begin(), zones.end(),
                             [x, y](const Rect &z) { return z.Contains(x, y); }) &&
                ++strayLosses <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") lost away from any rule";
        }
    EXPECT_EQ(gained, 0);
    EXPECT_EQ(strayLosses, 0);

    // Solid rules of an asked direction lose every pixel away from the wide strokes that
    // cross them; the others keep every pixel away from all crossing strokes.
    std::vector<Rect> nearWide, nearVerticalStrokes, nearHorizontalStrokes;
    for (const Rect &s : f.wideStrokes)
        nearWide.push_back({s.x0 - 1, s.y0 - 1, s.x1 + 1, s.y1 + 1});
    for (const Rect &s : f.verticalStrokes)
        nearVerticalStrokes.push_back({s.x0 - 2, s.y0, s.x1 + 2, s.y1});
    for (const Rect &s : f.horizontalStrokes)
        nearHorizontalStrokes.push_back({s.x0, s.y0 - 2, s.x1, s.y1 + 2});
    for (const Rect &r : f.horizontalRules) {
        if (horizontal)
            EXPECT_EQ(InkIn(out, r, nearWide), 0) << "horizontal rule at row " << r.y0;
        else
            EXPECT_EQ(InkIn(out, r, nearVerticalStrokes), InkIn(f.page, r, nearVerticalStrokes))
                << "horizontal rule at row " << r.y0;
    }
    for (const Rect &r : f.verticalRules) {
        if (vertical)
            EXPECT_EQ(InkIn(out, r, nearWide), 0) << "vertical rule at pixel " << r.x0;
        else
            EXPECT_EQ(InkIn(out, r, nearHorizontalStrokes), InkIn(f.page, r, nearHorizontalStrokes))
                << "vertical rule at pixel " << r.x0;
    }

    // The dashed and the stepped rule go almost wholly with the horizontal pass.
    int64_t area = 0, left = 0;
    for (const Rect &r : f.dashedAndStepped) {
        area += Area(r);
        left += InkIn(out, r);
    }
    if (horizontal)
        EXPECT_LE(left * 20, area) << left << " of " << area << " pixels left";
    else
        EXPECT_EQ(left, area);

    for (const Rect &s : f.wideStrokes)
        EXPECT_TRUE(StrokeConnected(out, s)) << "stroke at (" << s.x0 << ", " << s.y0 << ")";
}

INSTANTIATE_TEST_SUITE_P(Directions, FormPage, testing::Values(1, 2, 3));

TEST(Form, BlankPageComesBackUnchanged) {
    const Page blank(1024, 1000);
    EXPECT_EQ(ByteDiff(RunEngine(blank, 3), blank), "");
}

// The pass state that one run leaves behind plays no part in the next.
TEST(Form, SecondRunGivesTheSameResult) {
    const Form f = MakeForm();
    const Page first = RunEngine(f.page, 3);
    ASSERT_EQ(first.width, f.page.width);
    EXPECT_NE(ByteDiff(first, f.page), "");
    EXPECT_EQ(ByteDiff(RunEngine(f.page, 3), first), "");
}

} // namespace
