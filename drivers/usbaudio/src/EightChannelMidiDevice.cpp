#include "drivers/usbaudio/EightChannelMidiDevice.h"

#include <cstring>

#include "drivers/usbaudio/AudioClient.h"
#include "drivers/usbaudio/Converter.h"

namespace usbaudio {

EightChannelMidiDevice::EightChannelMidiDevice(WDFDEVICE device) : KasmoDevice(device) {
    captureChannels_ = kChannels8;
    playbackChannels_ = kChannels8;
}

uint32_t EightChannelMidiDevice::outPacketLength() {
    return nextPlaybackLength(fifoReady_ ? &outLengths_ : nullptr, highSpeed_ ? 1536 / 8 : 1536);
}

NTSTATUS EightChannelMidiDevice::decodeCapture(TransferSlot* slot, AudioBlock* block) {
    return decodeWire(slot, block, kWire, capturePacketLimit(), kChannelFrames);
}

NTSTATUS EightChannelMidiDevice::encodePlayback(TransferSlot* slot, AudioBlock* block) {
    return encodeWire(slot, block, kWire, block ? block->frames : 0);
}

void EightChannelMidiDevice::processQuantum(TransferSlot* slot, bool hadError) {
    FloatingPointGuard fp;
    atomicAdd(quantumCount_, 1u);
    ChannelBuffers<kChannels8, kChannelBytes>& b = buffers_;
    std::memset(b.devicePlayback, 0, sizeof b.devicePlayback);
    AudioBlock& block = block_;
    block = AudioBlock{};
    for (uint32_t c = 0; c < kChannels8; ++c) {
        block.capture[c] = b.deviceCapture[c];
    }
    if (!NT_SUCCESS(decodeCapture(slot, &block))) {
        return;
    }
    const uint32_t frames = block.frames;
    if (debugFlags_ & 1) {
        for (uint32_t f = 0; f < frames; ++f) {
            testToneSample(b.deviceCapture[0] + 3 * f, &phases_[0], 80);
            testToneSample(b.deviceCapture[1] + 3 * f, &phases_[1], 80);
        }
    }
    if (atomicLoad(streamState_) == StreamStarting) {
        atomicStore(streamState_, static_cast<uint32_t>(StreamStreaming));
    }
    recordTimingEntry(slot, &block);
    checkCapturePackets(slot, hadError);

    const Rows<kChannels8, kChannelBytes> capture(b.deviceCapture);
    const Rows<kChannels8, kChannelBytes> device(b.devicePlayback);
    const Rows<kChannels8, kChannelBytes> avDevice(b.avDevicePlayback);
    // The ASIO path writes the device playback; the AVStream path adds to it.
    runClientPairs(*this, asioClient_, 0, kChannels8, capture.at, Rows<kChannels8, kChannelBytes + 8>(b.asioCapture).at,
                   Rows<kChannels8, kChannelBytes + 8>(b.asioPlayback).at, device.at, frames);
    if (runClientPairs(*this, avstreamClient_, 10, kChannels8, capture.at,
                       Rows<kChannels8, kChannelBytes + 8>(b.avCapture).at,
                       Rows<kChannels8, kChannelBytes + 8>(b.avPlayback).at, avDevice.at, frames)) {
        for (uint32_t c = 0; c < kChannels8; ++c) {
            mixWithGain(b.devicePlayback[c], b.avDevicePlayback[c], 24, frames,
                        decibelsToGain(static_cast<int32_t>(renderGain_[c])), renderMute_[c] != 0);
        }
    }
    block.frames = frames;
    for (uint32_t c = 0; c < kChannels8; ++c) {
        block.playback[c] = b.devicePlayback[c];
    }
    encodePlayback(slot, &block);
    advanceTimingRing();
}

}  // namespace usbaudio
