// A bench of simulated chargers, each on a HID interface of its own, that
// several device links can look at together: what `voltrim-cli
// --simulated-charger` updates in place of real chargers. Every link gets a
// backend of its own from makePlatform(); all of them list the same chargers,
// as every backend of a real system lists the same HID interfaces.
//
// The bench runs on the clock it is given. The command-line tool gives it the
// machine's steady clock with the demo's link, so that what it prints (the
// progress, the marks, the times in the record) is what a real bench shows.
#pragma once

#include "hidplatform.h"
#include "linkclock.h"
#include "sim_platform.h"
#include "simcharger.h"

#include <memory>
#include <string>
#include <vector>

// How one simulated charger behaves.
enum class SimChargerKind {
    Healthy,         // updates as it should
    Late,            // healthy, but plugged in SIM_LATE_ARRIVAL_MS after the bench was set up
    OtherModel,      // an "R9 Pro": refuses an image made for the R7
    EraseRefused,    // answers the erase with a wrong echo
    NotInBootLoader, // reports boot mode 0: the boot check fails after its three tries
    NoAccess,        // its node may not be opened by this user
    InUse,           // another program holds it: every open for I/O is refused as busy
    // Also shows a collection with the charger's IDs and another usage, listed
    // ahead of the boot loader's, which comes SIM_LATE_ARRIVAL_MS after it: a
    // wait for a charger sees the other collection alone first.
    TwoCollections,
};

constexpr uint64_t SIM_LATE_ARRIVAL_MS = 2000;

// "ok", "late", "other-model", "erase-fails", "not-in-boot", "no-access", "in-use", "two-collections".
bool simChargerKindByName(const std::string& name, SimChargerKind& kind);
const char* simChargerKindNames();

// The demo's link: a chunk of the write takes about 5 ms, the erase 1.5 s.
void useRealisticLink(SimCharger& charger, SimPlatform& platform);

struct SimBenchCharger {
    explicit SimBenchCharger(LinkClock& clock) : platform(charger, clock) {}
    SimCharger charger;
    SimPlatform platform;
    uint64_t appearsAtMs = 0;
    uint64_t bootLoaderAppearsAtMs = 0; // the charger's own interface; the others come at appearsAtMs
    bool noAccess = false;
};

class SimBench {
public:
    explicit SimBench(LinkClock& clock);
    SimBench(const SimBench&) = delete;
    SimBench& operator=(const SimBench&) = delete;

    // Adds a charger of that kind on the realistic link, at path
    // "simulated-charger-N" (N counting from 1).
    SimBenchCharger& add(SimChargerKind kind);
    // A backend for one link. The bench must outlive it.
    std::unique_ptr<HidPlatform> makePlatform();

    LinkClock& clock() const { return benchClock; }
    const std::vector<std::unique_ptr<SimBenchCharger>>& chargers() const { return units; }

private:
    LinkClock& benchClock;
    std::vector<std::unique_ptr<SimBenchCharger>> units;
};
