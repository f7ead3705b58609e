// Writing the record of updates. Nothing here may disturb an update: every
// failure ends in a false result and a line on standard error.
#include "updaterecord.h"

#include "hidlink.h"
#include "prgimage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <cstdio>

namespace {

const char* const RECORD_FILE_NAME = "updates.log";

QString timeText(const QDateTime& t) {
    // With its offset, so entries written in different time zones still compare.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

QString outcomeText(UpdateOutcome outcome) {
    switch (outcome) {
    case UpdateOutcome::Succeeded:
        return QStringLiteral("succeeded");
    case UpdateOutcome::NoCharger:
        return QStringLiteral("failed: no charger found");
    case UpdateOutcome::BadImage:
        return QStringLiteral("failed: bad image");
    case UpdateOutcome::Incompatible:
        return QStringLiteral("failed: incompatible charger");
    case UpdateOutcome::Failed:
        break;
    }
    return QStringLiteral("failed during the update");
}

QString chargerText(const UpdateRecordEntry& e) {
    QString text = e.devicePath.isEmpty() ? QStringLiteral("none found") : e.devicePath;
    if (!e.charger)
        return e.devicePath.isEmpty() ? text : text + QStringLiteral(", no information record");
    const DeviceInfo& i = *e.charger;
    return text + QStringLiteral(": ") + chargerModelText(i) + QStringLiteral(" by ") + chargerMakerText(i) +
           QStringLiteral(", hardware ") + versionText(i.hwMajor, i.hwMinor, i.hwBuild) +
           QStringLiteral(", boot loader ") + versionText(i.bootMajor, i.bootMinor, i.bootBuild) +
           QStringLiteral(", application ") + appVersionText(i);
}

} // namespace

QString updateRecordFolder() {
#if defined(Q_OS_WIN)
    // %LOCALAPPDATA% names the user's local application data folder; asked
    // first, so that it can be pointed elsewhere as XDG_STATE_HOME can.
    QString local = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    if (local.isEmpty() || QDir::isRelativePath(local))
        local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return local + QStringLiteral("/Voltrim");
#else
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative value is invalid by the XDG rules and is ignored like an empty one.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/voltrim");
#endif
}

QString updateRecordPath() {
    return updateRecordFolder() + QLatin1Char('/') + QLatin1String(RECORD_FILE_NAME);
}

QString formatUpdateRecord(const UpdateRecordEntry& e) {
    QString text = QStringLiteral("== ") + timeText(e.started) + QStringLiteral("  ") + e.program +
                   QStringLiteral("  update ") + outcomeText(e.outcome) + QLatin1Char('\n');
    text += QStringLiteral("image    ") + e.imagePath + QLatin1Char('\n');
    text += QStringLiteral("charger  ") + chargerText(e) + QLatin1Char('\n');
    const qint64 ms = e.started.msecsTo(e.ended);
    text += QStringLiteral("ended    ") + timeText(e.ended) +
            QStringLiteral(" (%1 s)").arg(double(ms) / 1000.0, 0, 'f', 1) + QLatin1Char('\n');
    text += QStringLiteral("log\n");
    QStringList lines = e.log.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (const QString& line : lines)
        text += QStringLiteral("    ") + line + QLatin1Char('\n');
    return text + QLatin1Char('\n');
}

bool appendUpdateRecord(const QString& path, const UpdateRecordEntry& entry, QString* error) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot create the folder ") + folder;
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray bytes = formatUpdateRecord(entry).toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

UpdateRecorder::UpdateRecorder(DownloadThread* worker_, const HidLink& link_, const QString& imagePath,
                               const QString& program, const QString& recordPath)
    : QObject(worker_), worker(worker_), link(link_), path(recordPath) {
    entry.program = program;
    entry.imagePath = imagePath;
    entry.started = QDateTime::currentDateTime();
    connect(worker, &DownloadThread::resultMsg, this, [this](const QString& piece) { entry.log += piece; });
    connect(worker, &DownloadThread::finished, this,
            [this](UpdateOutcome outcome) { entry.outcome = outcome; });
    connect(worker, &DownloadThread::result, this, &UpdateRecorder::onResult);
}

void UpdateRecorder::onResult() {
    entry.ended = QDateTime::currentDateTime();
    // First: it orders the worker's use of the link before the reads below.
    entry.charger = worker->chargerInfo();
    // The worker has stopped using the link when it emits its result. Without
    // a charger the table may still name one an earlier worker opened.
    if (entry.outcome != UpdateOutcome::NoCharger)
        entry.devicePath = QString::fromStdString(link.deviceTable[0].path);
    QString error;
    wasWritten = appendUpdateRecord(path, entry, &error);
    if (!wasWritten)
        std::fprintf(stderr, "%s: could not add the update to its record %s: %s\n", qPrintable(entry.program),
                     qPrintable(path), qPrintable(error));
    emit recorded(wasWritten);
}
