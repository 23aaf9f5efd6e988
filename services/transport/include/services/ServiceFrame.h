#pragma once

#include <cstdint>

// The 8-byte header in front of every service frame, little-endian on the
// wire, followed by `length` bytes holding one MessagePack object.
struct ServiceFrameHeader {
    uint16_t kind = 1;      // 1 from the host; 0 and 1 are read
    uint16_t service = 0;   // sender's service id (ignored on reception)
    uint32_t length = 0;
};

constexpr uint32_t kServiceFrameHeaderSize = 8;
// Longest body accepted from the unit: far above the largest preset or
// impulse response, so a corrupt length cannot make us allocate gigabytes.
constexpr uint32_t kServiceFrameMaxLength = 16u * 1024u * 1024u;

// Service ids in headers.
constexpr uint16_t kServiceIdEditor = 6;
constexpr uint16_t kServiceIdLibrarian = 2;
constexpr uint16_t kServiceIdNotify = 4;

// Request and reply keys (tags; requests are packed with positions 0, 1, 2).
constexpr uint16_t kTagSequence = 102;
constexpr uint16_t kTagOperation = 100;
constexpr uint16_t kTagArguments = 101;
constexpr uint16_t kTagStatus = 103;
constexpr uint16_t kTagValue = 104;
constexpr uint16_t kTagResultCode = 111;

void encodeServiceFrameHeader(const ServiceFrameHeader& header, uint8_t out[kServiceFrameHeaderSize]);
ServiceFrameHeader decodeServiceFrameHeader(const uint8_t in[kServiceFrameHeaderSize]);
