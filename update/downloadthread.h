// The worker that carries out one firmware update on a thread of its own. The
// window hears of it through three signals: progress, log pieces, the result.
// Programs read its typed events beside them: the stage that starts, each
// failure's text and the outcome; the log is for people only.
#pragma once

#include "bootloader.h"
#include "chidcmd.h"
#include "deviceinfo.h"
#include "framecodec.h"
#include "hidlayer.h"
#include "inforequest.h"
#include "prgimage.h"
#include "texttable.h"
#include "updateevents.h"

#include <QMetaType>
#include <QString>
#include <QThread>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

// The typed events also travel to other threads, queued.
Q_DECLARE_METATYPE(UpdateStage)
Q_DECLARE_METATYPE(UpdateOutcome)
Q_DECLARE_METATYPE(Text)

class DownloadThread : public QThread {
    Q_OBJECT

public:
    static constexpr uint32_t WRITE_CHUNK = WRITE_REQUEST_MAX_DATA;
    static constexpr int ERASE_WAITS = 30;
    static constexpr int TX_BUFFER_SIZE = 1000;

    // The update runs on link; the process's default link unless another is given.
    DownloadThread(QObject* parent, const QString& fileName, HidLink& link = defaultHidLink());
    // Stops a thread that still runs and waits for it: a running worker is never destroyed.
    ~DownloadThread() override;

    // Where loadFile takes the image from, on the worker's thread: the file at
    // fileName, opened afresh, unless a loader is given before start().
    using ImageLoader = std::function<PrgLoadResult(const CFrameCodec& codec, PrgImage& image)>;
    void setImageLoader(ImageLoader loader) { imageLoader = std::move(loader); }

    // Both are final once result has been emitted. Read from another thread,
    // outcome() also orders everything the update did with its link before
    // what the reader does next: the worker takes the same lock last.
    UpdateOutcome outcome() const;
    // The information record the charger gave in getDeviceInfo; none when it gave none.
    std::optional<DeviceInfo> chargerInfo() const;

    // Abandons the update, from any thread: the worker sends no further request
    // and ends after the transfer or the 100 ms read under way; a pause of the
    // boot check ends as soon. The stage it is in fails as it would on a
    // charger gone silent.
    void requestStop();
    bool stopRequested() const { return hidCmd.stopped(); }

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
    bool openDevice();
    bool checkBoot();
    bool loadFile();
    bool getDeviceInfo();
    bool eraseApp();
    bool writeApp();
    bool verifyApp();
    bool rebootApp();

    bool checkDeviceInfo(const DeviceInfo& info, const PrgHeader& header);

    uint32_t buildRequest(uint8_t* out, uint32_t capacity, const uint8_t* payload, int payloadLength);
    bool sendFrame(const uint8_t* frame, uint32_t length, uint32_t timeoutMs);
    const FrameRecord* awaitReply(int timeoutMs);

    // Clears txBuffer, builds the request into it and sends it; false when the send failed.
    bool sendRequest(const uint8_t* payload, int payloadLength, uint32_t writeTimeoutMs);
    // The same for a request whose payload was written into the record in place.
    bool sendRecord(FrameRecord& request, uint32_t writeTimeoutMs);
    // Sends a CMD_INFO request and waits for its reply; Received with info filled
    // when a whole information record with the right echo came back.
    InfoReply requestInfo(DeviceInfo& info);
    void enterStage(UpdateStage stage);
    void log(const QString& piece);
    void log(const QStringList& pieces);
    void logFailure(Text text);
    void report(int value);
    // Sleeps ms on the link's clock, or less when the update is stopped meanwhile.
    void pause(uint32_t ms);

    LinkClock& clock() const { return hidCmd.io.link().clock(); }

    CHidCmd hidCmd;
    QString fileName;
    ImageLoader imageLoader;
    PrgImage image;
    CFrameCodec codec{HOST_ADDRESS};
    uint8_t txBuffer[TX_BUFFER_SIZE] = {};
    int txLength = 0;
    int percent = 0;
    void setOutcome(UpdateOutcome outcome);

    mutable std::mutex endingMutex; // guards howEnded and chargerRecord
    UpdateOutcome howEnded = UpdateOutcome::Failed;
    std::optional<DeviceInfo> chargerRecord;
    // Taken last by run() and by the destructor once wait() has returned.
    // wait() on a thread that has already ended returns through Qt's own lock
    // alone, an ordering ThreadSanitizer cannot see; this one it sees, so the
    // members go after everything run() did with them.
    std::mutex runEnd;
};
