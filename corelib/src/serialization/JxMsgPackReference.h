#pragma once

#include <cstdint>

class JxVariant;

// The reader as it was before it read the bytes itself: the scan, then
// msgpack-c's unpacker, then the unpacked objects turned into variants.
// Kept as the reference the one-pass reader is checked against.
uint32_t readMsgPackThroughUnpacker(const uint8_t* data, uint32_t length, JxVariant& out,
                                    bool rawAsString);
