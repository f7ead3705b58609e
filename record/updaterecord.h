// The record of every update: the window and the command-line tool append
// each update's whole log, with its times, the image path and the charger's
// versions, to one file in the user's state folder. The window replaces its
// log with the image summary once the result box is closed; the record keeps
// it.
#pragma once

#include "deviceinfo.h"
#include "downloadthread.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <optional>

class HidLink;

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
    QString log; // every log piece of the update, in order
};

// The entry as it stands in the file: a heading line, the facts, the log
// indented under them, an empty line.
QString formatUpdateRecord(const UpdateRecordEntry& entry);

// Appends the entry to the file at path, creating its folder. False with the
// reason in error when it could not; nothing else depends on it.
bool appendUpdateRecord(const QString& path, const UpdateRecordEntry& entry, QString* error = nullptr);

// Follows one worker from its start to its result and then appends the
// update's entry to the record file. It lives in the thread that creates it
// (which must run an event loop) and becomes the worker's child, so it goes
// when the worker goes. A record that cannot be written is reported on
// standard error and changes nothing else.
class UpdateRecorder : public QObject {
    Q_OBJECT

public:
    // Create it before the worker starts. link is the worker's link, read
    // after the result for the path of the charger it opened.
    UpdateRecorder(DownloadThread* worker, const HidLink& link, const QString& imagePath,
                   const QString& program, const QString& recordPath = updateRecordPath());

    // Whether the entry was written; meaningful once the worker's result came.
    bool written() const { return wasWritten; }
    const QString& recordPath() const { return path; }

signals:
    // After the entry was appended, or not.
    void recorded(bool ok);

private:
    void onResult();

    DownloadThread* worker;
    const HidLink& link;
    QString path;
    UpdateRecordEntry entry;
    bool wasWritten = false;
};
