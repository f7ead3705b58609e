// What the update benchmarks share: a simulated charger on the machine's own
// clock with a link of its own, firmware images that suit it, a clock in
// fractional milliseconds and the reports an update needs at the least.
#pragma once

#include "downloadthread.h"
#include "hidlink.h"
#include "sim_platform.h"
#include "simcharger.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

// One charger as an update sees it in real time: reportMs per report in each
// direction, no erase time, flash as large as the image, no transcript.
struct RealTimeCharger {
    RealTimeCharger(uint32_t reportMs, uint32_t flashBytes);

    SimCharger charger;
    SimPlatform platform;
    HidLink link; // after the platform: closes its handle before the platform goes
};

// Milliseconds on the steady clock, with fractions.
double steadyMs();
// CPU time of the whole process, all threads, in milliseconds.
double processCpuMs();

// Writes an image of payloadBytes for RealTimeCharger's charger to path; false on failure.
bool writeFirmwareImage(const QString& path, uint32_t payloadBytes);
// CMD_WRITE requests of an image of payloadBytes.
uint32_t chunksOf(uint32_t payloadBytes);

// The reports a successful update of payload needs at the least: every request
// frame in 64-byte reports, and every reply frame of the charger, unstuffed.
uint64_t floorReports(const QByteArray& payload);

// What one worker did, timed from start() to its result signal.
struct UpdateTiming {
    bool succeeded = false;
    double wallMs = 0;
    double cpuMs = 0;
    double writeStageMs = 0; // from progress 10 (first chunk) to progress 95 (last chunk acknowledged)
};

// Runs one whole update of the image at path on link and waits for it.
UpdateTiming timeUpdate(HidLink& link, const QString& path);
