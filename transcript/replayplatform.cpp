// The replaying backend. Everything a link does is checked against the track
// of the interface it opened; the tracks are shared by every link's backend.
#include "replayplatform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

std::string hexBytes(const uint8_t* data, size_t n) {
    std::string text;
    // A space, two digits and the closing NUL: the longest text one byte takes.
    char byte[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", data[i]);
        text += byte;
    }
    return text;
}

// Up to 12 bytes from the first difference on, enough to recognise a field.
std::string excerpt(const std::vector<uint8_t>& bytes, size_t from) {
    // from equals the size when this report is a prefix of the other one; n is then 0 and the text
    // empty.
    const size_t n = std::min<size_t>(12, bytes.size() > from ? bytes.size() - from : 0);
    return hexBytes(bytes.data() + from, n);
}

// One link's view of the bench. Its handles are its own, but the position in a recording lives in
// the shared track, so the mutex is held wherever tracks are touched. closeHandle and
// endEnumeration change this object's own state without it, so calls on one platform must not
// overlap.
class ReplayPlatform final : public HidPlatform {
public:
    ReplayPlatform(ReplayBench& bench, LinkClock& clock) : bench(bench), clock(clock) {}

    bool beginEnumeration() override {
        std::lock_guard<std::mutex> lock(bench.mutex);
        listed = bench.tracks.size();
        return true;
    }
    void endEnumeration() override { listed = 0; }
    bool interfaceAt(uint32_t index) override { return index < listed; }
    bool devicePath(uint32_t index, std::string& path) override {
        std::lock_guard<std::mutex> lock(bench.mutex);
        if (index >= bench.tracks.size())
            return false;
        path = bench.tracks[index].recorded.path;
        return true;
    }
    HidHandle openForProbe(const std::string& path) override { return adopt(path, false); }
    bool attributes(HidHandle handle, HidAttributes& out) override {
        std::lock_guard<std::mutex> lock(bench.mutex);
        const Handle* h = find(handle);
        if (h == nullptr)
            return false;
        out = bench.tracks[h->track].recorded.attributes;
        return true;
    }
    bool capabilities(HidHandle handle, HidCapabilities& out) override {
        std::lock_guard<std::mutex> lock(bench.mutex);
        const Handle* h = find(handle);
        if (h == nullptr)
            return false;
        out = bench.tracks[h->track].recorded.caps;
        return true;
    }
    // The track keeps its place: after three reports moved, a handle opened again on the same path
    // goes on with the fourth.
    void closeHandle(HidHandle handle) override { handles.erase(handle); }
    HidHandle openForIo(const std::string& path) override { return adopt(path, true); }

    HidStart startRead(HidHandle handle, uint8_t* buffer, uint32_t length, HidCompletion& record,
                       uint32_t& count) override {
        std::lock_guard<std::mutex> lock(bench.mutex);
        Handle* h = find(handle);
        if (h == nullptr || !h->io)
            return HidStart::Failed;
        ReplayBench::Track& t = bench.tracks[h->track];
        if (!t.divergence.empty())
            return HidStart::Failed;
        if (nextIsInput(t)) {
            count = deliver(t, buffer, length);
            return HidStart::Completed;
        }
        // No input report is next, perhaps because a write has to come first. waitPending fills
        // the buffer and record later, so both must stay valid until the read completes, is
        // cancelled or its handle closes. A second read started meanwhile takes the place of the
        // first.
        h->pendingRead = buffer;
        h->pendingLength = length;
        h->record = &record;
        return HidStart::Pending;
    }

    HidStart startWrite(HidHandle handle, const uint8_t* buffer, uint32_t length, HidCompletion&,
                        uint32_t& count) override {
        std::lock_guard<std::mutex> lock(bench.mutex);
        Handle* h = find(handle);
        if (h == nullptr || !h->io)
            return HidStart::Failed;
        ReplayBench::Track& t = bench.tracks[h->track];
        // The order matters: matchesNextOutput writes the divergence, and asking for one first
        // keeps the earliest difference from being overwritten.
        if (!t.divergence.empty() || !matchesNextOutput(t, buffer, length))
            return HidStart::Failed;
        // Moving on may make a pending read's report readable: with an output and then an input
        // recorded, the write takes next from 0 to 1 and the following wait delivers the input.
        ++t.next;
        count = length;
        return HidStart::Completed;
    }

    bool waitPending(HidHandle handle, uint32_t timeoutMs) override {
        {
            std::lock_guard<std::mutex> lock(bench.mutex);
            Handle* h = find(handle);
            if (h == nullptr || h->pendingRead == nullptr)
                return false;
            ReplayBench::Track& t = bench.tracks[h->track];
            // Only this link's own writes move the track on, and none can
            // happen while it waits: what is not readable now never will be.
            if (t.divergence.empty() && nextIsInput(t)) {
                h->record->transferred = deliver(t, h->pendingRead, h->pendingLength);
                // Null means no read is pending, so a second wait cannot fill the buffer again.
                h->pendingRead = nullptr;
                return true;
            }
        }
        // Slept after the lock is released, so other links can go on. The read stays pending, and
        // a wait after a further write may still complete it.
        clock.sleepMs(timeoutMs);
        return false;
    }

    void cancelAll(HidHandle handle) override {
        std::lock_guard<std::mutex> lock(bench.mutex);
        if (Handle* h = find(handle))
            h->pendingRead = nullptr;
    }

private:
    struct Handle {
        size_t track = 0;
        bool io = false;
        uint8_t* pendingRead = nullptr;
        uint32_t pendingLength = 0;
        HidCompletion* record = nullptr;
    };

    HidHandle adopt(const std::string& path, bool io) {
        std::lock_guard<std::mutex> lock(bench.mutex);
        for (size_t i = 0; i < bench.tracks.size(); ++i) {
            if (bench.tracks[i].recorded.path == path) {
                // Each opening gets a fresh number, so a closed handle's number never finds a
                // newer one. Two handles on one path share the track and its position.
                handles[nextHandle] = Handle{i, io, nullptr, 0, nullptr};
                return nextHandle++;
            }
        }
        return NO_HID_HANDLE;
    }
    Handle* find(HidHandle handle) {
        auto it = handles.find(handle);
        return it == handles.end() ? nullptr : &it->second;
    }
    static bool nextIsInput(const ReplayBench::Track& t) {
        return t.next < t.recorded.reports.size() && !t.recorded.reports[t.next].toDevice;
    }
    static uint32_t deliver(ReplayBench::Track& t, uint8_t* buffer, uint32_t length) {
        // The whole report counts as moved even if the buffer is shorter: 65 bytes read into 64
        // lose the last one, and the next read gets the next report.
        const std::vector<uint8_t>& bytes = t.recorded.reports[t.next++].bytes;
        const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(bytes.size()));
        std::memcpy(buffer, bytes.data(), n);
        return n;
    }
    static bool matchesNextOutput(ReplayBench::Track& t, const uint8_t* buffer, uint32_t length) {
        // next counts from 0, the message from 1.
        const std::string where = "report " + std::to_string(t.next + 1) + " of " + t.recorded.path + ": ";
        if (t.next >= t.recorded.reports.size()) {
            t.divergence = where + "the program sent " + hexBytes(buffer, std::min<uint32_t>(length, 12)) +
                           " after the end of the recording";
            return false;
        }
        const TranscriptReport& r = t.recorded.reports[t.next];
        if (!r.toDevice) {
            t.divergence = where + "the program sent " + hexBytes(buffer, std::min<uint32_t>(length, 12)) +
                           " where the recording has the charger's report next";
            return false;
        }
        const std::vector<uint8_t> sent(buffer, buffer + length);
        // The length counts too. If 64 bytes are sent where 65 are recorded and those 64 agree, at
        // ends at 64: the excerpt of what was sent is empty and the recording's shows its last
        // byte.
        if (sent != r.bytes) {
            size_t at = 0;
            while (at < sent.size() && at < r.bytes.size() && sent[at] == r.bytes[at])
                ++at;
            t.divergence = where + "byte " + std::to_string(at) + " differs: the program sent " +
                           excerpt(sent, at) + ", the recording has " + excerpt(r.bytes, at) + " (" +
                           std::to_string(sent.size()) + " against " + std::to_string(r.bytes.size()) +
                           " bytes)";
            return false;
        }
        return true;
    }

    ReplayBench& bench;
    LinkClock& clock;
    // How many interfaces interfaceAt admits; 0 outside an enumeration.
    size_t listed = 0;
    std::map<HidHandle, Handle> handles;
    HidHandle nextHandle = 1;
};

} // namespace

ReplayBench::ReplayBench(std::vector<TranscriptInterface> recorded, LinkClock& clock) : replayClock(clock) {
    for (TranscriptInterface& i : recorded)
        tracks.push_back(Track{std::move(i), 0, std::string()});
}

std::unique_ptr<HidPlatform> ReplayBench::makePlatform() {
    return std::make_unique<ReplayPlatform>(*this, replayClock);
}

// The first track in listing order with something to tell decides, not the earliest event. An
// interface that was never opened counts too: with five reports recorded, it stopped after 0 of 5.
std::string ReplayBench::verdict() const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Track& t : tracks) {
        if (!t.divergence.empty())
            return t.divergence;
        // Asked second, because a refused write leaves next where it was and would otherwise look
        // like an early stop.
        if (t.next < t.recorded.reports.size())
            return t.recorded.path + ": the program stopped after " + std::to_string(t.next) + " of " +
                   std::to_string(t.recorded.reports.size()) + " recorded reports";
    }
    return std::string();
}
