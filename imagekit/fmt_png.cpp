// PNG through libpng: every colour type and depth in, 1/4/8-bit palette or 24-bit (+ alpha) out.
//
// libpng reports errors by longjmp, so each call into it runs in a small function that holds
// the setjmp and owns no C++ object; buffers are allocated by the caller between the calls.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "codecs.h"

namespace imagekit {
namespace {

constexpr const char *kName = "PNG";

// How the decoded rows reach the image.
enum class Layout {
    Direct,      // libpng writes straight into the storage rows
    TwoBit,      // 2-bit palette indices, one byte each, packed into 4-bit storage
    GreyAlpha,   // grey + alpha bytes: 8-bit grey storage and an alpha plane
    ColourAlpha, // B, G, R, A bytes: 24-bit storage and an alpha plane
};

// The libpng handles and error text that reading and writing share. libpng is given the address of
// the whole derived state as its error pointer and OnError reads it back as this type, so this
// base has to stay at the start of both states.
struct PngContext {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = "";
};

// Serves as both error pointer and io pointer for libpng, so it must stay at one address while the
// structs live.
struct ReadState : PngContext {
    Bytes in{};
    // Never exceeds in.size, because OnRead advances it only after its check.
    size_t pos = 0;
    Layout layout = Layout::Direct;
    unsigned bpp = 8;
    // Frees the libpng structs on every way out of DecodePng, including the early refusals.
    // Pointers got from png_get_PLTE and png_get_tRNS die here too.
    ~ReadState() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct WriteState : PngContext {
    // Borrowed from the caller of EncodePng, not owned.
    std::vector<uint8_t> *out = nullptr;
    // Lets EncodePng tell a failed allocation from other libpng errors, which all arrive by the
    // same jump.
    bool outOfMemory = false; // the output could not grow
    ~WriteState() { png_destroy_write_struct(&png, &info); }
};

// libpng requires that its error handler does not return. The text is copied first, as it may lie
// in a stack frame that the jump discards; text beyond 255 characters is cut.
void OnError(png_structp png, png_const_charp message) {
    auto *context = static_cast<PngContext *>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings do not stop the work. Without a handler libpng would print them to stderr.
void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep out, size_t count) {
    auto *state = static_cast<ReadState *>(png_get_io_ptr(png));
    // Comparing with the bytes left avoids the overflow that pos + count could have. png_error
    // does not return, so the copy runs only when `count` fits.
    if (count > state->in.size - state->pos)
        png_error(png, "file is truncated");
    std::memcpy(out, state->in.data + state->pos, count);
    state->pos += count;
}

void OnWrite(png_structp png, png_bytep data, size_t count) {
    auto *state = static_cast<WriteState *>(png_get_io_ptr(png));
    // libpng is C code and an exception must not unwind through its frames, so a failed insert is
    // reported as a libpng error instead.
    try {
        state->out->insert(state->out->end(), data, data + count);
    } catch (const std::bad_alloc &) {
        state->outOfMemory = true;
        png_error(png, "out of memory");
    }
}

// The output is a vector, so there is nothing to flush. With a null function libpng would use its
// own, which takes the io pointer for a FILE.
void OnFlush(png_structp) {}

// Chunks the reader has no use for: libpng passes over them without allocating, decompressing
// or keeping them, whatever length they claim. The chunks it does keep are small, and no chunk
// may make libpng allocate more than kChunkMallocMax.
constexpr png_byte kUnreadChunks[] = "tEXt\0zTXt\0iTXt\0pCAL\0sCAL\0sPLT\0iCCP\0eXIf\0"
                                     "hIST\0tIME\0bKGD\0sBIT\0cHRM\0gAMA\0sRGB\0oFFs\0";
// Each name takes five bytes with its zero. The 16 names and the literal's own terminator make 81
// bytes, and the division drops the odd one.
constexpr int kUnreadChunkCount = int(sizeof kUnreadChunks / 5);
constexpr png_alloc_size_t kChunkMallocMax = png_alloc_size_t(1) << 20;
constexpr png_uint_32 kChunkCacheMax = 64;

// Sets libpng to pass over the unread chunks and caps its chunk memory, before the header.
void PassOverUnreadChunks(png_structp png) {
    // PLTE, tRNS and pHYs are not in the list because the palette, transparency and resolution are
    // read from them later.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnreadChunks, kUnreadChunkCount);
    png_set_chunk_malloc_max(png, kChunkMallocMax);
    png_set_chunk_cache_max(png, kChunkCacheMax);
}

// Reads the header and sets the transformations that give one of the layouts above.
bool ReadInfo(ReadState &s) {
    // An error in any call below comes back here with a nonzero value, with its text already in
    // s.message.
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_read_fn(s.png, &s, OnRead);
    png_read_info(s.png, s.info);
    const int colourType = png_get_color_type(s.png, s.info);
    const int depth = png_get_bit_depth(s.png, s.info);
    // For palette images the tRNS is not applied here, since the indices are kept;
    // SetPaletteTransparency deals with it once the pixels are stored.
    const bool trns = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
    // Brings 16-bit samples down to 8 by scaling, so no layout has to handle two-byte samples.
    png_set_scale_16(s.png);
    s.layout = Layout::Direct;
    switch (colourType) {
    case PNG_COLOR_TYPE_PALETTE:
        // Depths 1, 4 and 8 are stored as they are. There is no 2-bit storage, so those indices go
        // into 4 bits: libpng unpacks them to a byte each and StoreRows packs them again.
        s.bpp = depth == 1 ? 1 : depth == 8 ? 8 : 4;
        if (depth == 2) {
            png_set_packing(s.png);
            s.layout = Layout::TwoBit;
        }
        break;
    case PNG_COLOR_TYPE_GRAY:
        if (trns) {
            // This also widens grey of fewer than 8 bits, so the expansion in the other branch is
            // not needed here.
            png_set_tRNS_to_alpha(s.png);
            s.layout = Layout::GreyAlpha;
        } else if (depth > 1) {
            // Spreads 2-bit and 4-bit grey over the full range, so a 2-bit value of 2 becomes 170.
            // One-bit grey stays packed and is stored with 1 bit per pixel.
            png_set_expand_gray_1_2_4_to_8(s.png);
        }
        s.bpp = depth == 1 && !trns ? 1 : 8;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        s.layout = Layout::GreyAlpha;
        s.bpp = 8;
        break;
    default: // RGB, RGBA
        // Storage holds blue first. Both the direct 24-bit rows and the three-byte copy in
        // StoreRows depend on this.
        png_set_bgr(s.png);
        if (trns)
            png_set_tRNS_to_alpha(s.png);
        // A transparent colour and a real alpha channel both reach StoreRows as four bytes per
        // pixel.
        if (trns || colourType == PNG_COLOR_TYPE_RGB_ALPHA)
            s.layout = Layout::ColourAlpha;
        s.bpp = 24;
        break;
    }
    // Has to come before the update below, so that png_read_image can merge the passes of an
    // interlaced file into whole rows.
    png_set_interlace_handling(s.png);
    // From here on libpng describes the rows as transformed, which is what DecodePng needs from
    // png_get_rowbytes.
    png_read_update_info(s.png, s.info);
    return true;
}

// Deflate gives at most 1032 bytes for one compressed byte, so the image data chunks must be
// long enough for the picture's samples before any of it is allocated.
bool DataCanHold(Bytes in) {
    uint64_t compressed = 0;
    // Walks the chunks from behind the 8-byte signature. The loop condition keeps the subtractions
    // of `at` and 8 from in.size from wrapping.
    for (size_t at = 8; at + 8 <= in.size;) {
        const uint64_t length = Be32(in.data + at);
        if (std::memcmp(in.data + at + 4, "IDAT", 4) == 0)
            compressed += std::min<uint64_t>(length, in.size - at - 8);
        // A chunk that claims more than the file holds is the last one looked at; its IDAT bytes
        // have been counted only as far as they are present.
        if (std::memcmp(in.data + at + 4, "IEND", 4) == 0 || length > in.size - at - 8)
            break;
        // The 12 bytes are the length, the type and the checksum around the data.
        at += size_t(length) + 12;
    }
    // The header as stored: libpng's fields already count the transformations. libpng has
    // checked that it comes first.
    const uint64_t width = Be32(in.data + 16);
    // The IHDR data starts at byte 16, after the signature and the chunk's length and type: width,
    // height, then depth at 24 and colour type at 25.
    const uint64_t height = Be32(in.data + 20);
    const unsigned depth = in.data[24];
    const unsigned colourType = in.data[25];
    const unsigned channels = colourType == PNG_COLOR_TYPE_RGB          ? 3
                              : colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                              : colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                                        : 1;
    // Row padding and filter bytes are left out, so this is a lower bound and does not refuse a
    // complete file. A 100 x 100 RGB picture of depth 8 needs 30000 bytes, hence at least 29
    // compressed ones: (29 + 1) * 1032 = 30960.
    const uint64_t needed = (width * height * channels * depth + 7) / 8;
    return needed <= (compressed + 1) * 1032;
}

bool ReadRows(ReadState &s, png_bytepp rows) {
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    // The row pointers lead either into the image itself or into DecodePng's buffer; each must
    // have room for png_get_rowbytes bytes.
    png_read_image(s.png, rows);
    // Reading on to the end chunk makes a file that is cut off after its pixels fail as well.
    png_read_end(s.png, nullptr);
    return true;
}

void SetPalette(ReadState &s, CxImage &image) {
    png_colorp entries = nullptr;
    int count = 0;
    if (!png_get_PLTE(s.png, s.info, &entries, &count))
        return;
    // Sized by the image and not by the file: entries the file lacks stay black and surplus ones
    // are ignored.
    std::vector<RGBQuad> palette(image.GetNumColors());
    for (size_t i = 0; i < palette.size() && i < size_t(count); ++i)
        palette[i] = RGBQuad{entries[i].blue, entries[i].green, entries[i].red, 0};
    image.SetPalette(palette);
}

// A palette tRNS with one fully transparent entry is a transparent index, anything finer
// needs an alpha plane.
void SetPaletteTransparency(ReadState &s, CxImage &image) {
    png_bytep alphas = nullptr;
    int count = 0;
    if (!png_get_tRNS(s.png, s.info, &alphas, &count, nullptr) || alphas == nullptr)
        return;
    // Only the first fully transparent entry can become the index. A second one counts as partial
    // and forces an alpha plane: alphas 255, 0, 255 give index 1, while 0, 0 give a plane.
    int clear = -1;
    int partial = 0;
    for (int i = 0; i < count; ++i) {
        if (alphas[i] == 0 && clear < 0)
            clear = i;
        else if (alphas[i] != 255)
            ++partial;
    }
    if (partial == 0) {
        if (clear >= 0)
            image.SetTransIndex(clear);
        return;
    }
    image.AlphaCreate();
    for (uint32_t y = 0; y < image.GetHeight(); ++y) {
        for (uint32_t x = 0; x < image.GetWidth(); ++x) {
            const uint8_t index = image.GetPixelIndex(x, y);
            // The tRNS list may be shorter than the palette; pixels with a later index keep the
            // value AlphaCreate gave them.
            if (index < count)
                image.AlphaSet(x, y, alphas[index]);
        }
    }
}

// Moves the rows of a non-direct layout (top row first) into the image.
void StoreRows(Layout layout, const std::vector<png_bytep> &rows, CxImage &image) {
    const uint32_t width = image.GetWidth();
    const uint32_t height = image.GetHeight();
    // Two-bit images are palette images, so SetPaletteTransparency decides later whether they need
    // a plane.
    if (layout != Layout::TwoBit)
        image.AlphaCreate();
    for (uint32_t y = 0; y < height; ++y) {
        const png_bytep in = rows[y];
        // The first row of the file goes to the highest storage row.
        const uint32_t row = height - 1 - y;
        uint8_t *out = image.GetBits(row);
        for (uint32_t x = 0; x < width; ++x) {
            switch (layout) {
            case Layout::TwoBit:
                // Two pixels share a storage byte here, so the index cannot be written through
                // `out` as in the other cases.
                image.SetPixelIndex(x, row, in[x]);
                break;
            case Layout::GreyAlpha:
                out[x] = in[2 * size_t(x)];
                image.AlphaSet(x, row, in[2 * size_t(x) + 1]);
                break;
            default:
                // The bytes are already in storage order thanks to png_set_bgr; the fourth is the
                // alpha.
                std::memcpy(out + 3 * size_t(x), in + 4 * size_t(x), 3);
                image.AlphaSet(x, row, in[4 * size_t(x) + 3]);
                break;
            }
        }
    }
}

void SetResolution(ReadState &s, CxImage &image) {
    png_uint_32 x = 0;
    png_uint_32 y = 0;
    int unit = 0;
    // Without the metre unit pHYs gives only a pixel aspect ratio, which is not a resolution. The
    // range tests protect the narrowing to int32_t.
    if (png_get_pHYs(s.png, s.info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER &&
        x <= INT32_MAX && y <= INT32_MAX) {
        image.SetXDPI(DpiFromPpm(int32_t(x)));
        image.SetYDPI(DpiFromPpm(int32_t(y)));
    }
}

// Holds everything WriteAll needs, allocated beforehand so that no C++ object is created under its
// setjmp. `rows` points into `pixels`, so `pixels` must not be resized once the rows are set.
struct WritePlan {
    int colourType = PNG_COLOR_TYPE_PALETTE;
    int depth = 8;
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    size_t rowBytes = 0;
    std::vector<uint8_t> pixels; // top row first, as written
    std::vector<png_bytep> rows;
    // Zero means that no pHYs chunk is written.
    png_uint_32 xppm = 0;
    png_uint_32 yppm = 0;
};

bool WriteAll(WriteState &s, const CxImage &image, WritePlan &plan) {
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_write_fn(s.png, &s, OnWrite, OnFlush);
    png_set_IHDR(s.png, s.info, image.GetWidth(), image.GetHeight(), plan.depth, plan.colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette is set before tRNS, whose entries refer to it, and both before png_write_info,
    // which writes them ahead of the pixels.
    if (!plan.palette.empty())
        png_set_PLTE(s.png, s.info, plan.palette.data(), int(plan.palette.size()));
    if (!plan.alphas.empty())
        png_set_tRNS(s.png, s.info, plan.alphas.data(), int(plan.alphas.size()), nullptr);
    if (plan.xppm > 0 && plan.yppm > 0)
        png_set_pHYs(s.png, s.info, plan.xppm, plan.yppm, PNG_RESOLUTION_METER);
    png_write_info(s.png, s.info);
    png_write_image(s.png, plan.rows.data());
    png_write_end(s.png, nullptr);
    return true;
}

// Lays the picture out as PNG rows: palette images keep their indices (and a transparent
// index as tRNS), an alpha plane makes RGBA, everything else RGB.
bool PlanWrite(const CxImage &image, WritePlan &plan, KitError &error) {
    const uint32_t width = image.GetWidth();
    const uint32_t height = image.GetHeight();
    const bool alpha = image.AlphaIsValid();
    // A valid alpha plane wins over a palette: such an image is written as RGBA of depth 8 and its
    // indices are not kept.
    if (alpha || image.GetBpp() == 24) {
        plan.colourType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        plan.rowBytes = size_t(width) * (alpha ? 4 : 3);
    } else {
        plan.depth = int(image.GetBpp());
        // Pixels are packed and rounded up to whole bytes: 5 pixels of 4 bits take 3 bytes.
        plan.rowBytes = (size_t(width) * image.GetBpp() + 7) / 8;
        for (unsigned i = 0; i < image.GetNumColors(); ++i) {
            const RGBQuad c = image.GetPaletteColor(i);
            plan.palette.push_back(png_color{c.red, c.green, c.blue});
        }
        const long trans = image.GetTransIndex();
        if (trans >= 0) {
            // PNG treats entries beyond the list as opaque, so it can end at the transparent one:
            // index 3 gives 255, 255, 255, 0.
            plan.alphas.assign(size_t(trans) + 1, 255);
            plan.alphas[size_t(trans)] = 0;
        }
    }
    if (uint64_t(plan.rowBytes) * height > SIZE_MAX) {
        error = {KitCode::TooLarge, "PNG: picture too large"};
        return false;
    }
    plan.pixels.resize(plan.rowBytes * height);
    plan.rows.resize(height);
    // Room for a full storage row, which may be longer than the rowBytes that go into the PNG.
    std::vector<uint8_t> clean(image.GetEffWidth());
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *out = plan.pixels.data() + plan.rowBytes * y;
        plan.rows[y] = out;
        const uint32_t row = height - 1 - y;
        // The palette is filled only when there is no alpha, so what passes this test can be
        // copied as whole rows. The rest is RGBA, which the four-byte step below relies on.
        if (!plan.palette.empty() || (image.GetBpp() == 24 && !alpha)) {
            CopyRowClean(image, row, clean.data());
            std::memcpy(out, clean.data(), plan.rowBytes);
            if (image.GetBpp() == 24) {
                // Storage is blue first and PNG red first, so the outer two bytes of each pixel
                // change places.
                for (size_t x = 0; x < width; ++x)
                    std::swap(out[3 * x], out[3 * x + 2]);
            }
            continue;
        }
        for (uint32_t x = 0; x < width; ++x) {
            const RGBQuad c = image.GetPixelColor(x, row);
            uint8_t *p = out + 4 * size_t(x);
            p[0] = c.red;
            p[1] = c.green;
            p[2] = c.blue;
            p[3] = image.AlphaGet(x, row);
        }
    }
    if (image.HasResolution()) { // otherwise none is written
        plan.xppm = png_uint_32(PpmFromDpi(image.GetXDPI()));
        plan.yppm = png_uint_32(PpmFromDpi(image.GetYDPI()));
    }
    return true;
}

} // namespace

// Has libpng read the header, checks the sizes, and only then allocates the image and any row
// buffer. The pixels are read next, and palette, transparency and resolution come last.
bool DecodePng(Bytes in, CxImage &image, KitError &error) {
    image.Destroy();
    if (in.size < 8 || png_sig_cmp(in.data, 0, 8) != 0)
        return Refuse(kName, image, error, KitCode::Unrecognised, "not a PNG file");
    ReadState s;
    // The state only refers to the caller's bytes, which must stay in place until decoding ends.
    s.in = in;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
    if (s.png != nullptr)
        s.info = png_create_info_struct(s.png);
    // `info` is still null if either struct could not be created, so one test covers both.
    if (s.info == nullptr)
        return Refuse(kName, image, error, KitCode::OutOfMemory, "out of memory");
    PassOverUnreadChunks(s.png);
    if (!ReadInfo(s))
        return Refuse(kName, image, error, KitCode::Damaged, s.message);

    const png_uint_32 width = png_get_image_width(s.png, s.info);
    const png_uint_32 height = png_get_image_height(s.png, s.info);
    if (uint64_t(width) * height > kMaxPixels)
        return Refuse(kName, image, error, KitCode::TooLarge, "picture too large");
    const size_t rowBytes = png_get_rowbytes(s.png, s.info);
    if (!DataCanHold(in))
        return Refuse(kName, image, error, KitCode::Damaged,
                      "the pixel data is too short for a picture of " + std::to_string(width) +
                          " x " + std::to_string(height));
    // Counts an alpha plane for any palette tRNS, though SetPaletteTransparency may find that a
    // transparent index is enough.
    const bool alpha = s.layout == Layout::GreyAlpha || s.layout == Layout::ColourAlpha ||
                       png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
    // Other layouts keep the whole transformed picture in a buffer beside the finished image;
    // direct ones need no second copy.
    const uint64_t buffered = s.layout == Layout::Direct ? 0 : uint64_t(rowBytes) * height;
    if (!WithinBudget(PictureBytes(width, height, s.bpp, alpha) + buffered +
                          uint64_t(height) * sizeof(png_bytep),
                      error))
        return Refuse(kName, image, error, error);
    if (!image.Create(width, height, s.bpp))
        return Refuse(kName, image, error, image.LastError());
    std::vector<png_bytep> rows(height);
    std::vector<uint8_t> buffer;
    if (s.layout == Layout::Direct) {
        // libpng writes rowBytes into each storage row, so a longer row would run into its
        // neighbour.
        if (rowBytes > image.GetEffWidth())
            return Refuse(kName, image, error, KitCode::Damaged, "unexpected row size");
        for (uint32_t y = 0; y < height; ++y)
            rows[y] = image.GetBits(height - 1 - y);
    } else {
        if (uint64_t(rowBytes) * height > SIZE_MAX)
            return Refuse(kName, image, error, KitCode::TooLarge, "picture too large");
        buffer.resize(rowBytes * height);
        for (uint32_t y = 0; y < height; ++y)
            rows[y] = buffer.data() + rowBytes * y;
    }
    if (!ReadRows(s, rows.data()))
        return Refuse(kName, image, error, KitCode::Damaged, s.message);

    if (s.layout != Layout::Direct)
        StoreRows(s.layout, rows, image);
    // ReadInfo does not expand palettes, so the colour type is unchanged by the transformations.
    // This comes after the rows are stored because the transparency step reads the indices back
    // from the image.
    if (png_get_color_type(s.png, s.info) == PNG_COLOR_TYPE_PALETTE) {
        SetPalette(s, image);
        SetPaletteTransparency(s, image);
    }
    SetResolution(s, image);
    return true;
}

// On failure `out` is left empty. The plan is built before libpng starts, and both it and the
// state outlive WriteAll, so a jump skips none of their destructors.
bool EncodePng(const CxImage &image, std::vector<uint8_t> &out, KitError &error) {
    out.clear();
    if (!image.IsValid()) {
        error = {KitCode::BadArgument, "PNG: the image is empty"};
        return false;
    }
    WritePlan plan;
    if (!ResolutionWritable(image, kName, error) || !PlanWrite(image, plan, error))
        return false;
    WriteState s;
    s.out = &out;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
    if (s.png != nullptr)
        s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) {
        error = {KitCode::OutOfMemory, "PNG: out of memory"};
        return false;
    }
    if (!WriteAll(s, image, plan)) {
        // Drops the part of the file that was written before the error.
        out.clear();
        error = {s.outOfMemory ? KitCode::OutOfMemory : KitCode::WriteFailed,
                 std::string("PNG: ") + s.message};
        return false;
    }
    return true;
}

} // namespace imagekit
