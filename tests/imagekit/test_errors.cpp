// Failures by kind: every kind of failure the kit has gives its own code, with a text,
// wherever in the kit it happens.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <set>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "fixtures.h"
#include "safe_file.h"

using namespace kittest;

namespace {

using KitErrors = FolderTest;

// The failure of loading page `frame` of the file at `path`, which must fail.
KitError LoadFailure(const std::string &path, int format, int frame = 0) {
    // The image is new for each call, so no earlier failure can show through. The error is
    // returned by value because the image that holds it ends with this function.
    CxImage image;
    EXPECT_FALSE(image.Load(path, format, frame));
    return image.LastError();
}

// A descriptor that was open and is closed again.
int ClosedDescriptor() {
    // The number stays free only until the next open, which may be given it again. Callers
    // therefore pass the result straight to the call under test, with no open in between.
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
}

TEST_F(KitErrors, EachKindOfFailureGivesItsCode) {
    ByteVec png;
    ASSERT_TRUE(ColourPicture(40, 30).Encode(png, FORMAT_PNG));
    const std::string pngPath = Write("page.png", png);
    // Sixty bytes keep the 8-byte signature and the 25-byte header chunk whole. The file still
    // passes for a PNG, and the failure comes from what is lost after them.
    const std::string cutPng = Write("cut.png", ByteVec(png.begin(), png.begin() + 60));
    const std::string notes =
        Write("notes.txt", {'j', 'u', 's', 't', ' ', 'w', 'o', 'r', 'd', 's'});
    // Several cases below share this picture, and each failure on it replaces the last, so a case
    // must read LastError before another one uses the picture.
    const CxImage page = MonoPicture(30, 20);

    const struct Case {
        const char *name;
        // The lambdas capture the locals above by reference and run only in the loop at the end of
        // this test, while those locals are still alive.
        std::function<KitError()> fail; // runs the failing operation, returns its failure
        KitCode code;
    } cases[] = {
        {"an allocation refused",
         [&] {
             GlobalTestFailAlloc(1);
             const bool made = page.CopyToHandle() != nullptr;
             // The hook is reset before the check and the copying of the error, so that only the
             // call under test runs with it set.
             GlobalTestFailAlloc(0);
             EXPECT_FALSE(made);
             return page.LastError();
         },
         KitCode::OutOfMemory},
        {"a picture above the memory budget",
         [&] {
             // The file's own bytes fit with 100 to spare, so it is the decoded picture that goes
             // over. The next case sets the budget one byte below the file size, so the file alone
             // is too much.
             BudgetScope budget(png.size() + 100);
             return LoadFailure(pngPath, FORMAT_PNG);
         },
         KitCode::OverBudget},
        {"a file above the memory budget",
         [&] {
             BudgetScope budget(png.size() - 1);
             return LoadFailure(pngPath, FORMAT_PNG);
         },
         KitCode::OverBudget},
        {"a missing file", [&] { return LoadFailure(Path("absent.png"), FORMAT_PNG); },
         KitCode::CannotRead},
        {"a folder for a file",
         [&] {
             // On Linux a folder can be opened for reading and fails only when it is read, so a
             // successful open does not prove there is a file.
             PageReader reader;
             EXPECT_FALSE(reader.Open(dir_.string(), FORMAT_UNKNOWN));
             return reader.LastError();
         },
         KitCode::CannotRead},
        {"a file that is no picture", [&] { return LoadFailure(notes, FORMAT_UNKNOWN); },
         KitCode::Unrecognised},
        {"a file that is not the format named",
         [&] {
             PageReader reader;
             EXPECT_FALSE(reader.Open(notes, FORMAT_TIF));
             return reader.LastError();
         },
         KitCode::Unrecognised},
        {"a format the kit does not write",
         [&] {
             ByteVec out;
             EXPECT_FALSE(page.Encode(out, FORMAT_JPG));
             return page.LastError();
         },
         KitCode::Unsupported},
        {"a truncated PNG", [&] { return LoadFailure(cutPng, FORMAT_PNG); }, KitCode::Damaged},
        {"a picture above the kit's size",
         [&] {
             CxImage image;
             // 32768 x 16384 is 2^29 pixels, yet at one bit each they take only 64 MiB. The
             // refusal expected is for the dimensions, not for memory.
             EXPECT_FALSE(image.Create(1u << 15, 1u << 14, 1));
             return image.LastError();
         },
         KitCode::TooLarge},
        {"a write to a full device",
         [&] {
             // This device opens normally and fails each write with "no space left", so the error
             // arises during the writing.
             const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
             EXPECT_FALSE(page.Write(fd, FORMAT_PNG));
             ::close(fd);
             return page.LastError();
         },
         KitCode::WriteFailed},
        {"a write to a closed descriptor",
         [&] {
             EXPECT_FALSE(page.Write(ClosedDescriptor(), FORMAT_BMP));
             return page.LastError();
         },
         KitCode::WriteFailed},
        {"pages to a closed descriptor",
         [&] {
             TiffPageWriter writer;
             // The bad descriptor has to be noticed by Open itself, before any page is added.
             EXPECT_FALSE(writer.Open(ClosedDescriptor()));
             return writer.LastError();
         },
         KitCode::WriteFailed},
        {"a safe output in a missing folder",
         [&] {
             PendingOutput output(Path("none/page.png"));
             KitError error;
             EXPECT_FALSE(output.Create(error));
             return error;
         },
         KitCode::WriteFailed},
        {"a whole file in a missing folder",
         [&] {
             KitError error;
             EXPECT_FALSE(WriteWholeFile(Path("none/report.json"), "[]\n", error));
             return error;
         },
         KitCode::WriteFailed},
        {"a page the file does not have", [&] { return LoadFailure(pngPath, FORMAT_PNG, 3); },
         KitCode::BadArgument},
        {"a page read before a file is open",
         [&] {
             PageReader reader;
             CxImage image;
             EXPECT_FALSE(reader.Read(0, image));
             return reader.LastError();
         },
         KitCode::BadArgument},
        {"no pages to save",
         [&] {
             KitError error;
             // The call is static and leaves no object to ask, so the failure comes back through
             // the parameter.
             EXPECT_FALSE(CxImage::SaveTiffPages(Path("none.tif"), {}, error));
             return error;
         },
         KitCode::BadArgument},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const KitError error = c.fail();
        EXPECT_EQ(error.code, c.code) << error.message;
        EXPECT_FALSE(error.message.empty());
    }
}

// The last failure goes with the next success: nothing failed is KitCode::None and no text.
TEST_F(KitErrors, ASuccessClearsTheLastFailure) {
    CxImage image;
    EXPECT_FALSE(image.Create(0, 1, 1));
    ASSERT_TRUE(image.LastError().Failed());
    ASSERT_TRUE(image.Create(3, 2, 8));
    EXPECT_FALSE(image.LastError().Failed());
    EXPECT_STREQ(image.GetLastError(), "");

    ByteVec bmp;
    ASSERT_TRUE(image.Encode(bmp, FORMAT_BMP));
    // Frames count from 0, so frame 1 is the first one a single-picture BMP lacks.
    EXPECT_FALSE(image.Decode(bmp.data(), bmp.size(), FORMAT_BMP, 1));
    ASSERT_TRUE(image.LastError().Failed());
    ASSERT_TRUE(image.Decode(bmp.data(), bmp.size(), FORMAT_BMP));
    EXPECT_FALSE(image.LastError().Failed());

    PageReader reader;
    ASSERT_TRUE(reader.Open(Write("page.bmp", bmp), FORMAT_BMP));
    CxImage page;
    EXPECT_FALSE(reader.Read(1, page));
    ASSERT_TRUE(reader.LastError().Failed());
    // A refused page leaves the reader open: the same reader must still deliver page 0.
    ASSERT_TRUE(reader.Read(0, page));
    EXPECT_FALSE(reader.LastError().Failed());
    EXPECT_STREQ(reader.GetLastError(), "");
}

// Every code has a text of its own, and a default KitError is no failure.
TEST(KitCodes, EachCodeHasItsOwnText) {
    // The list is kept by hand, so a new code is checked only once it is added here.
    const KitCode codes[] = {KitCode::None,       KitCode::OutOfMemory,  KitCode::OverBudget,
                             KitCode::CannotRead, KitCode::Unrecognised, KitCode::Unsupported,
                             KitCode::Damaged,    KitCode::TooLarge,     KitCode::WriteFailed,
                             KitCode::BadArgument};
    std::set<std::string> texts;
    for (const KitCode code : codes) {
        const std::string text = KitCodeText(code);
        EXPECT_FALSE(text.empty()) << int(code);
        texts.insert(text);
    }
    // Equal texts collapse in the set: if two of the ten codes shared one, it would hold nine.
    EXPECT_EQ(texts.size(), std::size(codes));
    EXPECT_FALSE(KitError().Failed());
}

} // namespace
