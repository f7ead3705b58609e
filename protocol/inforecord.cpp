// The information record's byte layout and the compatibility rules.
#include "inforecord.h"

#include "framecodec.h"
#include "littleendian.h"
#include "prgheader.h"

#include <cstring>

namespace {

// Payload offsets of the information record in the reply to CMD_INFO.
constexpr int OFF_COMMAND = 0;
constexpr int OFF_BOOT_MODE = 3;
constexpr int OFF_APP_VERSION = 4;
constexpr int OFF_MANUFACTURER = 24;
constexpr int OFF_MODEL = 64;
constexpr int OFF_HW_MAJOR = 84;
constexpr int OFF_HW_MINOR = 85;
constexpr int OFF_BOOT_MAJOR = 86;
constexpr int OFF_BOOT_MINOR = 87;
constexpr int OFF_HW_BUILD = 88;
constexpr int OFF_BOOT_BUILD = 90;
static_assert(OFF_BOOT_BUILD + 2 == DEVICE_INFO_SIZE, "bootBuild ends the record");
static_assert(DEVICE_INFO_SIZE <= static_cast<int>(FRAME_MAX_PAYLOAD), "the record fits a reply");

constexpr size_t MANUFACTURER_SIZE = sizeof(DeviceInfo::manufacturer);
constexpr size_t MODEL_SIZE = sizeof(DeviceInfo::model);
static_assert(MANUFACTURER_SIZE == sizeof(PrgHeader::manufacturer), "same manufacturer width");
static_assert(MODEL_SIZE == sizeof(PrgHeader::model), "same model width");

// One firmware image serves the whole R7 family; its model field says so.
constexpr char FAMILY_MODEL[] = "R7 Family";
constexpr const char* FAMILY_MEMBERS[] = {"R7", "R7 Max", FAMILY_MODEL};

// Equal as C strings, looking at no more than size bytes of either field: the
// fields are NUL-padded but need not hold a NUL at all.
bool boundedStringEqual(const uint8_t* a, const uint8_t* b, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (a[i] != b[i])
            return false;
        if (a[i] == 0)
            return true;
    }
    return true;
}

// The field holds exactly text, its terminating NUL included.
bool fieldIs(const uint8_t* field, size_t fieldSize, const char* text) {
    const size_t withNul = std::strlen(text) + 1;
    return withNul <= fieldSize && std::memcmp(field, text, withNul) == 0;
}

} // namespace

bool deviceInfoFromReply(const FrameRecord& reply, DeviceInfo& info) {
    if (reply.length < DEVICE_INFO_SIZE)
        return false;
    const uint8_t* p = reply.payload;
    DeviceInfo decoded;
    decoded.command = p[OFF_COMMAND];
    decoded.bootMode = p[OFF_BOOT_MODE];
    decoded.appVersion = readLe32(p + OFF_APP_VERSION);
    std::memcpy(decoded.manufacturer, p + OFF_MANUFACTURER, MANUFACTURER_SIZE);
    std::memcpy(decoded.model, p + OFF_MODEL, MODEL_SIZE);
    decoded.hwMajor = p[OFF_HW_MAJOR];
    decoded.hwMinor = p[OFF_HW_MINOR];
    decoded.bootMajor = p[OFF_BOOT_MAJOR];
    decoded.bootMinor = p[OFF_BOOT_MINOR];
    decoded.hwBuild = readLe16(p + OFF_HW_BUILD);
    decoded.bootBuild = readLe16(p + OFF_BOOT_BUILD);
    info = decoded;
    return true;
}

bool bootModeFromReply(const FrameRecord& reply, uint8_t& bootMode) {
    if (reply.length <= OFF_BOOT_MODE)
        return false;
    bootMode = reply.payload[OFF_BOOT_MODE];
    return true;
}

void encodeDeviceInfo(const DeviceInfo& info, uint8_t (&bytes)[DEVICE_INFO_SIZE]) {
    // The bytes no field names are zero, as a charger sends them.
    std::memset(bytes, 0, sizeof bytes);
    bytes[OFF_COMMAND] = info.command;
    bytes[OFF_BOOT_MODE] = info.bootMode;
    writeLe32(bytes + OFF_APP_VERSION, info.appVersion);
    std::memcpy(bytes + OFF_MANUFACTURER, info.manufacturer, MANUFACTURER_SIZE);
    std::memcpy(bytes + OFF_MODEL, info.model, MODEL_SIZE);
    bytes[OFF_HW_MAJOR] = info.hwMajor;
    bytes[OFF_HW_MINOR] = info.hwMinor;
    bytes[OFF_BOOT_MAJOR] = info.bootMajor;
    bytes[OFF_BOOT_MINOR] = info.bootMinor;
    writeLe16(bytes + OFF_HW_BUILD, info.hwBuild);
    writeLe16(bytes + OFF_BOOT_BUILD, info.bootBuild);
}

bool modelMatches(const uint8_t* deviceModel, const uint8_t* fileModel) {
    if (deviceModel == nullptr || fileModel == nullptr)
        return false;
    if (fieldIs(fileModel, MODEL_SIZE, FAMILY_MODEL)) {
        for (const char* member : FAMILY_MEMBERS) {
            if (fieldIs(deviceModel, MODEL_SIZE, member))
                return true;
        }
        return false;
    }
    return boundedStringEqual(deviceModel, fileModel, MODEL_SIZE);
}

InfoRule firstFailingRule(const DeviceInfo& info, const PrgHeader& header) {
    // Only the second version numbers decide: the charger's boot version stands
    // for the software line the image was built for.
    if (info.hwMinor != header.hwMinor)
        return InfoRule::HardwareVersion;
    if (info.bootMinor != header.swMinor)
        return InfoRule::SoftwareVersion;
    if (!boundedStringEqual(info.manufacturer, header.manufacturer, MANUFACTURER_SIZE))
        return InfoRule::Manufacturer;
    if (!modelMatches(info.model, header.model))
        return InfoRule::Model;
    return InfoRule::Passed;
}
