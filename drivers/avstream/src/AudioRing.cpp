/*
 * Moves audio bytes through a ring in memory that sits behind its header. prepareRing sizes the
 * ring for a format and resets its indexes. captureProcess then copies from ring to frames and
 * renderWrite from a buffer into the ring; both get the fill from ringFill. The first moves only
 * the read index, the second only the write index, and both do so after copying.
 */
#include "drivers/avstream/AudioRing.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace avstream {

using namespace usbaudio::internal;

namespace {

// The other side reads and writes its index concurrently: one load or
// store each, ordered against the data.
uint32_t loadIndex(const uint32_t& index) {
    return std::atomic_ref<const uint32_t>(index).load(std::memory_order_acquire);
}
void storeIndex(uint32_t& index, uint32_t value) {
    std::atomic_ref<uint32_t>(index).store(value, std::memory_order_release);
}

uint8_t* ringData(AvstreamRingHeader* header) { return reinterpret_cast<uint8_t*>(header) + header->dataOffset; }

}  // namespace

// Multiplies before dividing, so only the end result is cut: 16 bits, 2 channels, 44100 Hz and 1
// ms give 176400 / 1000 = 176.
uint32_t frameBytes(const PinFormat& f, uint32_t durationMs) {
    return (f.bits / 8) * durationMs * f.channels * f.rate / 1000;
}

uint32_t prepareRing(AvstreamRingHeader* header, const PinFormat& f, uint32_t halfSize) {
    if (!header || header->ringChannels >= header->capacity / kRingBytesPerChannelLimit) {
        return 0;
    }
    // One second of audio: 48000 Hz, 24 bits and 2 channels make 288000 bytes.
    const uint64_t ringSize = uint64_t{f.rate} * (f.bits / 8) * header->ringChannels;
    if (ringSize == 0 || ringSize > header->capacity || uint64_t{header->dataOffset} + ringSize > halfSize) {
        return 0;
    }
    storeIndex(header->writeIndex, 0);
    storeIndex(header->readIndex, 0);
    header->position = 0;
    RingTableEntry entry{f.rate * header->ringChannels, static_cast<uint32_t>(ringSize), header->dataOffset};
    memcpy(reinterpret_cast<uint8_t*>(header) + header->tableOffset, &entry, sizeof entry);
    return static_cast<uint32_t>(ringSize);
}

// Equal indexes mean empty. With a ring of 1000, write at 100 and read at 900, the fill is 200.
uint32_t ringFill(const AvstreamRingHeader* header, uint32_t ringSize) {
    const uint32_t w = loadIndex(header->writeIndex), r = loadIndex(header->readIndex);
    if (w == r || ringSize == 0) {
        return 0;
    }
    return w > r ? w - r : w - r + ringSize;
}

uint32_t captureProcess(AvstreamRingHeader* header, uint32_t ringSize, FrameQueue& frames,
                        bool thresholdOutstanding) {
    uint32_t fill = ringFill(header, ringSize);
    uint8_t* data = nullptr;
    uint32_t remaining = 0;
    while (frames.leading(&data, &remaining)) {
        if (remaining == 0) {
            break;  // nothing to fill: wait for the client
        }
        // A frame is filled whole or left alone. A ring size of 0 gives a fill of 0 and leaves
        // here, before the modulo.
        if (remaining >= fill) {
            return thresholdOutstanding ? 0 : remaining;
        }
        uint32_t read = loadIndex(header->readIndex) % ringSize;
        const uint32_t first = std::min(remaining, ringSize - read);
        memcpy(data, ringData(header) + read, first);
        memcpy(data + first, ringData(header), remaining - first);
        storeIndex(header->readIndex, (read + remaining) % ringSize);
        frames.advance(remaining);
        fill -= remaining;
    }
    return 0;
}

bool renderWrite(AvstreamRingHeader* header, uint32_t ringSize, const uint8_t* data, uint32_t count) {
    // All or nothing. A count equal to the free space is refused: the indexes would meet and the
    // ring would read as empty.
    if (ringSize == 0 || count >= ringSize - ringFill(header, ringSize)) {
        return false;
    }
    const uint32_t write = loadIndex(header->writeIndex) % ringSize;
    const uint32_t first = std::min(count, ringSize - write);
    memcpy(ringData(header) + write, data, first);
    memcpy(ringData(header), data + first, count - first);
    storeIndex(header->writeIndex, (write + count) % ringSize);
    return true;
}

}  // namespace avstream
