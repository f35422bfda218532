/*
 * Turns one input file into one output file, page by page, with the ruled lines found by the
 * engine removed. The input side opens and stamps the file, reads a page, reduces it to one bit,
 * runs the engine and takes its result; the output side appends that page to a temporary file,
 * which is committed only at the end. CleanFile drives both in a loop and reports progress through
 * JobEvents. Errors travel as a Failure, where an empty reason means success. Both sides must be
 * opened before their pages are used, and one engine context serves all pages of a reader.
 */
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

// The engine's input and its result are released by different functions, so each has a deleter of
// its own.
struct InputDeleter {
    void operator()(void *block) const { GlobalFree(block); }
};
struct ResultDeleter {
    void operator()(void *block) const { TV_DestroyRemoveLinesImage(block); }
};

// Memory ran out, the kit's or the command's.
Failure MemoryFailure() {
    return {kOutOfMemory, KitCode::OutOfMemory};
}

// The stamp of a file from its status.
FileStamp StampOf(const struct stat &st) {
    // Device and inode change when another file takes the path; size and the modification time, to
    // the nanosecond, show a rewrite in place.
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), st.st_size,
            st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

} // namespace

// Changes page itself: after a successful call it holds the one-bit page given to the engine, not
// the page that was read. The index counts from zero.
Failure CleanPage(RxContext *context, CxImage &page, const CleanSettings &settings,
                  const std::string &file, int index, CleanedPage &cleaned) {
    // Reset first, so that a failure before the engine runs cannot show a code left from an
    // earlier page.
    cleaned.engineCode = RX_OK;
    // The page at its depth, laid on white as the engine's page is, to be painted afterwards.
    CxImage deep;
    // This must come before MakeEnginePage, which reduces page and would leave no depth to copy. A
    // page already at one bit has none to keep, so deep stays invalid and the engine's result is
    // used as it is.
    if (settings.keepDepth && page.GetBpp() > 1 &&
        (!FlattenOnWhite(page) || !deep.Copy(page, true, false, false))) {
        return KitFailure(page.LastError(), kOutOfMemory);
    }
    if (!MakeEnginePage(page, settings.binarize)) {
        return KitFailure(page.LastError(), "cannot reduce the page to one bit per pixel");
    }
    std::unique_ptr<void, InputDeleter> input(page.CopyToHandle());
    if (!input) {
        return KitFailure(page.LastError(), kOutOfMemory);
    }
    const RxOptions options = {sizeof(RxOptions), settings.engineFlags};
    cleaned.engineCode = RX_RunWithOptions(context, input.get(), settings.directions, &options);
    if (cleaned.engineCode != RX_OK) {
        return {EngineFailure(cleaned.engineCode)};
    }
    // The lines belong to the context that later pages use again, so they are turned into text
    // here. Page index 0 is reported as page 1.
    if (settings.reportLines) {
        int count = 0;
        const RxLineInfo *lines = RX_GetRemovedLines(context, &count);
        cleaned.lines = PageLinesJson(file, index + 1, static_cast<int>(page.GetWidth()),
                                      static_cast<int>(page.GetHeight()), lines, count);
    }
    std::unique_ptr<void, ResultDeleter> result(RX_GetRemoveLinesImage(context));
    if (!cleaned.image.CreateFromHANDLE(result.get())) {
        return KitFailure(cleaned.image.LastError(), "cannot read the engine's result");
    }
    // The engine's page carries no resolution; the output keeps the input's, or none.
    cleaned.image.CopyResolution(page);
    // Here page is the engine's input and cleaned.image its output; with both, the removed rules
    // are painted over in the deep copy, which then replaces the one-bit result.
    if (deep.IsValid()) {
        if (!PaintRemovedRules(deep, page, cleaned.image)) {
            return KitFailure(deep.LastError(), kOutOfMemory);
        }
        cleaned.image = std::move(deep);
    }
    return {};
}

const char kOutOfMemory[] = "out of memory";
const char kInterrupted[] = "interrupted";

// The fallback stands in only for an empty message; the kit's code is kept either way.
Failure KitFailure(const KitError &error, const char *fallback) {
    return {error.message.empty() ? fallback : error.message, error.code};
}

std::string EngineFailure(int code) {
    return "engine failed (code " + std::to_string(code) + ")";
}

// With index 2 of 5 pages, "write failed" becomes "page 3: write failed"; a file of one page needs
// no number.
Failure PageFailure(int index, int pages, const Failure &failure) {
    if (pages <= 1) {
        return failure;
    }
    return {"page " + std::to_string(index + 1) + ": " + failure.reason, failure.code};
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

// A caller that passes the stamp of an earlier opening gets a failure if the file has changed
// since. The job is kept by address, so it must outlive this object.
Failure InputPages::Open(const Job &job, const FileStamp *expected, int firstPage) {
    // Opened without waiting, so that a FIFO cannot hold the command; the kit then reads the
    // file through this descriptor's name, so a FIFO swapped in after the check is never read.
    fd_ = open(job.input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        return {std::strerror(errno)};
    }
    stamp_ = StampOf(st);
    if (!S_ISREG(st.st_mode)) {
        return {kNotRegular};
    }
    static const char kChanged[] = "the file changed while its pages were being cleaned";
    if (expected != nullptr && !(stamp_ == *expected)) {
        return {kChanged};
    }
    // Descriptor 5 gives "/proc/self/fd/5". Where that name cannot be read, as on a system without
    // /proc, the job's path is used instead.
    std::string own = "/proc/self/fd/" + std::to_string(fd_);
    if (!reader_.Open(access(own.c_str(), R_OK) == 0 ? own : job.input, job.inputFormat,
                      firstPage)) {
        return KitFailure(reader_.LastError(), "cannot read the file");
    }
    // Rewritten in place while it was read, it may have given pages of both versions.
    if (fstat(fd_, &st) != 0 || !(StampOf(st) == stamp_)) {
        return {kChanged};
    }
    int count = reader_.Count();
    if (count > 1 && job.outputFormat != FORMAT_TIF) {
        return {"has " + std::to_string(count) + " pages; only a TIFF output (" + job.output +
                " is not one) holds several"};
    }
    // Set last, so that StillCurrent can hold only after every check above has passed.
    job_ = &job;
    return {};
}

// Asks for the status by path, not by descriptor: the open descriptor would still show the old
// file after another was renamed over it.
bool InputPages::StillCurrent() const {
    struct stat st;
    return job_ != nullptr && stat(job_->input.c_str(), &st) == 0 && StampOf(st) == stamp_;
}

// Needs a successful Open, since the job's path is used below. Its failures already carry the page
// number, so callers need not add it.
Failure InputPages::Clean(int index, const CleanSettings &settings, CleanedPage &cleaned) {
    if (index < 0 || index >= Count()) {
        return PageFailure(index, Count(), {"the file has " + std::to_string(Count()) + " pages"});
    }
    CxImage page;
    if (!reader_.Read(index, page)) {
        return PageFailure(index, Count(), KitFailure(reader_.LastError(), "cannot read the page"));
    }
    // One context for all the pages this reader cleans.
    if (!context_) {
        context_.reset(RX_Init());
        if (!context_) {
            return PageFailure(index, Count(), MemoryFailure());
        }
    }
    Failure failure = CleanPage(context_.get(), page, settings, job_->input, index, cleaned);
    // Success must be returned as it is: in a file of several pages PageFailure would give it a
    // non-empty reason and so make it a failure.
    return failure.reason.empty() ? failure : PageFailure(index, Count(), failure);
}

// Leaves tiff untouched when the cleaning itself fails.
Failure InputPages::CleanEncoded(int index, const CleanSettings &settings, CleanedPage &cleaned,
                                 std::vector<uint8_t> &tiff) {
    Failure failure = Clean(index, settings, cleaned);
    if (failure.reason.empty() && !cleaned.image.Encode(tiff, FORMAT_TIF)) {
        failure = PageFailure(index, Count(),
                              KitFailure(cleaned.image.LastError(), "cannot encode the page"));
    }
    return failure;
}

OutputPages::OutputPages(const Job &job) : job_(job), file_(job.output) {}

Failure OutputPages::Failed(const Failure &failure) const {
    return {"cannot write " + job_.output + ": " + failure.reason, failure.code};
}

// The file is created first because the TIFF writer works on its descriptor.
Failure OutputPages::Open(int pageCount) {
    KitError error;
    if (!file_.Create(error)) {
        return {error.message, error.code};
    }
    if (job_.outputFormat == FORMAT_TIF && !tiff_.Open(file_.Descriptor(), pageCount)) {
        return Failed(KitFailure(tiff_.LastError(), "cannot start the file"));
    }
    return {};
}

// The page is counted before the checks, so in a format other than TIFF the first passes with a
// count of 1 and the second is refused at 2.
Failure OutputPages::Append(const CxImage &page) {
    ++pages_;
    if (job_.outputFormat == FORMAT_TIF) {
        return tiff_.Append(page) ? Failure{}
                                  : Failed(KitFailure(tiff_.LastError(), "write failed"));
    }
    if (pages_ > 1) {
        return Failed({"only a TIFF output holds several pages"});
    }
    // Only a .pbm output is written as PNM (outputs.h), and a PBM holds black and white only.
    if (job_.outputFormat == FORMAT_PNM && page.GetBpp() != 1) {
        return Failed({kPbmHoldsOneBit});
    }
    return page.Write(file_.Descriptor(), job_.outputFormat)
               ? Failure{}
               : Failed(KitFailure(page.LastError(), "write failed"));
}

// Goes straight to the TIFF writer without looking at the format, so the job must have a TIFF
// output.
Failure OutputPages::AppendEncoded(const std::string &tiff) {
    ++pages_;
    const auto *bytes = reinterpret_cast<const uint8_t *>(tiff.data());
    return tiff_.AppendEncoded(bytes, tiff.size())
               ? Failure{}
               : Failed(KitFailure(tiff_.LastError(), "write failed"));
}

// The TIFF is closed before the commit, so a failure in closing it keeps the file from being
// committed.
Failure OutputPages::Finish() {
    if (job_.outputFormat == FORMAT_TIF && !tiff_.Close()) {
        return Failed(KitFailure(tiff_.LastError(), "write failed"));
    }
    KitError error;
    return file_.Commit(error) ? Failure{} : Failure{error.message, error.code};
}

// Asks glibc to take blocks below 64 MiB from the heap and to keep up to 256 MiB free at its top,
// so that the large buffers of one page can be reused for the next. Elsewhere it does nothing.
void KeepPageBlocks() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

// The input must be open already. Any early return skips Finish, so the pages appended so far are
// never committed.
Failure CleanFile(const Job &job, InputPages &input, const CleanSettings &settings,
                  JobEvents &events) {
    try {
        int count = input.Count();
        events.PagesFound(count);
        OutputPages output(job);
        Failure failure = output.Open(count);
        if (!failure.reason.empty()) {
            return failure;
        }
        events.WritingTemporary(output.TempPath());
        for (int i = 0; i < count; ++i) {
            // Asked before each page but not after the last, so an interruption during the last
            // page still lets the output be finished.
            if (events.Interrupted(i)) {
                return {kInterrupted};
            }
            // Each page is gone from memory once it is written.
            CleanedPage cleaned;
            failure = input.Clean(i, settings, cleaned);
            if (failure.reason.empty()) {
                failure = output.Append(cleaned.image);
            }
            if (!failure.reason.empty()) {
                return failure;
            }
            // Reported only after the page was appended, so no lines are announced for a page that
            // failed.
            if (settings.reportLines) {
                events.PageLines(i, cleaned.lines);
            }
            events.PageCleaned();
        }
        return output.Finish();
    } catch (const std::bad_alloc &) {
        return MemoryFailure();
    }
}

// Opening allocates too, outside the try block of the other overload, so memory running out is
// caught here as well.
Failure CleanFile(const Job &job, const CleanSettings &settings, JobEvents &events) {
    try {
        InputPages input;
        Failure failure = input.Open(job);
        return failure.reason.empty() ? CleanFile(job, input, settings, events) : failure;
    } catch (const std::bad_alloc &) {
        return MemoryFailure();
    }
}
