// The readers and writers behind CxImage::Decode and CxImage::Encode, one file a format.
//
// A reader gets the whole file in memory, fills `image` (through Create and the pixel
// accessors) and returns true, or returns false with `image` empty and a text in `error`.
// Readers never read outside `data`/`size` and never trust a size field before checking it.
#ifndef RULOX_IMAGEKIT_CODECS_H
#define RULOX_IMAGEKIT_CODECS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imagekit.h"

namespace imagekit {

struct Bytes {
    const uint8_t *data;
    size_t size;
};

// `frame` selects a page where a format has several; `frames` receives the page count.
bool DecodeBmp(Bytes in, CxImage &image, std::string &error);
bool DecodeGif(Bytes in, CxImage &image, int frame, int &frames, std::string &error);
bool DecodeJpeg(Bytes in, CxImage &image, std::string &error);
bool DecodePng(Bytes in, CxImage &image, std::string &error);
bool DecodeIco(Bytes in, CxImage &image, int frame, int &frames, std::string &error);
bool DecodeTiff(Bytes in, CxImage &image, int frame, int &frames, std::string &error);
bool DecodeTga(Bytes in, CxImage &image, std::string &error);
bool DecodePcx(Bytes in, CxImage &image, std::string &error);
bool DecodeWbmp(Bytes in, CxImage &image, std::string &error);
bool DecodeWmf(Bytes in, CxImage &image, std::string &error);
bool DecodeJpeg2000(Bytes in, CxImage &image, std::string &error); // JP2 file or code stream
bool DecodePgx(Bytes in, CxImage &image, std::string &error);
bool DecodePnm(Bytes in, CxImage &image, std::string &error);
bool DecodeRas(Bytes in, CxImage &image, std::string &error);

bool EncodeBmp(const CxImage &image, std::vector<uint8_t> &out, std::string &error);
bool EncodePng(const CxImage &image, std::vector<uint8_t> &out, std::string &error);
bool EncodeTiff(const std::vector<const CxImage *> &pages, std::vector<uint8_t> &out,
                std::string &error);
bool EncodePnm(const CxImage &image, std::vector<uint8_t> &out, std::string &error);

} // namespace imagekit

#endif // RULOX_IMAGEKIT_CODECS_H
