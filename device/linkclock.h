// The device link's clock. Every time reading and every pause of a device
// link and of the update sequence goes through the clock of its HidLink, so
// that a simulated charger can run whole updates in virtual time.
#pragma once

#include <cstdint>

class LinkClock {
public:
    virtual ~LinkClock() = default;
    // Milliseconds on a monotonic clock of elapsed time; never jumps back.
    virtual uint64_t nowMs() = 0;
    // Blocks the calling thread for ms milliseconds (a virtual clock just advances).
    virtual void sleepMs(uint32_t ms) = 0;
    // Blocks until nowMs() has reached deadlineMs; returns at once when it has.
    // A chain of waits for points in time keeps its pace, where one of lengths
    // would fall behind by the thread's wake-up delay at every step.
    virtual void sleepUntilMs(uint64_t deadlineMs);
};

// The steady clock of the machine.
LinkClock& systemClock();
