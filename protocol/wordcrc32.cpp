// The word CRC, table-driven: eight bytes of a word pair per round of look-ups.
#include "wordcrc32.h"

#include "littleendian.h"

#include <array>
#include <cstddef>

namespace {

constexpr uint32_t CRC_POLYNOMIAL = 0x04C11DB7;

// MSB-first table: entry i is the CRC register after shifting the byte i
// through the top of an otherwise zero register.
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) ? (c << 1) ^ CRC_POLYNOMIAL : (c << 1);
        table[i] = c;
    }
    return table;
}

// Slicing tables: CRC_SLICES[k][i] is the register after the byte i and then k
// zero bytes went through an otherwise zero register; CRC_SLICES[0] is the
// ordinary byte table. Eight bytes then cost eight independent look-ups
// instead of eight dependent byte steps.
using CrcSlices = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcSlices makeCrcSlices() {
    CrcSlices slices{};
    slices[0] = makeCrcTable();
    for (size_t k = 1; k < slices.size(); ++k)
        for (size_t i = 0; i < 256; ++i)
            slices[k][i] = (slices[k - 1][i] << 8) ^ slices[0][slices[k - 1][i] >> 24];
    return slices;
}

constexpr CrcSlices CRC_SLICES = makeCrcSlices();

// The charger computes its CRC over 32-bit words read little-endian from flash,
// each word shifted in most significant byte first: the word's value is what
// meets the register's top, so it is XORed in whole.
inline uint32_t crcWord(uint32_t crc, uint32_t word) {
    crc ^= word;
    return CRC_SLICES[3][crc >> 24] ^ CRC_SLICES[2][(crc >> 16) & 0xFF] ^ CRC_SLICES[1][(crc >> 8) & 0xFF] ^
           CRC_SLICES[0][crc & 0xFF];
}

// Two words at once: the first goes through eight byte steps, the second through four.
inline uint32_t crcTwoWords(uint32_t crc, uint32_t first, uint32_t second) {
    crc ^= first;
    return CRC_SLICES[7][crc >> 24] ^ CRC_SLICES[6][(crc >> 16) & 0xFF] ^ CRC_SLICES[5][(crc >> 8) & 0xFF] ^
           CRC_SLICES[4][crc & 0xFF] ^ CRC_SLICES[3][second >> 24] ^ CRC_SLICES[2][(second >> 16) & 0xFF] ^
           CRC_SLICES[1][(second >> 8) & 0xFF] ^ CRC_SLICES[0][second & 0xFF];
}

} // namespace

uint32_t wordCrc32(const uint8_t* data, uint32_t length, uint32_t crc) {
    if (data == nullptr)
        return crc;
    // Bounds are taken as what is left (length - i, never more than length):
    // i + 4 wraps for lengths within four bytes of 4 GiB, and a bound on it
    // would read past the end and never stop.
    uint32_t i = 0;
    for (; length - i >= 8; i += 8)
        crc = crcTwoWords(crc, readLe32(data + i), readLe32(data + i + 4));
    if (length - i >= 4) {
        crc = crcWord(crc, readLe32(data + i));
        i += 4;
    }
    const uint32_t tail = length - i;
    if (tail != 0) {
        uint32_t word = 0;
        for (uint32_t k = 0; k < tail; ++k)
            word |= static_cast<uint32_t>(data[i + k]) << (8 * k);
        crc = crcWord(crc, word);
    }
    return crc;
}
