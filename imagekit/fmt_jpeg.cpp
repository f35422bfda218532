// JPEG through libjpeg: grey becomes 8-bit grey, everything else 24 bits.
//
// libjpeg reports errors by longjmp, so each call into it runs in a small function that holds
// the setjmp and owns no C++ object.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <limits>

#include <jpeglib.h>

#include <jerror.h>

#include "codecs.h"

namespace imagekit {
namespace {

// Decodes a JPEG held in memory in two guarded steps: the header is read first, then the size and
// memory cost are checked and the image is created, and only then are the pixels decoded. One
// state object carries the libjpeg structures, the jump target and the error text through both
// steps. The C++ objects live in the outer function, because a longjmp past their destructors
// would be undefined behaviour.
constexpr const char *kName = "JPEG";

// Once set up, cinfo points at the errors member and at this object itself, so the object must
// stay where it is. The zeroed cinfo lets the destructor run even when creation failed early,
// since jpeg_destroy_decompress does nothing without a memory manager.
struct JpegState {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = "";
    ~JpegState() { jpeg_destroy_decompress(&cinfo); }
};

// Jumps to whichever setjmp was armed last, so libjpeg calls that can fail belong inside
// ReadHeader or ReadPixels. The text is formatted first, as it needs the error state of the
// failing call.
[[noreturn]] void OnErrorExit(j_common_ptr cinfo) {
    auto *state = static_cast<JpegState *>(cinfo->client_data);
    cinfo->err->format_message(cinfo, state->message);
    std::longjmp(state->jump, 1);
}

// Warnings that mean lost picture data fail the read; the rest pass silently.
void OnMessage(j_common_ptr cinfo, int level) {
    // libjpeg passes -1 for a warning and 0 or more for trace messages.
    if (level >= 0)
        return;
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
        OnErrorExit(cinfo);
    default:
        break;
    }
}

bool ReadHeader(JpegState &s, Bytes in) {
    if (setjmp(s.jump))
        return false;
    // Creation clears cinfo but keeps err and client_data, which the caller must have set by now.
    jpeg_create_decompress(&s.cinfo);
    jpeg_mem_src(&s.cinfo, in.data, in.size);
    jpeg_read_header(&s.cinfo, TRUE);
    switch (s.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        s.cinfo.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        s.cinfo.out_color_space = JCS_CMYK;
        break;
    default:
        // Blue, green, red is the byte order of the 24-bit rows, so scanlines can be decoded
        // straight into the image.
        s.cinfo.out_color_space = JCS_EXT_BGR;
        break;
    }
    // The output component count depends on the colour space chosen above, so this has to follow
    // the switch.
    jpeg_calc_output_dimensions(&s.cinfo);
    return true;
}

// Adobe writes CMYK inverted (0 = full ink); plain CMYK has 255 = full ink.
void CmykToBgr(const uint8_t *in, uint8_t *out, uint32_t width, bool inverted) {
    // Each ink is turned into the light it lets through and scaled by that of black; adding 127
    // rounds the division. Plain CMYK 0, 255, 0, 0 gives blue 255, green 0, red 255, which is
    // magenta.
    for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
        const unsigned k = inverted ? in[3] : 255u - in[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned v = inverted ? in[2 - c] : 255u - in[2 - c];
            out[c] = uint8_t((v * k + 127) / 255);
        }
    }
}

// Scratch must hold four bytes a pixel for CMYK and belongs to the caller, so a jump out of here
// leaks nothing.
bool ReadPixels(JpegState &s, CxImage &image, uint8_t *scratch) {
    if (setjmp(s.jump))
        return false;
    jpeg_start_decompress(&s.cinfo);
    const bool cmyk = s.cinfo.out_color_space == JCS_CMYK;
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
        // Scanlines arrive top first while row 0 of the image is the bottom one: with a height of
        // 10, scanline 0 goes to row 9.
        uint8_t *bits = image.GetBits(image.GetHeight() - 1 - s.cinfo.output_scanline);
        JSAMPROW row = cmyk ? scratch : bits;
        if (jpeg_read_scanlines(&s.cinfo, &row, 1) != 1)
            ERREXIT(&s.cinfo, JERR_INPUT_EOF);
        if (cmyk)
            CmykToBgr(scratch, bits, image.GetWidth(), s.cinfo.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&s.cinfo);
    return true;
}

void SetResolution(const jpeg_decompress_struct &cinfo, CxImage &image) {
    if (!cinfo.saw_JFIF_marker || cinfo.X_density == 0 || cinfo.Y_density == 0)
        return;
    // Unit 1 is dots per inch and unit 2 dots per centimetre, so 118 becomes 299.72 and rounds to
    // 300. Unit 0 gives only an aspect ratio and sets nothing.
    if (cinfo.density_unit == 1) {
        image.SetXDPI(cinfo.X_density);
        image.SetYDPI(cinfo.Y_density);
    } else if (cinfo.density_unit == 2) {
        image.SetXDPI(long(cinfo.X_density * 2.54 + 0.5));
        image.SetYDPI(long(cinfo.Y_density * 2.54 + 0.5));
    }
}

} // namespace

bool DecodeJpeg(Bytes in, CxImage &image, KitError &error) {
    image.Destroy();
    if (in.size < 3 || in.data[0] != 0xFF || in.data[1] != 0xD8 || in.data[2] != 0xFF)
        return Refuse(kName, image, error, KitCode::Unrecognised, "not a JPEG file");
    JpegState s;
    s.cinfo.err = jpeg_std_error(&s.errors);
    s.errors.error_exit = OnErrorExit;
    s.errors.emit_message = OnMessage;
    s.cinfo.client_data = &s;
    if (!ReadHeader(s, in))
        return Refuse(kName, image, error, KitCode::Damaged, s.message);

    const uint32_t width = s.cinfo.output_width;
    const uint32_t height = s.cinfo.output_height;
    const bool grey = s.cinfo.out_color_space == JCS_GRAYSCALE;
    if (uint64_t(width) * height > kMaxPixels)
        return Refuse(kName, image, error, KitCode::TooLarge, "picture too large");
    if (s.cinfo.output_components != (grey ? 1 : s.cinfo.out_color_space == JCS_CMYK ? 4 : 3))
        return Refuse(kName, image, error, KitCode::Damaged,
                      "unexpected number of colour components");
    // Huffman coding spends at least one bit on every 8 x 8 block of the sharpest component.
    if (!s.cinfo.arith_code && uint64_t(width) * height > uint64_t(64) * 8 * in.size)
        return Refuse(kName, image, error, KitCode::Damaged,
                      "the file is too short for a picture of " + std::to_string(width) + " x " +
                          std::to_string(height));
    // A progressive file is decoded through a coefficient buffer of the whole picture (two
    // bytes a sample); libjpeg keeps to what the budget leaves after the picture.
    const uint64_t picture = PictureBytes(width, height, grey ? 8 : 24) + uint64_t(width) * 4;
    // Three components at 1000 x 1000 come to 6,000,000 bytes.
    const uint64_t coefficients = s.cinfo.progressive_mode || s.cinfo.buffered_image
                                      ? uint64_t(width) * height * 2 * s.cinfo.num_components
                                      : 0;
    if (!WithinBudget(picture + coefficients, error))
        return Refuse(kName, image, error, error);
    // The limit is a long, which has 32 bits on Windows, hence the clamp. It must be set before
    // jpeg_start_decompress allocates the large buffers.
    s.cinfo.mem->max_memory_to_use = long(std::clamp<uint64_t>(
        GetMemoryBudget() - picture, 1, uint64_t(std::numeric_limits<long>::max())));
    if (!image.Create(width, height, grey ? 8 : 24))
        return Refuse(kName, image, error, image.LastError());
    std::vector<uint8_t> scratch(size_t(width) * 4);
    if (!ReadPixels(s, image, scratch.data()))
        return Refuse(kName, image, error, KitCode::Damaged, s.message);
    SetResolution(s.cinfo, image);
    return true;
}

} // namespace imagekit
