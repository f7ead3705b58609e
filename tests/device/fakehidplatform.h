// A scripted test double of the platform operations: a list of interfaces and,
// per direction, how each transfer goes. It counts handles and flags any
// transfer that is started while an earlier one is still outstanding.
#pragma once

#include "hidplatform.h"
#include "linkclock.h"

#include <deque>
#include <set>
#include <string>
#include <vector>

struct FakeInterface {
    std::string path;
    HidAttributes attributes{0x0483, 0x5750};
    HidCapabilities caps{0x8C, 6, 65, 65};
    bool pathFails = false;
    bool probeFails = false;
    bool attributesFail = false;
    bool capsFail = false;
};

enum class FakeOutcome {
    AtOnce,     // completes in the start call with startCount
    InWait,     // pending, completes in the wait with recordCount
    Never,      // pending, the wait times out
    StartFails, // the start fails
};

struct FakeTransfer {
    FakeOutcome outcome = FakeOutcome::Never;
    uint32_t startCount = 0;
    uint32_t recordCount = 0;
};

class FakeHidPlatform final : public HidPlatform {
public:
    // Waits that time out cost their time on clock.
    explicit FakeHidPlatform(LinkClock& clock) : clock(clock) {}

    std::vector<FakeInterface> interfaces;
    bool enumerationFails = false; // the set of interfaces cannot be had at all
    bool ioOpenFails = false;
    bool ioOpenBusy = false;         // the open is refused because another program holds the interface
    std::deque<FakeTransfer> reads;  // empty: Never
    std::deque<FakeTransfer> writes; // empty: Never

    // Observations.
    int probeOpens = 0;
    int ioOpens = 0;
    int enumerations = 0; // begun and not ended
    int cancels = 0;
    bool overlapped = false;       // a transfer started while one was outstanding
    bool recordNotCleared = false; // a transfer started on a record holding an old count
    std::vector<std::string> probedPaths;
    std::vector<uint32_t> waitTimeouts;
    std::set<HidHandle> openHandles;
    std::set<HidHandle> openIoHandles;

    bool outstanding() const { return pendingRecord != nullptr; }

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
    HidStart start(std::deque<FakeTransfer>& script, HidCompletion& record, uint32_t& count);
    const FakeInterface* probed(HidHandle handle) const;

    LinkClock& clock;
    HidHandle nextHandle = 100;
    std::vector<std::pair<HidHandle, size_t>> probes;
    HidCompletion* pendingRecord = nullptr;
    FakeTransfer pendingTransfer;
};
