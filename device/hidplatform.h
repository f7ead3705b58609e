// The operations the HID layer needs from the operating system, one to one with
// the Windows calls it was first written against (SetupAPI, hid.dll, overlapped
// file I/O). Read this first: every backend (linux/, windows/, the simulated
// charger, a test double) implements exactly these, and the HID link
// (hidlink.h) holds all the logic on top of them. Plain C++, no Qt.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

// A handle a backend gave out; NO_HID_HANDLE is "none".
using HidHandle = int64_t;
constexpr HidHandle NO_HID_HANDLE = -1;

struct HidAttributes {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// What Windows calls the top-level collection's capabilities. Report lengths
// are in bytes and count the report ID byte, also for a device without report IDs.
struct HidCapabilities {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint32_t inputReportLength = 0;
    uint32_t outputReportLength = 0;
};

// The completion record of one transfer (the part of an OVERLAPPED the layer
// reads). A backend writes it only while the transfer is outstanding.
struct HidCompletion {
    uint32_t transferred = 0;
};

enum class HidStart {
    Completed, // done at once; the start call's count holds the bytes moved
    Pending,   // under way; finish it with waitPending, or cancelAll
    Failed,
};

// Why an operation of a backend failed, in the operating system's own terms. The
// HID layer hands it up (standard error, the command-line tool); the update's log
// keeps its own texts and never shows it.
struct HidFailure {
    std::string operation; // what was attempted, e.g. "open for I/O"
    std::string path;      // the interface it concerned; empty when none
    int code = 0;          // errno on Linux, GetLastError on Windows
    std::string reason;    // the system's words for code; HID_BUSY_REASON when busy
    // The open for I/O was refused because another program holds the interface
    // (each charger has one program at a time); it may work once that one lets go.
    bool busy = false;
};
using HidFailureSink = std::function<void(const HidFailure&)>;

// The reason of every busy failure, whatever the system's own words for it.
constexpr char HID_BUSY_REASON[] = "the interface is in use by another program";

// One line for a person: "open for reading and writing /dev/hidraw3: Permission denied (13)".
inline std::string hidFailureText(const HidFailure& failure) {
    std::string text = failure.operation;
    if (!failure.path.empty())
        text += " " + failure.path;
    return text + ": " + failure.reason + " (" + std::to_string(failure.code) + ")";
}

class HidPlatform {
public:
    virtual ~HidPlatform() = default;

    // Where this backend reports each failure of the system it meets; the HID link
    // that uses the backend sets it. Without a sink failures go unreported.
    void setFailureSink(HidFailureSink sink) { failureSink = std::move(sink); }

    // Takes a snapshot of the HID interfaces present now; false when none can be listed.
    virtual bool beginEnumeration() = 0;
    // Releases the snapshot; harmless without one.
    virtual void endEnumeration() = 0;
    // True when the snapshot has an interface at index; false past the end of the list.
    virtual bool interfaceAt(uint32_t index) = 0;
    // The device path of the interface at index; false when it cannot be had (the caller skips it).
    virtual bool devicePath(uint32_t index, std::string& path) = 0;
    // Opens path without access rights, enough for attributes and capabilities, also while
    // another program holds the interface; NO_HID_HANDLE on failure.
    virtual HidHandle openForProbe(const std::string& path) = 0;
    // Vendor and product ID of the probed interface; false on failure.
    virtual bool attributes(HidHandle handle, HidAttributes& out) = 0;
    // Usage page, usage and report lengths of the top-level collection; false when the
    // report descriptor cannot be had or understood (Windows: preparsed data failed).
    virtual bool capabilities(HidHandle handle, HidCapabilities& out) = 0;
    // Closes a probe or I/O handle (an I/O handle lets its interface go); the handle is invalid afterwards.
    virtual void closeHandle(HidHandle handle) = 0;
    // Opens path for reading and writing reports, with transfers that can be waited for, and holds
    // the interface for this handle alone until it is closed. NO_HID_HANDLE on failure; a failure
    // with busy set when another handle, of any program, holds the interface.
    virtual HidHandle openForIo(const std::string& path) = 0;
    // Starts reading one input report of length bytes into buffer. Completed: count holds
    // the bytes moved. Pending: buffer and record belong to the transfer until waitPending
    // completes it or cancelAll returns.
    virtual HidStart startRead(HidHandle handle, uint8_t* buffer, uint32_t length, HidCompletion& record,
                               uint32_t& count) = 0;
    // Starts writing one output report of length bytes (report ID first); as startRead.
    virtual HidStart startWrite(HidHandle handle, const uint8_t* buffer, uint32_t length,
                                HidCompletion& record, uint32_t& count) = 0;
    // Waits up to timeoutMs for the transfer pending on handle; true when it completed, its
    // count in its record. False on time-out or failure: the transfer may still be outstanding.
    virtual bool waitPending(HidHandle handle, uint32_t timeoutMs) = 0;
    // Cancels every transfer outstanding on handle and returns only when none of them can
    // touch its buffer or record any more, so a late completion is impossible afterwards.
    virtual void cancelAll(HidHandle handle) = 0;

    // True when a busy failure was reported since the last call, which forgets it: the
    // link asks right after an open for I/O failed. A backend that wraps another passes
    // the inner one's failures on through reportFailure and so answers for it too.
    bool takeBusyRefusal() { return busyRefused.exchange(false); }

protected:
    // A backend calls this where a system call failed, with the system's code and words.
    void reportFailure(const HidFailure& failure) const {
        if (failure.busy)
            busyRefused = true;
        if (failureSink)
            failureSink(failure);
    }

private:
    HidFailureSink failureSink;
    mutable std::atomic<bool> busyRefused{false};
};

// A new backend of this operating system's own HID interfaces: linux/ or
// windows/, whichever the build compiled.
std::unique_ptr<HidPlatform> makeSystemHidPlatform();
