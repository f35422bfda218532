// Windows icons and cursors: a directory of pictures, each a DIB with an AND mask or a PNG.
#include <algorithm>

#include "codecs.h"
#include "cursor.h"

namespace imagekit {
namespace {

constexpr const char *kName = "ICO";
constexpr size_t kEntrySize = 16;

} // namespace

bool IcoPages::Open(Bytes in, KitError &error) {
    count_ = 0;
    pictures_.clear();
    Cursor c(in);
    const unsigned reserved = c.Le16();
    const unsigned type = c.Le16();
    const unsigned count = c.Le16();
    if (!c.Ok() || reserved != 0 || (type != 1 && type != 2) || count == 0) {
        error = {KitCode::Unrecognised, std::string(kName) + ": not an icon"};
        return false;
    }
    const size_t directoryEnd = 6 + size_t(count) * kEntrySize;
    if (directoryEnd > in.size) {
        error = {KitCode::Damaged, std::string(kName) + ": directory cut short"};
        return false;
    }
    count_ = int(count);
    // Every entry must lie in the file: a cut file is refused whichever picture is asked for.
    std::vector<Bytes> pictures(count);
    for (Bytes &picture : pictures) {
        c.Skip(8); // size, colours, planes, bits per pixel
        const uint32_t bytes = c.Le32();
        const uint32_t offset = c.Le32();
        if (offset < directoryEnd || offset > in.size || bytes > in.size - offset) {
            error = {KitCode::Damaged, std::string(kName) + ": picture outside the file"};
            return false;
        }
        picture = Bytes{in.data + offset, bytes};
    }
    pictures_.swap(pictures);
    return true;
}

int IcoPages::Count() const {
    return count_;
}

bool IcoPages::Read(int index, CxImage &image, KitError &error) {
    if (index < 0 || size_t(index) >= pictures_.size())
        return Refuse(kName, image, error, KitCode::BadArgument,
                      "no picture " + std::to_string(index));
    const Bytes picture = pictures_[size_t(index)];
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (picture.size >= 8 && std::equal(kPngSignature, kPngSignature + 8, picture.data))
        return DecodePng(picture, image, error);

    size_t end = 0;
    if (!DecodeDib(picture, kAfterColours, true, image, end, error))
        return Refuse(kName, image, error, error);
    // The AND mask: one bit a pixel, 1 where the icon is transparent. A picture with an
    // alpha channel of its own needs no mask and may leave it out.
    if (image.AlphaIsValid())
        return true;
    const uint32_t width = image.GetWidth();
    const uint32_t height = image.GetHeight();
    const uint64_t maskStride = (uint64_t(width) + 31) / 32 * 4;
    Cursor mask(picture, end);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = mask.Take(size_t(maskStride));
        if (row == nullptr)
            return Refuse(kName, image, error, KitCode::Damaged, "mask cut short");
        for (uint32_t x = 0; x < width; ++x) {
            if ((row[x >> 3] >> (7 - (x & 7))) & 1) {
                if (!image.AlphaIsValid())
                    image.AlphaCreate();
                image.AlphaSet(x, y, 0);
            }
        }
    }
    return true;
}

bool DecodeIco(Bytes in, CxImage &image, int frame, int &frames, KitError &error) {
    image.Destroy();
    IcoPages pages;
    const bool opened = pages.Open(in, error);
    frames = pages.Count();
    if (frames == 0) {
        image.Destroy();
        return false;
    }
    if (frame < 0 || frame >= frames)
        return Refuse(kName, image, error, KitCode::BadArgument,
                      "no picture " + std::to_string(frame));
    if (!opened) {
        image.Destroy();
        return false;
    }
    return pages.Read(frame, image, error);
}

} // namespace imagekit
