/*
 * Builds one intact firmware image for the charger described by info and three variants of it:
 * another model name, one altered payload byte, another load address. They share a single payload
 * and are complete in memory before the first is written. The writes run in order and stop at the
 * first failure, leaving the files already written in place.
 */
#include "sampleimages.h"

#include "prgimage.h"
#include "simimage.h"

#include <QDir>
#include <QFile>

namespace {

// Large enough that the write takes a few seconds on the demo's link.
constexpr int SAMPLE_PAYLOAD_BYTES = 96 * 1024;
constexpr uint32_t OTHER_LOAD_ADDRESS = 0x08000000;

bool writeFile(const QDir& dir, const QString& name, const QByteArray& content) {
    QFile file(dir.filePath(name));
    // Truncate replaces the file of an earlier run; a short write or an error's -1 fails the size
    // comparison.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

bool writeSampleImages(const QString& folder, const SimChargerInfo& info) {
    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral(".")))
        return false;
    const QByteArray payload = firmwareLikePayload(SAMPLE_PAYLOAD_BYTES);

    const QByteArray good = buildPrgFile(prgHeaderFor(info), payload);
    const QByteArray otherModel = buildPrgFile(prgHeaderFor(info, "R9 Pro"), payload);
    QByteArray damaged = good;
    // XOR with a nonzero value is sure to change the byte, here the one 49152 bytes into the
    // payload, while the header stays as built for the intact payload.
    damaged[PRG_HEADER_SIZE + payload.size() / 2] =
        char(damaged[PRG_HEADER_SIZE + payload.size() / 2] ^ 0x5A);
    PrgHeader elsewhere = prgHeaderFor(info);
    elsewhere.loadAddress = OTHER_LOAD_ADDRESS;
    const QByteArray wrongAddress = buildPrgFile(elsewhere, payload);

    const QString model = QString::fromStdString(info.model);
    return writeFile(dir, model + QStringLiteral(" firmware 1.0.20.prg"), good) &&
           writeFile(dir, QStringLiteral("R9 Pro firmware (another model).prg"), otherModel) &&
           writeFile(dir, model + QStringLiteral(" firmware (damaged payload).prg"), damaged) &&
           writeFile(dir, model + QStringLiteral(" firmware (wrong load address).prg"), wrongAddress);
}
