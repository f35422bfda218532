// Writing an image file so that it appears whole or not at all.
#ifndef RULOX_DEMO_SAVE_H
#define RULOX_DEMO_SAVE_H

#include <QString>

#include <vector>

class CxImage;

// The kit format that writes files with this lower-case extension (TIFF, PNG, BMP, PBM, PGM,
// PPM), or 0 when none does.
int WriterFromExtension(const QString &extension);

// Encodes `image` as `format` and writes it through the kit's PendingOutput: to a temporary
// file in the folder of `path` (unnamed where the file system allows, so that even a killed
// viewer leaves nothing behind), put in place as `path` once the data is on disk. On failure
// `error` says why, the temporary file is gone and any file at `path` is left as it was.
bool WriteImageFile(const CxImage &image, int format, const QString &path, QString &error);

// Writes `pages` in order as one TIFF file at `path` (CCITT G4 for one-bit pages), whole or not
// at all, as WriteImageFile writes one page.
bool WriteTiffPages(const std::vector<const CxImage *> &pages, const QString &path, QString &error);

#endif // RULOX_DEMO_SAVE_H
