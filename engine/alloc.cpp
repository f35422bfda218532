// The engine's one door to the heap, so that tests can make any allocation fail.
#include <cstdlib>

#include "rx_internal.h"

namespace {

long failAllocAt = 0;

// Counts the request against the test hook; false when this one is to fail.
bool Granted() {
    return !(failAllocAt > 0 && --failAllocAt == 0);
}

} // namespace

void *RxAlloc(size_t bytes) {
    if (!Granted())
        return nullptr;
    // A request of 0 bytes still yields a block: an empty page is a valid page.
    return std::calloc(bytes == 0 ? 1 : bytes, 1);
}

void *RxAllocUnfilled(size_t bytes) {
    if (!Granted())
        return nullptr;
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void RxFree(void *block) {
    std::free(block);
}

void RxTestFailAllocAt(long n) {
    failAllocAt = n;
}

bool RxTestFailAllocPending() {
    return failAllocAt > 0;
}
