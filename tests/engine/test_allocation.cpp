// Running out of memory anywhere: every allocation of a run is made to fail in turn.
#include <gtest/gtest.h>

#include "page.h"

namespace {

// Rules in both directions, a dashed rule whose dashes become a compound line, text-like
// strokes crossing them.
Page FormPage() {
    Page p(300, 220);
    p.Fill(20, 40, 280, 43);   // solid horizontal rule
    p.Fill(20, 120, 280, 122); // another
    for (int32_t x = 20; x + 80 <= 290; x += 96)
        p.Fill(x, 170, x + 80, 173); // dashes with 16-pixel gaps
    p.Fill(60, 30, 63, 200);         // vertical rule
    p.Fill(201, 30, 205, 200);       // another
    p.Fill(100, 20, 102, 160);       // strokes crossing the rules
    p.Fill(150, 35, 151, 130);
    return p;
}

std::vector<uint8_t> BlockBytes(HGLOBAL h) {
    const auto *p = static_cast<const uint8_t *>(GlobalLock(h));
    std::vector<uint8_t> v(p, p + GlobalSize(h));
    GlobalUnlock(h);
    return v;
}

} // namespace

TEST(Allocation, EveryFailureIsReportedAndCleanedUp) {
    const Page page = FormPage();
    const Page expected = RunEngine(page, 3);
    ASSERT_EQ(expected.width, page.width);
    ASSERT_FALSE(expected == page); // the page has lines to remove

    HGLOBAL in = MakeDib(page);
    const std::vector<uint8_t> inBytes = BlockBytes(in);
    bool compoundFailureSeen = false;
    for (long n = 1;; ++n) {
        RxContext *ctx = RX_Init();
        ASSERT_NE(ctx, nullptr);
        RxTestFailAllocAt(n);
        const int rc = RX_Run(ctx, in, 3);
        const bool pending = RxTestFailAllocPending();
        RxTestFailAllocAt(0);
        HGLOBAL out = RX_GetRemoveLinesImage(ctx);

        EXPECT_EQ(BlockBytes(in), inBytes) << "n = " << n;
        EXPECT_EQ(GlobalFlags(in) & GMEM_LOCKCOUNT, 0u) << "n = " << n;
        if (pending) {
            // Every allocation of the run has been failed once: this run went through.
            ASSERT_EQ(rc, RX_OK);
            EXPECT_EQ(PageFromDib(out), expected);
            TV_DestroyRemoveLinesImage(out);
            RX_Done(ctx);
            EXPECT_GT(n, 10);
            break;
        }
        if (n <= 2) {
            EXPECT_EQ(rc, RX_ERR_BAD_PAGE) << "n = " << n; // the source bitmap
        } else if (rc == RX_OK) {
            // Only a compound line's record may fail without failing the run: its segments
            // stay separate lines and are erased one by one.
            compoundFailureSeen = true;
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(PageFromDib(out).width, page.width);
            TV_DestroyRemoveLinesImage(out);
        } else {
            EXPECT_EQ(rc, RX_ERR_NO_MEMORY) << "n = " << n;
        }
        if (rc != RX_OK) {
            EXPECT_EQ(out, nullptr) << "n = " << n;
        }
        RX_Done(ctx);
    }
    EXPECT_TRUE(compoundFailureSeen);
    GlobalFree(in);
}

TEST(Allocation, CompoundRecordFailureKeepsTheSegments) {
    RxReleasePassState(&testState);
    // Two segments that join: the second continues the first to the right.
    RxLine *a = RxNew<RxLine>();
    RxLine *b = RxNew<RxLine>();
    *a = {0, 50, 208, 50, 200, 200, 3, 100, RX_LINE_SOLID, nullptr, b};
    *b = {256, 50, 336, 50, 72, 72, 3, 100, RX_LINE_SOLID, nullptr, nullptr};
    testState.lines = a;
    RxTestFailAllocAt(1);
    RxMergeSegments(&testState);
    RxTestFailAllocAt(0);
    ASSERT_EQ(testState.lines, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(a->kind, RX_LINE_SOLID);
    RxReleasePassState(&testState);
}
