#pragma once

// The quantum path every device family shares, over any number of channels
// and any wire slot: the capture walk, the
// playback encoding, the capture lengths that the playback packets follow,
// and one audio client's turn over its channel pairs.

#include <cstdint>
#include <initializer_list>

#include "drivers/usbaudio/UsbDeviceBase.h"

namespace usbaudio {

class AudioClient;
class ByteFifo;

// slotBytes above sampleBytes: the slot starts with padding (one byte of a
// 4-byte slot carrying a 24-bit sample); equal: samples packed.
struct WireSlots {
    uint32_t channels;
    uint32_t slotBytes;
    uint32_t sampleBytes;
    uint32_t frameBytes() const { return channels * slotBytes; }
};

// Whole frames of each capture packet into the block's channel buffers, in
// packet order; a packet is cut at the endpoint's largest packet and at the
// IN buffer, and the quantum at maxFrames (the channel buffers' length).
NTSTATUS decodeWire(const TransferSlot* slot, AudioBlock* block, const WireSlots& wire, uint32_t packetLimit,
                    uint32_t maxFrames);
// frames frames from the block's playback buffers, from the start of the OUT
// buffer; whatever lies beyond them is silence.
NTSTATUS encodeWire(TransferSlot* slot, const AudioBlock* block, const WireSlots& wire, uint32_t frames);
// Each capture packet's length (cut at the limit) into the FIFO, for the
// playback packet at its turn; 0x80000002 when one is not an accepted length.
NTSTATUS noteCaptureLengths(const TransferSlot* slot, ByteFifo* fifo, uint32_t packetLimit,
                            std::initializer_list<uint32_t> accepted);
// The next playback packet's length: the capture packet's at its turn (0
// included: nothing was captured there, so nothing is sent), else nominal.
uint32_t nextPlaybackLength(ByteFifo* fifo, uint32_t nominal);

// The channel buffers of one family's quantum path.
template <uint32_t N, uint32_t Bytes>
struct ChannelBuffers {
    static constexpr uint32_t kClientBytes = Bytes + 8;
    uint8_t deviceCapture[N][Bytes]{};
    uint8_t asioCapture[N][kClientBytes]{};
    uint8_t avCapture[N][kClientBytes]{};
    uint8_t asioPlayback[N][kClientBytes]{};
    uint8_t avPlayback[N][kClientBytes]{};
    uint8_t asioDevicePlayback[N][Bytes]{};
    uint8_t avDevicePlayback[N][Bytes]{};
    uint8_t devicePlayback[N][Bytes]{};
};

// One client's turn: device capture converted pair by pair (converters
// firstConverter on) into the client's capture, the client's quantum, its
// playback converted to exactly `frames` device-rate frames. False when the
// client is not running or gave no playback.
bool runClientPairs(UsbDeviceBase& device, AudioClient* client, uint32_t firstConverter, uint32_t channels,
                    uint8_t* const* deviceCapture, uint8_t* const* capture, uint8_t* const* playback,
                    uint8_t* const* deviceRate, uint32_t frames);

template <uint32_t N, uint32_t M>
struct Rows {
    uint8_t* at[N];
    template <class A>
    explicit Rows(A (&rows)[N][M]) {
        for (uint32_t i = 0; i < N; ++i) {
            at[i] = rows[i];
        }
    }
};

}  // namespace usbaudio
