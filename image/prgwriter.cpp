// Writing image files.
#include "prgwriter.h"

#include <cstring>

// Builds an image from the header outwards: buildPrgHeader seals a copy of the fields over the
// payload and encodes it, and buildPrgFile puts the payload behind it. Padding is a separate step
// that must come before sealing, since the sealed length and CRC cover the payload as given.
std::array<uint8_t, PRG_HEADER_SIZE> prgHeaderBytes(const PrgHeader& header) {
    std::array<uint8_t, PRG_HEADER_SIZE> bytes{};
    encodePrgHeader(header, bytes.data());
    return bytes;
}

std::array<uint8_t, PRG_HEADER_SIZE> buildPrgHeader(const PrgHeader& fields, const uint8_t* payload,
                                                    size_t size) {
    PrgHeader header = fields;
    sealPrgHeader(header, payload, static_cast<uint32_t>(size));
    return prgHeaderBytes(header);
}

std::vector<uint8_t> buildPrgFile(const PrgHeader& fields, const uint8_t* payload, size_t size) {
    const auto header = buildPrgHeader(fields, payload, size);
    std::vector<uint8_t> file(header.size() + size);
    std::memcpy(file.data(), header.data(), header.size());
    // An empty payload may come with a null pointer, which memcpy must not be given.
    if (size != 0)
        std::memcpy(file.data() + header.size(), payload, size);
    return file;
}

// Rounds up: a size already whole, 0 included, stays as it is, and one byte more adds a full line.
uint64_t paddedPayloadSize(uint64_t size) {
    return (size + PRG_PAYLOAD_GRANULE - 1) / PRG_PAYLOAD_GRANULE * PRG_PAYLOAD_GRANULE;
}

void padPayload(std::vector<uint8_t>& payload) {
    payload.resize(size_t(paddedPayloadSize(payload.size())), PRG_PAD_BYTE);
}

// Text may fill the field, leaving no NUL; prgFieldText then shows it without its last byte.
bool setPrgText(uint8_t* field, size_t size, const std::string& text) {
    if (text.empty() || text.size() > size)
        return false;
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), text.size());
    return true;
}
