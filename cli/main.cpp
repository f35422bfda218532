// rulox: removes ruling lines from batches of scanned pages.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clean_file.h"
#include "imagekit.h"
#include "line_report.h"
#include "options.h"
#include "outputs.h"
#include "pool.h"
#include "progress.h"
#include "safe_output.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int UsageError(const std::string &error) {
    std::fprintf(stderr, "rulox: %s\n%s", Printable(error).c_str(), UsageText());
    return kExitUsage;
}

// Whether two paths name the same file: the same file when both exist, the same text when
// either does not.
bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) {
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    return a == b;
}

unsigned DefaultJobs() {
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? static_cast<unsigned>(cores) : 1;
}

} // namespace

int main(int argc, char **argv) {
    KeepPageBlocks();
    ParsedArguments parsed = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    switch (parsed.command) {
    case Command::Help:
        std::fputs(UsageText(), stdout);
        return 0;
    case Command::Version:
        std::printf("rulox %s\n", RULOX_VERSION);
        return 0;
    case Command::UsageError:
        return UsageError(parsed.error);
    case Command::Run:
        break;
    }
    const Options &options = parsed.options;

    OutputTarget target;
    std::string error;
    if (!ResolveTarget(options, target, error)) {
        return UsageError(error);
    }
    if (target.folder && !target.path.empty() && !MakeFolder(target.path, error)) {
        std::fprintf(stderr, "rulox: %s\n", Printable(error).c_str());
        return kExitFailure;
    }

    std::vector<Job> jobs;
    std::vector<Refusal> refused;
    PlanJobs(options, target, jobs, refused);

    LineReport report;
    if (!options.lines.empty()) {
        for (const Job &job : jobs) {
            if (SameFile(options.lines, job.input) || SameFile(options.lines, job.output)) {
                return UsageError("--lines " + options.lines + " would replace " +
                                  (SameFile(options.lines, job.input) ? job.input : job.output));
            }
        }
        error = report.Start();
        if (!error.empty()) {
            std::fprintf(stderr, "rulox: %s\n", Printable(error).c_str());
            return kExitFailure;
        }
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].engineFlags = options.enhanced ? RX_REPAIR_CROSSINGS | RX_EDGE_RULES : 0;
        jobs[i].linesEntry = report.JobEntry(i);
    }

    Progress progress(jobs.size(), !options.quiet && isatty(STDERR_FILENO) ? ProgressDisplay::Bar
                                                                           : ProgressDisplay::None);
    for (const Refusal &refusal : refused) {
        progress.Error(refusal.input, refusal.reason);
    }
    SetMemoryBudget(options.maxMemory);
    RemovePendingOutputOnSignals();
    size_t failed = RunJobs(jobs, options.directions,
                            options.jobs > 0 ? options.jobs : DefaultJobs(), progress);
    progress.Finish();
    if (!options.lines.empty()) {
        error = report.Write(options.lines, jobs.size());
        if (!error.empty()) {
            std::fprintf(stderr, "rulox: %s\n", Printable(error).c_str());
            return kExitFailure;
        }
    }
    return failed > 0 || !refused.empty() ? kExitFailure : 0;
}
