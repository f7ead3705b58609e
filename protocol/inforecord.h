// The charger's information record (the payload of its reply to CMD_INFO) and
// the rules that decide whether an image belongs to the charger.
#pragma once

#include <cstdint>

struct FrameRecord;
struct PrgHeader;

// Payload bytes that a whole information record holds.
constexpr int DEVICE_INFO_SIZE = 92;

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
// a whole record counts as no valid reply (false, info untouched): the parser
// never clears the record, so bytes past `length` may be left over from an
// earlier reply and must never be read as part of this one.
bool deviceInfoFromReply(const FrameRecord& reply, DeviceInfo& info);
// The boot mode alone, which the boot check reads also from a boot loader that
// answers with less than a whole record; false when the reply stops before it.
bool bootModeFromReply(const FrameRecord& reply, uint8_t& bootMode);
// The record's bytes as a charger sends them.
void encodeDeviceInfo(const DeviceInfo& info, uint8_t (&bytes)[DEVICE_INFO_SIZE]);

// The model rule: a family image suits each model of the family, any other
// image the model it names.
bool modelMatches(const uint8_t* deviceModel, const uint8_t* fileModel);

// The compatibility rules, each named by what it compares.
enum class InfoRule {
    Passed, // every rule holds: the image belongs to the charger
    HardwareVersion,
    SoftwareVersion,
    Manufacturer,
    Model,
};

// The rules in their order; the first that fails, or Passed.
InfoRule firstFailingRule(const DeviceInfo& info, const PrgHeader& header);
