// Windows metafiles. Drawing them needs the system's metafile player, which this platform
// lacks, so the reader only recognises WMF and EMF files and says so.
#include "codecs.h"

namespace imagekit {
namespace {

bool IsPlaceableWmf(Bytes in) {
    return in.size >= 22 && Le32(in.data) == 0x9AC6CDD7u;
}

// METAHEADER: type 1 (memory) or 2 (disk), header size 9 words, version 0x0100 or 0x0300.
bool IsStandardWmf(Bytes in) {
    if (in.size < 18)
        return false;
    const uint16_t type = Le16(in.data);
    const uint16_t words = Le16(in.data + 2);
    const uint16_t version = Le16(in.data + 4);
    return (type == 1 || type == 2) && words == 9 && (version == 0x0100 || version == 0x0300);
}

// ENHMETAHEADER: record type 1 (EMR_HEADER) with the signature " EMF" at offset 40.
bool IsEmf(Bytes in) {
    return in.size >= 88 && Le32(in.data) == 1 && Le32(in.data + 40) == 0x464D4520u;
}

} // namespace

bool DecodeWmf(Bytes in, CxImage &image, KitError &error) {
    image.Destroy();
    if (IsPlaceableWmf(in) || IsStandardWmf(in) || IsEmf(in))
        error = {KitCode::Unsupported, "WMF and EMF files are not supported on this platform"};
    else
        error = {KitCode::Unrecognised, "Not a Windows metafile"};
    return false;
}

} // namespace imagekit
