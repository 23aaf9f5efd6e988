/*
 * Moves audio between the device's blocks and per-channel rings in a memory region shared with the
 * user-mode ASIO driver, and keeps this client's settings in the registry. sharedBufferReady
 * checks the region's header and copies what it needs into layout_. startAsio then applies the
 * pending format and puts the ring positions back to their starting points, and processQuantum
 * copies one block at a time, publishing the input position through the region. Formats read from
 * the registry wait in pendingFormat_ until a start. The latency methods answer from the first
 * quantum's measurement, a table or an estimate.
 */
#include <cstring>
#include <new>

#include "drivers/usbaudio/AudioClient.h"

namespace usbaudio {

using namespace region;

AsioClient::AsioClient(UsbDeviceBase* device, uint32_t captureChannels, uint32_t renderChannels)
    : AudioClient(device, captureChannels, renderChannels, AUDIO_CLIENT_ASIO) {
    // A failed allocation leaves layout_ null; the object still constructs, and sharedBufferReady
    // then refuses every region.
    if (void* p = allocateZeroed(sizeof(Layout))) {
        layout_ = new (p) Layout();
    }
    if (device_) {
        device_->setClientFormat(AUDIO_CLIENT_ASIO, format_);
    }
    loadSettings();
}

// The layout was built by placement new in a raw allocation, so its destructor is called by hand
// before the memory is given back.
AsioClient::~AsioClient() {
    saveSettings();
    if (layout_) {
        layout_->~Layout();
        freeAllocation(layout_);
        layout_ = nullptr;
    }
}

// Loaded formats go into pendingFormat_, not format_, so a stream keeps its format until startAsio
// applies the new one. The debug, silence and buffer-size reads do not affect the result: the
// status returned comes from the sample-rate step alone, with a missing value counted as success.
NTSTATUS AsioClient::loadSettings() {
    if (!device_) {
        return kClientNotReady;
    }
    device_->readRegistryValue("AsioDebugFlags", reinterpret_cast<ULONG*>(&debugFlags_));
    device_->readRegistryValue("AsioSilenceHead", reinterpret_cast<ULONG*>(&silenceHead_));
    NTSTATUS s =
        device_->readRegistryValue("AsioPreferredBufferSize", reinterpret_cast<ULONG*>(&preferredBufferFrames_));
    if (s == STATUS_OBJECT_NAME_NOT_FOUND) {
        s = device_->writeRegistryValue("AsioPreferredBufferSize", preferredBufferFrames_);
    }
    // Stored formats pass the same limits as the message that sets them:
    // anything else is put back to the format in use.
    ULONG bits = 0;
    s = device_->readRegistryValue("AsioBitDepth", &bits);
    // A depth of 0 would pass clientFormatFits as "unchanged", so it is excluded here and
    // overwritten like an unfit one. A read that fails for any reason but a missing value leaves
    // the registry alone, unless no pending depth is set.
    const bool bitsFit = NT_SUCCESS(s) && bits != 0 && device_->clientFormatFits(bits, 0);
    if (bitsFit) {
        pendingFormat_.bitsPerSample = bits;
    } else if (s == STATUS_OBJECT_NAME_NOT_FOUND || NT_SUCCESS(s) || pendingFormat_.bitsPerSample == 0) {
        s = device_->writeRegistryValue("AsioBitDepth", format_.bitsPerSample);
    }
    ULONG rate = 0;
    FloatingPointGuard fp;
    s = device_->readRegistryValue("AsioSampleRate", &rate);
    // Unlike the bit depth, a stored rate of 0 is left in the registry and means the rate in use.
    // With 48000 in use, a stored 0 makes the pending rate 48000.
    if (s == STATUS_OBJECT_NAME_NOT_FOUND || (NT_SUCCESS(s) && rate != 0 && !device_->clientFormatFits(0, rate))) {
        s = device_->writeRegistryValue("AsioSampleRate", static_cast<uint32_t>(format_.sampleRate));
    } else if (NT_SUCCESS(s)) {
        pendingFormat_.sampleRate = rate ? static_cast<float>(rate) : format_.sampleRate;
    }
    return s == STATUS_OBJECT_NAME_NOT_FOUND ? STATUS_SUCCESS : s;
}

NTSTATUS AsioClient::saveSettings() {
    if (!device_) {
        return kClientNotReady;
    }
    NTSTATUS s = device_->writeRegistryValue("AsioPreferredBufferSize", preferredBufferFrames_);
    // Zero means no pending value, so the stored depth is kept; the rate below is treated the same
    // way.
    if (pendingFormat_.bitsPerSample != 0) {
        s = device_->writeRegistryValue("AsioBitDepth", pendingFormat_.bitsPerSample);
    }
    FloatingPointGuard fp;
    if (pendingFormat_.sampleRate > 0.0f) {
        s = device_->writeRegistryValue("AsioSampleRate", static_cast<uint32_t>(pendingFormat_.sampleRate));
    }
    return s;
}

NTSTATUS AsioClient::requestReset() {
    return device_ ? device_->requestReset() : kClientNotReady;
}

// The effective depth is read before the base class takes the new one, under the same hold of the
// lock, so the comparison is with the old value. Openers are notified only if the client is
// running and the request differs from that value. The registry is written after the lock is
// released.
NTSTATUS AsioClient::setBitDepth(uint32_t bits) {
    if (device_ && !device_->clientFormatFits(bits, 0)) {
        return kClientNotReady;
    }
    lock_.acquire();
    const uint32_t effective = effectiveBitDepthLocked();
    AudioClient::setBitDepth(bits);
    if (running_.load() && bits != effective && device_) {
        device_->notifyClients(2);
    }
    lock_.release();
    saveSettings();
    return STATUS_SUCCESS;
}

// Works as setBitDepth does, with its own notification parameter; an unfit rate is refused before
// anything changes.
NTSTATUS AsioClient::setSampleRate(uint32_t rate) {
    if (device_ && !device_->clientFormatFits(0, rate)) {
        return kClientNotReady;
    }
    lock_.acquire();
    const uint32_t effective = effectiveSampleRateLocked();
    AudioClient::setSampleRate(rate);
    if (running_.load() && rate != effective && device_) {
        device_->notifyClients(6);
    }
    lock_.release();
    saveSettings();
    return STATUS_SUCCESS;
}

void AsioClient::releaseSharedBuffer() {
    if (region_) {
        region::store(region_, kReadyAt, 0);
    }
}

// Takes a region from user mode and builds the private layout from its header. The old layout is
// invalidated first, so any later refusal, including a null region, leaves processQuantum with
// nothing to do until a region is accepted.
NTSTATUS AsioClient::sharedBufferReady(uint8_t* region, uint32_t regionBytes) {
    // A new layout under a running stream would move the rings mid-quantum.
    if (running_.load()) {
        return kClientBusy;
    }
    layoutValid_ = false;
    regionBytes_ = regionBytes;
    region_ = region;
    channelStates_ = nullptr;
    if (!region || regionBytes < kBufferArea || !layout_ || region::load(region, kVersionAt) != kVersion) {
        return kClientNotReady;
    }
    // Everything the quantum path will use is read once, checked against
    // the region and kept here: user mode may rewrite the header at any time.
    Layout& l = *layout_;
    // The counts are widened to 64 bits so that two large 32-bit values cannot wrap to a small sum
    // and pass the channel limit.
    const uint64_t inputs = region::load(region, kInputCountAt);
    const uint64_t outputs = region::load(region, kOutputCountAt);
    if (inputs + outputs > kMaxChannels) {
        return kClientNotReady;
    }
    // The areas must follow one another without gaps: input records, output records, table,
    // states. With 2 inputs and 2 outputs, the output records start 2 records after kRecordsStart
    // and the table 4 records after it. The states must end by kBufferArea, where the rings may
    // begin.
    const uint64_t outputRecords = kRecordsStart + kRecordBytes * inputs;
    const uint64_t table = outputRecords + kRecordBytes * outputs;
    const uint64_t states = table + kTableBytes;
    if (region::load(region, kInputRecordsAt) != kRecordsStart ||
        region::load(region, kOutputRecordsAt) != outputRecords || region::load(region, kTableAt) != table ||
        region::load(region, kStatesAt) != states ||
        states + kStateBytes * (inputs + outputs) > kBufferArea) {
        return kClientNotReady;
    }
    // A ring may not be empty, overlap the header area or run past the region's end; the 64-bit
    // sum keeps a large offset from wrapping round that test.
    const auto ringFits = [&](uint64_t offset, uint64_t size) {
        return size > 0 && offset >= kBufferArea && offset + size <= regionBytes;
    };
    const uint32_t halfSize = region::load(region, kHalfSizeAt);
    for (uint32_t i = 0; i < inputs; ++i) {
        const uint32_t at = kRecordsStart + kRecordBytes * i;
        Channel& c = l.channels[i];
        c.channel = region::load(region, at + kInChannel);
        c.ringSize = region::load(region, at + kInRingSize);
        c.ringOffset = region::load(region, at + kInRingOffset);
        c.position = 0;
        c.recordAt = at;
        if (!ringFits(c.ringOffset, c.ringSize)) {
            return kClientNotReady;
        }
    }
    const uint32_t outputRingSize =
        outputs ? region::load(region, static_cast<uint32_t>(outputRecords) + kOutRingSize) : 0;
    // Output positions start at halfSize, which therefore has to lie inside the ring.
    if (outputs && halfSize >= outputRingSize) {
        return kClientNotReady;
    }
    for (uint32_t i = 0; i < outputs; ++i) {
        const uint32_t at = static_cast<uint32_t>(outputRecords) + kRecordBytes * i;
        Channel& c = l.channels[inputs + i];
        c.channel = region::load(region, at + kOutChannel);
        c.ringSize = outputRingSize;  // every record carries the first one's sizes
        c.ringOffset = region::load(region, at + kOutRingOffset);
        c.position = halfSize;
        c.recordAt = at;
        if (!ringFits(c.ringOffset, c.ringSize)) {
            return kClientNotReady;
        }
    }
    l.inputs = static_cast<uint32_t>(inputs);
    l.outputs = static_cast<uint32_t>(outputs);
    l.bufferFrames = region::load(region, kBufferFramesAt);
    l.halfSize = halfSize;
    l.statesAt = static_cast<uint32_t>(states);
    channelStates_ = region + states;

    for (uint32_t at : {kReserved104At, kReserved96At, kReserved100At, kInputWriteAt, kWrapTimeAt, kWrapTimeAt + 4,
                        kInputWrapsAt}) {
        region::store(region, at, 0);
    }
    region::store(region, kActivePpqAt, device_ ? device_->activePacketsPerQuantum() : 1);
    for (uint32_t i = 0; i < l.inputs; ++i) {
        const uint32_t at = l.channels[i].recordAt;
        uint8_t* e = channelStates_ + kStateBytes * i;
        const uint32_t frames = region::load(region, at + kInFrames);
        const uint32_t entry[7] = {frames, halfSize, 2 * halfSize, halfSize, region::load(region, at + kInRate),
                                   l.channels[i].ringSize, 0};
        std::memcpy(e, entry, sizeof entry);
    }
    for (uint32_t i = 0; i < l.outputs; ++i) {
        uint8_t* e = channelStates_ + kStateBytes * (l.inputs + i);
        const uint32_t first = static_cast<uint32_t>(outputRecords);
        const uint32_t entry[4] = {region::load(region, first + kOutRingFrames), outputRingSize, outputRingSize,
                                   halfSize};
        std::memcpy(e, entry, sizeof entry);
    }
    // Set last, once every record has passed and the state entries are filled: processQuantum
    // copies nothing while it is false.
    layoutValid_ = true;
    return STATUS_SUCCESS;
}

void AsioClient::mirrorPosition(uint32_t index) {
    // The channel-state area is the driver's record for user mode to trace;
    // the driver itself never reads it back.
    if (!channelStates_) {
        return;
    }
    const uint32_t at = index < layout_->inputs ? kStateInPosition : kStateOutPosition;
    region::store(channelStates_, kStateBytes * index + at, layout_->channels[index].position);
}

// Counts a wrap of the last input's ring and stores the latest completion time as two 32-bit
// words, low half first.
void AsioClient::stampWrap() {
    region::store(region_, kInputWrapsAt, region::load(region_, kInputWrapsAt) + 1);
    const auto t = static_cast<uint64_t>(device_ ? device_->latestCompletion() : 0);
    region::store(region_, kWrapTimeAt, static_cast<uint32_t>(t));
    region::store(region_, kWrapTimeAt + 4, static_cast<uint32_t>(t >> 32));
}

// Clears the measured latency and rearms its measurement, then applies the pending format before
// starting. Positions are reset only when the client is not already running, as a second start
// must not move the rings under a live stream.
NTSTATUS AsioClient::startAsio() {
    measuredOutputLatency_ = 0;
    firstQuantum_ = true;
    if (checkNotBlocked() != STATUS_SUCCESS) {
        return kClientBusy;
    }
    applyPendingFormat();
    if (regionKnown() && !running_.load()) {
        if (device_) {
            // Set before start() because the value takes effect at the next stream start; a
            // 256-frame buffer gives 3 packets per quantum.
            device_->setConfiguredPacketsPerQuantum(indexForBufferFrames(layout_->bufferFrames));
        }
        // Every start begins where the layout puts the rings, as the ASIO
        // driver does on its side: positions of an earlier run are stale.
        for (uint32_t i = 0; i < layout_->inputs + layout_->outputs; ++i) {
            layout_->channels[i].position = i < layout_->inputs ? 0 : layout_->halfSize;
            mirrorPosition(i);
        }
        region::store(region_, kInputWriteAt, 0);
    }
    return start();
}

NTSTATUS AsioClient::stopAsio() {
    reportedOutputLatency_ = 0;
    measuredOutputLatency_ = 0;
    return stop();
}

// Copies one block: captured samples into the input rings, then output ring samples into the
// playback buffers. Lengths are in bytes, so 48 frames at 24 bits move 144 per channel. It returns
// true in every case, even when there is no valid region or a channel is skipped, and a skipped
// channel's position does not advance.
bool AsioClient::processQuantum(AudioBlock* block) {
    if (!block || !region_ || !layoutValid_) {
        return true;
    }
    const uint32_t bytes = format_.bitsPerSample / 8;
    const uint32_t length = block->frames * bytes;
    if (length == 0) {
        return true;
    }
    Layout& l = *layout_;
    // Each entry is checked again where it is used, so that no stale or
    // half-written entry can reach outside the region.
    const uint32_t inputs = l.inputs < kMaxChannels ? l.inputs : kMaxChannels;
    const uint32_t outputs = l.outputs < kMaxChannels - inputs ? l.outputs : kMaxChannels - inputs;
    const auto usable = [&](const Channel& c) {
        return c.ringSize > 0 && c.ringOffset >= kBufferArea &&
               static_cast<uint64_t>(c.ringOffset) + c.ringSize <= regionBytes_;
    };
    for (uint32_t i = 0; i < inputs; ++i) {
        Channel c = l.channels[i];
        const bool last = i + 1 == inputs;
        const uint8_t* from = c.channel < kBlockChannels ? block->capture[c.channel] : nullptr;
        if (!from || !usable(c)) {
            continue;
        }
        uint8_t* ring = region_ + c.ringOffset;
        uint32_t position = c.position % c.ringSize;
        uint32_t left = length;
        // Copies in pieces that stop at the ring's end. With a 400-byte ring, position 300 and 144
        // bytes to copy, the first piece is 100 bytes, the position goes back to 0, and the second
        // piece leaves it at 44.
        while (left > 0) {
            const uint32_t room = c.ringSize - position;
            const uint32_t n = left < room ? left : room;
            std::memcpy(ring + position, from, n);
            from += n;
            left -= n;
            position += n;
            if (position == c.ringSize) {
                position = 0;
                if (last) {
                    stampWrap();
                }
            }
        }
        l.channels[i].position = position;
        mirrorPosition(i);
        // Only the last input publishes the write position and raises the event count, since by
        // then the loop has handled the inputs before it.
        if (last) {
            // The samples are in before the ASIO driver is told.
            region::store(region_, kInputWriteAt, position);
            region::fetchAdd(region_, kInputEventsAt, 1);
        }
    }
    for (uint32_t i = 0; i < outputs; ++i) {
        Channel c = l.channels[inputs + i];
        // The write position is read live from this record, so the record itself must also lie
        // within the header area.
        if (!usable(c) || c.recordAt + kOutRingWrite + 4 > kBufferArea) {
            continue;
        }
        uint32_t position = c.position % c.ringSize;
        if (i + 1 == outputs) {
            // User mode owns this word and may store any value; the remainder keeps it inside the
            // ring.
            const uint32_t w = region::load(region_, c.recordAt + kOutRingWrite) % c.ringSize;
            // The distance from the read position forward to the write position, in frames. With a
            // 400-byte ring, position 300 and write position 44, it is 144 bytes, or 48 frames at
            // 24 bits. Equal positions count as an empty ring.
            const uint32_t queued = (w >= position ? w - position : c.ringSize - position + w) / (bytes ? bytes : 1);
            if (firstQuantum_) {
                firstQuantum_ = false;
                uint32_t rate;
                {
                    FloatingPointGuard fp;
                    rate = static_cast<uint32_t>(format_.sampleRate);
                }
                const uint32_t oneMs = rate / 1000;
                // One millisecond is taken off the queue found at the first quantum: at 48000, 512
                // queued frames give 464. Openers are notified if this differs from the estimate
                // last reported.
                measuredOutputLatency_ = queued > oneMs ? queued - oneMs : 0;
                if (measuredOutputLatency_ != reportedOutputLatency_ && device_) {
                    device_->notifyClients(5);
                }
            }
            // An underrun is only traced; the copy below still takes whatever the ring holds.
            if (queued < block->frames) {
                USBAUDIO_TRACE("ASIO output underrun: %u of %u frames queued\n", queued, block->frames);
            }
        }
        uint8_t* to = c.channel < kBlockChannels ? block->playback[c.channel] : nullptr;
        if (!to) {
            continue;
        }
        uint8_t* ring = region_ + c.ringOffset;
        uint32_t left = length;
        while (left > 0) {
            const uint32_t room = c.ringSize - position;
            const uint32_t n = left < room ? left : room;
            std::memcpy(to, ring + position, n);
            // Clearing what was just played means that a writer that stalls is heard as silence
            // instead of old samples repeating on each pass round the ring.
            if (silenceHead_) {
                std::memset(ring + position, 0, n);
            }
            to += n;
            left -= n;
            position = (position + n) % c.ringSize;
        }
        l.channels[inputs + i].position = position;
        mirrorPosition(inputs + i);
    }
    ++quantumCount_;
    return true;
}

NTSTATUS AsioClient::setPreferredBufferSize(uint32_t frames) {
    if (frames < minBufferFrames_ || frames > maxBufferFrames_) {
        return kClientNotReady;
    }
    preferredBufferFrames_ = frames;
    saveSettings();
    return STATUS_SUCCESS;
}

// Doubles the smallest buffer for each packet beyond the first: with a minimum of 64, 3 packets
// per quantum give 256 frames.
uint32_t AsioClient::ppqBufferFrames() const {
    uint32_t ppq = device_ ? device_->configuredPacketsPerQuantum() : 1;
    ppq = ppq == 0 ? 1 : ppq > 6 ? 6 : ppq;
    return minBufferFrames_ << (ppq - 1);
}

uint32_t AsioClient::bufferFramesForIndex(uint32_t k) {
    return k <= 1 ? 64 : k >= 6 ? 2048 : 64u << (k - 1);
}

// Rounds up to the next size that bufferFramesForIndex gives, so 300 frames yield 4, the index of
// 512. Anything above 1024 yields 6.
uint32_t AsioClient::indexForBufferFrames(uint32_t n) {
    return n <= 64 ? 1 : n <= 128 ? 2 : n <= 256 ? 3 : n <= 512 ? 4 : n <= 1024 ? 5 : 6;
}

// Picks the row by packets per quantum and the column by buffer size; a size not listed uses
// column 0. The registry adjustment is read again on each call and added before scaling from 48000
// to the rate in use. At 96000, a table value of 100 with an adjustment of 10 gives 220 frames. A
// negative result becomes 0.
uint32_t AsioClient::latency(uint32_t ppq, const uint32_t (*table)[7], const char* name, int32_t* adjustment) {
    if (ppq < 1 || ppq > 6 || !table) {
        return 0;
    }
    const uint32_t n = regionKnown() ? layout_->bufferFrames : ppqBufferFrames();
    uint32_t column = 0;
    switch (n) {
    case 128: column = 1; break;
    case 256: column = 2; break;
    case 512: column = 3; break;
    case 1024: column = 4; break;
    case 2048: column = 5; break;
    case 4096: column = 6; break;
    default: break;
    }
    const uint32_t v = table[ppq - 1][column];
    if (device_) {
        device_->readRegistryValue(name, reinterpret_cast<ULONG*>(adjustment));
    }
    FloatingPointGuard fp;
    const double frames = (static_cast<double>(v) + *adjustment) * (format_.sampleRate / 48000.0);
    return frames > 0.0 ? static_cast<uint32_t>(frames) : 0;
}

uint32_t AsioClient::inputLatency(uint32_t ppq, const uint32_t (*table)[7]) {
    return latency(ppq, table, "InputLatencyAdjustment", &inputLatencyAdjustment_);
}

uint32_t AsioClient::outputLatency(uint32_t ppq, const uint32_t (*table)[7]) {
    return latency(ppq, table, "OutputLatencyAdjustment", &outputLatencyAdjustment_);
}

// Prefers the measured value; 0 there means nothing was measured. Otherwise it estimates three
// buffers less one millisecond: 256 frames at 48000 give 768 - 48 = 720. The estimate is
// remembered so that the first quantum can tell whether openers were given a different figure.
uint32_t AsioClient::estimatedOutputLatency() {
    if (measuredOutputLatency_ != 0) {
        return measuredOutputLatency_;
    }
    if (regionKnown() && region::load(region_, kActivePpqAt) > 0) {
        const uint32_t rate = effectiveSampleRate();
        const uint32_t frames = 3 * layout_->bufferFrames;
        reportedOutputLatency_ = frames > rate / 1000 ? frames - rate / 1000 : 0;
        return reportedOutputLatency_;
    }
    return 0;
}

}  // namespace usbaudio
