#pragma once

// The audio capture and render filters and their streaming pins on
// AVStream: filter and pin contexts, their dispatch and property handlers,
// and the descriptors each device offers (its own copy of the ranges).

#include <atomic>
#include <cstdint>

#include "drivers/avstream/AudioFilter.h"
#include "drivers/avstream/AudioFormats.h"
#include "drivers/avstream/AudioRing.h"
#include "platform/ks/Ks.h"

namespace avstream {

using namespace platform::ks;

class JxAvstreamAudioDevice;

constexpr ULONG kContextTag = 0x774E434B;     // 'KCNw'
constexpr ULONG kDescriptorTag = 0x7641784A;  // 'JxAv'

// Driver-wide instance counts: capture pin 0 and 1, render pin 0 and 1.
extern std::atomic<LONG> audioPinInstances[4];

struct JxAvstreamAudioFilterBase {
    JxAvstreamAudioFilterBase(FilterKind kind, uint32_t channels) : table(kind, channels) {}
    PKSFILTER filter = nullptr;
    JxAvstreamAudioDevice* device = nullptr;
    uint32_t channelCount = 0;
    ChannelTable table;
    KEVENT requestEvent{};
};
struct JxAvstreamAudioCaptureFilter : JxAvstreamAudioFilterBase {
    explicit JxAvstreamAudioCaptureFilter(uint32_t channels) : JxAvstreamAudioFilterBase(FilterKind::Capture, channels) {}
};
struct JxAvstreamAudioRenderFilter : JxAvstreamAudioFilterBase {
    explicit JxAvstreamAudioRenderFilter(uint32_t channels) : JxAvstreamAudioFilterBase(FilterKind::Render, channels) {}
};

struct JxAvstreamAudioCapturePin {
    PKSPIN pin = nullptr;
    KSSTATE state = KSSTATE_STOP;
    KEVENT requestEvent{};
    KEVENT thresholdEvent{};
    JxAvstreamAudioDevice* device = nullptr;
    JxAvstreamAudioCaptureFilter* filter = nullptr;
    ULONG pinId = 0;
    PinFormat format;
    uint32_t frameMs = 0;
    AvstreamRingHeader* ringHeader = nullptr;
    uint32_t bytesPerSecondPerChannel = 0;
    uint32_t ringSize = 0;
    LONG outstandingThresholds = 0;
    // A threshold is down and not yet answered: the pass asks for no other.
    // Cleared before the completion asks for processing, while the count
    // above falls only after it (the context lives while it is not 0).
    LONG thresholdArmed = 0;
};

struct JxAvstreamAudioRenderPin {
    PKSPIN pin = nullptr;
    KSSTATE state = KSSTATE_STOP;
    KSSTATE savedState = KSSTATE_STOP;  // for sleep; stop: none
    KEVENT requestEvent{};
    KEVENT streamPointerEvent{};
    JxAvstreamAudioDevice* device = nullptr;
    JxAvstreamAudioRenderFilter* filter = nullptr;
    ULONG pinId = 0;
    uint64_t bytesWritten = 0;
    PinFormat format;
    uint32_t frameMs = 0;
    KSPIN_LOCK lock{};
    AvstreamRingHeader* ringHeader = nullptr;
    AvstreamRingHeader* ringBase = nullptr;
    uint32_t bytesPerSecondPerChannel = 0;
    uint32_t ringSize = 0;
    // Each asynchronous request reports through its own status: several are
    // outstanding at once and complete on any dispatch worker.
    LONG outstandingStreamPointers = 0;
};

// The filter descriptors one device offers: the pins' ranges are that
// device's own.
struct AudioFilterDescriptors {
    void build(AudioRanges& ranges);
    const KSDATARANGE* captureRanges[kAudioRangeCount]{};
    const KSDATARANGE* renderRanges[kAudioRangeCount]{};
    KSPIN_DESCRIPTOR_EX capturePins[2]{};
    KSPIN_DESCRIPTOR_EX renderPins[2]{};
    KSFILTER_DESCRIPTOR capture{};
    KSFILTER_DESCRIPTOR render{};
};

// The MIDI filters' descriptors (MidiPins.cpp).
extern const KSFILTER_DESCRIPTOR midiCaptureFilterDescriptor;
extern const KSFILTER_DESCRIPTOR midiRenderFilterDescriptor;

// Pin steps the sleep callback and the context's destruction share, for
// tests of the pin logic: the state change as AVStream calls it.
NTSTATUS captureSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);
NTSTATUS renderSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);

}  // namespace avstream
