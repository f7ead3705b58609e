// Fuzz target: any file content through the checks an image meets after Open
// and before an update: the header check, the summary shown for it, and the
// full check. The content stays in libFuzzer's own exactly-sized buffer, so a
// read past its end is a read past the allocation.
#include "framecodec.h"
#include "fuzzcheck.h"
#include "prgimage.h"

#include <QByteArray>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const QByteArray content =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const CFrameCodec codec(HOST_ADDRESS);

    PrgHeader header;
    const bool headerSound = readPrgHeader(codec, content, header);
    if (content.size() < PRG_HEADER_SIZE) {
        FUZZ_CHECK(!headerSound);
    } else {
        // Decoding loses nothing: the header encodes back to the bytes it came from.
        FUZZ_CHECK(encodePrgHeader(header) == content.left(PRG_HEADER_SIZE));
    }

    const QString path = QStringLiteral("/images/R7 firmware.prg");
    const QString summary = prgSummaryText(path, header);
    FUZZ_CHECK(summary.startsWith(path + QLatin1String("\n\n")));
    FUZZ_CHECK(summary.contains(QLatin1String("\nHardware :")) &&
               summary.contains(QLatin1String("\nSoftware :")));

    PrgImage image;
    const PrgLoadResult result = checkPrgImage(codec, content, image);
    // Content already read can fail no way but these three.
    FUZZ_CHECK(result == PrgLoadResult::Ok || result == PrgLoadResult::WrongLoadAddress ||
               result == PrgLoadResult::IllegalFile);
    switch (result) {
    case PrgLoadResult::Ok:
        FUZZ_CHECK(headerSound);
        FUZZ_CHECK(image.header.loadAddress == APP_LOAD_ADDRESS);
        FUZZ_CHECK(image.payload.size() > 0 && image.payload.size() % 16 == 0);
        FUZZ_CHECK(static_cast<uint32_t>(image.payload.size()) == image.header.payloadLength);
        // What passes the full check is exactly what the image writer makes of it.
        FUZZ_CHECK(buildPrgFile(image.header, image.payload) == content);
        break;
    case PrgLoadResult::WrongLoadAddress:
        FUZZ_CHECK(headerSound && image.header.loadAddress != APP_LOAD_ADDRESS);
        FUZZ_CHECK(image.payload.isEmpty());
        break;
    default:
        FUZZ_CHECK(image.payload.isEmpty());
        break;
    }
    return 0;
}
