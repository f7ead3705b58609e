// Whole updates through the worker against the simulated charger in real
// time. With 1 ms per report the wall time is held against the link's floor,
// the reports the protocol needs; over a link without delay what is left is
// the program's own cost (and the simulated charger's, which runs on the
// worker's thread too). Allocations are counted by replacing operator new.
//
//   bench_update            both links
//   bench_update 0          the link without delay only
//   bench_update 1ms        the 1 ms link only
#include "benchrig.h"
#include "simimage.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<uint64_t> allocations{0};

constexpr uint32_t SIZES[] = {16 * 1024, 256 * 1024, 1024 * 1024};
// Runs of each update; the fastest counts, as the one the machine's other
// work disturbed least. Over the 1 ms link a run takes its real time, so
// the longest image gets fewer.
constexpr int FREE_LINK_RUNS = 5;
constexpr int TIMED_RUNS = 3;
constexpr int LONG_TIMED_RUNS = 2;
constexpr uint32_t LONG_UPDATE_BYTES = 1024 * 1024;

bool freeLink(const QTemporaryDir& dir) {
    for (const uint32_t size : SIZES) {
        const QString path = dir.filePath(QStringLiteral("free-%1.prg").arg(size));
        if (!writeFirmwareImage(path, size))
            return false;
        UpdateTiming best;
        uint64_t bestAllocations = 0;
        for (int run = 0; run < FREE_LINK_RUNS; ++run) {
            RealTimeCharger rig(0, size);
            const uint64_t before = allocations.load();
            const UpdateTiming t = timeUpdate(rig.link, path);
            const uint64_t allocated = allocations.load() - before;
            if (!t.succeeded) {
                std::fprintf(stderr, "bench_update: the update of %u bytes failed\n", size);
                return false;
            }
            if (run == 0 || t.wallMs < best.wallMs) {
                best = t;
                bestAllocations = allocated;
            }
        }
        const uint32_t chunks = chunksOf(size);
        std::printf(
            "update size=%u link=0 wall_ms=%.2f per_chunk_us=%.2f cpu_ms=%.2f allocs_per_chunk=%.2f\n", size,
            best.wallMs, best.writeStageMs * 1000.0 / chunks, best.cpuMs, double(bestAllocations) / chunks);
        std::fflush(stdout);
    }
    return true;
}

bool oneMsLink(const QTemporaryDir& dir) {
    for (const uint32_t size : SIZES) {
        const QString path = dir.filePath(QStringLiteral("timed-%1.prg").arg(size));
        if (!writeFirmwareImage(path, size))
            return false;
        const uint64_t needed = floorReports(firmwareLikePayload(int(size)));
        const int runs = size >= LONG_UPDATE_BYTES ? LONG_TIMED_RUNS : TIMED_RUNS;
        double bestMs = 0;
        uint32_t reports = 0;
        for (int run = 0; run < runs; ++run) {
            RealTimeCharger rig(1, size);
            const UpdateTiming t = timeUpdate(rig.link, path);
            if (!t.succeeded) {
                std::fprintf(stderr, "bench_update: the update of %u bytes failed\n", size);
                return false;
            }
            if (run == 0 || t.wallMs < bestMs)
                bestMs = t.wallMs;
            reports = rig.platform.reportsMovedCount();
        }
        const double floorMs = double(needed);
        std::printf("update size=%u link=1ms wall_ms=%.1f floor_ms=%.0f ratio=%.4f reports=%u runs=%d\n",
                    size, bestMs, floorMs, bestMs / floorMs, reports, runs);
        std::fflush(stdout);
    }
    return true;
}

} // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const char* which = argc > 1 ? argv[1] : "";
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_update: no temporary folder\n");
        return 1;
    }
    const bool all = std::strcmp(which, "") == 0;
    if ((all || std::strcmp(which, "0") == 0) && !freeLink(dir))
        return 1;
    if ((all || std::strcmp(which, "1ms") == 0) && !oneMsLink(dir))
        return 1;
    return 0;
}
