#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/usbsim/Bus.h"
#include "simunit/SimUnit.h"
#include "simunit/UnitAudioFace.h"

// The twenty-input unit (product 0x5059) as the bus sees it: 20 capture and
// 2 playback channels of packed 24-bit samples at 48 kHz, a vendor request
// that switches its stream on and off, and framed messages on a bulk pair
// served by the unit's packet transport (SimUnit's ports).
//
// Descriptors: interface 0 vendor class with the bulk pair (0x81 IN, 0x01
// OUT) at alternate settings 0 and 1; interface 1 vendor class with the
// isochronous pair (0x83 capture IN, 0x02 playback OUT) at alternate
// settings 0 and 1. The unit has no zero-bandwidth setting: its stream is
// switched by the vendor request (0x40, bRequest 2, wValue 1 on / 0 off).
// Bulk packets are 512 bytes at high speed, 64 at full speed.
//
// Wire format: a capture frame is 60 bytes, 20 samples of 3 bytes (signed
// 24-bit little-endian, channel 1 first); a playback frame is 6 bytes.
namespace simunit {

class TwentyInputUnit {
public:
    static constexpr uint16_t kVendorId = 0x0E41;
    static constexpr uint16_t kProductId = 0x5059;
    static constexpr uint8_t kBulkIn = 0x81;
    static constexpr uint8_t kBulkOut = 0x01;
    static constexpr uint8_t kPlaybackOut = 0x02;
    static constexpr uint8_t kCaptureIn = 0x83;
    static constexpr uint8_t kStreamSwitch = 2;
    static constexpr uint32_t kCaptureChannels = 20;
    static constexpr uint32_t kPlaybackChannels = 2;
    static constexpr uint32_t kCaptureFrameBytes = 60;
    static constexpr uint32_t kPlaybackFrameBytes = 6;
    // Channel c of ramp frame n carries (n + c * kChannelStep) & 0xFFFFFF.
    static constexpr uint32_t kChannelStep = 0x40000;

    static uint32_t rampSample(uint64_t frame, uint32_t channel) {
        return static_cast<uint32_t>((frame + uint64_t(channel) * kChannelStep) & 0xFFFFFF);
    }
    static platform::usbsim::Bytes deviceDescriptor();
    static platform::usbsim::Bytes configuration(platform::usbsim::Speed speed);
    static uint16_t bulkPacketSize(platform::usbsim::Speed speed);
    // One frame more than the clock's largest interval.
    static uint16_t capturePacketSize(platform::usbsim::Speed speed);
    static uint16_t playbackPacketSize(platform::usbsim::Speed speed);

    // Playback: "broken" counts frames whose channel 2 is out of step with
    // channel 1.
    using Report = SinkReport;

    explicit TwentyInputUnit(platform::usbsim::Speed speed = platform::usbsim::Speed::High, double ppm = 0,
                             SimUnitConfig ports = {});
    ~TwentyInputUnit();
    TwentyInputUnit(const TwentyInputUnit&) = delete;
    TwentyInputUnit& operator=(const TwentyInputUnit&) = delete;

    const std::shared_ptr<platform::usbsim::Device>& device() const { return device_; }
    SimUnit& messages() { return messages_; }
    void plug(platform::usbsim::Bus& bus);
    void unplug();

    // ---- the stream switch ----
    bool streaming() const;
    // wValue of every stream-switch request, in order.
    std::vector<uint16_t> switches() const;

    // ---- capture ----
    // Intervals [first, first + count) (bus interval numbers) carry empty
    // packets; their frames are lost.
    void starve(uint64_t first, uint64_t count);
    // The interval of the first capture packet since the stream was last
    // switched on (0 before any).
    uint64_t streamStartInterval() const;
    uint64_t framesSent() const;
    uint64_t framesLost() const;

    // ---- playback ----
    Report report() const;
    std::vector<uint32_t> playbackLengths() const;
    std::vector<uint32_t> captureLengths() const;

private:
    int produce(uint64_t interval, uint8_t* data, int capacity);
    void lose(uint64_t first, uint64_t count);
    void consume(const platform::usbsim::IsoOutPacket& packet);
    std::optional<platform::usbsim::ControlReply> control(const platform::usbsim::SetupPacket& setup);
    void takeOut();
    void flushIn();

    std::shared_ptr<platform::usbsim::Device> device_;
    platform::usbsim::Bus* bus_ = nullptr;
    IntervalClock clock_;
    SimUnit messages_;
    const uint16_t bulkPacket_;

    mutable std::mutex mutex_;
    std::mutex inMutex_;  // keeps the unit's message transfers in order
    bool streaming_ = false;
    uint64_t streamStart_ = 0;
    bool awaitingStart_ = false;
    uint64_t next_ = 0;
    uint64_t sent_ = 0;
    uint64_t lost_ = 0;
    std::vector<std::pair<uint64_t, uint64_t>> starved_;
    std::vector<uint16_t> switches_;
    std::vector<uint32_t> captureLengths_;
    RampFollower playback_;
};

}  // namespace simunit
