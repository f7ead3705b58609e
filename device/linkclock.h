// The device link's clock. Every time reading and every pause of the device
// link and of the update sequence goes through linkClock(), so that a
// simulated charger can run whole updates in virtual time.
#pragma once

#include <cstdint>

class LinkClock {
public:
    virtual ~LinkClock() = default;
    // Milliseconds on a monotonic clock of elapsed time; never jumps back.
    virtual uint64_t nowMs() = 0;
    // Blocks the calling thread for ms milliseconds (a virtual clock just advances).
    virtual void sleepMs(uint32_t ms) = 0;
};

// The steady clock of the machine.
LinkClock& systemClock();

// The clock in use: systemClock() unless setLinkClock() chose another one.
LinkClock& linkClock();
// Chooses the clock for the whole process; nullptr goes back to systemClock().
// Call it only while no update runs.
void setLinkClock(LinkClock* clock);
