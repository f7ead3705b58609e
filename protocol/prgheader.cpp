// The image header's byte layout, its checks against the payload, and sealing.
#include "prgheader.h"

#include "littleendian.h"
#include "wordcrc32.h"

#include <cstring>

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
// sealPrgHeader runs the CRC over the first PRG_HEADER_CRC_SPAN encoded bytes, so a field added
// before headerCrc must move both values together.
static_assert(OFF_HEADER_CRC == PRG_HEADER_CRC_SPAN, "headerCrc covers everything before it");
static_assert(OFF_HEADER_CRC + 4 == PRG_HEADER_SIZE, "headerCrc is the last header field");

// The widths come from the struct's arrays, so resizing one without moving the offsets stops the
// build: 20 + 40 = 60 for the model, 60 + 20 = 80 for the versions.
constexpr size_t MANUFACTURER_SIZE = sizeof(PrgHeader::manufacturer);
constexpr size_t MODEL_SIZE = sizeof(PrgHeader::model);
static_assert(OFF_MANUFACTURER + MANUFACTURER_SIZE == OFF_MODEL, "the model follows the manufacturer");
static_assert(OFF_MODEL + MODEL_SIZE == OFF_HW_MAJOR, "the versions follow the model");

} // namespace

// Decodes without judging: neither the CRC nor any value is checked here, and all PRG_HEADER_SIZE
// bytes must be readable.
PrgHeader decodePrgHeader(const uint8_t* bytes) {
    PrgHeader h;
    h.reserved0 = readLe32(bytes + OFF_RESERVED0);
    h.loadAddress = readLe32(bytes + OFF_LOAD_ADDRESS);
    h.payloadLength = readLe32(bytes + OFF_PAYLOAD_LENGTH);
    h.payloadCrc = readLe32(bytes + OFF_PAYLOAD_CRC);
    h.reserved16 = readLe32(bytes + OFF_RESERVED16);
    // Both text fields are copied at full width, padding included and with no NUL added, so
    // encoding the result gives back the same bytes.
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

// The fields cover bytes 0 to 91 without a gap, so the caller's buffer needs no clearing first.
void encodePrgHeader(const PrgHeader& header, uint8_t* bytes) {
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
}

PrgLayout checkPrgLayout(const PrgHeader& header, uint64_t payloadSize) {
    if (header.loadAddress != APP_LOAD_ADDRESS)
        return PrgLayout::WrongLoadAddress;
    // Zero is a multiple of 16 too, so an empty payload needs its own test; 40 bytes fail with a
    // remainder of 8.
    if (payloadSize == 0 || payloadSize % PRG_PAYLOAD_GRANULE != 0)
        return PrgLayout::Illegal;
    // The comparison is made in 64 bits: a size of 0x100000010 does not pass for a payloadLength
    // of 0x10.
    if (payloadSize != header.payloadLength)
        return PrgLayout::Illegal;
    return PrgLayout::Sound;
}

void sealPrgHeader(PrgHeader& header, const uint8_t* payload, uint32_t payloadSize) {
    header.payloadLength = payloadSize;
    header.payloadCrc = wordCrc32(payload, payloadSize, PRG_CRC_START);
    uint8_t bytes[PRG_HEADER_SIZE];
    // This must follow the two assignments above, since the header CRC covers both fields. The old
    // headerCrc is encoded as well, but at offset 88, just past the span.
    encodePrgHeader(header, bytes);
    header.headerCrc = wordCrc32(bytes, PRG_HEADER_CRC_SPAN, PRG_CRC_START);
}
