#include "save.h"

#include <QFile>
#include <QFileInfo>

#include <vector>

#include "imagekit.h"
#include "safe_file.h"

int WriterFromExtension(const QString &extension) {
    return WriterForExtension(extension.toStdString(), false);
}

bool WriteImageFile(const CxImage &image, int format, const QString &path, QString &error) {
    std::vector<uint8_t> bytes;
    if (!image.Encode(bytes, format)) {
        error = QString::fromUtf8(image.GetLastError());
        return false;
    }
    QFileInfo target(path);
    const std::string folder = QFile::encodeName(target.absolutePath()).toStdString();
    // What saves killed on their way left in the folder goes first.
    SweepTemporaries(folder);
    PendingOutput file(QFile::encodeName(target.absoluteFilePath()).toStdString());
    std::string failure;
    if (!file.Create(failure) || !file.Write(bytes.data(), bytes.size(), failure) ||
        !file.Commit(failure)) {
        error = QString::fromLocal8Bit(failure.c_str());
        return false;
    }
    SyncFolder(folder);
    return true;
}
