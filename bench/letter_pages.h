// Pages the benchmarks draw: 300-dpi US letter (2550 x 3300 pixels) and larger, rows
// bottom-up, ink as 1 bits (the engine tests' Page).
#ifndef RULOX_BENCH_LETTER_PAGES_H
#define RULOX_BENCH_LETTER_PAGES_H

#include <string>
#include <vector>

#include "page.h"

namespace bench {

constexpr int32_t kLetterWidth = 2550;
constexpr int32_t kLetterHeight = 3300;

struct Lcg {
    uint32_t s;
    uint32_t Next(uint32_t n) {
        s = s * 1103515245u + 12345u;
        return (s >> 8) % n;
    }
};

// Character-like marks in a box of about 24 x 34 pixels at (x, y): two to four strokes two to
// four pixels wide, upright and across.
inline void DrawGlyph(Page &p, int32_t x, int32_t y, Lcg &rnd) {
    const int strokes = 2 + int(rnd.Next(3));
    for (int i = 0; i < strokes; ++i) {
        const int32_t t = 2 + int32_t(rnd.Next(3));
        if (rnd.Next(2) == 0) {
            const int32_t x0 = x + int32_t(rnd.Next(20));
            p.Fill(x0, y, std::min(p.width, x0 + t),
                   std::min(p.height, y + 20 + int32_t(rnd.Next(14))));
        } else {
            const int32_t y0 = y + int32_t(rnd.Next(30));
            p.Fill(x, y0, std::min(p.width, x + 10 + int32_t(rnd.Next(14))),
                   std::min(p.height, y0 + t));
        }
    }
}

// A table form: a ruled grid of cellW x cellH cells over the page with a 150-pixel margin,
// rules 3 pixels thick, and a few words of text in each cell, some crossing the rules.
inline Page Form(int32_t w, int32_t h, int32_t cellW = 450, int32_t cellH = 120) {
    Page p(w, h);
    Lcg rnd{7};
    const int32_t x0 = 150, y0 = 150, x1 = w - 150, y1 = h - 150;
    for (int32_t y = y0; y <= y1 - 3; y += cellH)
        p.Fill(x0, y, x1, y + 3);
    for (int32_t x = x0; x <= x1 - 3; x += cellW)
        p.Fill(x, y0, x + 3, y1);
    for (int32_t y = y0 + 20; y + 40 < y1; y += cellH)
        for (int32_t x = x0 + 12; x + 30 < x1; x += 28)
            if (rnd.Next(3) != 0 && (x - x0) % cellW < cellW * 2 / 3)
                DrawGlyph(p, x, y - (rnd.Next(8) == 0 ? 30 : 0), rnd);
    return p;
}

// Lined paper: rules 2 pixels thick every 96 pixels, a margin rule, handwriting-like lines.
inline Page LinedPaper() {
    Page p(kLetterWidth, kLetterHeight);
    Lcg rnd{11};
    for (int32_t y = 200; y < kLetterHeight - 150; y += 96)
        p.Fill(0, y, kLetterWidth, y + 2);
    p.Fill(300, 0, 303, kLetterHeight);
    for (int32_t y = 204; y < kLetterHeight - 250; y += 96)
        for (int32_t x = 330; x < kLetterWidth - 200; x += 30)
            if (rnd.Next(5) != 0)
                DrawGlyph(p, x, y - 6, rnd);
    return p;
}

// A page of dense text: lines of glyphs 40 pixels apart, no rules.
inline Page DenseText() {
    Page p(kLetterWidth, kLetterHeight);
    Lcg rnd{13};
    for (int32_t y = 150; y < kLetterHeight - 150; y += 42)
        for (int32_t x = 150; x < kLetterWidth - 150; x += 27)
            if (rnd.Next(7) != 0)
                DrawGlyph(p, x, y, rnd);
    return p;
}

// A hostile page: every other row and every other pixel column black, a mesh of one-pixel bars
// over the whole page, every row of it a line crossed at every other column.
inline Page Mesh(int32_t w, int32_t h) {
    Page p(w, h);
    for (int32_t y = 0; y < h; y += 2)
        p.Fill(0, y, w, y + 1);
    for (int32_t x = 0; x < w; x += 2)
        p.Fill(x, 0, x + 1, h);
    return p;
}

struct NamedPage {
    std::string name;
    Page page;
};

// The pages every engine benchmark runs on, the letter form first.
inline const std::vector<NamedPage> &Pages() {
    static const std::vector<NamedPage> pages = {
        {"form", Form(kLetterWidth, kLetterHeight)},
        {"lined", LinedPaper()},
        {"text", DenseText()},
        {"blank", Page(kLetterWidth, kLetterHeight)},
        {"form2x", Form(kLetterWidth, 2 * kLetterHeight)},
        {"form4x", Form(2 * kLetterWidth, 2 * kLetterHeight)},
        {"smallcells", Form(kLetterWidth, kLetterHeight, 90, 45)},
    };
    return pages;
}

// Pages on which only the cost of the enhanced mode against the exact one is measured.
inline const std::vector<NamedPage> &HostilePages() {
    static const std::vector<NamedPage> pages = {
        {"mesh", Mesh(kLetterWidth, kLetterHeight)},
        {"mesh4x", Mesh(2 * kLetterWidth, 2 * kLetterHeight)},
    };
    return pages;
}

} // namespace bench

#endif // RULOX_BENCH_LETTER_PAGES_H
