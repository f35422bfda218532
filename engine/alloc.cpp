// The engine's one door to the heap, so that tests can make any allocation fail.
#include <cstdlib>

#include "rx_internal.h"

namespace {

// The hooks belong to the thread that sets them, so that a test on one thread never changes
// the runs of another.
thread_local long failAllocAt = 0;
thread_local RxAllocWatch allocWatch = nullptr;

// Counts the request against the test hook; false when this one is to fail.
bool Granted() {
    return !(failAllocAt > 0 && --failAllocAt == 0);
}

// Tells the watch, if any, of a block handed out.
void *Watched(void *block, size_t bytes) {
    if (allocWatch != nullptr && block != nullptr)
        allocWatch(block, bytes);
    return block;
}

} // namespace

void *RxAlloc(size_t bytes) {
    if (!Granted())
        return nullptr;
    // A request of 0 bytes still yields a block: an empty page is a valid page.
    return Watched(std::calloc(bytes == 0 ? 1 : bytes, 1), bytes);
}

void *RxAllocUnfilled(size_t bytes) {
    if (!Granted())
        return nullptr;
    return Watched(std::malloc(bytes == 0 ? 1 : bytes), bytes);
}

void RxFree(void *block) {
    if (allocWatch != nullptr && block != nullptr)
        allocWatch(block, 0);
    std::free(block);
}

HGLOBAL RxAllocGlobal(size_t bytes) {
    if (!Granted())
        return nullptr;
    return Watched(GlobalAlloc(GMEM_MOVEABLE, bytes), bytes);
}

void RxHandOverGlobal(HGLOBAL block) {
    if (allocWatch != nullptr && block != nullptr)
        allocWatch(block, 0);
}

void RxReleaseGlobal(HGLOBAL block) {
    RxHandOverGlobal(block);
    GlobalFree(block);
}

void RxTestWatchAlloc(RxAllocWatch watch) {
    allocWatch = watch;
}

void RxTestFailAllocAt(long n) {
    failAllocAt = n;
}

bool RxTestFailAllocPending() {
    return failAllocAt > 0;
}
