// The recording backend: a report is noted where it completed, in the start
// call or in the wait, never when it was only started.
#include "recordingplatform.h"

#include <algorithm>

RecordingHidPlatform::RecordingHidPlatform(HidPlatform& inner_, LinkClock& clock_)
    : inner(inner_), clock(clock_), startMs(clock_.nowMs()) {
    // The lambda captures this and stays with inner until the destructor replaces it.
    inner.setFailureSink([this](const HidFailure& failure) { reportFailure(failure); });
}

RecordingHidPlatform::~RecordingHidPlatform() {
    // inner outlives this object, and a failure it reported later would call into a destroyed
    // recorder.
    inner.setFailureSink(nullptr);
}

void RecordingHidPlatform::note(bool toDevice, const uint8_t* buffer, uint32_t count) {
    TranscriptReport r;
    r.toDevice = toDevice;
    const uint64_t now = clock.nowMs();
    // A clock reading at or before the start counts as 0, since the unsigned subtraction would
    // wrap to a huge time.
    r.atMs = now > startMs ? now - startMs : 0;
    r.bytes.assign(buffer, buffer + count);
    if (reportSink)
        reportSink(r);
    // The sink has run by now, so reports() asked from inside it does not hold this report yet.
    moved.push_back(std::move(r));
}

void RecordingHidPlatform::closeHandle(HidHandle handle) {
    // The entry points at the caller's buffer and record, which may go once the handle is closed.
    pending.erase(handle);
    inner.closeHandle(handle);
}

HidStart RecordingHidPlatform::startRead(HidHandle handle, uint8_t* buffer, uint32_t length,
                                         HidCompletion& record, uint32_t& count) {
    const HidStart started = inner.startRead(handle, buffer, length, record, count);
    if (started == HidStart::Completed)
        note(false, buffer, std::min(count, length));
    else if (started == HidStart::Pending)
        pending[handle] = Pending{false, buffer, length, &record};
    return started;
}

HidStart RecordingHidPlatform::startWrite(HidHandle handle, const uint8_t* buffer, uint32_t length,
                                          HidCompletion& record, uint32_t& count) {
    const HidStart started = inner.startWrite(handle, buffer, length, record, count);
    if (started == HidStart::Completed)
        note(true, buffer, std::min(count, length));
    else if (started == HidStart::Pending)
        pending[handle] = Pending{true, buffer, length, &record};
    return started;
}

bool RecordingHidPlatform::waitPending(HidHandle handle, uint32_t timeoutMs) {
    const bool completed = inner.waitPending(handle, timeoutMs);
    auto it = pending.find(handle);
    if (completed && it != pending.end()) {
        // Copied, because the erase ends the entry. A wait that returns false keeps it, so a later
        // wait can still note the report.
        const Pending p = it->second;
        pending.erase(it);
        // Capped at the buffer's length, so that note never copies past it: 70 transferred for a
        // 65-byte read notes 65.
        note(p.toDevice, p.buffer, std::min(p.record->transferred, p.length));
    }
    return completed;
}

void RecordingHidPlatform::cancelAll(HidHandle handle) {
    pending.erase(handle);
    inner.cancelAll(handle);
}
