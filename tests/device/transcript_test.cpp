// Report transcripts: the text form, the recording backend that writes them
// and the replaying backend that holds the program to them.
#include "recordingplatform.h"
#include "replayplatform.h"
#include "reporttranscript.h"
#include "simfixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Checks report transcripts in three stages: formatting and parsing the text, recording the
// reports that pass between the command channel and the simulated charger, and replaying a
// recording to the same channel code. The text tests use hand-built interfaces and strings and
// need no charger. The others put a recording backend around the simulated one, send a request and
// await its reply. The replay tests then give the noted reports to a ReplayBench, run requests
// against it and read its verdict afterwards; an empty verdict means that everything matched.
TranscriptInterface sampleInterface() {
    TranscriptInterface i;
    i.path = "/dev/bench slot 3/hidraw7";
    i.attributes = {0x0483, 0x5750};
    i.caps = {0x8C, 6, 65, 65};
    // Byte 20 is the last non-zero one: the zeros between bytes 1 and 20 have to be written out,
    // while the 44 after it are left out and must come back on parsing.
    TranscriptReport out;
    out.toDevice = true;
    out.atMs = 0;
    out.bytes.assign(65, 0);
    out.bytes[1] = 0x55;
    out.bytes[20] = 0xA0;
    // toDevice keeps its default, which is the direction written as "in". With no trailing zeros,
    // this report needs all 65 bytes in the text.
    TranscriptReport in;
    in.atMs = 1234567;
    in.bytes.assign(65, 0xFF);
    TranscriptReport empty;
    empty.atMs = 1234570;
    empty.bytes.assign(65, 0);
    i.reports = {out, in, empty};
    return i;
}

bool sameReports(const std::vector<TranscriptReport>& a, const std::vector<TranscriptReport>& b) {
    // Checked first so that b[i] stays in range in the loop below.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].toDevice != b[i].toDevice || a[i].atMs != b[i].atMs || a[i].bytes != b[i].bytes)
            return false;
    return true;
}

TEST(ReportTranscript, TextRoundTripKeepsEveryByteTimeAndThePathWithSpaces) {
    const TranscriptInterface first = sampleInterface();
    TranscriptInterface second = sampleInterface();
    second.path = "simulated-charger-2";
    second.caps.inputReportLength = 33;
    const std::string text = formatTranscript({first, second});
    // Zero padding is not written out.
    EXPECT_NE(text.find("0 out 65 00 55 00"), std::string::npos) << text;
    // The newline straight after the length shows that an all-zero report is written without any
    // bytes; the length alone lets the parser restore all 65.
    EXPECT_NE(text.find("1234570 in 65\n"), std::string::npos) << text;

    std::vector<TranscriptInterface> parsed;
    std::string error;
    ASSERT_TRUE(parseTranscript(text, parsed, error)) << error;
    ASSERT_EQ(parsed.size(), 2u);
    // This path contains spaces, so the parser must take it up to the end of the line, not to the
    // next space.
    EXPECT_EQ(parsed[0].path, first.path);
    EXPECT_EQ(parsed[1].path, "simulated-charger-2");
    EXPECT_EQ(parsed[1].caps.inputReportLength, 33u);
    EXPECT_EQ(parsed[0].caps.usagePage, 0x8C);
    EXPECT_EQ(parsed[0].attributes.productId, 0x5750);
    EXPECT_TRUE(sameReports(parsed[0].reports, first.reports));
}

struct BadTranscript {
    const char* name;
    std::string text;
    std::string error;
};

void PrintTo(const BadTranscript& c, std::ostream* os) {
    *os << c.name;
}

class BadTranscriptTest : public ::testing::TestWithParam<BadTranscript> {};

TEST_P(BadTranscriptTest, IsRefusedNamingTheLine) {
    std::vector<TranscriptInterface> parsed;
    std::string error;
    EXPECT_FALSE(parseTranscript(GetParam().text, parsed, error));
    EXPECT_EQ(error, GetParam().error);
}

const std::string HEAD = "interface 0483:5750 usage 008c:0006 in 65 out 65 path p\n";

// A report may list fewer bytes than its length, since trailing zeros are dropped, but not more:
// length 2 with three bytes is refused. Each byte is exactly two hex digits, so 0g and 100 both
// fail, and a length of 0 or 99999999 is out of range. The Empty case has no line to blame, so its
// message carries no number.
INSTANTIATE_TEST_SUITE_P(
    Parser, BadTranscriptTest,
    ::testing::Values(
        BadTranscript{"Empty", "# nothing\n", "no interface line"},
        BadTranscript{"ReportFirst", "0 out 65 00\n" + HEAD, "line 1: a report before any interface line"},
        BadTranscript{"MoreBytesThanLength", HEAD + "0 out 2 00 01 02\n", "line 2: not a report line"},
        BadTranscript{"NotHex", HEAD + "0 in 65 0g\n", "line 2: not a report line"},
        BadTranscript{"ThreeDigitByte", HEAD + "0 in 65 100\n", "line 2: not a report line"},
        BadTranscript{"HugeLength", HEAD + "0 in 99999999 00\n", "line 2: not a report line"},
        BadTranscript{"ZeroLength", HEAD + "0 in 0\n", "line 2: not a report line"},
        BadTranscript{"NoDirection", HEAD + "0 sideways 65 00\n", "line 2: not a report line"},
        BadTranscript{"NegativeTime", HEAD + "-5 in 65 00\n", "line 2: not a report line"},
        BadTranscript{"InterfaceWithoutPath", "interface 0483:5750 usage 008c:0006 in 65 out 65 path\n",
                      "line 1: not an interface line"},
        BadTranscript{"ShortVendorId", "interface 483:5750 usage 008c:0006 in 65 out 65 path p\n",
                      "line 1: not an interface line"}),
    [](const auto& info) { return std::string(info.param.name); });

// The recording backend notes exactly what moved, whether a transfer completed
// in its start call or in the wait, and nothing of a read that timed out: the
// simulated charger's own account of its reports is the reference.
class RecordingTest : public SimChannelTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RecordingTest, NotesWhatMovedAsTheChargerSawIt) {
    const bool pending = GetParam();
    // With delays of 0 a transfer completes inside its start call; with 2 and 3 ms it is left
    // pending and completes in the wait.
    sim.link.outReportMs = pending ? 2 : 0;
    sim.link.inReportMs = pending ? 3 : 0;
    // A separate link and channel are built on the recorder, because the fixture's own channel
    // talks to the simulator directly and would leave nothing in the recording.
    RecordingHidPlatform recording(sim, clock);
    HidLink recordedLink(recording, clock);
    CHidCmd recorded(recordedLink);
    ASSERT_TRUE(recorded.open(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID));

    uint8_t frame[1000] = {};
    const uint8_t info[] = {CMD_INFO};
    uint32_t length = 0;
    ASSERT_TRUE(sendRequestFrame(recorded, codec, frame, sizeof frame, info, 1, 1000, length));
    ASSERT_NE(awaitReply(recorded, codec, 1000), nullptr);
    // Nothing more comes: these reads time out and leave no trace.
    EXPECT_EQ(awaitReply(recorded, codec, 300), nullptr);

    const std::vector<SimTranscriptEntry> truth = sim.transcript();
    const std::vector<TranscriptReport>& noted = recording.reports();
    // Equal sizes also prove that the timed-out reads added no entry. The assertion is fatal
    // because the loop indexes both lists.
    ASSERT_EQ(noted.size(), truth.size());
    // The info record is 92 bytes and a report carries 64 after its ID, so the reply needs two
    // reports; with at least one for the request, that makes 3.
    ASSERT_GE(noted.size(), 3u) << "a request and a reply of two reports";
    for (size_t i = 0; i < noted.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(noted[i].toDevice, truth[i].toDevice);
        EXPECT_EQ(noted[i].bytes, truth[i].bytes);
    }
    EXPECT_LE(noted.front().atMs, noted.back().atMs);
}

INSTANTIATE_TEST_SUITE_P(Transfers, RecordingTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Pending" : "AtOnce"); });

// Recorded against the simulated charger, played back to the same requests:
// the replay passes; a request that differs in one byte, or one too many,
// is caught and named.
class ReplayTest : public SimChannelTest {
protected:
    std::vector<TranscriptInterface> recordExchange(const Bytes& payload) {
        // Lives only for this call, so it notes this exchange alone even if the simulator has
        // served earlier ones. Its reports are copied into the result before it is destroyed.
        RecordingHidPlatform recording(sim, clock);
        HidLink recordedLink(recording, clock);
        CHidCmd recorded(recordedLink);
        // Fatal assertions need a function returning void, so the checks in this helper are EXPECT
        // and a failure does not stop it.
        EXPECT_TRUE(recorded.open(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID));
        uint8_t frame[1000] = {};
        uint32_t length = 0;
        EXPECT_TRUE(sendRequestFrame(recorded, codec, frame, sizeof frame, payload.data(),
                                     int(payload.size()), 1000, length));
        EXPECT_NE(awaitReply(recorded, codec, 1000), nullptr);
        TranscriptInterface i;
        // The verdict names the interface by this path.
        i.path = "sim:charger";
        i.attributes = {CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID};
        i.caps = {REQUIRED_USAGE_PAGE, REQUIRED_USAGE, 65, 65};
        i.reports = recording.reports();
        return {i};
    }

    // Sends payloads in turn over a link on the replay; the replies it got.
    std::vector<bool> replay(ReplayBench& bench, const std::vector<Bytes>& payloads) {
        const auto platform = bench.makePlatform();
        HidLink replayLink(*platform, bench.clock());
        // Hides the fixture's channel on purpose: requests here must reach the replay, not the
        // simulator.
        CHidCmd channel(replayLink);
        // A fresh codec, so nothing that recording left in the fixture's codec carries over into
        // the replayed frames.
        CFrameCodec host(HOST_ADDRESS);
        std::vector<bool> replies;
        // An empty result means the open failed, which differs from a false entry for a request
        // without a reply.
        if (!channel.open(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID))
            return replies;
        for (const Bytes& p : payloads) {
            uint8_t frame[1000] = {};
            uint32_t length = 0;
            const bool sent =
                sendRequestFrame(channel, host, frame, sizeof frame, p.data(), int(p.size()), 1000, length);
            // A failed send skips the wait and counts as no reply; later payloads are still tried.
            replies.push_back(sent && awaitReply(channel, host, 1000) != nullptr);
        }
        return replies;
    }

    // Apart from the simulator's clock, so the time spent recording does not advance it.
    VirtualClock replayClock;
};

TEST_F(ReplayTest, TheRecordedRequestGetsTheRecordedReply) {
    ReplayBench bench(recordExchange({CMD_INFO}), replayClock);
    EXPECT_EQ(replay(bench, {{CMD_INFO}}), std::vector<bool>{true});
    EXPECT_EQ(bench.verdict(), "");
}

TEST_F(ReplayTest, AnotherRequestIsCaughtAtItsFirstDifferentByte) {
    ReplayBench bench(recordExchange(rangePayload(CMD_ERASE, 0x08008000, 4096)), replayClock);
    // 4096 is 0x1000 and 4112 is 0x1010, so the lowest length byte is the first to differ: 00 was
    // recorded and 10 is sent, the value the verdict must quote.
    EXPECT_EQ(replay(bench, {rangePayload(CMD_ERASE, 0x08008000, 4112)}), std::vector<bool>{false});
    const std::string verdict = bench.verdict();
    // rfind with position 0 matches only at the start of the text, so this is a prefix test. The
    // byte's offset is left open.
    EXPECT_EQ(verdict.rfind("report 1 of sim:charger: byte ", 0), 0u) << verdict;
    EXPECT_NE(verdict.find(" differs: the program sent 10 "), std::string::npos) << verdict;
}

TEST_F(ReplayTest, ARequestPastTheEndOrAMissingOneIsCaught) {
    {
        ReplayBench bench(recordExchange({CMD_INFO}), replayClock);
        // The first request uses up the whole recording, so the reboot request is the one past its
        // end.
        replay(bench, {{CMD_INFO}, {CMD_REBOOT}});
        EXPECT_NE(bench.verdict().find("after the end of the recording"), std::string::npos)
            << bench.verdict();
    }
    {
        ReplayBench bench(recordExchange({CMD_INFO}), replayClock);
        // Opens the channel but sends nothing, so the verdict must report 0 reports played
        // although the recording holds some.
        replay(bench, {});
        EXPECT_NE(bench.verdict().find("the program stopped after 0 of"), std::string::npos)
            << bench.verdict();
    }
}

} // namespace
