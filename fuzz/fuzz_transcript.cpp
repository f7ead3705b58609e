// Fuzz target: the report transcript reader fed any text, as a transcript
// from a bug report or a hand edit could be. What it accepts must write out
// and read back to the same reports.
#include "fuzzcheck.h"
#include "reporttranscript.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<TranscriptInterface> parsed;
    std::string error;
    if (!parseTranscript(std::string(reinterpret_cast<const char*>(data), size), parsed, error))
        return 0;
    FUZZ_CHECK(!parsed.empty());
    for (const TranscriptInterface& i : parsed) {
        FUZZ_CHECK(!i.path.empty());
        for (const TranscriptReport& r : i.reports)
            FUZZ_CHECK(!r.bytes.empty() && r.bytes.size() <= TRANSCRIPT_MAX_REPORT_BYTES);
    }
    std::vector<TranscriptInterface> again;
    FUZZ_CHECK(parseTranscript(formatTranscript(parsed), again, error));
    FUZZ_CHECK(again.size() == parsed.size());
    for (size_t i = 0; i < parsed.size(); ++i) {
        FUZZ_CHECK(again[i].path == parsed[i].path && again[i].reports.size() == parsed[i].reports.size());
        for (size_t r = 0; r < parsed[i].reports.size(); ++r)
            FUZZ_CHECK(again[i].reports[r].bytes == parsed[i].reports[r].bytes &&
                       again[i].reports[r].atMs == parsed[i].reports[r].atMs &&
                       again[i].reports[r].toDevice == parsed[i].reports[r].toDevice);
    }
    return 0;
}
