// The memory budget of the image kit's fuzz targets: 64 MiB, so that a small input claiming a
// huge picture (a few bytes of RLE standing for 100 million rows) is refused at once instead of
// filling hundreds of megabytes for seconds; the budget's own limits are tested elsewhere.
#ifndef RULOX_TESTS_FUZZ_KIT_BUDGET_H
#define RULOX_TESTS_FUZZ_KIT_BUDGET_H

#include "imagekit.h"

inline void UseFuzzBudget() {
    static const bool set = (SetMemoryBudget(uint64_t(64) << 20), true);
    (void)set;
}

#endif // RULOX_TESTS_FUZZ_KIT_BUDGET_H
