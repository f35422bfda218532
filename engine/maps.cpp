// The cell map (one bit per raster byte, set where the byte is full of ink) and the two edge
// maps derived from it, which mark where vertical runs of full cells begin and end.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rx_internal.h"

namespace {

// A map record for `height` rows of `width` cells; its bits are left as they come, for the
// builder to write every byte.
RxCellMap *CreateMap(int32_t width, int32_t height) {
    RxCellMap *map = RxNew<RxCellMap>();
    if (map == nullptr)
        return nullptr;
    map->width = width;
    map->height = map->rows = height;
    // At least one spare bit per row: readers rely on an empty cell past the last column.
    map->stride = width / 8 + 1;
    map->size = height * map->stride;
    map->bits = static_cast<uint8_t *>(RxAllocUnfilled(size_t(map->size)));
    if (map->bits == nullptr) {
        RxFree(map);
        return nullptr;
    }
    return map;
}

#if defined(__SSE2__)
// Each byte value with its bits in reverse order.
struct ReversedBytes {
    uint8_t bits[256];
    constexpr ReversedBytes() : bits() {
        for (int v = 0; v < 256; ++v)
            for (int b = 0; b < 8; ++b)
                if (v & (1 << b))
                    bits[v] = static_cast<uint8_t>(bits[v] | 0x80 >> b);
    }
};
constexpr ReversedBytes kReversed;
#endif

// True when one of the eight bytes of v is 0xFF.
bool HasFullByte(uint64_t v) {
    const uint64_t y = ~v;
    return ((y - 0x0101010101010101ull) & ~y & 0x8080808080808080ull) != 0;
}

// Whether one of the eight bytes of v may hold `threshold` ink pixels: with 8 only a full byte
// does, with fewer any byte with ink may; with 0 or less every byte does.
bool MayReach(uint64_t v, int threshold) {
    if (threshold >= 8)
        return HasFullByte(v);
    return threshold < 1 || v != 0;
}

// The cells of up to eight raster bytes, the first in bit 0x80.
uint8_t CellsOf(const uint8_t *in, int32_t n, const RxBitCounts *counts, int threshold) {
    uint8_t cells = 0;
    if (threshold == 8) { // the engine's own threshold: full bytes only
        for (int32_t b = 0; b < n; ++b)
            if (in[b] == 0xFF)
                cells |= RxCellMask(b);
        return cells;
    }
    for (int32_t b = 0; b < n; ++b)
        if (counts->count[in[b]] >= threshold)
            cells |= RxCellMask(b);
    return cells;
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

// Eight raster bytes at a time: a group that cannot hold a set cell is passed over with one
// test. Every byte of the map is written, its spare bits 0.
RxCellMap *RxBuildCellMap(const RxRaster *raster, int threshold) {
    RxBitCounts *counts = RxMakeBitCounts();
    if (counts == nullptr)
        return nullptr;
    RxCellMap *map = CreateMap(raster->stride, raster->height);
    if (map != nullptr) {
        const int32_t bytes = raster->stride;
        for (int32_t r = 0; r < raster->height; ++r) {
            const uint8_t *in = raster->bits + size_t(r) * size_t(bytes);
            uint8_t *out = map->bits + size_t(r) * size_t(map->stride);
            int32_t x = 0;
#if defined(__SSE2__)
            if (threshold == 8) // the engine's own threshold: sixteen full bytes at a time
                for (; x + 16 <= bytes; x += 16, out += 2) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
                    const int full = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(-1)));
                    // The mask has byte x in bit 0; the map has it in bit 0x80.
                    out[0] = kReversed.bits[full & 0xFF];
                    out[1] = kReversed.bits[full >> 8];
                }
#endif
            for (; x + 8 <= bytes; x += 8)
                *out++ = MayReach(RxLoad64(in + x), threshold)
                             ? CellsOf(in + x, 8, counts, threshold)
                             : 0;
            if (x < bytes)
                *out++ = CellsOf(in + x, bytes - x, counts, threshold);
            if (x == bytes)
                *out++ = 0; // the spare byte of a width that is a multiple of 8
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
    if (map->rows > 0) // the last row has no row above it
        std::memset(map->bits + size_t(map->rows - 1) * stride, 0, stride);
    return map;
}
