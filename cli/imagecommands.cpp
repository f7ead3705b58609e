// The commands on image files alone: inspect (the window's summary and the
// update's full check) and pack (the image writer). Both read their files
// through the open files of InputFiles.
#include "commands.h"
#include "framecodec.h"
#include "prgimage.h"
#include "texttable.h"
#include "updatelog.h"

#include <QJsonObject>
#include <QSaveFile>
#include <cstring>
#include <new>
#include <optional>

namespace {

constexpr char PAYLOAD_PAD_BYTE = '\xFF';

QString hex8(uint32_t v) {
    return QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0'));
}

bool usage(Context& context, const QString& message) {
    printError(context.console, context.line.command + QStringLiteral(": ") + message);
    return false;
}

// "X.Y.Z" with X and Y bytes and Z a 16-bit number.
bool versionOption(Context& context, const QString& name, uint8_t& major, uint8_t& minor, uint16_t& build) {
    const QStringList parts = context.line.value(name).split(QLatin1Char('.'));
    bool ok[3] = {false, false, false};
    unsigned values[3] = {0, 0, 0};
    if (parts.size() == 3) {
        for (int i = 0; i < 3; ++i)
            values[i] = parts[i].toUInt(&ok[i], 10);
    }
    if (parts.size() != 3 || !ok[0] || !ok[1] || !ok[2] || values[0] > 255 || values[1] > 255 ||
        values[2] > 65535)
        return usage(context,
                     QStringLiteral("--%1 takes X.Y.Z with X and Y from 0 to 255 and Z from 0 to 65535, "
                                    "not '%2'")
                         .arg(name, context.line.value(name)));
    major = uint8_t(values[0]);
    minor = uint8_t(values[1]);
    build = uint16_t(values[2]);
    return true;
}

// A 32-bit number, decimal or with 0x in hex; absent: fallback.
bool wordOption(Context& context, const QString& name, uint32_t fallback, uint32_t& value) {
    if (!context.line.has(name)) {
        value = fallback;
        return true;
    }
    bool ok = false;
    const qulonglong v = context.line.value(name).toULongLong(&ok, 0);
    if (!ok || v > 0xFFFFFFFFull)
        return usage(
            context,
            QStringLiteral("--%1 takes a 32-bit number, not '%2'").arg(name, context.line.value(name)));
    value = uint32_t(v);
    return true;
}

bool textOption(Context& context, const QString& name, uint8_t* field, int size) {
    const QByteArray text = context.line.value(name).toUtf8();
    if (text.isEmpty() || text.size() > size)
        return usage(
            context,
            QStringLiteral("--%1 takes 1 to %2 bytes of text, not %3").arg(name).arg(size).arg(text.size()));
    std::memset(field, 0, size_t(size));
    std::memcpy(field, text.constData(), size_t(text.size()));
    return true;
}

// What inspect found, as text as it goes, or as one JSON document at the end.
class InspectReport {
public:
    InspectReport(Context& context, const QString& path)
        : context(context),
          json(jsonOutput(context)), document{{QStringLiteral("path"), path},
                                              {QStringLiteral("header"), QJsonValue::Null},
                                              {QStringLiteral("file_payload_bytes"), QJsonValue::Null},
                                              {QStringLiteral("passes"), false},
                                              {QStringLiteral("failure"), QJsonValue::Null}} {}

    void header(const QString& path, const PrgHeader& header, qint64 filePayloadBytes) {
        if (!json) {
            context.console.out(prgSummaryText(path, header) + QStringLiteral("\n\n"));
            context.console.out(QStringLiteral("load address   %1\n").arg(hex8(header.loadAddress)));
            context.console.out(
                QStringLiteral("payload        %1 bytes in the header, %2 in the file, CRC %3\n")
                    .arg(header.payloadLength)
                    .arg(filePayloadBytes)
                    .arg(hex8(header.payloadCrc)));
            context.console.out(QStringLiteral("header CRC     %1\n").arg(hex8(header.headerCrc)));
            return;
        }
        document[QStringLiteral("header")] = QJsonObject{
            {QStringLiteral("model"), summaryField(header.model, sizeof header.model)},
            {QStringLiteral("maker"), summaryField(header.manufacturer, sizeof header.manufacturer)},
            {QStringLiteral("hardware"), versionText(header.hwMajor, header.hwMinor, header.hwBuild)},
            {QStringLiteral("software"), versionText(header.swMajor, header.swMinor, header.swBuild)},
            {QStringLiteral("load_address"), hex8(header.loadAddress)},
            {QStringLiteral("payload_length"), double(header.payloadLength)},
            {QStringLiteral("payload_crc"), hex8(header.payloadCrc)},
            {QStringLiteral("header_crc"), hex8(header.headerCrc)}};
    }

    void fileRead(qint64 filePayloadBytes) {
        document[QStringLiteral("file_payload_bytes")] = double(filePayloadBytes);
    }

    // The failure line's text, without its mark.
    int failed(const QString& failure) {
        if (json) {
            document[QStringLiteral("failure")] = failure;
            printJson(context, document);
        } else {
            context.console.out(QString::fromUtf8(LOG_FAILURE_MARK) + failure + QLatin1Char('\n'));
        }
        return EXIT_BAD_IMAGE;
    }
    int failed(Text text) { return failed(textTable.getText(text)); }

    int passed() {
        if (json) {
            document[QStringLiteral("passes")] = true;
            printJson(context, document);
        } else {
            context.console.out(QString::fromUtf8(LOG_SUCCESS_MARK) +
                                QStringLiteral("full check passed: an update can write this image\n"));
        }
        return EXIT_OK;
    }

private:
    // A text field as the summary shows it: up to its NUL, its last byte always cut off.
    static QString summaryField(const uint8_t* field, size_t size) {
        const void* nul = std::memchr(field, 0, size - 1);
        const size_t length = nul ? size_t(static_cast<const uint8_t*>(nul) - field) : size - 1;
        return QString::fromUtf8(reinterpret_cast<const char*>(field), int(length));
    }

    Context& context;
    bool json;
    QJsonObject document;
};

} // namespace

int runInspect(Context& context) {
    // The header for the summary, then the whole image through the same open
    // file, as Open and then an update read it.
    const QString path = context.line.positional.first();
    InspectReport report(context, path);
    if (const std::optional<Text> refused = context.inputs.refusal(QStringLiteral("image")))
        return report.failed(*refused);
    InputFile& input = *context.inputs.find(QStringLiteral("image"));
    QByteArray start;
    if (!readPrgFileStart(input.file(), start))
        return report.failed(Text::FileReadFailure);
    const qint64 filePayloadBytes = qMax<qint64>(0, input.size() - PRG_HEADER_SIZE);
    report.fileRead(filePayloadBytes);

    const CFrameCodec codec(HOST_ADDRESS);
    PrgHeader header;
    if (!readPrgHeader(codec, start, header))
        return report.failed(Text::IllegalFile);
    report.header(path, header, filePayloadBytes);

    PrgImage image;
    switch (loadPrgImage(codec, input.file(), image)) {
    case PrgLoadResult::Ok:
        return report.passed();
    case PrgLoadResult::OpenFailed:
        return report.failed(Text::FileOpeningFailure);
    case PrgLoadResult::ReadFailed:
        return report.failed(Text::FileReadFailure);
    case PrgLoadResult::IllegalFile:
        return report.failed(Text::IllegalFile);
    case PrgLoadResult::WrongLoadAddress:
        // The update stops here without a line of its own; say why.
        return report.failed(QStringLiteral("load address %1: the charger takes images at %2 only")
                                 .arg(hex8(header.loadAddress), hex8(APP_LOAD_ADDRESS)));
    }
    return EXIT_BAD_IMAGE;
}

int runPack(Context& context) {
    const char* const required[] = {"payload", "model", "maker", "hw", "sw", "output"};
    for (const char* name : required) {
        if (!context.line.has(QLatin1String(name))) {
            usage(context, QStringLiteral("--%1 is missing").arg(QLatin1String(name)));
            return EXIT_USAGE;
        }
    }

    PrgHeader header;
    if (!textOption(context, QStringLiteral("model"), header.model, sizeof header.model) ||
        !textOption(context, QStringLiteral("maker"), header.manufacturer, sizeof header.manufacturer) ||
        !versionOption(context, QStringLiteral("hw"), header.hwMajor, header.hwMinor, header.hwBuild) ||
        !versionOption(context, QStringLiteral("sw"), header.swMajor, header.swMinor, header.swBuild) ||
        !wordOption(context, QStringLiteral("load-address"), APP_LOAD_ADDRESS, header.loadAddress) ||
        !wordOption(context, QStringLiteral("reserved0"), 0, header.reserved0) ||
        !wordOption(context, QStringLiteral("reserved16"), 0, header.reserved16))
        return EXIT_USAGE;

    // Its size was checked against the largest payload when it was opened, a
    // multiple of 16: padded, it is no larger.
    InputFile& input = *context.inputs.find(QStringLiteral("payload"));
    const QString payloadPath = input.path();
    const qint64 size = input.size();
    if (size == 0) {
        printError(context.console, QStringLiteral("pack: the payload %1 is empty").arg(payloadPath));
        return EXIT_FAILED;
    }
    const qint64 padded = (size + PRG_PAYLOAD_GRANULE - 1) / PRG_PAYLOAD_GRANULE * PRG_PAYLOAD_GRANULE;
    QByteArray payload;
    try {
        payload = QByteArray(int(padded), Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        printError(context.console, QStringLiteral("pack: not enough memory for the payload %1 (%2 bytes)")
                                        .arg(payloadPath)
                                        .arg(size));
        return EXIT_FAILED;
    }
    // The size it had when it was opened, and not a byte more should it have
    // grown since; one that shrank is refused.
    const qint64 got = input.file().read(payload.data(), size);
    if (got != size) {
        printError(context.console,
                   QStringLiteral("pack: cannot read the payload %1: it ended after %2 of its %3 bytes")
                       .arg(payloadPath)
                       .arg(got)
                       .arg(size));
        return EXIT_USAGE;
    }
    std::memset(payload.data() + size, PAYLOAD_PAD_BYTE, size_t(padded - size));
    if (padded != size)
        printError(context.console,
                   QStringLiteral("pack: the payload is %1 bytes, not a multiple of %2: padded "
                                  "with 0xFF to %3 bytes")
                       .arg(size)
                       .arg(PRG_PAYLOAD_GRANULE)
                       .arg(padded));
    if (header.loadAddress != APP_LOAD_ADDRESS)
        printError(context.console,
                   QStringLiteral("pack: load address %1: an update refuses images that are not "
                                  "at %2")
                       .arg(hex8(header.loadAddress), hex8(APP_LOAD_ADDRESS)));

    // The payload goes out after the header as it is: no second copy of it.
    const QByteArray fileHeader = buildPrgHeader(header, payload);
    const QString output = context.line.value(QStringLiteral("output"));
    QSaveFile out(output);
    if (!out.open(QIODevice::WriteOnly) || out.write(fileHeader) != fileHeader.size() ||
        out.write(payload) != payload.size() || !out.commit()) {
        printError(context.console,
                   QStringLiteral("pack: cannot write %1: %2").arg(output, out.errorString()));
        return EXIT_FAILED;
    }
    context.console.out(QStringLiteral("wrote %1: %2 bytes, payload %3 bytes at %4\n")
                            .arg(output)
                            .arg(qint64(fileHeader.size()) + payload.size())
                            .arg(payload.size())
                            .arg(hex8(header.loadAddress)));
    return EXIT_OK;
}
