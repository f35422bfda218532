// Helpers for the image kit tests: byte builders, reference pictures and a digest of what a
// picture shows.
#ifndef RULOX_TESTS_IMAGEKIT_FIXTURES_H
#define RULOX_TESTS_IMAGEKIT_FIXTURES_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "imagekit.h"

namespace kittest {

using ByteVec = std::vector<uint8_t>;

// Appends fields in either byte order.
struct Out {
    ByteVec b;
    Out &u8(unsigned v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    Out &le16(unsigned v) { return u8(v).u8(v >> 8); }
    Out &le32(uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
    Out &be16(unsigned v) { return u8(v >> 8).u8(v); }
    Out &be32(uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
    Out &text(const std::string &s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Out &bytes(const ByteVec &v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
};

// Digest of what a picture shows: size, then every pixel's colour and alpha, bottom row first.
// Storage depth, pad bits and palette order do not enter it.
inline uint64_t Checksum(const CxImage &image) {
    uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](uint64_t v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    mix(image.GetWidth());
    mix(image.GetHeight());
    for (uint32_t y = 0; y < image.GetHeight(); ++y) {
        for (uint32_t x = 0; x < image.GetWidth(); ++x) {
            const RGBQuad c = image.GetPixelColor(x, y);
            mix(uint64_t(c.red) << 24 | uint64_t(c.green) << 16 | uint64_t(c.blue) << 8 |
                image.AlphaGet(x, y));
        }
    }
    return h;
}

// A palette picture with runs and single pixels, index 128 at the bottom-left corner.
inline uint8_t PatternIndex(uint32_t x, uint32_t y, unsigned colours) {
    const uint32_t base = x < 5 ? x * 7 + y : x / 4 + y;
    return uint8_t((base + 128) % colours);
}

inline CxImage PalettePicture(uint32_t w, uint32_t h, unsigned bpp) {
    CxImage image;
    image.Create(w, h, bpp);
    for (unsigned i = 0; i < image.GetNumColors(); ++i)
        image.SetPaletteColor(i, RGBQuad{uint8_t(i * 13), uint8_t(i * 91 + 7), uint8_t(i * 37), 0});
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            image.SetPixelIndex(x, y, PatternIndex(x, y, image.GetNumColors()));
    return image;
}

// An 8-bit grey picture whose levels all come from `level(index)`.
inline CxImage GreyPicture(
    uint32_t w, uint32_t h,
    const std::function<uint8_t(uint8_t)> &level = [](uint8_t v) { return v; }) {
    CxImage image = PalettePicture(w, h, 8);
    for (unsigned i = 0; i < 256; ++i) {
        const uint8_t g = level(uint8_t(i));
        image.SetPaletteColor(i, RGBQuad{g, g, g, 0});
    }
    return image;
}

// A one-bit picture, black (entry 0) and white (entry 1).
inline CxImage MonoPicture(uint32_t w, uint32_t h) {
    CxImage image;
    image.Create(w, h, 1);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            image.SetPixelIndex(x, y, (x * 7 + y * 3) % 5 < 2 ? 1 : 0);
    return image;
}

// A 24-bit picture, each channel passed through `quantise`; with an alpha plane on request.
inline CxImage ColourPicture(
    uint32_t w, uint32_t h, bool alpha = false,
    const std::function<uint8_t(uint8_t, int)> &quantise = [](uint8_t v, int) { return v; }) {
    CxImage image;
    image.Create(w, h, 24);
    if (alpha)
        image.AlphaCreate();
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const auto r = uint8_t(x * 29 + y * 7), g = uint8_t(x * 3 + y * 41),
                       b = uint8_t(x * x + y);
            image.SetPixelColor(x, y, RGBQuad{quantise(b, 2), quantise(g, 1), quantise(r, 0), 0});
            image.AlphaSet(x, y, uint8_t(x * 40 + y * 20 + 1));
        }
    }
    return image;
}

// Sets the memory budget for one scope and puts the previous one back.
class BudgetScope {
public:
    explicit BudgetScope(uint64_t bytes) : saved_(GetMemoryBudget()) { SetMemoryBudget(bytes); }
    ~BudgetScope() { SetMemoryBudget(saved_); }
    BudgetScope(const BudgetScope &) = delete;
    BudgetScope &operator=(const BudgetScope &) = delete;

private:
    uint64_t saved_;
};

// A folder of its own for each test, removed after it.
class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("imagekit_" + std::to_string(::getpid()) + "_" + test->test_suite_name() + "_" +
                test->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Path(const std::string &name) const { return (dir_ / name).string(); }
    // Writes `bytes` as the file `name` of the folder; returns its path.
    std::string Write(const std::string &name, const ByteVec &bytes) const {
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        return Path(name);
    }

    std::filesystem::path dir_;
};

// The text a reader gives for a picture above the budget starts with this.
inline std::string OverBudget(const std::string &reader) {
    return reader + ": the picture needs ";
}

} // namespace kittest

#endif // RULOX_TESTS_IMAGEKIT_FIXTURES_H
