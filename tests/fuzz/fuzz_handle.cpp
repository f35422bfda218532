// Fuzzes CreateFromHANDLE: the input is the whole global block, its size included. The block
// must come back unchanged and unlocked; a page that is taken must copy out into a block that
// reads back as the same page.
#include <cstring>

#include "fuzz_check.h"
#include "imagekit.h"
#include "kit_budget.h"
#include "same_page.h"

namespace {

HGLOBAL BlockOf(const uint8_t *data, size_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    FUZZ_CHECK(block != nullptr);
    if (size != 0) {
        void *p = GlobalLock(block);
        FUZZ_CHECK(p != nullptr);
        std::memcpy(p, data, size);
        GlobalUnlock(block);
    }
    return block;
}

bool BlockHolds(HGLOBAL block, const uint8_t *data, size_t size) {
    if (GlobalSize(block) != size || GlobalFlags(block) != 0)
        return false;
    if (size == 0)
        return true;
    const void *p = GlobalLock(block);
    const bool same = p != nullptr && std::memcmp(p, data, size) == 0;
    GlobalUnlock(block);
    return same;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    UseFuzzBudget();
    HGLOBAL block = BlockOf(data, size);
    CxImage image;
    const bool taken = image.CreateFromHANDLE(block);
    FUZZ_CHECK(BlockHolds(block, data, size));
    FUZZ_CHECK(GlobalFree(block) == nullptr);
    if (!taken) {
        FUZZ_CHECK(!image.IsValid());
        FUZZ_CHECK(image.LastError().Failed() && *image.GetLastError() != '\0');
        return 0;
    }
    FUZZ_CHECK(image.IsValid());
    HGLOBAL copy = image.CopyToHandle();
    FUZZ_CHECK(copy != nullptr);
    CxImage back;
    FUZZ_CHECK(back.CreateFromHANDLE(copy));
    FUZZ_CHECK(SamePage(image, back));
    FUZZ_CHECK(GlobalFree(copy) == nullptr);
    return 0;
}
