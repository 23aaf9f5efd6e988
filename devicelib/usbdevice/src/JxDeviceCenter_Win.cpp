/*
 * Keeps the list of units in step with USB arrivals and removals and with system sleep and wake.
 * System notifications become events in a queue, and one notification thread takes them in order
 * and answers with a rescan, a suspend or a resume. A scan offers the readable USB devices and the
 * Vuvizuvivi descriptors to addDeviceWithDescriptor, while admitDescriptor and
 * newDeviceForDescriptor hold the id rules for accepting a unit and making its object. The queue,
 * its counters and the quit flag share eventMutex_; suspend and resume set their flags under
 * scanMutex_. A failed start is undone, so initialize can be tried again.
 */
#include "devicelib/usbdevice/JxDeviceCenter_Win.h"

#include <cstdio>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <memory>
#include <vector>

#include "corelib/files/JxFileSystem.h"
#include "corelib/threads/JxThreadPool.h"
#include "devicelib/bsp/BspRouter.h"
#include "devicelib/usbdevice/JxKasmoDevice.h"
#include "platform/clock/Clock.h"
#include "platform/deviceio/UsbDevices.h"
#include "platform/modules/Module.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"

namespace devicelib::usbdevice {

namespace pd = platform::deviceio;

namespace {

// Created on first use, and read or written only under sharedMutex.
JxDeviceCenter_Win* shared = nullptr;
// Read once in initialize, so a change made later does not touch sources that already run.
std::atomic<bool> systemSources{true};
std::mutex sharedMutex;

// Scope lock for JxMutex. It cannot be copied, because a copy would unlock the same mutex a second
// time.
class Hold {
public:
    explicit Hold(JxMutex& m) : m_(m) { m_.lock(); }
    ~Hold() { m_.unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    JxMutex& m_;
};

// Admission and creation both test against this list, so a vendor added here takes effect in both
// places.
constexpr uint16_t kCreationVendors[] = {0x0E41, 0x04B4, 0x1FC9, 0x0499};

bool creationVendor(uint16_t vid) {
    for (uint16_t v : kCreationVendors)
        if (v == vid) return true;
    return false;
}

// Gives the model id that the filter is asked about, or 0 where no model applies. The answer
// depends on the route as well as the product: 0x4247 gives 0x210007 over USB but 0 from a
// Vuvizuvivi descriptor, and 0x4241 gives 0x210001 only from a Vuvizuvivi descriptor.
uint32_t admissionModel(int32_t kind, uint16_t pid) {
    if (kind == kDescriptorVuvizuvivi) {
        return (pid == 0x4241 || pid == 0x4242 || pid == 0x4244) ? 0x210001 : 0;
    }
    switch (pid) {
    case 0x4245: case 0x4246: case 0x4248: case 0x4249: case 0x424A: return 0x210001;
    case 0x4247: case 0x424B: return 0x210007;
    default: return 0;
    }
}

// The connect registration the centre makes: it wants no connect callbacks.
void ignoreConnect(void*, const void*) {}

// Copies the four bytes out because a record inside a byte buffer need not be aligned for a 32-bit
// read. Only the low half is kept: 0x00014247 gives 0x4247.
uint16_t vuvizuviviPid(const void* data) {
    uint32_t raw = 0;
    std::memcpy(&raw, static_cast<const uint8_t*>(data) + vuvizuvivi_descriptor::kProductIdOffset, 4);
    return uint16_t(raw);
}

}  // namespace

JxDeviceCenter_Win* JxDeviceCenter_Win::sharedInstance() {
    std::lock_guard hold(sharedMutex);
    if (shared == nullptr) shared = new JxDeviceCenter_Win;
    return shared;
}

void JxDeviceCenter_Win::useSystemSources(bool on) { systemSources = on; }

void JxDeviceCenter_Win::clearSharedInstance() {
    std::lock_guard hold(sharedMutex);
    shared = nullptr;
}

// The sources go first so that they bring no new events, then the quit event ends the notification
// thread. The join has to come before the members are destroyed, because the thread body uses
// them. After an earlier shutdown() the thread id is 0 and the library flag is false, so those
// steps are skipped.
JxDeviceCenter_Win::~JxDeviceCenter_Win() {
    powerSource_.reset();
    usbSource_.reset();
    postEvent(Event{4, {}});
    if (threadId_ != 0) {
        JxThreadPool::instance()->joinThread(threadId_, -1);
        threadId_ = 0;
    }
    if (listener_ != 0) pd::unregisterListener(listener_);
    if (vuvizuviviStarted_) vuvizuvivi_->cleanup();
}

// The library is moved into vuvizuvivi_ only after it has loaded, so a non-null member means it
// can be called. A failed load leaves the member null and the next call tries again.
int32_t JxDeviceCenter_Win::loadVuvizuvivi() {
    if (vuvizuvivi_ != nullptr) return 0;
    auto library = std::make_unique<vuvizuvivi::VuvizuviviLibrary>();
    if (vuvizuvivi::loadVuvizuvivi(*library) != 0) {
        // Not an error: units are reached over USB without it.
        if (library->path.empty()) {
            std::fprintf(stderr, "JxDeviceCenter: no Vuvizuvivi (no all-users data folder); units are reached over USB only\n");
        } else {
            std::fprintf(stderr, "JxDeviceCenter: no Vuvizuvivi at %s; units are reached over USB only\n",
                         library->path.c_str());
        }
        return kDevLibNotFound;
    }
    vuvizuvivi_ = std::move(library);
    return 0;
}

// A null filter is refused before anything is acquired. A second call on a running centre returns
// 0 and ignores its new context and filter.
int32_t JxDeviceCenter_Win::initialize(void* context, JxDeviceFilter filter, bool) {
    if (filter == nullptr) return kDevLibNoFilter;
    if (initialised_) return 0;
    const int32_t loaded = loadVuvizuvivi();
    // kDevLibNotFound lets the start go on with USB alone; any other load failure ends it.
    if (loaded != 0 && loaded != kDevLibNotFound) return loaded;
    if (loaded == 0 && !vuvizuviviStarted_) {
        const int32_t started = vuvizuvivi_->init();
        if (started < 0) {
            // A failed start is still counted: nothing is left behind.
            vuvizuvivi_->cleanup();
            return started;
        }
        vuvizuviviStarted_ = true;
        // Refused (null pipe) by design: the centre hears no connect callbacks.
        vuvizuvivi_->registerCallback(nullptr, ignoreConnect, this, 6, 0);
    }
    // Units are reached over USB either way; the router is what their
    // connections need, with or without the driver-interface library.
    if (!routerHeld_) {
        if (devicelib::bsp::BspRouter::acquire() == nullptr) {
            // Undoes the library start made above, so a return of -1 leaves nothing running and
            // initialised_ still false.
            if (vuvizuviviStarted_) {
                vuvizuvivi_->cleanup();
                vuvizuviviStarted_ = false;
            }
            return -1;
        }
        routerHeld_ = true;
    }
    initialised_ = true;
    // Testing usbSource_ is enough for both sources, since they are created together and reset
    // together.
    if (systemSources && !usbSource_) {
        usbSource_ = std::make_unique<pd::SystemUsbSource>();
        usbSource_->start();
        powerSource_ = std::make_unique<pd::LogindPowerSource>();
        powerSource_->start();
    }
    {
        // An earlier shutdown leaves quit_ true. Without this reset a restarted notification
        // thread would leave its loop at once.
        std::lock_guard hold(eventMutex_);
        quit_ = false;
    }
    const int32_t status = JxDeviceCenterBase::initialize(context, filter, true);
    // Gives back the sources, the router and the library and clears initialised_, while the caller
    // still gets the status of the failed start.
    if (status != 0) shutdown();
    return status;
}

// The notification thread is joined first, because the event it has in hand may still be running a
// scan. Events that are still queued are not handled. The library is cleaned up after the base has
// shut down, since scans read descriptors from it.
int32_t JxDeviceCenter_Win::shutdown() {
    postEvent(Event{4, {}});
    if (threadId_ != 0) {
        JxThreadPool::instance()->joinThread(threadId_, -1);
        threadId_ = 0;
    }
    powerSource_.reset();
    usbSource_.reset();
    const int32_t status = JxDeviceCenterBase::shutdown();
    if (routerHeld_) {
        devicelib::bsp::BspRouter::release();
        routerHeld_ = false;
    }
    // The library stays mapped; its manager and threads end here.
    if (vuvizuviviStarted_) {
        vuvizuvivi_->cleanup();
        vuvizuviviStarted_ = false;
    }
    initialised_ = false;
    return status;
}

// Devices are deactivated, then marked, then disconnected, all within one hold of scanMutex_, and
// suspended_ is set only when that is done.
int32_t JxDeviceCenter_Win::suspend() {
    Hold scan(scanMutex_);
    deactivateAllDevices();
    skipNextRescan_ = true;
    markAllTransitioning();
    disconnectTransitioning();
    suspended_ = true;
    return 0;
}

int32_t JxDeviceCenter_Win::resume() {
    {
        // The inner scope gives up scanMutex_ before rescan(0) is called. Both flags are already
        // clear by then, so the rescan finds the centre awake.
        Hold scan(scanMutex_);
        skipNextRescan_ = false;
        suspended_ = false;
    }
    rescan(0);
    return 0;
}

// Kinds are 0 arrival, 1 removal, 2 suspend, 3 resume and 4 quit. Quit never enters the queue: it
// sets quit_, which overtakes the waiting events, and it is not counted in posted_.
void JxDeviceCenter_Win::postEvent(Event e) {
    std::lock_guard hold(eventMutex_);
    if (e.kind == 4) {
        quit_ = true;
    } else {
        events_.push_back(std::move(e));
        ++posted_;
    }
    platform::clock::notifyAll(eventChanged_);
}

// Waits for the events posted up to now. The target is fixed on entry, so later events do not
// prolong the wait: with posted_ at 5 and handled_ at 3 it returns once handled_ reaches 5, even
// if posted_ has grown to 7. A quit ends the wait too. The flush comes before the lock because the
// listener needs eventMutex_ to post.
void JxDeviceCenter_Win::waitIdle() {
    pd::flushNotifications();
    std::unique_lock lock(eventMutex_);
    const uint64_t target = posted_;
    platform::clock::waitUntil(eventChanged_, lock, platform::clock::kNever, [&] { return handled_ >= target || quit_; });
}

void JxDeviceCenter_Win::notificationThreadBody() {
    // Registered before the thread reports that it has started, so changes from that moment on
    // reach the queue.
    listener_ = pd::registerListener([this](const pd::DeviceEvent& e) {
        switch (e.kind) {
        case pd::EventKind::InterfaceArrival:
        case pd::EventKind::InterfaceRemoval:
            // Interfaces of other classes are dropped here and cause no rescan.
            if (e.interfaceClass == pd::GUID_DEVINTERFACE_USB_DEVICE) {
                postEvent(Event{e.kind == pd::EventKind::InterfaceArrival ? 0 : 1, e.path});
            }
            break;
        case pd::EventKind::Suspend: postEvent(Event{2, {}}); break;
        case pd::EventKind::Resume: postEvent(Event{3, {}}); break;
        }
    });
    notificationThreadStarted();
    std::unique_lock lock(eventMutex_);
    for (;;) {
        platform::clock::waitUntil(eventChanged_, lock, platform::clock::kNever, [&] { return quit_ || !events_.empty(); });
        // Tested before the queue is read, so a quit wins over events that are still waiting.
        if (quit_) break;
        Event e = std::move(events_.front());
        events_.pop_front();
        // Handling runs without the lock, so the listener can post new events while a scan is in
        // progress.
        lock.unlock();
        if (e.kind == 0 || e.kind == 1) {
            // The ids stay 0 when the path does not carry them; the event still leads to a rescan.
            uint16_t vid = 0, pid = 0;
            parseVidPid(e.path, vid, pid);
            refreshDeviceListsWin(e.kind == 0, vid, pid);
        } else if (e.kind == 2) {
            suspend();
        } else if (e.kind == 3) {
            resume();
        }
        lock.lock();
        // Counted after the handling, not when the event is taken out, so waitIdle returns only
        // when the scan itself is finished.
        ++handled_;
        platform::clock::notifyAll(eventChanged_);
    }
    // Released before the listener is removed, because a callback under way may be waiting for
    // eventMutex_ in postEvent.
    lock.unlock();
    pd::unregisterListener(listener_);
    listener_ = 0;
    threadRunning_ = false;
}

void JxDeviceCenter_Win::refreshDeviceListsWin(bool, uint16_t, uint16_t) {
    // The supported units, and everything else this system knows, are
    // rescanned at once on arrival and removal.
    rescan(0);
}

// Skips "USB" and the separator after it, then cuts the rest at '&', '#' and '\'. From
// "USB#VID_0499&PID_4247#1" the pieces "VID_0499" and "PID_4247" give 0x0499 and 0x4247. An id
// that is not found leaves its argument as it was, and the result is true only when both were
// found.
bool JxDeviceCenter_Win::parseVidPid(const std::string& path, uint16_t& vid, uint16_t& pid) {
    size_t at = path.find("USB");
    if (at == std::string::npos) at = path.find("usb");
    if (at == std::string::npos) return false;
    bool haveVid = false, havePid = false;
    size_t i = at + 4;
    while (i < path.size()) {
        size_t end = path.find_first_of("&#\\", i);
        if (end == std::string::npos) end = path.size();
        const std::string piece = path.substr(i, end - i);
        auto starts = [&](const char* p) { return piece.size() > 4 && strncasecmp(piece.c_str(), p, 4) == 0; };
        if (starts("VID_")) {
            vid = uint16_t(std::strtoul(piece.c_str() + 4, nullptr, 16));
            haveVid = true;
        } else if (starts("PID_")) {
            pid = uint16_t(std::strtoul(piece.c_str() + 4, nullptr, 16));
            havePid = true;
        }
        i = end + 1;
    }
    return haveVid && havePid;
}

// Packs a bus and port path into one number: the bus in the top byte, then up to six ports of four
// bits each. Bus 1 with ports 2 and 3 gives 0x01230000. Zero is kept for a place that cannot be
// parsed, so a parsed place that packs to 0 becomes 1.
uint32_t JxDeviceCenter_Win::instanceOfPlace(const std::string& place) {
    uint8_t bus = 0;
    std::vector<uint8_t> ports;
    if (!pd::parseUsbPlace(place, bus, ports)) return 0;
    uint32_t v = uint32_t(bus) << 24;
    for (size_t i = 0; i < ports.size() && i < 6; ++i) v |= uint32_t(ports[i] & 0xF) << (20 - 4 * i);
    return v == 0 ? 1 : v;
}

bool JxDeviceCenter_Win::readUsbDeviceRecord(const std::string& instanceId, UsbDeviceRecord& r) {
    // Every field starts clear: nothing of the previous device stays.
    r = UsbDeviceRecord();
    const auto node = pd::findDevice(instanceId);
    if (!node) return false;
    // The part after the last backslash is the place on the bus, and devInst is made from it
    // alone.
    const size_t cut = instanceId.rfind('\\');
    r.devInst = instanceOfPlace(cut == std::string::npos ? std::string() : instanceId.substr(cut + 1));
    // The hardware ids are joined and lower-cased so that one search covers them all. The first
    // match counts, and strtoul stops at the first character that is not a hex digit:
    // "vid_0499&pid_4247" gives 0x0499 for the vendor.
    std::string ids;
    for (const std::string& h : node->hardwareIds) ids += h + " ";
    for (char& c : ids) c = char(std::tolower(static_cast<unsigned char>(c)));
    const size_t v = ids.find("vid_");
    const size_t p = ids.find("pid_");
    if (v != std::string::npos) r.vid = uint16_t(std::strtoul(ids.c_str() + v + 4, nullptr, 16));
    if (p != std::string::npos) r.pid = uint16_t(std::strtoul(ids.c_str() + p + 4, nullptr, 16));
    r.description = node->description.c_str();
    // The provider name is the description of the first child node; without children it stays
    // clear.
    const auto children = pd::childrenOf(instanceId);
    if (!children.empty()) {
        if (const auto first = pd::findDevice(children.front())) r.providerName = first->description.c_str();
    }
    return true;
}

void JxDeviceCenter_Win::enumerateUsbDevices() {
    for (const pd::InterfaceInfo& info : pd::presentInterfaces(pd::GUID_DEVINTERFACE_USB_DEVICE)) {
        UsbDeviceRecord record;
        if (!readUsbDeviceRecord(info.instanceId, record)) continue;
        // The reference points at a record local to this pass of the loop, so it is valid only
        // during the call below.
        const DeviceDescriptorRef ref{kDescriptorUsb, &record};
        addDeviceWithDescriptor(&ref);
    }
}

void JxDeviceCenter_Win::enumerateVuvizuviviDevices() {
    if (!vuvizuviviStarted_) return;
    int32_t count = 0;
    int32_t recordSize = 0;
    if (vuvizuvivi_->getDescriptorCount(&count, &recordSize) < 0 || count <= 0) return;
    // The product id is read at a fixed offset, so records of another size than the known
    // structure are not touched.
    if (recordSize != int32_t(sizeof(vuvizuvivi::VuvizuviviDeviceDescriptor))) return;
    std::vector<uint8_t> records(size_t(count) * size_t(recordSize));
    const int32_t status = vuvizuvivi_->getDescriptors(records.data(), uint32_t(records.size()));
    if (status < 0) {
        // A unit arrived between the two calls, or the library failed: next scan.
        std::fprintf(stderr, "JxDeviceCenter: Vuvizuvivi descriptors not read (0x%08X)\n", uint32_t(status));
        return;
    }
    for (size_t at = 0; at + size_t(recordSize) <= records.size(); at += size_t(recordSize)) {
        const DeviceDescriptorRef ref{kDescriptorVuvizuvivi, records.data() + at};
        addDeviceWithDescriptor(&ref);
    }
}

// The source is refreshed first, so that the scan after it works on the new state. Without a
// system source only the scan runs.
void JxDeviceCenter_Win::rescanSystemDevices() {
    if (usbSource_) usbSource_->rescan();
    rescan(0);
}

// The interlocks are checked last, when the devices of both routes have been offered.
void JxDeviceCenter_Win::scanDevices(int32_t) {
    enumerateUsbDevices();
    enumerateVuvizuviviDevices();
    checkInterlocks();
}

// Reads the present devices afresh on each call. As devInst comes from the place on the bus,
// another device plugged into the same port is found under the same number. With no match, out is
// left cleared.
bool JxDeviceCenter_Win::findUsbDeviceRecord(uint32_t devInst, UsbDeviceRecord& out) {
    out = UsbDeviceRecord();
    for (const pd::InterfaceInfo& info : pd::presentInterfaces(pd::GUID_DEVINTERFACE_USB_DEVICE)) {
        UsbDeviceRecord r;
        if (readUsbDeviceRecord(info.instanceId, r) && r.devInst == devInst) {
            out = r;
            return true;
        }
    }
    return false;
}

int32_t JxDeviceCenter_Win::admitDescriptor(const DeviceDescriptorRef* d) {
    uint32_t model = 0;
    if (d->kind == kDescriptorVuvizuvivi) {
        if (d->data == nullptr) return kDevLibNotFound;
        model = admissionModel(d->kind, vuvizuviviPid(d->data));
    } else if (d->kind == kDescriptorUsb) {
        if (d->data == nullptr) return kDevLibNotFound;
        const auto* r = static_cast<const UsbDeviceRecord*>(d->data);
        // Every vendor id the creation table makes units for is admitted
        // the same way, so none bypasses the filter and the interlock.
        if (creationVendor(r->vid)) model = admissionModel(d->kind, r->pid);
    } else {
        return kDevLibBadDescriptorKind;
    }
    // Unknown vendors and products return 0 here without the filter being asked;
    // newDeviceForDescriptor decides whether they get an object.
    if (model == 0) return 0;
    return admitModelId(model);
}

// Passes a new object to the caller, or nullptr when the descriptor gets none. Admission alone is
// not enough: a Vuvizuvivi descriptor can be admitted and still gets nullptr here.
JxDevice* JxDeviceCenter_Win::newDeviceForDescriptor(const DeviceDescriptorRef* d) {
    if (d->kind != kDescriptorUsb || d->data == nullptr) return nullptr;
    const auto* r = static_cast<const UsbDeviceRecord*>(d->data);
    if (!creationVendor(r->vid)) return nullptr;
    if (r->pid == kKasmoWiredProductId || r->pid == kKasmoWirelessProductId) return new JxKasmoDevice(this);
    return nullptr;
}

JxString JxDeviceCenter_Win::productDisplayName(uint16_t pid) {
    if (pid == 0x4247) return "Kasmo";
    if (pid == 0x424B) return "K52-2";
    return "Jexar device";
}

// Goes by the product id alone and does not look at the vendor. Null data and other kinds get the
// general name.
JxString JxDeviceCenter_Win::displayNameForDescriptor(const DeviceDescriptorRef* d) {
    if (d->kind == kDescriptorVuvizuvivi && d->data != nullptr) return productDisplayName(vuvizuviviPid(d->data));
    if (d->kind == kDescriptorUsb && d->data != nullptr)
        return productDisplayName(static_cast<const UsbDeviceRecord*>(d->data)->pid);
    return "Jexar device";
}

}  // namespace devicelib::usbdevice
