#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/usbsim/Bus.h"
#include "simunit/UnitAudioFace.h"

// The maker's other audio units on the simulated bus: their descriptor sets,
// a counting ramp on their capture endpoint at their own wire format, a
// checking sink on their playback endpoint, and the sampling-frequency
// requests some of them expect on their isochronous endpoints before they
// stream.
namespace simunit {

enum class FamilyLayout {
    // Eight channels each way, 24 bits in 4-byte slots; interfaces 0 vendor,
    // 1 playback, 2 capture, 3 MIDI (the supported unit's layout).
    EightChannel,
    // Two channels, 24 bits in 4-byte slots; five interfaces, streaming on
    // 3 (playback) and 4 (capture).
    StereoMessage,
    // Two channels of packed 16-bit samples; five interfaces from
    // `firstInterface`: control, MIDI, control, capture, playback (with a
    // feedback endpoint). Streams only once its endpoints' rate is set.
    SixteenBit,
    // The same unit offering only its control and MIDI interfaces.
    SixteenBitMidiOnly,
    // Two channels, 24 bits in 4-byte slots; three interfaces: control,
    // 1 capture, 2 playback. Streams only once its endpoints' rate is set.
    StereoEndpointRate,
};

struct FamilyWire {
    int channels;
    int slotBytes;   // 4: one pad byte then 3 sample bytes; 2: a packed 16-bit sample
    int sampleBits;  // 24 or 16
    int frameBytes() const { return channels * slotBytes; }
    uint32_t mask() const { return sampleBits == 16 ? 0xFFFFu : 0xFFFFFFu; }
    // Channel c of ramp frame n: the ramp offset by an equal share per channel.
    uint32_t sample(uint64_t frame, int channel) const {
        return static_cast<uint32_t>((frame + static_cast<uint64_t>(channel) * ((mask() + 1ull) / channels)) & mask());
    }
    void write(uint8_t* at, uint64_t frame) const;
    // False when a pad byte is set.
    bool read(const uint8_t* at, uint32_t* samples) const;
};
FamilyWire wireOf(FamilyLayout layout);

// Capture: per bus interval as many ramp frames as the unit's clock gives.
class FamilyRamp {
public:
    enum class Fault { ZeroLength, OverLong };
    FamilyRamp(FamilyWire wire, UnitClock clock);
    void inject(Fault fault, int count = 1);
    // held: the unit sends no frames (they are lost) until released.
    void setHeld(bool held);
    int produce(uint64_t interval, uint8_t* data, int capacity);
    // Intervals passed without a transfer: their frames are lost.
    void lose(uint64_t first, uint64_t count);
    uint64_t framesSent() const;
    uint64_t framesLost() const;
    std::vector<uint32_t> packetLengths() const;

private:
    mutable std::mutex mutex_;
    FamilyWire wire_;
    IntervalClock clock_;
    bool held_ = false;
    uint64_t next_ = 0;
    uint64_t sent_ = 0;
    uint64_t lost_ = 0;
    std::deque<Fault> faults_;
    std::vector<uint32_t> lengths_;
};

// Playback: checks that the packets carry the ramp, in step across channels.
class FamilySink {
public:
    using Report = SinkReport;
    explicit FamilySink(FamilyWire wire);
    void consume(const platform::usbsim::IsoOutPacket& packet);
    Report report() const;
    std::vector<uint32_t> packetLengths() const;
    // Frames whose sample on the channel was not 0.
    uint64_t nonZeroFrames(int channel) const;

private:
    mutable std::mutex mutex_;
    FamilyWire wire_;
    uint64_t nonZero_[8]{};
    RampFollower follower_;
};

class FamilyUnit {
public:
    static constexpr uint16_t kVendorId = 0x0E41;

    // One sampling-frequency request as the unit saw it.
    struct RateRequest {
        uint8_t endpointNumber;
        uint32_t rate;
        uint16_t length;
        bool streamingSelected;  // a streaming interface was at setting 1 then
    };

    FamilyUnit(FamilyLayout layout, platform::usbsim::Speed speed, uint16_t productId, double ppm = 0.0,
               uint8_t firstInterface = 0);
    ~FamilyUnit();
    FamilyUnit(const FamilyUnit&) = delete;
    FamilyUnit& operator=(const FamilyUnit&) = delete;

    static platform::usbsim::Bytes configuration(FamilyLayout layout, platform::usbsim::Speed speed,
                                                 uint8_t firstInterface = 0);
    // Bytes of one isochronous packet: one frame more than the rate gives.
    static uint16_t audioPacketSize(FamilyLayout layout, platform::usbsim::Speed speed);

    const std::shared_ptr<platform::usbsim::Device>& device() const { return device_; }
    void plug(platform::usbsim::Bus& bus);
    void unplug();

    FamilyLayout layout() const { return layout_; }
    FamilyWire wire() const { return wireOf(layout_); }
    FamilyRamp& generator() { return generator_; }
    FamilySink& sink() { return sink_; }
    uint8_t captureEndpoint() const { return capture_; }
    uint8_t playbackEndpoint() const { return playback_; }
    // Interface numbers of the capture and playback interfaces.
    uint8_t captureInterface() const { return captureInterface_; }
    uint8_t playbackInterface() const { return playbackInterface_; }
    uint8_t midiOut() const { return midiOut_; }
    uint8_t midiIn() const { return midiIn_; }

    std::vector<RateRequest> rateRequests() const;
    // Stalls the next sampling-frequency requests.
    void failRateRequests(bool fail);

private:
    std::optional<platform::usbsim::ControlReply> control(const platform::usbsim::SetupPacket& s,
                                                          const platform::usbsim::Bytes& out);

    FamilyLayout layout_;
    std::shared_ptr<platform::usbsim::Device> device_;
    platform::usbsim::Bus* bus_ = nullptr;
    FamilyRamp generator_;
    FamilySink sink_;
    uint8_t capture_ = 0;
    uint8_t playback_ = 0;
    uint8_t captureInterface_ = 0;
    uint8_t playbackInterface_ = 0;
    uint8_t midiOut_ = 0;
    uint8_t midiIn_ = 0;
    bool needsRate_ = false;
    mutable std::mutex mutex_;
    std::vector<RateRequest> rates_;
    bool failRates_ = false;
    bool captureRate_ = false;
    bool playbackRate_ = false;
};

}  // namespace simunit
