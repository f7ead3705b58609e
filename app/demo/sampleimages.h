// Firmware images for trying the program against the simulated charger.
#pragma once

#include <QString>

struct SimChargerInfo;

// Writes the sample images into folder (created if needed) and returns false
// when any of them could not be written. They suit a charger described by info.
bool writeSampleImages(const QString& folder, const SimChargerInfo& info);
