// The image object: sizes, storage rows, palettes, pixels, transparency, alpha and copies.
#include <gtest/gtest.h>

#include "fixtures.h"

using namespace kittest;

namespace {

TEST(Image, CreateRefusesBadSizesAndDepths) {
    const struct {
        uint32_t width, height;
        unsigned bpp;
        KitCode code;
    } cases[] = {
        {0, 5, 8, KitCode::BadArgument},
        {5, 0, 8, KitCode::BadArgument},
        {1, 1, 0, KitCode::BadArgument},
        {1, 1, 2, KitCode::BadArgument},
        {1, 1, 16, KitCode::BadArgument},
        {1, 1, 32, KitCode::BadArgument},
        {1u << 15, (1u << 13) + 1, 1, KitCode::TooLarge},
        {UINT32_MAX, UINT32_MAX, 24, KitCode::TooLarge},
        {UINT32_MAX, 2, 1, KitCode::TooLarge},
    };
    for (const auto &c : cases) {
        CxImage image;
        EXPECT_FALSE(image.Create(c.width, c.height, c.bpp)) << c.width << "x" << c.height;
        EXPECT_FALSE(image.IsValid());
        EXPECT_EQ(image.GetWidth(), 0u);
        EXPECT_EQ(image.LastError().code, c.code) << image.GetLastError();
    }
}

TEST(Image, CreateLaysOutRowsLikeADib) {
    const struct {
        uint32_t width;
        unsigned bpp;
        uint32_t stride;
    } cases[] = {{1, 1, 4}, {32, 1, 4}, {33, 1, 8}, {8, 4, 4},   {9, 4, 8},
                 {4, 8, 4}, {5, 8, 8},  {1, 24, 4}, {3, 24, 12}, {4, 24, 12}};
    for (const auto &c : cases) {
        CxImage image;
        ASSERT_TRUE(image.Create(c.width, 3, c.bpp));
        EXPECT_EQ(image.GetEffWidth(), c.stride) << c.width << " at " << c.bpp;
        EXPECT_EQ(image.GetBits(1), image.GetBits(0) + c.stride);
        EXPECT_EQ(image.GetBits(3), nullptr);
        EXPECT_EQ(image.GetXDPI(), 96);
        EXPECT_EQ(image.GetTransIndex(), -1);
        EXPECT_FALSE(image.AlphaIsValid());
    }
}

TEST(Image, DefaultPalettes) {
    CxImage mono, four, eight, colour;
    ASSERT_TRUE(mono.Create(1, 1, 1));
    ASSERT_TRUE(four.Create(1, 1, 4));
    ASSERT_TRUE(eight.Create(1, 1, 8));
    ASSERT_TRUE(colour.Create(1, 1, 24));
    EXPECT_EQ(mono.GetNumColors(), 2u);
    EXPECT_EQ(mono.GetPaletteColor(0), (RGBQuad{0, 0, 0, 0}));
    EXPECT_EQ(mono.GetPaletteColor(1), (RGBQuad{255, 255, 255, 0}));
    EXPECT_EQ(four.GetNumColors(), 16u);
    EXPECT_EQ(four.GetPaletteColor(1), (RGBQuad{17, 17, 17, 0}));
    EXPECT_EQ(eight.GetNumColors(), 256u);
    EXPECT_EQ(eight.GetPaletteColor(200), (RGBQuad{200, 200, 200, 0}));
    EXPECT_EQ(colour.GetNumColors(), 0u);
}

// Writing a pixel changes that pixel alone, at every depth and at row ends.
TEST(Image, PixelsAreAddressedOneByOne) {
    for (const unsigned bpp : {1u, 4u, 8u, 24u}) {
        CxImage image;
        ASSERT_TRUE(image.Create(11, 3, bpp));
        const uint8_t top = bpp == 1 ? 1 : bpp == 4 ? 15 : 255;
        for (const uint32_t x : {0u, 1u, 7u, 8u, 10u}) {
            const uint32_t y = x % 3;
            if (bpp == 24)
                image.SetPixelColor(x, y, RGBQuad{1, 2, 3, 0});
            else
                image.SetPixelIndex(x, y, top);
            const uint64_t after = Checksum(image);
            for (uint32_t yy = 0; yy < 3; ++yy)
                for (uint32_t xx = 0; xx < 11; ++xx) {
                    const bool set = (xx == 0 || xx == 1 || xx == 7 || xx == 8 || xx == 10) &&
                                     yy == xx % 3 && xx <= x;
                    const RGBQuad c = image.GetPixelColor(xx, yy);
                    if (bpp == 24)
                        EXPECT_EQ(c, set ? (RGBQuad{1, 2, 3, 0}) : RGBQuad{}) << xx << "," << yy;
                    else
                        EXPECT_EQ(image.GetPixelIndex(xx, yy), set ? top : 0) << xx << "," << yy;
                }
            // Out of range is ignored and reads as 0.
            image.SetPixelIndex(11, 0, 1);
            image.SetPixelColor(0, 3, RGBQuad{9, 9, 9, 0});
            EXPECT_EQ(Checksum(image), after);
            EXPECT_EQ(image.GetPixelIndex(11, 0), 0);
        }
    }
}

TEST(Image, PaletteEditsStayInRange) {
    CxImage image;
    ASSERT_TRUE(image.Create(2, 2, 1));
    image.SetPalette({RGBQuad{1, 2, 3, 4}, RGBQuad{5, 6, 7, 8}, RGBQuad{9, 9, 9, 9}});
    EXPECT_EQ(image.GetNumColors(), 2u);
    EXPECT_EQ(image.GetPaletteColor(1), (RGBQuad{5, 6, 7, 8}));
    image.SetPaletteColor(2, RGBQuad{1, 1, 1, 1});
    EXPECT_EQ(image.GetPaletteColor(2), RGBQuad{});
    image.SetPixelIndex(1, 1, 1);
    EXPECT_EQ(image.GetPixelColor(1, 1), (RGBQuad{5, 6, 7, 8}));
}

TEST(Image, TransparencyAndResolution) {
    CxImage image;
    ASSERT_TRUE(image.Create(2, 2, 4));
    image.SetTransIndex(15);
    EXPECT_EQ(image.GetTransIndex(), 15);
    image.SetTransIndex(16);
    EXPECT_EQ(image.GetTransIndex(), -1);
    image.SetTransColor(RGBQuad{1, 2, 3, 0});
    EXPECT_EQ(image.GetTransColor(), (RGBQuad{1, 2, 3, 0}));
    image.SetXDPI(300);
    image.SetYDPI(-5);
    EXPECT_EQ(image.GetXDPI(), 300);
    EXPECT_EQ(image.GetYDPI(), 96);
}

TEST(Image, AlphaPlane) {
    CxImage image;
    ASSERT_TRUE(image.Create(3, 2, 24));
    EXPECT_EQ(image.AlphaGet(0, 0), 255); // no plane: opaque
    image.AlphaCreate();
    ASSERT_TRUE(image.AlphaIsValid());
    EXPECT_EQ(image.AlphaGet(2, 1), 255);
    image.AlphaSet(2, 1, 7);
    image.AlphaSet(3, 1, 9); // outside: ignored
    EXPECT_EQ(image.AlphaGet(2, 1), 7);
    EXPECT_EQ(image.AlphaGet(1, 1), 255);
    image.AlphaDelete();
    EXPECT_FALSE(image.AlphaIsValid());
}

// Stripping blends each pixel over the transparent colour by its alpha.
TEST(Image, AlphaStripBlendsAgainstTheTransparentColour) {
    const struct {
        unsigned bpp;
        uint8_t alpha;
        RGBQuad expected;
    } cases[] = {
        {24, 255, {0, 0, 200, 0}},  {24, 0, {255, 0, 10, 0}}, {24, 128, {127, 0, 105, 0}},
        {8, 128, {127, 0, 105, 0}}, {1, 0, {255, 0, 10, 0}},
    };
    for (const auto &c : cases) {
        CxImage image;
        ASSERT_TRUE(image.Create(2, 1, c.bpp));
        if (c.bpp == 24) {
            image.SetPixelColor(0, 0, RGBQuad{0, 0, 200, 0});
        } else {
            image.SetPaletteColor(1, RGBQuad{0, 0, 200, 0});
            image.SetPixelIndex(0, 0, 1);
        }
        image.SetTransColor(RGBQuad{255, 0, 10, 0}); // blue 255, red 10
        image.AlphaCreate();
        image.AlphaSet(0, 0, c.alpha);
        const RGBQuad opaque = image.GetPixelColor(1, 0);
        image.AlphaStrip();
        EXPECT_FALSE(image.AlphaIsValid());
        EXPECT_EQ(image.GetPixelColor(0, 0), c.expected) << c.bpp << " alpha " << int(c.alpha);
        EXPECT_EQ(image.GetPixelColor(1, 0), opaque);
        EXPECT_EQ(image.GetBpp(), c.alpha == 255 ? c.bpp : 24u);
    }
}

TEST(Image, AResolutionIsWrittenOnlyWhenKnown) {
    struct Case {
        int format;
        long xdpi, ydpi;   // set before writing; 0 leaves it unknown
        long backX, backY; // read back
        bool known;
    } cases[] = {
        {FORMAT_TIF, 0, 0, 96, 96, false},      {FORMAT_PNG, 0, 0, 96, 96, false},
        {FORMAT_TIF, 300, 150, 300, 150, true}, {FORMAT_PNG, 300, 150, 300, 150, true},
        {FORMAT_TIF, 200, 0, 200, 96, true},    {FORMAT_PNG, 0, 72, 96, 72, true},
        {FORMAT_BMP, 0, 0, 96, 96, true}, // the header always holds one
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " at " + std::to_string(c.xdpi) + " x " +
                     std::to_string(c.ydpi));
        CxImage image = MonoPicture(9, 3);
        EXPECT_FALSE(image.HasResolution());
        image.SetXDPI(c.xdpi);
        image.SetYDPI(c.ydpi);
        std::vector<uint8_t> file;
        ASSERT_TRUE(image.Encode(file, c.format)) << image.GetLastError();
        CxImage back;
        ASSERT_TRUE(back.Decode(file.data(), file.size(), c.format)) << back.GetLastError();
        EXPECT_EQ(back.HasResolution(), c.known);
        EXPECT_EQ(back.GetXDPI(), c.backX);
        EXPECT_EQ(back.GetYDPI(), c.backY);
        CxImage copy = MonoPicture(9, 3);
        copy.SetXDPI(600);
        copy.CopyResolution(back);
        EXPECT_EQ(copy.HasResolution(), c.known);
        EXPECT_EQ(copy.GetXDPI(), c.backX);
    }
}

TEST(Image, CopyTakesPixelsPaletteResolutionAndAlpha) {
    CxImage source = PalettePicture(9, 4, 8);
    source.SetXDPI(150);
    source.SetTransIndex(3);
    source.AlphaCreate();
    source.AlphaSet(1, 1, 0);
    CxImage copy;
    ASSERT_TRUE(copy.Copy(source, true, true, true));
    EXPECT_EQ(Checksum(copy), Checksum(source));
    EXPECT_EQ(copy.GetXDPI(), 150);
    EXPECT_EQ(copy.GetTransIndex(), 3);
    EXPECT_EQ(copy.GetBpp(), 8u);

    CxImage noAlpha;
    ASSERT_TRUE(noAlpha.Copy(source, true, true, false));
    EXPECT_FALSE(noAlpha.AlphaIsValid());
    CxImage blank;
    ASSERT_TRUE(blank.Copy(source, false, true, true));
    EXPECT_EQ(blank.GetPixelIndex(1, 0), 0);
    EXPECT_EQ(blank.GetPaletteColor(5), source.GetPaletteColor(5));

    CxImage empty;
    EXPECT_FALSE(copy.Copy(empty));
    EXPECT_FALSE(copy.IsValid());
    EXPECT_EQ(copy.LastError().code, KitCode::BadArgument) << copy.GetLastError();
}

TEST(Image, DestroyEmptiesTheImage) {
    CxImage image = ColourPicture(4, 4, true);
    image.Destroy();
    EXPECT_FALSE(image.IsValid());
    EXPECT_FALSE(image.AlphaIsValid());
    EXPECT_EQ(image.GetHeight(), 0u);
    EXPECT_EQ(image.GetBits(0), nullptr);
    EXPECT_EQ(image.GetNumColors(), 0u);
}

} // namespace
