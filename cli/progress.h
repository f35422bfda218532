// Progress and error reporting on stderr.
#ifndef RULOX_CLI_PROGRESS_H
#define RULOX_CLI_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// `text` fit for a terminal: control bytes and anything that is not UTF-8 become escapes
// (\n, \t, \x1b, ...), and a backslash is doubled, so a file name cannot move the cursor,
// change colours or fake a line of output.
std::string Printable(const std::string &text);

// Length of the UTF-8 sequence at `at` of `text` with its character in `code`, or 0 when the
// bytes there are not one (a stray or cut-off byte, an overlong form, a surrogate, or a
// character past U+10FFFF).
size_t Utf8Sequence(const std::string &text, size_t at, uint32_t &code);

// How the progress of a batch is shown on stderr.
enum class ProgressDisplay {
    None,  // only the errors
    Bar,   // a bar on the last line of a terminal, redrawn in place
    Lines, // a line of counts every few seconds, for a log
};

// Counts pages over a batch of files and shows pages done / total, pages per second and time
// left. A file counts as one page until its job says how many it has, so the total grows as
// multi-page files are opened. Messages start with the name of the `program`.
class Progress {
public:
    Progress(size_t files, ProgressDisplay display, std::string program = "rulox");

    void PagesFound(size_t file, int pages);
    void PageCleaned(size_t file);
    // The file is finished, well or not: pages it did not reach count as done.
    void FileFinished(size_t file);
    // Prints "PROGRAM: FILE: reason", keeping the bar below it.
    void Error(const std::string &file, const std::string &reason);
    // Redraws when the last drawing is old enough; callers use it to keep the time fresh.
    void Tick();
    // Draws the final state and ends the bar's line.
    void Finish();

private:
    struct FileCount {
        size_t pages = 1;
        size_t done = 0;
    };
    void Draw(bool force);
    void Clear();

    std::vector<FileCount> files_;
    size_t total_;
    size_t done_ = 0;
    ProgressDisplay display_;
    std::string program_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

#endif // RULOX_CLI_PROGRESS_H
