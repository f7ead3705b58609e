// A Google Benchmark reporter that keeps, for each benchmark, the best of its
// repetitions (on a machine shared with other work the fastest run is the one
// least disturbed), so that every program prints its figures as one
// "name key=value ..." line each instead of the library's table.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

class LineReporter : public benchmark::BenchmarkReporter {
public:
    struct Best {
        std::string name;          // as the benchmark was registered
        double bytesPerSecond = 0; // its SetBytesProcessed over real time
        double nsPerIteration = 0; // real time of one iteration
    };

    bool ReportContext(const Context&) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate)
                continue; // means and deviations; the repetitions themselves come as iteration runs
            if (run.error_occurred || run.iterations == 0) {
                failed = true;
                continue;
            }
            const auto rate = run.counters.find("bytes_per_second");
            const double bytesPerSecond = rate == run.counters.end() ? 0.0 : rate->second.value;
            const double ns = run.real_accumulated_time * 1e9 / double(run.iterations);
            Best& best = entry(run.run_name.function_name);
            if (best.nsPerIteration == 0 || ns < best.nsPerIteration) {
                best.bytesPerSecond = bytesPerSecond;
                best.nsPerIteration = ns;
            }
        }
    }

    // In the order the benchmarks ran.
    const std::vector<Best>& results() const { return bests; }
    // The best of name; null when it never finished.
    const Best* find(const std::string& name) const {
        for (const Best& b : bests)
            if (b.name == name)
                return &b;
        return nullptr;
    }
    // True when a run stopped with an error; its figure is left out.
    bool anyFailed() const { return failed; }

private:
    Best& entry(const std::string& name) {
        for (Best& b : bests)
            if (b.name == name)
                return b;
        bests.push_back(Best{name});
        return bests.back();
    }

    std::vector<Best> bests;
    bool failed = false;
};
