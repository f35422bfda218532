// The engine on pages held in Python: numpy arrays, and the pixels of Pillow images.
#include <memory>

#include "bindings.h"
#include "clean_file.h"
#include "line_report.h"

namespace {

// Turns a page held in Python into a PixelSource, cleans it with the engine and returns the result
// as a new Python object. Both bound cleaning functions build their settings and source first,
// then go through CleanSource, which allocates the result, lets the GIL go, converts the pixels,
// runs CleanOnePage and fills the result. Failures met without the GIL travel as PageError, which
// the translator registered by BindErrors turns into MemoryError or ValueError. Each cleaning has
// its own RxContext, so calls running at once share none, and the deleter here frees it on success
// and on a throw alike.
struct ContextDeleter {
    void operator()(RxContext *context) const { RX_Done(context); }
};

// The pixels of a Pillow image of mode "1", "L", "P", "RGB" or "RGBA", as Image.tobytes()
// gives them; `palette` holds the RGB triplets of a "P" image.
PixelSource DescribePixels(const std::string &mode, uint32_t width, uint32_t height,
                           const py::buffer_info &data, const std::string &palette) {
    using Layout = PixelSource::Layout;
    PixelSource source;
    source.width = width;
    source.height = height;
    source.data = static_cast<const uint8_t *>(data.ptr);
    size_t pixelBytes = 1;
    if (mode == "1") {
        source.layout = Layout::Packed;
        // Rows of bits are padded to whole bytes: a width of 10 gives (10 + 7) / 8 = 2 bytes.
        // Widening to size_t first keeps the + 7 from wrapping at 32 bits.
        source.rowStride = ptrdiff_t((size_t(width) + 7) / 8);
    } else if (mode == "L" || mode == "P") {
        source.layout = mode == "L" ? Layout::Grey : Layout::Indexed;
    } else if (mode == "RGB" || mode == "RGBA") {
        source.layout = Layout::Colour;
        // The length of the mode's name is its bytes per pixel: 3 for "RGB", 4 for "RGBA".
        pixelBytes = mode.size();
    } else {
        throw py::value_error("unsupported Pillow mode '" + mode + "'");
    }
    // A packed pixel is smaller than a byte, so it gets no pixel stride. An RGB page 10 wide gets
    // a pixel stride of 3 and a row stride of 30.
    if (source.layout != Layout::Packed) {
        source.pixelStride = ptrdiff_t(pixelBytes);
        source.rowStride = ptrdiff_t(pixelBytes * width);
    }
    if (width == 0 || height == 0) {
        throw py::value_error("the page is empty (" + std::to_string(width) + " x " +
                              std::to_string(height) + ")");
    }
    // This must come before the length check: unchecked 32-bit sizes at 4 bytes a pixel could
    // overflow the 64-bit product there and let a short buffer pass.
    CheckPageSize(width, height);
    // The pixels are later read through a bare pointer, so the buffer has to cover every row: an
    // RGB page of 10 x 4 needs 30 * 4 = 120 bytes. Extra bytes are accepted and ignored.
    if (uint64_t(data.size) * uint64_t(data.itemsize) <
        uint64_t(source.rowStride) * uint64_t(height)) {
        throw py::value_error("the pixel data is shorter than a " + std::to_string(width) + " x " +
                              std::to_string(height) + " " + mode + " page");
    }
    // Takes whole triplets up to 256 colours, so 8 bytes give 2 entries and the last 2 bytes are
    // dropped. RGBQuad is filled blue first, hence the reversed indices.
    for (size_t i = 0; i + 3 <= palette.size() && i / 3 < 256; i += 3) {
        source.palette.push_back(
            RGBQuad{uint8_t(palette[i + 2]), uint8_t(palette[i + 1]), uint8_t(palette[i]), 0});
    }
    return source;
}

// Cleans the page of `source` and hands it back as `kind`, with its lines when asked for (else
// None). The result is made before the GIL is let go, so that the page's whole work runs in one
// stretch without it and threads cleaning pages at once do not wait on each other.
// A page of grey or colour pixels cleaned with settings that keep its depth comes back at it
// (NewDepthObject), whatever `kind` says.
py::tuple CleanSource(const PixelSource &source, PageKind kind, const CleanSettings &settings) {
    using Layout = PixelSource::Layout;
    // Ink and packed pages are one bit already, so they have no depth to keep and take the
    // ordinary path even with keepDepth.
    const bool deep =
        settings.keepDepth && source.layout != Layout::Ink && source.layout != Layout::Packed;
    py::object result =
        deep ? NewDepthObject(source) : NewPageObject(kind, source.width, source.height);
    // The address is fetched while the GIL is held, because the code below may write the pixels
    // without it but must not touch `result` itself. `result` keeps the memory alive meanwhile.
    void *out = PageObjectData(deep ? PageKind::Uint8 : kind, result);
    PageRun cleaned;
    {
        py::gil_scoped_release released;
        CxImage page;
        if (!(deep ? MakeDepthPage(source, page) : MakePage(source, settings.binarize, page))) {
            const KitError &failure = page.LastError();
            throw PageError{failure.code == KitCode::OutOfMemory ? PageError::Kind::Memory
                                                                 : PageError::Kind::BadPage,
                            failure.message};
        }
        // Takes the GIL back briefly. If a signal handler raises, the exception leaves from here
        // and the unfilled result is dropped, never returned.
        CheckSignals("converted");
        CleanOnePage(page, settings, cleaned);
        CheckSignals("cleaned");
        if (deep) {
            FillDepthObject(cleaned.page, out);
        } else {
            FillPageObject(kind, cleaned.page, out);
        }
    }
    return py::make_tuple(result, settings.reportLines ? py::object(LineTuples(cleaned.lines))
                                                       : py::none());
}

} // namespace

// An unknown binarize name is refused here, before any page is touched. PageFile calls this with
// zeros merely to turn the name into its value.
CleanSettings SettingsOf(int directions, int flags, bool lines, const std::string &binarize,
                         bool keepDepth) {
    // The first three members are set by position, so this depends on their order in
    // CleanSettings.
    CleanSettings settings{directions, flags, lines};
    settings.keepDepth = keepDepth;
    if (!BinarizeFromName(binarize, settings.binarize)) {
        throw py::value_error("binarize must be 'fixed', 'otsu' or 'sauvola'; got '" + binarize +
                              "'");
    }
    return settings;
}

// CleanSource calls this without the GIL, so it must not touch Python objects and reports failures
// as PageError. `cleaned` is complete only when it returns normally.
void CleanOnePage(CxImage &page, const CleanSettings &settings, PageRun &cleaned) {
    std::unique_ptr<RxContext, ContextDeleter> context(RX_Init());
    if (!context) {
        throw PageError{PageError::Kind::Memory, "out of memory"};
    }
    CleanedPage result;
    const Failure failure = CleanPage(context.get(), page, settings, "", 0, result);
    const int code = result.engineCode;
    cleaned.page = std::move(result.image);
    if (!failure.reason.empty()) {
        // Running out of memory can be reported by the engine's code or by the kit's, so both are
        // checked.
        const bool memory = code == RX_ERR_NO_MEMORY || failure.code == KitCode::OutOfMemory;
        throw PageError{memory ? PageError::Kind::Memory : PageError::Kind::BadPage,
                        code == RX_ERR_BAD_PAGE
                            ? "the engine refused the " + std::to_string(page.GetWidth()) + " x " +
                                  std::to_string(page.GetHeight()) + " page: " + failure.reason
                            : failure.reason};
    }
    int count = 0;
    const RxLineInfo *lines = RX_GetRemovedLines(context.get(), &count);
    // The lines are copied because the context they were got from is freed on return. A count of 0
    // leaves the list empty.
    cleaned.lines.assign(lines, lines + count);
}

// Creates Python objects, so the GIL must be held; CleanSource calls it after its released block
// has ended. Python callers see the fields by position, so their order is part of the interface.
py::list LineTuples(const std::vector<RxLineInfo> &lines) {
    py::list tuples;
    for (const RxLineInfo &l : lines) {
        tuples.append(py::make_tuple(DirectionName(l.direction), l.x1, l.y1, l.x2, l.y2,
                                     l.thickness, l.joined != 0));
    }
    return tuples;
}

void BindPages(py::module_ &module) {
    module.def("check_page_size", &CheckPageSize, py::arg("width"), py::arg("height"),
               "Raises ValueError, naming the limit, for a page larger than the image kit holds.");
    module.def(
        "remove_lines_array",
        [](const py::array &array, int directions, int flags, bool lines,
           const std::string &binarize, bool keepDepth) {
            const CleanSettings settings =
                SettingsOf(directions, flags, lines, binarize, keepDepth);
            const PixelSource source = DescribeArray(array);
            // Ink pixels come back as bool and others as uint8; CleanSource sets this choice aside
            // when it keeps the depth.
            const bool ink = source.layout == PixelSource::Layout::Ink;
            return CleanSource(source, ink ? PageKind::Bool : PageKind::Uint8, settings);
        },
        py::arg("page"), py::arg("directions"), py::arg("flags"), py::arg("lines"),
        py::arg("binarize"), py::arg("keep_depth"),
        "Cleans a numpy page (bool, True is ink; uint8 grey, or RGB/RGBA colour) with the "
        "engine's direction bits and option flags, grey and colour made one bit by the "
        "binarisation method named. Returns (page, lines): the cleaned page as a "
        "new array (bool for a bool page, else uint8 0 black and 255 white; with `keep_depth`, "
        "grey and colour pages at their depth, colour as RGB) and, when `lines`, "
        "the removed lines as tuples, else None. The input is only read.");
    module.def(
        "remove_lines_pixels",
        [](const std::string &mode, uint32_t width, uint32_t height, const py::buffer &data,
           const py::bytes &palette, int directions, int flags, bool lines,
           const std::string &binarize, bool keepDepth) {
            const CleanSettings settings =
                SettingsOf(directions, flags, lines, binarize, keepDepth);
            // `source` points into this buffer without copying it, so `info` has to outlive the
            // CleanSource call.
            const py::buffer_info info = data.request();
            const PixelSource source = DescribePixels(mode, width, height, info, palette);
            return CleanSource(source, PageKind::Packed, settings);
        },
        py::arg("mode"), py::arg("width"), py::arg("height"), py::arg("data"), py::arg("palette"),
        py::arg("directions"), py::arg("flags"), py::arg("lines"), py::arg("binarize"),
        py::arg("keep_depth"),
        "Cleans a Pillow image's pixels (Image.tobytes() of mode 1, L, P, RGB or RGBA; the "
        "palette's RGB bytes for P) as remove_lines_array does. Returns (packed, lines): the "
        "cleaned page's rows top-down, a "
        "bit a pixel with 1 for ink, each padded to a byte (Pillow's mode 1, raw mode 1;I), and "
        "the removed lines as tuples when `lines`, else None; with `keep_depth`, a page of "
        "mode L, P, RGB or RGBA comes back as remove_lines_array gives it.");
}
