// Writing the record of updates. Nothing here may disturb an update: every
// failure ends in a false result and a line on standard error.
#include "updaterecord.h"

#include "deviceinfo.h"
#include "logformat.h"
#include "prgsummary.h"
#include "updatefailures.h"
#include "visibletext.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <cstdio>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const char* const RECORD_FILE_NAME = "updates.log";

QString timeText(const QDateTime& t) {
    // With its offset, so entries written in different time zones still compare.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

QString visible(const QString& text) {
    return QString::fromStdString(visibleText(text.toStdString()));
}

QString visible(const std::string& text) {
    return QString::fromStdString(visibleText(text));
}

QString outcomeText(const UpdateRecordEntry& e) {
    switch (e.outcome) {
    case UpdateOutcome::Succeeded:
        return QStringLiteral("succeeded");
    case UpdateOutcome::NoCharger:
        return QStringLiteral("failed: no charger found");
    case UpdateOutcome::BadImage:
        return QStringLiteral("failed: bad image");
    case UpdateOutcome::Incompatible:
        return QStringLiteral("failed: incompatible charger");
    case UpdateOutcome::Stopped:
        return QStringLiteral("stopped in ") + QLatin1String(stageName(e.stage));
    case UpdateOutcome::Failed:
        break;
    }
    return QStringLiteral("failed during the update");
}

QString chargerText(const UpdateRecordEntry& e) {
    QString text = e.devicePath.isEmpty() ? QStringLiteral("none found") : visible(e.devicePath);
    if (!e.charger)
        return e.devicePath.isEmpty() ? text : text + QStringLiteral(", no information record");
    const DeviceInfo& i = *e.charger;
    return text + QStringLiteral(": ") + visible(chargerModelText(i)) + QStringLiteral(" by ") +
           visible(chargerMakerText(i)) + QStringLiteral(", hardware ") +
           QString::fromStdString(hardwareVersionText(i)) + QStringLiteral(", boot loader ") +
           QString::fromStdString(bootVersionText(i)) + QStringLiteral(", application ") +
           QString::fromStdString(appVersionText(i));
}

// "erase_failed: the charger did not answer the erase in 30 waits of 500 ms".
QString reasonText(const UpdateFailure& f) {
    const std::string detail = failureDetail(f);
    return QLatin1String(failureIdName(f.id)) +
           (detail.empty() ? QString() : QStringLiteral(": ") + visible(detail));
}

// Appends bytes in one write to the end of the file, wherever another
// program's write has just moved it: O_APPEND, and on Windows a handle with
// the right to append only. Windows does not promise that two such appends
// never land at the same end (wine's do, now and then), so the writers also
// take turns on a lock of one byte far past any end a record reaches.
bool appendBytes(const QString& path, const QByteArray& bytes, QString* error) {
#ifdef Q_OS_WIN
    const HANDLE file =
        CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                    FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error)
            *error = QStringLiteral("cannot open it for appending (error %1)").arg(GetLastError());
        return false;
    }
    OVERLAPPED turn{};
    turn.Offset = 0xFFFFFFFEu;
    turn.OffsetHigh = 0x7FFFFFFFu;
    // Without the lock (a file system that has none) the append still goes
    // ahead: a record entry is worth more than the turn.
    const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.constData(), DWORD(bytes.size()), &written, nullptr) &&
                    written == DWORD(bytes.size());
    const DWORD code = GetLastError();
    if (locked)
        UnlockFileEx(file, 0, 1, 0, &turn);
    CloseHandle(file);
    if (!ok && error)
        *error = QStringLiteral("cannot write it (error %1)").arg(code);
    return ok;
#else
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ssize_t written = 0;
    do {
        written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    } while (written < 0 && errno == EINTR);
    const int code = errno;
    const bool ok = written == ssize_t(bytes.size());
    if (::close(fd) != 0 && ok) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!ok && error)
        *error = written < 0 ? QString::fromLocal8Bit(std::strerror(code)) : QStringLiteral("a short write");
    return ok;
#endif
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
    QString text = QStringLiteral("== ") + timeText(e.started) + QStringLiteral("  ") + visible(e.program) +
                   QStringLiteral("  update ") + outcomeText(e) + QLatin1Char('\n');
    text += QStringLiteral("image    ") + visible(e.imagePath) + QLatin1Char('\n');
    text += QStringLiteral("charger  ") + chargerText(e) + QLatin1Char('\n');
    if (e.failure)
        text += QStringLiteral("reason   ") + reasonText(*e.failure) + QLatin1Char('\n');
    const qint64 ms = e.started.msecsTo(e.ended);
    text += QStringLiteral("ended    ") + timeText(e.ended) +
            QStringLiteral(" (%1 s)").arg(double(ms) / 1000.0, 0, 'f', 1) + QLatin1Char('\n');
    text += QStringLiteral("log\n");
    QStringList lines = e.log.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (const QString& line : lines)
        text += QStringLiteral("    ") + visible(line) + QLatin1Char('\n');
    return text + QLatin1Char('\n');
}

bool appendUpdateRecord(const QString& path, const UpdateRecordEntry& entry, QString* error) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot create the folder ") + folder;
        return false;
    }
    return appendBytes(path, formatUpdateRecord(entry).toUtf8(), error);
}

UpdateRecorder::UpdateRecorder(Language language, const QString& imagePath, const QString& program,
                               const QString& recordPath)
    : language(language), path(recordPath) {
    entry.program = program;
    entry.imagePath = imagePath;
    entry.started = QDateTime::currentDateTime();
    entry.ended = entry.started;
    // Everything writing the entry needs of Qt (the locale, the time zone,
    // the file system's engine) is made here, on the thread that makes the
    // recorder: the entry may be written while the process ends through
    // exit(), when on Windows a thread that made such a thing for the first
    // time would wait for the C runtime's exit lock held by the thread that
    // waits for it.
    (void)formatUpdateRecord(entry);
    (void)QDir(QFileInfo(path).absolutePath()).exists();
}

UpdateRecorder::UpdateRecorder(DownloadThread* worker, const QString& imagePath, const QString& program,
                               const QString& recordPath)
    : UpdateRecorder(worker->logLanguage(), imagePath, program, recordPath) {
    setParent(worker);
    worker->addListener(*this);
}

void UpdateRecorder::logged(const LogPiece& piece) {
    entry.log += QString::fromStdString(logPieceText(piece, language));
}

void UpdateRecorder::finished(const UpdateResult& result) {
    entry.ended = QDateTime::currentDateTime();
    entry.outcome = result.outcome;
    entry.stage = result.stage;
    entry.failure = result.failure;
    entry.charger = result.charger;
    entry.devicePath = QString::fromStdString(result.devicePath);
    QString error;
    const bool ok = appendUpdateRecord(path, entry, &error);
    wasWritten.store(ok);
    if (!ok)
        std::fprintf(stderr, "%s: could not add the update to its record %s: %s\n", qPrintable(entry.program),
                     qPrintable(path), qPrintable(error));
}
