// The --lines report: the lines the engine removed from each page, as JSON.
//
// Pages may be cleaned in any worker process, so each page's entry is first written to a file
// of its own in a private folder (the workers are forked after it is made), and the report is
// put together from those files in input and page order once every job has run.
#ifndef RULOX_CLI_LINE_REPORT_H
#define RULOX_CLI_LINE_REPORT_H

#include <string>
#include <vector>

#include "outputs.h"
#include "rulox.h"

// The name of a line's direction in the report: "horizontal" or "vertical".
const char *DirectionName(int direction);

// The JSON object of one page: its file, its number from 1, its size and its lines.
std::string PageLinesJson(const std::string &file, int page, int width, int height,
                          const RxLineInfo *lines, int count);

class LineReport {
public:
    LineReport() = default;
    // Removes the entries and the private folder.
    ~LineReport();
    LineReport(const LineReport &) = delete;
    LineReport &operator=(const LineReport &) = delete;

    // Makes the private folder. Returns "" or the reason it cannot be made.
    std::string Start();
    // The Job::linesEntry of job `job`; "" before Start.
    std::string JobEntry(size_t job) const;
    // The entry of page `page` (from 0) of job `job`; false when that page has none.
    bool Entry(size_t job, int page, std::string &text) const;
    // Writes the report to `path`: a JSON array of the page entries, jobs in order and pages in
    // order within each; pages that were never cleaned are missing. Returns "" or the reason.
    std::string Write(const std::string &path, size_t jobs) const;

private:
    std::string folder_;
};

// Writes `text` to a new file at `path` through one descriptor. Returns "" or the reason.
std::string WriteEntry(const std::string &path, const std::string &text);

#endif // RULOX_CLI_LINE_REPORT_H
