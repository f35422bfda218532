// The job for one input file: every page through the engine, then one output file.
#ifndef RULOX_CLI_CLEAN_FILE_H
#define RULOX_CLI_CLEAN_FILE_H

#include <string>

#include "outputs.h"

// What a job tells whoever watches it while it runs.
class JobEvents {
public:
    virtual ~JobEvents() = default;
    virtual void PagesFound(int pages) = 0;
    virtual void PageCleaned() = 0;
    // The temporary file that must go if this process dies before it is renamed.
    virtual void WritingTemporary(const std::string &path) = 0;
};

// Cleans every page of job.input with the engine's `directions` and writes job.output.
// Returns "" on success, otherwise the reason the file failed.
std::string CleanFile(const Job &job, int directions, JobEvents &events);

#endif // RULOX_CLI_CLEAN_FILE_H
