#include "deviceinfo.h"

#include "framecodec.h"
#include "littleendian.h"
#include "prgimage.h"

#include <cstring>

namespace {

// Payload offsets of the information record in the reply to CMD_INFO.
constexpr int OFF_COMMAND = 0;
constexpr int OFF_BOOT_MODE = DEVICE_INFO_BOOT_MODE_OFFSET;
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

// A NUL-padded field as text, ending at its first NUL or at its end.
QString boundedText(const uint8_t* field, size_t size) {
    const void* nul = std::memchr(field, 0, size);
    const size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : size;
    return QString::fromUtf8(reinterpret_cast<const char*>(field), static_cast<int>(length));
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

std::optional<Text> deviceInfoMismatch(const DeviceInfo& info, const PrgHeader& header) {
    // Only the second version numbers decide: the charger's boot version stands
    // for the software line the image was built for.
    if (info.hwMinor != header.hwMinor)
        return Text::HardwareVersionError;
    if (info.bootMinor != header.swMinor)
        return Text::SoftwareVersionError;
    if (!boundedStringEqual(info.manufacturer, header.manufacturer, MANUFACTURER_SIZE))
        return Text::FactoryError;
    if (!modelMatches(info.model, header.model))
        return Text::ProductModelError;
    return std::nullopt;
}

QString deviceVersionLine(const DeviceInfo& info) {
    return QString::fromUtf8(u8"\u221A HW Ver") + versionText(info.hwMajor, info.hwMinor, info.hwBuild) +
           QLatin1String(",App Ver") + appVersionText(info) + QLatin1String(",Boot Ver") +
           versionText(info.bootMajor, info.bootMinor, info.bootBuild) + QLatin1Char('\n');
}

QString chargerModelText(const DeviceInfo& info) {
    return boundedText(info.model, MODEL_SIZE);
}

QString chargerMakerText(const DeviceInfo& info) {
    return boundedText(info.manufacturer, MANUFACTURER_SIZE);
}

QString appVersionText(const DeviceInfo& info) {
    // Bits 24 to 31 are not part of the version.
    const unsigned appMajor = (info.appVersion >> 16) & 0xFF;
    const unsigned appMinor = (info.appVersion >> 8) & 0xFF;
    const unsigned appBuild = info.appVersion & 0xFF;
    return versionText(appMajor, appMinor, appBuild);
}
