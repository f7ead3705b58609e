// The simulated charger as a real kernel HID device: it creates a device
// through /dev/uhid, so the kernel gives it the same sysfs entries, report
// descriptor and /dev/hidrawN node that a charger on USB gets, and answers its
// output reports with SimCharger's boot loader. Linux only, plain C++.
#pragma once

#include "hidlink.h"
#include "simcharger.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The charger's boot loader interface: vendor page 0x8C, usage 6, 64-byte
// input and output reports, no report IDs.
std::vector<uint8_t> chargerReportDescriptor();

struct UhidChargerConfig {
    std::string name = "Orvik R7 boot loader";
    // Tells this device's hidraw node apart from the others (HID_UNIQ in sysfs).
    std::string uniq;
    uint16_t vendorId = CHARGER_VENDOR_ID;
    uint16_t productId = CHARGER_PRODUCT_ID;
    std::vector<uint8_t> descriptor = chargerReportDescriptor();
    // False: a device that takes output reports and never sends one.
    bool answers = true;
    // The device is destroyed, as if pulled out, when request number unplugAt
    // of this command arrives; that request goes unanswered. 0: never.
    uint8_t unplugCommand = 0;
    uint32_t unplugAt = 0;
    uint32_t eraseTimeMs = 0;
};

class UhidCharger {
public:
    explicit UhidCharger(UhidChargerConfig config);
    // Destroys the device if it still exists.
    ~UhidCharger();
    UhidCharger(const UhidCharger&) = delete;
    UhidCharger& operator=(const UhidCharger&) = delete;

    // Creates the device and starts answering; false with the reason in error.
    bool start(std::string& error);
    // Destroys the device (unless it was pulled out already) and ends the thread.
    void stop();

    // The device's node, "/dev/hidrawN", once the kernel has made it; empty before.
    std::string hidrawNode() const;
    // Waits up to timeoutMs for the node to appear.
    std::string waitForNode(uint32_t timeoutMs) const;

    // What came in: output reports, and those that broke the report format
    // (every output report is 65 bytes, report ID 0 first); the first such
    // report described.
    uint32_t outputReports() const;
    uint32_t violations() const;
    std::string firstViolation() const;
    bool unplugged() const;
    // The boot loader; read it only after stop().
    const SimCharger& charger() const { return bootLoader; }

private:
    struct PendingInput {
        uint64_t dueMs = 0;
        std::vector<uint8_t> data;
    };

    void run();
    bool handleEvent(uint64_t nowMs);
    void schedule(const SimReply& reply, uint64_t nowMs);
    bool sendDueInput(uint64_t nowMs);
    bool destroyDevice();

    UhidChargerConfig config;
    SimCharger bootLoader;
    int uhidFd = -1;
    int stopFd = -1; // an eventfd that wakes the thread for stop()
    std::thread worker;
    std::vector<PendingInput> input; // in due order
    uint64_t lastDueMs = 0;
    bool destroyed = false;

    mutable std::mutex mutex; // guards the counters below
    uint32_t outputs = 0;
    uint32_t broken = 0;
    std::string firstBroken;
    bool pulledOut = false;
};
