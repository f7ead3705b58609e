#include "downloadthread.h"

#include "hidlayer.h"
#include "logformat.h"
#include "prgimage.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <type_traits>

namespace {

// Every worker that exists. The process can end through exit() while one runs:
// Qt's X11 plug-in calls it when the display goes away at the end of a session.
// The handler below, registered with the first worker, then stops every worker
// and waits for it before the process takes down its statics, so that each
// one's listeners (the record of updates) hear how it ended. Whichever of
// them was made first, none that a worker uses goes away at exit: its link
// belongs to main or to whoever made the worker (the process's link is
// main's SystemHidLink), the link clock and this registry are never
// destroyed, and the texts are constant data.
struct Workers {
    std::mutex mutex;
    std::set<DownloadThread*> all;
};

void stopWorkersAtExit();

Workers& workers() {
    static Workers* const registry = [] {
        auto* w = new Workers;
        std::atexit(stopWorkersAtExit);
        return w;
    }();
    return *registry;
}

void stopWorkersAtExit() {
    std::set<DownloadThread*> all;
    {
        std::lock_guard<std::mutex> lock(workers().mutex);
        all = workers().all;
    }
    for (DownloadThread* worker : all)
        worker->requestStop();
    for (DownloadThread* worker : all)
        if (worker != QThread::currentThread())
            worker->wait();
}

} // namespace

// The engine's events as the worker's signals, emitted on the worker's
// thread; every other listener hears each event first.
class DownloadThread::Signals final : public UpdateListener {
public:
    explicit Signals(DownloadThread& worker) : worker(worker) {}

    void stageStarted(UpdateStage stage) override {
        for (UpdateListener* l : worker.listeners)
            l->stageStarted(stage);
        emit worker.stageStarted(stage);
    }
    void progress(int percent) override {
        for (UpdateListener* l : worker.listeners)
            l->progress(percent);
        emit worker.resultPercent(percent);
    }
    void logged(const LogPiece& piece) override {
        for (UpdateListener* l : worker.listeners)
            l->logged(piece);
        emit worker.resultMsg(QString::fromStdString(logPieceText(piece, worker.language)));
    }
    void chargerInfo(const DeviceInfo& info) override {
        for (UpdateListener* l : worker.listeners)
            l->chargerInfo(info);
    }
    void failed(const UpdateFailure& failure) override {
        for (UpdateListener* l : worker.listeners)
            l->failed(failure);
        if (failure.line)
            emit worker.failed(*failure.line);
    }
    void finished(const UpdateResult& result) override {
        {
            // Taken after everything the stages did, so that a reader of the
            // result on another thread also sees the link and image as the
            // update left them.
            const std::lock_guard<std::mutex> lock(worker.endingMutex);
            worker.ended = result;
        }
        for (UpdateListener* l : worker.listeners)
            l->finished(result);
        emit worker.finished(result.outcome);
    }

private:
    DownloadThread& worker;
};

DownloadThread::DownloadThread(QObject* parent, const QString& fileName, HidLink& link, Language language)
    : QThread(parent), engine(link, imageFileLoader(imagePathOf(fileName))), language(language) {
    // Before anyone can connect to the typed events, queued or not.
    static const bool registered = [] {
        qRegisterMetaType<UpdateStage>();
        qRegisterMetaType<UpdateOutcome>();
        qRegisterMetaType<Text>();
        return true;
    }();
    (void)registered;
    std::lock_guard<std::mutex> lock(workers().mutex);
    workers().all.insert(this);
}

DownloadThread::~DownloadThread() {
    requestStop();
    wait();
    const std::lock_guard<std::mutex> ended(runEnd);
    std::lock_guard<std::mutex> lock(workers().mutex);
    workers().all.erase(this);
}

void DownloadThread::setImageLoader(ImageLoader loader) {
    engine.setImageLoader(std::move(loader));
}

UpdateResult DownloadThread::updateResult() const {
    const std::lock_guard<std::mutex> lock(endingMutex);
    return ended;
}

void DownloadThread::run() {
    Signals events(*this);
    const UpdateResult how = engine.run(events);
    emit result(how.succeeded() ? 1 : 0);
    const std::lock_guard<std::mutex> ended(runEnd);
}
