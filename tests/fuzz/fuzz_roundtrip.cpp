// Fuzzes the round trip of a file's pages through the writers. The first byte chooses the
// format number (its low four bits, as fuzz_load takes them); the rest is the file. Its first
// pages are read, made engine pages and written as one multi-page TIFF, which must read back
// page by page showing the same pixels at the same resolution; each page as read must also come
// back from PNG showing the same colours and alpha.
#include <algorithm>

#include "codecs.h"
#include "fuzz_check.h"
#include "imagekit.h"
#include "kit_budget.h"

namespace {

constexpr int kMaxPages = 4;
constexpr uint64_t kMaxCheckedPixels = uint64_t(1) << 20;

// Whether two pictures show the same: size, and every pixel's colour and alpha. A palette
// entry's fourth byte is not shown (a BMP file may hold anything there).
bool SameShown(const CxImage &a, const CxImage &b) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
        return false;
    for (uint32_t y = 0; y < a.GetHeight(); ++y)
        for (uint32_t x = 0; x < a.GetWidth(); ++x) {
            const RGBQuad p = a.GetPixelColor(x, y), q = b.GetPixelColor(x, y);
            if (p.red != q.red || p.green != q.green || p.blue != q.blue ||
                a.AlphaGet(x, y) != b.AlphaGet(x, y))
                return false;
        }
    return true;
}

// The page back from PNG shows what it showed.
void CheckPng(const CxImage &page) {
    std::vector<uint8_t> png;
    FUZZ_CHECK(page.Encode(png, FORMAT_PNG));
    CxImage back;
    FUZZ_CHECK(back.Decode(png.data(), png.size(), FORMAT_PNG));
    FUZZ_CHECK(SameShown(page, back));
    FUZZ_CHECK(back.GetXDPI() == page.GetXDPI() && back.GetYDPI() == page.GetYDPI());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    UseFuzzBudget();
    if (size == 0)
        return 0;
    const int format = data[0] & 15;
    std::vector<CxImage> pages(1);
    if (!pages[0].Decode(data + 1, size - 1, format, 0))
        return 0;
    const int count = std::min(pages[0].GetNumFrames(), kMaxPages);
    for (int i = 1; i < count; ++i) {
        CxImage page;
        if (!page.Decode(data + 1, size - 1, format, i))
            break;
        pages.push_back(std::move(page));
    }
    std::vector<const CxImage *> written;
    std::vector<CxImage> engine(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        if (uint64_t(pages[i].GetWidth()) * pages[i].GetHeight() > kMaxCheckedPixels ||
            pages[i].GetXDPI() > imagekit::kMaxDpi || pages[i].GetYDPI() > imagekit::kMaxDpi)
            return 0;
        CheckPng(pages[i]);
        FUZZ_CHECK(engine[i].Copy(pages[i]));
        FUZZ_CHECK(MakeEnginePage(engine[i]));
        written.push_back(&engine[i]);
    }
    std::vector<uint8_t> tiff;
    KitError error;
    FUZZ_CHECK(imagekit::EncodeTiff(written, tiff, error));
    imagekit::TiffPages back;
    FUZZ_CHECK(back.Open({tiff.data(), tiff.size()}, error));
    FUZZ_CHECK(back.Count() == int(written.size()));
    for (size_t i = 0; i < written.size(); ++i) {
        CxImage page;
        FUZZ_CHECK(back.Read(int(i), page, error));
        FUZZ_CHECK(page.GetBpp() == 1);
        FUZZ_CHECK(SameShown(engine[i], page));
        FUZZ_CHECK(page.GetXDPI() == engine[i].GetXDPI() && page.GetYDPI() == engine[i].GetYDPI());
    }
    return 0;
}
