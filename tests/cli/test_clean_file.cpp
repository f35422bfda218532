// The command's cleaning of one file, in process: each failure comes with the words the command
// prints and with the kit's code for its kind, by which the Python package picks its exception.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "clean_file.h"
#include "imagekit.h"
#include "temp_dir_test.h"

namespace fs = std::filesystem;

namespace {

class QuietEvents : public JobEvents {
public:
    void PagesFound(int) override {}
    void PageCleaned() override {}
    void PageLines(int, const std::string &) override {}
    void WritingTemporary(const std::string &) override {}
};

class CleanFileFailures : public TempDirTest {
protected:
    CleanFileFailures() : TempDirTest("rulox-clean") {}

    void SetUp() override {
        TempDirTest::SetUp();
        CxImage page;
        ASSERT_TRUE(page.Create(64, 48, 1));
        ASSERT_TRUE(page.Save(Path("page.png"), FORMAT_PNG)) << page.GetLastError();
        std::ofstream(Path("notes.txt")) << "not a picture\n";
    }
};

TEST_F(CleanFileFailures, CarryTheKitCode) {
    const uint64_t budget = GetMemoryBudget();
    const struct Case {
        const char *name;
        std::string input;
        int format; // as the command takes it from the name
        std::string output;
        uint64_t budget;
        long failAlloc;     // the GlobalAlloc to refuse, counting from 1; 0 for none
        std::string reason; // how it starts
        KitCode code;
    } cases[] = {
        {"an input that is no picture", Path("notes.txt"), FORMAT_UNKNOWN, Path("notes.tif"),
         budget, 0, "Decode: Unknown or wrong format", KitCode::Unrecognised},
        {"a page above the memory budget", Path("page.png"), FORMAT_PNG, Path("page.tif"), 1024, 0,
         "PNG: the picture needs ", KitCode::OverBudget},
        {"the page's block refused", Path("page.png"), FORMAT_PNG, Path("page.tif"), budget, 1,
         "CopyToHandle: out of memory", KitCode::OutOfMemory},
        {"an output folder that is missing", Path("page.png"), FORMAT_PNG, Path("none/page.tif"),
         budget, 0,
         "cannot create a temporary file for " + Path("none/page.tif") + ": " +
             std::strerror(ENOENT),
         KitCode::WriteFailed},
        {"a missing input, the command's own", Path("gone.png"), FORMAT_PNG, Path("gone.tif"),
         budget, 0, std::strerror(ENOENT), KitCode::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Job job{c.input, c.format, c.output, FORMAT_TIF};
        QuietEvents events;
        SetMemoryBudget(c.budget);
        GlobalTestFailAlloc(c.failAlloc);
        const Failure failure = CleanFile(job, CleanSettings{}, events);
        GlobalTestFailAlloc(0);
        SetMemoryBudget(budget);
        EXPECT_EQ(failure.reason.rfind(c.reason, 0), 0u) << failure.reason;
        EXPECT_EQ(failure.code, c.code);
        EXPECT_FALSE(fs::exists(c.output));
    }
}

} // namespace
