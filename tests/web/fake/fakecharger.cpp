// The simulated charger of the browser tests, compiled to WebAssembly: the
// charger and its HID interface (sim/), scripted by a row of the shared fault
// table, behind a C interface that fakehid.js turns into a navigator.hid.
//
// The page runs on the browser's clock; so does this charger. Before every
// call fakehid.js tells it the browser's time, and it reports back when a
// write completes and when each input report is due, so that the fake can
// settle the page's promises at exactly those times. A write that takes time
// moves the charger's clock to its completion at once: the page waits for
// that write, so nothing else reaches the charger before the browser gets
// there. Reports are fetched from the interface ahead of their time, each with
// the time it is due, and never move the clock.
#include "chargerfaults.h"
#include "faultrows.h"
#include "sim_platform.h"
#include "simcharger.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

class FakeClock final : public LinkClock {
public:
    uint64_t nowMs() override { return now; }
    // The charger's own pauses (a failing transfer's cost) are the page's to
    // take on its own clock; here they cost nothing.
    void sleepMs(uint32_t) override {}
    void sleepUntilMs(uint64_t deadlineMs) override {
        target = deadlineMs;
        if (advance)
            now = std::max(now, deadlineMs);
    }
    void catchUp(uint64_t browserNow) { now = std::max(now, browserNow); }

    uint64_t now = 0;
    uint64_t target = 0;
    bool advance = false;
};

// Longer than any wait of an update: a report not due within it is not coming.
constexpr uint32_t LOOK_AHEAD_MS = 24 * 60 * 60 * 1000;
constexpr uint32_t REPORT_BUFFER = 256;

struct Fake {
    FakeClock clock;
    SimCharger charger;
    SimPlatform platform{charger, clock};
    std::string path;
    HidCompletion record;
    uint8_t report[REPORT_BUFFER] = {};
    double due = 0;
};

std::unique_ptr<Fake> fake;
std::string text;

} // namespace

extern "C" {

// Rows of the fault table, by index; -1 is a sound charger.
EMSCRIPTEN_KEEPALIVE int fake_rows() {
    return static_cast<int>(faultRows().size());
}

EMSCRIPTEN_KEEPALIVE const char* fake_row_name(int row) {
    text = row >= 0 && row < fake_rows() ? faultRows()[size_t(row)].name : "";
    return text.c_str();
}

// A new charger, as the window's tests have it (an R7 Max), under the row's script.
EMSCRIPTEN_KEEPALIVE void fake_new(int row, double nowMs) {
    fake = std::make_unique<Fake>();
    fake->clock.now = static_cast<uint64_t>(nowMs);
    SimChargerInfo& info = fake->charger.info;
    info.model = "R7 Max";
    info.hwMajor = 2;
    info.hwMinor = 1;
    info.hwBuild = 3;
    info.bootMinor = 4;
    if (row >= 0 && row < fake_rows())
        faultRows()[size_t(row)].script(fake->charger, fake->platform);
}

// For the benchmark: reportMs per report each way, flash for flashBytes, no transcript.
EMSCRIPTEN_KEEPALIVE void fake_set_link(uint32_t reportMs, uint32_t flashBytes) {
    fake->platform.link.outReportMs = reportMs;
    fake->platform.link.inReportMs = reportMs;
    fake->platform.recordTranscript = false;
    fake->charger.resetFlash(SimCharger::DEFAULT_FLASH_BASE,
                             std::max(flashBytes, SimCharger::DEFAULT_FLASH_SIZE));
}

EMSCRIPTEN_KEEPALIVE void fake_set_now(double browserNowMs) {
    fake->clock.catchUp(static_cast<uint64_t>(browserNowMs));
}

// Lists the interfaces; their count.
EMSCRIPTEN_KEEPALIVE int fake_list() {
    HidPlatform& p = fake->platform;
    if (!p.beginEnumeration())
        return 0;
    uint32_t n = 0;
    while (p.interfaceAt(n))
        ++n;
    return static_cast<int>(n);
}

// The path of listed interface index ("" when it has none), and its
// description in out: vendor ID, product ID, usage page, usage, input and
// output report lengths (report ID byte included); zeros when it cannot be probed.
EMSCRIPTEN_KEEPALIVE const char* fake_describe(int index, uint32_t* out) {
    HidPlatform& p = fake->platform;
    std::fill(out, out + 6, 0u);
    text.clear();
    if (!p.devicePath(static_cast<uint32_t>(index), text))
        return "";
    const HidHandle probe = p.openForProbe(text);
    if (probe == NO_HID_HANDLE)
        return text.c_str();
    HidAttributes ids;
    HidCapabilities caps;
    if (p.attributes(probe, ids) && p.capabilities(probe, caps)) {
        out[0] = ids.vendorId;
        out[1] = ids.productId;
        out[2] = caps.usagePage;
        out[3] = caps.usage;
        out[4] = caps.inputReportLength;
        out[5] = caps.outputReportLength;
    }
    p.closeHandle(probe);
    return text.c_str();
}

EMSCRIPTEN_KEEPALIVE void fake_end_list() {
    fake->platform.endEnumeration();
}

EMSCRIPTEN_KEEPALIVE int fake_open(const char* path) {
    const HidHandle h = fake->platform.openForIo(path);
    return h == NO_HID_HANDLE ? -1 : static_cast<int>(h);
}

EMSCRIPTEN_KEEPALIVE void fake_close(int handle) {
    fake->platform.cancelAll(handle);
    fake->platform.closeHandle(handle);
}

// Writes one whole report (report ID first). The time it completes, or -1
// when it failed.
EMSCRIPTEN_KEEPALIVE double fake_write(int handle, const uint8_t* bytes, uint32_t length) {
    SimPlatform& p = fake->platform;
    uint32_t count = 0;
    const HidStart started = p.startWrite(handle, bytes, length, fake->record, count);
    if (started == HidStart::Failed)
        return -1;
    if (started == HidStart::Pending) {
        fake->clock.advance = true;
        const bool done = p.waitPending(handle, LOOK_AHEAD_MS);
        fake->clock.advance = false;
        if (!done) {
            p.cancelAll(handle);
            return -1;
        }
    }
    return static_cast<double>(fake->clock.now);
}

// Takes the next input report the charger has sent or will send into
// fake_report(), and its due time into fake_due(). Its length; 0 when none is
// on its way, -1 when the interface fails reads (the charger is gone).
EMSCRIPTEN_KEEPALIVE int fake_next_report(int handle) {
    SimPlatform& p = fake->platform;
    uint32_t count = 0;
    fake->record = HidCompletion{};
    const HidStart started = p.startRead(handle, fake->report, REPORT_BUFFER, fake->record, count);
    if (started == HidStart::Failed)
        return -1;
    if (started == HidStart::Completed) {
        fake->due = static_cast<double>(fake->clock.now);
        return static_cast<int>(count);
    }
    fake->clock.target = fake->clock.now;
    if (!p.waitPending(handle, LOOK_AHEAD_MS)) {
        p.cancelAll(handle);
        return 0;
    }
    fake->due = static_cast<double>(fake->clock.target);
    return static_cast<int>(fake->record.transferred);
}

EMSCRIPTEN_KEEPALIVE const uint8_t* fake_report() {
    return fake->report;
}

EMSCRIPTEN_KEEPALIVE double fake_due() {
    return fake->due;
}

EMSCRIPTEN_KEEPALIVE int fake_vanished() {
    return fake->platform.vanished() ? 1 : 0;
}

// What the tests look at afterwards.
EMSCRIPTEN_KEEPALIVE const uint8_t* fake_flash() {
    return fake->charger.flash().data();
}

EMSCRIPTEN_KEEPALIVE uint32_t fake_flash_size() {
    return static_cast<uint32_t>(fake->charger.flash().size());
}

EMSCRIPTEN_KEEPALIVE uint32_t fake_restarts() {
    return fake->charger.restarts();
}

// The commands of the requests the charger received, in order, into out; their number.
EMSCRIPTEN_KEEPALIVE int fake_commands(int* out, int capacity) {
    const std::vector<int> commands = commandsReceived(fake->platform);
    const int n = std::min(static_cast<int>(commands.size()), capacity);
    std::copy(commands.begin(), commands.begin() + n, out);
    return static_cast<int>(commands.size());
}

// Output reports the page tried to send to the charger, and those the charger took.
EMSCRIPTEN_KEEPALIVE uint32_t fake_reports_tried() {
    return fake->platform.outputReportsTried();
}

// Reports moved to and from the charger, recorded or not.
EMSCRIPTEN_KEEPALIVE uint32_t fake_reports_moved() {
    return fake->platform.reportsMovedCount();
}

EMSCRIPTEN_KEEPALIVE uint32_t fake_reports_taken() {
    const std::vector<SimTranscriptEntry> log = fake->platform.transcript();
    return static_cast<uint32_t>(
        std::count_if(log.begin(), log.end(), [](const SimTranscriptEntry& e) { return e.toDevice; }));
}

} // extern "C"
