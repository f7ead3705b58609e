#include "downloadthread.h"

#include "bootloader.h"
#include "deviceinfo.h"
#include "framechannel.h"
#include "hidlink.h"
#include "texttable.h"
#include "updatelog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <type_traits>

namespace {

constexpr uint32_t REQUEST_WRITE_TIMEOUT_MS = 1000;
constexpr uint32_t CHUNK_WRITE_TIMEOUT_MS = 5000;
constexpr int BOOT_TRIES = 3;
constexpr uint32_t BOOT_RETRY_PAUSE_MS = 1000;
constexpr int ERASE_REPLY_WAIT_MS = 500;
constexpr int FIRST_CHUNK_REPLY_WAIT_MS = 10000;
constexpr int CHUNK_REPLY_WAIT_MS = 5000;
constexpr uint64_t PROGRESS_MARK_INTERVAL_MS = 1000;
constexpr int VERIFY_REPLY_WAIT_MS = 500;
constexpr int REBOOT_TRIES = 3;
constexpr int REBOOT_REPLY_WAIT_MS = 500;

// Every worker that exists. The process can end through exit() while one runs:
// Qt's X11 plug-in calls it when the display goes away at the end of a session.
// The handler below, registered with the first worker, then stops every worker
// and waits for it before the process takes down its statics. Whichever of
// them was made first, none that a worker uses goes away at exit: its link
// belongs to main or to whoever made the worker (the process's link is
// main's SystemHidLink), the link clock and this registry are never
// destroyed, and the text table has nothing to destroy.
static_assert(std::is_trivially_destructible<CTextTable>::value,
              "a worker reads the text table while the process ends");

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

DownloadThread::DownloadThread(QObject* parent, const QString& fileName, HidLink& link)
    : QThread(parent), hidCmd(link), fileName(fileName) {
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

void DownloadThread::requestStop() {
    hidCmd.stop();
}

void DownloadThread::run() {
    const bool ok = openDevice() && checkBoot() && loadFile() && getDeviceInfo() && eraseApp() &&
                    writeApp() && verifyApp() && rebootApp();
    UpdateOutcome how;
    {
        // Taken after everything the stages did, so that a reader of the outcome
        // on another thread also sees the link and image as the update left them.
        const std::lock_guard<std::mutex> lock(endingMutex);
        if (ok)
            howEnded = UpdateOutcome::Succeeded;
        how = howEnded;
    }
    emit finished(how);
    emit result(ok ? 1 : 0);
    const std::lock_guard<std::mutex> ended(runEnd);
}

UpdateOutcome DownloadThread::outcome() const {
    const std::lock_guard<std::mutex> lock(endingMutex);
    return howEnded;
}

std::optional<DeviceInfo> DownloadThread::chargerInfo() const {
    const std::lock_guard<std::mutex> lock(endingMutex);
    return chargerRecord;
}

void DownloadThread::setOutcome(UpdateOutcome outcome) {
    const std::lock_guard<std::mutex> lock(endingMutex);
    howEnded = outcome;
}

void DownloadThread::log(const QString& piece) {
    emit resultMsg(piece);
}

void DownloadThread::log(const QStringList& pieces) {
    for (const QString& piece : pieces)
        log(piece);
}

void DownloadThread::enterStage(UpdateStage stage) {
    emit stageStarted(stage);
}

void DownloadThread::logFailure(Text text) {
    emit failed(text);
    log(failureLinePieces(text));
}

void DownloadThread::pause(uint32_t ms) {
    // In steps no longer than a reply read, so that a stop ends a pause as soon
    // as it ends a reply wait; on the steady clock the steps end at points in
    // time, so the pause keeps its length.
    const uint64_t until = clock().nowMs() + ms;
    for (uint64_t now = clock().nowMs(); now < until && !stopRequested(); now = clock().nowMs())
        clock().sleepUntilMs(std::min<uint64_t>(now + REPLY_READ_TIMEOUT_MS, until));
}

void DownloadThread::report(int value) {
    percent = value;
    emit resultPercent(value);
}

uint32_t DownloadThread::buildRequest(uint8_t* out, uint32_t capacity, const uint8_t* payload,
                                      int payloadLength) {
    return ::buildRequest(codec, out, capacity, payload, payloadLength);
}

bool DownloadThread::sendFrame(const uint8_t* frame, uint32_t length, uint32_t timeoutMs) {
    return ::sendFrame(hidCmd, frame, length, timeoutMs);
}

const FrameRecord* DownloadThread::awaitReply(int timeoutMs) {
    return ::awaitReply(hidCmd, codec, timeoutMs);
}

bool DownloadThread::sendRequest(const uint8_t* payload, int payloadLength, uint32_t writeTimeoutMs) {
    uint32_t length = 0;
    const bool sent = sendRequestFrame(hidCmd, codec, txBuffer, sizeof txBuffer, payload, payloadLength,
                                       writeTimeoutMs, length);
    txLength = int(length);
    return sent;
}

bool DownloadThread::sendRecord(FrameRecord& request, uint32_t writeTimeoutMs) {
    std::memset(txBuffer, 0, sizeof txBuffer);
    txLength = int(encodeRequest(codec, request, txBuffer, sizeof txBuffer));
    return sendFrame(txBuffer, uint32_t(txLength), writeTimeoutMs);
}

InfoReply DownloadThread::requestInfo(DeviceInfo& info) {
    return requestDeviceInfo(hidCmd, codec, txBuffer, sizeof txBuffer, info);
}

bool DownloadThread::checkDeviceInfo(const DeviceInfo& info, const PrgHeader& header) {
    const std::optional<Text> failedRule = deviceInfoMismatch(info, header);
    if (!failedRule)
        return true;
    logFailure(*failedRule);
    setOutcome(UpdateOutcome::Incompatible);
    return false;
}

bool DownloadThread::openDevice() {
    enterStage(UpdateStage::OpenDevice);
    if (hidCmd.open(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID))
        return true;
    logFailure(Text::NoChargerFound);
    setOutcome(UpdateOutcome::NoCharger);
    return false;
}

bool DownloadThread::checkBoot() {
    enterStage(UpdateStage::CheckBoot);
    log(startLinePieces(Text::CheckBootConnect));
    const uint8_t request[] = {CMD_INFO};
    for (int attempt = 0; attempt < BOOT_TRIES; ++attempt) {
        if (!sendRequest(request, sizeof request, INFO_WRITE_TIMEOUT_MS)) {
            logFailure(Text::DataWriteTimeout);
            return false;
        }
        // Only the echo and the boot mode count here, so a boot loader that
        // answers with less than a whole information record still passes; a
        // reply too short to hold the boot mode is a failed try.
        const FrameRecord* reply = awaitReply(INFO_REPLY_WAIT_MS);
        uint8_t bootMode = 0;
        if (replyEchoes(reply, CMD_INFO) && bootModeFromReply(*reply, bootMode) && bootMode != 0) {
            report(2);
            return true;
        }
        pause(BOOT_RETRY_PAUSE_MS);
    }
    logFailure(Text::CommunicationError);
    report(2);
    return false;
}

bool DownloadThread::loadFile() {
    enterStage(UpdateStage::LoadFile);
    const PrgLoadResult loaded =
        imageLoader ? imageLoader(codec, image) : loadPrgImage(codec, fileName, image);
    switch (loaded) {
    case PrgLoadResult::Ok:
    case PrgLoadResult::WrongLoadAddress: // refused without a line of its own
        break;
    case PrgLoadResult::OpenFailed:
        logFailure(Text::FileOpeningFailure);
        break;
    case PrgLoadResult::ReadFailed:
        logFailure(Text::FileReadFailure);
        break;
    case PrgLoadResult::IllegalFile:
        logFailure(Text::IllegalFile);
        break;
    }
    report(5);
    if (loaded != PrgLoadResult::Ok)
        setOutcome(UpdateOutcome::BadImage);
    return loaded == PrgLoadResult::Ok;
}

bool DownloadThread::getDeviceInfo() {
    enterStage(UpdateStage::GetDeviceInfo);
    log(startLinePieces(Text::GetDeviceInformation));
    DeviceInfo info;
    switch (requestInfo(info)) {
    case InfoReply::SendFailed:
        logFailure(Text::DataWriteTimeout);
        return false;
    case InfoReply::None:
        report(8);
        return false;
    case InfoReply::Received:
        break;
    }
    {
        const std::lock_guard<std::mutex> lock(endingMutex);
        chargerRecord = info;
    }
    if (!checkDeviceInfo(info, image.header)) {
        report(8);
        return false;
    }
    log(deviceVersionLine(info));
    report(8);
    return true;
}

bool DownloadThread::eraseApp() {
    enterStage(UpdateStage::EraseApp);
    log(openLinePieces(Text::ErasureApp));
    uint8_t request[RANGE_REQUEST_LENGTH];
    encodeRangeRequest(request, CMD_ERASE, image.header.loadAddress, image.header.payloadLength);
    if (!sendRequest(request, sizeof request, REQUEST_WRITE_TIMEOUT_MS)) {
        log(lineEnd());
        logFailure(Text::DataWriteTimeout);
        return false;
    }
    // The charger answers once the whole area is erased: up to ERASE_WAITS x 500 ms.
    const FrameRecord* reply = nullptr;
    for (int wait = 0; wait < ERASE_WAITS && reply == nullptr; ++wait) {
        reply = awaitReply(ERASE_REPLY_WAIT_MS);
        log(QString::fromLatin1(LOG_PROGRESS_MARK));
    }
    log(lineEnd());
    const bool erased = replyEchoes(reply, CMD_ERASE);
    if (!erased)
        logFailure(Text::ErasureFailure);
    report(9);
    return erased;
}

bool DownloadThread::writeApp() {
    enterStage(UpdateStage::WriteApp);
    const uint32_t total = uint32_t(image.payload.size());
    const auto* data = reinterpret_cast<const uint8_t*>(image.payload.constData());
    report(10);
    log(openLinePieces(Text::WriteApplicationData));
    uint64_t markTime = clock().nowMs();

    // The request is built in the record that is encoded, so the image's bytes
    // are copied once, into it.
    FrameRecord request{};

    uint32_t offset = 0;
    uint32_t remaining = total;
    int wait = FIRST_CHUNK_REPLY_WAIT_MS;
    while (remaining != 0) {
        const uint32_t n = std::min(remaining, WRITE_CHUNK);
        encodeWriteRequest(request, image.header.loadAddress + offset, data + offset, n);
        if (!sendRecord(request, CHUNK_WRITE_TIMEOUT_MS)) {
            logFailure(Text::DataWriteTimeout);
            return false;
        }
        const FrameRecord* reply = awaitReply(wait);
        if (reply == nullptr) {
            logFailure(Text::DataReadTimeout);
            log(lineEnd());
            return false;
        }
        if (!replyEchoes(reply, CMD_WRITE)) {
            log(lineEnd());
            return false;
        }
        remaining -= n;
        offset += n;

        // 64-bit product: the same values as 32-bit arithmetic, without its overflow on huge images.
        const int p = int(10 + (uint64_t(total - remaining) * 85) / total);
        if (p != percent)
            report(p);
        const uint64_t now = clock().nowMs();
        if (now - markTime > PROGRESS_MARK_INTERVAL_MS) {
            log(QString::fromLatin1(LOG_PROGRESS_MARK));
            markTime = now;
        }
        wait = CHUNK_REPLY_WAIT_MS;
    }
    log(lineEnd());
    return true;
}

bool DownloadThread::verifyApp() {
    enterStage(UpdateStage::VerifyApp);
    log(startLinePieces(Text::CheckDownloadData));
    uint8_t request[RANGE_REQUEST_LENGTH];
    encodeRangeRequest(request, CMD_VERIFY, image.header.loadAddress, image.header.payloadLength);
    if (!sendRequest(request, sizeof request, REQUEST_WRITE_TIMEOUT_MS)) {
        logFailure(Text::DataWriteTimeout);
        return false;
    }
    const FrameRecord* reply = awaitReply(VERIFY_REPLY_WAIT_MS);
    report(97);
    if (replyEchoes(reply, CMD_VERIFY))
        return true;
    logFailure(Text::DataCheckFailure);
    return false;
}

bool DownloadThread::rebootApp() {
    enterStage(UpdateStage::RebootApp);
    log(startLinePieces(Text::RebootToApp));
    const uint8_t request[] = {CMD_REBOOT};
    for (int attempt = 0; attempt < REBOOT_TRIES; ++attempt) {
        if (!sendRequest(request, sizeof request, REQUEST_WRITE_TIMEOUT_MS)) {
            logFailure(Text::DataWriteTimeout);
            return false;
        }
        if (replyEchoes(awaitReply(REBOOT_REPLY_WAIT_MS), CMD_REBOOT))
            break;
    }
    // A charger that restarts without answering counts as updated.
    report(100);
    log(successPiece(Text::UpgradeSuccessful));
    return true;
}
