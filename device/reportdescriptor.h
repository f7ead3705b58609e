// Reads a USB HID report descriptor far enough to give what Windows reports as
// the capabilities of an interface's top-level collection. Descriptors come
// from the device, so every read is bounds-checked.
#pragma once

#include <cstddef>
#include <cstdint>

struct ReportDescriptorSummary {
    // Of the first top-level application collection, which stands for the interface.
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    // Largest report of each kind in bytes plus one for the report ID, which
    // counts even without report IDs; 0 when the descriptor has no report of that kind.
    uint32_t inputReportLength = 0;
    uint32_t outputReportLength = 0;
    // True when the descriptor declares report IDs (every report then starts with its ID).
    bool usesReportIds = false;
};

// False for a truncated or malformed descriptor, or one without a top-level
// application collection; out is then undefined.
bool parseReportDescriptor(const uint8_t* data, size_t size, ReportDescriptorSummary& out);
