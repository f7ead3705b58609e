// The record of every update: the window and the command-line tool append
// each update's whole log, with its times, the image path, the charger's
// versions, how it ended and why, to one file in the user's state folder. The
// window replaces its log with the image summary once the result box is
// closed; the record keeps it.
#pragma once

#include "downloadthread.h"
#include "updateevents.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <atomic>
#include <optional>

// $XDG_STATE_HOME/voltrim (~/.local/state/voltrim without it) on Linux and
// other Unix systems; the user's local application data folder on Windows
// (%LOCALAPPDATA%\Voltrim).
QString updateRecordFolder();
// The file in it: updates.log.
QString updateRecordPath();

struct UpdateRecordEntry {
    QString program; // which program ran the update, e.g. "voltrim-cli"
    QDateTime started;
    QDateTime ended;
    QString imagePath;
    QString devicePath; // empty when no charger was found
    std::optional<DeviceInfo> charger;
    UpdateOutcome outcome = UpdateOutcome::Failed;
    UpdateStage stage = UpdateStage::OpenDevice; // the stage it ended in
    std::optional<UpdateFailure> failure;        // why it ended, when it failed
    QString log;                                 // every log piece of the update, in order
};

// The entry as it stands in the file: a heading line, the facts, the log
// indented under them, an empty line. Every field from outside the program
// (paths, the charger's texts, the log) has its control characters escaped,
// so that no field can start a line of its own.
QString formatUpdateRecord(const UpdateRecordEntry& entry);

// Appends the entry to the file at path in one write, creating its folder;
// two programs appending at once never lose or mix an entry. False with the
// reason in error when it could not; nothing else depends on it.
bool appendUpdateRecord(const QString& path, const UpdateRecordEntry& entry, QString* error = nullptr);

// Hears one update's events and, as it ends, appends its entry to the record
// file, on the thread that runs the update: an update stopped as the
// process ends is recorded before the process is gone. A record that cannot
// be written is reported on standard error and changes nothing else.
class UpdateRecorder : public QObject, public UpdateListener {
    Q_OBJECT

public:
    // For an update run by some other means: add it to the update's listeners.
    UpdateRecorder(Language language, const QString& imagePath, const QString& program,
                   const QString& recordPath = updateRecordPath());
    // For a worker: listens to it and becomes its child, so it goes when the worker goes.
    UpdateRecorder(DownloadThread* worker, const QString& imagePath, const QString& program,
                   const QString& recordPath = updateRecordPath());

    // Whether the entry was written; meaningful once the update has ended.
    bool written() const { return wasWritten.load(); }
    const QString& recordPath() const { return path; }

    void logged(const LogPiece& piece) override;
    void finished(const UpdateResult& result) override;

private:
    Language language;
    QString path;
    UpdateRecordEntry entry;
    std::atomic<bool> wasWritten{false};
};
