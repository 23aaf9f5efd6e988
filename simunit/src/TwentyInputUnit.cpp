/*
 * Simulates a USB device with two vendor-class interfaces: a bulk pair that carries SimUnit
 * messages and an isochronous pair that carries audio. The constructor hooks the object into the
 * device's callbacks, and the destructor unhooks it. A control request switches capture on,
 * produce then fills packets with a ramp paced by the interval clock, and consume checks the ramp
 * coming back from the host. Audio state is guarded by mutex_, while inMutex_ keeps bulk input in
 * order.
 */
#include "simunit/TwentyInputUnit.h"

#include "UnitSupport.h"

#include <algorithm>

namespace simunit {
namespace {

using platform::usbsim::Bytes;
using platform::usbsim::ConfigurationBuilder;
using platform::usbsim::ControlReply;
using platform::usbsim::IsoOutPacket;
using platform::usbsim::SetupPacket;
using platform::usbsim::Speed;

using support::kClassVendor;
using support::kIsoAsyncData;
using support::kIsoAsyncImplicitFeedback;

// Frames a packet must have room for: 48000 divided by the intervals per second, rounded up, plus
// one spare. That gives 7 at high speed and 49 at full speed. The spare matters because a clock
// running slightly fast now and then has an extra frame due.
uint32_t frameRoom(Speed speed) {
    const uint32_t intervals = speed == Speed::High ? 8000 : 1000;
    return (48000 + intervals - 1) / intervals + 1;
}

// Three bytes, lowest first: 56 34 12 gives 0x123456.
uint32_t readSample(const uint8_t* at) { return uint32_t(at[0] | at[1] << 8 | at[2] << 16); }

}  // namespace

Bytes TwentyInputUnit::deviceDescriptor() {
    platform::usbsim::DeviceDescriptorFields f;
    f.bcdUSB = 0x0200;
    f.bMaxPacketSize0 = 64;
    f.idVendor = kVendorId;
    f.idProduct = kProductId;
    f.bcdDevice = 0x0100;
    f.bNumConfigurations = 1;
    return platform::usbsim::deviceDescriptorBytes(f);
}

// These are the largest bulk packet sizes USB allows at high and full speed.
uint16_t TwentyInputUnit::bulkPacketSize(Speed speed) { return speed == Speed::High ? 512 : 64; }

uint16_t TwentyInputUnit::capturePacketSize(Speed speed) {
    return static_cast<uint16_t>(kCaptureFrameBytes * frameRoom(speed));
}

uint16_t TwentyInputUnit::playbackPacketSize(Speed speed) {
    return static_cast<uint16_t>(kPlaybackFrameBytes * frameRoom(speed));
}

// Both alternate settings of each interface carry the same endpoints, so choosing an alternate
// does not start or stop audio here; the control request does that.
Bytes TwentyInputUnit::configuration(Speed speed) {
    const uint16_t bulk = bulkPacketSize(speed);
    ConfigurationBuilder c(1, 0xC0, 0);
    for (uint8_t alternate : {uint8_t{0}, uint8_t{1}}) {
        c.interface(0, alternate, kClassVendor, 0, 0)
            .endpoint(kBulkIn, platform::usbsim::kBulk, bulk, 0)
            .endpoint(kBulkOut, platform::usbsim::kBulk, bulk, 0);
    }
    for (uint8_t alternate : {uint8_t{0}, uint8_t{1}}) {
        c.interface(1, alternate, kClassVendor, 0, 0)
            .endpoint(kPlaybackOut, kIsoAsyncData, playbackPacketSize(speed), 1)
            .endpoint(kCaptureIn, kIsoAsyncImplicitFeedback, capturePacketSize(speed), 1);
    }
    return c.build();
}

// The handlers capture this, so the object must stay in place until the destructor has removed
// them.
TwentyInputUnit::TwentyInputUnit(Speed speed, double ppm, SimUnitConfig ports)
    : device_(std::make_shared<platform::usbsim::Device>(deviceDescriptor(), std::vector<Bytes>{configuration(speed)},
                                                         speed)),
      clock_(UnitClock(48000, ppm, speed)),
      messages_(std::move(ports)),
      bulkPacket_(bulkPacketSize(speed)) {
    device_->setIsoHandlers(
        [this](uint8_t, uint64_t interval, uint8_t* data, int capacity) { return produce(interval, data, capacity); },
        [this](const IsoOutPacket& p) { consume(p); },
        [this](uint8_t, uint64_t first, uint64_t count) { lose(first, count); });
    device_->setControlHandler([this](const SetupPacket& s, const Bytes&) { return control(s); });
    device_->setOutListener([this](uint8_t endpoint) {
        // Playback data is handled by consume; just the bulk endpoint needs fetching here.
        if (endpoint == kBulkOut) {
            takeOut();
        }
    });
    // SimUnit calls this listener with its own mutex released, which is why flushIn can take
    // transfers from it without a deadlock.
    messages_.setQueueListener([this] { flushIn(); });
}

TwentyInputUnit::~TwentyInputUnit() {
    // Unplugged first, then the callbacks are removed. The device is shared and may outlive this
    // object, and its callbacks would then point at freed memory.
    unplug();
    messages_.setQueueListener(nullptr);
    device_->setOutListener(nullptr);
    device_->setControlHandler(nullptr);
    device_->setIsoHandlers(nullptr, nullptr);
}

void TwentyInputUnit::plug(platform::usbsim::Bus& bus) {
    support::plugOnce(bus_, bus, device_);
}

void TwentyInputUnit::unplug() {
    support::unplugFrom(bus_, device_);
}

// ---- the stream switch ----

std::optional<ControlReply> TwentyInputUnit::control(const SetupPacket& s) {
    // Accepts a vendor request to the device with no data stage and a value of 0 or 1. Anything
    // else yields nullopt and leaves the state alone.
    if (s.bmRequestType != 0x40 || s.bRequest != kStreamSwitch || s.wValue > 1 || s.wIndex != 0 || s.wLength != 0) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    switches_.push_back(s.wValue);
    // Armed on a change from off to on, so repeating the request while streaming does not move the
    // recorded start. The repeat is still listed in switches_.
    if (s.wValue == 1 && !streaming_) {
        awaitingStart_ = true;
    }
    streaming_ = s.wValue == 1;
    return ControlReply{};
}

bool TwentyInputUnit::streaming() const {
    std::lock_guard lock(mutex_);
    return streaming_;
}

std::vector<uint16_t> TwentyInputUnit::switches() const {
    std::lock_guard lock(mutex_);
    return switches_;
}

// ---- capture ----

void TwentyInputUnit::starve(uint64_t first, uint64_t count) {
    std::lock_guard lock(mutex_);
    // Stored as a half-open range: starve(100, 5) covers intervals 100 to 104.
    starved_.emplace_back(first, first + count);
}

uint64_t TwentyInputUnit::streamStartInterval() const {
    std::lock_guard lock(mutex_);
    return streamStart_;
}

uint64_t TwentyInputUnit::framesSent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

uint64_t TwentyInputUnit::framesLost() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

std::vector<uint32_t> TwentyInputUnit::captureLengths() const {
    std::lock_guard lock(mutex_);
    return captureLengths_;
}

int TwentyInputUnit::produce(uint64_t interval, uint8_t* data, int capacity) {
    std::lock_guard lock(mutex_);
    // The clock is advanced before the streaming check. Otherwise the frames due while switched
    // off would all fall into the first packet after switching on.
    const uint64_t frames = clock_.framesDuring(interval);
    // Switched off, the unit sends empty packets and its ramp waits.
    if (!streaming_) {
        if (data) {
            captureLengths_.push_back(0);
        }
        return 0;
    }
    // The start is the first interval after switching on that brings a buffer, not the moment of
    // the request.
    if (awaitingStart_ && data) {
        awaitingStart_ = false;
        streamStart_ = interval;
    }
    const bool starved = std::any_of(starved_.begin(), starved_.end(),
                                     [&](const auto& r) { return interval >= r.first && interval < r.second; });
    // The ramp moves past frames that cannot be sent, so the host sees a gap exactly as long as
    // the loss.
    if (!data || starved) {
        next_ += frames;
        lost_ += frames;
        if (data) {
            captureLengths_.push_back(0);
        }
        return 0;
    }
    // Whole frames that fit, with a negative capacity taken as zero. If 7 are due and 6 fit, 6 are
    // sent, 1 is counted lost and the ramp still advances by 7.
    const uint64_t send = std::min<uint64_t>(frames, uint64_t(std::max(capacity, 0)) / kCaptureFrameBytes);
    for (uint64_t f = 0; f < send; ++f) {
        uint8_t* at = data + f * kCaptureFrameBytes;
        for (uint32_t c = 0; c < kCaptureChannels; ++c) {
            const uint32_t v = rampSample(next_ + f, c);
            // Samples are packed as three bytes, lowest first, without padding between channels.
            at[3 * c] = uint8_t(v);
            at[3 * c + 1] = uint8_t(v >> 8);
            at[3 * c + 2] = uint8_t(v >> 16);
        }
    }
    sent_ += send;
    lost_ += frames - send;
    next_ += frames;
    captureLengths_.push_back(uint32_t(send * kCaptureFrameBytes));
    return int(send * kCaptureFrameBytes);
}

void TwentyInputUnit::lose(uint64_t first, uint64_t count) {
    std::lock_guard lock(mutex_);
    // As in produce, time passes for the clock even when the stream is off; the ramp and the loss
    // count move just while streaming.
    const uint64_t frames = clock_.framesDuringRun(first, count);
    if (streaming_) {
        next_ += frames;
        lost_ += frames;
    }
}

// ---- playback ----

void TwentyInputUnit::consume(const IsoOutPacket& p) {
    std::lock_guard lock(mutex_);
    // The follower counts the packet even when it returns false, but then its data must not be
    // read.
    if (!playback_.packet(p, kPlaybackFrameBytes)) {
        return;
    }
    for (uint32_t i = 0; i < p.length / kPlaybackFrameBytes; ++i) {
        const uint8_t* at = p.data + i * kPlaybackFrameBytes;
        const uint32_t s0 = readSample(at);
        const uint32_t s1 = readSample(at + 3);
        playback_.frame();
        // A frame is silent when both samples are zero, and in step when the second is the first
        // plus kChannelStep, wrapped to 24 bits.
        playback_.follow(s0, s0 == 0 && s1 == 0, s1 == ((s0 + kChannelStep) & 0xFFFFFF));
    }
}

TwentyInputUnit::Report TwentyInputUnit::report() const {
    std::lock_guard lock(mutex_);
    return playback_.report();
}

std::vector<uint32_t> TwentyInputUnit::playbackLengths() const {
    std::lock_guard lock(mutex_);
    return playback_.lengths();
}

// ---- messages on the bulk pair ----

void TwentyInputUnit::takeOut() {
    while (auto transfer = device_->takeOut(kBulkOut)) {
        // receive drains the unit before it returns, so answers can pass through flushIn on this
        // same thread before the next transfer is fetched.
        messages_.receive(*transfer);
    }
}

void TwentyInputUnit::flushIn() {
    // Held over both take and feed; otherwise two threads could take transfers in one order and
    // feed them in another.
    std::lock_guard hold(inMutex_);
    for (;;) {
        // Each transfer is limited to one bulk packet, and an empty one means nothing is queued.
        std::vector<uint8_t> transfer = messages_.takeTransfer(bulkPacket_);
        if (transfer.empty()) {
            return;
        }
        device_->feedIn(kBulkIn, std::move(transfer));
    }
}

}  // namespace simunit
