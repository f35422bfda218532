// Files: clean_file runs the command's own planning and cleaning of one input, so that its
// output is the command's byte for byte; PageFile reads the pages of a file in one pass.
#include <cstring>
#include <exception>
#include <mutex>

#include "bindings.h"
#include "clean_file.h"
#include "line_report.h"
#include "outputs.h"
#include "paths.h"

namespace {

// Counts the pages of the one job and keeps their line entries.
class CountingEvents : public JobEvents {
public:
    void PagesFound(int pages) override { found = pages; }
    void PageCleaned() override { ++cleaned; }
    void PageLines(int index, const std::string &entry) override { report.Add(0, index, entry); }
    void WritingTemporary(const std::string &) override {}
    // Ctrl+C is looked for before each page; its exception is raised once the job has ended.
    bool Interrupted(int index) override {
        try {
            CheckSignals(("page " + std::to_string(index + 1)).c_str());
            return false;
        } catch (const py::error_already_set &) {
            interruption = std::current_exception();
            return true;
        }
    }

    int found = 0;
    int cleaned = 0;
    LineReport report{1};
    std::exception_ptr interruption;
};

py::object PathObject(const std::string &path) {
    return py::module_::import("os").attr("fsdecode")(py::bytes(path));
}

// The output of `job` and the number of pages written, with the --lines report of its pages
// (a JSON array, or "" when `lines` is false).
struct FileOutcome {
    int pages = 0;
    std::string linesJson;
};

// Cleans the planned job as the command does; returns no failure or the command's, and keeps
// the exception of a signal handler that stopped it in `interruption`.
Failure CleanJob(const Job &job, const CleanSettings &settings, FileOutcome &outcome,
                 std::exception_ptr &interruption) {
    CountingEvents events;
    Failure failure = CleanFile(job, settings, events);
    interruption = events.interruption;
    outcome.pages = events.cleaned;
    if (failure.reason.empty() && settings.reportLines) {
        outcome.linesJson = events.report.Json();
    }
    return failure;
}

py::tuple CleanFileBinding(const py::bytes &source, const py::object &target, int directions,
                           int flags, bool lines, const std::string &binarize, bool keepDepth,
                           const py::object &sourceName, const py::object &targetName) {
    const CleanSettings settings = SettingsOf(directions, flags, lines, binarize, keepDepth);
    Options options;
    options.keepDepth = keepDepth;
    options.inputs = {std::string(source)};
    options.output = target.is_none() ? "" : std::string(py::bytes(target));
    std::string error;
    OutputTarget output;
    if (!ResolveTarget(options, output, error)) {
        throw py::value_error("dst " + error);
    }
    if (output.folder && !output.path.empty() && !MakeFolder(output.path, error)) {
        ThrowFileError(error, KitCode::None, targetName);
    }
    std::vector<Job> jobs;
    std::vector<Refusal> refused;
    PlanJobs(options, output, jobs, refused);
    if (!refused.empty()) {
        const std::string &reason = refused.front().reason;
        if (reason == "is a folder") {
            ThrowFileError(std::strerror(EISDIR), KitCode::None, sourceName);
        }
        if (reason.rfind("the output ", 0) == 0) { // would overwrite an input, or taken
            throw py::value_error(reason);
        }
        ThrowFileError(reason, KitCode::None,
                       reason.rfind("output folder ", 0) == 0 ? targetName : sourceName);
    }
    const Job &job = jobs.front();
    FileOutcome outcome;
    Failure failure;
    std::exception_ptr interruption;
    {
        py::gil_scoped_release released;
        SweepOutputFolders(jobs);
        failure = CleanJob(job, settings, outcome, interruption);
    }
    if (interruption) {
        std::rethrow_exception(interruption);
    }
    if (!failure.reason.empty()) {
        // The output's failures are "cannot write OUTPUT: ...", "cannot create ..." and so on.
        const std::string &reason = failure.reason;
        const bool aboutOutput =
            reason.rfind("cannot ", 0) == 0 && reason.find(job.output) != std::string::npos;
        ThrowFileError(reason, failure.code, aboutOutput ? PathObject(job.output) : sourceName);
    }
    return py::make_tuple(PathObject(job.output), outcome.pages,
                          lines ? py::object(py::str(outcome.linesJson)) : py::none());
}

// The pages of one file, read in one pass by the kit's PageReader.
class PageFile {
public:
    PageFile(const py::bytes &path, const py::object &name, const std::string &binarize)
        : binarize_(SettingsOf(0, 0, false, binarize, false).binarize) {
        const std::string file = path;
        const ExtensionInfo *extension = FindExtension(LowerExtension(FileName(file)));
        bool opened = false;
        {
            py::gil_scoped_release released;
            opened = reader_.Open(file, extension != nullptr ? extension->format : FORMAT_UNKNOWN);
        }
        if (!opened) {
            ThrowFileError(reader_.LastError().message, reader_.LastError().code, name);
        }
        name_ = name;
    }

    int Count() const { return reader_.Count(); }

    // Page `index` as the engine reads it, as `kind`, with its resolution: (page, width,
    // height, x dpi, y dpi), the resolution 0 when the file has none.
    py::tuple Read(int index, const std::string &kindName) {
        const PageKind kind = PageKindFromName(kindName);
        CxImage page;
        KitError error;
        {
            py::gil_scoped_release released;
            std::lock_guard<std::mutex> lock(mutex_);
            if (!reader_.Read(index, page)) {
                error = reader_.LastError();
            } else if (!MakeEnginePage(page, binarize_)) {
                error = page.LastError();
            }
        }
        if (error.Failed()) {
            ThrowFileError(error.message, error.code, name_);
        }
        const bool known = page.HasResolution();
        return py::make_tuple(PageObject(kind, page), page.GetWidth(), page.GetHeight(),
                              known ? page.GetXDPI() : 0, known ? page.GetYDPI() : 0);
    }

private:
    Binarize binarize_;
    PageReader reader_;
    std::mutex mutex_; // one read at a time
    py::object name_;
};

} // namespace

void BindFiles(py::module_ &module) {
    module.def("clean_file", &CleanFileBinding, py::arg("source"), py::arg("target"),
               py::arg("directions"), py::arg("flags"), py::arg("lines"), py::arg("binarize"),
               py::arg("keep_depth"), py::arg("source_name"), py::arg("target_name"),
               "Cleans the file `source` (bytes) into `target` (bytes, a file or a folder; None "
               "for the command's default name) as `rulox -j 1` does. Returns (output path, "
               "pages, the --lines JSON of its pages or None). The names are the paths as given, "
               "for the exceptions.");
    py::class_<PageFile>(module, "PageFile",
                         "The pages of an image file, read in one pass and reduced to one bit "
                         "by `binarize` ('fixed', 'otsu' or 'sauvola').")
        .def(py::init<const py::bytes &, const py::object &, const std::string &>(),
             py::arg("path"), py::arg("name"), py::arg("binarize"))
        .def_property_readonly("count", &PageFile::Count, "The number of pages.")
        .def("read", &PageFile::Read, py::arg("index"), py::arg("kind"),
             "Page `index` as the engine reads it: (page, width, height, x dpi, y dpi), the page "
             "a bool or uint8 array or packed rows (kind 'bool', 'uint8', 'packed').");
}
