// JPEG: grey, colour and CMYK files written with libjpeg and read through the kit.
#include <cstdio>

#include <jpeglib.h>

#include "codec_checks.h"

namespace {

constexpr uint32_t kWidth = 40;
constexpr uint32_t kHeight = 24;

struct JpegCase {
    const char *name;
    J_COLOR_SPACE input;
    int components;
    bool adobe;       // CMYK only: write the Adobe marker (inverted ink values)
    uint8_t unit;     // JFIF density unit
    uint16_t density; // JFIF density
    unsigned bpp;     // expected storage depth
    long dpi;         // expected resolution
};

// A smooth picture (JPEG keeps it nearly exact); CMYK files hold a flat red.
uint8_t Level(uint32_t x, uint32_t y, int c) {
    return uint8_t(x * 4 + y * 3 + c * 10);
}

uint8_t CmykValue(int c, bool adobe) {
    const uint8_t ink[4] = {0, 255, 255, 0}; // red: magenta and yellow, no cyan or black
    return adobe ? uint8_t(255 - ink[c]) : ink[c];
}

std::vector<uint8_t> MakeJpeg(const JpegCase &s) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = s.components;
    cinfo.in_color_space = s.input;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    cinfo.write_Adobe_marker = s.adobe;
    cinfo.density_unit = s.unit;
    cinfo.X_density = cinfo.Y_density = s.density;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(kWidth) * s.components);
    while (cinfo.next_scanline < kHeight) {
        for (uint32_t x = 0; x < kWidth; ++x)
            for (int c = 0; c < s.components; ++c)
                row[x * s.components + c] =
                    s.input == JCS_CMYK ? CmykValue(c, s.adobe) : Level(x, cinfo.next_scanline, c);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> file(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return file;
}

RGBQuad Expected(const JpegCase &s, uint32_t x, uint32_t y) {
    switch (s.input) {
    case JCS_GRAYSCALE:
        return RGBQuad{Level(x, y, 0), Level(x, y, 0), Level(x, y, 0), 0};
    case JCS_CMYK:
        return RGBQuad{0, 0, 255, 0};
    default:
        return RGBQuad{Level(x, y, 2), Level(x, y, 1), Level(x, y, 0), 0};
    }
}

const JpegCase kCases[] = {
    {"grey", JCS_GRAYSCALE, 1, false, 1, 300, 8, 300},
    {"colour, dots per cm", JCS_RGB, 3, false, 2, 118, 24, 300},
    {"colour, aspect only", JCS_RGB, 3, false, 0, 1, 24, 96},
    {"adobe cmyk", JCS_CMYK, 4, true, 1, 72, 24, 96}, // no JFIF marker in CMYK files
    {"plain cmyk", JCS_CMYK, 4, false, 1, 72, 24, 96},
};

TEST(Jpeg, DecodesGreyColourAndCmyk) {
    for (const JpegCase &s : kCases) {
        SCOPED_TRACE(s.name);
        const std::vector<uint8_t> file = MakeJpeg(s);
        CxImage image;
        ASSERT_TRUE(image.Decode(file.data(), file.size(), FORMAT_JPG)) << image.GetLastError();
        EXPECT_EQ(image.GetType(), FORMAT_JPG);
        EXPECT_EQ(image.GetWidth(), kWidth);
        EXPECT_EQ(image.GetHeight(), kHeight);
        EXPECT_EQ(image.GetBpp(), s.bpp);
        EXPECT_EQ(image.GetXDPI(), s.dpi);
        EXPECT_EQ(image.GetYDPI(), s.dpi);
        if (s.bpp == 8) {
            EXPECT_EQ(image.GetPaletteColor(200), (RGBQuad{200, 200, 200, 0}));
        }
        int worst = 0;
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                const RGBQuad got = image.GetPixelColor(x, kHeight - 1 - y);
                const RGBQuad want = Expected(s, x, y);
                worst =
                    std::max({worst, std::abs(got.red - want.red), std::abs(got.green - want.green),
                              std::abs(got.blue - want.blue)});
            }
        }
        EXPECT_LE(worst, 8);
    }
}

Reader JpegReader() {
    return [](imagekit::Bytes in, CxImage &image, KitError &error) {
        return imagekit::DecodeJpeg(in, image, error);
    };
}

TEST(Jpeg, RefusesDamagedFiles) {
    const std::vector<uint8_t> file = MakeJpeg(kCases[1]);
    ExpectCutsRefused(file, CutLengths(file.size()), JpegReader());
    CheckFlips(file, JpegReader());
}

// The library's own complaint reaches the caller.
TEST(Jpeg, ReportsTheLibraryMessage) {
    std::vector<uint8_t> file = MakeJpeg(kCases[0]);
    file.resize(file.size() / 2);
    CxImage image;
    KitError error;
    EXPECT_FALSE(imagekit::DecodeJpeg({file.data(), file.size()}, image, error));
    EXPECT_EQ(error.code, KitCode::Damaged);
    EXPECT_EQ(error.message, "JPEG: Premature end of JPEG file");
}

// A frame header that claims a huge picture is refused before any pixel memory is taken.
TEST(Jpeg, RefusesAHugeHeader) {
    std::vector<uint8_t> file = MakeJpeg(kCases[1]);
    size_t sof = 2;
    while (sof + 9 < file.size() && !(file[sof] == 0xFF && file[sof + 1] == 0xC0))
        ++sof;
    ASSERT_LT(sof + 9, file.size());
    file[sof + 5] = file[sof + 7] = 0xEA; // 60000 x 60000
    file[sof + 6] = file[sof + 8] = 0x60;
    CxImage image;
    KitError error;
    EXPECT_FALSE(imagekit::DecodeJpeg({file.data(), file.size()}, image, error));
    EXPECT_EQ(error.code, KitCode::TooLarge) << error.message;
}

// A file cut a few bytes into its scan, declaring 16384 x 16384: Huffman coding needs a bit
// a block at least, so the file cannot hold the picture and nothing is allocated.
TEST(Jpeg, RefusesAHeaderTheFileCannotHold) {
    std::vector<uint8_t> file = MakeJpeg(kCases[1]);
    const auto find = [&file](uint8_t marker) {
        size_t at = 2;
        while (at + 9 < file.size() && !(file[at] == 0xFF && file[at + 1] == marker))
            ++at;
        return at;
    };
    const size_t sof = find(0xC0);
    const size_t sos = find(0xDA);
    ASSERT_LT(sos + 30, file.size());
    file[sof + 5] = file[sof + 7] = 0x40; // 16384 x 16384
    file[sof + 6] = file[sof + 8] = 0x00;
    file.resize(sos + 2 + (file[sos + 2] << 8 | file[sos + 3]) + 16);
    CxImage image;
    KitError error;
    EXPECT_FALSE(imagekit::DecodeJpeg({file.data(), file.size()}, image, error));
    EXPECT_EQ(error.code, KitCode::Damaged);
    EXPECT_EQ(error.message, "JPEG: the file is too short for a picture of 16384 x 16384");
}

TEST(Jpeg, RefusesAPictureAboveTheBudget) {
    const std::vector<uint8_t> file = MakeJpeg(kCases[1]);
    CxImage image;
    KitError error;
    {
        kittest::BudgetScope budget(kWidth * kHeight * 3);
        EXPECT_FALSE(imagekit::DecodeJpeg({file.data(), file.size()}, image, error));
        EXPECT_EQ(error.code, KitCode::OverBudget);
        EXPECT_EQ(error.message.rfind(kittest::OverBudget("JPEG"), 0), 0u) << error.message;
    }
    EXPECT_TRUE(imagekit::DecodeJpeg({file.data(), file.size()}, image, error)) << error.message;
}

} // namespace
