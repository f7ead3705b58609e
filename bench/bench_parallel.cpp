// Several simulated chargers, each on a device link of its own over the 1 ms
// link, updated at the same time: the wall time until the last one is done
// against one charger's alone.
//
//   bench_parallel [payload bytes]      default 256 KiB
#include "benchrig.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t DEFAULT_SIZE = 256 * 1024;

// Wall time of n updates of the image at path, started together; negative when one failed.
double updateTogether(int n, const QString& path, uint32_t size) {
    std::vector<std::unique_ptr<RealTimeCharger>> rigs;
    std::vector<std::unique_ptr<DownloadThread>> workers;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < n; ++i) {
        rigs.push_back(std::make_unique<RealTimeCharger>(1, size));
        workers.push_back(std::make_unique<DownloadThread>(nullptr, path, rigs.back()->link));
        QObject::connect(
            workers.back().get(), &DownloadThread::result, workers.back().get(),
            [&succeeded](int value) {
                if (value == 1)
                    ++succeeded; // on each worker's own thread
            },
            Qt::DirectConnection);
    }
    const double started = steadyMs();
    for (auto& worker : workers)
        worker->start();
    for (auto& worker : workers)
        worker->wait();
    const double wall = steadyMs() - started;
    return succeeded == n ? wall : -1;
}

} // namespace

int main(int argc, char* argv[]) {
    const uint32_t size = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : DEFAULT_SIZE;
    QCoreApplication application(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("parallel.prg"));
    if (!dir.isValid() || !writeFirmwareImage(path, size)) {
        std::fprintf(stderr, "bench_parallel: could not write the image\n");
        return 1;
    }
    const double one = updateTogether(1, path, size);
    if (one < 0) {
        std::fprintf(stderr, "bench_parallel: the single update failed\n");
        return 1;
    }
    for (const int n : {2, 4}) {
        const double wall = updateTogether(n, path, size);
        if (wall < 0) {
            std::fprintf(stderr, "bench_parallel: an update of %d at once failed\n", n);
            return 1;
        }
        std::printf("parallel n=%d size=%u ratio=%.4f wall_ms=%.1f one_ms=%.1f\n", n, size, wall / one, wall,
                    one);
        std::fflush(stdout);
    }
    return 0;
}
