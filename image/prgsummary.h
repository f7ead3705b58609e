// The image file as people read it: the summary the window shows after Open,
// the header's text fields and versions, addresses and CRCs as hex.
#pragma once

#include "prgheader.h"

#include <cstddef>
#include <cstdint>
#include <string>

// "major.minor.build", as the summary and the charger's version line show versions.
std::string versionText(unsigned major, unsigned minor, unsigned build);
// "0x" and eight hex digits.
std::string hexWord(uint32_t value);

// A text field of the header as the summary shows it: the file need not end
// it with a NUL, so it ends at its first NUL or one byte before the field's
// end, whichever comes first (the last byte is always cut off). UTF-8 as stored.
std::string prgFieldText(const uint8_t* field, size_t size);
std::string prgModelText(const PrgHeader& header);
std::string prgMakerText(const PrgHeader& header);

// The firmware summary shown in the window after Open: the path, an empty
// line, the model, the maker and the two versions.
std::string prgSummaryText(const std::string& path, const PrgHeader& header);
