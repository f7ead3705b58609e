// The update engine's stages.
#include "updateengine.h"

#include "framechannel.h"
#include "hidlink.h"
#include "logformat.h"
#include "prgsummary.h"
#include "updatefailures.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Carries a firmware update over a HID link as a chain of stages joined by &&, so a stage runs
// only once those before it have succeeded. Later stages rely on what earlier ones stored: the
// load stage fills image, whose header serves the compatibility check, the erase and the verify,
// and whose payload the write stage sends. Requests go out through txBuffer, and a reply counts
// only when it echoes the request's command. A failing stage goes through fail(), which records
// the failure in result and tells the listener. query() reuses the first steps with a listener
// that ignores its events.
constexpr uint32_t REQUEST_WRITE_TIMEOUT_MS = 1000;
constexpr uint32_t CHUNK_WRITE_TIMEOUT_MS = 5000;
constexpr int BOOT_TRIES = 3;
constexpr uint32_t BOOT_RETRY_PAUSE_MS = 1000;
// One wait of the erase loop, not its whole limit; each wait is followed by one progress mark in
// the log.
constexpr int ERASE_REPLY_WAIT_MS = 500;
// Only the first chunk gets this longer wait; writeApp switches to CHUNK_REPLY_WAIT_MS once that
// chunk has been acknowledged.
constexpr int FIRST_CHUNK_REPLY_WAIT_MS = 10000;
constexpr int CHUNK_REPLY_WAIT_MS = 5000;
// Compared only after a chunk has been acknowledged, so it is a lower bound for the gap between
// marks, not a fixed rhythm.
constexpr uint64_t PROGRESS_MARK_INTERVAL_MS = 1000;
constexpr int VERIFY_REPLY_WAIT_MS = 500;
constexpr int REBOOT_TRIES = 3;
constexpr int REBOOT_REPLY_WAIT_MS = 500;

// Two hex digits, high nibble first and with leading zero: 0x3A gives "0x3a" and 5 gives "0x05".
// Being text, the value reaches failureDetail's sentences unchanged.
FailureFact byteFact(const char* name, uint8_t value) {
    static const char digits[] = "0123456789abcdef";
    return FailureFact{name, std::string("0x") + digits[value >> 4] + digits[value & 0xF]};
}

FailureFact numberFact(const char* name, uint64_t value) {
    return FailureFact{name, value};
}

// The facts of a reply that did not answer command: the echo it carried, if one came.
std::vector<FailureFact> replyFacts(const FrameRecord* reply, uint8_t command, int waitMs) {
    std::vector<FailureFact> facts = {byteFact("command", command), numberFact("wait_ms", uint64_t(waitMs))};
    // No reply and a reply without payload both leave "echo" out. For the erase and the verify,
    // failureDetail reads that absence as "did not answer", so an empty reply must not add a
    // made-up echo.
    if (reply != nullptr && reply->length > 0)
        facts.push_back(byteFact("echo", reply->payload[0]));
    return facts;
}

// Hears nothing: for query(), which logs nothing.
class Silent final : public UpdateListener {};

} // namespace

ImageLoader imageFileLoader(std::string path) {
    // The closure owns the path, so the loader stays usable after the caller's string is gone.
    return [path = std::move(path)](const CFrameCodec& codec, PrgImage& image) {
        return loadPrgImage(codec, path, image);
    };
}

UpdateEngine::UpdateEngine(HidLink& link, ImageLoader loader)
    : hidCmd(link), imageLoader(std::move(loader)) {}

// Uses the clock of the link itself, so pauses and progress marks follow the same time as the
// link, virtual time included.
LinkClock& UpdateEngine::clock() const {
    return hidCmd.io.link().clock();
}

void UpdateEngine::closeDevice() {
    hidCmd.close();
}

UpdateResult UpdateEngine::run(UpdateListener& events) {
    if (ran)
        return result;
    // Set before the first stage, so a run() called from inside a listener's event returns the
    // result so far and does not start a second update.
    ran = true;
    listener = &events;
    const bool ok = openDevice() && checkBoot() && loadFile() && getDeviceInfo() && eraseApp() &&
                    writeApp() && verifyApp() && rebootApp();
    if (ok) {
        // A failing stage has already set outcome and failure through fail(), so only success is
        // filled in here.
        result.outcome = UpdateOutcome::Succeeded;
        result.failure.reset();
    }
    listener->finished(result);
    return result;
}

// Records the stage before announcing it, because fail() stamps each failure with result.stage. A
// stage must therefore call this before anything in it can fail.
void UpdateEngine::enterStage(UpdateStage stage) {
    result.stage = stage;
    listener->stageStarted(stage);
}

void UpdateEngine::log(const LogPiece& piece) {
    listener->logged(piece);
}

void UpdateEngine::log(const std::vector<LogPiece>& pieces) {
    for (const LogPiece& piece : pieces)
        log(piece);
}

// Remembers the value so that writeApp can skip a report that would repeat it.
void UpdateEngine::report(int value) {
    percent = value;
    listener->progress(value);
}

// The stage the caller put in failure is overwritten with the current one. The outcome is derived
// only after a stop has replaced the id, so a send that failed because of a stop ends as Stopped
// and not as Failed. The failed event goes out before the log line.
void UpdateEngine::fail(UpdateFailure failure) {
    failure.stage = result.stage;
    if (stopRequested() && failure.id != FailureId::Stopped) {
        // What the stage saw was the stop itself: every request and wait after
        // it fails at once. The log keeps the stage's own line.
        failure.id = FailureId::Stopped;
        failure.facts.clear();
    }
    result.outcome = outcomeOf(failure.id);
    result.failure = failure;
    listener->failed(failure);
    if (failure.line)
        log(logpiece::failureLine(*failure.line));
}

void UpdateEngine::fail(FailureId id, std::optional<Text> line, std::vector<FailureFact> facts) {
    UpdateFailure failure;
    failure.id = id;
    failure.line = line;
    failure.facts = std::move(facts);
    fail(std::move(failure));
}

void UpdateEngine::pause(uint32_t ms) {
    // In steps no longer than a reply read, so that a stop ends a pause as soon
    // as it ends a reply wait; on the steady clock the steps end at points in
    // time, so the pause keeps its length.
    const uint64_t until = clock().nowMs() + ms;
    // The deadline is fixed up front and the time is read anew on each pass, so a sleep that runs
    // long does not add to the total. The minimum trims the last step: with 100 ms steps, 950 ms
    // into a 1000 ms pause it sleeps only the 50 ms left.
    for (uint64_t now = clock().nowMs(); now < until && !stopRequested(); now = clock().nowMs())
        clock().sleepUntilMs(std::min<uint64_t>(now + REPLY_READ_TIMEOUT_MS, until));
}

bool UpdateEngine::sendRequest(const uint8_t* payload, int payloadLength, uint32_t writeTimeoutMs) {
    uint32_t length = 0;
    const bool sent = sendRequestFrame(hidCmd, codec, txBuffer, sizeof txBuffer, payload, payloadLength,
                                       writeTimeoutMs, length);
    txLength = int(length);
    return sent;
}

bool UpdateEngine::sendRecord(FrameRecord& request, uint32_t writeTimeoutMs) {
    // Zeroed first, so nothing of an earlier, longer request stays behind the new frame.
    std::memset(txBuffer, 0, sizeof txBuffer);
    txLength = int(encodeRequest(codec, request, txBuffer, sizeof txBuffer));
    return sendFrame(hidCmd, txBuffer, uint32_t(txLength), writeTimeoutMs);
}

const FrameRecord* UpdateEngine::awaitReply(int timeoutMs) {
    // The :: is needed: inside the class the plain name finds this member, which hides the free
    // function. Null means that no reply came in time; a reply that did come may still echo
    // another command, so callers check it with replyEchoes.
    return ::awaitReply(hidCmd, codec, timeoutMs);
}

bool UpdateEngine::openDevice() {
    enterStage(UpdateStage::OpenDevice);
    HidLink& link = hidCmd.io.link();
    // The path is taken from the first entry of the link's device table, in the busy case below as
    // well.
    if (hidCmd.open(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID)) {
        result.devicePath = link.deviceTable[0].path;
        return true;
    }
    // Found, but another program holds it: for the window no charger either.
    if (link.lastOpenBusy())
        fail(FailureId::ChargerBusy, Text::NoChargerFound, {FailureFact{"path", link.deviceTable[0].path}});
    else
        fail(FailureId::NoCharger, Text::NoChargerFound);
    return false;
}

bool UpdateEngine::checkBoot() {
    enterStage(UpdateStage::CheckBoot);
    log(logpiece::startLine(Text::CheckBootConnect));
    const uint8_t request[] = {CMD_INFO};
    // Kept across the tries: one answer with boot mode 0 makes the failure NotInBootLoader, even
    // when the other tries brought no answer.
    bool bootModeZero = false;
    for (int attempt = 0; attempt < BOOT_TRIES; ++attempt) {
        // A failed send ends the stage at once; only a missing or unfitting answer, or boot mode
        // 0, leads to another try.
        if (!sendRequest(request, sizeof request, INFO_WRITE_TIMEOUT_MS)) {
            fail(FailureId::DataWriteTimeout, Text::DataWriteTimeout, {byteFact("command", CMD_INFO)});
            return false;
        }
        // Only the echo and the boot mode count here, so a boot loader that
        // answers with less than a whole information record still passes; a
        // reply too short to hold the boot mode is a failed try.
        const FrameRecord* reply = awaitReply(INFO_REPLY_WAIT_MS);
        uint8_t bootMode = 0;
        if (replyEchoes(reply, CMD_INFO) && bootModeFromReply(*reply, bootMode)) {
            if (bootMode != 0) {
                report(2);
                return true;
            }
            bootModeZero = true;
        }
        // Also runs after the last try, so three failed tries include three pauses, 3000 ms in
        // all, besides the reply waits. A stop cuts the pause short.
        pause(BOOT_RETRY_PAUSE_MS);
    }
    fail(bootModeZero ? FailureId::NotInBootLoader : FailureId::CommunicationError, Text::CommunicationError,
         {numberFact("tries", BOOT_TRIES)});
    report(2);
    return false;
}

bool UpdateEngine::loadFile() {
    enterStage(UpdateStage::LoadFile);
    // Calling an empty std::function would throw, so without a loader a default PrgCheck takes the
    // place of the result and its ok() decides.
    const PrgCheck loaded = imageLoader ? imageLoader(codec, image) : PrgCheck{};
    if (!loaded.ok())
        fail(imageFailure(loaded));
    report(5);
    return loaded.ok();
}

bool UpdateEngine::getDeviceInfo() {
    enterStage(UpdateStage::GetDeviceInfo);
    log(logpiece::startLine(Text::GetDeviceInformation));
    DeviceInfo info;
    // Here the whole information record is needed, unlike in checkBoot, which is content with the
    // echo and the boot mode.
    switch (requestDeviceInfo(hidCmd, codec, txBuffer, sizeof txBuffer, info)) {
    case InfoReply::SendFailed:
        fail(FailureId::DataWriteTimeout, Text::DataWriteTimeout, {byteFact("command", CMD_INFO)});
        return false;
    case InfoReply::None:
        fail(FailureId::NoDeviceInfo, std::nullopt);
        report(8);
        return false;
    case InfoReply::Received:
        break;
    }
    // Stored and announced before the compatibility check, so a charger that is then refused still
    // appears in the result and in the listener's events. The version line is logged only after
    // the check has passed.
    result.charger = info;
    listener->chargerInfo(info);
    if (std::optional<UpdateFailure> refused = compatibilityFailure(info, image.header)) {
        fail(std::move(*refused));
        report(8);
        return false;
    }
    log(logpiece::versionLine(info));
    report(8);
    return true;
}

bool UpdateEngine::eraseApp() {
    enterStage(UpdateStage::EraseApp);
    log(logpiece::openLine(Text::ErasureApp));
    uint8_t request[RANGE_REQUEST_LENGTH];
    // The range comes from the image's header, and verifyApp asks about the same one.
    encodeRangeRequest(request, CMD_ERASE, image.header.loadAddress, image.header.payloadLength);
    if (!sendRequest(request, sizeof request, REQUEST_WRITE_TIMEOUT_MS)) {
        log(logpiece::lineEnd());
        fail(FailureId::DataWriteTimeout, Text::DataWriteTimeout, {byteFact("command", CMD_ERASE)});
        return false;
    }
    // The charger answers once the whole area is erased: up to ERASE_WAITS x 500 ms.
    const FrameRecord* reply = nullptr;
    int waits = 0;
    // Any reply ends the loop, even one with the wrong echo, which then counts as a failed erase.
    // The wait that brings the reply is counted and marked too: a reply in the third wait leaves
    // waits at 3 and three marks in the log.
    for (; waits < ERASE_WAITS && reply == nullptr; ++waits) {
        reply = awaitReply(ERASE_REPLY_WAIT_MS);
        log(logpiece::progressMark());
    }
    // The marks have kept the log line open; it is closed before a failure line can follow.
    log(logpiece::lineEnd());
    const bool erased = replyEchoes(reply, CMD_ERASE);
    if (!erased) {
        std::vector<FailureFact> facts = replyFacts(reply, CMD_ERASE, ERASE_REPLY_WAIT_MS);
        facts.push_back(numberFact("waits", uint64_t(waits)));
        fail(FailureId::EraseFailed, Text::ErasureFailure, std::move(facts));
    }
    report(9);
    return erased;
}

bool UpdateEngine::writeApp() {
    enterStage(UpdateStage::WriteApp);
    const uint32_t total = uint32_t(image.payload.size());
    const uint8_t* data = image.payload.data();
    report(10);
    log(logpiece::openLine(Text::WriteApplicationData));
    uint64_t markTime = clock().nowMs();

    // The request is built in the record that is encoded, so the image's bytes
    // are copied once, into it.
    FrameRecord request{};

    uint32_t offset = 0;
    uint32_t remaining = total;
    int wait = FIRST_CHUNK_REPLY_WAIT_MS;
    // An empty payload skips the loop, so the division by total below never sees zero. Each pass
    // waits for its acknowledgement before the next chunk goes out, so offset counts acknowledged
    // bytes only.
    while (remaining != 0) {
        // The last chunk carries just what is left and may be shorter than WRITE_CHUNK.
        const uint32_t n = std::min(remaining, WRITE_CHUNK);
        const uint32_t address = image.header.loadAddress + offset;
        encodeWriteRequest(request, address, data + offset, n);
        if (!sendRecord(request, CHUNK_WRITE_TIMEOUT_MS)) {
            fail(FailureId::DataWriteTimeout, Text::DataWriteTimeout,
                 {byteFact("command", CMD_WRITE), FailureFact{"address", hexWord(address)}});
            return false;
        }
        const FrameRecord* reply = awaitReply(wait);
        if (reply == nullptr) {
            std::vector<FailureFact> facts = replyFacts(reply, CMD_WRITE, wait);
            facts.push_back(FailureFact{"address", hexWord(address)});
            fail(FailureId::DataReadTimeout, Text::DataReadTimeout, std::move(facts));
            log(logpiece::lineEnd());
            return false;
        }
        if (!replyEchoes(reply, CMD_WRITE)) {
            std::vector<FailureFact> facts = replyFacts(reply, CMD_WRITE, wait);
            facts.push_back(FailureFact{"address", hexWord(address)});
            fail(FailureId::WriteRefused, std::nullopt, std::move(facts));
            log(logpiece::lineEnd());
            return false;
        }
        remaining -= n;
        offset += n;

        // 64-bit product: the same values as 32-bit arithmetic, without its overflow on huge images.
        const int p = int(10 + (uint64_t(total - remaining) * 85) / total);
        // The write fills the range from 10 to 95: with 500 of 1000 bytes done, 500 * 85 / 1000 is
        // 42 and p is 52. Small chunks of a large image often give the same whole number again,
        // which is not reported twice.
        if (p != percent)
            report(p);
        const uint64_t now = clock().nowMs();
        if (now - markTime > PROGRESS_MARK_INTERVAL_MS) {
            log(logpiece::progressMark());
            markTime = now;
        }
        wait = CHUNK_REPLY_WAIT_MS;
    }
    log(logpiece::lineEnd());
    return true;
}

bool UpdateEngine::verifyApp() {
    enterStage(UpdateStage::VerifyApp);
    log(logpiece::startLine(Text::CheckDownloadData));
    uint8_t request[RANGE_REQUEST_LENGTH];
    encodeRangeRequest(request, CMD_VERIFY, image.header.loadAddress, image.header.payloadLength);
    if (!sendRequest(request, sizeof request, REQUEST_WRITE_TIMEOUT_MS)) {
        fail(FailureId::DataWriteTimeout, Text::DataWriteTimeout, {byteFact("command", CMD_VERIFY)});
        return false;
    }
    const FrameRecord* reply = awaitReply(VERIFY_REPLY_WAIT_MS);
    // Reported before the reply is judged, so the listener sees 97 for a failed check too.
    report(97);
    if (replyEchoes(reply, CMD_VERIFY))
        return true;
    fail(FailureId::VerifyFailed, Text::DataCheckFailure,
         replyFacts(reply, CMD_VERIFY, VERIFY_REPLY_WAIT_MS));
    return false;
}

bool UpdateEngine::rebootApp() {
    enterStage(UpdateStage::RebootApp);
    log(logpiece::startLine(Text::RebootToApp));
    const uint8_t request[] = {CMD_REBOOT};
    // Leaves the loop at the first echo. Running out of tries is no failure either; only a request
    // that cannot be sent makes this stage fail.
    for (int attempt = 0; attempt < REBOOT_TRIES; ++attempt) {
        if (!sendRequest(request, sizeof request, REQUEST_WRITE_TIMEOUT_MS)) {
            fail(FailureId::DataWriteTimeout, Text::DataWriteTimeout, {byteFact("command", CMD_REBOOT)});
            return false;
        }
        if (replyEchoes(awaitReply(REBOOT_REPLY_WAIT_MS), CMD_REBOOT))
            break;
    }
    // A charger that restarts without answering counts as updated.
    report(100);
    log(logpiece::success(Text::UpgradeSuccessful));
    return true;
}

ChargerQuery UpdateEngine::query(bool checkImage) {
    Silent silent;
    // enterStage() and fail() call the listener without a null check, so one must be set before
    // the first step.
    listener = &silent;
    ChargerQuery q;
    if (!openDevice()) {
        q.failure = result.failure;
        return q;
    }
    q.devicePath = result.devicePath;
    // The boot check's request; without a whole record there is nothing to show.
    enterStage(UpdateStage::CheckBoot);
    DeviceInfo info;
    switch (requestDeviceInfo(hidCmd, codec, txBuffer, sizeof txBuffer, info)) {
    case InfoReply::SendFailed:
        fail(FailureId::DataWriteTimeout, Text::DataWriteTimeout, {byteFact("command", CMD_INFO)});
        q.failure = result.failure;
        return q;
    case InfoReply::None:
        // The record is asked for once here, without checkBoot's retries, hence the fixed count of
        // 1.
        fail(FailureId::CommunicationError, Text::CommunicationError, {numberFact("tries", 1)});
        q.failure = result.failure;
        return q;
    case InfoReply::Received:
        break;
    }
    q.info = info;
    q.inBootLoader = info.bootMode != 0;
    if (!checkImage)
        return q;
    enterStage(UpdateStage::LoadFile);
    const PrgCheck loaded = imageLoader ? imageLoader(codec, image) : PrgCheck{};
    // With these four defects there is no header to show. With another one, such as a payload CRC
    // that differs, the header is handed over although the image is refused.
    if (loaded.defect != PrgDefect::CannotOpen && loaded.defect != PrgDefect::CannotRead &&
        loaded.defect != PrgDefect::TooShort && loaded.defect != PrgDefect::HeaderCrc)
        q.imageHeader = image.header;
    if (!loaded.ok()) {
        // Taken straight from the check and not through fail(), so result stays as it was;
        // imageFailure sets the stage itself.
        q.failure = imageFailure(loaded);
        return q;
    }
    q.incompatibility = compatibilityFailure(info, image.header);
    return q;
}
