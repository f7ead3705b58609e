// Firmware images that suit a simulated charger: their headers and payloads.
// The demo's sample images, the snapshot tool, the benchmarks, the fuzz
// seeds and the tests all build theirs here. Plain C++.
#pragma once

#include "prgheader.h"
#include "simcharger.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A header that passes every compatibility rule against a charger described by
// info, loaded at APP_LOAD_ADDRESS, with software build 20.
PrgHeader prgHeaderFor(const SimChargerInfo& info);
// The same for another model: refused by the charger unless model is one it takes.
PrgHeader prgHeaderFor(const SimChargerInfo& info, const std::string& model);

// bytes of something that looks like firmware rather than a constant fill:
// always the same bytes for the same length.
std::vector<uint8_t> firmwareLikeBytes(size_t bytes);
