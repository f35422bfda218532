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
#include "safe_output.h"

// Runs the engine through `context` on `page`, first made the page the engine reads
// (MakeEnginePage), with `directions` and the option `flags`, and fills `cleaned` with the
// result at the page's resolution; the context then lists the removed lines. Returns "" or the
// reason; `code` receives the engine's result code (RX_OK when the engine was not reached).
std::string CleanPage(RxContext *context, CxImage &page, int directions, int flags,
                      CxImage &cleaned, int &code);

// What a job tells whoever watches it while it runs.
class JobEvents {
public:
    virtual ~JobEvents() = default;
    virtual void PagesFound(int pages) = 0;
    virtual void PageCleaned() = 0;
    // The temporary file that must go if this process dies before it is put in place.
    virtual void WritingTemporary(const std::string &path) = 0;
};

// The pages of one input. Open refuses anything but a regular file without waiting on it,
// and reads the file once; pages are then read in any order without reading it again.
class InputPages {
public:
    InputPages();
    ~InputPages();
    // Returns "" or the reason the file cannot be read; also when several pages are bound for
    // an output that holds one.
    std::string Open(const Job &job);
    int Count() const { return reader_.Count(); }
    // Reads page `index` and runs the engine on it. Returns "" or the reason, naming the page
    // when the file has several.
    std::string Clean(int index, int directions, CxImage &cleaned);
    // The same, the cleaned page encoded as a one-page G4 TIFF for a TIFF output written by
    // another process (OutputPages::AppendEncoded).
    std::string CleanEncoded(int index, int directions, std::vector<uint8_t> &tiff);

private:
    struct ContextDeleter {
        void operator()(RxContext *context) const { RX_Done(context); }
    };

    const Job *job_ = nullptr;
    int fd_ = -1;
    PageReader reader_;
    std::unique_ptr<RxContext, ContextDeleter> context_;
};

// The output of one input, its pages appended in order. It appears whole on Finish, or not at
// all when Finish is not reached or fails.
class OutputPages {
public:
    explicit OutputPages(const Job &job);
    // Returns "" or the reason the output cannot be started.
    std::string Open(int pageCount);
    // The temporary file's name, when it has one.
    const std::string &TempPath() const { return file_.TempPath(); }
    std::string Append(const CxImage &page);
    // A one-bit page already encoded as a one-page TIFF, for a TIFF output.
    std::string AppendEncoded(const std::string &tiff);
    std::string Finish();

private:
    std::string Failed(const std::string &reason) const;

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

// Cleans every page of the opened `input` with the engine's `directions` and writes
// job.output. Returns "" on success, otherwise the reason the file failed.
std::string CleanFile(const Job &job, InputPages &input, int directions, JobEvents &events);
// The same, opening job.input first.
std::string CleanFile(const Job &job, int directions, JobEvents &events);

#endif // RULOX_CLI_CLEAN_FILE_H
