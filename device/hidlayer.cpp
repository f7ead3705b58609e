#include "hidlayer.h"

HidDeviceEntry deviceTable[DEVICE_TABLE_SIZE];
HidHandle ioHandle = NO_HID_HANDLE;
HidCompletion readOverlapped;
HidCompletion writeOverlapped;

namespace {

void emptyDeviceTable() {
    for (HidDeviceEntry& entry : deviceTable)
        entry = HidDeviceEntry{};
}

// Looks at one probed interface; the caller closes the probe handle whatever
// this returns.
bool probeMatches(HidPlatform& platform, HidHandle probe, uint16_t vendorId, uint16_t productId,
                  HidCapabilities& caps) {
    HidAttributes attributes;
    if (!platform.attributes(probe, attributes))
        return false;
    if (attributes.vendorId != vendorId || attributes.productId != productId)
        return false;
    if (!platform.capabilities(probe, caps))
        return false;
    return caps.usagePage == REQUIRED_USAGE_PAGE && caps.usage == REQUIRED_USAGE;
}

// A transfer that did not complete is cancelled before the record and buffer
// are handed back: the next transfer clears and reuses both, so nothing of
// this one may land in them later.
bool finishTransfer(HidPlatform& platform, HidStart started, HidCompletion& record, uint32_t& count,
                    uint32_t timeoutMs) {
    if (started == HidStart::Completed)
        return true;
    if (started == HidStart::Failed) {
        platform.cancelAll(ioHandle);
        return false;
    }
    if (!platform.waitPending(ioHandle, timeoutMs)) {
        platform.cancelAll(ioHandle);
        return false;
    }
    count = record.transferred;
    return true;
}

} // namespace

bool findHidDevice(uint16_t vendorId, uint16_t productId) {
    HidPlatform& platform = hidPlatform();
    const bool listed = platform.beginEnumeration();
    emptyDeviceTable();
    if (!listed)
        return false;

    bool found = false;
    for (uint32_t index = 0; platform.interfaceAt(index); ++index) {
        std::string path;
        if (!platform.devicePath(index, path))
            continue;
        const HidHandle probe = platform.openForProbe(path);
        if (probe == NO_HID_HANDLE)
            continue;
        HidCapabilities caps;
        const bool match = probeMatches(platform, probe, vendorId, productId, caps);
        platform.closeHandle(probe);
        if (match) {
            deviceTable[0].path = path;
            deviceTable[0].inputReportLength = caps.inputReportLength;
            deviceTable[0].outputReportLength = caps.outputReportLength;
            found = true;
            break;
        }
    }
    platform.endEnumeration();
    return found;
}

bool openHidDevice(int index) {
    if (ioHandle != NO_HID_HANDLE)
        closeHidDevice();
    if (index < 0 || index >= DEVICE_TABLE_SIZE || deviceTable[index].path.empty())
        return false;
    ioHandle = hidPlatform().openForIo(deviceTable[index].path);
    return ioHandle != NO_HID_HANDLE;
}

void closeHidDevice() {
    if (ioHandle == NO_HID_HANDLE)
        return;
    HidPlatform& platform = hidPlatform();
    platform.cancelAll(ioHandle);
    platform.closeHandle(ioHandle);
    ioHandle = NO_HID_HANDLE;
}

bool readHidReport(uint8_t* buffer, uint32_t length, uint32_t& count, uint32_t timeoutMs) {
    if (ioHandle == NO_HID_HANDLE)
        return false;
    HidPlatform& platform = hidPlatform();
    readOverlapped = HidCompletion{};
    const HidStart started = platform.startRead(ioHandle, buffer, length, readOverlapped, count);
    return finishTransfer(platform, started, readOverlapped, count, timeoutMs);
}

bool writeHidReport(const uint8_t* buffer, uint32_t length, uint32_t& count, uint32_t timeoutMs) {
    if (ioHandle == NO_HID_HANDLE)
        return false;
    HidPlatform& platform = hidPlatform();
    writeOverlapped = HidCompletion{};
    const HidStart started = platform.startWrite(ioHandle, buffer, length, writeOverlapped, count);
    return finishTransfer(platform, started, writeOverlapped, count, timeoutMs);
}
