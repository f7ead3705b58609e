/*
 * Plays a HID device stack in memory for a simulated charger. A caller enumerates, opens a path to
 * get a handle and starts a transfer; one that cannot complete at once stays pending until
 * waitPending has let the clock reach its due time and moves the bytes. A write goes to the
 * charger model, whose replies are cut into input reports and queued by due time; reads take them
 * from the front of that queue. One mutex guards handles, queue, counters and the unplugged state,
 * and it is released around sleeps so that another thread can cancel meanwhile.
 */
#include "sim_platform.h"

#include <cerrno>

#include "linkclock.h"

#include <algorithm>
#include <cstring>

// Charger and clock are kept by reference, so both must outlive the platform.
SimPlatform::SimPlatform(SimCharger& charger_, LinkClock& clock_)
    : interfaces{SimInterface{}}, charger(charger_), clock(clock_) {}

void SimPlatform::injectInputReport(const std::vector<uint8_t>& data, uint64_t atMs) {
    std::lock_guard<std::mutex> lock(mutex);
    const SimInterface* iface = nullptr;
    for (const SimInterface& i : interfaces)
        if (i.charger)
            iface = &i;
    // Takes the report length of the last charger interface in the list, or 65 when there is none,
    // so that the queued report has the size a read through that interface expects.
    const uint32_t reportLength = iface ? iface->inputReportLength : 65;
    QueuedReport report;
    report.dueMs = atMs;
    report.bytes.assign(reportLength, 0);
    if (reportLength > 1)
        std::memcpy(report.bytes.data() + 1, data.data(), std::min<size_t>(data.size(), reportLength - 1));
    // upper_bound places the report behind those due at the same time: with 5, 8 and 8 queued, a
    // new one for 8 goes last. The queue must stay sorted, as readers look only at its front.
    auto at = std::upper_bound(input.begin(), input.end(), atMs,
                               [](uint64_t due, const QueuedReport& r) { return due < r.dueMs; });
    input.insert(at, std::move(report));
    // schedule starts from this time, so a reply queued later cannot overtake an injected report.
    lastDueMs = std::max(lastDueMs, atMs);
}

std::vector<SimTranscriptEntry> SimPlatform::transcript() const {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

size_t SimPlatform::openHandles() const {
    std::lock_guard<std::mutex> lock(mutex);
    return handles.size();
}

size_t SimPlatform::queuedInputReports() const {
    std::lock_guard<std::mutex> lock(mutex);
    return input.size();
}

uint32_t SimPlatform::reportsMovedCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return reportsMoved;
}

uint32_t SimPlatform::failedTransfers() const {
    std::lock_guard<std::mutex> lock(mutex);
    return failures;
}

bool SimPlatform::vanished() const {
    std::lock_guard<std::mutex> lock(mutex);
    return gone;
}

// Clearing lastDueMs keeps replies due before the unplugging from delaying new ones. As the counts
// restart too, vanishAfterReports and failWriteAt, if still set, apply again from the first report
// after this.
void SimPlatform::plugIn() {
    std::lock_guard<std::mutex> lock(mutex);
    gone = false;
    input.clear();
    lastDueMs = 0;
    reportsMoved = 0;
    writesStarted = 0;
}

uint32_t SimPlatform::outputReportsTried() const {
    std::lock_guard<std::mutex> lock(mutex);
    return writesTried;
}

bool SimPlatform::listed(size_t iface) const {
    return iface < interfaces.size() && !(gone && interfaces[iface].charger);
}

// Fixes the list of indexes for this enumeration, so that index n keeps meaning the same interface
// even if the charger vanishes before endEnumeration.
bool SimPlatform::beginEnumeration() {
    std::lock_guard<std::mutex> lock(mutex);
    snapshot.clear();
    for (size_t i = 0; i < interfaces.size(); ++i)
        if (listed(i))
            snapshot.push_back(i);
    return true;
}

void SimPlatform::endEnumeration() {
    std::lock_guard<std::mutex> lock(mutex);
    snapshot.clear();
}

bool SimPlatform::interfaceAt(uint32_t index) {
    std::lock_guard<std::mutex> lock(mutex);
    return index < snapshot.size();
}

bool SimPlatform::devicePath(uint32_t index, std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    if (index >= snapshot.size() || interfaces[snapshot[index]].pathFails)
        return false;
    path = interfaces[snapshot[index]].path;
    return true;
}

// The caller must hold the mutex. An interface that is no longer listed is not found, and
// interfaces.size() is the answer for no match, which callers test before indexing.
size_t SimPlatform::interfaceByPath(const std::string& path) const {
    for (size_t i = 0; i < interfaces.size(); ++i)
        if (interfaces[i].path == path && listed(i))
            return i;
    return interfaces.size();
}

SimPlatform::Handle* SimPlatform::find(HidHandle handle) {
    auto it = handles.find(handle);
    return it == handles.end() ? nullptr : &it->second;
}

const SimInterface* SimPlatform::interfaceOf(const Handle& h) const {
    return h.iface < interfaces.size() ? &interfaces[h.iface] : nullptr;
}

HidHandle SimPlatform::openForProbe(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    const size_t i = interfaceByPath(path);
    if (i >= interfaces.size() || interfaces[i].probeFails)
        return NO_HID_HANDLE;
    // The false marks a probe handle: it answers attributes and capabilities, but startRead and
    // startWrite refuse it.
    handles[nextHandle] = Handle{i, false, Transfer{}};
    return nextHandle++;
}

bool SimPlatform::attributes(HidHandle handle, HidAttributes& out) {
    std::lock_guard<std::mutex> lock(mutex);
    const Handle* h = find(handle);
    const SimInterface* iface = h ? interfaceOf(*h) : nullptr;
    if (iface == nullptr)
        return false;
    out.vendorId = iface->vendorId;
    out.productId = iface->productId;
    return true;
}

bool SimPlatform::capabilities(HidHandle handle, HidCapabilities& out) {
    std::lock_guard<std::mutex> lock(mutex);
    const Handle* h = find(handle);
    const SimInterface* iface = h ? interfaceOf(*h) : nullptr;
    if (iface == nullptr)
        return false;
    out.usagePage = iface->usagePage;
    out.usage = iface->usage;
    out.inputReportLength = iface->inputReportLength;
    out.outputReportLength = iface->outputReportLength;
    return true;
}

void SimPlatform::closeHandle(HidHandle handle) {
    std::lock_guard<std::mutex> lock(mutex);
    // Any pending transfer goes with the handle, so waitPending finds nothing to complete
    // afterwards.
    handles.erase(handle);
}

HidHandle SimPlatform::openForIo(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    const size_t i = interfaceByPath(path);
    if (i >= interfaces.size() || interfaces[i].ioOpenFails)
        return NO_HID_HANDLE;
    if (interfaces[i].ioOpenBusy) {
        HidFailure busy{"open for reading and writing", path, EWOULDBLOCK, HID_BUSY_REASON};
        busy.busy = true;
        reportFailure(std::move(busy));
        return NO_HID_HANDLE;
    }
    // Like hidraw and Windows, every open has an input queue of its own: reports
    // that arrived before it (a reply that came after its wait, to a handle since
    // closed) are not read through it. Reports still on their way are.
    if (interfaces[i].charger) {
        const uint64_t now = clock.nowMs();
        while (!input.empty() && input.front().dueMs <= now)
            input.pop_front();
    }
    handles[nextHandle] = Handle{i, true, Transfer{}};
    return nextHandle++;
}

// The caller must hold the lock and gets it back released, so it must return without touching
// shared state again. The sleep has to come after the unlock, or it would block other threads for
// its length.
HidStart SimPlatform::failTransfer(std::unique_lock<std::mutex>& lock) {
    ++failures;
    lock.unlock();
    clock.sleepMs(link.failedTransferMs);
    return HidStart::Failed;
}

void SimPlatform::countMoved() {
    ++reportsMoved;
    // Uses >= so that a limit lowered below the current count still takes effect at the next
    // report. Clearing the queue drops replies still on their way.
    if (link.vanishAfterReports != 0 && reportsMoved >= link.vanishAfterReports) {
        gone = true;
        input.clear();
    }
}

// Cuts one reply into input reports and queues each with its due time. With 65-byte reports, 64
// carry data, so a 150-byte reply becomes pieces of 64, 64 and 22 bytes. At time 10 with a delay
// of 5, a gap of 2, 1 ms per report and nothing queued earlier, they are due at 16, 19 and 22.
void SimPlatform::schedule(const SimReply& reply, const SimInterface& iface) {
    if (reply.unplug) {
        gone = true;
        input.clear();
        return;
    }
    // One byte of each report is the report ID; a length of 0 or 1 leaves no room for data, and a
    // piece of 0 would keep the loop below from advancing.
    const uint32_t room = iface.inputReportLength > 1 ? iface.inputReportLength - 1 : 0;
    if (room == 0)
        return;
    const uint32_t piece = room;
    // Reports leave the charger in order: a reply never overtakes an earlier one.
    uint64_t due = std::max(clock.nowMs() + reply.delayMs, lastDueMs);
    for (size_t at = 0; at < reply.bytes.size(); at += piece) {
        due += link.inReportMs + (at > 0 ? reply.gapMs : 0);
        QueuedReport report;
        report.dueMs = due;
        if (!spareReports.empty()) {
            report.bytes = std::move(spareReports.back());
            spareReports.pop_back();
        }
        // Zeroes the whole buffer, which may be a reused one: this sets report ID 0 and pads a
        // short last piece without leftovers of an older report.
        report.bytes.assign(iface.inputReportLength, 0);
        const size_t n = std::min<size_t>(piece, reply.bytes.size() - at);
        std::memcpy(report.bytes.data() + 1, reply.bytes.data() + at, n);
        input.push_back(std::move(report));
    }
    lastDueMs = due;
}

void SimPlatform::deliverWrite(const SimInterface& iface, const uint8_t* buffer, uint32_t length) {
    if (!iface.charger)
        return;
    if (recordTranscript)
        log.push_back({true, clock.nowMs(), std::vector<uint8_t>(buffer, buffer + length)});
    // The report ID byte is the HID layer's; the boot loader sees the data bytes.
    const size_t answered = charger.receive(buffer + 1, length - 1, replies);
    // The returned count bounds the loop, not the size of replies, because that vector is kept
    // from one write to the next.
    for (size_t i = 0; i < answered; ++i)
        schedule(replies[i], iface);
    // Counted after the replies are queued, so when this write is the one that makes the charger
    // vanish, its replies are lost with it.
    countMoved();
}

// The caller must hold the mutex, have checked that the queue is not empty and provide a buffer
// that holds a whole input report.
uint32_t SimPlatform::deliverRead(uint8_t* buffer) {
    QueuedReport report = std::move(input.front());
    input.pop_front();
    const uint32_t n = static_cast<uint32_t>(report.bytes.size());
    std::memcpy(buffer, report.bytes.data(), n);
    if (recordTranscript)
        log.push_back({false, clock.nowMs(), std::move(report.bytes)});
    else
        spareReports.push_back(std::move(report.bytes));
    countMoved();
    return n;
}

HidStart SimPlatform::startRead(HidHandle handle, uint8_t* buffer, uint32_t length, HidCompletion& record,
                                uint32_t& count) {
    std::unique_lock<std::mutex> lock(mutex);
    Handle* h = find(handle);
    const SimInterface* iface = h ? interfaceOf(*h) : nullptr;
    // Like Windows, a buffer shorter than the input report is refused.
    if (iface == nullptr || !h->io || h->transfer.pending || length < iface->inputReportLength ||
        iface->inputReportLength == 0 || (iface->charger && gone))
        return failTransfer(lock);
    // Only a report already due completes the read here; one still on its way leaves the read
    // pending. A decoy's read is always left pending.
    if (iface->charger && !input.empty() && input.front().dueMs <= clock.nowMs()) {
        count = deliverRead(buffer);
        return HidStart::Completed;
    }
    // The buffer and the record are kept as pointers, so the caller must keep both alive until the
    // transfer completes, is cancelled or its handle is closed.
    h->transfer = Transfer{true, true, buffer, nullptr, length, 0, &record};
    return HidStart::Pending;
}

HidStart SimPlatform::startWrite(HidHandle handle, const uint8_t* buffer, uint32_t length,
                                 HidCompletion& record, uint32_t& count) {
    std::unique_lock<std::mutex> lock(mutex);
    Handle* h = find(handle);
    const SimInterface* iface = h ? interfaceOf(*h) : nullptr;
    // Counted before the checks below, so that writes refused by them are included, unlike in
    // writesStarted.
    if (iface != nullptr && h->io && iface->charger)
        ++writesTried;
    if (iface == nullptr || !h->io || h->transfer.pending || length != iface->outputReportLength ||
        length == 0 || (iface->charger && gone))
        return failTransfer(lock);
    // Counts charger writes that passed the checks above, from 1: failWriteAt = 3 fails the third
    // and lets the fourth through, and 0 matches none.
    if (iface->charger && ++writesStarted == link.failWriteAt)
        return failTransfer(lock);
    uint32_t takesMs = 0;
    if (iface->charger)
        takesMs = link.outReportMsOf ? link.outReportMsOf(writesStarted) : link.outReportMs;
    // Writes to a decoy take this path whatever the knobs say, and deliverWrite drops their bytes
    // while the full length is reported as written.
    if (takesMs == 0) {
        deliverWrite(*iface, buffer, length);
        count = length;
        return HidStart::Completed;
    }
    h->transfer = Transfer{true, false, nullptr, buffer, length, takesMs, &record};
    return HidStart::Pending;
}

// Finishes the handle's pending transfer if it falls due within timeoutMs. True means the bytes
// have moved and the record holds their count. After a plain timeout the transfer is still pending
// and can be waited for again.
bool SimPlatform::waitPending(HidHandle handle, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    Handle* h = find(handle);
    const SimInterface* iface = h ? interfaceOf(*h) : nullptr;
    if (iface == nullptr || !h->transfer.pending)
        return false;
    if (iface->charger && gone) {
        failTransfer(lock);
        return false;
    }
    const uint64_t now = clock.nowMs();
    // A read with nothing queued, or one on a decoy, keeps this value and waits out its timeout.
    // At time 100, a report due at 97 is taken at once; one due at 104 is delivered with a timeout
    // of 4, while a timeout of 3 ends at 103 without it.
    uint64_t doneAt = UINT64_MAX; // when the transfer completes, as far as is known now
    if (!h->transfer.isRead)
        doneAt = now + h->transfer.takesMs;
    else if (iface->charger && !input.empty())
        doneAt = std::max(now, input.front().dueMs);
    // Waits end at points in time, never after lengths: on the machine's clock a
    // length would add the thread's wake-up delay to every report, so the link
    // would run slower than its knobs say. A report thus moves in the link's
    // next whole millisecond, as a full-speed endpoint moves one per 1 ms frame.
    if (doneAt > now + timeoutMs) {
        lock.unlock();
        clock.sleepUntilMs(now + timeoutMs);
        return false;
    }
    lock.unlock();
    clock.sleepUntilMs(doneAt);
    lock.lock();
    // Only this thread moves bytes into a pending transfer, and cancelAll
    // forgets it under the lock: a cancelled transfer is never completed.
    h = find(handle);
    // While the lock was released the handle may have been closed, its transfer cancelled or the
    // charger unplugged, so the pointer from before the sleep cannot be used and the state is
    // checked anew.
    if (h == nullptr || !h->transfer.pending || (iface->charger && gone))
        return false;
    Transfer& t = h->transfer;
    if (t.isRead) {
        if (input.empty())
            return false;
        t.record->transferred = deliverRead(t.readBuffer);
    } else {
        deliverWrite(*iface, t.writeBuffer, t.length);
        t.record->transferred = t.length;
    }
    // Frees the handle for its next transfer; startRead and startWrite refuse one while another is
    // pending.
    t = Transfer{};
    return true;
}

void SimPlatform::cancelAll(HidHandle handle) {
    std::lock_guard<std::mutex> lock(mutex);
    if (Handle* h = find(handle))
        h->transfer = Transfer{};
}
