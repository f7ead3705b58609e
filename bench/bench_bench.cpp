// voltrim-cli update --all on a bench of simulated chargers with the demo's
// link timing, 64 at once against one alone: the wall time until the last
// one is done, and the tool's peak memory. The link's own time does not grow
// with the number of chargers, so the ratio is what the tool adds. Each run
// is a process of its own; the best of three counts, as the one the machine's
// other work disturbed least.
//
//   bench_bench [chargers]      default 64
#include "badinputs.h"
#include "buildpaths.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int RUNS = 3;
const std::string SAMPLE = buildpaths::sourcePath("packaging/samples/R7-sample-1.0.20.prg");

struct Best {
    double wallMs = 0;
    long peakRssKib = 0;
    bool ok = true;
};

Best updateBench(int chargers, const std::string& state) {
    Best best;
    for (int run = 0; run < RUNS; ++run) {
        ChildOptions options;
        options.argv = {buildpaths::cliProgram(), "update", SAMPLE, "--all", "--simulated-charger",
                        std::to_string(chargers)};
        options.boundMs = 120000;
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        const ChildRun r = runChild(options);
        if (!r.started || r.hung || r.exitCode != 0) {
            std::fprintf(stderr, "bench_bench: the update of %d chargers failed (exit %d%s)\n%s", chargers,
                         r.exitCode, r.hung ? ", hung" : "", r.err.c_str());
            best.ok = false;
            return best;
        }
        if (run == 0 || r.wallMs < best.wallMs)
            best.wallMs = r.wallMs;
        best.peakRssKib = std::max(best.peakRssKib, r.peakRssKib);
    }
    return best;
}

} // namespace

int main(int argc, char* argv[]) {
    const int many = argc > 1 ? std::atoi(argv[1]) : 64;
    char pattern[] = "/tmp/voltrim-bench-state-XXXXXX";
    const char* state = ::mkdtemp(pattern);
    if (state == nullptr) {
        std::fprintf(stderr, "bench_bench: no temporary folder\n");
        return 1;
    }
    const Best one = updateBench(1, state);
    const Best all = updateBench(many, state);
    const std::string cleanUp = std::string("rm -rf '") + state + "'";
    if (std::system(cleanUp.c_str()) != 0)
        std::fprintf(stderr, "bench_bench: could not remove %s\n", state);
    if (!one.ok || !all.ok)
        return 1;
    std::printf(
        "bench chargers=%d wall_ms=%.0f one_ms=%.0f ratio=%.3f peak_rss_kib=%ld one_peak_rss_kib=%ld\n", many,
        all.wallMs, one.wallMs, all.wallMs / one.wallMs, all.peakRssKib, one.peakRssKib);
    return 0;
}
