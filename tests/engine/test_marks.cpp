// Marks that are not rules in the enhanced mode, beside the rules of the page that still go.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "options.h"
#include "tiff_page.h"

namespace {

// The share of the ink of `layer` (drawn apart from the page) that `out` kept.
double Kept(const Page &layer, const Page &out) {
    int64_t ink = 0, kept = 0;
    for (size_t i = 0; i < out.bits.size(); ++i) {
        ink += __builtin_popcount(layer.bits[i]);
        kept += __builtin_popcount(layer.bits[i] & out.bits[i]);
    }
    return ink == 0 ? 1.0 : double(kept) / double(ink);
}

void Merge(Page &page, const Page &layer) {
    for (size_t i = 0; i < page.bits.size(); ++i)
        page.bits[i] |= layer.bits[i];
}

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
    EXPECT_LT(Kept(code, exact.page), 0.9) << "the exact engine no longer removes the bars";
    const OptionsRun run = RunWithOptions(page, 3, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    EXPECT_GE(Kept(code, run.page), 0.99);
    EXPECT_LE(Kept(rules, run.page), 0.02);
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
    EXPECT_LT(Kept(page, exact.page), 0.95);
    const OptionsRun run = RunWithOptions(page, 3, RX_ENHANCED);
    ASSERT_EQ(run.code, RX_OK);
    EXPECT_GE(Kept(page, run.page), 0.99);
}

} // namespace
