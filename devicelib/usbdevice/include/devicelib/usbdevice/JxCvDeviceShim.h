#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "corelib/containers/JxBuffer.h"
#include "corelib/threads/JxEvent.h"
#include "corelib/threads/JxSemaphore.h"
#include "devicelib/control/JxUsbControlEndpoint.h"
#include "devicelib/device/JxDevice.h"
#include "devicelib/ports/IDevicePort.h"
#include "devicelib/ports/JxMsgPort.h"
#include "devicelib/updater/UpdateEngines.h"
#include "devicelib/usb/JxUsbBulkMsgChannel.h"
#include "devicelib/usb/UsbEventThread.h"
#include "devicelib/usbdevice/JxUpdateWorker.h"
#include "platform/usb/Usb.h"

namespace devicelib::usbdevice {

enum : int32_t {
    kShimNoMemory = -2,
    kShimNoUpdatePreparation = -3,
    kShimDetached = -4,
    kShimNotPosted = -5,
    kShimStageRefused = -9003,
    kShimNotFound = -9108,
    kShimBadMode = -9204,
    kShimUnitDidNotReturn = -9207,
    kShimUpdateGivenUp = -9208,
    kShimHandshakeWrite = -9301,
    kShimHandshakeReply = -9302,
};

// The value of signal() that gives a suspended update up instead of going on.
constexpr int32_t kSignalGiveUpUpdate = 2;

// The device-node instance of a USB device: its bus and port path, so a
// unit plugged back into the same port keeps it. Never 0 for a found device.
uint32_t usbDeviceInstance(platform::usb::libusb_device* device);

// The page (under the resources folder) that tells the person what to do
// about an update suspended for reason 1..4; null for any other reason.
const char* suspendedUpdatePage(int32_t reason);

// What the shim holds of its open unit.
struct UsbDeviceContext {
    std::unique_ptr<devicelib::usb::JxUsbBulkMsgChannel> channel;
    platform::usb::libusb_context* context = nullptr;
    platform::usb::libusb_device_handle* handle = nullptr;
    platform::usb::libusb_device* device = nullptr;
    uint8_t deviceDescriptor[18]{};
    devicelib::control::DfuFunctionalDescriptor dfu{};
    uint8_t inEndpoint = 0;
    uint16_t inMaxPacket = 0;
    uint8_t outEndpoint = 0;
    uint16_t outMaxPacket = 0;
    bool claimed = false;
    std::unique_ptr<devicelib::usb::UsbEventThread> events;
};

// The device object of units reached over libusb: finds its unit, claims
// the vendor interface, runs the bulk channel and up to three Corvane ports
// (or, while the boot loader runs, one control-endpoint port), and drives
// firmware updates on its update worker.
class JxCvDeviceShim : public JxDevice,
                       public devicelib::ports::IDevicePortObserver,
                       public UpdateEngineListener {
public:
    explicit JxCvDeviceShim(JxDeviceCenterBase* centre);
    ~JxCvDeviceShim() override;

    int32_t initialize(const DeviceDescriptorRef* descriptor, JxDeviceFilter filter) override;
    int32_t openConnection() override;
    int32_t closeConnection() override;
    // A suspended update that cannot go on without its unit is given up.
    void prepareDisconnect() override;
    int32_t activate() override;
    int32_t deactivate() override;
    // Aborts the port being opened; later opens fail with kPortAborted.
    void abortActivation() override;
    int32_t changeState(int32_t state, int32_t hint) override;
    IDevicePort* getPort(int32_t mode) override;
    int32_t rebind(const DeviceDescriptorRef* descriptor, bool force) override;
    // Starts an update with a copy of the image on the update worker.
    virtual int32_t deviceRequest(const JxBuffer& image, uint32_t component);
    using JxDevice::deviceRequest;
    int32_t deviceCommand() override;
    // Releases a suspended update; kSignalGiveUpUpdate ends it as failed.
    int32_t signal(int32_t value) override;
    int32_t connectionKind() override;
    void resetPortSettings() override;

    // IDevicePortObserver
    void portNotification(IDevicePort* port, const char* name, const JxVariant& args) override;
    // UpdateEngineListener
    void state(int32_t state, int32_t reason) override;
    using JxDevice::state;
    void progress(float) override {}

    virtual int32_t finishConnection();
    virtual int32_t endUpdate();
    virtual void bspEngineEvent(int32_t state, float progress, int32_t error);
    virtual int32_t updateHandshake();
    // False when the wait was ended because the device is going away.
    virtual bool waitForStep();
    // Reports the suspended update with the page for `reason`, then waits
    // for the step; false as for waitForStep.
    bool suspendUntilStep(int32_t reason);
    virtual int32_t openUpdaterPort(int32_t kind);
    virtual int32_t connect(int32_t modeA, int32_t modeB, int32_t modeC);
    virtual int32_t closeMain();
    virtual int32_t closeUpdater();
    uint16_t inMaxPacket() const;
    virtual int32_t openPorts();
    virtual int32_t closePorts();
    virtual int32_t prepareDfuUpdate();
    virtual int32_t prepareBspUpdate();
    virtual int32_t startDfuEngine();
    virtual int32_t startBspEngine(int32_t mask);
    virtual void adjustIdMask(int32_t& mask);

    // Leaves the observer lists of its ports, waiting for notifications
    // already running in it: another thread (a service closing) may still be
    // telling the device about its port while the device is being destroyed.
    void stopObservingPorts();

    int32_t mode() const { return mode_; }
    float updateProgress() const { return progress_.load(); }
    const UsbDeviceContext* usbContext() const { return context_.get(); }
    bool updateFailed() const { return updateFailed_.load(); }
    // Whether an update waits for the person (or the unit) to go on.
    bool updateSuspended() const { return suspended_.load(); }
    // How long the update waits for the unit to come back, each time.
    static constexpr int32_t kUnitReturnMs = 20000;

protected:
    void setMode(int32_t mode) { mode_ = mode; }
    int32_t waitForUnit(int32_t reason);
    void waitMs(uint32_t ms);
    // Waits for the step without clearing one already given.
    bool awaitStep();
    // Why a suspended update did not go on.
    int32_t stepRefusal() const;
    // The update is over for good: the unit is the centre's again.
    void endUpdateState();
    void giveUpSuspendedUpdate();
    // Whether the running BSP engine got past the file's checks to the unit.
    bool engineReachedUnit() const;
    // What the worker's wait ends with once the update failed.
    int32_t failureCode() const;
    // Posts the update's failure unless it was told already.
    void tellFailure(int32_t code);

    std::unique_ptr<devicelib::ports::JxCorvaneMsgPort> portA_, portB_, portC_;
    std::unique_ptr<devicelib::control::JxUsbControlEndpointMsgPort> portD_;
    // The descriptor portD_ reads its unit's ids from.
    DeviceDescriptorRef updaterRef_{};
    int32_t mode_ = 0;
    JxSemaphore crashToken_;
    std::unique_ptr<UsbDeviceContext> context_;
    JxUpdateWorker<JxCvDeviceShim> worker_{this};
    JxBuffer image_;
    std::unique_ptr<JxBspUpdateEngine> bspEngine_;
    std::unique_ptr<JxDfuUpdateEngine> dfuEngine_;
    JxEvent stepEvent_;
    JxEvent finishedEvent_;
    std::atomic<float> progress_{0};
    uint32_t progressReports_ = 0;
    uint8_t dfuAttributes_ = 0;
    uint16_t dfuDetachTimeout_ = 0;
    uint16_t dfuTransferSize_ = 0;
    std::atomic<bool> rebindPending_{false};
    std::atomic<bool> updateFailed_{false};
    // The failure's code when an engine ended the update (0: none given).
    std::atomic<int32_t> failureCode_{0};
    // "DeviceUpdateFailed" went out for this update.
    std::atomic<bool> failureTold_{false};
    // Set by the destructor: waits of a suspended update end at once.
    std::atomic<bool> quitting_{false};
    std::atomic<bool> suspended_{false};
    std::atomic<int32_t> suspendReason_{0};
    // The unit left and has not connected again.
    std::atomic<bool> departed_{false};
    std::atomic<bool> giveUp_{false};
    // From deviceRequest until the update's state ended, once.
    std::atomic<bool> updateOpen_{false};
    // An ended update closed the unit's connection; the next activation opens it.
    std::atomic<bool> reopenAfterUpdate_{false};

private:
    // The port an activation is opening, and whether activations were
    // aborted; the port lives while set (its opener holds connectionLock_).
    std::mutex openingLock_;
    devicelib::ports::JxCorvaneMsgPort* opening_ = nullptr;
    bool activationAborted_ = false;
};

}  // namespace devicelib::usbdevice
