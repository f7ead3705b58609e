// Peak resident memory of a whole update, in a process of its own so that no
// other figure leaves its memory behind. The image file is written by a child
// process, so its bytes never count here. before_update_kib is the peak with
// the simulated charger's flash already in place; update_kib is what the
// update itself added on top of it.
//
//   bench_memory [payload bytes]      default 1 MiB
#include "benchrig.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint32_t DEFAULT_SIZE = 1024 * 1024;

// VmHWM of this process: its peak resident set so far.
long peakRssKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

bool writeImageInChild(const QString& path, uint32_t size) {
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
        _exit(writeFirmwareImage(path, size) ? 0 : 1);
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char* argv[]) {
    const uint32_t size = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : DEFAULT_SIZE;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("memory.prg"));
    if (!dir.isValid() || size == 0 || size % 16 != 0 || !writeImageInChild(path, size)) {
        std::fprintf(stderr, "bench_memory: could not write an image of %u bytes\n", size);
        return 1;
    }
    QCoreApplication application(argc, argv);
    RealTimeCharger rig(0, size);
    // The simulated charger fills its flash when it is first looked at; fill
    // it now, so that it counts before the update and not as the update's.
    if (rig.charger.flash().size() < size) {
        std::fprintf(stderr, "bench_memory: the simulated flash is smaller than the image\n");
        return 1;
    }
    const long before = peakRssKib();
    const UpdateTiming t = timeUpdate(rig.link, path);
    const long peak = peakRssKib();
    if (!t.succeeded) {
        std::fprintf(stderr, "bench_memory: the update of %u bytes failed\n", size);
        return 1;
    }
    std::printf("memory size=%u peak_rss_kib=%ld before_update_kib=%ld update_kib=%ld image_kib=%u\n", size,
                peak, before, peak - before, size / 1024);
    return 0;
}
