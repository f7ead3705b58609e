// Writing and reading the report transcript. A transcript may come from
// anywhere (a bug report, a hand edit), so the reader trusts none of it.
#include "reporttranscript.h"

#include <cstdio>
#include <sstream>

namespace {

const char HEX_DIGITS[] = "0123456789abcdef";

// Padded to four digits because hexPair takes no fewer: 0x8c is written 008c.
std::string hex16(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(v));
    return text;
}

std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    // Extraction skips runs of whitespace, the \r of a CRLF line among them, so that never becomes
    // part of a word.
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// A whole-word unsigned decimal no larger than max.
bool decimal(const std::string& word, uint64_t max, uint64_t& value) {
    // Nineteen digits stay below 2^64, about 1.8 times 10^19, so the sum cannot wrap before it is
    // compared with max. A longer word is refused even if it only has leading zeros.
    if (word.empty() || word.size() > 19)
        return false;
    value = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value <= max;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Exactly `digits` hex digits.
bool hexNumber(const std::string& word, size_t digits, uint32_t& value) {
    if (word.size() != digits)
        return false;
    value = 0;
    for (char c : word) {
        const int d = hexDigit(c);
        if (d < 0)
            return false;
        // Four bits a digit: 5c gives 5, then 5 * 16 + 12 = 92. The callers ask for two or four
        // digits, which fit easily.
        value = (value << 4) | static_cast<uint32_t>(d);
    }
    return true;
}

// "vvvv:pppp", two 16-bit hex numbers.
bool hexPair(const std::string& word, uint16_t& first, uint16_t& second) {
    uint32_t a = 0;
    uint32_t b = 0;
    // The length is tested first, so the index and both substr calls stay in range.
    if (word.size() != 9 || word[4] != ':' || !hexNumber(word.substr(0, 4), 4, a) ||
        !hexNumber(word.substr(5), 4, b))
        return false;
    first = static_cast<uint16_t>(a);
    second = static_cast<uint16_t>(b);
    return true;
}

bool parseInterface(const std::string& line, TranscriptInterface& out) {
    const std::vector<std::string> w = splitWords(line);
    uint64_t in = 0;
    uint64_t outLength = 0;
    // Five keywords, four values and at least one word of path make ten; testing that first keeps
    // the indexes in range. A refused line may leave out partly filled, and parseTranscript then
    // drops it.
    if (w.size() < 10 || w[0] != "interface" || w[2] != "usage" || w[4] != "in" || w[6] != "out" ||
        w[8] != "path" || !hexPair(w[1], out.attributes.vendorId, out.attributes.productId) ||
        !hexPair(w[3], out.caps.usagePage, out.caps.usage) ||
        !decimal(w[5], TRANSCRIPT_MAX_REPORT_BYTES, in) ||
        !decimal(w[7], TRANSCRIPT_MAX_REPORT_BYTES, outLength))
        return false;
    out.caps.inputReportLength = static_cast<uint32_t>(in);
    out.caps.outputReportLength = static_cast<uint32_t>(outLength);
    // The path is the rest of the line, spaces and all.
    const size_t at = line.find(" path ");
    // Words may be split by tabs, but this search wants a plain space on both sides of the keyword
    // and refuses the line otherwise.
    if (at == std::string::npos)
        return false;
    out.path = line.substr(at + 6);
    // getline removes only the \n, so a CRLF line still ends in \r here; spaces at the end of a
    // path are lost with it.
    while (!out.path.empty() && (out.path.back() == ' ' || out.path.back() == '\r'))
        out.path.pop_back();
    return !out.path.empty();
}

bool parseReport(const std::string& line, TranscriptReport& out) {
    const std::vector<std::string> w = splitWords(line);
    uint64_t at = 0;
    uint64_t length = 0;
    // With three words assured, w.size() - 3 cannot wrap. It is the number of bytes written out,
    // which may fall short of length but not exceed it: "3 in 65 00 55" gives two of 65.
    if (w.size() < 3 || !decimal(w[0], UINT64_MAX / 2, at) || (w[1] != "out" && w[1] != "in") ||
        !decimal(w[2], TRANSCRIPT_MAX_REPORT_BYTES, length) || length == 0 || w.size() - 3 > length)
        return false;
    out.toDevice = w[1] == "out";
    out.atMs = at;
    // Zeroed at full length first, so the bytes the line leaves out already have their value.
    out.bytes.assign(static_cast<size_t>(length), 0);
    for (size_t i = 3; i < w.size(); ++i) {
        uint32_t byte = 0;
        if (!hexNumber(w[i], 2, byte))
            return false;
        out.bytes[i - 3] = static_cast<uint8_t>(byte);
    }
    return true;
}

} // namespace

std::string formatTranscript(const std::vector<TranscriptInterface>& interfaces) {
    std::string text = "# Voltrim report transcript: every report between the program and the charger.\n"
                       "# time (ms since the start), direction, length, bytes in hex from the report ID on;\n"
                       "# bytes not shown are zero.\n";
    for (const TranscriptInterface& i : interfaces) {
        text += "interface " + hex16(i.attributes.vendorId) + ":" + hex16(i.attributes.productId) +
                " usage " + hex16(i.caps.usagePage) + ":" + hex16(i.caps.usage) + " in " +
                std::to_string(i.caps.inputReportLength) + " out " +
                std::to_string(i.caps.outputReportLength) + " path " + i.path + "\n";
        for (const TranscriptReport& r : i.reports) {
            // Only zeros at the end are dropped, and the length still counts them: 00 55 00 00
            // becomes "4 00 55", which parseReport fills up to four bytes again. A report of zeros
            // shows its length alone.
            size_t shown = r.bytes.size();
            while (shown > 0 && r.bytes[shown - 1] == 0)
                --shown;
            text += std::to_string(r.atMs) + (r.toDevice ? " out " : " in ") + std::to_string(r.bytes.size());
            for (size_t b = 0; b < shown; ++b) {
                text += ' ';
                text += HEX_DIGITS[r.bytes[b] >> 4];
                text += HEX_DIGITS[r.bytes[b] & 0x0F];
            }
            text += '\n';
        }
    }
    return text;
}

bool parseTranscript(const std::string& text, std::vector<TranscriptInterface>& interfaces,
                     std::string& error) {
    // After a failure interfaces holds what was read before the bad line, so callers must go by
    // the result.
    interfaces.clear();
    std::istringstream in(text);
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        // Compared from first on, so an indented line is recognised. The word must be followed by
        // a space: with a tab the line goes to parseReport and is refused there.
        if (line.compare(first, 10, "interface ") == 0) {
            TranscriptInterface i;
            if (!parseInterface(line.substr(first), i)) {
                error = "line " + std::to_string(number) + ": not an interface line";
                return false;
            }
            interfaces.push_back(std::move(i));
            continue;
        }
        TranscriptReport r;
        if (!parseReport(line, r)) {
            error = "line " + std::to_string(number) + ": not a report line";
            return false;
        }
        // back() needs an element, and a report belongs to the last interface line above it.
        if (interfaces.empty()) {
            error = "line " + std::to_string(number) + ": a report before any interface line";
            return false;
        }
        interfaces.back().reports.push_back(std::move(r));
    }
    // Empty text and text of comments alone end here, with no line to name.
    if (interfaces.empty()) {
        error = "no interface line";
        return false;
    }
    return true;
}
