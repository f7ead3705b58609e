// The charger's HID interface as the command channel sees it: opened through
// a device link, with the report lengths the interface declared.
#pragma once

#include "hidlink.h"

#include <cstdint>

class CHidIO {
public:
    // On the process's default link.
    CHidIO();
    explicit CHidIO(HidLink& link);
    CHidIO(const CHidIO&) = delete;
    CHidIO& operator=(const CHidIO&) = delete;
    // Closes the link's handle if it is still the one this CHidIO opened: a
    // later open on the same link (another worker) is left alone.
    virtual ~CHidIO();

    // Finds the interface with these IDs and the required usage and opens it.
    bool open(uint16_t vendorId, uint16_t productId);

    // Closes the link's handle if it is still the one this CHidIO opened.
    void close();

    HidLink& link() const { return hidLink; }

    uint32_t inputReportLength = 0;  // report ID byte included; set by open
    uint32_t outputReportLength = 0; // report ID byte included; set by open
    bool opened = false;

private:
    HidLink& hidLink;
    uint64_t openedSerial = 0; // the link's openSerial() of the handle this opened; 0 none
};
