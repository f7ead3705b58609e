// The frame codec: request encoding with stuffing and the reply parser.
#include "framecodec.h"

#include "wordcrc32.h"

#include <cstring>

namespace {

// Frames with a one-byte payload are the smallest anything sends; a buffer that
// cannot hold one is refused before anything else is looked at.
constexpr uint32_t MIN_CAPACITY = FRAME_MIN_WIRE_SIZE;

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
        r.parseState =
            (b == static_cast<uint8_t>(r.runningSum & 0xFF)) ? CFrameCodec::WaitSumHigh : CFrameCodec::Hunt;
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
    return ::wordCrc32(data, length, crc);
}
