// Test pages for the engine: a one-bit raster drawn pixel by pixel, and the packed DIBs and
// working rasters made from it.
#ifndef RULOX_TESTS_ENGINE_PAGE_H
#define RULOX_TESTS_ENGINE_PAGE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "rx_internal.h"

// Rows bottom-up (row 0 is the bottom of the page), a 1 bit is ink, stride as in a DIB.
struct Page {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::vector<uint8_t> bits;

    Page() = default;
    Page(int32_t w, int32_t h)
        : width(w), height(h), stride(RxStride(w)), bits(size_t(stride) * h) {}

    uint8_t *Row(int32_t r) { return bits.data() + size_t(r) * stride; }
    uint8_t &Byte(int32_t r, int32_t x) { return bits[size_t(r) * stride + x]; }
    bool Get(int32_t x, int32_t y) const {
        return (bits[size_t(y) * stride + (x >> 3)] & (0x80 >> (x & 7))) != 0;
    }
    void Set(int32_t x, int32_t y, bool ink = true) {
        uint8_t &b = bits[size_t(y) * stride + (x >> 3)];
        const auto m = static_cast<uint8_t>(0x80 >> (x & 7));
        b = ink ? uint8_t(b | m) : uint8_t(b & ~m);
    }
    // Pixels x0..x1-1 of rows y0..y1-1.
    void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool ink = true) {
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x)
                Set(x, y, ink);
    }
    // Whole bytes x0..x1-1 of rows y0..y1-1 set to `value`.
    void FillBytes(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t value = 0xFF) {
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x)
                Byte(y, x) = value;
    }
    bool operator==(const Page &o) const {
        return width == o.width && height == o.height && stride == o.stride && bits == o.bits;
    }
};

struct DibOptions {
    bool topDown = false;
    bool inkFirst = false; // palette black then white, so 0 bits are ink
    int32_t coloursUsed = 2;
    bool invertBits = false; // store the complement of the page's bits
};

// A packed one-bit DIB of `page` in a new movable global block (the caller frees it).
inline HGLOBAL MakeDib(const Page &page, const DibOptions &o = {}) {
    const size_t n = size_t(page.stride) * page.height;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 48 + n);
    auto *p = static_cast<uint8_t *>(GlobalLock(h));
    auto put32 = [p](int off, uint32_t v) { std::memcpy(p + off, &v, 4); };
    put32(0, 40);
    put32(4, uint32_t(page.width));
    put32(8, uint32_t(o.topDown ? -page.height : page.height));
    p[12] = 1;
    p[14] = 1;
    put32(20, uint32_t(n));
    put32(32, uint32_t(o.coloursUsed));
    uint8_t *entry0 = p + 40, *entry1 = p + 44;
    if (o.inkFirst)
        std::swap(entry0, entry1);
    entry0[0] = entry0[1] = entry0[2] = 255; // white
    for (int32_t r = 0; r < page.height; ++r) {
        const int32_t stored = o.topDown ? page.height - 1 - r : r;
        for (int32_t i = 0; i < page.stride; ++i) {
            uint8_t b = page.bits[size_t(r) * page.stride + i];
            if (o.inkFirst != o.invertBits)
                b = static_cast<uint8_t>(~b);
            p[48 + size_t(stored) * page.stride + i] = b;
        }
    }
    GlobalUnlock(h);
    return h;
}

// The rows of a result DIB as a page (checks nothing; see the DIB tests for the header).
inline Page PageFromDib(HGLOBAL h) {
    const auto *p = static_cast<const uint8_t *>(GlobalLock(h));
    int32_t w, hgt;
    std::memcpy(&w, p + 4, 4);
    std::memcpy(&hgt, p + 8, 4);
    Page page(w, hgt);
    std::memcpy(page.bits.data(), p + 48, page.bits.size());
    GlobalUnlock(h);
    return page;
}

// A page of the given size with rules across and down, dashes and specks.
inline Page RuledPage(std::mt19937 &random, int32_t width, int32_t height) {
    Page p(width, height);
    auto below = [&random](int32_t n) { return int32_t(random() % uint32_t(n)); };
    for (int k = below(5); k > 0; --k) { // horizontal rules, some dashed
        const int32_t y = below(height), thick = 1 + below(4), x0 = below(width);
        const int32_t x1 = std::min(width, x0 + 16 + below(width));
        const int32_t dash = below(2) ? 8 + below(40) : width;
        for (int32_t x = x0; x < x1; x += dash + 6)
            p.Fill(x, y, std::min(x1, x + dash), std::min(height, y + thick));
    }
    for (int k = below(4); k > 0; --k) { // vertical rules
        const int32_t x = below(width), thick = 1 + below(4), y0 = below(height);
        p.Fill(x, y0, std::min(width, x + thick), std::min(height, y0 + 16 + below(height)));
    }
    for (int k = below(200); k > 0; --k) // specks
        p.Set(below(width), below(height));
    return p;
}

// A working raster holding a copy of `page` (release with FreeRaster).
inline RxRaster MakeRaster(const Page &page) {
    RxRaster r = {};
    r.size = uint32_t(page.bits.size());
    r.bits = static_cast<uint8_t *>(RxAlloc(r.size));
    if (r.size != 0)
        std::memcpy(r.bits, page.bits.data(), r.size);
    r.width = page.width;
    r.height = page.height;
    r.stride = page.stride;
    return r;
}

inline Page PageFromRaster(const RxRaster &r) {
    Page page(r.width, r.height);
    page.stride = r.stride;
    page.bits.assign(r.bits, r.bits + r.size);
    return page;
}

inline void FreeRaster(RxRaster &r) {
    RxFree(r.bits);
    r.bits = nullptr;
}

// Runs the whole engine on `page` through the exports; the cleaned page, or an empty page
// with width -1 when the run fails.
inline Page RunEngine(const Page &page, int directions) {
    HGLOBAL in = MakeDib(page);
    RxContext *ctx = RX_Init();
    Page out;
    out.width = -1;
    if (RX_Run(ctx, in, directions) == RX_OK) {
        HGLOBAL res = RX_GetRemoveLinesImage(ctx);
        out = PageFromDib(res);
        TV_DestroyRemoveLinesImage(res);
    }
    RX_Done(ctx);
    GlobalFree(in);
    return out;
}

// The pass state the tests of single stages work on, as a run works on its own.
inline RxPassState testState = {nullptr, nullptr, nullptr};

// Runs one detection on `page` (testState then holds its maps and line list).
inline int Detect(const Page &page) {
    RxRaster r = MakeRaster(page);
    const int rc = RxFindLines(&testState, &r);
    FreeRaster(r);
    return rc;
}

// The maps of `page` as a detection builds them, before tracing thins the edge map; testState
// then holds them and an empty line list. Returns false when memory runs out.
inline bool BuildMaps(const Page &page) {
    RxReleasePassState(&testState);
    RxRaster r = MakeRaster(page);
    RxCellMap *cells = RxBuildCellMap(&r, kRxParams.cellThreshold);
    FreeRaster(r);
    if (cells == nullptr)
        return false;
    RxClearBorder(cells);
    testState.edgeMap = RxBuildEdgeMap(cells, RX_EDGE_MAP);
    testState.startEdgeMap = RxBuildEdgeMap(cells, RX_START_EDGE_MAP);
    RxDestroyCellMap(cells);
    return testState.edgeMap != nullptr && testState.startEdgeMap != nullptr;
}

// The set cells of a map as (row, column) pairs, rows upward, columns left to right.
inline std::vector<std::pair<int32_t, int32_t>> MapCells(const RxCellMap *map) {
    std::vector<std::pair<int32_t, int32_t>> cells;
    for (int32_t y = 0; y < map->height; ++y)
        for (int32_t x = 0; x < map->stride * 8; ++x)
            if (map->bits[size_t(y) * map->stride + (x >> 3)] & (0x80 >> (x & 7)))
                cells.emplace_back(y, x);
    return cells;
}

// The measured fields of a line record, comparable as a whole.
struct LineFields {
    int32_t xStart, yStart, xEnd, yEnd, length, lengthSum, thickness, inkPercent, kind;
    bool operator==(const LineFields &o) const {
        return xStart == o.xStart && yStart == o.yStart && xEnd == o.xEnd && yEnd == o.yEnd &&
               length == o.length && lengthSum == o.lengthSum && thickness == o.thickness &&
               inkPercent == o.inkPercent && kind == o.kind;
    }
};

inline std::ostream &operator<<(std::ostream &os, const LineFields &f) {
    return os << "{xStart " << f.xStart << ", yStart " << f.yStart << ", xEnd " << f.xEnd
              << ", yEnd " << f.yEnd << ", length " << f.length << ", lengthSum " << f.lengthSum
              << ", thickness " << f.thickness << ", inkPercent " << f.inkPercent << ", kind "
              << f.kind << "}";
}

inline LineFields FieldsOf(const RxLine *line) {
    return {line->xStart,    line->yStart,    line->xEnd,       line->yEnd, line->length,
            line->lengthSum, line->thickness, line->inkPercent, line->kind};
}

// The records of a list (the line list or a member list), in list order.
inline std::vector<const RxLine *> ListOf(const RxLine *head) {
    std::vector<const RxLine *> list;
    for (; head != nullptr; head = head->next)
        list.push_back(head);
    return list;
}

// The bytes where `got` differs from `want`, as "row r byte x: got 0x.., want 0x.." lines (at
// most 20); empty when the pages are equal.
inline std::string ByteDiff(const Page &got, const Page &want) {
    if (got.width != want.width || got.height != want.height || got.stride != want.stride)
        return "geometry differs";
    std::string out;
    int shown = 0;
    for (int32_t r = 0; r < got.height; ++r)
        for (int32_t x = 0; x < got.stride; ++x) {
            const size_t i = size_t(r) * got.stride + x;
            if (got.bits[i] == want.bits[i] || shown++ >= 20)
                continue;
            char line[64];
            std::snprintf(line, sizeof line, "row %d byte %d: got 0x%02x, want 0x%02x\n", r, x,
                          got.bits[i], want.bits[i]);
            out += line;
        }
    return out;
}

#endif // RULOX_TESTS_ENGINE_PAGE_H
