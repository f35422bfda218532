// rulox_make_sample: draws the bundled sample page, a 300-dpi US-letter form with the kinds of
// lines the engine removes (table rules 2-6 px thick, underlines, stepped rules) and the ink it
// must keep (block letters touching rules, handwriting crossing them), and writes it as a G4 TIFF.
//
//     rulox_make_sample OUTPUT.tif
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imagekit.h"
#include "lettering.h"

namespace {

constexpr int kWidth = 2550;  // 8.5 in at 300 dpi
constexpr int kHeight = 3300; // 11 in
constexpr int kDpi = 300;
constexpr int kLeft = 150;
constexpr int kRight = kWidth - 150;

// A one-bit page, white background, drawn with y growing downwards.
class Page {
public:
    Page() {
        image_.Create(kWidth, kHeight, 1);
        // Bit value 0 white and 1 black, so the new page starts white.
        image_.SetPalette({{255, 255, 255, 0}, {0, 0, 0, 0}});
        image_.SetXDPI(kDpi);
        image_.SetYDPI(kDpi);
    }

    void Ink(int x, int y) {
        if (x >= 0 && y >= 0 && x < kWidth && y < kHeight) {
            image_.SetPixelIndex(static_cast<uint32_t>(x), static_cast<uint32_t>(kHeight - 1 - y),
                                 1);
        }
    }

    void Fill(int x, int y, int w, int h) {
        for (int row = y; row < y + h; ++row) {
            for (int col = x; col < x + w; ++col) {
                Ink(col, row);
            }
        }
    }

    void Dot(double cx, double cy, double radius) {
        int r = static_cast<int>(std::ceil(radius));
        for (int dy = -r; dy <= r; ++dy) {
            for (int dx = -r; dx <= r; ++dx) {
                if (dx * dx + dy * dy <= radius * radius) {
                    Ink(static_cast<int>(std::lround(cx)) + dx,
                        static_cast<int>(std::lround(cy)) + dy);
                }
            }
        }
    }

    // A rule from x0 to x1 whose top edge starts at y and moves one pixel down every `step`
    // pixels (up when step is negative); step 0 draws it level.
    void Rule(int x0, int x1, int y, int thickness, int step = 0) {
        for (int x = x0; x < x1; ++x) {
            int shift = step == 0 ? 0 : (x - x0) / step;
            Fill(x, y + shift, 1, thickness);
        }
    }

    // Text in the block font, each font pixel a scale x scale square; returns the end x.
    int Text(int x, int y, const std::string &text, int scale) {
        return BlockText(x, y, text, scale,
                         [this, scale](int cx, int cy) { Fill(cx, cy, scale, scale); });
    }

    bool Save(const std::string &path) { return image_.Save(path, FORMAT_TIF); }
    const char *Error() const { return image_.GetLastError(); }

private:
    CxImage image_;
};

class Pen {
public:
    explicit Pen(Page &page) : page_(page) {}

    // Writes `letters` letters from the templates with its baseline at y, starting at x;
    // `seed` picks the letters. The x-height is `size` pixels.
    void Write(double x, double y, int letters, unsigned seed, double size) {
        Handwriting(x, y, letters, seed, size,
                    [this](double cx, double cy) { page_.Dot(cx, cy, 2.2); });
    }

private:
    Page &page_;
};

void DrawTitle(Page &page) {
    page.Text(kLeft, 150, "RULOX SAMPLE FORM", 12);
    page.Text(kLeft, 270, "APPLICATION FOR A LIBRARY CARD - PLEASE PRINT", 4);
    page.Rule(kLeft, kRight, 330, 6);
}

// Labelled fill-in lines with handwriting across them; the third line is stepped.
void DrawFields(Page &page, Pen &pen) {
    const char *labels[] = {"NAME:", "ADDRESS:", "CITY / STATE:", "TELEPHONE:", "DATE OF BIRTH:"};
    int y = 480;
    unsigned seed = 7;
    for (int i = 0; i < 5; ++i, y += 130) {
        int end = page.Text(kLeft, y - 40, labels[i], 5) + 20;
        page.Rule(end, kRight, y, 3, i == 2 ? 350 : 0);
        pen.Write(end + 60, y + 4, 10 + 3 * i, seed += 11, 38);
    }
}

// A table: 6 px frame, 4 px under the header, 2 px rows, 3 px columns; some figures sit on
// the rules and a tick mark crosses one.
void DrawTable(Page &page, Pen &pen) {
    const int top = 1200;
    const int rowHeight = 110;
    const int rows = 9;
    const int columns[] = {kLeft, 420, 1200, 1550, 1950, kRight};
    const int bottom = top + rows * rowHeight;
    const char *headings[] = {"ITEM", "DESCRIPTION", "QTY", "PRICE", "TOTAL"};
    const char *descriptions[] = {"PAPER A4", "TONER", "STAPLES", "FOLDERS",
                                  "LABELS",   "PENS",  "BINDERS"};

    page.Fill(kLeft, top, kRight - kLeft, 6);
    page.Fill(kLeft, bottom - 6, kRight - kLeft, 6);
    page.Fill(kLeft, top, 6, bottom - top);
    page.Fill(kRight - 6, top, 6, bottom - top);
    for (int c = 1; c < 5; ++c) {
        page.Fill(columns[c], top, 3, bottom - top);
    }
    page.Fill(kLeft, top + rowHeight, kRight - kLeft, 4);
    for (int r = 2; r < rows; ++r) {
        page.Fill(kLeft, top + r * rowHeight, kRight - kLeft, 2);
    }
    for (int c = 0; c < 5; ++c) {
        page.Text(columns[c] + 30, top + 35, headings[c], 6);
    }
    for (int r = 1; r < rows - 1; ++r) {
        int base = top + (r + 1) * rowHeight; // the rule under the row
        // Every other row's figures stand right on the rule below them.
        int y = base - (r % 2 == 0 ? 28 : 45);
        page.Text(columns[0] + 30, y, std::to_string(100 + 7 * r), 4);
        page.Text(columns[1] + 30, y, descriptions[(r - 1) % 7], 4);
        page.Text(columns[2] + 30, y, std::to_string(r * 3 % 11 + 1), 4);
        page.Text(columns[3] + 30, y, "$" + std::to_string(2 + r) + ".50", 4);
        page.Text(columns[4] + 30, y, "$" + std::to_string((2 + r) * (r * 3 % 11 + 1)) + ".00", 4);
    }
    pen.Write(columns[4] - 60, top + 3 * rowHeight + 10, 3, 91, 34);
}

// Lined notes: four rules, one rising by a pixel every 300 px, with handwriting on them.
void DrawNotes(Page &page, Pen &pen) {
    page.Text(kLeft, 2320, "NOTES:", 5);
    unsigned seed = 101;
    for (int i = 0; i < 4; ++i) {
        int y = 2440 + i * 120;
        page.Rule(kLeft, kRight, y, 2, i == 1 ? -300 : 0);
        pen.Write(kLeft + 40 + 90 * i, y + 3, 20 - 3 * i, seed += 13, 36);
    }
}

// Signature boxes: frames with vertical rules between them, and a signature crossing one.
void DrawSignatures(Page &page, Pen &pen) {
    const int top = 2960;
    const int height = 170;
    const int split = 1500;
    page.Fill(kLeft, top, kRight - kLeft, 4);
    page.Fill(kLeft, top + height, kRight - kLeft, 4);
    page.Fill(kLeft, top, 5, height + 4);
    page.Fill(split, top, 5, height + 4);
    page.Fill(kRight - 5, top, 5, height + 4);
    page.Text(kLeft + 20, top + 20, "SIGNATURE", 4);
    page.Text(split + 20, top + 20, "DATE", 4);
    pen.Write(kLeft + 200, top + height + 6, 14, 57, 52);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rulox_make_sample OUTPUT.tif\n");
        return 2;
    }
    Page page;
    Pen pen(page);
    DrawTitle(page);
    DrawFields(page, pen);
    DrawTable(page, pen);
    DrawNotes(page, pen);
    DrawSignatures(page, pen);
    if (!page.Save(argv[1])) {
        std::fprintf(stderr, "rulox_make_sample: %s: %s\n", argv[1], page.Error());
        return 1;
    }
    return 0;
}
