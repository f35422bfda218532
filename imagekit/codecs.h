// The readers and writers behind CxImage::Decode and CxImage::Encode, one file a format.
//
// A reader gets the whole file in memory, fills `image` (through Create and the pixel
// accessors) and returns true, or returns false with `image` empty and the failure in `error`.
// Readers never read outside `data`/`size` and never trust a size field before checking it.
#ifndef RULOX_IMAGEKIT_CODECS_H
#define RULOX_IMAGEKIT_CODECS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imagekit.h"

namespace imagekit {

// The one way a reader fails: the image left empty, and `code` with "<format>: <text>" in
// `error`.
inline bool Refuse(const char *format, CxImage &image, KitError &error, KitCode code,
                   const std::string &text) {
    image.Destroy();
    error = KitError{code, std::string(format) + ": " + text};
    return false;
}
// The same for the failure `cause` of a step the reader took (the budget, a DIB, Create): its
// code, and its text after the reader's name. `cause` may be `error` itself.
inline bool Refuse(const char *format, CxImage &image, KitError &error, const KitError &cause) {
    return Refuse(format, image, error, cause.code, cause.message);
}

struct Bytes {
    const uint8_t *data;
    size_t size;
};

// `frame` selects a page where a format has several; `frames` receives the page count.
bool DecodeBmp(Bytes in, CxImage &image, KitError &error);
bool DecodeGif(Bytes in, CxImage &image, int frame, int &frames, KitError &error);
bool DecodeJpeg(Bytes in, CxImage &image, KitError &error);
bool DecodePng(Bytes in, CxImage &image, KitError &error);
bool DecodeIco(Bytes in, CxImage &image, int frame, int &frames, KitError &error);
bool DecodeTiff(Bytes in, CxImage &image, int frame, int &frames, KitError &error);
bool DecodeTga(Bytes in, CxImage &image, KitError &error);
bool DecodePcx(Bytes in, CxImage &image, KitError &error);
bool DecodeWbmp(Bytes in, CxImage &image, KitError &error);
bool DecodeWmf(Bytes in, CxImage &image, KitError &error);
bool DecodeJpeg2000(Bytes in, CxImage &image, KitError &error); // JP2 file or code stream
bool DecodePgx(Bytes in, CxImage &image, KitError &error);
bool DecodePnm(Bytes in, CxImage &image, KitError &error);
bool DecodeRas(Bytes in, CxImage &image, KitError &error);

// The pages of a multi-page file, found in one walk over it; a page is then read from where the
// walk found it, so reading every page of a file takes time linear in its length.
class FilePages {
public:
    virtual ~FilePages() = default;
    // Walks the file; false with the failure, its text naming the format, when the reader does
    // not take it.
    // `in` must outlive the object.
    virtual bool Open(Bytes in, KitError &error) = 0;
    virtual int Count() const = 0; // pages found; 0 before a successful Open
    virtual bool Read(int index, CxImage &image, KitError &error) = 0;
};

// A TIFF file's pages by their directory offsets. Damage after a page ends the file there.
class TiffPages : public FilePages {
public:
    TiffPages();
    ~TiffPages() override;
    bool Open(Bytes in, KitError &error) override;
    int Count() const override;
    bool Read(int index, CxImage &image, KitError &error) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A GIF file's frames by the offsets of their image records and the transparent index their
// graphics control blocks give. Damage between frames ends the file there; WalkError() then
// says what it was.
class GifPages : public FilePages {
public:
    bool Open(Bytes in, KitError &error) override;
    int Count() const override;
    bool Read(int index, CxImage &image, KitError &error) override;
    const KitError &WalkError() const { return walkError_; }

private:
    struct Frame {
        size_t offset;
        int transparent;
    };
    Bytes in_{};
    std::vector<Frame> frames_;
    KitError walkError_;
};

// An icon file's pictures, each checked to lie inside the file once. Count() gives the entries
// of the directory also when Open refused an entry.
class IcoPages : public FilePages {
public:
    bool Open(Bytes in, KitError &error) override;
    int Count() const override;
    bool Read(int index, CxImage &image, KitError &error) override;

private:
    int count_ = 0;
    std::vector<Bytes> pictures_; // filled when every entry lies in the file
};

bool EncodeBmp(const CxImage &image, std::vector<uint8_t> &out, KitError &error);
bool EncodePng(const CxImage &image, std::vector<uint8_t> &out, KitError &error);
bool EncodeTiff(const std::vector<const CxImage *> &pages, std::vector<uint8_t> &out,
                KitError &error);
bool EncodePnm(const CxImage &image, std::vector<uint8_t> &out, KitError &error);

// Reads a packed DIB: header (12, 40, 108 or 124 bytes), colour table, rows. `bitsOffset` is
// where the rows start, counted from the header; kAfterColours means right after the table.
// With `icon` the header's height counts the image and its AND mask, so half of it is read,
// and `end` receives the offset just past the rows (where the mask begins).
constexpr size_t kAfterColours = ~size_t(0);
bool DecodeDib(Bytes dib, size_t bitsOffset, bool icon, CxImage &image, size_t &end,
               KitError &error);

// The packed DIB of an image: a 40-byte header, the palette, the rows with clean pad bits.
// `keepReserved` keeps the palette's fourth bytes as the image has them (a BMP file has 0).
uint64_t DibBytes(const CxImage &image);
void WriteDib(const CxImage &image, bool keepReserved, uint8_t *out);

// Copies storage row `row` of `image` to `out` (GetEffWidth() bytes) with the bits after the
// last pixel cleared, as written files and DIBs must have them.
void CopyRowClean(const CxImage &image, uint32_t row, uint8_t *out);

// Bytes a picture takes as CxImage holds it (rows, palette, and an alpha plane when asked).
// Arguments up to 2^32 do not overflow.
uint64_t PictureBytes(uint64_t width, uint64_t height, unsigned bpp, bool alpha = false);
// Checks what a decode will allocate, with the file it reads from (see InputBudgetScope),
// against the memory budget before it allocates: false above it with KitCode::OverBudget and
// "the picture needs N MiB, more than the memory budget of M MiB" (the reader adds its name).
bool WithinBudget(uint64_t bytes, KitError &error);

// Counts the file a decode reads from against the memory budget while the scope lives: on
// this thread WithinBudget adds its size to what a reader asks for. An inner scope replaces
// the outer one until it ends.
class InputBudgetScope {
public:
    explicit InputBudgetScope(uint64_t inputBytes);
    ~InputBudgetScope();
    InputBudgetScope(const InputBudgetScope &) = delete;
    InputBudgetScope &operator=(const InputBudgetScope &) = delete;

private:
    uint64_t saved_;
};

// Reads the whole regular file at `path`; false with the failure, its text "Load: ..." naming
// the file. A file larger than the memory budget is refused before it is read.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> &data, KitError &error);

// The failure of a write the system refused, for its errno `errnum`: KitCode::WriteFailed and
// "Save: cannot write: <the system's reason>".
KitError SaveWriteFailure(int errnum);

// Little-endian fields of binary headers; callers check the bounds first.
inline uint16_t Le16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t Le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t Be16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t Be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void PutLe16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void PutLe32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// The largest resolution, in dots per inch, that every writer keeps exactly: TIFF stores it as
// a float (whole numbers exact up to 2^24), BMP and PNG as pixels per metre in 32 bits.
constexpr long kMaxDpi = long(1) << 24;
// False with KitCode::Unsupported and "<format>: resolution above 16777216 dpi" when either of
// the image's resolutions is above kMaxDpi; readers take resolutions up to it.
bool ResolutionWritable(const CxImage &image, const char *format, KitError &error);

// Pixels per metre for a resolution in dots per inch, rounded; and back, 96 when the field
// gives none (0 or less, or under 20 pixels per metre, which rounds to 0).
int32_t PpmFromDpi(long dpi);
long DpiFromPpm(int32_t ppm);

} // namespace imagekit

// Fields of CxImage that only the readers set.
class ImageAccess {
public:
    static void SetDibFields(CxImage &image, int32_t xppm, int32_t yppm, uint32_t important);
    static int32_t XPpm(const CxImage &image) { return image.xppm_; }
    static int32_t YPpm(const CxImage &image) { return image.yppm_; }
    static uint32_t ImportantColours(const CxImage &image) { return image.importantColours_; }
    // The format an image was read as and the pages of its file.
    static void SetOrigin(CxImage &image, int type, int frames) {
        image.type_ = type;
        image.frames_ = frames;
    }
};

#endif // RULOX_IMAGEKIT_CODECS_H
