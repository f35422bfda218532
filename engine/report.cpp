// The line report: the lines a run removes, taken from each pass's line list before erasure and
// turned into page coordinates with the origin at the top-left corner.
#include <algorithm>
#include <cstring>
#include <tuple>

#include "rx_internal.h"

namespace {

// How many ink pixels of `row` continue the line beyond pixel `x` in the direction `step`
// (-1 left, +1 right), at most 7: the part of the line in the byte beside its last cell.
int32_t InkBeyond(const RxRaster *raster, int32_t row, int32_t x, int32_t step) {
    if (row < 0 || row >= raster->height)
        return 0;
    int32_t n = 0;
    for (int32_t p = x + step; n < 7 && p >= 0 && p < raster->width && RxTestPixel(raster, row, p);
         p += step)
        ++n;
    return n;
}

int32_t Count(const RxLine *list) {
    int32_t n = 0;
    for (; list != nullptr; list = list->next)
        ++n;
    return n;
}

// The page point of pixel x of raster row `row`.
void ToPage(const RxRaster *raster, int direction, int32_t x, int32_t row, int &pageX, int &pageY) {
    if (direction == RX_VERTICAL) {
        // The raster turned a quarter: its row r is page column r, its pixel i page row i from
        // the top.
        pageX = row;
        pageY = x;
    } else {
        pageX = x;
        pageY = raster->height - 1 - row;
    }
}

} // namespace

int RxReportLines(RxLineReport *report, const RxPassState *state, const RxRaster *raster,
                  int direction) {
    if (RxReserve(report->lines, report->count, report->capacity, Count(state->lines), 16) != 0)
        return 1;
    for (const RxLine *line = state->lines; line != nullptr; line = line->next) {
        if ((line->kind & kRxEraseMask) == 0)
            continue;
        // The middle row of the line at each end (its ink starts a row above the opening edge);
        // of two middle rows, the upper or left one on the page.
        const int32_t below =
            direction == RX_VERTICAL ? (line->thickness - 1) / 2 : line->thickness / 2;
        const int32_t rowStart = line->yStart + 1 + below;
        const int32_t rowEnd = line->yEnd + 1 + below;
        const int32_t first = line->xStart + 8;
        const int32_t last = line->xEnd - 1;
        RxLineInfo &info = report->lines[report->count++];
        info.direction = direction == RX_VERTICAL ? RX_VERTICAL : RX_HORIZONTAL;
        ToPage(raster, direction, first - InkBeyond(raster, rowStart, first, -1), rowStart, info.x1,
               info.y1);
        ToPage(raster, direction, last + InkBeyond(raster, rowEnd, last, 1), rowEnd, info.x2,
               info.y2);
        info.thickness = line->thickness;
        info.joined = line->kind == RX_LINE_COMPOUND ? 1 : 0;
    }
    return 0;
}

namespace {

// Appends a rule found as a band: columns [first, last] of the raster, rows from `low` on,
// `thickness` of them, reported at its middle row as RxReportLines reports a line's.
void AppendBand(RxLineReport *report, const RxRaster *raster, int direction, int32_t first,
                int32_t last, int32_t low, int32_t thickness, bool joined) {
    const int32_t row = low + (direction == RX_VERTICAL ? (thickness - 1) / 2 : thickness / 2);
    RxLineInfo &info = report->lines[report->count++];
    info.direction = direction == RX_VERTICAL ? RX_VERTICAL : RX_HORIZONTAL;
    ToPage(raster, direction, first, row, info.x1, info.y1);
    ToPage(raster, direction, last, row, info.x2, info.y2);
    info.thickness = thickness;
    info.joined = joined ? 1 : 0;
}

} // namespace

int RxReportThickRules(RxLineReport *report, const RxThickRules *rules, const RxRaster *raster,
                       int direction) {
    if (RxReserve(report->lines, report->count, report->capacity, rules->count, 16) != 0)
        return 1;
    for (int32_t i = 0; i < rules->count; ++i) {
        const RxThickRule &rule = rules->rules[i];
        AppendBand(report, raster, direction, rule.first, rule.last, rule.low,
                   rule.high - rule.low + 1, false);
    }
    return 0;
}

int RxReportDashedRules(RxLineReport *report, const RxDashedRules *rules, const RxRaster *raster,
                        int direction) {
    if (RxReserve(report->lines, report->count, report->capacity, rules->count, 16) != 0)
        return 1;
    for (int32_t i = 0; i < rules->count; ++i) {
        const RxDashedRule &rule = rules->rules[i];
        AppendBand(report, raster, direction, rule.first, rule.last, rule.row, rule.thickness,
                   true);
    }
    return 0;
}

void RxFinishReport(RxLineReport *report, int32_t left, int32_t top, int32_t width,
                    int32_t height) {
    auto place = [](int &v, int32_t offset, int32_t size) {
        v = std::clamp(v - offset, 0, std::max(size - 1, 0));
    };
    for (int32_t i = 0; i < report->count; ++i) {
        RxLineInfo &info = report->lines[i];
        place(info.x1, left, width);
        place(info.x2, left, width);
        place(info.y1, top, height);
        place(info.y2, top, height);
    }
    auto key = [](const RxLineInfo &a) {
        return a.direction == RX_HORIZONTAL
                   ? std::make_tuple(0, a.y1, a.x1, a.y2, a.x2, a.thickness, a.joined)
                   : std::make_tuple(1, a.x1, a.y1, a.x2, a.y2, a.thickness, a.joined);
    };
    std::sort(report->lines, report->lines + report->count,
              [&key](const RxLineInfo &a, const RxLineInfo &b) { return key(a) < key(b); });
}

void RxClearReport(RxLineReport *report) {
    RxFree(report->lines);
    *report = RxLineReport{};
}
