// Quarter turns of the working raster.
#include <gtest/gtest.h>

#include "page.h"

namespace {

// A linear congruential generator in wrapping 32-bit arithmetic, so a given size and seed yields
// the same page on every run and a failure can be repeated. About one pixel in three becomes ink.
Page Pseudorandom(int32_t w, int32_t h, uint32_t seed) {
    Page p(w, h);
    uint32_t s = seed;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            s = s * 1103515245u + 12345u;
            // The low bits of such a generator repeat after short periods, so the choice is taken
            // from the upper half.
            if ((s >> 16) % 3 == 0)
                p.Set(x, y);
        }
    return p;
}

} // namespace

TEST(Rotate, TurnBy90MapsEveryPixelAndClearsPadBits) {
    const int32_t sizes[][2] = {{1, 1}, {3, 2}, {8, 1}, {1, 33}, {33, 7}, {17, 64}, {70, 45}};
    for (const auto &s : sizes) {
        const int32_t w = s[0], h = s[1];
        const Page src = Pseudorandom(w, h, uint32_t(w * 131 + h));
        RxRaster r = MakeRaster(src);
        ASSERT_EQ(RxRotate(&r, 90), 0);
        ASSERT_EQ(r.width, h);
        ASSERT_EQ(r.height, w);
        ASSERT_EQ(r.stride, RxStride(h));
        ASSERT_EQ(r.size, uint32_t(w * RxStride(h)));
        const Page turned = PageFromRaster(r);
        for (int32_t row = 0; row < w; ++row)
            for (int32_t i = 0; i < 8 * turned.stride; ++i) {
                const bool expected = i < h && src.Get(row, h - 1 - i);
                ASSERT_EQ(turned.Get(i, row), expected)
                    << w << "x" << h << " at " << i << "," << row;
            }
        FreeRaster(r);
    }
}

TEST(Rotate, RoundTripRestoresPixelsAndGeometry) {
    const int32_t sizes[][2] = {{1, 1},  {1, 9},   {9, 1},   {2, 3},    {7, 5}, {8, 8},
                                {31, 2}, {32, 32}, {33, 65}, {100, 37}, {0, 4}, {4, 0}};
    // The last two sizes hold no pixels at all, yet both turns must still report success.
    for (const auto &s : sizes) {
        const int32_t w = s[0], h = s[1];
        Page src = Pseudorandom(w, h, uint32_t(w * 7 + h * 3));
        RxRaster r = MakeRaster(src);
        ASSERT_EQ(RxRotate(&r, 90), 0);
        ASSERT_EQ(RxRotate(&r, 270), 0);
        EXPECT_EQ(PageFromRaster(r), src) << w << "x" << h;
        FreeRaster(r);
    }
}

TEST(Rotate, RoundTripClearsPadBitsOnly) {
    Page src = Pseudorandom(21, 6, 5);
    Page withPad = src;
    for (int32_t y = 0; y < 6; ++y)
        withPad.Byte(y, 3) |= 0x07; // pixels 21 to 23 are pad
    RxRaster r = MakeRaster(withPad);
    ASSERT_EQ(RxRotate(&r, 90), 0);
    ASSERT_EQ(RxRotate(&r, 270), 0);
    // The comparison is with the page from before the extra bits were set, so the two turns must
    // drop them and keep every real pixel.
    EXPECT_EQ(PageFromRaster(r), src);
    FreeRaster(r);
}

TEST(Rotate, WorkedExample) {
    Page src(3, 2);
    src.Set(0, 0);
    src.Set(1, 1);
    src.Set(2, 1);
    // Source pixel (x, y) lands in row x at column 1 - y, and the leftmost pixel is a byte's high
    // bit: (0, 0) goes to column 1 of row 0, giving 0x40.
    RxRaster r = MakeRaster(src);
    ASSERT_EQ(RxRotate(&r, 90), 0);
    Page turned = PageFromRaster(r);
    EXPECT_EQ(turned.width, 2);
    EXPECT_EQ(turned.height, 3);
    EXPECT_EQ(turned.Byte(0, 0), 0x40); // 0 1
    EXPECT_EQ(turned.Byte(1, 0), 0x80); // 1 0
    EXPECT_EQ(turned.Byte(2, 0), 0x80); // 1 0
    ASSERT_EQ(RxRotate(&r, 270), 0);
    EXPECT_EQ(PageFromRaster(r), src);
    FreeRaster(r);
}

TEST(Rotate, FullAndLastStepColumns) {
    Page src(2, 40);
    src.Fill(0, 0, 1, 40); // column 0 all ink: one run 0..40
    src.Set(1, 0);         // column 1: ink only at the walk's last step for 90
    RxRaster r = MakeRaster(src);
    ASSERT_EQ(RxRotate(&r, 90), 0);
    const Page turned = PageFromRaster(r);
    for (int32_t i = 0; i < 40; ++i) {
        EXPECT_TRUE(turned.Get(i, 0));
        // The single pixel at y = 0 lands at 40 - 1 - 0 = 39.
        EXPECT_EQ(turned.Get(i, 1), i == 39);
    }
    FreeRaster(r);
}

// A column with more changes than the fixed transition list holds still turns exactly.
TEST(Rotate, TallColumnWithManyChanges) {
    Page src(9, 9000);
    // Ink on every even row makes the column change at each of its 8999 row boundaries.
    for (int32_t y = 0; y < 9000; y += 2)
        src.Set(3, y);
    src.Fill(5, 100, 6, 8000);
    RxRaster r = MakeRaster(src);
    ASSERT_EQ(RxRotate(&r, 90), 0);
    ASSERT_EQ(RxRotate(&r, 270), 0);
    EXPECT_EQ(PageFromRaster(r), src);
    FreeRaster(r);
}

TEST(Rotate, FailedAllocationLeavesTheRasterAlone) {
    for (int32_t h : {10, 5000}) { // a short and a tall page
        const Page src = Pseudorandom(12, h, 9);
        // Each round fails one later allocation. If a turn makes two, rounds 1 and 2 must fail,
        // and in round 3 the failure is still pending, which ends the loop with a successful turn.
        for (long n = 1;; ++n) {
            RxRaster r = MakeRaster(src);
            const RxRaster before = r;
            // Armed only after MakeRaster, so that the count starts with the turn itself.
            RxTestFailAllocAt(n);
            const int rc = RxRotate(&r, 90);
            const bool pending = RxTestFailAllocPending();
            // Pending has to be read before this reset, and the reset has to precede the page
            // copies below.
            RxTestFailAllocAt(0);
            if (pending) {
                EXPECT_EQ(rc, 0);
                FreeRaster(r);
                break;
            }
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(r.bits, before.bits);
            EXPECT_EQ(r.width, before.width);
            EXPECT_EQ(r.stride, before.stride);
            EXPECT_EQ(PageFromRaster(r), src);
            FreeRaster(r);
        }
    }
}
