// Reads a USB HID report descriptor far enough to give what Windows reports as
// the capabilities of each top-level collection: Windows makes every top-level
// application collection of an interface a HID device of its own, with its own
// usage and report lengths. Descriptors come from the device, so every read is
// bounds-checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One top-level application collection.
struct ReportCollection {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    // Largest report of each kind inside the collection, in bytes plus one for
    // the report ID, which counts even without report IDs; 0 when the
    // collection has no report of that kind.
    uint32_t inputReportLength = 0;
    uint32_t outputReportLength = 0;
};

struct ReportDescriptorSummary {
    // The top-level application collections in descriptor order; never empty
    // after a successful parse.
    std::vector<ReportCollection> collections;
    // True when the descriptor declares report IDs (every report then starts with its ID).
    bool usesReportIds = false;
};

// False for a truncated or malformed descriptor, or one without a top-level
// application collection; out is then undefined.
bool parseReportDescriptor(const uint8_t* data, size_t size, ReportDescriptorSummary& out);

// The first top-level collection with this usage; null when there is none.
const ReportCollection* findCollection(const ReportDescriptorSummary& summary, uint16_t usagePage,
                                       uint16_t usage);
