// The memory budget of one decode.
#include <atomic>

#include "codecs.h"
#include "imagekit.h"

namespace {

std::atomic<uint64_t> gBudget{uint64_t(1) << 30};
thread_local uint64_t tInputBytes = 0; // the file the current decode reads from

// "12 MiB" above a mebibyte, else bytes; `up` rounds a need up rather than down.
std::string Amount(uint64_t bytes, bool up) {
    constexpr uint64_t kMiB = uint64_t(1) << 20;
    if (bytes < kMiB)
        return std::to_string(bytes) + " bytes";
    return std::to_string(up ? (bytes - 1) / kMiB + 1 : bytes / kMiB) + " MiB";
}

} // namespace

void SetMemoryBudget(uint64_t bytes) {
    gBudget.store(bytes, std::memory_order_relaxed);
}

uint64_t GetMemoryBudget() {
    return gBudget.load(std::memory_order_relaxed);
}

namespace imagekit {

uint64_t PictureBytes(uint64_t width, uint64_t height, unsigned bpp, bool alpha) {
    const uint64_t stride = (width * bpp + 31) / 32 * 4;
    return stride * height + (alpha ? width * height : 0) + (bpp < 24 ? 256 * 4 : 0);
}

InputBudgetScope::InputBudgetScope(uint64_t inputBytes) : saved_(tInputBytes) {
    tInputBytes = inputBytes;
}

InputBudgetScope::~InputBudgetScope() {
    tInputBytes = saved_;
}

bool WithinBudget(uint64_t bytes, KitError &error) {
    const uint64_t budget = GetMemoryBudget();
    bytes = bytes > UINT64_MAX - tInputBytes ? UINT64_MAX : bytes + tInputBytes;
    if (bytes <= budget)
        return true;
    error = {KitCode::OverBudget, "the picture needs " + Amount(bytes, true) +
                                      ", more than the memory budget of " + Amount(budget, false)};
    return false;
}

} // namespace imagekit
