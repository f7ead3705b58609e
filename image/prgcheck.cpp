// The image file's checks, in their order, with the facts each compared.
#include "prgcheck.h"

#include "framecodec.h"
#include "imagefile.h"
#include "prgsummary.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

// Judges an image in a fixed order, stopping at the first failure: enough bytes for a header, the
// header CRC, the layout, the payload limit, the payload CRC. A PrgCheck passes by value from step
// to step and gathers the facts, and refused puts the verdict on it. loadPrgImage and
// checkPrgImage differ in where the bytes come from but share checkHeaderAndSize and
// checkPayloadCrc, so both judge alike. The payload moves into the image only after the last
// check, and prgDefectText turns the gathered facts into a sentence.
uint32_t crcOf(const CFrameCodec& codec, const uint8_t* data, size_t length) {
    return codec.wordCrc32(data, static_cast<uint32_t>(length), PRG_CRC_START);
}

// Works on its own copy of facts, so the caller's record stays as it was and only the returned one
// carries the refusal.
PrgCheck refused(PrgLoadResult result, PrgDefect defect, PrgCheck facts) {
    facts.result = result;
    facts.defect = defect;
    return facts;
}

// The checks that need only the header's bytes and the file's size, in their
// order: the header CRC, the layout's checks, then what an image may hold here.
PrgCheck checkHeaderAndSize(const CFrameCodec& codec, const uint8_t* start, size_t startSize,
                            uint64_t fileSize, PrgHeader& header) {
    PrgCheck facts;
    facts.fileBytes = fileSize;
    // This has to come first: decodePrgHeader gets no size to stop at, and for a file of 50 bytes
    // the subtraction of PRG_HEADER_SIZE below would wrap round to a huge payload size.
    if (startSize < size_t(PRG_HEADER_SIZE)) {
        header = PrgHeader{};
        return refused(PrgLoadResult::IllegalFile, PrgDefect::TooShort, facts);
    }
    header = decodePrgHeader(start);
    facts.filePayloadBytes = fileSize - PRG_HEADER_SIZE;
    // The header's values are noted before its CRC is compared, so a HeaderCrc refusal carries
    // them too, though they are unconfirmed then.
    facts.headerPayloadLength = header.payloadLength;
    facts.loadAddress = header.loadAddress;
    const uint32_t headerCrc = crcOf(codec, start, PRG_HEADER_CRC_SPAN);
    if (headerCrc != header.headerCrc) {
        facts.crcStored = header.headerCrc;
        facts.crcComputed = headerCrc;
        return refused(PrgLoadResult::IllegalFile, PrgDefect::HeaderCrc, facts);
    }
    switch (checkPrgLayout(header, facts.filePayloadBytes)) {
    case PrgLayout::WrongLoadAddress:
        return refused(PrgLoadResult::WrongLoadAddress, PrgDefect::WrongLoadAddress, facts);
    case PrgLayout::Illegal: {
        // The layout check gives one answer for both defects, so they are told apart here. The
        // test for 0 is needed because 0 leaves no remainder and would otherwise pass as whole
        // lines.
        const bool wholeLines =
            facts.filePayloadBytes != 0 && facts.filePayloadBytes % PRG_PAYLOAD_GRANULE == 0;
        return refused(PrgLoadResult::IllegalFile,
                       wholeLines ? PrgDefect::PayloadLengthDiffers : PrgDefect::PayloadNotWholeLines, facts);
    }
    case PrgLayout::Sound:
        break;
    }
    // The limit also keeps the payload's length within 32 bits, so the narrowing cast in crcOf
    // loses nothing when the payload CRC is computed.
    if (facts.filePayloadBytes > PRG_MAX_PAYLOAD_SIZE)
        return refused(PrgLoadResult::IllegalFile, PrgDefect::PayloadTooLarge, facts);
    return facts;
}

// A match returns the facts unchanged, with both CRC fields still 0. The verdict then stays that
// of the header check, which callers must have found ok before coming here.
PrgCheck checkPayloadCrc(const CFrameCodec& codec, const uint8_t* payload, size_t size,
                         const PrgHeader& header, PrgCheck facts) {
    const uint32_t crc = crcOf(codec, payload, size);
    if (crc == header.payloadCrc)
        return facts;
    facts.crcStored = header.payloadCrc;
    facts.crcComputed = crc;
    return refused(PrgLoadResult::IllegalFile, PrgDefect::PayloadCrc, facts);
}

std::string bytesText(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

} // namespace

// On a CRC mismatch header still holds the decoded fields; only content that is too short leaves
// it zeroed.
bool readPrgHeader(const CFrameCodec& codec, const uint8_t* content, size_t size, PrgHeader& header) {
    if (size < size_t(PRG_HEADER_SIZE)) {
        header = PrgHeader{};
        return false;
    }
    header = decodePrgHeader(content);
    return crcOf(codec, content, PRG_HEADER_CRC_SPAN) == header.headerCrc;
}

bool readPrgFileStart(ImageFile& file, std::vector<uint8_t>& start) {
    start.clear();
    if (!file.rewind())
        return false;
    start.resize(PRG_HEADER_SIZE);
    const int64_t got = file.read(reinterpret_cast<char*>(start.data()), PRG_HEADER_SIZE);
    // Cuts the buffer to what was read; a negative count would become an enormous size_t. A short
    // read still returns true, and readPrgHeader then turns the bytes away by their size.
    start.resize(size_t(std::max<int64_t>(got, 0)));
    return true;
}

PrgCheck loadPrgImage(const CFrameCodec& codec, const std::string& path, PrgImage& image) {
    // Reset before the open, so that a failed one leaves no earlier image behind.
    image = PrgImage{};
    ImageFile file;
    if (!file.open(path)) {
        PrgCheck facts;
        facts.reason = file.failure();
        return refused(PrgLoadResult::OpenFailed, PrgDefect::CannotOpen, facts);
    }
    return loadPrgImage(codec, file, image);
}

// The file is read in one pass: the header, then, once the header and the
// file's size agree, the payload straight into image, then one byte more to
// see the file end where its size said. Bytes that do not match the size the
// file had when it was opened make a ReadFailed, like a read that fails.
PrgCheck loadPrgImage(const CFrameCodec& codec, ImageFile& file, PrgImage& image) {
    image = PrgImage{};
    PrgCheck unread;
    unread.fileBytes = uint64_t(std::max<int64_t>(file.size(), 0));
    // The caller may have read from this file already: readPrgFileStart, for one, leaves the
    // position after the header.
    if (!file.rewind()) {
        unread.reason = "it cannot be read from its start";
        return refused(PrgLoadResult::ReadFailed, PrgDefect::CannotRead, unread);
    }
    const uint64_t size = unread.fileBytes;
    // Uses up a byte when there is one, so it may be called only once everything expected has been
    // read.
    auto endsHere = [&file] {
        char beyond;
        return file.read(&beyond, 1) == 0;
    };
    // Counts from the start of the file: one of 200 bytes that yields only 50 gives "it ended
    // after 50 of its 200 bytes". The result is built on unread, so it carries the file's size but
    // no header facts.
    auto cutShort = [&](uint64_t at) {
        unread.reason = "it ended after " + std::to_string(at) + " of its " + bytesText(size);
        return refused(PrgLoadResult::ReadFailed, PrgDefect::CannotRead, unread);
    };

    uint8_t header[PRG_HEADER_SIZE];
    // A file shorter than a header is read only as far as its size, so that it can be refused as
    // TooShort and not as cut short.
    const int64_t headerBytes = int64_t(std::min<uint64_t>(size, PRG_HEADER_SIZE));
    const int64_t gotHeader = file.read(reinterpret_cast<char*>(header), headerBytes);
    if (gotHeader != headerBytes)
        return cutShort(uint64_t(std::max<int64_t>(gotHeader, 0)));
    // Without this, a short file that has grown since it was opened would be called TooShort. One
    // with a full header has its end tested after the payload.
    if (headerBytes < PRG_HEADER_SIZE && !endsHere()) {
        unread.reason = "it is longer than the " + bytesText(size) + " it had when it was opened";
        return refused(PrgLoadResult::ReadFailed, PrgDefect::CannotRead, unread);
    }

    PrgCheck sized = checkHeaderAndSize(codec, header, size_t(headerBytes), size, image.header);
    if (!sized.ok())
        return sized;

    // Cannot wrap: a size below PRG_HEADER_SIZE has been refused above.
    const uint64_t payloadSize = size - PRG_HEADER_SIZE;
    std::vector<uint8_t> payload;
    try {
        payload.resize(size_t(payloadSize));
    } catch (const std::bad_alloc&) {
        // The size is sound but the memory is not there: the file cannot be read.
        sized.reason = "there is no memory for its " + bytesText(payloadSize) + " of payload";
        // Built on sized, so the header's facts go along with the reason.
        return refused(PrgLoadResult::ReadFailed, PrgDefect::CannotRead, sized);
    }
    const int64_t got = file.read(reinterpret_cast<char*>(payload.data()), int64_t(payloadSize));
    // The header's bytes came before these, so they count towards where the file ended.
    if (got != int64_t(payloadSize))
        return cutShort(PRG_HEADER_SIZE + uint64_t(std::max<int64_t>(got, 0)));
    // Comes before the payload CRC, so a file that grew is reported as a failed read whatever its
    // CRC would say.
    if (!endsHere()) {
        unread.reason = "it is longer than the " + bytesText(size) + " it had when it was opened";
        return refused(PrgLoadResult::ReadFailed, PrgDefect::CannotRead, unread);
    }
    const PrgCheck crc = checkPayloadCrc(codec, payload.data(), payload.size(), image.header, sized);
    if (!crc.ok())
        return crc;
    // Until here the payload is local, so every refusal leaves image.payload empty.
    image.payload = std::move(payload);
    return crc;
}

PrgCheck checkPrgImage(const CFrameCodec& codec, std::vector<uint8_t> content, PrgImage& image) {
    image = PrgImage{};
    // Empty content may have a null data(); the length check returns before any byte is touched.
    const PrgCheck sized =
        checkHeaderAndSize(codec, content.data(), content.size(), content.size(), image.header);
    if (!sized.ok())
        return sized;
    const PrgCheck crc = checkPayloadCrc(codec, content.data() + PRG_HEADER_SIZE,
                                         content.size() - PRG_HEADER_SIZE, image.header, sized);
    if (!crc.ok())
        return crc;
    // Cutting the header off moves the payload to the front of the same
    // buffer, so a large image is never held twice.
    content.erase(content.begin(), content.begin() + PRG_HEADER_SIZE);
    image.payload = std::move(content);
    return crc;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new defect without a text.
std::string prgDefectText(const PrgCheck& c) {
    switch (c.defect) {
    case PrgDefect::None:
        break;
    case PrgDefect::CannotOpen:
        return "cannot open it: " + c.reason;
    case PrgDefect::CannotRead:
        return "cannot read it: " + c.reason;
    case PrgDefect::TooShort:
        return "it is " + bytesText(c.fileBytes) + ", shorter than the " + bytesText(PRG_HEADER_SIZE) +
               " of a header";
    case PrgDefect::HeaderCrc:
        return "header CRC " + hexWord(c.crcStored) + " in the header, " + hexWord(c.crcComputed) +
               " over it";
    case PrgDefect::WrongLoadAddress:
        return "load address " + hexWord(c.loadAddress) + ": the charger takes images at " +
               hexWord(APP_LOAD_ADDRESS) + " only";
    case PrgDefect::PayloadNotWholeLines:
        return "payload of " + bytesText(c.filePayloadBytes) + ", not a whole number of " +
               std::to_string(PRG_PAYLOAD_GRANULE) + "-byte lines";
    case PrgDefect::PayloadLengthDiffers:
        return "payload length " + std::to_string(c.headerPayloadLength) + " in the header, " +
               bytesText(c.filePayloadBytes) + " in the file";
    case PrgDefect::PayloadTooLarge:
        return "payload of " + bytesText(c.filePayloadBytes) + ", more than any image can carry (" +
               bytesText(PRG_MAX_PAYLOAD_SIZE) + ")";
    case PrgDefect::PayloadCrc:
        return "payload CRC " + hexWord(c.crcStored) + " in the header, " + hexWord(c.crcComputed) +
               " over the payload";
    }
    return std::string();
}
