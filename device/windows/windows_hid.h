// The Windows backend: SetupAPI lists the HID interfaces, hid.dll reads their
// attributes and capabilities, and reports move through overlapped ReadFile and
// WriteFile on a handle opened with FILE_FLAG_OVERLAPPED and share mode 0 (one
// program per charger), with an OVERLAPPED and an event of its own per direction. Paths cross the platform
// interface in UTF-8 and reach Windows as UTF-16. Windows' own types stay in windows_hid.cpp, so that
// including this header does not bring in <windows.h>.
#pragma once

#include "hidplatform.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>

class WindowsHid final : public HidPlatform {
public:
    WindowsHid();
    // Cancels and waits out what is still outstanding, closes every handle and
    // releases the interface list.
    ~WindowsHid() override;
    WindowsHid(const WindowsHid&) = delete;
    WindowsHid& operator=(const WindowsHid&) = delete;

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

    // Probe and I/O handles open now.
    size_t openHandles() const { return handles.size(); }

private:
    struct Enumeration;
    struct Direction;
    struct Handle;

    Handle* find(HidHandle handle);
    HidHandle keep(std::unique_ptr<Handle> handle);
    HidStart start(HidHandle handle, bool isRead, void* buffer, uint32_t length, HidCompletion& record,
                   uint32_t& count);
    void settle(Handle& handle, Direction& direction);
    void release(Handle& handle);
    void fail(const char* operation, const std::string& path, unsigned long code) const;
    void transferFailed(Handle& handle, const char* operation, unsigned long code) const;

    std::unique_ptr<Enumeration> enumeration; // the interface list of the current discovery
    std::map<HidHandle, std::unique_ptr<Handle>> handles;
    HidHandle nextHandle = 1;
};
