// Engine speed on a letter page at 300 dpi (2550 x 3300) with a table grid and text-like ink.
#include <benchmark/benchmark.h>

#include "page.h"

namespace {

Page LetterForm() {
    Page p(2550, 3300);
    for (int32_t y = 300; y < 3000; y += 120)
        p.Fill(150, y, 2400, y + 3); // horizontal rules
    for (int32_t x = 150; x < 2400; x += 450)
        p.Fill(x, 300, x + 3, 2883); // vertical rules
    uint32_t s = 1;
    for (int32_t y = 320; y < 2980; y += 120)
        for (int32_t x = 200; x < 2350; x += 40) {
            s = s * 1103515245u + 12345u;
            if ((s >> 16) % 4 != 0)
                p.Fill(x, y - 10, x + 4, y + 50); // strokes crossing the rules
        }
    return p;
}

void RunPage(benchmark::State &state) {
    static const Page page = LetterForm();
    HGLOBAL in = MakeDib(page);
    const int directions = int(state.range(0));
    for (auto _ : state) {
        RxContext *ctx = RX_Init();
        benchmark::DoNotOptimize(RX_Run(ctx, in, directions));
        TV_DestroyRemoveLinesImage(RX_GetRemoveLinesImage(ctx));
        RX_Done(ctx);
    }
    GlobalFree(in);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RunPage)
    ->Arg(0)
    ->Arg(RX_HORIZONTAL)
    ->Arg(RX_VERTICAL)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond);

// Both directions with option flags: 0 is the exact engine through the extended interface, 3
// adds crossing repair and edge rules; the ratio of the two is the cost of the enhanced mode.
void RunPageWithOptions(benchmark::State &state) {
    static const Page page = LetterForm();
    HGLOBAL in = MakeDib(page);
    const RxOptions options = {int(sizeof(RxOptions)), int(state.range(0))};
    for (auto _ : state) {
        RxContext *ctx = RX_Init();
        benchmark::DoNotOptimize(RX_RunWithOptions(ctx, in, 3, &options));
        TV_DestroyRemoveLinesImage(RX_GetRemoveLinesImage(ctx));
        RX_Done(ctx);
    }
    GlobalFree(in);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RunPageWithOptions)
    ->Arg(0)
    ->Arg(RX_REPAIR_CROSSINGS)
    ->Arg(RX_EDGE_RULES)
    ->Arg(RX_REPAIR_CROSSINGS | RX_EDGE_RULES)
    ->Unit(benchmark::kMillisecond);

void RotateRoundTrip(benchmark::State &state) {
    static const Page page = LetterForm();
    RxRaster r = MakeRaster(page);
    for (auto _ : state) {
        RxRotate(&r, 90);
        RxRotate(&r, 270);
    }
    FreeRaster(r);
}
BENCHMARK(RotateRoundTrip)->Unit(benchmark::kMillisecond);

} // namespace
