// JPEG 2000: lossless code streams and JP2 files written with OpenJPEG, read through the kit.
#include <openjpeg.h>

#include <cstring>

#include "codec_checks.h"

namespace {

using kittest::Checksum;

constexpr uint32_t kWidth = 19;
constexpr uint32_t kHeight = 11;

struct J2kCase {
    const char *name;
    OPJ_CODEC_FORMAT codec;
    uint32_t components;
    uint32_t precision;
    bool sgnd;
    unsigned bpp;
    bool alpha;
};

// Sample c of pixel (x, y) in the component's own range.
int Value(const J2kCase &s, uint32_t x, uint32_t y, uint32_t c) {
    const int levels = 1 << s.precision;
    const int v = int((x * 37 + y * 101 + c * 59) % uint32_t(levels));
    return s.sgnd ? v - levels / 2 : v;
}

uint8_t Byte(const J2kCase &s, uint32_t x, uint32_t y, uint32_t c) {
    const int64_t v = Value(s, x, y, c) + (s.sgnd ? (1 << (s.precision - 1)) : 0);
    return uint8_t(s.precision >= 8 ? v >> (s.precision - 8) : v * 255 / ((1 << s.precision) - 1));
}

struct Sink {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
};

OPJ_SIZE_T OnWrite(void *data, OPJ_SIZE_T n, void *user) {
    auto *sink = static_cast<Sink *>(user);
    if (sink->pos + n > sink->bytes.size())
        sink->bytes.resize(sink->pos + n);
    std::memcpy(sink->bytes.data() + sink->pos, data, n);
    sink->pos += n;
    return n;
}

OPJ_OFF_T OnSkip(OPJ_OFF_T n, void *user) {
    auto *sink = static_cast<Sink *>(user);
    sink->pos = size_t(OPJ_OFF_T(sink->pos) + n);
    return n;
}

OPJ_BOOL OnSeek(OPJ_OFF_T at, void *user) {
    static_cast<Sink *>(user)->pos = size_t(at);
    return OPJ_TRUE;
}

std::vector<uint8_t> MakeJ2k(const J2kCase &s, uint32_t dx = 1) {
    std::vector<opj_image_cmptparm_t> params(s.components);
    for (uint32_t c = 0; c < s.components; ++c) {
        params[c] = opj_image_cmptparm_t{};
        params[c].dx = c == 0 ? 1 : dx;
        params[c].dy = 1;
        params[c].w = (kWidth + params[c].dx - 1) / params[c].dx;
        params[c].h = kHeight;
        params[c].prec = s.precision;
        params[c].sgnd = s.sgnd;
    }
    const OPJ_COLOR_SPACE space = s.components >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY;
    opj_image_t *image = opj_image_create(s.components, params.data(), space);
    image->x1 = kWidth;
    image->y1 = kHeight;
    for (uint32_t c = 0; c < s.components; ++c) {
        image->comps[c].alpha = (s.components == 2 || s.components == 4) && c + 1 == s.components;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < params[c].w; ++x)
                image->comps[c].data[y * params[c].w + x] = Value(s, x, y, c);
    }
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.tcp_rates[0] = 0; // lossless
    parameters.cp_disto_alloc = 1;
    parameters.numresolution = 3;
    opj_codec_t *codec = opj_create_compress(s.codec);
    Sink sink;
    opj_stream_t *stream = opj_stream_default_create(OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, OnWrite);
    opj_stream_set_skip_function(stream, OnSkip);
    opj_stream_set_seek_function(stream, OnSeek);
    const bool ok = opj_setup_encoder(codec, &parameters, image) &&
                    opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    EXPECT_TRUE(ok);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return sink.bytes;
}

const J2kCase kCases[] = {
    {"grey code stream", OPJ_CODEC_J2K, 1, 8, false, 8, false},
    {"grey 12-bit code stream", OPJ_CODEC_J2K, 1, 12, false, 8, false},
    {"grey 4-bit signed jp2", OPJ_CODEC_JP2, 1, 4, true, 8, false},
    {"grey alpha jp2", OPJ_CODEC_JP2, 2, 8, false, 8, true},
    {"rgb jp2", OPJ_CODEC_JP2, 3, 8, false, 24, false},
    {"rgb signed code stream", OPJ_CODEC_J2K, 3, 8, true, 24, false},
    {"rgba jp2", OPJ_CODEC_JP2, 4, 8, false, 24, true},
};

uint64_t ExpectedChecksum(const J2kCase &s) {
    CxImage expected;
    EXPECT_TRUE(expected.Create(kWidth, kHeight, 24));
    if (s.alpha)
        expected.AlphaCreate();
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const bool colour = s.components >= 3;
            const uint8_t r = Byte(s, x, y, 0);
            expected.SetPixelColor(x, kHeight - 1 - y,
                                   colour ? RGBQuad{Byte(s, x, y, 2), Byte(s, x, y, 1), r, 0}
                                          : RGBQuad{r, r, r, 0});
            if (s.alpha)
                expected.AlphaSet(x, kHeight - 1 - y, Byte(s, x, y, s.components - 1));
        }
    }
    return Checksum(expected);
}

TEST(Jpeg2000, DecodesCodeStreamsAndJp2Files) {
    for (const J2kCase &s : kCases) {
        SCOPED_TRACE(s.name);
        const std::vector<uint8_t> file = MakeJ2k(s);
        CxImage image;
        ASSERT_TRUE(image.Decode(file.data(), file.size(), FORMAT_JP2)) << image.GetLastError();
        EXPECT_EQ(image.GetType(), s.codec == OPJ_CODEC_J2K ? FORMAT_JPC : FORMAT_JP2);
        EXPECT_EQ(image.GetWidth(), kWidth);
        EXPECT_EQ(image.GetHeight(), kHeight);
        EXPECT_EQ(image.GetBpp(), s.bpp);
        EXPECT_EQ(image.AlphaIsValid(), s.alpha);
        EXPECT_EQ(Checksum(image), ExpectedChecksum(s));
    }
}

TEST(Jpeg2000, RefusesSubsampledComponents) {
    const std::vector<uint8_t> file = MakeJ2k(kCases[4], 2);
    CxImage image;
    KitError error;
    EXPECT_FALSE(imagekit::DecodeJpeg2000({file.data(), file.size()}, image, error));
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(error.code, KitCode::Unsupported);
    EXPECT_NE(error.message.find("subsampled"), std::string::npos) << error.message;
}

// A code stream declaring 16384 x 16384 RGB in one tile: the library would hold 3 GiB of
// samples, so the header is refused before decoding.
TEST(Jpeg2000, RefusesAHugeHeaderAboveTheBudget) {
    std::vector<uint8_t> file = MakeJ2k(kCases[5]);
    ASSERT_GE(file.size(), 32u);
    ASSERT_EQ(file[2], 0xFF);
    ASSERT_EQ(file[3], 0x51);                 // SIZ
    for (const size_t at : {8, 12, 24, 28}) { // picture and tile width and height
        const uint8_t size[4] = {0, 0, 0x40, 0};
        std::copy(size, size + 4, file.begin() + ptrdiff_t(at));
    }
    CxImage image;
    KitError error;
    EXPECT_FALSE(imagekit::DecodeJpeg2000({file.data(), file.size()}, image, error));
    EXPECT_EQ(error.code, KitCode::OverBudget);
    EXPECT_EQ(error.message.rfind(kittest::OverBudget("JPEG 2000"), 0), 0u) << error.message;
    EXPECT_FALSE(image.IsValid());
}

Reader J2kReader() {
    return [](imagekit::Bytes in, CxImage &image, KitError &error) {
        return imagekit::DecodeJpeg2000(in, image, error);
    };
}

TEST(Jpeg2000, RefusesDamagedFiles) {
    for (const J2kCase &s : {kCases[0], kCases[6]}) {
        SCOPED_TRACE(s.name);
        const std::vector<uint8_t> file = MakeJ2k(s);
        ExpectCutsRefused(file, CutLengths(file.size()), J2kReader());
        CheckFlips(file, J2kReader());
    }
    const std::vector<uint8_t> other{0xFF, 0x4F, 0xFF, 0x52, 0, 0};
    CxImage image;
    KitError error;
    EXPECT_FALSE(J2kReader()({other.data(), other.size()}, image, error));
    EXPECT_EQ(error.code, KitCode::Unrecognised) << error.message;
}

} // namespace
