// Windows bitmap files: a 14-byte file header before a packed DIB.
#include "codecs.h"
#include "cursor.h"

namespace imagekit {
namespace {

// Reads and writes Windows bitmaps by handling the 14-byte file header here and leaving the rest
// to the shared DIB routines. Offsets stored in the file count from its first byte, while the DIB
// code counts from the end of that header, so both directions convert between the two.
constexpr const char *kName = "BMP";
constexpr size_t kFileHeaderSize = 14;

} // namespace

bool DecodeBmp(Bytes in, CxImage &image, KitError &error) {
    Cursor c(in);
    const bool signature = c.Match("BM");
    c.Skip(8); // file size, reserved
    const uint32_t offBits = c.Le32();
    if (in.size < 18 || !signature)
        return Refuse(kName, image, error, KitCode::Unrecognised, "not a Windows bitmap");
    // The smallest DIB header takes 12 bytes, so pixel data cannot start before byte 26. This also
    // keeps the subtraction in the DecodeDib call from wrapping.
    if (offBits < kFileHeaderSize + 12 || offBits > in.size)
        return Refuse(kName, image, error, KitCode::Damaged, "bad offset of the pixel data");
    size_t end = 0;
    const Bytes dib{in.data + kFileHeaderSize, in.size - kFileHeaderSize};
    if (!DecodeDib(dib, offBits - kFileHeaderSize, false, image, end, error))
        return Refuse(kName, image, error, error);
    return true;
}

bool EncodeBmp(const CxImage &image, std::vector<uint8_t> &out, KitError &error) {
    const unsigned bpp = image.GetBpp();
    if (!image.IsValid() || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24)) {
        error = {KitCode::BadArgument, "BMP: nothing to write"};
        return false;
    }
    if (!ResolutionWritable(image, kName, error))
        return false;
    const uint64_t dibBytes = DibBytes(image);
    // A picture with 256 palette entries has its pixels at 14 + 40 + 1024 = 1078.
    const uint64_t offBits = kFileHeaderSize + 40 + uint64_t(image.GetNumColors()) * 4;
    if (kFileHeaderSize + dibBytes > UINT32_MAX) {
        error = {KitCode::TooLarge, "BMP: picture too large for the format"};
        return false;
    }
    out.clear();
    out.push_back('B');
    out.push_back('M');
    PutLe32(out, uint32_t(kFileHeaderSize + dibBytes));
    PutLe32(out, 0);
    PutLe32(out, uint32_t(offBits));
    // The buffer must have its full size before WriteDib gets a raw pointer into it.
    out.resize(size_t(kFileHeaderSize + dibBytes));
    WriteDib(image, false, out.data() + kFileHeaderSize);
    return true;
}

} // namespace imagekit
