// The firmware image file's checks: the header check at Open and the full
// check before an update, each with the facts it compared, so that whoever
// refuses an image can say exactly why. The byte layout is prgheader.h's.
#pragma once

#include "prgheader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CFrameCodec;
class ImageFile;

// The largest payload an image may have, a whole number of 64 KiB. No
// charger's flash comes near it; a header that claims more is refused before
// anything is allocated for it.
constexpr uint32_t PRG_MAX_PAYLOAD_SIZE = 0x7FFF0000;

// What a successful full check leaves for the update.
struct PrgImage {
    PrgHeader header;
    std::vector<uint8_t> payload;
};

enum class PrgLoadResult { Ok, OpenFailed, ReadFailed, IllegalFile, WrongLoadAddress };

// What the full check found wrong, in the order it looks.
enum class PrgDefect {
    None,
    CannotOpen,           // reason says why
    CannotRead,           // reason says how far the read came
    TooShort,             // fewer bytes than a header (fileBytes)
    HeaderCrc,            // crcStored against crcComputed over the header
    WrongLoadAddress,     // loadAddress, where the charger takes APP_LOAD_ADDRESS only
    PayloadNotWholeLines, // filePayloadBytes is 0 or not a multiple of PRG_PAYLOAD_GRANULE
    PayloadLengthDiffers, // headerPayloadLength against filePayloadBytes
    PayloadTooLarge,      // filePayloadBytes above PRG_MAX_PAYLOAD_SIZE
    PayloadCrc,           // crcStored against crcComputed over the payload
};

// The verdict of a check and the facts behind it; fields a check did not
// come to are 0.
struct PrgCheck {
    PrgLoadResult result = PrgLoadResult::Ok;
    PrgDefect defect = PrgDefect::None;
    std::string reason;               // CannotOpen, CannotRead: the system's words
    uint64_t fileBytes = 0;           // the whole file
    uint64_t filePayloadBytes = 0;    // what follows the header
    uint32_t headerPayloadLength = 0; // what the header says follows it
    uint32_t loadAddress = 0;         // the header's
    uint32_t crcStored = 0;           // the CRC the header holds (HeaderCrc, PayloadCrc)
    uint32_t crcComputed = 0;         // the CRC of the bytes it covers

    bool ok() const { return result == PrgLoadResult::Ok; }
};

// Decodes the first 92 bytes of content into header. True when headerCrc
// matches; false also for content shorter than 92 bytes (nothing past its end
// is read). Nothing else is checked.
bool readPrgHeader(const CFrameCodec& codec, const uint8_t* content, size_t size, PrgHeader& header);

// The header's bytes for readPrgHeader: the first PRG_HEADER_SIZE bytes of
// file, from its first byte on, fewer when the file is shorter. False when the
// file is not open. The rest is never read.
bool readPrgFileStart(ImageFile& file, std::vector<uint8_t>& start);

// The full check before an update: reads the open file once, from its first
// byte, and fills image. The payload is read only once the header and the
// file's size agree on its length, straight into image.
PrgCheck loadPrgImage(const CFrameCodec& codec, ImageFile& file, PrgImage& image);
// The same for the file at path (UTF-8), opened as ImageFile opens it.
PrgCheck loadPrgImage(const CFrameCodec& codec, const std::string& path, PrgImage& image);

// The checks of loadPrgImage on content already read: Ok, IllegalFile or
// WrongLoadAddress. image is reset first; it keeps the header once that is
// sound and gets the payload only on Ok. Content handed over with std::move
// becomes the payload without a second buffer.
PrgCheck checkPrgImage(const CFrameCodec& codec, std::vector<uint8_t> content, PrgImage& image);

// One line for a person on what the check found, with its facts: "payload CRC
// 0x1234abcd in the header, 0x5678ef01 over the payload". Empty for None.
std::string prgDefectText(const PrgCheck& check);
