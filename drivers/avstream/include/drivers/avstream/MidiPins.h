#pragma once

// The MIDI capture and render filters and their streaming pins: bytes from
// the unit reach the client as music-format events, one per frame; every
// event a client's frame carries goes to the unit as one render record.

#include <atomic>
#include <cstdint>

#include "platform/ks/Ks.h"

namespace avstream {

using namespace platform::ks;

class JxAvstreamAudioDevice;

// The USB audio driver delivers whole messages up to this size, so a
// retrieve buffer must take one and the FIFO must hold one.
constexpr uint32_t kMidiRetrieveBufferBytes = 16384;
constexpr uint32_t kMidiFifoBytes = 2 * kMidiRetrieveBufferBytes;
constexpr uint32_t kMidiPeekBytes = 1024;
constexpr uint32_t kMidiRetrieveBuffers = 8;
constexpr LONG kMidiMaxRetrieves = 4;
constexpr uint32_t kMidiSendBuffers = 16;
constexpr uint32_t kMidiSendBufferBytes = 2048;
constexpr uint32_t kMidiPorts = 4;

// A byte ring; each side keeps its own copy of the other side's count.
class MidiByteFifo {
public:
    void attach(uint8_t* storage, uint32_t size) {
        storage_ = storage;
        size_ = size;
        clear();
    }
    uint32_t available() const { return writtenSeenByReader_ - read_; }
    uint32_t freeBytes() const { return readSeenByWriter_ + size_ - written_; }
    uint32_t read(uint8_t* out, uint32_t n) { return take(out, n, true); }
    uint32_t peek(uint8_t* out, uint32_t n) { return take(out, n, false); }
    uint32_t write(const uint8_t* in, uint32_t n);
    void clear();

private:
    uint32_t take(uint8_t* out, uint32_t n, bool consume);
    uint8_t* storage_ = nullptr;
    uint32_t size_ = 0;
    uint32_t readPos_ = 0;
    uint32_t writePos_ = 0;
    uint32_t read_ = 0;
    uint32_t readSeenByWriter_ = 0;
    uint32_t written_ = 0;
    uint32_t writtenSeenByReader_ = 0;
};

// Driver-wide port slots of one direction, claimed atomically.
class MidiPortSlots {
public:
    int claim();  // the port, or -1 when all are taken
    void release(uint32_t port);
    LONG open() const { return open_.load(); }
    bool inUse(uint32_t port) const { return port < kMidiPorts && used_[port].load(); }

private:
    std::atomic<bool> used_[kMidiPorts]{};
    std::atomic<LONG> open_{0};
};
extern MidiPortSlots midiCaptureSlots;
extern MidiPortSlots midiRenderSlots;

struct JxAvstreamMidiFilter {
    PKSFILTER filter = nullptr;
    JxAvstreamAudioDevice* device = nullptr;
};

struct JxAvstreamMidiCapturePin;
// One retrieve's completion context: the buffer it fills and, once
// answered, how many bytes wait there for the FIFO.
struct MidiRetrieveSlot {
    JxAvstreamMidiCapturePin* pin = nullptr;
    uint8_t* buffer = nullptr;
    bool answered = false;
    uint32_t length = 0;
};

struct JxAvstreamMidiCapturePin {
    PKSPIN pin = nullptr;
    KSSTATE state = KSSTATE_STOP;
    KEVENT requestEvent{};
    KEVENT retrieveEvent{};
    JxAvstreamAudioDevice* device = nullptr;
    JxAvstreamMidiFilter* filter = nullptr;
    ULONG pinId = 0;
    uint32_t port = 0;
    bool portClaimed = false;
    IO_STATUS_BLOCK retrieveStatus{};
    LONG outstandingRetrieves = 0;
    LONG activations = 0;
    uint8_t* retrieveBuffers[kMidiRetrieveBuffers]{};
    MidiRetrieveSlot retrieveSlots[kMidiRetrieveBuffers]{};
    uint32_t nextRetrieveBuffer = 0;
    // Retrieves are answered oldest first but complete on any worker: their
    // bytes enter the FIFO in the order they were sent.
    uint32_t nextToFifo = 0;
    uint8_t* peekBuffer = nullptr;
    MidiByteFifo fifo;
    uint8_t* fifoStorage = nullptr;
    std::atomic<uint64_t> droppedBlocks{0};  // retrieved blocks the FIFO had no room for
};

struct JxAvstreamMidiRenderPin {
    PKSPIN pin = nullptr;
    KSSTATE state = KSSTATE_STOP;
    KEVENT requestEvent{};
    KEVENT sendEvent{};
    KSPIN_LOCK cloneLock{};
    JxAvstreamAudioDevice* device = nullptr;
    JxAvstreamMidiFilter* filter = nullptr;
    ULONG pinId = 0;
    uint32_t port = 0;
    bool portClaimed = false;
    IO_STATUS_BLOCK sendStatus{};
    LONG activations = 0;
    LONG outstandingSends = 0;
    uint8_t* sendBuffers[kMidiSendBuffers]{};
    uint32_t nextSendBuffer = 0;
    std::atomic<uint64_t> droppedEvents{0};  // events over the record's limit or past the frame
};

// The pin logic as AVStream calls it, for tests and fuzzing.
NTSTATUS midiCaptureProcess(PKSPIN pin);
NTSTATUS midiRenderProcess(PKSPIN pin);
JxAvstreamMidiCapturePin* midiCaptureOf(PKSPIN pin);
JxAvstreamMidiRenderPin* midiRenderOf(PKSPIN pin);

}  // namespace avstream
