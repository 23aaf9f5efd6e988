/*
 * Keeps the devices it owns on a connected, a disconnected and a transitioning list, and moves
 * them between these as scans find or miss their units. A rescan puts the connected devices aside
 * as transitioning, lets the platform's scan claim back those it finds, and disconnects the rest.
 * A device keeps its handle through such moves, so the application can go on using it. The scan
 * mutex covers whole operations and keeps devices alive; the registry mutex covers the lists.
 * Initialisation starts the notification thread before any scan, and shutdown frees the devices
 * and then the interlocks.
 */
#include "devicelib/device/JxDeviceCenterBase.h"

#include <new>

#include "corelib/threads/JxThreadPool.h"
#include "devicelib/device/JxDeviceLibInterlock.h"
#include "devicelib/device/JxDevlibPreferences.h"

namespace {

// One counter for the process: handles are never reused, 0 names no device.
// Changed only under a centre's registry mutex.
uint32_t gNextHandle = 1;

// Holds a mutex for a scope and can let it go early. Clearing the pointer on unlock keeps the
// destructor from unlocking a second time.
class Hold {
public:
    explicit Hold(JxMutex& m) : m_(&m) { m_->lock(); }
    ~Hold() { unlock(); }
    void unlock() {
        if (m_ != nullptr) m_->unlock();
        m_ = nullptr;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    JxMutex* m_;
};

}  // namespace

JxDeviceCenterBase::JxDeviceCenterBase() = default;

JxDeviceCenterBase::~JxDeviceCenterBase() {
    if (threadId_ != 0) {
        // The body ends once shutdown has stopped it; shutdown comes first.
        JxThreadPool::instance()->requestCancel(threadId_);
        JxThreadPool::instance()->joinThread(threadId_, -1);
        threadId_ = 0;
    }
    // The log outlives shutdown and closes only here, so a later initialize on the same centre
    // goes on with the same log.
    delete updateLog_;
    updateLog_ = nullptr;
    // The process's thread pool belongs to the program's entry point.
    // Devices and interlocks a missing shutdown left behind are freed here.
    destroyDevices();
    for (uint32_t i = 0; i < interlocks_.count(); ++i) delete interlocks_.at(i);
    interlocks_.removeAll();
    delete preferences_;
    preferences_ = nullptr;
}

int32_t JxDeviceCenterBase::threadEntry(void* centre) {
    static_cast<JxDeviceCenterBase*>(centre)->notificationThreadBody();
    return 0;
}

void JxDeviceCenterBase::notificationThreadStarted() {
    // Set before the event, so that initialize finds the flag true when it wakes.
    threadRunning_ = true;
    startEvent_.set();
}

int32_t JxDeviceCenterBase::initialize(void*, JxDeviceFilter filter, bool scanNow) {
    filter_ = filter;
    if (preferences_ == nullptr) preferences_ = new JxDevlibPreferences("JxDeviceLib", "");
    preferences_->load();
    // These entries are written at each initialize, so whatever the file held under these four
    // keys is replaced.
    preferences_->setValue("Sample Key", JxVariant("Sample value"));
    preferences_->setValue("Integer Key", JxVariant(int32_t(5)));
    preferences_->setValue("Float Key", JxVariant(0.5f));
    preferences_->setValue("Bool Key", JxVariant(true));
    JxVariant logToFile;
    preferences_->getValue(logToFile, "UpdaterLogToFile", JxVariant(false));
    // Writing the value back puts the key into the file with its default of false, where it can be
    // found and switched on for a later start.
    preferences_->setValue("UpdaterLogToFile", logToFile);
    preferences_->save();
    if (logToFile.toBool() && updateLog_ == nullptr) updateLog_ = new JxTraceSink;

    {
        Hold activation(activationMutex_);
        // Lifts the abort left by an earlier abortActivations; without this, activations after a
        // restart would be aborted at once.
        activationsAborted_ = false;
    }
    // Must come before the thread starts: a reset afterwards could wipe out the thread's signal
    // and leave the wait below hanging.
    startEvent_.reset();
    uint32_t id = 0;
    if (!JxThreadPool::instance()->startThread(&JxDeviceCenterBase::threadEntry, this, &id)) return 0;
    threadId_ = id;
    // Relies on the platform's thread body calling notificationThreadStarted; a body that doesn't
    // would keep initialize waiting here.
    startEvent_.wait(-1);
    if (scanNow) {
        Hold scan(scanMutex_);
        // Calls the scan directly and not through rescan, so the suspended and skip flags have no
        // say, and devices already filed are not put aside first.
        scanDevices(1);
    }
    return 0;
}

// A device must be on one list only, or it would be deleted twice. Takes no lock itself: shutdown
// calls it under the scan mutex, and the destructor after joining the thread.
void JxDeviceCenterBase::destroyDevices() {
    for (List* list : {&connected_, &disconnected_, &transitioning_}) {
        for (auto it = list->begin(); !it.atEnd(); it.next()) delete it.value();
        list->clear();
    }
}

// Waits for the scan mutex, which activateDevice holds during an activation, so call
// abortActivations first to cut the wait short. The notification thread isn't joined here but in
// the destructor.
int32_t JxDeviceCenterBase::shutdown() {
    {
        Hold scan(scanMutex_);
        // Active devices are deactivated while they still exist. The call takes the scan mutex
        // again, which works because the mutex is re-entrant.
        deactivateAllDevices();
        destroyDevices();
        // Interlocks go after the devices, so a family stays locked to this program until its
        // units have been let go.
        for (uint32_t i = 0; i < interlocks_.count(); ++i) delete interlocks_.at(i);
        interlocks_.removeAll();
    }
    addressRowsHeld_ = 0;
    if (preferences_ != nullptr) {
        // Keeps the values set since initialize. With the object gone, getPreference answers with
        // the caller's default.
        preferences_->save();
        delete preferences_;
        preferences_ = nullptr;
    }
    return 0;
}

// Delegate and context are two separate writes without a lock, so set them while nothing can post,
// such as before initialize.
void JxDeviceCenterBase::setDelegate(IJxDeviceLibNotificationDelegate* delegate, void* context) {
    delegate_ = delegate;
    delegateContext_ = context;
}

int32_t JxDeviceCenterBase::suspend() { return kDevLibUnsupported; }
int32_t JxDeviceCenterBase::resume() { return kDevLibUnsupported; }

// Searches the disconnected and transitioning lists as well, so a handle still resolves after its
// unit was unplugged. The caller holds the registry mutex.
JxDevice* JxDeviceCenterBase::findDevice(uint32_t handle) {
    for (List* list : {&connected_, &disconnected_, &transitioning_}) {
        auto it = list->find(handle);
        if (!it.atEnd()) return it.value();
    }
    return nullptr;
}

// The lock covers the look-up, not the use of the result. Shutdown deletes devices under the scan
// mutex, so a caller holding that mutex keeps the pointer valid.
JxDevice* JxDeviceCenterBase::findDeviceHeld(uint32_t handle) {
    Hold registry(registryMutex_);
    return findDevice(handle);
}

// Compares pointers without touching the device, so it also works for one that isn't filed, which
// gives 0.
uint32_t JxDeviceCenterBase::handleOfDevice(const JxDevice* device) {
    for (List* list : {&connected_, &disconnected_, &transitioning_})
        for (auto it = list->begin(); !it.atEnd(); it.next())
            if (it.value() == device) return it.key();
    return 0;
}

uint32_t JxDeviceCenterBase::handleOfDeviceLocked(const JxDevice* device) {
    Hold registry(registryMutex_);
    return handleOfDevice(device);
}

// Runs the delegate on the calling thread, under whatever locks the caller holds. The device's own
// handle is tried first, which spares the registry mutex. A device that posts during its
// initialisation isn't filed yet and is reported with handle 0.
void JxDeviceCenterBase::postNotification(JxDevice* device, const char* name, const JxVariant& payload) {
    if (delegate_ == nullptr) return;
    uint32_t handle = 0;
    if (device != nullptr) {
        handle = device->deviceHandle();
        if (handle == 0) handle = handleOfDeviceLocked(device);
    }
    delegate_->notification(handle, JxString(name), payload, delegateContext_);
}

void JxDeviceCenterBase::getPreference(JxVariant& out, const JxString& key, const JxVariant& defaultValue) {
    if (preferences_ == nullptr) {
        out = defaultValue;
        return;
    }
    preferences_->getValue(out, key, defaultValue);
}

void JxDeviceCenterBase::getDeviceHandles(JxArray<uint32_t>& out) {
    out.removeAll();
    // A rescan empties the connected list for a while but holds this mutex throughout, so waiting
    // for it keeps the caller from seeing a list without its devices.
    Hold scan(scanMutex_);
    Hold registry(registryMutex_);
    for (auto it = connected_.begin(); !it.atEnd(); it.next()) {
        JxDevice* d = it.value();
        const int32_t s = d->state();
        if (s == kDeviceStateHidden) continue;
        // A device in this state is listed only while it is rebindable.
        if (s == kDeviceStateHiddenUnlessRebindable && !d->isRebindable()) continue;
        out.append(it.key());
    }
}

// Goes by the filtered list, so a hidden or disconnected device counts as unavailable although
// getDeviceState still finds it.
bool JxDeviceCenterBase::isDeviceAvailable(uint32_t handle) {
    JxArray<uint32_t> handles;
    getDeviceHandles(handles);
    for (uint32_t i = 0; i < handles.count(); ++i)
        if (handles.at(i) == handle) return true;
    return false;
}

bool JxDeviceCenterBase::deviceSupportsComponentUpdates(uint32_t handle) {
    Hold registry(registryMutex_);
    JxDevice* d = findDevice(handle);
    return d != nullptr && d->supportsComponentUpdates();
}

int32_t JxDeviceCenterBase::getDeviceState(uint32_t handle) {
    Hold registry(registryMutex_);
    JxDevice* d = findDevice(handle);
    return d != nullptr ? d->state() : 0;
}

void JxDeviceCenterBase::getDeviceProperties(uint32_t handle, JxVariant& out) {
    // Shaped before the look-up, so an unknown handle gives an empty dictionary.
    out.makeDictionary();
    Hold scan(scanMutex_);
    // The registry mutex is let go before the device is questioned; the scan mutex alone keeps the
    // device alive meanwhile.
    JxDevice* d = findDeviceHeld(handle);
    if (d != nullptr) d->getProperties(out);
}

void JxDeviceCenterBase::getDevicePropertiesList(uint32_t handle, JxVariant& out) {
    out.makeArray();
    Hold scan(scanMutex_);
    JxDevice* d = findDeviceHeld(handle);
    if (d != nullptr) d->appendProperties(out);
}

void JxDeviceCenterBase::getDeviceDriverInfo(uint32_t handle, JxVariant& out) {
    out.makeArray();
    Hold scan(scanMutex_);
    JxDevice* d = findDeviceHeld(handle);
    if (d != nullptr) d->getDriverInfo(out);
}

bool JxDeviceCenterBase::isDeviceRebindable(uint32_t handle) {
    Hold scan(scanMutex_);
    Hold registry(registryMutex_);
    JxDevice* d = findDevice(handle);
    return d != nullptr && d->isRebindable();
}

bool JxDeviceCenterBase::isDeviceActive(uint32_t handle) {
    Hold scan(scanMutex_);
    Hold registry(registryMutex_);
    JxDevice* d = findDevice(handle);
    return d != nullptr && d->isActive();
}

// Holds the scan mutex for the whole activation, so neither a rescan nor a shutdown can take the
// device away in the middle. Only a connected device that isn't active yet gets as far as
// activate.
int32_t JxDeviceCenterBase::activateDevice(uint32_t handle) {
    int32_t result;
    JxDevice* d;
    {
        Hold scan(scanMutex_);
        {
            Hold registry(registryMutex_);
            d = findDevice(handle);
        }
        if (d == nullptr) return kDevLibNotFound;
        const DeviceDescriptorRef ref = d->descriptor();
        if (!isOnConnectedList(&ref)) return kDevLibNotConnected;
        if (d->isActive()) return kDevLibActiveState;
        {
            // Naming the device and reading the abort flag under one lock leaves no gap: an abort
            // that came earlier is seen here and passed on, and one that comes later finds the
            // device in activating_.
            Hold activation(activationMutex_);
            activating_ = d;
            if (activationsAborted_) d->abortActivation();
        }
        // Runs without the activation mutex, as abortActivations needs it to reach the device
        // during this call.
        result = d->activate();
        Hold activation(activationMutex_);
        // Cleared while the scan mutex is still held, so activating_ can't outlast the protection
        // of the device it points to.
        activating_ = nullptr;
    }
    // Posted after this method has let go of the scan mutex, so a slow delegate doesn't hold up
    // the next scan. A failed activation is reported by the result alone.
    if (result >= 0) postNotification(d, kNotifyActiveDevice, JxVariant());
    return result;
}

int32_t JxDeviceCenterBase::deactivateDevice(uint32_t handle) {
    Hold scan(scanMutex_);
    JxDevice* d = findDeviceHeld(handle);
    if (d == nullptr) return kDevLibNotFound;
    const DeviceDescriptorRef ref = d->descriptor();
    if (!isOnConnectedList(&ref)) return kDevLibNotConnected;
    // The same status stands for the opposite case in activateDevice: there the device was already
    // active, here it is not.
    if (!d->isActive()) return kDevLibActiveState;
    return d->deactivate();
}

int32_t JxDeviceCenterBase::deactivateAllDevices() {
    Hold scan(scanMutex_);
    return deactivateAllDevicesUnlocked();
}

// The caller holds the scan mutex. An empty entry gives -1 but doesn't stop the loop; a failing
// deactivate doesn't show in the result.
int32_t JxDeviceCenterBase::deactivateAllDevicesUnlocked() {
    int32_t result = 0;
    for (auto it = connected_.begin(); !it.atEnd(); it.next()) {
        JxDevice* d = it.value();
        if (d == nullptr) {
            result = -1;
            continue;
        }
        if (d->isActive()) d->deactivate();
    }
    return result;
}

void JxDeviceCenterBase::abortActivations() {
    Hold activation(activationMutex_);
    activationsAborted_ = true;
    if (activating_ != nullptr) activating_->abortActivation();
}

IDevicePort* JxDeviceCenterBase::getDevicePort(uint32_t handle, int32_t portType) {
    JxDevice* d = findDeviceHeld(handle);
    return d != nullptr ? d->getPort(portType) : nullptr;
}

// Only the first and the last of the four numbers reach the device: 1, 2, 3, 4 arrives as
// deviceRequest(1, 4).
int32_t JxDeviceCenterBase::deviceRequest(uint32_t handle, int32_t a, int32_t, int32_t, int32_t b) {
    JxDevice* d = findDeviceHeld(handle);
    if (d == nullptr) return kDevLibNoDevice;
    if (!d->isRebindable()) return kDevLibNotRebindable;
    return d->deviceRequest(a, b);
}

int32_t JxDeviceCenterBase::deviceCommand(uint32_t handle) {
    JxDevice* d = findDeviceHeld(handle);
    if (d == nullptr) return kDevLibNoDevice;
    if (!d->isRebindable()) return kDevLibNotRebindable;
    // Calls deviceCommand2, not the device method that shares this one's name; the two have
    // different defaults.
    return d->deviceCommand2();
}

int32_t JxDeviceCenterBase::signalDevice(uint32_t handle, int32_t value) {
    Hold registry(registryMutex_);
    // Handle 0 addresses the connected and the disconnected devices together, rebindable or not,
    // and leaves out those in transition. The return value is kDevLibNoDevice even when signals
    // went out.
    if (handle == 0) {
        for (auto it = connected_.begin(); !it.atEnd(); it.next()) it.value()->signal(value);
        for (auto it = disconnected_.begin(); !it.atEnd(); it.next()) it.value()->signal(value);
        return kDevLibNoDevice;
    }
    JxDevice* d = findDevice(handle);
    if (d == nullptr) return kDevLibNoDevice;
    if (!d->isRebindable()) return kDevLibNotRebindable;
    return d->signal(value);
}

int32_t JxDeviceCenterBase::unsupportedOperation(int32_t) { return kDevLibUnsupported; }

bool JxDeviceCenterBase::deviceSupportsFeature(uint32_t handle) {
    Hold registry(registryMutex_);
    JxDevice* d = findDevice(handle);
    return d != nullptr && d->supportsFeature();
}

// Takes the lowest clear bit of the mask. With 0x0005 held, rows 0 and 2 are taken, so row 1 is
// given out and the mask becomes 0x0007.
int32_t JxDeviceCenterBase::allocateAddressPair(devicelib::bsp::BspAddressPair& out) {
    for (int32_t row = 0; row < devicelib::bsp::kBspAddressRows; ++row) {
        if (addressRowsHeld_ & (1u << row)) continue;
        addressRowsHeld_ = uint16_t(addressRowsHeld_ | (1u << row));
        out = devicelib::bsp::kBspAddressPairs[row];
        return row;
    }
    return kDevLibExhausted;
}

void JxDeviceCenterBase::releaseAddressPair(int32_t row) {
    // Keeps the shift below within the mask, so a device's "no row" value does no harm. Releasing
    // row 1 from 0x0007 leaves 0x0005.
    if (row < 0 || row >= devicelib::bsp::kBspAddressRows) return;
    addressRowsHeld_ = uint16_t(addressRowsHeld_ & ~(1u << row));
}

// Names no device, so the delegate gets handle 0.
void JxDeviceCenterBase::postDeviceDisconnect() {
    postNotification(nullptr, kNotifyDeviceDisconnect, JxVariant());
}

void JxDeviceCenterBase::getDisconnectedDeviceHandles(JxArray<uint32_t>& out) {
    out.removeAll();
    Hold scan(scanMutex_);
    Hold registry(registryMutex_);
    for (auto it = disconnected_.begin(); !it.atEnd(); it.next()) out.append(it.key());
}

void JxDeviceCenterBase::handleDeviceCrashed() {}
void JxDeviceCenterBase::scanDevices(int32_t) {}

bool JxDeviceCenterBase::findUsbDeviceRecord(uint32_t, UsbDeviceRecord& out) {
    // Leaves a blank record whose vid of 0 is what the driver information walk takes as not found.
    out = UsbDeviceRecord();
    return false;
}
uint32_t JxDeviceCenterBase::firstChildNode(uint32_t) { return 0; }
uint32_t JxDeviceCenterBase::nextSiblingNode(uint32_t) { return 0; }

// The first match wins. The caller holds the registry mutex, which matters beyond the iteration
// because a match may update the device's stored descriptor.
JxDevice* JxDeviceCenterBase::findIn(List& list, const DeviceDescriptorRef* descriptor) {
    for (auto it = list.begin(); !it.atEnd(); it.next())
        if (it.value() != nullptr && it.value()->matchesDescriptor(descriptor)) return it.value();
    return nullptr;
}

bool JxDeviceCenterBase::isOnList(List& list, const DeviceDescriptorRef* descriptor) {
    Hold registry(registryMutex_);
    return findIn(list, descriptor) != nullptr;
}

bool JxDeviceCenterBase::isOnConnectedList(const DeviceDescriptorRef* d) { return isOnList(connected_, d); }
bool JxDeviceCenterBase::isOnDisconnectedList(const DeviceDescriptorRef* d) { return isOnList(disconnected_, d); }
bool JxDeviceCenterBase::isOnTransitioningList(const DeviceDescriptorRef* d) { return isOnList(transitioning_, d); }

bool JxDeviceCenterBase::isDeviceNameKnown(const JxString& name) {
    Hold registry(registryMutex_);
    for (auto it = connected_.begin(); !it.atEnd(); it.next())
        if (it.value()->name() == name) return true;
    return false;
}

bool JxDeviceCenterBase::holdsInterlock(int32_t familyId) {
    for (uint32_t i = 0; i < interlocks_.count(); ++i)
        if (interlocks_.at(i)->familyId() == familyId) return true;
    return false;
}

void JxDeviceCenterBase::checkInterlocks() {
    for (uint32_t i = 0; i < interlocks_.count(); ++i) (void)interlocks_.at(i)->isLocked();
}

// The device goes onto the new list before it leaves the old one, under the same handle, which
// must be present in the old list. The erase happens behind the caller's iterator, so callers
// return or start over instead of stepping on.
void JxDeviceCenterBase::move(List& from, List& to, uint32_t handle, JxDevice* device) {
    to.getOrCreate(handle) = device;
    auto it = from.find(handle);
    from.erase(it);
}

// A device that refuses at any step stays on the disconnected list, and the result is false just
// as when nothing matched. No further entries are tried after a refusal.
bool JxDeviceCenterBase::reconnectDevice(const DeviceDescriptorRef* descriptor) {
    Hold registry(registryMutex_);
    for (auto it = disconnected_.begin(); !it.atEnd(); it.next()) {
        JxDevice* d = it.value();
        if (!d->matchesDescriptor(descriptor)) continue;
        if (d->prepareReconnect() < 0) return false;
        const int32_t r = d->isRebindable() ? d->rebind(descriptor, true) : d->reopen();
        if (r < 0) return false;
        move(disconnected_, connected_, it.key(), d);
        // Let go early so that this method's hold on the lists is over before the delegate runs.
        registry.unlock();
        postNotification(d, kNotifyDeviceConnect, JxVariant());
        return true;
    }
    return false;
}

bool JxDeviceCenterBase::disconnectDevice(const DeviceDescriptorRef* descriptor) {
    Hold registry(registryMutex_);
    for (auto it = connected_.begin(); !it.atEnd(); it.next()) {
        JxDevice* d = it.value();
        if (!d->matchesDescriptor(descriptor)) continue;
        // Closed before the move, so the device doesn't appear as disconnected while its
        // connection is still open.
        d->closeConnection();
        move(connected_, disconnected_, it.key(), d);
        registry.unlock();
        postNotification(d, kNotifyDeviceDisconnect, JxVariant());
        return true;
    }
    return false;
}

// Posts nothing, because the application wasn't told when the device was put aside. The results of
// reopen and rebind are not looked at, so the device counts as connected either way. A rebindable
// device without an update in progress gets neither call; a device that isn't rebindable but is
// being updated gets both, reopen first.
bool JxDeviceCenterBase::restoreTransitioningDevice(const DeviceDescriptorRef* descriptor) {
    Hold registry(registryMutex_);
    for (auto it = transitioning_.begin(); !it.atEnd(); it.next()) {
        JxDevice* d = it.value();
        if (!d->matchesDescriptor(descriptor)) continue;
        move(transitioning_, connected_, it.key(), d);
        if (!d->isRebindable()) d->reopen();
        if (d->isUpdateInProgress()) d->rebind(descriptor, false);
        return true;
    }
    return false;
}

// Unlike disconnectTransitioning, this tells the delegate nothing; a caller that wants it known
// must post it.
bool JxDeviceCenterBase::dropTransitioningDevice(const DeviceDescriptorRef* descriptor) {
    Hold registry(registryMutex_);
    for (auto it = transitioning_.begin(); !it.atEnd(); it.next()) {
        JxDevice* d = it.value();
        if (!d->matchesDescriptor(descriptor)) continue;
        d->prepareDisconnect();
        d->closeConnection();
        move(transitioning_, disconnected_, it.key(), d);
        return true;
    }
    return false;
}

bool JxDeviceCenterBase::markAllTransitioning() {
    Hold registry(registryMutex_);
    while (true) {
        // Starts from the beginning each time, since the move has just erased the entry the
        // iterator stood on. Each pass removes one entry, so the loop ends.
        auto it = connected_.begin();
        if (it.atEnd()) break;
        move(connected_, transitioning_, it.key(), it.value());
    }
    return true;
}

bool JxDeviceCenterBase::disconnectTransitioning() {
    // Locked by hand because the mutex is let go around each notification. The list may change in
    // that gap, so the next pass starts from the beginning again.
    registryMutex_.lock();
    while (true) {
        auto it = transitioning_.begin();
        if (it.atEnd()) break;
        JxDevice* d = it.value();
        // A negative status skips the closing steps, but the device is still moved and reported.
        if (d->connectionStatus() >= 0) {
            d->prepareDisconnect();
            d->closeConnection();
        }
        // Moved before the lock is let go, so a delegate that asks for the disconnected handles
        // already finds this one.
        move(transitioning_, disconnected_, it.key(), d);
        registryMutex_.unlock();
        postNotification(d, kNotifyDeviceDisconnect, JxVariant());
        registryMutex_.lock();
    }
    registryMutex_.unlock();
    return true;
}

// With A and B connected and only A still plugged in, both become transitioning, the scan restores
// A without a notification, and B ends up disconnected with one. The three steps must stay in this
// order under one hold of the scan mutex.
void JxDeviceCenterBase::rescan(int32_t arg) {
    Hold scan(scanMutex_);
    if (suspended_) return;
    // Skips one rescan and clears itself. As the suspended test comes first, a rescan refused for
    // that reason doesn't use the skip up.
    if (skipNextRescan_) {
        skipNextRescan_ = false;
        return;
    }
    markAllTransitioning();
    scanDevices(arg);
    disconnectTransitioning();
}

// False is not a failure: a device that was restored or reconnected also gives false. A unit known
// to the disconnected list isn't made anew even when reconnecting fails, so it can't end up with
// two device objects.
bool JxDeviceCenterBase::addDeviceWithDescriptor(const DeviceDescriptorRef* descriptor) {
    if (isOnConnectedList(descriptor)) return true;
    if (isOnTransitioningList(descriptor)) {
        restoreTransitioningDevice(descriptor);
        return false;
    }
    if (isOnDisconnectedList(descriptor)) {
        reconnectDevice(descriptor);
        return false;
    }
    return instanceDevice(descriptor) != nullptr;
}

// Models without a family need no lock. A second unit of a family already held gets 0 without
// another attempt. The interlock stays with the centre until shutdown, even after the last unit of
// its family has gone.
int32_t JxDeviceCenterBase::takeInterlock(uint32_t modelId) {
    int32_t familyId = 0;
    const char* fileName = nullptr;
    if (!interlockFamilyOf(modelId, familyId, fileName)) return 0;
    if (holdsInterlock(familyId)) return 0;
    auto* interlock = new (std::nothrow) JxDeviceLibInterlock;
    if (interlock == nullptr) return -2;
    const int32_t status = interlock->acquire(familyId, fileName);
    if (status < 0) {
        delete interlock;
        return status;
    }
    // The array owns the interlock once it is appended; if that fails it is deleted here, as
    // nothing else refers to it.
    if (!interlocks_.append(interlock)) {
        delete interlock;
        return -2;
    }
    return status;
}

int32_t JxDeviceCenterBase::admitModelId(uint32_t modelId) {
    JxVariant query;
    query.makeDictionary();
    query["DeviceMidiId"] = uint32_t(modelId);
    if (filter_ == nullptr) return kDevLibNotFound;
    // Asked before the interlock, so a refused model doesn't lock its family against other
    // programs. Having no filter refuses as well.
    if (!filter_(query)) return kDevLibFilteredOut;
    return takeInterlock(modelId);
}

int32_t JxDeviceCenterBase::admitDescriptor(const DeviceDescriptorRef*) { return 0; }
JxDevice* JxDeviceCenterBase::newDeviceForDescriptor(const DeviceDescriptorRef*) { return nullptr; }
JxString JxDeviceCenterBase::displayNameForDescriptor(const DeviceDescriptorRef*) { return "Jexar device"; }

// The delegate hears DeviceArriving first, then either a connect or verifying notification or
// DeviceArrivalFailed. After success the lists own the device and the returned pointer is only
// borrowed.
JxDevice* JxDeviceCenterBase::instanceDevice(const DeviceDescriptorRef* descriptor) {
    // Other refusals don't stop here; the device is still made and its own initialize decides.
    if (admitDescriptor(descriptor) == kDevLibInterlockHeld) {
        postNotification(nullptr, kNotifyDeviceInterlockHeld, JxVariant(displayNameForDescriptor(descriptor)));
        return nullptr;
    }
    JxDevice* device = newDeviceForDescriptor(descriptor);
    if (device == nullptr) return nullptr;
    // Opening a unit takes seconds: the delegate hears of it before.
    postNotification(nullptr, kNotifyDeviceArriving, JxVariant(displayNameForDescriptor(descriptor)));
    const int32_t status = device->initialize(descriptor, filter_);
    // With a status of -9115 the helper reports the interlock first and DeviceArrivalFailed
    // follows. Other negative statuses give only the latter.
    instanceDeviceHelper(device, status);
    if (status < 0) {
        postNotification(nullptr, kNotifyDeviceArrivalFailed, JxVariant(status));
        // A failed device was not put on a list, so nothing else would free it.
        delete device;   // gives back whatever it took, its address row too
        return nullptr;
    }
    return device;
}

void JxDeviceCenterBase::instanceDeviceHelper(JxDevice* device, int32_t status) {
    if (status < 0) {
        if (status == kDevLibInterlockHeld)
            postNotification(nullptr, kNotifyDeviceInterlockHeld, JxVariant(device->officialName()));
        return;
    }
    Hold registry(registryMutex_);
    const uint32_t handle = gNextHandle;
    connected_.getOrCreate(handle) = device;
    // The handle is set before the notification below, so the delegate receives it and can use it
    // at once.
    device->setDeviceHandle(handle);
    ++gNextHandle;
    // Posted with the registry mutex held. The delegate may call back on this thread, but must not
    // wait for another thread that needs the lists.
    postNotification(device, status == kDevLibVerifying ? kNotifyDeviceVerifyingEnvironment : kNotifyDeviceConnect,
                     JxVariant());
}
