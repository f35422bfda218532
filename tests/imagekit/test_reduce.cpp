// Reduction to one bit per pixel (and to a given palette): nearest entry, no dithering.
#include <gtest/gtest.h>

#include <iterator>

#include "fixtures.h"

using namespace kittest;

namespace {

const RGBQuad kBlack{0, 0, 0, 0};
const RGBQuad kWhite{255, 255, 255, 0};

RGBQuad Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return RGBQuad{b, g, r, 0};
}

// White exactly when red + green + blue >= 383.
TEST(Reduce, OneBitRule) {
    const struct {
        RGBQuad colour;
        bool white;
    } cases[] = {
        {Rgb(200, 100, 83), true},  {Rgb(200, 100, 82), false}, {Rgb(127, 127, 127), false},
        {Rgb(128, 128, 128), true}, {Rgb(0, 0, 0), false},      {Rgb(255, 255, 255), true},
        {Rgb(255, 128, 0), true},   {Rgb(255, 127, 0), false},  {Rgb(0, 0, 255), false},
        {Rgb(128, 0, 255), true},
    };
    CxImage image;
    ASSERT_TRUE(image.Create(std::size(cases), 2, 24));
    for (uint32_t x = 0; x < std::size(cases); ++x) {
        image.SetPixelColor(x, 0, cases[x].colour);
        image.SetPixelColor(x, 1, cases[x].colour);
    }
    ASSERT_TRUE(image.DecreaseBpp(1, false)) << image.GetLastError();
    ASSERT_EQ(image.GetBpp(), 1u);
    ASSERT_EQ(image.GetNumColors(), 2u);
    EXPECT_EQ(image.GetPaletteColor(0), kBlack);
    EXPECT_EQ(image.GetPaletteColor(1), kWhite);
    for (uint32_t x = 0; x < std::size(cases); ++x) {
        EXPECT_EQ(image.GetPixelIndex(x, 0), cases[x].white ? 1 : 0) << "case " << x;
        EXPECT_EQ(image.GetPixelIndex(x, 1), cases[x].white ? 1 : 0) << "case " << x;
    }
}

// A palette image: every pixel follows the colour of its entry.
TEST(Reduce, PaletteImageFollowsItsEntries) {
    for (const unsigned bpp : {4u, 8u}) {
        CxImage image = PalettePicture(37, 5, bpp);
        const CxImage source = image;
        ASSERT_TRUE(image.DecreaseBpp(1, false));
        for (uint32_t y = 0; y < 5; ++y)
            for (uint32_t x = 0; x < 37; ++x) {
                const RGBQuad c = source.GetPixelColor(x, y);
                const bool white = c.red + c.green + c.blue >= 383;
                EXPECT_EQ(image.GetPixelColor(x, y), white ? kWhite : kBlack) << x << "," << y;
            }
    }
}

TEST(Reduce, KeepsSizeResolutionAndAlpha) {
    CxImage image = ColourPicture(13, 7, true);
    image.SetXDPI(300);
    image.SetYDPI(200);
    const CxImage source = image;
    ASSERT_TRUE(image.DecreaseBpp(1, false));
    EXPECT_EQ(image.GetWidth(), 13u);
    EXPECT_EQ(image.GetHeight(), 7u);
    EXPECT_EQ(image.GetEffWidth(), 4u);
    EXPECT_EQ(image.GetXDPI(), 300);
    EXPECT_EQ(image.GetYDPI(), 200);
    ASSERT_TRUE(image.AlphaIsValid());
    for (uint32_t y = 0; y < 7; ++y)
        for (uint32_t x = 0; x < 13; ++x)
            EXPECT_EQ(image.AlphaGet(x, y), source.AlphaGet(x, y));
}

// A given palette: the entry at the smallest squared distance, the lower one on a tie.
TEST(Reduce, GivenPaletteNearestEntryLowerWinsTies) {
    const RGBQuad palette[] = {Rgb(100, 100, 100), Rgb(0, 0, 0), Rgb(0, 0, 200), Rgb(0, 0, 200)};
    const struct {
        RGBQuad colour;
        uint8_t index;
    } cases[] = {
        {Rgb(50, 50, 50), 0},                      // equally far from entries 0 and 1
        {Rgb(49, 50, 50), 1}, {Rgb(0, 0, 200), 2}, // exact match, duplicate entry 3 loses
        {Rgb(0, 0, 150), 2},  {Rgb(200, 200, 200), 0},
    };
    for (const unsigned bpp : {1u, 4u}) {
        const unsigned colours = bpp == 1 ? 2 : 4;
        CxImage image;
        ASSERT_TRUE(image.Create(std::size(cases), 1, 24));
        for (uint32_t x = 0; x < std::size(cases); ++x)
            image.SetPixelColor(x, 0, cases[x].colour);
        ASSERT_TRUE(image.DecreaseBpp(bpp, false, palette, colours)) << image.GetLastError();
        EXPECT_EQ(image.GetBpp(), bpp);
        EXPECT_EQ(image.GetPaletteColor(0), palette[0]);
        for (uint32_t x = 0; x < std::size(cases); ++x) {
            uint8_t expected = cases[x].index;
            if (bpp == 1 && expected >= 2) // only grey and black to choose from: grey is nearer
                expected = 0;
            EXPECT_EQ(image.GetPixelIndex(x, 0), expected) << "case " << x << " at " << bpp;
        }
    }
}

TEST(Reduce, RefusesWhatItCannotDo) {
    const RGBQuad two[] = {kBlack, kWhite};
    const struct {
        const char *name;
        unsigned sourceBpp;
        unsigned bpp;
        bool diffusion;
        const RGBQuad *palette;
        unsigned colours;
    } cases[] = {
        {"same depth", 1, 1, false, nullptr, 0},
        {"deeper", 8, 24, false, nullptr, 0},
        {"odd depth", 24, 2, false, nullptr, 0},
        {"error diffusion", 24, 1, true, nullptr, 0},
        {"8 bits without palette", 24, 8, false, nullptr, 0},
        {"palette too long", 24, 1, false, two, 3},
        {"empty palette", 24, 1, false, two, 0},
    };
    for (const auto &c : cases) {
        CxImage image;
        ASSERT_TRUE(image.Create(3, 3, c.sourceBpp));
        const uint64_t before = Checksum(image);
        EXPECT_FALSE(image.DecreaseBpp(c.bpp, c.diffusion, c.palette, c.colours)) << c.name;
        EXPECT_STRNE(image.GetLastError(), "") << c.name;
        EXPECT_EQ(image.GetBpp(), c.sourceBpp) << c.name;
        EXPECT_EQ(Checksum(image), before) << c.name;
    }
    CxImage empty;
    EXPECT_FALSE(empty.DecreaseBpp(1, false));
    EXPECT_STRNE(empty.GetLastError(), "");
}

} // namespace
