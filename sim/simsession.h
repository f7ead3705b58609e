// A simulated charger with a device link of its own, on a virtual clock: what
// tests and tools need to run whole updates in no real time. Nothing
// process-wide changes; several sessions can run side by side.
#pragma once

#include "hidlink.h"
#include "sim_platform.h"
#include "simcharger.h"
#include "virtualclock.h"

struct SimSession {
    VirtualClock clock;
    SimCharger charger;
    SimPlatform platform{charger, clock};
    HidLink link{platform, clock}; // declared last: closes its handle before the platform goes
};
