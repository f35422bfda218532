// rulox: removes ruling lines from batches of scanned pages.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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

unsigned DefaultJobs() {
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? static_cast<unsigned>(cores) : 1;
}

} // namespace

int main(int argc, char **argv) {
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

    Progress progress(jobs.size(), !options.quiet && isatty(STDERR_FILENO));
    for (const Refusal &refusal : refused) {
        progress.Error(refusal.input, refusal.reason);
    }
    RemovePendingOutputOnSignals();
    size_t failed = RunJobs(jobs, options.directions,
                            options.jobs > 0 ? options.jobs : DefaultJobs(), progress);
    progress.Finish();
    return failed > 0 || !refused.empty() ? kExitFailure : 0;
}
