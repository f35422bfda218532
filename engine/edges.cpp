// Edge rules: the cell map keeps its border rows and first column empty, so a rule that runs
// along an edge of the page, or reaches it, is never traced there. A run with edge rules works
// on the page framed with white, where every rule lies inside, and crops the result back.
//
// The frame is a whole number of bytes on every side, so every pixel keeps its place within
// its byte and within its group of eight rows: lines away from the edges are found and erased
// exactly as on the page itself. A page with nothing near its edges needs no frame.
#include <algorithm>
#include <cstring>

#include "rx_internal.h"

static_assert(kRxEdgePad % 8 == 0, "the frame keeps whole bytes");

// Contract: whether `page` holds anything but white within kRxEdgePad pixels of an edge, the
// unused bits and bytes at the end of its rows included. When it does not, no rule reaches an
// edge and the page is cleaned exactly as the framed page would be, so the frame can be left
// out.
bool RxInkNearEdges(const RxBitmap *page) {
    const uint8_t white = page->inkFirst == 1 ? 0xFF : 0x00;
    const int32_t right = std::max(page->width - kRxEdgePad, 0) / 8;
    // Bytes of a row away from the top and bottom edges: the first ones and those from `right`.
    const int32_t head = std::min(kRxEdgePad / 8, right);
    for (int32_t r = 0; r < page->height; ++r) {
        const uint8_t *row = page->bits + size_t(r) * size_t(page->stride);
        const bool edge = r < kRxEdgePad || r >= page->height - kRxEdgePad;
        uint8_t ink = 0;
        for (int32_t b = 0; b < (edge ? page->stride : head); ++b)
            ink |= row[b] ^ white;
        for (int32_t b = edge ? page->stride : right; b < page->stride; ++b)
            ink |= row[b] ^ white;
        if (ink != 0)
            return true;
    }
    return false;
}

// Contract: `padded` is an empty record. On success it holds `source` with kRxEdgePad white
// pixels added on every side, in the same ink sense (`inkFirst`); the unused bits at the end of
// each source row become white too. Returns 1, with `padded` empty, when memory runs out or the
// framed page would be too large.
int RxPadBitmap(const RxBitmap *source, RxBitmap *padded) {
    const int64_t width = int64_t(source->width) + 2 * kRxEdgePad;
    const int64_t height = int64_t(source->height) + 2 * kRxEdgePad;
    if (width > INT32_MAX - 31)
        return 1;
    const int32_t stride = RxStride(int32_t(width));
    if (height * stride > INT32_MAX)
        return 1;
    if (RxCreateBitmap(int32_t(height), int32_t(width), stride, source->inkFirst, padded) != 0) {
        RxDestroyBitmap(padded);
        return 1;
    }
    const uint8_t white = source->inkFirst == 1 ? 0xFF : 0x00;
    if (white != 0) // the block comes zero-filled
        std::memset(padded->bits, white, padded->size);
    const int32_t offset = kRxEdgePad / 8;
    const int32_t usedBytes = (source->width + 7) / 8;
    // Bits of the last used byte beyond the page's width.
    const int32_t spare = usedBytes * 8 - source->width;
    const auto spareMask = static_cast<uint8_t>((1u << spare) - 1);
    for (int32_t r = 0; r < source->height; ++r) {
        const uint8_t *in = source->bits + size_t(r) * size_t(source->stride);
        uint8_t *out = padded->bits + size_t(r + kRxEdgePad) * size_t(stride) + offset;
        if (usedBytes == 0)
            continue;
        std::memcpy(out, in, size_t(usedBytes));
        uint8_t &last = out[usedBytes - 1];
        last = static_cast<uint8_t>((last & ~spareMask) | (white & spareMask));
    }
    return 0;
}

// Contract: `padded` is the result of a framed page (ink = 1), `result` an empty record. Makes
// `result` the width x height page inside the frame, in a new result block. Returns 1 when
// memory runs out.
int RxCropPadding(const RxBitmap *padded, int32_t width, int32_t height, RxBitmap *result) {
    if (RxMakeResultDib(width, height, result) != 0)
        return 1;
    const int32_t stride = result->stride;
    const int32_t offset = kRxEdgePad / 8;
    for (int32_t r = 0; r < height; ++r)
        std::memcpy(result->bits + size_t(r) * size_t(stride),
                    padded->bits + size_t(r + kRxEdgePad) * size_t(padded->stride) + offset,
                    size_t(stride));
    return 0;
}
