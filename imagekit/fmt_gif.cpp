// GIF through giflib: one frame as an 8-bit palette image on the logical screen.
//
// The record-level calls let the other frames be skipped without decoding them, so counting
// the frames of a long animation stays cheap.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "codecs.h"

namespace imagekit {
namespace {

constexpr const char *kName = "GIF";

struct Source {
    Bytes in;
    size_t pos;
};

int OnRead(GifFileType *gif, GifByteType *out, int count) {
    auto *source = static_cast<Source *>(gif->UserData);
    if (count <= 0)
        return 0;
    const size_t n = std::min(size_t(count), source->in.size - source->pos);
    std::memcpy(out, source->in.data + source->pos, n);
    source->pos += n;
    return int(n);
}

struct GifCloser {
    GifFileType *gif;
    ~GifCloser() {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};

// giflib's text for an error code.
std::string GifText(int code) {
    const char *text = GifErrorString(code);
    return text != nullptr ? text : "unreadable data";
}

bool SkipImageData(GifFileType *gif) {
    int codeSize = 0;
    GifByteType *block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR)
        return false;
    while (block != nullptr) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR)
            return false;
    }
    return true;
}

// Reads the extension blocks; a graphics control block sets the next frame's transparent index.
bool ReadExtension(GifFileType *gif, int &transparent) {
    int code = 0;
    GifByteType *block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
        return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4)
        transparent = (block[1] & 1) != 0 ? block[4] : -1;
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
            return false;
    }
    return true;
}

// Whether the frame's compressed data, which begins at the reading position, can hold its
// pixels. With c codes of at least `minimum + 1` bits, LZW gives at most 4096 pixels a code and
// the k-th code since a clear at most k pixels, so at most min(4096 c, c (c + 1) / 2).
bool DataCanHold(GifFileType *gif, uint64_t pixels) {
    const auto *source = static_cast<const Source *>(gif->UserData);
    const Bytes in = source->in;
    if (source->pos == 0 || source->pos > in.size)
        return false;
    const unsigned minimum = std::min<unsigned>(in.data[source->pos - 1], 11);
    uint64_t bytes = 0;
    for (size_t at = source->pos; at < in.size && in.data[at] != 0; at += 1 + size_t(in.data[at]))
        bytes += std::min<uint64_t>(in.data[at], in.size - at - 1);
    const uint64_t codes = bytes * 8 / (minimum + 1);
    return pixels <= std::min(codes * 4096, codes * (codes + 1) / 2);
}

// The frame's rectangle placed on a canvas of the screen size (grown if the frame sticks out),
// the rest filled with the background index.
bool ReadFrame(GifFileType *gif, CxImage &image, int transparent, KitError &error) {
    const GifImageDesc &desc = gif->Image;
    if (desc.Left < 0 || desc.Top < 0 || desc.Width <= 0 || desc.Height <= 0)
        return Refuse(kName, image, error, KitCode::Damaged, "bad frame rectangle");
    const uint64_t width =
        std::max<uint64_t>(uint64_t(gif->SWidth), uint64_t(desc.Left) + desc.Width);
    const uint64_t height =
        std::max<uint64_t>(uint64_t(gif->SHeight), uint64_t(desc.Top) + desc.Height);
    if (width * height > kMaxPixels)
        return Refuse(kName, image, error, KitCode::TooLarge, "picture too large");
    if (!DataCanHold(gif, uint64_t(desc.Width) * uint64_t(desc.Height)))
        return Refuse(kName, image, error, KitCode::Damaged,
                      "the frame data is too short for a frame of " + std::to_string(desc.Width) +
                          " x " + std::to_string(desc.Height));
    if (!WithinBudget(PictureBytes(width, height, 8) + uint64_t(desc.Width), error))
        return Refuse(kName, image, error, error);
    if (!image.Create(uint32_t(width), uint32_t(height), 8))
        return Refuse(kName, image, error, image.LastError());

    const ColorMapObject *map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map != nullptr) {
        std::vector<RGBQuad> palette(256);
        for (int i = 0; i < map->ColorCount && i < 256; ++i) {
            const GifColorType &c = map->Colors[i];
            palette[size_t(i)] = RGBQuad{c.Blue, c.Green, c.Red, 0};
        }
        image.SetPalette(palette);
    }
    for (uint32_t row = 0; row < height; ++row)
        std::memset(image.GetBits(row), gif->SBackGroundColor, size_t(width));

    std::vector<GifPixelType> line(size_t(desc.Width));
    const auto readLine = [&](int y) {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
            return false;
        uint8_t *out = image.GetBits(uint32_t(height - 1 - (uint64_t(desc.Top) + y)));
        std::memcpy(out + desc.Left, line.data(), line.size());
        return true;
    };
    bool ok = true;
    if (desc.Interlace) {
        static const int kStart[] = {0, 4, 2, 1};
        static const int kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4 && ok; ++pass) {
            for (int y = kStart[pass]; y < desc.Height && ok; y += kStep[pass])
                ok = readLine(y);
        }
    } else {
        for (int y = 0; y < desc.Height && ok; ++y)
            ok = readLine(y);
    }
    if (!ok)
        return Refuse(kName, image, error, KitCode::Damaged, GifText(gif->Error));
    image.SetTransIndex(transparent);
    return true;
}

} // namespace

bool GifPages::Open(Bytes in, KitError &error) {
    in_ = in;
    frames_.clear();
    walkError_ = {};
    if (in.size < 6 ||
        (std::memcmp(in.data, "GIF87a", 6) != 0 && std::memcmp(in.data, "GIF89a", 6) != 0)) {
        error = {KitCode::Unrecognised, std::string(kName) + ": not a GIF file"};
        return false;
    }
    Source source{in, 0};
    int code = 0;
    GifFileType *gif = DGifOpen(&source, OnRead, &code);
    if (gif == nullptr) {
        error = {KitCode::Damaged, std::string(kName) + ": " + GifText(code)};
        return false;
    }
    GifCloser closer{gif};
    // One walk over the records; the image data is passed over a block at a time, undecoded.
    int transparent = -1;
    for (;;) {
        const size_t offset = source.pos;
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        bool ok = DGifGetRecordType(gif, &record) != GIF_ERROR;
        if (ok && record == EXTENSION_RECORD_TYPE) {
            ok = ReadExtension(gif, transparent);
        } else if (ok && record == IMAGE_DESC_RECORD_TYPE) {
            ok = DGifGetImageDesc(gif) != GIF_ERROR && SkipImageData(gif);
            if (ok)
                frames_.push_back(Frame{offset, transparent});
            transparent = -1;
        } else if (ok && record == TERMINATE_RECORD_TYPE) {
            break;
        }
        if (!ok) {
            walkError_ = {KitCode::Damaged, std::string(kName) + ": " + GifText(gif->Error)};
            break;
        }
    }
    return true;
}

int GifPages::Count() const {
    return int(std::min<size_t>(frames_.size(), INT32_MAX));
}

bool GifPages::Read(int index, CxImage &image, KitError &error) {
    image.Destroy();
    if (index < 0 || index >= Count())
        return Refuse(kName, image, error, KitCode::BadArgument,
                      "frame " + std::to_string(index) + " not found");
    // The header and the global colour map again, then straight to the frame's record.
    Source source{in_, 0};
    int code = 0;
    GifFileType *gif = DGifOpen(&source, OnRead, &code);
    if (gif == nullptr)
        return Refuse(kName, image, error, KitCode::Damaged, GifText(code));
    GifCloser closer{gif};
    const Frame &frame = frames_[size_t(index)];
    source.pos = frame.offset;
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR || record != IMAGE_DESC_RECORD_TYPE ||
        DGifGetImageDesc(gif) == GIF_ERROR)
        return Refuse(kName, image, error, KitCode::Damaged, GifText(gif->Error));
    return ReadFrame(gif, image, frame.transparent, error);
}

bool DecodeGif(Bytes in, CxImage &image, int frame, int &frames, KitError &error) {
    image.Destroy();
    frames = 0;
    GifPages pages;
    if (!pages.Open(in, error))
        return false;
    const int wanted = std::max(frame, 0);
    if (wanted >= pages.Count()) {
        // The frames before the damage are there; the one asked for is not.
        frames = pages.Count();
        error = pages.WalkError().Failed()
                    ? pages.WalkError()
                    : KitError{KitCode::BadArgument, std::string(kName) + ": frame " +
                                                         std::to_string(frame) + " not found"};
        return false;
    }
    if (!pages.Read(wanted, image, error)) {
        frames = wanted; // as many as were read before it
        return false;
    }
    frames = pages.Count();
    return true;
}

} // namespace imagekit
