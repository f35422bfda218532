// Runs a batch of jobs, each file in a worker process of its own pool.
#ifndef RULOX_CLI_POOL_H
#define RULOX_CLI_POOL_H

#include <vector>

#include "outputs.h"
#include "progress.h"

// Runs every job, `workers` files at a time. The engine allows one run per process, so each
// worker is a forked process that takes file indices from a pipe and sends its progress and
// outcome back through another; with one worker the jobs run in this process. A worker that
// dies fails only the file in hand and is replaced. Returns the number of files that failed.
size_t RunJobs(const std::vector<Job> &jobs, int directions, unsigned workers, Progress &progress);

#endif // RULOX_CLI_POOL_H
