// The simulated charger as a HID interface: a platform backend that lists the
// charger (and any decoy interfaces a test adds), moves its reports through a
// link model, and records every report for tests. All time goes through the
// clock it is given, which must be the clock of the HidLink that uses it:
// with a VirtualClock whole waits cost no real time, with the system clock
// (the demo) the link really takes its time.
//
// Tests and tools get one, with a virtual clock and a link of its own, from a
// SimSession (simsession.h); the demo builds its own on the system clock.
#pragma once

#include "hidlink.h"
#include "hidplatform.h"
#include "linkclock.h"
#include "simcharger.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// One HID interface of the simulated system.
struct SimInterface {
    std::string path = "sim:charger";
    uint16_t vendorId = CHARGER_VENDOR_ID;
    uint16_t productId = CHARGER_PRODUCT_ID;
    uint16_t usagePage = REQUIRED_USAGE_PAGE;
    uint16_t usage = REQUIRED_USAGE;
    uint32_t inputReportLength = 65;
    uint32_t outputReportLength = 65;
    bool charger = true;      // false: a decoy; it opens, swallows writes and never sends a report
    bool pathFails = false;   // its device path cannot be had
    bool probeFails = false;  // it cannot be opened for probing
    bool ioOpenFails = false; // it is found, but cannot be opened for reading and writing
    bool ioOpenBusy = false;  // another program holds it: an open for I/O is refused as busy
};

// Device-wide behaviour of the link; per-command reply faults live in SimCharger.
struct SimLinkKnobs {
    uint32_t outReportMs = 0;        // time one output report takes; above 0 every write is pending
    uint32_t inReportMs = 0;         // time each input report of a reply takes to arrive
    uint32_t failedTransferMs = 1;   // what a failing transfer costs, so a caller that retries at
                                     // once still sees its deadline come in virtual time
    uint32_t vanishAfterReports = 0; // the charger is unplugged once this many reports moved; 0 never
    uint32_t failWriteAt = 0;        // the Nth output report to the charger fails to start; 0 never
    // When set: the time the Nth output report to the charger takes (from 1), in place of outReportMs.
    std::function<uint32_t(uint32_t report)> outReportMsOf;
};

struct SimTranscriptEntry {
    bool toDevice = false;      // true: an output report (host to charger)
    uint64_t atMs = 0;          // the link clock's time it completed
    std::vector<uint8_t> bytes; // the whole report, report ID first
};

class SimPlatform final : public HidPlatform {
public:
    // The charger interface alone is listed until interfaces is changed.
    SimPlatform(SimCharger& charger, LinkClock& clock);

    // Listed in this order; change only while no handle is open.
    std::vector<SimInterface> interfaces;
    SimLinkKnobs link;
    // Keeps every report for transcript(). A benchmark turns it off: the copies
    // would cost time and memory that the program under measurement never spends.
    bool recordTranscript = true;

    // Makes a raw input report of the charger readable from atMs on: data goes
    // after report ID 0, zero-padded. Reports come in the order they are due.
    void injectInputReport(const std::vector<uint8_t>& data, uint64_t atMs);
    std::vector<SimTranscriptEntry> transcript() const;
    // Probe and I/O handles open now, over all interfaces.
    size_t openHandles() const;
    // Input reports queued for the charger interface, due or not.
    size_t queuedInputReports() const;
    // Reports moved to and from the charger so far, recorded or not.
    uint32_t reportsMovedCount() const;
    bool vanished() const;
    // The charger is plugged in again after it vanished: listed, with nothing in
    // flight, its report counts started afresh.
    void plugIn();
    // Output reports to the charger that were started, those that failed included.
    uint32_t outputReportsTried() const;
    // Transfers that failed to start or to complete, over all handles.
    uint32_t failedTransfers() const;

    bool beginEnumeration() override;
    void endEnumeration() override;
    bool interfaceAt(uint32_t index) override;
    bool devicePath(uint32_t index, std::string& path) override;
    HidHandle openForProbe(const std::string& path) override;
    bool attributes(HidHandle handle, HidAttributes& out) override;
    bool capabilities(HidHandle handle, HidCapabilities& out) override;
    void closeHandle(HidHandle handle) override;
    HidHandle openForIo(const std::string& path) override;
    HidStart startRead(HidHandle handle, uint8_t* buffer, uint32_t length, HidCompletion& record,
                       uint32_t& count) override;
    HidStart startWrite(HidHandle handle, const uint8_t* buffer, uint32_t length, HidCompletion& record,
                        uint32_t& count) override;
    bool waitPending(HidHandle handle, uint32_t timeoutMs) override;
    void cancelAll(HidHandle handle) override;

private:
    struct Transfer {
        bool pending = false;
        bool isRead = false;
        uint8_t* readBuffer = nullptr;
        const uint8_t* writeBuffer = nullptr;
        uint32_t length = 0;
        uint32_t takesMs = 0; // a write: the time it takes from its start
        HidCompletion* record = nullptr;
    };
    struct Handle {
        size_t iface = 0;
        bool io = false;
        Transfer transfer;
    };
    struct QueuedReport {
        uint64_t dueMs = 0;
        std::vector<uint8_t> bytes;
    };

    Handle* find(HidHandle handle);
    const SimInterface* interfaceOf(const Handle& h) const;
    bool listed(size_t iface) const;
    size_t interfaceByPath(const std::string& path) const;
    HidStart failTransfer(std::unique_lock<std::mutex>& lock);
    void deliverWrite(const SimInterface& iface, const uint8_t* buffer, uint32_t length);
    uint32_t deliverRead(uint8_t* buffer);
    void schedule(const SimReply& reply, const SimInterface& iface);
    void countMoved();

    mutable std::mutex mutex;
    SimCharger& charger;
    LinkClock& clock;
    std::vector<size_t> snapshot;
    std::map<HidHandle, Handle> handles;
    HidHandle nextHandle = 1;
    std::deque<QueuedReport> input;
    uint64_t lastDueMs = 0;
    std::vector<SimTranscriptEntry> log;
    // Buffers kept for reuse, so that moving reports allocates nothing once
    // the link runs: those of input reports read (when no transcript keeps
    // them) and the charger's replies to the last output report.
    std::vector<std::vector<uint8_t>> spareReports;
    std::vector<SimReply> replies;
    uint32_t reportsMoved = 0;
    uint32_t writesStarted = 0;
    uint32_t writesTried = 0;
    uint32_t failures = 0;
    bool gone = false;
};
