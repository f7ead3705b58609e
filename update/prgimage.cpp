#include "prgimage.h"

#include "framecodec.h"
#include "littleendian.h"

#include <QFile>
#include <cstring>

namespace {

// Byte offsets of the header fields in the file.
constexpr int kOffReserved0 = 0;
constexpr int kOffLoadAddress = 4;
constexpr int kOffPayloadLength = 8;
constexpr int kOffPayloadCrc = 12;
constexpr int kOffReserved16 = 16;
constexpr int kOffManufacturer = 20;
constexpr int kOffModel = 60;
constexpr int kOffHwMajor = 80;
constexpr int kOffHwMinor = 81;
constexpr int kOffSwMajor = 82;
constexpr int kOffSwMinor = 83;
constexpr int kOffHwBuild = 84;
constexpr int kOffSwBuild = 86;
constexpr int kOffHeaderCrc = 88;
static_assert(kOffHeaderCrc == PRG_HEADER_CRC_SPAN, "headerCrc covers everything before it");
static_assert(kOffHeaderCrc + 4 == PRG_HEADER_SIZE, "headerCrc is the last header field");

constexpr int kManufacturerSize = sizeof(PrgHeader::manufacturer);
constexpr int kModelSize = sizeof(PrgHeader::model);

// The charger writes and verifies flash in 16-byte lines.
constexpr int kPayloadGranuleBytes = 16;

// bytes must hold PRG_HEADER_SIZE bytes.
PrgHeader decodeHeader(const uint8_t* bytes) {
    PrgHeader h;
    h.reserved0 = readLe32(bytes + kOffReserved0);
    h.loadAddress = readLe32(bytes + kOffLoadAddress);
    h.payloadLength = readLe32(bytes + kOffPayloadLength);
    h.payloadCrc = readLe32(bytes + kOffPayloadCrc);
    h.reserved16 = readLe32(bytes + kOffReserved16);
    std::memcpy(h.manufacturer, bytes + kOffManufacturer, kManufacturerSize);
    std::memcpy(h.model, bytes + kOffModel, kModelSize);
    h.hwMajor = bytes[kOffHwMajor];
    h.hwMinor = bytes[kOffHwMinor];
    h.swMajor = bytes[kOffSwMajor];
    h.swMinor = bytes[kOffSwMinor];
    h.hwBuild = readLe16(bytes + kOffHwBuild);
    h.swBuild = readLe16(bytes + kOffSwBuild);
    h.headerCrc = readLe32(bytes + kOffHeaderCrc);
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

QString versionText(unsigned major, unsigned minor, unsigned build) {
    return QString::number(major) + QLatin1Char('.') + QString::number(minor) + QLatin1Char('.') +
           QString::number(build);
}

} // namespace

bool readPrgHeader(const CFrameCodec& codec, const QByteArray& content, PrgHeader& header) {
    return takeHeader(codec, content, header);
}

QString prgSummaryText(const QString& path, const PrgHeader& header) {
    // The file need not end its texts with a NUL; the summary shows at most one
    // byte less than the field, as the last byte is always cut off.
    PrgHeader shown = header;
    shown.manufacturer[kManufacturerSize - 1] = 0;
    shown.model[kModelSize - 1] = 0;

    QString text = path;
    text += QLatin1String("\n\n") + fieldText(shown.model, kModelSize);
    text += QLatin1String("\n") + fieldText(shown.manufacturer, kManufacturerSize);
    text += QLatin1String("\nHardware :") + versionText(shown.hwMajor, shown.hwMinor, shown.hwBuild);
    text += QLatin1String("\nSoftware :") + versionText(shown.swMajor, shown.swMinor, shown.swBuild);
    return text;
}

PrgLoadResult loadPrgImage(const CFrameCodec& codec, const QString& path, PrgImage& image) {
    image = PrgImage{};

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return PrgLoadResult::OpenFailed;
    const qint64 size = file.size();
    const QByteArray content = file.readAll();
    file.close();
    if (content.size() != size)
        return PrgLoadResult::ReadFailed;
    return checkPrgImage(codec, content, image);
}

PrgLoadResult checkPrgImage(const CFrameCodec& codec, const QByteArray& content, PrgImage& image) {
    image = PrgImage{};
    if (!takeHeader(codec, content, image.header))
        return PrgLoadResult::IllegalFile;
    // Checked before the payload: an image built for another flash layout is
    // reported as such, not as a damaged file.
    if (image.header.loadAddress != APP_LOAD_ADDRESS)
        return PrgLoadResult::WrongLoadAddress;

    const int payloadSize = content.size() - PRG_HEADER_SIZE;
    if (payloadSize == 0 || payloadSize % kPayloadGranuleBytes != 0)
        return PrgLoadResult::IllegalFile;
    if (static_cast<uint32_t>(payloadSize) != image.header.payloadLength)
        return PrgLoadResult::IllegalFile;
    const uint8_t* payload = bytesOf(content) + PRG_HEADER_SIZE;
    if (crcOf(codec, payload, payloadSize) != image.header.payloadCrc)
        return PrgLoadResult::IllegalFile;

    image.payload = content.mid(PRG_HEADER_SIZE);
    return PrgLoadResult::Ok;
}

QByteArray encodePrgHeader(const PrgHeader& header) {
    // Built in a plain array: GCC's -Wstringop-overflow takes writes through
    // QByteArray::data() for writes into its small array header.
    uint8_t bytes[PRG_HEADER_SIZE] = {};
    writeLe32(bytes + kOffReserved0, header.reserved0);
    writeLe32(bytes + kOffLoadAddress, header.loadAddress);
    writeLe32(bytes + kOffPayloadLength, header.payloadLength);
    writeLe32(bytes + kOffPayloadCrc, header.payloadCrc);
    writeLe32(bytes + kOffReserved16, header.reserved16);
    std::memcpy(bytes + kOffManufacturer, header.manufacturer, kManufacturerSize);
    std::memcpy(bytes + kOffModel, header.model, kModelSize);
    bytes[kOffHwMajor] = header.hwMajor;
    bytes[kOffHwMinor] = header.hwMinor;
    bytes[kOffSwMajor] = header.swMajor;
    bytes[kOffSwMinor] = header.swMinor;
    writeLe16(bytes + kOffHwBuild, header.hwBuild);
    writeLe16(bytes + kOffSwBuild, header.swBuild);
    writeLe32(bytes + kOffHeaderCrc, header.headerCrc);
    return QByteArray(reinterpret_cast<const char*>(bytes), PRG_HEADER_SIZE);
}

QByteArray buildPrgFile(const PrgHeader& fields, const QByteArray& payload) {
    // wordCrc32 uses no codec state; any codec computes the same CRC.
    const CFrameCodec codec(HOST_ADDRESS);
    PrgHeader header = fields;
    header.payloadLength = static_cast<uint32_t>(payload.size());
    header.payloadCrc = crcOf(codec, bytesOf(payload), payload.size());
    const QByteArray withoutCrc = encodePrgHeader(header);
    header.headerCrc = crcOf(codec, bytesOf(withoutCrc), PRG_HEADER_CRC_SPAN);
    return encodePrgHeader(header) + payload;
}
