// Metafiles are recognised and refused with their own text; other content is not a metafile.
#include <gtest/gtest.h>

#include "codecs.h"
#include "imagekit.h"

namespace {

// Builds minimal metafile headers in memory and feeds them, with near misses, to the WMF decoder,
// which must fail on each one. Since success never occurs, the error code and message are what
// tell a recognised metafile from foreign content. The second test takes the same refusal through
// CxImage::Decode and GetLastError.
const char kUnsupported[] = "WMF and EMF files are not supported on this platform";

std::vector<uint8_t> Placeable() {
    std::vector<uint8_t> f(40, 0);
    f[0] = 0xD7, f[1] = 0xCD, f[2] = 0xC6, f[3] = 0x9A;
    return f;
}

std::vector<uint8_t> Standard(uint16_t type, uint16_t version) {
    std::vector<uint8_t> f(18, 0);
    // Fields are little-endian and only the low byte of type is stored, so type must stay below
    // 256.
    f[0] = uint8_t(type);
    // The header size counts 16-bit words: 9 words are the 18 bytes allocated.
    f[2] = 9;
    f[4] = uint8_t(version), f[5] = uint8_t(version >> 8);
    return f;
}

std::vector<uint8_t> Enhanced(const char *signature) {
    std::vector<uint8_t> f(88, 0);
    f[0] = 1;
    f[4] = 88;
    // Copies exactly four characters without the terminator, so signature must hold at least four.
    std::copy(signature, signature + 4, f.begin() + 40);
    return f;
}

struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    bool metafile;
};

TEST(Wmf, RecognisesMetafilesAndRefusesEverything) {
    const Case cases[] = {
        {"placeable", Placeable(), true},
        {"memory wmf", Standard(1, 0x0300), true},
        {"disk wmf", Standard(2, 0x0100), true},
        {"emf", Enhanced(" EMF"), true},
        {"emf without signature", Enhanced("XEMF"), false},
        {"wmf of unknown version", Standard(1, 0x0200), false},
        {"placeable cut short", {0xD7, 0xCD, 0xC6, 0x9A}, false},
        {"empty", {}, false},
        {"text", {'h', 'e', 'l', 'l', 'o'}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CxImage image;
        KitError error;
        EXPECT_FALSE(imagekit::DecodeWmf({c.bytes.data(), c.bytes.size()}, image, error));
        EXPECT_FALSE(image.IsValid());
        // "XEMF" differs from " EMF" in one byte, yet must move the code from Unsupported to
        // Unrecognised.
        EXPECT_EQ(error.code, c.metafile ? KitCode::Unsupported : KitCode::Unrecognised);
        if (c.metafile)
            EXPECT_EQ(error.message, kUnsupported);
        else
            EXPECT_FALSE(error.message.empty() || error.message == kUnsupported) << error.message;
    }
}

TEST(Wmf, NamedFormatReportsTheMetafileText) {
    const std::vector<uint8_t> emf = Enhanced(" EMF");
    CxImage image;
    EXPECT_FALSE(image.Decode(emf.data(), emf.size(), FORMAT_WMF));
    EXPECT_STREQ(image.GetLastError(), kUnsupported);
}

} // namespace
