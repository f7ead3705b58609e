// The compatibility rules' texts and the information record as text.
#include "deviceinfo.h"

#include "logformat.h"
#include "prgsummary.h"

#include <cstring>

namespace {

// A NUL-padded field as text, ending at its first NUL or at its end.
std::string boundedText(const uint8_t* field, size_t size) {
    const void* nul = std::memchr(field, 0, size);
    // Without a NUL the text fills the whole field, so size is its length; a 4-byte field holding
    // A, B, 0, 0 gives 2.
    const size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : size;
    return std::string(reinterpret_cast<const char*>(field), length);
}

} // namespace

std::optional<Text> ruleFailureText(InfoRule rule) {
    // There is no default label, so a compiler can warn when a rule is added without a text.
    // Passed, like a value outside the enumeration, reaches the empty result below.
    switch (rule) {
    case InfoRule::HardwareVersion:
        return Text::HardwareVersionError;
    case InfoRule::SoftwareVersion:
        return Text::SoftwareVersionError;
    case InfoRule::Manufacturer:
        return Text::FactoryError;
    case InfoRule::Model:
        return Text::ProductModelError;
    case InfoRule::Passed:
        break;
    }
    return std::nullopt;
}

std::string deviceVersionLine(const DeviceInfo& info) {
    // The mark becomes a std::string first because + cannot join two character arrays. It brings
    // its own trailing space, so none is added before HW.
    return std::string(LOG_SUCCESS_MARK) + "HW Ver" + hardwareVersionText(info) + ",App Ver" +
           appVersionText(info) + ",Boot Ver" + bootVersionText(info) + "\n";
}

std::string chargerModelText(const DeviceInfo& info) {
    return boundedText(info.model, sizeof info.model);
}

std::string chargerMakerText(const DeviceInfo& info) {
    return boundedText(info.manufacturer, sizeof info.manufacturer);
}

std::string hardwareVersionText(const DeviceInfo& info) {
    return versionText(info.hwMajor, info.hwMinor, info.hwBuild);
}

std::string bootVersionText(const DeviceInfo& info) {
    return versionText(info.bootMajor, info.bootMinor, info.bootBuild);
}

std::string appVersionText(const DeviceInfo& info) {
    // Bits 24 to 31 are not part of the version.
    const unsigned appMajor = (info.appVersion >> 16) & 0xFF;
    // Each part is shifted down and masked to one byte: 0x7F010203 gives major 1, minor 2 and
    // build 3, and the 0x7F is dropped.
    const unsigned appMinor = (info.appVersion >> 8) & 0xFF;
    const unsigned appBuild = info.appVersion & 0xFF;
    return versionText(appMajor, appMinor, appBuild);
}
