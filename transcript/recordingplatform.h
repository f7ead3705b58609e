// A backend that passes every operation on to another one and notes each
// report that moved on an I/O handle, with the link clock's time: the
// transcript of one charger's update (reporttranscript.h). Plain C++, no Qt.
#pragma once

#include "hidplatform.h"
#include "linkclock.h"
#include "reporttranscript.h"

#include <functional>
#include <map>
#include <utility>
#include <vector>

class RecordingHidPlatform final : public HidPlatform {
public:
    // inner and clock must outlive this; times count from now. inner's
    // failures come out of this backend's failure sink.
    RecordingHidPlatform(HidPlatform& inner, LinkClock& clock);
    ~RecordingHidPlatform() override;
    RecordingHidPlatform(const RecordingHidPlatform&) = delete;
    RecordingHidPlatform& operator=(const RecordingHidPlatform&) = delete;

    // Every report that completed so far, in the order it completed.
    const std::vector<TranscriptReport>& reports() const { return moved; }
    // Also tells sink of each report as it completes (voltrim-cli --verbose).
    void setReportSink(std::function<void(const TranscriptReport&)> sink) { reportSink = std::move(sink); }

    bool beginEnumeration() override { return inner.beginEnumeration(); }
    void endEnumeration() override { inner.endEnumeration(); }
    bool interfaceAt(uint32_t index) override { return inner.interfaceAt(index); }
    bool devicePath(uint32_t index, std::string& path) override { return inner.devicePath(index, path); }
    HidHandle openForProbe(const std::string& path) override { return inner.openForProbe(path); }
    bool attributes(HidHandle handle, HidAttributes& out) override { return inner.attributes(handle, out); }
    bool capabilities(HidHandle handle, HidCapabilities& out) override {
        return inner.capabilities(handle, out);
    }
    void closeHandle(HidHandle handle) override;
    HidHandle openForIo(const std::string& path) override { return inner.openForIo(path); }
    HidStart startRead(HidHandle handle, uint8_t* buffer, uint32_t length, HidCompletion& record,
                       uint32_t& count) override;
    HidStart startWrite(HidHandle handle, const uint8_t* buffer, uint32_t length, HidCompletion& record,
                        uint32_t& count) override;
    bool waitPending(HidHandle handle, uint32_t timeoutMs) override;
    void cancelAll(HidHandle handle) override;

private:
    // A transfer that went pending: its bytes are known only once it completes.
    struct Pending {
        bool toDevice = false;
        const uint8_t* buffer = nullptr;
        uint32_t length = 0;
        const HidCompletion* record = nullptr;
    };

    void note(bool toDevice, const uint8_t* buffer, uint32_t count);

    HidPlatform& inner;
    LinkClock& clock;
    uint64_t startMs;
    std::map<HidHandle, Pending> pending;
    std::vector<TranscriptReport> moved;
    std::function<void(const TranscriptReport&)> reportSink;
};
