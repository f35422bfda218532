// The engine page: every format's transparent parts are paper, whatever colour lies under
// them, and a byte that is not alpha does not make a picture transparent; pages of more than
// one bit made one bit by each binarisation method.
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "codec_checks.h"

namespace {

using kittest::ByteVec;
using kittest::Out;

// Every fixture is a black picture of kWidth x kHeight whose left kStroke columns are opaque
// (the stroke) and whose other columns are transparent where the format can say so.
constexpr uint32_t kWidth = 16;
constexpr uint32_t kHeight = 8;
constexpr uint32_t kStroke = 4;

bool InStroke(uint32_t x) {
    return x < kStroke;
}

void OnPngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void OnPngWrite(png_structp png, png_bytep data, size_t n) {
    auto *out = static_cast<ByteVec *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

void OnPngFlush(png_structp) {}

// What a PNG fixture holds: its header, a palette of black entries with entry 0 transparent,
// or a transparent colour of value 0 for grey and RGB, and one sample value per pixel kind
// (stroke, background) for every channel.
struct PngSpec {
    int colourType;
    int depth;
    bool trns;
};

bool WritePng(png_structp png, png_infop info, const PngSpec &s, std::vector<png_bytep> &rows) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, kWidth, kHeight, s.depth, s.colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[2] = {{0, 0, 0}, {0, 0, 0}};
    png_byte alphas[1] = {0};
    png_color_16 colour{0, 0, 0, 0, 0};
    if (s.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette, 2);
    if (s.trns && s.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_tRNS(png, info, alphas, 1, nullptr);
    else if (s.trns)
        png_set_tRNS(png, info, nullptr, 0, &colour);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return true;
}

// Stroke pixels: index 1, or alpha 255, or a near-black value 1 where a transparent colour
// of 0 marks the background.
ByteVec MakePng(const PngSpec &s) {
    const unsigned channels = s.colourType == PNG_COLOR_TYPE_GRAY_ALPHA  ? 2
                              : s.colourType == PNG_COLOR_TYPE_RGB       ? 3
                              : s.colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                                                                         : 1;
    const bool alphaChannel = channels == 2 || channels == 4;
    std::vector<ByteVec> data(kHeight, ByteVec((kWidth * channels * s.depth + 7) / 8, 0));
    std::vector<png_bytep> rows;
    for (ByteVec &row : data) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            if (!InStroke(x))
                continue;
            if (s.depth == 1) {
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
            } else if (alphaChannel) {
                row[(x + 1) * channels - 1] = 255;
            } else {
                for (unsigned c = 0; c < channels; ++c)
                    row[x * channels + c] = 1;
            }
        }
        rows.push_back(row.data());
    }
    ByteVec out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, OnPngWrite, OnPngFlush);
    const bool ok = WritePng(png, info, s, rows);
    png_destroy_write_struct(&png, &info);
    EXPECT_TRUE(ok);
    return out;
}

// A 32-bit BMP, rows bottom-up. With `alphaMask` a 124-byte header declares the fourth byte
// alpha; without it a 40-byte header leaves it undefined, and it holds garbage.
ByteVec MakeBmp32(bool alphaMask) {
    const uint32_t header = alphaMask ? 124 : 40;
    const uint32_t offBits = 14 + header;
    Out o;
    o.text("BM").le32(offBits + kWidth * kHeight * 4).le32(0).le32(offBits);
    o.le32(header).le32(kWidth).le32(kHeight).le16(1).le16(32);
    o.le32(alphaMask ? 3 : 0).le32(kWidth * kHeight * 4).le32(2835).le32(2835).le32(0).le32(0);
    if (alphaMask) {
        o.le32(0x00FF0000).le32(0x0000FF00).le32(0x000000FF).le32(0xFF000000);
        o.bytes(ByteVec(header - 56, 0)); // colour space fields
    }
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint8_t fourth = alphaMask ? (InStroke(x) ? 255 : 0) : uint8_t(x * 37 + y);
            o.u8(0).u8(0).u8(0).u8(fourth);
        }
    }
    return o.b;
}

// An RGBA TIFF with an associated or unassociated alpha sample.
ByteVec MakeTiff(uint16_t extra) {
    const std::string path =
        testing::TempDir() + "rulox_engine_page_" + std::to_string(extra) + ".tif";
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr)
        return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    ByteVec line(kWidth * 4, 0);
    for (uint32_t x = 0; x < kWidth; ++x)
        line[x * 4 + 3] = InStroke(x) ? 255 : 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        EXPECT_GE(TIFFWriteScanline(tif, line.data(), y, 0), 0);
    TIFFClose(tif);
    std::ifstream in(path, std::ios::binary);
    ByteVec file{std::istreambuf_iterator<char>(in), {}};
    std::remove(path.c_str());
    return file;
}

int OnGifWrite(GifFileType *gif, const GifByteType *data, int n) {
    auto *out = static_cast<ByteVec *>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// A GIF of two black entries, entry 0 transparent by its graphics control block.
ByteVec MakeGif() {
    ByteVec out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, OnGifWrite, &error);
    EXPECT_NE(gif, nullptr);
    EGifSetGifVersion(gif, true);
    GifColorType colours[2] = {{0, 0, 0}, {0, 0, 0}};
    ColorMapObject *map = GifMakeMapObject(2, colours);
    EXPECT_EQ(EGifPutScreenDesc(gif, kWidth, kHeight, 1, 0, map), GIF_OK);
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, 0};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), GIF_OK);
    EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr), GIF_OK);
    std::vector<GifPixelType> line(kWidth);
    for (uint32_t x = 0; x < kWidth; ++x)
        line[x] = InStroke(x) ? 1 : 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        EXPECT_EQ(EGifPutLine(gif, line.data(), kWidth), GIF_OK);
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    GifFreeMapObject(map);
    return out;
}

struct TransparentCase {
    const char *name;
    std::function<ByteVec()> make;
    bool transparent; // whether the decoded picture has transparency
    double inkShare;  // of the engine page
};

const TransparentCase kCases[] = {
    {"png grey+alpha",
     [] {
         return MakePng({PNG_COLOR_TYPE_GRAY_ALPHA, 8, false});
     },
     true, 0.25},
    {"png rgba",
     [] {
         return MakePng({PNG_COLOR_TYPE_RGB_ALPHA, 8, false});
     },
     true, 0.25},
    {"png one-bit palette tRNS",
     [] {
         return MakePng({PNG_COLOR_TYPE_PALETTE, 1, true});
     },
     true, 0.25},
    {"png grey tRNS colour",
     [] {
         return MakePng({PNG_COLOR_TYPE_GRAY, 8, true});
     },
     true, 0.25},
    {"png rgb tRNS colour",
     [] {
         return MakePng({PNG_COLOR_TYPE_RGB, 8, true});
     },
     true, 0.25},
    {"bmp rgba32 alpha mask", [] { return MakeBmp32(true); }, true, 0.25},
    {"tiff associated alpha", [] { return MakeTiff(EXTRASAMPLE_ASSOCALPHA); }, true, 0.25},
    {"tiff unassociated alpha", [] { return MakeTiff(EXTRASAMPLE_UNASSALPHA); }, true, 0.25},
    {"gif transparent index", [] { return MakeGif(); }, true, 0.25},
    // The fourth byte of a plain 32-bit BMP is no alpha: the black page stays all ink.
    {"bmp32 garbage fourth byte", [] { return MakeBmp32(false); }, false, 1.0},
};

TEST(EnginePage, TransparentPartsArePaperInEveryFormat) {
    for (const TransparentCase &c : kCases) {
        SCOPED_TRACE(c.name);
        const ByteVec file = c.make();
        CxImage page;
        ASSERT_TRUE(page.Decode(file.data(), file.size(), FORMAT_UNKNOWN)) << page.GetLastError();
        EXPECT_EQ(page.AlphaIsValid() || page.GetTransIndex() >= 0, c.transparent);
        ASSERT_TRUE(MakeEnginePage(page)) << page.GetLastError();
        ASSERT_EQ(page.GetBpp(), 1u);
        uint64_t ink = 0;
        for (uint32_t y = 0; y < page.GetHeight(); ++y)
            for (uint32_t x = 0; x < page.GetWidth(); ++x)
                ink += IsInk(page.GetPixelColor(x, y));
        EXPECT_DOUBLE_EQ(double(ink) / (kWidth * kHeight), c.inkShare);
        EXPECT_FALSE(page.AlphaIsValid());
        EXPECT_LT(page.GetTransIndex(), 0);
    }
}

// A palette picture whose transparent entry is ink and whose other pixels are half opaque:
// the entry turns paper, the half-opaque ink blends to grey against white.
TEST(EnginePage, FlattenOnWhiteBlendsAgainstWhite) {
    CxImage image;
    ASSERT_TRUE(image.Create(4, 1, 8));
    image.SetPaletteColor(0, RGBQuad{0, 0, 0, 0});
    image.SetPaletteColor(1, RGBQuad{0, 0, 0, 0});
    image.SetPixelIndex(1, 0, 1);
    image.SetTransIndex(0);
    image.AlphaCreate();
    image.AlphaSet(1, 0, 128);
    ASSERT_TRUE(FlattenOnWhite(image));
    EXPECT_FALSE(image.AlphaIsValid());
    EXPECT_LT(image.GetTransIndex(), 0);
    const RGBQuad white{255, 255, 255, 0};
    EXPECT_EQ(image.GetPixelColor(0, 0), white);
    EXPECT_EQ(image.GetPixelColor(1, 0), (RGBQuad{127, 127, 127, 0}));
}

// A 300-dpi page of grey strokes (`ink`) on paper that darkens from `paper` at the left edge
// to `shadow` at the right, as a photographed page with a shadow does.
CxImage StrokePage(uint8_t ink, uint8_t paper, uint8_t shadow) {
    CxImage page;
    page.Create(240, 120, 24);
    page.SetXDPI(300);
    page.SetYDPI(300);
    for (uint32_t y = 0; y < page.GetHeight(); ++y)
        for (uint32_t x = 0; x < page.GetWidth(); ++x) {
            const bool stroke = x % 20 < 3 && y > 20 && y < 100;
            const int shade = paper + (int(shadow) - int(paper)) * int(x) / int(page.GetWidth());
            const uint8_t level = stroke ? ink : uint8_t(shade);
            page.SetPixelColor(x, y, RGBQuad{level, level, level, 0});
        }
    return page;
}

// Shares of the strokes kept as ink and of the paper left as paper in an engine page.
struct Shares {
    double inkKept, paperKept;
};
Shares SharesOf(const CxImage &made, const CxImage &drawn) {
    uint64_t ink = 0, inkKept = 0, paper = 0, paperKept = 0;
    const RGBQuad strokeColour = drawn.GetPixelColor(0, 50);
    for (uint32_t y = 0; y < drawn.GetHeight(); ++y)
        for (uint32_t x = 0; x < drawn.GetWidth(); ++x) {
            const bool stroke = drawn.GetPixelColor(x, y) == strokeColour;
            const bool madeInk = IsInk(made.GetPixelColor(x, y));
            (stroke ? ink : paper) += 1;
            (stroke ? inkKept : paperKept) += stroke == madeInk ? 1 : 0;
        }
    return {double(inkKept) / double(ink), double(paperKept) / double(paper)};
}

// Faint ink is lost by the fixed rule and kept by a threshold of the page's own; a shadow
// turns paper into ink for the fixed rule and for one threshold, not for Sauvola's.
TEST(EnginePage, EachBinarisationKeepsWhatItIsFor) {
    struct Case {
        const char *page;
        uint8_t ink, paper, shadow;
        Binarize method;
        bool inkKept, paperKept;
    } const cases[] = {
        {"faint", 160, 255, 255, Binarize::Fixed, false, true},
        {"faint", 160, 255, 255, Binarize::Otsu, true, true},
        {"faint", 160, 255, 255, Binarize::Sauvola, true, true},
        {"shadow", 30, 250, 115, Binarize::Fixed, true, false},
        {"shadow", 30, 250, 115, Binarize::Sauvola, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.page) + ", method " + std::to_string(int(c.method)));
        const CxImage drawn = StrokePage(c.ink, c.paper, c.shadow);
        CxImage page = drawn;
        ASSERT_TRUE(MakeEnginePage(page, c.method)) << page.GetLastError();
        ASSERT_EQ(page.GetBpp(), 1u);
        EXPECT_EQ(page.GetXDPI(), 300);
        const Shares shares = SharesOf(page, drawn);
        EXPECT_EQ(shares.inkKept > 0.95, c.inkKept) << shares.inkKept;
        EXPECT_EQ(shares.paperKept > 0.99, c.paperKept) << shares.paperKept;
    }
}

// A one-bit page, and a page too small for a threshold of its own, come out as the fixed rule
// makes them, whatever the method.
TEST(EnginePage, BinarisationLeavesOneBitAndTinyPagesToTheFixedRule) {
    const CxImage pictures[] = {kittest::MonoPicture(40, 30), kittest::GreyPicture(15, 40),
                                kittest::ColourPicture(40, 12)};
    for (const CxImage &picture : pictures) {
        CxImage fixed = picture;
        ASSERT_TRUE(MakeEnginePage(fixed));
        for (const Binarize method : {Binarize::Otsu, Binarize::Sauvola}) {
            CxImage page = picture;
            ASSERT_TRUE(MakeEnginePage(page, method)) << page.GetLastError();
            EXPECT_EQ(kittest::Checksum(page), kittest::Checksum(fixed));
        }
    }
    Binarize method = Binarize::Fixed;
    EXPECT_TRUE(BinarizeFromName("sauvola", method));
    EXPECT_EQ(method, Binarize::Sauvola);
    EXPECT_FALSE(BinarizeFromName("Otsu", method));
}

} // namespace
