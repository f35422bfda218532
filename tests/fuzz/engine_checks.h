// What the engine targets check around one RX_Run: the result code, the result block's
// presence and layout, and that the caller's block comes back unchanged and unlocked.
#ifndef RULOX_TESTS_FUZZ_ENGINE_CHECKS_H
#define RULOX_TESTS_FUZZ_ENGINE_CHECKS_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "rulox.h"

inline uint32_t Le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A new movable global block holding `bytes`.
inline HGLOBAL BlockOf(const std::vector<uint8_t> &bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    FUZZ_CHECK(block != nullptr);
    if (!bytes.empty()) {
        void *p = GlobalLock(block);
        FUZZ_CHECK(p != nullptr);
        std::memcpy(p, bytes.data(), bytes.size());
        GlobalUnlock(block);
    }
    return block;
}

// The bytes of a block, or none when it cannot be locked.
inline std::vector<uint8_t> BytesOf(HGLOBAL block) {
    const SIZE_T size = GlobalSize(block);
    if (size == 0)
        return {};
    const auto *p = static_cast<const uint8_t *>(GlobalLock(block));
    FUZZ_CHECK(p != nullptr);
    std::vector<uint8_t> bytes(p, p + size);
    GlobalUnlock(block);
    return bytes;
}

// The page's width and height from a DIB header, as the engine reads them.
inline uint32_t DibWidth(const std::vector<uint8_t> &dib) {
    return uint32_t(std::abs(int64_t(int32_t(Le32(&dib[4])))));
}
inline uint32_t DibHeight(const std::vector<uint8_t> &dib) {
    return uint32_t(std::abs(int64_t(int32_t(Le32(&dib[8])))));
}

// A valid one-bit DIB of `page` (`width` x `height`, ink as 1, bottom row first, rows padded
// to 32 bits), its rows stored top-down or bottom-up and its palette black-first or white-first.
inline std::vector<uint8_t> DibOfPage(const std::vector<uint8_t> &page, uint32_t width,
                                      uint32_t height, bool topDown, bool inkFirst) {
    const uint64_t stride = (uint64_t(width) + 31) / 32 * 4;
    std::vector<uint8_t> dib(48 + page.size(), 0);
    const int32_t heightField = topDown ? -int32_t(height) : int32_t(height);
    const uint32_t header[] = {
        40, width, uint32_t(heightField), 1 | 1 << 16, 0, uint32_t(page.size()), 2835, 2835, 2, 2};
    std::memcpy(dib.data(), header, sizeof header);
    uint8_t *black = &dib[inkFirst ? 40 : 44], *white = &dib[inkFirst ? 44 : 40];
    black[0] = black[1] = black[2] = 0;
    white[0] = white[1] = white[2] = 255;
    for (uint32_t r = 0; r < height; ++r) {
        const uint32_t stored = topDown ? height - 1 - r : r;
        for (uint64_t i = 0; i < stride; ++i) {
            const uint8_t ink = page[r * stride + i];
            dib[48 + stored * stride + i] = inkFirst ? uint8_t(~ink) : ink;
        }
    }
    return dib;
}

// The list of removed lines after a run with options: every line of a direction that was
// asked for, its ends inside the page, left to right (horizontal) or top to bottom (vertical).
inline void CheckRemovedLines(RxContext *context, const std::vector<uint8_t> &input, int directions,
                              int code) {
    int count = -1;
    const RxLineInfo *lines = RX_GetRemovedLines(context, &count);
    FUZZ_CHECK(count >= 0 && (lines != nullptr) == (count > 0));
    FUZZ_CHECK(code == RX_OK || count == 0);
    for (int i = 0; i < count; ++i) {
        const RxLineInfo &line = lines[i];
        FUZZ_CHECK((line.direction == RX_HORIZONTAL || line.direction == RX_VERTICAL) &&
                   (line.direction & directions) != 0);
        const int64_t width = DibWidth(input), height = DibHeight(input);
        FUZZ_CHECK(line.x1 >= 0 && line.x2 < width && line.y1 >= 0 && line.y2 < height);
        FUZZ_CHECK(line.direction == RX_HORIZONTAL ? line.x1 <= line.x2 : line.y1 <= line.y2);
        FUZZ_CHECK(line.thickness >= 1 && (line.joined == 0 || line.joined == 1));
    }
}

// Runs the engine on `input` (a packed DIB, or anything) and checks what every run promises;
// through RX_RunWithOptions when `options` is given. Returns the result DIB's bytes, empty
// when the run gave none.
inline std::vector<uint8_t> RunChecked(const std::vector<uint8_t> &input, int directions, int &code,
                                       const RxOptions *options = nullptr) {
    HGLOBAL in = BlockOf(input);
    RxContext *context = RX_Init();
    FUZZ_CHECK(context != nullptr);
    code = options == nullptr ? RX_Run(context, in, directions)
                              : RX_RunWithOptions(context, in, directions, options);
    FUZZ_CHECK(code == RX_OK || code == RX_ERR_NO_MEMORY || code == RX_ERR_BAD_PAGE);
    FUZZ_CHECK(GlobalFlags(in) == 0);
    FUZZ_CHECK(BytesOf(in) == input);
    HGLOBAL out = RX_GetRemoveLinesImage(context);
    FUZZ_CHECK((out != nullptr) == (code == RX_OK));
    FUZZ_CHECK(RX_GetRemoveLinesImage(context) == out);
    if (options != nullptr)
        CheckRemovedLines(context, input, directions, code);
    RX_Done(context);
    FUZZ_CHECK(GlobalFree(in) == nullptr);
    if (out == nullptr)
        return {};
    FUZZ_CHECK(GlobalFlags(out) == 0);
    std::vector<uint8_t> result = BytesOf(out);
    FUZZ_CHECK(TV_DestroyRemoveLinesImage(out) == nullptr);

    // The result has the input's size, bottom-up, white then black.
    FUZZ_CHECK(input.size() >= 48);
    const uint32_t width = DibWidth(input), height = DibHeight(input);
    const uint64_t stride = (uint64_t(width) + 31) / 32 * 4;
    FUZZ_CHECK(result.size() == 48 + stride * height);
    const uint32_t header[] = {40, width, height};
    for (int i = 0; i < 3; ++i)
        FUZZ_CHECK(Le32(&result[4 * i]) == header[i]);
    const uint8_t planesAndDepth[] = {1, 0, 1, 0, 0, 0, 0, 0};
    FUZZ_CHECK(std::memcmp(&result[12], planesAndDepth, sizeof planesAndDepth) == 0);
    FUZZ_CHECK(Le32(&result[20]) == stride * height);
    const uint32_t tail[] = {0, 0, 2, 2, 0x00FFFFFFu, 0};
    for (int i = 0; i < 6; ++i)
        FUZZ_CHECK(Le32(&result[24 + 4 * i]) == tail[i]);
    return result;
}

#endif // RULOX_TESTS_FUZZ_ENGINE_CHECKS_H
