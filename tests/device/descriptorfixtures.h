// Report descriptors of interfaces with several top-level collections, shared
// by the descriptor reader's tests and the hidraw backend's.
#pragma once

#include <cstdint>
#include <vector>

namespace fixtures {

// The charger's collection second, after a mouse with a numbered report: an
// interface that a parser looking at the first collection only never matches.
inline const std::vector<uint8_t> CHARGER_SECOND = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,       // Generic Desktop, Mouse, Collection (Application)
    0x85, 0x01, 0x75, 0x08, 0x95, 0x04,       //   Report ID 1, 4 x 8 bits
    0x81, 0x02,                               //   Input
    0xC0,                                     // End Collection
    0x06, 0x8C, 0x00, 0x09, 0x06, 0xA1, 0x01, // Usage Page 0x8C, Usage 6, Collection (Application)
    0x85, 0x02, 0x95, 0x40,                   //   Report ID 2, 64 x 8 bits
    0x81, 0x02, 0x91, 0x02,                   //   Input, Output
    0xC0,                                     // End Collection
};

// The charger's collection first, then one with larger reports on the same
// interface: the charger keeps its own 65-byte reports.
inline const std::vector<uint8_t> CHARGER_BESIDE_LARGER_REPORTS = {
    0x06, 0x8C, 0x00, 0x09, 0x06, 0xA1, 0x01, // Usage Page 0x8C, Usage 6, Collection (Application)
    0x85, 0x01, 0x75, 0x08, 0x95, 0x40,       //   Report ID 1, 64 x 8 bits
    0x81, 0x02, 0x91, 0x02,                   //   Input, Output
    0xC0,                                     // End Collection
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, // Usage Page 0xFF00, Usage 1, Collection (Application)
    0x85, 0x02, 0x96, 0x00, 0x01,             //   Report ID 2, 256 x 8 bits
    0x81, 0x02,                               //   Input
    0x85, 0x03, 0x95, 0x80,                   //   Report ID 3, 128 x 8 bits
    0x91, 0x02,                               //   Output
    0xC0,                                     // End Collection
};

} // namespace fixtures
