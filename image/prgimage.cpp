// The image file's QString and QByteArray conveniences.
#include "prgimage.h"

#include <QFile>

// Lets Qt callers use the plain image functions by converting at the border: paths become the
// bytes ImageFile opens, UTF-8 on Windows and QFile's file name encoding elsewhere. Content passed
// in is viewed in place, while results are copied into a QByteArray; checking, sealing and layout
// stay with the plain functions.
std::string imagePathOf(const QString& path) {
#ifdef _WIN32
    return path.toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

bool readPrgHeader(const CFrameCodec& codec, const QByteArray& content, PrgHeader& header) {
    return readPrgHeader(codec, reinterpret_cast<const uint8_t*>(content.constData()), size_t(content.size()),
                         header);
}

// start is emptied first and stays empty on failure. A file shorter than a header still returns
// true.
bool readPrgFileStart(const QString& path, QByteArray& start) {
    start.clear();
    ImageFile file;
    std::vector<uint8_t> bytes;
    if (!file.open(imagePathOf(path)) || !readPrgFileStart(file, bytes))
        return false;
    start = QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
    return true;
}

// The plain summary is made with an empty path, so it begins with the blank line and the path fits
// in front.
QString prgSummaryText(const QString& path, const PrgHeader& header) {
    // The path as given, whatever the file system's encoding; the rest as stored.
    return path + QString::fromStdString(prgSummaryText(std::string(), header));
}

QByteArray encodePrgHeader(const PrgHeader& header) {
    const auto bytes = prgHeaderBytes(header);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

QByteArray buildPrgFile(const PrgHeader& fields, const QByteArray& payload) {
    const auto header =
        buildPrgHeader(fields, reinterpret_cast<const uint8_t*>(payload.constData()), size_t(payload.size()));
    return QByteArray(reinterpret_cast<const char*>(header.data()), int(header.size())) + payload;
}
