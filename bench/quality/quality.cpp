// rulox_quality: how well line removal keeps text and removes rules, on drawn pages whose truth
// is known. Each page is drawn as two layers, the text and the rules, and cleaned as their union
// by the exact engine, by the engine with crossing repair and edge rules, and by a morphological
// baseline (Leptonica: open with long horizontal and vertical bricks, subtract). For every page
// and on average it prints:
//
//   lines removed  share of the rule pixels (those not also text) that the result clears
//   text kept      share of the text pixels that the result keeps
//   near rules     the same for the text pixels within 2 pixels of a rule
//   added          pixels the result holds that the page did not
//
//     rulox_quality [--seed N] [--save DIR]
//
// Seed 0, the default, draws the reference pages; any other seed draws variants of each page:
// other rule thicknesses (1 to 5 pixels), skews, dashes, text sizes, handwriting and pens, and
// ragged edges on rules and strokes, as a scanner gives them.
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imagekit.h"
#include "lettering.h"
#include "rulox.h"

namespace {

constexpr int kWidth = 1700; // 8.5 x 11 in at 200 dpi
constexpr int kHeight = 2200;

// A one-bit layer, rows top-down, leftmost pixel in bit 0x80, rows padded to 4 bytes.
struct Layer {
    int width = kWidth;
    int height = kHeight;
    int stride = ((kWidth + 31) / 32) * 4;
    std::vector<uint8_t> bits = std::vector<uint8_t>(size_t(stride) * kHeight);

    bool Get(int x, int y) const {
        return (bits[size_t(y) * stride + (x >> 3)] & (0x80 >> (x & 7))) != 0;
    }
    void Set(int x, int y) {
        if (x >= 0 && y >= 0 && x < width && y < height)
            bits[size_t(y) * stride + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    void Fill(int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                Set(x, y);
    }
    void Dot(double cx, double cy, double radius) {
        const int r = int(std::ceil(radius));
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                if (dx * dx + dy * dy <= radius * radius)
                    Set(int(std::lround(cx)) + dx, int(std::lround(cy)) + dy);
    }
    // A horizontal rule from x0 to x1 whose top starts at y, moving one row down every `step`
    // pixels (up when negative; 0 level); `dash` > 0 cuts it into dashes `gap` apart.
    void Rule(int x0, int x1, int y, int thickness, int step = 0, int dash = 0, int gap = 0) {
        for (int x = x0; x < x1; ++x) {
            if (dash > 0 && (x - x0) % (dash + gap) >= dash)
                continue;
            const int top = y + (step == 0 ? 0 : (x - x0) / step);
            Fill(x, top, x + 1, top + thickness);
        }
    }
    void Column(int x, int y0, int y1, int thickness) { Fill(x, y0, x + thickness, y1); }
    int Text(int x, int y, const std::string &text, int scale) {
        return BlockText(x, y, text, scale,
                         [this, scale](int cx, int cy) { Fill(cx, cy, cx + scale, cy + scale); });
    }
    // A pen of radius `pen` along the straight pieces between `points`.
    void Path(const std::vector<std::pair<double, double>> &points, double pen) {
        for (size_t i = 0; i + 1 < points.size(); ++i) {
            const auto [x0, y0] = points[i];
            const auto [x1, y1] = points[i + 1];
            const int steps = 1 + int(2 * std::hypot(x1 - x0, y1 - y0));
            for (int s = 0; s <= steps; ++s)
                Dot(x0 + (x1 - x0) * s / steps, y0 + (y1 - y0) * s / steps, pen);
        }
    }
    // Block text drawn bold: each letter twice, the second `scale` / 2 pixels to the right.
    void BoldText(int x, int y, const std::string &text, int scale) {
        Text(x, y, text, scale);
        Text(x + std::max(1, scale / 2), y, text, scale);
    }
    void Hand(double x, double baseline, int letters, unsigned seed, double size, double pen) {
        Handwriting(x, baseline, letters, seed, size,
                    [this, pen](double cx, double cy) { Dot(cx, cy, pen); });
    }
};

struct TestPage {
    const char *name;
    Layer text;
    Layer lines;
    bool reference = true; // one of the reference pages, which "average" covers
    Layer blue = {};       // for a colour page: the text written in blue, the rest is red
};

// The free values of a drawing: those of the reference pages for seed 0, values drawn at random
// within the given ranges for any other seed.
class Variation {
public:
    explicit Variation(unsigned seed) : seed_(seed), random_(seed) {}
    int Int(int fixed, int lo, int hi) {
        return seed_ == 0 ? fixed : std::uniform_int_distribution<int>(lo, hi)(random_);
    }
    double Real(double fixed, double lo, double hi) {
        return seed_ == 0 ? fixed : std::uniform_real_distribution<double>(lo, hi)(random_);
    }
    unsigned Seed(unsigned fixed) { return seed_ == 0 ? fixed : unsigned(random_()); }
    // A skew: one row every so many pixels, either way, or none.
    int Step(int fixed) {
        if (seed_ == 0 || Int(0, 0, 2) == 0)
            return fixed;
        return Int(0, 150, 600) * (Int(0, 0, 1) == 0 ? 1 : -1);
    }
    // Ragged edges, as a scanner gives them: with the chance `grow` each white pixel beside ink
    // turns ink, with the chance `bite` each ink pixel beside white turns white.
    void Roughen(Layer &layer, double grow, double bite) {
        if (seed_ == 0)
            return;
        const Layer before = layer;
        std::bernoulli_distribution growing(grow), biting(bite);
        for (int y = 1; y + 1 < layer.height; ++y)
            for (int x = 1; x + 1 < layer.width; ++x) {
                const bool ink = before.Get(x, y);
                const bool edge = before.Get(x - 1, y) != ink || before.Get(x + 1, y) != ink ||
                                  before.Get(x, y - 1) != ink || before.Get(x, y + 1) != ink;
                if (edge && (ink ? biting(random_) : growing(random_)))
                    layer.bits[size_t(y) * layer.stride + (x >> 3)] ^=
                        static_cast<uint8_t>(0x80 >> (x & 7));
            }
    }

private:
    unsigned seed_;
    std::mt19937 random_;
};

// Fill-in lines with printed labels and handwriting whose descenders cross them.
TestPage FormPage(Variation &v) {
    TestPage p{"form", {}, {}};
    const char *labels[] = {"NAME:", "ADDRESS:", "CITY:", "PHONE:", "EMAIL:", "SIGNED:"};
    for (int i = 0; i < 6; ++i) {
        const int y = 260 + 300 * i;
        const int scale = v.Int(5, 3, 6);
        const int end = p.text.Text(120, y - 7 * scale - 1, labels[i], scale) + 24;
        p.lines.Rule(end, 1580, y, v.Int(2 + i % 3, 1, 5), v.Step(0));
        p.text.Hand(end + 40, y + v.Int(3, -3, 6), 12 + i, v.Seed(17u + 31u * unsigned(i)),
                    v.Real(34, 24, 44), v.Real(1.6 + 0.2 * (i % 3), 1.1, 2.4));
    }
    return p;
}

// A table: a frame, a header rule, row and column rules, figures standing on the rule below
// them, hanging from the rule above them and between.
TestPage TablePage(Variation &v) {
    TestPage p{"table", {}, {}};
    const int top = 200, rowHeight = 80, rows = 20;
    const int columns[] = {100, 400, 800, 1100, 1350, 1600};
    const int bottom = top + rows * rowHeight;
    const int frame = v.Int(4, 1, 5), header = v.Int(3, 1, 5), rule = v.Int(2, 1, 5);
    const int scale = v.Int(4, 3, 5);
    const unsigned figures = v.Seed(0);
    p.lines.Rule(100, 1604, top, frame);
    p.lines.Rule(100, 1604, bottom, frame);
    for (int c = 0; c < 6; ++c)
        p.lines.Column(columns[c], top, bottom + frame, c == 0 || c == 5 ? frame : rule);
    p.lines.Rule(100, 1604, top + rowHeight, header);
    for (int r = 2; r < rows; ++r)
        p.lines.Rule(100, 1604, top + r * rowHeight, rule);
    for (int r = 1; r < rows; ++r) {
        const int under = top + (r + 1) * rowHeight; // the rule under the row
        for (int c = 0; c < 5; ++c) {
            const std::string figure = std::to_string(1000 + (37 * r * (c + 3) + figures) % 9000);
            // Figures stand on the rule below them, hang from the rule above them (further
            // right, clear of the figures standing on that rule from above) or sit between;
            // some touch the column rule on their left.
            int x = columns[c] + ((r + c) % 4 == 0 ? 2 : 20);
            int y = under - 10 * scale;
            if ((r + c) % 3 == 0) {
                y = under - 7 * scale;
            } else if ((r + c) % 3 == 1) {
                y = under - rowHeight + rule;
                x = columns[c] + 140;
            }
            p.text.Text(x, y, figure, scale);
        }
    }
    return p;
}

// Lined paper: rules two pixels thick, handwriting on them, descenders crossing the rule below.
TestPage LinedPage(Variation &v) {
    TestPage p{"lined", {}, {}};
    const int thickness = v.Int(2, 1, 4), step = v.Step(0);
    const double size = v.Real(30, 24, 36);
    for (int i = 0; i < 28; ++i) {
        const int y = 180 + 70 * i;
        p.lines.Rule(60, 1640, y, thickness, step);
        if (i > 0)
            p.text.Hand(90 + 13 * (i % 5), y + v.Int(-1, -3, 2), 26,
                        v.Seed(101u + 13u * unsigned(i)), size,
                        v.Real(1.3 + 0.3 * (i % 3), 1.1, 2.2));
    }
    return p;
}

// Dashed rules and rules skewed by a row every 120 to 400 pixels, with writing on them.
TestPage DashedSkewedPage(Variation &v) {
    TestPage p{"dashed-skewed", {}, {}};
    const int steps[] = {0, 120, -160, 250, -400, 300};
    for (int i = 0; i < 6; ++i) {
        const int y = 180 + 160 * i;
        const int scale = v.Int(4, 3, 5);
        p.lines.Rule(80, 1620, y, v.Int(3, 1, 5), v.Step(0), v.Int(90 + 10 * i, 40, 160),
                     v.Int(20 + 4 * i, 8, 50));
        p.text.Text(120 + 40 * i, y - 7 * scale, "DASHED LINE " + std::to_string(i + 1), scale);
        const int ys = 1180 + 160 * i;
        const int step = v.Int(0, 0, 1) == 0 ? steps[i] : v.Step(steps[i]);
        p.lines.Rule(80, 1620, ys, v.Int(2 + i % 2, 1, 5), step);
        p.text.Hand(140 + 30 * i, ys + v.Int(2, -3, 6), 22, v.Seed(57u + 7u * unsigned(i)),
                    v.Real(32, 24, 44), v.Real(1.7, 1.1, 2.4));
    }
    return p;
}

// Rules along all four edges and a table whose rules reach the left and top edges.
TestPage EdgesPage(Variation &v) {
    TestPage p{"edges", {}, {}};
    const int bottom = v.Int(3, 1, 5), right = v.Int(5, 1, 5);
    p.lines.Rule(0, kWidth, 0, v.Int(4, 1, 5));
    p.lines.Rule(0, kWidth, kHeight - bottom, bottom);
    p.lines.Column(0, 0, kHeight, v.Int(4, 1, 5));
    p.lines.Column(kWidth - right, 0, kHeight, right);
    const int rule = v.Int(2, 1, 4), scale = v.Int(4, 3, 5);
    for (int r = 0; r < 8; ++r)
        p.lines.Rule(0, 900, 120 + 110 * r, rule);
    for (int c = 0; c < 4; ++c)
        p.lines.Column(200 + 230 * c, 0, 900, rule);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 4; ++c)
            p.text.Text(230 + 230 * c, 150 + 110 * r, std::to_string(100 + 13 * r * c), scale);
    p.text.Text(40, 1100, "TEXT NEAR THE LEFT EDGE", v.Int(5, 3, 6));
    for (int i = 0; i < 6; ++i)
        p.text.Hand(60, 1300 + 130 * i, 30, v.Seed(211u + unsigned(i)), v.Real(34, 24, 44),
                    v.Real(1.8, 1.1, 2.4));
    return p;
}

// Text only: nothing may go.
TestPage NoRulesPage(Variation &v) {
    TestPage p{"no-rules", {}, {}};
    const int scale = v.Int(5, 3, 6);
    for (int i = 0; i < 10; ++i)
        p.text.Text(120, 150 + 90 * i, "THE QUICK BROWN FOX JUMPS OVER 13 LAZY DOGS", scale);
    for (int i = 0; i < 8; ++i)
        p.text.Hand(120, 1150 + 120 * i, 34, v.Seed(7u + 3u * unsigned(i)), v.Real(34, 24, 44),
                    v.Real(1.8, 1.1, 2.4));
    return p;
}

// Bold table borders and heavy frames: rules 12 to 30 pixels thick, printed text and
// handwriting standing on them with descenders crossing them, and a frame of thick rules with
// text touching its sides.
TestPage ThickRulesPage(Variation &v) {
    TestPage p{"thick", {}, {}, false};
    const int thickness[] = {12, 16, 20, 24, 30};
    for (int i = 0; i < 5; ++i) {
        const int y = 260 + 280 * i, t = v.Int(thickness[i], 12, 30), scale = v.Int(5, 3, 6);
        p.lines.Rule(100, 1600, y, t, v.Step(0));
        p.text.Text(160, y - 7 * scale, "TOTAL DUE " + std::to_string(40 * i + 17), scale);
        p.text.Hand(900, y + v.Int(0, -2, 2), 14, v.Seed(300u + 11u * unsigned(i)),
                    v.Real(34, 26, 44), v.Real(1.8, 1.2, 2.4));
    }
    const int frame = v.Int(18, 12, 30);
    p.lines.Rule(150, 1550, 1700, frame);
    p.lines.Rule(150, 1550, 2080, frame);
    p.lines.Column(150, 1700, 2080 + frame, frame);
    p.lines.Column(1550 - frame, 1700, 2080 + frame, frame);
    for (int i = 0; i < 4; ++i)
        p.text.Text(150 + frame, 1760 + 80 * i, "FRAMED TEXT " + std::to_string(i), 5);
    return p;
}

// Short dashed and dotted rules (dashes 10 to 60 pixels, gaps 5 to 20), labels above them,
// handwriting resting on them, and dotted leaders and a row of periods that are text.
TestPage ShortDashesPage(Variation &v) {
    TestPage p{"short-dashes", {}, {}, false};
    const int dashes[] = {10, 20, 30, 40, 50, 60}, gaps[] = {5, 8, 12, 15, 20, 10};
    for (int i = 0; i < 6; ++i) {
        const int y = 200 + 170 * i, scale = v.Int(4, 3, 5);
        p.lines.Rule(100, 1600, y, v.Int(2 + i % 2, 1, 4), 0, v.Int(dashes[i], 10, 60),
                     v.Int(gaps[i], 5, 20));
        p.text.Text(120, y - 7 * scale - 12, "FIELD " + std::to_string(i + 1), scale);
        p.text.Hand(500, y + v.Int(0, -2, 2), 18, v.Seed(400u + 5u * unsigned(i)),
                    v.Real(32, 24, 40), v.Real(1.7, 1.2, 2.3));
    }
    for (int i = 0; i < 2; ++i) { // dotted rules
        const int y = 1260 + 150 * i, spacing = v.Int(10 + 4 * i, 8, 16);
        for (int x = 100; x < 1600; x += spacing)
            p.lines.Dot(x, y, v.Real(1.6, 1.2, 2.2));
        p.text.Hand(300, y, 20, v.Seed(450u + unsigned(i)), v.Real(32, 24, 40), 1.6);
    }
    for (int i = 0; i < 4; ++i) // leaders and periods, text
        p.text.Text(120, 1620 + 100 * i,
                    i < 3 ? "CHAPTER " + std::to_string(i + 1) + "................." +
                                std::to_string(12 * i + 3)
                          : ". . . . . . . . . . . . . . . . . . . .",
                    v.Int(5, 3, 6));
    return p;
}

// Notebook handwriting and a drawing on paper ruled both ways (lines and a margin): matrix
// brackets, norm bars and a square-root sign, and a figure drawn in long curved strokes.
TestPage HandBothPage(Variation &v) {
    TestPage p{"hand-both", {}, {}, false};
    const int t = v.Int(2, 1, 3);
    for (int y = 150; y < kHeight - 60; y += 70)
        p.lines.Rule(40, kWidth - 40, y, t);
    p.lines.Column(220, 40, kHeight - 40, t);
    const double pen = v.Real(1.7, 1.2, 2.3);
    for (int i = 0; i < 6; ++i)
        p.text.Hand(260, 150 + 70 * (i + 1), 30, v.Seed(500u + 7u * unsigned(i)),
                    v.Real(30, 24, 36), pen);
    // A matrix: tall brackets with short hooks, entries between them.
    for (int side = 0; side < 2; ++side) {
        const double x = side == 0 ? 300 : 620, hook = side == 0 ? 18 : -18;
        p.text.Path({{x + hook, 640}, {x, 642}, {x - 2, 780}, {x, 920}, {x + hook, 922}}, pen);
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p.text.Hand(340 + 95 * c, 700 + 90 * r, 1, v.Seed(600u + unsigned(3 * r + c)), 30, pen);
    // Norm bars around a letter, and a square root over a few letters.
    for (const double x : {760.0, 772.0, 880.0, 892.0})
        p.text.Path({{x, 650}, {x + 3, 780}}, pen);
    p.text.Hand(790, 745, 2, v.Seed(700u), 30, pen);
    p.text.Path({{960, 720}, {975, 712}, {995, 790}, {1020, 640}, {1300, 640}}, pen);
    p.text.Hand(1040, 735, 6, v.Seed(701u), 34, pen);
    // A figure: a body and two long legs in gently curved strokes.
    const double cx = v.Real(900, 700, 1100);
    p.text.Path({{cx - 80, 1200},
                 {cx - 100, 1350},
                 {cx - 60, 1480},
                 {cx + 60, 1480},
                 {cx + 100, 1350},
                 {cx + 80, 1200},
                 {cx - 80, 1200}},
                pen);
    for (const double side : {-1.0, 1.0}) {
        const double x = cx + 40 * side;
        p.text.Path({{x, 1480},
                     {x + 6 * side, 1600},
                     {x + 4 * side, 1720},
                     {x + 14 * side, 1850},
                     {x + 40 * side, 1860}},
                    pen);
        p.text.Path({{x + 22 * side, 1480},
                     {x + 30 * side, 1600},
                     {x + 28 * side, 1720},
                     {x + 40 * side, 1830}},
                    pen);
    }
    return p;
}

// Bold headings from 10 to 36 points (at 200 dpi) far from any rule: nothing may go.
TestPage BoldTextPage(Variation &v) {
    TestPage p{"bold", {}, {}, false};
    int y = 150;
    for (const int scale : {4, 5, 6, 7, 8, 10, 12, 14}) {
        p.text.BoldText(v.Int(120, 80, 200), y, "BOLD HEADING " + std::to_string(scale), scale);
        y += 9 * scale + 60;
    }
    return p;
}

// A table header whose column titles stand under short separators, and handwriting whose
// descenders reach into the rule below it.
TestPage HeaderPage(Variation &v) {
    TestPage p{"header", {}, {}, false};
    const int scale = v.Int(5, 3, 6);
    for (int r = 0; r < 6; ++r) {
        const int y = 200 + 300 * r;
        for (int c = 0; c < 4; ++c) {
            const int x = 120 + 380 * c;
            const int end = p.text.Text(x, y, c % 2 == 0 ? "ITEM" : "QTY", scale);
            p.lines.Rule(x - 4, end + 4, y - v.Int(1 + r % 2, 0, 3) - 2, v.Int(2, 1, 4));
        }
        p.lines.Rule(100, 1600, y + 150, v.Int(4, 2, 8));
        p.text.Hand(160, y + 150 + v.Int(2, 0, 4), 30, v.Seed(800u + unsigned(r)),
                    v.Real(32, 24, 40), 1.8);
    }
    return p;
}

// A photographed notebook page: red and blue handwriting on light-blue rules, the light falling
// off towards one corner. Made a colour picture by ColourPicture; the blue layer marks the blue
// writing.
TestPage NotebookPage(Variation &v) {
    TestPage p{"notebook", {}, {}, false};
    for (int y = 200; y < kHeight - 80; y += 80)
        p.lines.Rule(60, kWidth - 60, y, v.Int(2, 1, 3));
    p.lines.Column(240, 60, kHeight - 60, 2);
    for (int i = 0; i < 24; ++i) {
        Layer &ink = i % 3 == 2 ? p.blue : p.text;
        ink.Hand(280, 200 + 80 * (i + 1) + v.Int(0, -3, 3), 30, v.Seed(900u + 3u * unsigned(i)),
                 v.Real(32, 24, 40), v.Real(1.9, 1.3, 2.4));
    }
    for (size_t i = 0; i < p.text.bits.size(); ++i)
        p.text.bits[i] |= p.blue.bits[i];
    return p;
}

Layer Union(const Layer &a, const Layer &b) {
    Layer u;
    for (size_t i = 0; i < u.bits.size(); ++i)
        u.bits[i] = a.bits[i] | b.bits[i];
    return u;
}

// A colour page as a photograph shows it: red writing (blue where the page's blue layer says),
// light-blue rules, off-white paper, all darker away from the light in the top-left corner.
CxImage ColourPicture(const TestPage &p) {
    CxImage picture;
    picture.Create(kWidth, kHeight, 24);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double light = 1.0 - 0.3 * double(x + y) / double(kWidth + kHeight);
            const int *colour = nullptr;
            static const int kRed[] = {235, 120, 115}, kBlue[] = {95, 115, 215},
                             kRule[] = {165, 200, 240}, kPaper[] = {250, 248, 240};
            colour = p.blue.Get(x, y)    ? kBlue
                     : p.text.Get(x, y)  ? kRed
                     : p.lines.Get(x, y) ? kRule
                                         : kPaper;
            const auto lit = [&](int c) { return uint8_t(std::lround(c * light)); };
            picture.SetPixelColor(uint32_t(x), uint32_t(kHeight - 1 - y),
                                  RGBQuad{lit(colour[2]), lit(colour[1]), lit(colour[0]), 0});
        }
    return picture;
}

// The engine's page of `picture` made one bit by `method`, as the command makes it.
Layer Binarized(const CxImage &picture, Binarize method) {
    CxImage page = picture;
    Layer out;
    if (!MakeEnginePage(page, method)) {
        std::fprintf(stderr, "rulox_quality: %s\n", page.GetLastError());
        return out;
    }
    for (int y = 0; y < kHeight; ++y) { // palette black then white: a 0 bit is ink
        const uint8_t *row = page.GetBits(uint32_t(kHeight - 1 - y));
        for (int i = 0; i < out.stride && i < int(page.GetEffWidth()); ++i)
            out.bits[size_t(y) * out.stride + size_t(i)] = uint8_t(~row[i]);
        for (int x = kWidth; x < out.stride * 8; ++x) // the padding stays clear
            out.bits[size_t(y) * out.stride + size_t(x >> 3)] &= uint8_t(~(0x80 >> (x & 7)));
    }
    return out;
}

// The page through the engine with `flags`, both directions.
Layer RunRulox(const Layer &page, int flags) {
    const size_t rows = size_t(page.stride) * page.height;
    HGLOBAL in = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 48 + rows);
    auto *p = static_cast<uint8_t *>(GlobalLock(in));
    const int32_t header[] = {40, page.width, -page.height, 0x00010001, 0, int32_t(rows), 0, 0,
                              2,  2,          0x00FFFFFF,   0};
    std::memcpy(p, header, sizeof header); // top-down, palette white then black
    std::memcpy(p + 48, page.bits.data(), rows);
    GlobalUnlock(in);

    Layer out;
    RxContext *ctx = RX_Init();
    const RxOptions options = {int(sizeof(RxOptions)), flags};
    if (RX_RunWithOptions(ctx, in, RX_HORIZONTAL | RX_VERTICAL, &options) == RX_OK) {
        HGLOBAL result = RX_GetRemoveLinesImage(ctx);
        const auto *q = static_cast<const uint8_t *>(GlobalLock(result));
        for (int y = 0; y < page.height; ++y) // the result is bottom-up
            std::memcpy(out.bits.data() + size_t(y) * out.stride,
                        q + 48 + size_t(page.height - 1 - y) * out.stride, size_t(out.stride));
        GlobalUnlock(result);
        TV_DestroyRemoveLinesImage(result);
    } else {
        std::fprintf(stderr, "rulox_quality: the engine failed\n");
        out = page;
    }
    RX_Done(ctx);
    GlobalFree(in);
    return out;
}

// Leptonica's open-and-subtract: runs of ink at least 51 pixels long along a row or a column
// are rules.
Layer RunOpenSubtract(const Layer &page) {
    PIX *pix = pixCreate(page.width, page.height, 1);
    l_uint32 *data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < page.height; ++y)
        for (int w = 0; w < wpl; ++w) {
            const uint8_t *b = page.bits.data() + size_t(y) * page.stride + 4 * w;
            data[y * wpl + w] =
                l_uint32(b[0]) << 24 | l_uint32(b[1]) << 16 | l_uint32(b[2]) << 8 | l_uint32(b[3]);
        }
    PIX *horizontal = pixOpenBrick(nullptr, pix, 51, 1);
    PIX *vertical = pixOpenBrick(nullptr, pix, 1, 51);
    pixOr(horizontal, horizontal, vertical);
    pixSubtract(pix, pix, horizontal);
    Layer out;
    data = pixGetData(pix);
    for (int y = 0; y < page.height; ++y)
        for (int w = 0; w < wpl; ++w) {
            const l_uint32 v = data[y * wpl + w];
            uint8_t *b = out.bits.data() + size_t(y) * out.stride + 4 * w;
            b[0] = uint8_t(v >> 24);
            b[1] = uint8_t(v >> 16);
            b[2] = uint8_t(v >> 8);
            b[3] = uint8_t(v);
        }
    pixDestroy(&vertical);
    pixDestroy(&horizontal);
    pixDestroy(&pix);
    return out;
}

// The text pixels within `reach` pixels (in both directions) of a rule pixel.
Layer NearRules(const TestPage &p, int reach) {
    Layer near;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (!p.text.Get(x, y))
                continue;
            bool found = false;
            for (int dy = -reach; dy <= reach && !found; ++dy)
                for (int dx = -reach; dx <= reach && !found; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    found =
                        nx >= 0 && ny >= 0 && nx < kWidth && ny < kHeight && p.lines.Get(nx, ny);
                }
            if (found)
                near.Set(x, y);
        }
    return near;
}

struct Scores {
    double linesRemoved = -1; // -1 where the page has none of that kind
    double textKept = -1;
    double nearKept = -1;
    int64_t added = 0;
};

Scores Score(const TestPage &p, const Layer &near, const Layer &page, const Layer &out) {
    int64_t lineInk = 0, lineGone = 0, text = 0, textKept = 0, nearInk = 0, nearKept = 0;
    Scores s;
    for (size_t i = 0; i < page.bits.size(); ++i) {
        const int pureLine = p.lines.bits[i] & ~p.text.bits[i];
        lineInk += __builtin_popcount(pureLine);
        lineGone += __builtin_popcount(pureLine & ~out.bits[i]);
        text += __builtin_popcount(p.text.bits[i]);
        textKept += __builtin_popcount(p.text.bits[i] & out.bits[i]);
        nearInk += __builtin_popcount(near.bits[i]);
        nearKept += __builtin_popcount(near.bits[i] & out.bits[i]);
        s.added += __builtin_popcount(out.bits[i] & ~page.bits[i]);
    }
    if (lineInk > 0)
        s.linesRemoved = double(lineGone) / double(lineInk);
    if (text > 0)
        s.textKept = double(textKept) / double(text);
    if (nearInk > 0)
        s.nearKept = double(nearKept) / double(nearInk);
    return s;
}

std::string Figure(double v) {
    char text[16];
    if (v < 0)
        return "    -";
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

void PrintRow(const char *page, const char *method, const Scores &s) {
    std::printf("| %-16s | %-16s | %13s | %9s | %10s | %6lld |\n", page, method,
                Figure(s.linesRemoved).c_str(), Figure(s.textKept).c_str(),
                Figure(s.nearKept).c_str(), static_cast<long long>(s.added));
}

// A page's name as a file name: "notebook/otsu" becomes "notebook-otsu".
std::string Flat(std::string name) {
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

// Writes `layer` as a PBM file (ink black).
void SavePbm(const std::string &path, const Layer &layer) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "rulox_quality: cannot write %s\n", path.c_str());
        return;
    }
    std::fprintf(f, "P4\n%d %d\n", layer.width, layer.height);
    for (int y = 0; y < layer.height; ++y)
        std::fwrite(layer.bits.data() + size_t(y) * layer.stride, 1, size_t(layer.width + 7) / 8,
                    f);
    std::fclose(f);
}

} // namespace

int main(int argc, char **argv) {
    // --seed N: the variant of the pages to draw (0, the reference pages, by default).
    // --save DIR: every page, its two layers and every result as PBM files in DIR.
    std::string saveDir;
    unsigned long seed = 0;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        char *end = nullptr;
        if (i + 1 < argc && option == "--save" && argv[i + 1][0] != '\0') {
            saveDir = argv[i + 1];
        } else if (i + 1 < argc && option == "--seed" &&
                   (seed = std::strtoul(argv[i + 1], &end, 10), *end == '\0') &&
                   argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9' && seed <= 0xFFFFFFFFul) {
            continue;
        } else {
            std::fprintf(stderr, "usage: rulox_quality [--seed N] [--save DIR]\n");
            return 2;
        }
    }
    struct Method {
        const char *name;
        std::function<Layer(const Layer &)> run;
        double lines = 0, text = 0, near = 0;
        int64_t added = 0;
        int lineCount = 0, textCount = 0, nearCount = 0;
    };
    Method methods[] = {
        {"exact", [](const Layer &page) { return RunRulox(page, 0); }},
        {"enhanced", [](const Layer &page) { return RunRulox(page, RX_ENHANCED); }},
        {"leptonica", RunOpenSubtract},
    };
    std::printf("| %-16s | %-16s | %13s | %9s | %10s | %6s |\n", "page", "method", "lines removed",
                "text kept", "near rules", "added");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(18, '-').c_str(), std::string(18, '-').c_str(),
                std::string(15, '-').c_str(), std::string(11, '-').c_str(),
                std::string(12, '-').c_str(), std::string(8, '-').c_str());
    const std::function<TestPage(Variation &)> pages[] = {
        FormPage,       TablePage,       LinedPage,    DashedSkewedPage, EdgesPage,  NoRulesPage,
        ThickRulesPage, ShortDashesPage, HandBothPage, BoldTextPage,     HeaderPage, NotebookPage};
    Variation variation(static_cast<unsigned>(seed));
    for (const auto &make : pages) {
        TestPage p = make(variation);
        variation.Roughen(p.lines, variation.Real(0, 0, 0.15), 0);
        variation.Roughen(p.text, variation.Real(0, 0, 0.08), variation.Real(0, 0, 0.08));
        const Layer near = NearRules(p, 2);
        // A colour page is cleaned as each binarisation makes it one bit.
        std::vector<std::pair<std::string, Layer>> versions;
        if (p.blue.bits == Layer().bits) {
            versions.emplace_back(p.name, Union(p.text, p.lines));
        } else {
            const CxImage picture = ColourPicture(p);
            for (const auto &[name, method] :
                 {std::pair{"fixed", Binarize::Fixed}, std::pair{"otsu", Binarize::Otsu},
                  std::pair{"sauvola", Binarize::Sauvola}})
                versions.emplace_back(std::string(p.name) + "/" + name, Binarized(picture, method));
        }
        if (!saveDir.empty()) {
            SavePbm(saveDir + "/" + std::string(p.name) + ".text.pbm", p.text);
            SavePbm(saveDir + "/" + std::string(p.name) + ".lines.pbm", p.lines);
        }
        for (const auto &[name, page] : versions) {
            if (!saveDir.empty())
                SavePbm(saveDir + "/" + Flat(name) + ".pbm", page);
            for (Method &m : methods) {
                const Layer out = m.run(page);
                const Scores s = Score(p, near, page, out);
                if (!saveDir.empty())
                    SavePbm(saveDir + "/" + Flat(name) + "." + m.name + ".pbm", out);
                PrintRow(name.c_str(), m.name, s);
                if (!p.reference)
                    continue;
                if (s.linesRemoved >= 0) {
                    m.lines += s.linesRemoved;
                    ++m.lineCount;
                }
                if (s.textKept >= 0) {
                    m.text += s.textKept;
                    ++m.textCount;
                }
                if (s.nearKept >= 0) {
                    m.near += s.nearKept;
                    ++m.nearCount;
                }
                m.added += s.added;
            }
        }
    }
    for (Method &m : methods) {
        Scores mean;
        mean.linesRemoved = m.lineCount > 0 ? m.lines / m.lineCount : -1;
        mean.textKept = m.textCount > 0 ? m.text / m.textCount : -1;
        mean.nearKept = m.nearCount > 0 ? m.near / m.nearCount : -1;
        mean.added = m.added;
        PrintRow("average", m.name, mean); // of the reference pages
    }
    return 0;
}
