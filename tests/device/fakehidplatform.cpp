/*
 * Plays back scripted HID behaviour in memory. Probe and I/O opens draw handles from one counter,
 * and a probe handle leads back to its interface through the index stored with it. Reads and
 * writes have separate scripts but share one pending slot, which a start fills and a completed
 * wait or a cancel empties.
 */
#include "fakehidplatform.h"

bool FakeHidPlatform::beginEnumeration() {
    if (enumerationFails)
        return false;
    ++enumerations;
    return true;
}

void FakeHidPlatform::endEnumeration() {
    --enumerations;
}

bool FakeHidPlatform::interfaceAt(uint32_t index) {
    return index < interfaces.size();
}

bool FakeHidPlatform::devicePath(uint32_t index, std::string& path) {
    // A pathFails entry still exists for interfaceAt, so a caller can skip it without taking it
    // for the end of the list.
    if (index >= interfaces.size() || interfaces[index].pathFails)
        return false;
    path = interfaces[index].path;
    return true;
}

HidHandle FakeHidPlatform::openForProbe(const std::string& path) {
    // Recorded before the lookup, so refused and unknown paths show up too.
    probedPaths.push_back(path);
    for (size_t i = 0; i < interfaces.size(); ++i) {
        if (interfaces[i].path != path)
            continue;
        if (interfaces[i].probeFails)
            return NO_HID_HANDLE;
        ++probeOpens;
        probes.emplace_back(nextHandle, i);
        openHandles.insert(nextHandle);
        return nextHandle++;
    }
    return NO_HID_HANDLE;
}

const FakeInterface* FakeHidPlatform::probed(HidHandle handle) const {
    // Entries outlive their handle, so openHandles decides whether a probe is still valid. I/O
    // handles are never entered here and yield nullptr.
    for (const auto& p : probes)
        if (p.first == handle && openHandles.count(handle))
            return &interfaces[p.second];
    return nullptr;
}

bool FakeHidPlatform::attributes(HidHandle handle, HidAttributes& out) {
    const FakeInterface* i = probed(handle);
    if (i == nullptr || i->attributesFail)
        return false;
    out = i->attributes;
    return true;
}

bool FakeHidPlatform::capabilities(HidHandle handle, HidCapabilities& out) {
    const FakeInterface* i = probed(handle);
    if (i == nullptr || i->capsFail)
        return false;
    out = i->caps;
    return true;
}

void FakeHidPlatform::closeHandle(HidHandle handle) {
    openHandles.erase(handle);
    openIoHandles.erase(handle);
}

HidHandle FakeHidPlatform::openForIo(const std::string& path) {
    // Only the busy refusal is reported; ioOpenFails alone fails silently.
    if (ioOpenBusy)
        reportFailure({"open for reading and writing", path, 16, HID_BUSY_REASON, true});
    if (ioOpenFails || ioOpenBusy)
        return NO_HID_HANDLE;
    ++ioOpens;
    openHandles.insert(nextHandle);
    openIoHandles.insert(nextHandle);
    return nextHandle++;
}

HidStart FakeHidPlatform::start(std::deque<FakeTransfer>& script, HidCompletion& record, uint32_t& count) {
    if (pendingRecord != nullptr)
        overlapped = true;
    if (record.transferred != 0)
        recordNotCleared = true;
    // With an empty script the defaults stand: the transfer pends and never completes.
    FakeTransfer t;
    if (!script.empty()) {
        t = script.front();
        script.pop_front();
    }
    // A record left dirty by a transfer that completed at once shows whether the
    // layer clears it before the next start.
    switch (t.outcome) {
    case FakeOutcome::AtOnce:
        count = t.startCount;
        record.transferred = 0xDEAD;
        return HidStart::Completed;
    case FakeOutcome::StartFails:
        return HidStart::Failed;
    case FakeOutcome::InWait:
    case FakeOutcome::Never:
        // Set even though the transfer is pending, as a decoy: with startCount 999 and recordCount
        // 33, the caller must end up with 33.
        count = t.startCount;
        pendingRecord = &record;
        pendingTransfer = t;
        return HidStart::Pending;
    }
    return HidStart::Failed;
}

HidStart FakeHidPlatform::startRead(HidHandle handle, uint8_t*, uint32_t, HidCompletion& record,
                                    uint32_t& count) {
    // Refused before the script is touched, so the next entry stays queued.
    if (!openIoHandles.count(handle))
        return HidStart::Failed;
    return start(reads, record, count);
}

HidStart FakeHidPlatform::startWrite(HidHandle handle, const uint8_t*, uint32_t, HidCompletion& record,
                                     uint32_t& count) {
    if (!openIoHandles.count(handle))
        return HidStart::Failed;
    return start(writes, record, count);
}

bool FakeHidPlatform::waitPending(HidHandle, uint32_t timeoutMs) {
    waitTimeouts.push_back(timeoutMs);
    if (pendingRecord == nullptr)
        return false;
    if (pendingTransfer.outcome == FakeOutcome::InWait) {
        pendingRecord->transferred = pendingTransfer.recordCount;
        pendingRecord = nullptr;
        return true;
    }
    // Spends the whole time-out on the shared clock, e.g. 250 ms, and leaves the transfer
    // outstanding until cancelAll.
    clock.sleepMs(timeoutMs);
    return false;
}

// Counts calls even with nothing pending, such as after a failed start.
void FakeHidPlatform::cancelAll(HidHandle) {
    // Once this returns the transfer is gone: nothing writes its record later.
    ++cancels;
    pendingRecord = nullptr;
}
