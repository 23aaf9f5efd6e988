/*
 * Describes the simulated unit to a USB host and puts it on or takes it off a simulated bus. The
 * descriptor bytes are built once, in the constructor, from speed, product id and sample rate, and
 * handed to a shared device object. That device has a vendor interface with a bulk pair, two audio
 * streaming interfaces for playback and capture, and a MIDI interface. Plugging and unplugging go
 * through a bus pointer that is null while the unit is unplugged.
 */
#include "simunit/UnitUsbFace.h"

#include "UnitSupport.h"

namespace simunit {
namespace {

using platform::usbsim::Bytes;
using platform::usbsim::ConfigurationBuilder;
using platform::usbsim::Speed;

using support::kClassAudio;
using support::kSubclassStreaming;
constexpr uint8_t kSubclassMidiStreaming = 0x03;
constexpr uint8_t kProtocolAudio20 = 0x20;
using support::kClassVendor;
constexpr uint8_t kCsInterface = 0x24;
constexpr uint8_t kCsEndpoint = 0x25;

using support::kIsoAsyncData;
using support::kIsoAsyncImplicitFeedback;

// The first byte is the descriptor's own length, 16, and must change along with the fields. The
// terminal link is the one value that differs between playback (1) and capture (2).
Bytes streamingGeneral(uint8_t terminalLink) {
    // AS_GENERAL: PCM, four channels, no spatial positions.
    return {16, kCsInterface, 0x01, terminalLink, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 4, 0, 0, 0, 0, 0};
}

Bytes formatType() {
    // FORMAT_TYPE I: 4-byte subslots carrying 24 bits.
    return {6, kCsInterface, 0x02, 0x01, 4, 24};
}

Bytes isoEndpointGeneral() {
    return {8, kCsEndpoint, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
}

// USB-MIDI: one embedded and one external jack each way.
Bytes midiJacks() {
    // These rows add up to 7 + 6 + 6 + 9 + 9 = 37 bytes. With 28 bytes for the endpoints the total
    // is 65, stored low byte first as 65, 0. Positions 5 and 6 are the last two bytes of the
    // header row, so the header has to stay first.
    Bytes d{
        7, kCsInterface, 0x01, 0x00, 0x01, 0x00, 0x00,              // header, its total below
        6, kCsInterface, 0x02, 0x01, 0x01, 0x00,                    // IN jack 1, embedded
        6, kCsInterface, 0x02, 0x02, 0x02, 0x00,                    // IN jack 2, external
        9, kCsInterface, 0x03, 0x01, 0x03, 0x01, 0x02, 0x01, 0x00,  // OUT jack 3, embedded, from 2
        9, kCsInterface, 0x03, 0x02, 0x04, 0x01, 0x01, 0x01, 0x00,  // OUT jack 4, external, from 1
    };
    // The header's total counts the class-specific descriptors of the
    // interface and of its two endpoints (9 + 5 bytes each).
    const uint16_t total = static_cast<uint16_t>(d.size() + 2 * (9 + 5));
    d[5] = static_cast<uint8_t>(total & 0xFF);
    d[6] = static_cast<uint8_t>(total >> 8);
    return d;
}

// The jack is an embedded one from midiJacks: 1 takes what the host sends, 3 supplies what the
// host reads.
Bytes midiEndpointGeneral(uint8_t jack) {
    return {5, kCsEndpoint, 0x01, 0x01, jack};
}

}  // namespace

Bytes UnitUsbFace::deviceDescriptor(uint16_t productId) {
    platform::usbsim::DeviceDescriptorFields f;
    f.bcdUSB = 0x0200;
    f.bMaxPacketSize0 = 64;
    f.idVendor = kVendorId;
    f.idProduct = productId;
    f.bcdDevice = 0x0100;
    f.bNumConfigurations = 1;
    return platform::usbsim::deviceDescriptorBytes(f);
}

// USB 2.0 fixes high-speed bulk packets at 512 bytes; 64 is the largest size at full speed.
uint16_t UnitUsbFace::bulkPacketSize(Speed speed) {
    return speed == Speed::High ? 512 : 64;
}

// Rounds the frames per interval up and adds one, so a clock running slightly fast still fits its
// extra frame. At 48000 Hz and high speed that is 6 + 1 = 7 frames; 44100 Hz at full speed gives
// 45 + 1 = 46.
uint16_t UnitUsbFace::audioPacketSize(Speed speed, uint32_t rate) {
    const uint32_t intervals = speed == Speed::High ? 8000 : 1000;
    return static_cast<uint16_t>(kAudioFrameBytes * ((rate + intervals - 1) / intervals + 1));
}

// The calls follow descriptor order: class-specific bytes belong right behind the interface or
// endpoint they describe.
Bytes UnitUsbFace::configuration(Speed speed, uint32_t rate) {
    const uint16_t bulk = bulkPacketSize(speed);
    const uint16_t audio = audioPacketSize(speed, rate);
    const uint8_t audioInterval = 1;  // every (micro)frame
    ConfigurationBuilder c(1, 0xC0, 0);
    c.interface(kVendorInterface, 0, kClassVendor, 0, 0)
        .endpoint(kBulkIn, platform::usbsim::kBulk, bulk, 0)
        .endpoint(kBulkOut, platform::usbsim::kBulk, bulk, 0);
    // Alternate setting 0 has no endpoint and so reserves no bandwidth; the host selects setting 1
    // to stream. The capture interface works the same way.
    c.interface(kPlaybackInterface, 0, kClassAudio, kSubclassStreaming, kProtocolAudio20)
        .interface(kPlaybackInterface, 1, kClassAudio, kSubclassStreaming, kProtocolAudio20)
        .extra(streamingGeneral(0x01))
        .extra(formatType())
        .endpoint(kPlaybackOut, kIsoAsyncData, audio, audioInterval)
        .extra(isoEndpointGeneral());
    c.interface(kCaptureInterface, 0, kClassAudio, kSubclassStreaming, kProtocolAudio20)
        .interface(kCaptureInterface, 1, kClassAudio, kSubclassStreaming, kProtocolAudio20)
        .extra(streamingGeneral(0x02))
        .extra(formatType())
        .endpoint(kCaptureIn, kIsoAsyncImplicitFeedback, audio, audioInterval)
        .extra(isoEndpointGeneral());
    // midiJacks counts 9 bytes for each endpoint descriptor and 5 for its class-specific part, so
    // a change to the endpoints here must be matched in that sum.
    c.interface(kMidiInterface, 0, kClassAudio, kSubclassMidiStreaming, 0)
        .extra(midiJacks())
        .endpoint(kMidiOut, platform::usbsim::kBulk, bulk, 0, true)
        .extra(midiEndpointGeneral(0x01))
        .endpoint(kMidiIn, platform::usbsim::kBulk, bulk, 0, true)
        .extra(midiEndpointGeneral(0x03));
    return c.build();
}

UnitUsbFace::UnitUsbFace(Speed speed, uint16_t productId, uint32_t rate)
    : device_(std::make_shared<platform::usbsim::Device>(deviceDescriptor(productId),
                                                         std::vector<Bytes>{configuration(speed, rate)}, speed)),
      rate_(rate) {}

// Leaves the bus if still plugged; after an earlier unplug the pointer is null and nothing
// happens.
UnitUsbFace::~UnitUsbFace() {
    unplug();
}

// While the unit is on a bus a further call is ignored, even for a different bus; unplug first to
// move it.
void UnitUsbFace::plug(platform::usbsim::Bus& bus) {
    support::plugOnce(bus_, bus, device_);
}

void UnitUsbFace::unplug() {
    support::unplugFrom(bus_, device_);
}

// Marks just the vendor interface as held; audio and MIDI are not touched.
void UnitUsbFace::setOpenElsewhere(bool held) {
    device_->setInterfaceHeldElsewhere(kVendorInterface, held);
}

}  // namespace simunit
