// The Linux backend: HID interfaces are the kernel's hidraw nodes. Discovery
// reads sysfs (HID_ID in the uevent, the report descriptor), I/O uses the
// /dev/hidrawN node, locked for one open at a time (flock): reads with poll,
// writes on a thread of the handle's own.
// Both roots are arguments so that tests can point the backend at a tree of
// their own.
#pragma once

#include "hidplatform.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class HidrawWriter;

class LinuxHidraw final : public HidPlatform {
public:
    explicit LinuxHidraw(std::string sysfsRoot = "/sys/class/hidraw", std::string devRoot = "/dev");
    ~LinuxHidraw() override;
    LinuxHidraw(const LinuxHidraw&) = delete;
    LinuxHidraw& operator=(const LinuxHidraw&) = delete;

    bool beginEnumeration() override;
    void endEnumeration() override;
    bool interfaceAt(uint32_t index) override;
    bool devicePath(uint32_t index, std::string& path) override;
    HidHandle openForProbe(const std::string& path) override;
    bool attributes(HidHandle handle, HidAttributes& out) override;
    // A hidraw node carries every top-level collection of the interface, where
    // Windows lists each as an interface of its own: the node answers with the
    // charger's collection when it has one, else with its first.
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
    enum class Outcome { Done, WouldBlock, Failed };

    // A read "under way" is only remembered here: nothing is queued in the
    // kernel, its bytes move inside waitPending, on the caller's thread. A
    // write under way is a ticket of the handle's writer.
    struct Transfer {
        bool pending = false;
        bool isRead = false;
        uint8_t* readBuffer = nullptr;
        uint32_t length = 0;
        uint64_t writeTicket = 0;
        HidCompletion* record = nullptr;
    };
    struct Handle {
        int fd = -1; // -1 for a probe handle
        std::string path;
        std::string sysfsDevice;
        bool usesReportIds = false;
        std::shared_ptr<HidrawWriter> writer; // started by the first write
        bool failureReported = false;         // one transfer failure per handle reaches the sink
        Transfer transfer;
    };

    std::string sysfsDeviceFor(const std::string& path) const;
    Handle* find(HidHandle handle);
    // Stops the handle's writer, lets the interface go and closes the descriptor.
    void release(Handle& h);
    Outcome readNow(Handle& h, uint8_t* buffer, uint32_t length, uint32_t& count);
    void reportErrno(const char* operation, const std::string& path, int code) const;
    void reportTransferFailure(Handle& h, const char* operation, int code);

    std::string sysfsRoot;
    std::string devRoot;
    std::vector<std::string> snapshot; // hidrawN names of the current enumeration
    std::map<HidHandle, Handle> handles;
    HidHandle nextHandle = 1;
};
