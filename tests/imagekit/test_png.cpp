// PNG: every colour type and depth written with libpng and read back through the kit, the
// kit's writer round trip, and damaged files.
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <functional>

#include "codec_checks.h"

namespace {

// Compares the kit's PNG reader with files libpng writes, sends the kit's own PNG output through a
// round trip, and feeds the reader damaged or oversized input. MakePng fills rows from Sample and
// has WriteWithLibpng encode them into memory; Expected works out from the same Sample and
// PaletteColour what each pixel must decode to, so a change to the pattern reaches both sides.
// Other files are assembled with AppendChunk, which lets a header claim more than the data holds.
// The allocation test relies on process-wide atomics that allocator hooks update while a decode
// runs.
constexpr uint32_t kWidth = 13;
// Neither side is a multiple of 8, so a one-bit row ends inside its second byte and the 8 x 8
// pattern of Adam7 is cut at the right and bottom edges.
constexpr uint32_t kHeight = 7;

// What the test file holds. Samples follow Sample() below; 16-bit samples are v * 257 so
// that reducing them to 8 bits is exact.
struct PngCase {
    const char *name;
    int colourType;
    int depth;
    bool interlace;
    // None writes no tRNS chunk. OneClear and Partial write alphas for the first 8 palette
    // entries, with entry 3 fully clear or all 8 graded. Colour names one sample value or RGB
    // colour as transparent.
    enum { None, OneClear, Partial, Colour } trns;
    unsigned bpp;  // expected storage depth
    bool alpha;    // expected alpha plane
    long transIdx; // expected transparent index
};

unsigned Channels(int colourType) {
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// Depths 8 and 16 share 256 levels; lower depths wrap at their own range, so at depth 2 pixel (2,
// 1) gives (14 + 13) % 4 = 3. Pixel (0, 0) gives 0, 5, 10 for red, green and blue, the values
// WriteWithLibpng uses as its transparent colour.
unsigned Sample(uint32_t x, uint32_t y, unsigned c, int depth) {
    const unsigned levels = depth >= 8 ? 256 : 1u << depth;
    return (x * 7 + y * 13 + c * 5 + (c == 3 ? 100 : 0)) % levels;
}

png_color PaletteColour(unsigned i) {
    return png_color{png_byte(i * 40 + 3), png_byte(255 - i * 9), png_byte(i * 17)};
}

// libpng requires that an error handler does not return. The jump lands at the setjmp in
// WriteWithLibpng, whose frame must still be active.
void OnPngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void OnPngWrite(png_structp png, png_bytep data, size_t n) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// Memory needs no flush, but a null pointer here could make libpng use its default, which treats
// the io pointer as a FILE.
void OnPngFlush(png_structp) {}

// Holds the setjmp in a function of its own whose locals are plain data. The vectors belong to
// MakePng, so a jump out of libpng skips no destructor and the caller can still free the png
// structures.
bool WriteWithLibpng(png_structp png, png_infop info, const PngCase &s,
                     std::vector<png_bytep> &rows) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, kWidth, kHeight, s.depth, s.colourType,
                 s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    png_byte alphas[256];
    for (unsigned i = 0; i < 256; ++i) {
        palette[i] = PaletteColour(i);
        // The product is reduced before the subtraction: entry 1 gets 225 and entry 7 gets 255 -
        // 210 = 45. Expected repeats this formula, so the two must stay the same.
        alphas[i] = s.trns == PngCase::Partial ? png_byte(255 - i * 30 % 256) : 255;
    }
    if (s.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette, 1 << s.depth);
    if (s.trns == PngCase::OneClear)
        alphas[3] = 0;
    // The colour of pixel (0, 0) for RGB, grey 5 for grey.
    const png_uint_16 scale = s.depth == 16 ? 257 : 1;
    // The fields are palette index, red, green, blue and grey, in that order.
    png_color_16 colour{0, 0, png_uint_16(5 * scale), png_uint_16(10 * scale),
                        png_uint_16(5 * scale)};
    // Passes 8 alphas only; PNG treats palette entries beyond the list as opaque. The palette must
    // have at least 8 entries, which the 8-bit cases do.
    if (s.trns == PngCase::OneClear || s.trns == PngCase::Partial)
        png_set_tRNS(png, info, alphas, 8, nullptr);
    if (s.trns == PngCase::Colour)
        png_set_tRNS(png, info, nullptr, 0, &colour);
    // 11811 pixels per metre are 299.9994 dpi and 7874 are 199.9996, so the decoder must round to
    // reach 300 and 200; cutting off would give 299 and 199.
    png_set_pHYs(png, info, 11811, 7874, PNG_RESOLUTION_METER); // 300 x 200 dpi
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return true;
}

std::vector<uint8_t> MakePng(const PngCase &s) {
    const unsigned channels = Channels(s.colourType);
    const size_t rowBytes = (size_t(kWidth) * channels * s.depth + 7) / 8;
    // The zeros matter for depths below 8, where samples are ORed into their byte. The outer
    // vector keeps its size afterwards, so the row pointers taken below stay valid.
    std::vector<std::vector<uint8_t>> data(kHeight, std::vector<uint8_t>(rowBytes, 0));
    std::vector<png_bytep> rows;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            for (unsigned c = 0; c < channels; ++c) {
                const unsigned v = Sample(x, y, c, s.depth);
                const size_t i = size_t(x) * channels + c;
                if (s.depth == 16) {
                    // The same value in both bytes gives v * 257 and makes the byte order
                    // irrelevant.
                    data[y][2 * i] = data[y][2 * i + 1] = uint8_t(v);
                } else if (s.depth == 8) {
                    data[y][i] = uint8_t(v);
                } else {
                    // The first sample goes into the high bits. At depth 2, sample 5 starts at bit
                    // 10, which is byte 1 with a left shift of 8 - 2 - 2 = 4.
                    const size_t bit = i * size_t(s.depth);
                    data[y][bit / 8] |= uint8_t(v << (8 - s.depth - bit % 8));
                }
            }
        }
        rows.push_back(data[y].data());
    }
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, OnPngWrite, OnPngFlush);
    const bool ok = WriteWithLibpng(png, info, s, rows);
    png_destroy_write_struct(&png, &info);
    EXPECT_TRUE(ok);
    return out;
}

// The colour and alpha libpng's reader would give for a pixel of the test file.
void Expected(const PngCase &s, uint32_t x, uint32_t y, RGBQuad &colour, uint8_t &alpha) {
    // A 16-bit sample counts by its 8-bit value, so its top is 255 too. For lower depths 255
    // divides evenly by 1, 3 and 15: at depth 4 a sample of 7 becomes 119.
    const unsigned top = s.depth >= 8 ? 255 : (1u << s.depth) - 1;
    const auto scaled = [&](unsigned c) { return uint8_t(Sample(x, y, c, s.depth) * 255 / top); };
    alpha = 255;
    switch (s.colourType) {
    case PNG_COLOR_TYPE_PALETTE: {
        const unsigned i = Sample(x, y, 0, s.depth);
        const png_color p = PaletteColour(i);
        colour = RGBQuad{p.blue, p.green, p.red, 0};
        // Only the 8 entries given to libpng have an alpha of their own. OneClear is left at 255
        // here because its clear entry is expected as a transparent index, not as an alpha plane.
        if (s.trns == PngCase::Partial && i < 8)
            alpha = uint8_t(255 - i * 30 % 256);
        return;
    }
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        colour = RGBQuad{scaled(0), scaled(0), scaled(0), 0};
        if (s.colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
            alpha = scaled(1);
        if (s.trns == PngCase::Colour && Sample(x, y, 0, s.depth) == 5)
            alpha = 0;
        return;
    default:
        colour = RGBQuad{scaled(2), scaled(1), scaled(0), 0};
        if (s.colourType == PNG_COLOR_TYPE_RGB_ALPHA)
            alpha = scaled(3);
        // Red alone identifies the colour: green and blue are red plus 5 and plus 10 at every
        // pixel, and red is 0 only at (0, 0), as the largest sum, 84 + 78, stays below 256.
        if (s.trns == PngCase::Colour && Sample(x, y, 0, 8) == 0)
            alpha = 0;
        return;
    }
}

// Later tests pick entries by position, 9 for plain 8-bit grey and 14 for interlaced RGB, so new
// cases belong at the end. Two-bit palettes are expected at 4 bits, and grey of 2 or 4 bits at 8.
const PngCase kCases[] = {
    {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false, PngCase::None, 1, false, -1},
    {"palette 2", PNG_COLOR_TYPE_PALETTE, 2, false, PngCase::None, 4, false, -1},
    {"palette 4 interlaced", PNG_COLOR_TYPE_PALETTE, 4, true, PngCase::None, 4, false, -1},
    {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, false, PngCase::None, 8, false, -1},
    {"palette 8 one clear entry", PNG_COLOR_TYPE_PALETTE, 8, false, PngCase::OneClear, 8, false, 3},
    {"palette 8 partial alpha", PNG_COLOR_TYPE_PALETTE, 8, true, PngCase::Partial, 8, true, -1},
    {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false, PngCase::None, 1, false, -1},
    {"grey 2", PNG_COLOR_TYPE_GRAY, 2, false, PngCase::None, 8, false, -1},
    {"grey 4 interlaced", PNG_COLOR_TYPE_GRAY, 4, true, PngCase::None, 8, false, -1},
    {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false, PngCase::None, 8, false, -1},
    {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false, PngCase::None, 8, false, -1},
    {"grey 8 transparent value", PNG_COLOR_TYPE_GRAY, 8, false, PngCase::Colour, 8, true, -1},
    {"grey alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, PngCase::None, 8, true, -1},
    {"grey alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, PngCase::None, 8, true, -1},
    {"rgb 8 interlaced", PNG_COLOR_TYPE_RGB, 8, true, PngCase::None, 24, false, -1},
    {"rgb 16", PNG_COLOR_TYPE_RGB, 16, false, PngCase::None, 24, false, -1},
    {"rgb 8 transparent colour", PNG_COLOR_TYPE_RGB, 8, false, PngCase::Colour, 24, true, -1},
    {"rgba 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, PngCase::None, 24, true, -1},
    {"rgba 16 interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true, PngCase::None, 24, true, -1},
};

TEST(Png, DecodesEveryColourTypeAndDepth) {
    for (const PngCase &s : kCases) {
        SCOPED_TRACE(s.name);
        const std::vector<uint8_t> file = MakePng(s);
        CxImage image;
        ASSERT_TRUE(image.Decode(file.data(), file.size(), FORMAT_PNG)) << image.GetLastError();
        EXPECT_EQ(image.GetType(), FORMAT_PNG);
        EXPECT_EQ(image.GetWidth(), kWidth);
        EXPECT_EQ(image.GetHeight(), kHeight);
        EXPECT_EQ(image.GetBpp(), s.bpp);
        EXPECT_EQ(image.AlphaIsValid(), s.alpha);
        EXPECT_EQ(image.GetTransIndex(), s.transIdx);
        EXPECT_EQ(image.GetXDPI(), 300);
        EXPECT_EQ(image.GetYDPI(), 200);
        CxImage expected;
        // The expected picture has 24 bits whatever depth the decoder keeps, so the checksums can
        // match only if they are taken over colours and not over stored indexes.
        ASSERT_TRUE(expected.Create(kWidth, kHeight, 24));
        if (s.alpha)
            expected.AlphaCreate();
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                RGBQuad colour;
                uint8_t alpha;
                // File rows run from the top, while row 0 of a CxImage is the bottom one: y = 0
                // takes file row 6.
                Expected(s, x, kHeight - 1 - y, colour, alpha);
                expected.SetPixelColor(x, y, colour);
                expected.AlphaSet(x, y, alpha);
            }
        }
        EXPECT_EQ(kittest::Checksum(image), kittest::Checksum(expected));
    }
}

// Images the kit's writer must keep: depth, palette, transparency, alpha and resolution.
CxImage WriterSample(unsigned bpp, bool alpha, long trans) {
    CxImage image;
    EXPECT_TRUE(image.Create(kWidth, kHeight, bpp));
    for (unsigned i = 0; i < image.GetNumColors(); ++i)
        image.SetPaletteColor(i, RGBQuad{uint8_t(i * 3), uint8_t(250 - i), uint8_t(i * 7), 0});
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            if (bpp == 24)
                image.SetPixelColor(x, y,
                                    RGBQuad{uint8_t(x * 19), uint8_t(y * 31), uint8_t(x * y), 0});
            else
                image.SetPixelIndex(x, y, uint8_t(x * 3 + y * 5));
        }
    }
    if (alpha) {
        image.AlphaCreate();
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                image.AlphaSet(x, y, uint8_t(x * 20 + y));
    }
    image.SetTransIndex(trans);
    image.SetXDPI(150);
    image.SetYDPI(75);
    return image;
}

TEST(Png, WriterRoundTrip) {
    struct Case {
        unsigned bpp;
        bool alpha;
        long trans;
        unsigned readBpp;
    } cases[] = {{1, false, -1, 1},   {4, false, -1, 4},  {8, false, 6, 8},
                 {24, false, -1, 24}, {24, true, -1, 24}, {8, true, -1, 24}};
    // In the last case an 8-bit picture with alpha comes back at 24 bits, yet its colours and
    // alpha must still match the source.
    for (const Case &c : cases) {
        SCOPED_TRACE("bpp " + std::to_string(c.bpp) + (c.alpha ? " with alpha" : ""));
        const CxImage source = WriterSample(c.bpp, c.alpha, c.trans);
        std::vector<uint8_t> file;
        KitError error;
        ASSERT_TRUE(imagekit::EncodePng(source, file, error)) << error.message;
        CxImage back;
        ASSERT_TRUE(back.Decode(file.data(), file.size(), FORMAT_PNG)) << back.GetLastError();
        EXPECT_EQ(back.GetBpp(), c.readBpp);
        EXPECT_EQ(back.GetTransIndex(), c.trans);
        EXPECT_EQ(back.AlphaIsValid(), c.alpha);
        // PNG stores whole pixels per metre. 150 dpi is 5905.5 of them, so the stored value is
        // inexact and must still read back as 150.
        EXPECT_EQ(back.GetXDPI(), 150);
        EXPECT_EQ(back.GetYDPI(), 75);
        EXPECT_EQ(kittest::Checksum(back), kittest::Checksum(source));
    }
}

TEST(Png, WriterRefusesAnEmptyImage) {
    // Old content in the output shows that a refused encode empties the vector instead of leaving
    // stale bytes.
    std::vector<uint8_t> file{1, 2, 3};
    KitError error;
    EXPECT_FALSE(imagekit::EncodePng(CxImage(), file, error));
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(error.code, KitCode::BadArgument) << error.message;
}

Reader PngReader() {
    return [](imagekit::Bytes in, CxImage &image, KitError &error) {
        return imagekit::DecodePng(in, image, error);
    };
}

TEST(Png, RefusesDamagedFiles) {
    const std::vector<uint8_t> file = MakePng(kCases[14]);
    ExpectCutsRefused(file, CutLengths(file.size()), PngReader());
    CheckFlips(file, PngReader());
}

// A header that claims a huge picture is refused before any pixel memory is taken.
TEST(Png, RefusesAHugeHeader) {
    std::vector<uint8_t> file = MakePng(kCases[9]);
    const uint8_t size[8] = {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30}; // 30000 x 30000
    std::copy(size, size + 8, file.begin() + 16);
    // The checksum covers the 4 type bytes at offset 12 and the 13 header bytes after them, and is
    // stored at offset 29, high byte first. Without a new one the reader could refuse the file for
    // its checksum and never reach the size check.
    const uLong crc = crc32(0, file.data() + 12, 17);
    for (int i = 0; i < 4; ++i)
        file[29 + i] = uint8_t(crc >> (24 - 8 * i));
    CxImage image;
    KitError error;
    EXPECT_FALSE(imagekit::DecodePng({file.data(), file.size()}, image, error));
    EXPECT_EQ(error.code, KitCode::TooLarge) << error.message;
}

// Appends a chunk with its length and checksum.
void AppendChunk(std::vector<uint8_t> &file, const char *type, const std::vector<uint8_t> &data) {
    // The length counts the data only, while the checksum further down covers type and data but
    // not the length.
    const uint32_t length = uint32_t(data.size());
    for (int i = 3; i >= 0; --i)
        file.push_back(uint8_t(length >> (8 * i)));
    const size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    const uLong crc = crc32(0, file.data() + start, uInt(file.size() - start));
    for (int i = 3; i >= 0; --i)
        file.push_back(uint8_t(crc >> (8 * i)));
}

// The start of an 8 x 8 grey PNG: its signature and header.
std::vector<uint8_t> GreyHeader() {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    AppendChunk(file, "IHDR", {0, 0, 0, 8, 0, 0, 0, 8, 8, 0, 0, 0, 0});
    return file;
}

// The largest single allocation of the process while `run` runs, as the sanitizer build's
// allocator hooks see it; 0 when they are not there.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *))
    __attribute__((weak));
std::atomic<bool> gWatching{false};
std::atomic<size_t> gLargest{0};
// Runs inside the allocator, so it must not allocate anything itself; it only touches the two
// atomics.
void OnMalloc(const volatile void *, size_t size) {
    if (gWatching.load() && size > gLargest.load())
        gLargest.store(size);
}
void OnFree(const volatile void *) {}
bool HooksInstalled() {
    // The weak symbol is null when no sanitizer is linked in, so it is tested before the call. The
    // static makes the installation happen once per process; from then on gWatching decides
    // whether sizes are recorded.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    return installed;
}
size_t LargestAllocation(const std::function<void()> &run) {
    gLargest = 0;
    gWatching = true;
    run();
    gWatching = false;
    return gLargest;
}

// A 57-byte file whose text, calibration, scale or palette-suggestion chunk claims 2 GiB: the
// reader passes over the chunk without taking memory for it, and refuses the cut file.
TEST(Png, ChunksNobodyReadsCostNoMemory) {
    if (!HooksInstalled())
        GTEST_SKIP() << "needs the allocator hooks of the sanitizer build";
    for (const char *type : {"tEXt", "zTXt", "iTXt", "pCAL", "sCAL", "sPLT"}) {
        SCOPED_TRACE(type);
        std::vector<uint8_t> file = GreyHeader();
        // The length is 2^31 - 16, just within the largest PNG allows, so the number alone is no
        // ground for refusal.
        for (const uint8_t b : {0x7F, 0xFF, 0xFF, 0xF0})
            file.push_back(b);
        // Only 16 data bytes follow and no checksum: 33 bytes of signature and header, 4 of
        // length, 4 of type and 16 of data make 57.
        file.insert(file.end(), type, type + 4);
        file.insert(file.end(), 16, 'x');
        ASSERT_EQ(file.size(), 57u);
        CxImage image;
        KitError error;
        const size_t largest = LargestAllocation([&] {
            EXPECT_FALSE(imagekit::DecodePng({file.data(), file.size()}, image, error));
        });
        EXPECT_EQ(error.code, KitCode::Damaged) << error.message;
        EXPECT_LT(largest, size_t(1) << 20);
    }
}

// The file a decode reads from counts against the budget: 2 MiB of text in a picture of 64
// pixels does not fit 1 MiB.
TEST(Png, TheFileCountsAgainstTheBudget) {
    std::vector<uint8_t> file = GreyHeader();
    std::vector<uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    text.resize(text.size() + (size_t(2) << 20), 'x');
    AppendChunk(file, "tEXt", text);
    // Each of the 8 rows is a filter byte followed by 8 grey samples of 0x80.
    std::vector<uint8_t> rows(8 * 9, 0x80);
    for (size_t r = 0; r < 8; ++r)
        rows[r * 9] = 0; // no filter
    // compress takes the buffer's capacity in packedSize and puts the real length there, hence the
    // second resize.
    uLongf packedSize = compressBound(uLong(rows.size()));
    std::vector<uint8_t> packed(packedSize);
    ASSERT_EQ(compress(packed.data(), &packedSize, rows.data(), uLong(rows.size())), Z_OK);
    packed.resize(packedSize);
    AppendChunk(file, "IDAT", packed);
    AppendChunk(file, "IEND", {});
    const std::string path = testing::TempDir() + "rulox_png_text.png";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    CxImage image;
    {
        kittest::BudgetScope budget(uint64_t(1) << 20);
        EXPECT_FALSE(image.Decode(file.data(), file.size(), FORMAT_PNG));
        EXPECT_EQ(image.LastError().code, KitCode::OverBudget);
        EXPECT_EQ(std::string(image.GetLastError()).rfind(kittest::OverBudget("PNG"), 0), 0u)
            << image.GetLastError();
        // Loaded from disk, it is refused before it is read.
        EXPECT_FALSE(image.Load(path, FORMAT_PNG));
        EXPECT_EQ(image.LastError().code, KitCode::OverBudget);
        EXPECT_EQ(std::string(image.GetLastError()),
                  "Load: file larger than the memory budget: " + path);
    }
    std::remove(path.c_str());
    // The budget scope has ended, and the same bytes now decode, which shows that the budget was
    // the only ground for the refusals above.
    ASSERT_TRUE(image.Decode(file.data(), file.size(), FORMAT_PNG)) << image.GetLastError();
    EXPECT_EQ(image.GetPixelColor(3, 3), (RGBQuad{0x80, 0x80, 0x80, 0}));
}

// 68 bytes declaring 16384 x 16384 RGB: deflate cannot make that many samples from so few
// bytes, so nothing is allocated.
TEST(Png, RefusesAHeaderTheDataCannotHold) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 0x4000 is 16384, with 8-bit RGB samples: 768 MiB of pixels. Deflate expands at most about
    // 1032 to 1, so the 11 bytes of IDAT could give only some 11 KB.
    AppendChunk(file, "IHDR", {0, 0, 0x40, 0, 0, 0, 0x40, 0, 8, 2, 0, 0, 0});
    AppendChunk(file, "IDAT", {0x78, 0x9C, 0x63, 0, 0, 0, 1, 0, 1, 0, 1});
    AppendChunk(file, "IEND", {});
    ASSERT_EQ(file.size(), 68u);
    CxImage image;
    KitError error;
    EXPECT_FALSE(imagekit::DecodePng({file.data(), file.size()}, image, error));
    EXPECT_EQ(error.code, KitCode::Damaged);
    EXPECT_EQ(error.message, "PNG: the pixel data is too short for a picture of 16384 x 16384");
}

// The budget is checked before the rows are allocated.
TEST(Png, RefusesAPictureAboveTheBudget) {
    const std::vector<uint8_t> file = MakePng(kCases[9]);
    CxImage image;
    KitError error;
    {
        // The picture has 13 x 7 = 91 grey samples, so 100 bytes leave next to nothing for the
        // rest of the decode. Once the scope ends, the same image and error objects serve for a
        // decode that succeeds.
        kittest::BudgetScope budget(100);
        EXPECT_FALSE(imagekit::DecodePng({file.data(), file.size()}, image, error));
        EXPECT_EQ(error.code, KitCode::OverBudget);
        EXPECT_EQ(error.message.rfind(kittest::OverBudget("PNG"), 0), 0u) << error.message;
        EXPECT_NE(error.message.find("more than the memory budget of 100 bytes"),
                  std::string::npos);
    }
    EXPECT_TRUE(imagekit::DecodePng({file.data(), file.size()}, image, error)) << error.message;
}

} // namespace
