// Fuzz target: a DeviceInfo taken out of any reply record (the first byte is
// the record's length, the rest its payload), then the compatibility rules and
// the version line on it. Payload bytes past the length are poisoned, so that
// reading a leftover of an earlier reply is a finding, not a silent mistake.
#include "deviceinfo.h"
#include "framecodec.h"
#include "fuzzcheck.h"
#include "prgheader.h"
#include "updatefailures.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

constexpr uint8_t UNTOUCHED = 0xA5;

bool sameInfo(const DeviceInfo& a, const DeviceInfo& b) {
    return a.command == b.command && a.bootMode == b.bootMode && a.appVersion == b.appVersion &&
           std::memcmp(a.manufacturer, b.manufacturer, sizeof a.manufacturer) == 0 &&
           std::memcmp(a.model, b.model, sizeof a.model) == 0 && a.hwMajor == b.hwMajor &&
           a.hwMinor == b.hwMinor && a.bootMajor == b.bootMajor && a.bootMinor == b.bootMinor &&
           a.hwBuild == b.hwBuild && a.bootBuild == b.bootBuild;
}

// An image header carrying the charger's own fields.
PrgHeader headerFor(const DeviceInfo& info) {
    PrgHeader h;
    h.loadAddress = APP_LOAD_ADDRESS;
    std::memcpy(h.manufacturer, info.manufacturer, sizeof h.manufacturer);
    std::memcpy(h.model, info.model, sizeof h.model);
    h.hwMajor = info.hwMajor;
    h.hwMinor = info.hwMinor;
    h.swMinor = info.bootMinor;
    return h;
}

// The model field alone in a heap block of its exact size: modelMatches must
// not look past it, NUL or no NUL.
std::unique_ptr<uint8_t[]> exactCopy(const uint8_t* field, size_t size) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::memcpy(copy.get(), field, size);
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    auto* reply = static_cast<FrameRecord*>(std::malloc(sizeof(FrameRecord)));
    std::memset(reply, 0, sizeof(FrameRecord));
    reply->sender = CHARGER_ADDRESS;
    reply->receiver = HOST_ADDRESS;
    reply->length = data[0];
    std::memcpy(reply->payload, data + 1, std::min<size_t>(size - 1, FRAME_MAX_PAYLOAD));
    const size_t valid = offsetof(FrameRecord, payload) + std::min<size_t>(reply->length, FRAME_MAX_PAYLOAD);
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<uint8_t*>(reply) + valid, sizeof(FrameRecord) - valid);

    DeviceInfo info;
    std::memset(&info, UNTOUCHED, sizeof info);
    const DeviceInfo before = info;
    const bool taken = deviceInfoFromReply(*reply, info);
    FUZZ_CHECK(taken == (reply->length >= DEVICE_INFO_SIZE));
    if (!taken)
        FUZZ_CHECK(sameInfo(info, before));

    ASAN_UNPOISON_MEMORY_REGION(reply, sizeof(FrameRecord));
    std::free(reply);
    if (!taken)
        return 0;

    FUZZ_CHECK(!deviceVersionLine(info).empty() && deviceVersionLine(info).back() == '\n');
    // Whatever the charger reports, an image made for exactly that charger fits it.
    FUZZ_CHECK(!compatibilityFailure(info, headerFor(info)));

    // Against an image whose fields come from the same bytes: one of the
    // rules' answers, with the two values it compared.
    PrgHeader other;
    std::memcpy(other.manufacturer, info.model, sizeof info.model);
    std::memcpy(other.model, info.manufacturer, sizeof other.model);
    other.hwMinor = info.bootMinor;
    other.swMinor = info.hwMinor;
    if (const std::optional<UpdateFailure> failure = compatibilityFailure(info, other)) {
        const std::optional<Text> rule = failure->line;
        FUZZ_CHECK(rule == Text::HardwareVersionError || rule == Text::SoftwareVersionError ||
                   rule == Text::FactoryError || rule == Text::ProductModelError);
        FUZZ_CHECK(failure->facts.size() == 2 && !failureDetail(*failure).empty());
    }

    const auto deviceModel = exactCopy(info.model, sizeof info.model);
    const auto fileModel = exactCopy(info.manufacturer, sizeof info.model);
    modelMatches(deviceModel.get(), fileModel.get());
    FUZZ_CHECK(modelMatches(deviceModel.get(), deviceModel.get()));
    return 0;
}
