// The firmware image file as the program reads and writes it: the header check
// at Open with its summary, the full check before an update, and the image
// writer. The byte layout is prgheader.h's.
#pragma once

#include "prgheader.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class CFrameCodec;
class ImageFile;

// The largest payload an image may have: what one QByteArray can hold, rounded
// down to 64 KiB. No charger's flash comes near it; a header that claims more
// is refused before anything is allocated for it.
constexpr uint32_t PRG_MAX_PAYLOAD_SIZE = 0x7FFF0000;

// What a successful full check leaves for the update.
struct PrgImage {
    PrgHeader header;
    QByteArray payload;
};

enum class PrgLoadResult { Ok, OpenFailed, ReadFailed, IllegalFile, WrongLoadAddress };

// Decodes the first 92 bytes of content into header. True when headerCrc
// matches; false also for content shorter than 92 bytes (nothing past its end
// is read). Nothing else is checked.
bool readPrgHeader(const CFrameCodec& codec, const QByteArray& content, PrgHeader& header);

// The header's bytes for readPrgHeader: the first PRG_HEADER_SIZE bytes of the
// image file at path, fewer when the file is shorter. False when path names no
// regular file or it cannot be opened for reading. The rest is never read.
bool readPrgFileStart(const QString& path, QByteArray& start);
// The same from a file already open, from its first byte on.
bool readPrgFileStart(ImageFile& file, QByteArray& start);

// "major.minor.build", as the summary and the charger's version line show versions.
QString versionText(unsigned major, unsigned minor, unsigned build);

// The firmware summary shown in the window after Open.
QString prgSummaryText(const QString& path, const PrgHeader& header);

// The full check before an update: reads the file once and fills image. Only
// a regular file is read; the payload is read only once the header and the
// file's size agree on its length, straight into image.
PrgLoadResult loadPrgImage(const CFrameCodec& codec, const QString& path, PrgImage& image);
// The same from a file already open, from its first byte on.
PrgLoadResult loadPrgImage(const CFrameCodec& codec, ImageFile& file, PrgImage& image);

// The checks of loadPrgImage on content already read: Ok, IllegalFile or
// WrongLoadAddress. image is reset first; it keeps the header once that is
// sound and gets the payload only on Ok. Content handed over with std::move
// becomes the payload without a copy.
PrgLoadResult checkPrgImage(const CFrameCodec& codec, QByteArray content, PrgImage& image);

// Encodes header into its 92-byte file form, as stored (headerCrc included as given).
QByteArray encodePrgHeader(const PrgHeader& header);

// Builds a complete, valid image file from fields and payload: payloadLength,
// payloadCrc and headerCrc are computed here, whatever fields holds.
QByteArray buildPrgFile(const PrgHeader& fields, const QByteArray& payload);
// The 92-byte header of that file alone, for a writer that puts the payload
// after it without a copy of its own.
QByteArray buildPrgHeader(const PrgHeader& fields, const QByteArray& payload);
