// The CRC that guards the image file's header and payload: CRC-32 with the
// polynomial 0x04C11DB7, most significant bit first, over little-endian 32-bit
// words, a tail of one to three bytes taken as a word with zeros above; no
// reflection, no final XOR. It keeps no state, so any thread may run it.
#pragma once

#include <cstdint>

// The CRC of length bytes at data, starting from crc; crc itself when data is null.
uint32_t wordCrc32(const uint8_t* data, uint32_t length, uint32_t crc);
