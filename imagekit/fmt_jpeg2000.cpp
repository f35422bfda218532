// JPEG 2000 through OpenJPEG: JP2 files and raw code streams, told apart by their first bytes.
// One or two components become 8-bit grey, three or four 24 bits; the second or fourth is alpha.
#include <openjpeg.h>

#include <algorithm>
#include <cstring>

#include "codecs.h"

namespace imagekit {
namespace {

// Decodes a JPEG 2000 picture from memory by giving OpenJPEG read, skip and seek callbacks over
// one shared source position. The header is read first, so that size, subsampling and memory cost
// can be judged before the expensive decode. The components are counted and checked again
// afterwards, because decoding can change them, and are then scaled to bytes and stored bottom row
// first. Error text reported by the library is gathered in the source and used for the refusals.
constexpr const char *kName = "JPEG 2000";

const uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
const uint8_t kCodeStreamStart[] = {0xFF, 0x4F, 0xFF, 0x51};

// The callbacks keep pos between 0 and in.size, which is what lets them subtract the two without
// wrapping.
struct Source {
    Bytes in{};
    size_t pos = 0;
    std::string message; // OpenJPEG's first error
};

// OpenJPEG takes -1, not 0, as the end of the data. A short read is allowed and returns the number
// of bytes copied.
OPJ_SIZE_T OnRead(void *buffer, OPJ_SIZE_T count, void *user) {
    auto *s = static_cast<Source *>(user);
    const size_t n = std::min<size_t>(count, s->in.size - s->pos);
    if (n == 0)
        return OPJ_SIZE_T(-1);
    std::memcpy(buffer, s->in.data + s->pos, n);
    s->pos += n;
    return n;
}

// Moves relative to the current position, in either direction, and refuses a move that would leave
// the data. At position 90 of 100, skips from -90 to 10 pass and 11 fails with the position
// unchanged.
OPJ_OFF_T OnSkip(OPJ_OFF_T count, void *user) {
    auto *s = static_cast<Source *>(user);
    if (count < 0 ? size_t(-count) > s->pos : size_t(count) > s->in.size - s->pos)
        return -1;
    s->pos = size_t(OPJ_OFF_T(s->pos) + count);
    return count;
}

// Seeking exactly to the end is accepted; the next read then reports the end of the data.
OPJ_BOOL OnSeek(OPJ_OFF_T offset, void *user) {
    auto *s = static_cast<Source *>(user);
    if (offset < 0 || uint64_t(offset) > s->in.size)
        return OPJ_FALSE;
    s->pos = size_t(offset);
    return OPJ_TRUE;
}

// Later errors are dropped, so the first one is what the caller sees. The library ends its
// messages with a line break, which is trimmed off.
void OnError(const char *message, void *user) {
    auto *s = static_cast<Source *>(user);
    if (s->message.empty() && message != nullptr) {
        s->message = message;
        while (!s->message.empty() && s->message.back() == '\n')
            s->message.pop_back();
    }
}

void OnQuiet(const char *, void *) {}

// Owns the three OpenJPEG handles, so every early return in the decoder releases what was made so
// far. Handles not yet created stay null and are passed over.
struct Decoder {
    opj_stream_t *stream = nullptr;
    opj_codec_t *codec = nullptr;
    opj_image_t *image = nullptr;
    ~Decoder() {
        if (image != nullptr)
            opj_image_destroy(image);
        if (codec != nullptr)
            opj_destroy_codec(codec);
        if (stream != nullptr)
            opj_stream_destroy(stream);
    }
};

std::string OpjText(const Source &source, const char *fallback) {
    return source.message.empty() ? fallback : source.message;
}

// Every component must cover the whole picture at full resolution, with data.
bool CheckComponents(const opj_image_t &image, uint32_t count, uint32_t width, uint32_t height) {
    // The limit of 31 bits on precision and the rule of at least 1 keep the shifts in ToByte in
    // range and its divisor above zero. Equal sizes allow one index to serve all the components.
    for (uint32_t i = 0; i < count; ++i) {
        const opj_image_comp_t &c = image.comps[i];
        if (c.dx != 1 || c.dy != 1 || c.w != width || c.h != height || c.prec < 1 || c.prec > 31 ||
            c.data == nullptr)
            return false;
    }
    return true;
}

// Any precision and signedness to 0..255.
uint8_t ToByte(const opj_image_comp_t &c, size_t index) {
    // 64 bits leave room for adding the sign offset to any 32-bit sample.
    int64_t v = c.data[index];
    // Signed samples are moved up by half the range: at 8 bits, -128 becomes 0 and 127 becomes
    // 255.
    if (c.sgnd)
        v += int64_t(1) << (c.prec - 1);
    const int64_t top = (int64_t(1) << c.prec) - 1;
    v = std::clamp<int64_t>(v, 0, top);
    // High precision drops its low bits, so 4095 at 12 bits gives 4095 >> 4 = 255. Low precision
    // is stretched over the full range: 9 at 4 bits gives 9 * 255 / 15 = 153.
    return uint8_t(c.prec >= 8 ? v >> (c.prec - 8) : v * 255 / top);
}

} // namespace

bool DecodeJpeg2000(Bytes in, CxImage &image, KitError &error) {
    image.Destroy();
    OPJ_CODEC_FORMAT format;
    if (in.size >= sizeof kJp2Signature &&
        std::memcmp(in.data, kJp2Signature, sizeof kJp2Signature) == 0)
        format = OPJ_CODEC_JP2;
    else if (in.size >= sizeof kCodeStreamStart &&
             std::memcmp(in.data, kCodeStreamStart, sizeof kCodeStreamStart) == 0)
        format = OPJ_CODEC_J2K;
    else
        return Refuse(kName, image, error, KitCode::Unrecognised, "not a JPEG 2000 file");

    // Declared before the decoder so that it is destroyed after it: the stream and the error
    // handler hold pointers to it.
    Source source;
    source.in = in;
    Decoder d;
    d.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    d.codec = opj_create_decompress(format);
    if (d.stream == nullptr || d.codec == nullptr)
        return Refuse(kName, image, error, KitCode::OutOfMemory, "out of memory");
    // No free function is given, since the source is a local variable the stream must not release.
    opj_stream_set_user_data(d.stream, &source, nullptr);
    opj_stream_set_user_data_length(d.stream, in.size);
    opj_stream_set_read_function(d.stream, OnRead);
    opj_stream_set_skip_function(d.stream, OnSkip);
    opj_stream_set_seek_function(d.stream, OnSeek);
    // The handlers go in before setup and header reading, so that errors from those steps are
    // caught too.
    opj_set_error_handler(d.codec, OnError, &source);
    opj_set_warning_handler(d.codec, OnQuiet, nullptr);
    opj_set_info_handler(d.codec, OnQuiet, nullptr);

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(d.codec, &parameters) || !opj_read_header(d.stream, d.codec, &d.image) ||
        d.image == nullptr)
        return Refuse(kName, image, error, KitCode::Damaged,
                      OpjText(source, "cannot read the header"));

    const opj_image_t &header = *d.image;
    // The sizes below are unsigned differences, which would wrap to huge values if the corners
    // were reversed.
    if (header.x1 <= header.x0 || header.y1 <= header.y0)
        return Refuse(kName, image, error, KitCode::Damaged, "empty picture");
    const uint32_t width = header.x1 - header.x0;
    const uint32_t height = header.y1 - header.y0;
    if (uint64_t(width) * height > kMaxPixels)
        return Refuse(kName, image, error, KitCode::TooLarge, "picture too large");
    for (uint32_t i = 0; i < header.numcomps; ++i) {
        if (header.comps[i].dx != 1 || header.comps[i].dy != 1)
            return Refuse(kName, image, error, KitCode::Unsupported,
                          "subsampled components are not supported");
    }

    // The library holds every component as 32-bit samples, in the tile it decodes and in the
    // picture it hands back; then comes the picture itself.
    const uint64_t samples = uint64_t(width) * height * std::max<uint32_t>(header.numcomps, 1);
    // The picture is counted as 24 bits with alpha, its largest form, because the final number of
    // components is known only after decoding.
    const uint64_t bytes = samples * 4 * 2 + PictureBytes(width, height, 24, true);
    if (!WithinBudget(bytes, error))
        return Refuse(kName, image, error, error);

    if (!opj_decode(d.codec, d.stream, d.image) || !opj_end_decompress(d.codec, d.stream))
        return Refuse(kName, image, error, KitCode::Damaged,
                      OpjText(source, "cannot decode the picture"));
    // A JP2 palette box turns one component into three while decoding.
    const opj_image_t &decoded = *d.image;
    const uint32_t components = decoded.numcomps;
    if (components < 1 || components > 4)
        return Refuse(kName, image, error, KitCode::Unsupported,
                      std::to_string(components) + " components are not supported");
    if (!CheckComponents(decoded, components, width, height))
        return Refuse(kName, image, error, KitCode::Unsupported,
                      "mismatched components are not supported");

    // One component is grey, two are grey and alpha, three are colour, four are colour and alpha.
    const bool colour = components >= 3;
    const bool alpha = components == 2 || components == 4;
    if (!image.Create(width, height, colour ? 24 : 8))
        return Refuse(kName, image, error, image.LastError());
    if (alpha)
        image.AlphaCreate();
    const opj_image_comp_t *c = decoded.comps;
    for (uint32_t y = 0; y < height; ++y) {
        // OpenJPEG's samples run from the top row down, so sample row 0 of a picture 10 high goes
        // to image row 9. The alpha plane uses the same flipped row.
        const uint32_t row = height - 1 - y;
        uint8_t *out = image.GetBits(row);
        for (uint32_t x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            if (colour) {
                // Pixels are stored blue, green, red, so the components are taken in reverse.
                out[3 * size_t(x)] = ToByte(c[2], i);
                out[3 * size_t(x) + 1] = ToByte(c[1], i);
                out[3 * size_t(x) + 2] = ToByte(c[0], i);
            } else {
                out[x] = ToByte(c[0], i);
            }
            if (alpha)
                image.AlphaSet(x, row, ToByte(c[components - 1], i));
        }
    }
    return true;
}

} // namespace imagekit
