// wordCrc32 over 64 MiB against Boost's table-driven CRC with the same
// polynomial, start value and no reflection, fed the same bytes regrouped as
// wordCrc32 reads them (each little-endian word most significant byte first).
// Both results are checked equal before anything is timed.
#include "framecodec.h"
#include "linereporter.h"

#include <benchmark/benchmark.h>
#include <boost/crc.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t CRC_BYTES = 64u * 1024 * 1024;
constexpr uint32_t CRC_START = 0xFFFFFFFF;
using ReferenceCrc = boost::crc_optimal<32, 0x04C11DB7, CRC_START, 0, false, false>;

constexpr int REPETITIONS = 3;
// These names are both the registration names and the keys main looks the results up by, so the
// two uses must match.
const char* const OURS = "ours";
const char* const REFERENCE = "reference";

// A xorshift generator with a fixed seed, so each run measures the same bytes. The seed must not
// be zero, or the state would stay zero for good.
std::vector<uint8_t> makeBytes() {
    std::vector<uint8_t> bytes(CRC_BYTES);
    uint32_t x = 0x9E3779B9;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return bytes;
}

// Reverses each group of four: 01 02 03 04 becomes 04 03 02 01. A tail shorter than four bytes
// would be left as zeros; CRC_BYTES is a multiple of four, so there is none.
std::vector<uint8_t> regroup(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out(bytes.size());
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        for (size_t k = 0; k < 4; ++k)
            out[i + k] = bytes[i + 3 - k];
    return out;
}

// Built on the first call and kept. The comparison in main makes that call, as it does for
// regrouped(), so neither the filling nor the regrouping falls into a timed iteration.
const std::vector<uint8_t>& bytes() {
    static const std::vector<uint8_t> b = makeBytes();
    return b;
}

const std::vector<uint8_t>& regrouped() {
    static const std::vector<uint8_t> b = regroup(bytes());
    return b;
}

uint32_t ourCrc() {
    const CFrameCodec codec(HOST_ADDRESS);
    return codec.wordCrc32(bytes().data(), CRC_BYTES, CRC_START);
}

uint32_t referenceCrc() {
    ReferenceCrc crc;
    crc.process_bytes(regrouped().data(), regrouped().size());
    return crc.checksum();
}

void timeOurs(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ourCrc());
    // Widened before multiplying, because 64 iterations of 64 MiB already reach 2^32 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * CRC_BYTES);
}

void timeReference(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(referenceCrc());
    state.SetBytesProcessed(int64_t(state.iterations()) * CRC_BYTES);
}

} // namespace

int main(int argc, char* argv[]) {
    benchmark::Initialize(&argc, argv);
    const uint32_t ours = ourCrc();
    const uint32_t reference = referenceCrc();
    // A speed ratio means nothing between different results, so a mismatch ends the run with
    // equal=0 before any benchmark is registered.
    if (ours != reference) {
        std::printf("crc bytes=%u equal=0 ours=%08x reference=%08x\n", CRC_BYTES, ours, reference);
        return 1;
    }
    // Alternating repetitions, so that a busy spell of the machine hits both alike.
    for (int round = 0; round < REPETITIONS; ++round) {
        benchmark::RegisterBenchmark(OURS, timeOurs)->UseRealTime();
        benchmark::RegisterBenchmark(REFERENCE, timeReference)->UseRealTime();
    }
    LineReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Null has to be expected here: a --benchmark_filter argument, for one, can leave either
    // benchmark out of the run.
    const LineReporter::Best* ourBest = reporter.find(OURS);
    const LineReporter::Best* referenceBest = reporter.find(REFERENCE);
    if (reporter.anyFailed() || ourBest == nullptr || referenceBest == nullptr)
        return 1;
    const double ourMbps = ourBest->bytesPerSecond / 1e6;
    const double referenceMbps = referenceBest->bytesPerSecond / 1e6;
    // A ratio above 1 means wordCrc32 was the faster one. equal=1 can be fixed text, since a
    // mismatch has returned earlier.
    std::printf("crc bytes=%u MBps=%.0f reference_MBps=%.0f ratio=%.2f equal=1\n", CRC_BYTES, ourMbps,
                referenceMbps, ourMbps / referenceMbps);
    return 0;
}
