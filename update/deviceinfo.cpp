#include "deviceinfo.h"

#include "framecodec.h"
#include "littleendian.h"
#include "prgimage.h"

#include <cstring>

namespace {

// Payload offsets of the information record in the reply to CMD_INFO.
constexpr int kOffCommand = 0;
constexpr int kOffBootMode = 3;
constexpr int kOffAppVersion = 4;
constexpr int kOffManufacturer = 24;
constexpr int kOffModel = 64;
constexpr int kOffHwMajor = 84;
constexpr int kOffHwMinor = 85;
constexpr int kOffBootMajor = 86;
constexpr int kOffBootMinor = 87;
constexpr int kOffHwBuild = 88;
constexpr int kOffBootBuild = 90;
static_assert(kOffBootBuild + 2 == DEVICE_INFO_SIZE, "bootBuild ends the record");
static_assert(DEVICE_INFO_SIZE <= static_cast<int>(FRAME_MAX_PAYLOAD), "the record fits a reply");

constexpr size_t kManufacturerSize = sizeof(DeviceInfo::manufacturer);
constexpr size_t kModelSize = sizeof(DeviceInfo::model);
static_assert(kManufacturerSize == sizeof(PrgHeader::manufacturer), "same manufacturer width");
static_assert(kModelSize == sizeof(PrgHeader::model), "same model width");

// Text-table indices of the failure lines of the compatibility rules.
constexpr int kTextHardwareVersionError = 13;
constexpr int kTextSoftwareVersionError = 14;
constexpr int kTextFactoryError = 15;
constexpr int kTextProductModelError = 16;
constexpr int kNoMismatch = -1;

// One firmware image serves the whole R7 family; its model field says so.
constexpr char kFamilyModel[] = "R7 Family";
constexpr const char* kFamilyMembers[] = {"R7", "R7 Max", kFamilyModel};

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

QString versionText(unsigned major, unsigned minor, unsigned build) {
    return QString::number(major) + QLatin1Char('.') + QString::number(minor) + QLatin1Char('.') +
           QString::number(build);
}

} // namespace

bool deviceInfoFromReply(const FrameRecord& reply, DeviceInfo& info) {
    if (reply.length < DEVICE_INFO_SIZE)
        return false;
    const uint8_t* p = reply.payload;
    DeviceInfo decoded;
    decoded.command = p[kOffCommand];
    decoded.bootMode = p[kOffBootMode];
    decoded.appVersion = readLe32(p + kOffAppVersion);
    std::memcpy(decoded.manufacturer, p + kOffManufacturer, kManufacturerSize);
    std::memcpy(decoded.model, p + kOffModel, kModelSize);
    decoded.hwMajor = p[kOffHwMajor];
    decoded.hwMinor = p[kOffHwMinor];
    decoded.bootMajor = p[kOffBootMajor];
    decoded.bootMinor = p[kOffBootMinor];
    decoded.hwBuild = readLe16(p + kOffHwBuild);
    decoded.bootBuild = readLe16(p + kOffBootBuild);
    info = decoded;
    return true;
}

bool modelMatches(const uint8_t* deviceModel, const uint8_t* fileModel) {
    if (deviceModel == nullptr || fileModel == nullptr)
        return false;
    if (fieldIs(fileModel, kModelSize, kFamilyModel)) {
        for (const char* member : kFamilyMembers) {
            if (fieldIs(deviceModel, kModelSize, member))
                return true;
        }
        return false;
    }
    return boundedStringEqual(deviceModel, fileModel, kModelSize);
}

int deviceInfoMismatch(const DeviceInfo& info, const PrgHeader& header) {
    // Only the second version numbers decide: the charger's boot version stands
    // for the software line the image was built for.
    if (info.hwMinor != header.hwMinor)
        return kTextHardwareVersionError;
    if (info.bootMinor != header.swMinor)
        return kTextSoftwareVersionError;
    if (!boundedStringEqual(info.manufacturer, header.manufacturer, kManufacturerSize))
        return kTextFactoryError;
    if (!modelMatches(info.model, header.model))
        return kTextProductModelError;
    return kNoMismatch;
}

QString deviceVersionLine(const DeviceInfo& info) {
    const unsigned appMajor = (info.appVersion >> 16) & 0xFF;
    const unsigned appMinor = (info.appVersion >> 8) & 0xFF;
    const unsigned appBuild = info.appVersion & 0xFF;
    return QString::fromUtf8(u8"\u221A HW Ver") + versionText(info.hwMajor, info.hwMinor, info.hwBuild) +
           QLatin1String(",App Ver") + versionText(appMajor, appMinor, appBuild) +
           QLatin1String(",Boot Ver") + versionText(info.bootMajor, info.bootMinor, info.bootBuild) +
           QLatin1Char('\n');
}
