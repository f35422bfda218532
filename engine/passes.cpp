// The pass driver: one run becomes a horizontal pass, a vertical pass on the turned raster,
// or both, over a private working raster. Also owns the pass state and the tuning constants.
#include <cstring>

#include "rx_internal.h"

const RxParams kRxParams = {
    10, // maxRunHeight: taller runs of full cells are no line
    8,  // minLongCells: shorter segments need context to count
    3,  // contextBytes
    20, // joinReach, in cells
    8,  // cellThreshold: a cell is set only when all eight pixels are ink
    1,  // keepShort
};

RxPassState gRxPassState = {nullptr, nullptr, nullptr};

void RxReleasePassState() {
    RxLine *line = gRxPassState.lines;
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
    gRxPassState.lines = nullptr;
    RxDestroyCellMap(gRxPassState.startEdgeMap);
    gRxPassState.startEdgeMap = nullptr;
    RxDestroyCellMap(gRxPassState.edgeMap);
    gRxPassState.edgeMap = nullptr;
}

// `mode` selects the erasure the pass prepares for; careful erasure (200) is the only one, and
// the maps it needs are always built.
int RxFindLines(const RxRaster *raster, int mode) {
    (void)mode;
    RxReleasePassState();

    RxCellMap *cells = RxBuildCellMap(raster, kRxParams.cellThreshold);
    if (cells == nullptr)
        return 1;
    RxClearBorder(cells);
    gRxPassState.edgeMap = RxBuildEdgeMap(cells, RX_EDGE_MAP);
    if (gRxPassState.edgeMap != nullptr)
        gRxPassState.startEdgeMap = RxBuildEdgeMap(cells, RX_START_EDGE_MAP);
    const bool mapsMade = gRxPassState.startEdgeMap != nullptr;
    RxDestroyCellMap(cells);
    if (!mapsMade)
        return 1;
    return RxTraceLines(raster) == 0 ? 0 : 1;
}

namespace {

// One detection and, when asked, one erasure on the raster as it stands; the hooks of a run
// with options, if any, see the lines found and the erased raster.
int RunPass(RxRaster *raster, int mode, int apply, RxPassHooks *hooks, int direction) {
    int rc = RxFindLines(raster, mode);
    if (rc == 0 && hooks != nullptr)
        rc = RxPassDetected(hooks, raster, direction);
    if (rc == 0 && apply != 0)
        RxEraseLines(raster);
    if (rc == 0 && hooks != nullptr)
        rc = RxPassErased(hooks, raster);
    return rc;
}

} // namespace

// The working raster takes the source's rows, and the result rows go to a new result block
// (RxMakeResultDib): the turn back of a vertical pass writes them there, into the place of the
// working rows, which are released first; without one they are copied.
int RxRunPasses(RxBitmap *source, RxBitmap *result, int mode, int apply, int directions,
                RxPassHooks *hooks) {
    RxRaster raster = {};
    RxMakeRaster(source, &raster);
    const int32_t width = raster.width, height = raster.height;

    // A page of width or height 0 has nothing to find: its result is the empty page itself,
    // at once, without building maps for its rows or turning its columns.
    if (raster.size == 0)
        directions = 0;
    int rc = 0;
    if (directions & RX_HORIZONTAL)
        rc = RunPass(&raster, mode, apply, hooks, RX_HORIZONTAL);
    if (rc == 0 && (directions & RX_VERTICAL)) {
        // Vertical lines become horizontal ones on the raster turned a quarter.
        RxRows spare = {nullptr, 0};
        rc = RxRotateReusing(&raster, 90, &spare);
        if (rc == 0)
            rc = RunPass(&raster, mode, apply, hooks, RX_VERTICAL);
        RxFree(spare.bits);
        spare = {nullptr, 0};
        if (rc == 0)
            rc = RxMakeResultDib(width, height, result);
        if (rc == 0) {
            spare = {result->bits, result->size};
            rc = RxRotateReusing(&raster, 270, &spare); // fits: never fails
        }
        if (rc == 0)
            RxFree(spare.bits); // the turned rows
    } else if (rc == 0) {
        rc = RxMakeResultDib(width, height, result);
        if (rc == 0 && raster.size != 0)
            std::memcpy(result->bits, raster.bits, raster.size);
        if (rc == 0)
            RxFree(raster.bits);
    }
    if (rc != 0) {
        RxFree(raster.bits);
        RxDestroyBitmap(result);
    }
    return rc;
}
