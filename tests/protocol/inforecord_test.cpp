// The charger's information record and the rules that match it to an image.
#include "framecodec.h"
#include "inforecord.h"
#include "prgheader.h"
#include "recordfixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Model = std::array<uint8_t, 20>;

// Builds a 20-byte model field as it may sit in a record. model("R7 Max", "q") puts the text in
// bytes 0 to 5, a NUL in byte 6, 'q' in byte 7 and zeros in the rest.
Model model(const std::string& text, const std::string& after = std::string()) {
    // The zero fill supplies the NUL after the text; neither copy below writes one.
    Model m{};
    // text, its NUL, then whatever bytes a sloppy tool left in the padding.
    std::memcpy(m.data(), text.data(), std::min(text.size(), m.size()));
    // With 19 or more characters nothing fits behind the NUL, so the copy is skipped. The test
    // also keeps the unsigned subtraction below from wrapping.
    if (text.size() + 1 < m.size())
        std::memcpy(m.data() + text.size() + 1, after.data(),
                    std::min(after.size(), m.size() - text.size() - 1));
    return m;
}

// ---------------------------------------------------------------------------
// Record layout

TEST(DeviceInfoFromReply, WholeRecordDecodesEveryFieldAtItsOffset) {
    FrameRecord reply;
    // Bytes past the record keep 0xEE, a value that no field checked below expects.
    std::memset(&reply, 0xEE, sizeof reply);
    reply.length = DEVICE_INFO_SIZE;
    // Each byte holds its own index, so a decoded value tells which offset it was read from.
    for (int i = 0; i < DEVICE_INFO_SIZE; ++i)
        reply.payload[i] = static_cast<uint8_t>(i);

    DeviceInfo info;
    ASSERT_TRUE(deviceInfoFromReply(reply, info));
    EXPECT_EQ(info.command, 0);
    EXPECT_EQ(info.bootMode, 3);
    // Bytes 4 to 7 hold 04 05 06 07, and the lowest byte comes first, which gives 0x07060504.
    EXPECT_EQ(info.appVersion, 0x07060504u);
    EXPECT_EQ(info.manufacturer[0], 24);
    // The field starts at 24 and is 40 bytes long, so its last byte is 24 + 39 = 63 and the model
    // follows at 64.
    EXPECT_EQ(info.manufacturer[39], 63);
    EXPECT_EQ(info.model[0], 64);
    EXPECT_EQ(info.model[19], 83);
    EXPECT_EQ(info.hwMajor, 84);
    EXPECT_EQ(info.hwMinor, 85);
    EXPECT_EQ(info.bootMajor, 86);
    EXPECT_EQ(info.bootMinor, 87);
    // Bytes 88 and 89 are 0x58 and 0x59, low byte first. bootBuild takes the next two, 90 and 91.
    EXPECT_EQ(info.hwBuild, 0x5958);
    EXPECT_EQ(info.bootBuild, 0x5B5A);
}

TEST(DeviceInfoFromReply, ShortReplyIsNoReplyEvenOverOldBytes) {
    // A whole record from an earlier reply stays in the record; a later short
    // reply must not be completed with it.
    FrameRecord reply;
    std::memset(&reply, 0, sizeof reply);
    reply.length = DEVICE_INFO_SIZE;
    std::memset(reply.payload, 0x33, DEVICE_INFO_SIZE);
    reply.payload[0] = CMD_INFO;
    DeviceInfo info;
    ASSERT_TRUE(deviceInfoFromReply(reply, info));

    // Empty, a single byte, and one byte short of a record: the last catches a length check that
    // is off by one.
    for (uint8_t length : {uint8_t{0}, uint8_t{1}, uint8_t{DEVICE_INFO_SIZE - 1}}) {
        reply.length = length;
        DeviceInfo untouched;
        // A marker that differs from the 0x33 still in the payload. It shows that a refused reply
        // leaves the caller's record as it was, not partly filled.
        untouched.hwMinor = 0x77;
        EXPECT_FALSE(deviceInfoFromReply(reply, untouched)) << "length " << int(length);
        EXPECT_EQ(untouched.hwMinor, 0x77) << "length " << int(length);
    }
    reply.length = FRAME_MAX_PAYLOAD; // longer than a record: the extra bytes are not read
    EXPECT_TRUE(deviceInfoFromReply(reply, info));
}

// The charger's side: each field goes back to the offset it was read from,
// and the bytes that no field names go out as zeros.
TEST(EncodeDeviceInfo, WritesEveryFieldWhereTheDecoderReadsIt) {
    FrameRecord reply{};
    reply.length = DEVICE_INFO_SIZE;
    // Counting from 1 keeps every source byte nonzero, so a zero in the output can't be mistaken
    // for a copied byte.
    for (int i = 0; i < DEVICE_INFO_SIZE; ++i)
        reply.payload[i] = static_cast<uint8_t>(i + 1);
    DeviceInfo info;
    ASSERT_TRUE(deviceInfoFromReply(reply, info));

    uint8_t bytes[DEVICE_INFO_SIZE];
    // Prefilled so that the gaps read as zero only if the encoder writes them itself.
    std::memset(bytes, 0xEE, sizeof bytes);
    encodeDeviceInfo(info, bytes);
    for (int i = 0; i < DEVICE_INFO_SIZE; ++i) {
        // Byte 0 is the command, 3 is the boot mode, 4 to 7 are appVersion, and the manufacturer
        // starts at 24. Bytes 1, 2 and 8 to 23 belong to no field and must be zero.
        const bool named = i == 0 || (i >= 3 && i < 8) || i >= 24;
        EXPECT_EQ(bytes[i], named ? reply.payload[i] : 0) << "byte " << i;
    }
}

// The boot check reads the boot mode from replies shorter than a record, but
// never from a byte past the reply's length.
TEST(BootModeFromReply, ReadsOnlyWhatTheReplyHolds) {
    FrameRecord reply{};
    // The byte is present for every length tried, so only reply.length can decide whether it
    // counts.
    reply.payload[3] = 7;
    // Lengths 3 and 4 are the two sides of the limit: offset 3 is inside the reply only from
    // length 4 on.
    for (uint8_t length : {uint8_t{0}, uint8_t{3}, uint8_t{4}, uint8_t{DEVICE_INFO_SIZE}}) {
        reply.length = length;
        // On failure the output must keep this value.
        uint8_t mode = 0xEE;
        EXPECT_EQ(bootModeFromReply(reply, mode), length > 3) << "length " << int(length);
        EXPECT_EQ(mode, length > 3 ? 7 : 0xEE) << "length " << int(length);
    }
}

// ---------------------------------------------------------------------------
// Model rule

TEST(ModelMatches, FamilyAndExactRules) {
    struct Case {
        const char* name;
        Model file;
        Model device;
        bool matches;
    };
    // A field filled to its last byte has no terminator, so the comparison has to stop at 20 bytes
    // by itself.
    Model noNulA;
    noNulA.fill('A');
    Model noNulB = noNulA;
    noNulB[19] = 'B';
    // An "R7 Family" image fits exactly the models R7, R7 Max and R7 Family. Other images need an
    // equal model up to the NUL. The rule works one way: an R7 Max image does not fit an R7 Family
    // device.
    const std::vector<Case> cases = {
        {"family image, R7", model("R7 Family"), model("R7"), true},
        {"family image, R7 Max", model("R7 Family"), model("R7 Max"), true},
        {"family image, R7 Family", model("R7 Family"), model("R7 Family"), true},
        {"family image, padding after the NUL ignored", model("R7 Family", "zz"), model("R7 Max", "q"), true},
        {"family image, R7 Mini", model("R7 Family"), model("R7 Mini"), false},
        {"family image, R7 Maxi", model("R7 Family"), model("R7 Maxi"), false},
        {"family image, R7 Family2", model("R7 Family"), model("R7 Family2"), false},
        {"family image, empty model", model("R7 Family"), model(""), false},
        {"R7 Family with more bytes is no family image", model("R7 FamilyX"), model("R7"), false},
        {"R7 Family with more bytes, itself", model("R7 FamilyX"), model("R7 FamilyX"), true},
        {"R7 Max image, R7 Max", model("R7 Max"), model("R7 Max"), true},
        {"R7 Max image, R7", model("R7 Max"), model("R7"), false},
        {"R7 Max image, R7 Family", model("R7 Max"), model("R7 Family"), false},
        {"R7 Max image, R7 Maxi", model("R7 Max"), model("R7 Maxi"), false},
        {"equal up to NUL, different after", model("R7 Max", "abc"), model("R7 Max", "xyz"), true},
        {"20 bytes equal without NUL", noNulA, noNulA, true},
        {"last of 20 bytes differs without NUL", noNulA, noNulB, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modelMatches(c.device.data(), c.file.data()), c.matches) << c.name;
}

// ---------------------------------------------------------------------------
// Compatibility rules

constexpr InfoRule PASS = InfoRule::Passed;
constexpr InfoRule HARDWARE_VERSION_ERROR = InfoRule::HardwareVersion;
constexpr InfoRule SOFTWARE_VERSION_ERROR = InfoRule::SoftwareVersion;
constexpr InfoRule FACTORY_ERROR = InfoRule::Manufacturer;
constexpr InfoRule PRODUCT_MODEL_ERROR = InfoRule::Model;

// Each case starts from a matching pair and spoils some fields. Where two rules fail at once, the
// expected value pins which one is reported.
TEST(FirstFailingRule, RulesInTheirOrder) {
    struct Case {
        const char* name;
        std::function<void(DeviceInfo&, PrgHeader&)> edit;
        InfoRule expected;
    };
    const std::vector<Case> cases = {
        {"all equal", [](DeviceInfo&, PrgHeader&) {}, PASS},
        {"first and third numbers are not compared",
         [](DeviceInfo& i, PrgHeader& h) {
             // All of these fields may differ or take extreme values without failing a rule; the
             // versions are judged by hwMinor and by bootMinor against swMinor.
             i.hwMajor = 1;
             h.hwMajor = 2;
             i.bootMajor = 7;
             i.hwBuild = 100;
             h.swBuild = 200;
             i.appVersion = 0xFFFFFFFF;
         },
         PASS},
        {"hwMinor differs", [](DeviceInfo& i, PrgHeader&) { i.hwMinor = 4; }, HARDWARE_VERSION_ERROR},
        {"hwMinor and manufacturer differ: only the first rule",
         [](DeviceInfo& i, PrgHeader&) {
             i.hwMinor = 4;
             i.manufacturer[0] = 'X';
         },
         HARDWARE_VERSION_ERROR},
        {"bootMinor 4 against swMinor 5", [](DeviceInfo&, PrgHeader& h) { h.swMinor = 5; },
         SOFTWARE_VERSION_ERROR},
        {"bootMinor 4 against swMinor 5, appVersion matching swMinor",
         [](DeviceInfo& i, PrgHeader& h) {
             h.swMinor = 5;
             // The second-lowest byte of this value is 5, like swMinor. The case must still fail,
             // because the rule looks at bootMinor, which stays 4.
             i.appVersion = 0x00010503;
         },
         SOFTWARE_VERSION_ERROR},
        {"swMinor compared with bootMinor, not hwMinor",
         [](DeviceInfo& i, PrgHeader& h) {
             // Both sides move from 4 to 3 together, so the rule compares the two values and not a
             // fixed number.
             h.swMinor = 3;
             i.bootMinor = 3;
         },
         PASS},
        {"manufacturer differs", [](DeviceInfo& i, PrgHeader&) { i.manufacturer[4] = 'K'; }, FACTORY_ERROR},
        {"manufacturer prefix only",
         [](DeviceInfo& i, PrgHeader&) { std::memcpy(i.manufacturer, "Orvik Ltd", 10); }, FACTORY_ERROR},
        {"manufacturer equal up to NUL, different after",
         [](DeviceInfo& i, PrgHeader& h) {
             // Index 10 has to lie behind the NUL of the fixture's manufacturer. A fixture name of
             // ten or more characters would turn this into a real difference.
             i.manufacturer[10] = 'a';
             h.manufacturer[10] = 'b';
         },
         PASS},
        {"manufacturer 40 bytes without NUL, equal",
         [](DeviceInfo& i, PrgHeader& h) {
             // Fills the whole field, leaving no NUL, so the comparison must end at 40 bytes.
             std::memset(i.manufacturer, 'M', 40);
             std::memset(h.manufacturer, 'M', 40);
         },
         PASS},
        {"manufacturer 40 bytes without NUL, last differs",
         [](DeviceInfo& i, PrgHeader& h) {
             std::memset(i.manufacturer, 'M', 40);
             std::memset(h.manufacturer, 'M', 40);
             // Index 39 is the last byte of the field; a comparison that stops one short would
             // miss it.
             h.manufacturer[39] = 'N';
         },
         FACTORY_ERROR},
        {"model differs", [](DeviceInfo& i, PrgHeader&) { std::memcpy(i.model, "R7\0", 3); },
         PRODUCT_MODEL_ERROR},
        {"manufacturer and model differ: manufacturer first",
         [](DeviceInfo& i, PrgHeader&) {
             i.manufacturer[0] = 'X';
             i.model[0] = 'X';
         },
         FACTORY_ERROR},
        {"family image on an R7",
         [](DeviceInfo& i, PrgHeader& h) {
             // Ten bytes are the nine characters and their NUL.
             std::memcpy(h.model, "R7 Family", 10);
             // Writes "R7" and clears bytes 2 to 6, so the model ends after two characters.
             std::memcpy(i.model, "R7\0\0\0\0\0", 7);
         },
         PASS},
    };
    for (const Case& c : cases) {
        // A fresh pair for each case, so that one edit can't leak into the next.
        DeviceInfo info = matchingInfo();
        PrgHeader header = matchingHeader();
        c.edit(info, header);
        EXPECT_EQ(firstFailingRule(info, header), c.expected) << c.name;
    }
}

} // namespace
