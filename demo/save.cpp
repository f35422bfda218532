#include "save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <vector>

#include "imagekit.h"

namespace {

// The permissions an ordinary create gives, not mkstemp's 0600.
mode_t CreateMode() {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

QString SystemError(const char *what) {
    return QString("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

bool WriteAll(int fd, const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int WriterFromExtension(const QString &extension) {
    if (extension == "tif" || extension == "tiff") {
        return FORMAT_TIF;
    }
    if (extension == "png") {
        return FORMAT_PNG;
    }
    if (extension == "bmp") {
        return FORMAT_BMP;
    }
    if (extension == "pbm" || extension == "pgm" || extension == "ppm") {
        return FORMAT_PNM;
    }
    return 0;
}

bool WriteImageFile(const CxImage &image, int format, const QString &path, QString &error) {
    std::vector<uint8_t> bytes;
    if (!image.Encode(bytes, format)) {
        error = QString::fromUtf8(image.GetLastError());
        return false;
    }
    QFileInfo target(path);
    QByteArray finalName = QFile::encodeName(target.absoluteFilePath());
    QByteArray tempName =
        QFile::encodeName(target.absolutePath() + "/." + target.fileName() + ".XXXXXX");
    int fd = mkstemp(tempName.data());
    if (fd < 0) {
        error = SystemError("cannot create a file in the folder");
        return false;
    }
    bool ok = true;
    if (fchmod(fd, CreateMode()) != 0) {
        error = SystemError("cannot set the file's permissions");
        ok = false;
    } else if (!WriteAll(fd, bytes)) {
        error = SystemError("cannot write");
        ok = false;
    } else if (fsync(fd) != 0) {
        error = SystemError("cannot flush to disk");
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        error = SystemError("cannot write");
        ok = false;
    }
    if (ok && rename(tempName.constData(), finalName.constData()) != 0) {
        error = SystemError("cannot replace the file");
        ok = false;
    }
    if (!ok) {
        unlink(tempName.constData());
    }
    return ok;
}
