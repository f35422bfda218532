// TIFF through libtiff, read from and written to memory.
//
// Bilevel, palette, grey and RGB pages are read at their own depth, scanline by scanline or
// (bilevel, palette and grey) a band of tiles at a time, so that 1-bit pages stay 1-bit;
// everything else (tiled RGB, separate planes, CMYK, Lab, ...) goes through libtiff's RGBA
// reader. Every path applies the Orientation field as libtiff's oriented RGBA reader does.
// libtiff's messages go to a per-handle handler and end up in the error text.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "codecs.h"

namespace imagekit {
namespace {

constexpr const char *kName = "TIFF";

// The file libtiff sees: the input bytes when reading, a growing vector or an open descriptor
// when writing.
struct MemoryFile {
    Bytes in{};
    std::vector<uint8_t> *out = nullptr;
    int fd = -1;        // writing to a descriptor, from offset `base` on
    uint64_t base = 0;  //
    uint64_t end = 0;   // bytes written to the descriptor so far
    int writeErrno = 0; // the system's reason of the first failed write to the descriptor
    // The last write to the descriptor, and the page directory kept from it: libtiff reads the
    // previous directory back to link the next one, and the descriptor may be write-only.
    std::vector<uint8_t> lastWrite;
    uint64_t lastWriteAt = 0;
    std::vector<uint8_t> directory;
    uint64_t directoryAt = 0;
    uint64_t pos = 0;
    std::string message; // libtiff's first error
    std::string damage;  // libjpeg's first complaint about the data, which libtiff only warns of

    const uint8_t *Data() const { return out != nullptr ? out->data() : in.data; }
    uint64_t Size() const { return fd >= 0 ? end : out != nullptr ? out->size() : in.size; }
};

MemoryFile &FileOf(thandle_t handle) {
    return *static_cast<MemoryFile *>(handle);
}

tmsize_t ReadDescriptor(MemoryFile &f, void *buffer, uint64_t n) {
    ssize_t got;
    do
        got = ::pread(f.fd, buffer, size_t(n), off_t(f.base + f.pos));
    while (got < 0 && errno == EINTR);
    if (got < 0 && f.pos >= f.directoryAt && f.pos - f.directoryAt <= f.directory.size() &&
        n <= f.directory.size() - (f.pos - f.directoryAt)) {
        std::memcpy(buffer, f.directory.data() + (f.pos - f.directoryAt), size_t(n));
        got = ssize_t(n);
    }
    if (got <= 0)
        return got;
    f.pos += uint64_t(got);
    return tmsize_t(got);
}

tmsize_t OnRead(thandle_t handle, void *buffer, tmsize_t count) {
    MemoryFile &f = FileOf(handle);
    if (count <= 0 || f.pos >= f.Size())
        return 0;
    const uint64_t n = std::min<uint64_t>(uint64_t(count), f.Size() - f.pos);
    if (f.fd >= 0)
        return ReadDescriptor(f, buffer, n);
    std::memcpy(buffer, f.Data() + f.pos, size_t(n));
    f.pos += n;
    return tmsize_t(n);
}

// Largest write kept for reading back; page directories are far smaller.
constexpr size_t kKeptWrite = size_t(1) << 16;

tmsize_t WriteDescriptor(MemoryFile &f, const uint8_t *data, tmsize_t count) {
    if (f.writeErrno != 0)
        return -1;
    for (tmsize_t done = 0; done < count;) {
        const ssize_t n =
            ::pwrite(f.fd, data + done, size_t(count - done), off_t(f.base + f.pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            f.writeErrno = n < 0 ? errno : EIO;
            return -1;
        }
        done += n;
    }
    f.lastWrite.clear();
    if (size_t(count) <= kKeptWrite) {
        f.lastWrite.assign(data, data + count);
        f.lastWriteAt = f.pos;
    }
    f.pos += uint64_t(count);
    f.end = std::max(f.end, f.pos);
    return count;
}

tmsize_t OnWrite(thandle_t handle, void *buffer, tmsize_t count) {
    MemoryFile &f = FileOf(handle);
    if (count < 0 || f.pos > SIZE_MAX - uint64_t(count))
        return -1;
    if (f.fd >= 0)
        return WriteDescriptor(f, static_cast<const uint8_t *>(buffer), count);
    if (f.out == nullptr)
        return -1;
    const size_t end = size_t(f.pos + uint64_t(count));
    try {
        if (end > f.out->size())
            f.out->resize(end);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    std::memcpy(f.out->data() + f.pos, buffer, size_t(count));
    f.pos = end;
    return count;
}

toff_t OnSeek(thandle_t handle, toff_t offset, int whence) {
    MemoryFile &f = FileOf(handle);
    const int64_t base = whence == SEEK_CUR   ? int64_t(f.pos)
                         : whence == SEEK_END ? int64_t(f.Size())
                                              : 0;
    const int64_t delta = int64_t(offset);
    if ((delta > 0 && base > INT64_MAX - delta) || base + delta < 0)
        return toff_t(-1);
    f.pos = uint64_t(base + delta);
    return f.pos;
}

int OnClose(thandle_t) {
    return 0;
}

toff_t OnSize(thandle_t handle) {
    return FileOf(handle).Size();
}

// Input bytes are already in memory, so libtiff reads them in place (which also spares it
// the copying path, whose buffer rounding refuses uncompressed tiles of odd sizes).
int OnMap(thandle_t handle, void **base, toff_t *size) {
    const MemoryFile &f = FileOf(handle);
    if (f.fd >= 0 || f.out != nullptr || f.in.data == nullptr)
        return 0;
    *base = const_cast<uint8_t *>(f.in.data);
    *size = f.in.size;
    return 1;
}

void OnUnmap(thandle_t, void *, toff_t) {}

int OnError(TIFF *, void *user, const char *module, const char *format, va_list args) {
    MemoryFile &f = FileOf(user);
    if (f.message.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        f.message = module != nullptr && *module != '\0' ? std::string(module) + ": " + text : text;
    }
    return 1;
}

// Warnings pass, but for libjpeg's about damaged data (from the old- and new-style JPEG codecs),
// which the page is refused for, as the JPEG reader refuses such a file.
int OnWarning(TIFF *, void *user, const char *module, const char *format, va_list args) {
    MemoryFile &f = FileOf(user);
    if (f.damage.empty() && module != nullptr &&
        (std::strcmp(module, "LibJpeg") == 0 || std::strcmp(module, "JPEGLib") == 0)) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        f.damage = text;
    }
    return 1;
}

struct TiffHandle {
    TIFF *tif = nullptr;
    ~TiffHandle() { Close(); }
    void Close() {
        if (tif != nullptr)
            TIFFClose(tif);
        tif = nullptr;
    }
};

// libtiff refuses any single allocation above this, whatever a header claims.
constexpr tmsize_t kMaxAllocation = tmsize_t(1) << 30;

TIFF *Open(MemoryFile &file, const char *mode) {
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &file);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxAllocation);
    TIFF *tif = TIFFClientOpenExt("memory", mode, &file, OnRead, OnWrite, OnSeek, OnClose, OnSize,
                                  OnMap, OnUnmap, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

// libtiff's first complaint, or `fallback`.
std::string TiffText(const MemoryFile &file, const char *fallback) {
    return file.message.empty() ? fallback : file.message;
}

// What a page is read as.
enum class Kind { Bilevel, Palette, Grey, Rgb, Other };

struct Page {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bps = 1;
    uint16_t spp = 1;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    bool alpha = false;      // the fourth RGB sample is alpha
    bool associated = false; // ... premultiplied
    Kind kind = Kind::Other;
};

bool IsGrey(uint16_t photometric) {
    return photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
}

// Old-style JPEG goes through the RGBA reader, the one path libtiff decodes it on.
Kind Classify(TIFF *tif, uint16_t compression, Page &p) {
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if ((planar != PLANARCONFIG_CONTIG && p.spp > 1) || compression == COMPRESSION_OJPEG)
        return Kind::Other;
    if (p.spp == 1 && p.bps == 1 && IsGrey(p.photometric))
        return Kind::Bilevel;
    if (p.spp == 1 && p.photometric == PHOTOMETRIC_PALETTE &&
        (p.bps == 1 || p.bps == 2 || p.bps == 4 || p.bps == 8))
        return Kind::Palette;
    if (p.spp == 1 && IsGrey(p.photometric) &&
        (p.bps == 2 || p.bps == 4 || p.bps == 8 || p.bps == 16))
        return Kind::Grey;
    if (p.photometric == PHOTOMETRIC_RGB && (p.bps == 8 || p.bps == 16) &&
        (p.spp == 3 || p.spp == 4) && !TIFFIsTiled(tif)) {
        uint16_t count = 0;
        uint16_t *types = nullptr;
        if (p.spp == 4 && TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types) && count > 0) {
            p.alpha = types[0] == EXTRASAMPLE_ASSOCALPHA || types[0] == EXTRASAMPLE_UNASSALPHA;
            p.associated = types[0] == EXTRASAMPLE_ASSOCALPHA;
        }
        return Kind::Rgb;
    }
    return Kind::Other;
}

// libtiff colour maps are 16-bit, but old writers stored 8-bit values in them.
void SetColourMap(TIFF *tif, const Page &p, CxImage &image) {
    uint16_t *red = nullptr;
    uint16_t *green = nullptr;
    uint16_t *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue))
        return;
    const size_t n = size_t(1) << p.bps;
    const bool eightBit = std::all_of(red, red + n, [](uint16_t v) { return v < 256; }) &&
                          std::all_of(green, green + n, [](uint16_t v) { return v < 256; }) &&
                          std::all_of(blue, blue + n, [](uint16_t v) { return v < 256; });
    const int shift = eightBit ? 0 : 8;
    std::vector<RGBQuad> palette(n);
    for (size_t i = 0; i < n; ++i)
        palette[i] = RGBQuad{uint8_t(blue[i] >> shift), uint8_t(green[i] >> shift),
                             uint8_t(red[i] >> shift), 0};
    image.SetPalette(palette);
}

unsigned Sample(const uint8_t *line, uint32_t index, unsigned bps) {
    if (bps == 16) {
        uint16_t v;
        std::memcpy(&v, line + 2 * size_t(index), 2); // libtiff has swapped it to host order
        return v >> 8;
    }
    if (bps == 8)
        return line[index];
    const uint64_t bit = uint64_t(index) * bps;
    const unsigned v = (line[bit / 8] >> (8 - bps - bit % 8)) & ((1u << bps) - 1);
    return v * 255 / ((1u << bps) - 1);
}

// One scanline (top row first) into storage row `row`.
void StoreLine(const Page &p, const uint8_t *line, uint32_t row, CxImage &image) {
    uint8_t *out = image.GetBits(row);
    switch (p.kind) {
    case Kind::Bilevel:
    case Kind::Palette:
        if (p.bps == 2) {
            for (uint32_t x = 0; x < p.width; ++x)
                image.SetPixelIndex(x, row, uint8_t((line[x / 4] >> (6 - 2 * (x % 4))) & 3));
        } else {
            const size_t bytes = (size_t(p.width) * p.bps + 7) / 8;
            std::memcpy(out, line, bytes);
            const unsigned tail = unsigned(uint64_t(p.width) * p.bps % 8);
            if (tail != 0)
                out[bytes - 1] &= uint8_t(0xFF << (8 - tail));
        }
        break;
    case Kind::Grey:
        for (uint32_t x = 0; x < p.width; ++x) {
            const unsigned v = Sample(line, x, p.bps);
            out[x] = uint8_t(p.photometric == PHOTOMETRIC_MINISWHITE ? 255 - v : v);
        }
        break;
    default: // Rgb
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint32_t first = x * p.spp;
            const unsigned a = p.alpha ? Sample(line, first + 3, p.bps) : 255;
            for (unsigned c = 0; c < 3; ++c) {
                unsigned v = Sample(line, first + c, p.bps);
                if (p.associated && a > 0)
                    v = std::min(255u, v * 255 / a);
                out[3 * size_t(x) + 2 - c] = uint8_t(v);
            }
            if (p.alpha)
                image.AlphaSet(x, row, uint8_t(a));
        }
        break;
    }
}

// Reverses storage row `row` of `image` left to right, its alpha with it.
void MirrorRow(CxImage &image, uint32_t row) {
    const bool deep = image.GetBpp() == 24;
    uint8_t *bits = image.GetBits(row);
    for (uint32_t a = 0, b = image.GetWidth() - 1; a < b; ++a, --b) {
        if (deep) {
            std::swap_ranges(bits + 3 * size_t(a), bits + 3 * size_t(a) + 3, bits + 3 * size_t(b));
        } else {
            const uint8_t left = image.GetPixelIndex(a, row);
            image.SetPixelIndex(a, row, image.GetPixelIndex(b, row));
            image.SetPixelIndex(b, row, left);
        }
        if (image.AlphaIsValid()) {
            const uint8_t left = image.AlphaGet(a, row);
            image.AlphaSet(a, row, image.AlphaGet(b, row));
            image.AlphaSet(b, row, left);
        }
    }
}

// The flips libtiff's oriented RGBA reader makes for a page in `orientation`: it mirrors
// orientations 2, 3, 6 and 7 and turns 3, 4, 7 and 8 upside down (5 to 8 are not transposed).
struct Flips {
    bool mirror = false;
    bool upsideDown = false;
};

// The flips for the page's Orientation field (top-left when it has none).
Flips FlipsOf(TIFF *tif) {
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    switch (orientation) {
    case ORIENTATION_TOPRIGHT:
    case ORIENTATION_RIGHTTOP:
        return {true, false};
    case ORIENTATION_BOTRIGHT:
    case ORIENTATION_RIGHTBOT:
        return {true, true};
    case ORIENTATION_BOTLEFT:
    case ORIENTATION_LEFTBOT:
        return {false, true};
    default:
        return {};
    }
}

// The size of a band of tiles: one tile high, the page wide, as whole scanlines.
struct Band {
    uint32_t tileWidth = 0;
    uint32_t rows = 0; // tile length, at most the page's height
    uint64_t lineBytes = 0;
};

// A tiled page's band, or false when its tiles do not start on whole bytes of a scanline.
bool BandOf(TIFF *tif, const Page &p, Band &band) {
    uint32_t tileLength = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &band.tileWidth) ||
        !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength) || band.tileWidth == 0 ||
        tileLength == 0 || uint64_t(band.tileWidth) * p.bps * p.spp % 8 != 0)
        return false;
    band.rows = std::min(tileLength, p.height);
    band.lineBytes = (uint64_t(p.width) * p.bps * p.spp + 7) / 8;
    return true;
}

// Reads a tiled page's rows, top first, a band of tiles at a time; `store(y, line)` takes row
// y as one scanline.
template <typename Store>
bool ReadTileBands(TIFF *tif, const Page &p, const Band &band, Store store) {
    const tmsize_t tileSize = TIFFTileSize(tif);
    const tmsize_t tileRow = TIFFTileRowSize(tif);
    if (tileSize <= 0 || tileRow <= 0 || uint64_t(tileRow) * band.rows > uint64_t(tileSize))
        return false;
    std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
    std::vector<uint8_t> lines(static_cast<size_t>(band.lineBytes * band.rows));
    const uint64_t bitsPerTile = uint64_t(band.tileWidth) * p.bps * p.spp;
    for (uint32_t top = 0; top < p.height; top += band.rows) {
        const uint32_t rows = std::min(band.rows, p.height - top);
        for (uint64_t left = 0; left < p.width; left += band.tileWidth) {
            if (TIFFReadTile(tif, tile.data(), uint32_t(left), top, 0, 0) < 0)
                return false;
            const uint64_t offset = left / band.tileWidth * bitsPerTile / 8;
            const size_t n = size_t(std::min<uint64_t>(uint64_t(tileRow), band.lineBytes - offset));
            for (uint32_t k = 0; k < rows; ++k)
                std::memcpy(lines.data() + k * band.lineBytes + offset,
                            tile.data() + size_t(k) * size_t(tileRow), n);
        }
        for (uint32_t k = 0; k < rows; ++k)
            store(top + k, lines.data() + k * band.lineBytes);
    }
    return true;
}

bool ReadScanlines(TIFF *tif, MemoryFile &file, const Page &p, CxImage &image, KitError &error) {
    const unsigned bpp = p.kind == Kind::Rgb                  ? 24
                         : p.kind == Kind::Grey || p.bps == 8 ? 8
                         : p.bps == 1                         ? 1
                                                              : 4;
    if (!image.Create(p.width, p.height, bpp))
        return Refuse(kName, image, error, image.LastError());
    if (p.kind == Kind::Bilevel && p.photometric == PHOTOMETRIC_MINISWHITE)
        image.SetPalette({RGBQuad{255, 255, 255, 0}, RGBQuad{0, 0, 0, 0}});
    if (p.kind == Kind::Palette)
        SetColourMap(tif, p, image);
    if (p.alpha)
        image.AlphaCreate();

    const Flips flips = FlipsOf(tif);
    const auto store = [&](uint32_t y, const uint8_t *line) {
        const uint32_t row = flips.upsideDown ? y : p.height - 1 - y;
        StoreLine(p, line, row, image);
        if (flips.mirror)
            MirrorRow(image, row);
    };
    if (TIFFIsTiled(tif)) {
        Band band;
        if (!BandOf(tif, p, band) || !ReadTileBands(tif, p, band, store))
            return Refuse(kName, image, error, KitCode::Damaged,
                          TiffText(file, "cannot read the picture data"));
        return true;
    }
    const uint64_t needed = (uint64_t(p.width) * p.bps * p.spp + 7) / 8;
    const tmsize_t size = TIFFScanlineSize(tif);
    if (size <= 0 || uint64_t(size) < needed)
        return Refuse(kName, image, error, KitCode::Damaged, TiffText(file, "bad scanline size"));
    std::vector<uint8_t> line(static_cast<size_t>(size));
    for (uint32_t y = 0; y < p.height; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0)
            return Refuse(kName, image, error, KitCode::Damaged,
                          TiffText(file, "cannot read the picture data"));
        store(y, line.data());
    }
    return true;
}

// Where pixels go through libtiff's RGBA reader, they are read a tile or a strip at a time,
// so no second raster of the whole page is needed; files in another orientation than the
// usual top-left are read whole, since their tiles do not map one to one onto the page.
struct RgbaPlan {
    bool whole = false;
    bool tiled = false;
    uint32_t blockWidth = 0; // pixels of one tile or strip as the RGBA reader returns it
    uint32_t blockHeight = 0;
};

RgbaPlan PlanRgba(TIFF *tif, const Page &p) {
    RgbaPlan plan;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    plan.tiled = TIFFIsTiled(tif) != 0;
    if (plan.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &plan.blockWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &plan.blockHeight);
    } else {
        plan.blockWidth = p.width;
        uint32_t rows = p.height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        plan.blockHeight = std::min(std::max<uint32_t>(rows, 1), p.height);
    }
    plan.whole = orientation != ORIENTATION_TOPLEFT || plan.blockWidth == 0 ||
                 plan.blockHeight == 0 ||
                 uint64_t(plan.blockWidth) * plan.blockHeight >= uint64_t(p.width) * p.height;
    if (plan.whole) {
        plan.blockWidth = p.width;
        plan.blockHeight = p.height;
    }
    return plan;
}

// Stores one RGBA pixel; the alpha plane is made at the first pixel that is not opaque (all
// before it were).
void StoreRgba(uint32_t v, uint32_t x, uint32_t y, CxImage &image) {
    uint8_t *out = image.GetBits(y) + 3 * size_t(x);
    out[0] = uint8_t(TIFFGetB(v));
    out[1] = uint8_t(TIFFGetG(v));
    out[2] = uint8_t(TIFFGetR(v));
    if (TIFFGetA(v) != 255 && !image.AlphaIsValid())
        image.AlphaCreate();
    if (image.AlphaIsValid())
        image.AlphaSet(x, y, uint8_t(TIFFGetA(v)));
}

bool ReadRgba(TIFF *tif, MemoryFile &file, const Page &p, const RgbaPlan &plan, CxImage &image,
              KitError &error) {
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message))
        return Refuse(kName, image, error, KitCode::Unsupported, message);
    if (!image.Create(p.width, p.height, 24))
        return Refuse(kName, image, error, image.LastError());
    std::vector<uint32_t> block;
    try {
        block.resize(size_t(plan.blockWidth) * plan.blockHeight);
    } catch (const std::bad_alloc &) {
        return Refuse(kName, image, error, KitCode::OutOfMemory, "out of memory");
    }
    const auto failed = [&] {
        return Refuse(kName, image, error, KitCode::Damaged,
                      TiffText(file, "cannot read the picture data"));
    };
    if (plan.whole) {
        if (!TIFFReadRGBAImageOriented(tif, p.width, p.height, block.data(), ORIENTATION_BOTLEFT,
                                       1))
            return failed();
        for (uint32_t y = 0; y < p.height; ++y)
            for (uint32_t x = 0; x < p.width; ++x)
                StoreRgba(block[size_t(y) * p.width + x], x, y, image);
        return true;
    }
    // Page row r (0 = top) is storage row height - 1 - r. A strip comes back bottom row
    // first; a tile too, with its rows moved to the end of the block when it is cut short.
    for (uint32_t top = 0; top < p.height; top += plan.blockHeight) {
        const uint32_t rows = std::min(plan.blockHeight, p.height - top);
        for (uint32_t left = 0; left < p.width; left += plan.blockWidth) {
            const bool read = plan.tiled ? TIFFReadRGBATileExt(tif, left, top, block.data(), 1)
                                         : TIFFReadRGBAStripExt(tif, top, block.data(), 1);
            if (!read)
                return failed();
            const uint32_t columns = std::min(plan.blockWidth, p.width - left);
            for (uint32_t k = 0; k < rows; ++k) {
                const size_t at =
                    size_t(plan.tiled ? plan.blockHeight - 1 - k : rows - 1 - k) * plan.blockWidth;
                for (uint32_t x = 0; x < columns; ++x)
                    StoreRgba(block[at + x], left + x, p.height - 1 - (top + k), image);
            }
        }
    }
    return true;
}

// What reading the page takes: the picture, its alpha plane where it may have one, and the
// decoder's buffers.
uint64_t PageBytes(TIFF *tif, const Page &p, const RgbaPlan &plan) {
    const unsigned bpp = p.kind == Kind::Rgb || p.kind == Kind::Other ? 24
                         : p.kind == Kind::Grey || p.bps == 8         ? 8
                         : p.bps == 1                                 ? 1
                                                                      : 4;
    const bool alpha = p.alpha || p.kind == Kind::Other;
    uint64_t bytes = PictureBytes(p.width, p.height, bpp, alpha);
    const tmsize_t chunk = TIFFIsTiled(tif) ? TIFFTileSize(tif) : TIFFStripSize(tif);
    bytes += chunk > 0 ? uint64_t(chunk) : 0;
    Band band;
    if (p.kind == Kind::Other)
        bytes += uint64_t(plan.blockWidth) * plan.blockHeight * 4;
    else if (TIFFIsTiled(tif) && BandOf(tif, p, band))
        bytes += band.lineBytes * band.rows;
    else
        bytes += (uint64_t(p.width) * p.bps * p.spp + 7) / 8; // one scanline
    return bytes;
}

void SetResolution(TIFF *tif, CxImage &image) {
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    const double scale = unit == RESUNIT_INCH ? 1.0 : unit == RESUNIT_CENTIMETER ? 2.54 : 0.0;
    const auto dpi = [&](ttag_t tag) -> long {
        float value = 0;
        if (scale == 0.0 || !TIFFGetField(tif, tag, &value))
            return 0;
        const double d = double(value) * scale;
        return std::isfinite(d) && d >= 1 && d <= double(kMaxDpi) ? long(d + 0.5) : 0;
    };
    image.SetXDPI(dpi(TIFFTAG_XRESOLUTION));
    image.SetYDPI(dpi(TIFFTAG_YRESOLUTION));
}

bool ReadPage(TIFF *tif, MemoryFile &file, CxImage &image, KitError &error) {
    Page p;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height) || p.width == 0 || p.height == 0)
        return Refuse(kName, image, error, KitCode::Damaged,
                      TiffText(file, "the page has no size"));
    if (uint64_t(p.width) * p.height > kMaxPixels)
        return Refuse(kName, image, error, KitCode::TooLarge, "picture too large");
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFIsCODECConfigured(compression))
        return Refuse(kName, image, error, KitCode::Unsupported,
                      "compression " + std::to_string(compression) + " is not supported");
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric))
        return Refuse(kName, image, error, KitCode::Damaged,
                      "the page has no photometric interpretation");
    if (compression == COMPRESSION_JPEG && p.photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        p.photometric = PHOTOMETRIC_RGB;
    }
    p.kind = Classify(tif, compression, p);
    const RgbaPlan plan = p.kind == Kind::Other ? PlanRgba(tif, p) : RgbaPlan{};
    if (!WithinBudget(PageBytes(tif, p, plan), error))
        return Refuse(kName, image, error, error);
    file.damage.clear();
    bool ok = p.kind == Kind::Other ? ReadRgba(tif, file, p, plan, image, error)
                                    : ReadScanlines(tif, file, p, image, error);
    if (ok && !file.damage.empty())
        ok = Refuse(kName, image, error, KitCode::Damaged, file.damage);
    if (ok)
        SetResolution(tif, image);
    return ok;
}

bool IsTiff(Bytes in) {
    if (in.size < 8)
        return false;
    const uint8_t *d = in.data;
    return (d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0) ||
           (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43));
}

// Which of the two palette entries is darker decides what bit 1 means in the file.
uint16_t BilevelPhotometric(const CxImage &page) {
    const auto luma = [](RGBQuad c) { return 299 * c.red + 587 * c.green + 114 * c.blue; };
    return luma(page.GetPaletteColor(1)) < luma(page.GetPaletteColor(0)) ? PHOTOMETRIC_MINISWHITE
                                                                         : PHOTOMETRIC_MINISBLACK;
}

// G4 codes each row against the one above, starting afresh in every strip, so one-bit pages
// go out in strips of about 64 KiB of pixels (a whole page when it is smaller); other pages
// in libtiff's usual strips.
uint32_t RowsPerStrip(TIFF *tif, const CxImage &page) {
    if (page.GetBpp() != 1 || page.AlphaIsValid())
        return TIFFDefaultStripSize(tif, 0);
    constexpr uint64_t kStripBytes = uint64_t(1) << 16;
    const uint64_t rowBytes = (uint64_t(page.GetWidth()) + 7) / 8;
    return uint32_t(std::clamp<uint64_t>(kStripBytes / rowBytes, 1, page.GetHeight()));
}

// The failure of a write: with the system's reason when the descriptor refused the bytes.
KitError WriteFailure(const MemoryFile &file, const char *what) {
    if (file.writeErrno != 0)
        return SaveWriteFailure(file.writeErrno);
    return {KitCode::WriteFailed, std::string("TIFF: ") + TiffText(file, what)};
}

// Writes the page's directory once its strips are written.
bool FinishPage(TIFF *tif, const MemoryFile &file, KitError &error) {
    if (TIFFWriteDirectory(tif))
        return true;
    error = WriteFailure(file, "cannot write the page directory");
    return false;
}

// The fields every written page has: size, orientation, resolution and, in a file of several
// pages, its number of `count` (0: more pages may follow).
// A resolution of 0 (unknown) is left out.
void SetPageFields(TIFF *tif, uint32_t width, uint32_t height, float xres, float yres,
                   uint16_t number, uint16_t count) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (xres > 0 && yres > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, xres);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, yres);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (count != 1) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, number, count);
    }
}

bool WritePage(TIFF *tif, const MemoryFile &file, const CxImage &page, uint16_t number,
               uint16_t count, KitError &error) {
    const uint32_t width = page.GetWidth();
    const uint32_t height = page.GetHeight();
    const unsigned bpp = page.GetBpp();
    const bool rgb = bpp == 24 || page.AlphaIsValid();
    const bool alpha = page.AlphaIsValid();
    if (!ResolutionWritable(page, kName, error))
        return false;
    const bool known = page.HasResolution();
    SetPageFields(tif, width, height, known ? float(page.GetXDPI()) : 0,
                  known ? float(page.GetYDPI()) : 0, number, count);
    std::vector<uint16_t> map;
    if (rgb) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, alpha ? 4 : 3);
        if (alpha)
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    } else if (bpp == 1) {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, BilevelPhotometric(page));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    } else {
        const size_t n = size_t(1) << bpp;
        map.resize(3 * n);
        for (size_t i = 0; i < n; ++i) {
            const RGBQuad c = page.GetPaletteColor(unsigned(i));
            map[i] = uint16_t(c.red * 257);
            map[n + i] = uint16_t(c.green * 257);
            map[2 * n + i] = uint16_t(c.blue * 257);
        }
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bpp);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, RowsPerStrip(tif, page));

    const size_t lineBytes = rgb ? size_t(width) * (alpha ? 4 : 3) : page.GetEffWidth();
    std::vector<uint8_t> line(std::max<size_t>(lineBytes, page.GetEffWidth()));
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t row = height - 1 - y;
        if (!rgb) {
            CopyRowClean(page, row, line.data());
        } else {
            for (uint32_t x = 0; x < width; ++x) {
                const RGBQuad c = page.GetPixelColor(x, row);
                uint8_t *p = line.data() + size_t(x) * (alpha ? 4 : 3);
                p[0] = c.red;
                p[1] = c.green;
                p[2] = c.blue;
                if (alpha)
                    p[3] = page.AlphaGet(x, row);
            }
        }
        if (TIFFWriteScanline(tif, line.data(), y, 0) < 0) {
            error = WriteFailure(file, "cannot write the picture data");
            return false;
        }
    }
    return FinishPage(tif, file, error);
}

// Writes the page of `in`, a one-page one-bit G4 file as WritePage makes it, into `tif` as page
// `number` of `count`, copying the compressed strips as they are.
bool CopyEncodedPage(TIFF *tif, const MemoryFile &file, Bytes in, uint16_t number, uint16_t count,
                     KitError &error) {
    MemoryFile source;
    source.in = in;
    TiffHandle handle{IsTiff(in) ? Open(source, "r") : nullptr};
    uint32_t width = 0, height = 0, rows = 0;
    uint16_t bits = 0, samples = 0, compression = 0, photometric = 0, unit = 0;
    float xres = 0, yres = 0;
    if (handle.tif == nullptr || !TIFFGetField(handle.tif, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(handle.tif, TIFFTAG_IMAGELENGTH, &height) ||
        !TIFFGetField(handle.tif, TIFFTAG_ROWSPERSTRIP, &rows) ||
        !TIFFGetField(handle.tif, TIFFTAG_BITSPERSAMPLE, &bits) ||
        !TIFFGetField(handle.tif, TIFFTAG_SAMPLESPERPIXEL, &samples) ||
        !TIFFGetField(handle.tif, TIFFTAG_COMPRESSION, &compression) ||
        !TIFFGetField(handle.tif, TIFFTAG_PHOTOMETRIC, &photometric) ||
        !TIFFGetFieldDefaulted(handle.tif, TIFFTAG_RESOLUTIONUNIT, &unit) || width == 0 ||
        height == 0 || rows == 0 || bits != 1 || samples != 1 ||
        compression != COMPRESSION_CCITTFAX4 || unit != RESUNIT_INCH ||
        (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK)) {
        error = {KitCode::BadArgument, "TIFF: the encoded page is not a one-bit G4 page"};
        return false;
    }
    // A page without a resolution (unknown) stays without one.
    TIFFGetField(handle.tif, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(handle.tif, TIFFTAG_YRESOLUTION, &yres);
    SetPageFields(tif, width, height, xres, yres, number, count);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    std::vector<uint8_t> strip;
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(handle.tif); ++s) {
        const uint64_t size = TIFFGetStrileByteCount(handle.tif, s);
        if (size == 0 || size > in.size) {
            error = {KitCode::Damaged, "TIFF: the encoded page is cut short"};
            return false;
        }
        strip.resize(size_t(size));
        if (TIFFReadRawStrip(handle.tif, s, strip.data(), tmsize_t(size)) != tmsize_t(size)) {
            error = {KitCode::Damaged, "TIFF: the encoded page is cut short"};
            return false;
        }
        if (TIFFWriteRawStrip(tif, s, strip.data(), tmsize_t(size)) < 0) {
            error = WriteFailure(file, "cannot write the picture data");
            return false;
        }
    }
    return FinishPage(tif, file, error);
}

} // namespace

bool DecodeTiff(Bytes in, CxImage &image, int frame, int &frames, KitError &error) {
    image.Destroy();
    frames = 0;
    if (!IsTiff(in))
        return Refuse(kName, image, error, KitCode::Unrecognised, "not a TIFF file");
    MemoryFile file;
    file.in = in;
    TiffHandle handle{Open(file, "r")};
    if (handle.tif == nullptr)
        return Refuse(kName, image, error, KitCode::Damaged,
                      TiffText(file, "cannot read the header"));
    const tdir_t count = TIFFNumberOfDirectories(handle.tif);
    frames = int(std::min<tdir_t>(count, INT32_MAX));
    if (frame < 0 || frame >= frames)
        return Refuse(kName, image, error, KitCode::BadArgument,
                      "page " + std::to_string(frame) + " not found");
    if (!TIFFSetDirectory(handle.tif, tdir_t(frame)))
        return Refuse(kName, image, error, KitCode::Damaged,
                      TiffText(file, "cannot read the page directory"));
    return ReadPage(handle.tif, file, image, error);
}

bool EncodeTiff(const std::vector<const CxImage *> &pages, std::vector<uint8_t> &out,
                KitError &error) {
    out.clear();
    if (pages.empty() || pages.size() > UINT16_MAX) {
        error = {KitCode::BadArgument, "TIFF: between 1 and 65535 pages can be written"};
        return false;
    }
    for (const CxImage *page : pages) {
        if (page == nullptr || !page->IsValid()) {
            error = {KitCode::BadArgument, "TIFF: a page is empty"};
            return false;
        }
    }
    MemoryFile file;
    file.out = &out;
    TiffHandle handle{Open(file, "w")};
    KitError failure{KitCode::WriteFailed, "TIFF: cannot start the file"};
    bool ok = handle.tif != nullptr;
    for (size_t i = 0; ok && i < pages.size(); ++i)
        ok = WritePage(handle.tif, file, *pages[i], uint16_t(i), uint16_t(pages.size()), failure);
    handle.Close(); // flushes the last directory
    // libtiff's own message says more than ours.
    if (!file.message.empty()) {
        ok = false;
        failure = {KitCode::WriteFailed, std::string("TIFF: ") + TiffText(file, "")};
    }
    if (!ok) {
        error = failure;
        out.clear();
        return false;
    }
    return true;
}

} // namespace imagekit

namespace imagekit {

struct TiffPages::State {
    MemoryFile file;
    TiffHandle handle;
    std::vector<uint64_t> offsets; // each page's directory, in file order
};

TiffPages::TiffPages() = default;
TiffPages::~TiffPages() = default;

bool TiffPages::Open(Bytes in, KitError &error) {
    state_.reset();
    if (!IsTiff(in)) {
        error = {KitCode::Unrecognised, "TIFF: not a TIFF file"};
        return false;
    }
    auto state = std::make_unique<State>();
    state->file.in = in;
    state->handle.tif = ::imagekit::Open(state->file, "r");
    if (state->handle.tif == nullptr) {
        error = {KitCode::Damaged,
                 std::string("TIFF: ") + TiffText(state->file, "cannot read the header")};
        return false;
    }
    // One walk over the directory chain; damage after a page ends the file there.
    do
        state->offsets.push_back(TIFFCurrentDirOffset(state->handle.tif));
    while (state->offsets.size() < size_t(INT32_MAX) && TIFFReadDirectory(state->handle.tif));
    state_ = std::move(state);
    return true;
}

int TiffPages::Count() const {
    return state_ == nullptr ? 0 : int(state_->offsets.size());
}

bool TiffPages::Read(int index, CxImage &image, KitError &error) {
    image.Destroy();
    if (index < 0 || index >= Count())
        return Refuse(kName, image, error, KitCode::BadArgument,
                      "page " + std::to_string(index) + " not found");
    state_->file.message.clear();
    if (!TIFFSetSubDirectory(state_->handle.tif, state_->offsets[size_t(index)]))
        return Refuse(kName, image, error, KitCode::Damaged,
                      TiffText(state_->file, "cannot read the page directory"));
    return ReadPage(state_->handle.tif, state_->file, image, error);
}

} // namespace imagekit

struct TiffPageWriter::State {
    imagekit::MemoryFile file;
    imagekit::TiffHandle handle;
    int pageCount = 0;
    int pages = 0;
    bool failed = false;
};

TiffPageWriter::TiffPageWriter() = default;
TiffPageWriter::~TiffPageWriter() = default;

bool TiffPageWriter::Open(int fd, int pageCount) {
    state_.reset();
    error_ = {};
    if (pageCount < 0 || pageCount > UINT16_MAX) {
        error_ = {KitCode::BadArgument, "TIFF: between 1 and 65535 pages can be written"};
        return false;
    }
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    if (start < 0) {
        error_ = imagekit::SaveWriteFailure(errno);
        return false;
    }
    auto state = std::make_unique<State>();
    state->file.fd = fd;
    state->file.base = uint64_t(start);
    state->pageCount = pageCount;
    state->handle.tif = imagekit::Open(state->file, "w");
    if (state->handle.tif == nullptr) {
        error_ = imagekit::WriteFailure(state->file, "cannot start the file");
        return false;
    }
    state_ = std::move(state);
    return true;
}

// Writes the next page through `write`; a failed page fails the file.
template <typename WriteFn> bool TiffPageWriter::AppendWith(WriteFn write) {
    if (state_ == nullptr || state_->failed) {
        if (!error_.Failed())
            error_ = {KitCode::BadArgument, "TIFF: the file is not open"};
        return false;
    }
    State &s = *state_;
    if (s.pages >= UINT16_MAX || (s.pageCount > 0 && s.pages >= s.pageCount)) {
        error_ = {KitCode::BadArgument, "TIFF: more pages than the file was opened for"};
    } else if (write(s.handle.tif, s.file, uint16_t(s.pages), uint16_t(s.pageCount), error_)) {
        // libtiff reads this directory back when it links the next one.
        s.file.directory.swap(s.file.lastWrite);
        s.file.directoryAt = s.file.lastWriteAt;
        ++s.pages;
        return true;
    }
    s.failed = true;
    return false;
}

bool TiffPageWriter::Append(const CxImage &page) {
    return AppendWith([&page](TIFF *tif, const imagekit::MemoryFile &file, uint16_t number,
                              uint16_t count, KitError &error) {
        if (!page.IsValid()) {
            error = {KitCode::BadArgument, "TIFF: a page is empty"};
            return false;
        }
        return imagekit::WritePage(tif, file, page, number, count, error);
    });
}

bool TiffPageWriter::AppendEncoded(const uint8_t *tiff, size_t size) {
    return AppendWith([tiff, size](TIFF *tif, const imagekit::MemoryFile &file, uint16_t number,
                                   uint16_t count, KitError &error) {
        return imagekit::CopyEncodedPage(tif, file, {tiff, size}, number, count, error);
    });
}

bool TiffPageWriter::Close() {
    if (state_ == nullptr) {
        if (!error_.Failed())
            error_ = {KitCode::BadArgument, "TIFF: the file is not open"};
        return false;
    }
    std::unique_ptr<State> state = std::move(state_);
    state->handle.Close();
    if (state->failed)
        return false;
    if (state->pages == 0) {
        error_ = {KitCode::BadArgument, "TIFF: no pages written"};
        return false;
    }
    if (state->file.writeErrno != 0 || !state->file.message.empty()) {
        error_ = imagekit::WriteFailure(state->file, "cannot complete the file");
        return false;
    }
    // Leave the descriptor just past the file, as a plain write would.
    if (::lseek(state->file.fd, off_t(state->file.base + state->file.end), SEEK_SET) < 0) {
        error_ = imagekit::SaveWriteFailure(errno);
        return false;
    }
    return true;
}

const char *TiffPageWriter::GetLastError() const {
    return error_.message.c_str();
}

const KitError &TiffPageWriter::LastError() const {
    return error_;
}
