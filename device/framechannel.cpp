#include "framechannel.h"

#include <algorithm>
#include <cstring>

uint32_t buildRequest(CFrameCodec& codec, uint8_t* out, uint32_t capacity, const uint8_t* payload,
                      int payloadLength) {
    // A payload beyond the record's room is refused rather than cut: a cut
    // request would still be a valid frame and the charger would act on it.
    if (payloadLength < 0 || payloadLength > static_cast<int>(FRAME_MAX_PAYLOAD))
        return 0;
    FrameRecord record;
    record.length = static_cast<uint8_t>(payloadLength);
    if (payloadLength > 0)
        std::memcpy(record.payload, payload, static_cast<size_t>(payloadLength));
    return encodeRequest(codec, record, out, capacity);
}

uint32_t encodeRequest(CFrameCodec& codec, FrameRecord& record, uint8_t* out, uint32_t capacity) {
    record.sender = HOST_ADDRESS;
    record.receiver = CHARGER_ADDRESS;
    return codec.encodeFrame(record, out, capacity);
}

bool sendRequestFrame(CHidCmd& channel, CFrameCodec& codec, uint8_t* frameBuffer, uint32_t capacity,
                      const uint8_t* payload, int payloadLength, uint32_t timeoutMs, uint32_t& frameLength) {
    std::memset(frameBuffer, 0, capacity);
    frameLength = buildRequest(codec, frameBuffer, capacity, payload, payloadLength);
    return sendFrame(channel, frameBuffer, frameLength, timeoutMs);
}

bool sendFrame(CHidCmd& channel, const uint8_t* frame, uint32_t length, uint32_t timeoutMs) {
    while (length > 0) {
        const uint32_t piece = std::min(length, FRAME_REPORT_DATA_BYTES);
        uint32_t count = 0;
        // The pieces go to the channel as they lie in the frame: the channel
        // fills a report past a short last piece with zeros, so each report
        // carries the zero-filled 64-byte block without a block of its own.
        // The boot loader takes 64 data bytes per report; a device that moves
        // any other number is not the charger we can talk to.
        if (!channel.write(0, frame, piece, count, timeoutMs) || count != FRAME_REPORT_DATA_BYTES)
            return false;
        frame += piece;
        length -= piece;
    }
    return true;
}

const FrameRecord* awaitReply(CHidCmd& channel, CFrameCodec& codec, int timeoutMs) {
    LinkClock& clock = channel.io.link().clock();
    const uint64_t deadline = clock.nowMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
    // The parser is never reset here: a frame begun during an earlier wait is
    // finished by the bytes of this one. A stopped channel fails every read at
    // once, so the wait ends instead of spinning to its deadline.
    while (!channel.stopped() && clock.nowMs() < deadline) {
        uint8_t buffer[REPLY_READ_BUFFER_SIZE];
        uint32_t count = 0;
        const uint64_t tried = clock.nowMs();
        if (!channel.read(buffer, sizeof buffer, count, REPLY_READ_TIMEOUT_MS) || count == 0) {
            const uint64_t spent = clock.nowMs() - tried;
            if (spent < FAILED_READ_PAUSE_MS)
                clock.sleepMs(static_cast<uint32_t>(FAILED_READ_PAUSE_MS - spent));
            continue;
        }
        const uint32_t n = std::min<uint32_t>(count, sizeof buffer);
        // Bytes after a completed frame are dropped: feeding them could start
        // a new frame and overwrite the record before the caller reads it.
        uint32_t consumed = 0;
        if (const FrameRecord* reply = codec.pushBytes(buffer, n, consumed))
            return reply;
    }
    return nullptr;
}
