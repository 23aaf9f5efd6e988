#pragma once

// The USB audio driver's public interface: every device-control code it
// serves (one space, device type 0x8000, any access, buffered unless noted),
// for user mode and for the AVStream driver above, with the message header
// and the records the internal requests carry. Both drivers, the Vuvizuvivi
// and the tests compile these definitions; little-endian, packed as laid out.

#include <cstddef>
#include <cstdint>

namespace usbaudio {

namespace devicecontrol {

constexpr uint32_t ioctlCode(uint32_t function) { return (0x8000u << 16) | (function << 2); }

// From user mode (the Vuvizuvivi's back-end).
constexpr uint32_t JX_IOCTL_MESSAGE = 0x80002000;  // also internal, with AVSM messages
constexpr uint32_t JX_IOCTL_DEV_CAPS = 0x80002004;
constexpr uint32_t JX_IOCTL_CALLBACK = 0x80002008;
constexpr uint32_t JX_IOCTL_GET_APP_CONTEXT = 0x8000200C;
constexpr uint32_t JX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR = 0x80002800;
constexpr uint32_t JX_USBLIB_IOCTL_GET_DEVICE_STATUS = 0x80002804;

// From the AVStream driver, as internal requests only.
constexpr uint32_t JX_INTERNAL_IOCTL_MIDI_ACTIVATE = 0x80002400;
constexpr uint32_t JX_INTERNAL_IOCTL_MIDI_DEACTIVATE = 0x80002404;
constexpr uint32_t JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD = 0x80002410;
constexpr uint32_t JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER = 0x80002418;
constexpr uint32_t JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS = 0x8000241C;
constexpr uint32_t JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS = 0x80002420;
constexpr uint32_t JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS = 0x80002424;
constexpr uint32_t JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS = 0x80002428;
constexpr uint32_t JX_INTERNAL_IOCTL_NO_EFFECT = 0x8000242C;  // accepted, does nothing
constexpr uint32_t JX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER = 0x80002430;
constexpr uint32_t JX_INTERNAL_IOCTL_MIDI_RETRIEVE = 0x80002436;  // output direct
static_assert(ioctlCode(0x800) == JX_IOCTL_MESSAGE);

// The internal codes served by their own handlers (not the no-effect one).
constexpr bool isInternalCode(uint32_t code) {
    switch (code) {
    case JX_INTERNAL_IOCTL_MIDI_ACTIVATE:
    case JX_INTERNAL_IOCTL_MIDI_DEACTIVATE:
    case JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD:
    case JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER:
    case JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS:
    case JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS:
    case JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS:
    case JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS:
    case JX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER:
    case JX_INTERNAL_IOCTL_MIDI_RETRIEVE:
        return true;
    default:
        return false;
    }
}

// The traces' names; the no-effect code has none.
constexpr const char* deviceControlName(uint32_t code) {
    switch (code) {
    case JX_IOCTL_MESSAGE: return "JX_IOCTL_MESSAGE";
    case JX_IOCTL_DEV_CAPS: return "JX_IOCTL_DEV_CAPS";
    case JX_IOCTL_CALLBACK: return "JX_IOCTL_CALLBACK";
    case JX_IOCTL_GET_APP_CONTEXT: return "JX_IOCTL_GET_APP_CONTEXT";
    case JX_INTERNAL_IOCTL_MIDI_ACTIVATE: return "JX_INTERNAL_IOCTL_MIDI_ACTIVATE";
    case JX_INTERNAL_IOCTL_MIDI_DEACTIVATE: return "JX_INTERNAL_IOCTL_MIDI_DEACTIVATE";
    case JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD: return "JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD";
    case JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER:
        return "JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER";
    case JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS:
        return "JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS";
    case JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS:
        return "JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS";
    case JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS:
        return "JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS";
    case JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS:
        return "JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS";
    case JX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER: return "JX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER";
    case JX_INTERNAL_IOCTL_MIDI_RETRIEVE: return "JX_INTERNAL_IOCTL_MIDI_RETRIEVE";
    case JX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR: return "JX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR";
    case JX_USBLIB_IOCTL_GET_DEVICE_STATUS: return "JX_USBLIB_IOCTL_GET_DEVICE_STATUS";
    default: return "Unknown DeviceControl";
    }
}

// At the start of every JX_IOCTL_MESSAGE message and reply, from user mode
// and from the AVStream driver alike.
struct MessageHeader {
    uint32_t size;    // of the whole message, header included
    uint32_t id;
    uint32_t status;  // 0 in requests and in the driver's replies
};
static_assert(sizeof(MessageHeader) == 12);

}  // namespace devicecontrol

// What the AVStream driver above and this driver share.
namespace internal {

using namespace devicecontrol;

// Stream message ids: the header id of an internal JX_IOCTL_MESSAGE.
enum AvsmMessage : uint32_t {
    AVSM_SET_FORMAT = 0x90000000,
    AVSM_GET_SHARED_BUFFER = 0x90000001,
    AVSM_SHARED_BUFFER_READY = 0x90000002,
    AVSM_START = 0x90000003,
    AVSM_STOP = 0x90000004,
    AVSM_GET_PID = 0x90000005,
};

enum AvsmPin : uint32_t {
    AVSM_AUDIO_CAPTURE_PIN = 1,
    AVSM_AUDIO_RENDER_PIN = 2,
    AVSM_MIDI_CAPTURE_PIN = 4,
    AVSM_MIDI_RENDER_PIN = 8,
};

constexpr const char* avstreamMessageName(uint32_t id) {
    switch (id) {
    case AVSM_SET_FORMAT: return "AVSM_SET_FORMAT";
    case AVSM_GET_SHARED_BUFFER: return "AVSM_GET_SHARED_BUFFER";
    case AVSM_SHARED_BUFFER_READY: return "AVSM_SHARED_BUFFER_READY";
    case AVSM_START: return "AVSM_START";
    case AVSM_STOP: return "AVSM_STOP";
    case AVSM_GET_PID: return "AVSM_GET_PID";
    default: return "Unknown message";
    }
}

constexpr const char* avstreamPinName(uint32_t pin) {
    switch (pin) {
    case AVSM_AUDIO_CAPTURE_PIN: return "AVSM_AUDIO_CAPTURE_PIN";
    case AVSM_AUDIO_RENDER_PIN: return "AVSM_AUDIO_RENDER_PIN";
    case AVSM_MIDI_CAPTURE_PIN: return "AVSM_MIDI_CAPTURE_PIN";
    case AVSM_MIDI_RENDER_PIN: return "AVSM_MIDI_RENDER_PIN";
    default: return "Unknown";
    }
}

using AvsmHeader = MessageHeader;

struct AvsmSetFormat {
    AvsmHeader header;  // size 28
    uint32_t bitsPerSample;
    uint32_t sampleRate;
    uint32_t pinKind;
    uint32_t channelCount;
};

struct AvsmPinMessage {  // shared-buffer ready, start, stop
    AvsmHeader header;   // size 16
    uint32_t pinKind;
};

#pragma pack(push, 4)
struct AvsmSharedBufferReply {
    AvsmHeader header;  // size 24
    uint32_t bufferSize;
    uint64_t address;  // kernel virtual address, whole
};
#pragma pack(pop)

struct AvsmPidReply {
    AvsmHeader header;  // size 16
    uint32_t productId;
};

constexpr uint32_t kRingVersion = 1;
constexpr uint32_t kRingMagic = 0xAA123455;
constexpr uint32_t kRingReadyMark = 0x553412AA;  // the magic's bytes reversed
constexpr uint32_t kRingTableOffset = 60;
constexpr uint32_t kRingTableEntryBytes = 12;
constexpr uint32_t kRingAreaBytes = 0x4000;
constexpr uint32_t kRingCapacity = 0xA00000;
constexpr uint32_t kRingBytesPerChannelLimit = 384000;  // capacity / this bounds the ring channels

enum RenderState : uint32_t { RenderStop = 0, RenderAcquire = 1, RenderPause = 2, RenderRun = 3 };

// Each half of the shared buffer starts with one: capture at 0, render at
// half the buffer's size.
#pragma pack(push, 4)
struct AvstreamRingHeader {
    uint32_t version;
    uint32_t magic;
    uint32_t readyMark;
    uint32_t deviceCaptureChannels;
    uint32_t ringChannels;
    uint32_t tableOffset;
    uint32_t tableEnd;
    uint32_t workingAreaOffset;
    uint32_t dataOffset;
    uint32_t capacity;
    uint32_t writeIndex;
    uint32_t readIndex;
    uint64_t position;
    uint32_t renderState;
};
#pragma pack(pop)

struct RingTableEntry {
    uint32_t samplesPerSecond;  // rate x ring channels
    uint32_t ringSize;          // bytes of one second
    uint32_t dataOffset;
};

struct ChannelParameters {
    int32_t channelIndex;  // -1: every channel (set only)
    uint32_t validFields;  // bit 0 mute, bit 1 volume
    uint8_t mute;
    uint8_t reserved[3];
    int32_t volume;  // 1/65536 dB
};
constexpr uint32_t kChannelMuteValid = 1;
constexpr uint32_t kChannelVolumeValid = 2;

struct MidiPortSelector {
    uint32_t direction;  // kMidiCapture or kMidiRender
    uint32_t port;       // 0 to 3
};
constexpr uint32_t kMidiCapture = 0;
constexpr uint32_t kMidiRender = 1;

constexpr uint32_t kMidiRenderMaxBytes = 2040;
constexpr uint32_t kMidiRetrieveBytes = 1024;

static_assert(sizeof(AvsmSetFormat) == 28);
static_assert(sizeof(AvsmPinMessage) == 16);
static_assert(sizeof(AvsmSharedBufferReply) == 24 && offsetof(AvsmSharedBufferReply, address) == 16);
static_assert(sizeof(AvsmPidReply) == 16);
static_assert(offsetof(AvstreamRingHeader, position) == 48 && offsetof(AvstreamRingHeader, renderState) == 56 &&
              sizeof(AvstreamRingHeader) == kRingTableOffset);
static_assert(sizeof(RingTableEntry) == kRingTableEntryBytes);
static_assert(sizeof(ChannelParameters) == 16 && offsetof(ChannelParameters, volume) == 12);
static_assert(sizeof(MidiPortSelector) == 8);

}  // namespace internal

}  // namespace usbaudio
