// Asking the charger for its information record: the CMD_INFO exchange that
// the update's device check and the command-line tool's info command share.
// Apart from deviceinfo.h, which only reads the record, so that the record's
// parser stays free of the device link.
#pragma once

#include "deviceinfo.h"

#include <cstdint>

class CFrameCodec;
class CHidCmd;

// The CMD_INFO request's time-outs, the same wherever the record is asked for.
constexpr uint32_t INFO_WRITE_TIMEOUT_MS = 1000;
constexpr int INFO_REPLY_WAIT_MS = 1000;

enum class InfoReply { Received, None, SendFailed };

// Asks the charger on channel for its information record: one CMD_INFO request
// built in frameBuffer, one wait for the reply. Received: info holds a whole
// record with the right echo. None: no such reply came.
InfoReply requestDeviceInfo(CHidCmd& channel, CFrameCodec& codec, uint8_t* frameBuffer, uint32_t capacity,
                            DeviceInfo& info);
