// Windows icons and cursors: a directory of pictures, each a DIB with an AND mask or a PNG.
#include <algorithm>

#include "codecs.h"

namespace imagekit {

bool DecodeIco(Bytes in, CxImage &image, int frame, int &frames, std::string &error) {
    if (in.size < 6 || Le16(in.data) != 0 || (Le16(in.data + 2) != 1 && Le16(in.data + 2) != 2) ||
        Le16(in.data + 4) == 0) {
        error = "ICO: not an icon";
        return false;
    }
    const unsigned count = Le16(in.data + 4);
    if (6 + size_t(count) * 16 > in.size) {
        error = "ICO: directory cut short";
        return false;
    }
    frames = int(count);
    if (frame < 0 || unsigned(frame) >= count) {
        error = "ICO: no picture " + std::to_string(frame);
        return false;
    }
    // Every entry must lie in the file: a cut file is refused whichever picture is asked for.
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t *entry = in.data + 6 + size_t(i) * 16;
        const uint32_t bytes = Le32(entry + 8);
        const uint32_t offset = Le32(entry + 12);
        if (offset < 6 + size_t(count) * 16 || offset > in.size || bytes > in.size - offset) {
            error = "ICO: picture outside the file";
            return false;
        }
    }
    const uint8_t *entry = in.data + 6 + size_t(frame) * 16;
    const uint32_t bytes = Le32(entry + 8);
    const uint32_t offset = Le32(entry + 12);
    const Bytes picture{in.data + offset, bytes};

    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes >= 8 && std::equal(kPngSignature, kPngSignature + 8, picture.data))
        return DecodePng(picture, image, error);

    size_t end = 0;
    if (!DecodeDib(picture, kAfterColours, true, image, end, error)) {
        error = "ICO: " + error;
        return false;
    }
    // The AND mask: one bit a pixel, 1 where the icon is transparent. A picture with an
    // alpha channel of its own needs no mask and may leave it out.
    if (image.AlphaIsValid())
        return true;
    const uint32_t width = image.GetWidth();
    const uint32_t height = image.GetHeight();
    const uint64_t maskStride = (uint64_t(width) + 31) / 32 * 4;
    if (end + maskStride * height > picture.size) {
        image.Destroy();
        error = "ICO: mask cut short";
        return false;
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = picture.data + end + size_t(maskStride) * y;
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

} // namespace imagekit
