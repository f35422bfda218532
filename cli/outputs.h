// Where each input's cleaned pages go, and in which format.
#ifndef RULOX_CLI_OUTPUTS_H
#define RULOX_CLI_OUTPUTS_H

#include <set>
#include <string>
#include <vector>

#include "options.h"

struct Job {
    std::string input;
    int inputFormat = 0; // kit format number from the extension; 0 detects by content
    std::string output;
    int outputFormat = 0;
};

// An input that will not be processed, and why.
struct Refusal {
    std::string input;
    std::string reason;
};

// What -o means for this run.
struct OutputTarget {
    bool folder = false; // outputs go into `path` (or next to each input when `path` is empty)
    std::string path;
    int format = 0; // when !folder: the format of the single output file
};

// The default output name for an input's file name: "scan.tif" -> "scan.clean.tif"; an
// extension the writers do not handle becomes ".tif" ("photo.jpg" -> "photo.clean.tif").
std::string DefaultOutputName(const std::string &inputName);

// Why a page of more than one bit cannot go into a .pbm output.
extern const char kPbmHoldsOneBit[];

// Decides what -o means; false with `error` set when it cannot serve the inputs ("PATH: why",
// for the caller to say which setting PATH came from).
bool ResolveTarget(const Options &options, OutputTarget &target, std::string &error);

// Creates the target folder and its parents when missing; false with `error` set on failure.
bool MakeFolder(const std::string &path, std::string &error);

// The reason given for an input that is neither a folder nor a regular file (a FIFO, a
// device, a socket): reading one could wait forever.
extern const char kNotRegular[];

// Pairs every input with its output. Inputs that are unreadable, that would be overwritten,
// or whose output name another input already took are refused instead.
void PlanJobs(const Options &options, const OutputTarget &target, std::vector<Job> &jobs,
              std::vector<Refusal> &refused);

// The folders the outputs of `jobs` go to ("" for the current one).
std::set<std::string> OutputFolders(const std::vector<Job> &jobs);

// Removes from the folders of `jobs`' outputs the temporary files that runs killed before
// they ended left there; every front end does it before it writes.
void SweepOutputFolders(const std::vector<Job> &jobs);

// Whether the line report may be written at `report`: "" when so, otherwise the reason. It may
// not replace an input or an output of `jobs`, under any name, nor have an image's name.
std::string CheckReportTarget(const std::string &report, const std::vector<Job> &jobs);

#endif // RULOX_CLI_OUTPUTS_H
