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

// The stamp of a file from its status.
FileStamp StampOf(const struct stat &st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), st.st_size,
            st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

} // namespace

std::string CleanPage(RxContext *context, CxImage &page, const CleanSettings &settings,
                      const std::string &file, int index, CleanedPage &cleaned) {
    cleaned.engineCode = RX_OK;
    if (!MakeEnginePage(page)) {
        return KitFailure(page.GetLastError(), "cannot reduce the page to one bit per pixel");
    }
    std::unique_ptr<void, InputDeleter> input(page.CopyToHandle());
    if (!input) {
        return KitFailure(page.GetLastError(), kOutOfMemory);
    }
    const RxOptions options = {sizeof(RxOptions), settings.engineFlags};
    cleaned.engineCode = RX_RunWithOptions(context, input.get(), settings.directions, &options);
    if (cleaned.engineCode != RX_OK) {
        return EngineFailure(cleaned.engineCode);
    }
    if (settings.reportLines) {
        int count = 0;
        const RxLineInfo *lines = RX_GetRemovedLines(context, &count);
        cleaned.lines = PageLinesJson(file, index + 1, static_cast<int>(page.GetWidth()),
                                      static_cast<int>(page.GetHeight()), lines, count);
    }
    std::unique_ptr<void, ResultDeleter> result(RX_GetRemoveLinesImage(context));
    if (!cleaned.image.CreateFromHANDLE(result.get())) {
        return KitFailure(cleaned.image.GetLastError(), "cannot read the engine's result");
    }
    // The engine's page carries no resolution; the output keeps the input's.
    cleaned.image.SetXDPI(page.GetXDPI());
    cleaned.image.SetYDPI(page.GetYDPI());
    return "";
}

const char kOutOfMemory[] = "out of memory";

std::string KitFailure(const char *text, const char *fallback) {
    return text != nullptr && *text != '\0' ? text : fallback;
}

std::string EngineFailure(int code) {
    return "engine failed (code " + std::to_string(code) + ")";
}

std::string PageFailure(int index, int pages, const std::string &reason) {
    return pages > 1 ? "page " + std::to_string(index + 1) + ": " + reason : reason;
}

bool operator==(const FileStamp &a, const FileStamp &b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedSeconds == b.modifiedSeconds && a.modifiedNanoseconds == b.modifiedNanoseconds;
}

InputPages::InputPages() = default;

InputPages::~InputPages() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::string InputPages::Open(const Job &job, const FileStamp *expected) {
    // Opened without waiting, so that a FIFO cannot hold the command; the kit then reads the
    // file through this descriptor's name, so a FIFO swapped in after the check is never read.
    fd_ = open(job.input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        return std::strerror(errno);
    }
    stamp_ = StampOf(st);
    if (!S_ISREG(st.st_mode)) {
        return kNotRegular;
    }
    static const char kChanged[] = "the file changed while its pages were being cleaned";
    if (expected != nullptr && !(stamp_ == *expected)) {
        return kChanged;
    }
    std::string own = "/proc/self/fd/" + std::to_string(fd_);
    if (!reader_.Open(access(own.c_str(), R_OK) == 0 ? own : job.input, job.inputFormat)) {
        return KitFailure(reader_.GetLastError(), "cannot read the file");
    }
    // Rewritten in place while it was read, it may have given pages of both versions.
    if (fstat(fd_, &st) != 0 || !(StampOf(st) == stamp_)) {
        return kChanged;
    }
    int count = reader_.Count();
    if (count > 1 && job.outputFormat != FORMAT_TIF) {
        return "has " + std::to_string(count) + " pages; only a TIFF output (" + job.output +
               " is not one) holds several";
    }
    job_ = &job;
    return "";
}

std::string InputPages::Clean(int index, const CleanSettings &settings, CleanedPage &cleaned) {
    if (index < 0 || index >= Count()) {
        return PageFailure(index, Count(), "the file has " + std::to_string(Count()) + " pages");
    }
    CxImage page;
    if (!reader_.Read(index, page)) {
        return PageFailure(index, Count(),
                           KitFailure(reader_.GetLastError(), "cannot read the page"));
    }
    // One context for all the pages this reader cleans.
    if (!context_) {
        context_.reset(RX_Init());
        if (!context_) {
            return PageFailure(index, Count(), kOutOfMemory);
        }
    }
    std::string error = CleanPage(context_.get(), page, settings, job_->input, index, cleaned);
    return error.empty() ? "" : PageFailure(index, Count(), error);
}

std::string InputPages::CleanEncoded(int index, const CleanSettings &settings, CleanedPage &cleaned,
                                     std::vector<uint8_t> &tiff) {
    std::string error = Clean(index, settings, cleaned);
    if (error.empty() && !cleaned.image.Encode(tiff, FORMAT_TIF)) {
        error = PageFailure(index, Count(),
                            KitFailure(cleaned.image.GetLastError(), "cannot encode the page"));
    }
    return error;
}

OutputPages::OutputPages(const Job &job) : job_(job), file_(job.output) {}

std::string OutputPages::Failed(const std::string &reason) const {
    return "cannot write " + job_.output + ": " + reason;
}

std::string OutputPages::Open(int pageCount) {
    KitError error;
    if (!file_.Create(error)) {
        return error.message;
    }
    if (job_.outputFormat == FORMAT_TIF && !tiff_.Open(file_.Descriptor(), pageCount)) {
        return Failed(KitFailure(tiff_.GetLastError(), "cannot start the file"));
    }
    return "";
}

std::string OutputPages::Append(const CxImage &page) {
    ++pages_;
    if (job_.outputFormat == FORMAT_TIF) {
        return tiff_.Append(page) ? "" : Failed(KitFailure(tiff_.GetLastError(), "write failed"));
    }
    if (pages_ > 1) {
        return Failed("only a TIFF output holds several pages");
    }
    return page.Write(file_.Descriptor(), job_.outputFormat)
               ? ""
               : Failed(KitFailure(page.GetLastError(), "write failed"));
}

std::string OutputPages::AppendEncoded(const std::string &tiff) {
    ++pages_;
    const auto *bytes = reinterpret_cast<const uint8_t *>(tiff.data());
    return tiff_.AppendEncoded(bytes, tiff.size())
               ? ""
               : Failed(KitFailure(tiff_.GetLastError(), "write failed"));
}

std::string OutputPages::Finish() {
    if (job_.outputFormat == FORMAT_TIF && !tiff_.Close()) {
        return Failed(KitFailure(tiff_.GetLastError(), "write failed"));
    }
    KitError error;
    return file_.Commit(error) ? "" : error.message;
}

void KeepPageBlocks() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

std::string CleanFile(const Job &job, InputPages &input, const CleanSettings &settings,
                      JobEvents &events) {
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
            CleanedPage cleaned;
            error = input.Clean(i, settings, cleaned);
            if (error.empty()) {
                error = output.Append(cleaned.image);
            }
            if (!error.empty()) {
                return error;
            }
            if (settings.reportLines) {
                events.PageLines(i, cleaned.lines);
            }
            events.PageCleaned();
        }
        return output.Finish();
    } catch (const std::bad_alloc &) {
        return kOutOfMemory;
    }
}

std::string CleanFile(const Job &job, const CleanSettings &settings, JobEvents &events) {
    try {
        InputPages input;
        std::string error = input.Open(job);
        return error.empty() ? CleanFile(job, input, settings, events) : error;
    } catch (const std::bad_alloc &) {
        return kOutOfMemory;
    }
}
