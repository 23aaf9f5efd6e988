#include "app/KaDeviceManager.h"

#include "devicelib/ports/JxMsgPort.h"
#include "devicelib/usbdevice/JxCvDeviceShim.h"
#include "devicelib/usbdevice/JxDeviceCenter_Win.h"
#include "edlib/presets/IJxEditorLibrarian.h"
#include "platform/clock/Clock.h"

using devicelib::usbdevice::JxDeviceCenter_Win;

namespace {

constexpr int32_t kStateBricked = 5;

void remove(JxArray<uint32_t>& list, uint32_t d) {
    const int32_t at = list.indexOf(d);
    if (at >= 0) list.removeAt(uint32_t(at));
}

JxVariant deviceOnly(uint32_t deviceId) {
    JxVariant v;
    v.makeDictionary();
    v["device"] = deviceId;
    return v;
}

}  // namespace

KaDeviceManager::KaDeviceManager(IKaDeviceManagerOwner* owner)
    : owner_(owner), queue_(this), centre_(JxDeviceCenter_Win::sharedInstance()) {}

KaDeviceManager::~KaDeviceManager() {
    queue_.stop(2000);
    delete centre_;
    JxDeviceCenter_Win::clearSharedInstance();
}

bool KaDeviceManager::kasmoDeviceFilter(const JxVariant& descriptor) {
    if (descriptor.type() != JxVariant::kDictionary) return false;
    const uint32_t id = descriptor["DeviceMidiId"].toUInt32();
    return id == 0x210007 || id == 0x210008;
}

void KaDeviceManager::queue(void (KaDeviceManager::*job)(const JxVariant&, JxVariant&),
                            const JxVariant& argument) {
    std::lock_guard hold(jobsLock_);
    // Past stop nothing new may start: the centre is going away.
    if (stopped_) return;
    if (queue_.post(job, argument)) ++posted_;
}

void KaDeviceManager::noteJobDone(const JxVariant&, JxVariant&) {}

void KaDeviceManager::waitIdle() {
    std::unique_lock hold(jobsLock_);
    platform::clock::waitUntil(jobsDone_, hold, platform::clock::kNever, [&] { return finished_ >= posted_; });
}

namespace {
// Counts a job as finished however it leaves.
struct JobDone {
    std::mutex& lock;
    std::condition_variable& done;
    uint64_t& finished;
    ~JobDone() {
        std::lock_guard hold(lock);
        ++finished;
        platform::clock::notifyAll(done);
    }
};
}  // namespace

#define KA_JOB_DONE JobDone jobDone_{jobsLock_, jobsDone_, finished_}

void KaDeviceManager::start() {
    owner_->postDeviceEvent(KaUIEvent::DeviceBusy, JxVariant());
    queue(&KaDeviceManager::startJob, JxVariant());
}

void KaDeviceManager::startJob(const JxVariant&, JxVariant&) {
    KA_JOB_DONE;
    runStart();
}

void KaDeviceManager::runStart() {
    centre_->setDelegate(this, nullptr);
    starting_ = true;
    centre_->initialize(nullptr, &kasmoDeviceFilter, true);
    starting_ = false;
    owner_->postDeviceEvent(KaUIEvent::DeviceIdle, JxVariant());
}

void KaDeviceManager::readInfo(uint32_t deviceId, JxVariant& info) {
    centre_->getDeviceProperties(deviceId, info);
}

bool KaDeviceManager::isOpen(uint32_t deviceId) {
    std::lock_guard hold(openLock_);
    return open_.indexOf(deviceId) >= 0;
}

void KaDeviceManager::forget(uint32_t deviceId) {
    std::lock_guard hold(openLock_);
    remove(admitted_, deviceId);
}

void KaDeviceManager::openDevices(JxArray<uint32_t>& out) {
    std::lock_guard hold(openLock_);
    out = open_;
}

void KaDeviceManager::openJob(const JxVariant& argument, JxVariant&) {
    KA_JOB_DONE;
    runOpen(argument.toUInt32());
}

void KaDeviceManager::runOpen(uint32_t d) {
    const bool ours = isOpen(d);
    {
        std::lock_guard hold(openLock_);
        if (!ours && open_.count() >= uint32_t(kMaxOpenDevices)) return;
    }
    if (!starting_) owner_->postDeviceEvent(KaUIEvent::DeviceBusy, JxVariant(int32_t(d)));
    const int32_t result = centre_->activateDevice(d);
    // Still open and bound (a failed update that never took the unit away):
    // there is nothing to reopen, and "busy" is no failure to show.
    if (result == kAlreadyOpen && ours) {
        if (!starting_) owner_->postDeviceEvent(KaUIEvent::DeviceIdle, JxVariant());
        return;
    }
    if (result < 0) {
        forget(d);
        // The failure is shown by the unit's application, not dropped; an
        // open the stop or the unit's leaving cut short is no failure of the unit.
        if (result != devicelib::ports::kPortAborted) owner_->postDeviceFailure(d, result);
        if (!starting_) owner_->postDeviceEvent(KaUIEvent::DeviceIdle, JxVariant());
        return;
    }
    {
        std::lock_guard hold(openLock_);
        if (!ours) open_.append(d);
    }
    bindUnit(d);
}

// An open unit's identity goes to its window and the unit to the librarian.
void KaDeviceManager::bindUnit(uint32_t d) {
    JxVariant info;
    readInfo(d, info);
    uint32_t version = info["DeviceFirmwareVersion"].toUInt32();
    if ((version & 0xFFu) == 0x20u) version &= ~0xFFu;
    JxVariant opened;
    opened.makeDictionary();
    opened["device"] = int32_t(d);
    opened["udid"] = info["DeviceSerialNo"].toString();
    opened["product_id"] = info["DeviceMidiId"].toUInt32();
    opened["version"] = version;
    opened["buildSha"] = info["DeviceFirmwareBuild"].toUInt32();
    opened["version_string"] = info["DeviceFirmwareVersionString"].toString();
    owner_->postDeviceEvent(KaUIEvent::DeviceOpened, opened);

    devicelib::ports::IDevicePort* ports[3] = {centre_->getDevicePort(d, 2), centre_->getDevicePort(d, 3),
                                               centre_->getDevicePort(d, 5)};
    int32_t result = -1;
    if (IJxEditorLibrarian* librarian = owner_->librarianOfApp(d)) {
        bool held;
        {
            std::lock_guard hold(openLock_);
            held = bound_.count() > 0 && bound_.indexOf(d) < 0;
        }
        // The librarian tells the window it serves; a refusal must not take it from the unit it has.
        if (!held) owner_->librarianConnecting(d);
        const int32_t none[3] = {0, 0, 0};
        result = librarian->connectDevice(info["DeviceSerialNo"].toString(), info["DeviceMidiId"].toUInt32(),
                                          version, none, ports, 3);
    }
    {
        std::lock_guard hold(openLock_);
        remove(waiting_, d);
        if (result >= 0 && bound_.indexOf(d) < 0) bound_.append(d);
        if (result == kLibrarianBusy) waiting_.append(d);
    }
    if (result < 0) owner_->postDeviceFailure(d, result);
    if (!starting_) owner_->postDeviceEvent(KaUIEvent::DeviceIdle, JxVariant());
}

void KaDeviceManager::closeJob(const JxVariant& argument, JxVariant&) {
    KA_JOB_DONE;
    runClose(argument.toUInt32());
}

void KaDeviceManager::connectJob(const JxVariant& argument, JxVariant&) {
    KA_JOB_DONE;
    const uint32_t d = argument.toUInt32();
    {
        std::lock_guard hold(openLock_);
        if (waiting_.indexOf(d) < 0 || open_.indexOf(d) < 0) return;
    }
    // As for a unit that just arrived.
    owner_->postDeviceEvent(KaUIEvent::DeviceBusy, JxVariant(int32_t(d)));
    bindUnit(d);
}

void KaDeviceManager::runClose(uint32_t d) {
    if (!isOpen(d)) return;
    bool waited, held;
    {
        std::lock_guard hold(openLock_);
        waited = waiting_.indexOf(d) >= 0;
        held = bound_.indexOf(d) >= 0;
        remove(waiting_, d);
        remove(bound_, d);
    }
    // A unit the librarian refused never had it: it serves another unit still.
    if (IJxEditorLibrarian* librarian = waited ? nullptr : owner_->librarianOfApp(d)) {
        librarian->disconnectDevice();
        // The services let go of the unit's ports before the ports close and go.
        librarian->waitForTeardown();
    }
    centre_->deactivateDevice(d);
    {
        std::lock_guard hold(openLock_);
        remove(open_, d);
    }
    forget(d);
    JxVariant closed;
    closed.makeDictionary();
    closed["device"] = int32_t(d);
    owner_->postDeviceEvent(KaUIEvent::DeviceClosed, closed);
    // The librarian is free: the first unit that waited for it gets it now.
    uint32_t next = 0;
    {
        std::lock_guard hold(openLock_);
        if (held && waiting_.count() > 0) next = waiting_.at(0);
    }
    if (next != 0) queue(&KaDeviceManager::connectJob, JxVariant(next));
}

void KaDeviceManager::reopenJob(const JxVariant& argument, JxVariant&) {
    KA_JOB_DONE;
    const uint32_t d = argument.toUInt32();
    if (d == 0) {
        owner_->postDeviceEvent(KaUIEvent::DeviceBusy, JxVariant(int32_t(0)));
        runStart();
        return;
    }
    runClose(d);
    owner_->postDeviceEvent(KaUIEvent::DeviceBusy, JxVariant(int32_t(d)));
    runOpen(d);
}

void KaDeviceManager::stop(const std::function<void()>& serve) {
    {
        std::lock_guard hold(jobsLock_);
        stopped_ = true;
    }
    // An open under way would wait for the unit's answers, seconds of them
    // for a slow unit: the centre is going away.
    if (centre_ != nullptr) centre_->abortActivations();
    {
        std::unique_lock hold(jobsLock_);
        // The queued jobs finish first, so the list is no longer changing.
        // Waits on the program's clock: a stepped clock moves on while this
        // thread waits.
        const auto idle = [&] { return finished_ >= posted_; };
        while (!idle()) {
            if (!serve) {
                platform::clock::waitUntil(jobsDone_, hold, platform::clock::kNever, idle);
                continue;
            }
            platform::clock::waitUntil(jobsDone_, hold, platform::clock::deadlineAfterMs(kServeEveryMs), idle);
            hold.unlock();
            serve();
            hold.lock();
        }
    }
    queue_.stop(-1);
    {
        std::lock_guard hold(jobsLock_);
        finished_ = posted_;
        platform::clock::notifyAll(jobsDone_);
    }
    JxArray<uint32_t> open;
    openDevices(open);
    for (uint32_t i = 0; i < open.count(); ++i) runClose(open.at(i));
    if (centre_ != nullptr) {
        centre_->setDelegate(nullptr, nullptr);
        centre_->shutdown();
    }
}

int32_t KaDeviceManager::reopenDevice(uint32_t deviceId) {
    JxVariant info;
    readInfo(deviceId, info);
    if (info["UpdateInProgress"].toBool()) return kUpdateInProgress;
    if (!owner_->hasAppForDevice(deviceId)) return 0;
    if (deviceId == 0) {
        stop({});
        // A restart needs the queue again.
        std::lock_guard hold(jobsLock_);
        stopped_ = false;
    }
    owner_->postDeviceEvent(KaUIEvent::DeviceBusy, JxVariant(int32_t(deviceId)));
    queue(&KaDeviceManager::reopenJob, JxVariant(deviceId));
    return 0;
}

int32_t KaDeviceManager::wakeDevice(uint32_t deviceId, bool giveUp) {
    constexpr int32_t kUnknownDevice = -9002, kNotReady = -9114;
    if (deviceId == 0) return kUnknownDevice;
    // A suspended installation waits on the unit's worker for this.
    if (isOpen(deviceId)) {
        const int32_t value = giveUp ? devicelib::usbdevice::kSignalGiveUpUpdate : 1;
        return centre_->signalDevice(deviceId, value) < 0 ? kNotReady : 0;
    }
    JxVariant info;
    readInfo(deviceId, info);
    return info["DeviceMidiId"].isNull() ? kUnknownDevice : kNotReady;
}

void KaDeviceManager::openDeviceAsync(uint32_t deviceId) {
    owner_->postDeviceEvent(KaUIEvent::DeviceBusy, JxVariant(deviceId));
    queue(&KaDeviceManager::openJob, JxVariant(deviceId));
}

// A unit that left during its update and did not come back is closed as
// after a plain unplug, once the update has let it go.
void KaDeviceManager::closeIfLeftDuringUpdate(uint32_t id) {
    JxVariant info;
    readInfo(id, info);
    if (info["UpdateInProgress"].toBool()) return;
    {
        std::lock_guard hold(openLock_);
        if (leftDuringUpdate_.indexOf(id) < 0) return;
        remove(leftDuringUpdate_, id);
    }
    queue(&KaDeviceManager::closeJob, JxVariant(id));
}

void KaDeviceManager::notification(uint32_t id, const JxString& name, const JxVariant& args, void*) {
    const std::string n = name.cString();
    if (n == "DeviceArriving" || n == "DeviceArrivalFailed") {
        // The first scan has its own busy state; a new unit's window shows
        // its own once the unit is open.
        if (starting_) return;
        {
            std::lock_guard hold(jobsLock_);
            if (stopped_) return;
        }
        JxVariant arriving;
        arriving.makeDictionary();
        arriving["arriving"] = true;
        owner_->postDeviceEvent(n == "DeviceArriving" ? KaUIEvent::DeviceBusy : KaUIEvent::DeviceIdle, arriving);
    } else if (n == "DeviceConnect") {
        {
            // Back during the update (a restart): nothing to close at its end.
            std::lock_guard hold(openLock_);
            remove(leftDuringUpdate_, id);
        }
        JxVariant info;
        readInfo(id, info);
        if (info["UpdateInProgress"].toBool()) return;
        {
            std::lock_guard hold(jobsLock_);
            if (stopped_) return;
        }
        // A fifth unit gets no window: it would stay "Connecting..." for ever.
        {
            std::lock_guard hold(openLock_);
            if (admitted_.indexOf(id) < 0) {
                if (admitted_.count() >= uint32_t(kMaxOpenDevices)) return;
                admitted_.append(id);
            }
        }
        owner_->deviceArrived(id, info["DeviceMidiId"].toUInt32());
        owner_->registerUpdateDevice(info["DeviceName"].toString(), id);
        owner_->postDeviceEvent(KaUIEvent::DeviceBusy, JxVariant(id));
        queue(&KaDeviceManager::openJob, JxVariant(id));
    } else if (n == "DeviceDisconnect") {
        JxVariant info;
        readInfo(id, info);
        const bool updating = info["UpdateInProgress"].toBool();
        {
            // The update may still bring the unit back; until it ends the
            // unit stays the update's.
            std::lock_guard hold(openLock_);
            remove(leftDuringUpdate_, id);
            if (updating) leftDuringUpdate_.append(id);
        }
        if (!updating) queue(&KaDeviceManager::closeJob, JxVariant(id));
    } else if (n == "DeviceState") {
        if (args["UpdateInProgress"].toBool()) return;
        JxVariant v;
        v.makeDictionary();
        v["device"] = id;
        v["deviceState"] = args["DeviceState"].toInt32();
        v["udid"] = args["DeviceSerialNo"].toString();
        if (id != 0) owner_->postDeviceEvent(KaUIEvent::DeviceState, v);
    } else if (n == "Device_Bricked") {
        JxVariant info;
        readInfo(id, info);
        JxVariant v;
        v.makeDictionary();
        v["device"] = id;
        v["deviceState"] = kStateBricked;
        v["udid"] = info["DeviceSerialNo"].toString();
        owner_->postDeviceEvent(KaUIEvent::DeviceState, v);
    } else if (n == "DeviceInterlockHeld") {
        JxVariant info;
        readInfo(id, info);
        JxVariant v;
        v.makeDictionary();
        v["udid"] = info["DeviceSerialNo"].toString();
        v["device"] = id;
        owner_->postDeviceEvent(KaUIEvent::DeviceIdle, v);
        owner_->postDeviceEvent(KaUIEvent::DeviceHeldElsewhere, v);
    } else if (n == "DeviceUpdateStarting") {
        owner_->postDeviceEvent(KaUIEvent::FirmwareUpdateStarted, deviceOnly(id));
    } else if (n == "DeviceUpdateFinished" || n == "DeviceUpdateFailed") {
        JxVariant v = deviceOnly(id);
        const int32_t error = args.toInt32();
        // Both keep the 32 bits, so a negative result reads as a failure either way.
        if (n == "DeviceUpdateFinished") {
            v["error"] = error;
        } else {
            v["error"] = uint32_t(error);
        }
        owner_->postDeviceEvent(KaUIEvent::FirmwareUpdateEnded, v);
        closeIfLeftDuringUpdate(id);
    } else if (n == "DeviceUpdateCancelled") {
        closeIfLeftDuringUpdate(id);
    } else if (n == "DeviceUpdateStatus") {
        JxVariant v = deviceOnly(id);
        v["progress"] = args.type() == JxVariant::kFloat ? variantToFloat(args, 0.0f) : 0.0f;
        owner_->postDeviceEvent(KaUIEvent::FirmwareUpdateProgress, v);
    } else if (n == "DeviceUpdateSuspended") {
        JxVariant v = deviceOnly(id);
        v["url"] = args["url"].toString();
        owner_->postDeviceEvent(KaUIEvent::FirmwareUpdateSuspended, v);
    }
}
