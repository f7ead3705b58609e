// An image file opened for reading without trusting what its path names: only
// a regular file is opened, so a FIFO cannot block the caller and a device
// cannot be read without end, and nothing is read beyond what is asked for.
#pragma once

#include <QString>
#include <QtGlobal>

class QFile;

class ImageFile {
public:
    ImageFile() = default;
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Opens path for reading when it names a regular file (through symbolic
    // links). False for anything else, or when it cannot be opened for reading.
    bool open(const QString& path);
    // The size of the open file, as the file system gave it when it was opened.
    qint64 size() const { return fileSize; }
    // Reads up to length bytes from the current position into dest. Returns the
    // bytes read: fewer than length only at the end of the file or on an error.
    qint64 read(char* dest, qint64 length);

private:
#ifdef Q_OS_UNIX
    int fd = -1;
#else
    QFile* file = nullptr;
#endif
    qint64 fileSize = 0;
};
