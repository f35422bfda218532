// The batch runner's side of the extension (rulox.batch): the command's output planning, its
// cleaning of whole files and of page ranges on the workers, the joining of a long file's
// ranges into its output on the client, its safe file writing and its progress display.
//
// A job crosses to Python as (input, input format, output, output format), paths as bytes.
// Failures come back as the command's texts, which rulox.batch reports as the command does.
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include <pybind11/stl.h>

#include "bindings.h"
#include "clean_file.h"
#include "line_report.h"
#include "outputs.h"
#include "paths.h"
#include "progress.h"
#include "safe_file.h"

namespace {

using JobFields = std::tuple<std::string, int, std::string, int>;

Job MakeJob(const JobFields &fields) {
    Job job;
    std::tie(job.input, job.inputFormat, job.output, job.outputFormat) = fields;
    return job;
}

py::tuple JobTuple(const Job &job) {
    return py::make_tuple(py::bytes(job.input), job.inputFormat, py::bytes(job.output),
                          job.outputFormat);
}

py::list BytesList(const std::vector<std::string> &items) {
    py::list list;
    for (const std::string &item : items) {
        list.append(py::bytes(item));
    }
    return list;
}

// Keeps the line entries of a whole file's pages, in page order.
class LineEvents : public JobEvents {
public:
    void PagesFound(int) override {}
    void PageCleaned() override {}
    void PageLines(int, const std::string &entry) override { lines.push_back(entry); }
    void WritingTemporary(const std::string &) override {}

    std::vector<std::string> lines;
};

// A file cleaned whole, or found to have several pages and left for page ranges, which read
// the file of that stamp only.
struct WholeFile {
    bool written = false;
    int pages = 0;
    FileStamp stamp;
    std::string error;
    std::vector<std::string> lines;
};

// A file's stamp as Python holds it, and back.
py::tuple StampTuple(const FileStamp &s) {
    return py::make_tuple(s.device, s.inode, s.size, s.modifiedSeconds, s.modifiedNanoseconds);
}
FileStamp StampFrom(const py::tuple &t) {
    return {t[0].cast<uint64_t>(), t[1].cast<uint64_t>(), t[2].cast<int64_t>(),
            t[3].cast<int64_t>(), t[4].cast<int64_t>()};
}

WholeFile CleanWholeFile(const Job &job, const CleanSettings &settings) {
    WholeFile result;
    try {
        InputPages input;
        result.error = input.Open(job).reason;
        result.stamp = input.Stamp();
        if (!result.error.empty() || (result.pages = input.Count()) > 1) {
            return result;
        }
        LineEvents events;
        result.error = CleanFile(job, input, settings, events).reason;
        result.written = result.error.empty();
        result.lines = std::move(events.lines);
    } catch (const std::bad_alloc &) {
        result.error = kOutOfMemory;
    }
    return result;
}

// Pages of a file cleaned and encoded as one-page G4 TIFFs, for the output joined elsewhere.
struct PageRange {
    std::string error;
    std::vector<std::string> tiffs;
    std::vector<std::string> lines;
};

// The long file a thread read last, kept for the next range of its pages: a worker given
// several ranges of one file reads and walks it once. Every range reads the file of the stamp
// its file was found with, so that a file rewritten during the run fails whole rather than
// giving pages of both versions.
struct OpenLongFile {
    Job job;
    std::unique_ptr<InputPages> input;
};

PageRange CleanPageRange(const Job &job, const FileStamp &stamp, int first, int last,
                         const CleanSettings &settings) {
    thread_local OpenLongFile open;
    PageRange result;
    try {
        const bool same = open.input && open.job.input == job.input &&
                          open.job.inputFormat == job.inputFormat && open.input->Stamp() == stamp &&
                          open.input->StillCurrent();
        if (!same) {
            open.input.reset();
            open.job = job;
            auto input = std::make_unique<InputPages>();
            result.error = input->Open(open.job, &stamp, first).reason;
            if (result.error.empty()) {
                open.input = std::move(input);
            }
        }
        InputPages *input = open.input.get();
        const int count = input != nullptr ? input->Count() : 0;
        if (result.error.empty() && (first < 0 || last > count || first >= last)) {
            result.error = "has " + std::to_string(count) + " pages, not pages " +
                           std::to_string(first + 1) + " to " + std::to_string(last);
        }
        for (int page = first; result.error.empty() && page < last; ++page) {
            CleanedPage cleaned;
            std::vector<uint8_t> tiff;
            result.error = input->CleanEncoded(page, settings, cleaned, tiff).reason;
            result.tiffs.emplace_back(tiff.begin(), tiff.end());
            if (settings.reportLines) {
                result.lines.push_back(std::move(cleaned.lines));
            }
        }
        if (!result.error.empty()) {
            open.input.reset(); // read again next time
        }
    } catch (const std::bad_alloc &) {
        open.input.reset();
        result.error = kOutOfMemory;
    }
    return result;
}

// The output of a long file on the client: its pages appended in order as they come back.
class JoinedOutput {
public:
    explicit JoinedOutput(const JobFields &fields) : job_(MakeJob(fields)), output_(job_) {}
    std::string Open(int pages) { return output_.Open(pages).reason; }
    std::string Append(const std::string &tiff) { return output_.AppendEncoded(tiff).reason; }
    std::string Finish() { return output_.Finish().reason; }

private:
    Job job_;
    OutputPages output_;
};

} // namespace

void BindBatch(py::module_ &module) {
    module.def("keep_page_blocks", &KeepPageBlocks,
               "Keeps the blocks of a page for the next one, as the command does (glibc).");

    module.def(
        "image_extension",
        [](const std::string &name) {
            return FindExtension(LowerExtension(FileName(name))) != nullptr;
        },
        "Whether the kit reads files of this name's extension.");

    module.def(
        "make_folder",
        [](const std::string &path) {
            std::string error;
            return MakeFolder(path, error) ? std::string() : error;
        },
        "Creates a folder and its parents when missing; returns \"\" or the reason.");

    module.def(
        "plan_outputs",
        [](const std::vector<std::string> &inputs, const std::string &folder) {
            Options options;
            options.inputs = inputs;
            OutputTarget target;
            target.folder = true;
            target.path = folder;
            std::vector<Job> jobs;
            std::vector<Refusal> refused;
            {
                py::gil_scoped_release released;
                PlanJobs(options, target, jobs, refused);
            }
            py::list planned;
            for (const Job &job : jobs) {
                planned.append(JobTuple(job));
            }
            py::list refusals;
            for (const Refusal &refusal : refused) {
                refusals.append(py::make_tuple(py::bytes(refusal.input), refusal.reason));
            }
            return py::make_tuple(planned, refusals);
        },
        "Pairs inputs with their outputs in `folder` by the command's rules: (jobs, refusals).");

    module.def(
        "sweep_output_folders",
        [](const std::vector<JobFields> &jobs) {
            std::vector<Job> planned;
            for (const JobFields &fields : jobs) {
                planned.push_back(MakeJob(fields));
            }
            py::gil_scoped_release released;
            SweepOutputFolders(planned);
        },
        "Removes the temporary files that killed runs left in the folders of the jobs' outputs, "
        "as the command does before it writes.");

    module.def(
        "clean_whole_file",
        [](const JobFields &fields, int directions, int flags, bool lines,
           const std::string &binarize) {
            const CleanSettings settings = SettingsOf(directions, flags, lines, binarize, false);
            WholeFile result;
            {
                py::gil_scoped_release released;
                result = CleanWholeFile(MakeJob(fields), settings);
            }
            return py::make_tuple(result.written, result.pages, StampTuple(result.stamp),
                                  result.error, BytesList(result.lines));
        },
        "Cleans and writes a file of one page as the command does: (written, pages, stamp, "
        "error, lines). A file of several pages is left for clean_page_range, given its stamp.");

    module.def(
        "clean_page_range",
        [](const JobFields &fields, const py::tuple &stamp, int first, int last, int directions,
           int flags, bool lines, const std::string &binarize) {
            const FileStamp expected = StampFrom(stamp);
            const CleanSettings settings = SettingsOf(directions, flags, lines, binarize, false);
            PageRange result;
            {
                py::gil_scoped_release released;
                result = CleanPageRange(MakeJob(fields), expected, first, last, settings);
            }
            return py::make_tuple(result.error, BytesList(result.tiffs), BytesList(result.lines));
        },
        "Cleans pages first..last-1 of the file of `stamp` (as clean_whole_file found it): "
        "(error, one-page G4 TIFFs, lines); a file changed since fails.");

    py::class_<JoinedOutput>(module, "JoinedOutput",
                             "A multi-page TIFF output written from pages cleaned elsewhere.")
        .def(py::init<const JobFields &>())
        .def("open", &JoinedOutput::Open, py::call_guard<py::gil_scoped_release>())
        .def("append", &JoinedOutput::Append, py::call_guard<py::gil_scoped_release>())
        .def("finish", &JoinedOutput::Finish, py::call_guard<py::gil_scoped_release>());

    module.def(
        "commit_file",
        [](const std::string &path, const std::string &data) {
            KitError error;
            return WriteWholeFile(path, data, error) ? "" : error.message;
        },
        py::call_guard<py::gil_scoped_release>(),
        "Writes a file that appears whole or not at all; returns \"\" or the reason.");

    module.def("sync_folder", &SyncFolder, py::call_guard<py::gil_scoped_release>(),
               "Makes the entries of the files put in place in a folder durable.");

    module.def("printable", &Printable, "Text fit for a terminal, control bytes escaped.");

    py::class_<Progress>(module, "Progress",
                         "Pages done, pages per second and time left on stderr (a bar on a "
                         "terminal, a line every few seconds otherwise), and errors.")
        .def(py::init([](size_t files, bool bar, const std::string &program) {
            return std::make_unique<Progress>(
                files, bar ? ProgressDisplay::Bar : ProgressDisplay::Lines, program);
        }))
        .def("pages_found", &Progress::PagesFound)
        .def("page_cleaned", &Progress::PageCleaned)
        .def("file_finished", &Progress::FileFinished)
        .def("error", &Progress::Error)
        .def("tick", &Progress::Tick)
        .def("finish", &Progress::Finish);
}
