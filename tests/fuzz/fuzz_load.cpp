// Fuzzes the image kit's readers as loading uses them. The first byte chooses the format
// number (its low four bits: 0 detects by content, 1 to 15 name a reader first) and the page
// (bits 4 and 5: page 0 to 3 of a multi-page file); the rest is the file. A page that loads
// then goes the way the rulox command takes it: reduced to one bit and copied into a packed
// DIB, which must read back as the same page.
#include "fuzz_check.h"
#include "imagekit.h"
#include "kit_budget.h"
#include "same_page.h"

namespace {

// Larger pages are only loaded: copying them on every run would slow the fuzzer down.
constexpr uint64_t kMaxCheckedPixels = uint64_t(1) << 20;

void CheckLoaded(const CxImage &image) {
    FUZZ_CHECK(image.IsValid());
    FUZZ_CHECK(!image.LastError().Failed() && *image.GetLastError() == '\0');
    const unsigned bpp = image.GetBpp();
    FUZZ_CHECK(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24);
    FUZZ_CHECK(image.GetNumColors() == (bpp == 24 ? 0u : 1u << bpp));
    FUZZ_CHECK(image.GetWidth() > 0 && image.GetHeight() > 0);
    const uint64_t pixels = uint64_t(image.GetWidth()) * image.GetHeight();
    FUZZ_CHECK(pixels <= kMaxPixels);
    FUZZ_CHECK(image.GetEffWidth() == (uint64_t(image.GetWidth()) * bpp + 31) / 32 * 4);
    FUZZ_CHECK(image.GetXDPI() > 0 && image.GetYDPI() > 0);
    FUZZ_CHECK(image.GetNumFrames() >= 1);
    if (pixels > kMaxCheckedPixels)
        return;

    CxImage mono;
    FUZZ_CHECK(mono.Copy(image));
    if (image.GetBpp() != 1)
        FUZZ_CHECK(mono.DecreaseBpp(1, false));
    FUZZ_CHECK(mono.GetBpp() == 1 && mono.GetWidth() == image.GetWidth() &&
               mono.GetHeight() == image.GetHeight());
    HGLOBAL block = mono.CopyToHandle();
    FUZZ_CHECK(block != nullptr);
    FUZZ_CHECK(GlobalFlags(block) == 0);
    CxImage back;
    FUZZ_CHECK(back.CreateFromHANDLE(block));
    FUZZ_CHECK(SamePage(mono, back));
    FUZZ_CHECK(GlobalFree(block) == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    UseFuzzBudget();
    if (size == 0)
        return 0;
    const int format = data[0] & 15;
    const int frame = (data[0] >> 4) & 3;
    CxImage image;
    if (image.Decode(data + 1, size - 1, format, frame)) {
        CheckLoaded(image);
    } else {
        FUZZ_CHECK(!image.IsValid());
        FUZZ_CHECK(image.LastError().Failed() && *image.GetLastError() != '\0');
    }
    return 0;
}
