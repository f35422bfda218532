// TIFF: pages of every supported layout written with libtiff and read through the kit, the
// kit's writer (single and multi-page), the shared scanned pages, and damaged files.
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

#include "codec_checks.h"

namespace {

using kittest::Checksum;

// 37 is a multiple of neither 8 nor 16, so one-bit rows end inside a byte and the last tile column
// is only partly covered. In tiles of 16 the page takes three columns (48 pixels) and one row of
// tiles, of which 9 rows are real. In strips of 4 rows it takes 4 + 4 + 1.
constexpr uint32_t kWidth = 37;
constexpr uint32_t kHeight = 9;

// Returns an empty vector when the file cannot be opened, so a missing file shows up in the
// caller's next check and not here.
std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The same name gives the same path, so each user removes its file once it has been read back.
std::string TempPath(const std::string &name) {
    return testing::TempDir() + "rulox_k2_" + name + ".tif";
}

// The tables fill this by position, so the order of the fields matters. `tiled` and `separate` are
// not combined: the tile branch of MakeTiff writes interleaved samples and does not look at
// `separate`.
struct TiffCase {
    const char *name;
    uint16_t compression;
    uint16_t photometric;
    uint16_t bps;
    uint16_t spp;
    bool tiled;
    bool separate;
    unsigned bpp; // expected storage depth
};

// Sample c of pixel (x, y) at `bps` bits; 16-bit samples are an 8-bit level times 257.
unsigned Level(uint32_t x, uint32_t y, unsigned c, unsigned bps) {
    // The sum wraps to the sample's range. At x 3, y 2, c 1 it is 15 + 22 + 3 + 1 = 41, which
    // stays 41 at 8 or 16 bits, becomes 9 at 4 bits and 1 at 1 bit.
    const unsigned levels = bps >= 8 ? 256 : 1u << bps;
    return (x * 5 + y * 11 + c * 3 + x * y / 4) % levels; // no symmetry of the page keeps it
}

// The initialiser order is blue, green, red, and each value wraps at 256. Index 10 gives blue 170,
// green 165 and red 403 - 256 = 147. MakeTiff writes the colour map from this function and
// ExpectedColour reads it back, so both sides stay in step.
RGBQuad MapColour(unsigned i) {
    return RGBQuad{uint8_t(i * 17), uint8_t(255 - i * 9), uint8_t(i * 40 + 3), 0};
}

// Packs one row (or one tile row, or one plane's row) of samples.
void PackSamples(const TiffCase &s, uint32_t y, uint32_t x0, uint32_t count, int plane,
                 uint8_t *out) {
    // A negative `plane` packs all samples of a pixel side by side, while 0 or more packs that one
    // sample alone. `out` must be zeroed by the caller, because samples under 8 bits are ORed into
    // their bytes.
    const unsigned perPixel = plane >= 0 ? 1 : s.spp;
    for (uint32_t i = 0; i < count; ++i) {
        for (unsigned k = 0; k < perPixel; ++k) {
            const unsigned c = plane >= 0 ? unsigned(plane) : k;
            const uint32_t x = x0 + i;
            // Tiles reach past the page, and samples out there are written as 0. The tile at x0 32
            // covers columns 32 to 47, of which only 32 to 36 exist.
            const unsigned v = x < kWidth && y < kHeight ? Level(x, y, c, s.bps) : 0;
            const size_t index = size_t(i) * perPixel + k;
            if (s.bps == 16) {
                // Times 257 repeats the byte in both halves, so 0x12 becomes 0x1212 and 255
                // becomes 65535. The copy leaves the value in the machine's byte order, which is
                // how libtiff takes 16-bit samples.
                const uint16_t wide = uint16_t(v * 257);
                std::memcpy(out + 2 * index, &wide, 2);
            } else if (s.bps == 8) {
                out[index] = uint8_t(v);
            } else {
                // Samples fill a byte from its high bits down. At 4 bits, index 3 starts at bit
                // 12, so it lands in byte 1 with a shift of 8 - 4 - 4 = 0, the low half. At 1 bit,
                // index 10 goes to byte 1 with a shift of 5.
                const size_t bit = index * s.bps;
                out[bit / 8] |= uint8_t(v << (8 - s.bps - bit % 8));
            }
        }
    }
}

// Writes the case to a temporary file with libtiff and hands back its bytes, or an empty vector if
// the file cannot be created. The checks are EXPECT and not ASSERT because ASSERT can only return
// from a void function.
std::vector<uint8_t> MakeTiff(const TiffCase &s, float resolution = 300,
                              uint16_t unit = RESUNIT_INCH,
                              uint16_t orientation = ORIENTATION_TOPLEFT) {
    const std::string path = TempPath(s.name);
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr)
        return {};
    // The layout tags have to be set before TIFFTileSize and TIFFScanlineSize are asked below, as
    // both sizes are worked out from them.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                 s.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, resolution);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, resolution);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, unit);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    // CMYK pages have four samples too, but there the fourth is black ink, so the test looks at
    // the photometric as well. Unassociated alpha means that the colour samples are not multiplied
    // by it.
    if (s.spp == 4 && s.photometric == PHOTOMETRIC_RGB) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (s.photometric == PHOTOMETRIC_SEPARATED)
        TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    // Three tables of 2^bps entries lie one after the other: red from 0, green from n, blue from
    // 2n. At 2 bits n is 4 and the whole map has 12 entries. It stays unused on pages without a
    // palette.
    std::vector<uint16_t> map(3 << s.bps);
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        const size_t n = size_t(1) << s.bps;
        for (size_t i = 0; i < n; ++i) {
            const RGBQuad c = MapColour(unsigned(i));
            // TIFF colour map entries are 16 bits wide, so the 8-bit values are widened by 257 as
            // the 16-bit samples are.
            map[i] = uint16_t(c.red * 257);
            map[n + i] = uint16_t(c.green * 257);
            map[2 * n + i] = uint16_t(c.blue * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    if (s.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
        // All 16 rows of a tile take the same number of bytes. An 8-bit RGB tile is 768 bytes, 48
        // a row; a one-bit tile is 32 bytes, 2 a row.
        const size_t tileRow = tile.size() / 16;
        for (uint32_t ty = 0; ty < kHeight; ty += 16) {
            for (uint32_t tx = 0; tx < kWidth; tx += 16) {
                // The buffer is reused for the next tile, and PackSamples would OR new bits onto
                // the old ones without this.
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t r = 0; r < 16; ++r)
                    PackSamples(s, ty + r, tx, 16, -1, tile.data() + r * tileRow);
                EXPECT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0), 0);
            }
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
        std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)));
        // Interleaved pages make a single pass with plane -1, separate ones a pass for each plane
        // from 0 to spp - 1. A plane is written whole before the next one starts, since a
        // compressed strip has to be filled row after row without leaving it. The sample argument
        // must not be negative, hence the max.
        for (int plane = s.separate ? 0 : -1; plane < (s.separate ? int(s.spp) : 0); ++plane) {
            for (uint32_t y = 0; y < kHeight; ++y) {
                std::fill(line.begin(), line.end(), 0);
                PackSamples(s, y, 0, kWidth, plane, line.data());
                EXPECT_GE(TIFFWriteScanline(tif, line.data(), y, uint16_t(std::max(plane, 0))), 0);
            }
        }
    }
    // Closing writes out the last strip and the directory, so the file may be read only after
    // this.
    TIFFClose(tif);
    std::vector<uint8_t> file = ReadFile(path);
    std::remove(path.c_str());
    return file;
}

// What the page shows at (x, y), y counted from the top.
RGBQuad ExpectedColour(const TiffCase &s, uint32_t x, uint32_t y, uint8_t &alpha) {
    // Samples are stretched to 0..255 by the largest value of their depth. At 4 bits `top` is 15
    // and sample 9 becomes 9 * 255 / 15 = 153; at 1 bit a set sample becomes 255. For 16-bit pages
    // Level already gives the 8-bit value, and 255 / 255 leaves it alone.
    const unsigned top = s.bps >= 8 ? 255 : (1u << s.bps) - 1;
    const auto level = [&](unsigned c) { return Level(x, y, c, s.bps) * 255 / top; };
    alpha = 255;
    switch (s.photometric) {
    case PHOTOMETRIC_PALETTE:
        // The sample is an index into the map, so it must not be stretched to 0..255.
        return MapColour(Level(x, y, 0, s.bps));
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: {
        const unsigned v = s.photometric == PHOTOMETRIC_MINISWHITE ? 255 - level(0) : level(0);
        return RGBQuad{uint8_t(v), uint8_t(v), uint8_t(v), 0};
    }
    case PHOTOMETRIC_SEPARATED: {
        // Each colour is what its ink and the black leave over, with the division cut off. At x
        // 10, y 2 the samples are 77, 80, 83 and 86, so k is 169, red 169 * 178 / 255 = 117, green
        // 115 and blue 113. Cyan takes away red, which is why ink 0 comes last in the blue, green,
        // red order.
        const unsigned k = 255 - Level(x, y, 3, 8);
        const auto ink = [&](unsigned c) { return uint8_t(k * (255 - Level(x, y, c, 8)) / 255); };
        return RGBQuad{ink(2), ink(1), ink(0), 0};
    }
    default:
        // RGB samples are stored red first, so sample 2 opens the quad. A fourth sample is alpha;
        // without one, alpha stays at the 255 set above.
        if (s.spp == 4)
            alpha = uint8_t(level(3));
        return RGBQuad{uint8_t(level(2)), uint8_t(level(1)), uint8_t(level(0)), 0};
    }
}

// Draws the expected page at 24 bits whatever the depth of the case. The tests compare the result
// with pages held at 1, 4 or 8 bits, which relies on Checksum going by the colours shown and not
// by the storage.
uint64_t ExpectedChecksum(const TiffCase &s) {
    CxImage expected;
    EXPECT_TRUE(expected.Create(kWidth, kHeight, 24));
    if (s.spp == 4 && s.photometric == PHOTOMETRIC_RGB)
        expected.AlphaCreate();
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t alpha = 255;
            // Row 0 of a CxImage is the bottom one, so the file's top row goes to row 8 and its
            // last row to row 0.
            expected.SetPixelColor(x, kHeight - 1 - y, ExpectedColour(s, x, y, alpha));
            expected.AlphaSet(x, kHeight - 1 - y, alpha);
        }
    }
    return Checksum(expected);
}

// Other tests pick entries by position (1, 2, 9, 11, 13, 16, 17 and 19 to 21), so a new case
// belongs at the end. The last column is the depth the kit stores, not the depth in the file: a
// 2-bit palette page becomes 4 bits, while grey pages of 4 or 16 bits become 8.
const TiffCase kCases[] = {
    {"bilevel white none", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, 1, 1, false, false, 1},
    {"bilevel white g3", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, 1, 1, false, false, 1},
    {"bilevel white g4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1, false, false, 1},
    {"bilevel black g4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISBLACK, 1, 1, false, false, 1},
    {"bilevel black lzw", COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 1, 1, false, false, 1},
    {"bilevel white deflate", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISWHITE, 1, 1, false, false,
     1},
    {"bilevel white packbits", COMPRESSION_PACKBITS, PHOTOMETRIC_MINISWHITE, 1, 1, false, false, 1},
    {"palette 2", COMPRESSION_NONE, PHOTOMETRIC_PALETTE, 2, 1, false, false, 4},
    {"palette 4", COMPRESSION_LZW, PHOTOMETRIC_PALETTE, 4, 1, false, false, 4},
    {"palette 8", COMPRESSION_PACKBITS, PHOTOMETRIC_PALETTE, 8, 1, false, false, 8},
    {"grey 4 white", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, 4, 1, false, false, 8},
    {"grey 8", COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 8, 1, false, false, 8},
    {"grey 16", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 16, 1, false, false, 8},
    {"rgb 8", COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 3, false, false, 24},
    {"rgb 16", COMPRESSION_NONE, PHOTOMETRIC_RGB, 16, 3, false, false, 24},
    {"rgba 8", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 8, 4, false, false, 24},
    {"rgb tiled", COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 3, true, false, 24},
    {"rgb planes", COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 3, false, true, 24},
    {"cmyk", COMPRESSION_NONE, PHOTOMETRIC_SEPARATED, 8, 4, false, false, 24},
    // Tiled pages below 24 bits keep their depth.
    {"bilevel tiled g4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1, true, false, 1},
    {"palette 4 tiled", COMPRESSION_LZW, PHOTOMETRIC_PALETTE, 4, 1, true, false, 4},
    {"grey 8 tiled", COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 8, 1, true, false, 8},
    {"grey 16 tiled", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 16, 1, true, false, 8},
};

// Wraps DecodeTiff in the signature that the damage checks call. The frame is captured by value,
// so the returned reader can outlive this call, and the frame count is dropped.
Reader TiffReader(int frame = 0) {
    return [frame](imagekit::Bytes in, CxImage &image, KitError &error) {
        int frames = 0;
        return imagekit::DecodeTiff(in, image, frame, frames, error);
    };
}

TEST(Tiff, DecodesEverySupportedLayout) {
    for (const TiffCase &s : kCases) {
        SCOPED_TRACE(s.name);
        const std::vector<uint8_t> file = MakeTiff(s);
        CxImage image;
        ASSERT_TRUE(image.Decode(file.data(), file.size(), FORMAT_TIF)) << image.GetLastError();
        EXPECT_EQ(image.GetType(), FORMAT_TIF);
        EXPECT_EQ(image.GetWidth(), kWidth);
        EXPECT_EQ(image.GetHeight(), kHeight);
        EXPECT_EQ(image.GetBpp(), s.bpp);
        EXPECT_EQ(image.GetNumFrames(), 1);
        EXPECT_EQ(image.GetXDPI(), 300);
        // Type, size and depth can be right while pixels are shifted, flipped or wrongly coloured.
        // Comparing the checksum with the independently drawn page is what covers the pixels.
        EXPECT_EQ(Checksum(image), ExpectedChecksum(s));
    }
}

// The picture libtiff's own oriented RGBA reader makes of `file`, bottom row first as the kit
// stores pictures.
std::vector<uint32_t> LibtiffRaster(const std::vector<uint8_t> &file) {
    const std::string path = TempPath("oriented_reference");
    // The stream is a temporary, destroyed at the end of this statement. The bytes are therefore
    // flushed and the file closed before TIFFOpen reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    std::vector<uint32_t> raster(size_t(kWidth) * kHeight);
    EXPECT_NE(tif, nullptr);
    if (tif != nullptr) {
        // Asking for a bottom-left origin puts the lowest row first, so raster row y and CxImage
        // row y are the same line. The last argument, 0, tells libtiff not to stop at the first
        // error.
        EXPECT_TRUE(
            TIFFReadRGBAImageOriented(tif, kWidth, kHeight, raster.data(), ORIENTATION_BOTLEFT, 0));
        TIFFClose(tif);
    }
    std::remove(path.c_str());
    return raster;
}

// Every orientation reads as libtiff's oriented RGBA reader shows it, on every path: striped
// and tiled pages at their own depth, tiled colour and separate planes through the RGBA reader.
TEST(Tiff, EveryPathAppliesTheOrientation) {
    // In order: Group 4, tiled Group 4, palette 8, tiled palette 4, grey 8, tiled grey 8, RGB,
    // tiled RGB and separate planes. With eight orientations each that makes 72 files.
    const TiffCase layouts[] = {kCases[2],  kCases[19], kCases[9],  kCases[20], kCases[11],
                                kCases[21], kCases[13], kCases[16], kCases[17]};
    for (const TiffCase &s : layouts) {
        for (uint16_t orientation = ORIENTATION_TOPLEFT; orientation <= ORIENTATION_LEFTBOT;
             ++orientation) {
            SCOPED_TRACE(std::string(s.name) + ", orientation " + std::to_string(orientation));
            const std::vector<uint8_t> file = MakeTiff(s, 300, RESUNIT_INCH, orientation);
            const std::vector<uint32_t> reference = LibtiffRaster(file);
            CxImage image;
            ASSERT_TRUE(image.Decode(file.data(), file.size(), FORMAT_TIF)) << image.GetLastError();
            EXPECT_EQ(image.GetBpp(), s.bpp);
            size_t different = 0;
            // The comparison keeps to 37 by 9 for all orientations, including 5 to 8, whose
            // definition swaps rows and columns. The kit is held to libtiff's behaviour here,
            // which does not exchange width and height.
            for (uint32_t y = 0; y < kHeight; ++y) {
                for (uint32_t x = 0; x < kWidth; ++x) {
                    const uint32_t v = reference[size_t(y) * kWidth + x];
                    const RGBQuad c = image.GetPixelColor(x, y);
                    // The whole || expression is a single bool, so a pixel counts once however
                    // many of its channels differ.
                    different +=
                        c.red != TIFFGetR(v) || c.green != TIFFGetG(v) || c.blue != TIFFGetB(v);
                }
            }
            EXPECT_EQ(different, 0u);
        }
    }
}

// A tiled one-bit page is read at one bit per pixel: it fits a budget with no room for the
// 24-bit picture and RGBA tiles the colour path would take.
TEST(Tiff, TiledBilevelPagesFitTheirOwnDepth) {
    const TiffCase &s = kCases[19];
    // Guards the fixed index: if the table is reordered, the test stops here instead of passing on
    // a page without tiles.
    ASSERT_TRUE(s.tiled);
    const std::vector<uint8_t> file = MakeTiff(s);
    // At 24 bits the rows alone would take 37 * 3 * 9 = 999 bytes, and a single RGBA tile 16 * 16
    // * 4 = 1024, both well beyond the spare 256 bytes. The file is made before the budget is
    // lowered, so only the reading is limited.
    kittest::BudgetScope budget(imagekit::PictureBytes(kWidth, kHeight, 1) + 256);
    CxImage image;
    KitError error;
    ASSERT_TRUE(TiffReader()({file.data(), file.size()}, image, error)) << error.message;
    EXPECT_EQ(image.GetBpp(), 1u);
    EXPECT_EQ(Checksum(image), ExpectedChecksum(s));
}

TEST(Tiff, BilevelPaletteFollowsThePhotometric) {
    for (const uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
        const TiffCase s{"bilevel", COMPRESSION_CCITTFAX4, photometric, 1, 1, false, false, 1};
        const std::vector<uint8_t> file = MakeTiff(s);
        CxImage image;
        ASSERT_TRUE(image.Decode(file.data(), file.size(), FORMAT_TIF)) << image.GetLastError();
        const RGBQuad white{255, 255, 255, 0};
        const RGBQuad black{0, 0, 0, 0};
        const bool minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
        // The two photometrics must swap the palette entries. ExpectedChecksum alone would not
        // notice a reader that inverted the bits and kept one fixed palette, since the colours
        // shown would be the same.
        EXPECT_EQ(image.GetPaletteColor(0), minIsWhite ? white : black);
        EXPECT_EQ(image.GetPaletteColor(1), minIsWhite ? black : white);
    }
}

TEST(Tiff, ResolutionUnits) {
    // 118.11 dots a centimetre times 2.54 is 299.9994, so the reader has to round and not cut off
    // to reach 300. Without a unit the value is only a ratio, so 72 must not be taken as dpi, and
    // 96 is expected instead.
    const struct {
        float value;
        uint16_t unit;
        long dpi;
    } cases[] = {
        {300, RESUNIT_INCH, 300}, {118.11f, RESUNIT_CENTIMETER, 300}, {72, RESUNIT_NONE, 96}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.unit);
        const std::vector<uint8_t> file = MakeTiff(kCases[2], c.value, c.unit);
        CxImage image;
        ASSERT_TRUE(image.Decode(file.data(), file.size(), FORMAT_TIF)) << image.GetLastError();
        EXPECT_EQ(image.GetXDPI(), c.dpi);
        EXPECT_EQ(image.GetYDPI(), c.dpi);
    }
}

// JPEG inside TIFF is lossy: a smooth picture must come back close to what was written.
TEST(Tiff, DecodesJpegCompressedColour) {
    const std::string path = TempPath("jpeg");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 40);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 24);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    // The compression has to be set before the JPEG colour mode and quality, because those two
    // tags belong to the JPEG codec and are unknown until it is chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    // The file stores YCbCr, but in this mode libtiff takes RGB rows and converts them itself, so
    // the rows below are plain RGB.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
    // With the default 2 x 2 chroma subsampling a JPEG block row covers 16 lines, so the strip
    // height must be a multiple of 16. The 24 rows make one strip of 16 and a last one of 8.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    // The largest value is 39 * 4 + 23 * 3 + 2 * 10 = 245, so nothing wraps at 256. A larger
    // picture or steeper steps would bring in hard edges, which JPEG keeps far less closely.
    const auto colour = [](uint32_t x, uint32_t y, int c) {
        return uint8_t(x * 4 + y * 3 + c * 10);
    };
    std::vector<uint8_t> line(40 * 3);
    for (uint32_t y = 0; y < 24; ++y) {
        for (uint32_t x = 0; x < 40; ++x)
            for (int c = 0; c < 3; ++c)
                line[x * 3 + c] = colour(x, y, c);
        ASSERT_GE(TIFFWriteScanline(tif, line.data(), y, 0), 0);
    }
    TIFFClose(tif);
    const std::vector<uint8_t> file = ReadFile(path);
    std::remove(path.c_str());

    CxImage image;
    ASSERT_TRUE(image.Decode(file.data(), file.size(), FORMAT_TIF)) << image.GetLastError();
    ASSERT_EQ(image.GetBpp(), 24u);
    ASSERT_EQ(image.GetWidth(), 40u);
    ASSERT_EQ(image.GetHeight(), 24u);
    int worst = 0;
    for (uint32_t y = 0; y < 24; ++y) {
        for (uint32_t x = 0; x < 40; ++x) {
            const RGBQuad got = image.GetPixelColor(x, 23 - y);
            // Keeps the largest error of any one channel over the whole page, so a single bad spot
            // cannot be averaged away.
            worst = std::max({worst, std::abs(got.red - colour(x, y, 0)),
                              std::abs(got.green - colour(x, y, 1)),
                              std::abs(got.blue - colour(x, y, 2))});
        }
    }
    EXPECT_LE(worst, 12);
}

// The pages are only pointed to and must outlive the call; their order is the order of the
// directories. A failure is recorded but does not stop the test, and whatever is in `file` is
// still returned.
std::vector<uint8_t> Encode(const std::vector<const CxImage *> &pages) {
    std::vector<uint8_t> file;
    KitError error;
    EXPECT_TRUE(imagekit::EncodeTiff(pages, file, error)) << error.message;
    return file;
}

TEST(Tiff, WriterKeepsOneBitPagesAsG4) {
    CxImage blackFirst = kittest::MonoPicture(50, 21);
    // Different values for the two axes show up a writer or reader that swaps them or uses one for
    // both.
    blackFirst.SetXDPI(300);
    blackFirst.SetYDPI(200);
    CxImage whiteFirst = blackFirst;
    // The bits stay the same and only the palette is turned round, so the two pages show opposite
    // colours. The writer has to carry the palette order into the file for both checksums to
    // match.
    whiteFirst.SetPalette({RGBQuad{255, 255, 255, 0}, RGBQuad{0, 0, 0, 0}});
    for (const CxImage *page : {&blackFirst, &whiteFirst}) {
        const std::vector<uint8_t> file = Encode({page});
        CxImage back;
        ASSERT_TRUE(back.Decode(file.data(), file.size(), FORMAT_TIF)) << back.GetLastError();
        EXPECT_EQ(back.GetBpp(), 1u);
        EXPECT_EQ(back.GetXDPI(), 300);
        EXPECT_EQ(back.GetYDPI(), 200);
        EXPECT_EQ(Checksum(back), Checksum(*page));

        const std::string path = TempPath("g4");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
        TIFF *tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        // Decoding does not tell how the page was packed, so libtiff is asked for the tag.
        // Starting from 0 keeps a failed lookup from passing as Group 4.
        uint16_t compression = 0;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
        TIFFClose(tif);
        std::remove(path.c_str());
    }
}

TEST(Tiff, WriterRoundTripOfPaletteAndColourPages) {
    // At a width of 29 a row takes 14.5 bytes at 4 bits, 29 at 8 bits and 87 at 24 bits. None of
    // these is a multiple of 4, so mistakes with row padding change the checksum.
    const CxImage pages[] = {kittest::PalettePicture(29, 11, 4), kittest::PalettePicture(29, 11, 8),
                             kittest::ColourPicture(29, 11), kittest::ColourPicture(29, 11, true)};
    for (const CxImage &page : pages) {
        SCOPED_TRACE(page.GetBpp());
        const std::vector<uint8_t> file = Encode({&page});
        CxImage back;
        ASSERT_TRUE(back.Decode(file.data(), file.size(), FORMAT_TIF)) << back.GetLastError();
        EXPECT_EQ(back.GetBpp(), page.GetBpp());
        EXPECT_EQ(back.AlphaIsValid(), page.AlphaIsValid());
        EXPECT_EQ(Checksum(back), Checksum(page));
    }
}

TEST(Tiff, WriterMakesOneDirectoryPerPage) {
    // The pages differ in size and depth, so reading the wrong directory cannot pass for the right
    // one.
    const CxImage pages[] = {kittest::MonoPicture(40, 30), kittest::PalettePicture(20, 10, 8),
                             kittest::ColourPicture(15, 25)};
    const std::vector<uint8_t> file = Encode({&pages[0], &pages[1], &pages[2]});
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        CxImage back;
        ASSERT_TRUE(back.Decode(file.data(), file.size(), FORMAT_TIF, frame))
            << back.GetLastError();
        EXPECT_EQ(back.GetNumFrames(), 3);
        EXPECT_EQ(back.GetBpp(), pages[frame].GetBpp());
        EXPECT_EQ(Checksum(back), Checksum(pages[frame]));
    }
    CxImage missing;
    KitError error;
    int frames = 0;
    // Frames count from 0, so 3 is the first one past the end. The call fails but must still
    // report the real number of pages.
    EXPECT_FALSE(imagekit::DecodeTiff({file.data(), file.size()}, missing, 3, frames, error));
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(error.code, KitCode::BadArgument) << error.message;

    const std::string path = TempPath("pages");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t page = 0;
    // TIFFOpen has already read the first directory, hence the check before the first step.
    // TIFFReadDirectory returns 0 after the last one, which ends the loop with `page` at the
    // number of directories seen.
    do {
        uint32_t type = 0;
        // 99 is no valid page number here, so a tag that was not read cannot pass as page 0.
        uint16_t number = 99;
        uint16_t count = 0;
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &type));
        EXPECT_EQ(type, uint32_t(FILETYPE_PAGE));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &number, &count));
        EXPECT_EQ(number, page);
        EXPECT_EQ(count, 3);
        ++page;
    } while (TIFFReadDirectory(tif));
    EXPECT_EQ(page, 3);
    TIFFClose(tif);
    std::remove(path.c_str());
}

TEST(Tiff, WriterRefusesEmptyPages) {
    const CxImage empty;
    std::vector<uint8_t> file;
    KitError error;
    EXPECT_FALSE(imagekit::EncodeTiff({}, file, error));
    EXPECT_EQ(error.code, KitCode::BadArgument) << error.message;
    // Cleared so that the second check cannot pass on the code left over from the first refusal.
    error = {};
    EXPECT_FALSE(imagekit::EncodeTiff({&empty}, file, error));
    EXPECT_EQ(error.code, KitCode::BadArgument) << error.message;
    EXPECT_TRUE(file.empty());
}

TEST(Tiff, ScannedPagesDecodeAsOneBit) {
    const std::filesystem::path data(RULOX_TEST_DATA);
    // This one page stands for the whole set: without it the test is skipped, not failed. With it,
    // the loop below takes every .tif file in the folder.
    if (!std::filesystem::exists(data / "table15-crop.tif"))
        GTEST_SKIP() << "no shared test pages in " << data;
    int pages = 0;
    for (const auto &entry : std::filesystem::directory_iterator(data)) {
        if (entry.path().extension() != ".tif")
            continue;
        SCOPED_TRACE(entry.path().string());
        CxImage page(entry.path().string(), FORMAT_TIF);
        ASSERT_TRUE(page.IsValid()) << page.GetLastError();
        EXPECT_EQ(page.GetBpp(), 1u);
        if (entry.path().filename() == "table15-crop.tif") {
            EXPECT_EQ(page.GetWidth(), 600u);
            EXPECT_EQ(page.GetHeight(), 400u);
        }
        // Packing a real scan again and reading it back tests the writer on content that the drawn
        // pictures do not have.
        const std::vector<uint8_t> file = Encode({&page});
        CxImage back;
        ASSERT_TRUE(back.Decode(file.data(), file.size(), FORMAT_TIF)) << back.GetLastError();
        EXPECT_EQ(Checksum(back), Checksum(page));
        EXPECT_EQ(back.GetXDPI(), page.GetXDPI());

        // The cuts are made in the bytes as they lie on disk, not in the kit's own new file, so
        // the layout of the original writer is tested too.
        const std::vector<uint8_t> original = ReadFile(entry.path().string());
        // These files end with their directory and its out-of-line values; losing only some
        // of those values (a resolution) still leaves a readable page.
        ExpectCutsRefused(original, CutLengths(original.size(), 100), TiffReader());
        ++pages;
    }
    EXPECT_GE(pages, 1);
}

TEST(Tiff, RefusesDamagedFiles) {
    const CxImage pages[] = {kittest::MonoPicture(40, 30), kittest::ColourPicture(15, 25)};
    const std::vector<uint8_t> written = Encode({&pages[0], &pages[1]});
    // The cuts are read at frame 1, which can be reached only through the first directory's link
    // to the second, so the chain of directories is tested along with the data.
    ExpectCutsRefused(written, CutLengths(written.size()), TiffReader(1));
    CheckFlips(written, TiffReader(0));
    CheckFlips(written, TiffReader(1));
    // These are files written by libtiff: Group 3, tiles and separate planes. They take other
    // paths through the reader than the pages the kit wrote above.
    for (const TiffCase &s : {kCases[1], kCases[16], kCases[17]}) {
        SCOPED_TRACE(s.name);
        CheckFlips(MakeTiff(s), TiffReader());
    }
}

// A tiled RGB page of `size` x `size` pixels in tiles of `tile`, its pixels as ColourPicture
// has them; with `withTiles` false the tiles are left out (a header and nothing else).
std::vector<uint8_t> MakeTiledRgb(uint32_t size, uint32_t tile, bool withTiles) {
    // With tiles written, `size` must be a multiple of `tile`; otherwise the row and column asked
    // of the picture below would leave it. Both callers get 16 x 16 = 256 tiles.
    const std::string path = TempPath("tiled_" + std::to_string(size));
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, size);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, size);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
    if (!withTiles) {
        // One byte a tile: the header is whole, the picture data is not there.
        uint8_t byte = 0;
        // Raw tiles go into the file as they are, without a check of their length, so a page of
        // 16384 x 16384 costs 256 bytes of data plus its directory.
        for (ttile_t t = 0; t < TIFFNumberOfTiles(tif); ++t)
            EXPECT_EQ(TIFFWriteRawTile(tif, t, &byte, 1), 1);
    } else {
        const CxImage picture = kittest::ColourPicture(size, size);
        std::vector<uint8_t> buffer(size_t(tile) * tile * 3);
        for (uint32_t ty = 0; ty < size; ty += tile) {
            for (uint32_t tx = 0; tx < size; tx += tile) {
                for (uint32_t r = 0; r < tile; ++r) {
                    for (uint32_t c = 0; c < tile; ++c) {
                        // The file counts rows from the top and the picture from the bottom. In a
                        // page of 256, row 0 of the first tile comes from picture row 255.
                        const RGBQuad q = picture.GetPixelColor(tx + c, size - 1 - (ty + r));
                        uint8_t *p = buffer.data() + (size_t(r) * tile + c) * 3;
                        p[0] = q.red;
                        p[1] = q.green;
                        p[2] = q.blue;
                    }
                }
                EXPECT_GE(TIFFWriteTile(tif, buffer.data(), tx, ty, 0, 0), 0);
            }
        }
    }
    // TIFFClose returns nothing, so the directory is written here explicitly to let the test see
    // whether that worked.
    EXPECT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);
    std::vector<uint8_t> file = ReadFile(path);
    std::remove(path.c_str());
    return file;
}

// A tiled 16384 x 16384 RGB page needs more than the default budget of 1 GiB even without a
// second raster, and is refused before anything is allocated.
TEST(Tiff, RefusesAHugeTiledPageAboveTheBudget) {
    const std::vector<uint8_t> file = MakeTiledRgb(16384, 1024, false);
    // The message below names 1024 MiB, so the test depends on the default budget being in force.
    // The rows take 16384 * 16384 * 3 bytes, or 768 MiB, and an alpha plane another 256 MiB, which
    // together already use up the whole budget.
    EXPECT_EQ(GetMemoryBudget(), uint64_t(1) << 30);
    CxImage image;
    KitError error;
    EXPECT_FALSE(TiffReader()({file.data(), file.size()}, image, error));
    EXPECT_EQ(error.code, KitCode::OverBudget);
    EXPECT_EQ(error.message,
              "TIFF: the picture needs 1031 MiB, more than the memory budget of 1024 MiB");
}

// Tiles go straight into the picture: the page reads within a budget that has no room for a
// second raster of it.
TEST(Tiff, ReadsTiledPagesWithoutASecondRaster) {
    const std::vector<uint8_t> file = MakeTiledRgb(256, 16, true);
    // That is 196608 + 65536 = 262144 bytes. The budget adds 65536 to it, while a second raster at
    // four bytes a pixel would need another 262144.
    const uint64_t picture = 256 * 256 * 3 + 256 * 256; // rows and a possible alpha plane
    kittest::BudgetScope budget(picture + 64 * 1024);
    CxImage image;
    KitError error;
    ASSERT_TRUE(TiffReader()({file.data(), file.size()}, image, error)) << error.message;
    EXPECT_EQ(Checksum(image), Checksum(kittest::ColourPicture(256, 256)));
    EXPECT_FALSE(image.AlphaIsValid());
}

// Every writer keeps a resolution up to kMaxDpi exactly, and refuses a larger one by name.
TEST(Tiff, HighResolutionsRoundTripThroughEveryWriter) {
    const struct {
        int format;
        const char *name;
    } writers[] = {{FORMAT_TIF, "TIFF"}, {FORMAT_PNG, "PNG"}, {FORMAT_BMP, "BMP"}};
    for (const auto &w : writers) {
        // PNG and BMP store dots per metre, so the way back has to round. 999999 dpi is stored as
        // 39370039, which gives 999998.99 again; cutting that off would lose one. The Y value is a
        // third of X, so a mix-up of the axes is seen as well.
        for (const long dpi : {999999L, 1000000L, 4000001L, imagekit::kMaxDpi}) {
            SCOPED_TRACE(std::string(w.name) + " at " + std::to_string(dpi));
            CxImage page = kittest::MonoPicture(19, 5);
            page.SetXDPI(dpi);
            page.SetYDPI(dpi / 3);
            std::vector<uint8_t> file;
            ASSERT_TRUE(page.Encode(file, w.format)) << page.GetLastError();
            CxImage back;
            ASSERT_TRUE(back.Decode(file.data(), file.size(), w.format)) << back.GetLastError();
            EXPECT_EQ(back.GetXDPI(), dpi);
            EXPECT_EQ(back.GetYDPI(), dpi / 3);
        }
        CxImage page = kittest::MonoPicture(19, 5);
        // Only the Y resolution is over the limit, so a writer that looks at X alone would fail
        // this check. The limit named below, 16777216, is 2^24, up to which a 32-bit float holds
        // every whole number.
        page.SetYDPI(imagekit::kMaxDpi + 1);
        std::vector<uint8_t> file;
        EXPECT_FALSE(page.Encode(file, w.format)) << w.name;
        EXPECT_EQ(page.LastError().code, KitCode::Unsupported);
        EXPECT_EQ(std::string(page.GetLastError()),
                  std::string(w.name) + ": resolution above 16777216 dpi");
    }
}

// A grey JPEG made with libjpeg, of a picture with gradients in both directions.
std::vector<uint8_t> GreyJpeg(uint32_t width, uint32_t height) {
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    // The error handler must be in place before jpeg_create_compress, which already reports
    // through it. The standard handler ends the process on a fatal error, so there is no failure
    // return to test for.
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer with malloc and may replace it while it grows. Pointer and size
    // are final only after jpeg_finish_compress, and the caller has to free the buffer.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on the colour space, so it is set before this call; the quality comes
    // after, or the defaults would overwrite it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(width);
    // jpeg_write_scanlines moves next_scanline on, which is what ends this loop.
    while (c.next_scanline < height) {
        for (uint32_t x = 0; x < width; ++x)
            row[x] = uint8_t(x * 4 + c.next_scanline * 5);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    jpeg_destroy_compress(&c);
    return out;
}

// An old-style JPEG TIFF page: one strip that is the whole JPEG stream, which the interchange
// format fields point at too.
std::vector<uint8_t> OldStyleJpegTiff(const std::vector<uint8_t> &jpeg, uint32_t width,
                                      uint32_t height) {
    const uint32_t entries = 11;
    // The stream starts after the 8-byte header, the 2-byte entry count, eleven entries of 12
    // bytes and the 4-byte link: 8 + 2 + 132 + 4 = 146. `entries` must match the number of fields
    // written below, or this offset points to the wrong place.
    const uint32_t data = 8 + 2 + 12 * entries + 4;
    const uint32_t length = uint32_t(jpeg.size());
    kittest::Out o;
    o.text("II").le16(42).le32(8).le16(entries);
    // An entry is tag, type, count and a 4-byte value. A 16-bit value sits in the first half of
    // that space and the second half is filled with zero, which keeps the entry at 12 bytes. Width
    // and height must therefore stay below 65536.
    const auto shortField = [&o](unsigned tag, unsigned v) {
        o.le16(tag).le16(3).le32(1).le16(v).le16(0);
    };
    const auto longField = [&o](unsigned tag, uint32_t v) { o.le16(tag).le16(4).le32(1).le32(v); };
    // TIFF wants the entries in ascending order of their tags, so a new field has to go in at its
    // place and not at the end.
    shortField(256, width);
    shortField(257, height);
    shortField(258, 8);
    shortField(259, COMPRESSION_OJPEG);
    shortField(262, PHOTOMETRIC_MINISBLACK);
    longField(273, data);
    shortField(277, 1);
    shortField(278, height);
    longField(279, length);
    longField(513, data);
    longField(514, length);
    // A zero link ends the chain of directories. The JPEG stream comes last in the file, which
    // lets the test below shorten the stream by cutting the file's tail.
    o.le32(0);
    return o.bytes(jpeg).b;
}

// An old-style JPEG page reads as its JPEG stream does, and a cut one is refused as the cut
// JPEG is.
TEST(Tiff, OldStyleJpegReadsAndCutOnesAreRefused) {
    const uint32_t width = 64, height = 48;
    const std::vector<uint8_t> jpeg = GreyJpeg(width, height);
    const std::vector<uint8_t> file = OldStyleJpegTiff(jpeg, width, height);
    CxImage expected;
    ASSERT_TRUE(expected.Decode(jpeg.data(), jpeg.size(), FORMAT_JPG)) << expected.GetLastError();
    // libtiff and libjpeg print their messages to stderr by default. Capturing starts before the
    // first TIFF is read, so the check at the end covers the good page and the cut ones.
    testing::internal::CaptureStderr();
    CxImage page;
    ASSERT_TRUE(page.Decode(file.data(), file.size(), FORMAT_TIF)) << page.GetLastError();
    EXPECT_EQ(Checksum(page), Checksum(expected));
    for (const size_t cut : {jpeg.size() / 3, jpeg.size() / 2, jpeg.size() - 40}) {
        SCOPED_TRACE("JPEG stream cut to " + std::to_string(cut) + " bytes");
        const std::vector<uint8_t> cutJpeg(jpeg.begin(), jpeg.begin() + ptrdiff_t(cut));
        CxImage image;
        EXPECT_FALSE(image.Decode(cutJpeg.data(), cutJpeg.size(), FORMAT_JPG));
        // Takes as many bytes off the file as the stream lost, leaving the header and directory
        // whole. With a stream of 900 bytes cut to 300, 600 go and 446 remain, while the directory
        // still promises 900.
        const std::vector<uint8_t> cutFile(file.begin(), file.end() - ptrdiff_t(jpeg.size() - cut));
        KitError error;
        EXPECT_FALSE(TiffReader()({cutFile.data(), cutFile.size()}, image, error));
        EXPECT_FALSE(image.IsValid());
        EXPECT_EQ(error.code, KitCode::Damaged) << error.message;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a library wrote to stderr";
}

TEST(Tiff, RefusesOtherContent) {
    // The first four bytes are a proper little-endian TIFF header. The next four, "not ", read as
    // a directory offset of 544501614, far beyond the 13 bytes there are, so a check of the
    // signature alone would not refuse this.
    const std::vector<uint8_t> text{'I', 'I', '*', 0, 'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f'};
    CxImage image;
    KitError error;
    EXPECT_FALSE(TiffReader()({text.data(), text.size()}, image, error));
    EXPECT_EQ(error.code, KitCode::Damaged) << error.message;
}

} // namespace
