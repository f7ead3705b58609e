// The firmware image file's format: a 92-byte header guarded by its own CRC,
// then the payload that goes into the charger's flash. All fields are
// little-endian. Decoding and encoding go field by field from the bytes, so
// neither host byte order nor struct padding matters.
#pragma once

#include <cstdint>

// The only load address the charger's boot loader takes.
constexpr uint32_t APP_LOAD_ADDRESS = 0x08008000;
constexpr int PRG_HEADER_SIZE = 92;
// Header bytes covered by headerCrc (everything before it).
constexpr int PRG_HEADER_CRC_SPAN = 88;
// The start value of every CRC of the file, the header's and the payload's.
constexpr uint32_t PRG_CRC_START = 0xFFFFFFFF;
// The charger writes and verifies flash in lines of this many bytes: a payload
// is a whole number of them.
constexpr int PRG_PAYLOAD_GRANULE = 16;

struct PrgHeader {
    uint32_t reserved0 = 0;
    uint32_t loadAddress = 0;
    uint32_t payloadLength = 0;
    uint32_t payloadCrc = 0;
    uint32_t reserved16 = 0;
    uint8_t manufacturer[40] = {};
    uint8_t model[20] = {};
    uint8_t hwMajor = 0;
    uint8_t hwMinor = 0;
    uint8_t swMajor = 0;
    uint8_t swMinor = 0;
    uint16_t hwBuild = 0;
    uint16_t swBuild = 0;
    uint32_t headerCrc = 0;
};

// bytes holds PRG_HEADER_SIZE bytes.
PrgHeader decodePrgHeader(const uint8_t* bytes);
// Writes the header's PRG_HEADER_SIZE bytes as stored, headerCrc included as given.
void encodePrgHeader(const PrgHeader& header, uint8_t* bytes);

// How a header and the size of the payload after it fit together.
enum class PrgLayout { Sound, Illegal, WrongLoadAddress };

// The checks of an image that need only its header (its CRC already checked)
// and the payload's size, in their order: the load address first, so that an
// image for another flash layout is reported as such, not as a damaged file;
// then the size against the flash line and the header's length.
PrgLayout checkPrgLayout(const PrgHeader& header, uint64_t payloadSize);

// Makes header describe payload: sets payloadLength, payloadCrc and, over the
// result, headerCrc, whatever they held.
void sealPrgHeader(PrgHeader& header, const uint8_t* payload, uint32_t payloadSize);
