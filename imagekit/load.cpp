// Choosing a reader or writer for a file, and moving the bytes between disk and memory.
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codecs.h"
#include "imagekit.h"
#include "safe_file.h"

namespace {

// Larger than any uncompressed picture of kMaxPixels pixels a reader would take.
constexpr uint64_t kMaxFileBytes = uint64_t(1) << 31;

// Closes its descriptor when the scope ends, which covers every early return of ReadWholeFile. A
// negative fd, left by a failed open, is skipped.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The failure to create the output file at `path`, with the system's reason.
KitError SaveCreateFailure(const std::string &path) {
    // Reads errno itself, so call it straight after the failed open, before another system call
    // can overwrite the reason.
    return {KitCode::WriteFailed, "Save: cannot create " + path + ": " + std::strerror(errno)};
}

} // namespace

namespace imagekit {

// Takes the error number as an argument, so a failed write and a failed close give the same
// wording.
KitError SaveWriteFailure(int errnum) {
    return {KitCode::WriteFailed, std::string("Save: cannot write: ") + std::strerror(errnum)};
}

// Reads a whole regular file; a FIFO or device is refused rather than waited on.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> &data, KitError &error) {
    // With O_NONBLOCK, opening a FIFO that has no writer returns at once instead of hanging; the
    // S_ISREG test below then refuses it.
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) {
        error = {KitCode::CannotRead, "Load: cannot open " + path + ": " + std::strerror(errno)};
        return false;
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        error = {KitCode::CannotRead, "Load: cannot read " + path + ": " + std::strerror(errno)};
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = {KitCode::CannotRead, "Load: not a regular file: " + path};
        return false;
    }
    // Exactly 2^31 bytes still passes. The SIZE_MAX test keeps the cast to size_t below from
    // cutting the size short.
    if (uint64_t(info.st_size) > kMaxFileBytes || uint64_t(info.st_size) > SIZE_MAX) {
        error = {KitCode::TooLarge, "Load: file too large: " + path};
        return false;
    }
    // Tested before the buffer is allocated. Under the default budget of 1 GiB, a file of 1.5 GiB
    // passes the size limit above and is refused here as OverBudget.
    if (uint64_t(info.st_size) > GetMemoryBudget()) {
        error = {KitCode::OverBudget, "Load: file larger than the memory budget: " + path};
        return false;
    }
    try {
        data.resize(size_t(info.st_size));
    } catch (const std::bad_alloc &) {
        error = {KitCode::OutOfMemory, "Load: out of memory for " + path};
        return false;
    }
    // One read may return fewer bytes than asked for, so the loop continues from `done`. An empty
    // file skips the loop and succeeds with no data, which leaves the refusal to the readers.
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = ::read(file.fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the size fstat gave. No system error exists in that
        // case, so errno is left out of the text.
        if (n <= 0) {
            error = {KitCode::CannotRead,
                     "Load: cannot read " + path +
                         (n < 0 ? std::string(": ") + std::strerror(errno) : ": the file shrank")};
            return false;
        }
        done += size_t(n);
    }
    return true;
}

} // namespace imagekit

namespace {

// The formats in the order content detection tries them.
constexpr int kDetectionOrder[] = {FORMAT_BMP, FORMAT_JPG, FORMAT_ICO, FORMAT_GIF,  FORMAT_PNG,
                                   FORMAT_TIF, FORMAT_TGA, FORMAT_PCX, FORMAT_WBMP, FORMAT_WMF,
                                   FORMAT_JP2, FORMAT_PGX, FORMAT_PNM, FORMAT_RAS};

// Runs one reader; on success `type` is the format number the content turned out to be.
// `frames` receives the pages of the file when the reader took it (also when it then failed,
// for a page it does not have), else 0.
bool RunReader(int format, imagekit::Bytes in, CxImage &image, int frame, int &frames, int &type,
               KitError &error) {
    using namespace imagekit;
    // Cleared first, so that a reader which fails before counting pages reports 0, which Decode
    // takes as "not this reader's file".
    frames = 0;
    type = format;
    // These three formats can hold several pages: their readers receive `frame` and fill in
    // `frames` themselves. The readers in the second switch are given no page number, so Decode
    // checks the frame after they succeed.
    switch (format) {
    case FORMAT_GIF:
        return DecodeGif(in, image, frame, frames, error);
    case FORMAT_ICO:
        return DecodeIco(in, image, frame, frames, error);
    case FORMAT_TIF:
        return DecodeTiff(in, image, frame, frames, error);
    default:
        break;
    }
    bool ok = false;
    switch (format) {
    case FORMAT_BMP:
        ok = DecodeBmp(in, image, error);
        break;
    case FORMAT_JPG:
        ok = DecodeJpeg(in, image, error);
        break;
    case FORMAT_PNG:
        ok = DecodePng(in, image, error);
        break;
    case FORMAT_TGA:
        ok = DecodeTga(in, image, error);
        break;
    case FORMAT_PCX:
        ok = DecodePcx(in, image, error);
        break;
    case FORMAT_WBMP:
        ok = DecodeWbmp(in, image, error);
        break;
    case FORMAT_WMF:
        ok = DecodeWmf(in, image, error);
        break;
    case FORMAT_JP2:
    case FORMAT_JPC:
        // One reader takes both; a code stream begins with its SOC marker.
        type = in.size >= 2 && in.data[0] == 0xFF && in.data[1] == 0x4F ? FORMAT_JPC : FORMAT_JP2;
        ok = DecodeJpeg2000(in, image, error);
        break;
    case FORMAT_PGX:
        ok = DecodePgx(in, image, error);
        break;
    case FORMAT_PNM:
        ok = DecodePnm(in, image, error);
        break;
    case FORMAT_RAS:
        ok = DecodeRas(in, image, error);
        break;
    default:
        error = {KitCode::Unrecognised, "Decode: Unknown or wrong format"};
        break;
    }
    // A single-page reader that fails counts as not having taken the file, so Decode goes on to
    // the next candidate.
    frames = ok ? 1 : 0;
    return ok;
}

} // namespace

// Compares exactly, so "BMP" finds nothing. The table is static, so the returned pointer stays
// valid after the call.
const ExtensionInfo *FindExtension(const std::string &lowerExtension) {
    // The viewer's entries come first, in the order its by-name table lists them.
    static const ExtensionInfo kTable[] = {
        {"bmp", FORMAT_BMP, true, true},    {"jpg", FORMAT_JPG, true, false},
        {"jpeg", FORMAT_JPG, true, false},  {"gif", FORMAT_GIF, true, false},
        {"png", FORMAT_PNG, true, true},    {"ico", FORMAT_ICO, true, false},
        {"tiff", FORMAT_TIF, true, true},   {"tif", FORMAT_TIF, true, true},
        {"tga", FORMAT_TGA, true, false},   {"pcx", FORMAT_PCX, true, false},
        {"wbmp", FORMAT_WBMP, true, false}, {"wmf", FORMAT_WMF, true, false},
        {"emf", FORMAT_WMF, true, false},   {"jp2", FORMAT_JP2, true, false},
        {"j2k", FORMAT_JP2, true, false},   {"jpc", FORMAT_JPC, true, false},
        {"j2c", FORMAT_JPC, true, false},   {"pgx", FORMAT_PGX, true, false},
        {"ras", FORMAT_RAS, true, false},   {"pnm", FORMAT_PNM, true, true},
        {"pgm", FORMAT_PNM, true, true},    {"ppm", FORMAT_PNM, true, true},
        {"pbm", FORMAT_PNM, false, true},
    };
    for (const ExtensionInfo &entry : kTable)
        if (lowerExtension == entry.extension)
            return &entry;
    return nullptr;
}

int FormatFromExtension(const std::string &extension) {
    const ExtensionInfo *entry = FindExtension(extension);
    // "pbm" is in the table with viewerTable false, so it gives 0 here although FindExtension
    // returns its entry.
    return entry != nullptr && entry->viewerTable ? entry->format : FORMAT_UNKNOWN;
}

bool CxImage::Load(const std::string &path, int format, int frame) {
    Destroy();
    std::vector<uint8_t> data;
    if (!imagekit::ReadWholeFile(path, data, error_))
        return false;
    return Decode(data.data(), data.size(), format, frame);
}

namespace {

// The reader's name as its failure texts begin.
const char *ReaderName(int format) {
    // Indexed by format number, so the order must follow ImageFormat; index 0 is only a
    // placeholder.
    static const char *const kNames[] = {"",          "BMP", "GIF", "JPEG", "PNG", "ICO",
                                         "TIFF",      "TGA", "PCX", "WBMP", "WMF", "JPEG 2000",
                                         "JPEG 2000", "PGX", "PNM", "RAS"};
    return format >= FORMAT_BMP && format <= FORMAT_RAS ? kNames[format] : "Decode";
}

// JP2 and JPC are one reader.
bool SameReader(int a, int b) {
    // Folds 12 into 11 before comparing, so a file that failed as JPC is not run through the same
    // reader again as JP2.
    const auto reader = [](int f) { return f == FORMAT_JPC ? FORMAT_JP2 : f; };
    return reader(a) == reader(b);
}

} // namespace

bool CxImage::Decode(const uint8_t *data, size_t size, int format, int frame) {
    Destroy();
    // Null data counts as empty input whatever `size` says.
    const imagekit::Bytes in{data, data == nullptr ? 0 : size};
    const imagekit::InputBudgetScope input(in.size);
    const bool named = format >= FORMAT_BMP && format <= FORMAT_RAS;
    // Runs one reader; true when it settled the load, one way or the other: it read the frame,
    // or it took the file but the file has no such frame.
    KitError error;
    // False means try the next reader. True ends the search, but not necessarily with a picture:
    // for a missing page the image is left empty, and the callers' IsValid() turns that into
    // false.
    const auto settled = [&](int reader) {
        int frames = 0;
        int type = reader;
        if (RunReader(reader, in, *this, frame, frames, type, error)) {
            // Catches the single-page readers: page 2 of a BMP decodes its one picture, then fails
            // here because 2 is not below 1, giving "BMP: page 2 not found".
            if (frame >= 0 && frame < frames) {
                type_ = type;
                frames_ = frames;
                error_ = {};
                return true;
            }
            error = {KitCode::BadArgument, std::string(ReaderName(reader)) + ": page " +
                                               std::to_string(frame) + " not found"};
        } else if (frames == 0 || (frame >= 0 && frame < frames)) {
            // Drops whatever a failed reader may have left, so the next candidate starts from an
            // empty image.
            Destroy();
            return false; // not this reader's file, or damaged
        }
        // Reached for a page outside the file, from either branch. If a TIFF reader counts 3 pages
        // and fails for page 7, its own error is kept and no other reader is tried.
        Destroy();
        error_ = error;
        return true;
    };
    KitError namedError;
    if (named) {
        if (settled(format))
            return IsValid();
        // Kept aside because each later attempt may overwrite `error`.
        namedError = error;
    }
    for (const int candidate : kDetectionOrder) {
        if (named && SameReader(candidate, format))
            continue; // it has had its say
        // A JPEG passed with the PNG format is picked up here, and type_ then records what the
        // content was, not what the caller named.
        if (settled(candidate))
            return IsValid();
    }
    error_ =
        named ? namedError : KitError{KitCode::Unrecognised, "Decode: Unknown or wrong format"};
    return false;
}

bool CxImage::Encode(std::vector<uint8_t> &out, int format) const {
    KitError error;
    bool done = false;
    out.clear();
    if (!IsValid()) {
        error = {KitCode::BadArgument, "Encode: the image is empty"};
    } else {
        switch (format) {
        case FORMAT_BMP:
            done = imagekit::EncodeBmp(*this, out, error);
            break;
        case FORMAT_PNG:
            done = imagekit::EncodePng(*this, out, error);
            break;
        case FORMAT_TIF:
            // The TIFF encoder takes a list of pages; this passes a list of one.
            done = imagekit::EncodeTiff({this}, out, error);
            break;
        case FORMAT_PNM:
            done = imagekit::EncodePnm(*this, out, error);
            break;
        default:
            error = {KitCode::Unsupported,
                     "Encode: no writer for format " + std::to_string(format)};
        }
    }
    // A success leaves error_ as it was, so the return value, not LastError(), tells whether this
    // call worked.
    if (!done)
        error_ = error;
    return done;
}

bool CxImage::Write(int fd, int format) const {
    // An empty image skips this branch even for TIFF, and Encode below reports it.
    if (format == FORMAT_TIF && IsValid()) {
        // Straight to the descriptor, without a copy of the file in memory.
        TiffPageWriter writer;
        // The chain stops at the first step that fails, and the writer's error is then copied,
        // since the writer goes away on return.
        if (writer.Open(fd, 1) && writer.Append(*this) && writer.Close())
            return true;
        error_ = writer.LastError();
        return false;
    }
    std::vector<uint8_t> data;
    if (!Encode(data, format))
        return false;
    if (!WriteAll(fd, data.data(), data.size())) {
        // errno must be read before any other call can change it.
        error_ = imagekit::SaveWriteFailure(errno);
        return false;
    }
    return true;
}

bool CxImage::Save(const std::string &path, int format) const {
    // Tested before the open, because O_TRUNC would already have wiped an existing file at `path`.
    if (!IsValid()) {
        error_ = {KitCode::BadArgument, "Encode: the image is empty"};
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error_ = SaveCreateFailure(path);
        return false;
    }
    bool done = Write(fd, format);
    // close stands first in the condition so that it runs even after a failed write. Its error,
    // which can be a delayed write failure, is reported only when nothing failed earlier, so the
    // first cause is kept.
    if (::close(fd) != 0 && done) {
        error_ = imagekit::SaveWriteFailure(errno);
        done = false;
    }
    return done;
}

bool CxImage::SaveTiffPages(const std::string &path, const std::vector<const CxImage *> &pages,
                            KitError &error) {
    if (pages.empty()) {
        error = {KitCode::BadArgument, "Save: no pages"};
        return false;
    }
    // Every page is checked before the file is opened, so a null or empty page leaves an existing
    // file untouched.
    for (const CxImage *page : pages) {
        if (page == nullptr || !page->IsValid()) {
            error = {KitCode::BadArgument, "Save: a page is empty"};
            return false;
        }
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = SaveCreateFailure(path);
        return false;
    }
    TiffPageWriter writer;
    // The count is capped at INT32_MAX to fit the int parameter.
    bool done = writer.Open(fd, int(std::min<size_t>(pages.size(), INT32_MAX)));
    for (size_t i = 0; done && i < pages.size(); ++i)
        done = writer.Append(*pages[i]);
    // Close comes before `done` in the expression so that it also runs after a failed Append;
    // swapping the two would skip it.
    done = writer.Close() && done;
    if (!done)
        error = writer.LastError();
    // The descriptor is closed only after the writer has finished with it, since the writer leaves
    // it open.
    if (::close(fd) != 0 && done) {
        error = imagekit::SaveWriteFailure(errno);
        done = false;
    }
    return done;
}
