// rulox: removes ruling lines from batches of scanned pages.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clean_file.h"
#include "imagekit.h"
#include "line_report.h"
#include "options.h"
#include "outputs.h"
#include "paths.h"
#include "pool.h"
#include "progress.h"
#include "safe_file.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Says what is wrong with the command line on one line, and where to read more.
int UsageError(const std::string &error) {
    std::fprintf(stderr, "rulox: %s\nTry 'rulox --help' for more information.\n",
                 Printable(error).c_str());
    return kExitUsage;
}

unsigned DefaultJobs() {
    // sysconf gives -1 when the count cannot be had; one worker is then used.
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
        return UsageError("-o " + error);
    }
    // An empty folder path means that outputs go next to their inputs, so there is nothing to
    // create. The folder has to exist before PlanJobs, which resolves it and refuses the inputs
    // whose output folder cannot be resolved.
    if (target.folder && !target.path.empty() && !MakeFolder(target.path, error)) {
        std::fprintf(stderr, "rulox: %s\n", Printable(error).c_str());
        return kExitFailure;
    }

    std::vector<Job> jobs;
    std::vector<Refusal> refused;
    PlanJobs(options, target, jobs, refused);

    if (!options.lines.empty()) {
        // Checked before any page is cleaned, so that a bad report name ends the command at once
        // and not after a long batch.
        error = CheckReportTarget(options.lines, jobs);
        if (!error.empty()) {
            return UsageError(error);
        }
    }
    CleanSettings settings;
    settings.directions = options.directions;
    settings.engineFlags = options.enhanced ? RX_ENHANCED : 0;
    settings.reportLines = !options.lines.empty();
    settings.binarize = options.binarize;
    settings.keepDepth = options.keepDepth;
    // Sized from the planned jobs alone: refused inputs have no place in the report.
    LineReport report(jobs.size());

    // The bar needs a terminal on standard error; redirected to a file, that stream gets no bar
    // even without -q.
    Progress progress(jobs.size(), !options.quiet && isatty(STDERR_FILENO) ? ProgressDisplay::Bar
                                                                           : ProgressDisplay::None);
    for (const Refusal &refusal : refused) {
        // Refused inputs are named first, and the remaining jobs still run.
        progress.Error(refusal.input, refusal.reason);
    }
    SetMemoryBudget(options.maxMemory);
    RemovePendingOutputOnSignals();
    size_t failed =
        RunJobs(jobs, settings, options.jobs > 0 ? options.jobs : DefaultJobs(), progress, report);
    progress.Finish();
    if (!options.lines.empty()) {
        SweepTemporaries(FolderOf(options.lines));
        error = report.Write(options.lines);
        // An unwritten report fails the command even when each job succeeded; the cleaned outputs
        // stay in place.
        if (!error.empty()) {
            std::fprintf(stderr, "rulox: %s\n", Printable(error).c_str());
            return kExitFailure;
        }
    }
    // One refused or failed input is enough for exit status 1, though the other outputs have been
    // written.
    return failed > 0 || !refused.empty() ? kExitFailure : 0;
}
