// Failures as Python exceptions. The kit and the command report a failure as a text and the
// kit's code for its kind, which picks MemoryError; a text on a file ends in the system's text
// for the errno when there was one, which picks the OSError.
#include <cerrno>
#include <csignal>
#include <cstring>

#include <pybind11/eval.h>

#include "bindings.h"

namespace {

// ImageFileError: an OSError without an errno, for a file the kit cannot read or write.
PyObject *gImageFileError = nullptr;

const char kImageFileErrorSource[] = R"(
class ImageFileError(OSError):
    """A file the image kit cannot read or write (not an image, damaged, or a page that cannot
    be stored in the output's format). `filename` is the file and `strerror` the reason."""

    def __str__(self):
        return f"{self.strerror}: {self.filename!r}"
)";

// The errno whose system text ends `reason`, or 0 when none does.
int ErrnoOf(const std::string &reason) {
    for (int code = 1; code < 256; ++code) {
        const std::string text = std::strerror(code);
        if (reason.size() >= text.size() &&
            reason.compare(reason.size() - text.size(), text.size(), text) == 0) {
            return code;
        }
    }
    return 0;
}

// The test hook on CheckSignals, touched only with the GIL: each stage reached is appended to
// gStages when it is set, and at the stage gInterruptAt the call goes on as if Ctrl+C had just
// been pressed.
PyObject *gStages = nullptr;
std::string gInterruptAt;

void TraceStages(const py::object &stages, const std::string &interruptAt) {
    Py_XDECREF(gStages);
    gStages = stages.is_none() ? nullptr : stages.inc_ref().ptr();
    gInterruptAt = interruptAt;
}

} // namespace

void CheckSignals(const char *stage) {
    py::gil_scoped_acquire gil;
    if (gStages != nullptr && PyList_Append(gStages, py::str(stage).ptr()) != 0) {
        throw py::error_already_set();
    }
    if (gInterruptAt == stage) {
        PyErr_SetInterruptEx(SIGINT);
    }
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
}

void BindErrors(py::module_ &module) {
    module.def("_trace_stages", &TraceStages, py::arg("stages"), py::arg("interrupt_at"),
               "For tests: appends the name of each stage between which a long call looks for "
               "signals to the list `stages` (None stops), and acts as if SIGINT arrived at the "
               "stage named `interrupt_at` ('' for none).");
    py::dict scope;
    scope["__name__"] = "rulox";
    py::exec(kImageFileErrorSource, scope);
    py::object type = scope["ImageFileError"];
    module.attr("ImageFileError") = type;
    gImageFileError = type.release().ptr(); // kept for the life of the process

    py::register_local_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) {
                std::rethrow_exception(failure);
            }
        } catch (const PageError &page) {
            PyErr_SetString(page.kind == PageError::Kind::Memory ? PyExc_MemoryError
                                                                 : PyExc_ValueError,
                            page.reason.c_str());
        }
    });
}

void ThrowFileError(const std::string &reason, KitCode kind, const py::object &path) {
    if (kind == KitCode::OutOfMemory) {
        PyErr_SetString(PyExc_MemoryError, reason.c_str());
        throw py::error_already_set();
    }
    const int code = ErrnoOf(reason);
    // OSError(errno, ...) makes the subclass errno names (FileNotFoundError, ...).
    py::object error = code != 0 ? py::handle(PyExc_OSError)(code, reason, path)
                                 : py::handle(gImageFileError)(py::none(), reason, path);
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}
