// The boot loader's requests and replies: what each command's request payload
// holds, and what makes a reply the answer to it. The command bytes and the
// frame around every payload are framecodec.h's; the reply to CMD_INFO is
// inforecord.h's.
//
//   CMD_INFO, CMD_REBOOT     the command byte alone
//   CMD_ERASE, CMD_VERIFY    command, 3 zero bytes, u32 address, u32 length
//   CMD_WRITE                command, 3 zero bytes, u32 address, u32 count n,
//                            n data bytes, zeros up to WRITE_REQUEST_LENGTH
//
// Every other reply is the echo of the request's command byte.
#pragma once

#include <cstdint>

struct FrameRecord;

constexpr uint8_t RANGE_REQUEST_LENGTH = 12;
constexpr uint8_t WRITE_REQUEST_LENGTH = 236;
// The most data bytes one CMD_WRITE request carries.
constexpr uint32_t WRITE_REQUEST_MAX_DATA = 224;
constexpr uint32_t WRITE_REQUEST_DATA_OFFSET = 12;
static_assert(WRITE_REQUEST_DATA_OFFSET + WRITE_REQUEST_MAX_DATA == WRITE_REQUEST_LENGTH,
              "a whole chunk fills the write payload");

// The payload of a CMD_ERASE or CMD_VERIFY request for length bytes from address.
void encodeRangeRequest(uint8_t (&payload)[RANGE_REQUEST_LENGTH], uint8_t command, uint32_t address,
                        uint32_t length);
// Makes request's length and payload a CMD_WRITE of count bytes of data to
// address; sender and receiver are left alone. False, and nothing written, for
// a count above WRITE_REQUEST_MAX_DATA.
bool encodeWriteRequest(FrameRecord& request, uint32_t address, const uint8_t* data, uint32_t count);

// The address and the length (or, for CMD_WRITE, the count) of an erase,
// write or verify request; false, both zero, when the payload is too short.
bool decodeRangeRequest(const FrameRecord& request, uint32_t& address, uint32_t& length);
// The data of a CMD_WRITE request whose count is count; null when count is 0,
// above WRITE_REQUEST_MAX_DATA or runs past the payload.
const uint8_t* writeRequestData(const FrameRecord& request, uint32_t count);

// A reply answers a request only when it carries that command's echo.
bool replyEchoes(const FrameRecord* reply, uint8_t command);
