#pragma once

// One quantum of a family over ChannelBuffers: capture decoded into the
// device buffers, the test tone over channels 1 and 2, the timing ring, each
// client's turn over its channel pairs, the AVStream playback mixed in with
// the render gains, and the device playback encoded.

#include <cstring>

#include "drivers/usbaudio/AudioClient.h"
#include "drivers/usbaudio/Converter.h"
#include "drivers/usbaudio/KasmoDevice.h"

namespace usbaudio {

template <uint32_t N, uint32_t Bytes>
void KasmoDevice::familyQuantum(TransferSlot* slot, bool hadError, ChannelBuffers<N, Bytes>& b, QuantumStyle style) {
    FloatingPointGuard fp;
    atomicAdd(quantumCount_, 1u);
    std::memset(b.devicePlayback, 0, sizeof b.devicePlayback);
    AudioBlock& block = block_;
    block = AudioBlock{};
    for (uint32_t c = 0; c < N; ++c) {
        block.capture[c] = b.deviceCapture[c];
    }
    if (!NT_SUCCESS(decodeCapture(slot, &block))) {
        return;
    }
    const uint32_t frames = block.frames;
    if (debugFlags_ & 1) {
        // Narrower samples take the 24-bit tone's upper bytes.
        const uint32_t width = style.sampleBits / 8;
        for (uint32_t f = 0; f < frames; ++f) {
            for (uint32_t c = 0; c < 2; ++c) {
                uint8_t sample[3];
                testToneSample(sample, &phases_[c], 80);
                std::memcpy(b.deviceCapture[c] + width * f, sample + 3 - width, width);
            }
        }
    }
    if (atomicLoad(streamState_) == StreamStarting) {
        atomicStore(streamState_, static_cast<uint32_t>(StreamStreaming));
    }
    recordTimingEntry(slot, &block);
    checkCapturePackets(slot, hadError);

    using Device = Rows<N, Bytes>;
    using Client = Rows<N, Bytes + 8>;
    const Device capture(b.deviceCapture);
    const auto mix = [&](uint8_t (*deviceRate)[Bytes]) {
        for (uint32_t c = 0; c < N; ++c) {
            mixWithGain(b.devicePlayback[c], deviceRate[c], style.sampleBits, frames,
                        decibelsToGain(static_cast<int32_t>(renderGain_[c])), renderMute_[c] != 0);
        }
    };
    // The ASIO path writes the device playback unless it is mixed too; the
    // AVStream path adds to it.
    if (runClientPairs(*this, asioClient_, 0, N, capture.at, Client(b.asioCapture).at, Client(b.asioPlayback).at,
                       (style.mixAsio ? Device(b.asioDevicePlayback) : Device(b.devicePlayback)).at, frames) &&
        style.mixAsio) {
        mix(b.asioDevicePlayback);
    }
    if (runClientPairs(*this, avstreamClient_, 10, N, capture.at, Client(b.avCapture).at, Client(b.avPlayback).at,
                       Device(b.avDevicePlayback).at, frames)) {
        mix(b.avDevicePlayback);
    }
    block.frames = frames;
    for (uint32_t c = 0; c < N; ++c) {
        block.playback[c] = b.devicePlayback[c];
    }
    encodePlayback(slot, &block);
    advanceTimingRing();
}

}  // namespace usbaudio
