#pragma once

#include <cstdint>

// CRC-32 of zlib and ISO-HDLC (reflected 0x04C11DB7, initial and final XOR
// 0xFFFFFFFF), table-driven; the table is a constant, so any thread may call.
// "123456789" gives 0xCBF43926; null or empty input gives 0.
uint32_t computeCrc32(const uint8_t* bytes, uint32_t length);
