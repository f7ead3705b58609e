// The image's summary and its fields as text.
#include "prgsummary.h"

#include <cstdio>
#include <cstring>

// Turns header values into text: the summary joins the path, the two text fields and the two
// versions, and each text field is cut by prgFieldText.
std::string versionText(unsigned major, unsigned minor, unsigned build) {
    return std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(build);
}

std::string hexWord(uint32_t value) {
    // Two characters for "0x", eight digits and the closing NUL make 11.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

std::string prgFieldText(const uint8_t* field, size_t size) {
    // With a size of 0, size - 1 below would wrap.
    if (size == 0)
        return std::string();
    // The last byte is not searched: a four-byte field holding "ABCD" gives "ABC", and "A"
    // followed by NULs gives "A".
    const void* nul = std::memchr(field, 0, size - 1);
    const size_t length = nul ? size_t(static_cast<const uint8_t*>(nul) - field) : size - 1;
    return std::string(reinterpret_cast<const char*>(field), length);
}

std::string prgModelText(const PrgHeader& header) {
    return prgFieldText(header.model, sizeof header.model);
}

std::string prgMakerText(const PrgHeader& header) {
    return prgFieldText(header.manufacturer, sizeof header.manufacturer);
}

std::string prgSummaryText(const std::string& path, const PrgHeader& h) {
    return path + "\n\n" + prgModelText(h) + "\n" + prgMakerText(h) +
           "\nHardware :" + versionText(h.hwMajor, h.hwMinor, h.hwBuild) +
           "\nSoftware :" + versionText(h.swMajor, h.swMinor, h.swBuild);
}
