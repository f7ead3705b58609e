// The browser's backend: HID interfaces are the WebHID devices that the page
// may use (those the user allowed it, navigator.hid.getDevices()). Reads take
// the device's inputreport events, queued per open handle; writes are
// sendReport calls; a disconnect ends a read or write that waits. Every wait
// is a JavaScript promise that the module awaits through Asyncify, so the
// page's event loop runs on while a transfer is under way. Compiled by
// Emscripten only; the JavaScript half is webhid.js.
#pragma once

#include "hidplatform.h"

#include <map>

class WebHidPlatform final : public HidPlatform {
public:
    WebHidPlatform() = default;
    ~WebHidPlatform() override;
    WebHidPlatform(const WebHidPlatform&) = delete;
    WebHidPlatform& operator=(const WebHidPlatform&) = delete;

    bool beginEnumeration() override;
    void endEnumeration() override;
    bool interfaceAt(uint32_t index) override;
    bool devicePath(uint32_t index, std::string& path) override;
    HidHandle openForProbe(const std::string& path) override;
    bool attributes(HidHandle handle, HidAttributes& out) override;
    // A device carries all the top-level collections of its interface: it
    // answers with the charger's collection when it has one, else with its first.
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
    // What a transfer under way needs on this side; the browser's side keeps the rest.
    struct Transfer {
        bool pending = false;
        bool isRead = false;
        uint8_t* readBuffer = nullptr;
        uint32_t length = 0;
        HidCompletion* record = nullptr;
    };
    struct Handle {
        bool io = false;
        bool failureReported = false; // one transfer failure per handle reaches the sink
        Transfer transfer;
    };

    Handle* find(HidHandle handle);
    void reportBrowserFailure();
    void reportTransferFailure(Handle& h);

    std::map<HidHandle, Handle> handles;
};
