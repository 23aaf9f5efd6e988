#pragma once

// The message device of a unit that carries MIDI on a bulk pipe pair in
// USB-MIDI 1.0 event packets: four MIDI ports each way for the AVStream
// driver's MIDI pins, outgoing messages packed into event packets and
// written one request at a time, the bulk IN pipe read continuously and
// split into short and System Exclusive messages for the waiting retrieves.

#include "driverprotocol/DeviceControl.h"
#include "drivers/usbaudio/MessageDevice.h"
#include "drivers/usbaudio/Support.h"

namespace usbaudio {

// Collects System Exclusive bytes in a ring. Between its user's read
// position and the open start (or the write position when none is open)
// lie complete messages, each ending with 0xF7.
class SysExAssembler {
public:
    SysExAssembler() = default;
    ~SysExAssembler();
    SysExAssembler(const SysExAssembler&) = delete;
    SysExAssembler& operator=(const SysExAssembler&) = delete;

    bool init(uint32_t size);
    // False when the ring overflowed (the open message met its own start).
    bool feed(const uint8_t* bytes, uint32_t n);
    // Copies one message from readPos, at most capacity bytes; the bytes consumed.
    uint32_t extract(uint32_t readPos, uint8_t* destination, uint32_t capacity) const;
    // The length of the message at readPos through its 0xF7 (or up to the
    // open start or write position), without copying.
    uint32_t messageLength(uint32_t readPos) const;
    void reset();
    bool isOpen() const { return openStart_ >= 0; }
    uint32_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t write_ = 0;
    int32_t openStart_ = -1;
};

// Bytes of MIDI data an event packet of a code index number carries.
uint32_t midiBytesForCin(uint8_t cin);
// The code index number of an outgoing short message's status byte.
uint8_t cinForStatus(uint8_t status);
// The code index number of a System Exclusive piece by the bytes left.
uint8_t cinForSysExRemaining(uint32_t n);
// One message starting 0xF0 whose first 0xF7 is its last byte.
bool isCompleteSysEx(const uint8_t* bytes, uint32_t n);

struct MidiPortSlot {
    LONG volatile activation;  // 0 inactive, 1 active
    WDFQUEUE queue;
};

class UsbMidiDevice : public MessageDevice {
public:
    static constexpr uint32_t kPorts = 4;
    static constexpr uint32_t kAssemblerBytes = 32768;
    static constexpr uint32_t kBufferBytes = 16384;
    static constexpr uint32_t kRecordHeaderBytes = 8;
    static constexpr uint32_t kPackedBytes = (kBufferBytes + 2) / 3 * 4;

    explicit UsbMidiDevice(WDFDEVICE device);
    ~UsbMidiDevice() override;

    NTSTATUS prepareHardware() override;
    NTSTATUS createQueues() override;
    virtual NTSTATUS activatePort(bool capture, uint32_t port);
    virtual NTSTATUS deactivatePort(bool capture, uint32_t port);
    virtual NTSTATUS onMidiActivate(WDFREQUEST request, size_t outputLength, size_t inputLength,
                                    ULONG_PTR* information);
    virtual NTSTATUS onMidiDeactivate(WDFREQUEST request, size_t outputLength, size_t inputLength,
                                      ULONG_PTR* information);
    virtual NTSTATUS onMidiRenderStreamPointer(WDFREQUEST request, size_t outputLength, size_t inputLength,
                                               ULONG_PTR* information);
    virtual NTSTATUS onMidiRetrieve(WDFREQUEST request, size_t outputLength, size_t inputLength,
                                    ULONG_PTR* information);

    NTSTATUS configureMidiInReader();
    NTSTATUS runMidiInputWork();
    NTSTATUS runMidiOutputWork();
    // What the family resets on entering D0.
    void resetMidiState();
    LONG outstandingMidiWrites() const { return atomicLoad(outstandingMidiWrites_); }
    // Cancels the MIDI writes in flight and waits for their completions; the
    // output pipe refuses writes until started again. Passive level.
    void stopMidiOutput();
    // System Exclusive messages too long for the 16384-byte buffers, dropped whole.
    uint32_t droppedSysEx() const { return atomicLoad(droppedSysEx_); }

    static void onMidiInRead(WDFUSBPIPE pipe, WDFMEMORY memory, size_t bytes, WDFCONTEXT context);
    void midiInRead(const uint8_t* data, size_t bytes);

protected:
    NTSTATUS deliverSysEx();
    NTSTATUS deliverShortMessage();
    NTSTATUS portOutputLoop(uint32_t port);
    NTSTATUS sendSysEx(const uint8_t* bytes, uint32_t n);
    // One render record's message (after its header): the status its request completes with.
    NTSTATUS renderMessage(const uint8_t* message, uint32_t n);
    // Writes event packets to the MIDI output pipe.
    virtual NTSTATUS writePackets(const uint8_t* packets, uint32_t length);
    WDFREQUEST makeMidiWrite(uint32_t length, uint8_t** buffer);
    NTSTATUS sendMidiWrite(WDFREQUEST request);
    static void midiWriteDone(WDFREQUEST request, WDFIOTARGET target, PWDF_REQUEST_COMPLETION_PARAMS params,
                              WDFCONTEXT context);
    NTSTATUS selectPort(WDFREQUEST request, size_t inputLength, internal::MidiPortSelector* selector);
    // A render record or retrieve forwarded to its port's queue (pending).
    NTSTATUS queueForPort(WDFREQUEST request, size_t inputLength, ULONG_PTR* information,
                          MidiPortSlot (&ports)[kPorts], KernelEvent& work, const char* what);
    void failQueued(WDFQUEUE queue);

    WDFUSBPIPE midiIn_ = nullptr;
    WDFUSBPIPE midiOut_ = nullptr;
    WDF_USB_PIPE_INFORMATION midiInInfo_{};
    WDF_USB_PIPE_INFORMATION midiOutInfo_{};
    int32_t currentRenderPort_ = 0;
    MidiPortSlot renderPorts_[kPorts]{};
    MidiPortSlot capturePorts_[kPorts]{};
    KernelEvent midiOutputWork_;
    KernelEvent midiInputWork_;
    ByteRing midiInputRing_;
    SysExAssembler inputAssembler_;
    uint8_t* inputDelivery_ = nullptr;
    int32_t inputReadPos_ = 0;
    SpinLockHolder inputLock_;
    SysExAssembler outputAssembler_;
    uint8_t* outputBuffer_ = nullptr;
    uint8_t* packed_ = nullptr;  // the event packets of one outgoing message
    int32_t outputReadPos_ = 0;
    LONG volatile outstandingMidiWrites_ = 0;
    uint32_t volatile droppedSysEx_ = 0;
};

}  // namespace usbaudio
