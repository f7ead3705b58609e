#include "framecodec.h"

#include "littleendian.h"

#include <array>
#include <cstring>

namespace {

// Frames with a one-byte payload are the smallest anything sends; a buffer that
// cannot hold one is refused before anything else is looked at.
constexpr uint32_t kMinCapacity = FRAME_MIN_WIRE_SIZE;

constexpr uint32_t kCrcPolynomial = 0x04C11DB7;

// MSB-first table: entry i is the CRC register after shifting the byte i
// through the top of an otherwise zero register.
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) ? (c << 1) ^ kCrcPolynomial : (c << 1);
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

inline uint32_t crcByte(uint32_t crc, uint8_t b) {
    return (crc << 8) ^ kCrcTable[((crc >> 24) ^ b) & 0xFF];
}

// The charger computes its CRC over 32-bit words read little-endian from flash,
// each word shifted in most significant byte first.
inline uint32_t crcWord(uint32_t crc, uint32_t word) {
    crc = crcByte(crc, static_cast<uint8_t>(word >> 24));
    crc = crcByte(crc, static_cast<uint8_t>(word >> 16));
    crc = crcByte(crc, static_cast<uint8_t>(word >> 8));
    return crcByte(crc, static_cast<uint8_t>(word));
}

} // namespace

CFrameCodec::CFrameCodec(uint8_t ownAddress) : ownAddress(ownAddress) {}

void CFrameCodec::stuff(uint8_t b, uint8_t* out, uint32_t& n) {
    out[n++] = b;
    if (b != SYNC_BYTE) {
        stuffRun = 0;
    } else if (stuffRun != 0) {
        // Two 0x55 in a row inside a frame would look like the start of a sync
        // run to the receiver; the inserted byte breaks the run.
        out[n++] = STUFF_BYTE;
        stuffRun = 0;
    } else {
        stuffRun = 1;
    }
}

uint32_t CFrameCodec::encodeFrame(const FrameRecord& record, uint8_t* out, uint32_t capacity) {
    stuffRun = 0;
    if (capacity < kMinCapacity || out == nullptr || record.length > FRAME_MAX_PAYLOAD)
        return 0;

    // Encode into a buffer that always holds the largest frame, so that a frame
    // that does not fit the caller's buffer is refused whole, never cut.
    uint8_t wire[FRAME_MAX_WIRE_SIZE];
    uint32_t n = 0;
    wire[n++] = SYNC_BYTE;
    wire[n++] = SYNC_BYTE;
    wire[n++] = SYNC_BYTE;

    uint16_t sum = 0;
    const uint8_t header[3] = {record.sender, record.receiver, record.length};
    for (uint8_t b : header) {
        stuff(b, wire, n);
        sum = static_cast<uint16_t>(sum + b);
    }
    for (uint32_t i = 0; i < record.length; ++i) {
        stuff(record.payload[i], wire, n);
        sum = static_cast<uint16_t>(sum + record.payload[i]);
    }
    stuff(static_cast<uint8_t>(sum & 0xFF), wire, n);
    // The sum high byte ends the frame; the receiver knows it is the last byte,
    // so it is never stuffed.
    wire[n++] = static_cast<uint8_t>(sum >> 8);

    if (n > capacity)
        return 0;
    std::memcpy(out, wire, n);
    return n;
}

const FrameRecord* CFrameCodec::pushByte(uint8_t b) {
    if (parseState == Hunt) {
        frameRun = 0;
        if (b == SYNC_BYTE) {
            if (++syncRun == 3) {
                syncRun = 0;
                parseState = WaitSender;
            }
        } else {
            syncRun = 0;
        }
        return nullptr;
    }

    if (frameRun > 1) {
        // The sender stuffs after every second 0x55 inside a frame. The byte in
        // that position carries no data whatever its value, and is not summed.
        frameRun = 0;
        return nullptr;
    }
    frameRun = (b == SYNC_BYTE) ? frameRun + 1 : 0;

    switch (parseState) {
    case WaitSender:
        reply.sender = b;
        runningSum = b;
        parseState = WaitReceiver;
        break;
    case WaitReceiver:
        if (b == ownAddress) {
            reply.receiver = b;
            runningSum = static_cast<uint16_t>(runningSum + b);
            parseState = WaitLength;
        } else {
            parseState = Hunt; // not for us (e.g. our own request echoed); byte consumed
        }
        break;
    case WaitLength:
        if (b > FRAME_MAX_PAYLOAD) {
            // The payload would run past the record; such a frame is refused at
            // its length byte, which is consumed like a wrong receiver byte.
            parseState = Hunt;
        } else {
            reply.length = b;
            payloadIndex = 0;
            runningSum = static_cast<uint16_t>(runningSum + b);
            parseState = (b == 0) ? WaitSumLow : WaitPayload;
        }
        break;
    case WaitPayload:
        reply.payload[payloadIndex++] = b;
        runningSum = static_cast<uint16_t>(runningSum + b);
        if (payloadIndex >= reply.length)
            parseState = WaitSumLow;
        break;
    case WaitSumLow:
        parseState = (b == static_cast<uint8_t>(runningSum & 0xFF)) ? WaitSumHigh : Hunt;
        break;
    case WaitSumHigh:
        parseState = Hunt;
        if (b == static_cast<uint8_t>(runningSum >> 8))
            return &reply;
        break;
    default:
        parseState = Hunt;
        break;
    }
    return nullptr;
}

uint32_t CFrameCodec::wordCrc32(const uint8_t* data, uint32_t length, uint32_t crc) const {
    if (data == nullptr)
        return crc;
    // Bounds are taken as what is left (length - i, never more than length):
    // i + 4 wraps for lengths within four bytes of 4 GiB, and a bound on it
    // would read past the end and never stop.
    uint32_t i = 0;
    for (; length - i >= 4; i += 4) {
        crc = crcWord(crc, readLe32(data + i));
    }
    const uint32_t tail = length - i;
    if (tail != 0) {
        uint32_t word = 0;
        for (uint32_t k = 0; k < tail; ++k)
            word |= static_cast<uint32_t>(data[i + k]) << (8 * k);
        crc = crcWord(crc, word);
    }
    return crc;
}
