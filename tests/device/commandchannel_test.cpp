// CHidCmd and the frame operations over the simulated charger, in virtual time.
#include "chargerfaults.h"
#include "simfixture.h"

#include <ostream>

#include <algorithm>
#include <cstring>

namespace {

// Puts frames through the channel to a simulated charger and checks what reaches the wire, what
// comes back and how much virtual time passes. The tests share the fixture's simulator, clock,
// channel and codec; one that needs special report lengths, faults or link timing sets them before
// it opens the channel. Replies come from the simulated charger through exchange, or from reports
// injected with an arrival time. awaitReply feeds them to the codec, whose parsing state can
// outlive a single wait. reports(true) gives the reports sent, reports(false) those read.
Bytes slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One payload byte gives 9 bytes: three sync bytes, two addresses, the length, the payload and a
// sum of two bytes, low byte first. The sum leaves out the sync: 0x11 + 0x20 + 0x01 + 0x20 = 0x52.
TEST_F(SimChannelTest, InfoRequestGoesOutAsOneReport) {
    ASSERT_TRUE(open());
    uint8_t frame[1000] = {};
    const uint8_t info = CMD_INFO;
    const uint32_t length = buildRequest(codec, frame, sizeof frame, &info, 1);
    ASSERT_EQ(length, 9u);
    ASSERT_TRUE(sendFrame(channel, frame, length, 1000));
    EXPECT_EQ(reports(true),
              std::vector<Bytes>{padded({0x55, 0x55, 0x55, 0x11, 0x20, 0x01, 0x20, 0x52, 0x00})});
}

// A result of 0 means refused. A frame takes 8 bytes beyond its payload, so a buffer of 8 cannot
// hold a payload of 1, while an empty payload gives 8 even from a null pointer. The largest
// payload is 252, which makes 252 + 8 = 260.
TEST_F(SimChannelTest, BuildRequestRefusesWhatCannotBeAFrame) {
    uint8_t frame[1000] = {};
    const Bytes payload(300, 1);
    EXPECT_EQ(buildRequest(codec, frame, 8, payload.data(), 1), 0u);
    EXPECT_EQ(buildRequest(codec, frame, sizeof frame, payload.data(), 253), 0u);
    EXPECT_EQ(buildRequest(codec, frame, sizeof frame, payload.data(), -1), 0u);
    EXPECT_EQ(buildRequest(codec, frame, sizeof frame, payload.data(), 252), 260u);
    EXPECT_EQ(buildRequest(codec, frame, sizeof frame, nullptr, 0), 8u);
}

// The number of reports is the frame length divided by 64, rounded up: 388 bytes are six full
// reports (384) and a seventh with 4.
struct SplitCase {
    uint32_t frameLength;
    size_t reports;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << "frame length " << c.frameLength;
}

class FrameSplitTest : public SimChannelTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(FrameSplitTest, FrameGoesOutIn64ByteZeroFilledReports) {
    const SplitCase& c = GetParam();
    ASSERT_TRUE(open());
    Bytes frame(c.frameLength);
    // The value wraps past 0xFF, and neighbouring reports start with different bytes (0x80, 0xC0,
    // 0x00, 0x40), so swapped or repeated blocks show. sendFrame takes these bytes although they
    // form no valid frame.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(0x80 + i);
    ASSERT_TRUE(sendFrame(channel, frame.data(), c.frameLength, 1000));
    const std::vector<Bytes> sent = reports(true);
    ASSERT_EQ(sent.size(), c.reports);
    // The end of the slice is held to the frame's end, so the last report compares the remaining
    // bytes and then zeros. For 65 bytes the second slice runs from 64 to 65.
    for (size_t r = 0; r < sent.size(); ++r)
        EXPECT_EQ(sent[r], padded(slice(frame, r * 64, std::min<size_t>(frame.size(), r * 64 + 64))))
            << "report " << r;
}

INSTANTIATE_TEST_SUITE_P(CommandChannel, FrameSplitTest,
                         ::testing::Values(SplitCase{0, 0}, SplitCase{64, 1}, SplitCase{65, 2},
                                           SplitCase{128, 2}, SplitCase{388, 7}),
                         [](const auto& info) { return "Length" + std::to_string(info.param.frameLength); });

// writeCount is the report length less one, because the first byte of a report is not data. It is
// compared only where the write succeeds.
struct OutputLengthCase {
    uint32_t outputReportLength;
    bool writeOk;
    uint32_t writeCount;
    bool sendOk;
    size_t reportsOfTwoBlockFrame; // output reports a 65-byte frame leaves on the wire
};

void PrintTo(const OutputLengthCase& c, std::ostream* os) {
    *os << "output report length " << c.outputReportLength;
}

class OutputLengthTest : public SimChannelTest, public ::testing::WithParamInterface<OutputLengthCase> {};

// A direct write succeeds with any length up to 100 and tells how many data bytes the report took.
// sendFrame is stricter: it needs exactly 64 taken for each block, so with any other length it
// gives up after the first report, or before it at 101.
TEST_P(OutputLengthTest, OnlyA65ByteReportCarriesFrames) {
    const OutputLengthCase& c = GetParam();
    sim.interfaces[0].outputReportLength = c.outputReportLength;
    ASSERT_TRUE(open());
    const Bytes data(64, 0x42);
    uint32_t count = 0;
    EXPECT_EQ(channel.write(0, data.data(), 64, count, 1000), c.writeOk);
    if (c.writeOk) {
        EXPECT_EQ(count, c.writeCount);
    }
    // The direct write above may already have left a report on the wire; taking the difference
    // counts those of the frame alone.
    const size_t before = reports(true).size();
    const Bytes frame(65, 0x42);
    EXPECT_EQ(sendFrame(channel, frame.data(), 65, 1000), c.sendOk);
    EXPECT_EQ(reports(true).size() - before, c.reportsOfTwoBlockFrame);
}

INSTANTIATE_TEST_SUITE_P(
    CommandChannel, OutputLengthTest,
    ::testing::Values(OutputLengthCase{65, true, 64, true, 2}, OutputLengthCase{64, true, 63, false, 1},
                      OutputLengthCase{66, true, 65, false, 1}, OutputLengthCase{100, true, 99, false, 1},
                      OutputLengthCase{101, false, 0, false, 0}),
    [](const auto& info) { return "Length" + std::to_string(info.param.outputReportLength); });

// The first write fills a whole report with 0xAA, so that a buffer reused without clearing would
// show old bytes behind the three new ones. The first argument of write ends up in the report's
// first byte, here 7.
TEST_F(SimChannelTest, ShortWriteIsPaddedWithZeros) {
    ASSERT_TRUE(open());
    const Bytes full(64, 0xAA);
    uint32_t count = 0;
    ASSERT_TRUE(channel.write(0, full.data(), 64, count, 1000));
    const Bytes three = {1, 2, 3};
    ASSERT_TRUE(channel.write(7, three.data(), 3, count, 1000));
    Bytes expected = padded(three);
    expected[0] = 7;
    EXPECT_EQ(reports(true).back(), expected);
}

// The count tells the size of the report, not how much was copied: with room for 10 bytes it is
// still 64. A caller must hold it to its own capacity before using it as a length.
TEST_F(SimChannelTest, ReadCopiesUpToCapacityAndCountsTheWholeReport) {
    ASSERT_TRUE(open());
    Bytes data(64);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i + 1);
    sim.injectInputReport(data, clock.nowMs());
    uint8_t dest[16];
    // The six bytes past the stated capacity keep this pattern only if read writes nothing beyond
    // it.
    std::memset(dest, 0xEE, sizeof dest);
    uint32_t count = 0;
    ASSERT_TRUE(channel.read(dest, 10, count, 100));
    EXPECT_EQ(count, 64u);
    EXPECT_EQ(Bytes(dest, dest + 10), slice(data, 0, 10));
    EXPECT_EQ(Bytes(dest + 10, dest + 16), Bytes(6, 0xEE));
}

struct InputLengthCase {
    uint32_t inputReportLength;
    uint32_t count; // data bytes of one report
};

void PrintTo(const InputLengthCase& c, std::ostream* os) {
    *os << "input report length " << c.inputReportLength;
}

class InputLengthTest : public SimChannelTest, public ::testing::WithParamInterface<InputLengthCase> {};

// A report as long as the channel's buffer holds is read whole: its data
// bytes reach the caller and the reply wait, none cut off.
TEST_P(InputLengthTest, WholeReportIsRead) {
    const InputLengthCase& c = GetParam();
    sim.interfaces[0].inputReportLength = c.inputReportLength;
    ASSERT_TRUE(open());
    Bytes data(c.count);
    // At most 99 values follow one another here, so they all differ even where they wrap past
    // 0xFF, and a lost or shifted byte shows.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(0xA0 + i);
    sim.injectInputReport(data, clock.nowMs());
    uint8_t dest[REPLY_READ_BUFFER_SIZE] = {};
    uint32_t count = 0;
    ASSERT_TRUE(channel.read(dest, sizeof dest, count, 100));
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(Bytes(dest, dest + c.count), data);

    // The whole of a reply frame that fills such a report is taken.
    Bytes payload(c.count - 8, 0x5A); // sync, addresses, length and sum: 8 bytes, nothing to stuff
    payload[0] = CMD_INFO;
    const Bytes frame = replyFrame(payload);
    // A payload of 56 gives a frame of 64 bytes and one of 91 a frame of 99. The test stops here
    // if the frame came out longer, since it would then no longer fit one report.
    ASSERT_EQ(frame.size(), c.count);
    sim.injectInputReport(frame, clock.nowMs());
    const FrameRecord* reply = awaitReply(channel, codec, 100);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->length, payload.size());
}

INSTANTIATE_TEST_SUITE_P(CommandChannel, InputLengthTest,
                         ::testing::Values(InputLengthCase{65, 64}, InputLengthCase{HID_CMD_REPORT_SIZE, 99}),
                         [](const auto& info) {
                             return "Length" + std::to_string(info.param.inputReportLength);
                         });

// Three refusals: read and write before the channel is open, and read when the input report is one
// byte longer than the longest the channel takes. The last must leave the report in the queue.
TEST_F(SimChannelTest, ChannelRefusesWhatItCannotHold) {
    uint8_t dest[128];
    uint32_t count = 0;
    EXPECT_FALSE(channel.read(dest, sizeof dest, count, 100)) << "not open";
    EXPECT_FALSE(channel.write(0, dest, 64, count, 100)) << "not open";
    sim.interfaces[0].inputReportLength = 101;
    ASSERT_TRUE(open());
    sim.injectInputReport({1}, clock.nowMs());
    EXPECT_FALSE(channel.read(dest, sizeof dest, count, 100));
    EXPECT_EQ(sim.queuedInputReports(), 1u) << "nothing may be read for a report too long";
}

// The charger fills every report with 64 bytes of its stream, so a frame
// crosses a report border only after the frame or bytes before it filled the
// first report; zeros ahead of a frame are skipped by the parser's hunt.
TEST_F(SimChannelTest, ReplySpanningTwoReportsIsReturnedAfterTheSecond) {
    ASSERT_TRUE(open());
    // The frame has 10 bytes, so behind 58 zeros its first 6 (sync, addresses and length) end the
    // first report, and the payload and sum come in the second. The wait must go on when a report
    // brings only part of a frame.
    const Bytes stream = concat(Bytes(58, 0), replyFrame({CMD_REBOOT, 7}));
    sim.injectInputReport(slice(stream, 0, 64), clock.nowMs() + 10);
    sim.injectInputReport(slice(stream, 64, stream.size()), clock.nowMs() + 50);
    const FrameRecord* reply = awaitReply(channel, codec, 1000);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->payload[0], CMD_REBOOT);
    EXPECT_EQ(reply->payload[1], 7);
    EXPECT_EQ(reports(false).size(), 2u);
}

TEST_F(SimChannelTest, BytesAfterAReplyInItsReportAreLost) {
    ASSERT_TRUE(open());
    const Bytes first = replyFrame({CMD_REBOOT});
    Bytes payload(60, 0x33);
    payload[0] = CMD_ERASE;
    const Bytes second = replyFrame(payload);
    // The second frame fills the rest of the first frame's report and ends in the next.
    const Bytes stream = concat(first, second);
    sim.injectInputReport(slice(stream, 0, 64), clock.nowMs());
    sim.injectInputReport(slice(stream, 64, stream.size()), clock.nowMs() + 10);
    const FrameRecord* reply = awaitReply(channel, codec, 1000);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->payload[0], CMD_REBOOT);
    EXPECT_EQ(awaitReply(channel, codec, 500), nullptr) << "the dropped start must not be completed";
    EXPECT_EQ(reports(false).size(), 2u);
}

// With nothing left to wait for, not even a report that has already arrived is read. It stays
// queued, and the last wait still gets it.
TEST_F(SimChannelTest, ZeroWaitReadsNothing) {
    ASSERT_TRUE(open());
    sim.injectInputReport(replyFrame({CMD_INFO}), clock.nowMs());
    EXPECT_EQ(awaitReply(channel, codec, 0), nullptr);
    EXPECT_EQ(awaitReply(channel, codec, -5), nullptr);
    EXPECT_TRUE(reports(false).empty());
    EXPECT_NE(awaitReply(channel, codec, 100), nullptr);
}

// The frame is read and parsed but not returned, and it does not end the wait. A read begun just
// before the deadline can last its full 100 ms, hence the upper bound of 1100.
TEST_F(SimChannelTest, ReplyForAnotherReceiverIsIgnoredUntilTheDeadline) {
    ASSERT_TRUE(open());
    sim.injectInputReport(chargerFrame(SIM_OTHER_ADDRESS, {CMD_INFO}), clock.nowMs());
    const uint64_t start = clock.nowMs();
    EXPECT_EQ(awaitReply(channel, codec, 1000), nullptr);
    EXPECT_EQ(reports(false).size(), 1u);
    // The deadline is looked at before each 100 ms read only.
    EXPECT_GE(clock.nowMs() - start, 1000u);
    EXPECT_LE(clock.nowMs() - start, 1100u);
}

TEST_F(SimChannelTest, ReplyBegunBeforeOneDeadlineIsFinishedByTheNextWait) {
    ASSERT_TRUE(open());
    // The first report ends right after the length byte, which leaves the codec waiting for the
    // payload. The second arrives at 700 ms, after the first wait of 300, so a wait must not reset
    // the codec when it begins or ends without a reply.
    const Bytes stream = concat(Bytes(58, 0), replyFrame({CMD_VERIFY}));
    sim.injectInputReport(slice(stream, 0, 64), clock.nowMs() + 50);
    sim.injectInputReport(slice(stream, 64, stream.size()), clock.nowMs() + 700);
    EXPECT_EQ(awaitReply(channel, codec, 300), nullptr);
    EXPECT_EQ(codec.state(), CFrameCodec::WaitPayload) << "the wait ended inside the frame";
    const FrameRecord* reply = awaitReply(channel, codec, 1000);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->payload[0], CMD_VERIFY);
}

// The charger's reply faults as the channel sees them on a CMD_INFO exchange.
struct FaultCase {
    const char* name;
    SimReplyFault fault;
    int echo;     // expected payload[0]; -1: no reply within the wait
    int bootMode; // expected payload[3]
    // Matters only when echo is -1: it tells a reply that comes too late for the first wait from
    // one that never comes.
    bool nextWaitGetsIt = false;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyFaultTest : public SimChannelTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ReplyFaultTest, InfoExchange) {
    const FaultCase& c = GetParam();
    charger.setFault(CMD_INFO, c.fault);
    ASSERT_TRUE(open());
    const FrameRecord* reply = exchange({CMD_INFO}, 1000);
    // A second wait follows in both silent cases. With no reply at all it must also stay empty; a
    // reply delayed by 1500 ms misses the first 1000 ms and must arrive whole in the second wait.
    if (c.echo < 0) {
        EXPECT_EQ(reply, nullptr);
        reply = awaitReply(channel, codec, 1000);
        if (!c.nextWaitGetsIt) {
            EXPECT_EQ(reply, nullptr);
            return;
        }
    }
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->length, DEVICE_INFO_SIZE);
    // A negative echo stands for no reply in the first wait, so a late reply is compared with
    // CMD_INFO instead.
    EXPECT_EQ(reply->payload[0], c.echo < 0 ? CMD_INFO : c.echo);
    EXPECT_EQ(reply->payload[3], c.bootMode);
}

// The delays of 850 and 1500 ms lie on either side of the 1000 ms wait. The garbage has runs of
// only two 0x55, too short for a sync, so the parser has to resume its hunt. The bytes after the
// reply do hold a full sync, and that begun frame must not disturb the reply before it.
INSTANTIATE_TEST_SUITE_P(
    CommandChannel, ReplyFaultTest,
    ::testing::Values(
        FaultCase{"Clean", {}, CMD_INFO, 1}, FaultCase{"NoReply", noReply(), -1, 0},
        FaultCase{"WrongEcho", wrongEcho(0x21), 0x21, 1}, FaultCase{"BootModeZero", bootMode(0), CMD_INFO, 0},
        FaultCase{"DelayWithinTheWait", delayed(850), CMD_INFO, 1},
        FaultCase{"LateReplyGoesToTheNextWait", delayed(1500), -1, 1, true},
        FaultCase{"SplitOverSpacedReports", fault([](SimReplyFault& f) {
                      f.startOffset = 60;
                      f.gapMs = 300;
                  }),
                  CMD_INFO, 1},
        FaultCase{"GarbageBefore",
                  fault([](SimReplyFault& f) { f.before = {0x55, 0x55, 0x01, 0x55, 0x55, 0xFF}; }), CMD_INFO,
                  1},
        FaultCase{"FrameForSomeoneElseFirst",
                  fault([](SimReplyFault& f) { f.otherAddressFrameFirst = true; }), CMD_INFO, 1},
        FaultCase{"BytesAfter", fault([](SimReplyFault& f) {
                      f.after = {0x55, 0x55, 0x55, 0x20};
                  }),
                  CMD_INFO, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The request fits one report, so it is still sent before the charger goes. After that the wait, a
// further send and a new open must all fail.
TEST_F(SimChannelTest, VanishedChargerFailsEveryTransferWithoutHanging) {
    sim.link.vanishAfterReports = 1;
    ASSERT_TRUE(open());
    bool sent = false;
    EXPECT_EQ(exchange({CMD_INFO}, 1000, &sent), nullptr);
    EXPECT_TRUE(sent);
    EXPECT_TRUE(sim.vanished());
    const uint8_t info = CMD_INFO;
    EXPECT_FALSE(sendFrame(channel, &info, 1, 1000));
    EXPECT_FALSE(open());
}

// A stopped channel is given up: nothing reaches the charger any more and a
// reply wait ends at once, even with a reply waiting to be read.
TEST_F(SimChannelTest, StoppedChannelEndsWaitsAndMovesNothing) {
    ASSERT_TRUE(open());
    sim.injectInputReport(replyFrame({CMD_INFO}), clock.nowMs());
    channel.stop();
    const uint64_t start = clock.nowMs();
    EXPECT_EQ(awaitReply(channel, codec, 10000), nullptr);
    // The clock has not moved at all: the wait must end before its first read, as even a short one
    // could cost time.
    EXPECT_EQ(clock.nowMs(), start);
    const uint8_t info = CMD_INFO;
    EXPECT_FALSE(sendFrame(channel, &info, 1, 1000));
    // Stopping is final: opening the channel again does not revive it.
    EXPECT_FALSE(open());
    EXPECT_TRUE(sim.transcript().empty());
    EXPECT_EQ(sim.queuedInputReports(), 1u);
}

// Once the charger is pulled out every read fails at once. The wait still
// lasts until its deadline, but tries again only after a pause: the sim's
// failed transfer costs 1 ms, so a wait that spun would try about 500 times.
TEST_F(SimChannelTest, ReadsFailingAtOnceAreTriedAgainAfterAPause) {
    sim.link.vanishAfterReports = 1;
    ASSERT_TRUE(open());
    const uint8_t info = CMD_INFO;
    ASSERT_TRUE(sendFrame(channel, &info, 1, 1000));
    ASSERT_TRUE(sim.vanished());
    const uint32_t failedBefore = sim.failedTransfers();
    const uint64_t start = clock.nowMs();
    EXPECT_EQ(awaitReply(channel, codec, 500), nullptr);
    EXPECT_GE(clock.nowMs() - start, 500u);
    // The last pause may begin just before the deadline, so the wait can overrun by up to one
    // pause.
    EXPECT_LE(clock.nowMs() - start, 500u + FAILED_READ_PAUSE_MS);
    // One try for each full pause within 500 ms, and one for the first read, which has no pause
    // before it.
    EXPECT_LE(sim.failedTransfers() - failedBefore, 500 / FAILED_READ_PAUSE_MS + 1);
}

// The 130 bytes need three reports. The second fails and the third is not tried, so one is on the
// wire.
TEST_F(SimChannelTest, FailingWriteStopsTheFrame) {
    sim.link.failWriteAt = 2;
    ASSERT_TRUE(open());
    const Bytes frame(130, 0x42);
    EXPECT_FALSE(sendFrame(channel, frame.data(), 130, 1000));
    EXPECT_EQ(reports(true).size(), 1u);
    // The failure is one report's; the channel stays usable.
    EXPECT_TRUE(sendFrame(channel, frame.data(), 64, 1000));
}

// A report takes 2000 ms against a time-out of 1000. A timed-out write must also be withdrawn: a
// report that arrived later would reach the charger although the caller was told it failed.
TEST_F(SimChannelTest, WriteSlowerThanItsTimeOutFailsAndNeverArrives) {
    sim.link.outReportMs = 2000;
    ASSERT_TRUE(open());
    const Bytes frame(64, 0x42);
    EXPECT_FALSE(sendFrame(channel, frame.data(), 64, 1000));
    EXPECT_TRUE(reports(true).empty());
}

// The update's first exchange, as it runs it: find among several interfaces,
// open, CMD_INFO, reply; over a link that takes time both ways.
TEST_F(SimChannelTest, EndToEndInfoExchange) {
    SimInterface keyboard;
    keyboard.path = "sim:keyboard";
    keyboard.usagePage = 0x01;
    SimInterface otherDevice;
    otherDevice.path = "sim:other";
    otherDevice.productId = 0x5740;
    // Both other interfaces stand ahead of the charger, one with a different usage page and one
    // with a different product id, so taking the first interface listed would open the wrong one.
    sim.interfaces.insert(sim.interfaces.begin(), {keyboard, otherDevice});
    sim.link.outReportMs = 4;
    sim.link.inReportMs = 3;
    charger.info.manufacturer = "Orvik";
    charger.info.model = "R7 Max";
    charger.info.bootMinor = 5;

    ASSERT_TRUE(open());
    EXPECT_EQ(session.link.deviceTable[0].path, "sim:charger");
    EXPECT_EQ(channel.io.inputReportLength, 65u);
    EXPECT_EQ(channel.io.outputReportLength, 65u);
    // One handle is the channel's own; any that the search opened must be closed again by now.
    EXPECT_EQ(sim.openHandles(), 1u);

    const uint64_t start = clock.nowMs();
    const FrameRecord* reply = exchange({CMD_INFO}, 1000);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->sender, CHARGER_ADDRESS);
    EXPECT_EQ(reply->payload[0], CMD_INFO);
    // The texts sit at fixed offsets, 24 and 64, and are read up to their first zero byte, so the
    // comparison also fails if the terminating zero is missing.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->payload + 24)), "Orvik");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->payload + 64)), "R7 Max");
    EXPECT_EQ(reply->payload[87], 5);
    // One report out; the 100-byte reply frame comes back in two.
    EXPECT_EQ(reports(true).size(), 1u);
    EXPECT_EQ(reports(false).size(), 2u);
    // The time counts from after the open: 4 ms for the request and 3 ms for each of two reply
    // reports, 10 ms in all.
    EXPECT_EQ(clock.nowMs() - start, 4u + 2 * 3u);
}

} // namespace
