// Fuzzes one context reused across many runs: the input is a list of steps, each run both on
// the one context and on a fresh one, which must give the same code, the same result block and
// the same list of lines. A failed run must leave the context without a result and without
// lines, whatever the run before it left.
// A step: a byte of choices (bits 0-1 the direction bits, bit 2 runs with options, bits 3-4
// the option flags, bit 5 a refused options record, bit 6 the data is the block itself rather
// than a page, bit 7 the previous run's result is released only after this run), width - 1
// and height - 1 (one byte each), the data's length (one byte; of a page's, bit 0 stores the
// rows top-down, bit 1 puts black first in the palette, bits 2 and 3 add the thick-rule and the
// short-dash flags), then
// the data: a page's rows as stored (ink as 1, bottom row first, short data padded with
// background) or a whole block.
#include <algorithm>

#include "engine_checks.h"

namespace {

struct Outcome {
    int code = 0;
    std::vector<uint8_t> result;
    std::vector<RxLineInfo> lines;
};

bool operator==(const Outcome &a, const Outcome &b) {
    const auto sameLine = [](const RxLineInfo &p, const RxLineInfo &q) {
        return p.direction == q.direction && p.x1 == q.x1 && p.y1 == q.y1 && p.x2 == q.x2 &&
               p.y2 == q.y2 && p.thickness == q.thickness && p.joined == q.joined;
    };
    return a.code == b.code && a.result == b.result &&
           std::equal(a.lines.begin(), a.lines.end(), b.lines.begin(), b.lines.end(), sameLine);
}

// Runs `input` on `context`; the result handle is left in `out` for the caller to release.
Outcome RunOn(RxContext *context, const std::vector<uint8_t> &input, int directions,
              const RxOptions *options, HGLOBAL &out) {
    HGLOBAL in = BlockOf(input);
    Outcome outcome;
    outcome.code = options == nullptr ? RX_Run(context, in, directions)
                                      : RX_RunWithOptions(context, in, directions, options);
    FUZZ_CHECK(BytesOf(in) == input && GlobalFlags(in) == 0);
    FUZZ_CHECK(GlobalFree(in) == nullptr);
    out = RX_GetRemoveLinesImage(context);
    FUZZ_CHECK((out != nullptr) == (outcome.code == RX_OK));
    if (out != nullptr)
        outcome.result = BytesOf(out);
    int count = -1;
    const RxLineInfo *lines = RX_GetRemovedLines(context, &count);
    FUZZ_CHECK(count >= 0 && (lines != nullptr) == (count > 0));
    outcome.lines.assign(lines, lines + count);
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    RxContext *context = RX_Init();
    FUZZ_CHECK(context != nullptr);
    HGLOBAL previous = nullptr;
    for (size_t at = 0; at + 4 <= size;) {
        const uint8_t choices = data[at];
        const uint32_t width = 1 + data[at + 1], height = 1 + data[at + 2];
        const size_t length = std::min<size_t>(data[at + 3], size - at - 4);
        const std::vector<uint8_t> given(data + at + 4, data + at + 4 + length);
        at += 4 + length;

        std::vector<uint8_t> input = given;
        if ((choices & 64) == 0) {
            std::vector<uint8_t> page((uint64_t(width) + 31) / 32 * 4 * height, 0);
            std::copy(given.begin(), given.begin() + std::min(given.size(), page.size()),
                      page.begin());
            input = DibOfPage(page, width, height, (length & 1) != 0, (length & 2) != 0);
        }
        const int directions = choices & 3;
        const RxOptions options = {(choices & 32) != 0 ? -1 : int(sizeof(RxOptions)),
                                   ((choices >> 3) & 3) | int(length & 4) | int(length & 8)};
        const RxOptions *chosen = (choices & 4) != 0 ? &options : nullptr;

        if ((choices & 128) == 0 && previous != nullptr) {
            FUZZ_CHECK(TV_DestroyRemoveLinesImage(previous) == nullptr);
            previous = nullptr;
        }
        HGLOBAL out = nullptr;
        const Outcome reused = RunOn(context, input, directions, chosen, out);
        if (previous != nullptr)
            FUZZ_CHECK(TV_DestroyRemoveLinesImage(previous) == nullptr);
        previous = out;

        RxContext *fresh = RX_Init();
        FUZZ_CHECK(fresh != nullptr);
        HGLOBAL freshOut = nullptr;
        const Outcome alone = RunOn(fresh, input, directions, chosen, freshOut);
        RX_Done(fresh);
        if (freshOut != nullptr)
            FUZZ_CHECK(TV_DestroyRemoveLinesImage(freshOut) == nullptr);
        FUZZ_CHECK(reused == alone);
        FUZZ_CHECK(reused.code == RX_OK || reused.lines.empty());
    }
    RX_Done(context);
    if (previous != nullptr)
        FUZZ_CHECK(TV_DestroyRemoveLinesImage(previous) == nullptr);
    return 0;
}
