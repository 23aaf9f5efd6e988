#pragma once

// The isochronous engine of a device: transfer slots of one IN and one OUT
// URB each, their buffers, submission at the stream's frame, completion
// timing and the queue that hands finished pairs to the device one at a
// time. Owned by UsbDeviceBase, which keeps the stream state and the
// family's audio path (outPacketLength, processQuantum).

#include <cstdint>

#include "drivers/usbaudio/Support.h"
#include "platform/usbtarget/UsbTarget.h"

namespace usbaudio {

class UsbDeviceBase;
class IsochronousEngine;

constexpr int kMaxSlots = 8;
struct TransferSlot {
    struct Half {
        WDFREQUEST request;
        URB_ISOCH_TRANSFER* urb;
        uint32_t urbSize;
        WDFMEMORY urbMemory;
        uint8_t* buffer;
        PMDL mdl;
        uint32_t bufferLength;
        uint32_t packetSize;
    };
    uint32_t index;
    uint32_t sequence;
    IsochronousEngine* engine;
    LONG volatile pending;
    Half in;
    Half out;
    bool volatile hadError;
    bool volatile ended;               // a device-gone completion ends the slot's cycle
    TransferSlot* nextReady;  // the queue of pairs waiting to be processed
};

// How an interval between slot completions counts against the expected one.
enum class Lateness { OnTime, Late, VeryLate };
Lateness classifyInterval(double intervalMs, double expectedMs);

class IsochronousEngine {
public:
    // The device outlives its engine's URBs: release() or the destructor
    // frees them before the device goes.
    explicit IsochronousEngine(UsbDeviceBase& device) : device_(device) {}
    ~IsochronousEngine() { freeTransferBuffers(); }
    IsochronousEngine(const IsochronousEngine&) = delete;
    IsochronousEngine& operator=(const IsochronousEngine&) = delete;

    // Buffers and URB requests for every slot, sized by the device's iso
    // endpoints; what a failure allocated stays until release().
    NTSTATUS setUp();
    // Cancels and awaits every URB out, then frees requests and buffers.
    void release();
    NTSTATUS allocateTransferBuffers();
    void freeTransferBuffers();
    // No URB out and the slots set up.
    bool canStart() const;
    // Under the device's stream lock, after canStart: the first slots out
    // from the next frames; the status of reading the current frame.
    NTSTATUS start();
    void submitSlot(TransferSlot* slot);
    void submitOutTransfer(TransferSlot* slot);
    void submitInTransfer(TransferSlot* slot);
    // A half came back (any worker thread).
    void transferCompleted(WDFIOTARGET target, PWDF_REQUEST_COMPLETION_PARAMS params, TransferSlot* slot);

    uint32_t slotsInUse() const { return slotsInUse_; }
    const TransferSlot& slot(int i) const { return slots_[i]; }
    LONG outstandingUrbs() const;
    uint32_t lateCompletions() const;
    uint32_t veryLateCompletions() const;
    LONGLONG latestCompletion() const { return currentCompletion_; }
    float longestIntervalMs() const { return longestIntervalMs_; }

private:
    // A slot half's isochronous URB cleared and addressed to pipe with its
    // packet count (the quantum's packets, at most the limit) and start
    // frame; the buffer and packets are the caller's.
    uint32_t beginIsoUrb(TransferSlot::Half& h, WDFUSBPIPE pipe, ULONG flags);
    void processReadySlots(TransferSlot* slot);

    UsbDeviceBase& device_;
    LONG volatile outstanding_ = 0;
    TransferSlot slots_[kMaxSlots]{};
    uint32_t slotsInUse_ = 4;
    uint32_t startFrame_ = 0;
    LONGLONG previousCompletion_ = 0;
    LONGLONG currentCompletion_ = 0;
    bool firstCompletion_ = false;
    uint32_t volatile completionCount_ = 0;
    float longestIntervalMs_ = 0.0f;
    uint32_t volatile late_ = 0;
    uint32_t volatile veryLate_ = 0;

    // One quantum at a time, in completion order.
    SpinLockHolder processLock_;
    TransferSlot* readyHead_ = nullptr;
    TransferSlot* readyTail_ = nullptr;
    bool processing_ = false;
};

}  // namespace usbaudio
