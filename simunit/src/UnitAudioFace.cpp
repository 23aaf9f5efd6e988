/*
 * Paces, generates and checks a test ramp of audio frames over USB, and answers requests for the
 * sample rate. UnitClock turns an interval number into a total of frames, and IntervalClock hands
 * out the difference since it was last asked. RampGenerator uses that to fill capture packets,
 * with planned faults if wanted, while CheckingSink passes playback frames to a RampFollower that
 * sorts them into good, lost, repeated and stale. UnitAudioFace connects both to the device; each
 * has its own mutex.
 */
#include "simunit/UnitAudioFace.h"

#include <algorithm>
#include <cmath>

namespace simunit {

using platform::usbsim::Bytes;
using platform::usbsim::ControlReply;
using platform::usbsim::IsoOutPacket;
using platform::usbsim::SetupPacket;
using platform::usbsim::Speed;

// The rate is kept in millionths of a hertz so that small deviations survive integer arithmetic:
// 48000 at 100 ppm becomes 48004800000, or 48004.8 frames a second.
UnitClock::UnitClock(uint32_t rate, double ppm, Speed speed)
    : rate_(rate),
      ppm_(ppm),
      intervalsPerSecond_(speed == Speed::High ? 8000u : 1000u),
      microHz_(static_cast<int64_t>(rate) * 1000000 + static_cast<int64_t>(std::llround(rate * ppm))) {}

// Totals are rounded down from zero each time, so rounding errors do not add up. At 44100 and 8000
// intervals a second, one interval gives 5 and two give 11. The product needs 128 bits: at 48000 a
// signed 64-bit value would overflow after less than seven hours.
uint64_t UnitClock::framesBefore(uint64_t interval) const {
    const __int128 num = static_cast<__int128>(interval) * microHz_;
    return static_cast<uint64_t>(num / (static_cast<__int128>(intervalsPerSecond_) * 1000000));
}

// A 24-bit sample sits in the upper three bytes of a four-byte slot, lowest byte first: 0x123456
// is written as 00 56 34 12.
void writeFrame(uint8_t* at, const uint32_t samples[kAudioChannels]) {
    for (int c = 0; c < kAudioChannels; ++c) {
        uint8_t* slot = at + 4 * c;
        slot[0] = 0;
        slot[1] = static_cast<uint8_t>(samples[c]);
        slot[2] = static_cast<uint8_t>(samples[c] >> 8);
        slot[3] = static_cast<uint8_t>(samples[c] >> 16);
    }
}

// Ignores the lowest byte of each slot; CheckingSink tests that byte itself.
void readFrame(const uint8_t* at, uint32_t samples[kAudioChannels]) {
    for (int c = 0; c < kAudioChannels; ++c) {
        const uint8_t* slot = at + 4 * c;
        samples[c] = static_cast<uint32_t>(slot[1] | slot[2] << 8 | slot[3] << 16);
    }
}

uint64_t IntervalClock::framesDuring(uint64_t interval) {
    if (!started_) {
        started_ = true;
        first_ = interval;
    }
    // Intervals count from the first one asked for and must not go back before it. The added 1
    // includes the current interval, so at 44100 and high speed the first calls give 5, then 6.
    const uint64_t due = clock_.framesBefore(interval - first_ + 1);
    // Asking twice for the same interval gives zero the second time instead of wrapping below
    // zero.
    const uint64_t frames = due > produced_ ? due - produced_ : 0;
    produced_ = std::max(produced_, due);
    return frames;
}

uint64_t IntervalClock::framesDuringRun(uint64_t first, uint64_t count) {
    // An empty run must not start the clock.
    if (count == 0) {
        return 0;
    }
    // Counted from the clock's start, frames are whole: the first interval
    // may start the clock, and the last alone brings the count up to date.
    const uint64_t frames = framesDuring(first);
    // For three intervals at 44100 and high speed from the start, the first gives 5 and the last
    // gives 11, together the 16 due.
    return count == 1 ? frames : frames + framesDuring(first + count - 1);
}

// ---- generator ----

RampGenerator::RampGenerator(UnitClock clock) : clock_(clock) {}

void RampGenerator::inject(PacketFault fault, int count, uint32_t frames) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) {
        // Each entry spoils one packet; frames matters just for Short.
        faults_.push_back({fault, frames});
    }
}

int RampGenerator::produce(uint64_t interval, uint8_t* data, int capacity) {
    std::lock_guard lock(mutex_);
    const uint64_t frames = clock_.framesDuring(interval);
    // Without a buffer the frames are lost and the ramp skips them. Planned faults stay queued for
    // a packet that has a buffer.
    if (!data) {
        next_ += frames;
        lost_ += frames;
        return 0;
    }
    const uint64_t room = static_cast<uint64_t>(std::max(capacity, 0)) / kAudioFrameBytes;
    uint64_t send = frames;
    bool error = false;
    if (!faults_.empty()) {
        const Pending f = faults_.front();
        faults_.pop_front();
        switch (f.fault) {
        case PacketFault::ZeroLength:
            send = 0;
            break;
        case PacketFault::Short:
            send = std::min<uint64_t>(f.frames, frames);
            break;
        case PacketFault::OverLong:
            send = room;
            break;
        case PacketFault::Error:
            send = 0;
            error = true;
            break;
        }
    }
    // Applied after the fault is chosen, so no fault can write past the buffer.
    send = std::min(send, room);
    for (uint64_t i = 0; i < send; ++i) {
        uint32_t s[kAudioChannels];
        for (int c = 0; c < kAudioChannels; ++c) {
            s[c] = rampSample(next_ + i, c);
        }
        writeFrame(data + i * kAudioFrameBytes, s);
    }
    sent_ += send;
    // With 6 frames due and a Short fault of 2, 2 are sent, 4 are lost and the ramp moves on by 6.
    if (send < frames) {
        lost_ += frames - send;
    }
    // An over-long packet runs ahead of the clock; later packets go on from
    // where it stopped, so the ramp stays continuous on the host.
    next_ += std::max(send, frames);
    // With 6 due and room for 8, an OverLong packet moves the ramp by 8 and reports the 2 extra
    // frames to the clock.
    if (send > frames) {
        clock_.runAhead(send - frames);
    }
    lengths_.push_back(error ? 0 : static_cast<uint32_t>(send * kAudioFrameBytes));
    return error ? -1 : static_cast<int>(send * kAudioFrameBytes);
}

void RampGenerator::lose(uint64_t first, uint64_t count) {
    std::lock_guard lock(mutex_);
    const uint64_t frames = clock_.framesDuringRun(first, count);
    next_ += frames;
    lost_ += frames;
}

void RampGenerator::reset() {
    std::lock_guard lock(mutex_);
    clock_.restart();
    next_ = sent_ = lost_ = 0;
    faults_.clear();
    lengths_ = {};
}

std::vector<uint32_t> RampGenerator::packetLengths() const {
    std::lock_guard lock(mutex_);
    return lengths_;
}

uint64_t RampGenerator::framesSent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

uint64_t RampGenerator::framesLost() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

uint64_t RampGenerator::nextFrame() const {
    std::lock_guard lock(mutex_);
    return next_;
}

// ---- sink ----

bool RampFollower::packet(const IsoOutPacket& p, uint32_t frameBytes) {
    ++report_.packets;
    lengths_.push_back(p.length);
    if (p.length == 0) {
        ++report_.zeroLength;
    }
    if (p.length > p.maxPacketSize) {
        ++report_.overLong;
    }
    // The counts above are taken first, so an unreadable packet still appears in them. False tells
    // the caller not to touch the data.
    if (!p.insideBuffer || !p.data) {
        ++report_.outsideBuffer;
        return false;
    }
    report_.partialBytes += p.length % frameBytes;
    return true;
}

void RampFollower::follow(uint32_t first, bool silent, bool inStep) {
    if (silent) {
        // Silence before the ramp begins is ignored. Later silence is counted but leaves last_
        // alone, so a ramp that pauses and resumes at the next value loses nothing.
        if (begun_) {
            ++report_.silentFrames;
        }
        return;
    }
    if (!inStep) {
        // last_ stays put, so the next good frame also shows the broken one as lost.
        ++report_.broken;
        return;
    }
    if (!begun_) {
        // The ramp may begin at any value other than a silent frame.
        begun_ = true;
        last_ = first;
        ++report_.rampFrames;
        return;
    }
    // Signed distance from the expected sample, modulo the sample width.
    const int shift = 32 - sampleBits_;
    // Shifting a 32-bit value by 32 is undefined, hence the separate case.
    const uint32_t mask = sampleBits_ == 32 ? 0xFFFFFFFFu : (1u << sampleBits_) - 1;
    // Shifting up and back down extends the sign. With last_ at 10, a sample of 14 gives 3 lost,
    // 10 gives -1 for a repeat and 8 gives -3 for stale. At 24 bits, 0 after 0xFFFFFF gives 0, so
    // the wrap counts as in order.
    const int32_t d = static_cast<int32_t>(((first - (last_ + 1)) & mask) << shift) >> shift;
    if (d == 0) {
        ++report_.rampFrames;
        last_ = first;
    } else if (d > 0) {
        report_.lost += static_cast<uint64_t>(d);
        last_ = first;
    } else if (d == -1) {
        ++report_.repeated;
    } else {
        // Like a repeat, an old frame does not move last_, so the ramp goes on from the newest
        // frame seen.
        ++report_.stale;
    }
}

CheckingSink::CheckingSink(bool expectRamp, bool keepFrames) : expectRamp_(expectRamp), keepFrames_(keepFrames) {}

void CheckingSink::consume(const IsoOutPacket& p) {
    std::lock_guard lock(mutex_);
    if (!follower_.packet(p, kAudioFrameBytes)) {
        return;
    }
    for (uint32_t i = 0; i < p.length / kAudioFrameBytes; ++i) {
        const uint8_t* at = p.data + i * kAudioFrameBytes;
        uint32_t s[kAudioChannels];
        readFrame(at, s);
        follower_.frame();
        if (keepFrames_) {
            channelOne_.push_back(s[0]);
        }
        if (!expectRamp_) {
            continue;
        }
        const bool silent = s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0;
        bool inStep = true;
        for (int c = 0; c < kAudioChannels; ++c) {
            // Each channel leads the one before by 0x400000: a first sample of 0x100000 calls for
            // 0x500000 on the second and 0x900000 on the third. The mask handles the wrap at the
            // top.
            inStep = inStep && at[4 * c] == 0 && s[c] == ((s[0] + static_cast<uint32_t>(c) * 0x400000u) & kSampleMask);
        }
        follower_.follow(s[0], silent, inStep);
    }
}

CheckingSink::Report CheckingSink::report() const {
    std::lock_guard lock(mutex_);
    return follower_.report();
}

void CheckingSink::reset() {
    std::lock_guard lock(mutex_);
    follower_.reset();
    channelOne_ = {};
}

std::vector<uint32_t> CheckingSink::packetLengths() const {
    std::lock_guard lock(mutex_);
    return follower_.lengths();
}

std::vector<uint32_t> CheckingSink::channelOne() const {
    std::lock_guard lock(mutex_);
    return channelOne_;
}

// ---- face ----

UnitAudioFace::UnitAudioFace(std::shared_ptr<platform::usbsim::Device> device, UnitClock clock)
    : device_(std::move(device)), generator_(clock) {
    // These handlers capture this, and the device is shared, so the destructor has to remove them.
    device_->setIsoHandlers(
        [this](uint8_t, uint64_t interval, uint8_t* data, int capacity) {
            return generator_.produce(interval, data, capacity);
        },
        [this](const IsoOutPacket& packet) { sink_.consume(packet); },
        [this](uint8_t, uint64_t first, uint64_t count) { generator_.lose(first, count); });
    device_->setControlHandler(
        [this](const SetupPacket& s, const Bytes&) { return classRequest(s); });
}

UnitAudioFace::~UnitAudioFace() {
    device_->setIsoHandlers(nullptr, nullptr);
    device_->setControlHandler(nullptr);
}

std::optional<ControlReply> UnitAudioFace::classRequest(const SetupPacket& s) const {
    constexpr uint8_t kCur = 1;
    constexpr uint8_t kRange = 2;
    const uint16_t index = static_cast<uint16_t>(kClockEntity << 8 | 1);  // entity on interface 1
    // Only class requests that read from the interface are answered, for control 1 of the clock
    // entity, whose number goes in the high byte of wIndex.
    if (s.bmRequestType != 0xA1 || s.wValue != 0x0100 || s.wIndex != index) {
        return std::nullopt;
    }
    const uint32_t rate = generator_.clock().rate();
    auto put = [](Bytes& b, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    };
    ControlReply reply;
    if (s.bRequest == kCur) {
        put(reply.data, rate, 4);
        return reply;
    }
    if (s.bRequest == kRange) {
        // The reply is 14 bytes, lowest byte first: a count of one, then minimum, maximum and
        // step. Equal limits with a step of 0 describe a single fixed rate.
        put(reply.data, 1, 2);  // one subrange: the rate the unit runs at
        put(reply.data, rate, 4);
        put(reply.data, rate, 4);
        put(reply.data, 0, 4);
        return reply;
    }
    return std::nullopt;
}

}  // namespace simunit
