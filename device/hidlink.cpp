// The HID layer's logic, once for every backend.
#include "hidlink.h"

#include "hidlayer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Finds a charger among the HID interfaces, opens it and moves reports through a HidPlatform
// backend. Discovery classifies each interface through a short-lived probe handle and leaves the
// match's path in deviceTable; openHidDevice turns that path into ioHandle, which reads and writes
// then use. A transfer is started, waited for if pending, and cancelled if it did not complete.
// The process-wide link is published separately, through one atomic pointer.
enum class Probe { OtherIds, NoCapabilities, OtherUsage, Charger };

// Looks at one probed interface; the caller closes the probe handle whatever
// this returns.
Probe probeInterface(HidPlatform& platform, HidHandle probe, uint16_t vendorId, uint16_t productId,
                     HidCapabilities& caps) {
    HidAttributes attributes;
    if (!platform.attributes(probe, attributes))
        return Probe::OtherIds;
    if (attributes.vendorId != vendorId || attributes.productId != productId)
        return Probe::OtherIds;
    // The IDs already match at this point, so listHidDevices still reports such an interface, with
    // capsKnown false, while findHidDevice passes over it.
    if (!platform.capabilities(probe, caps))
        return Probe::NoCapabilities;
    if (caps.usagePage == REQUIRED_USAGE_PAGE && caps.usage == REQUIRED_USAGE)
        return Probe::Charger;
    return Probe::OtherUsage;
}

} // namespace

HidLink::HidLink(HidPlatform& platform, LinkClock& clock) : backend(platform), linkClock(clock) {}

HidLink::~HidLink() {
    closeHidDevice();
}

bool HidLink::findHidDevice(uint16_t vendorId, uint16_t productId) {
    const bool listed = backend.beginEnumeration();
    // The table is emptied even when the enumeration failed, so a later openHidDevice meets an
    // empty path and is refused instead of opening a stale one.
    for (HidDeviceEntry& entry : deviceTable)
        entry = HidDeviceEntry{};
    if (!listed)
        return false;

    bool found = false;
    for (uint32_t index = 0; backend.interfaceAt(index); ++index) {
        std::string path;
        if (!backend.devicePath(index, path))
            continue;
        // The comparison is exact and comes before the probe, so a pinned link never opens a
        // handle on another charger.
        if (!pinnedPath.empty() && path != pinnedPath)
            continue;
        const HidHandle probe = backend.openForProbe(path);
        if (probe == NO_HID_HANDLE)
            continue;
        HidCapabilities caps;
        const bool match = probeInterface(backend, probe, vendorId, productId, caps) == Probe::Charger;
        backend.closeHandle(probe);
        if (match) {
            deviceTable[0].path = path;
            deviceTable[0].inputReportLength = caps.inputReportLength;
            deviceTable[0].outputReportLength = caps.outputReportLength;
            found = true;
            // Leaves the loop rather than the method, so that endEnumeration still releases the
            // snapshot.
            break;
        }
    }
    backend.endEnumeration();
    return found;
}

std::vector<HidInterfaceInfo> HidLink::listHidDevices(uint16_t vendorId, uint16_t productId) {
    std::vector<HidInterfaceInfo> found;
    if (!backend.beginEnumeration())
        return found;
    for (uint32_t index = 0; backend.interfaceAt(index); ++index) {
        HidInterfaceInfo info;
        if (!backend.devicePath(index, info.path))
            continue;
        const HidHandle probe = backend.openForProbe(info.path);
        if (probe == NO_HID_HANDLE)
            continue;
        const Probe seen = probeInterface(backend, probe, vendorId, productId, info.caps);
        backend.closeHandle(probe);
        if (seen == Probe::OtherIds)
            continue;
        info.capsKnown = seen != Probe::NoCapabilities;
        info.usable = seen == Probe::Charger;
        found.push_back(std::move(info));
    }
    backend.endEnumeration();
    return found;
}

bool HidLink::openHidDevice(int index) {
    openBusy = false;
    if (ioHandle != NO_HID_HANDLE)
        closeHidDevice();
    // Checked after the old handle was closed, so a bad index or an empty entry returns false with
    // the link closed, not with the previous charger still open.
    if (index < 0 || index >= DEVICE_TABLE_SIZE || deviceTable[index].path.empty())
        return false;
    backend.takeBusyRefusal(); // only this open's refusal counts
    ioHandle = backend.openForIo(deviceTable[index].path);
    if (ioHandle == NO_HID_HANDLE) {
        openBusy = backend.takeBusyRefusal();
        return false;
    }
    ++opens;
    return true;
}

void HidLink::closeHidDevice() {
    if (ioHandle == NO_HID_HANDLE)
        return;
    // The cancel needs a valid handle, so it precedes the close; a pending transfer still refers
    // to the caller's buffer and this link's record.
    backend.cancelAll(ioHandle);
    backend.closeHandle(ioHandle);
    ioHandle = NO_HID_HANDLE;
}

// A transfer that did not complete is cancelled before the record and buffer
// are handed back: the next transfer clears and reuses both, so nothing of
// this one may land in them later.
bool HidLink::finishTransfer(HidStart started, HidCompletion& record, uint32_t& count, uint32_t timeoutMs) {
    // The start call has already set count here; the record is read only for a transfer that was
    // pending.
    if (started == HidStart::Completed)
        return true;
    if (started == HidStart::Failed) {
        backend.cancelAll(ioHandle);
        return false;
    }
    if (!backend.waitPending(ioHandle, timeoutMs)) {
        backend.cancelAll(ioHandle);
        return false;
    }
    count = record.transferred;
    return true;
}

bool HidLink::readHidReport(uint8_t* buffer, uint32_t length, uint32_t& count, uint32_t timeoutMs) {
    if (ioHandle == NO_HID_HANDLE)
        return false;
    readOverlapped = HidCompletion{};
    const HidStart started = backend.startRead(ioHandle, buffer, length, readOverlapped, count);
    return finishTransfer(started, readOverlapped, count, timeoutMs);
}

bool HidLink::writeHidReport(const uint8_t* buffer, uint32_t length, uint32_t& count, uint32_t timeoutMs) {
    if (ioHandle == NO_HID_HANDLE)
        return false;
    writeOverlapped = HidCompletion{};
    const HidStart started = backend.startWrite(ioHandle, buffer, length, writeOverlapped, count);
    return finishTransfer(started, writeOverlapped, count, timeoutMs);
}

namespace {

// Trivially destructible, so it is there for whoever asks, up to the end of the process.
std::atomic<SystemHidLink*> processLink{nullptr};

} // namespace

SystemHidLink::SystemHidLink() : platform(makeSystemHidPlatform()), hidLink(*platform, systemClock()) {
    SystemHidLink* none = nullptr;
    // Succeeds only while the pointer is null, so a second SystemHidLink leaves the first one
    // registered.
    processLink.compare_exchange_strong(none, this);
}

SystemHidLink::~SystemHidLink() {
    SystemHidLink* self = this;
    // Clears the pointer only if it names this object; destroying one that was never registered
    // leaves the process's link in place.
    processLink.compare_exchange_strong(self, nullptr);
}

HidLink& defaultHidLink() {
    SystemHidLink* system = processLink.load();
    if (system == nullptr) {
        std::fputs("voltrim: the system's HID link is used before main built it\n", stderr);
        std::abort();
    }
    return system->link();
}
