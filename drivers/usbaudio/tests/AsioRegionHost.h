#pragma once

// The ASIO client's side of the shared region as the tests play it: the
// ASIO driver's layout written into the region, the start messages, and a
// host that plays its input back.

#include <algorithm>
#include <cstring>
#include <string>

#include "DriverFixture.h"
#include "drivers/usbaudio/AudioClient.h"
#include "simunit/UnitAudioFace.h"

namespace usbaudio_test {

struct RegionLayout {
    uint32_t inputs;
    uint32_t outputs;
    uint32_t frames = 128;
    uint32_t rate = 48000;
    // The input records carry ASIO buffers of their own too.
    bool inputBuffers = false;

    uint32_t outputRecords() const { return usbaudio::region::outputRecordsAt(inputs); }
    uint32_t inputRing() const { return 3 * rate; }  // one second of 3-byte samples
};

// The ASIO driver's layout of the region: 3-byte samples, one second of
// input ring per input.
inline void layOutRegion(uint8_t* base, const RegionLayout& l) {
    namespace region = usbaudio::region;
    std::memset(base, 0, region::kBufferArea);
    const uint32_t half = l.frames * 3;
    const uint32_t outputRecords = l.outputRecords();
    const uint32_t values[][2] = {{region::kVersionAt, region::kVersion},
                                  {region::kMagicAt, region::kMagic},
                                  {region::kHostEntriesAt, l.inputs + l.outputs},
                                  {region::kInputCountAt, l.inputs},
                                  {region::kOutputCountAt, l.outputs},
                                  {region::kBufferFramesAt, l.frames},
                                  {region::kHalfSizeAt, half},
                                  {region::kInputRecordsAt, region::kRecordsStart},
                                  {region::kOutputRecordsAt, outputRecords},
                                  {region::kTableAt, region::tableAt(l.inputs, l.outputs)},
                                  {region::kStatesAt, region::statesAt(l.inputs, l.outputs)},
                                  {region::kBufferAreaAt, region::kBufferArea},
                                  {region::kInputRingsAt, region::kInputRings}};
    for (const auto& v : values) {
        region::store(base, v[0], v[1]);
    }
    const auto set = [&](uint32_t at, uint32_t v) { region::store(base, at, v); };
    uint32_t buffers = region::kBufferArea;
    for (uint32_t i = 0; i < l.inputs; ++i) {
        const uint32_t r = region::inputRecordAt(i);
        set(r + region::kInChannel, i);
        set(r + region::kInFrames, l.frames);
        if (l.inputBuffers) {
            set(r + region::kInHalf0, buffers);
            set(r + region::kInHalf1, buffers + half);
            buffers += 2 * half + region::kSpare;
        }
        set(r + region::kInRate, l.rate);
        set(r + region::kInRingSize, l.inputRing());
        set(r + region::kInRingOffset, region::kInputRings + l.inputRing() * i);
    }
    for (uint32_t i = 0; i < l.outputs; ++i) {
        const uint32_t r = outputRecords + region::kRecordBytes * i;
        set(r + region::kOutChannel, i);
        set(r + region::kOutFrames, l.frames);
        set(r + region::kOutHalfSize, half);
        set(r + region::kOutHalf0, buffers);
        set(r + region::kOutHalf1, buffers + half);
        set(r + region::kOutRingFrames, 4 * l.frames);
        set(r + region::kOutRingSize, 4 * half);
        set(r + region::kOutRingOffset, buffers + 2 * half + region::kSpare);
        buffers += 7 * half + 2 * region::kSpare;
    }
}

// The ASIO client started over its region: the region's address asked for,
// the layout written, then ready and start. send(message, outSize) sends
// one message. The region, or null once a message failed; `started` takes
// the start's reply.
template <typename Send>
uint8_t* startAsioClient(Send&& send, const RegionLayout& layout, DriverFixture::Reply* started = nullptr) {
    const DriverFixture::Reply r = send(DriverFixture::message(IM_ASIO_GET_SHARED_BUFFER), 24);
    if (!r.ok) {
        return nullptr;
    }
    uint64_t address = 0;
    std::memcpy(&address, r.bytes.data() + 16, 8);
    auto* region = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
    layOutRegion(region, layout);
    if (!send(DriverFixture::message(IM_ASIO_SHARED_BUFFER_READY), 12).ok) {
        return nullptr;
    }
    const DriverFixture::Reply start = send(DriverFixture::message(IM_ASIO_START), 12);
    if (started) {
        *started = start;
    }
    return start.ok ? region : nullptr;
}

// An ASIO host that plays its input back: input ring c to output ring c,
// for every output.
class AsioEcho {
public:
    AsioEcho(uint8_t* region, const RegionLayout& layout)
        : region_(region),
          outputs_(layout.outputs),
          outputRecords_(layout.outputRecords()),
          inputRing_(layout.inputRing()),
          ringSize_(4 * layout.frames * 3) {}
    void copy() {
        namespace region = usbaudio::region;
        const uint32_t now = region::load(region_, region::kInputWriteAt);
        uint32_t fresh = (now + inputRing_ - taken_) % inputRing_;
        while (fresh > 0) {
            const uint32_t n = std::min({fresh, inputRing_ - taken_, ringSize_ - written_});
            for (uint32_t c = 0; c < outputs_; ++c) {
                const uint8_t* from = region_ + region::kInputRings + inputRing_ * c + taken_;
                uint8_t* to = region_ + region::load(region_, outputRecord(c) + region::kOutRingOffset) + written_;
                std::memcpy(to, from, n);
            }
            taken_ = (taken_ + n) % inputRing_;
            written_ = (written_ + n) % ringSize_;
            fresh -= n;
            for (uint32_t c = 0; c < outputs_; ++c) {
                region::store(region_, outputRecord(c) + region::kOutRingWrite, written_);
            }
        }
    }
    // Plays back for ms of virtual time, copying after every step.
    void playFor(int ms, int step = 1) {
        for (int t = 0; t < ms; t += step) {
            clk::sleepMs(step);
            copy();
        }
    }
    // Sample k back from the newest of input channel c.
    uint32_t inputSample(uint32_t c, uint32_t k) const {
        namespace region = usbaudio::region;
        const uint32_t now = region::load(region_, region::kInputWriteAt);
        const uint32_t at = (now + inputRing_ - 3 * (k + 1)) % inputRing_;
        const uint8_t* p = region_ + region::kInputRings + inputRing_ * c + at;
        return uint32_t(p[0] | p[1] << 8 | p[2] << 16);
    }

private:
    uint32_t outputRecord(uint32_t c) const { return outputRecords_ + usbaudio::region::kRecordBytes * c; }

    uint8_t* region_;
    uint32_t outputs_;
    uint32_t outputRecords_;
    uint32_t inputRing_;
    uint32_t ringSize_;
    uint32_t taken_ = 0;
    uint32_t written_ = 0;
};

// The ramp came back through the host whole: more than minRampFrames of
// it, only the frames the unit never sent (`lost`) missing, none silent,
// repeated, stale or out of step, and every packet whole, within the
// endpoint's maximum and inside its transfer's buffer.
inline ::testing::AssertionResult rampCameBack(const simunit::SinkReport& r, uint64_t minRampFrames, uint64_t lost) {
    std::string wrong;
    const auto check = [&](bool ok, const char* what, uint64_t value) {
        if (!ok) {
            wrong += std::string(" ") + what + " " + std::to_string(value);
        }
    };
    check(r.rampFrames > minRampFrames, "ramp frames", r.rampFrames);
    check(r.lost == lost, "lost", r.lost);
    check(r.silentFrames == 0, "silent", r.silentFrames);
    check(r.repeated == 0, "repeated", r.repeated);
    check(r.stale == 0, "stale", r.stale);
    check(r.broken == 0, "broken", r.broken);
    check(r.partialBytes == 0, "partial bytes", r.partialBytes);
    check(r.overLong == 0, "over long", r.overLong);
    check(r.outsideBuffer == 0, "outside the buffer", r.outsideBuffer);
    if (wrong.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "wanted more than " << minRampFrames << " ramp frames and " << lost
                                         << " lost; the sink saw" << wrong;
}

}  // namespace usbaudio_test
