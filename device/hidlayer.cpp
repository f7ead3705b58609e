// The free functions of the HID layer, each the same operation on the default link.
#include "hidlayer.h"

// Each function asks defaultHidLink() for the link again on every call and keeps no state of its
// own, so all callers work on one device table and one I/O handle. A successful findHidDevice has
// to come before openHidDevice, and a successful open before any read or write.
HidDeviceEntry (&deviceTable)[DEVICE_TABLE_SIZE] = defaultHidLink().deviceTable;
HidHandle& ioHandle = defaultHidLink().ioHandle;
HidCompletion& readOverlapped = defaultHidLink().readOverlapped;
HidCompletion& writeOverlapped = defaultHidLink().writeOverlapped;

bool findHidDevice(uint16_t vendorId, uint16_t productId) {
    return defaultHidLink().findHidDevice(vendorId, productId);
}

bool openHidDevice(int index) {
    return defaultHidLink().openHidDevice(index);
}

void closeHidDevice() {
    defaultHidLink().closeHidDevice();
}

bool readHidReport(uint8_t* buffer, uint32_t length, uint32_t& count, uint32_t timeoutMs) {
    return defaultHidLink().readHidReport(buffer, length, count, timeoutMs);
}

bool writeHidReport(const uint8_t* buffer, uint32_t length, uint32_t& count, uint32_t timeoutMs) {
    return defaultHidLink().writeHidReport(buffer, length, count, timeoutMs);
}
