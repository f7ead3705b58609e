// One device link: the platform backend, the clock, the device table, the I/O
// handle and the two completion records, with the HID layer's operations on
// them. Each link is independent of every other, so two chargers can be
// updated at once and a test builds its own link instead of swapping
// process-wide state. The process's own link on the system's backend is
// hidlayer.h's.
// One thread at a time uses a link; it has no locks.
#pragma once

#include "hidplatform.h"
#include "linkclock.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int DEVICE_TABLE_SIZE = 20;

// The charger's boot loader answers on this vendor / product ID pair.
constexpr uint16_t CHARGER_VENDOR_ID = 0x0483;
constexpr uint16_t CHARGER_PRODUCT_ID = 0x5750;

// Top-level collection that marks the boot loader's interface among the HID
// collections of a device with the right IDs.
constexpr uint16_t REQUIRED_USAGE_PAGE = 0x8C;
constexpr uint16_t REQUIRED_USAGE = 6;

struct HidDeviceEntry {
    std::string path; // empty: the entry holds no interface
    uint32_t inputReportLength = 0;
    uint32_t outputReportLength = 0;
};

// An interface with the charger's IDs, as a listing of all of them finds it.
struct HidInterfaceInfo {
    std::string path;
    HidCapabilities caps;   // meaningful when capsKnown
    bool capsKnown = false; // the top-level collection could be read
    bool usable = false;    // its top-level usage is the boot loader's: discovery would take it
};

class HidLink {
public:
    // The backend and the clock must outlive the link; the clock is the one every
    // wait of the link, the command channel and the update sequence measures on.
    HidLink(HidPlatform& platform, LinkClock& clock);
    // Closes the I/O handle when one is still open.
    ~HidLink();
    HidLink(const HidLink&) = delete;
    HidLink& operator=(const HidLink&) = delete;

    // Lists the HID interfaces and stores the first one with these IDs and the
    // required top-level usage in entry 0. True when one was found.
    bool findHidDevice(uint16_t vendorId, uint16_t productId);
    // Every interface with these IDs in the system's order, usable or not, so
    // that a bench of chargers can be listed and each one updated on a link of
    // its own. Leaves the device table and the I/O handle alone.
    std::vector<HidInterfaceInfo> listHidDevices(uint16_t vendorId, uint16_t productId);
    // Makes discovery look at the interface at path only (empty: at every one),
    // so that each of several links finds its own charger. The window's link
    // is never pinned and takes the first match.
    void pinDevicePath(std::string path) { pinnedPath = std::move(path); }
    // Opens ioHandle for deviceTable[index], closing any handle open before. The
    // handle holds the charger for this link alone: another link or program that
    // holds it makes the open fail, and lastOpenBusy() then says so.
    bool openHidDevice(int index);
    // True when the last openHidDevice failed because another program (or link)
    // holds the interface, rather than for want of a charger or of rights.
    bool lastOpenBusy() const { return openBusy; }
    // Cancels what is outstanding and closes ioHandle; harmless when nothing is open.
    void closeHidDevice();
    // Reads one whole input report of length bytes. True when it completed within
    // timeoutMs; count is the bytes moved (report ID byte included).
    bool readHidReport(uint8_t* buffer, uint32_t length, uint32_t& count, uint32_t timeoutMs);
    // Writes one whole output report of length bytes (report ID byte first).
    bool writeHidReport(const uint8_t* buffer, uint32_t length, uint32_t& count, uint32_t timeoutMs);

    HidPlatform& platform() const { return backend; }
    LinkClock& clock() const { return linkClock; }
    // Counts the successful opens of ioHandle. Handle values can come back after
    // a close (file descriptors do), so this is what tells one open from the next.
    uint64_t openSerial() const { return opens; }
    // Where the backend's failures go (see HidFailure); none by default.
    void setFailureSink(HidFailureSink sink) { backend.setFailureSink(std::move(sink)); }

    // Interfaces found by the last discovery; discovery stops at the first
    // match, so only entry 0 is ever filled.
    HidDeviceEntry deviceTable[DEVICE_TABLE_SIZE];
    // The handle for reads and writes; NO_HID_HANDLE when closed.
    HidHandle ioHandle = NO_HID_HANDLE;
    // One completion record per direction, reused by every transfer of that direction.
    HidCompletion readOverlapped;
    HidCompletion writeOverlapped;

private:
    bool finishTransfer(HidStart started, HidCompletion& record, uint32_t& count, uint32_t timeoutMs);

    HidPlatform& backend;
    LinkClock& linkClock;
    uint64_t opens = 0;
    bool openBusy = false;
    std::string pinnedPath;
};
