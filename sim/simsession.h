// A simulated charger put in place of the real HID interfaces, on a virtual
// clock, for as long as the object lives: what tests and tools need to run
// whole updates in no real time.
#pragma once

#include "sim_platform.h"
#include "simcharger.h"
#include "virtualclock.h"

class SimSession {
public:
    SimSession();
    // Closes whatever handle is still open through the simulation before taking it away.
    ~SimSession();
    SimSession(const SimSession&) = delete;
    SimSession& operator=(const SimSession&) = delete;

    VirtualClock clock;
    SimCharger charger;
    SimPlatform platform{charger};
};
