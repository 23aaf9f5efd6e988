#pragma once

#include <cstddef>
#include <cstdint>

// Walks the first MessagePack object of a byte string without building
// anything, so the unpacker is only handed input it can take whole: counts
// that promise more elements than the bytes hold never reach an allocator,
// and the type bytes our forms do not use (str 8, bin, ext, 0xC1) are refused.
enum class MsgPackScanResult { kComplete, kTruncated, kInvalid };

struct MsgPackScan {
    MsgPackScanResult result;
    // kComplete: the object's byte length. kTruncated: where the unpacker
    // stops waiting for more (after the last type byte or length field it
    // could read). kInvalid: 0.
    size_t position;
};

// Containers nested deeper than this are refused, as msgpack-c refuses them.
constexpr uint32_t kMsgPackMaxDepth = 32;

// depthAbove: containers already open around the object, counted against
// the limit as the object's own are.
MsgPackScan scanMsgPackObject(const uint8_t* data, size_t length, uint32_t depthAbove = 0);
