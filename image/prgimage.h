// The image file as the Qt programs hold it: paths as QString, contents as
// QByteArray, over the plain checks, writer and summary of this folder. The
// window's Open reads the header through here.
#pragma once

#include "imagefile.h"
#include "prgcheck.h"
#include "prgsummary.h"
#include "prgwriter.h"

#include <QByteArray>
#include <QString>

// A path as the file system takes it, for ImageFile and loadPrgImage.
std::string imagePathOf(const QString& path);

// readPrgHeader on the first bytes of content.
bool readPrgHeader(const CFrameCodec& codec, const QByteArray& content, PrgHeader& header);
// The header's bytes for readPrgHeader: the first PRG_HEADER_SIZE bytes of the
// image file at path, fewer when the file is shorter. False when path names no
// regular file or it cannot be opened for reading. The rest is never read.
bool readPrgFileStart(const QString& path, QByteArray& start);

// The firmware summary shown in the window after Open.
QString prgSummaryText(const QString& path, const PrgHeader& header);

// The header's 92 bytes as stored, headerCrc included as given.
QByteArray encodePrgHeader(const PrgHeader& header);
// A complete, valid image file of fields and payload (see prgwriter.h).
QByteArray buildPrgFile(const PrgHeader& fields, const QByteArray& payload);
