// The frame operations of the update worker: build a request frame, send it in
// 64-byte reports, and wait for the reply frame. They need only the channel and
// the worker's codec (own address HOST_ADDRESS).
#pragma once

#include "bootloader.h"
#include "chidcmd.h"
#include "framecodec.h"

#include <cstdint>

// Data bytes of every report the charger takes (its reports are 65 bytes with the ID).
constexpr uint32_t FRAME_REPORT_DATA_BYTES = 64;
// One read of awaitReply waits this long before the deadline is looked at again.
constexpr uint32_t REPLY_READ_TIMEOUT_MS = 100;
// A read of awaitReply that ends sooner than this without bytes (it failed at
// once, as every read does once the charger is pulled out) is followed by a
// pause of the rest of this time, so the wait does not spin until its deadline.
constexpr uint32_t FAILED_READ_PAUSE_MS = 10;
// awaitReply's read buffer; larger than any report that CHidCmd::read accepts.
constexpr uint32_t REPLY_READ_BUFFER_SIZE = 128;

// Encodes a request (sender HOST_ADDRESS, receiver CHARGER_ADDRESS) with the
// given payload into out. Returns the frame's size; 0 when capacity is below 9
// or payloadLength is outside 0..252.
uint32_t buildRequest(CFrameCodec& codec, uint8_t* out, uint32_t capacity, const uint8_t* payload,
                      int payloadLength);
// The same for a request whose length and payload the caller wrote into the
// record itself, which spares the payload its copy into a record of
// buildRequest's; sets the record's sender and receiver.
uint32_t encodeRequest(CFrameCodec& codec, FrameRecord& record, uint8_t* out, uint32_t capacity);

// Clears the whole of frameBuffer, builds the request into it and sends it:
// what every request of the update does. frameLength is the frame's size (0
// when the payload does not fit a frame, and then nothing is sent). False
// when a report of the frame could not be sent.
bool sendRequestFrame(CHidCmd& channel, CFrameCodec& codec, uint8_t* frameBuffer, uint32_t capacity,
                      const uint8_t* payload, int payloadLength, uint32_t timeoutMs, uint32_t& frameLength);

// Sends the frame in zero-filled 64-byte blocks, one report each with report ID
// 0, each with timeoutMs of its own. False at the first report that fails or
// does not move exactly 64 data bytes.
bool sendFrame(CHidCmd& channel, const uint8_t* frame, uint32_t length, uint32_t timeoutMs);

// Reads reports and feeds them to the codec until a reply frame completes or
// timeoutMs has passed (looked at only before each read) or the channel is
// stopped. The record lives in the codec and stays valid until the next
// awaitReply; null when none came.
const FrameRecord* awaitReply(CHidCmd& channel, CFrameCodec& codec, int timeoutMs);
