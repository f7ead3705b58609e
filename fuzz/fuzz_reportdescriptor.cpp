// Fuzz target: the report descriptor parser fed any descriptor, as a device
// could send it. Kept to the call and the few facts any result must show, so
// that it follows the parser's interface as that grows.
#include "fuzzcheck.h"
#include "reportdescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReportDescriptorSummary summary;
    if (!parseReportDescriptor(data, size, summary))
        return 0;
    // A successful parse found a top-level collection; a report is at most
    // 0xFFFF bytes, plus one for the report ID.
    FUZZ_CHECK(!summary.collections.empty());
    for (const ReportCollection& c : summary.collections) {
        FUZZ_CHECK(c.inputReportLength <= 0x10000 && c.outputReportLength <= 0x10000);
        // Each collection is found by its own usage, at or before itself.
        const ReportCollection* found = findCollection(summary, c.usagePage, c.usage);
        FUZZ_CHECK(found != nullptr && found <= &c);
    }
    return 0;
}
