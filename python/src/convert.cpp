// Pages between Python and the image kit: numpy arrays and Pillow's pixels in, one-bit pages
// out. The kit's pages are stored bottom-up; Python's are top-down.
#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define RULOX_AVX2_PATHS 1
#endif

#include "bindings.h"

namespace {

// The bytes a page's rows take in Pillow's packing: a bit a pixel, padded to a byte.
size_t PackedRowBytes(uint32_t width) {
    return (size_t(width) + 7) / 8;
}

// The count of a numpy dimension, refused when it is zero.
uint64_t PageSize(py::ssize_t count, const char *what) {
    if (count <= 0) {
        throw py::value_error(std::string("the page is empty (") + what + " 0)");
    }
    return uint64_t(count);
}

// Storage row of the top-down row `y`.
uint8_t *RowOf(CxImage &page, uint32_t y) {
    return page.GetBits(page.GetHeight() - 1 - y);
}
const uint8_t *RowOf(const CxImage &page, uint32_t y) {
    return page.GetBits(page.GetHeight() - 1 - y);
}

// Eight bytes that are each zero or not, loaded as one little-endian word, as the byte of
// eight one-bit pixels: the first in the high bit, set where its byte is not zero.
uint8_t PackEight(uint64_t bytes) {
    bytes |= bytes >> 4; // each byte's bits gather in its lowest bit
    bytes |= bytes >> 2;
    bytes |= bytes >> 1;
    bytes &= 0x0101010101010101u;
    return uint8_t((bytes * 0x8040201008040201u) >> 56); // byte k goes to bit 7 - k
}

uint64_t LoadEight(const uint8_t *in) {
    uint64_t word = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&word, in, 8);
#else
    for (int k = 7; k >= 0; --k) {
        word = (word << 8) | in[k];
    }
#endif
    return word;
}

// A one-bit row of `width` pixels, a bit set where `ink(x)` is not zero.
template <typename Ink> void PackRow(uint32_t width, uint8_t *out, Ink ink) {
    uint8_t eight[8] = {};
    for (uint32_t x = 0; x < width; x += 8) {
        const uint32_t count = std::min<uint32_t>(8, width - x);
        for (uint32_t k = 0; k < count; ++k) {
            eight[k] = ink(x + k);
        }
        std::fill(eight + count, eight + 8, uint8_t(0));
        *out++ = PackEight(LoadEight(eight));
    }
}

#if RULOX_AVX2_PATHS
const bool kHasAvx2 = __builtin_cpu_supports("avx2");

// Packs the first `width` / 32 * 32 bytes of `in` as PackBytes does; returns the count packed.
__attribute__((target("avx2"))) uint32_t PackBytesAvx2(const uint8_t *in, uint32_t width,
                                                       uint8_t *out) {
    // Each group of eight bytes reversed, so that the mask's bit order is the packed order.
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                             7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i zero = _mm256_setzero_si256();
    uint32_t x = 0;
    for (; x + 32 <= width; x += 32, out += 4) {
        __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + x));
        bytes = _mm256_shuffle_epi8(bytes, reverse);
        const uint32_t ink = ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, zero)));
        std::memcpy(out, &ink, 4);
    }
    return x;
}

// Unpacks the first `width` / 32 * 32 pixels of `in` into bytes, `one` for a set bit and
// `zero` for a clear one; returns the count unpacked.
__attribute__((target("avx2"))) uint32_t UnpackAvx2(const uint8_t *in, uint32_t width, uint8_t one,
                                                    uint8_t zero, uint8_t *out) {
    // Lane k takes packed byte k / 8 and tests its bit 7 - k % 8.
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                            2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bits =
        _mm256_setr_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32,
                         16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m256i ones = _mm256_set1_epi8(char(one)), zeros = _mm256_set1_epi8(char(zero));
    uint32_t x = 0;
    for (; x + 32 <= width; x += 32, in += 4) {
        int32_t packed;
        std::memcpy(&packed, in, 4);
        const __m256i lanes = _mm256_shuffle_epi8(_mm256_set1_epi32(packed), spread);
        const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(lanes, bits), bits);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x),
                            _mm256_blendv_epi8(zeros, ones, set));
    }
    return x;
}
#endif

// The same for one byte a pixel side by side, nonzero for ink (a contiguous bool row).
void PackBytes(const uint8_t *in, uint32_t width, uint8_t *out) {
    uint32_t x = 0;
#if RULOX_AVX2_PATHS
    if (kHasAvx2) {
        x = PackBytesAvx2(in, width, out);
        out += x / 8;
    }
#endif
    for (; x + 8 <= width; x += 8) {
        *out++ = PackEight(LoadEight(in + x));
    }
    if (x < width) {
        PackRow(width - x, out, [in, x](uint32_t k) { return in[x + k]; });
    }
}

// Turns a row of `width` ink bits into paper bits, leaving the padding clear.
void PaperBits(uint8_t *row, uint32_t width) {
    const size_t whole = width / 8;
    for (size_t i = 0; i < whole; ++i) {
        row[i] = uint8_t(~row[i]);
    }
    if (width % 8 != 0) {
        row[whole] = uint8_t(~row[whole] & (0xff00u >> (width % 8)));
    }
}

// Eight bytes for each value of a packed byte: `one` where its bit is set, `zero` elsewhere.
struct Unpacker {
    uint8_t one, zero;
    std::array<std::array<uint8_t, 8>, 256> bytes;
    Unpacker(uint8_t one, uint8_t zero) : one(one), zero(zero) {
        for (unsigned v = 0; v < 256; ++v) {
            for (unsigned k = 0; k < 8; ++k) {
                bytes[v][k] = (v & (0x80u >> k)) != 0 ? one : zero;
            }
        }
    }
    void Row(const uint8_t *in, uint32_t width, uint8_t *out) const {
        uint32_t x = 0;
#if RULOX_AVX2_PATHS
        if (kHasAvx2) {
            x = UnpackAvx2(in, width, one, zero, out);
            in += x / 8;
        }
#endif
        for (; x + 8 <= width; x += 8) {
            std::memcpy(out + x, bytes[*in++].data(), 8);
        }
        if (x < width) {
            std::memcpy(out + x, bytes[*in].data(), width - x);
        }
    }
};

} // namespace

void CheckPageSize(uint64_t width, uint64_t height) {
    // Each side is below 2^63 (a numpy size or a Pillow one), so the area cannot overflow
    // once one side is known to be within the limit.
    if (width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels) {
        throw py::value_error("the page is too large: " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels, above the image kit's limit of " +
                              std::to_string(kMaxPixels) + " pixels");
    }
}

PixelSource DescribeArray(const py::array &array) {
    const py::dtype dtype = array.dtype();
    const bool isBool = dtype.kind() == 'b';
    const bool isByte = dtype.kind() == 'u' && dtype.itemsize() == 1;
    if (!isBool && !isByte) {
        throw py::type_error("a page array must be of dtype bool or uint8, not " +
                             py::str(dtype.attr("name")).cast<std::string>());
    }
    PixelSource source;
    const py::ssize_t dims = array.ndim();
    if (dims == 2) {
        source.layout = isBool ? PixelSource::Layout::Ink : PixelSource::Layout::Grey;
    } else if (dims == 3 && isByte && (array.shape(2) == 3 || array.shape(2) == 4)) {
        source.layout = PixelSource::Layout::Colour;
        source.channelStride = array.strides(2);
    } else {
        throw py::value_error("a page array must be 2-D (height, width), or 3-D uint8 with 3 or "
                              "4 channels (RGB, RGBA); this one has shape " +
                              py::str(array.attr("shape")).cast<std::string>());
    }
    const uint64_t height = PageSize(array.shape(0), "height");
    const uint64_t width = PageSize(array.shape(1), "width");
    CheckPageSize(width, height);
    source.height = uint32_t(height);
    source.width = uint32_t(width);
    source.rowStride = array.strides(0);
    source.pixelStride = array.strides(1);
    source.data = static_cast<const uint8_t *>(array.data());
    return source;
}

namespace {

// The colour of grey level or palette entry `v` of a grey or palette source; black past the
// palette's end.
RGBQuad LevelColour(const PixelSource &source, unsigned v) {
    const auto grey = uint8_t(v);
    return source.layout == PixelSource::Layout::Grey ? RGBQuad{grey, grey, grey, 0}
           : v < source.palette.size()                ? source.palette[v]
                                                      : RGBQuad{};
}

// The colour of a grey, palette or colour pixel of `source`.
RGBQuad ColourAt(const PixelSource &source, const uint8_t *pixel) {
    const ptrdiff_t channel = source.channelStride;
    return source.layout == PixelSource::Layout::Colour
               ? RGBQuad{pixel[2 * channel], pixel[channel], pixel[0], 0}
               : LevelColour(source, *pixel);
}

// The 24-bit page of grey, palette or colour pixels, for a threshold of its own.
bool MakeColourPage(const PixelSource &source, CxImage &page) {
    if (!page.Create(source.width, source.height, 24)) {
        return false;
    }
    for (uint32_t y = 0; y < source.height; ++y) {
        const uint8_t *in = source.data + ptrdiff_t(y) * source.rowStride;
        uint8_t *out = RowOf(page, y);
        for (uint32_t x = 0; x < source.width; ++x, out += 3) {
            const RGBQuad colour = ColourAt(source, in + ptrdiff_t(x) * source.pixelStride);
            out[0] = colour.blue;
            out[1] = colour.green;
            out[2] = colour.red;
        }
    }
    return true;
}

} // namespace

bool MakePage(const PixelSource &source, Binarize method, CxImage &page) {
    using Layout = PixelSource::Layout;
    if (method != Binarize::Fixed && source.layout != Layout::Ink &&
        source.layout != Layout::Packed) {
        return MakeColourPage(source, page);
    }
    if (!page.Create(source.width, source.height, 1)) {
        return false;
    }
    // Create gives the palette black then white, as the kit's reduction and Pillow's packing
    // have it: a 1 bit is paper. Pages made so go through the engine as the command's do.
    // Grey levels and palette entries are judged once each, by the kit's ink rule.
    std::array<uint8_t, 256> inkOf{};
    for (unsigned v = 0; v < 256; ++v) {
        inkOf[v] = IsInk(LevelColour(source, v)) ? 1 : 0;
    }
    const ptrdiff_t step = source.pixelStride;
    for (uint32_t y = 0; y < source.height; ++y) {
        const uint8_t *in = source.data + ptrdiff_t(y) * source.rowStride;
        uint8_t *out = RowOf(page, y);
        switch (source.layout) {
        case Layout::Ink:
            if (step == 1) {
                PackBytes(in, source.width, out);
            } else {
                PackRow(source.width, out, [in, step](uint32_t x) { return in[x * step]; });
            }
            break;
        case Layout::Packed:
            std::memcpy(out, in, PackedRowBytes(source.width));
            break;
        case Layout::Grey:
        case Layout::Indexed:
            PackRow(source.width, out,
                    [in, step, &inkOf](uint32_t x) { return inkOf[in[x * step]]; });
            break;
        case Layout::Colour:
            PackRow(source.width, out, [in, step, &source](uint32_t x) {
                return uint8_t(IsInk(ColourAt(source, in + x * step)));
            });
            break;
        }
        if (source.layout != Layout::Packed) {
            PaperBits(out, source.width);
        }
    }
    return true;
}

bool MakeDepthPage(const PixelSource &source, CxImage &page) {
    if (source.layout != PixelSource::Layout::Grey) {
        return MakeColourPage(source, page);
    }
    if (!page.Create(source.width, source.height, 8)) {
        return false;
    }
    for (uint32_t y = 0; y < source.height; ++y) {
        const uint8_t *in = source.data + ptrdiff_t(y) * source.rowStride;
        uint8_t *out = RowOf(page, y);
        for (uint32_t x = 0; x < source.width; ++x) {
            out[x] = in[ptrdiff_t(x) * source.pixelStride];
        }
    }
    return true;
}

PageKind PageKindFromName(const std::string &name) {
    if (name == "bool") {
        return PageKind::Bool;
    }
    if (name == "uint8") {
        return PageKind::Uint8;
    }
    if (name == "packed") {
        return PageKind::Packed;
    }
    throw py::value_error("unknown page kind '" + name + "'");
}

py::object NewPageObject(PageKind kind, uint32_t width, uint32_t height) {
    const std::vector<py::ssize_t> shape = {py::ssize_t(height), py::ssize_t(width)};
    switch (kind) {
    case PageKind::Bool:
        return py::array_t<bool>(shape);
    case PageKind::Uint8:
        return py::array_t<uint8_t>(shape);
    case PageKind::Packed:
        break;
    }
    const size_t size = PackedRowBytes(width) * height;
    return py::reinterpret_steal<py::object>(
        PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(size)));
}

void *PageObjectData(PageKind kind, const py::object &object) {
    return kind == PageKind::Packed ? static_cast<void *>(PyBytes_AS_STRING(object.ptr()))
                                    : py::array(object).mutable_data();
}

void FillPageObject(PageKind kind, const CxImage &page, void *out) {
    // A one-bit page from the kit has its ink in either palette entry.
    static const Unpacker kBoolOneInk(1, 0), kBoolZeroInk(0, 1);
    static const Unpacker kGreyOneInk(0, 255), kGreyZeroInk(255, 0);
    const bool oneIsInk = IsInk(page.GetPaletteColor(1));
    const Unpacker &unpack = kind == PageKind::Bool ? (oneIsInk ? kBoolOneInk : kBoolZeroInk)
                                                    : (oneIsInk ? kGreyOneInk : kGreyZeroInk);
    const uint32_t width = page.GetWidth();
    auto *bytes = static_cast<uint8_t *>(out);
    const size_t rowBytes = kind == PageKind::Packed ? PackedRowBytes(width) : width;
    for (uint32_t y = 0; y < page.GetHeight(); ++y, bytes += rowBytes) {
        const uint8_t *in = RowOf(page, y);
        if (kind != PageKind::Packed) {
            unpack.Row(in, width, bytes);
        } else if (oneIsInk) {
            std::memcpy(bytes, in, rowBytes);
        } else {
            for (size_t i = 0; i < rowBytes; ++i) {
                bytes[i] = uint8_t(~in[i]);
            }
        }
    }
}

py::object NewDepthObject(const PixelSource &source) {
    std::vector<py::ssize_t> shape = {py::ssize_t(source.height), py::ssize_t(source.width)};
    if (source.layout != PixelSource::Layout::Grey) {
        shape.push_back(3);
    }
    return py::array_t<uint8_t>(shape);
}

void FillDepthObject(const CxImage &page, void *out) {
    const uint32_t width = page.GetWidth();
    const bool grey = page.GetBpp() == 8;
    auto *bytes = static_cast<uint8_t *>(out);
    for (uint32_t y = 0; y < page.GetHeight(); ++y) {
        const uint8_t *in = RowOf(page, y);
        if (grey) {
            std::memcpy(bytes, in, width);
            bytes += width;
            continue;
        }
        for (uint32_t x = 0; x < width; ++x, in += 3, bytes += 3) {
            bytes[0] = in[2];
            bytes[1] = in[1];
            bytes[2] = in[0];
        }
    }
}

py::object PageObject(PageKind kind, const CxImage &page) {
    py::object object = NewPageObject(kind, page.GetWidth(), page.GetHeight());
    void *out = PageObjectData(kind, object);
    {
        py::gil_scoped_release released;
        FillPageObject(kind, page, out);
    }
    return object;
}
