// The image object itself: storage, palette, pixels, transparency and the alpha plane.
#include <algorithm>
#include <cmath>

#include "codecs.h"
#include "imagekit.h"

namespace imagekit {

// An inch is 0.0254 metres, so 96 dpi is 3779.53 pixels per metre and is stored as 3780.
int32_t PpmFromDpi(long dpi) {
    return int32_t(std::lround(double(dpi) / 0.0254));
}

// Zero and negative input count as no resolution and give 96. Adding 0.5 before the cast rounds to
// nearest, so 3780 comes back as 96, while 20 gives 1.008 and thus 1 dpi.
long DpiFromPpm(int32_t ppm) {
    const long dpi = ppm <= 0 ? 0 : long(double(ppm) * 0.0254 + 0.5);
    return dpi == 0 ? 96 : dpi; // 1 to 19 pixels per metre round to nothing
}

// Whether a resolution field of `ppm` pixels per metre states a resolution.
bool PpmKnown(int32_t ppm) {
    // This repeats the rounding in DpiFromPpm, so it is true exactly when that function returns a
    // converted value and not its fallback of 96. The two must change together.
    return ppm > 0 && double(ppm) * 0.0254 + 0.5 >= 1;
}

// On success error is left as it was; only a refusal writes to it.
bool ResolutionWritable(const CxImage &image, const char *format, KitError &error) {
    if (image.GetXDPI() <= kMaxDpi && image.GetYDPI() <= kMaxDpi)
        return true;
    error = {KitCode::Unsupported,
             std::string(format) + ": resolution above " + std::to_string(kMaxDpi) + " dpi"};
    return false;
}

// The buffer at out must hold GetEffWidth() bytes. A row outside the picture leaves it untouched.
void CopyRowClean(const CxImage &image, uint32_t row, uint8_t *out) {
    const uint8_t *in = image.GetBits(row);
    const uint32_t stride = image.GetEffWidth();
    if (in == nullptr)
        return;
    std::copy(in, in + stride, out);
    const uint64_t usedBits = uint64_t(image.GetWidth()) * image.GetBpp();
    const size_t usedBytes = size_t((usedBits + 7) / 8);
    // Pixels fill a byte from the high bit down. Ten pixels of 1 bit use two bytes, and the mask
    // 0xFF << 6 keeps the top two bits of the second. When the bits end on a byte boundary the
    // shift would be 8 and would wipe a whole byte of pixels, hence the test.
    if (usedBits % 8 != 0)
        out[usedBytes - 1] &= uint8_t(0xFF << (8 - usedBits % 8));
    std::fill(out + usedBytes, out + stride, uint8_t(0));
}

} // namespace imagekit

// Keeps the pixels per metre exactly as given, where SetXDPI and SetYDPI derive them from dpi:
// 3779 stays 3779 here but would become 3780 through them.
void ImageAccess::SetDibFields(CxImage &image, int32_t xppm, int32_t yppm, uint32_t important) {
    image.xppm_ = xppm;
    image.yppm_ = yppm;
    image.xdpi_ = imagekit::DpiFromPpm(xppm);
    image.ydpi_ = imagekit::DpiFromPpm(yppm);
    image.xdpiKnown_ = imagekit::PpmKnown(xppm);
    image.ydpiKnown_ = imagekit::PpmKnown(yppm);
    image.importantColours_ = important;
}

CxImage::CxImage(int format) : type_(format) {}

CxImage::CxImage(const std::string &path, int format, int frame) : type_(format) {
    Load(path, format, frame);
}

// The old picture goes first, so any failure leaves an empty image with the reason in error_.
bool CxImage::Create(uint32_t width, uint32_t height, unsigned bpp) {
    Destroy();
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) {
        error_ = {KitCode::BadArgument,
                  "Create: unsupported bits per pixel " + std::to_string(bpp)};
        return false;
    }
    if (width == 0 || height == 0) {
        error_ = {KitCode::BadArgument, "Create: empty picture"};
        return false;
    }
    if (uint64_t(width) * height > kMaxPixels) {
        error_ = {KitCode::TooLarge, "Create: picture too large"};
        return false;
    }
    // Below kMaxPixels none of this overflows 64 bits; size_t may still be 32 bits wide.
    const uint64_t stride = (uint64_t(width) * bpp + 31) / 32 * 4;
    // The stride is rounded up to a multiple of four bytes: 3 pixels of 24 bits are 72 bits, which
    // take 12 bytes.
    const uint64_t total = stride * height;
    if (total > SIZE_MAX) {
        error_ = {KitCode::TooLarge, "Create: picture too large"};
        return false;
    }
    try {
        bits_.assign(size_t(total), 0);
        if (bpp < 24) {
            const unsigned colours = 1u << bpp;
            palette_.resize(colours);
            for (unsigned i = 0; i < colours; ++i) {
                // The default palette is an even grey ramp from black to white: 0 and 255 for 1
                // bit, steps of 17 for 4 bits, and the index itself for 8 bits.
                const auto grey = uint8_t(i * 255 / (colours - 1));
                palette_[i] = RGBQuad{grey, grey, grey, 0};
            }
        }
    } catch (const std::bad_alloc &) {
        // The pixels may already be allocated when the palette fails, and IsValid looks only at
        // them. Destroy leaves error_ alone, so the order of these two lines is free.
        Destroy();
        error_ = {KitCode::OutOfMemory, "Create: out of memory"};
        return false;
    }
    // The dimensions are set only once the storage exists, so a row that passes the height test in
    // GetBits has memory behind it.
    width_ = width;
    height_ = height;
    bpp_ = bpp;
    stride_ = uint32_t(stride);
    error_ = {};
    return true;
}

// Resets all but type_ and error_. Swapping with an empty vector releases the memory, which
// clear() need not do.
void CxImage::Destroy() {
    width_ = height_ = stride_ = 0;
    bpp_ = 0;
    std::vector<uint8_t>().swap(bits_);
    palette_.clear();
    std::vector<uint8_t>().swap(alpha_);
    xdpi_ = ydpi_ = 96;
    xdpiKnown_ = ydpiKnown_ = false;
    xppm_ = yppm_ = imagekit::PpmFromDpi(96);
    importantColours_ = 0;
    transIndex_ = -1;
    transColor_ = RGBQuad{255, 255, 255, 0};
    frames_ = 1;
}

bool CxImage::IsValid() const {
    return !bits_.empty();
}
// The pointer leads into the stored message, so it holds only until error_ next changes or the
// image goes away.
const char *CxImage::GetLastError() const {
    return error_.message.c_str();
}
const KitError &CxImage::LastError() const {
    return error_;
}
void CxImage::SetLastError(const KitError &error) {
    error_ = error;
}
int CxImage::GetType() const {
    return type_;
}
unsigned CxImage::GetBpp() const {
    return bpp_;
}
uint32_t CxImage::GetWidth() const {
    return width_;
}
uint32_t CxImage::GetHeight() const {
    return height_;
}
uint32_t CxImage::GetEffWidth() const {
    return stride_;
}
long CxImage::GetXDPI() const {
    return xdpi_;
}
long CxImage::GetYDPI() const {
    return ydpi_;
}

// Zero or less means unknown: the image then reports 96 but HasResolution does not count this
// axis.
void CxImage::SetXDPI(long dpi) {
    xdpi_ = dpi > 0 ? dpi : 96;
    xdpiKnown_ = dpi > 0;
    xppm_ = imagekit::PpmFromDpi(xdpi_);
}

void CxImage::SetYDPI(long dpi) {
    ydpi_ = dpi > 0 ? dpi : 96;
    ydpiKnown_ = dpi > 0;
    yppm_ = imagekit::PpmFromDpi(ydpi_);
}

bool CxImage::HasResolution() const {
    return xdpiKnown_ || ydpiKnown_;
}

// An unknown axis is passed as 0 so that it stays unknown here, and does not turn into a stated
// 96.
void CxImage::CopyResolution(const CxImage &source) {
    SetXDPI(source.xdpiKnown_ ? source.xdpi_ : 0);
    SetYDPI(source.ydpiKnown_ ? source.ydpi_ : 0);
}

int CxImage::GetNumFrames() const {
    return frames_;
}

// Row 0 is the bottom of the picture. The pointer is null past the last row and for an empty
// image, and goes stale once the pixels are replaced, as by Create, Copy or AlphaStrip.
uint8_t *CxImage::GetBits(uint32_t row) {
    return row < height_ ? bits_.data() + size_t(row) * stride_ : nullptr;
}

const uint8_t *CxImage::GetBits(uint32_t row) const {
    return row < height_ ? bits_.data() + size_t(row) * stride_ : nullptr;
}

unsigned CxImage::GetNumColors() const {
    return unsigned(palette_.size());
}

RGBQuad CxImage::GetPaletteColor(unsigned index) const {
    return index < palette_.size() ? palette_[index] : RGBQuad{};
}

void CxImage::SetPaletteColor(unsigned index, RGBQuad colour) {
    if (index < palette_.size())
        palette_[index] = colour;
}

// The palette keeps its size: a 16-colour picture takes the first 16 of 20 entries, and given 4 it
// keeps its own entries 4 to 15.
void CxImage::SetPalette(const std::vector<RGBQuad> &palette) {
    const size_t n = std::min(palette.size(), palette_.size());
    std::copy(palette.begin(), palette.begin() + ptrdiff_t(n), palette_.begin());
}

// A result of 0 can also mean a position outside the picture or a 24-bit picture.
uint8_t CxImage::GetPixelIndex(uint32_t x, uint32_t y) const {
    if (x >= width_ || y >= height_ || bpp_ == 24)
        return 0;
    const uint8_t *row = GetBits(y);
    switch (bpp_) {
    case 1:
        // For x = 10 this reads byte 1 and shifts by 5, as the leftmost pixel is the high bit.
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
    default:
        return row[x];
    }
}

void CxImage::SetPixelIndex(uint32_t x, uint32_t y, uint8_t index) {
    if (x >= width_ || y >= height_ || bpp_ == 24)
        return;
    uint8_t *row = GetBits(y);
    switch (bpp_) {
    case 1: {
        const auto mask = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = (index & 1) ? uint8_t(row[x >> 3] | mask) : uint8_t(row[x >> 3] & ~mask);
        break;
    }
    case 4: {
        const int shift = (x & 1) ? 0 : 4;
        // Clears one half of the byte and fills it, leaving the neighbour alone: index 3 at an odd
        // x turns 0xAB into 0xA3.
        row[x >> 1] = uint8_t((row[x >> 1] & ~(0x0F << shift)) | ((index & 0x0F) << shift));
        break;
    }
    default:
        row[x] = index;
    }
}

RGBQuad CxImage::GetPixelColor(uint32_t x, uint32_t y) const {
    if (x >= width_ || y >= height_)
        return RGBQuad{};
    if (bpp_ == 24) {
        const uint8_t *p = GetBits(y) + size_t(x) * 3;
        return RGBQuad{p[0], p[1], p[2], 0};
    }
    return GetPaletteColor(GetPixelIndex(x, y));
}

// Palette pictures are left unchanged, since no entry is searched for the colour; they are written
// with SetPixelIndex.
void CxImage::SetPixelColor(uint32_t x, uint32_t y, RGBQuad colour) {
    if (x >= width_ || y >= height_ || bpp_ != 24)
        return;
    uint8_t *p = GetBits(y) + size_t(x) * 3;
    p[0] = colour.blue;
    p[1] = colour.green;
    p[2] = colour.red;
}

long CxImage::GetTransIndex() const {
    return transIndex_;
}

// An index outside the palette becomes -1, meaning none. A 24-bit picture has no palette, so it
// always ends up with -1.
void CxImage::SetTransIndex(long index) {
    transIndex_ = index >= 0 && size_t(index) < palette_.size() ? index : -1;
}

RGBQuad CxImage::GetTransColor() const {
    return transColor_;
}
void CxImage::SetTransColor(RGBQuad colour) {
    transColor_ = colour;
}

bool CxImage::AlphaIsValid() const {
    return !alpha_.empty();
}

// The plane starts fully opaque and replaces an earlier one. It has one byte a pixel and no row
// padding, so it is indexed by width_, not stride_.
void CxImage::AlphaCreate() {
    if (IsValid())
        alpha_.assign(size_t(width_) * height_, 255);
}

void CxImage::AlphaDelete() {
    std::vector<uint8_t>().swap(alpha_);
}

uint8_t CxImage::AlphaGet(uint32_t x, uint32_t y) const {
    if (alpha_.empty() || x >= width_ || y >= height_)
        return 255;
    return alpha_[size_t(y) * width_ + x];
}

void CxImage::AlphaSet(uint32_t x, uint32_t y, uint8_t value) {
    if (!alpha_.empty() && x < width_ && y < height_)
        alpha_[size_t(y) * width_ + x] = value;
}

void CxImage::AlphaStrip() {
    if (alpha_.empty())
        return;
    // Blending an opaque picture would change nothing, so it keeps its depth and palette.
    if (std::all_of(alpha_.begin(), alpha_.end(), [](uint8_t a) { return a == 255; })) {
        AlphaDelete();
        return;
    }
    // A blend makes colours the palette may lack, so the picture becomes 24 bits.
    CxImage blended;
    if (!blended.Create(width_, height_, 24)) {
        error_ = blended.error_;
        return;
    }
    const auto mix = [](uint8_t c, uint8_t t, uint8_t a) {
        // The 127 rounds to nearest. Alpha 255 gives c and alpha 0 gives t exactly; c = 200 over t
        // = 255 at alpha 128 gives 58112 / 255 = 227.
        return uint8_t((c * a + t * (255 - a) + 127) / 255);
    };
    for (uint32_t y = 0; y < height_; ++y) {
        for (uint32_t x = 0; x < width_; ++x) {
            const RGBQuad c = GetPixelColor(x, y);
            const uint8_t a = AlphaGet(x, y);
            blended.SetPixelColor(x, y,
                                  RGBQuad{mix(c.blue, transColor_.blue, a),
                                          mix(c.green, transColor_.green, a),
                                          mix(c.red, transColor_.red, a), 0});
        }
    }
    // The members change only now because the loop above read pixels through the old depth, stride
    // and palette. Size and resolution stay as they are.
    bits_.swap(blended.bits_);
    palette_.clear();
    bpp_ = 24;
    stride_ = blended.stride_;
    transIndex_ = -1;
    AlphaDelete();
}

// Without pixels the copy has the same size and palette but zeroed bits, so it is still a valid
// image.
bool CxImage::Copy(const CxImage &source, bool pixels, bool selection, bool alpha) {
    (void)selection; // the kit keeps no selection
    if (&source == this)
        return true;
    if (!source.IsValid()) {
        Destroy();
        error_ = {KitCode::BadArgument, "Copy: the source image is empty"};
        return false;
    }
    try {
        bits_ = pixels ? source.bits_ : std::vector<uint8_t>(source.bits_.size(), 0);
        palette_ = source.palette_;
        alpha_ = alpha ? source.alpha_ : std::vector<uint8_t>();
    } catch (const std::bad_alloc &) {
        // A failure part way could leave the source's pixels beside the old dimensions, so
        // everything is dropped.
        Destroy();
        error_ = {KitCode::OutOfMemory, "Copy: out of memory"};
        return false;
    }
    type_ = source.type_;
    width_ = source.width_;
    height_ = source.height_;
    bpp_ = source.bpp_;
    stride_ = source.stride_;
    xdpi_ = source.xdpi_;
    ydpi_ = source.ydpi_;
    xdpiKnown_ = source.xdpiKnown_;
    ydpiKnown_ = source.ydpiKnown_;
    xppm_ = source.xppm_;
    yppm_ = source.yppm_;
    importantColours_ = source.importantColours_;
    transIndex_ = source.transIndex_;
    transColor_ = source.transColor_;
    frames_ = source.frames_;
    error_ = {};
    return true;
}
