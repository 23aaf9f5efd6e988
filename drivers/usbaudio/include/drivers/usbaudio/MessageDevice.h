#pragma once

// The base of every family: the device-control interface of user mode, the
// dispatch of Vuvizuvivi messages behind the supported-message test, their
// handlers, the raw USB control packet and the synchronous control
// transfer, endpoint parsing and the worker-thread teardown.

#include "drivers/usbaudio/UsbDeviceBase.h"

namespace usbaudio {

// The endpoints of one interface setting, as pointers into the descriptors.
struct SettingEndpoints {
    USB_ENDPOINT_DESCRIPTOR* isoIn = nullptr;
    USB_ENDPOINT_DESCRIPTOR* isoOut = nullptr;
    USB_ENDPOINT_DESCRIPTOR* bulkIn = nullptr;
    USB_ENDPOINT_DESCRIPTOR* bulkOut = nullptr;
    USB_ENDPOINT_DESCRIPTOR* interruptIn = nullptr;
    USB_ENDPOINT_DESCRIPTOR* interruptOut = nullptr;
};
// Walks a configuration descriptor set (length bytes retrieved) for the
// endpoints of interface number at alternate setting; an endpoint of a kind
// already found replaces it. The walk ends at the next configuration, past
// the setting, at a descriptor of length 0 and at one running past the
// stated total or the bytes. STATUS_INVALID_DEVICE_REQUEST when the set has
// no such interface number (numbers run from 0, or from 1 when oneBased).
NTSTATUS findSettingEndpoints(uint8_t* config, size_t length, UCHAR interfaceNumber, UCHAR alternateSetting,
                              SettingEndpoints* found, bool oneBased = false);

class MessageDevice : public UsbDeviceBase {
public:
    explicit MessageDevice(WDFDEVICE device);
    ~MessageDevice() override;

    NTSTATUS saveRegistryStatistics() override;
    NTSTATUS loadRegistryParameters() override;
    NTSTATUS prepareHardware() override;
    NTSTATUS messageInCallerContext(DEVICE_CONTEXT* dc, WDFREQUEST request, size_t outputLength,
                                    size_t inputLength) override;
    NTSTATUS imMessage(const MessageArgs& a) override;
    NTSTATUS getDeviceCapabilities(const MessageArgs& a) override;
    NTSTATUS controlTransfer(WDF_USB_CONTROL_SETUP_PACKET* setup, uint8_t* buffer) override;

    virtual NTSTATUS workerThreadBody() { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS controlThread() { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS useConfigurationDescriptor();
    // The family's streaming endpoints and settings from the configuration
    // (a family must provide it): called by prepareHardware after
    // useConfigurationDescriptor.
    virtual NTSTATUS parseStreamingEndpoints() = 0;
    virtual NTSTATUS parseEndpoints(UCHAR interfaceNumber, UCHAR alternateSetting);

    virtual NTSTATUS handleAsioGetFormat(const MessageArgs& a);
    virtual NTSTATUS handleAsioSetFormat(const MessageArgs& a);
    virtual NTSTATUS handleAsioGetBufferBounds(const MessageArgs& a);
    virtual NTSTATUS handleAsioSetPreferredBufferSize(const MessageArgs& a);
    virtual NTSTATUS handleAsioGetLatencies(const MessageArgs& a);
    virtual NTSTATUS handleAsioGetSharedBuffer(const MessageArgs& a);
    virtual NTSTATUS handleAsioSharedBufferReady(const MessageArgs& a);
    virtual NTSTATUS handleAsioStart(const MessageArgs& a);
    virtual NTSTATUS handleAsioStop(const MessageArgs& a);
    virtual NTSTATUS handleBlockAudio(const MessageArgs& a);
    virtual NTSTATUS handleGetDriverDashboard(const MessageArgs& a);
    virtual NTSTATUS handleDebugLoopback(const MessageArgs& a);
    virtual NTSTATUS handleSimulateCallback(const MessageArgs& a);
    virtual NTSTATUS handleGenericDebug(const MessageArgs& a);
    virtual NTSTATUS handleAudioGetPpq(const MessageArgs& a);
    virtual NTSTATUS handleAudioSetPpq(const MessageArgs& a);
    virtual NTSTATUS handleAudioGetFormat(const MessageArgs& a);

    NTSTATUS avsmMessage(const MessageArgs& a) override;
    virtual NTSTATUS handleAvsmSetFormat(const MessageArgs& a);
    virtual NTSTATUS handleAvsmGetSharedBuffer(const MessageArgs& a);
    virtual NTSTATUS handleAvsmSharedBufferReady(const MessageArgs& a);
    virtual NTSTATUS handleAvsmStart(const MessageArgs& a);
    virtual NTSTATUS handleAvsmStop(const MessageArgs& a);
    virtual NTSTATUS handleAvsmGetPid(const MessageArgs& a);
    virtual NTSTATUS parkCaptureThresholdRequest(const MessageArgs& a);
    virtual NTSTATUS parkRenderPositionRequest(const MessageArgs& a);
    virtual NTSTATUS getChannelParameters(const MessageArgs& a, bool render);
    virtual NTSTATUS setChannelParameters(const MessageArgs& a, bool render);
    void releaseOpener(CallbackNotifier* notifier) override;

    NTSTATUS handleUsbControlPacket(const MessageArgs& a);
    // The supported unit's routing of its messages to the handlers above,
    // for families that answer the same set.
    NTSTATUS routeStandardMessage(uint32_t id, const MessageArgs& a);
    // The same for the internal audio codes of the AVStream driver (the
    // MIDI codes are refused here).
    NTSTATUS routeStandardInternal(ULONG code, const MessageArgs& a);
    void recordTimingEntry(TransferSlot* slot, AudioBlock* block);
    void advanceTimingRing();

    bool audioBlocked() const { return audioBlocked_ != 0; }

protected:
    USB_ENDPOINT_DESCRIPTOR* interruptInEndpoint_ = nullptr;
    USB_ENDPOINT_DESCRIPTOR* interruptOutEndpoint_ = nullptr;
    USB_ENDPOINT_DESCRIPTOR* bulkInEndpoint_ = nullptr;
    USB_ENDPOINT_DESCRIPTOR* bulkOutEndpoint_ = nullptr;
    uint32_t familyState_[4]{};
    uint8_t familyFlag_ = 0;
    KernelEvent startRequest_;
    KernelEvent startDone_;
    KernelEvent stopRequest_;
    KernelEvent stopDone_;
    uint8_t audioBlocked_ = 0;

    struct WorkerSlot {
        HANDLE thread;
        KernelEvent stop;
        LONG volatile state;  // 0 never started, 1 running, 2 ended
    };
    WorkerSlot workers_[4]{};
    // Tells the worker to end and waits for it: at most timeoutMs, or however
    // long it takes with 0. The slot is free again afterwards.
    static void endWorker(WorkerSlot& w, uint32_t timeoutMs);
    KernelTimer timer_;
    KernelEvent controlIdle_;
    LONG volatile controlBusy_ = 0;
    // A control transfer waits for the one running, up to the transfer
    // time-out: a synchronization event, so the waiter stays at passive level.
    KEVENT controlGate_{};
};

}  // namespace usbaudio
