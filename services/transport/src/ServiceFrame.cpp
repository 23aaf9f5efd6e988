/*
 * Converts a frame header to and from its eight wire bytes, each field least significant byte
 * first, whatever the host's own byte order.
 */
#include "services/ServiceFrame.h"

void encodeServiceFrameHeader(const ServiceFrameHeader& header, uint8_t out[kServiceFrameHeaderSize]) {
    out[0] = uint8_t(header.kind);
    out[1] = uint8_t(header.kind >> 8);
    out[2] = uint8_t(header.service);
    out[3] = uint8_t(header.service >> 8);
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = uint8_t(header.length >> (8 * i));
    }
}

ServiceFrameHeader decodeServiceFrameHeader(const uint8_t in[kServiceFrameHeaderSize]) {
    ServiceFrameHeader h;
    h.kind = uint16_t(in[0] | (in[1] << 8));
    h.service = uint16_t(in[2] | (in[3] << 8));
    // Widened before shifting: as an int, in[7] << 24 could reach the sign bit.
    h.length = uint32_t(in[4]) | (uint32_t(in[5]) << 8) | (uint32_t(in[6]) << 16) | (uint32_t(in[7]) << 24);
    return h;
}
