// Runs a batch of jobs over a pool of worker processes.
#ifndef RULOX_CLI_POOL_H
#define RULOX_CLI_POOL_H

#include <vector>

#include "clean_file.h"
#include "line_report.h"
#include "outputs.h"
#include "progress.h"

// Runs every job with `workers` worker processes, cleaning as `settings` say; the pages' line
// entries, when the settings ask for them, go to `report`. The engine allows one run per process,
// so each worker is a forked process that takes tasks from a pipe and sends its progress and
// outcome back through another. A task is a whole file, which the worker reads, cleans and
// writes itself, or, once a file turns out to have several pages, one page of it: the pages
// of such a file go to whichever workers are free, come back to this process, and are written
// here in order, each as soon as the pages before it are, so that only a few pages are ever
// held. A worker that dies fails only the file in hand and is replaced. With one worker
// everything runs in this process. The temporary files that ended runs left in the output
// folders go first. Returns the number of files that failed.
size_t RunJobs(const std::vector<Job> &jobs, const CleanSettings &settings, unsigned workers,
               Progress &progress, LineReport &report);

#endif // RULOX_CLI_POOL_H
