// Runs through RX_RunWithOptions for the tests of the extended interface.
#ifndef RULOX_TESTS_ENGINE_OPTIONS_H
#define RULOX_TESTS_ENGINE_OPTIONS_H

#include <vector>

#include "page.h"

struct OptionsRun {
    int code = 0;
    Page page;                     // the cleaned page; width -1 when the run failed
    std::vector<RxLineInfo> lines; // the removed lines the context reported
};

// A run of `page` through `ctx`: RX_RunWithOptions with `flags`, or RX_Run when `flags` is
// negative; the result page and the lines are taken out of the context.
inline OptionsRun RunOn(RxContext *ctx, const Page &page, int directions, int flags,
                        const DibOptions &dib = {}) {
    HGLOBAL in = MakeDib(page, dib);
    const RxOptions options = {int(sizeof(RxOptions)), flags};
    OptionsRun run;
    run.page.width = -1;
    run.code =
        flags < 0 ? RX_Run(ctx, in, directions) : RX_RunWithOptions(ctx, in, directions, &options);
    if (run.code == RX_OK) {
        HGLOBAL res = RX_GetRemoveLinesImage(ctx);
        run.page = PageFromDib(res);
        TV_DestroyRemoveLinesImage(res);
        int count = -1;
        const RxLineInfo *lines = RX_GetRemovedLines(ctx, &count);
        run.lines.assign(lines, lines + count);
    }
    GlobalFree(in);
    return run;
}

inline OptionsRun RunWithOptions(const Page &page, int directions, int flags,
                                 const DibOptions &dib = {}) {
    RxContext *ctx = RX_Init();
    OptionsRun run = RunOn(ctx, page, directions, flags, dib);
    RX_Done(ctx);
    return run;
}

// Lays `layer`'s ink over `page`, a page of the same size.
inline void Merge(Page &page, const Page &layer) {
    for (size_t i = 0; i < page.bits.size(); ++i)
        page.bits[i] |= layer.bits[i];
}

// The share of the ink of `layer` (drawn apart from the page) that `out` kept.
inline double KeptShare(const Page &layer, const Page &out) {
    int64_t ink = 0, kept = 0;
    for (size_t i = 0; i < out.bits.size(); ++i) {
        ink += __builtin_popcount(layer.bits[i]);
        kept += __builtin_popcount(layer.bits[i] & out.bits[i]);
    }
    return double(kept) / double(ink);
}

#endif // RULOX_TESTS_ENGINE_OPTIONS_H
