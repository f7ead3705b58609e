#include "prgimage.h"

#include "framecodec.h"
#include "imagefile.h"
#include "littleendian.h"

#include <cstring>
#include <new>
#include <utility>

namespace {

// Byte offsets of the header fields in the file.
constexpr int OFF_RESERVED0 = 0;
constexpr int OFF_LOAD_ADDRESS = 4;
constexpr int OFF_PAYLOAD_LENGTH = 8;
constexpr int OFF_PAYLOAD_CRC = 12;
constexpr int OFF_RESERVED16 = 16;
constexpr int OFF_MANUFACTURER = 20;
constexpr int OFF_MODEL = 60;
constexpr int OFF_HW_MAJOR = 80;
constexpr int OFF_HW_MINOR = 81;
constexpr int OFF_SW_MAJOR = 82;
constexpr int OFF_SW_MINOR = 83;
constexpr int OFF_HW_BUILD = 84;
constexpr int OFF_SW_BUILD = 86;
constexpr int OFF_HEADER_CRC = 88;
static_assert(OFF_HEADER_CRC == PRG_HEADER_CRC_SPAN, "headerCrc covers everything before it");
static_assert(OFF_HEADER_CRC + 4 == PRG_HEADER_SIZE, "headerCrc is the last header field");

constexpr int MANUFACTURER_SIZE = sizeof(PrgHeader::manufacturer);
constexpr int MODEL_SIZE = sizeof(PrgHeader::model);

// The charger writes and verifies flash in 16-byte lines.
constexpr int PAYLOAD_GRANULE_BYTES = 16;

// bytes must hold PRG_HEADER_SIZE bytes.
PrgHeader decodeHeader(const uint8_t* bytes) {
    PrgHeader h;
    h.reserved0 = readLe32(bytes + OFF_RESERVED0);
    h.loadAddress = readLe32(bytes + OFF_LOAD_ADDRESS);
    h.payloadLength = readLe32(bytes + OFF_PAYLOAD_LENGTH);
    h.payloadCrc = readLe32(bytes + OFF_PAYLOAD_CRC);
    h.reserved16 = readLe32(bytes + OFF_RESERVED16);
    std::memcpy(h.manufacturer, bytes + OFF_MANUFACTURER, MANUFACTURER_SIZE);
    std::memcpy(h.model, bytes + OFF_MODEL, MODEL_SIZE);
    h.hwMajor = bytes[OFF_HW_MAJOR];
    h.hwMinor = bytes[OFF_HW_MINOR];
    h.swMajor = bytes[OFF_SW_MAJOR];
    h.swMinor = bytes[OFF_SW_MINOR];
    h.hwBuild = readLe16(bytes + OFF_HW_BUILD);
    h.swBuild = readLe16(bytes + OFF_SW_BUILD);
    h.headerCrc = readLe32(bytes + OFF_HEADER_CRC);
    return h;
}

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
    header = decodeHeader(bytesOf(content));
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
// the header CRC; the load address, before anything of the payload, so that an
// image for another flash layout is reported as such, not as a damaged file;
// then the payload's size against the granule, the header's length and what
// an image may hold.
PrgLoadResult checkHeaderAndSize(const CFrameCodec& codec, const QByteArray& start, qint64 fileSize,
                                 PrgHeader& header) {
    if (!takeHeader(codec, start, header))
        return PrgLoadResult::IllegalFile;
    if (header.loadAddress != APP_LOAD_ADDRESS)
        return PrgLoadResult::WrongLoadAddress;
    const qint64 payloadSize = fileSize - PRG_HEADER_SIZE;
    if (payloadSize == 0 || payloadSize % PAYLOAD_GRANULE_BYTES != 0)
        return PrgLoadResult::IllegalFile;
    if (payloadSize != static_cast<qint64>(header.payloadLength) || payloadSize > PRG_MAX_PAYLOAD_SIZE)
        return PrgLoadResult::IllegalFile;
    return PrgLoadResult::Ok;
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
    // Built in a plain array: GCC's -Wstringop-overflow takes writes through
    // QByteArray::data() for writes into its small array header.
    uint8_t bytes[PRG_HEADER_SIZE] = {};
    writeLe32(bytes + OFF_RESERVED0, header.reserved0);
    writeLe32(bytes + OFF_LOAD_ADDRESS, header.loadAddress);
    writeLe32(bytes + OFF_PAYLOAD_LENGTH, header.payloadLength);
    writeLe32(bytes + OFF_PAYLOAD_CRC, header.payloadCrc);
    writeLe32(bytes + OFF_RESERVED16, header.reserved16);
    std::memcpy(bytes + OFF_MANUFACTURER, header.manufacturer, MANUFACTURER_SIZE);
    std::memcpy(bytes + OFF_MODEL, header.model, MODEL_SIZE);
    bytes[OFF_HW_MAJOR] = header.hwMajor;
    bytes[OFF_HW_MINOR] = header.hwMinor;
    bytes[OFF_SW_MAJOR] = header.swMajor;
    bytes[OFF_SW_MINOR] = header.swMinor;
    writeLe16(bytes + OFF_HW_BUILD, header.hwBuild);
    writeLe16(bytes + OFF_SW_BUILD, header.swBuild);
    writeLe32(bytes + OFF_HEADER_CRC, header.headerCrc);
    return QByteArray(reinterpret_cast<const char*>(bytes), PRG_HEADER_SIZE);
}

QByteArray buildPrgHeader(const PrgHeader& fields, const QByteArray& payload) {
    // wordCrc32 uses no codec state; any codec computes the same CRC.
    const CFrameCodec codec(HOST_ADDRESS);
    PrgHeader header = fields;
    header.payloadLength = static_cast<uint32_t>(payload.size());
    header.payloadCrc = crcOf(codec, bytesOf(payload), payload.size());
    const QByteArray withoutCrc = encodePrgHeader(header);
    header.headerCrc = crcOf(codec, bytesOf(withoutCrc), PRG_HEADER_CRC_SPAN);
    return encodePrgHeader(header);
}

QByteArray buildPrgFile(const PrgHeader& fields, const QByteArray& payload) {
    return buildPrgHeader(fields, payload) + payload;
}
