// The request payloads of the boot loader's commands and the echo of its replies.
#include "bootloader.h"

#include "framecodec.h"
#include "littleendian.h"

#include <cstring>

namespace {

constexpr uint32_t ADDRESS_OFFSET = 4;
constexpr uint32_t LENGTH_OFFSET = 8;
static_assert(LENGTH_OFFSET + 4 == RANGE_REQUEST_LENGTH, "the length ends a range request");
static_assert(RANGE_REQUEST_LENGTH == WRITE_REQUEST_DATA_OFFSET, "the data follows the range fields");
static_assert(WRITE_REQUEST_LENGTH <= FRAME_MAX_PAYLOAD, "a write request fits a frame");

} // namespace

void encodeRangeRequest(uint8_t (&payload)[RANGE_REQUEST_LENGTH], uint8_t command, uint32_t address,
                        uint32_t length) {
    std::memset(payload, 0, sizeof payload);
    payload[0] = command;
    writeLe32(payload + ADDRESS_OFFSET, address);
    writeLe32(payload + LENGTH_OFFSET, length);
}

bool encodeWriteRequest(FrameRecord& request, uint32_t address, const uint8_t* data, uint32_t count) {
    if (count > WRITE_REQUEST_MAX_DATA)
        return false;
    uint8_t* p = request.payload;
    request.length = WRITE_REQUEST_LENGTH;
    p[0] = CMD_WRITE;
    p[1] = p[2] = p[3] = 0;
    writeLe32(p + ADDRESS_OFFSET, address);
    writeLe32(p + LENGTH_OFFSET, count);
    if (count > 0)
        std::memcpy(p + WRITE_REQUEST_DATA_OFFSET, data, count);
    // A short last chunk is zero after its data: nothing of an earlier chunk goes out again.
    std::memset(p + WRITE_REQUEST_DATA_OFFSET + count, 0, WRITE_REQUEST_MAX_DATA - count);
    return true;
}

bool decodeRangeRequest(const FrameRecord& request, uint32_t& address, uint32_t& length) {
    if (request.length < RANGE_REQUEST_LENGTH) {
        address = 0;
        length = 0;
        return false;
    }
    address = readLe32(request.payload + ADDRESS_OFFSET);
    length = readLe32(request.payload + LENGTH_OFFSET);
    return true;
}

const uint8_t* writeRequestData(const FrameRecord& request, uint32_t count) {
    if (count == 0 || count > WRITE_REQUEST_MAX_DATA || WRITE_REQUEST_DATA_OFFSET + count > request.length)
        return nullptr;
    return request.payload + WRITE_REQUEST_DATA_OFFSET;
}

// An empty reply carries no echo: its payload byte 0 is whatever an earlier
// reply left in the record, and taking that for an echo would acknowledge a
// request the charger never confirmed.
bool replyEchoes(const FrameRecord* reply, uint8_t command) {
    return reply != nullptr && reply->length >= 1 && reply->payload[0] == command;
}
