/*
 * Simulates a USB audio and MIDI device that can take several layouts. Capture packets are filled
 * from a numbered ramp paced by a clock, and playback packets are compared with the same ramp's
 * channel pattern. The unit's constructor builds the descriptors and routes the device's handlers
 * to the generator, the sink and the rate control. In layouts that need a rate, the generator
 * stays held until both audio endpoints have been set to 48000. Generator, sink and unit each
 * guard their state with a mutex of their own.
 */
#include "simunit/FamilyUnit.h"

#include "UnitSupport.h"

#include <algorithm>

namespace simunit {

using platform::usbsim::Bytes;
using platform::usbsim::ConfigurationBuilder;
using platform::usbsim::ControlReply;
using platform::usbsim::IsoOutPacket;
using platform::usbsim::SetupPacket;
using platform::usbsim::Speed;

namespace {

using support::kClassAudio;
constexpr uint8_t kSubclassControl = 0x01;
using support::kSubclassStreaming;
constexpr uint8_t kSubclassMidi = 0x03;
using support::kClassVendor;
constexpr uint8_t kIsoAsync = 0x01 | 0x04;
constexpr uint8_t kIsoFeedback = 0x01 | 0x10;

}  // namespace

// A 4-byte slot holds the sample little-endian in its upper three bytes above a zero padding byte,
// so 0x123456 goes out as 00 56 34 12. A 2-byte slot has no padding.
void FamilyWire::write(uint8_t* at, uint64_t frame) const {
    for (int c = 0; c < channels; ++c) {
        const uint32_t s = sample(frame, c);
        uint8_t* slot = at + slotBytes * c;
        if (slotBytes == 4) {
            slot[0] = 0;
            slot[1] = static_cast<uint8_t>(s);
            slot[2] = static_cast<uint8_t>(s >> 8);
            slot[3] = static_cast<uint8_t>(s >> 16);
        } else {
            slot[0] = static_cast<uint8_t>(s);
            slot[1] = static_cast<uint8_t>(s >> 8);
        }
    }
}

// Reverses write and tells whether the padding bytes were zero. One non-zero padding byte makes
// the result false, yet the remaining channels are still unpacked; 2-byte slots report true.
bool FamilyWire::read(const uint8_t* at, uint32_t* samples) const {
    bool padding = true;
    for (int c = 0; c < channels; ++c) {
        const uint8_t* slot = at + slotBytes * c;
        if (slotBytes == 4) {
            padding = padding && slot[0] == 0;
            samples[c] = static_cast<uint32_t>(slot[1] | slot[2] << 8 | slot[3] << 16);
        } else {
            samples[c] = static_cast<uint32_t>(slot[0] | slot[1] << 8);
        }
    }
    return padding;
}

FamilyWire wireOf(FamilyLayout layout) {
    switch (layout) {
    case FamilyLayout::EightChannel:
        return {8, 4, 24};
    case FamilyLayout::SixteenBit:
    case FamilyLayout::SixteenBitMidiOnly:
        return {2, 2, 16};
    case FamilyLayout::StereoMessage:
    case FamilyLayout::StereoEndpointRate:
        break;
    }
    return {2, 4, 24};
}

// ---- ramp ----

FamilyRamp::FamilyRamp(FamilyWire wire, UnitClock clock) : wire_(wire), clock_(clock) {}

void FamilyRamp::inject(Fault fault, int count) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) {
        faults_.push_back(fault);
    }
}

void FamilyRamp::setHeld(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
}

// Works out the frames due from the clock and the frames that fit from the capacity. Frames due
// but not sent, whether through a hold, a fault, a missing buffer or a small one, count as lost,
// and the ramp still moves past them.
int FamilyRamp::produce(uint64_t interval, uint8_t* data, int capacity) {
    std::lock_guard lock(mutex_);
    const uint64_t frames = clock_.framesDuring(interval);
    const uint64_t room = static_cast<uint64_t>(std::max(capacity, 0)) / wire_.frameBytes();
    uint64_t send = data && !held_ ? frames : 0;
    // A fault overrides the hold too. With 6 frames due and room for 7, ZeroLength sends none and
    // loses 6, while another fault sends 7. Without a buffer the fault stays queued.
    if (data && !faults_.empty()) {
        const Fault f = faults_.front();
        faults_.pop_front();
        send = f == Fault::ZeroLength ? 0 : room;
    }
    send = std::min(send, room);
    for (uint64_t i = 0; i < send; ++i) {
        wire_.write(data + i * wire_.frameBytes(), next_ + i);
    }
    sent_ += send;
    lost_ += frames > send ? frames - send : 0;
    // The larger count leaves a gap in the ramp after a short packet but none after an overfull
    // one. Sending 7 with 6 due moves next_ by 7, and the clock is told of the 1 extra frame.
    next_ += std::max(send, frames);
    if (send > frames) {
        clock_.runAhead(send - frames);
    }
    if (!data) {
        return 0;
    }
    lengths_.push_back(static_cast<uint32_t>(send * wire_.frameBytes()));
    return static_cast<int>(send * wire_.frameBytes());
}

// Writes off a whole run of intervals at once. The ramp advances as it would in produce, but no
// packet length is recorded and queued faults stay.
void FamilyRamp::lose(uint64_t first, uint64_t count) {
    std::lock_guard lock(mutex_);
    const uint64_t frames = clock_.framesDuringRun(first, count);
    lost_ += frames;
    next_ += frames;
}

uint64_t FamilyRamp::framesSent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

uint64_t FamilyRamp::framesLost() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

std::vector<uint32_t> FamilyRamp::packetLengths() const {
    std::lock_guard lock(mutex_);
    return lengths_;
}

// ---- sink ----

FamilySink::FamilySink(FamilyWire wire) : wire_(wire), follower_(wire.sampleBits) {}

// Classes each whole frame as silent, in step or neither and passes it to the follower. A packet
// the follower turns down adds no frames.
void FamilySink::consume(const IsoOutPacket& p) {
    std::lock_guard lock(mutex_);
    const uint32_t frameBytes = static_cast<uint32_t>(wire_.frameBytes());
    if (!follower_.packet(p, frameBytes)) {
        return;
    }
    for (uint32_t i = 0; i < p.length / frameBytes; ++i) {
        // Eight entries cover the widest format that wireOf returns.
        uint32_t s[8]{};
        const bool padding = wire_.read(p.data + i * frameBytes, s);
        follower_.frame();
        for (int c = 0; c < wire_.channels; ++c) {
            nonZero_[c] += s[c] != 0 ? 1 : 0;
        }
        // In step means that every channel keeps the offset from channel 0 that it has in frame 0
        // of the ramp, with the mask allowing for wrap-around. Progress between frames is left to
        // the follower, which gets s[0]. Non-zero padding rules out both verdicts.
        bool silent = padding;
        bool inStep = padding;
        for (int c = 0; c < wire_.channels; ++c) {
            silent = silent && s[c] == 0;
            inStep = inStep && s[c] == ((s[0] + wire_.sample(0, c)) & wire_.mask());
        }
        follower_.follow(s[0], silent, inStep);
    }
}

FamilySink::Report FamilySink::report() const {
    std::lock_guard lock(mutex_);
    return follower_.report();
}

uint64_t FamilySink::nonZeroFrames(int channel) const {
    std::lock_guard lock(mutex_);
    return channel >= 0 && channel < 8 ? nonZero_[channel] : 0;
}

std::vector<uint32_t> FamilySink::packetLengths() const {
    std::lock_guard lock(mutex_);
    return follower_.lengths();
}

// ---- the unit ----

uint16_t FamilyUnit::audioPacketSize(FamilyLayout layout, Speed speed) {
    // At 48000 frames a second, 8000 or 1000 intervals a second carry 6 or 48 frames each. The
    // spare frame leaves room for a clock that runs fast: eight channels at high speed need 32 * 7
    // = 224 bytes.
    const uint32_t perInterval = speed == Speed::High ? 6 : 48;
    return static_cast<uint16_t>(wireOf(layout).frameBytes() * (perInterval + 1));
}

// The addresses and interface numbers must match those the constructor assigns, or the handlers
// would pass over the traffic. Only the sixteen-bit layouts use first, as their lowest interface
// number.
Bytes FamilyUnit::configuration(FamilyLayout layout, Speed speed, uint8_t first) {
    const uint16_t bulk = speed == Speed::High ? 512 : 64;
    const uint16_t audio = audioPacketSize(layout, speed);
    ConfigurationBuilder c(1, 0xC0, 0);
    // Alternate setting 0 has no endpoint, so an idle stream reserves no bandwidth; setting 1 adds
    // the isochronous endpoint.
    const auto streaming = [&](uint8_t number, uint8_t address, uint8_t attributes) {
        c.interface(number, 0, kClassAudio, kSubclassStreaming, 0)
            .interface(number, 1, kClassAudio, kSubclassStreaming, 0)
            .endpoint(address, attributes, audio, 1, true);
    };
    switch (layout) {
    case FamilyLayout::EightChannel:
        c.interface(0, 0, kClassVendor, 0, 0).endpoint(0x81, platform::usbsim::kBulk, bulk, 0).endpoint(
            0x01, platform::usbsim::kBulk, bulk, 0);
        streaming(1, 0x02, kIsoAsync);
        // The 0x20 usage bit marks capture as implicit feedback: the host can pace playback by the
        // frames it receives, without a separate feedback endpoint.
        streaming(2, 0x83, kIsoAsync | 0x20);
        c.interface(3, 0, kClassAudio, kSubclassMidi, 0)
            .endpoint(0x04, platform::usbsim::kBulk, bulk, 0, true)
            .endpoint(0x84, platform::usbsim::kBulk, bulk, 0, true);
        break;
    case FamilyLayout::StereoMessage:
        c.interface(0, 0, kClassAudio, kSubclassControl, 0);
        c.interface(1, 0, kClassVendor, 0, 0);
        c.interface(2, 0, kClassVendor, 0, 0);
        streaming(3, 0x03, kIsoAsync);
        streaming(4, 0x84, kIsoAsync | 0x20);
        break;
    case FamilyLayout::SixteenBit:
    case FamilyLayout::SixteenBitMidiOnly:
        c.interface(first, 0, kClassAudio, kSubclassControl, 0);
        c.interface(static_cast<uint8_t>(first + 1), 0, kClassAudio, kSubclassMidi, 0)
            .endpoint(0x02, platform::usbsim::kBulk, bulk, 0, true)
            .endpoint(0x82, platform::usbsim::kBulk, bulk, 0, true);
        if (layout == FamilyLayout::SixteenBit) {
            c.interface(static_cast<uint8_t>(first + 2), 0, kClassAudio, kSubclassControl, 0);
            streaming(static_cast<uint8_t>(first + 3), 0x83, kIsoAsync);
            // Has to come last, because the feedback endpoint below attaches to the interface
            // opened most recently.
            streaming(static_cast<uint8_t>(first + 4), 0x04, kIsoAsync);
            // The playback interface's explicit feedback endpoint.
            c.endpoint(0x85, kIsoFeedback, 4, 4, true);
        }
        break;
    case FamilyLayout::StereoEndpointRate:
        c.interface(0, 0, kClassAudio, kSubclassControl, 0);
        streaming(1, 0x81, kIsoAsync | 0x20);
        streaming(2, 0x02, kIsoAsync);
        break;
    }
    return c.build();
}

FamilyUnit::FamilyUnit(FamilyLayout layout, Speed speed, uint16_t productId, double ppm, uint8_t first)
    : layout_(layout),
      generator_(wireOf(layout), UnitClock(48000, ppm, speed)),
      sink_(wireOf(layout)) {
    platform::usbsim::DeviceDescriptorFields f;
    f.idVendor = kVendorId;
    f.idProduct = productId;
    device_ = std::make_shared<platform::usbsim::Device>(platform::usbsim::deviceDescriptorBytes(f),
                                                         std::vector<Bytes>{configuration(layout, speed, first)}, speed);
    switch (layout) {
    case FamilyLayout::EightChannel:
        capture_ = 0x83, playback_ = 0x02, captureInterface_ = 2, playbackInterface_ = 1;
        midiOut_ = 0x04, midiIn_ = 0x84;
        break;
    case FamilyLayout::StereoMessage:
        capture_ = 0x84, playback_ = 0x03, captureInterface_ = 4, playbackInterface_ = 3;
        break;
    case FamilyLayout::SixteenBit:
    case FamilyLayout::SixteenBitMidiOnly:
        capture_ = 0x83, playback_ = 0x04;
        captureInterface_ = static_cast<uint8_t>(first + 3), playbackInterface_ = static_cast<uint8_t>(first + 4);
        midiOut_ = 0x02, midiIn_ = 0x82;
        needsRate_ = true;
        break;
    case FamilyLayout::StereoEndpointRate:
        capture_ = 0x81, playback_ = 0x02, captureInterface_ = 1, playbackInterface_ = 2;
        needsRate_ = true;
        break;
    }
    generator_.setHeld(needsRate_);
    device_->setIsoHandlers(
        [this](uint8_t endpoint, uint64_t interval, uint8_t* data, int capacity) {
            return endpoint == capture_ ? generator_.produce(interval, data, capacity) : 0;
        },
        [this](const IsoOutPacket& packet) {
            if (packet.endpoint == playback_) {
                sink_.consume(packet);
            }
        },
        [this](uint8_t endpoint, uint64_t first, uint64_t count) {
            if (endpoint == capture_) {
                generator_.lose(first, count);
            }
        });
    device_->setControlHandler([this](const SetupPacket& s, const Bytes& out) { return control(s, out); });
}

// Clears the handlers because they capture this, and the shared device may outlive the unit.
FamilyUnit::~FamilyUnit() {
    unplug();
    device_->setIsoHandlers(nullptr, nullptr);
    device_->setControlHandler(nullptr);
}

void FamilyUnit::plug(platform::usbsim::Bus& bus) {
    support::plugOnce(bus_, bus, device_);
}

void FamilyUnit::unplug() {
    support::unplugFrom(bus_, device_);
}

std::optional<ControlReply> FamilyUnit::control(const SetupPacket& s, const Bytes& out) {
    // SET_CUR of an endpoint's sampling-frequency control: 3 or 4 bytes of rate.
    if (s.bmRequestType != 0x22 || s.bRequest != 1 || s.wValue != 0x0100 || out.size() < 2) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    uint32_t rate = 0;
    for (size_t i = 0; i < out.size() && i < 4; ++i) {
        // Little-endian, so the bytes 80 BB 00 give 48000.
        rate |= static_cast<uint32_t>(out[i]) << (8 * i);
    }
    const uint8_t number = static_cast<uint8_t>(s.wIndex & 0x7F);
    const bool selected =
        device_->alternateSetting(captureInterface_) != 0 || device_->alternateSetting(playbackInterface_) != 0;
    // Recorded before the checks, so rateRequests also lists requests that end in a stall.
    rates_.push_back({number, rate, s.wLength, selected});
    if (failRates_ || (number != (capture_ & 0x7F) && number != (playback_ & 0x7F))) {
        ControlReply stall;
        stall.status = platform::usbsim::kErrorPipe;
        return stall;
    }
    // A 2-byte request carries the low 16 bits of the rate: 48000 fits.
    const bool ok = (rate & (s.wLength >= 3 ? 0xFFFFFFu : 0xFFFFu)) == (48000u & (s.wLength >= 3 ? 0xFFFFFFu : 0xFFFFu));
    (number == (capture_ & 0x7F) ? captureRate_ : playbackRate_) = ok;
    generator_.setHeld(needsRate_ && !(captureRate_ && playbackRate_));
    return ControlReply{};
}

std::vector<FamilyUnit::RateRequest> FamilyUnit::rateRequests() const {
    std::lock_guard lock(mutex_);
    return rates_;
}

// Stays in force until changed. The stalled requests leave the two rate flags as they were.
void FamilyUnit::failRateRequests(bool fail) {
    std::lock_guard lock(mutex_);
    failRates_ = fail;
}

}  // namespace simunit
