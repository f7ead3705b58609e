// How long voltrim-cli takes to refuse a file it must not read, and how much
// memory it uses meanwhile: each command that reads a file (inspect, info
// --image, update, pack --payload) on each file of the tests' table (a FIFO,
// /dev/zero, a folder, a 5 GiB sparse file, a file it may not read, a file
// removed between the look at its path and its open), each in a process of its
// own. Three runs of each; the line gives the slowest and the largest, as the
// figures to hold are upper bounds (1 s, 16 MiB). A first line gives the same
// for --version, what starting the program costs at all.
//
//   bench_inputfiles
#include "badinputs.h"
#include "buildpaths.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr int RUNS = 3;

std::string thisProgram() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

size_t linesOf(const std::string& text) {
    return size_t(std::count(text.begin(), text.end(), '\n')) +
           (!text.empty() && text.back() != '\n' ? 1 : 0);
}

struct Worst {
    double wallMs = 0;
    long peakRssKib = 0;
    int exitCode = 0;
    size_t errLines = 0;
    bool hung = false;

    void add(const ChildRun& run) {
        wallMs = std::max(wallMs, run.wallMs);
        peakRssKib = std::max(peakRssKib, run.peakRssKib);
        exitCode = run.exitCode;
        errLines = std::max(errLines, linesOf(run.err));
        hung = hung || run.hung;
    }
};

} // namespace

int main(int argc, char* argv[]) {
    int cliExitCode = 0;
    if (runAsCliRemovingBeforeItsOpen(argc, argv, cliExitCode))
        return cliExitCode;

    const std::string self = thisProgram();
    Worst start;
    for (int i = 0; i < RUNS; ++i) {
        ChildOptions options;
        options.argv = {buildpaths::cliProgram(), "--version"};
        start.add(runChild(options));
    }
    std::printf("inputfile file=none command=version exit=%d wall_ms=%.1f peak_rss_kib=%ld\n", start.exitCode,
                start.wallMs, start.peakRssKib);

    bool allRefused = true;
    for (const BadInputRow& input : BAD_INPUTS) {
        for (const FileCommandRow& command : FILE_COMMANDS) {
            Worst worst;
            for (int i = 0; i < RUNS; ++i) {
                BadInputFolder folder;
                const std::string file = folder.valid() ? folder.make(input.input) : std::string();
                if (file.empty()) {
                    std::fprintf(stderr, "bench_inputfiles: cannot make the file %s\n", input.name);
                    return 1;
                }
                worst.add(runChild(
                    badInputRun(buildpaths::cliProgram(), self, input.input, command, file, folder.dir())));
            }
            allRefused =
                allRefused && !worst.hung && worst.exitCode == command.exitCode && worst.errLines == 1;
            std::printf(
                "inputfile file=%s command=%s exit=%d err_lines=%zu hung=%d wall_ms=%.1f peak_rss_kib=%ld\n",
                input.name, command.name, worst.exitCode, worst.errLines, worst.hung ? 1 : 0, worst.wallMs,
                worst.peakRssKib);
        }
    }
    // A figure taken from a run that did not refuse the file would be no figure
    // of a refusal; the tests say what went wrong.
    if (!allRefused)
        std::fprintf(stderr, "bench_inputfiles: a file was not refused as the tests expect\n");
    return allRefused ? 0 : 1;
}
