// The charger's HID interface as the command channel sees it: opened through
// the HID layer, with the report lengths the interface declared.
#pragma once

#include <cstdint>

class CHidIO {
public:
    CHidIO() = default;
    CHidIO(const CHidIO&) = delete;
    CHidIO& operator=(const CHidIO&) = delete;
    // Closes the layer's handle, whichever CHidIO opened it: the layer keeps one per process.
    virtual ~CHidIO();

    // Finds the interface with these IDs and the required usage and opens it.
    bool open(uint16_t vendorId, uint16_t productId);

    uint32_t inputReportLength = 0;  // report ID byte included; set by open
    uint32_t outputReportLength = 0; // report ID byte included; set by open
    bool opened = false;
};
