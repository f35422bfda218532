// Real scanned pages: properties every run must have, whatever the page.
#include <gtest/gtest.h>

#include <string>

#include "tiff_page.h"

namespace {

// Each parameter is a file name under RULOX_TEST_DATA, read afresh before each test body.
class Pages : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        page = ReadTiff(std::string(RULOX_TEST_DATA) + "/" + GetParam());
        // A width of 0 marks a page that could not be read; skipping here in SetUp also keeps the
        // test body from running.
        if (page.width == 0)
            GTEST_SKIP() << "test page not found: " << GetParam();
    }
    Page page;
};

// Erasure only ever clears pixels.
bool Within(const Page &inner, const Page &outer) {
    // A bit set in inner but clear in outer fails: 0x05 against 0x04 leaves 0x01. The index
    // follows inner's size, so outer must hold at least as much.
    for (size_t i = 0; i < inner.bits.size(); ++i)
        if (inner.bits[i] & ~outer.bits[i])
            return false;
    return true;
}

} // namespace

TEST_P(Pages, RunsOnlyRemoveInkAndComposeByDirection) {
    const Page horizontal = RunEngine(page, RX_HORIZONTAL);
    const Page vertical = RunEngine(page, RX_VERTICAL);
    const Page both = RunEngine(page, RX_HORIZONTAL | RX_VERTICAL);
    ASSERT_EQ(both.width, page.width);
    EXPECT_TRUE(Within(horizontal, page));
    EXPECT_TRUE(Within(vertical, page));
    EXPECT_TRUE(Within(both, page));
    // Both directions are the horizontal pass followed by the vertical pass on its result.
    EXPECT_EQ(both, RunEngine(horizontal, RX_VERTICAL));
    // Nothing of one run stays behind for the next.
    EXPECT_EQ(RunEngine(page, RX_HORIZONTAL | RX_VERTICAL), both);
}

INSTANTIATE_TEST_SUITE_P(SharedData, Pages,
                         ::testing::Values("table15-crop.tif", "notebook-skewed.tif", "form2.tif",
                                           "underlines.tif"));

TEST(TablePage, LongRulesAreGoneAwayFromTheBorder) {
    const Page page = ReadTiff(std::string(RULOX_TEST_DATA) + "/table15-crop.tif");
    if (page.width == 0)
        GTEST_SKIP() << "test page not found";
    const Page clean = RunEngine(page, RX_HORIZONTAL);
    // Longest unbroken stretch of set pixels in row y; a clear pixel restarts the count, so 110111
    // gives 3.
    auto longestRun = [](const Page &p, int32_t y) {
        int32_t best = 0, run = 0;
        for (int32_t x = 0; x < p.width; ++x) {
            run = p.Get(x, y) ? run + 1 : 0;
            best = std::max(best, run);
        }
        return best;
    };
    int32_t ruledRows = 0;
    // Four rows at either end are left out: a height of 100 checks rows 4 to 95.
    for (int32_t y = 4; y < page.height - 4; ++y) {
        // The unprocessed page picks the rows; remnants of up to 39 pixels are tolerated.
        if (longestRun(page, y) >= 150) {
            ++ruledRows;
            EXPECT_LT(longestRun(clean, y), 40) << "row " << y;
        }
    }
    // Without at least six ruled rows, the loop could pass having checked little or nothing.
    EXPECT_GT(ruledRows, 5);
}
