// The extension rulox._rulox: what its source files share.
//
// Each source file registers its functions through one Bind* function, which module.cpp calls.
// Beside those: pages between Python and the image kit, the engine's run on one page, and the
// failures of both as Python exceptions. Work on pixels runs without the GIL; the helpers say
// which of them need it.
#ifndef RULOX_PYTHON_BINDINGS_H
#define RULOX_PYTHON_BINDINGS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "clean_file.h"
#include "imagekit.h"
#include "rulox.h"

namespace py = pybind11;

// ---- Registration -----------------------------------------------------------------------------

void BindErrors(py::module_ &module); // ImageFileError
void BindPages(py::module_ &module);  // the engine on arrays and on Pillow's pixels
void BindFiles(py::module_ &module);  // clean_file and the pages of a file
void BindBatch(py::module_ &module);  // the batch runner's planning, tasks, outputs and progress

// ---- Pages in ---------------------------------------------------------------------------------

// Pixels handed in from Python, read in place: `height` rows of `width` pixels, the byte of
// pixel (x, y) (channel c) at data + y * rowStride + x * pixelStride (+ c * channelStride).
struct PixelSource {
    enum class Layout {
        Ink,     // one byte a pixel, nonzero is ink (a bool array)
        Grey,    // one byte a pixel, 0 black to 255 white
        Indexed, // one byte a pixel, an entry of `palette`
        Colour,  // red, green, blue (a fourth channel, alpha, is not read)
        Packed,  // one bit a pixel, leftmost in the high bit, 1 is white (Pillow's mode "1")
    };
    Layout layout = Layout::Grey;
    const uint8_t *data = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    ptrdiff_t rowStride = 0;
    ptrdiff_t pixelStride = 1;
    ptrdiff_t channelStride = 1;
    std::vector<RGBQuad> palette;
};

// Throws ValueError, naming the limit, for a page larger than the image kit holds (kMaxPixels),
// so that nothing of its size is allocated. Needs the GIL.
void CheckPageSize(uint64_t width, uint64_t height);

// Describes a numpy page: a 2-D bool array (True is ink), a 2-D uint8 array (grey levels) or a
// 3-D uint8 array of 3 or 4 channels (RGB, RGBA), with any strides. Throws TypeError for
// another dtype and ValueError for another shape, an empty page or one too large. Needs the GIL;
// `array` must outlive the description.
PixelSource DescribeArray(const py::array &array);

// Makes `page` the one-bit page of the pixels, ink where the kit's ink rule (IsInk) says so,
// stored as the kit's reduction stores it (palette black then white, a 1 bit is paper), so that
// the engine reads it as it reads the command's pages; or, for grey and colour pixels bound for
// a threshold of their own (`method` other than fixed), their 24-bit page, which the cleaning
// makes one bit. False with the kit's failure in the page's LastError() (a page too large for
// the kit). Runs without the GIL.
bool MakePage(const PixelSource &source, Binarize method, CxImage &page);

// Makes `page` the grey or colour pixels at their depth, for a cleaning that keeps it: 8-bit
// grey (level i at index i) for grey pixels, 24 bits for palette and colour pixels. False with
// the kit's failure in the page's LastError(). Runs without the GIL.
bool MakeDepthPage(const PixelSource &source, CxImage &page);

// ---- Pages out --------------------------------------------------------------------------------

// What the pages handed back to Python are: numpy arrays of the input's dtype (bool, True is
// ink; uint8, 0 black and 255 white) or rows packed for Pillow (a bit a pixel, 1 is ink,
// rows top-down and padded to a byte, which Pillow reads as mode "1", raw mode "1;I").
enum class PageKind { Bool, Uint8, Packed };

// The kind named by "bool", "uint8" or "packed"; throws ValueError for another name.
PageKind PageKindFromName(const std::string &name);

// An empty page of `kind`, `width` x `height`, made with the GIL held; then where its pixels
// go, and those filled without the GIL from a one-bit `page` of that size (ink in either
// palette entry).
py::object NewPageObject(PageKind kind, uint32_t width, uint32_t height);
void *PageObjectData(PageKind kind, const py::object &object);
void FillPageObject(PageKind kind, const CxImage &page, void *out);
// The same for a page kept at its depth: a uint8 array, (height, width) for grey pixels and
// (height, width, 3) RGB for palette and colour ones; filled from the 8- or 24-bit page the
// cleaning gives for a page made by MakeDepthPage.
py::object NewDepthObject(const PixelSource &source);
void FillDepthObject(const CxImage &page, void *out);
// Both steps in one, for callers holding the GIL.
py::object PageObject(PageKind kind, const CxImage &page);

// ---- The engine -------------------------------------------------------------------------------

// One page cleaned: the result as a one-bit page and the lines the engine removed.
struct PageRun {
    CxImage page;
    std::vector<RxLineInfo> lines;
};

// The settings of a run from the Python arguments: the engine's direction bits and option
// flags, whether lines are reported, the binarisation method's name ("fixed", "otsu" or
// "sauvola"; ValueError for another), and whether grey and colour pages keep their depth.
CleanSettings SettingsOf(int directions, int flags, bool lines, const std::string &binarize,
                         bool keepDepth);

// Cleans `page` (any depth; made one bit as `settings` say first) on a context of its own, so
// that threads may clean pages at once. Throws, once the GIL is back: MemoryError when memory
// runs out, ValueError with the reason for a page the kit or the engine refuses. Runs without
// the GIL.
void CleanOnePage(CxImage &page, const CleanSettings &settings, PageRun &cleaned);

// The lines as a list of tuples (direction name, x1, y1, x2, y2, thickness, joined). Needs the GIL.
py::list LineTuples(const std::vector<RxLineInfo> &lines);

// ---- Errors -----------------------------------------------------------------------------------

// A failure met without the GIL, turned into the Python exception it stands for once the GIL
// is back (pybind11 translates it when it leaves a bound function).
struct PageError {
    enum class Kind { Memory, BadPage } kind;
    std::string reason;
};

// Between the stages of a long call that runs without the GIL: takes the GIL and runs the
// signal handlers, so that Ctrl+C is seen at once; throws the exception a handler raised
// (KeyboardInterrupt). `stage` names the point for the tests' hook (_trace_stages).
void CheckSignals(const char *stage);

// Raises the exception for a failure on the file at `path` (a str or os.PathLike kept for the
// exception), of the kind `kind` says in the kit's terms (KitCode::None for a failure that is
// not the kit's): MemoryError when memory ran out, an OSError of errno's subclass
// (FileNotFoundError, PermissionError, ...) when `reason` ends in the system's text for an
// errno, and ImageFileError (an OSError) otherwise. Needs the GIL.
[[noreturn]] void ThrowFileError(const std::string &reason, KitCode kind, const py::object &path);

#endif // RULOX_PYTHON_BINDINGS_H
