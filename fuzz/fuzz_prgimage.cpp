// Fuzz target: any file content through the checks an image meets after Open
// and before an update: the header check, the summary shown for it, and the
// full check with the facts it names. The content stays in libFuzzer's own
// exactly-sized buffer for the header check, so a read past its end is a read
// past the allocation.
#include "framecodec.h"
#include "fuzzcheck.h"
#include "prgcheck.h"
#include "prgsummary.h"
#include "prgwriter.h"
#include "updatefailures.h"

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const CFrameCodec codec(HOST_ADDRESS);

    PrgHeader header;
    const bool headerSound = readPrgHeader(codec, data, size, header);
    if (size < size_t(PRG_HEADER_SIZE)) {
        FUZZ_CHECK(!headerSound);
    } else {
        // Decoding loses nothing: the header encodes back to the bytes it came from.
        const auto encoded = prgHeaderBytes(header);
        FUZZ_CHECK(std::equal(encoded.begin(), encoded.end(), data));
    }

    const std::string path = "/images/R7 firmware.prg";
    const std::string summary = prgSummaryText(path, header);
    FUZZ_CHECK(summary.rfind(path + "\n\n", 0) == 0);
    FUZZ_CHECK(summary.find("\nHardware :") != std::string::npos &&
               summary.find("\nSoftware :") != std::string::npos);

    const std::vector<uint8_t> content(data, data + size);
    PrgImage image;
    const PrgCheck check = checkPrgImage(codec, content, image);
    // Content already read can fail no way but these three.
    FUZZ_CHECK(check.result == PrgLoadResult::Ok || check.result == PrgLoadResult::WrongLoadAddress ||
               check.result == PrgLoadResult::IllegalFile);
    FUZZ_CHECK(check.ok() == (check.defect == PrgDefect::None));
    // Every refusal names its facts, and maps to a failure of the load stage.
    FUZZ_CHECK(check.ok() || !prgDefectText(check).empty());
    if (!check.ok()) {
        const UpdateFailure failure = imageFailure(check);
        FUZZ_CHECK(outcomeOf(failure.id) == UpdateOutcome::BadImage);
        FUZZ_CHECK(!failureDetail(failure).empty());
    }
    switch (check.result) {
    case PrgLoadResult::Ok:
        FUZZ_CHECK(headerSound);
        FUZZ_CHECK(image.header.loadAddress == APP_LOAD_ADDRESS);
        FUZZ_CHECK(image.payload.size() > 0 && image.payload.size() % 16 == 0);
        FUZZ_CHECK(static_cast<uint32_t>(image.payload.size()) == image.header.payloadLength);
        // What passes the full check is exactly what the image writer makes of it.
        FUZZ_CHECK(prgFileBytes(image.header, image.payload) == content);
        break;
    case PrgLoadResult::WrongLoadAddress:
        FUZZ_CHECK(headerSound && image.header.loadAddress != APP_LOAD_ADDRESS);
        FUZZ_CHECK(image.payload.empty());
        break;
    default:
        FUZZ_CHECK(image.payload.empty());
        break;
    }
    return 0;
}
