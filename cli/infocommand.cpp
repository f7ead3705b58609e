// voltrim-cli info: the charger's information record, asked as the update's
// boot and device checks ask it, and with --image the update's own
// compatibility check, all through the update engine.
#include "commands.h"
#include "deviceinfo.h"
#include "jsonoutput.h"
#include "logformat.h"
#include "prgimage.h"
#include "updateengine.h"
#include "updatefailures.h"

#include <QFileInfo>
#include <QJsonObject>

namespace {

struct InfoResult {
    ChargerQuery query;
    bool imageGiven = false;
    QString imagePath;
    // The image, refused before any charger was asked.
    std::optional<UpdateFailure> refusedImage;
    int exitCode = EXIT_OK;
};

UpdateOutcome outcomeOf(const InfoResult& r) {
    if (r.refusedImage)
        return UpdateOutcome::BadImage;
    if (r.query.failure)
        return ::outcomeOf(r.query.failure->id);
    if (r.query.incompatibility)
        return UpdateOutcome::Incompatible;
    return UpdateOutcome::Succeeded;
}

// What the image's verdict says in words: the rule's text, the window's text
// for a damaged file, or for an image at another address what it compared.
QString verdictText(const UpdateFailure& f, Language language) {
    if (f.line)
        return QString::fromUtf8(textUtf8(*f.line, language));
    return QString::fromStdString(failureDetail(f));
}

// The failure of the image: refused before the charger was asked, refused by
// its check, or by the compatibility rules.
std::optional<UpdateFailure> imageFailureOf(const InfoResult& r) {
    if (r.refusedImage)
        return r.refusedImage;
    if (r.query.failure && outcomeOf(r.query.failure->id) == UpdateOutcome::BadImage)
        return r.query.failure;
    return r.query.incompatibility;
}

InfoResult askCharger(Context& context) {
    InfoResult r;
    r.imageGiven = context.line.has(QStringLiteral("image"));
    r.imagePath = context.line.value(QStringLiteral("image"));
    // An image that cannot be read is said so before any charger is asked.
    r.refusedImage = context.inputs.refusal(QStringLiteral("image"));
    if (!r.refusedImage) {
        int wait = 0;
        intOption(context, QStringLiteral("wait"), 0, 86400, wait);
        const QString device = context.line.value(QStringLiteral("device"));
        waitForCharger(context, wait, device);
        ChargerLink charger(context, device.toStdString(), false);
        ImageLoader loader;
        if (InputFile* input = context.inputs.find(QStringLiteral("image")))
            loader = [&in = *input](const CFrameCodec& codec, PrgImage& image) {
                return loadPrgImage(codec, in.file(), image);
            };
        UpdateEngine engine(charger.link(), loader);
        r.query = engine.query(r.imageGiven);
    }
    r.exitCode = exitCodeOf(outcomeOf(r));
    // What a failed check compared, one line on standard error; an image
    // refused at its open has had its line.
    const std::optional<UpdateFailure> image = imageFailureOf(r);
    if (image && !r.refusedImage) {
        const std::string detail = failureDetail(*image);
        if (!detail.empty())
            printError(context.console, QStringLiteral("info: ") + QString::fromStdString(detail));
    }
    return r;
}

void field(QStringList& lines, const char* label, const QString& value) {
    lines << QString::fromLatin1(label).leftJustified(13) + value;
}

void printText(Context& context, const InfoResult& r) {
    QStringList lines;
    const std::optional<UpdateFailure> failure = r.refusedImage ? r.refusedImage : r.query.failure;
    if (failure && (r.refusedImage || !r.query.info)) {
        // Nothing came from the charger: the failure line is all there is.
        lines << QString::fromStdString(
            markedFailure(failure->line.value_or(Text::CommunicationError), context.language));
    } else {
        const DeviceInfo& info = *r.query.info;
        field(lines, "charger", shown(r.query.devicePath));
        field(lines, "model", shown(chargerModelText(info)));
        field(lines, "maker", shown(chargerMakerText(info)));
        field(lines, "hardware", QString::fromStdString(hardwareVersionText(info)));
        field(lines, "boot loader", QString::fromStdString(bootVersionText(info)));
        field(lines, "application", QString::fromStdString(appVersionText(info)));
        field(lines, "boot mode",
              r.query.inBootLoader
                  ? QStringLiteral("%1: in its boot loader, ready for an update").arg(info.bootMode)
                  : QStringLiteral("0: not in its boot loader; an update would stop at "
                                   "the boot check"));
        if (r.imageGiven) {
            const QString path = shown(r.imagePath);
            if (const std::optional<UpdateFailure> image = imageFailureOf(r)) {
                const QString why = verdictText(*image, context.language);
                field(lines, "image",
                      outcomeOf(image->id) == UpdateOutcome::Incompatible
                          ? path + QStringLiteral(": fails the compatibility check: ") + why
                          : path + QStringLiteral(": ") + why);
            } else {
                field(lines, "image", path + QStringLiteral(": passes the compatibility check"));
            }
        }
    }
    if (context.quiet())
        lines = QStringList{lines.last()};
    context.console.out(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

QJsonObject toJson(Context& context, const InfoResult& r) {
    QJsonObject document = jsonDocument(context, outcomeName(outcomeOf(r)));
    document[QStringLiteral("charger")] = QJsonValue::Null;
    // The failure of the whole: the charger's, or the image's when it stopped the question.
    const std::optional<UpdateFailure> failure = r.refusedImage ? r.refusedImage : r.query.failure;
    QString failureText;
    if (failure)
        failureText = failure->line ? QString::fromUtf8(textUtf8(*failure->line, context.language))
                                    : verdictText(*failure, context.language);
    if (failure && r.query.info && !r.refusedImage) {
        // A record came: the failure is the image's, said in "image".
        putFailure(document, std::nullopt, QString());
    } else {
        putFailure(document, failure, failureText);
    }
    if (r.query.info) {
        const DeviceInfo& info = *r.query.info;
        document[QStringLiteral("charger")] =
            QJsonObject{{QStringLiteral("path"), QString::fromStdString(r.query.devicePath)},
                        {QStringLiteral("model"), QString::fromStdString(chargerModelText(info))},
                        {QStringLiteral("maker"), QString::fromStdString(chargerMakerText(info))},
                        {QStringLiteral("hardware"), QString::fromStdString(hardwareVersionText(info))},
                        {QStringLiteral("boot_loader"), QString::fromStdString(bootVersionText(info))},
                        {QStringLiteral("application"), QString::fromStdString(appVersionText(info))},
                        {QStringLiteral("boot_mode"), int(info.bootMode)},
                        {QStringLiteral("in_boot_loader"), r.query.inBootLoader}};
    }
    if (r.imageGiven && (r.refusedImage || r.query.info)) {
        const std::optional<UpdateFailure> image = imageFailureOf(r);
        QJsonObject verdict{{QStringLiteral("path"), r.imagePath}, {QStringLiteral("compatible"), !image}};
        putFailure(verdict, image, image ? verdictText(*image, context.language) : QString());
        document[QStringLiteral("image")] = verdict;
    }
    return document;
}

} // namespace

int runInfo(Context& context) {
    int wait = 0;
    if (!intOption(context, QStringLiteral("wait"), 0, 86400, wait))
        return EXIT_USAGE;
    const InfoResult result = askCharger(context);
    if (context.json())
        printJson(context, toJson(context, result));
    else
        printText(context, result);
    return result.exitCode;
}
