#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/usbsim/Device.h"

// The unit's audio face on the bus: its sample clock, a counting ramp on the
// capture (IN) endpoint and a checking sink on the playback (OUT) endpoint,
// plus the audio-class clock queries of its interface 1.
//
// Wire format, both directions: a frame is 16 bytes, four 4-byte sample
// slots, channel 1 first; a slot is one signed 24-bit sample in its upper
// three bytes (byte 0 padding, then low, middle, high).
namespace simunit {

constexpr int kAudioChannels = 4;
constexpr int kAudioFrameBytes = 16;
constexpr uint32_t kSampleMask = 0xFFFFFF;

// The unit's own clock: how many frames it produces in each bus interval,
// from its nominal rate and a drift in parts per million. Exact: after k
// intervals it has produced floor(k * rate * (1 + ppm/1e6) / intervalsPerSecond).
class UnitClock {
public:
    UnitClock(uint32_t rate = 48000, double ppm = 0.0,
              platform::usbsim::Speed speed = platform::usbsim::Speed::High);
    uint32_t rate() const { return rate_; }
    double ppm() const { return ppm_; }
    uint32_t intervalsPerSecond() const { return intervalsPerSecond_; }
    // Frames in the interval'th interval counted from the clock's start.
    uint32_t framesIn(uint64_t interval) const { return static_cast<uint32_t>(framesBefore(interval + 1) - framesBefore(interval)); }
    uint64_t framesBefore(uint64_t interval) const;

private:
    uint32_t rate_;
    double ppm_;
    uint32_t intervalsPerSecond_;
    int64_t microHz_;  // rate * (1e6 + ppm), in millionths of a frame per second
};

// The unit's clock as its streams meet it on the bus: it starts at the first
// interval asked about. Not locked: the stream that holds it locks.
class IntervalClock {
public:
    explicit IntervalClock(UnitClock clock) : clock_(clock) {}
    // Frames the unit's converter produced during this interval.
    uint64_t framesDuring(uint64_t interval);
    // Frames produced during the intervals [first, first + count), as count
    // calls of framesDuring would give them.
    uint64_t framesDuringRun(uint64_t first, uint64_t count);
    // Frames sent ahead of the clock: the intervals that follow give that
    // many fewer, so the stream stays continuous.
    void runAhead(uint64_t frames) { produced_ += frames; }
    // As new: the clock starts again at the next interval asked about.
    void restart() { *this = IntervalClock(clock_); }
    const UnitClock& clock() const { return clock_; }

private:
    UnitClock clock_;
    bool started_ = false;
    uint64_t first_ = 0;
    uint64_t produced_ = 0;
};

// Channel c of ramp frame n carries (n + c * 0x400000) & 0xFFFFFF.
inline uint32_t rampSample(uint64_t frame, int channel) {
    return static_cast<uint32_t>((frame + static_cast<uint64_t>(channel) * 0x400000u) & kSampleMask);
}
void writeFrame(uint8_t* at, const uint32_t samples[kAudioChannels]);
void readFrame(const uint8_t* at, uint32_t samples[kAudioChannels]);

// Capture: per interval, as many ramp frames as the unit's clock gives.
class RampGenerator {
public:
    enum class PacketFault { ZeroLength, Short, OverLong, Error };

    explicit RampGenerator(UnitClock clock = UnitClock());
    // The next count packets carry the fault instead of the clock's frames:
    // zero-length and error packets lose the interval's frames, a short one
    // sends `frames` of them (the rest is lost), an over-long one fills the
    // packet up to its capacity with the frames that follow.
    void inject(PacketFault fault, int count = 1, uint32_t frames = 1);

    // The IsoInSource body. The clock's first interval is the first one this
    // is called for; data null: the interval passed without a transfer.
    int produce(uint64_t interval, uint8_t* data, int capacity);
    // The IsoLostRun body: count intervals from first passed without a
    // transfer, as many produce calls with null data would record.
    void lose(uint64_t first, uint64_t count);

    uint64_t framesSent() const;
    uint64_t framesLost() const;
    uint64_t nextFrame() const;
    const UnitClock& clock() const { return clock_.clock(); }
    // Lengths of the packets sent, in order (intervals without a transfer
    // sent none).
    std::vector<uint32_t> packetLengths() const;
    // Back to a new generator's state, its record of packets let go.
    void reset();

private:
    struct Pending {
        PacketFault fault;
        uint32_t frames;
    };
    mutable std::mutex mutex_;
    IntervalClock clock_;
    uint64_t next_ = 0;  // ramp frame the next packet starts with
    uint64_t sent_ = 0;
    uint64_t lost_ = 0;
    std::deque<Pending> faults_;
    std::vector<uint32_t> lengths_;
};

// What a playback sink saw.
struct SinkReport {
    uint64_t packets = 0;
    uint64_t frames = 0;           // decoded whole frames
    uint64_t rampFrames = 0;       // frames that continued the ramp exactly
    uint64_t lost = 0;             // ramp frames skipped
    uint64_t repeated = 0;         // the previous frame again
    uint64_t stale = 0;            // an older frame again (bytes not rewritten)
    uint64_t broken = 0;           // channels out of step or padding set
    uint64_t silentFrames = 0;     // silence after the ramp began
    uint64_t partialBytes = 0;     // bytes after a packet's whole frames
    uint64_t overLong = 0;         // longer than the endpoint's maximum
    uint64_t outsideBuffer = 0;    // not inside the transfer's buffer
    uint64_t zeroLength = 0;
};

// A playback stream's packets counted and the ramp on its first channel
// followed, for every unit's sink. Not locked: the sink that holds it locks.
class RampFollower {
public:
    explicit RampFollower(int sampleBits = 24) : sampleBits_(sampleBits) {}
    // Counts the packet; false when it has no bytes to read.
    bool packet(const platform::usbsim::IsoOutPacket& p, uint32_t frameBytes);
    // One whole frame decoded.
    void frame() { ++report_.frames; }
    // The frame's place in the ramp: silence, channels out of step, or the
    // first channel's sample.
    void follow(uint32_t first, bool silent, bool inStep);
    const SinkReport& report() const { return report_; }
    const std::vector<uint32_t>& lengths() const { return lengths_; }
    void reset() { *this = RampFollower(sampleBits_); }

private:
    int sampleBits_;
    bool begun_ = false;
    uint32_t last_ = 0;
    SinkReport report_;
    std::vector<uint32_t> lengths_;
};

// Playback: records every packet and checks the stream it carries.
class CheckingSink {
public:
    using Report = SinkReport;

    // Whether to check the stream as a ramp (the host plays back what the
    // unit captured) or only record it.
    explicit CheckingSink(bool expectRamp = true, bool keepFrames = false);
    void consume(const platform::usbsim::IsoOutPacket& packet);

    Report report() const;
    std::vector<uint32_t> packetLengths() const;
    // Channel-1 samples of every decoded frame (when keepFrames).
    std::vector<uint32_t> channelOne() const;
    // Back to a new sink's state, its record of packets let go.
    void reset();

private:
    mutable std::mutex mutex_;
    bool expectRamp_;
    bool keepFrames_;
    RampFollower follower_;
    std::vector<uint32_t> channelOne_;
};

// The audio face bound to the unit's device: installs the generator and the
// sink as the device's isochronous handlers and answers the clock queries.
class UnitAudioFace {
public:
    static constexpr uint8_t kClockEntity = 0x10;

    UnitAudioFace(std::shared_ptr<platform::usbsim::Device> device, UnitClock clock);
    ~UnitAudioFace();
    UnitAudioFace(const UnitAudioFace&) = delete;
    UnitAudioFace& operator=(const UnitAudioFace&) = delete;

    RampGenerator& generator() { return generator_; }
    CheckingSink& sink() { return sink_; }
    // The generator and the sink as new, for a stream that starts over
    // (their records grow with every packet).
    void reset() {
        generator_.reset();
        sink_.reset();
    }

    // GET CUR / GET RANGE of the sampling-frequency control; nullopt for any
    // other request (the bus stalls it).
    std::optional<platform::usbsim::ControlReply> classRequest(const platform::usbsim::SetupPacket& setup) const;

private:
    std::shared_ptr<platform::usbsim::Device> device_;
    RampGenerator generator_;
    CheckingSink sink_;
};

}  // namespace simunit
