// The work on one input file: its pages read in one pass, each through the engine, and the
// cleaned pages written one by one into its output.
#ifndef RULOX_CLI_CLEAN_FILE_H
#define RULOX_CLI_CLEAN_FILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imagekit.h"
#include "outputs.h"
#include "rulox.h"
#include "safe_file.h"

// Why a step of a job failed: the command's words for it, and the kind of failure in the
// kit's terms for callers that act on the kind (the Python package picks its exception by it):
// the kit's code when the kit failed, KitCode::OutOfMemory when memory ran out anywhere, and
// KitCode::None for the command's other reasons and the engine's. An empty reason is no
// failure.
struct Failure {
    std::string reason;
    KitCode code = KitCode::None;
};

// The command's words for failures of the kit and the engine, made here and nowhere else.
extern const char kOutOfMemory[];
// The kit's failure `error` with the text the kit left, or `fallback` when it left none.
Failure KitFailure(const KitError &error, const char *fallback);
// The reason for an engine result code other than RX_OK.
std::string EngineFailure(int code);
// `failure` on page `index` (from 0) of a file of `pages` pages, naming the page from 1 when
// the file has several.
Failure PageFailure(int index, int pages, const Failure &failure);

// How every page of a run goes through the engine.
struct CleanSettings {
    int directions = RX_HORIZONTAL | RX_VERTICAL; // engine direction bits
    int engineFlags = 0;      // option flags of the engine's runs (RX_REPAIR_CROSSINGS, ...)
    bool reportLines = false; // each page's removed lines go to JobEvents::PageLines
    Binarize binarize = Binarize::Fixed; // how pages of more than one bit become one bit
    // Pages of more than one bit come out at their depth, their removed rules painted with the
    // paper's shade (PaintRemovedRules); the one-bit page only decides what the rules are.
    bool keepDepth = false;
};

// What a job tells whoever watches it while it runs.
class JobEvents {
public:
    virtual ~JobEvents() = default;
    virtual void PagesFound(int pages) = 0;
    virtual void PageCleaned() = 0;
    // The JSON entry of the lines removed from page `index` (from 0), when the settings ask.
    virtual void PageLines(int index, const std::string &entry) = 0;
    // The temporary file that must go if this process dies before it is put in place.
    virtual void WritingTemporary(const std::string &path) = 0;
    // Whether the job stops before page `index` (from 0), writing nothing (kInterrupted).
    virtual bool Interrupted(int index) {
        (void)index;
        return false;
    }
};

// The reason of a job its events stopped.
extern const char kInterrupted[];

// Which version of a file was read: another file under its name, or the file rewritten, has
// another stamp.
struct FileStamp {
    uint64_t device = 0, inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0, modifiedNanoseconds = 0; // the last change
};

// Whether two stamps are of the same version of the same file.
bool operator==(const FileStamp &a, const FileStamp &b);

// A page through the engine, and the JSON entry of the lines removed from it when the settings
// ask for one.
struct CleanedPage {
    CxImage image;
    std::string lines;
    int engineCode = RX_OK; // the engine's result code; RX_OK when the engine was not reached
};

// Runs the engine through `context` on `page`, first made the page the engine reads
// (MakeEnginePage), as `settings` say, and fills `cleaned` with its result at the page's
// resolution (at the page's own depth when the settings keep it) and, when the settings ask, the
// entry of its lines as page `index` (from 0) of `file`, and the engine's result code; the context
// then lists the removed lines. Returns no failure or the failure.
Failure CleanPage(RxContext *context, CxImage &page, const CleanSettings &settings,
                  const std::string &file, int index, CleanedPage &cleaned);

// The pages of one input. Open refuses anything but a regular file without waiting on it,
// and reads the file once; pages are then read in any order without reading it again.
class InputPages {
public:
    InputPages();
    ~InputPages();
    // Returns no failure, or why the file cannot be read; also when several pages are bound
    // for an output that holds one, when the file changed while it was read, and, given
    // `expected`, when the file read is not the one stamped so. A caller that cleans no page
    // before `firstPage` says so, and a long file's page 0 is then not decoded.
    Failure Open(const Job &job, const FileStamp *expected = nullptr, int firstPage = 0);
    // The stamp of the file read.
    const FileStamp &Stamp() const { return stamp_; }
    // Whether the file now at the opened job's input path is still the one read (its stamp).
    bool StillCurrent() const;
    int Count() const { return reader_.Count(); }
    // Reads page `index` and runs the engine on it. Returns no failure or the failure, naming
    // the page when the file has several.
    Failure Clean(int index, const CleanSettings &settings, CleanedPage &cleaned);
    // The same, the cleaned page encoded in `tiff` as a one-page G4 TIFF, for a TIFF output
    // written elsewhere (OutputPages::AppendEncoded); `cleaned` keeps the lines' entry.
    Failure CleanEncoded(int index, const CleanSettings &settings, CleanedPage &cleaned,
                         std::vector<uint8_t> &tiff);

private:
    struct ContextDeleter {
        void operator()(RxContext *context) const { RX_Done(context); }
    };

    const Job *job_ = nullptr;
    int fd_ = -1;
    FileStamp stamp_;
    PageReader reader_;
    std::unique_ptr<RxContext, ContextDeleter> context_;
};

// The output of one input, its pages appended in order. It appears whole on Finish, or not at
// all when Finish is not reached or fails.
class OutputPages {
public:
    explicit OutputPages(const Job &job);
    // Returns no failure, or why the output cannot be started.
    Failure Open(int pageCount);
    // The temporary file's name, when it has one.
    const std::string &TempPath() const { return file_.TempPath(); }
    Failure Append(const CxImage &page);
    // A one-bit page already encoded as a one-page TIFF, for a TIFF output.
    Failure AppendEncoded(const std::string &tiff);
    Failure Finish();

private:
    // `failure` in writing the output, naming it.
    Failure Failed(const Failure &failure) const;

    const Job &job_;
    PendingOutput file_;
    TiffPageWriter tiff_;
    int pages_ = 0;
};

// Every page of a batch passes through blocks of a megabyte or more (the decoded page, the
// engine's pages, the cleaned page), each taken and given back once per page. glibc would
// hand such blocks back to the system and fault them in again for the next page, which costs
// more than cleaning the page; a process that calls this keeps them for the next page instead.
// What it keeps never exceeds what it held at its busiest.
void KeepPageBlocks();

// Cleans every page of the opened `input` as `settings` say and writes job.output. Returns no
// failure on success, otherwise why the file failed.
Failure CleanFile(const Job &job, InputPages &input, const CleanSettings &settings,
                  JobEvents &events);
// The same, opening job.input first.
Failure CleanFile(const Job &job, const CleanSettings &settings, JobEvents &events);

#endif // RULOX_CLI_CLEAN_FILE_H
