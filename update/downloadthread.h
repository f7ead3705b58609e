// The worker that carries out one firmware update on a thread of its own: the
// update engine run in a QThread, its events turned into the window's three
// signals (progress, log pieces, the result) and the typed signals beside
// them. The log's pieces are the engine's, as text in the language given.
#pragma once

#include "hidlayer.h"
#include "texttable.h"
#include "updateengine.h"
#include "updateevents.h"

#include <QMetaType>
#include <QString>
#include <QThread>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

// The typed events also travel to other threads, queued.
Q_DECLARE_METATYPE(UpdateStage)
Q_DECLARE_METATYPE(UpdateOutcome)
Q_DECLARE_METATYPE(Text)

class DownloadThread : public QThread {
    Q_OBJECT

public:
    static constexpr uint32_t WRITE_CHUNK = UpdateEngine::WRITE_CHUNK;
    static constexpr int ERASE_WAITS = UpdateEngine::ERASE_WAITS;
    static constexpr int TX_BUFFER_SIZE = UpdateEngine::TX_BUFFER_SIZE;

    // The update runs on link (the process's default link unless another is
    // given) and logs in language: the window's own unless another is given.
    DownloadThread(QObject* parent, const QString& fileName, HidLink& link = defaultHidLink(),
                   Language language = textTable.currentLanguage());
    // Stops a thread that still runs and waits for it: a running worker is never destroyed.
    ~DownloadThread() override;

    // Where loadFile takes the image from, on the worker's thread: the file at
    // fileName, opened afresh, unless a loader is given before start().
    void setImageLoader(ImageLoader loader);
    // Also tells listener every event of the engine, on the worker's thread,
    // before the signals go out. Before start(); listener outlives the run.
    void addListener(UpdateListener& listener) { listeners.push_back(&listener); }
    // The language of the log pieces the worker sends.
    Language logLanguage() const { return language; }

    // Final once result has been emitted. Read from another thread, it also
    // orders everything the update did with its link before what the reader
    // does next: the worker takes the same lock last.
    UpdateResult updateResult() const;
    UpdateOutcome outcome() const { return updateResult().outcome; }
    // The information record the charger gave in getDeviceInfo; none when it gave none.
    std::optional<DeviceInfo> chargerInfo() const { return updateResult().charger; }

    // Abandons the update, from any thread: the worker sends no further request
    // and ends after the transfer or the 100 ms read under way; a pause of the
    // boot check ends as soon. The log is that of a charger gone silent in the
    // stage it was in; the outcome is Stopped.
    void requestStop() { engine.requestStop(); }
    bool stopRequested() const { return engine.stopRequested(); }

signals:
    void resultPercent(int value);
    void resultMsg(QString str);
    void result(int Value);

    // The typed events; resultPercent is the progress. Each stage as it starts,
    // openDevice first:
    void stageStarted(UpdateStage stage);
    // the text of each failure line, just before the line (a failure that
    // writes no line has none):
    void failed(Text text);
    // how the update ended, just before result.
    void finished(UpdateOutcome outcome);

protected:
    void run() override;

private:
    class Signals;

    UpdateEngine engine;
    Language language;
    std::vector<UpdateListener*> listeners;

    mutable std::mutex endingMutex; // guards ended
    UpdateResult ended;
    // Taken last by run() and by the destructor once wait() has returned.
    // wait() on a thread that has already ended returns through Qt's own lock
    // alone, an ordering ThreadSanitizer cannot see; this one it sees, so the
    // members go after everything run() did with them.
    std::mutex runEnd;
};
