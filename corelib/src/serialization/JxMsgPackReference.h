#pragma once

#include <cstddef>
#include <cstdint>

#include "JxMsgPackScan.h"

class JxVariant;

// The reader as it was before it read the bytes itself: the scan (the
// reference one below), then msgpack-c's unpacker, then the unpacked objects
// turned into variants. Kept as the reference the one-pass reader is checked
// against.
uint32_t readMsgPackThroughUnpacker(const uint8_t* data, uint32_t length, JxVariant& out,
                                    bool rawAsString);

// The scan as it was before it went by a table of the type bytes: the same
// contract as scanMsgPackObject, kept as its reference.
MsgPackScan scanMsgPackObjectReference(const uint8_t* data, size_t length, uint32_t depthAbove = 0);
