// Packed DIBs: the header, colour table and rows that BMP files, icons and global memory blocks
// carry, read and written here for all of them, and the blocks that pages go to and come from
// the engine in.
#include <algorithm>
#include <cstring>

#include "codecs.h"
#include "cursor.h"
#include "imagekit.h"

namespace imagekit {
namespace {

// Turns packed DIBs into CxImage pictures and pictures back into packed DIBs. DecodeDib has
// ReadHeader collect the fields, rejects combinations it cannot read, checks table and rows
// against the bytes given, and only then asks for the budget and creates the image. Run-length
// data goes through DecodeRle twice, first as a check and then to set pixels; other rows are
// copied or converted channel by channel. In the other direction DibBytes gives the size a caller
// must provide and WriteDib fills it. CopyToHandle and CreateFromHANDLE put these steps between
// locking and unlocking a block.
enum Compression : uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitfields = 3, // in an OS/2 2.x header: Huffman 1D
    kJpeg = 4,      // in an OS/2 2.x header: RLE24
    kPng = 5,
};

// The OS/2 2.x header: the 40-byte fields, then 24 bytes of its own.
constexpr uint32_t kOs2HeaderSize = 64;

// One channel of a 16- or 32-bit pixel, described by its mask.
struct Channel {
    uint32_t mask = 0;
    unsigned shift = 0;
    uint32_t max = 0; // largest value after the shift

    // Derives shift and max from a mask: 0x03E0 gives shift 5 and max 31. A zero mask is accepted
    // as an absent channel and must return before the loop, which would find no set bit to stop
    // at.
    bool Set(uint32_t m) {
        mask = m;
        shift = 0;
        max = 0;
        if (m == 0)
            return true;
        while (((m >> shift) & 1) == 0)
            ++shift;
        max = m >> shift;
        // A contiguous run shifted down is one less than a power of two, so it shares no bit with
        // its successor: 31 & 32 is 0, but 5 & 6 is 4 and is refused. A full 32-bit mask wraps to
        // 0 and passes.
        return (max & (max + 1)) == 0; // the bits must be contiguous
    }
    // The channel scaled to 0..255, rounded to the nearest level.
    uint8_t Get(uint32_t v) const {
        // Adding half of max rounds to nearest: 16 in a 5-bit channel gives (4080 + 15) / 31 =
        // 132. The product needs 64 bits because a wide mask times 255 exceeds 32. An absent
        // channel reads as 0, which also avoids dividing by zero.
        return max == 0 ? 0 : uint8_t((uint64_t((v & mask) >> shift) * 255 + max / 2) / max);
    }
};

// The sizes are 64-bit so that a height of -2^31 can be negated and 16-bit unsigned and 32-bit
// signed fields share one type. A negative height means the rows are stored top first.
struct Header {
    uint32_t size = 0;
    int64_t width = 0;
    int64_t height = 0;
    unsigned bpp = 0;
    uint32_t compression = kRgb;
    int32_t xppm = 0;
    int32_t yppm = 0;
    uint32_t coloursUsed = 0;
    uint32_t important = 0;
    bool core = false;
    Channel red, green, blue, alpha;
    bool hasAlphaMask = false;
    size_t tableOffset = 0; // where the colour table starts
};

// Chooses the layout by the size field and checks only the header's own consistency; compression,
// depth and picture size are left for DecodeDib to judge. The error text carries no format name,
// since callers put their own in front.
bool ReadHeader(Bytes dib, Header &h, KitError &error) {
    Cursor c(dib);
    h.size = c.Le32();
    if (!c.Ok()) {
        error = {KitCode::Damaged, "header missing"};
        return false;
    }
    // The short header has unsigned 16-bit sizes, so it cannot be top-down, and no compression or
    // resolution fields, which keep their defaults.
    if (h.size == 12) {
        h.core = true;
        h.width = c.Le16();
        h.height = c.Le16();
        const unsigned planes = c.Le16();
        h.bpp = c.Le16();
        h.tableOffset = 12;
        if (c.Ok() && planes == 1)
            return true;
        error = {KitCode::Damaged, !c.Ok() ? "header cut short" : "planes must be 1"};
        return false;
    }
    if (h.size != 40 && h.size != 52 && h.size != 56 && h.size != kOs2HeaderSize && h.size != 108 &&
        h.size != 124) {
        error = {KitCode::Unsupported, "unsupported header size " + std::to_string(h.size)};
        return false;
    }
    // Once this holds, the fixed fields below cannot run out of bytes, so the cursor is not asked
    // again until the masks, which may lie beyond a 40-byte header.
    if (dib.size < h.size) {
        error = {KitCode::Damaged, "header cut short"};
        return false;
    }
    // The casts through int32_t keep the sign, which carries the row order in the height.
    h.width = int32_t(c.Le32());
    h.height = int32_t(c.Le32());
    const unsigned planes = c.Le16();
    h.bpp = c.Le16();
    h.compression = c.Le32();
    c.Skip(4); // size of the rows
    h.xppm = int32_t(c.Le32());
    h.yppm = int32_t(c.Le32());
    h.coloursUsed = c.Le32();
    h.important = c.Le32();
    h.tableOffset = h.size;
    if (planes != 1) {
        error = {KitCode::Damaged, "planes must be 1"};
        return false;
    }
    if (h.compression != kBitfields || h.size == kOs2HeaderSize)
        return true;
    // The masks follow a 40-byte header and lie inside the longer ones.
    if (h.size == 40)
        h.tableOffset = 52;
    // The cursor stands at offset 40 here for each header size, so the same reads serve masks
    // inside the header and masks after it. Three masks of 4 bytes after a 40-byte header move the
    // table to 52.
    const uint32_t red = c.Le32();
    const uint32_t green = c.Le32();
    const uint32_t blue = c.Le32();
    // A 52-byte header ends after blue, and after a 40-byte header's three masks the colour table
    // begins, so a fourth read there would take other data for a mask.
    const uint32_t alpha = h.size >= 56 ? c.Le32() : 0;
    if (!c.Ok()) {
        error = {KitCode::Damaged, "colour masks missing"};
        return false;
    }
    if (!h.red.Set(red) || !h.green.Set(green) || !h.blue.Set(blue)) {
        error = {KitCode::Damaged, "colour masks not contiguous"};
        return false;
    }
    if (!h.alpha.Set(alpha)) {
        error = {KitCode::Damaged, "alpha mask not contiguous"};
        return false;
    }
    h.hasAlphaMask = h.alpha.mask != 0;
    return true;
}

// Reads RLE8 or RLE4 codes into `image`, or with no image only checks that they are whole;
// they must end with their end-of-picture mark.
bool DecodeRle(Cursor c, bool four, uint32_t width, uint32_t height, CxImage *image,
               KitError &error) {
    // Position in storage order: row 0 is the bottom one, so moving to the next line goes up. The
    // cursor is passed by value, which lets the caller start both walks from the same place.
    uint32_t x = 0;
    uint32_t y = 0;
    // Pixels outside the picture are dropped, but x still advances, so the checking walk and the
    // drawing walk follow the same path through the codes.
    const auto put = [&](uint8_t index) {
        if (image != nullptr && x < width && y < height)
            image->SetPixelIndex(x, y, index);
        ++x;
    };
    for (;;) {
        const uint8_t count = c.U8();
        const uint8_t value = c.U8();
        if (!c.Ok())
            break;
        // In the 4-bit form the run alternates the two halves of the byte, high half first: value
        // 0x5A with count 3 gives 5, A, 5.
        if (count > 0) {
            for (unsigned k = 0; k < count; ++k)
                put(four ? uint8_t(k % 2 ? value & 0x0F : value >> 4) : value);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of picture
            return true;
        } else if (value == 2) { // move right and up
            x += c.U8();
            y += c.U8();
        } else { // literal run, padded to an even number of bytes
            // A 4-bit literal run of 5 pixels takes 3 bytes, and the odd length means one pad byte
            // is skipped after it.
            const size_t bytes = four ? (value + 1u) / 2 : value;
            const uint8_t *p = c.Take(bytes);
            c.Skip(bytes & 1);
            if (p == nullptr)
                break;
            for (unsigned k = 0; k < value; ++k)
                put(four ? uint8_t(k % 2 ? p[k / 2] & 0x0F : p[k / 2] >> 4) : p[k]);
        }
        // y may equal height, because an end-of-line code can follow the top row before the
        // end-of-picture code. Beyond that the stream is damaged, and stopping here bounds how far
        // it is followed.
        if (y > height) {
            error = {KitCode::Damaged, "compressed data runs past the picture"};
            return false;
        }
    }
    error = {KitCode::Damaged, "compressed data ends early"};
    return false;
}

constexpr uint32_t kInfoHeaderSize = 40;

// Writes byte by byte, low byte first, so the result does not depend on the machine's byte order
// or on the alignment of p.
void PutField32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

} // namespace

// A failure before Create leaves the image as the caller passed it, and `end` is set only once the
// picture has been created. Callers that promise an empty image must therefore clear it
// themselves.
bool DecodeDib(Bytes dib, size_t bitsOffset, bool icon, CxImage &image, size_t &end,
               KitError &error) {
    Header h;
    if (!ReadHeader(dib, h, error))
        return false;
    // Tested before the bit depth, so that a header of this kind with a depth of 0 is reported as
    // an embedded picture rather than as a bad depth.
    if (h.compression == kJpeg || h.compression == kPng) {
        error = {KitCode::Unsupported,
                 std::string(h.size == kOs2HeaderSize ? "OS/2 run-length coded 24-bit pictures"
                             : h.compression == kJpeg ? "embedded JPEG pictures"
                                                      : "embedded PNG pictures") +
                     " are not supported"};
        return false;
    }
    if (h.compression == kBitfields && h.size == kOs2HeaderSize) {
        error = {KitCode::Unsupported, "OS/2 Huffman coded pictures are not supported"};
        return false;
    }
    if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32) {
        error = {KitCode::Unsupported, "unsupported bits per pixel " + std::to_string(h.bpp)};
        return false;
    }
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    // Each coding is tied to its depth: RLE8 to 8 bits, RLE4 to 4, and masks to 16 or 32. The
    // later row code relies on these pairs.
    if (!(h.compression == kRgb || (h.compression == kRle8 && h.bpp == 8) ||
          (h.compression == kRle4 && h.bpp == 4) ||
          (h.compression == kBitfields && (h.bpp == 16 || h.bpp == 32)))) {
        error = {KitCode::Unsupported, "unsupported compression " + std::to_string(h.compression)};
        return false;
    }
    if (h.width <= 0 || h.height == 0) {
        error = {KitCode::Damaged, "bad size"};
        return false;
    }
    const bool topDown = h.height < 0;
    int64_t rows = topDown ? -h.height : h.height;
    if (icon) {
        if (topDown || rows % 2 != 0) {
            error = {KitCode::Damaged, "bad icon height"};
            return false;
        }
        // A 32 by 32 icon states a height of 64; only the 32 image rows are read, and the mask
        // starts at `end`.
        rows /= 2;
    }
    if (topDown && rle) {
        error = {KitCode::Damaged, "compressed pictures cannot be top-down"};
        return false;
    }
    const auto width = uint32_t(h.width);
    const auto height = uint32_t(rows);
    if (uint64_t(width) * height > kMaxPixels) {
        error = {KitCode::TooLarge, "picture too large"};
        return false;
    }

    // Colour table: 2, 16 or 256 entries below 16 bits, or as many as the header names. Above
    // 8 bits the table only suggests colours and the pixels do not use it, whatever its length.
    const uint64_t maxColours = h.bpp <= 8 ? 1u << h.bpp : 0;
    // A count of 0 stands for the full table, 16 entries at 4 bits, and for no table above 8 bits.
    // The 64-bit type keeps the table size below from wrapping for a huge stated count.
    uint64_t colours = h.coloursUsed != 0 ? h.coloursUsed : maxColours;
    if (h.bpp <= 8 && colours > maxColours) {
        error = {KitCode::Damaged, "too many colours"};
        return false;
    }
    const unsigned entrySize = h.core ? 3 : 4;
    const uint64_t tableEnd = h.tableOffset + colours * entrySize;
    if (tableEnd > dib.size) {
        error = {KitCode::Damaged, "colour table cut short"};
        return false;
    }
    Cursor c(dib, h.tableOffset);
    // A caller's offset may leave a gap after the table, but it may not point into the header or
    // past the data.
    const uint64_t start = bitsOffset == kAfterColours ? tableEnd : bitsOffset;
    if (start < h.tableOffset || start > dib.size) {
        error = {KitCode::Damaged, "bad offset of the rows"};
        return false;
    }
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
    // 16 bytes.
    const uint64_t srcStride = (uint64_t(width) * h.bpp + 31) / 32 * 4;
    if (!rle && start + srcStride * height > dib.size) {
        error = {KitCode::Damaged, "pixel data cut short"};
        return false;
    }
    // Compressed data is walked once before the picture is made, so a cut or endless stream
    // costs no memory.
    const Cursor bits(dib, size_t(start));
    if (rle && !DecodeRle(bits, h.compression == kRle4, width, height, nullptr, error))
        return false;
    const bool alpha = h.hasAlphaMask || icon;
    // The need is counted at the depth the image will have, not the file's: 16- and 32-bit pixels
    // are kept as 24. An icon is charged for an alpha plane even if it turns out to have none.
    if (!WithinBudget(PictureBytes(width, height, h.bpp > 8 ? 24 : h.bpp, alpha), error))
        return false;

    const bool deep = h.bpp > 8;
    if (!image.Create(width, height, deep ? 24 : h.bpp)) {
        error = image.LastError();
        return false;
    }
    // The table was checked to lie inside the data, so Take cannot return null here. Entries are
    // blue, green, red, and the short header's have no fourth byte.
    for (unsigned i = 0; i < colours && !deep; ++i) {
        const uint8_t *e = c.Take(entrySize);
        image.SetPaletteColor(i, RGBQuad{e[0], e[1], e[2], uint8_t(h.core ? 0 : e[3])});
    }
    if (!h.core)
        ImageAccess::SetDibFields(image, h.xppm, h.yppm, h.important);

    if (rle) {
        // The walk does not report where it stopped, so compressed rows count as reaching to the
        // end of the data.
        end = dib.size;
        if (DecodeRle(bits, h.compression == kRle4, width, height, &image, error))
            return true;
        image.Destroy();
        return false;
    }
    end = size_t(start + srcStride * height);

    // Without masks, 16-bit pixels are 5-5-5 with the top bit unused. Set here so that the loop
    // below treats them like pixels with stated masks.
    if (h.compression == kRgb && h.bpp == 16) {
        h.red.Set(0x7C00);
        h.green.Set(0x03E0);
        h.blue.Set(0x001F);
    } else if (h.compression == kRgb && h.bpp == 32) {
        h.red.Set(0x00FF0000);
        h.green.Set(0x0000FF00);
        h.blue.Set(0x000000FF);
        // The fourth byte is alpha in an icon only; a plain 32-bit bitmap leaves it undefined.
        if (icon) {
            h.alpha.Set(0xFF000000);
            h.hasAlphaMask = true;
        }
    }
    bool anyAlpha = false;
    if (h.hasAlphaMask)
        image.AlphaCreate();
    // The cursor is still at the colour table, or just past the entries read, and there may be a
    // gap before the rows.
    c.Seek(size_t(start));
    for (uint32_t r = 0; r < height; ++r) {
        const uint8_t *src = c.Take(size_t(srcStride));
        // Storage starts at the bottom, so the first row of a top-down picture of 4 rows goes to
        // row 3.
        const uint32_t y = topDown ? height - 1 - r : r;
        // The file's padding equals the image's, so whole rows are copied, pad bits included;
        // CopyRowClean clears those when the picture is written.
        if (!deep || h.bpp == 24) {
            // Same row layout as the image's own storage.
            std::copy(src, src + srcStride, image.GetBits(y));
            continue;
        }
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = h.bpp == 16 ? Le16(src + size_t(x) * 2) : Le32(src + size_t(x) * 4);
            image.SetPixelColor(x, y, RGBQuad{h.blue.Get(v), h.green.Get(v), h.red.Get(v), 0});
            if (h.hasAlphaMask) {
                const uint8_t a = h.alpha.Get(v);
                // Remembers whether any pixel had a nonzero alpha; a plane of nothing but zeros is
                // removed after the loop, or the picture would be wholly transparent.
                anyAlpha |= a != 0;
                image.AlphaSet(x, y, a);
            }
        }
    }
    // Many writers leave the fourth byte of a 32-bit pixel 0: that is no transparency.
    if (h.hasAlphaMask && !anyAlpha)
        image.AlphaDelete();
    return true;
}

// Must match what WriteDib writes. An 8-bit picture of 10 by 2 with 256 colours needs 40 + 1024 +
// 12 * 2 = 1088 bytes. An alpha plane is not counted, as it is not written.
uint64_t DibBytes(const CxImage &image) {
    return kInfoHeaderSize + uint64_t(image.GetNumColors()) * 4 +
           uint64_t(image.GetEffWidth()) * image.GetHeight();
}

// `out` must have room for DibBytes(image) bytes. The height goes out positive, meaning bottom row
// first, which is the storage order, so rows are written without reversing.
void WriteDib(const CxImage &image, bool keepReserved, uint8_t *out) {
    const unsigned colours = image.GetNumColors();
    const uint32_t stride = image.GetEffWidth();
    // Clearing first lets the two 16-bit fields, planes and depth, be set through their low bytes
    // alone.
    std::memset(out, 0, kInfoHeaderSize);
    PutField32(out, kInfoHeaderSize);
    PutField32(out + 4, image.GetWidth());
    PutField32(out + 8, image.GetHeight());
    out[12] = 1; // planes
    out[14] = uint8_t(image.GetBpp());
    PutField32(out + 16, 0); // uncompressed
    // This product is 32-bit; CopyToHandle refuses pictures whose rows would exceed it before
    // calling here.
    PutField32(out + 20, stride * image.GetHeight());
    PutField32(out + 24, uint32_t(ImageAccess::XPpm(image)));
    PutField32(out + 28, uint32_t(ImageAccess::YPpm(image)));
    PutField32(out + 32, colours);
    PutField32(out + 36, ImageAccess::ImportantColours(image));
    uint8_t *q = out + kInfoHeaderSize;
    for (unsigned i = 0; i < colours; ++i) {
        const RGBQuad c = image.GetPaletteColor(i);
        *q++ = c.blue;
        *q++ = c.green;
        *q++ = c.red;
        *q++ = keepReserved ? c.reserved : 0;
    }
    for (uint32_t row = 0; row < image.GetHeight(); ++row, q += stride)
        CopyRowClean(image, row, q);
}

} // namespace imagekit

// The caller owns the returned block, which is unlocked, and must release it with GlobalFree. On
// failure the result is null and error_ tells why.
HGLOBAL CxImage::CopyToHandle() const {
    if (!IsValid()) {
        error_ = {KitCode::BadArgument, "CopyToHandle: the image is empty"};
        return nullptr;
    }
    const uint64_t total = imagekit::DibBytes(*this);
    // Two limits apply: the header's size field has 32 bits, and the whole block must fit SIZE_T,
    // which matters where that is 32 bits wide.
    if (uint64_t(stride_) * height_ > UINT32_MAX || total > SIZE_MAX) {
        error_ = {KitCode::TooLarge, "CopyToHandle: picture too large for a DIB"};
        return nullptr;
    }
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(total));
    if (block == nullptr) {
        error_ = {KitCode::OutOfMemory, "CopyToHandle: out of memory"};
        return nullptr;
    }
    auto *p = static_cast<uint8_t *>(GlobalLock(block));
    if (p == nullptr) {
        // The handle has not reached the caller yet, so the block would be lost if it were not
        // released here.
        GlobalFree(block);
        error_ = {KitCode::OutOfMemory, "CopyToHandle: cannot lock the block"};
        return nullptr;
    }
    imagekit::WriteDib(*this, true, p);
    GlobalUnlock(block);
    return block;
}

// The old picture is gone even when the call fails. The block stays the caller's: it is locked
// only while it is read and is not freed here.
bool CxImage::CreateFromHANDLE(HGLOBAL block) {
    Destroy();
    // GlobalSize gives 0 for an invalid handle too, so null, released and empty blocks end in the
    // same error.
    const SIZE_T size = block == nullptr ? 0 : GlobalSize(block);
    if (size == 0) {
        error_ = {KitCode::BadArgument, "CreateFromHANDLE: no block"};
        return false;
    }
    const auto *p = static_cast<const uint8_t *>(GlobalLock(block));
    if (p == nullptr) {
        error_ = {KitCode::BadArgument, "CreateFromHANDLE: cannot lock the block"};
        return false;
    }
    size_t end = 0;
    KitError error;
    const bool done =
        imagekit::DecodeDib({p, size}, imagekit::kAfterColours, false, *this, end, error);
    // Unlocked before the outcome is looked at, so that success and failure both leave the lock
    // count as it was found.
    GlobalUnlock(block);
    if (!done) {
        Destroy();
        error_ = {error.code, "CreateFromHANDLE: " + error.message};
        return false;
    }
    error_ = {};
    return true;
}
