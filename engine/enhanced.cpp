// Runs with options: the pass driver with hooks that report each pass's lines and repair the
// strokes that cross them, on the page as given or, for the edge rules where ink comes near an
// edge, framed with white.
#include "rx_internal.h"

struct RxPassHooks {
    RxLineReport *report;
    bool repairCrossings;
    bool thickRules;
    bool shortDashes;
    int direction;        // of the current pass
    int32_t firstEntry;   // the report's first entry of the current pass
    RxKeptRows before;    // the raster before the current erasure, for the repair
    RxThickRules thick;   // the thick rules of the current pass
    RxNoisyRules noisy;   // the noisy thin rules of the current pass, found before its erasure
    RxDashedRules dashes; // the dashed and dotted rules of the current pass
};

int RxPassDetected(RxPassHooks *hooks, const RxPassState *state, const RxRaster *raster,
                   int direction) {
    hooks->direction = direction;
    hooks->firstEntry = hooks->report->count;
    if (RxReportLines(hooks->report, state, raster, direction) != 0)
        return 1;
    if (hooks->thickRules && RxFindNoisyRules(raster, &hooks->noisy) != 0)
        return 1;
    if (!hooks->repairCrossings)
        return 0;
    return RxKeepBeforeErasure(state, raster, &hooks->before);
}

int RxPassErased(RxPassHooks *hooks, RxPassState *state, RxRaster *raster) {
    int rc = 0;
    if (hooks->before.rows != nullptr) {
        RxKeepGlyphStrokes(state, raster, hooks->before, hooks->report, hooks->firstEntry);
        rc = RxRepairCrossings(state, raster, hooks->before);
        if (rc == 0)
            RxEraseDashEnds(state, raster, hooks->before);
        if (rc == 0 && hooks->direction == RX_HORIZONTAL)
            RxEraseCombTeeth(state, raster);
        RxReleaseKeptRows(&hooks->before);
    }
    hooks->thick.count = 0;
    hooks->dashes.count = 0;
    if (rc == 0 && hooks->thickRules) {
        rc = RxFindThickRules(raster, &hooks->thick);
        if (rc == 0 && hooks->direction == RX_VERTICAL)
            RxDropBarcodeBands(raster, &hooks->thick);
        if (rc == 0)
            rc = RxReportThickRules(hooks->report, &hooks->thick, raster, hooks->direction);
        if (rc == 0)
            rc = RxEraseThickRules(&hooks->thick, raster);
        if (rc == 0)
            rc = RxReportThickRules(hooks->report, &hooks->noisy.cores, raster, hooks->direction);
        if (rc == 0)
            RxEraseNoisyRules(&hooks->noisy, raster);
    }
    if (rc == 0 && hooks->shortDashes && hooks->direction == RX_HORIZONTAL) {
        rc = RxFindDashedRules(raster, &hooks->dashes);
        if (rc == 0)
            rc = RxReportDashedRules(hooks->report, &hooks->dashes, raster, hooks->direction);
    }
    return rc;
}

void RxMarkChangedRows(const RxPassHooks *hooks, const RxPassState *state, uint8_t *changed,
                       int32_t rows) {
    if (hooks != nullptr && hooks->repairCrossings)
        RxMarkRepairRows(state, changed, rows);
    else
        RxMarkErasedRows(state, changed, rows);
    if (hooks != nullptr) {
        RxMarkThickRows(&hooks->thick, changed, rows);
        RxMarkThickRows(&hooks->noisy.bands, changed, rows);
        RxMarkDashedRows(&hooks->dashes, changed, rows);
    }
}

int RxRunWithOptions(RxBitmap *source, RxBitmap *result, int directions, int flags,
                     RxLineReport *report) {
    RxPassHooks hooks = {report,
                         (flags & RX_REPAIR_CROSSINGS) != 0,
                         (flags & RX_THICK_RULES) != 0,
                         (flags & RX_SHORT_DASHES) != 0,
                         0,
                         0,
                         {},
                         {},
                         {},
                         {}};
    if ((flags & RX_EDGE_RULES) == 0 || !RxInkNearEdges(source)) {
        const int rc = RxRunPasses(source, result, directions, &hooks);
        RxReleaseThickRules(&hooks.thick);
        RxReleaseNoisyRules(&hooks.noisy);
        RxReleaseDashedRules(&hooks.dashes);
        RxFinishReport(report, 0, 0, source->width, source->height);
        return rc;
    }
    RxBitmap padded = {}, paddedResult = {};
    int rc = RxPadBitmap(source, &padded);
    if (rc == 0)
        rc = RxRunPasses(&padded, &paddedResult, directions, &hooks);
    RxDestroyBitmap(&padded);
    if (rc == 0)
        rc = RxCropPadding(&paddedResult, source->width, source->height, result);
    RxDestroyBitmap(&paddedResult);
    RxReleaseThickRules(&hooks.thick);
    RxReleaseNoisyRules(&hooks.noisy);
    RxReleaseDashedRules(&hooks.dashes);
    RxFinishReport(report, kRxEdgePad, kRxEdgePad, source->width, source->height);
    return rc;
}
