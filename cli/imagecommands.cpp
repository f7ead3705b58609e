// The commands on image files alone: inspect (the window's summary and the
// update's full check) and pack (the image writer). Both read their files
// through the open files of InputFiles.
#include "commands.h"
#include "framecodec.h"
#include "jsonoutput.h"
#include "logformat.h"
#include "prgimage.h"
#include "updatefailures.h"

#include <QJsonObject>
#include <QSaveFile>
#include <cstring>
#include <new>
#include <optional>

namespace {

// The text output, the JSON and pack's messages all format addresses and CRCs through here, so a
// value reads the same in each.
QString hex8(uint32_t v) {
    return QString::fromStdString(hexWord(v));
}

// Returns false whatever usageErrorIn returns, so that an option reader can report and fail in one
// return statement; runPack turns that false into EXIT_USAGE.
bool usage(Context& context, const QString& message) {
    usageErrorIn(context, context.line.command + QStringLiteral(": ") + message);
    return false;
}

// What inspect found: the header once it could be read, and the failure of
// the first check that refused the image.
struct InspectResult {
    QString path;
    // Can be set together with failure: a readable header in front of a payload that the full
    // check refuses still gives a summary.
    std::optional<PrgHeader> header;
    // Empty when the file was refused at its opening; otherwise set before header is, which
    // printText relies on.
    std::optional<int64_t> filePayloadBytes;
    // Empty means that the image passed; the verdict line, the JSON outcome and the exit code all
    // follow from this field.
    std::optional<UpdateFailure> failure;
};

// The failure line's text: the window's text for it, or, for an image at
// another address, which the update refuses without a line, what it compared.
QString failureText(const UpdateFailure& f, Language language) {
    return f.line ? QString::fromUtf8(textUtf8(*f.line, language)) : QString::fromStdString(failureDetail(f));
}

// The header is read separately from the full check, and its failure stops nothing: the verdict
// comes from loadPrgImage alone. The loaded image is dropped at the end, since inspect needs just
// the result of the check.
InspectResult inspect(Context& context) {
    // The header for the summary, then the whole image through the same open
    // file, as Open and then an update read it.
    InspectResult r;
    r.path = context.line.positional.first();
    // Assigns and tests in one step. A refused file returns with its path and failure alone, so
    // the output has neither header nor size. This has to come before find, whose pointer is used
    // below without a null test.
    if ((r.failure = context.inputs.refusal(QStringLiteral("image"))))
        return r;
    InputFile& input = *context.inputs.find(QStringLiteral("image"));
    // A file shorter than the header counts as 0 payload bytes: one that is 10 bytes short gives
    // 0, not -10.
    r.filePayloadBytes = qMax<int64_t>(0, input.size() - PRG_HEADER_SIZE);
    const CFrameCodec codec(HOST_ADDRESS);
    std::vector<uint8_t> start;
    PrgHeader header;
    if (readPrgFileStart(input.file(), start) && readPrgHeader(codec, start.data(), start.size(), header))
        r.header = header;
    PrgImage image;
    const PrgCheck check = loadPrgImage(codec, input.file(), image);
    if (!check.ok())
        r.failure = imageFailure(check);
    // What the check compared, unless the failure line says it already.
    if (r.failure && r.failure->line) {
        // failureText falls back on this same detail when the failure has no line, so printing it
        // then would say it twice. It goes to standard error, which leaves a JSON document on
        // standard output whole.
        const std::string detail = failureDetail(*r.failure);
        if (!detail.empty())
            printError(context.console, QStringLiteral("inspect: ") + QString::fromStdString(detail));
    }
    return r;
}

// Builds the summary if there is a header, then adds the verdict. The verdict must stay the last
// line added, because --quiet keeps the last one.
void printText(Context& context, const InspectResult& r) {
    QStringList lines;
    if (r.header) {
        const PrgHeader& h = *r.header;
        // The window's summary, each field from the file made safe for a terminal.
        lines << shown(r.path) << QString() << shown(prgModelText(h)) << shown(prgMakerText(h))
              << QStringLiteral("Hardware :") +
                     QString::fromStdString(versionText(h.hwMajor, h.hwMinor, h.hwBuild))
              << QStringLiteral("Software :") +
                     QString::fromStdString(versionText(h.swMajor, h.swMinor, h.swBuild))
              << QString();
        lines << QStringLiteral("load address   %1").arg(hex8(h.loadAddress));
        // The two lengths come from different places and may differ: a file cut short can show
        // 1600 bytes in the header and 1000 in the file. The dereference holds because inspect
        // sets filePayloadBytes before it can set a header.
        lines << QStringLiteral("payload        %1 bytes in the header, %2 in the file, CRC %3")
                     .arg(h.payloadLength)
                     .arg(*r.filePayloadBytes)
                     .arg(hex8(h.payloadCrc));
        lines << QStringLiteral("header CRC     %1").arg(hex8(h.headerCrc));
    }
    if (r.failure)
        lines << QString::fromUtf8(LOG_FAILURE_MARK) + shown(failureText(*r.failure, context.language));
    else
        lines << QString::fromUtf8(LOG_SUCCESS_MARK) +
                     QStringLiteral("full check passed: an update can write this image");
    // One of the two branches above has added a line, so last() has something to return even when
    // no header was read.
    if (context.quiet())
        lines = QStringList{lines.last()};
    context.console.out(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

QJsonObject toJson(Context& context, const InspectResult& r) {
    // Every failure here is "bad_image", a file refused at its opening included, in step with the
    // exit code runInspect returns.
    QJsonObject document = jsonDocument(context, r.failure ? "bad_image" : "succeeded");
    document[QStringLiteral("path")] = r.path;
    // Null first, replaced below when a header was read, so the key is in the document either way.
    document[QStringLiteral("header")] = QJsonValue::Null;
    document[QStringLiteral("file_payload_bytes")] =
        r.filePayloadBytes ? QJsonValue(double(*r.filePayloadBytes)) : QJsonValue(QJsonValue::Null);
    document[QStringLiteral("passes")] = !r.failure;
    putFailure(document, r.failure, r.failure ? failureText(*r.failure, context.language) : QString());
    if (r.header) {
        const PrgHeader& h = *r.header;
        // The texts go in as the header gives them, without shown(), which is meant for a
        // terminal.
        document[QStringLiteral("header")] =
            QJsonObject{{QStringLiteral("model"), QString::fromStdString(prgModelText(h))},
                        {QStringLiteral("maker"), QString::fromStdString(prgMakerText(h))},
                        {QStringLiteral("hardware"),
                         QString::fromStdString(versionText(h.hwMajor, h.hwMinor, h.hwBuild))},
                        {QStringLiteral("software"),
                         QString::fromStdString(versionText(h.swMajor, h.swMinor, h.swBuild))},
                        {QStringLiteral("load_address"), hex8(h.loadAddress)},
                        {QStringLiteral("payload_length"), double(h.payloadLength)},
                        {QStringLiteral("payload_crc"), hex8(h.payloadCrc)},
                        {QStringLiteral("header_crc"), hex8(h.headerCrc)}};
    }
    return document;
}

// "X.Y.Z" with X and Y bytes and Z a 16-bit number.
bool versionOption(Context& context, const QString& name, uint8_t& major, uint8_t& minor, uint16_t& build) {
    // An empty part is kept by the split and then refused as a number: "1..3" gives three parts,
    // the middle one failing toUInt, while "1.2" fails on the count.
    const QStringList parts = context.line.value(name).split(QLatin1Char('.'));
    bool ok[3] = {false, false, false};
    unsigned values[3] = {0, 0, 0};
    // The parts are indexed only when there are exactly three; otherwise ok stays false.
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
    // Reached after all the range checks, so the casts lose nothing and a refused option leaves
    // the three outputs untouched. "1.2.300" gives 1, 2 and 300; "1.256.0" is refused for its 256.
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
    // Base 0 takes the base from the prefix: "0x10" is 16, "16" is 16, and "010", by the C rule,
    // is 8. Reading 64 bits lets the range test below see an excess: 4294967295 passes, 4294967296
    // is refused.
    const qulonglong v = context.line.value(name).toULongLong(&ok, 0);
    if (!ok || v > 0xFFFFFFFFull)
        return usage(
            context,
            QStringLiteral("--%1 takes a 32-bit number, not '%2'").arg(name, context.line.value(name)));
    value = uint32_t(v);
    return true;
}

bool textOption(Context& context, const QString& name, uint8_t* field, int size) {
    // The length counts in UTF-8 bytes, not characters: an "é" takes two. The message gives the
    // same byte count.
    const QByteArray text = context.line.value(name).toUtf8();
    if (!setPrgText(field, size_t(size), text.toStdString()))
        return usage(
            context,
            QStringLiteral("--%1 takes 1 to %2 bytes of text, not %3").arg(name).arg(size).arg(text.size()));
    return true;
}

} // namespace

// Both output forms are made from one inspection, so they cannot disagree with each other or with
// the exit code.
int runInspect(Context& context) {
    const InspectResult result = inspect(context);
    if (context.json())
        printJson(context, toJson(context, result));
    else
        printText(context, result);
    return result.failure ? EXIT_BAD_IMAGE : EXIT_OK;
}

// The options are checked before the payload is read, and the output is opened last, so a failure
// on the way leaves an existing output file alone. The payload must have its final bytes before
// buildPrgHeader sees it.
int runPack(Context& context) {
    // The options without a fallback; load-address and the two reserved words may be left out. The
    // first one missing is reported and ends the command.
    const char* const required[] = {"payload", "model", "maker", "hw", "sw", "output"};
    for (const char* name : required) {
        if (!context.line.has(QLatin1String(name))) {
            usage(context, QStringLiteral("--%1 is missing").arg(QLatin1String(name)));
            return EXIT_USAGE;
        }
    }

    PrgHeader header;
    // The chain stops at the first reader that returns false, and that reader has already printed
    // its message, so one run reports one bad option. The sizeof of each text field is the limit
    // its text is held to.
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
    const int64_t size = input.size();
    if (size == 0) {
        printError(context.console, QStringLiteral("pack: the payload %1 is empty").arg(payloadPath));
        return EXIT_FAILED;
    }
    std::vector<uint8_t> payload;
    try {
        // The whole payload is held in memory, so a size the system cannot provide ends in a
        // message instead of an uncaught exception.
        payload.resize(size_t(size));
    } catch (const std::bad_alloc&) {
        printError(context.console, QStringLiteral("pack: not enough memory for the payload %1 (%2 bytes)")
                                        .arg(payloadPath)
                                        .arg(size));
        return EXIT_FAILED;
    }
    // The size it had when it was opened, and not a byte more should it have
    // grown since; one that shrank is refused.
    const int64_t got = input.file().read(reinterpret_cast<char*>(payload.data()), size);
    // A read error, which returns -1, fails this test just as a short read does.
    if (got != size) {
        printError(context.console,
                   QStringLiteral("pack: cannot read the payload %1: it ended after %2 of its %3 bytes")
                       .arg(payloadPath)
                       .arg(got)
                       .arg(size));
        return EXIT_USAGE;
    }
    // Pads in place, while size keeps the length read from the file; comparing the two tells
    // whether anything was added. With a granule of 16, 1000 bytes become 1008.
    padPayload(payload);
    if (int64_t(payload.size()) != size)
        printError(context.console,
                   QStringLiteral(
                       "pack: the payload is %1 bytes, not a multiple of %2: padded with 0xFF to %3 bytes")
                       .arg(size)
                       .arg(PRG_PAYLOAD_GRANULE)
                       .arg(payload.size()));
    // A notice, not a refusal: the image is still written and the exit code stays EXIT_OK.
    if (header.loadAddress != APP_LOAD_ADDRESS)
        printError(context.console,
                   QStringLiteral("pack: load address %1: an update refuses images that are not at %2")
                       .arg(hex8(header.loadAddress), hex8(APP_LOAD_ADDRESS)));

    // The payload goes out after the header as it is: no second copy of it.
    const auto fileHeader = buildPrgHeader(header, payload.data(), payload.size());
    const QString output = context.line.value(QStringLiteral("output"));
    // QSaveFile writes to a temporary file and puts it in the output's place at commit(); without
    // a commit, a file already there keeps its contents.
    QSaveFile out(output);
    // A partial write counts as a failure, not just an error return.
    const auto writes = [&out](const uint8_t* data, size_t length) {
        return out.write(reinterpret_cast<const char*>(data), qint64(length)) == qint64(length);
    };
    // The order is the file's layout, header then payload, with commit last: any failed step skips
    // the rest, so a half-written image never replaces the output.
    if (!out.open(QIODevice::WriteOnly) || !writes(fileHeader.data(), fileHeader.size()) ||
        !writes(payload.data(), payload.size()) || !out.commit()) {
        printError(context.console,
                   QStringLiteral("pack: cannot write %1: %2").arg(output, out.errorString()));
        return EXIT_FAILED;
    }
    // Both sizes include the padding, so a payload padded from 1000 bytes is reported as 1008.
    context.console.out(QStringLiteral("wrote %1: %2 bytes, payload %3 bytes at %4\n")
                            .arg(output)
                            .arg(qint64(fileHeader.size() + payload.size()))
                            .arg(payload.size())
                            .arg(hex8(header.loadAddress)));
    return EXIT_OK;
}
