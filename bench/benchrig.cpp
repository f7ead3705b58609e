// The shared parts of the update benchmarks.
#include "benchrig.h"

#include "framecodec.h"
#include "linkclock.h"
#include "littleendian.h"
#include "prgimage.h"
#include "simimage.h"

#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

namespace {

constexpr uint32_t CHUNK_BYTES = DownloadThread::WRITE_CHUNK;
constexpr int WRITE_PAYLOAD_BYTES = 236;
constexpr int RANGE_PAYLOAD_BYTES = 12;
constexpr uint32_t REPORT_DATA_BYTES = 64;
// The charger's reply frames: the information record, and the one-byte echo of every other command.
constexpr uint32_t INFO_REPLY_PAYLOAD = SIM_INFO_RECORD_SIZE;
constexpr uint32_t ECHO_REPLY_PAYLOAD = 1;
// Sync, header and sum bytes around a payload.
constexpr uint32_t FRAME_OVERHEAD = 8;

uint64_t reportsFor(uint32_t wireBytes) {
    return (wireBytes + REPORT_DATA_BYTES - 1) / REPORT_DATA_BYTES;
}

uint64_t requestReports(CFrameCodec& codec, const uint8_t* payload, int length) {
    FrameRecord record{};
    record.sender = HOST_ADDRESS;
    record.receiver = CHARGER_ADDRESS;
    record.length = static_cast<uint8_t>(length);
    std::memcpy(record.payload, payload, static_cast<size_t>(length));
    uint8_t wire[FRAME_MAX_WIRE_SIZE];
    return reportsFor(codec.encodeFrame(record, wire, sizeof wire));
}

uint64_t replyReports(uint32_t payloadBytes) {
    return reportsFor(payloadBytes + FRAME_OVERHEAD);
}

} // namespace

RealTimeCharger::RealTimeCharger(uint32_t reportMs, uint32_t flashBytes)
    : platform(charger, systemClock()), link(platform, systemClock()) {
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
    const QByteArray content = buildPrgFile(prgHeaderFor(SimChargerInfo{}), firmwareLikePayload(int(payloadBytes)));
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

uint32_t chunksOf(uint32_t payloadBytes) {
    return (payloadBytes + CHUNK_BYTES - 1) / CHUNK_BYTES;
}

uint64_t floorReports(const QByteArray& payload) {
    CFrameCodec codec(HOST_ADDRESS);
    const auto* data = reinterpret_cast<const uint8_t*>(payload.constData());
    const uint32_t total = uint32_t(payload.size());

    // Boot check and device information: CMD_INFO twice.
    const uint8_t info[] = {CMD_INFO};
    uint64_t reports = 2 * (requestReports(codec, info, 1) + replyReports(INFO_REPLY_PAYLOAD));

    uint8_t range[RANGE_PAYLOAD_BYTES] = {};
    writeLe32(range + 4, APP_LOAD_ADDRESS);
    writeLe32(range + 8, total);
    for (uint8_t command : {CMD_ERASE, CMD_VERIFY}) {
        range[0] = command;
        reports += requestReports(codec, range, RANGE_PAYLOAD_BYTES) + replyReports(ECHO_REPLY_PAYLOAD);
    }

    for (uint32_t offset = 0; offset < total; offset += CHUNK_BYTES) {
        const uint32_t n = std::min(CHUNK_BYTES, total - offset);
        uint8_t request[WRITE_PAYLOAD_BYTES] = {};
        request[0] = CMD_WRITE;
        writeLe32(request + 4, APP_LOAD_ADDRESS + offset);
        writeLe32(request + 8, n);
        std::memcpy(request + 12, data + offset, n);
        reports += requestReports(codec, request, WRITE_PAYLOAD_BYTES) + replyReports(ECHO_REPLY_PAYLOAD);
    }

    const uint8_t reboot[] = {CMD_REBOOT};
    reports += requestReports(codec, reboot, 1) + replyReports(ECHO_REPLY_PAYLOAD);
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
    worker.wait();
    timing.cpuMs = processCpuMs() - cpuBefore;
    timing.wallMs = ended - started;
    timing.writeStageMs = writeDone - writeStarted;
    return timing;
}
