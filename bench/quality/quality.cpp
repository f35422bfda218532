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

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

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
    void Hand(double x, double baseline, int letters, unsigned seed, double size, double pen) {
        Handwriting(x, baseline, letters, seed, size,
                    [this, pen](double cx, double cy) { Dot(cx, cy, pen); });
    }
};

struct TestPage {
    const char *name;
    Layer text;
    Layer lines;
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

Layer Union(const Layer &a, const Layer &b) {
    Layer u;
    for (size_t i = 0; i < u.bits.size(); ++i)
        u.bits[i] = a.bits[i] | b.bits[i];
    return u;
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
    std::printf("| %-14s | %-16s | %13s | %9s | %10s | %6lld |\n", page, method,
                Figure(s.linesRemoved).c_str(), Figure(s.textKept).c_str(),
                Figure(s.nearKept).c_str(), static_cast<long long>(s.added));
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
        {"enhanced",
         [](const Layer &page) { return RunRulox(page, RX_REPAIR_CROSSINGS | RX_EDGE_RULES); }},
        {"leptonica", RunOpenSubtract},
    };
    std::printf("| %-14s | %-16s | %13s | %9s | %10s | %6s |\n", "page", "method", "lines removed",
                "text kept", "near rules", "added");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(16, '-').c_str(), std::string(18, '-').c_str(),
                std::string(15, '-').c_str(), std::string(11, '-').c_str(),
                std::string(12, '-').c_str(), std::string(8, '-').c_str());
    const std::function<TestPage(Variation &)> pages[] = {FormPage,         TablePage, LinedPage,
                                                          DashedSkewedPage, EdgesPage, NoRulesPage};
    Variation variation(static_cast<unsigned>(seed));
    for (const auto &make : pages) {
        TestPage p = make(variation);
        variation.Roughen(p.lines, variation.Real(0, 0, 0.15), 0);
        variation.Roughen(p.text, variation.Real(0, 0, 0.08), variation.Real(0, 0, 0.08));
        const Layer page = Union(p.text, p.lines);
        const Layer near = NearRules(p, 2);
        if (!saveDir.empty()) {
            SavePbm(saveDir + "/" + std::string(p.name) + ".pbm", page);
            SavePbm(saveDir + "/" + std::string(p.name) + ".text.pbm", p.text);
            SavePbm(saveDir + "/" + std::string(p.name) + ".lines.pbm", p.lines);
        }
        for (Method &m : methods) {
            const Layer out = m.run(page);
            const Scores s = Score(p, near, page, out);
            if (!saveDir.empty())
                SavePbm(saveDir + "/" + p.name + "." + m.name + ".pbm", out);
            PrintRow(p.name, m.name, s);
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
    for (Method &m : methods) {
        Scores mean;
        mean.linesRemoved = m.lineCount > 0 ? m.lines / m.lineCount : -1;
        mean.textKept = m.textCount > 0 ? m.text / m.textCount : -1;
        mean.nearKept = m.nearCount > 0 ? m.near / m.nearCount : -1;
        mean.added = m.added;
        PrintRow("average", m.name, mean);
    }
    return 0;
}
