// The image file writer: a header sealed over its payload, and the payload
// padded to whole flash lines, as voltrim-cli pack, the demo, the tests and
// the seeds of the fuzz targets make their images.
#pragma once

#include "prgheader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The byte a short payload is padded with up to its next whole flash line:
// what erased flash holds.
constexpr uint8_t PRG_PAD_BYTE = 0xFF;

// The header's PRG_HEADER_SIZE bytes as stored, headerCrc included as given.
std::array<uint8_t, PRG_HEADER_SIZE> prgHeaderBytes(const PrgHeader& header);

// The 92-byte header of a complete, valid image of fields and payload:
// payloadLength, payloadCrc and headerCrc are computed here, whatever fields
// holds. For a writer that puts the payload after it without a copy.
std::array<uint8_t, PRG_HEADER_SIZE> buildPrgHeader(const PrgHeader& fields, const uint8_t* payload,
                                                    size_t size);
// The whole file: that header, then the size bytes of payload.
std::vector<uint8_t> buildPrgFile(const PrgHeader& fields, const uint8_t* payload, size_t size);
// The same for a payload held in a vector.
inline std::vector<uint8_t> prgFileBytes(const PrgHeader& fields, const std::vector<uint8_t>& payload) {
    return buildPrgFile(fields, payload.data(), payload.size());
}

// The size of a payload of size bytes padded up to whole flash lines.
uint64_t paddedPayloadSize(uint64_t size);
// Pads payload with PRG_PAD_BYTE up to whole flash lines.
void padPayload(std::vector<uint8_t>& payload);

// Stores text in a NUL-padded field of size bytes. False, leaving the field
// alone, when text is empty or longer than the field.
bool setPrgText(uint8_t* field, size_t size, const std::string& text);
