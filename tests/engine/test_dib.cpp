// Pages in and out: the packed DIB the engine accepts, the one it returns, and the exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "page.h"

namespace {

uint32_t U32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void Put32(HGLOBAL h, int offset, uint32_t value) {
    auto *p = static_cast<uint8_t *>(GlobalLock(h));
    std::memcpy(p + offset, &value, 4);
    GlobalUnlock(h);
}

std::vector<uint8_t> BlockBytes(HGLOBAL h) {
    const auto *p = static_cast<const uint8_t *>(GlobalLock(h));
    std::vector<uint8_t> v(p, p + GlobalSize(h));
    GlobalUnlock(h);
    return v;
}

// A page with an asymmetric mark, so that flips and inversions show.
Page Marked(int32_t w, int32_t h) {
    Page p(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if ((x * 7 + y * 3) % 5 == 0 || (y == 0 && x < w / 2))
                p.Set(x, y);
    return p;
}

// Runs `dib` through the exports with `directions`; the code, and the result's bytes if any.
int RunDib(HGLOBAL dib, int directions, std::vector<uint8_t> *result = nullptr) {
    RxContext *ctx = RX_Init();
    const int rc = RX_Run(ctx, dib, directions);
    HGLOBAL out = RX_GetRemoveLinesImage(ctx);
    EXPECT_EQ(out != nullptr, rc == RX_OK);
    if (out != nullptr && result != nullptr)
        *result = BlockBytes(out);
    EXPECT_EQ(TV_DestroyRemoveLinesImage(out), nullptr);
    RX_Done(ctx);
    return rc;
}

} // namespace

TEST(Stride, FollowsTheDibRowLength) {
    const int32_t cases[][2] = {{0, 0}, {1, 4}, {31, 4}, {32, 4}, {33, 8}, {64, 8}, {65, 12}};
    for (const auto &c : cases)
        EXPECT_EQ(RxStride(c[0]), c[1]) << "width " << c[0];
}

TEST(DibOut, HeaderPaletteAndRowsAreExact) {
    Page page = Marked(45, 7);
    RxBitmap bitmap = {};
    ASSERT_EQ(RxCreateBitmap(7, 45, 8, 0, &bitmap), 0);
    std::memcpy(bitmap.bits, page.bits.data(), page.bits.size());
    HGLOBAL h = RxDibFromBitmap(&bitmap);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    const std::vector<uint8_t> b = BlockBytes(h);
    ASSERT_EQ(b.size(), 48u + 56u);
    const uint32_t expected[] = {40, 45, 7, 0x00010001, 0, 56, 0, 0, 2, 2, 0x00FFFFFF, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(U32(b.data() + 4 * i), expected[i]) << "offset " << 4 * i;
    EXPECT_TRUE(std::equal(page.bits.begin(), page.bits.end(), b.begin() + 48));
    GlobalFree(h);
    RxDestroyBitmap(&bitmap);
    EXPECT_EQ(bitmap.bits, nullptr);
    EXPECT_EQ(bitmap.size, 0u);
}

TEST(DibIn, PaletteDecidesWhichBitIsInk) {
    struct Case {
        uint8_t entry0[4];
        int32_t inkFirst;
    } cases[] = {
        {{0, 0, 0, 0}, 1}, {{0, 0, 0, 255}, 1},     {{1, 0, 0, 0}, 0},
        {{0, 0, 1, 0}, 0}, {{255, 255, 255, 0}, 0},
    };
    for (const Case &c : cases) {
        HGLOBAL h = MakeDib(Page(8, 2));
        auto *p = static_cast<uint8_t *>(GlobalLock(h));
        std::memcpy(p + 40, c.entry0, 4);
        GlobalUnlock(h);
        RxBitmap *bm = RxBitmapFromDib(h);
        ASSERT_NE(bm, nullptr);
        EXPECT_EQ(bm->inkFirst, c.inkFirst) << int(c.entry0[0]) << int(c.entry0[3]);
        RxDestroyBitmap(bm);
        RxFree(bm);
        GlobalFree(h);
    }
}

TEST(DibIn, SizesAndOrientation) {
    const Page page = Marked(33, 5);
    // Negative width is read as its absolute value; top-down rows come back bottom-up.
    HGLOBAL h = MakeDib(page, {.topDown = true});
    Put32(h, 4, uint32_t(-33));
    RxBitmap *bm = RxBitmapFromDib(h);
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->width, 33);
    EXPECT_EQ(bm->height, 5);
    EXPECT_EQ(bm->stride, 8);
    EXPECT_EQ(bm->size, 40u);
    EXPECT_TRUE(std::equal(page.bits.begin(), page.bits.end(), bm->bits));
    RxDestroyBitmap(bm);
    RxFree(bm);
    GlobalFree(h);
}

TEST(DibIn, RefusedPagesGiveCode2AndLeaveTheCallersBlockAlone) {
    struct Case {
        const char *what;
        int offset; // field to overwrite, or -1
        uint32_t value;
        size_t shrinkBy; // bytes taken off the block
    } cases[] = {
        {"colours used 0", 32, 0, 0},           {"colours used 256", 32, 256, 0},
        {"header size 12", 0, 12, 0},           {"8 bits per pixel", 14, 0x00080000 | 0, 0},
        {"RLE compression", 16, 1, 0},          {"block one byte short", -1, 0, 1},
        {"height overflows", 8, 0x7fffffff, 0}, {"width is INT32_MIN", 4, 0x80000000u, 0},
    };
    const Page page = Marked(40, 6);
    for (const Case &c : cases) {
        HGLOBAL full = MakeDib(page);
        std::vector<uint8_t> bytes = BlockBytes(full);
        GlobalFree(full);
        if (c.offset == 14)
            bytes[14] = 8;
        else if (c.offset >= 0)
            std::memcpy(bytes.data() + c.offset, &c.value, 4);
        bytes.resize(bytes.size() - c.shrinkBy);
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
        GlobalUnlock(h);

        EXPECT_EQ(RunDib(h, 3), RX_ERR_BAD_PAGE) << c.what;
        EXPECT_EQ(BlockBytes(h), bytes) << c.what;
        EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u) << c.what;
        GlobalFree(h);
    }
}

TEST(DibIn, UnlockableHandleGivesCode2) {
    HGLOBAL h = MakeDib(Marked(16, 4));
    GlobalTestFailLock(1);
    EXPECT_EQ(RunDib(h, 1), RX_ERR_BAD_PAGE);
    GlobalTestFailLock(0);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    GlobalFree(h);
}

// With no pass, the result is the source page with ink as 1 bits, in the output form.
TEST(Exports, NoPassReturnsTheSamePicture) {
    const Page page = Marked(37, 9); // pixels 37 to 63 of every row are pad bits
    struct Case {
        const char *what;
        DibOptions options;
        int directions;
    } cases[] = {
        {"white first", {}, 0},
        {"black first: every byte inverted, pad bits too", {.inkFirst = true}, 0},
        {"top-down", {.topDown = true}, 4},
        {"black first, top-down, other bits only", {.topDown = true, .inkFirst = true}, 8 | 16},
    };
    for (const Case &c : cases) {
        HGLOBAL in = MakeDib(page, c.options);
        {
            // Stored pad bits are 0, as writers leave them.
            auto *p = static_cast<uint8_t *>(GlobalLock(in));
            for (int32_t r = 0; r < page.height; ++r) {
                uint8_t *row = p + 48 + size_t(r) * page.stride;
                row[4] &= 0xF8;
                row[5] = row[6] = row[7] = 0;
            }
            GlobalUnlock(in);
        }
        const std::vector<uint8_t> before = BlockBytes(in);
        std::vector<uint8_t> out;
        ASSERT_EQ(RunDib(in, c.directions, &out), RX_OK) << c.what;
        ASSERT_EQ(out.size(), before.size()) << c.what;
        EXPECT_EQ(U32(out.data() + 8), 9u) << c.what;
        EXPECT_EQ(U32(out.data() + 40), 0x00FFFFFFu) << c.what;
        for (int32_t s = 0; s < page.height; ++s) {
            const int32_t r = c.options.topDown ? page.height - 1 - s : s;
            for (int32_t i = 0; i < page.stride; ++i) {
                uint8_t stored = before[48 + size_t(s) * page.stride + i];
                const auto expected = c.options.inkFirst ? uint8_t(~stored) : stored;
                EXPECT_EQ(out[48 + size_t(r) * page.stride + i], expected)
                    << c.what << " row " << r << " byte " << i;
            }
        }
        EXPECT_EQ(BlockBytes(in), before) << c.what;
        GlobalFree(in);
    }
}

TEST(Exports, EmptyPagesAreValid) {
    for (auto size : {std::pair<int32_t, int32_t>{0, 5}, {7, 0}, {0, 0}}) {
        HGLOBAL in = MakeDib(Page(size.first, size.second));
        std::vector<uint8_t> out;
        EXPECT_EQ(RunDib(in, 3, &out), RX_OK);
        EXPECT_EQ(out.size(), 48u);
        EXPECT_EQ(U32(out.data() + 4), uint32_t(size.first));
        EXPECT_EQ(U32(out.data() + 8), uint32_t(size.second));
        GlobalFree(in);
    }
}

// A bare 48-byte DIB may declare a page of width 0 and any height, or the other way round:
// the result is the same empty page, made at once, without maps or turns.
TEST(Exports, EmptyPagesOfAnyDeclaredSizeComeBackAtOnce) {
    const int32_t big = INT32_MAX;
    const struct {
        int32_t widthField, heightField;
        uint32_t width, height;
    } cases[] = {{0, big, 0, uint32_t(big)},
                 {big, 0, uint32_t(big), 0},
                 {0, -big, 0, uint32_t(big)},
                 {-big, 0, uint32_t(big), 0},
                 {0, 5, 0, 5}};
    for (const auto &c : cases) {
        HGLOBAL in = MakeDib(Page());
        Put32(in, 4, uint32_t(c.widthField));
        Put32(in, 8, uint32_t(c.heightField));
        for (int directions = 0; directions <= 3; ++directions) {
            std::vector<uint8_t> out;
            ASSERT_EQ(RunDib(in, directions, &out), RX_OK);
            ASSERT_EQ(out.size(), 48u);
            const uint32_t expected[] = {40, c.width, c.height, 0x00010001, 0,          0,
                                         0,  0,       2,        2,          0x00FFFFFF, 0};
            for (int i = 0; i < 12; ++i)
                EXPECT_EQ(U32(out.data() + 4 * i), expected[i])
                    << c.width << "x" << c.height << " field " << i;
        }
        GlobalFree(in);
    }
}

TEST(Exports, ContextLifecycle) {
    EXPECT_EQ(RX_Run(nullptr, nullptr, 3), RX_ERR_NO_CONTEXT);
    EXPECT_EQ(RX_GetRemoveLinesImage(nullptr), nullptr);
    RX_Done(nullptr);
    EXPECT_EQ(TV_DestroyRemoveLinesImage(nullptr), nullptr);

    RxContext *ctx = RX_Init();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(RX_GetRemoveLinesImage(ctx), nullptr); // no run yet
    HGLOBAL in = MakeDib(Marked(20, 10));
    ASSERT_EQ(RX_Run(ctx, in, 1), RX_OK);
    HGLOBAL first = RX_GetRemoveLinesImage(ctx);
    EXPECT_EQ(RX_GetRemoveLinesImage(ctx), first);
    // A second run on the same context gives back the first run's bitmaps (the sanitizer
    // build would report them otherwise); the first result stays the caller's.
    ASSERT_EQ(RX_Run(ctx, in, 2), RX_OK);
    HGLOBAL second = RX_GetRemoveLinesImage(ctx);
    EXPECT_NE(second, first);
    RX_Done(ctx);
    // The results outlive the context.
    EXPECT_EQ(GlobalSize(first), 48u + 40u);
    EXPECT_EQ(TV_DestroyRemoveLinesImage(first), nullptr);
    EXPECT_EQ(TV_DestroyRemoveLinesImage(second), nullptr);
    // A block the engine did not hand out is not released: the caller's page comes back whole.
    EXPECT_EQ(TV_DestroyRemoveLinesImage(in), in);
    EXPECT_EQ(GlobalSize(in), 48u + 40u);
    EXPECT_EQ(GlobalFree(in), nullptr);
}

// Rules across and down, a dashed rule and strokes through them, scaled to the page.
Page Ruled(int32_t w, int32_t h) {
    Page p(w, h);
    if (w < 40 || h < 40)
        return p;
    p.Fill(w / 10, h / 4, w - w / 10, h / 4 + 3);
    for (int32_t x = w / 10; x + 60 < w; x += 76)
        p.Fill(x, h / 2, x + 60, h / 2 + 2);
    p.Fill(w / 3, h / 10, w / 3 + 3, h - h / 10);
    p.Fill(w / 2, 5, w / 2 + 2, h - 5);
    p.Fill(w / 5, h / 5, w / 5 + 1, h - h / 5);
    return p;
}

// Page-sized blocks a run takes through the engine's door: heap rows of exactly the packed
// page or of the page turned a quarter, and result blocks of the page with its DIB header and
// palette.
struct PageBlocks {
    size_t pageBytes = 0, turnedBytes = 0;
    std::map<void *, size_t> held;
    size_t rows = 0, results = 0, mostHeld = 0;
};
PageBlocks *gBlocks = nullptr;
void WatchPageBlocks(void *block, size_t bytes) {
    PageBlocks &b = *gBlocks;
    if (bytes == 0) {
        b.held.erase(block);
        return;
    }
    if (bytes != b.pageBytes && bytes != b.turnedBytes && bytes != b.pageBytes + 48)
        return;
    ++(bytes == b.pageBytes + 48 ? b.results : b.rows);
    b.held[block] = bytes;
    b.mostHeld = std::max(b.mostHeld, b.held.size());
}

TEST(Exports, OneContextServesPagesOfAnySizeAsFreshOnesDo) {
    enum Outcome { kCleaned, kRefused, kOutOfMemory };
    struct Step {
        int32_t width, height;
        int directions;
        DibOptions options;
        Outcome outcome;
    };
    DibOptions inkFirst, topDown, refused;
    inkFirst.inkFirst = true;
    topDown.topDown = true;
    refused.coloursUsed = 0;
    const Step steps[] = {
        {300, 220, 3, {}, kCleaned},     {300, 220, 3, inkFirst, kCleaned}, // same size
        {700, 450, 1, {}, kCleaned},                                        // larger
        {120, 90, 2, topDown, kCleaned},                                    // smaller after larger
        {120, 90, 3, refused, kRefused}, {120, 90, 3, {}, kCleaned},        // after a refused page
        {300, 220, 3, {}, kOutOfMemory}, {300, 220, 3, inkFirst, kCleaned}, // after a failed run
        {0, 5, 3, {}, kCleaned},         {121, 90, 3, {}, kCleaned},
        {120, 90, 3, topDown, kCleaned},
    };
    RxContext *shared = RX_Init();
    ASSERT_NE(shared, nullptr);
    int n = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        HGLOBAL in = MakeDib(Ruled(step.width, step.height), step.options);
        const std::vector<uint8_t> inBytes = BlockBytes(in);
        std::vector<uint8_t> fresh;
        const int freshCode = RunDib(in, step.directions, &fresh);
        if (step.outcome == kOutOfMemory)
            RxTestFailAllocAt(3); // the first allocation of the passes
        const int code = RX_Run(shared, in, step.directions);
        RxTestFailAllocAt(0);
        HGLOBAL out = RX_GetRemoveLinesImage(shared);
        switch (step.outcome) {
        case kCleaned:
            ASSERT_EQ(code, RX_OK);
            ASSERT_EQ(freshCode, RX_OK);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(BlockBytes(out), fresh);
            break;
        case kRefused:
            EXPECT_EQ(code, RX_ERR_BAD_PAGE);
            EXPECT_EQ(freshCode, RX_ERR_BAD_PAGE);
            EXPECT_EQ(out, nullptr);
            break;
        case kOutOfMemory:
            EXPECT_EQ(code, RX_ERR_NO_MEMORY);
            EXPECT_EQ(out, nullptr);
            break;
        }
        EXPECT_EQ(BlockBytes(in), inBytes);
        EXPECT_EQ(GlobalFlags(in) & GMEM_LOCKCOUNT, 0u);
        TV_DestroyRemoveLinesImage(out);
        GlobalFree(in);
    }
    RX_Done(shared);
}

// A run works on the page's rows in the block it hands to the caller as the result: it takes
// that block and, when it looks for vertical lines, one block for the turned rows; the page's
// rows are never copied into a block of their own.
TEST(Exports, ResultRowsGoStraightIntoTheResultBlock) {
    const Page page = Ruled(300, 220);
    HGLOBAL in = MakeDib(page);
    RxContext *ctx = RX_Init();
    for (int directions : {0, 1, 2, 3}) {
        SCOPED_TRACE("directions " + std::to_string(directions));
        PageBlocks blocks;
        blocks.pageBytes = page.bits.size();
        blocks.turnedBytes = size_t(page.width) * size_t(RxStride(page.height));
        gBlocks = &blocks;
        RxTestWatchAlloc(WatchPageBlocks);
        EXPECT_EQ(RX_Run(ctx, in, directions), RX_OK);
        RxTestWatchAlloc(nullptr);
        gBlocks = nullptr;
        HGLOBAL out = RX_GetRemoveLinesImage(ctx);
        const bool turned = (directions & 2) != 0;
        EXPECT_EQ(blocks.rows, turned ? 1u : 0u);
        EXPECT_EQ(blocks.results, 1u);
        EXPECT_EQ(blocks.mostHeld, turned ? 2u : 1u);
        EXPECT_TRUE(blocks.held.empty()); // the result block is the caller's now
        EXPECT_EQ(GlobalFlags(out) & GMEM_LOCKCOUNT, 0u);
        std::vector<uint8_t> fresh;
        ASSERT_EQ(RunDib(in, directions, &fresh), RX_OK);
        EXPECT_EQ(BlockBytes(out), fresh);
        TV_DestroyRemoveLinesImage(out);
    }
    RX_Done(ctx);
    GlobalFree(in);
}

// The result block holds the page's rows from the start: when it cannot be made or locked, the
// page's rows cannot be, and the run answers 2 as for any page it cannot take.
TEST(Exports, ResultBlockThatCannotBeMadeGivesCode2) {
    HGLOBAL in = MakeDib(Marked(20, 10));
    for (bool lockFails : {false, true}) {
        RxContext *ctx = RX_Init();
        if (lockFails)
            GlobalTestFailLock(2); // the first lock is the input's
        else
            GlobalTestFailAlloc(1);
        EXPECT_EQ(RX_Run(ctx, in, 3), RX_ERR_BAD_PAGE);
        GlobalTestFailAlloc(0);
        GlobalTestFailLock(0);
        EXPECT_EQ(RX_GetRemoveLinesImage(ctx), nullptr);
        RX_Done(ctx);
    }
    EXPECT_EQ(GlobalFlags(in) & GMEM_LOCKCOUNT, 0u);
    GlobalFree(in);
}
