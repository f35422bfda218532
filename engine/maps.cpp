// The cell map (one bit per raster byte, set where the byte is full of ink) and the two edge
// maps derived from it, which mark where vertical runs of full cells begin and end.
#include <cstring>

#include "rx_internal.h"

namespace {

RxCellMap *CreateMap(int32_t width, int32_t height) {
    RxCellMap *map = RxNew<RxCellMap>();
    if (map == nullptr)
        return nullptr;
    map->width = width;
    map->height = map->rows = height;
    // At least one spare bit per row: readers rely on an empty cell past the last column.
    map->stride = width / 8 + 1;
    map->size = height * map->stride;
    map->bits = static_cast<uint8_t *>(RxAlloc(size_t(map->size)));
    if (map->bits == nullptr) {
        RxFree(map);
        return nullptr;
    }
    return map;
}

} // namespace

RxBitCounts *RxMakeBitCounts() {
    RxBitCounts *table = RxNew<RxBitCounts>();
    if (table == nullptr)
        return nullptr;
    for (int v = 1; v < 256; ++v)
        table->count[v] = static_cast<uint8_t>(table->count[v >> 1] + (v & 1));
    return table;
}

void RxDestroyCellMap(RxCellMap *map) {
    if (map == nullptr)
        return;
    RxFree(map->bits);
    RxFree(map);
}

RxCellMap *RxBuildCellMap(const RxRaster *raster, int threshold) {
    RxBitCounts *counts = RxMakeBitCounts();
    if (counts == nullptr)
        return nullptr;
    RxCellMap *map = CreateMap(raster->stride, raster->height);
    if (map != nullptr) {
        for (int32_t r = 0; r < raster->rows; ++r) {
            const uint8_t *in = raster->bits + size_t(r) * size_t(raster->stride);
            uint8_t *out = map->bits + size_t(r) * size_t(map->stride);
            for (int32_t x = 0; x < raster->stride; ++x)
                if (counts->count[in[x]] >= threshold)
                    out[x >> 3] |= RxCellMask(x);
        }
    }
    RxFree(counts);
    return map;
}

// Keeps the three bottom rows, the three top rows and the leftmost column out of detection,
// so that every later neighbour test stays inside the maps and the raster.
void RxClearBorder(RxCellMap *map) {
    const int32_t h = map->height;
    auto clearRow = [map, h](int32_t r) {
        if (r >= 0 && r < h)
            std::memset(map->bits + size_t(r) * size_t(map->stride), 0, size_t(map->stride));
    };
    clearRow(0);
    clearRow(h - 1);
    if (h > 1) {
        clearRow(1);
        clearRow(2);
        clearRow(h - 3);
        clearRow(h - 2);
    }
    for (int32_t r = 0; r < h; ++r)
        map->bits[size_t(r) * size_t(map->stride)] &= 0x7F;
}

RxCellMap *RxBuildEdgeMap(const RxCellMap *cellMap, int kind) {
    RxCellMap *map = CreateMap(cellMap->width, cellMap->height);
    if (map == nullptr)
        return nullptr;
    const size_t stride = size_t(cellMap->stride);
    for (int32_t k = 0; k + 1 < cellMap->rows; ++k) {
        const uint8_t *a = cellMap->bits + size_t(k) * stride;
        const uint8_t *b = a + stride;
        uint8_t *out = map->bits + size_t(k) * stride;
        if (kind == RX_EDGE_MAP) {
            for (size_t i = 0; i < stride; ++i)
                out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
        } else {
            for (size_t i = 0; i < stride; ++i)
                out[i] = static_cast<uint8_t>(~a[i] & b[i]);
        }
    }
    return map;
}
