// The engine's one door to the heap, so that tests can make any allocation fail.
#include <cstdlib>

#include "rx_internal.h"

namespace {
long failAllocAt = 0;
}

void *RxAlloc(size_t bytes) {
    if (failAllocAt > 0 && --failAllocAt == 0)
        return nullptr;
    // A request of 0 bytes still yields a block: an empty page is a valid page.
    return std::calloc(bytes == 0 ? 1 : bytes, 1);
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
