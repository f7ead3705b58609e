// encodeFrame, pushByte and pushBytes (the same parser fed a whole report at
// once) on payloads of 1, 64 and 252 bytes, either all 0x55 (the sync byte,
// so every second one is followed by a stuffing byte) or without any.
// Encoding counts payload bytes per second; parsing counts the wire bytes it
// was fed, one whole valid reply per iteration.
#include "framecodec.h"
#include "linereporter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int PAYLOADS[] = {1, 64, 252};
// A request frame buffer as the update worker has one.
constexpr uint32_t OUT_CAPACITY = 1000;
constexpr uint8_t NO_SYNC_FILL = 0xA7;
// The best of these counts: the machine may be busy with other work.
constexpr int REPETITIONS = 3;

FrameRecord recordOf(uint8_t sender, uint8_t receiver, int length, bool syncFill) {
    FrameRecord record{};
    record.sender = sender;
    record.receiver = receiver;
    record.length = uint8_t(length);
    std::memset(record.payload, syncFill ? SYNC_BYTE : NO_SYNC_FILL, size_t(length));
    return record;
}

void timeEncode(benchmark::State& state, int length, bool syncFill) {
    CFrameCodec codec(HOST_ADDRESS);
    const FrameRecord record = recordOf(HOST_ADDRESS, CHARGER_ADDRESS, length, syncFill);
    uint8_t out[OUT_CAPACITY];
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec.encodeFrame(record, out, sizeof out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * length);
}

// bytes: feed them one by one through pushByte, or as one block through pushBytes.
void timeParse(benchmark::State& state, int length, bool syncFill, bool block) {
    CFrameCodec charger(CHARGER_ADDRESS);
    uint8_t wire[FRAME_MAX_WIRE_SIZE];
    const uint32_t n =
        charger.encodeFrame(recordOf(CHARGER_ADDRESS, HOST_ADDRESS, length, syncFill), wire, sizeof wire);
    CFrameCodec host(HOST_ADDRESS);
    for (auto _ : state) {
        const FrameRecord* reply = nullptr;
        if (block) {
            uint32_t consumed = 0;
            reply = host.pushBytes(wire, n, consumed);
        } else {
            for (uint32_t i = 0; i < n; ++i)
                reply = host.pushByte(wire[i]);
        }
        if (reply == nullptr) {
            state.SkipWithError("the frame did not parse");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

} // namespace

int main(int argc, char* argv[]) {
    benchmark::Initialize(&argc, argv);
    for (const char* op : {"encode", "pushByte", "pushBytes"}) {
        for (const int length : PAYLOADS) {
            for (const bool syncFill : {false, true}) {
                const std::string name = std::string("codec op=") + op +
                                         " payload=" + std::to_string(length) +
                                         " fill=" + (syncFill ? "sync" : "none");
                const bool encode = std::strcmp(op, "encode") == 0;
                const bool block = std::strcmp(op, "pushBytes") == 0;
                benchmark::RegisterBenchmark(name.c_str(),
                                             [=](benchmark::State& state) {
                                                 if (encode)
                                                     timeEncode(state, length, syncFill);
                                                 else
                                                     timeParse(state, length, syncFill, block);
                                             })
                    ->UseRealTime()
                    ->Repetitions(REPETITIONS);
            }
        }
    }
    LineReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const LineReporter::Best& best : reporter.results())
        std::printf("%s MBps=%.1f ns_per_frame=%.1f\n", best.name.c_str(), best.bytesPerSecond / 1e6,
                    best.nsPerIteration);
    return reporter.anyFailed() ? 1 : 0;
}
