/*
 * Settles where each output goes and refuses clashes before any page is cleaned. ResolveTarget
 * reads -o as a folder or a single file, PlanJobs then makes a job or a refusal of each input, and
 * CheckReportTarget compares the report's name with the finished jobs. Both clash checks rest on
 * RealOutput, which resolves a name that may not exist yet, and on SameFile, which compares it
 * with files that do. The output folder must exist by the time PlanJobs runs.
 */
#include "outputs.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "imagekit.h"
#include "paths.h"
#include "safe_file.h"

namespace {

// A file is known both by its resolved path and by device and inode, since hard links give one
// file several resolved paths.
struct FileIdentity {
    std::string realPath;
    dev_t device;
    ino_t inode;
};

// On failure errno is the one realpath set, which PlanJobs puts in its message by way of
// RealOutput.
bool RealPath(const std::string &path, std::string &real) {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr) {
        return false;
    }
    real = buffer;
    return true;
}

// The identity of an input, when it can be had.
bool Identify(const std::string &input, FileIdentity &identity) {
    struct stat st;
    if (!RealPath(input, identity.realPath) || stat(input.c_str(), &st) != 0) {
        return false;
    }
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    return true;
}

// The path a file of `path` has once the links of its folder are resolved; false with errno
// set when the folder cannot be resolved.
bool RealOutput(const std::string &path, std::string &real) {
    // Only the folder is resolved, because the file itself may not exist yet and realpath would
    // fail on it. If the last part is a symbolic link it stays one; SameFile follows it with stat.
    std::string folder = FolderOf(path);
    if (!RealPath(folder.empty() ? "." : folder, real)) {
        return false;
    }
    real = Join(real, FileName(path));
    return true;
}

bool SameFile(const std::string &realOutput, const std::vector<FileIdentity> &inputs) {
    struct stat st;
    bool exists = stat(realOutput.c_str(), &st) == 0;
    for (const FileIdentity &input : inputs) {
        // An output that does not exist yet can match by path alone. If b.tif is a hard link to
        // the input a.tif, the paths differ but device and inode agree.
        if (input.realPath == realOutput ||
            (exists && input.device == st.st_dev && input.inode == st.st_ino)) {
            return true;
        }
    }
    return false;
}

} // namespace

const char kNotRegular[] = "is not a regular file";
const char kPbmHoldsOneBit[] =
    "a .pbm file holds black and white only; give grey and colour pages a .tif, .png or .bmp name";

std::string DefaultOutputName(const std::string &inputName) {
    size_t dot = ExtensionDot(inputName);
    if (dot == std::string::npos) {
        return inputName + ".clean.tif";
    }
    std::string stem = inputName.substr(0, dot);
    std::string extension = inputName.substr(dot + 1);
    // Lower case serves for the lookup only, so "scan.PNG" gives "scan.clean.PNG". An extension
    // without a writer is replaced: "scan.jpg" gives "scan.clean.tif".
    if (WriterForExtension(LowerExtension(inputName), true) == 0) {
        extension = "tif";
    }
    return stem + ".clean." + extension;
}

bool ResolveTarget(const Options &options, OutputTarget &target, std::string &error) {
    target = OutputTarget();
    if (options.output.empty()) {
        // A folder target with an empty path tells PlanJobs to use each input's own folder.
        target.folder = true;
        return true;
    }
    const std::string &path = options.output;
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    bool isFolder = exists && S_ISDIR(st.st_mode);
    // A name with an extension is a file's, however many inputs there are.
    bool fileName = ExtensionDot(FileName(path)) != std::string::npos;
    // An existing folder is taken as one even when its name has an extension, such as "pages.tif".
    // The path is not empty here, so back() is valid.
    if (isFolder || path.back() == '/' || (options.inputs.size() > 1 && !fileName)) {
        // Reached, for instance, with two inputs and "-o out" where out is an existing file.
        if (exists && !isFolder) {
            error = path + ": several inputs need an output folder, not a file";
            return false;
        }
        target.folder = true;
        target.path = path;
        return true;
    }
    if (options.inputs.size() > 1) {
        error = path + ": several inputs cannot go into one file; give a folder (one " +
                "that exists, or a path ending in /)";
        return false;
    }
    target.path = path;
    target.format = WriterForExtension(LowerExtension(FileName(path)), true);
    if (target.format == 0) {
        error = path + ": the output name must end in .tif, .tiff, .png, .bmp or .pbm";
        return false;
    }
    if (options.keepDepth && target.format == FORMAT_PNM) {
        error = "-o " + path + ": --keep-depth: " + kPbmHoldsOneBit;
        return false;
    }
    return true;
}

bool MakeFolder(const std::string &path, std::string &error) {
    // Create each missing component in turn, like mkdir -p.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        std::string part = path.substr(0, end);
        if (mkdir(part.c_str(), 0777) != 0) {
            // Kept aside because the stat below may change errno.
            int cause = errno;
            struct stat st;
            // A component that already exists is fine when it is a folder or a link to one; a file
            // of that name stops the work.
            bool folder = cause == EEXIST && stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            if (!folder) {
                error = part + ": cannot create folder: " +
                        (cause == EEXIST ? "not a folder" : std::strerror(cause));
                return false;
            }
        }
        if (end == std::string::npos) {
            return true;
        }
    }
}

void PlanJobs(const Options &options, const OutputTarget &target, std::vector<Job> &jobs,
              std::vector<Refusal> &refused) {
    // Identities of all inputs are gathered before the first job is planned, so that the output of
    // the first input cannot land on the last one. Inputs that cannot be identified are left out
    // here.
    std::vector<FileIdentity> identities;
    for (const std::string &input : options.inputs) {
        FileIdentity identity;
        if (Identify(input, identity)) {
            identities.push_back(identity);
        }
    }

    std::set<std::string> taken;
    for (const std::string &input : options.inputs) {
        struct stat st;
        if (stat(input.c_str(), &st) != 0) {
            refused.push_back({input, std::strerror(errno)});
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            refused.push_back({input, "is a folder"});
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            refused.push_back({input, kNotRegular});
            continue;
        }
        Job job;
        job.input = input;
        const ExtensionInfo *extension = FindExtension(LowerExtension(FileName(input)));
        // An unknown extension does not refuse the input; the job just carries no format taken
        // from its name.
        job.inputFormat = extension != nullptr ? extension->format : FORMAT_UNKNOWN;
        std::string folder;
        std::string name;
        if (target.folder) {
            folder = target.path.empty() ? FolderOf(input) : target.path;
            name = DefaultOutputName(FileName(input));
            job.outputFormat = WriterForExtension(LowerExtension(name), true);
        } else {
            folder = FolderOf(target.path);
            name = FileName(target.path);
            job.outputFormat = target.format;
        }
        job.output = Join(folder, name);
        std::string realOutput;
        if (!RealOutput(job.output, realOutput)) {
            refused.push_back({input, "output folder " + folder + ": " + std::strerror(errno)});
            continue;
        }
        if (SameFile(realOutput, identities)) {
            refused.push_back({input, "the output " + job.output + " would overwrite an input"});
            continue;
        }
        // Compares resolved paths, so two spellings of one folder still clash. With a folder
        // target, a/scan.tif and b/scan.tif both become scan.clean.tif there: the first keeps the
        // name and the second is refused.
        if (!taken.insert(realOutput).second) {
            refused.push_back(
                {input, "the output " + job.output + " is already written for another input"});
            continue;
        }
        jobs.push_back(job);
    }
}

// A set, so that a folder shared by many jobs is swept once.
std::set<std::string> OutputFolders(const std::vector<Job> &jobs) {
    std::set<std::string> folders;
    for (const Job &job : jobs) {
        folders.insert(FolderOf(job.output));
    }
    return folders;
}

void SweepOutputFolders(const std::vector<Job> &jobs) {
    for (const std::string &folder : OutputFolders(jobs)) {
        SweepTemporaries(folder);
    }
}

std::string CheckReportTarget(const std::string &report, const std::vector<Job> &jobs) {
    std::string realReport;
    if (!RealOutput(report, realReport)) {
        return ""; // the report's writing says why
    }
    for (const Job &job : jobs) {
        FileIdentity file;
        if (Identify(job.input, file) && SameFile(realReport, {file})) {
            return "--lines " + report + ": would replace the input " + job.input;
        }
        std::string realOutput;
        // The output usually does not exist yet, so the resolved paths are compared first.
        // Identify succeeds only for one already there, and then a report name that links to it is
        // found too.
        if (RealOutput(job.output, realOutput) &&
            (realOutput == realReport ||
             (Identify(job.output, file) && SameFile(realReport, {file})))) {
            return "--lines " + report + ": would replace the output " + job.output;
        }
    }
    // The report is JSON: a name the kit knows as an image's is the report's name forgotten,
    // and the image after --lines taken for it.
    std::string extension = LowerExtension(FileName(report));
    if (FindExtension(extension) != nullptr) {
        return "--lines " + report + ": the report is JSON, but ." + extension +
               " names an image; give the report's own name after --lines (--lines lines.json)";
    }
    return "";
}
