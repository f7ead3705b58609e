// Opening image files as regular files only, and reading them in bounded pieces.
#include "imagefile.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QFileInfo>
#endif

#ifdef Q_OS_UNIX

ImageFile::~ImageFile() {
    if (fd >= 0)
        ::close(fd);
}

bool ImageFile::open(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        return false;
    // Looked at before opening: opening a device can have effects of its own.
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Non-blocking: should a FIFO have taken the file's place since, the open
    // returns at once instead of waiting for a writer.
    int opened = -1;
    do {
        opened = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0)
        return false;
    // What was opened decides, not what the path named a moment before.
    if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(opened);
        return false;
    }
    fd = opened;
    fileSize = static_cast<qint64>(st.st_size);
    return true;
}

qint64 ImageFile::read(char* dest, qint64 length) {
    if (fd < 0)
        return 0;
    qint64 done = 0;
    while (done < length) {
        const ssize_t r = ::read(fd, dest + done, static_cast<size_t>(length - done));
        if (r > 0) {
            done += r;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        break; // end of file, or an error: the caller sees the short count
    }
    return done;
}

#else

ImageFile::~ImageFile() {
    delete file;
}

bool ImageFile::open(const QString& path) {
    if (!QFileInfo(path).isFile())
        return false;
    file = new QFile(path);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered) || file->isSequential()) {
        delete file;
        file = nullptr;
        return false;
    }
    fileSize = file->size();
    return true;
}

qint64 ImageFile::read(char* dest, qint64 length) {
    if (file == nullptr)
        return 0;
    qint64 done = 0;
    while (done < length) {
        const qint64 r = file->read(dest + done, length - done);
        if (r <= 0)
            break;
        done += r;
    }
    return done;
}

#endif
