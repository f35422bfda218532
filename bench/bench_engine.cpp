// Engine speed and memory on drawn 300-dpi pages, beside a Leptonica recipe on the same pages:
// horizontal and vertical lines found by opening with long bricks and subtracted from the page.
// Prints the ratios at the end: engine / Leptonica, time against page area, peak heap of a run
// against the packed page.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "letter_pages.h"

namespace {

using bench::HostilePages;
using bench::Pages;

// Brick length of the baseline: lines of at least this many pixels (about 1/6 inch).
constexpr int kBrick = 51;

PIX *ToPix(const Page &page) {
    PIX *pix = pixCreate(page.width, page.height, 1);
    l_uint32 *data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (int32_t y = 0; y < page.height; ++y) {
        const uint8_t *row = page.bits.data() + size_t(page.height - 1 - y) * page.stride;
        for (int i = 0; i < wpl; ++i)
            data[size_t(y) * wpl + i] = l_uint32(row[4 * i]) << 24 |
                                        l_uint32(row[4 * i + 1]) << 16 |
                                        l_uint32(row[4 * i + 2]) << 8 | row[4 * i + 3];
    }
    return pix;
}

// One context for every page, as the rulox command's workers run a batch.
void EngineRun(benchmark::State &state, const Page *page, int directions) {
    HGLOBAL in = MakeDib(*page);
    RxContext *ctx = RX_Init();
    for (auto _ : state) {
        benchmark::DoNotOptimize(RX_Run(ctx, in, directions));
        TV_DestroyRemoveLinesImage(RX_GetRemoveLinesImage(ctx));
    }
    RX_Done(ctx);
    GlobalFree(in);
}

// One context for every page, with the caches emptied before each page (a buffer larger than
// the last-level cache written while the clock is stopped): each page then starts from memory,
// as the working set of a large page does even when the caches were warm.
void EngineRunCold(benchmark::State &state, const Page *page, int directions) {
    static std::vector<uint8_t> flush(size_t(96) << 20);
    HGLOBAL in = MakeDib(*page);
    RxContext *ctx = RX_Init();
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < flush.size(); i += 64)
            ++flush[i];
        benchmark::ClobberMemory();
        state.ResumeTiming();
        benchmark::DoNotOptimize(RX_Run(ctx, in, directions));
        TV_DestroyRemoveLinesImage(RX_GetRemoveLinesImage(ctx));
    }
    RX_Done(ctx);
    GlobalFree(in);
}

// A new context for each page, as the viewer runs one command.
void EngineRunFresh(benchmark::State &state, const Page *page, int directions) {
    HGLOBAL in = MakeDib(*page);
    for (auto _ : state) {
        RxContext *ctx = RX_Init();
        benchmark::DoNotOptimize(RX_Run(ctx, in, directions));
        TV_DestroyRemoveLinesImage(RX_GetRemoveLinesImage(ctx));
        RX_Done(ctx);
    }
    GlobalFree(in);
}

// Both directions with option flags: 0 is the exact engine through the extended interface,
// RX_ENHANCED every option (crossing repair, edge rules, thick rules, short dashes); the ratio of
// the two is
// the cost of the enhanced mode.
void EngineRunWithOptions(benchmark::State &state, const Page *page, int flags) {
    HGLOBAL in = MakeDib(*page);
    const RxOptions options = {int(sizeof(RxOptions)), flags};
    for (auto _ : state) {
        RxContext *ctx = RX_Init();
        benchmark::DoNotOptimize(RX_RunWithOptions(ctx, in, 3, &options));
        TV_DestroyRemoveLinesImage(RX_GetRemoveLinesImage(ctx));
        RX_Done(ctx);
    }
    GlobalFree(in);
}

// The memory floor of a page on this machine: its bytes copied into a block, read, copied
// into a second block, read and copied back, with no work done on them; a run moves them at
// least that much. Its 2x / form and 4x / form ratios show how the caches scale with area.
void PageCopies(benchmark::State &state, const Page *page) {
    const size_t n = page->bits.size();
    std::vector<uint8_t> a(n), b(n);
    auto sum = [n](const std::vector<uint8_t> &block) {
        uint64_t total = 0;
        for (size_t i = 0; i + 8 <= n; i += 8) {
            uint64_t word;
            std::memcpy(&word, block.data() + i, 8);
            total += word;
        }
        return total;
    };
    for (auto _ : state) {
        std::memcpy(a.data(), page->bits.data(), n);
        uint64_t total = sum(a);
        std::memcpy(b.data(), a.data(), n);
        total += sum(b);
        std::memcpy(a.data(), b.data(), n);
        benchmark::DoNotOptimize(total);
        benchmark::ClobberMemory();
    }
}

void Leptonica(benchmark::State &state, const Page *page) {
    PIX *pix = ToPix(*page);
    for (auto _ : state) {
        PIX *h = pixOpenBrick(nullptr, pix, kBrick, 1);
        PIX *v = pixOpenBrick(nullptr, pix, 1, kBrick);
        pixOr(h, h, v);
        PIX *clean = pixSubtract(nullptr, pix, h);
        benchmark::DoNotOptimize(clean);
        pixDestroy(&clean);
        pixDestroy(&v);
        pixDestroy(&h);
    }
    pixDestroy(&pix);
}

// The stages of a run on their own.
enum Stage { kFromDib, kTurn, kTurnBack, kCellMap, kEdgeMaps, kTrace, kErase, kToDib };
const char *const kStageNames[] = {"dib_in",    "turn_90", "turn_back", "cell_map",
                                   "edge_maps", "trace",   "erase",     "dib_out"};

void StageRun(benchmark::State &state, const Page *pagePtr, Stage stage) {
    const Page &page = *pagePtr;
    HGLOBAL in = MakeDib(page);
    RxRaster raster = MakeRaster(page);
    // Rows on the heap, as a result of the edge rules has them: the copy into a result block.
    RxBitmap heapRows = {};
    RxCreateBitmap(page.height, page.width, page.stride, 0, &heapRows);
    std::memcpy(heapRows.bits, page.bits.data(), heapRows.size);
    RxCellMap *cells = RxBuildCellMap(&raster, kRxParams.cellThreshold);
    RxClearBorder(cells);
    RxRows spare = {nullptr, 0};
    RxPassState pass = {nullptr, nullptr, nullptr};
    // For the turn back: the page turned, its vertical lines found and their rows marked.
    RxRaster turned = MakeRaster(page);
    std::vector<uint8_t> changed;
    if (stage == kTurnBack) {
        RxRotateReusing(&turned, 90, nullptr);
        RxFindLines(&pass, &turned);
        changed.assign(size_t(turned.height) + 1, 0);
        RxMarkErasedRows(&pass, changed.data(), turned.height);
    }
    for (auto _ : state) {
        switch (stage) {
        case kFromDib: {
            RxBitmap *b = RxBitmapFromDib(in);
            RxDestroyBitmap(b);
            RxFree(b);
            break;
        }
        case kTurn: { // the old rows become the spare block; they are the next turn's rows
            RxRotateReusing(&raster, 90, &spare);
            const RxRaster turned = raster;
            raster = {spare.bits, spare.size, page.width, page.height, page.stride};
            spare = {turned.bits, turned.size};
            break;
        }
        case kTurnBack: // the columns of the rows the vertical erasure may change, unchanged
            RxTurnBackChangedRows(&turned, changed.data(), &raster);
            break;
        case kCellMap:
            RxDestroyCellMap(RxBuildCellMap(&raster, kRxParams.cellThreshold));
            break;
        case kEdgeMaps:
            RxDestroyCellMap(RxBuildEdgeMap(cells, RX_EDGE_MAP));
            RxDestroyCellMap(RxBuildEdgeMap(cells, RX_START_EDGE_MAP));
            break;
        case kTrace:
            state.PauseTiming();
            RxReleasePassState(&pass);
            pass.edgeMap = RxBuildEdgeMap(cells, RX_EDGE_MAP);
            pass.startEdgeMap = RxBuildEdgeMap(cells, RX_START_EDGE_MAP);
            state.ResumeTiming();
            RxTraceLines(&pass, &raster);
            break;
        case kErase: {
            state.PauseTiming();
            RxFindLines(&pass, &raster);
            RxRaster copy = MakeRaster(page);
            state.ResumeTiming();
            RxEraseLines(&pass, &copy);
            state.PauseTiming();
            FreeRaster(copy);
            state.ResumeTiming();
            break;
        }
        case kToDib:
            GlobalFree(RxDibFromBitmap(&heapRows));
            break;
        }
    }
    RxFree(spare.bits);
    FreeRaster(turned);
    RxReleasePassState(&pass);
    RxDestroyCellMap(cells);
    RxDestroyBitmap(&heapRows);
    FreeRaster(raster);
    GlobalFree(in);
}

// Heap held by the engine, through its allocation door.
struct HeapWatch {
    std::unordered_map<void *, size_t> blocks;
    size_t inUse = 0;
    size_t peak = 0;
};
HeapWatch *gWatch = nullptr;

void Watch(void *block, size_t bytes) {
    if (bytes != 0) {
        gWatch->blocks[block] = bytes;
        gWatch->inUse += bytes;
        gWatch->peak = std::max(gWatch->peak, gWatch->inUse);
    } else {
        auto it = gWatch->blocks.find(block);
        if (it != gWatch->blocks.end()) {
            gWatch->inUse -= it->second;
            gWatch->blocks.erase(it);
        }
    }
}

// Peak heap of one run, as a multiple of the packed page: the engine's blocks at their
// highest, or at the end of the run together with the result DIB (its last allocation, made
// in global memory), whichever is more. With `again`, the run is the second one of the same
// page on one context, and what the first left held (its result's rows, which the second
// takes over) counts from the start.
double PeakHeapPerPage(const Page &page, int directions, bool again) {
    HGLOBAL in = MakeDib(page);
    HeapWatch watch;
    gWatch = &watch;
    RxTestWatchAlloc(Watch);
    RxContext *ctx = RX_Init();
    if (again) {
        RX_Run(ctx, in, directions);
        TV_DestroyRemoveLinesImage(RX_GetRemoveLinesImage(ctx));
        watch.peak = watch.inUse;
    }
    RX_Run(ctx, in, directions);
    HGLOBAL out = RX_GetRemoveLinesImage(ctx);
    const size_t atEnd = watch.inUse + GlobalSize(out);
    RxTestWatchAlloc(nullptr);
    gWatch = nullptr;
    TV_DestroyRemoveLinesImage(out);
    RX_Done(ctx);
    GlobalFree(in);
    return double(std::max(watch.peak, atEnd)) / double(page.bits.size());
}

// Keeps the CPU time per iteration of every benchmark, by name, for the ratios: the median of
// the repetitions when there are several, otherwise the one run.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> cpu;
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = run.GetAdjustedCPUTime();
            if (run.run_type == Run::RT_Iteration)
                cpu[name] = run.GetAdjustedCPUTime();
        }
        for (const auto &m : medians)
            cpu[m.first] = m.second;
    }

private:
    std::map<std::string, double> medians;
};

void PrintRatios(const std::map<std::string, double> &cpu) {
    auto t = [&cpu](const std::string &name) {
        auto it = cpu.find(name);
        return it == cpu.end() ? 0.0 : it->second;
    };
    std::printf("\nRatios (CPU time per page):\n");
    for (const auto &p : Pages()) {
        const double lept = t("leptonica/" + p.name);
        if (lept > 0)
            std::printf("  engine/Leptonica %-10s  directions 1: %.3f  2: %.3f  3: %.3f\n",
                        p.name.c_str(), t("run/" + p.name + "/1") / lept,
                        t("run/" + p.name + "/2") / lept, t("run/" + p.name + "/3") / lept);
    }
    const double form = t("run/form/3");
    if (form > 0) {
        std::printf("  form 2x area / form, directions 3: %.3f (target 1.8 to 2.2)\n",
                    t("run/form2x/3") / form);
        std::printf("  form 4x area / form, directions 3: %.3f (target 3.6 to 4.4)\n",
                    t("run/form4x/3") / form);
        const double fresh = t("fresh_context/form/3");
        if (fresh > 0)
            std::printf("  with a new context per page: 2x / form %.3f, 4x / form %.3f\n",
                        t("fresh_context/form2x/3") / fresh, t("fresh_context/form4x/3") / fresh);
        const double copies = t("page_copies/form");
        if (copies > 0)
            std::printf("  memory floor, the page copied and read through two blocks: 2x / form "
                        "%.3f, 4x / form %.3f\n",
                        t("page_copies/form2x") / copies, t("page_copies/form4x") / copies);
        const double cold = t("cold_caches/form/3");
        if (cold > 0)
            std::printf("  with the caches emptied before each page: 2x / form %.3f, 4x / form "
                        "%.3f\n",
                        t("cold_caches/form2x/3") / cold, t("cold_caches/form4x/3") / cold);
        std::printf("  many small cells / form, directions 3: %.3f (target at most 1.2)\n",
                    t("run/smallcells/3") / form);
        std::printf("  engine/Leptonica on the letter form, directions 3: %.3f (target at most "
                    "0.05)\n",
                    form / t("leptonica/form"));
    }
    const std::string enhanced = std::to_string(RX_ENHANCED);
    const double exact = t("options/form/0");
    if (exact > 0)
        std::printf("  enhanced / exact on the letter form, options %s / 0: %.3f (target at most "
                    "2)\n",
                    enhanced.c_str(), t("options/form/" + enhanced) / exact);
    for (const auto *pages : {&Pages(), &HostilePages()})
        for (const auto &p : *pages) {
            const double e = t("options/" + p.name + "/0");
            if (e > 0)
                std::printf("  enhanced / exact, %-10s %.3f (target at most %s)\n", p.name.c_str(),
                            t("options/" + p.name + "/" + enhanced) / e,
                            pages == &Pages() ? "2" : "5");
        }
    std::printf("\nPeak heap of a run / packed page (target at most 2.5), on a new context and"
                " on one that ran the page before:\n");
    for (const auto &p : Pages())
        for (bool again : {false, true})
            std::printf("  %-10s %-8s  directions 1: %.2f  2: %.2f  3: %.2f\n", p.name.c_str(),
                        again ? "again" : "new", PeakHeapPerPage(p.page, 1, again),
                        PeakHeapPerPage(p.page, 2, again), PeakHeapPerPage(p.page, 3, again));
}

} // namespace

int main(int argc, char **argv) {
    for (const auto &p : Pages()) {
        for (int d : {1, 2, 3})
            benchmark::RegisterBenchmark(("run/" + p.name + "/" + std::to_string(d)).c_str(),
                                         EngineRun, &p.page, d)
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("fresh_context/" + p.name + "/3").c_str(), EngineRunFresh,
                                     &p.page, 3)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("leptonica/" + p.name).c_str(), Leptonica, &p.page)
            ->Unit(benchmark::kMillisecond);
        if (p.name.compare(0, 4, "form") == 0) {
            benchmark::RegisterBenchmark(("cold_caches/" + p.name + "/3").c_str(), EngineRunCold,
                                         &p.page, 3)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("page_copies/" + p.name).c_str(), PageCopies, &p.page)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (int flags : {0, int(RX_REPAIR_CROSSINGS), int(RX_EDGE_RULES), int(RX_THICK_RULES),
                      int(RX_SHORT_DASHES), int(RX_ENHANCED)})
        benchmark::RegisterBenchmark(("options/form/" + std::to_string(flags)).c_str(),
                                     EngineRunWithOptions, &Pages()[0].page, flags)
            ->Unit(benchmark::kMillisecond);
    // The cost of the enhanced mode on every page, hostile ones too.
    for (const auto *pages : {&Pages(), &HostilePages()})
        for (const auto &p : *pages)
            for (int flags : {0, int(RX_ENHANCED)})
                if (&p != &Pages()[0])
                    benchmark::RegisterBenchmark(
                        ("options/" + p.name + "/" + std::to_string(flags)).c_str(),
                        EngineRunWithOptions, &p.page, flags)
                        ->Unit(benchmark::kMillisecond);
    // Stages on the ruled pages only: on text and blank pages tracing and erasure find next to
    // nothing to time beside their untimed set-up.
    for (const auto &p : Pages())
        for (int s = kFromDib; s <= kToDib && p.name != "text" && p.name != "blank"; ++s)
            benchmark::RegisterBenchmark(("stage/" + p.name + "/" + kStageNames[s]).c_str(),
                                         StageRun, &p.page, Stage(s))
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    PrintRatios(collector.cpu);
    benchmark::Shutdown();
    return 0;
}
