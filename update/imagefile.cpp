// Opening image files as regular files only, and reading them in bounded pieces.
#include "imagefile.h"

#include <QFile>
#include <atomic>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#else
#include <QFileInfo>
#endif

namespace {

std::atomic<ImageFileOpenHook> openHook{nullptr};

void runOpenHook(const QString& path) {
    if (const ImageFileOpenHook hook = openHook.load())
        hook(path);
}

} // namespace

void setImageFileOpenHook(ImageFileOpenHook hook) {
    openHook.store(hook);
}

#ifdef Q_OS_UNIX

namespace {

// "Permission denied (13)", as the device link reports the system's reasons.
QString systemReason(int code) {
    return QString::fromStdString(std::generic_category().message(code)) + QStringLiteral(" (%1)").arg(code);
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

} // namespace

ImageFile::~ImageFile() {
    if (fd >= 0)
        ::close(fd);
}

bool ImageFile::open(const QString& path) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    fileSize = 0;
    why.clear();
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty()) {
        why = QStringLiteral("no file name");
        return false;
    }
    // Looked at before opening: opening a device can have effects of its own.
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        why = systemReason(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = QStringLiteral("it is %1, not a regular file").arg(QLatin1String(kindOf(st.st_mode)));
        return false;
    }
    runOpenHook(path);
    // Non-blocking: should a FIFO have taken the file's place since, the open
    // returns at once instead of waiting for a writer.
    int opened = -1;
    do {
        opened = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        why = systemReason(errno);
        return false;
    }
    // What was opened decides, not what the path named a moment before.
    if (::fstat(opened, &st) != 0) {
        why = systemReason(errno);
        ::close(opened);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = QStringLiteral("it was replaced by %1 as it was opened").arg(QLatin1String(kindOf(st.st_mode)));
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

bool ImageFile::rewind() {
    return fd >= 0 && ::lseek(fd, 0, SEEK_SET) == 0;
}

#else

ImageFile::~ImageFile() {
    delete file;
}

bool ImageFile::open(const QString& path) {
    delete file;
    file = nullptr;
    fileSize = 0;
    why.clear();
    const QFileInfo info(path);
    if (!info.exists()) {
        why = QStringLiteral("no such file");
        return false;
    }
    if (!info.isFile()) {
        why = info.isDir() ? QStringLiteral("it is a directory, not a regular file")
                           : QStringLiteral("it is not a regular file");
        return false;
    }
    runOpenHook(path);
    file = new QFile(path);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered) || file->isSequential()) {
        why = file->isOpen() ? QStringLiteral("it is not a regular file") : file->errorString();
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

bool ImageFile::rewind() {
    return file != nullptr && file->seek(0);
}

#endif
