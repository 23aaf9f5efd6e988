#pragma once

#include <cstdint>
#include <memory>

#include "platform/usbsim/Bus.h"

// The unit as the USB bus sees it: its device descriptor and its one
// configuration, and the device on the simulated bus that the unit's other
// faces (packet peer, audio, MIDI) feed and drain.
//
// Interfaces: 0 vendor class with one bulk IN and one bulk OUT (the packet
// transport), 1 audio streaming to the unit (playback), 2 audio streaming
// from the unit (capture), both with a zero-bandwidth alternate setting 0
// and one isochronous endpoint at alternate setting 1, and 3 MIDI streaming
// with a bulk pair. Bulk endpoints are 512 bytes at high speed, 64 at full.
namespace simunit {

class UnitUsbFace {
public:
    static constexpr uint16_t kVendorId = 0x0E41;
    static constexpr uint16_t kProductId = 0x4247;

    static constexpr uint8_t kVendorInterface = 0;
    static constexpr uint8_t kPlaybackInterface = 1;
    static constexpr uint8_t kCaptureInterface = 2;
    static constexpr uint8_t kMidiInterface = 3;

    static constexpr uint8_t kBulkIn = 0x81;
    static constexpr uint8_t kBulkOut = 0x01;
    static constexpr uint8_t kPlaybackOut = 0x02;
    static constexpr uint8_t kCaptureIn = 0x83;
    static constexpr uint8_t kMidiOut = 0x04;
    static constexpr uint8_t kMidiIn = 0x84;

    // Four channels of 24-bit samples in 4-byte slots at 48 kHz: 16 bytes a
    // frame, 6 frames a microframe (48 a frame at full speed), one more
    // frame of room for the unit's clock running fast. A unit simulated at
    // another rate sizes its isochronous packets for that rate the same way
    // (96 kHz at full speed then exceeds what a real full-speed endpoint
    // may declare; the simulated bus does not hold it to that).
    static constexpr uint16_t kAudioFrameBytes = 16;
    static constexpr uint32_t kNominalRate = 48000;

    static platform::usbsim::Bytes deviceDescriptor(uint16_t productId = kProductId);
    static platform::usbsim::Bytes configuration(platform::usbsim::Speed speed, uint32_t rate = kNominalRate);
    static uint16_t bulkPacketSize(platform::usbsim::Speed speed);
    static uint16_t audioPacketSize(platform::usbsim::Speed speed, uint32_t rate = kNominalRate);

    explicit UnitUsbFace(platform::usbsim::Speed speed = platform::usbsim::Speed::High,
                         uint16_t productId = kProductId, uint32_t rate = kNominalRate);
    ~UnitUsbFace();
    UnitUsbFace(const UnitUsbFace&) = delete;
    UnitUsbFace& operator=(const UnitUsbFace&) = delete;

    const std::shared_ptr<platform::usbsim::Device>& device() const { return device_; }
    platform::usbsim::Speed speed() const { return device_->speed(); }
    uint16_t bulkPacketSize() const { return bulkPacketSize(speed()); }
    uint16_t audioPacketSize() const { return audioPacketSize(speed(), rate_); }
    uint32_t rate() const { return rate_; }

    // On one bus at a time; unplugging ends every transfer with "no device".
    void plug(platform::usbsim::Bus& bus);
    void unplug();
    bool plugged() const { return device_->plugged(); }

    // Another program has the vendor interface open: claims are refused.
    void setOpenElsewhere(bool held);

private:
    std::shared_ptr<platform::usbsim::Device> device_;
    platform::usbsim::Bus* bus_ = nullptr;
    uint32_t rate_;
};

}  // namespace simunit
