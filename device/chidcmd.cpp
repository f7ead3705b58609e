#include "chidcmd.h"

#include <algorithm>
#include <cstring>

bool CHidCmd::open(uint16_t vendorId, uint16_t productId) {
    if (stopped())
        return false;
    if (isOpen) {
        io.link().closeHidDevice();
        isOpen = false;
    }
    if (!io.open(vendorId, productId))
        return false;
    isOpen = true;
    return true;
}

bool CHidCmd::read(uint8_t* dest, uint32_t capacity, uint32_t& count, uint32_t timeoutMs) {
    if (!isOpen || stopped())
        return false;
    const uint32_t n = io.inputReportLength;
    // A device that declares no input report has nothing to read; taken on,
    // its length would make the data count below wrap to 4 GiB.
    if (n == 0 || n > HID_CMD_REPORT_SIZE)
        return false;
    if (!io.opened)
        return false;
    uint32_t received = 0;
    if (!io.link().readHidReport(report, n, received, timeoutMs))
        return false;
    // The report ID that arrived in byte 0 is not passed on. A backend never
    // reports more than it was asked for, but the buffer bound is kept anyway.
    count = received > 0 ? std::min(received, n) - 1 : 0;
    std::memcpy(dest, report + 1, std::min(count, capacity));
    return true;
}

bool CHidCmd::write(uint8_t reportId, const uint8_t* data, uint32_t length, uint32_t& count,
                    uint32_t timeoutMs) {
    if (!isOpen || stopped())
        return false;
    const uint32_t n = io.outputReportLength;
    if (n > HID_CMD_REPORT_SIZE)
        return false;
    const uint32_t room = n > 0 ? n - 1 : 0;
    const uint32_t copied = std::min(length, room);
    report[0] = reportId;
    std::memcpy(report + 1, data, copied);
    // A short data block is padded with zeros, so no byte of an earlier report
    // goes out again.
    std::memset(report + 1 + copied, 0, room - copied);
    if (!io.opened)
        return false;
    uint32_t written = 0;
    if (!io.link().writeHidReport(report, n, written, timeoutMs))
        return false;
    count = written > 0 ? written - 1 : 0;
    return true;
}
