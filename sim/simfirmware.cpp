/*
 * Derives an image header from a simulated charger's own record, so that the two agree field by
 * field, and makes repeatable payload bytes from a generator with a fixed seed.
 */
#include "simfirmware.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint16_t SAMPLE_SOFTWARE_BUILD = 20;

void copyText(uint8_t* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

} // namespace

PrgHeader prgHeaderFor(const SimChargerInfo& info) {
    return prgHeaderFor(info, info.model);
}

PrgHeader prgHeaderFor(const SimChargerInfo& info, const std::string& model) {
    PrgHeader h;
    h.loadAddress = APP_LOAD_ADDRESS;
    copyText(h.manufacturer, sizeof h.manufacturer, info.manufacturer);
    copyText(h.model, sizeof h.model, model);
    h.hwMajor = info.hwMajor;
    h.hwMinor = info.hwMinor;
    h.hwBuild = info.hwBuild;
    // The charger's boot version stands for the software line it takes.
    h.swMajor = info.bootMajor;
    h.swMinor = info.bootMinor;
    h.swBuild = SAMPLE_SOFTWARE_BUILD;
    return h;
}

std::vector<uint8_t> firmwareLikeBytes(size_t bytes) {
    std::vector<uint8_t> payload(bytes);
    // Must not be zero: the shifts and XORs below would then yield zero forever. Starting from the
    // same value each call is what makes a shorter payload the beginning of a longer one.
    uint32_t x = 0x2545F491;
    for (uint8_t& c : payload) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = uint8_t(x);
    }
    return payload;
}
