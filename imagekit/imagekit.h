// imagekit: reads and writes image files and converts pages to and from packed DIBs.
//
// An image holds width x height pixels of 1, 4, 8 or 24 bits, stored like a bottom-up DIB:
// storage row 0 is the bottom row of the picture, each row padded to a multiple of 4 bytes,
// 24-bit pixels as blue, green, red, and in a 1- or 4-bit row the leftmost pixel in the most
// significant bits. Images of 1, 4 and 8 bits have a palette of 2, 16 or 256 entries.
// Beside the pixels: a resolution in dots per inch (96 when a file gives none), an optional
// transparent palette index and transparent colour, and an optional alpha plane (one byte per
// pixel, same row order, 255 = opaque).
//
// Every failure leaves a KitError (kit_error.h): its code in LastError(), its text also in
// GetLastError(); a failed load leaves the image empty.
#ifndef RULOX_IMAGEKIT_H
#define RULOX_IMAGEKIT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "globalmem.h"
#include "kit_error.h"

// Format numbers, as the loader takes them and FormatFromExtension returns them.
enum ImageFormat : int {
    FORMAT_UNKNOWN = 0, // detect by content
    FORMAT_BMP = 1,
    FORMAT_GIF = 2,
    FORMAT_JPG = 3,
    FORMAT_PNG = 4,
    FORMAT_ICO = 5,
    FORMAT_TIF = 6,
    FORMAT_TGA = 7,
    FORMAT_PCX = 8,
    FORMAT_WBMP = 9,
    FORMAT_WMF = 10, // WMF and EMF
    FORMAT_JP2 = 11,
    FORMAT_JPC = 12,
    FORMAT_PGX = 13,
    FORMAT_PNM = 14, // PBM, PGM, PPM
    FORMAT_RAS = 15,
};

struct RGBQuad {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
    uint8_t reserved = 0;
};

inline bool operator==(const RGBQuad &a, const RGBQuad &b) {
    return a.blue == b.blue && a.green == b.green && a.red == b.red && a.reserved == b.reserved;
}

// Largest picture any reader or Create accepts.
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

// Memory budget for one decode, in bytes (default 1 GiB). A reader estimates what the decode
// will allocate before allocating and refuses above the budget (KitCode::OverBudget) with a
// text naming the format.
// The budget is shared by every thread of the process.
void SetMemoryBudget(uint64_t bytes);
uint64_t GetMemoryBudget();

// One entry of the extension table: the format number, whether the viewer's by-name table has
// the extension (FormatFromExtension answers from those entries only), and whether the kit
// writes the format.
struct ExtensionInfo {
    const char *extension;
    int format;
    bool viewerTable;
    bool writes;
};
// The entry of a lower-case extension ("bmp", "pbm", ...); null when unknown.
const ExtensionInfo *FindExtension(const std::string &lowerExtension);

// The format number for a lower-case extension ("bmp" -> 1, "tif" -> 6, ...) from the viewer's
// entries of the extension table; 0 when unknown.
int FormatFromExtension(const std::string &extension);

class CxImage {
public:
    // An empty image; `format` only records the intended format.
    explicit CxImage(int format = FORMAT_UNKNOWN);
    // Loads page `frame` of the file at `path`: the reader named by `format` first, then
    // detection by content (see Load).
    CxImage(const std::string &path, int format, int frame = 0);

    // Loads page `frame` of a file. With a format from 1 to 15 that reader is tried first;
    // otherwise, or when it fails, the other readers are tried by content in the fixed order
    // BMP, JPEG, ICO, GIF, PNG, TIFF, TGA, PCX, WBMP, WMF/EMF, JPEG 2000 (JP2, J2K), PGX,
    // PNM, Sun raster. When all fail the text is "Decode: Unknown or wrong format"
    // (KitCode::Unrecognised) for format 0 and the named reader's own complaint otherwise. A
    // frame the file does not have is refused by the reader that takes the file ("BMP: page 5
    // not found", KitCode::BadArgument).
    bool Load(const std::string &path, int format, int frame = 0);
    // The same from bytes in memory.
    bool Decode(const uint8_t *data, size_t size, int format, int frame = 0);

    // Writes the image: BMP, PNG, TIFF (CCITT G4 for one bit per pixel) or PNM (PBM for
    // one bit per pixel). Keeps the resolution where the format has one.
    // Failure texts carry the system's reason ("Save: cannot write: No space left on device",
    // KitCode::WriteFailed).
    bool Save(const std::string &path, int format) const;
    bool Encode(std::vector<uint8_t> &out, int format) const;
    // Writes the whole file to an open descriptor at its current offset (the descriptor stays
    // the caller's and stays open). Failure texts carry the system's reason
    // (e.g. "Save: cannot write: No space left on device").
    bool Write(int fd, int format) const;
    // Writes several pages into one TIFF file, in order (through TiffPageWriter).
    static bool SaveTiffPages(const std::string &path, const std::vector<const CxImage *> &pages,
                              KitError &error);

    // Makes an empty picture of the given size (all pixels 0; a grey-scale palette for
    // 4 and 8 bits, black then white for 1 bit). Refuses a width or height of 0
    // (KitCode::BadArgument) and sizes over kMaxPixels (KitCode::TooLarge).
    bool Create(uint32_t width, uint32_t height, unsigned bpp);
    void Destroy();

    bool IsValid() const;
    // The last failure, its text; none ("") once a picture is made, read or copied.
    const char *GetLastError() const;
    const KitError &LastError() const; // the same, code and text
    void SetLastError(const KitError &error);
    int GetType() const; // the format number the image was read as, or given at construction

    unsigned GetBpp() const;
    uint32_t GetWidth() const;
    uint32_t GetHeight() const;
    uint32_t GetEffWidth() const; // bytes per storage row
    long GetXDPI() const;
    long GetYDPI() const;
    void SetXDPI(long dpi); // values <= 0 become 96, and the resolution unknown
    void SetYDPI(long dpi);
    // Whether a resolution was read from the file or set, rather than the 96 dpi an image
    // reports without one; the TIFF and PNG writers store the resolution only when one is
    // known (the other, if unknown, as 96).
    bool HasResolution() const;
    // Takes the resolution of `source`, known or not.
    void CopyResolution(const CxImage &source);

    // Pages in the file the image was read from (1 for single-page formats).
    int GetNumFrames() const;

    // Storage row `row` (0 = bottom), GetEffWidth() bytes; null when out of range.
    uint8_t *GetBits(uint32_t row = 0);
    const uint8_t *GetBits(uint32_t row = 0) const;

    unsigned GetNumColors() const; // palette entries: 2, 16, 256, or 0 for 24 bits
    RGBQuad GetPaletteColor(unsigned index) const;
    void SetPaletteColor(unsigned index, RGBQuad colour);
    void SetPalette(const std::vector<RGBQuad> &palette);

    // Pixels addressed with y = 0 at the bottom, as stored.
    uint8_t GetPixelIndex(uint32_t x, uint32_t y) const;
    void SetPixelIndex(uint32_t x, uint32_t y, uint8_t index);
    RGBQuad GetPixelColor(uint32_t x, uint32_t y) const;        // through the palette below 24 bits
    void SetPixelColor(uint32_t x, uint32_t y, RGBQuad colour); // 24 bits only

    long GetTransIndex() const; // the transparent palette index, negative when none
    void SetTransIndex(long index);
    RGBQuad GetTransColor() const;
    void SetTransColor(RGBQuad colour);

    bool AlphaIsValid() const;
    void AlphaCreate(); // all opaque
    void AlphaDelete();
    uint8_t AlphaGet(uint32_t x, uint32_t y) const; // 255 without a plane
    void AlphaSet(uint32_t x, uint32_t y, uint8_t value);
    // Blends the alpha plane against the transparent colour and removes it; a palette image
    // with any pixel not fully opaque becomes 24 bits, since the blend makes new colours.
    void AlphaStrip();

    // Copies `source`: pixels, palette and resolution; the alpha plane when `alpha`.
    bool Copy(const CxImage &source, bool pixels = true, bool selection = true, bool alpha = true);

    // Reduces to `bpp` bits per pixel. For 1 bit without a palette: entry 0 black, entry 1
    // white, a pixel white exactly when red + green + blue >= 383; no dithering.
    bool DecreaseBpp(unsigned bpp, bool errorDiffusion, const RGBQuad *palette = nullptr,
                     unsigned colours = 0);

    // The packed DIB of the image in a new movable global block (the caller owns it), or none.
    HGLOBAL CopyToHandle() const;
    // Replaces the image with a copy of the packed DIB in `block`; the block stays the caller's.
    bool CreateFromHANDLE(HGLOBAL block);

private:
    int type_ = FORMAT_UNKNOWN;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    unsigned bpp_ = 0;
    uint32_t stride_ = 0;
    std::vector<uint8_t> bits_;
    std::vector<RGBQuad> palette_;
    long xdpi_ = 96;
    long ydpi_ = 96;
    bool xdpiKnown_ = false;
    bool ydpiKnown_ = false;
    // The resolution and important-colours fields as a packed DIB carries them: a block read
    // with CreateFromHANDLE or a BMP file gives them back unchanged through CopyToHandle.
    int32_t xppm_ = 3780;
    int32_t yppm_ = 3780;
    uint32_t importantColours_ = 0;
    long transIndex_ = -1;
    RGBQuad transColor_{255, 255, 255, 0};
    std::vector<uint8_t> alpha_;
    int frames_ = 1;
    mutable KitError error_; // const operations report failures too

    friend class ImageAccess;
};

// Reads the pages of one file in one pass: Open reads the file once and finds its reader by the
// rules of CxImage::Load (for TIFF it records each page's directory offset); Read(i) decodes
// page i without re-reading earlier pages.
class PageReader {
public:
    PageReader();
    ~PageReader();
    PageReader(const PageReader &) = delete;
    PageReader &operator=(const PageReader &) = delete;

    // Opens the file at `path`; false with the failure when no reader takes it. A caller that
    // reads no page before `firstPage` says so: a file of the named `format` whose pages are
    // found by one walk (TIFF, GIF, ICO) is then opened without decoding its page 0.
    bool Open(const std::string &path, int format, int firstPage = 0);
    int Count() const;                   // pages in the file; 0 before a successful Open
    bool Read(int index, CxImage &page); // the failure in LastError()
    // The failure of the last Open or Read, its text; none ("") when it succeeded.
    const char *GetLastError() const;
    const KitError &LastError() const; // the same, code and text

private:
    struct State;
    std::unique_ptr<State> state_;
    KitError error_;
};

// Writes a multi-page TIFF (CCITT G4 for one-bit pages) to an open seekable descriptor, page by
// page from its current offset, so a caller never holds more than the page it appends. The
// descriptor stays the caller's and stays open.
class TiffPageWriter {
public:
    TiffPageWriter();
    ~TiffPageWriter();
    TiffPageWriter(const TiffPageWriter &) = delete;
    TiffPageWriter &operator=(const TiffPageWriter &) = delete;

    // `pageCount`, when known, goes into every page's page number field (0: not known).
    bool Open(int fd, int pageCount = 0);
    bool Append(const CxImage &page);
    // Appends the page of `tiff`, a one-page one-bit file as `CxImage::Encode` writes it, by
    // copying its G4 strips without decoding them: a page encoded in another process costs
    // the writer only its bytes. The file comes out as `Append` would make it.
    bool AppendEncoded(const uint8_t *tiff, size_t size);
    bool Close(); // completes the file; false with the failure when anything failed
    const char *GetLastError() const;  // the text of the failure
    const KitError &LastError() const; // the same, code and text

private:
    template <typename WriteFn> bool AppendWith(WriteFn write);
    struct State;
    std::unique_ptr<State> state_;
    KitError error_;
};

// The ink rule of every front end: a colour is ink when red + green + blue is below 383.
bool IsInk(const RGBQuad &colour);
// A colour's luminance, 0 black to 255 white, as the thresholds read it (Rec. 601 weights).
uint8_t Luminance(const RGBQuad &colour);

// Lays the picture on white paper, as a printed page shows it: a transparent palette entry
// becomes white, the alpha plane is blended against white and removed (a palette picture with
// pixels not fully opaque becomes 24 bits), and no transparency is left. False, with the
// failure in LastError(), when the blend cannot have its memory.
bool FlattenOnWhite(CxImage &image);

// How a page of more than one bit per pixel is made one bit: by the ink rule on each pixel's
// colour (fixed), by one threshold for the whole page found from its grey levels (Otsu's
// method), or by a threshold for each pixel found from its neighbourhood (Sauvola's method),
// both on the page's luminance and both by Leptonica. Otsu's suits faint or coloured ink on
// even paper, Sauvola's unevenly lit pages (photographs, shadows).
enum class Binarize { Fixed, Otsu, Sauvola };

// The method named "fixed", "otsu" or "sauvola"; false for another name.
bool BinarizeFromName(const std::string &name, Binarize &method);

// Makes a page of more than one bit a one-bit page (palette black then white) by the threshold
// of `method`, keeping its size and resolution. A one-bit page, the fixed method, and a page
// under 16 pixels on a side (too small for a threshold of its own) are left as they are, for
// the fixed rule. False, with the failure in LastError(), when memory fails.
bool BinarizeByThreshold(CxImage &page, Binarize method);

// Makes `page` the page the engine reads: laid on white by FlattenOnWhite, so that transparent
// parts are paper, then reduced to one bit per pixel when it has more (by BinarizeByThreshold
// for `method`, else by DecreaseBpp), then given the palette black then white when entry 0 is
// ink, white then black otherwise, so that its ink is black whatever its colours were. When
// both entries are ink, or both paper, every pixel becomes entry 0. False, with the failure in
// the page's LastError(), when the flattening or the reduction fails.
bool MakeEnginePage(CxImage &page, Binarize method = Binarize::Fixed);

// Keeps a page's depth once its rules are gone: `page` is the page as read (laid on white,
// more than one bit per pixel), `before` the one-bit page the engine read from it and `after`
// the engine's result. The pixels the engine removed (ink in `before`, paper in `after`), with
// their neighbours that are darker than the paper (the rule's anti-aliased edge) but not ink
// in `after`, take the shade of the paper around them: the median of the nearby paper pixels,
// so that uneven paper stays even. Every other pixel keeps its value. `page` becomes 8-bit grey
// (level i at index i) when all its colours are grey, else 24 bits. False, with the failure in
// the page's LastError(), when the pages differ in size or memory fails.
bool PaintRemovedRules(CxImage &page, const CxImage &before, const CxImage &after);

#endif // RULOX_IMAGEKIT_H
