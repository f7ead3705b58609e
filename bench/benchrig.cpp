// The shared parts of the update benchmarks.
#include "benchrig.h"

#include "bootloader.h"
#include "framechannel.h"
#include "framecodec.h"
#include "inforecord.h"
#include "linkclock.h"
#include "prgimage.h"
#include "simimage.h"

#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

namespace {

// Gives the update benchmarks a simulated charger, firmware files for it, two clocks, a computed
// minimum of reports and one timed update. The minimum comes from encoding the requests of an
// update with the real codec and adding the replies, so it can be set against what a run on the
// simulated link used. A timed run puts a DownloadThread on the caller's link and takes its times
// inside the worker's signals. The anonymous helpers turn frames into report counts for
// floorReports.
constexpr uint32_t CHUNK_BYTES = DownloadThread::WRITE_CHUNK;
// The charger's reply frames: the information record, and the one-byte echo of every other command.
constexpr uint8_t ECHO_REPLY_PAYLOAD = 1;

// Rounds up, since a partly filled report still costs a whole one: FRAME_REPORT_DATA_BYTES + 1
// wire bytes need 2 reports, and 0 bytes need none.
uint64_t reportsFor(uint32_t wireBytes) {
    return (wireBytes + FRAME_REPORT_DATA_BYTES - 1) / FRAME_REPORT_DATA_BYTES;
}

// Encodes the frame for real instead of adding up field sizes, because the wire length depends on
// how many bytes get stuffed.
uint64_t reportsOf(CFrameCodec& codec, FrameRecord& record) {
    uint8_t wire[FRAME_MAX_WIRE_SIZE];
    return reportsFor(encodeRequest(codec, record, wire, sizeof wire));
}

uint64_t requestReports(CFrameCodec& codec, const uint8_t* payload, uint8_t length) {
    FrameRecord record{};
    record.length = length;
    std::memcpy(record.payload, payload, length);
    return reportsOf(codec, record);
}

// A reply of payloadBytes without a byte to stuff, as the floor counts it.
uint64_t replyReports(CFrameCodec& codec, uint8_t payloadBytes) {
    FrameRecord record{};
    record.length = payloadBytes;
    return reportsOf(codec, record);
}

} // namespace

RealTimeCharger::RealTimeCharger(uint32_t reportMs, uint32_t flashBytes)
    : platform(charger, systemClock()), link(platform, systemClock()) {
    // A small image still gets the default flash size; flashBytes counts only when it is larger.
    charger.resetFlash(SimCharger::DEFAULT_FLASH_BASE, std::max(flashBytes, SimCharger::DEFAULT_FLASH_SIZE));
    platform.link.outReportMs = reportMs;
    platform.link.inReportMs = reportMs;
    platform.recordTranscript = false;
}

double steadyMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

bool writeFirmwareImage(const QString& path, uint32_t payloadBytes) {
    const QByteArray content =
        buildPrgFile(prgHeaderFor(SimChargerInfo{}), firmwareLikePayload(int(payloadBytes)));
    QFile file(path);
    // A short write counts as failure too, not just a file that cannot be opened.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

uint32_t chunksOf(uint32_t payloadBytes) {
    // Rounds up, so CHUNK_BYTES + 1 bytes make 2 chunks and an empty payload makes none.
    return (payloadBytes + CHUNK_BYTES - 1) / CHUNK_BYTES;
}

uint64_t floorReports(const QByteArray& payload) {
    CFrameCodec codec(HOST_ADDRESS);
    const auto* data = reinterpret_cast<const uint8_t*>(payload.constData());
    const uint32_t total = uint32_t(payload.size());

    // Boot check and device information: CMD_INFO twice.
    const uint8_t info[] = {CMD_INFO};
    uint64_t reports = 2 * (requestReports(codec, info, 1) + replyReports(codec, DEVICE_INFO_SIZE));

    // Erase and verify carry the same range, the whole payload from APP_LOAD_ADDRESS, and differ
    // in the command byte. Their order has no effect on the sum.
    for (uint8_t command : {CMD_ERASE, CMD_VERIFY}) {
        uint8_t range[RANGE_REQUEST_LENGTH];
        encodeRangeRequest(range, command, APP_LOAD_ADDRESS, total);
        reports +=
            requestReports(codec, range, RANGE_REQUEST_LENGTH) + replyReports(codec, ECHO_REPLY_PAYLOAD);
    }

    FrameRecord request{};
    for (uint32_t offset = 0; offset < total; offset += CHUNK_BYTES) {
        // The payload's own bytes go into the frame, since their values decide the stuffing. The
        // last chunk is cut to what is left of the payload.
        encodeWriteRequest(request, APP_LOAD_ADDRESS + offset, data + offset,
                           std::min(CHUNK_BYTES, total - offset));
        reports += reportsOf(codec, request) + replyReports(codec, ECHO_REPLY_PAYLOAD);
    }

    const uint8_t reboot[] = {CMD_REBOOT};
    reports += requestReports(codec, reboot, 1) + replyReports(codec, ECHO_REPLY_PAYLOAD);
    return reports;
}

UpdateTiming timeUpdate(HidLink& link, const QString& path) {
    UpdateTiming timing;
    DownloadThread worker(nullptr, path, link);
    // Direct connections: the times are taken on the worker's thread, at the emit.
    double writeStarted = 0;
    double writeDone = 0;
    double ended = 0;
    QObject::connect(
        &worker, &DownloadThread::resultPercent, &worker,
        [&](int value) {
            // Both marks stay 0 until their progress value is signalled, so writeStageMs means
            // something only for a run that reached 10 and 95.
            if (value == 10)
                writeStarted = steadyMs();
            else if (value == 95)
                writeDone = steadyMs();
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &DownloadThread::result, &worker,
        [&](int value) {
            ended = steadyMs();
            timing.succeeded = value == 1;
        },
        Qt::DirectConnection);

    const double cpuBefore = processCpuMs();
    const double started = steadyMs();
    worker.start();
    // The handlers write to this function's locals by reference. Waiting for the thread to end
    // keeps those locals alive for it and makes them ready to read below.
    worker.wait();
    // CPU time covers the thread up to its end, while the wall time stops at the result signal.
    timing.cpuMs = processCpuMs() - cpuBefore;
    timing.wallMs = ended - started;
    timing.writeStageMs = writeDone - writeStarted;
    return timing;
}
