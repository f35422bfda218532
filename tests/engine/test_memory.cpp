// Memory over runs: a run through the exports leaves nothing on the heap once the caller has
// released the context, the result and its page, and a long batch of pages leaves the heap as
// it found it.
//
// The heap is counted block by block. Under AddressSanitizer its allocator keeps that count;
// otherwise this program counts for itself, through a malloc and free of its own that hand
// every request on to glibc. (glibc's statistics count the blocks a thread keeps cached after
// freeing them as in use, so they cannot tell whether a block was given back.) That is why
// this file is a test program of its own.
#include <gtest/gtest.h>

#include <random>

#include "page.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RULOX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RULOX_TEST_ASAN 1
#endif

#ifdef RULOX_TEST_ASAN

// From the sanitizer's allocator interface (GCC installs no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);

namespace {
size_t HeapInUse() {
    return __sanitizer_get_current_allocated_bytes();
}
} // namespace

#else

#include <atomic>
#include <cerrno>
#include <malloc.h>

extern "C" {
void *__libc_malloc(size_t bytes);
void *__libc_calloc(size_t count, size_t bytes);
void *__libc_realloc(void *block, size_t bytes);
void *__libc_memalign(size_t alignment, size_t bytes);
void __libc_free(void *block);
}

namespace {

std::atomic<size_t> gHeapInUse{0};

void *Counted(void *block) {
    if (block != nullptr)
        gHeapInUse += malloc_usable_size(block);
    return block;
}

size_t HeapInUse() {
    return gHeapInUse;
}

} // namespace

extern "C" {
void *malloc(size_t bytes) {
    return Counted(__libc_malloc(bytes));
}
void *calloc(size_t count, size_t bytes) {
    return Counted(__libc_calloc(count, bytes));
}
void free(void *block) {
    if (block != nullptr)
        gHeapInUse -= malloc_usable_size(block);
    __libc_free(block);
}
void *realloc(void *block, size_t bytes) {
    const size_t old = block == nullptr ? 0 : malloc_usable_size(block);
    void *moved = __libc_realloc(block, bytes);
    if (moved != nullptr || bytes == 0) // realloc to 0 bytes releases the block
        gHeapInUse -= old;
    return Counted(moved);
}
void *memalign(size_t alignment, size_t bytes) {
    return Counted(__libc_memalign(alignment, bytes));
}
void *aligned_alloc(size_t alignment, size_t bytes) {
    return memalign(alignment, bytes);
}
int posix_memalign(void **out, size_t alignment, size_t bytes) {
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *block = memalign(alignment, bytes);
    if (block == nullptr)
        return ENOMEM;
    *out = block;
    return 0;
}
}

#endif

namespace {

Page ReferencePage() {
    Page p(240, 160);
    p.Fill(10, 30, 230, 33);
    p.Fill(10, 100, 200, 104);
    p.Fill(50, 10, 53, 150);
    p.Fill(120, 20, 122, 120);
    return p;
}

struct Failure {
    long engineAllocation = 0; // the n-th allocation of the engine fails (0: none)
    bool resultBlock = false;  // the result DIB's block (which takes the page's rows) cannot be had
};

// Runs `page` through the exports and releases everything the caller owns afterwards.
int RunAndRelease(const Page &page, int directions, const DibOptions &options = {},
                  const Failure &failure = {}) {
    HGLOBAL in = MakeDib(page, options);
    RxContext *ctx = RX_Init();
    RxTestFailAllocAt(failure.engineAllocation);
    GlobalTestFailAlloc(failure.resultBlock ? 1 : 0);
    const int rc = RX_Run(ctx, in, directions);
    RxTestFailAllocAt(0);
    GlobalTestFailAlloc(0);
    TV_DestroyRemoveLinesImage(RX_GetRemoveLinesImage(ctx));
    RX_Done(ctx);
    GlobalFree(in);
    return rc;
}

} // namespace

// Runs keep nothing of a page once they end: after RX_Done, with the result and the input
// released, the heap is as it was before RX_Init, for a plain run and for runs with options.
TEST(Memory, NothingIsHeldAfterDone) {
    ASSERT_EQ(RunAndRelease(ReferencePage(), 3), RX_OK); // the global block table takes its size
    std::mt19937 random(17);
    const Page page = RuledPage(random, 1200, 900);
    for (int flags : {-1, 0, RX_REPAIR_CROSSINGS | RX_EDGE_RULES}) {
        HGLOBAL in = MakeDib(page);
        const size_t before = HeapInUse();
        RxContext *ctx = RX_Init();
        const RxOptions options = {int(sizeof(RxOptions)), flags};
        const int rc = flags < 0 ? RX_Run(ctx, in, 3) : RX_RunWithOptions(ctx, in, 3, &options);
        ASSERT_EQ(rc, RX_OK) << "flags " << flags;
        TV_DestroyRemoveLinesImage(RX_GetRemoveLinesImage(ctx));
        RX_Done(ctx);
        EXPECT_EQ(HeapInUse(), before) << "flags " << flags;
        GlobalFree(in);
    }
}

TEST(Memory, AThousandPagesLeaveTheHeapAsItWas) {
    const Page reference = ReferencePage();
    ASSERT_EQ(RunAndRelease(reference, 3), RX_OK); // the global block table takes its size
    const size_t before = HeapInUse();

    std::mt19937 random(20261216);
    int succeeded = 0, refused = 0, outOfMemory = 0;
    for (int n = 0; n < 1000; ++n) {
        const int32_t width = 1 + int32_t(random() % 700), height = 1 + int32_t(random() % 450);
        const Page page = RuledPage(random, width, height);
        DibOptions options;
        options.topDown = random() % 4 == 0;
        options.inkFirst = random() % 3 == 0;
        options.coloursUsed = n % 50 == 7 ? 0 : 2; // now and then a page that is refused
        // Now and then a run that runs out of memory somewhere along the way.
        Failure failure;
        failure.engineAllocation = n % 10 == 3 ? 1 + long(random() % 40) : 0;
        failure.resultBlock = n % 10 == 6;
        const int rc = RunAndRelease(page, int(random() % 4), options, failure);
        succeeded += rc == RX_OK;
        refused += rc == RX_ERR_BAD_PAGE;
        outOfMemory += rc == RX_ERR_NO_MEMORY;
    }

    EXPECT_EQ(HeapInUse(), before);
    EXPECT_EQ(succeeded + refused + outOfMemory, 1000);
    EXPECT_GT(succeeded, 800);
    EXPECT_GE(refused, 100); // pages refused, and pages whose rows found no block
    EXPECT_GT(outOfMemory, 20);
}
