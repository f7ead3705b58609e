// A link clock that only moves when someone sleeps on it: a 10-second wait for
// a reply costs no real time. One worker thread may sleep while a test thread
// reads it.
#pragma once

#include "linkclock.h"

#include <atomic>
#include <cstdint>

class VirtualClock final : public LinkClock {
public:
    // Starts well above zero so that no deadline arithmetic rests on a zero start.
    explicit VirtualClock(uint64_t startMs = 1000000) : now(startMs) {}

    uint64_t nowMs() override { return now.load(); }
    void sleepMs(uint32_t ms) override { now.fetch_add(ms); }
    // Moves time on without anyone sleeping (a test stepping the world).
    void advanceMs(uint64_t ms) { now.fetch_add(ms); }

private:
    std::atomic<uint64_t> now;
};
