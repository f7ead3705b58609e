// A transcript of the reports that moved between the program and a charger,
// as a small text file: what `voltrim-cli update --record` writes and what a
// replay feeds back to the program. Plain C++, no Qt.
//
//   # comment
//   interface 0483:5750 usage 008c:0006 in 65 out 65 path /dev/hidraw3
//   0 out 65 00 55 55 55 11 20 01 20 ...
//   3 in 65 00 55 55 55 20 11 5c 20 ...
//
// A report line is the link clock's time in milliseconds since the recording
// began, the direction, the report's length in bytes (report ID included)
// and its bytes in hex, report ID first; bytes not written out are zero, so
// the padding of a short frame costs nothing. Each interface line starts the
// reports of one interface.
#pragma once

#include "hidplatform.h"

#include <cstdint>
#include <string>
#include <vector>

struct TranscriptReport {
    bool toDevice = false; // true: an output report, from the program to the charger
    uint64_t atMs = 0;
    std::vector<uint8_t> bytes; // the whole report, report ID first
};

struct TranscriptInterface {
    std::string path;
    HidAttributes attributes;
    HidCapabilities caps;
    std::vector<TranscriptReport> reports;
};

std::string formatTranscript(const std::vector<TranscriptInterface>& interfaces);

// False with a reason naming the line for text that is not a transcript: every
// number is checked against its field and every report against its length.
bool parseTranscript(const std::string& text, std::vector<TranscriptInterface>& interfaces,
                     std::string& error);

// Reports longer than this are refused by the parser: no HID report is.
constexpr uint32_t TRANSCRIPT_MAX_REPORT_BYTES = 4096;
