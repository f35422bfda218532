// Choosing a reader: extensions, the named reader first, detection by content, and its texts;
// reading and writing files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "fixtures.h"

using namespace kittest;
namespace fs = std::filesystem;

namespace {

TEST(Load, FormatFromExtension) {
    const struct {
        const char *extension;
        int format;
    } cases[] = {
        {"bmp", 1},  {"jpg", 3},  {"jpeg", 3},         {"gif", 2},  {"png", 4},  {"ico", 5},
        {"tiff", 6}, {"tif", 6},  {"tga", 7},          {"pcx", 8},  {"wbmp", 9}, {"wmf", 10},
        {"emf", 10}, {"jp2", 11}, {"j2k", 11},         {"jpc", 12}, {"j2c", 12}, {"pgx", 13},
        {"ras", 15}, {"pnm", 14}, {"pgm", 14},         {"ppm", 14}, {"BMP", 0},  {"Tif", 0},
        {"", 0},     {"txt", 0},  {"pbm", 0},          {"jpe", 0},  {"tif ", 0}, {".bmp", 0},
        {"bm", 0},   {"bmpx", 0}, {"folder\\name", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatFromExtension(c.extension), c.format) << '"' << c.extension << '"';
}

// One table: the viewer's entries, and the extensions the kit writes, beside each other.
TEST(Load, FindExtension) {
    const struct {
        const char *extension;
        int format;
        bool viewerTable;
        bool writes;
    } cases[] = {
        {"bmp", FORMAT_BMP, true, true},  {"png", FORMAT_PNG, true, true},
        {"tif", FORMAT_TIF, true, true},  {"tiff", FORMAT_TIF, true, true},
        {"pnm", FORMAT_PNM, true, true},  {"pgm", FORMAT_PNM, true, true},
        {"ppm", FORMAT_PNM, true, true},  {"pbm", FORMAT_PNM, false, true},
        {"jpg", FORMAT_JPG, true, false}, {"j2c", FORMAT_JPC, true, false},
        {"emf", FORMAT_WMF, true, false}, {"ras", FORMAT_RAS, true, false},
    };
    for (const auto &c : cases) {
        const ExtensionInfo *entry = FindExtension(c.extension);
        ASSERT_NE(entry, nullptr) << c.extension;
        EXPECT_STREQ(entry->extension, c.extension);
        EXPECT_EQ(entry->format, c.format) << c.extension;
        EXPECT_EQ(entry->viewerTable, c.viewerTable) << c.extension;
        EXPECT_EQ(entry->writes, c.writes) << c.extension;
        EXPECT_EQ(FormatFromExtension(c.extension), c.viewerTable ? c.format : 0) << c.extension;
    }
    for (const char *unknown : {"", "txt", "BMP", "jpe", ".bmp"})
        EXPECT_EQ(FindExtension(unknown), nullptr) << unknown;
}

class LoadFiles : public FolderTest {
protected:
    static std::vector<uint8_t> Encoded(const CxImage &image, int format) {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(image.Encode(bytes, format)) << image.GetLastError();
        return bytes;
    }
};

TEST_F(LoadFiles, NamedFormatReadsTheFile) {
    const CxImage picture = PalettePicture(37, 6, 8);
    const std::string path = Write("page.bmp", Encoded(picture, FORMAT_BMP));
    CxImage image(path, FormatFromExtension("bmp"));
    ASSERT_TRUE(image.IsValid()) << image.GetLastError();
    EXPECT_EQ(image.GetType(), FORMAT_BMP);
    EXPECT_EQ(Checksum(image), Checksum(picture));
}

// The named reader fails, detection finds the real format.
TEST_F(LoadFiles, WrongExtensionStillOpens) {
    const CxImage picture = ColourPicture(13, 7);
    const struct {
        const char *name;
        int named;
        int real;
    } cases[] = {{"png.bmp", FORMAT_BMP, FORMAT_PNG},
                 {"bmp.tga", FORMAT_TGA, FORMAT_BMP},
                 {"pnm.ras", FORMAT_RAS, FORMAT_PNM},
                 {"bmp.jp2", FORMAT_JP2, FORMAT_BMP}};
    for (const auto &c : cases) {
        const std::string path = Write(c.name, Encoded(picture, c.real));
        CxImage image(path, c.named);
        ASSERT_TRUE(image.IsValid()) << c.name << ": " << image.GetLastError();
        EXPECT_EQ(image.GetType(), c.real) << c.name;
        EXPECT_EQ(Checksum(image), Checksum(picture)) << c.name;
    }
}

TEST_F(LoadFiles, UnreadableContentTexts) {
    const std::string text = "Nothing here is a picture.\nJust words.\n";
    const std::string path = Write("notes.txt", std::vector<uint8_t>(text.begin(), text.end()));
    CxImage unknown(path, FormatFromExtension("txt"));
    EXPECT_FALSE(unknown.IsValid());
    EXPECT_EQ(unknown.LastError().code, KitCode::Unrecognised);
    EXPECT_STREQ(unknown.GetLastError(), "Decode: Unknown or wrong format");

    // With a format named, the text is that reader's own complaint.
    const struct {
        int format;
        const char *text;
    } cases[] = {
        {FORMAT_BMP, "BMP: not a Windows bitmap"},    {FORMAT_ICO, "ICO: not an icon"},
        {FORMAT_TGA, "TGA: not a TARGA file"},        {FORMAT_PCX, "PCX: not a PCX file"},
        {FORMAT_WBMP, "WBMP: not a wireless bitmap"}, {FORMAT_PGX, "PGX: not a PGX file"},
        {FORMAT_PNM, "PNM: not a portable any-map"},  {FORMAT_RAS, "RAS: not a Sun raster file"},
    };
    for (const auto &c : cases) {
        CxImage image(path, c.format);
        EXPECT_FALSE(image.IsValid());
        EXPECT_EQ(image.LastError().code, KitCode::Unrecognised) << c.text;
        EXPECT_STREQ(image.GetLastError(), c.text);
    }
    for (const int format :
         {FORMAT_GIF, FORMAT_JPG, FORMAT_PNG, FORMAT_TIF, FORMAT_WMF, FORMAT_JP2, FORMAT_JPC}) {
        CxImage image(path, format);
        EXPECT_FALSE(image.IsValid());
        EXPECT_EQ(image.LastError().code, KitCode::Unrecognised) << image.GetLastError();
        EXPECT_STRNE(image.GetLastError(), "Decode: Unknown or wrong format") << format;
    }
}

TEST_F(LoadFiles, MissingFileAndEmptyFile) {
    const std::string missing = (dir_ / "absent.bmp").string();
    CxImage image(missing, FORMAT_BMP);
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.LastError().code, KitCode::CannotRead);
    EXPECT_NE(std::string(image.GetLastError()).find(missing), std::string::npos)
        << image.GetLastError();

    CxImage empty(Write("empty.bmp", {}), FORMAT_UNKNOWN);
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.LastError().code, KitCode::Unrecognised) << empty.GetLastError();

    CxImage folder(dir_.string(), FORMAT_BMP);
    EXPECT_FALSE(folder.IsValid());
    EXPECT_EQ(folder.LastError().code, KitCode::CannotRead) << folder.GetLastError();
}

// The file is read whole, so a huge one is refused before reading (sparse: no disk used).
TEST_F(LoadFiles, HugeFileRefused) {
    const std::string path = Write("huge.bmp", {'B', 'M'});
    fs::resize_file(path, uint64_t(3) << 30);
    CxImage image(path, FORMAT_BMP);
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.LastError().code, KitCode::TooLarge) << image.GetLastError();
}

// A FIFO is refused at once rather than waited on.
TEST_F(LoadFiles, NonRegularFileRefused) {
    const std::string fifo = (dir_ / "pipe.bmp").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    CxImage image(fifo, FORMAT_BMP);
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.LastError().code, KitCode::CannotRead) << image.GetLastError();
}

// A failed load empties an image that held a picture.
TEST_F(LoadFiles, FailedLoadLeavesTheImageEmpty) {
    CxImage image = MonoPicture(8, 8);
    EXPECT_FALSE(image.Load((dir_ / "absent.pcx").string(), FORMAT_PCX));
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.GetWidth(), 0u);
}

TEST_F(LoadFiles, SaveWritesAndReportsFailures) {
    const CxImage picture = MonoPicture(37, 6);
    const std::string path = (dir_ / "out.pbm").string();
    ASSERT_TRUE(picture.Save(path, FORMAT_PNM)) << picture.GetLastError();
    CxImage back(path, FORMAT_PNM);
    EXPECT_EQ(Checksum(back), Checksum(picture));

    EXPECT_FALSE(picture.Save((dir_ / "out.pcx").string(), FORMAT_PCX));
    EXPECT_EQ(picture.LastError().code, KitCode::Unsupported) << picture.GetLastError();
    EXPECT_FALSE(picture.Save((dir_ / "no" / "such" / "dir.bmp").string(), FORMAT_BMP));
    EXPECT_EQ(picture.LastError().code, KitCode::WriteFailed) << picture.GetLastError();
    const CxImage empty;
    EXPECT_FALSE(empty.Save(path, FORMAT_BMP));
    EXPECT_EQ(empty.LastError().code, KitCode::BadArgument) << empty.GetLastError();
}

// A page beyond the file's pages is refused by the reader that takes the file, also when it
// was found by content.
TEST_F(LoadFiles, MissingFrameIsRefused) {
    const CxImage picture = MonoPicture(16, 4);
    KitError error;
    const std::string tiff = (dir_ / "two.tif").string();
    ASSERT_TRUE(CxImage::SaveTiffPages(tiff, {&picture, &picture}, error)) << error.message;
    const struct {
        int written;
        int named;
        int frame;
        const char *text;
    } cases[] = {
        {FORMAT_BMP, FORMAT_BMP, 5, "BMP: page 5 not found"},
        {FORMAT_BMP, FORMAT_UNKNOWN, 1, "BMP: page 1 not found"},
        {FORMAT_PNG, FORMAT_BMP, 2, "PNG: page 2 not found"},
        {FORMAT_PNM, FORMAT_PNM, -1, "PNM: page -1 not found"},
        {FORMAT_TIF, FORMAT_TIF, 2, "TIFF: page 2 not found"},
        {FORMAT_TIF, FORMAT_UNKNOWN, 7, "TIFF: page 7 not found"},
    };
    for (const auto &c : cases) {
        const std::string path =
            c.written == FORMAT_TIF ? tiff : Write("page", Encoded(picture, c.written));
        CxImage image(path, c.named, c.frame);
        EXPECT_FALSE(image.IsValid()) << c.text;
        EXPECT_EQ(image.LastError().code, KitCode::BadArgument) << c.text;
        EXPECT_STREQ(image.GetLastError(), c.text);
    }
    CxImage second(tiff, FORMAT_TIF, 1);
    EXPECT_TRUE(second.IsValid()) << second.GetLastError();
}

// Every image has a resolution: a field that rounds to no whole dot per inch gives 96.
TEST_F(LoadFiles, BmpResolutionNeverZero) {
    const struct {
        int32_t ppm;
        long dpi;
    } cases[] = {{0, 96}, {-5, 96}, {1, 96}, {19, 96}, {20, 1}, {3780, 96}, {11811, 300}};
    for (const auto &c : cases) {
        std::vector<uint8_t> bmp = Encoded(MonoPicture(8, 2), FORMAT_BMP);
        for (const size_t at : {size_t(38), size_t(42)})
            for (int i = 0; i < 4; ++i)
                bmp[at + i] = uint8_t(uint32_t(c.ppm) >> (8 * i));
        CxImage image(Write("dpi.bmp", bmp), FORMAT_BMP);
        ASSERT_TRUE(image.IsValid()) << image.GetLastError();
        EXPECT_EQ(image.GetXDPI(), c.dpi) << c.ppm;
        EXPECT_EQ(image.GetYDPI(), c.dpi) << c.ppm;
    }
}

TEST(Load, DecodeFromNothing) {
    CxImage image;
    EXPECT_FALSE(image.Decode(nullptr, 100, FORMAT_UNKNOWN));
    EXPECT_EQ(image.LastError().code, KitCode::Unrecognised) << image.GetLastError();
}

} // namespace
