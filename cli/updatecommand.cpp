// voltrim-cli update: the window's worker, one per charger, each on a device
// link of its own, with its log shown as it comes and added to the record of
// updates. The tool adds nothing to the update itself.
#include "commands.h"
#include "downloadthread.h"
#include "hidlink.h"
#include "reporttranscript.h"
#include "texttable.h"
#include "updatelog.h"
#include "updaterecord.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <mutex>
#include <optional>

namespace {

constexpr int BAR_WIDTH = 24;

// What the screen shows of one charger's update. The log is shown as it
// comes; what the bar and the summary say comes from the worker's events.
struct Track {
    QString name;                // its device path; empty for the first charger found
    QString open;                // the log line still being written (progress marks continue it)
    QString label;               // what the bar says: the stage under way, then how it ended
    std::optional<Text> failure; // the text of the last failure line
    QStringList lines;           // every whole log line, in order
    QDateTime started;
    QDateTime ended;
    int percent = 0;
    bool done = false;
};

// Terminal cells a text takes: wide East Asian characters take two.
int cellsOf(const QString& text) {
    int cells = 0;
    for (const QChar c : text)
        cells += (c.unicode() >= 0x1100 &&
                  (c.unicode() <= 0x115F || (c.unicode() >= 0x2E80 && c.unicode() <= 0xA4CF) ||
                   (c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3) ||
                   (c.unicode() >= 0xF900 && c.unicode() <= 0xFAFF) ||
                   (c.unicode() >= 0xFF00 && c.unicode() <= 0xFF60)))
                     ? 2
                     : 1;
    return cells;
}

QString fitCells(const QString& text, int cells) {
    QString fitted;
    int used = 0;
    for (const QChar c : text) {
        const int w = cellsOf(QString(c));
        if (used + w > cells)
            break;
        fitted += c;
        used += w;
    }
    return fitted;
}

// The log of each charger as it comes: plain lines when standard output is
// not a terminal, progress bars when it is, nothing when it is for a script
// (quiet), which reads the tracks at the end.
class UpdateView {
public:
    UpdateView(Console& console, std::vector<Track> tracks, bool quiet)
        : console(console), tracks(std::move(tracks)), terminal(console.outIsTerminal() && !quiet),
          quiet(quiet) {
        for (const Track& t : this->tracks)
            nameWidth = std::max(nameWidth, cellsOf(t.name));
        if (terminal && several())
            drawAll(false);
    }

    const std::vector<Track>& all() const { return tracks; }

    void started(size_t i) { tracks[i].started = QDateTime::currentDateTime(); }

    void stage(size_t i, UpdateStage stage) {
        if (const std::optional<Text> text = stageText(stage))
            tracks[i].label = textTable.getText(*text);
        if (terminal)
            redraw();
    }

    void failed(size_t i, Text text) { tracks[i].failure = text; }

    void piece(size_t i, const QString& text) {
        Track& t = tracks[i];
        if (!terminal && !several() && !quiet)
            console.out(text); // a single update's log, exactly as the window gets it
        for (const QChar c : text) {
            if (c != QLatin1Char('\n')) {
                t.open += c;
                continue;
            }
            lineDone(i, t.open);
            t.open.clear();
        }
        if (terminal)
            redraw();
    }

    void percent(size_t i, int value) {
        tracks[i].percent = std::min(value, 100);
        if (terminal)
            redraw();
    }

    void finished(size_t i, bool ok) {
        Track& t = tracks[i];
        t.ended = QDateTime::currentDateTime();
        if (ok)
            t.label = successPiece(Text::UpgradeSuccessful);
        else if (t.failure)
            t.label = markedFailure(*t.failure);
        if (!t.open.isEmpty()) {
            // The success piece has no line end of its own.
            if (!terminal && !several() && !quiet)
                console.out(QStringLiteral("\n"));
            lineDone(i, t.open);
            t.open.clear();
        }
        t.done = true;
        if (terminal) {
            redraw();
            if (!several())
                console.out(QStringLiteral("\n"));
        }
        if (!ok && !several() && !quiet)
            console.out(failureLineText(Text::UpgradeFailed));
    }

    void summary(const std::vector<bool>& results) {
        if (!several() || quiet)
            return;
        const int updated = int(std::count(results.begin(), results.end(), true));
        console.out(QStringLiteral("%1 chargers: %2 updated, %3 failed\n")
                        .arg(tracks.size())
                        .arg(updated)
                        .arg(int(tracks.size()) - updated));
        for (size_t i = 0; i < tracks.size(); ++i) {
            QString line =
                QStringLiteral("  ") + tracks[i].name.leftJustified(nameWidth) + QStringLiteral("  ");
            if (results[i]) {
                line += successPiece(Text::UpgradeSuccessful);
            } else {
                line += markedFailure(Text::UpgradeFailed);
                if (tracks[i].failure)
                    line += QStringLiteral(": ") + textTable.getText(*tracks[i].failure);
            }
            console.out(line + QLatin1Char('\n'));
        }
    }

private:
    bool several() const { return tracks.size() > 1; }

    void lineDone(size_t i, const QString& line) {
        Track& t = tracks[i];
        t.lines << line;
        if (quiet)
            return;
        if (terminal) {
            if (!several()) {
                clearBar();
                console.out(line + QLatin1Char('\n'));
            }
        } else if (several()) {
            console.out(QStringLiteral("[") + t.name + QStringLiteral("] ") + line + QLatin1Char('\n'));
        }
    }

    QString barLine(const Track& t) const {
        const int filled = t.percent * BAR_WIDTH / 100;
        QString line;
        if (several())
            line = t.name.leftJustified(nameWidth) + QStringLiteral("  ");
        line += QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                QString(BAR_WIDTH - filled, QLatin1Char('-')) + QStringLiteral("] ") +
                QStringLiteral("%1%").arg(t.percent, 3) + QStringLiteral("  ") + t.label;
        return fitCells(line, console.columns() - 1);
    }

    void clearBar() {
        if (barShown)
            console.out(QStringLiteral("\r\x1b[K"));
        barShown = false;
    }

    void drawAll(bool overwrite) {
        QString text;
        if (overwrite)
            text += QStringLiteral("\x1b[%1A").arg(tracks.size());
        for (const Track& t : tracks)
            text += QStringLiteral("\r\x1b[K") + barLine(t) + QLatin1Char('\n');
        console.out(text);
    }

    void redraw() {
        if (several()) {
            drawAll(true);
            return;
        }
        console.out(QStringLiteral("\r\x1b[K") + barLine(tracks[0]));
        barShown = true;
    }

    Console& console;
    std::vector<Track> tracks;
    bool terminal;
    bool quiet;
    bool barShown = false;
    int nameWidth = 0;
};

// One charger's update: its link, its worker and the record of it.
struct Run {
    std::unique_ptr<ChargerLink> charger;
    std::unique_ptr<DownloadThread> worker;
};

int exitCodeOf(UpdateOutcome outcome) {
    switch (outcome) {
    case UpdateOutcome::Succeeded:
        return EXIT_OK;
    case UpdateOutcome::NoCharger:
        return EXIT_NO_CHARGER;
    case UpdateOutcome::BadImage:
        return EXIT_BAD_IMAGE;
    case UpdateOutcome::Incompatible:
        return EXIT_INCOMPATIBLE;
    case UpdateOutcome::Failed:
        break;
    }
    return EXIT_FAILED;
}

// A charger left half-written matters most, a bench without chargers least.
int worstExitCode(const std::vector<int>& codes) {
    for (int code : {EXIT_FAILED, EXIT_INCOMPATIBLE, EXIT_BAD_IMAGE, EXIT_NO_CHARGER})
        if (std::find(codes.begin(), codes.end(), code) != codes.end())
            return code;
    return EXIT_OK;
}

// How an update ended, in words that do not change with the language.
const char* outcomeName(UpdateOutcome outcome) {
    switch (outcome) {
    case UpdateOutcome::Succeeded:
        return "succeeded";
    case UpdateOutcome::NoCharger:
        return "no_charger";
    case UpdateOutcome::BadImage:
        return "bad_image";
    case UpdateOutcome::Incompatible:
        return "incompatible";
    case UpdateOutcome::Failed:
        break;
    }
    return "failed";
}

QString jsonTime(const QDateTime& t) {
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

void printUpdateJson(Context& context, const QString& image, const std::vector<Run>& runs,
                     const std::vector<Track>& tracks) {
    QJsonArray updates;
    int updated = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const Track& t = tracks[i];
        const UpdateOutcome outcome = runs[i].worker->outcome();
        updated += outcome == UpdateOutcome::Succeeded ? 1 : 0;
        // The charger the update opened; with --all or --device, the one it was for.
        QString charger = QString::fromStdString(runs[i].charger->link().deviceTable[0].path);
        if (charger.isEmpty())
            charger = t.name;
        updates.append(QJsonObject{
            {QStringLiteral("charger"), textOrNull(charger)},
            {QStringLiteral("outcome"), QLatin1String(outcomeName(outcome))},
            {QStringLiteral("failure"), textOrNull(t.failure ? textTable.getText(*t.failure) : QString())},
            {QStringLiteral("started"), jsonTime(t.started)},
            {QStringLiteral("ended"), jsonTime(t.ended)},
            {QStringLiteral("seconds"), double(t.started.msecsTo(t.ended)) / 1000.0},
            {QStringLiteral("log"), QJsonArray::fromStringList(t.lines)}});
    }
    printJson(context, QJsonObject{{QStringLiteral("image"), image},
                                   {QStringLiteral("updates"), updates},
                                   {QStringLiteral("updated"), updated},
                                   {QStringLiteral("failed"), int(runs.size()) - updated}});
}

// An image refused before any charger was touched: one update that ended
// where the worker's own would have, with the image's failure and no charger.
void printRefusedImageJson(Context& context, const QString& image, Text failure) {
    const QString now = jsonTime(QDateTime::currentDateTime());
    const QJsonObject update{{QStringLiteral("charger"), QJsonValue::Null},
                             {QStringLiteral("outcome"), QLatin1String(outcomeName(UpdateOutcome::BadImage))},
                             {QStringLiteral("failure"), textTable.getText(failure)},
                             {QStringLiteral("started"), now},
                             {QStringLiteral("ended"), now},
                             {QStringLiteral("seconds"), 0.0},
                             {QStringLiteral("log"), QJsonArray{markedFailure(failure)}}};
    printJson(context, QJsonObject{{QStringLiteral("image"), image},
                                   {QStringLiteral("updates"), QJsonArray{update}},
                                   {QStringLiteral("updated"), 0},
                                   {QStringLiteral("failed"), 1}});
}

void writeTranscript(Context& context, const QString& path, std::vector<Run>& runs) {
    std::vector<TranscriptInterface> interfaces;
    for (Run& run : runs) {
        const HidLink& link = run.charger->link();
        if (run.worker->outcome() == UpdateOutcome::NoCharger || link.deviceTable[0].path.empty())
            continue;
        TranscriptInterface i;
        i.path = link.deviceTable[0].path;
        i.attributes = {CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID};
        i.caps = {REQUIRED_USAGE_PAGE, REQUIRED_USAGE, link.deviceTable[0].inputReportLength,
                  link.deviceTable[0].outputReportLength};
        i.reports = run.charger->recording()->reports();
        interfaces.push_back(std::move(i));
    }
    const QByteArray text = QByteArray::fromStdString(formatTranscript(interfaces));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        printError(
            context.console,
            QStringLiteral("update: cannot write the transcript %1: %2").arg(path, file.errorString()));
}

} // namespace

int runUpdate(Context& context) {
    const CommandLine& line = context.line;
    const bool all = line.has(QStringLiteral("all"));
    const QString device = line.value(QStringLiteral("device"));
    if (all && line.has(QStringLiteral("device"))) {
        printError(context.console, QStringLiteral("update: --all and --device exclude each other"));
        return EXIT_USAGE;
    }
    int wait = 0;
    if (!intOption(context, QStringLiteral("wait"), 0, 86400, wait))
        return EXIT_USAGE;
    // An image that cannot be read is said so before any charger is touched.
    if (const std::optional<Text> refused = context.inputs.refusal(QStringLiteral("image"))) {
        if (jsonOutput(context))
            printRefusedImageJson(context, QFileInfo(line.positional.first()).absoluteFilePath(), *refused);
        else
            context.console.out(failureLineText(*refused));
        return EXIT_BAD_IMAGE;
    }
    // The workers load the image from the file the command line opened, one
    // at a time, each from its first byte.
    InputFile& input = *context.inputs.find(QStringLiteral("image"));
    const QString image = QFileInfo(input.path()).absoluteFilePath();
    auto loadImage = [&input](const CFrameCodec& codec, PrgImage& loaded) {
        const std::lock_guard<std::mutex> turn(input.lock());
        return loadPrgImage(codec, input.file(), loaded);
    };
    const bool recording = line.has(QStringLiteral("record"));

    waitForCharger(context, wait, device);
    // Without --all, or when --all finds none, the worker looks for the
    // charger itself, as in the window, and says so when there is none.
    std::vector<std::string> targets;
    if (all) {
        for (const HidInterfaceInfo& i : usableChargers(context))
            targets.push_back(i.path);
    }
    if (targets.empty())
        targets.push_back(device.toStdString());

    std::vector<Run> runs;
    std::vector<Track> tracks;
    for (const std::string& target : targets) {
        Run run;
        run.charger = std::make_unique<ChargerLink>(context, target, recording);
        run.worker = std::make_unique<DownloadThread>(nullptr, image, run.charger->link());
        run.worker->setImageLoader(loadImage);
        // Before the view's connections, so that a result is recorded before it is shown.
        new UpdateRecorder(run.worker.get(), run.charger->link(), image, QStringLiteral("voltrim-cli"));
        runs.push_back(std::move(run));
        Track t;
        t.name = QString::fromStdString(target);
        tracks.push_back(t);
    }

    const bool json = jsonOutput(context);
    UpdateView view(context.console, tracks, json);
    QEventLoop loop;
    std::vector<bool> results(runs.size(), false);
    size_t finished = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        DownloadThread* worker = runs[i].worker.get();
        QObject::connect(worker, &DownloadThread::stageStarted, &loop,
                         [&view, i](UpdateStage s) { view.stage(i, s); });
        QObject::connect(worker, &DownloadThread::failed, &loop,
                         [&view, i](Text text) { view.failed(i, text); });
        QObject::connect(worker, &DownloadThread::resultMsg, &loop,
                         [&view, i](const QString& s) { view.piece(i, s); });
        QObject::connect(worker, &DownloadThread::resultPercent, &loop,
                         [&view, i](int v) { view.percent(i, v); });
        QObject::connect(worker, &DownloadThread::result, &loop, [&, i](int value) {
            results[i] = value != 0;
            view.finished(i, value != 0);
            if (++finished == runs.size())
                loop.quit();
        });
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        view.started(i);
        runs[i].worker->start();
    }
    loop.exec();

    std::vector<int> codes;
    for (Run& run : runs) {
        run.worker->wait();
        // Also orders the worker's use of its link and recording before the transcript is read.
        codes.push_back(exitCodeOf(run.worker->outcome()));
    }
    view.summary(results);
    if (json)
        printUpdateJson(context, image, runs, view.all());
    if (recording)
        writeTranscript(context, line.value(QStringLiteral("record")), runs);
    return worstExitCode(codes);
}
