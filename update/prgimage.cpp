#include "prgimage.h"

#include "framecodec.h"
#include "imagefile.h"

#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr int MANUFACTURER_SIZE = sizeof(PrgHeader::manufacturer);
constexpr int MODEL_SIZE = sizeof(PrgHeader::model);

const uint8_t* bytesOf(const QByteArray& a) {
    return reinterpret_cast<const uint8_t*>(a.constData());
}

uint32_t crcOf(const CFrameCodec& codec, const uint8_t* data, int length) {
    return codec.wordCrc32(data, static_cast<uint32_t>(length), PRG_CRC_START);
}

// Takes the header from the start of content and checks its CRC. Content that
// is too short fails without anything past its end being looked at.
bool takeHeader(const CFrameCodec& codec, const QByteArray& content, PrgHeader& header) {
    if (content.size() < PRG_HEADER_SIZE) {
        header = PrgHeader{};
        return false;
    }
    header = decodePrgHeader(bytesOf(content));
    return crcOf(codec, bytesOf(content), PRG_HEADER_CRC_SPAN) == header.headerCrc;
}

// The text of a NUL-padded field; the caller makes sure a NUL ends it within size.
QString fieldText(const uint8_t* field, int size) {
    const void* nul = std::memchr(field, 0, static_cast<size_t>(size));
    const int length = nul ? static_cast<int>(static_cast<const uint8_t*>(nul) - field) : size;
    return QString::fromUtf8(reinterpret_cast<const char*>(field), length);
}

} // namespace

QString versionText(unsigned major, unsigned minor, unsigned build) {
    return QString::number(major) + QLatin1Char('.') + QString::number(minor) + QLatin1Char('.') +
           QString::number(build);
}

bool readPrgHeader(const CFrameCodec& codec, const QByteArray& content, PrgHeader& header) {
    return takeHeader(codec, content, header);
}

QString prgSummaryText(const QString& path, const PrgHeader& header) {
    // The file need not end its texts with a NUL; the summary shows at most one
    // byte less than the field, as the last byte is always cut off.
    PrgHeader shown = header;
    shown.manufacturer[MANUFACTURER_SIZE - 1] = 0;
    shown.model[MODEL_SIZE - 1] = 0;

    QString text = path;
    text += QLatin1String("\n\n") + fieldText(shown.model, MODEL_SIZE);
    text += QLatin1String("\n") + fieldText(shown.manufacturer, MANUFACTURER_SIZE);
    text += QLatin1String("\nHardware :") + versionText(shown.hwMajor, shown.hwMinor, shown.hwBuild);
    text += QLatin1String("\nSoftware :") + versionText(shown.swMajor, shown.swMinor, shown.swBuild);
    return text;
}

bool readPrgFileStart(const QString& path, QByteArray& start) {
    start.clear();
    ImageFile file;
    return file.open(path) && readPrgFileStart(file, start);
}

bool readPrgFileStart(ImageFile& file, QByteArray& start) {
    start.clear();
    if (!file.rewind())
        return false;
    char bytes[PRG_HEADER_SIZE];
    const qint64 got = file.read(bytes, PRG_HEADER_SIZE);
    start = QByteArray(bytes, static_cast<int>(got));
    return true;
}

namespace {

// The checks that need only the header and the file's size, in their order:
// the header CRC, the layout's checks, then what an image may hold here.
PrgLoadResult checkHeaderAndSize(const CFrameCodec& codec, const QByteArray& start, qint64 fileSize,
                                 PrgHeader& header) {
    if (!takeHeader(codec, start, header))
        return PrgLoadResult::IllegalFile;
    const qint64 payloadSize = fileSize - PRG_HEADER_SIZE;
    if (payloadSize < 0)
        return PrgLoadResult::IllegalFile;
    switch (checkPrgLayout(header, static_cast<uint64_t>(payloadSize))) {
    case PrgLayout::WrongLoadAddress:
        return PrgLoadResult::WrongLoadAddress;
    case PrgLayout::Illegal:
        return PrgLoadResult::IllegalFile;
    case PrgLayout::Sound:
        break;
    }
    return payloadSize > PRG_MAX_PAYLOAD_SIZE ? PrgLoadResult::IllegalFile : PrgLoadResult::Ok;
}

} // namespace

// The file is read in one pass: the header, then, once the header and the
// file's size agree, the payload straight into image, then one byte more to
// see the file end where its size said. Bytes that do not match the size the
// file had when it was opened make a ReadFailed, like a read that fails.
PrgLoadResult loadPrgImage(const CFrameCodec& codec, const QString& path, PrgImage& image) {
    image = PrgImage{};
    ImageFile file;
    if (!file.open(path))
        return PrgLoadResult::OpenFailed;
    return loadPrgImage(codec, file, image);
}

PrgLoadResult loadPrgImage(const CFrameCodec& codec, ImageFile& file, PrgImage& image) {
    image = PrgImage{};
    if (!file.rewind())
        return PrgLoadResult::ReadFailed;
    const qint64 size = file.size();
    auto endsHere = [&file] {
        char beyond;
        return file.read(&beyond, 1) == 0;
    };

    const qint64 headerBytes = qMin<qint64>(size, PRG_HEADER_SIZE);
    QByteArray header(static_cast<int>(headerBytes), Qt::Uninitialized);
    if (file.read(header.data(), headerBytes) != headerBytes)
        return PrgLoadResult::ReadFailed;
    if (headerBytes < PRG_HEADER_SIZE && !endsHere())
        return PrgLoadResult::ReadFailed;

    const PrgLoadResult sized = checkHeaderAndSize(codec, header, size, image.header);
    if (sized != PrgLoadResult::Ok)
        return sized;

    const qint64 payloadSize = size - PRG_HEADER_SIZE;
    QByteArray payload;
    try {
        payload = QByteArray(static_cast<int>(payloadSize), Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        // The size is sound but the memory is not there: the file cannot be read.
        return PrgLoadResult::ReadFailed;
    }
    if (file.read(payload.data(), payloadSize) != payloadSize || !endsHere())
        return PrgLoadResult::ReadFailed;
    if (crcOf(codec, bytesOf(payload), static_cast<int>(payloadSize)) != image.header.payloadCrc)
        return PrgLoadResult::IllegalFile;

    image.payload = payload;
    return PrgLoadResult::Ok;
}

PrgLoadResult checkPrgImage(const CFrameCodec& codec, QByteArray content, PrgImage& image) {
    image = PrgImage{};
    const PrgLoadResult sized = checkHeaderAndSize(codec, content, content.size(), image.header);
    if (sized != PrgLoadResult::Ok)
        return sized;
    const uint8_t* payload = bytesOf(content) + PRG_HEADER_SIZE;
    if (crcOf(codec, payload, content.size() - PRG_HEADER_SIZE) != image.header.payloadCrc)
        return PrgLoadResult::IllegalFile;

    // Cutting the header off moves the payload to the front of the same
    // buffer when this is its only holder, so a large image is never held twice.
    content.remove(0, PRG_HEADER_SIZE);
    image.payload = std::move(content);
    return PrgLoadResult::Ok;
}

QByteArray encodePrgHeader(const PrgHeader& header) {
    uint8_t bytes[PRG_HEADER_SIZE];
    encodePrgHeader(header, bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes), PRG_HEADER_SIZE);
}

QByteArray buildPrgHeader(const PrgHeader& fields, const QByteArray& payload) {
    PrgHeader header = fields;
    sealPrgHeader(header, bytesOf(payload), static_cast<uint32_t>(payload.size()));
    return encodePrgHeader(header);
}

QByteArray buildPrgFile(const PrgHeader& fields, const QByteArray& payload) {
    return buildPrgHeader(fields, payload) + payload;
}
