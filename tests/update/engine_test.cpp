// The update engine on its own, without a thread or Qt: a whole update and
// every row of the shared fault table against the simulated charger in
// virtual time, each failure's id and facts, a stop in each stage, the
// formatter's texts in both languages, and what info asks of a charger.
#include "chargerfaults.h"
#include "enginetrace.h"
#include "faultrows.h"
#include "logformat.h"
#include "prgsummary.h"
#include "prgwriter.h"
#include "simfirmware.h"
#include "simsession.h"
#include "updateengine.h"
#include "updatefailures.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The image headers and the expected traces are both built from this one default record, so they
// match the simulated charger only while a new session starts with the same values. It must stay
// above the case tables: building FAILURE_CASES calls goodImage(), which reads it during static
// initialisation.
const SimChargerInfo CHARGER{};

// An image held in memory, checked as an update checks a file.
ImageLoader bytesLoader(Bytes file) {
    // The closure owns the bytes, so the loader stays usable after the caller's vector is gone. It
    // only reads them, so it can be called more than once.
    return [file = std::move(file)](const CFrameCodec& codec, PrgImage& image) {
        return checkPrgImage(codec, file, image);
    };
}

// The default of 1024 payload bytes is the size that the succeeded1024 and verified1024 traces are
// written for; another size needs other expected events.
Bytes imageFor(const PrgHeader& header, size_t size = 1024) {
    return prgFileBytes(header, firmwareLikeBytes(size));
}

class Engine : public ::testing::Test {
protected:
    // Each call runs a new engine over the fixture's link, so no engine state carries over. The
    // result is returned by value and outlives the engine.
    UpdateResult update(Bytes image, UpdateListener& listener) {
        UpdateEngine engine(session.link, bytesLoader(std::move(image)));
        return engine.run(listener);
    }
    // For tests that judge only the result: the plain base listener takes the events and nothing
    // is recorded.
    UpdateResult update(Bytes image) {
        UpdateListener none;
        return update(std::move(image), none);
    }

    // Declared before the two references because they bind to its members. GoogleTest builds a new
    // fixture for each test, so faults scripted into one session do not reach the next.
    SimSession session;
    SimCharger& charger = session.charger;
    SimPlatform& sim = session.platform;
};

TEST_F(Engine, WholeUpdateWritesTheFlashAndReportsEveryEventInOrder) {
    // Kept apart from the image so that the flash can be compared with the payload alone, without
    // the header.
    const Bytes payload = firmwareLikeBytes(1024);
    EngineTrace trace;
    const UpdateResult result = update(prgFileBytes(prgHeaderFor(CHARGER), payload), trace);

    EXPECT_EQ(trace.trace(), succeeded1024(CHARGER));
    EXPECT_TRUE(result.succeeded());
    EXPECT_FALSE(result.failure);
    // On success the stage stays at the last one entered.
    EXPECT_EQ(result.stage, UpdateStage::RebootApp);
    ASSERT_TRUE(result.charger);
    EXPECT_EQ(result.charger->appVersion, CHARGER.appVersion);
    EXPECT_EQ(result.devicePath, sim.interfaces[0].path);
    // Fatal on purpose: std::equal below reads payload.size() bytes from the flash and would run
    // past the end of a shorter one.
    ASSERT_GE(charger.flash().size(), payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), charger.flash().begin()));
    EXPECT_EQ(charger.restarts(), 1u);
}

class EngineFaults : public Engine, public ::testing::WithParamInterface<FaultRow> {};

// The shared fault table, each row's events exactly as the worker's and the
// window's suites expect them.
TEST_P(EngineFaults, EndWithTheExpectedTrace) {
    const FaultRow& row = GetParam();
    // Copied before the script runs, because a script may change the charger's own record and the
    // expected trace is built from the values as they stood beforehand.
    const SimChargerInfo before = charger.info;
    row.script(charger, sim);
    EngineTrace trace;
    update(imageFor(prgHeaderFor(CHARGER)), trace);
    EXPECT_EQ(trace.trace(), row.expected(before));
    // Only rows that list their requests have the commands compared, in the order the platform
    // received them.
    if (row.requests) {
        EXPECT_EQ(commandsReceived(sim), *row.requests);
    }
    if (row.check)
        row.check(charger);
}

// The row's name becomes the end of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, EngineFaults, ::testing::ValuesIn(faultRows()),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; });

// Each failure with its stable id, the stage it ended in, the facts it
// compared and the sentence a person reads.
struct FailureCase {
    const char* name;
    // Run on the session before the update starts, to set faults or change the charger's record.
    std::function<void(SimSession&)> script;
    // A function rather than bytes, so the image is built when the test runs and not when the
    // table is.
    std::function<Bytes()> image;
    UpdateOutcome outcome;
    FailureId id;
    UpdateStage stage;
    std::map<std::string, std::string> facts; // text facts; numbers as decimal text
    std::string detail;
};

// GoogleTest finds this by argument lookup and prints the case's name in its messages; without it
// a failing case would show as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes goodImage() {
    return imageFor(prgHeaderFor(CHARGER));
}

// The edit is applied to the header fields before the file bytes are produced from them, not
// patched into a finished file.
Bytes imageWith(const std::function<void(PrgHeader&)>& edit) {
    PrgHeader h = prgHeaderFor(CHARGER);
    edit(h);
    return imageFor(h);
}

std::string factValue(const FailureFact& f) {
    if (const auto* s = std::get_if<std::string>(&f.value))
        return *s;
    // std::get throws if the value is neither text nor uint64_t. Numbers come out in decimal, so a
    // fact expected as "0x20" has to be stored as text: the number 32 would give "32".
    return std::to_string(std::get<uint64_t>(f.value));
}

class EngineFailures : public Engine, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EngineFailures, NameTheirIdStageAndFacts) {
    const FailureCase& c = GetParam();
    c.script(session);
    const UpdateResult result = update(c.image());
    EXPECT_EQ(result.outcome, c.outcome);
    ASSERT_TRUE(result.failure);
    const UpdateFailure& f = *result.failure;
    // Compared by name so that a mismatch prints readable ids instead of enumerator numbers.
    EXPECT_STREQ(failureIdName(f.id), failureIdName(c.id));
    EXPECT_EQ(f.stage, c.stage);
    // The stage is held twice, in the failure and in the result, and both must agree.
    EXPECT_EQ(result.stage, c.stage);
    // Gathering the facts in a map makes their order irrelevant, while a missing, extra or changed
    // fact still fails the comparison.
    std::map<std::string, std::string> facts;
    for (const FailureFact& fact : f.facts)
        facts[fact.name] = factValue(fact);
    EXPECT_EQ(facts, c.facts);
    EXPECT_EQ(failureDetail(f), c.detail);
}

Bytes damagedPayload() {
    Bytes file = goodImage();
    // Flips one bit past the header, so the header and the CRC stored in it stay as they were and
    // only the CRC computed over the payload differs.
    file[PRG_HEADER_SIZE + 10] ^= 1;
    return file;
}

// Reads the CRC stored in the header. Damage to the payload does not change it.
std::string payloadCrcOf(const Bytes& file) {
    return hexWord(decodePrgHeader(file.data()).payloadCrc);
}

// Computes the CRC over all bytes after the header, so the expected text follows the image instead
// of being typed in. The file must be at least PRG_HEADER_SIZE long, or the subtraction wraps
// round.
std::string crcOver(const Bytes& file) {
    const CFrameCodec codec(HOST_ADDRESS);
    return hexWord(codec.wordCrc32(file.data() + PRG_HEADER_SIZE, uint32_t(file.size() - PRG_HEADER_SIZE),
                                   PRG_CRC_START));
}

// setFault holds for every request of its command, while scriptFaults gives one entry to each
// request in turn. That is why an always silent charger fails the boot check after 3 tries, and
// why an unanswered erase runs through 30 waits of 500 ms, 15 seconds of virtual time, where a
// wrong echo ends it in the first wait. The damaged payload's expected CRCs are worked out while
// this table is being built.
const FailureCase FAILURE_CASES[] = {
    {"NoCharger",
     [](SimSession& s) { s.platform.interfaces.clear(); },
     goodImage,
     UpdateOutcome::NoCharger,
     FailureId::NoCharger,
     UpdateStage::OpenDevice,
     {},
     "no charger in its boot loader among the HID interfaces (USB 0483:5750, usage 008c:0006)"},
    {"NotInBootLoader",
     [](SimSession& s) { s.charger.setFault(CMD_INFO, bootMode(0)); },
     goodImage,
     UpdateOutcome::Failed,
     FailureId::NotInBootLoader,
     UpdateStage::CheckBoot,
     {{"tries", "3"}},
     "the charger answered with boot mode 0: it is not in its boot loader"},
    {"Silent",
     [](SimSession& s) { s.charger.setFault(CMD_INFO, noReply()); },
     goodImage,
     UpdateOutcome::Failed,
     FailureId::CommunicationError,
     UpdateStage::CheckBoot,
     {{"tries", "3"}},
     "no answer to the information request in 3 tries"},
    {"SendFailsInTheBootCheck",
     [](SimSession& s) { s.platform.link.failWriteAt = 1; },
     goodImage,
     UpdateOutcome::Failed,
     FailureId::DataWriteTimeout,
     UpdateStage::CheckBoot,
     {{"command", "0x20"}},
     "a report of the 0x20 request could not be sent"},
    {"WrongLoadAddress",
     [](SimSession&) {},
     [] { return imageWith([](PrgHeader& h) { h.loadAddress = 0x08000000; }); },
     UpdateOutcome::BadImage,
     FailureId::ImageWrongLoadAddress,
     UpdateStage::LoadFile,
     {{"load_address", "0x08000000"}, {"expected_load_address", "0x08008000"}},
     "load address 0x08000000: the charger takes images at 0x08008000 only"},
    {"DamagedPayload",
     [](SimSession&) {},
     damagedPayload,
     UpdateOutcome::BadImage,
     FailureId::ImagePayloadCrc,
     UpdateStage::LoadFile,
     {{"expected_payload_crc", payloadCrcOf(damagedPayload())},
      {"found_payload_crc", crcOver(damagedPayload())}},
     "payload CRC " + payloadCrcOf(damagedPayload()) + " in the header, " + crcOver(damagedPayload()) +
         " over the payload"},
    {"OtherModel",
     [](SimSession& s) { s.charger.info.model = "R9"; },
     goodImage,
     UpdateOutcome::Incompatible,
     FailureId::ModelMismatch,
     UpdateStage::GetDeviceInfo,
     {{"image_model", "R7"}, {"charger_model", "R9"}},
     "the image is for model 'R7', the charger is model 'R9'"},
    {"OtherMaker",
     [](SimSession& s) { s.charger.info.manufacturer = "Other"; },
     goodImage,
     UpdateOutcome::Incompatible,
     FailureId::ManufacturerMismatch,
     UpdateStage::GetDeviceInfo,
     {{"image_maker", "Orvik"}, {"charger_maker", "Other"}},
     "the image is by 'Orvik', the charger by 'Other'"},
    {"OtherHardware",
     [](SimSession& s) { s.charger.info.hwMinor = 3; },
     goodImage,
     UpdateOutcome::Incompatible,
     FailureId::HardwareVersionMismatch,
     UpdateStage::GetDeviceInfo,
     {{"image_hardware", "1.0.0"}, {"charger_hardware", "1.3.0"}},
     "the image is for hardware 1.0.0, the charger is hardware 1.3.0 (the second numbers must match)"},
    {"OtherSoftwareLine",
     [](SimSession& s) { s.charger.info.bootMinor = 2; },
     goodImage,
     UpdateOutcome::Incompatible,
     FailureId::SoftwareVersionMismatch,
     UpdateStage::GetDeviceInfo,
     {{"image_software", "1.0.20"}, {"charger_boot_loader", "1.2.0"}},
     "the image is software 1.0.20, the charger's boot loader is 1.2.0 (the second numbers must match)"},
    {"NoRecord",
     [](SimSession& s) {
         // The first information request, made by the boot check, is answered; the second, which
         // asks for the record, is not. The update therefore gets as far as GetDeviceInfo before
         // it fails.
         s.charger.scriptFaults(CMD_INFO, {SOUND, noReply()});
     },
     goodImage,
     UpdateOutcome::Failed,
     FailureId::NoDeviceInfo,
     UpdateStage::GetDeviceInfo,
     {},
     "the charger sent no information record"},
    {"EraseRefused",
     [](SimSession& s) { s.charger.setFault(CMD_ERASE, wrongEcho(0x31)); },
     goodImage,
     UpdateOutcome::Failed,
     FailureId::EraseFailed,
     UpdateStage::EraseApp,
     {{"command", "0x30"}, {"echo", "0x31"}, {"wait_ms", "500"}, {"waits", "1"}},
     "the charger answered the erase with 0x31, not 0x30"},
    {"EraseNeverAnswered",
     [](SimSession& s) { s.charger.setFault(CMD_ERASE, noReply()); },
     goodImage,
     UpdateOutcome::Failed,
     FailureId::EraseFailed,
     UpdateStage::EraseApp,
     {{"command", "0x30"}, {"wait_ms", "500"}, {"waits", "30"}},
     "the charger did not answer the erase in 30 waits of 500 ms"},
    {"SecondChunkUnanswered",
     [](SimSession& s) {
         // The first chunk, at 0x08008000, is accepted and the second gets no reply. Its address
         // is 0xe0 higher, so a chunk carries 224 bytes. The wait is 5000 ms here, against 10000
         // ms for the first chunk in the ChunkRefused row.
         s.charger.scriptFaults(CMD_WRITE, {SOUND, noReply()});
     },
     goodImage,
     UpdateOutcome::Failed,
     FailureId::DataReadTimeout,
     UpdateStage::WriteApp,
     {{"command", "0x32"}, {"wait_ms", "5000"}, {"address", "0x080080e0"}},
     "no reply to the chunk at 0x080080e0 within 5000 ms"},
    {"ChunkRefused",
     [](SimSession& s) { s.charger.scriptFaults(CMD_WRITE, {wrongEcho(0x30)}); },
     goodImage,
     UpdateOutcome::Failed,
     FailureId::WriteRefused,
     UpdateStage::WriteApp,
     {{"command", "0x32"}, {"echo", "0x30"}, {"wait_ms", "10000"}, {"address", "0x08008000"}},
     "the charger answered the chunk at 0x08008000 with 0x30, not 0x32"},
    {"VerifyRefused",
     [](SimSession& s) { s.charger.setFault(CMD_VERIFY, wrongEcho(0x32)); },
     goodImage,
     UpdateOutcome::Failed,
     FailureId::VerifyFailed,
     UpdateStage::VerifyApp,
     {{"command", "0x33"}, {"echo", "0x32"}, {"wait_ms", "500"}},
     "the charger answered the check with 0x32, not 0x33"},
};

INSTANTIATE_TEST_SUITE_P(Ends, EngineFailures, ::testing::ValuesIn(FAILURE_CASES),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Asks the engine to stop as a stage starts, as a signal handler or another
// thread would: the update ends in that stage, or at the next request, as
// stopped, with the log a charger gone silent there leaves.
class StopAt final : public EngineTrace {
public:
    StopAt(UpdateEngine& engine, UpdateStage stage) : engine(engine), stage(stage) {}
    // The event is recorded before the stop is asked for, so the trace still shows the stage being
    // entered. The request comes from inside run(), on the engine's own thread.
    void stageStarted(UpdateStage started) override {
        EngineTrace::stageStarted(started);
        if (started == stage)
            engine.requestStop();
    }

private:
    // Not owned: the engine must outlive the listener, so the test declares it first.
    UpdateEngine& engine;
    UpdateStage stage;
};

// The two stages differ where the stage that is asked to stop makes no request to the charger: a
// stop at LoadFile only shows in GetDeviceInfo.
struct StopCase {
    UpdateStage stopAt;
    UpdateStage endsIn;
    std::function<Trace()> expected;
};

class EngineStops : public Engine, public ::testing::WithParamInterface<StopCase> {};

TEST_P(EngineStops, EndAsStoppedInTheirStageWithTheLogOfASilentCharger) {
    // Built here instead of through update(), because the listener needs the engine before run()
    // is called.
    UpdateEngine engine(session.link, bytesLoader(goodImage()));
    StopAt listener(engine, GetParam().stopAt);
    const UpdateResult result = engine.run(listener);
    EXPECT_EQ(result.outcome, UpdateOutcome::Stopped);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->id, FailureId::Stopped);
    EXPECT_EQ(result.stage, GetParam().endsIn);
    EXPECT_EQ(failureDetail(*result.failure),
              std::string("stopped in the stage ") + stageName(GetParam().endsIn) +
                  "; the charger stays in its boot loader and needs the update again");
    EXPECT_EQ(listener.trace(), GetParam().expected());
}

// A stop is logged with the same line as a failed send; only the closing outcome tells the two
// apart. The text passed in must already hold everything up to the request that was cut short.
Trace stoppedAfter(const Trace& before) {
    return before + failureLine(Text::DataWriteTimeout) + endsAs(UpdateOutcome::Stopped);
}

const StopCase STOP_CASES[] = {
    {UpdateStage::OpenDevice, UpdateStage::OpenDevice,
     [] {
         // The search ends with the line for no charger found although the simulated one is
         // present; the outcome is still Stopped, not NoCharger.
         return entered(UpdateStage::OpenDevice) + failureLine(Text::NoChargerFound) +
                endsAs(UpdateOutcome::Stopped);
     }},
    {UpdateStage::CheckBoot, UpdateStage::CheckBoot,
     [] {
         return stoppedAfter(entered(UpdateStage::OpenDevice) + entered(UpdateStage::CheckBoot) +
                             startLine(Text::CheckBootConnect));
     }},
    // Loading reads no charger: the next request is the one that fails.
    {UpdateStage::LoadFile, UpdateStage::GetDeviceInfo,
     [] {
         return stoppedAfter(bootChecked() + entered(UpdateStage::GetDeviceInfo) +
                             startLine(Text::GetDeviceInformation));
     }},
    {UpdateStage::EraseApp, UpdateStage::EraseApp,
     [] {
         // The erase line is still open when the stop takes effect, so it has to be ended before
         // the failure line can start.
         return deviceChecked(CHARGER) + entered(UpdateStage::EraseApp) + openLine(Text::ErasureApp) +
                endOfLine() + failureLine(Text::DataWriteTimeout) + endsAs(UpdateOutcome::Stopped);
     }},
    {UpdateStage::WriteApp, UpdateStage::WriteApp, [] { return stoppedAfter(writeStarted(CHARGER)); }},
    {UpdateStage::RebootApp, UpdateStage::RebootApp,
     [] {
         // The image is already written and verified at this point, yet the update counts as
         // stopped, because the charger was never restarted into it.
         return stoppedAfter(verified1024(CHARGER) + entered(UpdateStage::RebootApp) +
                             startLine(Text::RebootToApp));
     }},
};

INSTANTIATE_TEST_SUITE_P(Stages, EngineStops, ::testing::ValuesIn(STOP_CASES),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             // The suffix comes from stopAt alone, so a second row with the same
                             // stopAt would clash with the first.
                             return stageTraceName(info.param.stopAt);
                         });

TEST(LogFormat, EachPieceInBothLanguages) {
    DeviceInfo info;
    info.hwMajor = 2;
    info.hwMinor = 3;
    info.hwBuild = 9;
    // One byte for each part, highest first: 0x010203 is shown as 1.2.3. The hardware and boot
    // versions come from separate fields, and the 11 in bootBuild shows that parts are printed in
    // decimal.
    info.appVersion = 0x010203;
    info.bootMajor = 1;
    info.bootMinor = 4;
    info.bootBuild = 11;
    // A start or failure line is made of pieces: element 0 is the mark, the same in both
    // languages, and element 1 the translated text. The version line is not translated. The u8
    // literals convert to const char* only before C++20, where their type changes to char8_t.
    const struct {
        LogPiece piece;
        const char* english;
        const char* chinese;
    } cases[] = {
        {logpiece::startLine(Text::ErasureApp)[0], u8"→ ", u8"→ "},
        {logpiece::startLine(Text::ErasureApp)[1], "Erasure app", u8"擦除应用区"},
        {logpiece::lineEnd(), "\n", "\n"},
        {logpiece::failureLine(Text::DataReadTimeout)[0], u8"× ", u8"× "},
        {logpiece::failureLine(Text::DataReadTimeout)[1], "Data read timeout", u8"数据读超时"},
        {logpiece::progressMark(), "*", "*"},
        {logpiece::versionLine(info), u8"√ HW Ver2.3.9,App Ver1.2.3,Boot Ver1.4.11\n",
         u8"√ HW Ver2.3.9,App Ver1.2.3,Boot Ver1.4.11\n"},
        {logpiece::success(Text::UpgradeSuccessful), u8"√ Upgrade successful", u8"√ 升级成功"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logPieceText(c.piece, Language::English), c.english);
        EXPECT_EQ(logPieceText(c.piece, Language::Chinese), c.chinese);
    }
    // The whole line in one call: mark, text and line end together.
    EXPECT_EQ(failureLineText(Text::NoChargerFound, Language::Chinese), u8"× 没有找到充电器\n");
}

TEST(FailureIds, AreDistinctSnakeCaseNames) {
    std::map<std::string, int> seen;
    // Relies on the ids running without gaps from 0 and on Stopped being the last; an id placed
    // after it would not be visited.
    for (int id = 0; id <= static_cast<int>(FailureId::Stopped); ++id) {
        const std::string name = failureIdName(static_cast<FailureId>(id));
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << name;
        // The count is read before it is raised, so a name's first use gives 0 and passes, and a
        // second use gives 1 and fails.
        EXPECT_EQ(seen[name]++, 0) << name << " names two failures";
    }
}

// What info asks of a charger: the engine's own first steps, nothing logged.
struct QueryCase {
    const char* name;
    std::function<void(SimSession&)> script;
    std::function<Bytes()> image; // none: no image given
    // Why the query itself or the image check failed. An image that is sound but meant for another
    // charger leaves this empty and fills incompatibility instead.
    std::optional<FailureId> failure;
    // Independent of failure: a damaged image is reported as a failure while the charger's record
    // is still returned.
    bool hasInfo;
    bool inBootLoader;
    std::optional<FailureId> incompatibility;
};

void PrintTo(const QueryCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineQuery : public Engine, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(EngineQuery, AsksAsTheUpdatesFirstStagesDo) {
    const QueryCase& c = GetParam();
    c.script(session);
    // A case without an image holds an empty function. It gets a default loader, and query() is
    // told not to expect an image.
    UpdateEngine engine(session.link, c.image ? bytesLoader(c.image()) : ImageLoader());
    const ChargerQuery q = engine.query(bool(c.image));
    // Both sides are reduced to optional ids, so two absent failures compare equal and no empty
    // optional is dereferenced.
    EXPECT_EQ(q.failure ? std::optional<FailureId>(q.failure->id) : std::nullopt, c.failure);
    EXPECT_EQ(q.info.has_value(), c.hasInfo);
    EXPECT_EQ(q.inBootLoader, c.inBootLoader);
    EXPECT_EQ(q.incompatibility ? std::optional<FailureId>(q.incompatibility->id) : std::nullopt,
              c.incompatibility);
    EXPECT_EQ(charger.requestCount(CMD_ERASE), 0u) << "a question never erases";
    // One request when the charger was reached, none when no device was found. A silent charger is
    // also asked just once here, where the update makes 3 tries.
    EXPECT_EQ(charger.requestCount(CMD_INFO),
              c.hasInfo || (c.failure && *c.failure != FailureId::NoCharger) ? 1u : 0u);
}

// A charger outside its boot loader is no failure for a query: its record comes back with
// inBootLoader false, whereas the update ends as failed there. Likewise, a model mismatch is
// reported beside a successful query.
const QueryCase QUERY_CASES[] = {
    {"Healthy", [](SimSession&) {}, nullptr, std::nullopt, true, true, std::nullopt},
    {"NotInBootLoader", [](SimSession& s) { s.charger.info.bootMode = 0; }, nullptr, std::nullopt, true,
     false, std::nullopt},
    {"NoCharger", [](SimSession& s) { s.platform.interfaces.clear(); }, nullptr, FailureId::NoCharger, false,
     false, std::nullopt},
    {"Silent", [](SimSession& s) { s.charger.setFault(CMD_INFO, noReply()); }, nullptr,
     FailureId::CommunicationError, false, false, std::nullopt},
    {"ImagePasses", [](SimSession&) {}, goodImage, std::nullopt, true, true, std::nullopt},
    {"ImageForAnotherModel", [](SimSession& s) { s.charger.info.model = "R9"; }, goodImage, std::nullopt,
     true, true, FailureId::ModelMismatch},
    {"DamagedImage", [](SimSession&) {}, damagedPayload, FailureId::ImagePayloadCrc, true, true,
     std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Chargers, EngineQuery, ::testing::ValuesIn(QUERY_CASES),
                         [](const ::testing::TestParamInfo<QueryCase>& info) { return info.param.name; });

} // namespace
