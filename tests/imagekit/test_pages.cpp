// Writing to descriptors, page by page, and reading the pages of a file in one pass.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include "fixtures.h"

using namespace kittest;
namespace fs = std::filesystem;

namespace {

// Exercises writing pictures to open descriptors, building multi-page TIFF files and reading pages
// back by index. A typical test makes pictures with the fixture helpers, writes them to a file
// under Path(), reads that file through the kit or libtiff, and compares the two sides by
// checksum. TiffPageWriter is driven as Open, then Append or AppendEncoded for each page, then
// Close, while the test opens and closes the descriptor itself. The refusal tests skip a step or
// pass bad input, and check the error code left behind.
class Pages : public FolderTest {
protected:
    // A file that cannot be opened gives an empty vector and no error, so callers check the size
    // or emptiness before using the bytes.
    static ByteVec ReadBack(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return ByteVec(std::istreambuf_iterator<char>(in), {});
    }
};

// Three pages of each kind the writer has, one-bit first.
std::vector<CxImage> MixedPages() {
    std::vector<CxImage> pages;
    pages.push_back(MonoPicture(40, 30));
    pages.push_back(PalettePicture(20, 10, 8));
    pages.push_back(ColourPicture(15, 25));
    return pages;
}

// Every writer writes at the descriptor's offset, leaves it just past the file, and keeps it.
TEST_F(Pages, WriteGoesThroughTheDescriptor) {
    const CxImage picture = PalettePicture(21, 9, 8);
    for (const int format : {FORMAT_BMP, FORMAT_PNG, FORMAT_TIF, FORMAT_PNM}) {
        SCOPED_TRACE(format);
        const std::string path = Path("out");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "prefix", 6), 6);
        ASSERT_TRUE(picture.Write(fd, format)) << picture.GetLastError();
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        ASSERT_EQ(::write(fd, "!", 1), 1); // still open and usable
        ASSERT_EQ(::close(fd), 0);

        const ByteVec file = ReadBack(path);
        // The '!' sits at offset end. Had the writer left the descriptor well short of its own
        // last byte, the file would be longer than end + 1.
        ASSERT_EQ(off_t(file.size()), end + 1);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "prefix");
        CxImage back;
        // Leaves out the 6 prefix bytes and the '!', 7 in all. BMP and TIFF store positions inside
        // the file, and these must count from the picture's first byte, not from offset 0 of the
        // descriptor.
        ASSERT_TRUE(back.Decode(file.data() + 6, file.size() - 7, format)) << back.GetLastError();
        EXPECT_EQ(Checksum(back), Checksum(picture));
    }
}

// A full disk is reported with the system's reason, by every writer.
TEST_F(Pages, FullDiskGivesTheSystemsReason) {
    const int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/full here";
    const CxImage picture = MonoPicture(300, 400);
    for (const int format : {FORMAT_BMP, FORMAT_PNG, FORMAT_PNM, FORMAT_TIF}) {
        EXPECT_FALSE(picture.Write(fd, format)) << format;
        EXPECT_EQ(picture.LastError().code, KitCode::WriteFailed) << format;
        EXPECT_STREQ(picture.GetLastError(), "Save: cannot write: No space left on device")
            << format;
    }
    TiffPageWriter writer;
    // The failure may show in Open, in Append or only in Close, depending on when bytes reach the
    // descriptor. The chain stops at the first false, and any of the three will do.
    const bool appended = writer.Open(fd) && writer.Append(picture);
    EXPECT_FALSE(appended && writer.Close());
    EXPECT_EQ(writer.LastError().code, KitCode::WriteFailed);
    EXPECT_STREQ(writer.GetLastError(), "Save: cannot write: No space left on device");
    ::close(fd);
}

TEST_F(Pages, WriterAppendsPagesToAWriteOnlyDescriptor) {
    const std::vector<CxImage> pages = MixedPages();
    const std::string path = Path("pages.tif");
    // With O_WRONLY any read by the writer would fail, so linking a page to the one before it must
    // work without reading the file back.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    TiffPageWriter writer;
    ASSERT_TRUE(writer.Open(fd)) << writer.GetLastError();
    for (const CxImage &page : pages)
        ASSERT_TRUE(writer.Append(page)) << writer.GetLastError();
    ASSERT_TRUE(writer.Close()) << writer.GetLastError();
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), off_t(fs::file_size(path)));
    ::close(fd);

    PageReader reader;
    ASSERT_TRUE(reader.Open(path, FORMAT_TIF)) << reader.GetLastError();
    ASSERT_EQ(reader.Count(), 3);
    // Going back from page 2 to page 0, and reading page 2 twice, shows that a read does not
    // depend on where the last one stopped.
    for (const int index : {2, 0, 1, 2}) { // any order, and again
        CxImage page;
        ASSERT_TRUE(reader.Read(index, page)) << reader.GetLastError();
        EXPECT_EQ(page.GetBpp(), pages[size_t(index)].GetBpp()) << index;
        EXPECT_EQ(Checksum(page), Checksum(pages[size_t(index)])) << index;
        EXPECT_EQ(page.GetType(), FORMAT_TIF);
        EXPECT_EQ(page.GetNumFrames(), 3);
    }
    CxImage none;
    EXPECT_FALSE(reader.Read(3, none));
    EXPECT_EQ(reader.LastError().code, KitCode::BadArgument) << reader.GetLastError();
    EXPECT_FALSE(none.IsValid());
}

TEST_F(Pages, WriterRefusesWhatItCannotWrite) {
    TiffPageWriter unopened;
    EXPECT_FALSE(unopened.Append(MonoPicture(8, 8)));
    EXPECT_FALSE(unopened.Close());
    EXPECT_EQ(unopened.LastError().code, KitCode::BadArgument) << unopened.GetLastError();

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    TiffPageWriter onPipe;
    // A pipe cannot seek, and the writer must notice this at Open, before it is given a page.
    EXPECT_FALSE(onPipe.Open(pipeEnds[1]));
    EXPECT_EQ(onPipe.LastError().code, KitCode::WriteFailed) << onPipe.GetLastError();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    const int fd = ::open(Path("x.tif").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    TiffPageWriter empty;
    ASSERT_TRUE(empty.Open(fd));
    EXPECT_FALSE(empty.Append(CxImage()));
    EXPECT_EQ(empty.LastError().code, KitCode::BadArgument) << empty.GetLastError();
    EXPECT_FALSE(empty.Close());
    // This writer opens well but gets no page. Close then has to fail, since a TIFF needs at least
    // one directory.
    TiffPageWriter nothing;
    ASSERT_TRUE(nothing.Open(fd));
    EXPECT_FALSE(nothing.Close());
    EXPECT_EQ(nothing.LastError().code, KitCode::BadArgument) << nothing.GetLastError();
    ::close(fd);
}

// A page encoded elsewhere and appended by its G4 strips gives the file Append makes, byte
// for byte: several strips, both palette orders, odd widths, page numbers with and without
// the count.
TEST_F(Pages, EncodedPagesMakeTheSameFile) {
    // A row of 2550 pixels takes 319 bytes, and a strip of about 64 KiB holds 205 such rows, so
    // 330 rows make two strips of 205 and 125. Rows of 37 and 61 pixels each end in 3 unused bits.
    std::vector<CxImage> pages;
    pages.push_back(MonoPicture(2550, 330));
    pages.push_back(MonoPicture(37, 6));
    CxImage inverted = MonoPicture(61, 700);
    inverted.SetPalette({RGBQuad{0, 0, 0, 0}, RGBQuad{255, 255, 255, 0}});
    inverted.SetXDPI(200);
    inverted.SetYDPI(100);
    pages.push_back(std::move(inverted));
    for (const int count : {0, 3}) {
        SCOPED_TRACE(count);
        // Writes every page by one of the two routes and returns the file's bytes. The checks are
        // EXPECT because gtest's ASSERT macros return no value, which a function returning ByteVec
        // cannot do.
        const auto write = [&](const std::string &name, bool encoded) -> ByteVec {
            const int fd = ::open(Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            EXPECT_GE(fd, 0);
            TiffPageWriter writer;
            EXPECT_TRUE(writer.Open(fd, count)) << writer.GetLastError();
            for (const CxImage &page : pages) {
                std::vector<uint8_t> tiff;
                // The encoded bytes live for one turn of the loop, so AppendEncoded must have
                // finished with them, or copied them, by the time it returns.
                EXPECT_TRUE(page.Encode(tiff, FORMAT_TIF)) << page.GetLastError();
                EXPECT_TRUE(encoded ? writer.AppendEncoded(tiff.data(), tiff.size())
                                    : writer.Append(page))
                    << writer.GetLastError();
            }
            EXPECT_TRUE(writer.Close()) << writer.GetLastError();
            ::close(fd);
            return ReadBack(Path(name));
        };
        const ByteVec plain = write("plain.tif", false);
        // Two empty vectors would compare equal, so the reference is checked before it is used.
        ASSERT_FALSE(plain.empty());
        EXPECT_TRUE(plain == write("encoded.tif", true));
    }
}

// Only a one-bit G4 page is copied; anything else, a page cut before its directory too, is the
// caller's mistake and fails the file.
TEST_F(Pages, EncodedPageMustBeOneBitG4) {
    std::vector<uint8_t> grey, mono;
    ASSERT_TRUE(PalettePicture(20, 10, 8).Encode(grey, FORMAT_TIF));
    ASSERT_TRUE(MonoPicture(300, 200).Encode(mono, FORMAT_TIF));
    const std::vector<uint8_t> cut(mono.begin(), mono.begin() + ptrdiff_t(mono.size() / 2));
    const std::vector<uint8_t> junk(100, 0x49);
    const struct {
        const char *name;
        const std::vector<uint8_t> &bytes;
        KitCode code;
    } cases[] = {
        {"eight bits", grey, KitCode::BadArgument},
        {"junk", junk, KitCode::BadArgument},
        {"cut", cut, KitCode::BadArgument},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = ::open(Path("x.tif").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        TiffPageWriter writer;
        ASSERT_TRUE(writer.Open(fd));
        EXPECT_FALSE(writer.AppendEncoded(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(writer.LastError().code, c.code) << writer.GetLastError();
        // A backward search from position 0 can match only at the very start, which makes this a
        // test for the prefix.
        EXPECT_EQ(std::string(writer.GetLastError()).rfind("TIFF: ", 0), 0u)
            << writer.GetLastError();
        EXPECT_FALSE(writer.Append(MonoPicture(8, 8))); // the file has failed
        EXPECT_FALSE(writer.Close());
        ::close(fd);
    }
}

// One-bit pages go out in strips of about 64 KiB of pixels, or one strip for a smaller page.
TEST_F(Pages, OneBitStripsHoldAbout64KiB) {
    const struct {
        // The expected rows are 65536 divided by the bytes of a row, rounded down, but at least 1
        // and at most the height. For the letter page 65536 / 319 gives 205, and 3300 rows then
        // need 17 strips, the last with 20 rows. A row of 600000 pixels takes 75000 bytes, so the
        // quotient 0 is raised to 1.
        uint32_t width, height, rowsPerStrip, strips;
    } cases[] = {
        {50, 21, 21, 1},       // small page: one strip
        {2550, 3300, 205, 17}, // 300-dpi letter page: 319 bytes a row
        {8, 70000, 65536, 2},  // one byte a row
        {600000, 3, 1, 3},     // a row over 64 KiB: one row a strip
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        CxImage page;
        ASSERT_TRUE(page.Create(c.width, c.height, 1));
        const std::string path = Path("strips.tif");
        ASSERT_TRUE(page.Save(path, FORMAT_TIF)) << page.GetLastError();
        TIFF *tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint32_t rows = 0;
        // libtiff stores through a pointer whose type it cannot check, so rows must have the tag's
        // 32-bit type. The call returns 0 if the tag is absent.
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows));
        EXPECT_EQ(rows, c.rowsPerStrip);
        EXPECT_EQ(TIFFNumberOfStrips(tif), c.strips);
        TIFFClose(tif);
    }
}

// SaveTiffPages writes through the page writer: page numbers carry the count.
TEST_F(Pages, SaveTiffPagesNumbersThePages) {
    const std::vector<CxImage> pages = MixedPages();
    const std::string path = Path("saved.tif");
    KitError error;
    ASSERT_TRUE(CxImage::SaveTiffPages(path, {&pages[0], &pages[1], &pages[2]}, error))
        << error.message;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t expected = 0;
    do {
        // Neither 99 nor the 0 below is a right answer, so a tag that is not there cannot pass for
        // page 0 of 3.
        uint16_t number = 99;
        uint16_t count = 0;
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &number, &count));
        EXPECT_EQ(number, expected++);
        EXPECT_EQ(count, 3);
    } while (TIFFReadDirectory(tif));
    // TIFFReadDirectory returns 0 after the last page, so expected has ended up as the number of
    // pages in the file.
    EXPECT_EQ(expected, 3);
    TIFFClose(tif);

    EXPECT_FALSE(CxImage::SaveTiffPages(Path("no/such/dir.tif"), {&pages[0]}, error));
    EXPECT_EQ(error.code, KitCode::WriteFailed) << error.message;
}

// A reader told it starts further on gives every page as one opened at page 0 does; a file
// that is not of the named format, or has no such page, is found as before.
TEST_F(Pages, ReaderStartingFurtherOnGivesTheSamePages) {
    const std::vector<CxImage> pages = MixedPages();
    const std::string tiff = Path("three.tif");
    KitError error;
    ASSERT_TRUE(CxImage::SaveTiffPages(tiff, {&pages[0], &pages[1], &pages[2]}, error))
        << error.message;
    std::vector<uint8_t> png;
    ASSERT_TRUE(pages[2].Encode(png, FORMAT_PNG));
    const std::string mislabelled = Path("really_png.tif");
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before a reader opens it.
    std::ofstream(mislabelled, std::ios::binary)
        .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));

    struct Case {
        std::string path;
        int firstPage;
        int count;
    };
    // Page 5 lies past the end of the 3-page file, and the PNG has no page 1. Open must still
    // succeed for both, and Count must give the real number of pages, not one based on the start
    // page.
    for (const Case &c :
         {Case{tiff, 1, 3}, Case{tiff, 2, 3}, Case{tiff, 5, 3}, Case{mislabelled, 1, 1}}) {
        SCOPED_TRACE(c.path + " from page " + std::to_string(c.firstPage));
        PageReader fromStart, further;
        ASSERT_TRUE(fromStart.Open(c.path, FORMAT_TIF)) << fromStart.GetLastError();
        ASSERT_TRUE(further.Open(c.path, FORMAT_TIF, c.firstPage)) << further.GetLastError();
        ASSERT_EQ(further.Count(), c.count);
        for (int i = c.count - 1; i >= 0; --i) { // page 0 last, after the others
            CxImage expected, page;
            ASSERT_TRUE(fromStart.Read(i, expected)) << fromStart.GetLastError();
            ASSERT_TRUE(further.Read(i, page)) << further.GetLastError();
            EXPECT_EQ(page.GetType(), expected.GetType());
            EXPECT_EQ(Checksum(page), Checksum(expected)) << "page " << i;
            EXPECT_EQ(page.GetXDPI(), expected.GetXDPI());
        }
    }
}

// Formats other than TIFF: the loader's rules, frames as the reader counts them.
TEST_F(Pages, ReaderFollowsTheLoadingRules) {
    const CxImage picture = ColourPicture(13, 7);
    std::vector<uint8_t> png;
    ASSERT_TRUE(picture.Encode(png, FORMAT_PNG));
    const std::string path = Path("really_png.bmp");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    PageReader reader;
    // The format passed in does not bind the reader: the PNG opens as FORMAT_BMP, and its page
    // reports the type the bytes have.
    ASSERT_TRUE(reader.Open(path, FORMAT_BMP)) << reader.GetLastError();
    EXPECT_EQ(reader.Count(), 1);
    CxImage page;
    ASSERT_TRUE(reader.Read(0, page)) << reader.GetLastError();
    EXPECT_EQ(page.GetType(), FORMAT_PNG);
    EXPECT_EQ(Checksum(page), Checksum(picture));
    ASSERT_TRUE(reader.Read(0, page)) << reader.GetLastError(); // read again
    EXPECT_EQ(Checksum(page), Checksum(picture));

    PageReader missing;
    // A reader whose Open failed can still be asked: Count gives 0 and Read returns false.
    EXPECT_FALSE(missing.Open(Path("absent.png"), FORMAT_PNG));
    EXPECT_EQ(missing.LastError().code, KitCode::CannotRead) << missing.GetLastError();
    EXPECT_EQ(missing.Count(), 0);
    EXPECT_FALSE(missing.Read(0, page));
}

} // namespace
