#include "hidplatform.h"

#include <atomic>

#if defined(__linux__)
#include "linux_hidraw.h"
#endif

namespace {

// Stands in where no backend for the operating system exists yet: it lists no
// interface, so discovery fails cleanly with "no charger".
class NullHidPlatform final : public HidPlatform {
public:
    bool beginEnumeration() override { return true; }
    void endEnumeration() override {}
    bool interfaceAt(uint32_t) override { return false; }
    bool devicePath(uint32_t, std::string&) override { return false; }
    HidHandle openForProbe(const std::string&) override { return NO_HID_HANDLE; }
    bool attributes(HidHandle, HidAttributes&) override { return false; }
    bool capabilities(HidHandle, HidCapabilities&) override { return false; }
    void closeHandle(HidHandle) override {}
    HidHandle openForIo(const std::string&) override { return NO_HID_HANDLE; }
    HidStart startRead(HidHandle, uint8_t*, uint32_t, HidCompletion&, uint32_t&) override {
        return HidStart::Failed;
    }
    HidStart startWrite(HidHandle, const uint8_t*, uint32_t, HidCompletion&, uint32_t&) override {
        return HidStart::Failed;
    }
    bool waitPending(HidHandle, uint32_t) override { return false; }
    void cancelAll(HidHandle) override {}
};

HidPlatform& defaultPlatform() {
#if defined(__linux__)
    static LinuxHidraw platform;
#else
    // The Windows backend (windows_hid.cpp, SetupAPI + overlapped I/O) takes this
    // place once it exists; until then other systems find no charger.
    static NullHidPlatform platform;
#endif
    return platform;
}

std::atomic<HidPlatform*> chosenPlatform{nullptr};

} // namespace

HidPlatform& hidPlatform() {
    HidPlatform* p = chosenPlatform.load();
    return p ? *p : defaultPlatform();
}

void setHidPlatform(HidPlatform* platform) {
    chosenPlatform.store(platform);
}
