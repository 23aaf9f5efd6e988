/*
 * Keeps one USB unit connected and carries its firmware update through the unit's restarts. mode_
 * picks the transport: modes 0 and 2 use three message ports over a libusb bulk channel, mode 1 a
 * single port on the control endpoint. Connecting builds the transport, and activate then opens
 * the ports on it. deviceRequest hands an update to a worker thread, whose deviceCommand runs up
 * to three stages and waits between them for the unit to return or for a person to act. Engine
 * reports, rebind and signal come from other threads and wake that worker through finishedEvent_
 * and stepEvent_, while connectionLock_ guards ports that an unplug could tear down.
 */
#include "devicelib/usbdevice/JxCvDeviceShim.h"

#include <cstring>
#include <initializer_list>

#include "corelib/threads/JxPendingWork.h"
#include "devicelib/bsp/BspRouter.h"
#include "devicelib/device/JxDeviceCenterBase.h"
#include "devicelib/device/JxDevlibPreferences.h"
#include "devicelib/updater/UpdateHandshake.h"
#include "platform/clock/Clock.h"

namespace devicelib::usbdevice {

namespace pu = platform::usb;
using devicelib::ports::JxCorvaneMsgPort;

namespace {

// Indexed by the suspension reason; entry 0 is null because reasons start at 1. deviceCommand
// suspends with 1 and 3 itself and passes 4 and 2 to waitForUnit, so the order here must match
// those numbers.
constexpr const char* kSuspendedPages[] = {
    nullptr,
    "webpages/Trelm/K52/suspended-update-updaterapp-caution.html",
    "webpages/Trelm/K52/suspended-update-dfu-no-reset.html",
    "webpages/Trelm/K52/suspended-update-unit-not-sealed.html",
    "webpages/Trelm/K52/suspended-update-main-no-reset.html",
};

}  // namespace

const char* suspendedUpdatePage(int32_t reason) { return reason >= 1 && reason <= 4 ? kSuspendedPages[reason] : nullptr; }

namespace {

// Without a centre there is no preference store, so the fallback is the answer.
bool preferenceBool(JxDeviceCenterBase* centre, const char* key, bool fallback) {
    if (centre == nullptr) return fallback;
    JxVariant v;
    centre->getPreference(v, key, JxVariant(fallback));
    return v.toBool();
}

int32_t preferenceInt(JxDeviceCenterBase* centre, const char* key, int32_t fallback) {
    if (centre == nullptr) return fallback;
    JxVariant v;
    centre->getPreference(v, key, JxVariant(fallback));
    return v.toInt32();
}

// Interface 0, alternate 0: not audio, exactly one bulk IN and one bulk OUT.
bool vendorBulkPair(pu::libusb_device* device, UsbDeviceContext& out) {
    // The values are copied into out before the descriptor is freed, and only when both directions
    // were found. With endpoints 0x81 and 0x02, bit 7 marks the first as IN and the second as OUT;
    // two IN endpoints leave outIndex at -1 and the device is turned down with out untouched.
    pu::libusb_config_descriptor* config = nullptr;
    if (pu::libusb_get_config_descriptor(device, 0, &config) != pu::LIBUSB_SUCCESS || config == nullptr) {
        return false;
    }
    bool ok = false;
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        const pu::libusb_interface_descriptor& d = config->interface[0].altsetting[0];
        if (d.bInterfaceClass != pu::LIBUSB_CLASS_AUDIO && d.bNumEndpoints == 2) {
            int in = -1, outIndex = -1;
            for (int i = 0; i < 2; ++i) {
                const pu::libusb_endpoint_descriptor& e = d.endpoint[i];
                // The low two bits of bmAttributes hold the transfer type.
                if ((e.bmAttributes & 3) != pu::LIBUSB_TRANSFER_TYPE_BULK) continue;
                if (e.bEndpointAddress & 0x80) in = i; else outIndex = i;
            }
            if (in >= 0 && outIndex >= 0) {
                out.inEndpoint = d.endpoint[in].bEndpointAddress;
                out.inMaxPacket = d.endpoint[in].wMaxPacketSize;
                out.outEndpoint = d.endpoint[outIndex].bEndpointAddress;
                out.outMaxPacket = d.endpoint[outIndex].wMaxPacketSize;
                ok = true;
            }
        }
    }
    pu::libusb_free_config_descriptor(config);
    return ok;
}

// Tells whether interface 0 can be claimed now, by claiming it and letting go at once. Another
// program may take the unit in between, so connect checks its own open and claim again.
bool probe(pu::libusb_device* device) {
    pu::libusb_device_handle* h = nullptr;
    if (pu::libusb_open(device, &h) != pu::LIBUSB_SUCCESS) return false;
    const bool claimed = pu::libusb_claim_interface(h, 0) == pu::LIBUSB_SUCCESS;
    if (claimed) pu::libusb_release_interface(h, 0);
    pu::libusb_close(h);
    return claimed;
}

}  // namespace

// Packs the unit's place into one word, the bus in the top byte and then four bits for each of up
// to six hub levels. Bus 3, ports 1 then 4, gives 0x03140000. An error from libusb makes n
// negative, so only the bus remains.
uint32_t usbDeviceInstance(pu::libusb_device* device) {
    uint8_t ports[7]{};
    const int n = pu::libusb_get_port_numbers(device, ports, 7);
    uint32_t v = uint32_t(pu::libusb_get_bus_number(device)) << 24;
    // Four bits a hub level (ports beyond 15 fold into the next level).
    for (int i = 0; i < n && i < 6; ++i) v |= uint32_t(ports[i] & 0xF) << (20 - 4 * i);
    // Zero is kept free because connect reads a devInst of 0 as no place given and then skips the
    // comparison.
    return v == 0 ? 1 : v;
}

JxCvDeviceShim::JxCvDeviceShim(JxDeviceCenterBase* centre) : JxDevice(centre) {
    crashToken_.create(0);
}

// The order matters: observers go first, then the waiting worker is woken and ended, then the
// connection is closed, and the engines are joined last. The joins stay outside connectionLock_
// because an engine's final report calls endUpdate, which takes that lock.
JxCvDeviceShim::~JxCvDeviceShim() {
    stopObservingPorts();
    // A suspended update waits for the user or the unit; neither comes now.
    quitting_ = true;
    stepEvent_.set();
    finishedEvent_.set();
    worker_.stop();
    {
        JxLockGuard guard(connectionLock_);
        closePorts();
        finishConnection();
    }
    if (bspEngine_) bspEngine_->joinThread();
    if (dfuEngine_) dfuEngine_->join();
    bspEngine_.reset();
    dfuEngine_.reset();
    context_.reset();
}

// Also called from a derived class's destructor, so that no port calls portNotification on an
// object whose derived part is already gone.
void JxCvDeviceShim::stopObservingPorts() {
    JxLockGuard guard(connectionLock_);
    for (devicelib::ports::IDevicePort* port :
         {static_cast<devicelib::ports::IDevicePort*>(portA_.get()), static_cast<devicelib::ports::IDevicePort*>(portB_.get()),
          static_cast<devicelib::ports::IDevicePort*>(portC_.get()), static_cast<devicelib::ports::IDevicePort*>(portD_.get())}) {
        if (port != nullptr) port->removeObserver(this);
    }
}

// Takes an address pair and the descriptor, then tries twice to identify and connect, pausing 500
// ms after each failure. A unit the filter turns down ends this at once, before a connection is
// opened. The ports are created here but opened only by activate.
int32_t JxCvDeviceShim::initialize(const DeviceDescriptorRef* descriptor, JxDeviceFilter filter) {
    context_ = std::make_unique<UsbDeviceContext>();
    const int32_t row = takeAddressPair();
    if (row < 0) return row;
    if (centre_ != nullptr && centre_->preferences() != nullptr) {
        // Reading with a fallback and writing the value back puts the key into the store even when
        // it was not set before.
        const bool updaterApp = preferenceBool(centre_, "UpdateUpdaterApp", false);
        centre_->preferences()->setValue("UpdateUpdaterApp", JxVariant(updaterApp));
        centre_->preferences()->save();
    }
    filter_ = filter;
    if (setDescriptor(descriptor) != 0) return kDevLibBadDescriptor;
    // Allows one crash report: portNotification takes this token when a port fails, and
    // prepareDisconnect takes it when the unit leaves.
    crashToken_.signal();
    updateFailed_ = false;
    rebindPending_ = false;
    provider_ = "Jexar";
    name_ = "Unknown";
    model_ = "Unknown";
    firmwareVersionText_ = "Unknown";

    int32_t result = kShimNotFound;
    for (int attempt = 0; attempt < 2; ++attempt) {
        result = identify();
        if (result != 0) {
            closeConnection();
            waitMs(500);
            continue;
        }
        resetPortSettings();
        if (filter_ != nullptr) {
            JxVariant properties;
            getProperties(properties);
            if (!filter_(properties)) return kDevLibFilteredOut;
        }
        result = openConnection();
        if (result == 0) break;
        closeConnection();
        waitMs(500);
    }
    return result;
}

// Skips the pause once the destructor has begun; a sleep already under way still runs its full
// time.
void JxCvDeviceShim::waitMs(uint32_t ms) {
    if (!quitting_) platform::clock::sleepMs(ms);
}

int32_t JxCvDeviceShim::openConnection() {
    active_ = false;
    if (mode_ == 1) return openUpdaterPort(9);
    // The three modes go to ports A, B and C in turn and match what getPort looks up: 2 for A, 3
    // for B, 5 for C.
    return connect(2, 3, 5);
}

int32_t JxCvDeviceShim::closeConnection() {
    JxLockGuard guard(connectionLock_);
    closePorts();
    return finishConnection();
}

void JxCvDeviceShim::prepareDisconnect() {
    // Takes the crash token without waiting, so port failures caused by the unplug are not
    // reported as a crash.
    crashToken_.wait(0);
    departed_ = true;
    // The pages of a unit that did not restart ask the person to switch it
    // off and on: that departure is the way on. Any other suspended update
    // cannot go on without its unit; it ends before the centre tells of the
    // departure, so the departure and a later return are handled as any unit's.
    if (suspended_ && suspendReason_ != 2 && suspendReason_ != 4) giveUpSuspendedUpdate();
}

int32_t JxCvDeviceShim::activate() {
    JxLockGuard guard(connectionLock_);
    if (active_) return 0;
    // An update ends with the connection closed, so the first activation after it must build the
    // transport again before there are ports to open.
    if (reopenAfterUpdate_ && !isUpdateInProgress()) {
        const int32_t opened = openConnection();
        if (opened != 0) return opened;
    }
    const int32_t r = openPorts();
    if (r == 0) active_ = true;
    // Cut short by the unit's leaving, as by an abort: no failure of the unit's.
    if (r != 0 && context_ && context_->channel && context_->channel->linkLost()) {
        return devicelib::ports::kPortAborted;
    }
    return r;
}

// Closes the ports but keeps the transport, so a later activate can open them again.
int32_t JxCvDeviceShim::deactivate() {
    JxLockGuard guard(connectionLock_);
    return active_ ? closePorts() : 0;
}

int32_t JxCvDeviceShim::changeState(int32_t state, int32_t) {
    setDeviceState(state);
    return 0;
}

// In mode 1 the control endpoint's port answers for modes 1, 4 and 9. Otherwise port B serves 1, 3
// and 4, which lets the engines ask for mode 1 whichever transport is in use. The result is null
// when that port does not exist.
IDevicePort* JxCvDeviceShim::getPort(int32_t mode) {
    if (mode_ == 1) return (mode == 1 || mode == 4 || mode == 9) ? portD_.get() : nullptr;
    switch (mode) {
    case 2: return portA_.get();
    case 5: return portC_.get();
    case 1: case 3: case 4: return portB_.get();
    default: return nullptr;
    }
}

// Finds the unit again after a restart, with up to five attempts a second apart. Without force it
// acts only when deviceCommand has set rebindPending_; otherwise it returns 0 and leaves the
// connection alone.
int32_t JxCvDeviceShim::rebind(const DeviceDescriptorRef*, bool force) {
    if (!force && !rebindPending_) return 0;
    rebindPending_ = false;
    int32_t result = kShimNotFound;
    for (int attempt = 0; attempt < 5 && !quitting_; ++attempt) {
        result = identify();
        if (result != 0) {
            closeConnection();
            waitMs(1000);
            continue;
        }
        resetPortSettings();
        result = openConnection();
        if (result == 0) break;
        closeConnection();
        waitMs(1000);
    }
    // Wakes the worker in waitForUnit whatever the attempts gave; deviceCommand then reads mode_
    // again to choose the next stage.
    if (isUpdateInProgress()) finishedEvent_.set();
    return result;
}

// Copies the image and clears the previous run's failure state before posting, because the worker
// may start at once. The return value says only whether the job was queued; the outcome comes by
// notification. An empty image gets through here and is refused when an engine is to start.
int32_t JxCvDeviceShim::deviceRequest(const JxBuffer& image, uint32_t component) {
    image_.reset();
    if (image.length() > 0 && !image_.append(image.data(), image.length())) return kShimNoMemory;
    beginComponentUpdate(component);
    updateOpen_ = true;
    updateFailed_ = false;
    failureCode_ = 0;
    failureTold_ = false;
    giveUp_ = false;
    return worker_.post() ? 0 : kShimNotPosted;
}

// The finished event also ends the wait for an update that failed: no unit
// restarts for it.
int32_t JxCvDeviceShim::waitForUnit(int32_t reason) {
    if (finishedEvent_.wait(kUnitReturnMs) && !quitting_) return updateFailed_ ? failureCode() : 0;
    if (quitting_) return kShimUnitDidNotReturn;
    if (!updateFailed_) {
        if (!suspendUntilStep(reason)) return stepRefusal();
        if (finishedEvent_.wait(kUnitReturnMs) && !quitting_) return updateFailed_ ? failureCode() : 0;
    }
    return updateFailed_ ? failureCode() : kShimUnitDidNotReturn;
}

// Turns a missing or non-negative code into kShimStageRefused, so a failed update cannot come back
// as 0.
int32_t JxCvDeviceShim::failureCode() const {
    const int32_t code = failureCode_.load();
    return code < 0 ? code : int32_t(kShimStageRefused);
}

void JxCvDeviceShim::tellFailure(int32_t code) {
    // The engine and the worker can both report the same failure; the exchange lets only the first
    // one through until deviceRequest clears the flag.
    if (failureTold_.exchange(true)) return;
    // The failure's code, never 0: a listener must not read a failed update as a success.
    post(kNotifyDeviceUpdateFailed, JxVariant(code < 0 ? code : int32_t(kShimStageRefused)));
}

bool JxCvDeviceShim::engineReachedUnit() const { return bspEngine_ && bspEngine_->reachedUnit(); }

namespace {
// An installation is work under way on its thread, the unit's time to come
// back included; a suspension waits for the user and is not.
thread_local bool tInstalling = false;
// Marks the thread and counts pending work for the whole of deviceCommand, early returns included.
// awaitStep looks at the thread's mark, so a wait on another thread leaves the count alone.
struct Installing {
    Installing() {
        tInstalling = true;
        jxpendingwork::begin();
    }
    ~Installing() {
        jxpendingwork::end();
        tInstalling = false;
    }
};
}  // namespace

// Runs on the update worker. Mode 0 is updated first, then mode 1 through the DFU engine, then
// mode 2 with the BSP engine. mode_ is read afresh before each stage because the unit may have
// come back in another mode. A nonzero r skips the remaining stages and is reported once at the
// end through state 5.
int32_t JxCvDeviceShim::deviceCommand() {
    const Installing installing;
    const bool updaterApp = preferenceBool(centre_, "UpdateUpdaterApp", false);
    int32_t mask = preferenceInt(centre_, "IdMask", -1);
    adjustIdMask(mask);
    int32_t r = 0;
    if (mode_ == 0) {
        r = connectionKind();
        if (r != 0) {
            state(5, r);
            return r;
        }
        // Cleared after preparation and before the engine starts, so an older signal cannot end
        // the wait while one raised by this engine is kept.
        finishedEvent_.reset();
        r = startBspEngine(mask);
        // A start that succeeds returns 1, and the wait's result replaces it; only a negative
        // start is kept as the error.
        r = r < 0 ? r : waitForUnit(4);
    }
    if (r == 0 && !quitting_) {
        if (mode_ == 1) {
            r = connectionKind();
            if (r != 0) {
                state(5, r);
                return r;
            }
            finishedEvent_.reset();
            // Set before the engine starts, so a unit that restarts quickly still finds rebind
            // willing to act.
            rebindPending_ = true;
            r = startDfuEngine();
            r = r < 0 ? r : waitForUnit(2);
        } else if ((mode_ == 0 || mode_ == 2) && updaterApp) {
            if (!suspendUntilStep(1)) r = stepRefusal();
            // Clears the low four bits of the mask (0xFFFFFFF0) and sets all others, replacing the
            // preference for the last stage.
            mask = -16;
        } else {
            r = kShimStageRefused;
        }
    }
    if (r == 0 && !quitting_) {
        if (mode_ == 2) {
            r = connectionKind();
            // The last stage does not wait. Once the engine runs, bspEngineEvent reports its
            // outcome, since mode 2 is where it posts the final notifications.
            if (r == 0) r = startBspEngine(mask) < 0 ? -1 : 0;
        } else {
            // The unit is not in the mode the last stage needs, so even an answered page ends the
            // update as refused.
            r = suspendUntilStep(3) ? kShimStageRefused : stepRefusal();
        }
    }
    if (r != 0) state(5, r);
    return r;
}

int32_t JxCvDeviceShim::signal(int32_t value) {
    if (value == kSignalGiveUpUpdate) {
        // Only an update that waits can be given up; a running one ends by itself.
        if (suspended_) {
            giveUpSuspendedUpdate();
            // Its departure was not told while the update held it.
            if (departed_) post(kNotifyDeviceDisconnect, JxVariant());
        }
        return 0;
    }
    // Any other value answers a suspended step. With nothing suspended it has no effect, because
    // the event is reset when the next step is armed.
    stepEvent_.set();
    return 0;
}

// giveUp_ must be set before the event, or awaitStep would wake and take the step as answered.
void JxCvDeviceShim::giveUpSuspendedUpdate() {
    giveUp_ = true;
    endUpdateState();
    stepEvent_.set();
}

// May be reached more than once for one update, as when state 5 follows endUpdate in mode 2. The
// exchange makes a repeat return early unless a component update is still in progress.
void JxCvDeviceShim::endUpdateState() {
    if (!updateOpen_.exchange(false) && !isUpdateInProgress()) return;
    reopenAfterUpdate_ = true;
    endComponentUpdate();
}

// Prepares the connection for the engine that suits the current mode and returns 0 when that
// engine may start.
int32_t JxCvDeviceShim::connectionKind() {
    if (mode_ == 0 || mode_ == 2) return prepareBspUpdate();
    if (mode_ == 1) return prepareDfuUpdate();
    return kShimNoUpdatePreparation;
}

void JxCvDeviceShim::resetPortSettings() {
    connectionTimeoutMs_ = 4000;
    heartbeatIntervalMs_ = 1000;
}

// A failed handshake or connection on any observed port counts as a crash, but only while the
// token is there, so several ports failing together give one report. Only port A's handshake moves
// the device to state 2.
void JxCvDeviceShim::portNotification(IDevicePort* port, const char* name, const JxVariant&) {
    if (std::strcmp(name, "HandshakeFailed") == 0 || std::strcmp(name, "ConnectionFailed") == 0) {
        if (crashToken_.wait(0)) {
            changeState(4, 0);
            if (centre_ != nullptr) centre_->handleDeviceCrashed();
        }
    } else if (std::strcmp(name, "HandshakeSucceeded") == 0 && port != nullptr && port == portA_.get()) {
        changeState(2, 0);
    }
}

// Acts on the update's outcome: 3 cancelled, 4 suspended, 5 failed, 6 ended without a
// notification. The connection and the update state are closed before listeners hear of 3 or 5, so
// a listener that reacts at once finds the update over.
void JxCvDeviceShim::state(int32_t state, int32_t reason) {
    switch (state) {
    case 3:
        endUpdate();
        endUpdateState();
        post(kNotifyDeviceUpdateCancelled, JxVariant());
        break;
    case 4: {
        JxVariant args;
        if (reason >= 1 && reason <= 4) {
            args.makeDictionary();
            args["url"] = suspendedUpdatePage(reason);
        }
        post(kNotifyDeviceUpdateSuspended, args);
        break;
    }
    case 5:
        endUpdate();
        endUpdateState();
        // From the engine or the worker, whichever comes first: the worker
        // stops waiting for a unit and the failure is told once.
        if (reason < 0 && failureCode_ == 0) failureCode_ = reason;
        // Set before the event, because waitForUnit reads it as soon as it wakes.
        updateFailed_ = true;
        finishedEvent_.set();
        tellFailure(reason);
        break;
    case 6:
        endUpdate();
        break;
    default:
        break;
    }
}

// Tears down the transport that mode_ names at the time of the call. During an update the device
// state is left as it is, so closing between stages does not show as a disconnection.
int32_t JxCvDeviceShim::finishConnection() {
    int32_t r = 0;
    if (mode_ == 0 || mode_ == 2) {
        r = closeMain();
    } else if (mode_ == 1) {
        r = closeUpdater();
    } else {
        r = kShimBadMode;
    }
    if (!isUpdateInProgress()) changeState(0, 0);
    return r;
}

int32_t JxCvDeviceShim::endUpdate() {
    closeConnection();
    // Mode 2 is the last stage, so the image can go. In modes 0 and 1 it is kept, because the next
    // stage sends from the same image.
    if (mode_ == 2) {
        image_.reset();
        endUpdateState();
    } else if (mode_ < 0 || mode_ > 2) {
        return kShimBadMode;
    }
    return 0;
}

// Takes the BSP engine's reports. Outside mode 2 the engine's end is only the end of a stage, so
// final notifications are left to the worker. A failure after the unit was reached does not wake
// the worker there: it goes on waiting for the unit, and then asks the person.
void JxCvDeviceShim::bspEngineEvent(int32_t state, float value, int32_t error) {
    // Refused before anything reached the unit (a file that is no image for
    // it): no restart comes, so the update fails now, told by the waiting
    // worker outside mode 2.
    if (state == 0 || (state == 4 && (error == kEngineWrongImage || !engineReachedUnit()))) {
        if (error < 0) failureCode_ = error;
        updateFailed_ = true;
        finishedEvent_.set();
    }
    // Runs on the engine's own thread: the engine's thread is joined by the
    // worker or the destructor, never from here.
    switch (state) {
    case 0:
        endUpdate();
        if (mode_ == 2) post(kNotifyDeviceUpdateCancelled, JxVariant(error));
        break;
    case 1:
        post(kNotifyDeviceUpdateStarting, JxVariant(error));
        break;
    case 2:
        progress_ = value;
        if (mode_ == 2) {
            // Posts the first report and then each fifth one. The callback divided the engine's
            // value by 100, so 40 is stored as 0.4 and posted as 40 again.
            const bool report = progressReports_ % 5 == 0;
            ++progressReports_;
            if (report) post(kNotifyDeviceUpdateStatus, JxVariant(float(value * 100.0f)));
        }
        break;
    case 3:
        endUpdate();
        if (mode_ == 2) post(kNotifyDeviceUpdateCancelled, JxVariant(error));
        break;
    case 4:
        endUpdate();
        if (mode_ == 2) tellFailure(error);
        break;
    case 5:
        endUpdate();
        if (mode_ == 2) post(kNotifyDeviceUpdateFinished, JxVariant());
        break;
    default:
        break;
    }
}

int32_t JxCvDeviceShim::updateHandshake() {
    const int32_t r = JxUUE::updateHandshake(portB_.get());
    return r;
}

// Waits for a step as suspendUntilStep does, but sends no page and leaves the reason unchanged.
bool JxCvDeviceShim::waitForStep() {
    if (quitting_) return false;
    stepEvent_.reset();
    suspended_ = true;
    return awaitStep();
}

// The step is armed before the page goes out: a user (or caller) who answers
// the page at once must not have the answer cleared by the wait.
bool JxCvDeviceShim::suspendUntilStep(int32_t reason) {
    if (quitting_) return false;
    stepEvent_.reset();
    // Before the page goes out: the answer to it may come at once.
    suspendReason_ = reason;
    suspended_ = true;
    state(4, reason);
    return awaitStep();
}

bool JxCvDeviceShim::awaitStep() {
    // The destructor sets quitting_ before the event. If the caller's reset wiped out that event,
    // this check still sees the flag and the endless wait below is not entered.
    if (quitting_) {
        suspended_ = false;
        return false;
    }
    // Takes the update off the pending work while a person is awaited and puts it back afterwards,
    // which keeps the begin and end calls of Installing balanced.
    if (tInstalling) jxpendingwork::end();
    stepEvent_.wait(-1);
    suspended_ = false;
    if (tInstalling) jxpendingwork::begin();
    return !quitting_ && !giveUp_;
}

// Tells an update that was given up from one whose unit did not return or whose device is being
// destroyed.
int32_t JxCvDeviceShim::stepRefusal() const { return giveUp_ ? kShimUpdateGivenUp : kShimUnitDidNotReturn; }

// Builds port D on the control endpoint without opening it. A port whose endpoint cannot be
// created is dropped again, so portD_ is set only when this succeeded.
int32_t JxCvDeviceShim::openUpdaterPort(int32_t kind) {
    // The port keeps the reference: it lives in the device, not on this stack.
    portD_.reset();
    updaterRef_ = descriptor();
    portD_ = std::make_unique<devicelib::control::JxUsbControlEndpointMsgPort>(
        kind, int32_t(connectionTimeoutMs_), int32_t(heartbeatIntervalMs_), &updaterRef_);
    const int32_t r = portD_->createEndpointItf();
    if (r != 0) {
        portD_.reset();
        finishConnection();
        return r;
    }
    portD_->addObserver(this);
    reopenAfterUpdate_ = false;
    changeState(1, 0);
    return 0;
}

// Finds the descriptor's unit through libusb, claims interface 0, starts the event thread and bulk
// channel, adds the route and creates a port for each nonzero mode. The ports are not opened.
// After libusb is initialised, each failure goes through finishConnection, which takes down
// whatever was built so far.
int32_t JxCvDeviceShim::connect(int32_t modeA, int32_t modeB, int32_t modeC) {
    if (!context_) context_ = std::make_unique<UsbDeviceContext>();
    UsbDeviceContext& c = *context_;
    const DeviceDescriptorRef d = descriptor();
    if (d.kind != kDescriptorUsb || d.data == nullptr) return kShimNotFound;
    const auto* record = static_cast<const UsbDeviceRecord*>(d.data);

    int status = pu::libusb_init(&c.context);
    if (status != pu::LIBUSB_SUCCESS) return status;

    pu::libusb_device** list = nullptr;
    const ssize_t n = pu::libusb_get_device_list(c.context, &list);
    pu::libusb_device* chosen = nullptr;
    for (ssize_t i = 0; i < n && chosen == nullptr; ++i) {
        pu::libusb_device_descriptor dd{};
        if (pu::libusb_get_device_descriptor(list[i], &dd) != pu::LIBUSB_SUCCESS) continue;
        if (dd.idVendor != record->vid || dd.idProduct != record->pid) continue;
        // The unit the descriptor names, not the first of its kind: another
        // program's unit is never probed.
        if (record->devInst != 0 && usbDeviceInstance(list[i]) != record->devInst) continue;
        // Fills the endpoint fields of c as it checks. The loop stops at the first device that
        // also passes the probe, so the values left are those of the chosen one.
        if (!vendorBulkPair(list[i], c)) continue;
        if (!probe(list[i])) continue;
        // Needs its own reference, because freeing the list below drops the list's references.
        chosen = pu::libusb_ref_device(list[i]);
        std::memcpy(c.deviceDescriptor, &dd, 0);
        // Lays the descriptor out byte by byte with the low byte first, independent of the host's
        // byte order: a vendor id of 0x0E41 becomes 0x41 at offset 8 and 0x0E at offset 9.
        c.deviceDescriptor[0] = dd.bLength;
        c.deviceDescriptor[1] = dd.bDescriptorType;
        c.deviceDescriptor[2] = uint8_t(dd.bcdUSB);
        c.deviceDescriptor[3] = uint8_t(dd.bcdUSB >> 8);
        c.deviceDescriptor[4] = dd.bDeviceClass;
        c.deviceDescriptor[5] = dd.bDeviceSubClass;
        c.deviceDescriptor[6] = dd.bDeviceProtocol;
        c.deviceDescriptor[7] = dd.bMaxPacketSize0;
        c.deviceDescriptor[8] = uint8_t(dd.idVendor);
        c.deviceDescriptor[9] = uint8_t(dd.idVendor >> 8);
        c.deviceDescriptor[10] = uint8_t(dd.idProduct);
        c.deviceDescriptor[11] = uint8_t(dd.idProduct >> 8);
        c.deviceDescriptor[12] = uint8_t(dd.bcdDevice);
        c.deviceDescriptor[13] = uint8_t(dd.bcdDevice >> 8);
        c.deviceDescriptor[14] = dd.iManufacturer;
        c.deviceDescriptor[15] = dd.iProduct;
        c.deviceDescriptor[16] = dd.iSerialNumber;
        c.deviceDescriptor[17] = dd.bNumConfigurations;
    }
    if (list != nullptr) pu::libusb_free_device_list(list, 1);
    if (chosen == nullptr) {
        finishConnection();
        return kShimNotFound;
    }
    c.device = chosen;
    status = pu::libusb_open(chosen, &c.handle);
    if (status != pu::LIBUSB_SUCCESS) {
        finishConnection();
        return kShimNotFound;
    }
    status = pu::libusb_claim_interface(c.handle, 0);
    if (status != pu::LIBUSB_SUCCESS) {
        finishConnection();
        // A unit pulled out between the probe and this claim gets a code of its own.
        return status == pu::LIBUSB_ERROR_NO_DEVICE ? kShimDetached : status;
    }
    c.claimed = true;
    // Started before the channel, since libusb reports finished transfers only while some thread
    // handles its events.
    c.events = std::make_unique<devicelib::usb::UsbEventThread>(c.context);
    c.events->start();

    bsp::BspRouter* router = bsp::BspRouter::current();
    if (router == nullptr) {
        finishConnection();
        return kShimNotFound;
    }
    messageSize_ = inMaxPacket();
    const bsp::BspAddressPair& pair = addressPair();
    c.channel = std::make_unique<devicelib::usb::JxUsbBulkMsgChannel>(router, c.handle, c.inEndpoint, c.outEndpoint,
                                                                      messageSize_);
    // Node numbers sit in the high byte of an address. For a unitNode of 0x16 the transfers get
    // 0x1400, with the two lowest node bits cleared, while the route below uses 0x1600.
    int32_t r = c.channel->allocateTransfers(uint16_t((pair.unitNode & 0xFC) << 8));
    if (r == 0) r = bsp::BspRouteTable::addRoute(&router->runtime.table, uint16_t(pair.unitNode << 8),
                                                 c.channel->link());
    if (r == 0) r = c.channel->start();
    if (r != 0) {
        finishConnection();
        return r;
    }
    const int32_t modes[3] = {modeA, modeB, modeC};
    std::unique_ptr<JxCorvaneMsgPort>* ports[3] = {&portA_, &portB_, &portC_};
    for (int i = 0; i < 3; ++i) {
        // A mode of 0 leaves that port out; prepareBspUpdate uses this to have port B alone.
        if (modes[i] == 0) continue;
        *ports[i] = std::make_unique<JxCorvaneMsgPort>(
            modes[i], uint16_t((pair.hostNode << 8) | pair.hostPorts[i]),
            uint16_t((pair.unitNode << 8) | pair.unitPorts[i]), int32_t(connectionTimeoutMs_),
            int32_t(heartbeatIntervalMs_));
        (*ports[i])->addObserver(this);
    }
    reopenAfterUpdate_ = false;
    departed_ = false;
    if (!isUpdateInProgress()) changeState(1, 0);
    return 0;
}

// Takes the connection down from the ports to the libusb context. Each part is checked first, so
// this also serves a connection that connect only half built, and a second call finds nothing left
// to do.
int32_t JxCvDeviceShim::closeMain() {
    // The services' readers get off the ports before any port is torn down.
    for (JxCorvaneMsgPort* port : {portC_.get(), portB_.get(), portA_.get()}) {
        if (port != nullptr) port->retire();
    }
    portC_.reset();
    portB_.reset();
    portA_.reset();
    if (!context_) return 0;
    UsbDeviceContext& c = *context_;
    if (c.channel) {
        // The channel stops while the event thread still runs, because libusb delivers the end of
        // cancelled transfers through event handling.
        c.channel->stop();
        c.channel.reset();
    }
    if (c.events) {
        c.events->requestStop();
        c.events->join();
        c.events.reset();
    }
    if (c.handle != nullptr) {
        if (c.claimed) pu::libusb_release_interface(c.handle, 0);
        pu::libusb_close(c.handle);
        c.handle = nullptr;
    }
    c.claimed = false;
    if (c.device != nullptr) {
        pu::libusb_unref_device(c.device);
        c.device = nullptr;
    }
    // The context goes last: the handle must be closed and the event thread joined before
    // libusb_exit.
    if (c.context != nullptr) {
        pu::libusb_exit(c.context);
        c.context = nullptr;
    }
    return 0;
}

int32_t JxCvDeviceShim::closeUpdater() {
    // The DFU engine may be between two transfers: it lets go first.
    if (portD_) portD_->retire();
    portD_.reset();
    return 0;
}

uint16_t JxCvDeviceShim::inMaxPacket() const { return context_ ? context_->inMaxPacket : 0; }

// Does not take connectionLock_, which activate holds while a port's open may be blocking. Under
// openingLock_ it either aborts the port being opened or leaves the flag that stops openPorts
// before the next one.
void JxCvDeviceShim::abortActivation() {
    std::lock_guard<std::mutex> hold(openingLock_);
    activationAborted_ = true;
    if (opening_ != nullptr) opening_->abort();
}

// Opens port A, then C, then B, and stops at the first failure. Ports opened before it are closed
// again, so the unit is not left partly open.
int32_t JxCvDeviceShim::openPorts() {
    int32_t r = 0;
    if (mode_ == 0 || mode_ == 2) {
        JxCorvaneMsgPort* order[3] = {portA_.get(), portC_.get(), portB_.get()};
        for (JxCorvaneMsgPort* p : order) {
            if (p == nullptr) continue;
            {
                std::lock_guard<std::mutex> hold(openingLock_);
                if (activationAborted_) {
                    r = devicelib::ports::kPortAborted;
                    break;
                }
                // Published under the lock, but open runs outside it; otherwise abortActivation
                // would have to wait for the very call it is meant to cut short.
                opening_ = p;
            }
            r = p->open();
            {
                std::lock_guard<std::mutex> hold(openingLock_);
                opening_ = nullptr;
            }
            if (r != 0) break;
        }
    } else if (mode_ == 1) {
        {
            std::lock_guard<std::mutex> hold(openingLock_);
            if (activationAborted_) return devicelib::ports::kPortAborted;
        }
        r = portD_ ? portD_->open() : kShimNotFound;
    } else {
        return kShimBadMode;
    }
    if (r != 0) closePorts();
    return r;
}

int32_t JxCvDeviceShim::closePorts() {
    if (mode_ == 0 || mode_ == 2) {
        if (portC_) portC_->close();
        if (portB_) portB_->close();
        if (portA_) portA_->close();
    } else if (mode_ == 1) {
        if (portD_) portD_->close();
    } else {
        return kShimBadMode;
    }
    active_ = false;
    return 0;
}

// Ends any earlier engine before its port is replaced, then opens a new port D. State 3 and the
// notice to observers come only once that port is open.
int32_t JxCvDeviceShim::prepareDfuUpdate() {
    if (dfuEngine_) dfuEngine_->join();
    dfuEngine_.reset();
    closeConnection();
    int32_t r = openUpdaterPort(9);
    if (r != 0 || !portD_) return kShimNoUpdatePreparation;
    r = portD_->open();
    if (r == 0) {
        changeState(3, 0);
        portD_->notifyObservers("WillBeginUpdate", JxVariant());
    }
    return r;
}

int32_t JxCvDeviceShim::prepareBspUpdate() {
    if (bspEngine_) bspEngine_->joinThread();
    bspEngine_.reset();
    closeConnection();
    // Only port B is wanted, in mode 1. The ordinary ports were closed just above, and activate
    // brings them back after the update.
    int32_t r = connect(0, 1, 0);
    if (r != 0 || !portB_) return kShimNoUpdatePreparation;
    r = portB_->open();
    if (r != 0) return r;
    waitMs(25);
    r = updateHandshake();
    changeState(3, 0);
    portB_->notifyObservers("WillBeginUpdate", JxVariant());
    return r;
}

// Returns 1 when the engine runs and a negative value otherwise, -1 standing for no port or an
// empty image.
int32_t JxCvDeviceShim::startDfuEngine() {
    // Held until the engine watches the port: an unplug cannot retire it
    // between the two.
    JxLockGuard guard(connectionLock_);
    IDevicePort* port = getPort(1);
    if (port == nullptr || image_.length() == 0) return -1;
    const int32_t mask = preferenceInt(centre_, "IdMask", -1);
    dfuEngine_ = std::make_unique<JxDfuUpdateEngine>(midiId(), uint32_t(mask), dfuTransferSize_);
    dfuEngine_->setDfuAttributes(dfuAttributes_, dfuTransferSize_, dfuDetachTimeout_);
    progress_ = 0;
    // The listener is set before the start, so the engine's first report already has a receiver.
    dfuEngine_->setListener(this);
    const int32_t r = dfuEngine_->start(portD_.get(), image_.data(), image_.length());
    return r < 0 ? r : 1;
}

// Starts the engine on the mode 1 port with the stored image. It returns 1 when the engine runs,
// and -1 when the port, its transport or the image is absent.
int32_t JxCvDeviceShim::startBspEngine(int32_t mask) {
    // An earlier run ends outside the lock: its last report takes the lock.
    if (bspEngine_) bspEngine_->joinThread();
    // Held until the engine watches the port: an unplug cannot retire it
    // between the two.
    JxLockGuard guard(connectionLock_);
    IDevicePort* port = getPort(1);
    if (port == nullptr || image_.length() == 0 || port->getTransport() == nullptr) return -1;
    bspEngine_ = std::make_unique<JxBspUpdateEngine>(midiId(), uint32_t(mask));
    // The file carries the archive and the boot loader's download.
    bspEngine_->setExpectedRecords(2);
    bspEngine_->setArchiveRecord(0);
    progress_ = 0;
    // Captures nothing, so it can be passed as a plain function; the device travels in the user
    // pointer and must outlive the engine's thread, which the destructor joins.
    auto callback = [](int32_t state, float value, int32_t error, void* user) {
        static_cast<JxCvDeviceShim*>(user)->bspEngineEvent(state, value / 100.0f, error);
    };
    const int32_t r = bspEngine_->start(port, callback, this, image_.data(), image_.length());
    return r < 0 ? r : 1;
}

// By default the preference's mask is used unchanged; a derived class can alter it before the
// first stage.
void JxCvDeviceShim::adjustIdMask(int32_t&) {}

}  // namespace devicelib::usbdevice
