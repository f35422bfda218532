#include "clean_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "line_report.h"
#include "rulox.h"

namespace {

struct InputDeleter {
    void operator()(void *block) const { GlobalFree(block); }
};
struct ResultDeleter {
    void operator()(void *block) const { TV_DestroyRemoveLinesImage(block); }
};

std::string KitError(const char *text, const char *fallback) {
    return text != nullptr && *text != '\0' ? text : fallback;
}

// Cleans page `index` of the job through `context`; the lines the engine removed go to the
// job's line report when it has one.
std::string CleanJobPage(RxContext *context, CxImage &page, int directions, const Job &job,
                         int index, CxImage &cleaned) {
    int code = RX_OK;
    std::string error = CleanPage(context, page, directions, job.engineFlags, cleaned, code);
    if (!error.empty() || job.linesEntry.empty()) {
        return error;
    }
    int count = 0;
    const RxLineInfo *lines = RX_GetRemovedLines(context, &count);
    return WriteEntry(job.linesEntry + "." + std::to_string(index),
                      PageLinesJson(job.input, index + 1, static_cast<int>(page.GetWidth()),
                                    static_cast<int>(page.GetHeight()), lines, count));
}

} // namespace

std::string CleanPage(RxContext *context, CxImage &page, int directions, int flags,
                      CxImage &cleaned, int &code) {
    code = RX_OK;
    if (!MakeEnginePage(page)) {
        return KitError(page.GetLastError(), "cannot reduce the page to one bit per pixel");
    }
    std::unique_ptr<void, InputDeleter> input(page.CopyToHandle());
    if (!input) {
        return KitError(page.GetLastError(), "out of memory");
    }
    const RxOptions options = {sizeof(RxOptions), flags};
    code = RX_RunWithOptions(context, input.get(), directions, &options);
    if (code != RX_OK) {
        return "engine failed (code " + std::to_string(code) + ")";
    }
    std::unique_ptr<void, ResultDeleter> result(RX_GetRemoveLinesImage(context));
    if (!cleaned.CreateFromHANDLE(result.get())) {
        return KitError(cleaned.GetLastError(), "cannot read the engine's result");
    }
    // The engine's page carries no resolution; the output keeps the input's.
    cleaned.SetXDPI(page.GetXDPI());
    cleaned.SetYDPI(page.GetYDPI());
    return "";
}

InputPages::InputPages() = default;

InputPages::~InputPages() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::string InputPages::Open(const Job &job) {
    // Opened without waiting, so that a FIFO cannot hold the command; the kit then reads the
    // file through this descriptor's name, so a FIFO swapped in after the check is never read.
    fd_ = open(job.input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return kNotRegular;
    }
    std::string own = "/proc/self/fd/" + std::to_string(fd_);
    if (!reader_.Open(access(own.c_str(), R_OK) == 0 ? own : job.input, job.inputFormat)) {
        return KitError(reader_.GetLastError(), "cannot read the file");
    }
    int count = reader_.Count();
    if (count > 1 && job.outputFormat != FORMAT_TIF) {
        return "has " + std::to_string(count) + " pages; only a TIFF output (" + job.output +
               " is not one) holds several";
    }
    job_ = &job;
    return "";
}

std::string InputPages::Clean(int index, int directions, CxImage &cleaned) {
    std::string where = Count() > 1 ? "page " + std::to_string(index + 1) + ": " : "";
    CxImage page;
    if (!reader_.Read(index, page)) {
        return where + KitError(reader_.GetLastError(), "cannot read the page");
    }
    // One context for all the pages this reader cleans.
    if (!context_) {
        context_.reset(RX_Init());
        if (!context_) {
            return where + "out of memory";
        }
    }
    std::string error = CleanJobPage(context_.get(), page, directions, *job_, index, cleaned);
    return error.empty() ? "" : where + error;
}

std::string InputPages::CleanEncoded(int index, int directions, std::vector<uint8_t> &tiff) {
    CxImage cleaned;
    std::string error = Clean(index, directions, cleaned);
    if (error.empty() && !cleaned.Encode(tiff, FORMAT_TIF)) {
        error = "page " + std::to_string(index + 1) + ": " + cleaned.GetLastError();
    }
    return error;
}

OutputPages::OutputPages(const Job &job) : job_(job), file_(job.output) {}

std::string OutputPages::Failed(const std::string &reason) const {
    return "cannot write " + job_.output + ": " + reason;
}

std::string OutputPages::Open(int pageCount) {
    std::string error;
    if (!file_.Create(error)) {
        return error;
    }
    if (job_.outputFormat == FORMAT_TIF && !tiff_.Open(file_.Descriptor(), pageCount)) {
        return Failed(KitError(tiff_.GetLastError(), "cannot start the file"));
    }
    return "";
}

std::string OutputPages::Append(const CxImage &page) {
    ++pages_;
    if (job_.outputFormat == FORMAT_TIF) {
        return tiff_.Append(page) ? "" : Failed(KitError(tiff_.GetLastError(), "write failed"));
    }
    if (pages_ > 1) {
        return Failed("only a TIFF output holds several pages");
    }
    return page.Write(file_.Descriptor(), job_.outputFormat)
               ? ""
               : Failed(KitError(page.GetLastError(), "write failed"));
}

std::string OutputPages::AppendEncoded(const std::string &tiff) {
    ++pages_;
    const auto *bytes = reinterpret_cast<const uint8_t *>(tiff.data());
    return tiff_.AppendEncoded(bytes, tiff.size())
               ? ""
               : Failed(KitError(tiff_.GetLastError(), "write failed"));
}

std::string OutputPages::Finish() {
    if (job_.outputFormat == FORMAT_TIF && !tiff_.Close()) {
        return Failed(KitError(tiff_.GetLastError(), "write failed"));
    }
    std::string error;
    return file_.Commit(error) ? "" : error;
}

void KeepPageBlocks() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

std::string CleanFile(const Job &job, InputPages &input, int directions, JobEvents &events) {
    try {
        int count = input.Count();
        events.PagesFound(count);
        OutputPages output(job);
        std::string error = output.Open(count);
        if (!error.empty()) {
            return error;
        }
        events.WritingTemporary(output.TempPath());
        for (int i = 0; i < count; ++i) {
            // Each page is gone from memory once it is written.
            CxImage cleaned;
            error = input.Clean(i, directions, cleaned);
            if (error.empty()) {
                error = output.Append(cleaned);
            }
            if (!error.empty()) {
                return error;
            }
            events.PageCleaned();
        }
        return output.Finish();
    } catch (const std::bad_alloc &) {
        return "out of memory";
    }
}

std::string CleanFile(const Job &job, int directions, JobEvents &events) {
    try {
        InputPages input;
        std::string error = input.Open(job);
        return error.empty() ? CleanFile(job, input, directions, events) : error;
    } catch (const std::bad_alloc &) {
        return "out of memory";
    }
}
