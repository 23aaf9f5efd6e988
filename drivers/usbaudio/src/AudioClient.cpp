/*
 * Starts and stops the device's streaming for a client and, for AVStream, copies samples between
 * per-channel blocks and interleaved rings in a shared buffer. New formats gather in
 * pendingFormat_ and reach format_ through applyPendingFormat, which refuses while streaming runs,
 * so the start paths call it before start. lock_ serialises starting, stopping, blocking and
 * format changes; ringLock_ guards the rings. Samples move in processQuantum once
 * sharedBufferReady has accepted a ring and startPin has marked its pin active, and device
 * requests are completed after ringLock_ is released.
 */
#include "drivers/usbaudio/AudioClient.h"

#include <cstring>

namespace usbaudio {

using namespace internal;

// ---- base ----

AudioClient::AudioClient(UsbDeviceBase* device, uint32_t captureChannels, uint32_t renderChannels, uint32_t kind)
    : device_(device), kind_(kind), captureChannels_(captureChannels), renderChannels_(renderChannels) {
    lock_.create();
}

AudioClient::~AudioClient() = default;

// Without a device this succeeds but running_ stays false. STATUS_PENDING counts as started, so a
// later stop still reaches the device.
NTSTATUS AudioClient::start() {
    lock_.acquire();
    NTSTATUS s = STATUS_SUCCESS;
    if (!running_.load() && device_) {
        s = device_->startStreaming();
        if (s == STATUS_SUCCESS || s == STATUS_PENDING) {
            running_.store(true);
            quantumCount_ = 0;
        }
    }
    lock_.release();
    return s;
}

NTSTATUS AudioClient::stop() {
    lock_.acquire();
    NTSTATUS s = STATUS_SUCCESS;
    if (running_.load()) {
        s = device_ ? device_->stopStreaming(false) : STATUS_SUCCESS;
        // Cleared whatever stopStreaming returned, so a failed stop still lets the client change
        // its format and start again.
        running_.store(false);
    }
    lock_.release();
    return s;
}

// The base setters do not lock: the clients call them under their lock.
NTSTATUS AudioClient::setBitDepth(uint32_t bits) {
    // Zero cannot be requested as a depth: applyPendingFormat reads a pending zero as "keep the
    // current value".
    if (bits != 0) {
        pendingFormat_.bitsPerSample = bits;
    }
    return STATUS_SUCCESS;
}

NTSTATUS AudioClient::setSampleRate(uint32_t rate) {
    if (rate != 0) {
        FloatingPointGuard fp;
        pendingFormat_.sampleRate = static_cast<float>(rate);
    }
    return STATUS_SUCCESS;
}

// While stopped, a pending value is what the next applyPendingFormat will adopt, so it is reported
// ahead of format_. The caller holds lock_, so that the state cannot change between the test and
// the read.
uint32_t AudioClient::effectiveBitDepthLocked() const {
    if (!running_.load() && pendingFormat_.bitsPerSample != 0) {
        return pendingFormat_.bitsPerSample;
    }
    return format_.bitsPerSample;
}

uint32_t AudioClient::effectiveSampleRateLocked() const {
    FloatingPointGuard fp;
    if (!running_.load() && pendingFormat_.sampleRate != 0.0f) {
        return static_cast<uint32_t>(pendingFormat_.sampleRate);
    }
    return static_cast<uint32_t>(format_.sampleRate);
}

uint32_t AudioClient::effectiveBitDepth() {
    lock_.acquire();
    const uint32_t v = effectiveBitDepthLocked();
    lock_.release();
    return v;
}

uint32_t AudioClient::effectiveSampleRate() {
    lock_.acquire();
    const uint32_t v = effectiveSampleRateLocked();
    lock_.release();
    return v;
}

// Lays each non-zero pending value over format_, then empties pendingFormat_. With 16 bits at
// 44100 in use and only 24 bits pending, the result is 24 bits, 3 bytes per sample, still 44100.
// False means streaming runs and the pending values were left in place.
bool AudioClient::applyPendingFormat() {
    FloatingPointGuard fp;
    lock_.acquire();
    if (running_.load()) {
        lock_.release();
        return false;
    }
    const uint32_t bits = pendingFormat_.bitsPerSample ? pendingFormat_.bitsPerSample : format_.bitsPerSample;
    const float rate = pendingFormat_.sampleRate != 0.0f ? pendingFormat_.sampleRate : format_.sampleRate;
    const bool changed = bits != format_.bitsPerSample || rate != format_.sampleRate;
    if (changed) {
        format_.sampleRate = rate;
        format_.bitsPerSample = bits;
        format_.bytesPerSample = bits / 8;
    }
    // Copied under lock_, so that the device can be told after the release without a concurrent
    // change showing through.
    const AudioFormat f = format_;
    pendingFormat_ = AudioFormat{};
    lock_.release();
    if (changed && device_) {
        device_->setClientFormat(kind_, f);
    }
    return true;
}

// Succeeds only from a stopped and unblocked state. Blocks are not counted: a second one gets
// kClientBusy, and a single unblockAudio lifts the first.
NTSTATUS AudioClient::blockAudio() {
    lock_.acquire();
    NTSTATUS s = STATUS_SUCCESS;
    if (blocked_.load() || running_.load()) {
        s = kClientBusy;
    } else {
        blocked_.store(true);
    }
    lock_.release();
    return s;
}

NTSTATUS AudioClient::unblockAudio() {
    blocked_.store(false);
    return STATUS_SUCCESS;
}

// ---- idle client ----

NTSTATUS FauxClient::startFaux() {
    if (checkNotBlocked() != STATUS_SUCCESS) {
        return kClientBusy;
    }
    // Has to precede start, because applyPendingFormat changes nothing once running_ is set.
    applyPendingFormat();
    return start();
}

// ---- AVStream client ----

AvstreamClient::AvstreamClient(UsbDeviceBase* device, uint32_t captureChannels, uint32_t renderChannels)
    : AudioClient(device, captureChannels, renderChannels, AUDIO_CLIENT_AVSTREAM) {
    ringLock_.create();
    format_ = AudioFormat{44100.0f, 1, 16, 0, 2, {0, 0, 0}};
    if (device_) {
        device_->setClientFormat(AUDIO_CLIENT_AVSTREAM, format_);
    }
    loadSettings();
}

AvstreamClient::~AvstreamClient() {
    if (device_) {
        device_->failCaptureThresholdRequests();
        device_->failRenderPositionRequests();
    }
}

NTSTATUS AvstreamClient::loadSettings() {
    if (!device_) {
        return kClientNotReady;
    }
    NTSTATUS s = device_->readRegistryValue("OutputGateCount", reinterpret_cast<ULONG*>(&outputGateCount_));
    if (s == STATUS_OBJECT_NAME_NOT_FOUND) {
        return STATUS_SUCCESS;
    }
    ULONG defeat = atomicLoad(defeat2ChannelOutputReposition_);
    s = device_->readRegistryValue("Defeat2ChannelOutputReposition", &defeat);
    atomicStore(defeat2ChannelOutputReposition_, static_cast<uint32_t>(defeat));
    return s == STATUS_OBJECT_NAME_NOT_FOUND ? STATUS_SUCCESS : s;
}

// While running, only the depth already in use is accepted. The base setter depends on lock_ being
// held here, and the comparison uses the Locked variant because lock_ is already taken.
NTSTATUS AvstreamClient::setBitDepth(uint32_t bits) {
    lock_.acquire();
    NTSTATUS s;
    if (running_.load()) {
        s = bits == effectiveBitDepthLocked() ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
    } else {
        s = AudioClient::setBitDepth(bits);
    }
    lock_.release();
    return s;
}

NTSTATUS AvstreamClient::setSampleRate(uint32_t rate) {
    lock_.acquire();
    NTSTATUS s;
    if (running_.load()) {
        s = rate == effectiveSampleRateLocked() ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
    } else {
        s = AudioClient::setSampleRate(rate);
    }
    lock_.release();
    return s;
}

void AvstreamClient::releaseSharedBuffer() {
    ringLock_.acquire();
    for (Ring* r : {&capture_, &render_}) {
        if (r->header) {
            atomicStore(r->header->readyMark, 0u);
        }
    }
    ringLock_.release();
}

// Takes one pin per call, not a mask of both. ringLock_ is held because takeRing replaces the Ring
// that moveSamples works on.
NTSTATUS AvstreamClient::sharedBufferReady(uint32_t pin, uint8_t* header, uint32_t halfBytes) {
    if (pin != AVSM_AUDIO_CAPTURE_PIN && pin != AVSM_AUDIO_RENDER_PIN) {
        return kClientNotReady;
    }
    ringLock_.acquire();
    const NTSTATUS s = takeRing(pin, header, halfBytes);
    ringLock_.release();
    return s;
}

// Fills the Ring only after the last check, so a refusal leaves it empty; filled and moveSamples
// treat a null header as no ring.
NTSTATUS AvstreamClient::takeRing(uint32_t pin, uint8_t* header, uint32_t halfBytes) {
    Ring& r = pin == AVSM_AUDIO_CAPTURE_PIN ? capture_ : render_;
    // The ring stays unknown until its header passes: nothing of the pool
    // outside the half is ever reached through it.
    r = Ring{};
    if (!header || halfBytes < sizeof(AvstreamRingHeader)) {
        return kClientNotReady;
    }
    auto* h = reinterpret_cast<AvstreamRingHeader*>(header);
    if (h->version != kRingVersion) {
        return kClientNotReady;
    }
    const uint64_t half = halfBytes;
    const uint32_t channels = pin == AVSM_AUDIO_CAPTURE_PIN ? 1 : h->ringChannels;
    // A channel count of zero still needs one entry, because table[0] supplies the ring's size and
    // data offset below.
    const uint64_t entries = channels ? channels : 1;
    // Offsets count from the start of the header, and one below the header's size would overlap
    // it. The 64-bit entries makes the sums 64-bit, so an offset near the 32-bit limit does not
    // wrap to a small value.
    if (entries > kRingAreaBytes / kRingTableEntryBytes || h->tableOffset < sizeof(AvstreamRingHeader) ||
        h->tableOffset + entries * kRingTableEntryBytes > half ||
        h->workingAreaOffset < sizeof(AvstreamRingHeader) ||
        h->workingAreaOffset + entries * kRingTableEntryBytes > half) {
        return kClientNotReady;
    }
    // The entries are read and written in place, as 32-bit words.
    if (h->tableOffset % alignof(RingTableEntry) != 0 || h->workingAreaOffset % alignof(WorkingEntry) != 0) {
        return kClientNotReady;
    }
    const auto* table = reinterpret_cast<const RingTableEntry*>(header + h->tableOffset);
    const uint32_t ringSize = table[0].ringSize;
    const uint64_t dataOffset = table[0].dataOffset;
    // Size 0 is accepted without checking the data offset: moveSamples then plays silence for
    // render and skips capture, and never follows the data pointer.
    if (ringSize != 0 && (dataOffset < sizeof(AvstreamRingHeader) || dataOffset + ringSize > half)) {
        return kClientNotReady;
    }
    auto* working = reinterpret_cast<WorkingEntry*>(header + h->workingAreaOffset);
    for (uint64_t i = 0; i < entries; ++i) {
        working[i] = WorkingEntry{table[i].samplesPerSecond, table[i].ringSize, 0};
    }
    r.header = h;
    r.table = header + h->workingAreaOffset;
    r.state = working;
    r.data = header + dataOffset;
    r.size = ringSize;
    r.position = 0;
    return STATUS_SUCCESS;
}

// The first pin starts the stream and a second one joins it. For the joining pin
// applyPendingFormat returns false, which is ignored: that pin takes the format already in use.
NTSTATUS AvstreamClient::startPin(uint32_t pin) {
    if (checkNotBlocked() != STATUS_SUCCESS) {
        return kClientBusy;
    }
    applyPendingFormat();
    {
        FloatingPointGuard fp;
        sampleRateHz_ = static_cast<uint32_t>(format_.sampleRate);
    }
    NTSTATUS s = STATUS_SUCCESS;
    if (activePins_.load() == 0) {
        s = start();
        if (s != STATUS_SUCCESS && s != STATUS_PENDING) {
            return s;  // nothing started: the pin stays inactive
        }
    }
    // Reloaded for each render start, before the pin becomes active, so that moveSamples holds
    // back output anew.
    if (pin == AVSM_AUDIO_RENDER_PIN) {
        gateCount_ = outputGateCount_;
    }
    activePins_.fetch_or(pin);
    return s;
}

NTSTATUS AvstreamClient::stopPin(uint32_t pin) {
    NTSTATUS s = STATUS_SUCCESS;
    // fetch_and returns the mask from before the call, so the pin is masked out again to see what
    // remains. With both pins active, stopping one leaves a non-zero rest and streaming goes on;
    // stopping the other leaves zero and calls stop.
    if ((activePins_.fetch_and(~pin) & ~pin) == 0) {
        s = stop();
    }
    if (device_) {
        if (pin == AVSM_AUDIO_CAPTURE_PIN) {
            device_->failCaptureThresholdRequests();
        } else if (pin == AVSM_AUDIO_RENDER_PIN) {
            device_->failRenderPositionRequests();
        }
    }
    return s;
}

// Bytes between the read and write indexes, with wrap: size 1000, read 900 and write 100 give 1000
// - 900 + 100 = 200. Equal indexes mean empty, so at most size - 1 bytes can show. The indexes lie
// in the shared header and are therefore reduced to the ring's size first.
uint32_t AvstreamClient::filled(const Ring& r) {
    if (!r.header || r.size == 0) {
        return 0;
    }
    const uint32_t w = atomicLoad(r.header->writeIndex) % r.size;
    const uint32_t rd = atomicLoad(r.header->readIndex) % r.size;
    return w >= rd ? w - rd : r.size - rd + w;
}

namespace {

// b bytes at a ring position, wrapping at the ring's end.
void ringRead(const uint8_t* ring, uint32_t size, uint32_t at, uint8_t* to, uint32_t b) {
    // Going byte by byte lets a sample straddle the end: with size 10 and position 9, two bytes
    // come from 9 and 0. size must not be zero.
    for (uint32_t i = 0; i < b; ++i) {
        to[i] = ring[(at + i) % size];
    }
}
void ringWrite(uint8_t* ring, uint32_t size, uint32_t at, const uint8_t* from, uint32_t b) {
    for (uint32_t i = 0; i < b; ++i) {
        ring[(at + i) % size] = from ? from[i] : 0;
    }
}

}  // namespace

// True means that an active render pin has a ring, even if only silence was written. On false the
// playback buffers are untouched, though capture may have run.
bool AvstreamClient::processQuantum(AudioBlock* block) {
    if (!block || format_.bitsPerSample == 0 || !device_) {
        return false;
    }
    uint32_t consumed = 0;
    bool thresholdMet = false;
    ringLock_.acquire();
    const bool result = moveSamples(block, &consumed, &thresholdMet);
    ringLock_.release();
    // Requests are completed outside the ring lock.
    if (consumed) {
        device_->consumeRenderPosition(consumed);
    }
    // A level, not an edge: each quantum that finds at least captureThreshold_ bytes waiting
    // raises it again.
    if (thresholdMet) {
        device_->completeCaptureThresholdRequest();
    }
    return result;
}

bool AvstreamClient::moveSamples(AudioBlock* block, uint32_t* consumed, bool* thresholdMet) {
    const uint32_t frames = block->frames;
    const uint32_t b = format_.bytesPerSample;
    // b is a divisor below and also the number of bytes copied into the four-byte sample buffer,
    // so both limits matter.
    if (b == 0 || b > 4) {
        return false;
    }
    uint32_t d = device_->playbackChannelCount();
    if (d > kBlockChannels) {
        d = kBlockChannels;
    }
    const uint32_t cr = renderChannels_;
    const uint32_t e = d > cr ? d - cr : 0;
    const uint32_t pins = activePins_.load();
    const bool render = (pins & AVSM_AUDIO_RENDER_PIN) && render_.header;
    if (render && render_.size > 0 && cr > 0) {
        AvstreamRingHeader* h = render_.header;
        const uint32_t available = filled(render_);
        // Whole frames only: 70 bytes of 16-bit stereo give 70 / 4 = 17 frames, and the 2 bytes
        // over stay in the ring.
        const uint32_t availableFrames = available / (b * cr);
        if (gateCount_ == 0 && availableFrames > 0) {
            const uint32_t n = frames < availableFrames ? frames : availableFrames;
            // Outside RenderRun the ring is still consumed at the usual pace but zeros are played,
            // so the positions keep advancing.
            const bool play = atomicLoad(h->renderState) == RenderRun;
            const bool reposition = cr == 2 && atomicLoad(defeat2ChannelOutputReposition_) == 0;
            uint32_t position = render_.position % render_.size;
            uint8_t sample[4];
            for (uint32_t f = 0; f < n; ++f) {
                for (uint32_t c = 0; c < cr; ++c) {
                    if (play) {
                        ringRead(render_.data, render_.size, position, sample, b);
                    } else {
                        std::memset(sample, 0, b);
                    }
                    position = (position + b) % render_.size;
                    h->position += b;
                    // With 6 device channels and a stereo ring, repositioning sends 0 and 1 to 4
                    // and 5 and silences 0 to 3; otherwise they stay put and 2 to 5 are silenced.
                    // Ring channels beyond d are dropped, but the position still passes them.
                    const uint32_t to = reposition ? e + c : c;
                    if (to < d && block->playback[to]) {
                        std::memcpy(block->playback[to] + f * b, sample, b);
                    }
                }
                const uint32_t silentFirst = reposition ? 0 : cr;
                for (uint32_t c = silentFirst; c < silentFirst + e && c < d; ++c) {
                    if (block->playback[c]) {
                        std::memset(block->playback[c] + f * b, 0, b);
                    }
                }
            }
            if (n < frames) {
                USBAUDIO_TRACE("render underrun: %u of %u frames\n", n, frames);
                for (uint32_t c = 0; c < d; ++c) {
                    if (block->playback[c]) {
                        std::memset(block->playback[c] + n * b, 0, (frames - n) * b);
                    }
                }
            }
            render_.position = position;
            render_.state->position = position;
            // Published after the copies, so that the writer does not reuse space still being
            // read.
            atomicStore(h->readIndex, position);
            *consumed = n * cr * b;
        } else {
            // The gate counts only quanta in which the ring holds data: a gate of 3 gives three
            // such quanta of silence, and the fourth can play.
            if (atomicLoad(h->writeIndex) != atomicLoad(h->readIndex) && gateCount_ > 0) {
                --gateCount_;
            }
            for (uint32_t c = 0; c < d; ++c) {
                if (block->playback[c]) {
                    std::memset(block->playback[c], 0, frames * b);
                }
            }
        }
    } else if (render) {
        for (uint32_t c = 0; c < d; ++c) {
            if (block->playback[c]) {
                std::memset(block->playback[c], 0, frames * b);
            }
        }
    }
    if ((pins & AVSM_AUDIO_CAPTURE_PIN) && capture_.header && capture_.size > 0) {
        const uint32_t cc = captureChannels_ < kBlockChannels ? captureChannels_ : kBlockChannels;
        uint32_t position = capture_.position % capture_.size;
        for (uint32_t f = 0; f < frames; ++f) {
            for (uint32_t c = 0; c < cc; ++c) {
                ringWrite(capture_.data, capture_.size, position, block->capture[c] ? block->capture[c] + f * b : nullptr,
                          b);
                position = (position + b) % capture_.size;
            }
        }
        capture_.position = position;
        capture_.state->position = position;
        // Stored after the samples, so that a reader following the index finds them already
        // written.
        atomicStore(capture_.header->writeIndex, position);
    }
    *thresholdMet = capture_.header && capture_.size > 0 && filled(capture_) >= captureThreshold_;
    ++quantumCount_;
    return render;
}

}  // namespace usbaudio
