// Runs the rulox binary on small pages made here and checks what it writes and says.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imagekit.h"
#include "temp_dir_test.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kWidth = 480;
constexpr uint32_t kHeight = 320;
// The horizontal rule every test page carries (rows counted from the top).
constexpr uint32_t kRuleTop = 150;
constexpr uint32_t kRuleThickness = 4;
constexpr uint32_t kRuleLeft = 40;
constexpr uint32_t kRuleRight = 440;
// A solid square whose position tells pages apart; too short to be a line.
constexpr uint32_t kMarkSize = 24;
constexpr uint32_t kMarkTop = 40;

uint32_t MarkLeft(int mark) {
    return 60 + 60 * static_cast<uint32_t>(mark);
}

struct PageStyle {
    unsigned bpp;   // 1 or 24
    bool inkIsZero; // 1 bit: palette black then white, so ink is index 0
    long dpi;
    int mark;
};

bool IsInk(const CxImage &image, uint32_t x, uint32_t top) {
    RGBQuad c = image.GetPixelColor(x, image.GetHeight() - 1 - top);
    return c.red + c.green + c.blue < 383;
}

void Fill(CxImage &image, const PageStyle &style, uint32_t left, uint32_t top, uint32_t w,
          uint32_t h, bool ink) {
    for (uint32_t y = top; y < top + h; ++y) {
        for (uint32_t x = left; x < left + w; ++x) {
            uint32_t row = kHeight - 1 - y;
            if (style.bpp == 24) {
                // Dark blue ink on cream paper: the reduction must still see ink and paper.
                image.SetPixelColor(x, row,
                                    ink ? RGBQuad{120, 30, 20, 0} : RGBQuad{200, 240, 250, 0});
            } else {
                image.SetPixelIndex(x, row, ink != style.inkIsZero ? 1 : 0);
            }
        }
    }
}

CxImage MakePage(const PageStyle &style) {
    CxImage page;
    EXPECT_TRUE(page.Create(kWidth, kHeight, style.bpp));
    if (style.bpp == 1) {
        RGBQuad white{255, 255, 255, 0};
        RGBQuad black{0, 0, 0, 0};
        page.SetPalette(style.inkIsZero ? std::vector<RGBQuad>{black, white}
                                        : std::vector<RGBQuad>{white, black});
    }
    Fill(page, style, 0, 0, kWidth, kHeight, false);
    Fill(page, style, kRuleLeft, kRuleTop, kRuleRight - kRuleLeft, kRuleThickness, true);
    Fill(page, style, MarkLeft(style.mark), kMarkTop, kMarkSize, kMarkSize, true);
    page.SetXDPI(style.dpi);
    page.SetYDPI(style.dpi);
    return page;
}

// Checks one cleaned page: size, one bit, resolution, rule gone, mark kept.
void ExpectCleaned(const CxImage &page, long dpi, int mark, const std::string &what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(page.GetWidth(), kWidth);
    ASSERT_EQ(page.GetHeight(), kHeight);
    EXPECT_EQ(page.GetBpp(), 1u);
    EXPECT_EQ(page.GetXDPI(), dpi);
    EXPECT_EQ(page.GetYDPI(), dpi);
    int ruleInk = 0;
    for (uint32_t y = kRuleTop; y < kRuleTop + kRuleThickness; ++y) {
        for (uint32_t x = kRuleLeft; x < kRuleRight; ++x) {
            ruleInk += IsInk(page, x, y);
        }
    }
    EXPECT_EQ(ruleInk, 0) << "the rule is still there";
    int markInk = 0;
    for (uint32_t y = kMarkTop; y < kMarkTop + kMarkSize; ++y) {
        for (uint32_t x = MarkLeft(mark); x < MarkLeft(mark) + kMarkSize; ++x) {
            markInk += IsInk(page, x, y);
        }
    }
    EXPECT_EQ(markInk, static_cast<int>(kMarkSize * kMarkSize)) << "mark " << mark << " damaged";
}

struct RunResult {
    int exitCode = -1;
    std::string output;
    std::string errors;
};

std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

// A cap on the size of files the command may write; 0 for none. Going over it kills the
// process with SIGXFSZ unless `survive`, when the write fails with EFBIG instead.
struct WriteLimit {
    rlim_t bytes = 0;
    bool survive = false;
};

constexpr unsigned kRunSeconds = 240;

// A rulox process started by a test, with pipes on its standard output and error.
struct Running {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

Running StartRulox(const std::vector<std::string> &args, WriteLimit limit = {}) {
    int out[2];
    int err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        // A command that hangs ends here instead of holding up the suite.
        alarm(kRunSeconds);
        if (limit.bytes > 0) {
            rlimit cap{limit.bytes, limit.bytes};
            setrlimit(RLIMIT_FSIZE, &cap);
            signal(SIGXFSZ, limit.survive ? SIG_IGN : SIG_DFL);
        }
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        std::vector<char *> argv{const_cast<char *>(RULOX_BINARY)};
        for (const std::string &arg : args) {
            argv.push_back(const_cast<char *>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(RULOX_BINARY, argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    return {pid, out[0], err[0]};
}

// Waits for the process to end; `usage`, when given, receives its resources and those of
// the workers it waited for.
RunResult FinishRulox(const Running &running, rusage *usage = nullptr) {
    RunResult result;
    // Standard output is at most the usage text, well within a pipe's buffer, so reading
    // the error stream to its end first cannot block the child.
    result.errors = ReadAll(running.err);
    result.output = ReadAll(running.out);
    int status = 0;
    rusage ignored;
    wait4(running.pid, &status, 0, usage != nullptr ? usage : &ignored);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult RunRulox(const std::vector<std::string> &args, WriteLimit limit = {}) {
    return FinishRulox(StartRulox(args, limit));
}

// Whether the process has a file open whose path starts with `prefix`.
bool HasOpenFileStartingWith(pid_t pid, const std::string &prefix) {
    std::error_code error;
    for (const auto &entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target.string().rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Whether the process has a file in `folder` open, named or not.
bool HasFileOpenIn(pid_t pid, const fs::path &folder) {
    return HasOpenFileStartingWith(pid, folder.string() + "/");
}

// Waits until `ready` holds or the process has ended; false in the second case.
template <typename Ready> bool WaitFor(pid_t pid, Ready ready) {
    while (!ready()) {
        // The third field of the process's status line: Z once it has ended.
        std::string state;
        std::ifstream("/proc/" + std::to_string(pid) + "/stat") >> state >> state >> state;
        if (state.empty() || state == "Z") {
            return false;
        }
        usleep(1000);
    }
    return true;
}

// The process's children, its workers.
std::vector<pid_t> Children(pid_t pid) {
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/children");
    std::vector<pid_t> children;
    for (pid_t child; list >> child;) {
        children.push_back(child);
    }
    return children;
}

std::string ReadBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> Entries(const fs::path &folder) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

size_t CountLines(const std::string &text, const std::string &start) {
    size_t count = 0;
    for (size_t at = 0; (at = text.find(start, at)) != std::string::npos; at += start.size()) {
        count += at == 0 || text[at - 1] == '\n';
    }
    return count;
}

class CliTest : public TempDirTest {
protected:
    CliTest() : TempDirTest("rulox-cli") {}

    std::string Save(const std::string &name, const PageStyle &style, int format) {
        CxImage page = MakePage(style);
        EXPECT_TRUE(page.Save(Path(name), format)) << page.GetLastError();
        return Path(name);
    }

    // The batch of good files: a black-first one-bit BMP, a colour PNG, a three-page G4 TIFF.
    std::vector<std::string> MakeBatch() {
        fs::create_directories(dir_ / "in");
        std::vector<std::string> inputs{
            Save("in/page.bmp", {1, true, 200, 0}, FORMAT_BMP),
            Save("in/colour.png", {24, false, 150, 1}, FORMAT_PNG),
        };
        std::vector<CxImage> pages;
        for (int mark = 0; mark < 3; ++mark) {
            pages.push_back(MakePage({1, false, 300, mark}));
        }
        KitError error;
        EXPECT_TRUE(
            CxImage::SaveTiffPages(Path("in/pages.tif"), {&pages[0], &pages[1], &pages[2]}, error))
            << error.message;
        inputs.push_back(Path("in/pages.tif"));
        return inputs;
    }

    // A TIFF of `count` pages written one by one, page i made by `make(i)`.
    template <typename Make> std::string SavePages(const std::string &name, int count, Make make) {
        int fd = open(Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        TiffPageWriter writer;
        EXPECT_TRUE(writer.Open(fd, count)) << writer.GetLastError();
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(writer.Append(make(i))) << writer.GetLastError();
        }
        EXPECT_TRUE(writer.Close()) << writer.GetLastError();
        close(fd);
        return Path(name);
    }

    // Runs rulox with `args` and sends it `signo` once it has a file open in `out`, then waits
    // for it to end by the signal and for its workers to leave `out`.
    void Interrupt(const std::vector<std::string> &args, int signo, const fs::path &out) {
        Running running = StartRulox(args);
        bool writing = WaitFor(running.pid, [&] { return HasFileOpenIn(running.pid, out); });
        EXPECT_TRUE(writing) << "the run ended before its output was open";
        kill(running.pid, signo);
        RunResult run = FinishRulox(running);
        if (writing) {
            EXPECT_EQ(run.exitCode, 128 + signo) << run.errors;
        }
        // Workers left without their parent end on their own; give them a moment.
        for (int i = 0; i < 500 && !Entries(out).empty(); ++i) {
            usleep(10000);
        }
    }
};

// A form page of the given size: ruled rows with short strokes between them, and a block
// of ink as wide as `mark` counts to tell pages apart.
CxImage MakeForm(uint32_t width, uint32_t height, int mark) {
    CxImage page;
    EXPECT_TRUE(page.Create(width, height, 1));
    page.SetPalette({{255, 255, 255, 0}, {0, 0, 0, 0}});
    for (uint32_t y = 100; y + 3 < height; y += 100) {
        for (uint32_t x = 50; x + 50 < width; ++x) {
            for (uint32_t t = 0; t < 3; ++t) {
                page.SetPixelIndex(x, y + t, 1);
            }
        }
        for (uint32_t x = 60; x + 60 < width && y >= 60; x += 37) {
            for (uint32_t t = 0; t < 40; ++t) {
                page.SetPixelIndex(x, y - 50 + t, 1);
                page.SetPixelIndex(x + 1, y - 50 + t, 1);
            }
        }
    }
    for (uint32_t y = 10; y < 40; ++y) {
        for (uint32_t x = 10; x < 10 + 4 * static_cast<uint32_t>(mark + 1) && x < width; ++x) {
            page.SetPixelIndex(x, height - 1 - y, 1);
        }
    }
    page.SetXDPI(300);
    page.SetYDPI(300);
    return page;
}

// The width of the block of ink near the top left corner of a page.
int MarkOf(const CxImage &page) {
    uint32_t x = 10;
    while (x < page.GetWidth() && IsInk(page, x, 20)) {
        ++x;
    }
    return static_cast<int>(x - 10) / 4 - 1;
}

TEST_F(CliTest, BatchCleansEveryPageAndReportsOnlyTheBrokenFile) {
    std::vector<std::string> args{"-q", "-o", Path("out")};
    for (const std::string &input : MakeBatch()) {
        args.push_back(input);
    }
    std::ofstream(Path("in/broken.png"), std::ios::binary) << "\x89PNG\r\n\x1a\nnot a picture";
    args.push_back(Path("in/broken.png"));

    RunResult run = RunRulox(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(CountLines(run.errors, "rulox: "), 1u) << run.errors;
    std::string prefix = "rulox: " + Path("in/broken.png") + ": ";
    ASSERT_EQ(run.errors.rfind(prefix, 0), 0u) << run.errors;
    EXPECT_GT(run.errors.size(), prefix.size() + 1) << "no reason given";

    // Nothing else, no temporary file in particular, is left in the output folder.
    EXPECT_EQ(Entries(Path("out")),
              (std::set<std::string>{"page.clean.bmp", "colour.clean.png", "pages.clean.tif"}));

    struct Expected {
        std::string name;
        int pages;
        long dpi;
        int firstMark;
    };
    for (const Expected &e :
         {Expected{"page.clean.bmp", 1, 200, 0}, Expected{"colour.clean.png", 1, 150, 1},
          Expected{"pages.clean.tif", 3, 300, 0}}) {
        for (int i = 0; i < e.pages; ++i) {
            CxImage page;
            ASSERT_TRUE(page.Load(Path("out/" + e.name), FORMAT_UNKNOWN, i))
                << e.name << ": " << page.GetLastError();
            EXPECT_EQ(page.GetNumFrames(), e.pages) << e.name;
            ExpectCleaned(page, e.dpi, e.firstMark + i, e.name + " page " + std::to_string(i + 1));
        }
    }
}

TEST_F(CliTest, AFailedWriteLeavesNoPartialFile) {
    // The BMP output (about 19 KB) and the 24-page TIFF cannot be written under the cap, the
    // PNG output can. With workers the TIFF's pages are written by the parent process.
    std::string big = Save("big.bmp", {1, false, 300, 0}, FORMAT_BMP);
    std::string pages =
        SavePages("pages.tif", 24, [](int i) { return MakeForm(640, 420, i % 11); });
    std::string small = Save("small.png", {1, false, 300, 1}, FORMAT_PNG);
    // Whether or not the caller ignores SIGXFSZ, in one process or with workers, the write
    // fails as an ordinary error.
    struct Case {
        const char *jobs;
        bool survive;
    };
    for (const Case &c : {Case{"1", true}, Case{"1", false}, Case{"2", true}, Case{"2", false}}) {
        SCOPED_TRACE(std::string("-j ") + c.jobs + (c.survive ? ", SIGXFSZ ignored" : ""));
        std::string out = Path(std::string("out") + c.jobs + (c.survive ? "i" : ""));
        RunResult run = RunRulox({"-j", c.jobs, "-o", out, big, pages, small}, {4096, c.survive});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(CountLines(run.errors, "rulox: "), 2u) << run.errors;
        for (const std::string &failed : {big, pages}) {
            std::string start = "rulox: " + failed + ": cannot write ";
            size_t line = run.errors.find(start);
            ASSERT_NE(line, std::string::npos) << run.errors;
            std::string text = run.errors.substr(line, run.errors.find('\n', line) - line);
            EXPECT_NE(text.find(std::strerror(EFBIG)), std::string::npos) << text;
        }
        EXPECT_EQ(Entries(out), (std::set<std::string>{"small.clean.png"}));
    }
}

TEST_F(CliTest, WorkerCountDoesNotChangeTheOutputs) {
    std::vector<std::string> inputs = MakeBatch();
    for (const char *jobs : {"1", "2"}) {
        std::vector<std::string> args{"-j", jobs, "-o", Path(std::string("out") + jobs)};
        args.insert(args.end(), inputs.begin(), inputs.end());
        RunResult run = RunRulox(args);
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        // Not on a terminal: no progress, and a clean run says nothing.
        EXPECT_EQ(run.errors, "");
    }
    for (const char *name : {"page.clean.bmp", "colour.clean.png", "pages.clean.tif"}) {
        std::string one = ReadBytes(Path(std::string("out1/") + name));
        EXPECT_FALSE(one.empty()) << name;
        EXPECT_EQ(one, ReadBytes(Path(std::string("out2/") + name))) << name;
    }
}

TEST_F(CliTest, DirectionNoneKeepsThePicture) {
    std::string input = Save("page.bmp", {1, true, 200, 2}, FORMAT_BMP);
    RunResult run = RunRulox({"-d", "none", "-o", Path("same.png"), input});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    CxImage before(input, FORMAT_BMP);
    CxImage after(Path("same.png"), FORMAT_PNG);
    ASSERT_EQ(after.GetWidth(), before.GetWidth());
    ASSERT_EQ(after.GetHeight(), before.GetHeight());
    int differences = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            differences += IsInk(before, x, y) != IsInk(after, x, y);
        }
    }
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(after.GetXDPI(), 200);
}

TEST_F(CliTest, DefaultOutputNamesSitNextToTheInputs) {
    struct Case {
        std::string input;
        int inputFormat;
        std::string output;
        int outputFormat;
    };
    const Case cases[] = {
        {"scan.tif", FORMAT_TIF, "scan.clean.tif", FORMAT_TIF},
        {"Page.BMP", FORMAT_BMP, "Page.clean.BMP", FORMAT_BMP},
        {"a.b.png", FORMAT_PNG, "a.b.clean.png", FORMAT_PNG},
        {"sheet.pnm", FORMAT_PNM, "sheet.clean.tif", FORMAT_TIF}, // pnm is read, not written
        {"noextension", FORMAT_PNG, "noextension.clean.tif", FORMAT_TIF},
    };
    std::vector<std::string> args{"-q"};
    for (const Case &c : cases) {
        args.push_back(Save(c.input, {1, false, 300, 0}, c.inputFormat));
    }
    RunResult run = RunRulox(args);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    for (const Case &c : cases) {
        CxImage page;
        EXPECT_TRUE(page.Load(Path(c.output), FORMAT_UNKNOWN)) << c.output;
        EXPECT_EQ(page.GetType(), c.outputFormat) << c.output;
    }
}

TEST_F(CliTest, RefusesToOverwriteAnInputOrAnEarlierOutput) {
    std::string input = Save("page.bmp", {1, false, 300, 0}, FORMAT_BMP);
    std::string original = ReadBytes(input);
    fs::create_hard_link(input, Path("link.bmp"));
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    std::string first = Save("a/x.png", {1, false, 300, 0}, FORMAT_PNG);
    std::string second = Save("b/x.png", {1, false, 300, 0}, FORMAT_PNG);

    struct Case {
        std::vector<std::string> args;
        std::string refused;
        std::string reason;
    };
    const Case cases[] = {
        {{"-o", input, input}, input, "overwrite"},
        {{"-o", Path("link.bmp"), input}, input, "overwrite"},
        {{"-o", Path("out"), first, second}, second, "already written"},
    };
    for (const Case &c : cases) {
        RunResult run = RunRulox(c.args);
        EXPECT_EQ(run.exitCode, 1) << run.errors;
        EXPECT_EQ(run.errors.rfind("rulox: " + c.refused + ": ", 0), 0u) << run.errors;
        EXPECT_NE(run.errors.find(c.reason), std::string::npos) << run.errors;
    }
    EXPECT_EQ(ReadBytes(input), original);
    EXPECT_TRUE(fs::exists(Path("out/x.clean.png")));
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
    std::string input = Save("page.png", {1, false, 300, 0}, FORMAT_PNG);
    std::string other = Save("other.png", {1, false, 300, 0}, FORMAT_PNG);
    struct Case {
        std::vector<std::string> args;
        std::string reason; // a part of the one line that says what is wrong
    };
    const Case cases[] = {
        {{}, "no input files"},
        {{"-x", input}, "'-x'"},
        {{"-d", "diagonal", input}, "diagonal"},
        {{"-j", "0", input}, "-j takes"},
        {{"-j", "two", input}, "-j takes"},
        {{input, "-o"}, "-o needs a value"},
        {{"-o", Path("out.jpg"), input}, "out.jpg"},
        {{"-o", other, input, input}, "several inputs"}, // an existing file is no folder
        // A name with an extension is a file, never a folder made for several inputs.
        {{"-o", Path("single.tif"), input, other}, "single.tif"},
        {{"-o", Path("pages.d.png"), input, other}, "pages.d.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RunResult run = RunRulox(c.args);
        EXPECT_EQ(run.exitCode, 2);
        // The reason on one line and a pointer to --help, not the whole usage text.
        EXPECT_EQ(CountLines(run.errors, "rulox: "), 1u) << run.errors;
        EXPECT_EQ(run.errors.rfind("rulox: ", 0), 0u) << run.errors;
        size_t end = run.errors.find('\n');
        ASSERT_NE(end, std::string::npos) << run.errors;
        EXPECT_NE(run.errors.substr(0, end).find(c.reason), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.substr(end + 1), "Try 'rulox --help' for more information.\n");
        EXPECT_EQ(run.output, "");
    }
    EXPECT_EQ(Entries(dir_), (std::set<std::string>{"page.png", "other.png"}));
}

TEST_F(CliTest, MultiPageInputNeedsATiffOutput) {
    std::vector<CxImage> pages{MakePage({1, false, 300, 0}), MakePage({1, false, 300, 1})};
    KitError error;
    ASSERT_TRUE(CxImage::SaveTiffPages(Path("two.tif"), {&pages[0], &pages[1]}, error))
        << error.message;
    RunResult run = RunRulox({"-o", Path("two.png"), Path("two.tif")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("2 pages"), std::string::npos) << run.errors;
    EXPECT_EQ(Entries(dir_), (std::set<std::string>{"two.tif"}));
}

TEST_F(CliTest, OneBitInkFollowsThePaletteColours) {
    const RGBQuad white{255, 255, 255, 0};
    struct Case {
        const char *what;
        RGBQuad first;
        RGBQuad second;
    };
    const Case cases[] = {
        {"dark grey then white", {20, 20, 20, 0}, white},
        {"white then dark grey", white, {20, 20, 20, 0}},
        {"grey then light grey", {100, 100, 100, 0}, {200, 200, 200, 0}},
        // Sums 383 (paper) and 382 (ink): the reduction's own boundary.
        {"paper then ink at the boundary", {83, 100, 200, 0}, {82, 100, 200, 0}},
        {"both paper", white, {250, 250, 250, 0}},
        {"both ink", {10, 10, 10, 0}, {30, 30, 30, 0}},
    };
    for (const Case &c : cases) {
        for (int format : {FORMAT_PNG, FORMAT_BMP}) {
            SCOPED_TRACE(std::string(c.what) + (format == FORMAT_PNG ? " (PNG)" : " (BMP)"));
            CxImage page = MakePage({1, true, 300, 0});
            page.SetPalette({c.first, c.second});
            std::string input = Path(format == FORMAT_PNG ? "in.png" : "in.bmp");
            ASSERT_TRUE(page.Save(input, format)) << page.GetLastError();
            // Passed through unchanged, every pixel keeps the ink its colour gives it.
            RunResult run = RunRulox({"-d", "none", "-o", Path("same.png"), input});
            ASSERT_EQ(run.exitCode, 0) << run.errors;
            CxImage after(Path("same.png"), FORMAT_PNG);
            ASSERT_EQ(after.GetWidth(), kWidth);
            ASSERT_EQ(after.GetHeight(), kHeight);
            int differences = 0;
            for (uint32_t y = 0; y < kHeight; ++y) {
                for (uint32_t x = 0; x < kWidth; ++x) {
                    differences += IsInk(page, x, y) != IsInk(after, x, y);
                }
            }
            EXPECT_EQ(differences, 0);
        }
    }
    // The page of the report: the rule goes and the mark stays, not the other way round.
    CxImage page = MakePage({1, true, 300, 3});
    page.SetPalette({{20, 20, 20, 0}, white});
    ASSERT_TRUE(page.Save(Path("grey.png"), FORMAT_PNG)) << page.GetLastError();
    RunResult run = RunRulox({"-o", Path("clean.png"), Path("grey.png")});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    ExpectCleaned(CxImage(Path("clean.png"), FORMAT_PNG), 300, 3, "dark grey page");
}

TEST_F(CliTest, RefusesWhatIsNotARegularFile) {
    std::string fifo = Path("pipe.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string page = Save("page.png", {1, false, 300, 0}, FORMAT_PNG);
    for (const std::string &odd : {fifo, std::string("/dev/null")}) {
        for (const char *jobs : {"1", "2"}) {
            SCOPED_TRACE(odd + ", -j " + jobs);
            fs::remove_all(Path("out"));
            RunResult run = RunRulox({"-j", jobs, "-o", Path("out"), odd, page});
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.errors, "rulox: " + odd + ": is not a regular file\n");
            EXPECT_EQ(Entries(Path("out")), (std::set<std::string>{"page.clean.png"}));
        }
    }
}

TEST_F(CliTest, FileNamesInMessagesAreEscaped) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"new\nline.png", "new\\nline.png"},
        {"esc\x1b[31mred.png", "esc\\x1b[31mred.png"},
        {"tab\tand\rreturn.png", "tab\\tand\\rreturn.png"},
        {"back\\slash.png", "back\\\\slash.png"},
        {"del\x7f.png", "del\\x7f.png"},
        {"bad\xff.png", "bad\\xff.png"},
        {"csi\xc2\x9b.png", "csi\\xc2\\x9b.png"}, // U+009B, a control in UTF-8 too
        {"caf\xc3\xa9.png", "caf\xc3\xa9.png"},   // letters stay as they are
    };
    std::vector<std::string> args{"-o", Path("out")};
    for (const Case &c : cases) {
        std::ofstream(Path(c.name), std::ios::binary) << "\x89PNG\r\n\x1a\nnot a picture";
        args.push_back(Path(c.name));
    }
    RunResult run = RunRulox(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(CountLines(run.errors, "rulox: "), std::size(cases)) << run.errors;
    for (const Case &c : cases) {
        EXPECT_EQ(CountLines(run.errors, "rulox: " + Path(c.shown) + ": "), 1u)
            << c.shown << " in\n"
            << run.errors;
    }
    for (char byte : run.errors) {
        unsigned char c = static_cast<unsigned char>(byte);
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << "raw byte " << int(c);
    }
}

TEST_F(CliTest, OutputNamesUpToTheLongestTheFolderTakes) {
    std::string input = Save("page.png", {1, false, 300, 0}, FORMAT_PNG);
    long longest = pathconf(dir_.c_str(), _PC_NAME_MAX);
    ASSERT_GE(longest, 255);
    for (size_t length : {248u, 251u, 255u}) {
        SCOPED_TRACE(length);
        fs::create_directories(dir_ / "out");
        std::string name = std::string(length - 4, 'n') + ".png";
        RunResult run = RunRulox({"-o", Path("out/" + name), input});
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(Entries(Path("out")), (std::set<std::string>{name}));
        fs::remove_all(dir_ / "out");
    }
    // One byte more than the folder takes is refused with the system's reason, leaving nothing.
    fs::create_directories(dir_ / "out");
    std::string name = std::string(static_cast<size_t>(longest) - 3, 'n') + ".png";
    RunResult run = RunRulox({"-o", Path("out/" + name), input});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find(std::strerror(ENAMETOOLONG)), std::string::npos) << run.errors;
    EXPECT_EQ(Entries(Path("out")), std::set<std::string>{});
}

TEST_F(CliTest, PagesSpreadOverWorkersComeOutInOrder) {
    // Two multi-page files and a single page, so that spread pages and whole files mix.
    std::vector<std::string> inputs{
        SavePages("twelve.tif", 12, [](int i) { return MakeForm(640, 420, i % 11); }),
        Save("single.png", {1, false, 300, 2}, FORMAT_PNG),
        SavePages("five.tif", 5, [](int i) { return MakeForm(500, 330, 10 - i); }),
    };
    for (const char *jobs : {"1", "2", "3"}) {
        std::vector<std::string> args{"-j", jobs, "-o", Path(std::string("out") + jobs)};
        args.insert(args.end(), inputs.begin(), inputs.end());
        RunResult run = RunRulox(args);
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
    }
    struct Expected {
        std::string name;
        int pages;
        int (*mark)(int);
    };
    const Expected files[] = {{"twelve.clean.tif", 12, [](int i) { return i % 11; }},
                              {"five.clean.tif", 5, [](int i) { return 10 - i; }}};
    for (const Expected &e : files) {
        for (int i = 0; i < e.pages; ++i) {
            CxImage page;
            ASSERT_TRUE(page.Load(Path("out1/" + e.name), FORMAT_TIF, i)) << page.GetLastError();
            EXPECT_EQ(page.GetNumFrames(), e.pages);
            EXPECT_EQ(MarkOf(page), e.mark(i)) << e.name << " page " << i + 1;
        }
        std::string one = ReadBytes(Path("out1/" + e.name));
        EXPECT_EQ(one, ReadBytes(Path("out2/" + e.name))) << e.name;
        EXPECT_EQ(one, ReadBytes(Path("out3/" + e.name))) << e.name;
    }
    EXPECT_EQ(ReadBytes(Path("out1/single.clean.png")), ReadBytes(Path("out3/single.clean.png")));
}

TEST_F(CliTest, APageThatCannotBeReadFailsItsFileOnly) {
    // The third page is larger than the memory budget allows one page to take.
    std::string pages = SavePages("three.tif", 3, [](int i) {
        return i < 2 ? MakeForm(640, 420, i) : MakeForm(8000, 8000, i);
    });
    std::string single = Save("single.png", {1, false, 300, 2}, FORMAT_PNG);
    for (const char *jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        std::string out = Path(std::string("out") + jobs);
        RunResult run = RunRulox({"--max-memory", "4M", "-j", jobs, "-o", out, pages, single});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.errors.rfind("rulox: " + pages + ": page 3: ", 0), 0u) << run.errors;
        EXPECT_NE(run.errors.find("memory budget"), std::string::npos) << run.errors;
        EXPECT_EQ(CountLines(run.errors, "rulox: "), 1u) << run.errors;
        EXPECT_EQ(Entries(out), (std::set<std::string>{"single.clean.png"}));
    }
}

TEST_F(CliTest, SignalsLeaveNoTemporaryFile) {
    // Big enough that the output is still being written when the signal comes.
    std::string input = SavePages("form.tif", 12, [](int i) { return MakeForm(2480, 3508, i); });
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        for (const char *jobs : {"1", "2"}) {
            SCOPED_TRACE(std::string(strsignal(signo)) + ", -j " + jobs);
            fs::path out = dir_ / "out";
            fs::create_directories(out);
            Interrupt({"-j", jobs, "-o", out.string() + "/", input}, signo, out);
            EXPECT_EQ(Entries(out), std::set<std::string>{});
            fs::remove_all(out);
        }
    }
}

// A run with a line report that is interrupted or killed leaves nothing behind in the
// temporary folder, whatever the signal and the number of workers.
TEST_F(CliTest, AnInterruptedLineReportLeavesNoTemporaryFiles) {
    std::string input = SavePages("form.tif", 12, [](int i) { return MakeForm(2480, 3508, i); });
    fs::path tmp = dir_ / "tmp";
    fs::create_directories(tmp);
    const char *saved = getenv("TMPDIR");
    const std::string before = saved != nullptr ? saved : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    for (int signo : {SIGINT, SIGTERM, SIGKILL}) {
        for (const char *jobs : {"1", "2"}) {
            SCOPED_TRACE(std::string(strsignal(signo)) + ", -j " + jobs);
            fs::path out = dir_ / "out";
            fs::create_directories(out);
            Interrupt({"-j", jobs, "--lines", Path("lines.json"), "-o", out.string() + "/", input},
                      signo, out);
            EXPECT_EQ(Entries(out), std::set<std::string>{});
            EXPECT_EQ(Entries(tmp), std::set<std::string>{});
            EXPECT_FALSE(fs::exists(Path("lines.json")));
            fs::remove_all(out);
            for (const auto &entry : fs::directory_iterator(tmp)) {
                fs::remove_all(entry.path());
            }
        }
    }
    if (saved != nullptr) {
        setenv("TMPDIR", before.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST_F(CliTest, AKilledWorkerFailsOnlyItsFile) {
    std::string big = SavePages("form.tif", 12, [](int i) { return MakeForm(2480, 3508, i); });
    std::string single = Save("single.png", {1, false, 300, 2}, FORMAT_PNG);
    fs::path out = dir_ / "out";
    Running running = StartRulox({"-j", "2", "-o", out.string(), big, single});
    std::vector<pid_t> workers;
    // A worker is given the big file's pages only once the parent has taken its report on
    // the small file, so the small file is done for certain once both hold the big one.
    bool busy = WaitFor(running.pid, [&] {
        workers = Children(running.pid);
        return workers.size() == 2 && HasFileOpenIn(running.pid, out) &&
               std::all_of(workers.begin(), workers.end(),
                           [&](pid_t worker) { return HasOpenFileStartingWith(worker, big); });
    });
    ASSERT_TRUE(busy) << "the run ended before both workers had the big file's pages";
    for (pid_t worker : workers) {
        kill(worker, SIGKILL);
    }
    RunResult run = FinishRulox(running);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors.rfind("rulox: " + big + ": worker crashed (", 0), 0u) << run.errors;
    EXPECT_EQ(CountLines(run.errors, "rulox: "), 1u) << run.errors;
    EXPECT_EQ(Entries(out), (std::set<std::string>{"single.clean.png"}));
}

// A multi-page file replaced while its pages are spread over the workers: a worker that opens
// it after the first one finds another file, and the whole file fails instead of coming out
// as a mix of both.
TEST_F(CliTest, AFileReplacedWhileItsPagesAreSpreadFails) {
    // The first worker is kept busy with a page twice the size of the others, so the second
    // one opens the multi-page file first and the first one opens it only later.
    std::string slow = SavePages("slow.tif", 1, [](int) { return MakeForm(4960, 3508, 0); });
    struct Case {
        const char *what;
        int newPages;
    };
    for (const Case &c : {Case{"as many pages", 8}, Case{"fewer pages", 2}}) {
        SCOPED_TRACE(c.what);
        std::string pages =
            SavePages("pages.tif", 8, [](int i) { return MakeForm(2480, 3508, i); });
        std::string replacement =
            SavePages("new.tif", c.newPages, [](int i) { return MakeForm(640, 420, 10 - i); });
        fs::path out = dir_ / "out";
        Running running = StartRulox({"-j", "2", "-o", out.string(), slow, pages});
        bool opened = WaitFor(running.pid, [&] {
            std::vector<pid_t> workers = Children(running.pid);
            return std::any_of(workers.begin(), workers.end(), [&](pid_t worker) {
                return HasOpenFileStartingWith(worker, pages);
            });
        });
        ASSERT_TRUE(opened) << "the run ended before a worker opened " << pages;
        fs::rename(replacement, pages);
        RunResult run = FinishRulox(running);
        EXPECT_EQ(run.exitCode, 1) << run.errors;
        EXPECT_EQ(CountLines(run.errors, "rulox: "), 1u) << run.errors;
        EXPECT_EQ(run.errors.rfind("rulox: " + pages + ": ", 0), 0u) << run.errors;
        EXPECT_NE(run.errors.find("changed while"), std::string::npos) << run.errors;
        EXPECT_EQ(Entries(out), (std::set<std::string>{"slow.clean.tif"}));
        fs::remove_all(out);
    }
}

TEST_F(CliTest, EveryExtensionWrittenIsReadByItsName) {
    // A cut-off PBM gets the any-map reader's own complaint, not the generic one.
    std::string whole = Save("whole.pbm", {1, false, 300, 0}, FORMAT_PNM);
    std::string bytes = ReadBytes(whole);
    std::ofstream(Path("short.pbm"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    RunResult run = RunRulox({"-o", Path("out.pbm"), Path("short.pbm")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("PNM: "), std::string::npos) << run.errors;
    run = RunRulox({"-o", Path("out.pbm"), whole});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    ExpectCleaned(CxImage(Path("out.pbm"), FORMAT_PNM), 96, 0, "PBM written and read back");
}

TEST_F(CliTest, MemoryBudgetLimitsWhatAPageMayTake) {
    // A colour page of 1500 x 1500 needs about 6.4 MB once decoded.
    CxImage page;
    ASSERT_TRUE(page.Create(1500, 1500, 24));
    std::string input = Path("colour.png");
    ASSERT_TRUE(page.Save(input, FORMAT_PNG)) << page.GetLastError();
    RunResult run = RunRulox({"--max-memory", "4M", "-o", Path("small.png"), input});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("memory budget"), std::string::npos) << run.errors;
    run = RunRulox({"--max-memory", "64M", "-o", Path("large.png"), input});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(Entries(dir_), (std::set<std::string>{"colour.png", "large.png"}));
}

// A field of the process's I/O counters ("syscw", ...); -1 once it has ended.
long IoCount(pid_t pid, const std::string &field) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string name; io >> name;) {
        long value = -1;
        io >> value;
        if (name == field + ":") {
            return value;
        }
    }
    return -1;
}

// Whether the process waits in read(), as an idle worker waits for its next task.
bool WaitsInRead(pid_t pid) {
    std::string call;
    std::ifstream("/proc/" + std::to_string(pid) + "/syscall") >> call;
    return call == std::to_string(SYS_read);
}

// While the first page of a file is in hand, the other workers clean only the few pages after
// it that the window allows, and then wait: pages are never piled up behind a slow one.
TEST_F(CliTest, PagesWaitForASlowFirstPage) {
    constexpr int kPages = 40;
    std::string input = SavePages("slow.tif", kPages, [](int i) {
        return i == 0 ? MakeForm(4960, 7016, 0) : MakeForm(640, 420, i % 11);
    });
    Running running = StartRulox({"-j", "2", "-o", Path("clean.tif"), input});
    // The first worker takes the file and hands its other pages out once it knows them; the
    // second worker starts for those. The first one is stopped while on the first page.
    pid_t first = -1;
    pid_t second = -1;
    bool started = WaitFor(running.pid, [&] {
        std::vector<pid_t> workers = Children(running.pid);
        if (workers.size() == 1 && first < 0 && HasOpenFileStartingWith(workers[0], input)) {
            first = workers[0];
        }
        for (pid_t worker : workers) {
            second = first > 0 && worker != first ? worker : second;
        }
        return second > 0;
    });
    ASSERT_TRUE(started) << "the run ended before its pages were handed out";
    kill(first, SIGSTOP);
    // The second worker cleans what it may and waits: in read() with the same count of writes
    // at fifty looks in a row.
    long writes = -1;
    for (int steady = 0; steady < 50;) {
        usleep(10000);
        long now = IoCount(second, "syscw");
        steady = WaitsInRead(second) && now == writes ? steady + 1 : 0;
        writes = now;
        if (now < 0) {
            break;
        }
    }
    kill(first, SIGCONT);
    // Each page costs the worker at least three writes (the page's header and text, and the
    // header of its end); a window of twice the two workers lets it clean three.
    EXPECT_GE(writes, 3 * 3);
    EXPECT_LT(writes, 3 * 10) << "more pages cleaned than the window holds";
    RunResult run = FinishRulox(running);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    CxImage last;
    ASSERT_TRUE(last.Load(Path("clean.tif"), FORMAT_TIF, kPages - 1)) << last.GetLastError();
    EXPECT_EQ(last.GetNumFrames(), kPages);
    EXPECT_EQ(MarkOf(last), (kPages - 1) % 11);
}

TEST_F(CliTest, ManyPagesTakeTheMemoryOfAFew) {
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer every page costs several times as long: the same count of pages
    // at a third of the resolution, and freed memory not held back for checking, so that
    // what is measured is the program's own.
    const uint32_t width = 827, height = 1169;
    std::string options = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (options + ":quarantine_size_mb=16").c_str(), 1);
#else
    const uint32_t width = 2480, height = 3508; // A4 at 300 dots per inch
#endif
    CxImage form = MakeForm(width, height, 0);
    std::string input = SavePages("many.tif", 400, [&](int) -> const CxImage & { return form; });
    for (const char *jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        rusage usage{};
        RunResult run =
            FinishRulox(StartRulox({"-q", "-j", jobs, "-o", Path("clean.tif"), input}), &usage);
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        // The most any of its processes held at once, in kilobytes.
        EXPECT_LT(usage.ru_maxrss, 100 * 1024);
        CxImage last;
        ASSERT_TRUE(last.Load(Path("clean.tif"), FORMAT_TIF, 399)) << last.GetLastError();
        EXPECT_EQ(last.GetNumFrames(), 400);
        RecordProperty(std::string("max_rss_kb_j") + jobs, static_cast<int>(usage.ru_maxrss));
    }
}

TEST_F(CliTest, AnExistingOutputIsReplacedWhole) {
    std::string first = Save("first.png", {1, false, 300, 1}, FORMAT_PNG);
    std::string second = Save("second.png", {1, false, 150, 4}, FORMAT_PNG);
    fs::create_directories(dir_ / "out");
    for (const char *jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        for (const std::string &input : {first, second}) {
            RunResult run = RunRulox({"-j", jobs, "-o", Path("out/page.png"), input});
            EXPECT_EQ(run.exitCode, 0) << run.errors;
        }
        EXPECT_EQ(Entries(Path("out")), (std::set<std::string>{"page.png"}));
        ExpectCleaned(CxImage(Path("out/page.png"), FORMAT_PNG), 150, 4, "the second run's page");
        fs::remove(Path("out/page.png"));
    }
}

// A run killed while putting a file in place may leave a complete temporary file under a
// hidden name; the next run into that folder removes those of processes that have ended, and
// nothing else.
TEST_F(CliTest, TemporariesOfEndedRunsAreSwept) {
    std::string input = Save("page.png", {1, false, 300, 0}, FORMAT_PNG);
    pid_t ended = fork();
    if (ended == 0) {
        _exit(0);
    }
    ASSERT_GT(ended, 0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::string stale = ".rulox-" + std::to_string(ended) + "-a1B2c3";
    const std::string running = ".rulox-" + std::to_string(getpid()) + "-a1B2c3";
    const std::set<std::string> kept{running, ".rulox-notes", ".rulox-" + std::to_string(ended)};
    for (const char *target : {"out/page.png", "out/"}) {
        SCOPED_TRACE(target);
        fs::create_directories(dir_ / "out");
        for (const std::string &name : kept) {
            std::ofstream(Path("out/" + name)) << "kept";
        }
        std::ofstream(Path("out/" + stale)) << "left by a killed run";
        RunResult run = RunRulox({"-o", Path(target), input});
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        std::set<std::string> expected = kept;
        expected.insert(target == std::string("out/") ? "page.clean.png" : "page.png");
        EXPECT_EQ(Entries(Path("out")), expected);
        fs::remove_all(dir_ / "out");
    }
}

// An output that replaces a file keeps that file's permissions: a read-only output stays
// read-only, a private one private.
TEST_F(CliTest, ReplacedOutputsKeepTheirPermissions) {
    std::string input = Save("page.png", {1, false, 300, 0}, FORMAT_PNG);
    for (const char *jobs : {"1", "2"}) {
        for (mode_t mode : {0444, 0640, 0600}) {
            SCOPED_TRACE(std::string("-j ") + jobs + ", mode " + std::to_string(mode));
            std::ofstream(Path("page.clean.png")) << "an earlier output";
            ASSERT_EQ(chmod(Path("page.clean.png").c_str(), mode), 0);
            RunResult run = RunRulox({"-j", jobs, "-o", Path("page.clean.png"), input});
            EXPECT_EQ(run.exitCode, 0) << run.errors;
            struct stat st;
            ASSERT_EQ(stat(Path("page.clean.png").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, mode);
            EXPECT_GT(st.st_size, 100);
        }
    }
}

TEST_F(CliTest, HelpAndVersionGoToStandardOutput) {
    RunResult version = RunRulox({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, std::string("rulox ") + RULOX_VERSION + "\n");
    for (const char *option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        RunResult help = RunRulox({option});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.output.rfind("usage: rulox", 0), 0u) << help.output;
        EXPECT_EQ(help.errors, "");
    }
}

// The line report: one entry per page, inputs and pages in order, the same whatever the number
// of workers and whether the enhanced mode is on (the test pages have no rule at an edge).
TEST_F(CliTest, LinesReportHasEveryPageInOrder) {
    std::vector<std::string> inputs = MakeBatch();
    std::string report;
    for (const char *mode : {"-j1", "-j2", "enhanced"}) {
        SCOPED_TRACE(mode);
        std::string json = Path(std::string("lines") + mode + ".json");
        std::vector<std::string> args{"-q", "--lines", json, "-o", Path(std::string("out") + mode)};
        args.push_back(mode == std::string("enhanced") ? "--enhanced" : "-j");
        if (mode != std::string("enhanced")) {
            args.push_back(mode + 2);
        }
        args.insert(args.end(), inputs.begin(), inputs.end());
        RunResult run = RunRulox(args);
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        std::string text = ReadBytes(json);
        if (report.empty()) {
            report = text;
        }
        EXPECT_EQ(text, report);
    }
    // Each page's entry, in order, with the page's one rule: rows 150 to 153 from the top.
    const std::string rule = "\"lines\": [\n    {\"direction\": \"horizontal\", \"x1\": 40, "
                             "\"y1\": 151, \"x2\": 439, \"y2\": 151, \"thickness\": 4, "
                             "\"joined\": false}\n  ]}";
    std::string expected = "[";
    const std::pair<std::string, int> pages[] = {
        {inputs[0], 1}, {inputs[1], 1}, {inputs[2], 1}, {inputs[2], 2}, {inputs[2], 3}};
    for (const auto &[file, page] : pages) {
        expected += std::string(expected.size() > 1 ? "," : "") + "\n  {\"file\": \"" + file +
                    "\", \"page\": " + std::to_string(page) + ", \"width\": 480, " +
                    "\"height\": 320, " + rule;
    }
    EXPECT_EQ(report, expected + "\n]\n");
}

// The report is UTF-8 whatever the file names: a byte that is not part of a UTF-8 character
// is written as U+FFFD, and characters are kept as they are.
TEST_F(CliTest, LinesReportIsUtf8WhateverTheNames) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"bad\xff.png", "bad\\ufffd.png"},
        {"cut\xc3.png", "cut\\ufffd.png"},
        {"sur\xed\xa0\x80.png", "sur\\ufffd\\ufffd\\ufffd.png"}, // a surrogate
        {"long\xc0\xaf.png", "long\\ufffd\\ufffd.png"},          // an overlong '/'
        {"caf\xc3\xa9.png", "caf\xc3\xa9.png"},
    };
    std::vector<std::string> args{"-q", "--lines", Path("lines.json"), "-o", Path("out")};
    for (const Case &c : cases) {
        args.push_back(Save(c.name, {1, false, 300, 0}, FORMAT_PNG));
    }
    RunResult run = RunRulox(args);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::string report = ReadBytes(Path("lines.json"));
    for (const Case &c : cases) {
        EXPECT_NE(report.find("{\"file\": \"" + Path(c.shown) + "\", \"page\": 1,"),
                  std::string::npos)
            << c.shown << " in\n"
            << report;
    }
    // The only bytes above ASCII are the two of the one character.
    EXPECT_EQ(std::count_if(report.begin(), report.end(),
                            [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; }),
              2);
}

// --enhanced gives back a thin stroke across the rule, which the exact engine cuts, and removes
// a rule along the top edge, which the exact engine leaves.
TEST_F(CliTest, EnhancedKeepsCrossingStrokesAndRemovesEdgeRules) {
    const PageStyle style{1, false, 300, 0};
    CxImage page = MakePage(style);
    Fill(page, style, 200, kRuleTop - 18, 1, kRuleThickness + 36, true); // a stroke across
    Fill(page, style, 0, 0, kWidth, 3, true);                            // along the top edge
    ASSERT_TRUE(page.Save(Path("page.png"), FORMAT_PNG));
    auto strokeInk = [](const CxImage &image) {
        int ink = 0;
        for (uint32_t y = kRuleTop - 18; y < kRuleTop + kRuleThickness + 18; ++y) {
            ink += IsInk(image, 200, y);
        }
        return ink;
    };
    auto edgeInk = [](const CxImage &image) {
        int ink = 0;
        for (uint32_t x = 0; x < kWidth; ++x) {
            ink += IsInk(image, x, 1);
        }
        return ink;
    };
    ASSERT_EQ(RunRulox({"-o", Path("exact.png"), Path("page.png")}).exitCode, 0);
    RunResult run = RunRulox({"--enhanced", "-o", Path("enhanced.png"), Path("page.png")});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    CxImage exact(Path("exact.png"), FORMAT_PNG);
    CxImage enhanced(Path("enhanced.png"), FORMAT_PNG);
    int ruleInk = 0; // beside the stroke
    for (uint32_t y = kRuleTop; y < kRuleTop + kRuleThickness; ++y) {
        for (uint32_t x = kRuleLeft; x < kRuleRight; ++x) {
            ruleInk += x != 200 && IsInk(enhanced, x, y);
        }
    }
    EXPECT_EQ(ruleInk, 0);
    const int stroke = static_cast<int>(kRuleThickness) + 36;
    EXPECT_LT(strokeInk(exact), stroke);
    EXPECT_EQ(strokeInk(enhanced), stroke);
    EXPECT_EQ(edgeInk(exact), static_cast<int>(kWidth));
    EXPECT_EQ(edgeInk(enhanced), 0);
}

// A faint pencil stroke across a light printed rule on a grey scan: the fixed rule takes both
// for paper, --binarize otsu keeps the stroke and the engine removes the rule.
TEST_F(CliTest, BinarizeKeepsFaintInk) {
    CxImage page;
    ASSERT_TRUE(page.Create(400, 200, 24));
    for (uint32_t y = 0; y < 200; ++y) {
        for (uint32_t x = 0; x < 400; ++x) {
            const bool rule = y >= 100 && y < 104 && x >= 20 && x < 380;
            const bool stroke = x >= 100 && x < 103 && y >= 60 && y < 140;
            const uint8_t level = rule ? 150 : stroke ? 170 : 255;
            page.SetPixelColor(x, 199 - y, RGBQuad{level, level, level, 0}); // y from the top
        }
    }
    ASSERT_TRUE(page.Save(Path("scan.png"), FORMAT_PNG));
    for (const char *method : {"fixed", "otsu"}) {
        SCOPED_TRACE(method);
        const std::string out = Path(std::string(method) + ".png");
        const RunResult run =
            RunRulox({"--binarize", method, "-d", "h", "-o", out, Path("scan.png")});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        CxImage cleaned(out, FORMAT_PNG);
        int strokeInk = 0, ruleInk = 0;
        for (uint32_t y = 60; y < 140; ++y) {
            strokeInk += IsInk(cleaned, 101, y) && (y < 100 || y >= 104);
        }
        for (uint32_t x = 20; x < 380; ++x) {
            ruleInk += (x < 100 || x >= 103) && IsInk(cleaned, x, 101);
        }
        EXPECT_EQ(strokeInk, method == std::string("otsu") ? 76 : 0);
        EXPECT_EQ(ruleInk, 0);
    }
}

// A report name that is an image's (the report's own name forgotten, so that --lines took the
// next argument) is refused before anything is written, with a hint; the report never goes
// onto an input or an output, however it is named.
TEST_F(CliTest, LinesReportNeverGoesOntoAnImage) {
    std::string input = Save("a.pbm", {1, false, 300, 0}, FORMAT_PNM);
    std::string victim = Save("victim.pbm", {1, false, 300, 1}, FORMAT_PNM);
    fs::create_hard_link(input, Path("link.json"));
    const std::string original = ReadBytes(victim);
    struct Case {
        std::string report;
        std::string reason;
    };
    const Case cases[] = {
        {victim, "image"},                          // an image that is not part of the run
        {Path("scan.TIF"), "image"},                // a new file with an image's name
        {Path("out/a.clean.pbm"), "would replace"}, // the output of an input
        {Path("link.json"), "would replace"},       // an input under another name
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.report);
        RunResult run = RunRulox({"--lines", c.report, input, "-o", Path("out/")});
        EXPECT_EQ(run.exitCode, 2) << run.errors;
        EXPECT_EQ(run.errors.rfind("rulox: --lines " + c.report + ": ", 0), 0u) << run.errors;
        EXPECT_NE(run.errors.find(c.reason), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("--help"), std::string::npos) << run.errors;
        EXPECT_EQ(ReadBytes(victim), original);
        EXPECT_FALSE(fs::exists(Path("out/a.clean.pbm"))) << "the run went ahead";
        fs::remove_all(Path("out"));
    }
    EXPECT_EQ(Entries(dir_), (std::set<std::string>{"a.pbm", "victim.pbm", "link.json"}));
}

// The report never replaces an input or an output.
TEST_F(CliTest, LinesReportRefusesToReplaceAFileOfTheRun) {
    std::string input = Save("page.png", {1, false, 300, 0}, FORMAT_PNG);
    for (const std::string &target : {input, Path("out.png")}) {
        RunResult run = RunRulox({"--lines", target, "-o", Path("out.png"), input});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.errors.find("would replace"), std::string::npos) << run.errors;
    }
    EXPECT_EQ(Entries(dir_), std::set<std::string>{"page.png"});
}

} // namespace
