// The HID layer as free functions over the process's default link
// (defaultHidLink): discovery of the charger's HID interface, one I/O handle,
// and single-report reads and writes with a time-out. Code that works with a
// link of its own calls the same operations on that HidLink.
#pragma once

#include "hidlink.h"

#include <cstdint>

// The charger's boot loader answers on this vendor / product ID pair.
constexpr uint16_t CHARGER_VENDOR_ID = 0x0483;
constexpr uint16_t CHARGER_PRODUCT_ID = 0x5750;

// Top-level collection that marks the boot loader's interface among the HID
// collections of a device with the right IDs.
constexpr uint16_t REQUIRED_USAGE_PAGE = 0x8C;
constexpr uint16_t REQUIRED_USAGE = 6;

// The default link's state under the layer's own names.
extern HidDeviceEntry (&deviceTable)[DEVICE_TABLE_SIZE];
extern HidHandle& ioHandle;
extern HidCompletion& readOverlapped;
extern HidCompletion& writeOverlapped;

bool findHidDevice(uint16_t vendorId, uint16_t productId);
bool openHidDevice(int index);
void closeHidDevice();
bool readHidReport(uint8_t* buffer, uint32_t length, uint32_t& count, uint32_t timeoutMs);
bool writeHidReport(const uint8_t* buffer, uint32_t length, uint32_t& count, uint32_t timeoutMs);
