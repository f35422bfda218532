// Choosing a reader or writer for a file, and moving the bytes between disk and memory.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "codecs.h"
#include "imagekit.h"

namespace {

// Larger than any uncompressed picture of kMaxPixels pixels a reader would take.
constexpr uint64_t kMaxFileBytes = uint64_t(1) << 31;

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> &data, std::string &error) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        error = "Load: cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (std::fseek(f.get(), 0, SEEK_END) != 0) {
        error = "Load: cannot read " + path;
        return false;
    }
    const long size = std::ftell(f.get());
    if (size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) {
        error = "Load: cannot read " + path;
        return false;
    }
    if (uint64_t(size) > kMaxFileBytes || uint64_t(size) > SIZE_MAX) {
        error = "Load: file too large: " + path;
        return false;
    }
    try {
        data.resize(size_t(size));
    } catch (const std::bad_alloc &) {
        error = "Load: out of memory for " + path;
        return false;
    }
    if (!data.empty() && std::fread(data.data(), 1, data.size(), f.get()) != data.size()) {
        error = "Load: cannot read " + path;
        return false;
    }
    return true;
}

bool WriteWholeFile(const std::string &path, const std::vector<uint8_t> &data, std::string &error) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        error = "Save: cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written =
        data.empty() || std::fwrite(data.data(), 1, data.size(), f.get()) == data.size();
    if (!written || std::fclose(f.release()) != 0) {
        error = "Save: cannot write " + path;
        return false;
    }
    return true;
}

// The formats in the order content detection tries them.
constexpr int kDetectionOrder[] = {FORMAT_BMP, FORMAT_JPG, FORMAT_ICO, FORMAT_GIF,  FORMAT_PNG,
                                   FORMAT_TIF, FORMAT_TGA, FORMAT_PCX, FORMAT_WBMP, FORMAT_WMF,
                                   FORMAT_JP2, FORMAT_PGX, FORMAT_PNM, FORMAT_RAS};

// Runs one reader; on success `type` is the format number the content turned out to be.
bool RunReader(int format, imagekit::Bytes in, CxImage &image, int frame, int &frames, int &type,
               std::string &error) {
    using namespace imagekit;
    frames = 1;
    type = format;
    switch (format) {
    case FORMAT_BMP:
        return DecodeBmp(in, image, error);
    case FORMAT_GIF:
        return DecodeGif(in, image, frame, frames, error);
    case FORMAT_JPG:
        return DecodeJpeg(in, image, error);
    case FORMAT_PNG:
        return DecodePng(in, image, error);
    case FORMAT_ICO:
        return DecodeIco(in, image, frame, frames, error);
    case FORMAT_TIF:
        return DecodeTiff(in, image, frame, frames, error);
    case FORMAT_TGA:
        return DecodeTga(in, image, error);
    case FORMAT_PCX:
        return DecodePcx(in, image, error);
    case FORMAT_WBMP:
        return DecodeWbmp(in, image, error);
    case FORMAT_WMF:
        return DecodeWmf(in, image, error);
    case FORMAT_JP2:
    case FORMAT_JPC:
        // One reader takes both; a code stream begins with its SOC marker.
        type = in.size >= 2 && in.data[0] == 0xFF && in.data[1] == 0x4F ? FORMAT_JPC : FORMAT_JP2;
        return DecodeJpeg2000(in, image, error);
    case FORMAT_PGX:
        return DecodePgx(in, image, error);
    case FORMAT_PNM:
        return DecodePnm(in, image, error);
    case FORMAT_RAS:
        return DecodeRas(in, image, error);
    default:
        error = "Decode: Unknown or wrong format";
        return false;
    }
}

} // namespace

int FormatFromExtension(const std::string &extension) {
    static const struct {
        const char *extension;
        int format;
    } kTable[] = {{"bmp", 1},  {"jpg", 3},  {"jpeg", 3}, {"gif", 2},  {"png", 4},  {"ico", 5},
                  {"tiff", 6}, {"tif", 6},  {"tga", 7},  {"pcx", 8},  {"wbmp", 9}, {"wmf", 10},
                  {"emf", 10}, {"jp2", 11}, {"j2k", 11}, {"jpc", 12}, {"j2c", 12}, {"pgx", 13},
                  {"ras", 15}, {"pnm", 14}, {"pgm", 14}, {"ppm", 14}};
    for (const auto &entry : kTable)
        if (extension == entry.extension)
            return entry.format;
    return FORMAT_UNKNOWN;
}

bool CxImage::Load(const std::string &path, int format, int frame) {
    Destroy();
    std::vector<uint8_t> data;
    std::string error;
    if (!ReadWholeFile(path, data, error)) {
        error_ = error;
        return false;
    }
    return Decode(data.data(), data.size(), format, frame);
}

bool CxImage::Decode(const uint8_t *data, size_t size, int format, int frame) {
    Destroy();
    const imagekit::Bytes in{data, data == nullptr ? 0 : size};
    const bool named = format >= FORMAT_BMP && format <= FORMAT_RAS;
    std::string namedError;
    int frames = 1;
    int type = format;
    if (named) {
        if (RunReader(format, in, *this, frame, frames, type, namedError)) {
            type_ = type;
            frames_ = frames;
            error_.clear();
            return true;
        }
        Destroy();
    }
    for (const int candidate : kDetectionOrder) {
        std::string ignored;
        if (RunReader(candidate, in, *this, frame, frames, type, ignored)) {
            type_ = type;
            frames_ = frames;
            error_.clear();
            return true;
        }
        Destroy();
    }
    error_ = named ? namedError : "Decode: Unknown or wrong format";
    return false;
}

bool CxImage::Encode(std::vector<uint8_t> &out, int format) const {
    std::string error;
    bool done = false;
    out.clear();
    if (!IsValid()) {
        error = "Encode: the image is empty";
    } else {
        switch (format) {
        case FORMAT_BMP:
            done = imagekit::EncodeBmp(*this, out, error);
            break;
        case FORMAT_PNG:
            done = imagekit::EncodePng(*this, out, error);
            break;
        case FORMAT_TIF:
            done = imagekit::EncodeTiff({this}, out, error);
            break;
        case FORMAT_PNM:
            done = imagekit::EncodePnm(*this, out, error);
            break;
        default:
            error = "Encode: no writer for format " + std::to_string(format);
        }
    }
    if (!done)
        error_ = error;
    return done;
}

bool CxImage::Save(const std::string &path, int format) const {
    std::vector<uint8_t> data;
    if (!Encode(data, format))
        return false;
    std::string error;
    if (!WriteWholeFile(path, data, error)) {
        error_ = error;
        return false;
    }
    return true;
}

bool CxImage::SaveTiffPages(const std::string &path, const std::vector<const CxImage *> &pages,
                            std::string &error) {
    if (pages.empty()) {
        error = "Save: no pages";
        return false;
    }
    for (const CxImage *page : pages) {
        if (page == nullptr || !page->IsValid()) {
            error = "Save: a page is empty";
            return false;
        }
    }
    std::vector<uint8_t> data;
    return imagekit::EncodeTiff(pages, data, error) && WriteWholeFile(path, data, error);
}
