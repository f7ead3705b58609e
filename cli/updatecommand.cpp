// voltrim-cli update: one update engine per charger, each on a device link
// and a thread of its own, its events shown as they come (terminalview.h),
// added to the record of updates and, with --json, written as one document
// at the end. The tool adds nothing to the update itself.
#include "chidio.h"
#include "commands.h"
#include "interrupts.h"
#include "jsonoutput.h"
#include "logformat.h"
#include "prgimage.h"
#include "reporttranscript.h"
#include "terminalview.h"
#include "updateengine.h"
#include "updatefailures.h"
#include "updaterecord.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <thread>

namespace {

// How often the thread that waits for the updates looks for a signal.
constexpr auto SIGNAL_LOOK = std::chrono::milliseconds(50);

// A stop ends the process with its signal's status; otherwise a charger left
// half-written matters most, a bench without chargers least.
int worstExitCode(const std::vector<UpdateOutcome>& outcomes) {
    if (std::find(outcomes.begin(), outcomes.end(), UpdateOutcome::Stopped) != outcomes.end())
        return exitCodeOf(UpdateOutcome::Stopped);
    std::vector<int> codes;
    for (UpdateOutcome o : outcomes)
        codes.push_back(exitCodeOf(o));
    for (int code : {EXIT_FAILED, EXIT_INCOMPATIBLE, EXIT_BAD_IMAGE, EXIT_NO_CHARGER})
        if (std::find(codes.begin(), codes.end(), code) != codes.end())
            return code;
    return EXIT_OK;
}

// The outcome of a whole bench, for the document: that of its worst exit code.
UpdateOutcome worstOutcome(const std::vector<UpdateOutcome>& outcomes) {
    const int worst = worstExitCode(outcomes);
    for (UpdateOutcome o : outcomes)
        if (exitCodeOf(o) == worst)
            return o;
    return UpdateOutcome::Succeeded;
}

QString jsonTime(const QDateTime& t) {
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// One charger's update: its link, its engine, its record, and the view's
// track it feeds, from the thread that runs it.
class ChargerRun final : public UpdateListener {
public:
    ChargerRun(Context& context, TerminalView& view, size_t index, const std::string& target,
               const QString& image, ImageLoader loader, bool recording)
        : charger(context, target, recording), engine(charger.link(), std::move(loader)),
          recorder(context.language, image, QStringLiteral("voltrim-cli")), view(view), index(index),
          language(context.language) {}

    void stageStarted(UpdateStage stage) override { view.stage(index, stage); }
    void progress(int percent) override { view.percent(index, percent); }
    void logged(const LogPiece& piece) override {
        recorder.logged(piece);
        view.piece(index, QString::fromStdString(logPieceText(piece, language)));
    }
    void failed(const UpdateFailure& failure) override { view.failed(index, failure); }
    void finished(const UpdateResult& how) override {
        result = how;
        // Recorded first, on this thread: a stop at the process's end is recorded before it ends.
        recorder.finished(how);
        view.finished(index, how.succeeded());
    }

    ChargerLink charger;
    UpdateEngine engine;
    UpdateRecorder recorder;
    UpdateResult result;

private:
    TerminalView& view;
    size_t index;
    Language language;
};

// An image refused before any charger was touched: one update that ended
// where the engine's own would have, with the image's failure and no charger.
void printRefusedImage(Context& context, const QString& image, const UpdateFailure& failure) {
    const QString text =
        failure.line ? QString::fromUtf8(textUtf8(*failure.line, context.language)) : QString();
    if (!context.json()) {
        if (failure.line && !context.quiet())
            context.console.out(QString::fromStdString(failureLineText(*failure.line, context.language)));
        if (context.quiet())
            context.console.out(QString::fromStdString(markedFailure(Text::UpgradeFailed, context.language)) +
                                QLatin1Char('\n'));
        return;
    }
    const QString now = jsonTime(QDateTime::currentDateTime());
    QJsonObject update{{QStringLiteral("charger"), QJsonValue::Null},
                       {QStringLiteral("outcome"), QLatin1String(outcomeName(UpdateOutcome::BadImage))},
                       {QStringLiteral("stage"), QLatin1String(stageName(UpdateStage::LoadFile))},
                       {QStringLiteral("started"), now},
                       {QStringLiteral("ended"), now},
                       {QStringLiteral("seconds"), 0.0},
                       {QStringLiteral("log"),
                        QJsonArray{QString::fromStdString(
                            markedFailure(failure.line.value_or(Text::IllegalFile), context.language))}}};
    putFailure(update, failure, text);
    QJsonObject document = jsonDocument(context, outcomeName(UpdateOutcome::BadImage));
    document[QStringLiteral("image")] = image;
    document[QStringLiteral("updates")] = QJsonArray{update};
    document[QStringLiteral("updated")] = 0;
    document[QStringLiteral("failed")] = 1;
    printJson(context, document);
}

QJsonObject toJson(Context& context, const QString& image,
                   const std::vector<std::unique_ptr<ChargerRun>>& runs, const TerminalView& view) {
    QJsonArray updates;
    int updated = 0;
    std::vector<UpdateOutcome> outcomes;
    for (size_t i = 0; i < runs.size(); ++i) {
        const TerminalView::Track& t = view.all()[i];
        const UpdateResult& r = runs[i]->result;
        outcomes.push_back(r.outcome);
        updated += r.succeeded() ? 1 : 0;
        // The charger the update opened; with --all or --device, the one it was for.
        QString charger = QString::fromStdString(r.devicePath);
        if (charger.isEmpty() && r.outcome != UpdateOutcome::NoCharger)
            charger = QString::fromStdString(runs[i]->charger.link().deviceTable[0].path);
        if (charger.isEmpty())
            charger = t.name;
        const QString failureText = t.failure && t.failure->line
                                        ? QString::fromUtf8(textUtf8(*t.failure->line, context.language))
                                        : QString();
        QJsonObject update{{QStringLiteral("charger"), textOrNull(charger)},
                           {QStringLiteral("outcome"), QLatin1String(outcomeName(r.outcome))},
                           {QStringLiteral("stage"), QLatin1String(stageName(r.stage))},
                           {QStringLiteral("started"), jsonTime(t.started)},
                           {QStringLiteral("ended"), jsonTime(t.ended)},
                           {QStringLiteral("seconds"), double(t.started.msecsTo(t.ended)) / 1000.0},
                           {QStringLiteral("log"), QJsonArray::fromStringList(t.lines)}};
        putFailure(update, r.failure, failureText);
        updates.append(update);
    }
    QJsonObject document = jsonDocument(context, outcomeName(worstOutcome(outcomes)));
    document[QStringLiteral("image")] = image;
    document[QStringLiteral("updates")] = updates;
    document[QStringLiteral("updated")] = updated;
    document[QStringLiteral("failed")] = int(runs.size()) - updated;
    return document;
}

void writeTranscript(Context& context, const QString& path,
                     const std::vector<std::unique_ptr<ChargerRun>>& runs) {
    std::vector<TranscriptInterface> interfaces;
    for (const auto& run : runs) {
        HidLink& link = run->charger.link();
        if (run->result.outcome == UpdateOutcome::NoCharger || link.deviceTable[0].path.empty())
            continue;
        TranscriptInterface i;
        i.path = link.deviceTable[0].path;
        i.attributes = {CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID};
        i.caps = {REQUIRED_USAGE_PAGE, REQUIRED_USAGE, link.deviceTable[0].inputReportLength,
                  link.deviceTable[0].outputReportLength};
        i.reports = run->charger.recording()->reports();
        interfaces.push_back(std::move(i));
    }
    const QByteArray text = QByteArray::fromStdString(formatTranscript(interfaces));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        printError(
            context.console,
            QStringLiteral("update: cannot write the transcript %1: %2").arg(path, file.errorString()));
}

// The chargers an update is for: with --all every one discovery would take
// that no other program holds, each skipped one said on standard error;
// otherwise the one at --device, or the first the engine finds.
std::vector<std::string> targetsOf(Context& context, bool all, const QString& device) {
    std::vector<std::string> targets;
    if (all) {
        for (const HidInterfaceInfo& i : usableChargers(context)) {
            ChargerLink probe(context, i.path, false);
            CHidIO io(probe.link());
            if (!io.open(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID) && probe.link().lastOpenBusy()) {
                printError(context.console, QStringLiteral("update: %1 is in use by another program; skipped")
                                                .arg(QString::fromStdString(i.path)));
                continue;
            }
            targets.push_back(i.path);
        }
    }
    // Without --all, or when --all finds none, the engine looks for the
    // charger itself, as in the window, and says so when there is none.
    if (targets.empty())
        targets.push_back(device.toStdString());
    return targets;
}

// Runs every update on a thread of its own and waits for them all, stopping
// them at a signal. The threads are made first and then let go together, so
// that the last one made does not start later than the first by the time it
// took to make the others.
void runAll(Context& context, std::vector<std::unique_ptr<ChargerRun>>& runs, TerminalView& view) {
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false;
    size_t ended = 0;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runs.size(); ++i) {
        ChargerRun* run = runs[i].get();
        context.track(&run->engine);
        threads.emplace_back([&, run, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&go] { return go; });
            }
            view.started(i);
            run->engine.run(*run);
            run->engine.closeDevice();
            const std::lock_guard<std::mutex> lock(mutex);
            ++ended;
            changed.notify_all();
        });
    }
    std::unique_lock<std::mutex> lock(mutex);
    // A signal while the tool waited for a charger stops the updates before they begin.
    bool stopping = Interrupts::received() != 0;
    if (stopping)
        context.stopAll();
    go = true;
    changed.notify_all();
    while (ended < runs.size()) {
        changed.wait_for(lock, SIGNAL_LOOK);
        if (!stopping && Interrupts::received() != 0) {
            stopping = true;
            context.stopAll();
        }
    }
    lock.unlock();
    for (std::thread& t : threads)
        t.join();
    for (auto& run : runs)
        context.untrack(&run->engine);
}

} // namespace

int runUpdate(Context& context) {
    const CommandLine& line = context.line;
    const bool all = line.has(QStringLiteral("all"));
    const QString device = line.value(QStringLiteral("device"));
    if (all && line.has(QStringLiteral("device"))) {
        return usageErrorIn(context, QStringLiteral("update: --all and --device exclude each other"));
    }
    int wait = 0;
    if (!intOption(context, QStringLiteral("wait"), 0, 86400, wait))
        return EXIT_USAGE;
    // An image that cannot be read is said so before any charger is touched.
    if (const std::optional<UpdateFailure> refused = context.inputs.refusal(QStringLiteral("image"))) {
        printRefusedImage(context, QFileInfo(line.positional.first()).absoluteFilePath(), *refused);
        return EXIT_BAD_IMAGE;
    }
    const Interrupts interrupts;
    // The engines load the image from the file the command line opened, one
    // at a time, each from its first byte.
    InputFile& input = *context.inputs.find(QStringLiteral("image"));
    const QString image = QFileInfo(input.path()).absoluteFilePath();
    auto loadImage = [&input](const CFrameCodec& codec, PrgImage& loaded) {
        const std::lock_guard<std::mutex> turn(input.lock());
        return loadPrgImage(codec, input.file(), loaded);
    };
    const bool recording = line.has(QStringLiteral("record"));

    waitForCharger(context, wait, device);
    const std::vector<std::string> targets = targetsOf(context, all, device);
    QStringList names;
    for (const std::string& target : targets)
        names << QString::fromStdString(target);
    const TerminalView::Mode mode = context.json()                    ? TerminalView::Mode::Silent
                                    : context.quiet()                 ? TerminalView::Mode::Quiet
                                    : context.console.outIsTerminal() ? TerminalView::Mode::Terminal
                                                                      : TerminalView::Mode::Plain;
    TerminalView view(context.console, names, mode, context.language);
    std::vector<std::unique_ptr<ChargerRun>> runs;
    for (size_t i = 0; i < targets.size(); ++i)
        runs.push_back(
            std::make_unique<ChargerRun>(context, view, i, targets[i], image, loadImage, recording));
    runAll(context, runs, view);

    // What each failure compared, and where a stop left each charger.
    std::vector<UpdateOutcome> outcomes;
    for (size_t i = 0; i < runs.size(); ++i) {
        const UpdateResult& r = runs[i]->result;
        outcomes.push_back(r.outcome);
        // No charger: the log says so, and the link's failures said why on the way.
        if (!r.failure || r.failure->id == FailureId::NoCharger)
            continue;
        const std::string detail = failureDetail(*r.failure);
        if (detail.empty())
            continue;
        const QString who = runs.size() > 1 || !r.devicePath.empty()
                                ? QString::fromStdString(r.devicePath.empty() ? targets[i] : r.devicePath) +
                                      QStringLiteral(": ")
                                : QString();
        printError(context.console, QStringLiteral("update: ") + who + QString::fromStdString(detail));
    }
    view.summary();
    if (context.json())
        printJson(context, toJson(context, image, runs, view));
    if (recording)
        writeTranscript(context, line.value(QStringLiteral("record")), runs);
    return worstExitCode(outcomes);
}
