// The report channel to the charger: one report buffer (report ID in byte 0)
// over a CHidIO. Counts given to callers are data bytes, without the report ID.
#pragma once

#include "chidio.h"

#include <atomic>
#include <cstdint>

// Report lengths above this (report ID byte included) cannot be moved.
constexpr uint32_t HID_CMD_REPORT_SIZE = 100;

class CHidCmd {
public:
    // On the process's default link.
    CHidCmd() = default;
    explicit CHidCmd(HidLink& link) : io(link) {}
    CHidCmd(const CHidCmd&) = delete;
    CHidCmd& operator=(const CHidCmd&) = delete;
    // Nothing of its own: io's destructor closes the device handle.
    virtual ~CHidCmd() = default;

    // Opens the charger, closing the channel first when it was open.
    bool open(uint16_t vendorId, uint16_t productId);
    // Gives the device back, when this channel still holds it.
    void close() {
        io.close();
        isOpen = false;
    }
    // Reads one input report and copies up to capacity of its data bytes into dest;
    // count is the data bytes received even when capacity was smaller.
    bool read(uint8_t* dest, uint32_t capacity, uint32_t& count, uint32_t timeoutMs);
    // Writes one output report: reportId, then up to length bytes of data; count is
    // the data bytes written.
    bool write(uint8_t reportId, const uint8_t* data, uint32_t length, uint32_t& count, uint32_t timeoutMs);

    // Gives the channel up from any thread: from then on every open, read and
    // write fails at once without touching the device, and a reply wait ends
    // (awaitReply looks at this before every read). Whoever abandons an update
    // thus waits at most for the one transfer under way.
    void stop() { stopRequested.store(true); }
    bool stopped() const { return stopRequested.load(); }

    uint8_t report[HID_CMD_REPORT_SIZE] = {};
    CHidIO io;
    bool isOpen = false;

private:
    std::atomic<bool> stopRequested{false};
};
