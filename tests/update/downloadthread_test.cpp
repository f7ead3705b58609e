// The update sequence as scripts of the charger's behaviour, each with the
// exact list of signals the worker must emit.
#include "downloadthread.h"

#include "deviceinfo.h"
#include "framechannel.h"
#include "prgimage.h"
#include "simimage.h"
#include "simsession.h"
#include "texttable.h"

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

// One emitted signal, written compactly: "%2" progress, "=1" result, any other
// text a log piece.
using Trace = std::vector<std::string>;

Trace operator+(Trace a, const Trace& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Trace pct(int value) {
    return {"%" + std::to_string(value)};
}
Trace res(int value) {
    return {"=" + std::to_string(value)};
}
Trace msg(const std::string& piece) {
    return {piece};
}
std::string text(Text name) {
    return textTable.getText(name).toStdString();
}
Trace startLine(Text name) {
    return msg("→ ") + msg(text(name)) + msg("\n");
}
Trace failureLine(Text name) {
    return msg("× ") + msg(text(name)) + msg("\n");
}
Trace repeat(const Trace& t, int times) {
    Trace out;
    for (int i = 0; i < times; ++i)
        out = out + t;
    return out;
}

// The sim's default record against the image's default header.
const std::string VERSION_LINE = "√ HW Ver1.0.0,App Ver1.2.3,Boot Ver1.0.0\n";

// The parts of a successful update, so that failure cases state only where they differ.
Trace bootChecked() {
    return startLine(Text::CheckBootConnect) + pct(2) + pct(5);
}
Trace deviceChecked() {
    return bootChecked() + startLine(Text::GetDeviceInformation) + msg(VERSION_LINE) + pct(8);
}
Trace erased(int marks = 1) {
    return deviceChecked() + msg("→ ") + msg(text(Text::ErasureApp)) + repeat(msg("*"), marks) + msg("\n") +
           pct(9);
}
Trace writeBegins() {
    return pct(10) + msg("→ ") + msg(text(Text::WriteApplicationData));
}
Trace writeStarted() {
    return erased() + writeBegins();
}
Trace progress1024() {
    return pct(28) + pct(47) + pct(65) + pct(84) + pct(95) + msg("\n");
}
Trace verifyAndReboot() {
    return startLine(Text::CheckDownloadData) + pct(97) + startLine(Text::RebootToApp) + pct(100) +
           msg("√ " + text(Text::UpgradeSuccessful)) + res(1);
}
Trace written1024() {
    return writeStarted() + progress1024();
}
Trace verified1024() {
    return written1024() + startLine(Text::CheckDownloadData) + pct(97);
}
Trace succeeded1024() {
    return written1024() + verifyAndReboot();
}

QByteArray patternPayload(int size) {
    QByteArray payload(size, '\0');
    for (int i = 0; i < size; ++i)
        payload[i] = char((i * 7 + 3) & 0xFF);
    return payload;
}

// An image for the simulated charger as it is before a test changes it.
PrgHeader chargerHeader() {
    return prgHeaderFor(SimChargerInfo{});
}

// Collects what one worker emits, in order, on the worker's own thread.
class TraceRecorder {
public:
    explicit TraceRecorder(DownloadThread& worker) {
        QObject::connect(
            &worker, &DownloadThread::resultPercent, &worker, [this](int v) { add("%" + std::to_string(v)); },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &DownloadThread::resultMsg, &worker, [this](const QString& s) { add(s.toStdString()); },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &DownloadThread::result, &worker, [this](int v) { add("=" + std::to_string(v)); },
            Qt::DirectConnection);
    }
    Trace trace() const {
        std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }

private:
    void add(std::string piece) {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.push_back(std::move(piece));
    }

    mutable std::mutex mutex;
    Trace recorded;
};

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
    const QByteArray payload = patternPayload(1024);
    EXPECT_EQ(runUpdate(writeImage(payload)), succeeded1024());

    const auto& flash = charger.flash();
    ASSERT_GE(flash.size(), size_t(payload.size()));
    EXPECT_EQ(0, std::memcmp(flash.data(), payload.constData(), size_t(payload.size())));
    EXPECT_EQ(charger.restarts(), 1u);
    EXPECT_EQ(charger.requestCount(CMD_INFO), 2u);
    EXPECT_EQ(charger.requestCount(CMD_VERIFY), 1u);
}

TEST_F(UpdateSequence, TwoChargersOnTwoLinksUpdateAtTheSameTime) {
    SimSession second;
    const QByteArray firstPayload = patternPayload(1024);
    QByteArray secondPayload = patternPayload(448);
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

    EXPECT_EQ(firstTrace.trace(), succeeded1024());
    EXPECT_EQ(secondTrace.trace(), writeStarted() + pct(52) + pct(95) + msg("\n") + verifyAndReboot());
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
    const Trace trace = runUpdate(writeImage(patternPayload(c.size)));
    EXPECT_EQ(trace, writeStarted() + c.writeProgress + msg("\n") + verifyAndReboot());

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
    runUpdate(writeImage(patternPayload(16)));
    CFrameCodec chargerSide(CHARGER_ADDRESS);
    std::vector<FrameRecord> writes;
    for (const auto& report : sim.transcript()) {
        if (!report.toDevice)
            continue;
        for (size_t i = 1; i < report.bytes.size(); ++i)
            if (const FrameRecord* r = chargerSide.pushByte(report.bytes[i]); r && r->payload[0] == CMD_WRITE)
                writes.push_back(*r);
    }
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].length, 236);
    const QByteArray data = patternPayload(16);
    EXPECT_EQ(0, std::memcmp(writes[0].payload + 12, data.constData(), 16));
    for (int i = 12 + 16; i < 236; ++i)
        ASSERT_EQ(writes[0].payload[i], 0) << "payload byte " << i;
}

SimReplyFault noReply() {
    SimReplyFault f;
    f.noReply = true;
    return f;
}
SimReplyFault wrongEcho(uint8_t echo) {
    SimReplyFault f;
    f.echo = echo;
    return f;
}
SimReplyFault bootMode(int mode) {
    SimReplyFault f;
    f.bootMode = mode;
    return f;
}
SimReplyFault delayed(uint32_t ms) {
    SimReplyFault f;
    f.delayMs = ms;
    return f;
}
SimReplyFault lost() {
    SimReplyFault f;
    f.lost = true;
    return f;
}

struct FaultCase {
    const char* name;
    std::function<void(SimCharger&, SimPlatform&)> script;
    std::function<Trace()> expected;
    uint32_t infoRequests = 0; // CMD_INFO requests the charger must have seen; 0: not looked at
    // What else must hold of the charger afterwards; nothing when not set.
    std::function<void(const SimCharger&)> check = nullptr;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ChargerFaults : public UpdateSequence, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ChargerFaults, EndsWithTheExpectedSignals) {
    GetParam().script(charger, sim);
    EXPECT_EQ(runUpdate(writeImage(patternPayload(1024))), GetParam().expected());
    if (GetParam().infoRequests != 0) {
        EXPECT_EQ(charger.requestCount(CMD_INFO), GetParam().infoRequests);
    }
    if (GetParam().check)
        GetParam().check(charger);
}

// A reply frame from the charger with the given payload.
std::vector<uint8_t> replyFrame(const std::vector<uint8_t>& payload) {
    return chargerFrame(HOST_ADDRESS, payload);
}

// Instead of its own reply the charger sends the given frame.
SimReplyFault replacedBy(std::vector<uint8_t> frame) {
    SimReplyFault f = noReply();
    f.before = std::move(frame);
    return f;
}

// A reply to CMD_INFO of size payload bytes: the echo, the boot mode at
// offset 3, zeros elsewhere; shorter than a whole information record.
SimReplyFault shortInfoReply(size_t size, uint8_t bootMode) {
    std::vector<uint8_t> payload(size, 0);
    payload[0] = CMD_INFO;
    payload[3] = bootMode;
    return replacedBy(replyFrame(payload));
}

const FaultCase FAULT_CASES[] = {
    {"NoCharger", [](SimCharger&, SimPlatform& s) { s.interfaces.clear(); },
     [] { return failureLine(Text::NoChargerFound) + res(0); }},
    {"OnlyADecoyInterface",
     [](SimCharger&, SimPlatform& s) {
         s.interfaces.front().usage = 1; // same IDs, another collection
     },
     [] { return failureLine(Text::NoChargerFound) + res(0); }},
    {"BootModeZeroThreeTimes",
     [](SimCharger& c, SimPlatform&) {
         c.scriptFaults(CMD_INFO, {bootMode(0), bootMode(0), bootMode(0)});
     },
     [] {
         return startLine(Text::CheckBootConnect) + failureLine(Text::CommunicationError) + pct(2) + res(0);
     }},
    {"BootModeGoodOnTheThirdTry",
     [](SimCharger& c, SimPlatform&) {
         c.scriptFaults(CMD_INFO, {bootMode(0), bootMode(0)});
     },
     succeeded1024},
    // The boot check reads only the echo and the boot mode: a boot loader that
    // answers it with less than a whole record passes at the first try.
    // One request for the boot check, one for the device check: no second try.
    {"BootCheckTakesA4ByteReply",
     [](SimCharger& c, SimPlatform&) { c.scriptFaults(CMD_INFO, {shortInfoReply(4, 1)}); }, succeeded1024, 2},
    {"BootCheckTakesA12ByteReply",
     [](SimCharger& c, SimPlatform&) { c.scriptFaults(CMD_INFO, {shortInfoReply(12, 1)}); }, succeeded1024,
     2},
    {"BootCheckTakesA91ByteReply",
     [](SimCharger& c, SimPlatform&) { c.scriptFaults(CMD_INFO, {shortInfoReply(91, 1)}); }, succeeded1024,
     2},
    {"BootCheckShortReplyInApplicationModeIsAFailedTry",
     [](SimCharger& c, SimPlatform&) {
         c.scriptFaults(CMD_INFO, {shortInfoReply(12, 0), shortInfoReply(12, 0), shortInfoReply(12, 0)});
     },
     [] {
         return startLine(Text::CheckBootConnect) + failureLine(Text::CommunicationError) + pct(2) + res(0);
     },
     3},
    {"BootCheckShortReplyInApplicationModeThenTheNextTry",
     [](SimCharger& c, SimPlatform&) { c.scriptFaults(CMD_INFO, {shortInfoReply(12, 0)}); }, succeeded1024,
     3},
    {"BootCheckReplyTooShortForTheBootModeIsAFailedTry",
     [](SimCharger& c, SimPlatform&) {
         c.scriptFaults(CMD_INFO,
                        {replacedBy(replyFrame({CMD_INFO, 0, 1})), replacedBy(replyFrame({CMD_INFO, 0, 1})),
                         replacedBy(replyFrame({CMD_INFO, 0, 1}))});
     },
     [] {
         return startLine(Text::CheckBootConnect) + failureLine(Text::CommunicationError) + pct(2) + res(0);
     }},
    // A 3-byte reply after a whole record: the boot mode byte of the earlier
    // frame is still in the codec's record, and must not be read as this one's.
    {"BootCheckShortReplyAfterALongerFrameIsAFailedTry",
     [](SimCharger& c, SimPlatform&) {
         c.scriptFaults(CMD_INFO, {wrongEcho(0x21), replacedBy(replyFrame({CMD_INFO, 0, 1})),
                                   replacedBy(replyFrame({CMD_INFO, 0, 1}))});
     },
     [] {
         return startLine(Text::CheckBootConnect) + failureLine(Text::CommunicationError) + pct(2) + res(0);
     },
     3},
    {"InfoNeverAnswered", [](SimCharger& c, SimPlatform&) { c.setFault(CMD_INFO, noReply()); },
     [] {
         return startLine(Text::CheckBootConnect) + failureLine(Text::CommunicationError) + pct(2) + res(0);
     }},
    {"InfoWrongEchoInBootCheck", [](SimCharger& c, SimPlatform&) { c.setFault(CMD_INFO, wrongEcho(0x21)); },
     [] {
         return startLine(Text::CheckBootConnect) + failureLine(Text::CommunicationError) + pct(2) + res(0);
     }},
    {"SendFailsInBootCheck", [](SimCharger&, SimPlatform& s) { s.link.failWriteAt = 1; },
     [] { return startLine(Text::CheckBootConnect) + failureLine(Text::DataWriteTimeout) + res(0); }},
    {"InfoNotAnsweredInDeviceCheck",
     [](SimCharger& c, SimPlatform&) {
         c.scriptFaults(CMD_INFO, {SimReplyFault{}, noReply()});
     },
     [] { return bootChecked() + startLine(Text::GetDeviceInformation) + pct(8) + res(0); }},
    {"InfoWrongEchoInDeviceCheck",
     [](SimCharger& c, SimPlatform&) {
         c.scriptFaults(CMD_INFO, {SimReplyFault{}, wrongEcho(0x30)});
     },
     [] { return bootChecked() + startLine(Text::GetDeviceInformation) + pct(8) + res(0); }},
    // A reply of four payload bytes with a good echo and a non-zero boot mode is
    // too short to be an information record. The codec's record still holds the
    // whole reply of the boot check: none of it may be read as part of this one.
    {"ShortInfoReplyIsNoRecord",
     [](SimCharger& c, SimPlatform&) {
         c.scriptFaults(CMD_INFO, {SimReplyFault{}, replacedBy(replyFrame({CMD_INFO, 0, 0, 1}))});
     },
     [] { return bootChecked() + startLine(Text::GetDeviceInformation) + pct(8) + res(0); }},
    {"SendFailsInDeviceCheck", [](SimCharger&, SimPlatform& s) { s.link.failWriteAt = 2; },
     [] {
         return bootChecked() + startLine(Text::GetDeviceInformation) + failureLine(Text::DataWriteTimeout) +
                res(0);
     }},
    {"OtherModel", [](SimCharger& c, SimPlatform&) { c.info.model = "R9"; },
     [] {
         return bootChecked() + startLine(Text::GetDeviceInformation) + failureLine(Text::ProductModelError) +
                pct(8) + res(0);
     }},
    {"OtherHardwareAndManufacturer",
     [](SimCharger& c, SimPlatform&) {
         c.info.hwMinor = 4;
         c.info.manufacturer = "Other";
     },
     [] {
         return bootChecked() + startLine(Text::GetDeviceInformation) +
                failureLine(Text::HardwareVersionError) + pct(8) + res(0);
     }},
    {"OtherBootVersion", [](SimCharger& c, SimPlatform&) { c.info.bootMinor = 4; },
     [] {
         return bootChecked() + startLine(Text::GetDeviceInformation) +
                failureLine(Text::SoftwareVersionError) + pct(8) + res(0);
     }},
    {"OtherManufacturer", [](SimCharger& c, SimPlatform&) { c.info.manufacturer = "Other"; },
     [] {
         return bootChecked() + startLine(Text::GetDeviceInformation) + failureLine(Text::FactoryError) +
                pct(8) + res(0);
     }},
    {"EraseAcknowledgedAfterTheThirdWait", [](SimCharger& c, SimPlatform&) { c.eraseTimeMs = 1200; },
     [] { return erased(3) + writeBegins() + progress1024() + verifyAndReboot(); }},
    {"EraseNeverAnswered", [](SimCharger& c, SimPlatform&) { c.setFault(CMD_ERASE, noReply()); },
     [] {
         return deviceChecked() + msg("→ ") + msg(text(Text::ErasureApp)) + repeat(msg("*"), 30) + msg("\n") +
                failureLine(Text::ErasureFailure) + pct(9) + res(0);
     }},
    {"EraseWrongEcho", [](SimCharger& c, SimPlatform&) { c.setFault(CMD_ERASE, wrongEcho(0x31)); },
     [] {
         return deviceChecked() + msg("→ ") + msg(text(Text::ErasureApp)) + msg("*") + msg("\n") +
                failureLine(Text::ErasureFailure) + pct(9) + res(0);
     }},
    {"SendFailsDuringErase", [](SimCharger&, SimPlatform& s) { s.link.failWriteAt = 3; },
     [] {
         return deviceChecked() + msg("→ ") + msg(text(Text::ErasureApp)) + msg("\n") +
                failureLine(Text::DataWriteTimeout) + res(0);
     }},
    {"FirstWriteNeverAnswered", [](SimCharger& c, SimPlatform&) { c.scriptFaults(CMD_WRITE, {noReply()}); },
     [] { return writeStarted() + failureLine(Text::DataReadTimeout) + msg("\n") + res(0); }},
    {"LaterWriteNeverAnswered",
     [](SimCharger& c, SimPlatform&) {
         c.scriptFaults(CMD_WRITE, {SimReplyFault{}, noReply()});
     },
     [] { return writeStarted() + pct(28) + failureLine(Text::DataReadTimeout) + msg("\n") + res(0); }},
    {"WriteWrongEcho",
     [](SimCharger& c, SimPlatform&) {
         c.scriptFaults(CMD_WRITE, {SimReplyFault{}, wrongEcho(0x30)});
     },
     [] { return writeStarted() + pct(28) + msg("\n") + res(0); }},
    // An empty reply after an acknowledged chunk: the record's byte 0 still holds
    // the earlier echo, which must not acknowledge this chunk.
    {"EmptyWriteReplyIsNoAcknowledgement",
     [](SimCharger& c, SimPlatform&) {
         c.scriptFaults(CMD_WRITE, {SimReplyFault{}, replacedBy(replyFrame({}))});
     },
     [] { return writeStarted() + pct(28) + msg("\n") + res(0); }},
    {"SendFailsDuringWrite", [](SimCharger&, SimPlatform& s) { s.link.failWriteAt = 4; },
     [] { return writeStarted() + failureLine(Text::DataWriteTimeout) + res(0); }},
    {"VerifyWrongEcho", [](SimCharger& c, SimPlatform&) { c.setFault(CMD_VERIFY, wrongEcho(0x32)); },
     [] { return verified1024() + failureLine(Text::DataCheckFailure) + res(0); }},
    {"VerifyNeverAnswered", [](SimCharger& c, SimPlatform&) { c.setFault(CMD_VERIFY, noReply()); },
     [] { return verified1024() + failureLine(Text::DataCheckFailure) + res(0); }},
    {"RebootNeverAnswered", [](SimCharger& c, SimPlatform&) { c.setFault(CMD_REBOOT, noReply()); },
     succeeded1024, 0, [](const SimCharger& c) { EXPECT_EQ(c.requestCount(CMD_REBOOT), 3u); }},
    {"RebootAnsweredOnTheSecondTry",
     [](SimCharger& c, SimPlatform&) { c.scriptFaults(CMD_REBOOT, {noReply()}); }, succeeded1024, 0,
     [](const SimCharger& c) { EXPECT_EQ(c.requestCount(CMD_REBOOT), 2u); }},
    // The first reboot request never reaches the boot loader: only the next try
    // starts the new firmware.
    {"FirstRebootRequestLost", [](SimCharger& c, SimPlatform&) { c.scriptFaults(CMD_REBOOT, {lost()}); },
     succeeded1024, 0,
     [](const SimCharger& c) {
         EXPECT_EQ(c.requestCount(CMD_REBOOT), 2u);
         EXPECT_EQ(c.restarts(), 1u);
     }},
    // The first CMD_INFO reply misses its wait and is taken by the second try's
    // wait; every later wait then takes the reply meant for the request before,
    // so the erase sees the echo of CMD_INFO and fails.
    {"LateReplyIsTakenByTheNextWait",
     [](SimCharger& c, SimPlatform&) { c.scriptFaults(CMD_INFO, {delayed(1500)}); },
     [] {
         return startLine(Text::CheckBootConnect) + pct(2) + pct(5) + startLine(Text::GetDeviceInformation) +
                msg(VERSION_LINE) + pct(8) + msg("→ ") + msg(text(Text::ErasureApp)) + msg("*") + msg("\n") +
                failureLine(Text::ErasureFailure) + pct(9) + res(0);
     }},
};

INSTANTIATE_TEST_SUITE_P(Scripts, ChargerFaults, ::testing::ValuesIn(FAULT_CASES),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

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
    QByteArray content = buildPrgFile(chargerHeader(), patternPayload(1024));
    if (std::string(c.image) == "damaged")
        content[PRG_HEADER_SIZE + 10] = char(content[PRG_HEADER_SIZE + 10] ^ 1);
    PrgHeader elsewhere = chargerHeader();
    elsewhere.loadAddress = 0x08000000;
    if (std::string(c.image) == "elsewhere")
        content = buildPrgFile(elsewhere, patternPayload(1024));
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
    {"OtherBootVersion", [](SimCharger& c, SimPlatform&) { c.info.bootMinor = 4; }, "good",
     UpdateOutcome::Incompatible, true},
    {"NotInBootLoader", [](SimCharger& c, SimPlatform&) { c.setFault(CMD_INFO, bootMode(0)); }, "good",
     UpdateOutcome::Failed, false},
    {"InfoNotAnsweredInDeviceCheck",
     [](SimCharger& c, SimPlatform&) {
         c.scriptFaults(CMD_INFO, {SimReplyFault{}, noReply()});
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
    runUpdate(writeImage(patternPayload(16)));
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
    EXPECT_EQ(runUpdate(writeImage(patternPayload(int(GetParam().imageSize)))), GetParam().expected());
}

// The erase reply in the report due msAfterRequest after the erase request.
SimReplyFault eraseReplyAfter(uint32_t msAfterRequest) {
    SimReplyFault f;
    f.startOffset = msAfterRequest * FRAME_REPORT_DATA_BYTES;
    f.gapMs = 1;
    return f;
}

// Every report of the one chunk of a 16-byte image (reports 4 to 7, after two
// CMD_INFO and one CMD_ERASE) takes ms to go out; every other report none.
void chunkReportsTake(SimPlatform& sim, uint32_t ms) {
    sim.link.outReportMsOf = [ms](uint32_t report) { return report >= 4 && report <= 7 ? ms : 0; };
}

Trace eraseFailedAfterAllWaits() {
    return deviceChecked() + msg("→ ") + msg(text(Text::ErasureApp)) + repeat(msg("*"), 30) + msg("\n") +
           failureLine(Text::ErasureFailure) + pct(9) + res(0);
}

const LimitCase LIMIT_CASES[] = {
    {"EraseReplyAtTheLastMillisecond",
     [](SimCharger& c, SimPlatform&) { c.setFault(CMD_ERASE, eraseReplyAfter(15000)); }, 1024,
     [] { return erased(30) + writeBegins() + progress1024() + verifyAndReboot(); }},
    {"EraseReplyOneMillisecondLate",
     [](SimCharger& c, SimPlatform&) { c.setFault(CMD_ERASE, eraseReplyAfter(15001)); }, 1024,
     eraseFailedAfterAllWaits},
    // 4 x 5000 ms of writing: one progress mark on the write line.
    {"ChunkReportsTakeTheirWholeTimeOut", [](SimCharger&, SimPlatform& s) { chunkReportsTake(s, 5000); }, 16,
     [] { return writeStarted() + pct(95) + msg("*") + msg("\n") + verifyAndReboot(); }},
    {"ChunkReportOneMillisecondOverItsTimeOut",
     [](SimCharger&, SimPlatform& s) { chunkReportsTake(s, 5001); }, 16,
     [] { return writeStarted() + failureLine(Text::DataWriteTimeout) + res(0); }},
};

INSTANTIATE_TEST_SUITE_P(Limits, TimeLimits, ::testing::ValuesIn(LIMIT_CASES),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

TEST_F(UpdateSequence, TheFirstChunkWaitsTenSecondsAndLaterOnesFive) {
    charger.scriptFaults(CMD_WRITE, {delayed(9000), delayed(4500)});
    const Trace trace = runUpdate(writeImage(patternPayload(448)));
    EXPECT_EQ(trace.back(), "=1");

    charger.scriptFaults(CMD_WRITE, {SimReplyFault{}, delayed(5500)});
    EXPECT_EQ(runUpdate(writeImage(patternPayload(448))).back(), "=0");
}

// With more chunks than percent steps, a value is reported only when it changes.
TEST_F(UpdateSequence, WriteProgressReportsEachValueOnce) {
    const Trace trace = runUpdate(writeImage(patternPayload(64 * 1024)));
    ASSERT_EQ(trace.back(), "=1");
    std::vector<int> values;
    for (const std::string& s : trace)
        if (s[0] == '%')
            values.push_back(std::stoi(s.substr(1)));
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
    const Trace trace = runUpdate(writeImage(patternPayload(20 * 224)));
    ASSERT_EQ(trace.back(), "=1");
    // Marks on the write line only, after acknowledged chunks: one per 1200 ms of writing.
    const auto begin = std::find(trace.begin(), trace.end(), text(Text::WriteApplicationData));
    const auto end = std::find(begin, trace.end(), "\n");
    EXPECT_EQ(std::count(begin, end, "*"), 5);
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
         startLine(Text::CheckBootConnect) + pct(2) + failureLine(Text::FileOpeningFailure) + pct(5) +
             res(0)},
        {"damaged payload",
         [&] {
             const QString path = writeImage(patternPayload(1024));
             QFile f(path);
             f.open(QIODevice::ReadWrite);
             f.seek(PRG_HEADER_SIZE + 10);
             f.write("X", 1);
             return path;
         },
         startLine(Text::CheckBootConnect) + pct(2) + failureLine(Text::IllegalFile) + pct(5) + res(0)},
        {"wrong load address", [&] { return writeImage(patternPayload(1024), elsewhere); },
         startLine(Text::CheckBootConnect) + pct(2) + pct(5) + res(0)},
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
    const Trace trace = runUpdate(writeImage(patternPayload(16)));
    textTable.setLanguage(0);
    EXPECT_EQ(trace, msg("→ ") + msg("检查Boot连接") + msg("\n") + pct(2) + pct(5) + msg("→ ") +
                         msg("获取设备信息") + msg("\n") + msg("× ") + msg("产品型号错") + msg("\n") +
                         pct(8) + res(0));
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
    file.write(buildPrgFile(chargerHeader(), patternPayload(1024)));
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

const StopCase STOP_CASES[] = {
    {"InTheBootChecksReplyWait", [](SimCharger& c, SimPlatform&) { chargerSilentTo(c, CMD_INFO); }, CMD_INFO,
     1, 550, REPLY_READ_TIMEOUT_MS,
     [] { return startLine(Text::CheckBootConnect) + failureLine(Text::DataWriteTimeout) + res(0); }},
    {"InTheBootChecksPauseAfterItsFirstTry",
     [](SimCharger& c, SimPlatform&) { chargerSilentTo(c, CMD_INFO); }, CMD_INFO, 1, 1550,
     REPLY_READ_TIMEOUT_MS,
     [] { return startLine(Text::CheckBootConnect) + failureLine(Text::DataWriteTimeout) + res(0); }},
    {"InTheBootChecksPauseAfterItsLastTry", [](SimCharger& c, SimPlatform&) { chargerSilentTo(c, CMD_INFO); },
     CMD_INFO, 3, 1550, REPLY_READ_TIMEOUT_MS,
     [] {
         return startLine(Text::CheckBootConnect) + failureLine(Text::CommunicationError) + pct(2) + res(0);
     }},
    {"InTheDeviceChecksReplyWait",
     [](SimCharger& c, SimPlatform&) {
         c.scriptFaults(CMD_INFO, {SimReplyFault{}, noReply()});
     },
     CMD_INFO, 2, 550, REPLY_READ_TIMEOUT_MS,
     [] { return bootChecked() + startLine(Text::GetDeviceInformation) + pct(8) + res(0); }},
    {"InTheEraseWait", [](SimCharger& c, SimPlatform&) { chargerSilentTo(c, CMD_ERASE); }, CMD_ERASE, 1, 7050,
     REPLY_READ_TIMEOUT_MS, eraseFailedAfterAllWaits},
    {"InTheFirstChunksReplyWait", [](SimCharger& c, SimPlatform&) { c.scriptFaults(CMD_WRITE, {noReply()}); },
     CMD_WRITE, 1, 5050, REPLY_READ_TIMEOUT_MS,
     [] { return writeStarted() + failureLine(Text::DataReadTimeout) + msg("\n") + res(0); }},
    {"InALaterChunksReplyWait",
     [](SimCharger& c, SimPlatform&) {
         c.scriptFaults(CMD_WRITE, {SimReplyFault{}, noReply()});
     },
     CMD_WRITE, 2, 2050, REPLY_READ_TIMEOUT_MS,
     [] { return writeStarted() + pct(28) + failureLine(Text::DataReadTimeout) + msg("\n") + res(0); }},
    // Each report of the first chunk takes 3000 ms to go out; the stop comes
    // 1000 ms into the first of them, which is let finish.
    {"WhileAChunksReportGoesOut", [](SimCharger&, SimPlatform& s) { chunkReportsTake(s, 3000); }, CMD_ERASE,
     1, 1000, 2000, [] { return writeStarted() + failureLine(Text::DataWriteTimeout) + res(0); }},
    {"InTheVerifyWait", [](SimCharger& c, SimPlatform&) { chargerSilentTo(c, CMD_VERIFY); }, CMD_VERIFY, 1,
     250, REPLY_READ_TIMEOUT_MS,
     [] { return verified1024() + failureLine(Text::DataCheckFailure) + res(0); }},
    {"InTheFirstRebootTry", [](SimCharger& c, SimPlatform&) { chargerSilentTo(c, CMD_REBOOT); }, CMD_REBOOT,
     1, 250, REPLY_READ_TIMEOUT_MS,
     [] {
         return written1024() + startLine(Text::CheckDownloadData) + pct(97) + startLine(Text::RebootToApp) +
                failureLine(Text::DataWriteTimeout) + res(0);
     }},
    {"InTheLastRebootTry", [](SimCharger& c, SimPlatform&) { chargerSilentTo(c, CMD_REBOOT); }, CMD_REBOOT, 3,
     250, REPLY_READ_TIMEOUT_MS,
     [] {
         return written1024() + startLine(Text::CheckDownloadData) + pct(97) + startLine(Text::RebootToApp) +
                pct(100) + msg("√ " + text(Text::UpgradeSuccessful)) + res(1);
     }},
    // Deleted without a stop first: its destructor stops it.
    {"DeletedInTheEraseWait", [](SimCharger& c, SimPlatform&) { chargerSilentTo(c, CMD_ERASE); }, CMD_ERASE,
     1, 7050, REPLY_READ_TIMEOUT_MS, eraseFailedAfterAllWaits, StopBy::Deleting},
    {"DeletedInTheBootChecksPause", [](SimCharger& c, SimPlatform&) { chargerSilentTo(c, CMD_INFO); },
     CMD_INFO, 1, 1550, REPLY_READ_TIMEOUT_MS,
     [] { return startLine(Text::CheckBootConnect) + failureLine(Text::DataWriteTimeout) + res(0); },
     StopBy::Deleting},
};

INSTANTIATE_TEST_SUITE_P(Stop, WorkerStops, ::testing::ValuesIn(STOP_CASES),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
