/*
 * Gives a device object its default behaviour: it keeps its own copy of the descriptor it was
 * found by, compares that copy with what later scans report, and tells the application of changes
 * through its centre. Initialisation stores the descriptor; from then on the centre uses the match
 * to recognise the same unit and move it between its lists. State changes are made under the state
 * lock and posted after it is let go. The centre must outlive the device, because destruction
 * hands the address row back to it.
 */
#include "devicelib/device/JxDevice.h"

#include <cstring>
#include <new>

#include "devicelib/device/JxDeviceCenterBase.h"

namespace vd = vuvizuvivi_descriptor;

const char* const kNotifyDeviceArriving = "DeviceArriving";
const char* const kNotifyDeviceArrivalFailed = "DeviceArrivalFailed";
const char* const kNotifyDeviceConnect = "DeviceConnect";
const char* const kNotifyDeviceDisconnect = "DeviceDisconnect";
const char* const kNotifyDeviceVerifyingEnvironment = "DeviceVerifyingEnvironment";
const char* const kNotifyDeviceInterlockHeld = "DeviceInterlockHeld";
const char* const kNotifyActiveDevice = "ActiveDevice";
const char* const kNotifyDeviceState = "DeviceState";
// The text itself carries a prefix the other names lack. It goes to the delegate as it stands, so
// changing it would break a receiver that compares names.
const char* const kNotifyDeviceUpdateProcessFinished = "kNotify_DeviceUpdateProcessFinished";
const char* const kNotifyDeviceUpdateStarting = "DeviceUpdateStarting";
const char* const kNotifyDeviceUpdateStatus = "DeviceUpdateStatus";
const char* const kNotifyDeviceUpdateCancelled = "DeviceUpdateCancelled";
const char* const kNotifyDeviceUpdateFailed = "DeviceUpdateFailed";
const char* const kNotifyDeviceUpdateFinished = "DeviceUpdateFinished";
const char* const kNotifyDeviceUpdateSuspended = "DeviceUpdateSuspended";
const char* const kNotifyDeviceBricked = "Device_Bricked";

namespace {

// The block is four bytes longer than the longest text with its zero, so a stored path of 127
// bytes is followed by five zero bytes.
constexpr uint32_t kPathBlockSize = 132;
constexpr uint32_t kPathTextMax = 128;   // bytes with the terminating zero

// Holds the state lock for a scope, so that an early return inside the scope still lets it go.
class StateGuard {
public:
    explicit StateGuard(JxLock& lock) : lock_(lock) { lock_.enter(); }
    ~StateGuard() { lock_.leave(); }
    StateGuard(const StateGuard&) = delete;
    StateGuard& operator=(const StateGuard&) = delete;

private:
    JxLock& lock_;
};

// Puts the number together byte by byte, lowest byte first, so the field needs no alignment and
// the host's byte order doesn't matter. Bytes 01 02 00 00 give 513.
uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The device path of a Vuvizuvivi record, bounded by its field.
const char* vuvizuviviPath(const void* record, size_t& length) {
    const char* path = static_cast<const char*>(record) + vd::kPathOffset;
    length = strnlen(path, vd::kPathSize);
    return path;
}

}  // namespace

uint32_t packNodeDriverVersion(const uint32_t v[4]) {
    const uint32_t e = (v[1] / 10) * 16 + v[1] % 10;
    return v[0] << 24 | (e & 0xFF) << 16 | (v[3] & 0xFF) << 8 | (v[2] & 0xFF);
}

uint32_t packChildDriverVersion(const uint32_t v[4]) {
    return v[0] << 24 | (v[1] & 0xFF) << 16 | (v[3] & 0xFF) << 8 | (v[2] & 0xFF);
}

JxDevice::JxDevice(JxDeviceCenterBase* centre)
    : centre_(centre),
      name_("Unknown"),
      officialName_("Unknown"),
      provider_("Unknown"),
      model_("Unknown"),
      serialNumber_("Unknown"),
      auxiliaryText_("Unknown"),
      firmwareVersionText_("Unknown") {}

// A row is returned only when one was taken; row 0 is a real row, hence the test against zero and
// not for truth.
JxDevice::~JxDevice() {
    freeDescriptor();
    if (addressRow_ >= 0 && centre_ != nullptr) centre_->releaseAddressPair(addressRow_);
}

// The result decides the device's fate in the centre: 0 files it as connected, a negative status
// gets it deleted.
int32_t JxDevice::initialize(const DeviceDescriptorRef* descriptor, JxDeviceFilter filter) {
    filter_ = filter;
    return setDescriptor(descriptor);
}

void JxDevice::setDeviceHandle(uint32_t handle) { handle_ = handle; }
// The centre reads 0 or more as a connection still to be closed when the unit has gone; a negative
// value makes it skip the closing steps.
int32_t JxDevice::connectionStatus() { return 0; }
void JxDevice::prepareDisconnect() {}
// A negative result here makes the centre leave the device on its disconnected list.
int32_t JxDevice::prepareReconnect() { return 0; }
int32_t JxDevice::rebind(const DeviceDescriptorRef*, bool) { return kDevLibUnsupported; }
bool JxDevice::isRebindable() { return rebindable_; }
int32_t JxDevice::reopen() { return 0; }
int32_t JxDevice::deviceRequest(int32_t, int32_t) { return kDevLibUnsupported; }
int32_t JxDevice::deviceCommand() { return kDevLibUnsupported; }
// This is the method the centre's deviceCommand calls, so by default a command to a rebindable
// device reports success and does nothing.
int32_t JxDevice::deviceCommand2() { return 0; }
int32_t JxDevice::signal(int32_t) { return 0; }
bool JxDevice::isUpdateInProgress() { return updateInProgress_; }
void JxDevice::setUpdateInProgress(bool inProgress) { updateInProgress_ = inProgress; }
bool JxDevice::supportsFeature() { return false; }
bool JxDevice::supportsComponentUpdates() { return false; }

int32_t JxDevice::resetState() {
    changeState(0, 8);
    return 0;
}

void JxDevice::resetPortSettings() {
    messageSize_ = 256;
    connectionTimeoutMs_ = 4000;
    heartbeatIntervalMs_ = 1000;
}

int32_t JxDevice::state() {
    StateGuard g(stateLock_);
    return state_;
}

int32_t JxDevice::previousState() {
    StateGuard g(stateLock_);
    return previousState_;
}

// The kind selects the type to delete as, since the pointer is untyped and a USB record has
// strings to destroy. Kind and pointer must therefore change together. Clearing both makes a
// second call do nothing.
void JxDevice::freeDescriptor() {
    switch (descriptorKind_) {
    case kDescriptorUsb: delete static_cast<UsbDeviceRecord*>(descriptorData_); break;
    case kDescriptorVuvizuvivi:
    case kDescriptorPath: delete[] static_cast<uint8_t*>(descriptorData_); break;
    default: break;   // kinds 1 and 2 own nothing
    }
    descriptorData_ = nullptr;
    descriptorKind_ = 0;
}

// The old descriptor goes first, so a failure leaves the device with none instead of the previous
// one. For the same reason the argument must not point into this device's own data, which is freed
// before the copy is made.
int32_t JxDevice::setDescriptor(const DeviceDescriptorRef* d) {
    freeDescriptor();
    if (d == nullptr) return kDevLibBadDescriptor;
    switch (d->kind) {
    case kDescriptorOpaque:
        // This pointer is borrowed: whoever supplied it keeps ownership and must keep it alive
        // while the device refers to it.
        descriptorData_ = const_cast<void*>(d->data);
        break;
    case kDescriptorNone:
        break;
    case kDescriptorVuvizuvivi: {
        if (d->data == nullptr) return kDevLibBadDescriptor;
        auto* copy = new (std::nothrow) uint8_t[vd::kSize];
        if (copy == nullptr) return kDevLibBadDescriptor;
        std::memcpy(copy, d->data, vd::kSize);
        descriptorData_ = copy;
        break;
    }
    case kDescriptorUsb: {
        if (d->data == nullptr) return kDevLibBadDescriptor;
        auto* copy = new (std::nothrow) UsbDeviceRecord;
        if (copy == nullptr) return kDevLibBadDescriptor;
        const auto* r = static_cast<const UsbDeviceRecord*>(d->data);
        // Copied field by field, so a field not named here keeps its default in the copy and drops
        // out of later look-ups.
        copy->vid = r->vid;
        copy->pid = r->pid;
        copy->description = r->description;
        std::memcpy(copy->driverVersion, r->driverVersion, sizeof copy->driverVersion);
        copy->devInst = r->devInst;
        copy->providerName = r->providerName;
        descriptorData_ = copy;
        break;
    }
    case kDescriptorPath: {
        if (d->data == nullptr) return kDevLibBadDescriptor;
        const char* text = static_cast<const char*>(d->data);
        // A text that would not fit its block is refused rather than cut, so
        // a shortened path can never match another device's.
        const size_t length = strnlen(text, kPathTextMax);
        // The length count stops at 128 bytes, so an unterminated text isn't read further. 127
        // characters are accepted, 128 refused.
        if (length >= kPathTextMax) return kDevLibBadDescriptor;
        // The empty parentheses zero the block; that supplies the terminator, as only the
        // characters themselves are copied.
        auto* copy = new (std::nothrow) uint8_t[kPathBlockSize]();
        if (copy == nullptr) return kDevLibBadDescriptor;
        std::memcpy(copy, text, length);
        descriptorData_ = copy;
        break;
    }
    default:
        return kDevLibBadDescriptor;
    }
    // Set last, when the data is in place: the failure returns above leave kind 0, so
    // freeDescriptor won't delete anything by a wrong type.
    descriptorKind_ = d->kind;
    return 0;
}

// The result points at the device's own data and is no copy; it is good until the next
// setDescriptor or the device's end.
DeviceDescriptorRef JxDevice::descriptor() const { return {descriptorKind_, descriptorData_}; }

// Not a pure comparison: a match on a Vuvizuvivi record also updates this device's copy.
// Descriptors of different kinds never match, and neither do those without data.
bool JxDevice::matchesDescriptor(const DeviceDescriptorRef* other) {
    if (other == nullptr || !matchable_ || other->kind != descriptorKind_) return false;
    if (other->data == nullptr || descriptorData_ == nullptr) return false;
    switch (other->kind) {
    case kDescriptorVuvizuvivi: {
        // Equal paths only: one interface path may be the prefix of another
        // unit's, and an empty path names no unit.
        size_t mine = 0, theirs = 0;
        const char* a = vuvizuviviPath(descriptorData_, mine);
        const char* b = vuvizuviviPath(other->data, theirs);
        if (theirs == 0 || mine != theirs || std::memcmp(a, b, theirs) != 0) return false;
        // The path identifies the unit, while its four-byte device number is taken over from the
        // newer record, so later users of the stored descriptor see the number last reported.
        std::memcpy(static_cast<uint8_t*>(descriptorData_) + vd::kDeviceNumberOffset,
                    static_cast<const uint8_t*>(other->data) + vd::kDeviceNumberOffset, 4);
        return true;
    }
    case kDescriptorUsb: {
        const auto* a = static_cast<const UsbDeviceRecord*>(descriptorData_);
        const auto* b = static_cast<const UsbDeviceRecord*>(other->data);
        // Description, provider and driver version stay out of the comparison, so a changed driver
        // doesn't turn the unit into a new device.
        return a->devInst == b->devInst && a->vid == b->vid && a->pid == b->pid;
    }
    case kDescriptorPath: {
        const char* a = static_cast<const char*>(descriptorData_);
        const char* b = static_cast<const char*>(other->data);
        const size_t n = strnlen(b, kPathTextMax);
        return std::strncmp(a, b, n) == 0;
    }
    default:
        return false;
    }
}

// The delegate runs on the calling thread before this returns. Without a centre the notification
// is dropped.
void JxDevice::post(const char* name, const JxVariant& payload) {
    if (centre_ != nullptr) centre_->postNotification(this, name, payload);
}

// Setting the current state again neither posts nor touches the previous state: going from 3 to 5
// and then to 5 again leaves 3 as previous. The inner scope ends the lock before the post, so the
// delegate isn't run under it.
void JxDevice::setDeviceState(int32_t s) {
    {
        StateGuard g(stateLock_);
        if (s == state_) return;
        previousState_ = state_;
        state_ = s;
    }
    JxVariant payload;
    payload.makeDictionary();
    // Carries the value set by this call and not a fresh read, as another thread may have changed
    // the state since the lock was let go.
    payload["DeviceState"] = int32_t(s);
    post(kNotifyDeviceState, payload);
}

void JxDevice::setUpdateRequired() {
    {
        StateGuard g(stateLock_);
        if (state_ == kDeviceStateUpdateRequired) return;
        previousState_ = state_;
        state_ = kDeviceStateUpdateRequired;
        // Changed under the same lock as the state. If the state was already this one, the early
        // return leaves the version text alone.
        firmwareVersionText_ = "Update Required";
    }
    JxVariant payload;
    payload.makeDictionary();
    payload["DeviceState"] = int32_t(kDeviceStateUpdateRequired);
    post(kNotifyDeviceState, payload);
}

void JxDevice::getProperties(JxVariant& out) {
    out.makeDictionary();
    out["ComponentHandle"] = int32_t(0);
    out["DeviceName"] = name_;
    out["DeviceOfficialName"] = officialName_;
    out["DeviceModel"] = model_;
    out["DeviceSerialNo"] = serialNumber_;
    out["DeviceMidiId"] = uint32_t(midiId_);
    out["DeviceFirmwareVersion"] = uint32_t(firmwareVersion_);
    out["DeviceFirmwareBuild"] = uint32_t(firmwareBuild_);
    out["DeviceFirmwareVersionString"] = firmwareVersionText_;
    // Read through the accessor so that it is taken under the state lock.
    out["DeviceState"] = int32_t(state());
    out["DeviceSupportsComponentUpdates"] = bool(supportsComponentUpdates());
    out["TransportType"] = uint32_t(transportType_);
    out["Provider"] = provider_;
    out["UpdateInProgress"] = bool(isUpdateInProgress());
}

void JxDevice::appendProperties(JxVariant& out) {
    out.makeArray();
    JxVariant properties;
    getProperties(properties);
    out.append(properties);
}

// Opens an update that endComponentUpdate closes. The flag is raised before the snapshot, so the
// "pre" properties show UpdateInProgress as true; the end clears it first, so the "post" ones show
// false. The component handle is kept for the closing notification.
int32_t JxDevice::beginComponentUpdate(uint32_t componentHandle) {
    setUpdateInProgress(true);
    updateComponentHandle_ = componentHandle;
    appendProperties(preUpdateSnapshot_);
    return 0;
}

int32_t JxDevice::endComponentUpdate() {
    setUpdateInProgress(false);
    appendProperties(postUpdateSnapshot_);
    JxVariant payload;
    payload.makeDictionary();
    payload["preUpdateComponents"] = preUpdateSnapshot_;
    payload["postUpdateComponents"] = postUpdateSnapshot_;
    payload["updateComponentHandle"] = uint32_t(updateComponentHandle_);
    payload["updateDeviceHandle"] = uint32_t(handle_);
    post(kNotifyDeviceUpdateProcessFinished, payload);
    return 0;
}

// Lists the driver of the unit's own node first, then those of its direct children; deeper nodes
// are not visited. A descriptor without a node number gives an empty list.
void JxDevice::getDriverInfo(JxVariant& out) {
    out.makeArray();
    uint32_t instance = 0;
    if (descriptorData_ != nullptr && descriptorKind_ == kDescriptorUsb)
        instance = static_cast<const UsbDeviceRecord*>(descriptorData_)->devInst;
    else if (descriptorData_ != nullptr && descriptorKind_ == kDescriptorVuvizuvivi)
        instance = readU32(static_cast<const uint8_t*>(descriptorData_) + vd::kDeviceInstanceOffset);
    if (instance == 0) return;

    auto entry = [&](const UsbDeviceRecord& r, bool node) {
        JxVariant e;
        e.makeDictionary();
        e["DeviceDriverVersion"] =
            uint32_t(node ? packNodeDriverVersion(r.driverVersion) : packChildDriverVersion(r.driverVersion));
        e["DeviceDriverVersionString"] =
            JxString::formatted("%d.%d.%d.%d", int(r.driverVersion[0]), int(r.driverVersion[1]),
                                int(r.driverVersion[2]), int(r.driverVersion[3]));
        e["DeviceDriverProviderString"] = r.providerName;
        e["DeviceDriverName"] = r.description;
        e["DeviceDriverMidiId"] = uint32_t(midiId_);
        out.append(e);
    };
    auto lookUp = [&](uint32_t devInst, UsbDeviceRecord& r) {
        // The caller reuses one record for the whole walk, so it is cleared before each look-up.
        // Otherwise a node that isn't found would show the previous node's data, and the vid tests
        // below would let it through.
        r = UsbDeviceRecord();
        if (centre_ != nullptr) centre_->findUsbDeviceRecord(devInst, r);
    };

    UsbDeviceRecord record;
    lookUp(instance, record);
    entry(record, true);   // even when the look-up found nothing
    if (centre_ == nullptr) return;
    uint32_t child = centre_->firstChildNode(instance);
    if (child == 0) return;
    lookUp(child, record);
    if (record.vid != 0) entry(record, false);
    // The first child was handled above; the siblings are chained from it, and 0 ends the chain.
    for (uint32_t sibling = centre_->nextSiblingNode(child); sibling != 0;
         sibling = centre_->nextSiblingNode(sibling)) {
        lookUp(sibling, record);
        if (record.vid != 0) entry(record, false);
    }
}

// Asking again returns the row already held, so a device occupies one row at most. After a failure
// the stored row stays negative: the destructor releases nothing and a later call may try again.
int32_t JxDevice::takeAddressPair() {
    if (centre_ == nullptr) return kDevLibExhausted;
    if (addressRow_ >= 0) return addressRow_;
    const int32_t row = centre_->allocateAddressPair(addressPair_);
    if (row >= 0) addressRow_ = row;
    return row;
}
