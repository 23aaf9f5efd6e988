#pragma once

// The audio pins' side of the two rings in the shared buffer: preparing a
// ring at acquire, the capture pin's pass over its frames, the render pin's
// copy of one frame. Pure code over a ring header and the client's frames,
// so the pins' logic is tested without the KS glue.

#include <cstdint>

#include "driverprotocol/DeviceControl.h"

namespace avstream {

using usbaudio::internal::AvstreamRingHeader;

struct PinFormat {
    uint32_t channels = 1;
    uint32_t rate = 48000;
    uint32_t bits = 24;
};

// Bytes of one frame of durationMs (unsigned 32-bit, in this order).
uint32_t frameBytes(const PinFormat& format, uint32_t durationMs);

// At stop to acquire: indices and position to 0, table entry 0 and the ring
// size (one second of the pin's format over the ring's channels). Returns
// the ring size, or 0 when the ring's channel count is too large for the
// table (the header is then left as it is) or the ring does not fit in its
// half of the shared buffer (halfSize bytes).
uint32_t prepareRing(AvstreamRingHeader* header, const PinFormat& format, uint32_t halfSize);

// Bytes the producer wrote that the consumer has not read.
uint32_t ringFill(const AvstreamRingHeader* header, uint32_t ringSize);

// The client's frames as a queue of stream pointers (leading edge first).
class FrameQueue {
public:
    virtual ~FrameQueue() = default;
    // The leading edge's current frame: where its remaining bytes start and
    // how many remain; false when there is no leading edge.
    virtual bool leading(uint8_t** data, uint32_t* remaining) = 0;
    // Advances the leading edge by n bytes (a full frame moves on).
    virtual void advance(uint32_t n) = 0;
};

// One capture pass: fills whole frames from the ring while it holds more
// than the frame's remaining space. Returns the threshold (bytes) to send
// down, or 0 for none: one is asked when the ring holds too little for the
// next frame, also when it is empty, but never while one is outstanding,
// so each data arrival wakes the pin at most once.
uint32_t captureProcess(AvstreamRingHeader* header, uint32_t ringSize, FrameQueue& frames, bool thresholdOutstanding);

// Copies one render frame into the ring, wrapping at its end, then moves
// the write index. A frame that does not fit in the free space (one byte
// is kept free so a full ring is not mistaken for an empty one) is not
// copied: false, and the caller keeps it for later.
bool renderWrite(AvstreamRingHeader* header, uint32_t ringSize, const uint8_t* data, uint32_t count);

}  // namespace avstream
