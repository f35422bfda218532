// The rulox command end to end on a 20-page G4 TIFF of drawn letter pages, beside
// `tiffcp -c g4` on the same file (the floor: decoding and encoding every page), with one and
// with two workers. Prints rulox / tiffcp and -j 2 / -j 1 at the end (wall-clock time).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "letter_pages.h"

extern char **environ;

namespace {

constexpr int kPages = 20;

// A scratch folder holding the input file, removed at exit.
struct Scratch {
    std::string dir;
    std::string input;
    Scratch() {
        char name[] = "/tmp/rulox-bench-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        dir = name;
        input = dir + "/pages.tif";
    }
    ~Scratch() {
        for (const char *f : {"/pages.tif", "/tiffcp.tif", "/rulox.tif"})
            std::remove((dir + f).c_str());
        rmdir(dir.c_str());
    }
};

// Writes the letter pages (form, lined paper, dense text, blank, small cells) over and over as
// the pages of one G4 TIFF, top row first, white as 0, one strip per page.
bool WriteInput(const std::string &path) {
    std::vector<const Page *> pages;
    for (const auto &p : bench::Pages())
        if (p.page.width == bench::kLetterWidth && p.page.height == bench::kLetterHeight)
            pages.push_back(&p.page);
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return false;
    bool ok = true;
    for (int i = 0; i < kPages && ok; ++i) {
        const Page &page = *pages[size_t(i) % pages.size()];
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height));
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(i), uint16_t(kPages));
        const tsize_t rowBytes = (page.width + 7) / 8;
        for (int32_t y = 0; y < page.height && ok; ++y) {
            std::vector<uint8_t> row(
                page.bits.begin() + ptrdiff_t(page.height - 1 - y) * page.stride,
                page.bits.begin() + ptrdiff_t(page.height - 1 - y) * page.stride + rowBytes);
            ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1;
        }
        ok = ok && TIFFWriteDirectory(tif) == 1;
    }
    TIFFClose(tif);
    return ok;
}

Scratch *gScratch = nullptr;

// Runs a command (no shell) and waits for it; true when it exits with status 0.
bool RunCommand(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Tiffcp(benchmark::State &state) {
    const std::string out = gScratch->dir + "/tiffcp.tif";
    for (auto _ : state) {
        std::remove(out.c_str());
        if (!RunCommand({"tiffcp", "-c", "g4", gScratch->input, out})) {
            state.SkipWithError("tiffcp failed or is missing (Debian package libtiff-tools)");
            break;
        }
    }
}

void Rulox(benchmark::State &state) {
    const std::string out = gScratch->dir + "/rulox.tif";
    const std::string jobs = std::to_string(state.range(0));
    for (auto _ : state) {
        std::remove(out.c_str());
        if (!RunCommand({RULOX_COMMAND, "-q", "-j", jobs, "-o", out, gScratch->input})) {
            state.SkipWithError("rulox failed");
            break;
        }
    }
}

// Keeps the wall-clock time of every benchmark by name and arguments: the median of the
// repetitions when there are several, otherwise the one run.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> real;
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name +
                                     (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Iteration)
                real[name] = run.GetAdjustedRealTime();
        }
        for (const auto &m : medians)
            real[m.first] = m.second;
    }

private:
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char **argv) {
    Scratch scratch;
    gScratch = &scratch;
    if (!WriteInput(scratch.input)) {
        std::fprintf(stderr, "cannot write %s\n", scratch.input.c_str());
        return 1;
    }
    benchmark::RegisterBenchmark("tiffcp_g4", Tiffcp)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(3.0)
        ->UseRealTime();
    benchmark::RegisterBenchmark("rulox", Rulox)
        ->Arg(1)
        ->Arg(2)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(3.0)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const auto &t = collector.real;
    auto get = [&t](const char *name) {
        auto it = t.find(name);
        return it == t.end() ? 0.0 : it->second;
    };
    const double floor = get("tiffcp_g4");
    const double one = get("rulox/1"), two = get("rulox/2");
    std::printf("\nRatios (wall-clock time, %d-page G4 TIFF):\n", kPages);
    if (floor > 0 && one > 0)
        std::printf("  rulox -j 1 / tiffcp -c g4: %.2f (target at most 1.5)\n", one / floor);
    if (floor > 0 && two > 0)
        std::printf("  rulox -j 2 / tiffcp -c g4: %.2f\n", two / floor);
    if (one > 0 && two > 0)
        std::printf("  rulox -j 2 / rulox -j 1: %.2f (target at most 0.65)\n", two / one);
    benchmark::Shutdown();
    return 0;
}
