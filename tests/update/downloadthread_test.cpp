// The update sequence as scripts of the charger's behaviour, each with the
// exact list of signals and events the worker must emit.
#include "downloadthread.h"

#include "chargerfaults.h"
#include "faultrows.h"
#include "framechannel.h"
#include "prgimage.h"
#include "simimage.h"
#include "simsession.h"
#include "texttable.h"
#include "updatetrace.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The simulated charger as it is before a test changes it, and an image for it.
const SimChargerInfo CHARGER{};

PrgHeader chargerHeader() {
    return prgHeaderFor(CHARGER);
}

// The charger found and the boot check's line begun.
Trace bootStarted() {
    return entered(UpdateStage::OpenDevice) + entered(UpdateStage::CheckBoot) +
           startLine(Text::CheckBootConnect);
}

class UpdateSequence : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString writeImage(const QByteArray& payload, const PrgHeader& header = chargerHeader(),
                       const QString& name = QStringLiteral("image.prg")) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(buildPrgFile(header, payload));
        return path;
    }

    // Runs one worker to its end and returns what it emitted, in order.
    Trace runUpdate(const QString& path) {
        DownloadThread worker(nullptr, path, session.link);
        TraceRecorder recorder(worker);
        const uint64_t started = clock.nowMs();
        worker.start();
        worker.wait();
        elapsedMs = clock.nowMs() - started;
        return recorder.trace();
    }

    QTemporaryDir dir;
    SimSession session;
    VirtualClock& clock = session.clock;
    SimCharger& charger = session.charger;
    SimPlatform& sim = session.platform;
    uint64_t elapsedMs = 0;
};

TEST_F(UpdateSequence, SuccessfulUpdateWritesTheFlashAndEmitsEverySignalInOrder) {
    const QByteArray payload = firmwareLikePayload(1024);
    EXPECT_EQ(runUpdate(writeImage(payload)), succeeded1024(CHARGER));

    const auto& flash = charger.flash();
    ASSERT_GE(flash.size(), size_t(payload.size()));
    EXPECT_EQ(0, std::memcmp(flash.data(), payload.constData(), size_t(payload.size())));
    EXPECT_EQ(charger.restarts(), 1u);
    EXPECT_EQ(charger.requestCount(CMD_INFO), 2u);
    EXPECT_EQ(charger.requestCount(CMD_VERIFY), 1u);
}

TEST_F(UpdateSequence, TwoChargersOnTwoLinksUpdateAtTheSameTime) {
    SimSession second;
    const QByteArray firstPayload = firmwareLikePayload(1024);
    QByteArray secondPayload = firmwareLikePayload(448);
    std::reverse(secondPayload.begin(), secondPayload.end());
    const QString firstImage = writeImage(firstPayload, chargerHeader(), QStringLiteral("first.prg"));
    const QString secondImage = writeImage(secondPayload, chargerHeader(), QStringLiteral("second.prg"));

    DownloadThread firstWorker(nullptr, firstImage, session.link);
    DownloadThread secondWorker(nullptr, secondImage, second.link);
    TraceRecorder firstTrace(firstWorker);
    TraceRecorder secondTrace(secondWorker);
    firstWorker.start();
    secondWorker.start();
    firstWorker.wait();
    secondWorker.wait();

    EXPECT_EQ(firstTrace.trace(), succeeded1024(CHARGER));
    EXPECT_EQ(secondTrace.trace(),
              writeStarted(CHARGER) + pct(52) + pct(95) + endOfLine() + verifyAndReboot());
    const struct {
        const SimCharger& charger;
        const QByteArray& payload;
        uint32_t writes;
    } chargers[] = {{charger, firstPayload, 5}, {second.charger, secondPayload, 2}};
    for (const auto& c : chargers) {
        ASSERT_GE(c.charger.flash().size(), size_t(c.payload.size()));
        EXPECT_EQ(0, std::memcmp(c.charger.flash().data(), c.payload.constData(), size_t(c.payload.size())));
        EXPECT_EQ(c.charger.requestCount(CMD_WRITE), c.writes);
        EXPECT_EQ(c.charger.requestCount(CMD_INFO), 2u);
        EXPECT_EQ(c.charger.restarts(), 1u);
    }
}

struct ChunkCase {
    int size;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> counts;
    Trace writeProgress;
};

void PrintTo(const ChunkCase& c, std::ostream* os) {
    *os << c.size << " bytes";
}

class WriteChunks : public UpdateSequence, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(WriteChunks, AddressesCountsAndProgressFollowTheChunks) {
    const ChunkCase& c = GetParam();
    const Trace trace = runUpdate(writeImage(firmwareLikePayload(c.size)));
    EXPECT_EQ(trace, writeStarted(CHARGER) + c.writeProgress + endOfLine() + verifyAndReboot());

    const auto& writes = charger.writeRequests();
    ASSERT_EQ(writes.size(), c.offsets.size());
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].address, APP_LOAD_ADDRESS + c.offsets[i]) << "chunk " << i;
        EXPECT_EQ(writes[i].count, c.counts[i]) << "chunk " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, WriteChunks,
                         ::testing::Values(ChunkCase{16, {0}, {16}, pct(95)},
                                           ChunkCase{448, {0, 224}, {224, 224}, pct(52) + pct(95)},
                                           ChunkCase{1024,
                                                     {0, 224, 448, 672, 896},
                                                     {224, 224, 224, 224, 128},
                                                     pct(28) + pct(47) + pct(65) + pct(84) + pct(95)}),
                         [](const ::testing::TestParamInfo<ChunkCase>& info) {
                             return "Bytes" + std::to_string(info.param.size);
                         });

// The request of a 16-byte image: 236 payload bytes, zero after the data.
TEST_F(UpdateSequence, ShortChunkIsPaddedToTheFullWritePayload) {
    runUpdate(writeImage(firmwareLikePayload(16)));
    std::vector<FrameRecord> writes;
    for (const FrameRecord& r : requestsReceived(sim))
        if (r.payload[0] == CMD_WRITE)
            writes.push_back(r);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].length, 236);
    const QByteArray data = firmwareLikePayload(16);
    EXPECT_EQ(0, std::memcmp(writes[0].payload + 12, data.constData(), 16));
    for (int i = 12 + 16; i < 236; ++i)
        ASSERT_EQ(writes[0].payload[i], 0) << "payload byte " << i;
}

class ChargerFaults : public UpdateSequence, public ::testing::WithParamInterface<FaultRow> {};

// Every row of the shared fault table: the worker's exact signals and events,
// and what the row says of the requests and of the charger afterwards.
TEST_P(ChargerFaults, EndsWithTheExpectedSignals) {
    const FaultRow& row = GetParam();
    const SimChargerInfo before = charger.info;
    row.script(charger, sim);
    EXPECT_EQ(runUpdate(writeImage(firmwareLikePayload(1024))), row.expected(before));
    if (row.requests) {
        EXPECT_EQ(commandsReceived(sim), *row.requests);
    }
    if (row.infoRequests != 0) {
        EXPECT_EQ(charger.requestCount(CMD_INFO), row.infoRequests);
    }
    if (row.check)
        row.check(charger);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ChargerFaults, ::testing::ValuesIn(faultRows()),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; });

// How each update ended, for the record and the command-line tool's exit
// code, and the information record the charger gave on the way.
struct OutcomeCase {
    const char* name;
    std::function<void(SimCharger&, SimPlatform&)> script;
    const char* image; // "good", "damaged" or "elsewhere" (a wrong load address)
    UpdateOutcome outcome;
    bool chargerInfo;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateOutcomes : public UpdateSequence, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(UpdateOutcomes, NameHowTheUpdateEnded) {
    const OutcomeCase& c = GetParam();
    c.script(charger, sim);
    QByteArray content = buildPrgFile(chargerHeader(), firmwareLikePayload(1024));
    if (std::string(c.image) == "damaged")
        content[PRG_HEADER_SIZE + 10] = char(content[PRG_HEADER_SIZE + 10] ^ 1);
    PrgHeader elsewhere = chargerHeader();
    elsewhere.loadAddress = 0x08000000;
    if (std::string(c.image) == "elsewhere")
        content = buildPrgFile(elsewhere, firmwareLikePayload(1024));
    const QString path = dir.filePath(QStringLiteral("outcome.prg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    DownloadThread worker(nullptr, path, session.link);
    worker.start();
    worker.wait();
    EXPECT_EQ(worker.outcome(), c.outcome);
    ASSERT_EQ(worker.chargerInfo().has_value(), c.chargerInfo);
    if (c.chargerInfo) {
        EXPECT_EQ(worker.chargerInfo()->model[0], uint8_t(charger.info.model[0]));
        EXPECT_EQ(worker.chargerInfo()->appVersion, charger.info.appVersion);
    }
}

const OutcomeCase OUTCOME_CASES[] = {
    {"Success", [](SimCharger&, SimPlatform&) {}, "good", UpdateOutcome::Succeeded, true},
    {"NoCharger", [](SimCharger&, SimPlatform& s) { s.interfaces.clear(); }, "good", UpdateOutcome::NoCharger,
     false},
    {"DamagedPayload", [](SimCharger&, SimPlatform&) {}, "damaged", UpdateOutcome::BadImage, false},
    {"WrongLoadAddress", [](SimCharger&, SimPlatform&) {}, "elsewhere", UpdateOutcome::BadImage, false},
    {"OtherModel", [](SimCharger& c, SimPlatform&) { c.info.model = "R9"; }, "good",
     UpdateOutcome::Incompatible, true},
    {"OtherBootVersion",
     [](SimCharger& c, SimPlatform&) { c.info.bootMinor = uint8_t(c.info.bootMinor + 1); }, "good",
     UpdateOutcome::Incompatible, true},
    {"NotInBootLoader", [](SimCharger& c, SimPlatform&) { c.setFault(CMD_INFO, bootMode(0)); }, "good",
     UpdateOutcome::Failed, false},
    {"InfoNotAnsweredInDeviceCheck",
     [](SimCharger& c, SimPlatform&) {
         c.scriptFaults(CMD_INFO, {SOUND, noReply()});
     },
     "good", UpdateOutcome::Failed, false},
    {"EraseRefused", [](SimCharger& c, SimPlatform&) { c.setFault(CMD_ERASE, wrongEcho(0x31)); }, "good",
     UpdateOutcome::Failed, true},
    {"VerifyRefused", [](SimCharger& c, SimPlatform&) { c.setFault(CMD_VERIFY, wrongEcho(0x32)); }, "good",
     UpdateOutcome::Failed, true},
};

INSTANTIATE_TEST_SUITE_P(Ends, UpdateOutcomes, ::testing::ValuesIn(OUTCOME_CASES),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

TEST_F(UpdateSequence, WaitsAndPausesTakeTheirTimeOnTheLinkClock) {
    // Never answering CMD_INFO: three 1000 ms waits and three 1000 ms pauses.
    charger.setFault(CMD_INFO, noReply());
    runUpdate(writeImage(firmwareLikePayload(16)));
    EXPECT_GE(elapsedMs, 6000u);
    EXPECT_LT(elapsedMs, 6500u);
    EXPECT_EQ(charger.requestCount(CMD_INFO), 3u);
}

// The erase waits 30 times 500 ms and each chunk's report may take 5000 ms to
// go out, to the millisecond. Zero-filled reports, one a millisecond, ahead
// of the erase reply let each wait end exactly at its deadline; a reply in
// the report of its last millisecond is still taken.
struct LimitCase {
    const char* name;
    std::function<void(SimCharger&, SimPlatform&)> script;
    uint32_t imageSize;
    std::function<Trace()> expected;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class TimeLimits : public UpdateSequence, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(TimeLimits, HoldToTheMillisecond) {
    GetParam().script(charger, sim);
    EXPECT_EQ(runUpdate(writeImage(firmwareLikePayload(int(GetParam().imageSize)))), GetParam().expected());
}

Trace eraseFailedAfterAllWaits() {
    return eraseFailed(CHARGER, 30);
}

const LimitCase LIMIT_CASES[] = {
    {"EraseReplyAtTheLastMillisecond",
     [](SimCharger& c, SimPlatform&) { c.setFault(CMD_ERASE, eraseReplyAfter(15000)); }, 1024,
     [] { return erased(CHARGER, 30) + writeBegins() + progress1024() + verifyAndReboot(); }},
    {"EraseReplyOneMillisecondLate",
     [](SimCharger& c, SimPlatform&) { c.setFault(CMD_ERASE, eraseReplyAfter(15001)); }, 1024,
     eraseFailedAfterAllWaits},
    // 4 x 5000 ms of writing: one progress mark on the write line.
    {"ChunkReportsTakeTheirWholeTimeOut", [](SimCharger&, SimPlatform& s) { chunkReportsTake(s, 5000); }, 16,
     [] { return writeStarted(CHARGER) + pct(95) + progressMark() + endOfLine() + verifyAndReboot(); }},
    {"ChunkReportOneMillisecondOverItsTimeOut",
     [](SimCharger&, SimPlatform& s) { chunkReportsTake(s, 5001); }, 16,
     [] {
         return writeStarted(CHARGER) + failureLine(Text::DataWriteTimeout) + endsAs(UpdateOutcome::Failed);
     }},
};

INSTANTIATE_TEST_SUITE_P(Limits, TimeLimits, ::testing::ValuesIn(LIMIT_CASES),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

TEST_F(UpdateSequence, TheFirstChunkWaitsTenSecondsAndLaterOnesFive) {
    charger.scriptFaults(CMD_WRITE, {delayed(9000), delayed(4500)});
    const Trace trace = runUpdate(writeImage(firmwareLikePayload(448)));
    EXPECT_EQ(trace.back(), res(1).back());

    charger.scriptFaults(CMD_WRITE, {SOUND, delayed(5500)});
    EXPECT_EQ(runUpdate(writeImage(firmwareLikePayload(448))).back(), res(0).back());
}

// With more chunks than percent steps, a value is reported only when it changes.
TEST_F(UpdateSequence, WriteProgressReportsEachValueOnce) {
    const Trace trace = runUpdate(writeImage(firmwareLikePayload(64 * 1024)));
    ASSERT_EQ(trace.back(), res(1).back());
    std::vector<int> values;
    for (const Emitted& e : trace)
        if (e.kind == Emitted::Kind::Percent)
            values.push_back(std::stoi(e.value));
    const auto first = std::find(values.begin(), values.end(), 10);
    const auto last = std::find(values.begin(), values.end(), 95);
    ASSERT_NE(last, values.end());
    EXPECT_TRUE(std::adjacent_find(first, last + 1, std::greater_equal<int>()) == last + 1)
        << "write progress must rise strictly";
    EXPECT_EQ(last - first + 1, 86) << "every value from 10 to 95 once";
}

TEST_F(UpdateSequence, WriteMarksComeAtMostOnceASecond) {
    SimReplyFault slow = delayed(300);
    charger.setFault(CMD_WRITE, slow);
    const Trace trace = runUpdate(writeImage(firmwareLikePayload(20 * 224)));
    ASSERT_EQ(trace.back(), res(1).back());
    // Marks on the write line only, after acknowledged chunks: one per 1200 ms of writing.
    EXPECT_EQ(
        piecesOnLine(trace, textTable.getText(Text::WriteApplicationData).toStdString(), LOG_PROGRESS_MARK),
        5);
}

// The load stage refuses the image with line, if any; nothing after it runs.
Trace loadRefused(const Trace& line) {
    return bootStarted() + pct(2) + entered(UpdateStage::LoadFile) + line + pct(5) +
           endsAs(UpdateOutcome::BadImage);
}

TEST_F(UpdateSequence, ImageFailuresAreReportedByTheLoadStage) {
    struct Case {
        const char* name;
        std::function<QString()> image;
        Trace expected;
    };
    PrgHeader elsewhere = chargerHeader();
    elsewhere.loadAddress = 0x08000000;
    const std::vector<Case> cases = {
        {"missing file", [&] { return dir.filePath(QStringLiteral("missing.prg")); },
         loadRefused(failureLine(Text::FileOpeningFailure))},
        {"damaged payload",
         [&] {
             const QString path = writeImage(firmwareLikePayload(1024));
             QFile f(path);
             f.open(QIODevice::ReadWrite);
             f.seek(PRG_HEADER_SIZE + 10);
             f.write("X", 1);
             return path;
         },
         loadRefused(failureLine(Text::IllegalFile))},
        {"wrong load address", [&] { return writeImage(firmwareLikePayload(1024), elsewhere); },
         loadRefused({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runUpdate(c.image()), c.expected);
    }
    EXPECT_EQ(charger.requestCount(CMD_ERASE), 0u);
}

TEST_F(UpdateSequence, LogTextsFollowTheLanguage) {
    textTable.setLanguage(1);
    charger.info.model = "R9";
    const Trace trace = runUpdate(writeImage(firmwareLikePayload(16)));
    textTable.setLanguage(0);
    EXPECT_EQ(trace, entered(UpdateStage::OpenDevice) + entered(UpdateStage::CheckBoot) +
                         msg(LOG_START_MARK) + msg("检查Boot连接") + endOfLine() + pct(2) +
                         entered(UpdateStage::LoadFile) + pct(5) + entered(UpdateStage::GetDeviceInfo) +
                         msg(LOG_START_MARK) + msg("获取设备信息") + endOfLine() +
                         failedWith(Text::ProductModelError) + msg(LOG_FAILURE_MARK) + msg("产品型号错") +
                         endOfLine() + pct(8) + endsAs(UpdateOutcome::Incompatible));
}

// A link clock on which the test stops the worker at one moment of its
// update. The moment is a time after the first sleep at which a condition of
// the charger holds (a request has come, say). The worker's sleep that reaches
// the moment ends there and holds the worker until it has been asked to stop,
// then goes on to its own end, as a sleep does when nothing cuts it short.
// Every other sleep just moves time on. A stop that never comes lets the
// worker go after a while in real time, so that it shows as the time taken
// and the requests sent, not as a hang.
class StoppingClock final : public LinkClock {
public:
    // Holds the worker delayMs after the first sleep at which armed() holds.
    void holdAt(std::function<bool()> armed, uint64_t delayMs, const DownloadThread* stoppable) {
        arm = std::move(armed);
        delay = delayMs;
        worker = stoppable;
    }
    uint64_t nowMs() override { return now.load(); }
    void sleepMs(uint32_t ms) override {
        // arm and the charger it looks at belong to the worker's thread, which
        // is the only one that sleeps here.
        if (!moment && arm && arm())
            moment = now.load() + delay;
        const uint64_t until = now.load() + ms;
        if (moment && !held && *moment <= until) {
            now.store(std::max(now.load(), *moment));
            std::unique_lock<std::mutex> lock(mutex);
            held = true;
            changed.notify_all();
            // The stop is a flag of the worker's; nobody tells the clock of it.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!worker->stopRequested() && std::chrono::steady_clock::now() < giveUp)
                changed.wait_for(lock, std::chrono::milliseconds(1));
        }
        now.store(std::max(now.load(), until));
    }
    // Waits, in real time, until the worker is held; false when it never is.
    bool awaitHold() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return held; });
    }

private:
    std::atomic<uint64_t> now{1000000};
    std::function<bool()> arm;
    uint64_t delay = 0;
    std::optional<uint64_t> moment;
    const DownloadThread* worker = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
};

enum class StopBy { RequestStop, Deleting };

struct StopCase {
    const char* name;
    std::function<void(SimCharger&, SimPlatform&)> script;
    uint8_t command; // the stop comes delayMs after the worker sent this request...
    uint32_t nth;    // ...for the nth time
    uint64_t delayMs;
    uint64_t promisedMs; // the longest the worker may go on after the stop, in link time
    std::function<Trace()> expected;
    StopBy stopBy = StopBy::RequestStop;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class WorkerStops : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QTemporaryDir dir;
    StoppingClock clock;
    SimCharger charger;
    SimPlatform sim{charger, clock};
    HidLink link{sim, clock};
};

// Asked to stop in any wait of any stage, or deleted while it runs, the
// worker ends after the read or the transfer under way (link time), sends
// nothing more, and logs what it logs today for a charger gone silent there.
TEST_P(WorkerStops, EndWithinTheReadOrTransferUnderWayAndSendNothingMore) {
    const StopCase& c = GetParam();
    c.script(charger, sim);
    const QString path = dir.filePath(QStringLiteral("image.prg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(buildPrgFile(chargerHeader(), firmwareLikePayload(1024)));
    file.close();

    auto worker = std::make_unique<DownloadThread>(nullptr, path, link);
    TraceRecorder recorder(*worker);
    clock.holdAt([this, &c] { return charger.requestCount(c.command) >= c.nth; }, c.delayMs, worker.get());
    worker->start();
    ASSERT_TRUE(clock.awaitHold()) << "the update never came to the moment of the stop";
    const uint64_t stoppedAt = clock.nowMs();
    const uint32_t triedBefore = sim.outputReportsTried();
    if (c.stopBy == StopBy::Deleting) {
        worker.reset();
    } else {
        worker->requestStop();
        worker->wait();
    }
    EXPECT_LE(clock.nowMs() - stoppedAt, c.promisedMs) << "link time from the stop to the end";
    EXPECT_EQ(sim.outputReportsTried(), triedBefore) << "a report went out after the stop";
    EXPECT_EQ(recorder.trace(), c.expected());
    worker.reset();
    EXPECT_EQ(sim.openHandles(), 0u);
}

void chargerSilentTo(SimCharger& c, uint8_t command) {
    c.setFault(command, noReply());
}

// A stopped update logs what a charger gone silent there leaves, and ends as stopped.
Trace firstSendFailed() {
    return bootStarted() + failureLine(Text::DataWriteTimeout) + endsAs(UpdateOutcome::Stopped);
}

Trace eraseStoppedAfterAllWaits() {
    return eraseLine(CHARGER, 30) + failureLine(Text::ErasureFailure) + pct(9) +
           endsAs(UpdateOutcome::Stopped);
}

const StopCase STOP_CASES[] = {
    {"InTheBootChecksReplyWait", [](SimCharger& c, SimPlatform&) { chargerSilentTo(c, CMD_INFO); }, CMD_INFO,
     1, 550, REPLY_READ_TIMEOUT_MS, firstSendFailed},
    {"InTheBootChecksPauseAfterItsFirstTry",
     [](SimCharger& c, SimPlatform&) { chargerSilentTo(c, CMD_INFO); }, CMD_INFO, 1, 1550,
     REPLY_READ_TIMEOUT_MS, firstSendFailed},
    {"InTheBootChecksPauseAfterItsLastTry", [](SimCharger& c, SimPlatform&) { chargerSilentTo(c, CMD_INFO); },
     CMD_INFO, 3, 1550, REPLY_READ_TIMEOUT_MS,
     [] {
         return bootStarted() + failureLine(Text::CommunicationError) + pct(2) +
                endsAs(UpdateOutcome::Stopped);
     }},
    {"InTheDeviceChecksReplyWait",
     [](SimCharger& c, SimPlatform&) {
         c.scriptFaults(CMD_INFO, {SOUND, noReply()});
     },
     CMD_INFO, 2, 550, REPLY_READ_TIMEOUT_MS,
     [] {
         return bootChecked() + entered(UpdateStage::GetDeviceInfo) + startLine(Text::GetDeviceInformation) +
                pct(8) + endsAs(UpdateOutcome::Stopped);
     }},
    {"InTheEraseWait", [](SimCharger& c, SimPlatform&) { chargerSilentTo(c, CMD_ERASE); }, CMD_ERASE, 1, 7050,
     REPLY_READ_TIMEOUT_MS, eraseStoppedAfterAllWaits},
    {"InTheFirstChunksReplyWait", [](SimCharger& c, SimPlatform&) { c.scriptFaults(CMD_WRITE, {noReply()}); },
     CMD_WRITE, 1, 5050, REPLY_READ_TIMEOUT_MS,
     [] {
         return writeStarted(CHARGER) + failureLine(Text::DataReadTimeout) + endOfLine() +
                endsAs(UpdateOutcome::Stopped);
     }},
    {"InALaterChunksReplyWait",
     [](SimCharger& c, SimPlatform&) {
         c.scriptFaults(CMD_WRITE, {SOUND, noReply()});
     },
     CMD_WRITE, 2, 2050, REPLY_READ_TIMEOUT_MS,
     [] {
         return writeStarted(CHARGER) + pct(28) + failureLine(Text::DataReadTimeout) + endOfLine() +
                endsAs(UpdateOutcome::Stopped);
     }},
    // Each report of the first chunk takes 3000 ms to go out; the stop comes
    // 1000 ms into the first of them, which is let finish.
    {"WhileAChunksReportGoesOut", [](SimCharger&, SimPlatform& s) { chunkReportsTake(s, 3000); }, CMD_ERASE,
     1, 1000, 2000,
     [] {
         return writeStarted(CHARGER) + failureLine(Text::DataWriteTimeout) + endsAs(UpdateOutcome::Stopped);
     }},
    {"InTheVerifyWait", [](SimCharger& c, SimPlatform&) { chargerSilentTo(c, CMD_VERIFY); }, CMD_VERIFY, 1,
     250, REPLY_READ_TIMEOUT_MS,
     [] {
         return verified1024(CHARGER) + failureLine(Text::DataCheckFailure) + endsAs(UpdateOutcome::Stopped);
     }},
    {"InTheFirstRebootTry", [](SimCharger& c, SimPlatform&) { chargerSilentTo(c, CMD_REBOOT); }, CMD_REBOOT,
     1, 250, REPLY_READ_TIMEOUT_MS,
     [] {
         return verified1024(CHARGER) + entered(UpdateStage::RebootApp) + startLine(Text::RebootToApp) +
                failureLine(Text::DataWriteTimeout) + endsAs(UpdateOutcome::Stopped);
     }},
    {"InTheLastRebootTry", [](SimCharger& c, SimPlatform&) { chargerSilentTo(c, CMD_REBOOT); }, CMD_REBOOT, 3,
     250, REPLY_READ_TIMEOUT_MS, [] { return succeeded1024(CHARGER); }},
    // Deleted without a stop first: its destructor stops it.
    {"DeletedInTheEraseWait", [](SimCharger& c, SimPlatform&) { chargerSilentTo(c, CMD_ERASE); }, CMD_ERASE,
     1, 7050, REPLY_READ_TIMEOUT_MS, eraseStoppedAfterAllWaits, StopBy::Deleting},
    {"DeletedInTheBootChecksPause", [](SimCharger& c, SimPlatform&) { chargerSilentTo(c, CMD_INFO); },
     CMD_INFO, 1, 1550, REPLY_READ_TIMEOUT_MS, firstSendFailed, StopBy::Deleting},
};

INSTANTIATE_TEST_SUITE_P(Stop, WorkerStops, ::testing::ValuesIn(STOP_CASES),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
