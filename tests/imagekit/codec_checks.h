// Checks shared by the codec tests: damaged copies of a file must be refused cleanly.
#ifndef RULOX_TESTS_IMAGEKIT_CODEC_CHECKS_H
#define RULOX_TESTS_IMAGEKIT_CODEC_CHECKS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "codecs.h"
#include "fixtures.h"
#include "imagekit.h"

using Reader = std::function<bool(imagekit::Bytes, CxImage &, KitError &)>;

// Lengths to cut a file of `size` bytes at: the first bytes one by one, then spread over the
// rest, up to `size - keepTail`.
inline std::vector<size_t> CutLengths(size_t size, size_t keepTail = 1) {
    std::vector<size_t> lengths;
    const size_t last = size - keepTail;
    for (size_t n = 0; n <= last && n < 16; ++n)
        lengths.push_back(n);
    for (unsigned part = 1; part < 8; ++part)
        lengths.push_back(std::max<size_t>(16, last * part / 8));
    lengths.push_back(last);
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    return lengths;
}

// Each cut copy (in a buffer of exactly its length, so an overread shows under the sanitizer)
// must be refused with a text and an empty image, as damaged, as not recognised, or as not
// having the page asked for where the cut took it; and no library may print anything.
inline void ExpectCutsRefused(const std::vector<uint8_t> &file, const std::vector<size_t> &lengths,
                              const Reader &read) {
    testing::internal::CaptureStderr();
    for (size_t length : lengths) {
        SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(file.size()));
        const std::vector<uint8_t> cut(file.begin(), file.begin() + ptrdiff_t(length));
        CxImage image;
        KitError error;
        EXPECT_FALSE(read({cut.data(), cut.size()}, image, error));
        EXPECT_FALSE(image.IsValid());
        EXPECT_TRUE(error.code == KitCode::Damaged || error.code == KitCode::Unrecognised ||
                    error.code == KitCode::BadArgument)
            << error.message;
        EXPECT_FALSE(error.message.empty());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a library wrote to stderr";
}

// Every byte position (or a spread of them in a large file) flipped in turn: the reader either
// gives a picture or refuses with a code, a text and an empty image, printing nothing. Returns
// how many were refused.
inline size_t CheckFlips(const std::vector<uint8_t> &file, const Reader &read) {
    testing::internal::CaptureStderr();
    size_t refused = 0;
    const size_t step = std::max<size_t>(1, file.size() / 400);
    for (size_t pos = 0; pos < file.size(); pos += step) {
        SCOPED_TRACE("byte " + std::to_string(pos) + " flipped");
        std::vector<uint8_t> damaged = file;
        damaged[pos] ^= 0xA5;
        CxImage image;
        KitError error;
        if (read({damaged.data(), damaged.size()}, image, error)) {
            EXPECT_TRUE(image.IsValid());
            EXPECT_LE(uint64_t(image.GetWidth()) * image.GetHeight(), kMaxPixels);
        } else {
            ++refused;
            EXPECT_FALSE(image.IsValid());
            EXPECT_TRUE(error.Failed());
            EXPECT_FALSE(error.message.empty());
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a library wrote to stderr";
    return refused;
}

#endif // RULOX_TESTS_IMAGEKIT_CODEC_CHECKS_H
