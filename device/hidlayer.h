// The HID layer: discovery of the charger's HID interface, one process-wide I/O
// handle, and single-report reads and writes with a time-out. Free functions
// over process-wide state, built on the platform operations of hidplatform.h.
// One thread at a time (the update worker) uses it; it has no locks.
#pragma once

#include "hidplatform.h"

#include <cstdint>
#include <string>

// The charger's boot loader answers on this vendor / product ID pair.
constexpr uint16_t CHARGER_VENDOR_ID = 0x0483;
constexpr uint16_t CHARGER_PRODUCT_ID = 0x5750;

// Top-level collection that marks the boot loader's interface among the HID
// collections of a device with the right IDs.
constexpr uint16_t REQUIRED_USAGE_PAGE = 0x8C;
constexpr uint16_t REQUIRED_USAGE = 6;

constexpr int DEVICE_TABLE_SIZE = 20;

struct HidDeviceEntry {
    std::string path; // empty: the entry holds no interface
    uint32_t inputReportLength = 0;
    uint32_t outputReportLength = 0;
};

// Interfaces found by the last discovery; discovery stops at the first match,
// so only entry 0 is ever filled.
extern HidDeviceEntry deviceTable[DEVICE_TABLE_SIZE];
// The handle for reads and writes; NO_HID_HANDLE when closed.
extern HidHandle ioHandle;
// One completion record per direction, reused by every transfer of that direction.
extern HidCompletion readOverlapped;
extern HidCompletion writeOverlapped;

// Lists the HID interfaces and stores the first one with these IDs and the
// required top-level usage in entry 0. True when one was found.
bool findHidDevice(uint16_t vendorId, uint16_t productId);
// Opens ioHandle for deviceTable[index], closing any handle open before.
bool openHidDevice(int index);
// Cancels what is outstanding and closes ioHandle; harmless when nothing is open.
void closeHidDevice();
// Reads one whole input report of length bytes. True when it completed within
// timeoutMs; count is the bytes moved (report ID byte included).
bool readHidReport(uint8_t* buffer, uint32_t length, uint32_t& count, uint32_t timeoutMs);
// Writes one whole output report of length bytes (report ID byte first).
bool writeHidReport(const uint8_t* buffer, uint32_t length, uint32_t& count, uint32_t timeoutMs);
