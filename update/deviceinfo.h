// The charger's information record (the payload of its reply to CMD_INFO) and
// the rules that decide whether an image belongs to the charger.
#pragma once

#include "texttable.h"

#include <QString>
#include <cstdint>
#include <optional>

struct FrameRecord;
struct PrgHeader;

// Payload bytes that a complete information record holds.
constexpr int DEVICE_INFO_SIZE = 92;
// Where the record holds bootMode; the boot check reads it from replies that
// stop short of a whole record.
constexpr int DEVICE_INFO_BOOT_MODE_OFFSET = 3;

struct DeviceInfo {
    uint8_t command = 0;
    uint8_t bootMode = 0;
    uint32_t appVersion = 0;
    uint8_t manufacturer[40] = {};
    uint8_t model[20] = {};
    uint8_t hwMajor = 0;
    uint8_t hwMinor = 0;
    uint8_t bootMajor = 0;
    uint8_t bootMinor = 0;
    uint16_t hwBuild = 0;
    uint16_t bootBuild = 0;
};

// Takes the record out of a reply frame. A reply whose payload is shorter than
// a whole record counts as no valid reply (false): the parser never clears the
// record, so bytes past `length` may be left over from an earlier reply and
// must never be read as part of this one.
bool deviceInfoFromReply(const FrameRecord& reply, DeviceInfo& info);

bool modelMatches(const uint8_t* deviceModel, const uint8_t* fileModel);

// The compatibility rules in their order. Returns nothing when the charger and
// the image match, else the text that names the first failing rule.
std::optional<Text> deviceInfoMismatch(const DeviceInfo& info, const PrgHeader& header);

// "√ HW Ver..,App Ver..,Boot Ver..\n", the line logged when the check passes.
QString deviceVersionLine(const DeviceInfo& info);

// The record's texts and its application version as people read them.
QString chargerModelText(const DeviceInfo& info);
QString chargerMakerText(const DeviceInfo& info);
QString appVersionText(const DeviceInfo& info);
