// The simulated boot loader: what later tests of the update rely on it doing.
#include "simfixture.h"

#include <ostream>

namespace {

// Drives the simulated charger through the command channel and pins down its replies, flash
// contents and request log. Each test starts with an opened channel, sends payloads through
// exchange and looks at the whole reply or only at its first byte, the command echo. A refusal is
// that echo with SIM_REFUSED_ECHO_FLAG set; silence shows as a null reply or -1. Time is virtual,
// so the waits advance the fixture's clock.
constexpr uint32_t BASE = SimCharger::DEFAULT_FLASH_BASE;
constexpr uint8_t REFUSED_WRITE = CMD_WRITE | SIM_REFUSED_ECHO_FLAG;

class SimChargerTest : public SimChannelTest {
protected:
    void SetUp() override {
        SimChannelTest::SetUp();
        ASSERT_TRUE(open());
    }
    // The echo of the reply, or -1 for none within 1 s.
    int echoOf(const Bytes& payload) {
        // exchange also returns null when the send fails, so -1 covers that too. As an int, -1
        // stays distinct from an echo of 0xFF.
        const FrameRecord* reply = exchange(payload, 1000);
        return reply ? reply->payload[0] : -1;
    }
};

TEST_F(SimChargerTest, InfoRecordCarriesEveryFieldAtItsOffset) {
    charger.info = {1, 0x0A010203, "Orvik Ltd", "R7 Family", 2, 3, 4, 5, 0x0102, 0x0304};
    const FrameRecord* reply = exchange({CMD_INFO}, 1000);
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(reply->length, 92);
    const uint8_t* p = reply->payload;
    EXPECT_EQ(p[0], CMD_INFO);
    EXPECT_EQ(p[3], 1);
    EXPECT_EQ(Bytes(p + 4, p + 8), (Bytes{0x03, 0x02, 0x01, 0x0A}));
    EXPECT_EQ(Bytes(p + 24, p + 34), (Bytes{'O', 'r', 'v', 'i', 'k', ' ', 'L', 't', 'd', 0}));
    EXPECT_EQ(Bytes(p + 64, p + 74), (Bytes{'R', '7', ' ', 'F', 'a', 'm', 'i', 'l', 'y', 0}));
    EXPECT_EQ(Bytes(p + 84, p + 92), (Bytes{2, 3, 4, 5, 0x02, 0x01, 0x04, 0x03}));
}

TEST_F(SimChargerTest, EraseWriteVerifyAndReboot) {
    // A write takes at most 224 bytes, so 300 go out as 224 + 76. The pattern repeats only after
    // 256 bytes, so a chunk stored 224 bytes off would not match.
    Bytes image(300);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(echoOf(rangePayload(CMD_ERASE, BASE, 300)), CMD_ERASE);
    EXPECT_EQ(echoOf(writePayload(BASE, Bytes(image.begin(), image.begin() + 224))), CMD_WRITE);
    EXPECT_EQ(echoOf(writePayload(BASE + 224, Bytes(image.begin() + 224, image.end()))), CMD_WRITE);
    EXPECT_EQ(echoOf(rangePayload(CMD_VERIFY, BASE, 300)), CMD_VERIFY);
    EXPECT_EQ(echoOf({CMD_REBOOT}), CMD_REBOOT);

    ASSERT_EQ(charger.writeRequests().size(), 2u);
    EXPECT_EQ(charger.writeRequests()[1].address, BASE + 224);
    EXPECT_EQ(charger.writeRequests()[1].count, 76u);
    EXPECT_EQ(Bytes(charger.flash().begin(), charger.flash().begin() + 300), image);
    EXPECT_EQ(charger.flash()[300], 0xFF);
    EXPECT_EQ(charger.restarts(), 1u);
    EXPECT_EQ(charger.requestCount(CMD_WRITE), 2u);
}

struct VerifyCase {
    const char* name;
    bool erase;
    // 0 skips the write step, because a write request with count 0 would be refused.
    uint32_t writeBytes;
    uint32_t verifyLength;
    bool good;
};

void PrintTo(const VerifyCase& c, std::ostream* os) {
    *os << c.name;
}

// SimChargerTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SimVerifyTest : public SimChargerTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(SimVerifyTest, VerifyPassesOnlyForAnErasedAndFullyWrittenRange) {
    const VerifyCase& c = GetParam();
    if (c.erase) {
        ASSERT_EQ(echoOf(rangePayload(CMD_ERASE, BASE, 224)), CMD_ERASE);
    }
    if (c.writeBytes) {
        ASSERT_EQ(echoOf(writePayload(BASE, Bytes(c.writeBytes, 0x5A))), CMD_WRITE);
    }
    // The erase, where there is one, covers 224 bytes: verifying 225 reaches one byte past it, and
    // writing 100 leaves 124 unwritten.
    EXPECT_EQ(echoOf(rangePayload(CMD_VERIFY, BASE, c.verifyLength)),
              c.good ? CMD_VERIFY : CMD_VERIFY | SIM_REFUSED_ECHO_FLAG);
}

INSTANTIATE_TEST_SUITE_P(SimCharger, SimVerifyTest,
                         ::testing::Values(VerifyCase{"ErasedAndWritten", true, 224, 224, true},
                                           VerifyCase{"NotWritten", true, 0, 224, false},
                                           VerifyCase{"WrittenWithoutErase", false, 224, 224, false},
                                           VerifyCase{"PartlyWritten", true, 100, 224, false},
                                           VerifyCase{"BeyondTheErasedRange", true, 224, 225, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimChargerTest, MalformedOrOutOfRangeRequestsAreRefused) {
    // First address past the flash: 16 bytes written at end - 8 run 8 over, and 32 erased from end
    // - 16 run 16 over.
    const uint32_t end = BASE + SimCharger::DEFAULT_FLASH_SIZE;
    EXPECT_EQ(echoOf(writePayload(BASE - 4, Bytes(16, 1))), REFUSED_WRITE);
    EXPECT_EQ(echoOf(writePayload(end - 8, Bytes(16, 1))), REFUSED_WRITE);
    EXPECT_EQ(echoOf(writePayload(BASE, Bytes())), REFUSED_WRITE); // count 0
    Bytes tooMany = writePayload(BASE, Bytes(224, 1));
    // Raises the count after encoding, so the request claims 225 bytes while carrying 224.
    tooMany[8] = 225;
    EXPECT_EQ(echoOf(tooMany), REFUSED_WRITE);
    EXPECT_EQ(echoOf(rangePayload(CMD_ERASE, end - 16, 32)), CMD_ERASE | SIM_REFUSED_ECHO_FLAG);
    EXPECT_EQ(echoOf({CMD_ERASE, 0, 0, 0}), CMD_ERASE | SIM_REFUSED_ECHO_FLAG);
    EXPECT_EQ(echoOf({0x40}), -1) << "unknown commands go unanswered";
    // Refused writes are logged too, so the four above all count.
    EXPECT_EQ(charger.writeRequests().size(), 4u);
}

TEST_F(SimChargerTest, EraseAnswersAfterItsEraseTime) {
    charger.eraseTimeMs = 3000;
    const uint64_t start = clock.nowMs();
    EXPECT_EQ(exchange(rangePayload(CMD_ERASE, BASE, 1024), 2000), nullptr);
    // Sends nothing new: the first wait gave up after 2000 ms, and this one lasts long enough for
    // the reply due at 3000 ms.
    const FrameRecord* reply = awaitReply(channel, codec, 2000);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->payload[0], CMD_ERASE);
    EXPECT_GE(clock.nowMs() - start, 3000u);
}

TEST_F(SimChargerTest, ScriptedFaultsComeBeforeTheStandingOne) {
    SimReplyFault silent;
    silent.noReply = true;
    SimReplyFault notInBootMode;
    notInBootMode.bootMode = 0;
    // Used up one per request, in order: the first info request gets no reply, the second reports
    // boot mode 0, and the third is answered normally with 1.
    charger.scriptFaults(CMD_INFO, {silent, notInBootMode});
    const FrameRecord* reply = exchange({CMD_INFO}, 1000);
    EXPECT_EQ(reply, nullptr);
    reply = exchange({CMD_INFO}, 1000);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->payload[3], 0);
    reply = exchange({CMD_INFO}, 1000);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->payload[3], 1);
    // Other commands keep their own faults.
    charger.setFault(CMD_REBOOT, silent);
    EXPECT_EQ(echoOf({CMD_REBOOT}), -1);
    EXPECT_EQ(echoOf({CMD_REBOOT}), -1);
    EXPECT_EQ(charger.restarts(), 2u) << "an unanswered reboot still restarts";
    EXPECT_EQ(echoOf({CMD_INFO}), CMD_INFO);
    // Three exchanges and one echoOf make 4, so the unanswered request is counted as well.
    EXPECT_EQ(charger.requestCount(CMD_INFO), 4u);
}

} // namespace
