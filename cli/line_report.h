// The --lines report: the lines the engine removed from each page, as JSON.
//
// Pages may be cleaned in any worker process and in any order; their entries come back to the
// running process with the pages, and the report is put together from them in input and page
// order once every job has run.
#ifndef RULOX_CLI_LINE_REPORT_H
#define RULOX_CLI_LINE_REPORT_H

#include <map>
#include <string>
#include <vector>

#include "rulox.h"

// The name of a line's direction in the report: "horizontal" or "vertical".
const char *DirectionName(int direction);

// The JSON object of one page: its file, its number from 1, its size and its lines.
std::string PageLinesJson(const std::string &file, int page, int width, int height,
                          const RxLineInfo *lines, int count);

class LineReport {
public:
    explicit LineReport(size_t jobs);

    // Keeps the entry of page `index` (from 0) of job `job`; out-of-range jobs are ignored.
    void Add(size_t job, int index, std::string entry);
    // The report: a JSON array of the page entries, jobs in order and pages in order within
    // each; pages that were never cleaned are missing.
    std::string Json() const;
    // Writes the report to `path`, whole or not at all. Returns "" or the reason.
    std::string Write(const std::string &path) const;

private:
    std::vector<std::map<int, std::string>> entries_;
};

#endif // RULOX_CLI_LINE_REPORT_H
