// Marks that are not rules in the enhanced mode, beside the rules of the page that still go.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "options.h"
#include "tiff_page.h"

namespace {

// A barcode with its lower left corner at (x, y): `count` bars of one to four modules of
// `module` pixels, with spaces of one to four modules between them, `height` rows tall, bars
// leaning `lean` pixels right over their height (a skewed scan). Returns its width.
int32_t DrawBarcode(Page &page, std::mt19937 &random, int32_t x, int32_t y, int32_t count,
                    int32_t module, int32_t height, int32_t lean) {
    int32_t at = x;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t bar = module * (1 + int32_t(random() % 4));
        for (int32_t r = 0; r < height; ++r) {
            const int32_t shift = lean * r / height;
            page.Fill(at + shift, y + r, at + shift + bar, y + r + 1);
        }
        at += bar + module * (1 + int32_t(random() % 4));
    }
    return at - x;
}

struct BarcodeCase {
    const char *name;
    int32_t module, height, lean;
    bool ruleAbove; // a form rule over the codes, across the page
    bool boxed;     // a box drawn around the code
};

class Barcodes : public testing::TestWithParam<BarcodeCase> {};

// Barcodes of a few module sizes, alone, under a form rule and in a box: the exact engine takes
// their bars for vertical rules; the enhanced mode keeps every bar, while the rule and the box
// still go.
TEST_P(Barcodes, StayWholeWhileTheRulesGo) {
    const BarcodeCase &c = GetParam();
    Page page(1500, 400), code(1500, 400), rules(1500, 400);
    for (int seed = 0; seed < 3; ++seed) {
        std::mt19937 random(seed);
        const int32_t x = 100 + 450 * seed, y = 120;
        const int32_t width = DrawBarcode(code, random, x, y, 20, c.module, c.height, c.lean);
        if (c.boxed) {
            const int32_t quiet = 10 * c.module, x0 = x - quiet, x1 = x + width + c.lean + quiet;
            rules.Fill(x0, y - quiet, x1, y - quiet + 3);
            rules.Fill(x0, y + c.height + quiet - 3, x1, y + c.height + quiet);
            rules.Fill(x0, y - quiet, x0 + 3, y + c.height + quiet);
            rules.Fill(x1 - 3, y - quiet, x1, y + c.height + quiet);
        }
    }
    if (c.ruleAbove) { // 12 pixels over the codes or their boxes
        const int32_t y = 120 + c.height + (c.boxed ? 10 * c.module : 0) + 12;
        rules.Fill(20, y, 1480, y + 3);
    }
    rules.Fill(20, 40, 1480, 42); // a form's rules beside the codes
    rules.Fill(30, 20, 32, 380);
    Merge(page, code);
    Merge(page, rules);

    const OptionsRun exact = RunWithOptions(page, 3, 0);
    ASSERT_EQ(exact.code, RX_OK);
    EXPECT_LT(KeptShare(code, exact.page), 0.9) << "the exact engine no longer removes the bars";
    const OptionsRun run = RunWithOptions(page, 3, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    EXPECT_GE(KeptShare(code, run.page), 0.99);
    EXPECT_LE(KeptShare(rules, run.page), 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Barcodes,
    testing::Values(BarcodeCase{"Module2", 2, 80, 0, false, false},
                    BarcodeCase{"Module3Tall", 3, 150, 0, false, false},
                    BarcodeCase{"Module2Skewed", 2, 120, 4, false, false},
                    BarcodeCase{"UnderARule", 2, 90, 0, true, false},
                    BarcodeCase{"InABox", 2, 90, 0, false, true},
                    BarcodeCase{"Module3InABoxUnderARule", 3, 100, 2, true, true}),
    [](const testing::TestParamInfo<BarcodeCase> &info) { return std::string(info.param.name); });

// Nine lottery tickets, each with a barcode under its digit grid, and no rule: the enhanced
// mode keeps the barcodes, which the exact engine removes.
TEST(BarcodeScans, TicketsKeepTheirBarcodes) {
    const Page page = ReadTiff(std::string(RULOX_TEST_DATA) + "/real/tickets.tif");
    if (page.width == 0)
        GTEST_SKIP() << "test page not found: real/tickets.tif";
    const OptionsRun exact = RunWithOptions(page, 3, 0);
    ASSERT_EQ(exact.code, RX_OK);
    EXPECT_LT(KeptShare(page, exact.page), 0.95);
    const OptionsRun run = RunWithOptions(page, 3, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    EXPECT_GE(KeptShare(page, run.page), 0.99);
}

} // namespace

namespace {

struct CombCase {
    const char *name;
    int32_t cellWidth, cellHeight, thickness;
    bool boxed;    // a rule over the cells as well as under them, the teeth running between
    bool touching; // each letter's foot runs into the tooth on its right
};

class CombFields : public testing::TestWithParam<CombCase> {};

// A comb field of sixteen cells with a letter in each, boxed or open (half-height teeth on a
// rule): the exact engine leaves the teeth, too short for lines; the enhanced mode removes them
// with the rules, and the letters stay, also where they touch a tooth.
TEST_P(CombFields, TeethGoAndLettersStay) {
    const CombCase &c = GetParam();
    Page page(900, 300), rules(900, 300), text(900, 300);
    const int32_t x0 = 60, y0 = 100, cells = 16, t = c.thickness;
    const int32_t x1 = x0 + cells * c.cellWidth;
    rules.Fill(x0, y0, x1 + t, y0 + t);
    if (c.boxed)
        rules.Fill(x0, y0 + c.cellHeight, x1 + t, y0 + c.cellHeight + t);
    for (int32_t k = 0; k <= cells; ++k)
        rules.Fill(x0 + k * c.cellWidth, y0, x0 + k * c.cellWidth + t,
                   y0 + (c.boxed ? c.cellHeight + t : c.cellHeight / 2));
    for (int32_t k = 0; k < cells; ++k) { // an L standing in each cell
        const int32_t lx = x0 + k * c.cellWidth + c.cellWidth / 3;
        const int32_t foot = c.touching ? x0 + (k + 1) * c.cellWidth : lx + c.cellWidth / 3;
        text.Fill(lx, y0 + t + 4, lx + 3, y0 + t + 4 + c.cellHeight / 2);
        text.Fill(lx, y0 + t + 4, foot, y0 + t + 7);
    }
    Merge(page, rules);
    Merge(page, text);

    const OptionsRun exact = RunWithOptions(page, 3, 0);
    ASSERT_EQ(exact.code, RX_OK);
    EXPECT_GT(KeptShare(rules, exact.page), 0.3) << "the exact engine now removes the teeth";
    const OptionsRun run = RunWithOptions(page, 3, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    EXPECT_LE(KeptShare(rules, run.page), 0.1);
    EXPECT_GE(KeptShare(text, run.page), 0.98);
}

INSTANTIATE_TEST_SUITE_P(Combs, CombFields,
                         testing::Values(CombCase{"Boxed40x56", 40, 56, 2, true, false},
                                         CombCase{"Open40x56", 40, 56, 2, false, false},
                                         CombCase{"Boxed30x40Thick", 30, 40, 3, true, false},
                                         CombCase{"Boxed40x56Touching", 40, 56, 2, true, true},
                                         CombCase{"Open30x40Touching", 30, 40, 2, false, true}),
                         [](const testing::TestParamInfo<CombCase> &info) {
                             return std::string(info.param.name);
                         });

// A row of ones with flags and feet hanging from a rule at a fixed pitch, as figures stand
// under a table's rule, is no comb: the figures stay whole.
TEST(CombFields, FiguresHangingFromARuleStay) {
    Page page(700, 200), rule(700, 200), figures(700, 200);
    rule.Fill(40, 150, 660, 153);
    for (int32_t x = 60; x < 640; x += 24) {
        figures.Fill(x + 4, 126, x + 8, 150); // the stem, touching the rule
        figures.Fill(x, 144, x + 4, 147);     // the flag
        figures.Fill(x, 126, x + 12, 129);    // the foot
    }
    Merge(page, rule);
    Merge(page, figures);
    const OptionsRun run = RunWithOptions(page, 3, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    EXPECT_GE(KeptShare(figures, run.page), 0.98);
    EXPECT_LE(KeptShare(rule, run.page), 0.1);
}

} // namespace
