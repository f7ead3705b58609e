// Frames of the boot-loader protocol: the unencoded record, its wire form and
// the byte-at-a-time parser for replies.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t SYNC_BYTE = 0x55;
constexpr uint8_t STUFF_BYTE = 0x11;
constexpr uint8_t HOST_ADDRESS = 0x11;
constexpr uint8_t CHARGER_ADDRESS = 0x20;

constexpr uint8_t CMD_INFO = 0x20;
constexpr uint8_t CMD_REBOOT = 0x21;
constexpr uint8_t CMD_ERASE = 0x30;
constexpr uint8_t CMD_WRITE = 0x32;
constexpr uint8_t CMD_VERIFY = 0x33;

constexpr uint32_t FRAME_MAX_PAYLOAD = 252;
// Sync, header and both sum bytes of a frame with a one-byte payload and no stuffing.
constexpr uint32_t FRAME_MIN_WIRE_SIZE = 9;
// A 252-byte payload with the worst stuffing: 3 sync + 256 stuffed-run bytes + 128 stuffing + sum high.
constexpr uint32_t FRAME_MAX_WIRE_SIZE = 388;

// The unencoded frame; requests and replies share the layout. Payload offset k
// is record offset 4 + k.
struct FrameRecord {
    uint8_t sender;
    uint8_t receiver;
    uint8_t length;
    uint8_t spare; // never sent, never summed, never written by the parser
    uint8_t payload[FRAME_MAX_PAYLOAD];
};
static_assert(sizeof(FrameRecord) == 256, "FrameRecord is 256 bytes");
static_assert(offsetof(FrameRecord, payload) == 4, "payload starts at record offset 4");

class CFrameCodec {
public:
    enum ParseState : uint32_t {
        Hunt = 0,
        WaitSender = 1,
        WaitReceiver = 2,
        WaitLength = 3,
        WaitPayload = 4,
        WaitSumHigh = 5,
        WaitSumLow = 6,
    };

    explicit CFrameCodec(uint8_t ownAddress);

    // Writes the wire form of record into out and returns its size; 0 (and
    // nothing written) when out cannot hold the whole frame. out must not
    // overlap record.
    uint32_t encodeFrame(const FrameRecord& record, uint8_t* out, uint32_t capacity);

    // Feeds one received byte. Returns the reply record when b completes a
    // valid frame addressed to us, null otherwise. The record stays valid until
    // the sender byte of the next frame is taken.
    const FrameRecord* pushByte(uint8_t b);
    // Feeds bytes in order, as pushByte one by one would, and stops at the
    // byte that completes a frame for us: consumed counts the bytes taken,
    // that one included. Null when no byte completed one (all were taken).
    const FrameRecord* pushBytes(const uint8_t* data, uint32_t length, uint32_t& consumed);

    // The image CRC (wordcrc32.h). It touches none of the codec's fields; the
    // window and the update reach it through the codec each of them owns.
    uint32_t wordCrc32(const uint8_t* data, uint32_t length, uint32_t crc) const;

    uint32_t state() const { return parseState; }

private:
    // Encodes into wire, which holds FRAME_MAX_WIRE_SIZE bytes; returns the frame's size.
    uint32_t encodeInto(const FrameRecord& record, uint8_t* wire);

    uint8_t stuffRun = 0;
    FrameRecord reply{}; // zeroed once; the parser itself never clears it
    uint32_t parseState = Hunt;
    uint32_t payloadIndex = 0;
    uint32_t frameRun = 0;
    uint16_t runningSum = 0;
    uint8_t syncRun = 0;
    uint8_t ownAddress;
};
