#pragma once

// The message device of a unit whose vendor interface carries framed
// messages on a bulk pipe pair: the bulk IN pipe, the bulk OUT pipe and
// every opener of the device interface meet in the message router. Each
// opener gets a MessagePortNotifier with its own "APP" channel; the unit's
// messages for it come back as IM_CALLBACK_JXLSI callback records.

#include <cstdint>

#include "drivers/usbaudio/BspPortPaths.h"
#include "drivers/usbaudio/MessageDevice.h"
#include "drivers/usbaudio/Notifier.h"

namespace usbaudio {

constexpr uint32_t kCallbackJxLsi = 5;
constexpr uint32_t kImJxLsi = 1154;

class MessagePortNotifier : public CallbackNotifier {
public:
    static constexpr uint32_t kIdleMs = 1000;

    MessagePortNotifier(uint32_t applicationId, uint32_t channelBuffers);
    ~MessagePortNotifier() override;

    void threadBody() override;
    NTSTATUS deliverPending() override;
    void wake() override { wakeUp_.set(); }

    // Opens the opener's channel on the device's paths and starts the thread.
    NTSTATUS openChannel(BspPortPaths& paths);
    bool channelIdle() { return channel_.allBuffersHome(); }
    AppEndpointChannel& channel() { return channel_; }

    MessagePortNotifier* nextRetired = nullptr;

private:
    // One queued message into one pending request; kNotifierNothingPending
    // when a message waits for a request, STATUS_NO_MORE_ENTRIES when none
    // is queued.
    NTSTATUS deliverMessage();

    AppEndpointChannel channel_;
    KernelEvent wakeUp_;
};

class BspPortDevice : public MessageDevice {
public:
    static constexpr uint32_t kWakeMs = 10000;
    static constexpr ULONG kWriteMarker = 0xA5A5A5A5;
    static constexpr uint32_t kReaderSlot = 1;
    static constexpr uint32_t kWriterSlot = 2;

    explicit BspPortDevice(WDFDEVICE device);
    ~BspPortDevice() override;

    NTSTATUS prepareHardware() override;
    NTSTATUS fileOpened(FILE_CONTEXT* fc) override;
    NTSTATUS fileClosed(FILE_CONTEXT* fc) override;
    NTSTATUS workerThreadBody() override { return readerThread(); }

    // IM_JX_LSI: an opener's message to the unit; no reply bytes.
    NTSTATUS onLsiMessage(const MessageArgs& a);
    NTSTATUS configureBulkInReader();
    NTSTATUS startReaderThread();
    NTSTATUS startWriterThread();
    // Entering D0: the ring starts empty, then the continuous reader runs.
    NTSTATUS startBulkIn();
    void stopBulkIn();
    void reapRetiredNotifiers(bool force);

    NTSTATUS readerThread();
    NTSTATUS writerThread();
    WDFREQUEST makeBulkOutRequest(EndpointChannel& channel);
    NTSTATUS sendBulkOut(WDFREQUEST request);
    void completeBulkOut(WDFREQUEST request, NTSTATUS status, ULONG_PTR information);

    BspPortPaths& paths() { return paths_; }
    uint32_t retiredCount();
    LONG pendingWrites() const { return atomicLoad(pendingWrites_); }

protected:
    static void onBulkInReadEntry(WDFUSBPIPE pipe, WDFMEMORY memory, size_t bytes, WDFCONTEXT context);
    static void onBulkOutComplete(WDFREQUEST request, WDFIOTARGET target, PWDF_REQUEST_COMPLETION_PARAMS params,
                                  WDFCONTEXT context);
    static void readerEntry(PVOID context);
    static void writerEntry(PVOID context);
    void stopWorker(uint32_t slot);
    void retire(MessagePortNotifier* n);

    BspPortPaths paths_;
    uint32_t appBufferCount_ = AppEndpointChannel::kBuffers;
    SpinLockHolder retiredLock_;
    MessagePortNotifier* retiredHead_ = nullptr;
    LONG volatile pendingWrites_ = 0;
};

}  // namespace usbaudio
