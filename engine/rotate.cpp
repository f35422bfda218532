// Quarter turns of the working raster, eight by eight pixels at a time: eight bytes, one from
// each of eight source rows, form an 8 x 8 block of pixels whose transpose gives one byte of
// each of eight turned rows. Blocks without ink are skipped; the new rows start blank.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rx_internal.h"

namespace {

// Transposes an 8 x 8 block of pixels held in a 64-bit word, row k in byte 7 - k (the first
// row in the most significant byte) and column c in bit 7 - c of its byte (leftmost pixel in
// the most significant bit, as in the rows): afterwards byte 7 - c holds column c, its pixel
// of row k in bit 7 - k.
uint64_t Transpose8(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}

// Geometry of one turn: source w x h pixels in h rows of `stride` bytes, turned into w rows of
// newStride bytes. Turned byte j of every turned row takes its 8 pixels from 8 source rows:
// for 90 the rows h - 1 - 8j down to h - 8 - 8j, for 270 the rows 8j up to 8j + 7. Source byte
// column bx feeds the turned rows 8bx to 8bx + 7 (90) or w - 1 - 8bx down to w - 8 - 8bx (270).
struct Turn {
    const uint8_t *src;
    int32_t w, h, stride;
    bool quarter;
    uint8_t *rows;
    int32_t newStride;

    // Source row of pixel i of a turned row.
    const uint8_t *SourceRow(int32_t i) const {
        return src + size_t(quarter ? h - 1 - i : i) * size_t(stride);
    }
    // The turned row fed by pixel column c of source byte bx.
    uint8_t *TurnedRow(int32_t bx, int32_t c) const {
        return rows + ptrdiff_t(quarter ? 8 * bx + c : w - 1 - 8 * bx - c) * newStride;
    }
};

// Turns source bytes bx0 to bxEnd - 1 of band j (8 rows) into byte j of their turned rows,
// with the 8 x 8 transpose. Rows beyond the page give blank pixels, and pixel columns beyond
// the page (the source's pad bits) are left out. Blank blocks are skipped, unless `blankToo`
// asks for them to be written as well (the turned bytes then need not start blank).
void TurnBand(const Turn &t, int32_t j, int32_t bx0, int32_t bxEnd, bool blankToo = false) {
    // Row k of the block lands in bit 7 - k of the turned bytes. A row beyond the page reads
    // row 0 of the block again and is masked off.
    const uint8_t *in[8] = {};
    uint64_t keep = 0;
    for (int32_t k = 0; k < 8; ++k) {
        const bool inside = 8 * j + k < t.h;
        in[k] = inside ? t.SourceRow(8 * j + k) : in[0];
        if (inside)
            keep |= uint64_t(0xFF) << (56 - 8 * k);
    }
    const int32_t wholeBytes = t.w >> 3; // source bytes without pad bits
    const ptrdiff_t step = t.quarter ? t.newStride : -ptrdiff_t(t.newStride);
    for (int32_t bx = bx0; bx < bxEnd; ++bx) {
        // Eight blocks at once when they are all blank.
        if (!blankToo && (bx & 7) == 0 && bx + 8 <= t.stride) {
            uint64_t any = 0;
            for (int32_t k = 0; k < 8; ++k)
                any |= RxLoad64(in[k] + bx);
            if (any == 0) {
                bx += 7;
                continue;
            }
        }
        uint64_t block = 0;
        for (int32_t k = 0; k < 8; ++k)
            block = (block << 8) | in[k][bx];
        block &= keep;
        if (block == 0 && !blankToo)
            continue;
        block = Transpose8(block);
        uint8_t *out = t.TurnedRow(bx, 0) + j;
        const int32_t columns = bx < wholeBytes ? 8 : (t.w & 7);
        for (int32_t c = 0; c < columns; ++c, out += step)
            *out = static_cast<uint8_t>(block >> (56 - 8 * c));
    }
}

#if defined(__SSE2__)
// The pixels of source bytes bx to bx + 15 in the 16 source rows from pixel `first` of the
// turned rows (all inside the page) go to bits[8i + c][q] for pixel column c of byte bx + i:
// stored as it stands (x86 is little-endian), each of those 16-bit words is the two turned
// bytes of the 16 rows. Returns false, writing nothing, when the pixels are blank.
bool Transpose16(const Turn &t, int32_t first, int32_t bx, uint16_t (*bits)[32], int32_t q) {
    // Lane m of v[i] after the byte transpose is byte bx + i of the row loaded into v[m], and
    // the sign bits of v[i] gathered put lane m in bit m. Bits 7 down to 0 (the first turned
    // byte) are to hold rows 0 to 7 and bits 15 down to 8 rows 8 to 15.
    __m128i v[16];
    __m128i any = _mm_setzero_si128();
    for (int32_t m = 0; m < 16; ++m) {
        const int32_t row = m < 8 ? 7 - m : 23 - m;
        v[m] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.SourceRow(first + row) + bx));
        any = _mm_or_si128(any, v[m]);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF)
        return false;
    // Four rounds of interleaving vector i with vector i + 8 transpose the 16 x 16 bytes: each
    // round turns the 8-bit index (vector, lane) one place right.
    for (int round = 0; round < 4; ++round) {
        __m128i x[16];
        for (int32_t i = 0; i < 8; ++i) {
            x[2 * i] = _mm_unpacklo_epi8(v[i], v[i + 8]);
            x[2 * i + 1] = _mm_unpackhi_epi8(v[i], v[i + 8]);
        }
        std::memcpy(v, x, sizeof v);
    }
    for (int32_t i = 0; i < 16; ++i) {
        __m128i column = v[i];
        for (int32_t c = 0; c < 8; ++c) {
            bits[8 * i + c][q] = static_cast<uint16_t>(_mm_movemask_epi8(column));
            column = _mm_add_epi8(column, column); // the next pixel into the sign bits
        }
    }
    return true;
}

// Turns `groups` groups of eight bands from band 8g on (64 source rows each, all inside the
// page; at most eight groups) over source bytes bx to bx + 15 (none holding pad bits): bytes 8g
// to 8g + 8 * groups - 1 of 128 turned rows. The groups are turned into a local block first, so
// that each turned row is then written in one piece, blank bytes included.
void TurnStrip(const Turn &t, int32_t g, int32_t groups, int32_t bx) {
    uint16_t bits[128][32];
    for (int32_t q = 0; q < 4 * groups; ++q) {
        if (!Transpose16(t, 64 * g + 16 * q, bx, bits, q)) {
            for (auto &row : bits)
                row[q] = 0;
        }
    }
    uint8_t *out = t.TurnedRow(bx, 0) + 8 * g;
    const ptrdiff_t step = t.quarter ? t.newStride : -ptrdiff_t(t.newStride);
    if (groups == 8) { // the usual case, copied inline
        for (int32_t r = 0; r < 128; ++r, out += step)
            std::memcpy(out, bits[r], sizeof bits[r]);
        return;
    }
    const size_t bytes = 8 * size_t(groups);
    for (int32_t r = 0; r < 128; ++r, out += step)
        std::memcpy(out, bits[r], bytes);
}
#endif

// Contract: fills t.rows (w rows of newStride bytes) with the raster of t.src turned by 90
// degrees (t.quarter) or by 270, pad bits of the turned rows blank.
void TurnRows(const Turn &t) {
    // The strips write every byte they cover: the turned rows fed by the source bytes before
    // coveredBytes, in their bytes before coveredTurned. Everything else starts blank, and the
    // byte-by-byte turn writes only its ink there.
#if defined(__SSE2__)
    const int32_t coveredBytes = (t.w >> 3) & ~15;
    const int32_t coveredTurned = 8 * (t.h / 64);
#else
    const int32_t coveredBytes = 0, coveredTurned = 0;
#endif
    for (int32_t r = 0; r < t.w; ++r) {
        const int32_t bx = (t.quarter ? r : t.w - 1 - r) >> 3; // the source byte feeding row r
        const int32_t from = bx < coveredBytes ? coveredTurned : 0;
        std::memset(t.rows + size_t(r) * size_t(t.newStride) + from, 0, size_t(t.newStride - from));
    }
    const int32_t usedBytes = (t.w + 7) >> 3; // source bytes that hold pixels of the page
    const int32_t bands = (t.h + 7) >> 3;     // turned bytes per turned row
    // The page goes in tiles of kTileBands bands by kTileBytes source bytes, so that the source
    // and turned rows a tile touches stay in the caches (and their pages in the TLB) while it
    // is turned; a large page turned band by band across its whole width would not.
    constexpr int32_t kTileBands = 64, kTileBytes = 64; // both multiples of 16
    for (int32_t j0 = 0; j0 < bands; j0 += kTileBands) {
        const int32_t jEnd = std::min(bands, j0 + kTileBands);
        for (int32_t bx0 = 0; bx0 < usedBytes; bx0 += kTileBytes) {
            const int32_t bxEnd = std::min(usedBytes, bx0 + kTileBytes);
            int32_t j = j0;
#if defined(__SSE2__)
            // The whole groups of eight bands over whole bytes sixteen at a time; the rest byte
            // by byte.
            const int32_t blockEnd = bx0 + std::max(0, (std::min(bxEnd, t.w >> 3) - bx0) & ~15);
            const int32_t groups = (std::min(jEnd, t.h / 8) - j0) / 8;
            if (groups > 0) {
                for (int32_t bx = bx0; bx < blockEnd; bx += 16)
                    TurnStrip(t, j0 / 8, groups, bx);
                for (int32_t k = j0; k < j0 + 8 * groups; ++k)
                    TurnBand(t, k, blockEnd, bxEnd);
                j = j0 + 8 * groups;
            }
#endif
            for (; j < jEnd; ++j)
                TurnBand(t, j, bx0, bxEnd);
        }
    }
}

} // namespace

int RxRotate(RxRaster *raster, double degrees) {
    return RxRotateReusing(raster, degrees, nullptr);
}

// Turns the raster by 90 degrees (anticlockwise as the page is seen) or by 270 degrees (back).
// With `spare`, the new rows go into its block when it is large enough, and the old rows
// become the spare block instead of being released. Returns 1, with the raster unchanged,
// when the new rows cannot be allocated; other angles are never asked for and are refused the
// same way.
int RxRotateReusing(RxRaster *raster, double degrees, RxRows *spare) {
    const bool quarter = degrees == 90.0;
    if (!quarter && degrees != 270.0)
        return 1;
    const int32_t w = raster->width;
    const int32_t h = raster->height;
    const int32_t newStride = RxStride(h);
    const int64_t newSize = int64_t(w) * newStride;
    if (newSize > INT32_MAX)
        return 1;

    uint8_t *rows = nullptr;
    if (spare != nullptr && spare->bits != nullptr && spare->size >= uint32_t(newSize)) {
        rows = spare->bits;
        spare->bits = nullptr;
        spare->size = 0;
    } else {
        rows = static_cast<uint8_t *>(RxAllocUnfilled(size_t(newSize)));
        if (rows == nullptr)
            return 1;
    }
    TurnRows({raster->bits, w, h, raster->stride, quarter, rows, newStride});

    if (spare != nullptr) {
        RxFree(spare->bits);
        spare->bits = raster->bits;
        spare->size = raster->size;
    } else {
        RxFree(raster->bits);
    }
    raster->bits = rows;
    raster->size = uint32_t(newSize);
    raster->stride = newStride;
    raster->width = h;
    raster->height = w;
    return 0;
}

void RxTurnBackChangedRows(const RxRaster *turned, const uint8_t *changed, RxRaster *original) {
    const int32_t width = original->width;
    const int32_t stride = original->stride;
    // Pad bits blank, as a turn leaves them.
    const int32_t usedBytes = (width + 7) >> 3;
    const auto lastMask = static_cast<uint8_t>(width % 8 == 0 ? 0xFF : 0xFF00 >> (width % 8));
    for (int32_t r = 0; r < original->height; ++r) {
        uint8_t *row = original->bits + size_t(r) * size_t(stride);
        if (usedBytes > 0)
            row[usedBytes - 1] &= lastMask;
        std::memset(row + usedBytes, 0, size_t(stride - usedBytes));
    }
    // Byte column j of the original rows comes from turned rows 8j to 8j + 7: a column with a
    // changed row among them is turned back whole, blank bytes included: band j of the turn by
    // 270.
    const Turn t = {turned->bits, turned->width,  turned->height, turned->stride,
                    false,        original->bits, stride};
    const int32_t turnedBytes = (turned->width + 7) >> 3;
    for (int32_t j = 0; j < usedBytes; ++j) {
        bool any = false;
        for (int32_t r = 8 * j; r < std::min(8 * j + 8, width) && !any; ++r)
            any = changed[r] != 0;
        if (any)
            TurnBand(t, j, 0, turnedBytes, true);
    }
}
