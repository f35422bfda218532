#include "save.h"

#include <QFile>
#include <QFileInfo>

#include <vector>

#include "imagekit.h"
#include "safe_file.h"

int WriterFromExtension(const QString &extension) {
    return WriterForExtension(extension.toStdString(), false);
}

namespace {

// Writes the file at `path` through the kit's PendingOutput: `fill(file, failure)` writes the
// temporary file, which is put in place only when it succeeds.
template <typename Fill> bool WriteWhole(const QString &path, QString &error, Fill fill) {
    QFileInfo target(path);
    const std::string folder = QFile::encodeName(target.absolutePath()).toStdString();
    // What saves killed on their way left in the folder goes first.
    SweepTemporaries(folder);
    PendingOutput file(QFile::encodeName(target.absoluteFilePath()).toStdString());
    KitError failure;
    if (!file.Create(failure) || !fill(file, failure) || !file.Commit(failure)) {
        error = QString::fromLocal8Bit(failure.message.c_str());
        return false;
    }
    SyncFolder(folder);
    return true;
}

} // namespace

bool WriteImageFile(const CxImage &image, int format, const QString &path, QString &error) {
    std::vector<uint8_t> bytes;
    if (!image.Encode(bytes, format)) {
        error = QString::fromUtf8(image.GetLastError());
        return false;
    }
    return WriteWhole(path, error, [&bytes](PendingOutput &file, KitError &failure) {
        return file.Write(bytes.data(), bytes.size(), failure);
    });
}

bool WriteTiffPages(const std::vector<const CxImage *> &pages, const QString &path,
                    QString &error) {
    return WriteWhole(path, error, [&pages](PendingOutput &file, KitError &failure) {
        TiffPageWriter tiff;
        bool written = tiff.Open(file.Descriptor(), static_cast<int>(pages.size()));
        for (size_t i = 0; written && i < pages.size(); ++i) {
            written = tiff.Append(*pages[i]);
        }
        written = written && tiff.Close();
        if (!written) {
            failure = tiff.LastError();
        }
        return written;
    });
}
