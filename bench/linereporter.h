// A Google Benchmark reporter that hands each finished run to a callback as
// its registered name and its throughput, so that every program prints its
// figures as one "name key=value ..." line each instead of the library's table.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class LineReporter : public benchmark::BenchmarkReporter {
public:
    // name: the name the benchmark was registered under; bytesPerSecond: its
    // SetBytesProcessed over real time; nsPerIteration: real time of one iteration.
    using Sink = std::function<void(const std::string& name, double bytesPerSecond, double nsPerIteration)>;

    explicit LineReporter(Sink sink) : sink(std::move(sink)) {}

    bool ReportContext(const Context&) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) {
                failed = true;
                continue;
            }
            const auto rate = run.counters.find("bytes_per_second");
            const double bytesPerSecond = rate == run.counters.end() ? 0.0 : rate->second.value;
            sink(run.run_name.function_name, bytesPerSecond, run.real_accumulated_time * 1e9 / double(run.iterations));
        }
    }

    // True when a run stopped with an error; its figure was not handed on.
    bool anyFailed() const { return failed; }

private:
    Sink sink;
    bool failed = false;
};
