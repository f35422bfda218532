// The global-memory layer: the contracts the engine and the image kit rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "globalmem.h"

TEST(GlobalMemory, MovableZeroFilledBlockCountsLocks) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 100u);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    auto *p = static_cast<unsigned char *>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(p[i], 0) << i;
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
    EXPECT_NE(GlobalUnlock(h), 0); // still locked once
    EXPECT_EQ(GlobalUnlock(h), 0);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    EXPECT_EQ(GlobalUnlock(h), 0); // not locked: nothing to end
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, FixedBlocksKeepLockCountZero) {
    HGLOBAL h = GlobalAlloc(GMEM_FIXED, 8);
    ASSERT_NE(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, EmptyBlockAndNoneHandle) {
    HGLOBAL h = GlobalAlloc(GHND, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
    EXPECT_EQ(GlobalLock(nullptr), nullptr);
    EXPECT_EQ(GlobalSize(nullptr), 0u);
    EXPECT_EQ(GlobalFlags(nullptr), GMEM_INVALID_HANDLE);
}

// Every call refuses a handle that is no live block, without reading what it points to (the
// sanitizer build reports any read of released memory).
TEST(GlobalMemory, ReleasedAndForeignHandlesAreRefusedByEveryCall) {
    HGLOBAL released = GlobalAlloc(GHND, 32);
    ASSERT_NE(released, nullptr);
    ASSERT_EQ(GlobalFree(released), nullptr);
    long notABlock[8] = {};
    // Looks like a live movable block with one lock, to a reader that trusted the pointer.
    std::fill(std::begin(notABlock), std::end(notABlock), 1);
    const struct {
        const char *name;
        HGLOBAL handle;
    } cases[] = {{"released", released}, {"foreign", notABlock}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GlobalLock(c.handle), nullptr);
        EXPECT_EQ(GlobalUnlock(c.handle), 0);
        EXPECT_EQ(GlobalSize(c.handle), 0u);
        EXPECT_EQ(GlobalFlags(c.handle), GMEM_INVALID_HANDLE);
        EXPECT_EQ(GlobalFree(c.handle), c.handle);
    }
    EXPECT_EQ(notABlock[0], 1); // the foreign memory is left as it was
}

// Releasing one block of many keeps every other handle usable, whatever order they go in.
TEST(GlobalMemory, ManyBlocksStayApartAsOthersAreReleased) {
    std::vector<HGLOBAL> blocks;
    for (SIZE_T n = 0; n < 500; ++n) {
        blocks.push_back(GlobalAlloc(GMEM_MOVEABLE, n));
        ASSERT_NE(blocks.back(), nullptr);
    }
    for (size_t i = 0; i < blocks.size(); i += 3) {
        ASSERT_EQ(GlobalFree(blocks[i]), nullptr) << i;
        EXPECT_EQ(GlobalFree(blocks[i]), blocks[i]) << i; // a second release is refused
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i % 3 == 0) {
            EXPECT_EQ(GlobalSize(blocks[i]), 0u) << i;
            continue;
        }
        EXPECT_EQ(GlobalSize(blocks[i]), i) << i;
        EXPECT_EQ(GlobalFree(blocks[i]), nullptr) << i;
    }
}

TEST(GlobalMemory, HooksFailTheNthCall) {
    GlobalTestFailAlloc(2);
    HGLOBAL a = GlobalAlloc(GHND, 4);
    HGLOBAL b = GlobalAlloc(GHND, 4);
    HGLOBAL c = GlobalAlloc(GHND, 4);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    GlobalTestFailLock(1);
    EXPECT_EQ(GlobalLock(a), nullptr);
    EXPECT_EQ(GlobalFlags(a) & GMEM_LOCKCOUNT, 0u);
    EXPECT_NE(GlobalLock(a), nullptr);
    GlobalUnlock(a);
    GlobalFree(a);
    GlobalFree(c);
}
