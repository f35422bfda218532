// The pass driver: one run becomes a horizontal pass, a vertical pass on the turned raster,
// or both, over a private working raster. Also owns the pass state and the tuning constants.
#include "rx_internal.h"

const RxParams kRxParams = {
    10, // maxRunHeight: taller runs of full cells are no line
    8,  // minLongCells: shorter segments need context to count
    3,  // contextBytes
    20, // joinReach, in cells
    8,  // cellThreshold: a cell is set only when all eight pixels are ink
    1,  // keepShort
};

void RxReleasePassState(RxPassState *state) {
    RxLine *line = state->lines;
    while (line != nullptr) {
        RxLine *member = line->members;
        while (member != nullptr) {
            RxLine *nextMember = member->next;
            RxFree(member);
            member = nextMember;
        }
        RxLine *next = line->next;
        RxFree(line);
        line = next;
    }
    state->lines = nullptr;
    RxDestroyCellMap(state->startEdgeMap);
    state->startEdgeMap = nullptr;
    RxDestroyCellMap(state->edgeMap);
    state->edgeMap = nullptr;
}

int RxFindLines(RxPassState *state, const RxRaster *raster) {
    RxReleasePassState(state);

    RxCellMap *cells = RxBuildCellMap(raster, kRxParams.cellThreshold);
    if (cells == nullptr)
        return 1;
    RxClearBorder(cells);
    state->edgeMap = RxBuildEdgeMap(cells, RX_EDGE_MAP);
    if (state->edgeMap != nullptr)
        state->startEdgeMap = RxBuildEdgeMap(cells, RX_START_EDGE_MAP);
    const bool mapsMade = state->startEdgeMap != nullptr;
    RxDestroyCellMap(cells);
    if (!mapsMade)
        return 1;
    return RxTraceLines(state, raster) == 0 ? 0 : 1;
}

namespace {

// One detection and one erasure on the raster as it stands; the hooks of a run
// with options, if any, see the lines found and the erased raster.
int RunPass(RxPassState *state, RxRaster *raster, RxPassHooks *hooks, int direction) {
    int rc = RxFindLines(state, raster);
    if (rc == 0 && hooks != nullptr)
        rc = RxPassDetected(hooks, state, raster, direction);
    if (rc == 0)
        RxEraseLines(state, raster);
    if (rc == 0 && hooks != nullptr)
        rc = RxPassErased(hooks, state, raster);
    return rc;
}

// After a vertical pass: the spare block still holds the rows the raster was turned from, so
// only the byte columns of the rows the erasure (and the hooks, if any) may have changed are
// turned back into it, and it becomes the raster again (the turned rows the spare block).
// Returns 1, the raster unchanged, when memory runs out.
int TurnBack(const RxPassState *state, RxRaster *raster, RxRows *spare, const RxPassHooks *hooks) {
    auto *changed = static_cast<uint8_t *>(RxAlloc(size_t(raster->height) + 1));
    if (changed == nullptr)
        return 1;
    RxMarkChangedRows(hooks, state, changed, raster->height);
    RxRaster original = {spare->bits, spare->size, raster->height, raster->width,
                         RxStride(raster->height)};
    RxTurnBackChangedRows(raster, changed, &original);
    RxFree(changed);
    *spare = {raster->bits, raster->size};
    *raster = original;
    return 0;
}

} // namespace

// The working raster takes the source's rows and the result takes the raster's; a vertical
// pass turns back into the block the first turn left, only where it changed the turned rows.
// Source rows that lie in a result block (RxBitmapFromDib) stay there, and the result takes the
// block with them; a run that fails leaves the block to the source, for RxDestroyBitmap.
int RxRunPasses(RxBitmap *source, RxBitmap *result, int directions, RxPassHooks *hooks) {
    uint8_t *const blockRows = source->dib != nullptr ? source->bits : nullptr;
    RxRaster raster = {};
    RxMakeRaster(source, &raster);
    // Working rows go back to the heap, except those of the block, which go with it.
    const auto release = [blockRows](uint8_t *rows) {
        if (rows != blockRows)
            RxFree(rows);
    };

    // A page of width or height 0 has nothing to find: its result is the empty page itself,
    // at once, without building maps for its rows or turning its columns.
    if (raster.size == 0)
        directions = 0;
    // The run's own pass state: runs on other threads have theirs.
    RxPassState state = {nullptr, nullptr, nullptr};
    int rc = 0;
    if (directions & RX_HORIZONTAL)
        rc = RunPass(&state, &raster, hooks, RX_HORIZONTAL);
    if (rc == 0 && (directions & RX_VERTICAL)) {
        // Vertical lines become horizontal ones on the raster turned a quarter.
        RxRows spare = {nullptr, 0};
        rc = RxRotateReusing(&raster, 90, &spare);
        if (rc == 0)
            rc = RunPass(&state, &raster, hooks, RX_VERTICAL);
        if (rc == 0)
            rc = TurnBack(&state, &raster, &spare, hooks);
        release(spare.bits);
    }
    RxReleasePassState(&state);
    if (rc != 0) {
        release(raster.bits);
        return rc;
    }
    *result = {raster.height, raster.width, raster.stride, 0,
               raster.size,   raster.bits,  source->dib};
    source->dib = nullptr;
    return 0;
}
