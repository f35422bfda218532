#include "clean_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imagekit.h"
#include "line_report.h"
#include "rulox.h"
#include "safe_output.h"

namespace {

struct ContextDeleter {
    void operator()(RxContext *context) const { RX_Done(context); }
};
struct InputDeleter {
    void operator()(void *block) const { GlobalFree(block); }
};
struct ResultDeleter {
    void operator()(void *block) const { TV_DestroyRemoveLinesImage(block); }
};

// An input file opened for reading without waiting on it, and known to be a regular file.
// The kit reads it by a name that leads to this very descriptor, so a FIFO swapped in for
// the file after the check is never opened.
class InputFile {
public:
    ~InputFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // Returns "" or the reason the file cannot be read.
    std::string Open(const std::string &path) {
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        struct stat st;
        if (fd_ < 0 || fstat(fd_, &st) != 0) {
            return std::strerror(errno);
        }
        if (!S_ISREG(st.st_mode)) {
            return kNotRegular;
        }
        std::string own = "/proc/self/fd/" + std::to_string(fd_);
        name_ = access(own.c_str(), R_OK) == 0 ? own : path;
        return "";
    }
    // The name to hand the kit.
    const std::string &Name() const { return name_; }

private:
    int fd_ = -1;
    std::string name_;
};

std::string KitError(const CxImage &image, const char *fallback) {
    const char *text = image.GetLastError();
    return text != nullptr && *text != '\0' ? text : fallback;
}

// Whether a palette colour is ink: the rule of the reduction to one bit, dark when
// red + green + blue is below 383.
bool IsInk(const RGBQuad &colour) {
    return colour.red + colour.green + colour.blue < 383;
}

// Gives a one-bit page the exact palette the engine reads its ink from: black then white
// when entry 0 is ink, white then black otherwise. When both entries are ink, or both
// paper, every pixel is the same: the bits are cleared so that entry 0 alone decides.
void MakeBlackAndWhite(CxImage &page) {
    const RGBQuad black{0, 0, 0, 0};
    const RGBQuad white{255, 255, 255, 0};
    bool firstIsInk = IsInk(page.GetPaletteColor(0));
    if (firstIsInk == IsInk(page.GetPaletteColor(1))) {
        for (uint32_t row = 0; row < page.GetHeight(); ++row) {
            std::memset(page.GetBits(row), 0, page.GetEffWidth());
        }
    }
    page.SetPalette(firstIsInk ? std::vector<RGBQuad>{black, white}
                               : std::vector<RGBQuad>{white, black});
}

// Runs the engine on page `index` of the job and fills `cleaned` with its result at the
// page's resolution; the lines it removed go to the job's line report when it has one.
std::string CleanPage(CxImage &page, int directions, const Job &job, int index, CxImage &cleaned) {
    if (page.GetBpp() != 1 && !page.DecreaseBpp(1, false)) {
        return KitError(page, "cannot reduce the page to one bit per pixel");
    }
    MakeBlackAndWhite(page);
    // Declared before the context so that it is freed after RX_Done, as its owner should.
    std::unique_ptr<void, InputDeleter> input;
    std::unique_ptr<RxContext, ContextDeleter> context(RX_Init());
    if (!context) {
        return "out of memory";
    }
    input.reset(page.CopyToHandle());
    if (!input) {
        return KitError(page, "out of memory");
    }
    const RxOptions options = {sizeof(RxOptions), job.engineFlags};
    int code = RX_RunWithOptions(context.get(), input.get(), directions, &options);
    if (code != RX_OK) {
        return "engine failed (code " + std::to_string(code) + ")";
    }
    if (!job.linesEntry.empty()) {
        int count = 0;
        const RxLineInfo *lines = RX_GetRemovedLines(context.get(), &count);
        std::string error =
            WriteEntry(job.linesEntry + "." + std::to_string(index),
                       PageLinesJson(job.input, index + 1, static_cast<int>(page.GetWidth()),
                                     static_cast<int>(page.GetHeight()), lines, count));
        if (!error.empty()) {
            return error;
        }
    }
    std::unique_ptr<void, ResultDeleter> result(RX_GetRemoveLinesImage(context.get()));
    if (!cleaned.CreateFromHANDLE(result.get())) {
        return KitError(cleaned, "cannot read the engine's result");
    }
    // The engine's page carries no resolution; the output keeps the input's.
    cleaned.SetXDPI(page.GetXDPI());
    cleaned.SetYDPI(page.GetYDPI());
    return "";
}

std::string WriteOutput(const Job &job, const std::vector<std::unique_ptr<CxImage>> &pages,
                        JobEvents &events) {
    PendingOutput output(job.output);
    std::string error;
    if (!output.Create(error)) {
        return error;
    }
    events.WritingTemporary(output.TempPath());
    bool written;
    if (job.outputFormat == FORMAT_TIF) {
        std::vector<const CxImage *> list;
        for (const auto &page : pages) {
            list.push_back(page.get());
        }
        written = CxImage::SaveTiffPages(output.TempPath(), list, error);
    } else {
        written = pages.front()->Save(output.TempPath(), job.outputFormat);
        if (!written) {
            error = KitError(*pages.front(), "write failed");
        }
    }
    if (!written) {
        return "cannot write " + job.output + ": " + error;
    }
    return output.Commit(error) ? "" : error;
}

std::string CleanAllPages(const Job &job, int directions, JobEvents &events) {
    InputFile input;
    std::string error = input.Open(job.input);
    if (!error.empty()) {
        return error;
    }
    CxImage page;
    if (!page.Load(input.Name(), job.inputFormat, 0)) {
        return KitError(page, "cannot read the file");
    }
    int count = page.GetNumFrames() > 1 ? page.GetNumFrames() : 1;
    if (count > 1 && job.outputFormat != FORMAT_TIF) {
        return "has " + std::to_string(count) + " pages; only a TIFF output (" + job.output +
               " is not one) holds several";
    }
    events.PagesFound(count);
    std::vector<std::unique_ptr<CxImage>> cleaned;
    for (int i = 0; i < count; ++i) {
        std::string where = count > 1 ? "page " + std::to_string(i + 1) + ": " : "";
        if (i > 0 && !page.Load(input.Name(), job.inputFormat, i)) {
            return where + KitError(page, "cannot read the page");
        }
        auto result = std::make_unique<CxImage>();
        error = CleanPage(page, directions, job, i, *result);
        if (!error.empty()) {
            return where + error;
        }
        page.Destroy();
        cleaned.push_back(std::move(result));
        events.PageCleaned();
    }
    return WriteOutput(job, cleaned, events);
}

} // namespace

std::string CleanFile(const Job &job, int directions, JobEvents &events) {
    try {
        return CleanAllPages(job, directions, events);
    } catch (const std::bad_alloc &) {
        return "out of memory";
    }
}
