// The image header's byte layout, and the header an image writer seals.
#include "prgheader.h"
#include "wordcrc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(PrgHeaderLayout, FieldsSitAtTheirFileOffsetsLittleEndian) {
    PrgHeader h;
    h.reserved0 = 0x04030201;
    h.loadAddress = 0x08008000;
    h.payloadLength = 0x00012340;
    h.payloadCrc = 0xA1B2C3D4;
    h.reserved16 = 0x14131211;
    h.manufacturer[0] = 'M';
    h.manufacturer[39] = 'm';
    h.model[0] = 'D';
    h.model[19] = 'd';
    h.hwMajor = 0x50;
    h.hwMinor = 0x51;
    h.swMajor = 0x52;
    h.swMinor = 0x53;
    h.hwBuild = 0x5554;
    h.swBuild = 0x5756;
    h.headerCrc = 0x5B5A5958;
    uint8_t b[PRG_HEADER_SIZE];
    encodePrgHeader(h, b);

    const std::vector<uint8_t> start = {0x01, 0x02, 0x03, 0x04, 0x00, 0x80, 0x00, 0x08, 0x40, 0x23,
                                        0x01, 0x00, 0xD4, 0xC3, 0xB2, 0xA1, 0x11, 0x12, 0x13, 0x14};
    EXPECT_EQ(std::vector<uint8_t>(b, b + 20), start);
    EXPECT_EQ(b[20], 'M');
    EXPECT_EQ(b[59], 'm');
    EXPECT_EQ(b[60], 'D');
    EXPECT_EQ(b[79], 'd');
    const std::vector<uint8_t> end = {0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B};
    EXPECT_EQ(std::vector<uint8_t>(b + 80, b + PRG_HEADER_SIZE), end);

    // And back, through the decoder of the header check.
    uint8_t again[PRG_HEADER_SIZE];
    encodePrgHeader(decodePrgHeader(b), again);
    EXPECT_EQ(std::memcmp(again, b, PRG_HEADER_SIZE), 0);
}

// What an image writer relies on: a sealed header describes its payload and
// carries the CRC of its own first 88 bytes, whatever the fields held before.
TEST(SealPrgHeader, DescribesThePayloadAndGuardsItself) {
    std::vector<uint8_t> payload(64);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 5);
    PrgHeader h;
    h.loadAddress = APP_LOAD_ADDRESS;
    h.payloadLength = 7;
    h.payloadCrc = 0xDEADBEEF;
    h.headerCrc = 0x12345678;
    sealPrgHeader(h, payload.data(), static_cast<uint32_t>(payload.size()));

    EXPECT_EQ(h.payloadLength, 64u);
    EXPECT_EQ(h.payloadCrc, wordCrc32(payload.data(), 64, PRG_CRC_START));
    uint8_t b[PRG_HEADER_SIZE];
    encodePrgHeader(h, b);
    EXPECT_EQ(h.headerCrc, wordCrc32(b, PRG_HEADER_CRC_SPAN, PRG_CRC_START));
    EXPECT_EQ(checkPrgLayout(h, payload.size()), PrgLayout::Sound);
}

} // namespace
