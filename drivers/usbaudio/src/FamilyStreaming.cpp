/*
 * Moves audio between isochronous transfer buffers and per-channel sample buffers, and takes a
 * client's audio through rate conversion on both sides. Capture runs from the packets of an IN
 * transfer into an AudioBlock, playback from a block into the OUT buffer. Packet lengths noted
 * from capture go through a FIFO and come back as the lengths of later playback packets, so
 * playback follows the device's pace. The functions keep no state between calls; FIFO and buffers
 * are handed in, converters fetched from the device.
 */
#include "drivers/usbaudio/FamilyStreaming.h"

#include "UsbAudioSupport.h"

#include <cstring>

#include "drivers/usbaudio/AudioClient.h"
#include "drivers/usbaudio/Converter.h"

namespace usbaudio {

NTSTATUS decodeWire(const TransferSlot* slot, AudioBlock* block, const WireSlots& wire, uint32_t packetLimit,
                    uint32_t maxFrames) {
    if (!slot || !block || !slot->in.urb) {
        return kNullArgument;
    }
    block->frames = 0;
    const uint32_t frameBytes = wire.frameBytes();
    // Samples sit at the end of their slot: with 4-byte slots and 3-byte samples, one leading byte
    // is skipped.
    const uint32_t skip = wire.slotBytes - wire.sampleBytes;
    const URB_ISOCH_TRANSFER& u = *slot->in.urb;
    for (ULONG i = 0; i < u.NumberOfPackets; ++i) {
        const ULONG offset = u.IsoPacket[i].Offset;
        ULONG length = u.IsoPacket[i].Length;
        if (length > packetLimit) {
            length = packetLimit;
        }
        if (offset > slot->in.bufferLength) {
            continue;
        }
        // The subtraction cannot wrap, because offsets beyond the buffer were skipped above.
        if (length > slot->in.bufferLength - offset) {
            length = slot->in.bufferLength - offset;
        }
        const uint8_t* packet = slot->in.buffer + offset;
        // A partial frame at the end of a packet is dropped: 50 bytes at 16 per frame give 3
        // frames. maxFrames caps the total over all packets, not each one.
        for (ULONG f = 0; f < length / frameBytes && block->frames < maxFrames; ++f) {
            for (uint32_t c = 0; c < wire.channels; ++c) {
                if (block->capture[c]) {
                    std::memcpy(block->capture[c] + wire.sampleBytes * block->frames,
                                packet + f * frameBytes + wire.slotBytes * c + skip, wire.sampleBytes);
                }
            }
            // A frame counts even when channels without a buffer were skipped, which keeps the
            // others aligned.
            ++block->frames;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS encodeWire(TransferSlot* slot, const AudioBlock* block, const WireSlots& wire, uint32_t frames) {
    if (!slot || !block || !slot->out.buffer) {
        return kNullArgument;
    }
    const uint32_t skip = wire.slotBytes - wire.sampleBytes;
    uint32_t at = 0;
    for (uint32_t j = 0; j < frames && at + wire.frameBytes() <= slot->out.bufferLength; ++j) {
        for (uint32_t c = 0; c < wire.channels; ++c) {
            std::memset(slot->out.buffer + at, 0, skip);
            if (block->playback[c]) {
                std::memcpy(slot->out.buffer + at + skip, block->playback[c] + wire.sampleBytes * j, wire.sampleBytes);
            } else {
                std::memset(slot->out.buffer + at + skip, 0, wire.sampleBytes);
            }
            at += wire.slotBytes;
        }
    }
    // Whatever the frames did not fill goes out as silence instead of samples from the previous
    // round.
    std::memset(slot->out.buffer + at, 0, slot->out.bufferLength - at);
    return STATUS_SUCCESS;
}

NTSTATUS noteCaptureLengths(const TransferSlot* slot, ByteFifo* fifo, uint32_t packetLimit,
                            std::initializer_list<uint32_t> accepted) {
    if (!slot || !slot->in.urb) {
        return kNullArgument;
    }
    NTSTATUS result = STATUS_SUCCESS;
    const URB_ISOCH_TRANSFER& u = *slot->in.urb;
    for (ULONG i = 0; i < u.NumberOfPackets; ++i) {
        uint32_t length = u.IsoPacket[i].Length;
        if (length > packetLimit) {
            length = packetLimit;
        }
        if (fifo) {
            // The length is queued after clipping and before the check below, so an unexpected
            // length is still replayed to playback. The four raw bytes are what nextPlaybackLength
            // reads back.
            fifo->write(4, reinterpret_cast<const uint8_t*>(&length));
        }
        // An empty list accepts any length.
        bool known = accepted.size() == 0;
        for (uint32_t a : accepted) {
            known = known || a == length;
        }
        if (!known) {
            result = kNullArgument;
        }
    }
    return result;
}

uint32_t nextPlaybackLength(ByteFifo* fifo, uint32_t nominal) {
    // One entry is used up per playback packet; an empty FIFO falls back to the nominal length.
    if (fifo && !fifo->isEmpty()) {
        uint32_t length = 0;
        fifo->read(4, reinterpret_cast<uint8_t*>(&length));
        return length;
    }
    return nominal;
}

bool runClientPairs(UsbDeviceBase& device, AudioClient* client, uint32_t firstConverter, uint32_t channels,
                    uint8_t* const* deviceCapture, uint8_t* const* capture, uint8_t* const* playback,
                    uint8_t* const* deviceRate, uint32_t frames) {
    if (!client || !client->isRunning()) {
        return false;
    }
    uint32_t converted = 0;
    // Eight channels make pairs 0 to 3. Each pair touches index 2 * pair + 1, so channels has to
    // be even.
    for (uint32_t pair = 0; 2 * pair < channels; ++pair) {
        uint32_t n = 0;
        if (SampleRateConverter* c = device.captureConverter(firstConverter + pair)) {
            c->convert(deviceCapture[2 * pair], deviceCapture[2 * pair + 1], frames, capture[2 * pair],
                       capture[2 * pair + 1], n);
        }
        // The last pair's count becomes the block's frame count, so the pairs of one client must
        // convert at the same ratio.
        converted = n;
    }
    AudioBlock b{};
    b.frames = converted;
    for (uint32_t c = 0; c < channels && c < static_cast<uint32_t>(kBlockChannels); ++c) {
        b.capture[c] = capture[c];
        b.playback[c] = playback[c];
    }
    // On refusal the device-rate buffers are left as they were, and false tells the caller that no
    // playback was produced.
    if (!client->processQuantum(&b)) {
        return false;
    }
    for (uint32_t pair = 0; 2 * pair < channels; ++pair) {
        if (FixedFrameConverter* c = device.playbackConverter(firstConverter + pair)) {
            c->convertExact(playback[2 * pair], playback[2 * pair + 1], b.frames, deviceRate[2 * pair],
                            deviceRate[2 * pair + 1], frames);
        }
    }
    return true;
}

}  // namespace usbaudio
