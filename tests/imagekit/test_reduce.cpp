// Reduction to one bit per pixel (and to a given palette): nearest entry, no dithering.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "codecs.h"
#include "fixtures.h"

using namespace kittest;

namespace {

const RGBQuad kBlack{0, 0, 0, 0};
const RGBQuad kWhite{255, 255, 255, 0};

// RGBQuad holds blue first, so the arguments are turned round here: Rgb(200, 100, 83) is stored as
// {83, 100, 200, 0}.
RGBQuad Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return RGBQuad{b, g, r, 0};
}

// White exactly when red + green + blue >= 383.
TEST(Reduce, OneBitRule) {
    // The limit follows from the nearest distance: white is nearer than black when the sum of the
    // channels is above 3 * 255 / 2 = 382.5. The cases reach 382 and 383 with different mixes of
    // channels, so a weighted grey level would fail here: Rgb(128, 0, 255) is dark by weight but
    // has to turn white.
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
    // Ten pixels at one bit take a full byte and two bits of the next. The second row repeats the
    // first, so a wrong step from row to row shows up too.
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
        // DecreaseBpp changes the image in place, so the colours to judge by have to be copied
        // before the call.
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
    // 13 pixels at one bit need two bytes, and rows are rounded up to four; the 24-bit row before
    // took 40.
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
    // Rgb(50, 50, 50) is 3 * 50 * 50 = 7500 away from both entry 0 and entry 1. One step less red
    // makes it 7601 against 7401, and entry 1 wins.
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
        // One bit can address two entries, so the same array is passed with its length cut to grey
        // and black.
        const unsigned colours = bpp == 1 ? 2 : 4;
        CxImage image;
        ASSERT_TRUE(image.Create(std::size(cases), 1, 24));
        for (uint32_t x = 0; x < std::size(cases); ++x)
            image.SetPixelColor(x, 0, cases[x].colour);
        ASSERT_TRUE(image.DecreaseBpp(bpp, false, palette, colours)) << image.GetLastError();
        EXPECT_EQ(image.GetBpp(), bpp);
        EXPECT_EQ(image.GetPaletteColor(0), palette[0]);
        for (uint32_t x = 0; x < std::size(cases); ++x) {
            // With two entries Rgb(0, 0, 200) is 30000 from grey and 40000 from black. Rgb(0, 0,
            // 150) is 22500 from both, and there the tie rule gives entry 0.
            uint8_t expected = cases[x].index;
            if (bpp == 1 && expected >= 2) // only grey and black to choose from: grey is nearer
                expected = 0;
            EXPECT_EQ(image.GetPixelIndex(x, 0), expected) << "case " << x << " at " << bpp;
        }
    }
}

// The entry a pixel takes, decided pixel by pixel as the reduction is defined: the smallest
// squared distance, the lower entry on a tie.
uint8_t NearestEntry(const std::vector<RGBQuad> &palette, RGBQuad c) {
    // A negative value means that no entry has been measured yet, since a squared distance can't
    // be below zero. An empty palette would give index 0, and the index type limits the palette to
    // 256 entries.
    long best = -1;
    uint8_t index = 0;
    for (size_t i = 0; i < palette.size(); ++i) {
        const long dr = long(c.red) - palette[i].red;
        const long dg = long(c.green) - palette[i].green;
        const long db = long(c.blue) - palette[i].blue;
        // The strict comparison keeps the earlier entry when a later one is equally far, which is
        // the tie rule under test.
        if (best < 0 || dr * dr + dg * dg + db * db < best) {
            best = dr * dr + dg * dg + db * db;
            index = uint8_t(i);
        }
    }
    return index;
}

// Every source depth to every smaller one, with the default two entries and with given
// palettes, over widths that end inside a byte: each pixel as the pixel-by-pixel rule gives it.
TEST(Reduce, RowsGiveWhatEachPixelDecides) {
    // The products stay within a byte up to i = 15, which gives red 255, green 60 and blue 225.
    std::vector<RGBQuad> greys(16);
    for (unsigned i = 0; i < 16; ++i)
        greys[i] = Rgb(uint8_t(i * 17), uint8_t(255 - i * 13), uint8_t(i * i));
    // Red and green wrap round past 255, so neighbouring entries are far apart in colour. Blue
    // falls from 255 to 56 without repeating, which keeps all 200 entries distinct.
    std::vector<RGBQuad> many(200);
    for (unsigned i = 0; i < 200; ++i)
        many[i] = Rgb(uint8_t(i * 7), uint8_t(i * 31), uint8_t(255 - i));
    // With white at index 0 the result is wrong if the reduction takes a set bit to mean white
    // instead of looking at the palette.
    const std::vector<RGBQuad> whiteFirst = {kWhite, kBlack};
    const struct {
        const char *name;
        CxImage source;
        unsigned bpp;
        const std::vector<RGBQuad> *palette;
    } cases[] = {
        {"4 to 1 white first", PalettePicture(45, 3, 4), 1, &whiteFirst},
        {"4 to 1", PalettePicture(37, 5, 4), 1, nullptr},
        {"8 to 1", PalettePicture(41, 5, 8), 1, nullptr},
        {"8 to 4", PalettePicture(41, 5, 8), 4, &greys},
        {"24 to 1", ColourPicture(43, 9), 1, nullptr},
        {"24 to 1 white first", ColourPicture(43, 9), 1, &whiteFirst},
        {"24 to 4", ColourPicture(43, 9), 4, &greys},
        {"24 to 8", ColourPicture(43, 9), 8, &many},
        {"24 runs to 8",
         ColourPicture(43, 9, false, [](uint8_t v, int) { return uint8_t(v & 0xC0); }), 8, &many},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CxImage image = c.source;
        // Without a palette the expected entries have to stand in the order DecreaseBpp creates
        // them, black at 0 and white at 1, because indices are compared below and not colours.
        const std::vector<RGBQuad> target =
            c.palette != nullptr ? *c.palette : std::vector<RGBQuad>{kBlack, kWhite};
        ASSERT_TRUE(c.palette != nullptr ? image.DecreaseBpp(c.bpp, false, c.palette->data(),
                                                             unsigned(c.palette->size()))
                                         : image.DecreaseBpp(c.bpp, false))
            << image.GetLastError();
        ASSERT_EQ(image.GetBpp(), c.bpp);
        // Mismatches are counted and checked once per case, so a broken row routine gives one
        // failure and not hundreds.
        size_t wrong = 0;
        for (uint32_t y = 0; y < image.GetHeight(); ++y)
            for (uint32_t x = 0; x < image.GetWidth(); ++x)
                wrong +=
                    image.GetPixelIndex(x, y) != NearestEntry(target, c.source.GetPixelColor(x, y));
        EXPECT_EQ(wrong, 0u);
        // The bits after the last pixel of a row stay clear.
        std::vector<uint8_t> clean(image.GetEffWidth());
        // 45 pixels at one bit leave 19 of the 64 bits in a row unused. GetPixelIndex can't see
        // those, so the raw row is compared with the copy that CopyRowClean makes.
        for (uint32_t y = 0; y < image.GetHeight(); ++y) {
            imagekit::CopyRowClean(image, y, clean.data());
            EXPECT_TRUE(std::equal(clean.begin(), clean.end(), image.GetBits(y))) << "row " << y;
        }
    }
}

TEST(Reduce, RefusesWhatItCannotDo) {
    const RGBQuad two[] = {kBlack, kWhite};
    // In the case with three colours the array holds two, so the count has to be refused before
    // the entries are read.
    const struct {
        const char *name;
        unsigned sourceBpp;
        unsigned bpp;
        bool diffusion;
        const RGBQuad *palette;
        unsigned colours;
        KitCode code;
    } cases[] = {
        {"same depth", 1, 1, false, nullptr, 0, KitCode::BadArgument},
        {"deeper", 8, 24, false, nullptr, 0, KitCode::BadArgument},
        {"odd depth", 24, 2, false, nullptr, 0, KitCode::BadArgument},
        {"error diffusion", 24, 1, true, nullptr, 0, KitCode::Unsupported},
        {"8 bits without palette", 24, 8, false, nullptr, 0, KitCode::BadArgument},
        {"palette too long", 24, 1, false, two, 3, KitCode::BadArgument},
        {"empty palette", 24, 1, false, two, 0, KitCode::BadArgument},
    };
    for (const auto &c : cases) {
        CxImage image;
        ASSERT_TRUE(image.Create(3, 3, c.sourceBpp));
        // Taken before the call to prove that a refusal leaves the pixels as they were, not half
        // converted.
        const uint64_t before = Checksum(image);
        EXPECT_FALSE(image.DecreaseBpp(c.bpp, c.diffusion, c.palette, c.colours)) << c.name;
        EXPECT_EQ(image.LastError().code, c.code) << c.name << ": " << image.GetLastError();
        EXPECT_EQ(image.GetBpp(), c.sourceBpp) << c.name;
        EXPECT_EQ(Checksum(image), before) << c.name;
    }
    // An image on which Create was never called has no pixels to reduce and has to report an error
    // as well.
    CxImage empty;
    EXPECT_FALSE(empty.DecreaseBpp(1, false));
    EXPECT_EQ(empty.LastError().code, KitCode::BadArgument) << empty.GetLastError();
}

} // namespace
