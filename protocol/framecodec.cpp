// The frame codec: request encoding with stuffing, the reply parser and the image CRC.
#include "framecodec.h"

#include "littleendian.h"

#include <array>
#include <cstring>

namespace {

// Frames with a one-byte payload are the smallest anything sends; a buffer that
// cannot hold one is refused before anything else is looked at.
constexpr uint32_t MIN_CAPACITY = FRAME_MIN_WIRE_SIZE;

constexpr uint32_t CRC_POLYNOMIAL = 0x04C11DB7;

// MSB-first table: entry i is the CRC register after shifting the byte i
// through the top of an otherwise zero register.
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) ? (c << 1) ^ CRC_POLYNOMIAL : (c << 1);
        table[i] = c;
    }
    return table;
}

// Slicing tables: CRC_SLICES[k][i] is the register after the byte i and then k
// zero bytes went through an otherwise zero register; CRC_SLICES[0] is the
// ordinary byte table. Eight bytes then cost eight independent look-ups
// instead of eight dependent byte steps.
using CrcSlices = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcSlices makeCrcSlices() {
    CrcSlices slices{};
    slices[0] = makeCrcTable();
    for (size_t k = 1; k < slices.size(); ++k)
        for (size_t i = 0; i < 256; ++i)
            slices[k][i] = (slices[k - 1][i] << 8) ^ slices[0][slices[k - 1][i] >> 24];
    return slices;
}

constexpr CrcSlices CRC_SLICES = makeCrcSlices();

// The charger computes its CRC over 32-bit words read little-endian from flash,
// each word shifted in most significant byte first: the word's value is what
// meets the register's top, so it is XORed in whole.
inline uint32_t crcWord(uint32_t crc, uint32_t word) {
    crc ^= word;
    return CRC_SLICES[3][crc >> 24] ^ CRC_SLICES[2][(crc >> 16) & 0xFF] ^ CRC_SLICES[1][(crc >> 8) & 0xFF] ^
           CRC_SLICES[0][crc & 0xFF];
}

// Two words at once: the first goes through eight byte steps, the second through four.
inline uint32_t crcTwoWords(uint32_t crc, uint32_t first, uint32_t second) {
    crc ^= first;
    return CRC_SLICES[7][crc >> 24] ^ CRC_SLICES[6][(crc >> 16) & 0xFF] ^ CRC_SLICES[5][(crc >> 8) & 0xFF] ^
           CRC_SLICES[4][crc & 0xFF] ^ CRC_SLICES[3][second >> 24] ^ CRC_SLICES[2][(second >> 16) & 0xFF] ^
           CRC_SLICES[1][(second >> 8) & 0xFF] ^ CRC_SLICES[0][second & 0xFF];
}

// The parser's state while it runs over bytes: held in locals, so that the
// compiler keeps it in registers across the stores into the reply record.
struct ParserRegisters {
    uint32_t parseState;
    uint32_t payloadIndex;
    uint32_t frameRun;
    uint16_t runningSum;
    uint8_t syncRun;
};

// One received byte through the parser; true when it completed a valid frame
// addressed to ownAddress, now in reply.
inline bool parseByte(ParserRegisters& r, FrameRecord& reply, uint8_t ownAddress, uint8_t b) {
    if (r.parseState == CFrameCodec::Hunt) {
        r.frameRun = 0;
        if (b == SYNC_BYTE) {
            if (++r.syncRun == 3) {
                r.syncRun = 0;
                r.parseState = CFrameCodec::WaitSender;
            }
        } else {
            r.syncRun = 0;
        }
        return false;
    }

    if (r.frameRun > 1) {
        // The sender stuffs after every second 0x55 inside a frame. The byte in
        // that position carries no data whatever its value, and is not summed.
        r.frameRun = 0;
        return false;
    }
    r.frameRun = (b == SYNC_BYTE) ? r.frameRun + 1 : 0;

    switch (r.parseState) {
    case CFrameCodec::WaitSender:
        reply.sender = b;
        r.runningSum = b;
        r.parseState = CFrameCodec::WaitReceiver;
        break;
    case CFrameCodec::WaitReceiver:
        if (b == ownAddress) {
            reply.receiver = b;
            r.runningSum = static_cast<uint16_t>(r.runningSum + b);
            r.parseState = CFrameCodec::WaitLength;
        } else {
            r.parseState = CFrameCodec::Hunt; // not for us (e.g. our own request echoed); byte consumed
        }
        break;
    case CFrameCodec::WaitLength:
        if (b > FRAME_MAX_PAYLOAD) {
            // The payload would run past the record; such a frame is refused at
            // its length byte, which is consumed like a wrong receiver byte.
            r.parseState = CFrameCodec::Hunt;
        } else {
            reply.length = b;
            r.payloadIndex = 0;
            r.runningSum = static_cast<uint16_t>(r.runningSum + b);
            r.parseState = (b == 0) ? CFrameCodec::WaitSumLow : CFrameCodec::WaitPayload;
        }
        break;
    case CFrameCodec::WaitPayload:
        reply.payload[r.payloadIndex++] = b;
        r.runningSum = static_cast<uint16_t>(r.runningSum + b);
        if (r.payloadIndex >= reply.length)
            r.parseState = CFrameCodec::WaitSumLow;
        break;
    case CFrameCodec::WaitSumLow:
        r.parseState = (b == static_cast<uint8_t>(r.runningSum & 0xFF)) ? CFrameCodec::WaitSumHigh : CFrameCodec::Hunt;
        break;
    case CFrameCodec::WaitSumHigh:
        r.parseState = CFrameCodec::Hunt;
        if (b == static_cast<uint8_t>(r.runningSum >> 8))
            return true;
        break;
    default:
        r.parseState = CFrameCodec::Hunt;
        break;
    }
    return false;
}

} // namespace

CFrameCodec::CFrameCodec(uint8_t ownAddress) : ownAddress(ownAddress) {}

uint32_t CFrameCodec::encodeInto(const FrameRecord& record, uint8_t* wire) {
    // The count and the stuffing run live in locals: wire may be any caller's
    // buffer, and a member would have to go to memory after every byte stored.
    uint32_t n = 0;
    bool afterSync = false;
    auto put = [&](uint8_t b) {
        wire[n++] = b;
        if (b != SYNC_BYTE) {
            afterSync = false;
        } else if (afterSync) {
            // Two 0x55 in a row inside a frame would look like the start of a
            // sync run to the receiver; the inserted byte breaks the run.
            wire[n++] = STUFF_BYTE;
            afterSync = false;
        } else {
            afterSync = true;
        }
    };

    wire[n++] = SYNC_BYTE;
    wire[n++] = SYNC_BYTE;
    wire[n++] = SYNC_BYTE;
    uint16_t sum = 0;
    const uint8_t header[3] = {record.sender, record.receiver, record.length};
    for (uint8_t b : header) {
        put(b);
        sum = static_cast<uint16_t>(sum + b);
    }
    const uint8_t* p = record.payload;
    for (uint32_t i = 0; i < record.length; ++i)
        sum = static_cast<uint16_t>(sum + p[i]);
    // Only a sync byte brings the stuffing rule into play: the bytes up to the
    // next one are copied in one go, and any byte other than 0x55 ends a run.
    uint32_t left = record.length;
    while (left > 0) {
        const void* sync = std::memchr(p, SYNC_BYTE, left);
        const uint32_t plain = sync ? static_cast<uint32_t>(static_cast<const uint8_t*>(sync) - p) : left;
        if (plain > 0) {
            std::memcpy(wire + n, p, plain);
            n += plain;
            p += plain;
            left -= plain;
            afterSync = false;
        }
        for (; left > 0 && *p == SYNC_BYTE; ++p, --left)
            put(SYNC_BYTE);
    }
    put(static_cast<uint8_t>(sum & 0xFF));
    // The sum high byte ends the frame; the receiver knows it is the last byte,
    // so it is never stuffed.
    wire[n++] = static_cast<uint8_t>(sum >> 8);
    stuffRun = afterSync ? 1 : 0;
    return n;
}

uint32_t CFrameCodec::encodeFrame(const FrameRecord& record, uint8_t* out, uint32_t capacity) {
    stuffRun = 0;
    if (capacity < MIN_CAPACITY || out == nullptr || record.length > FRAME_MAX_PAYLOAD)
        return 0;
    // A buffer that holds the largest frame takes the frame directly. Any other
    // gets it through one that does, so that a frame that does not fit is
    // refused whole, never cut.
    if (capacity >= FRAME_MAX_WIRE_SIZE)
        return encodeInto(record, out);
    uint8_t wire[FRAME_MAX_WIRE_SIZE];
    const uint32_t n = encodeInto(record, wire);
    if (n > capacity)
        return 0;
    std::memcpy(out, wire, n);
    return n;
}

const FrameRecord* CFrameCodec::pushByte(uint8_t b) {
    uint32_t consumed = 0;
    return pushBytes(&b, 1, consumed);
}

const FrameRecord* CFrameCodec::pushBytes(const uint8_t* data, uint32_t length, uint32_t& consumed) {
    ParserRegisters r{parseState, payloadIndex, frameRun, runningSum, syncRun};
    bool completed = false;
    uint32_t i = 0;
    while (i < length && !completed)
        completed = parseByte(r, reply, ownAddress, data[i++]);
    parseState = r.parseState;
    payloadIndex = r.payloadIndex;
    frameRun = r.frameRun;
    runningSum = r.runningSum;
    syncRun = r.syncRun;
    consumed = i;
    return completed ? &reply : nullptr;
}

uint32_t CFrameCodec::wordCrc32(const uint8_t* data, uint32_t length, uint32_t crc) const {
    if (data == nullptr)
        return crc;
    // Bounds are taken as what is left (length - i, never more than length):
    // i + 4 wraps for lengths within four bytes of 4 GiB, and a bound on it
    // would read past the end and never stop.
    uint32_t i = 0;
    for (; length - i >= 8; i += 8)
        crc = crcTwoWords(crc, readLe32(data + i), readLe32(data + i + 4));
    if (length - i >= 4) {
        crc = crcWord(crc, readLe32(data + i));
        i += 4;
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
