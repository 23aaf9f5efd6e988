/*
 * Files USB devices in the discovery registry as a node, one child per interface and a device
 * interface that announces the arrival. The system source compares the sysfs listing with the
 * places it filed last time and adds or removes the difference. Hot plug callbacks only raise a
 * flag; the source's thread, which waits in libusb, then rescans. Place and instance id are
 * remembered together, so a removal needs only the place.
 */
#include "platform/deviceio/UsbDevices.h"

#include <libusb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <map>
#include <set>
#include <unistd.h>
#include <thread>

namespace platform::deviceio {

namespace {

std::string hex4(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

// Guards both the set of filed places and the map of their instance ids; hold it while using a
// returned reference.
std::mutex placesMutex;
std::set<std::string>& places() {
    static std::set<std::string> known;
    return known;
}
// The id is kept because the ids in sysfs are gone once the device is. An entry outlives the
// removal and is overwritten when the place is filed again.
std::string& instanceOfPlace(const std::string& place) {
    static std::map<std::string, std::string> ids;
    return ids[place];
}

// A file that is missing or empty gives an empty string, which number() turns into 0.
std::string readLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A number in a sysfs file; 0 when there is none.
unsigned long number(const std::string& text, int base) {
    return std::strtoul(text.c_str(), nullptr, base);
}

}  // namespace

// "1-4.2" gives bus 1 and ports {4, 2}; "usb1" and "1-4:1.0" are refused. After a false return bus
// and ports may hold a partial result.
bool parseUsbPlace(const std::string& place, uint8_t& bus, std::vector<uint8_t>& ports) {
    unsigned value = 0;
    bool digits = false, sawDash = false;
    ports.clear();
    for (char c : place) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + unsigned(c - '0');
            digits = true;
            // Checked after each digit, so long numbers cannot overflow and the casts to uint8_t
            // keep the value.
            if (value > 255) return false;
        } else if (c == '-' && !sawDash && digits) {
            bus = uint8_t(value);
            sawDash = true;
            value = 0;
            digits = false;
        } else if (c == '.' && sawDash && digits) {
            ports.push_back(uint8_t(value));
            value = 0;
            digits = false;
        } else {
            return false;
        }
    }
    // Refuses a bare "3" and an unfinished "1-4."; the last port has no separator after it, so it
    // is stored here.
    if (!sawDash || !digits) return false;
    ports.push_back(uint8_t(value));
    return true;
}

std::string usbInstanceId(const UsbDeviceFacts& f) {
    return "USB\\VID_" + hex4(f.vid) + "&PID_" + hex4(f.pid) + "\\" + f.place;
}

void addUsbDevice(const UsbDeviceFacts& f) {
    const std::string id = usbInstanceId(f);
    {
        std::lock_guard hold(placesMutex);
        // A place that is already filed is left as it is, and no second arrival is posted.
        if (!places().insert(f.place).second) return;
        instanceOfPlace(f.place) = id;
    }
    DeviceNode node;
    node.instanceId = id;
    node.hardwareIds = {"USB\\VID_" + hex4(f.vid) + "&PID_" + hex4(f.pid) + "&REV_" + hex4(f.bcdDevice),
                        "USB\\VID_" + hex4(f.vid) + "&PID_" + hex4(f.pid)};
    node.description = f.description.empty() ? "USB device" : f.description;
    addDevice(node);
    for (uint8_t i : f.interfaces) {
        DeviceNode child;
        child.instanceId = id + ":1." + std::to_string(i);
        child.parent = id;
        // Two digits of the interface number: 3 gives "0003", cut to "03", so the id ends in
        // "&MI_03".
        child.hardwareIds = {node.hardwareIds[1] + "&MI_" + hex4(i).substr(2)};
        child.description = i == 0 && !f.driver.empty() ? f.driver : "USB interface";
        addDevice(child);
    }
    // Filed last, so a listener told of the arrival already finds the node and its children.
    // Without an endpoint the interface can be listed but not opened by CreateFileA.
    addInterface(InterfaceInfo{GUID_DEVINTERFACE_USB_DEVICE,
                               makeInterfacePath(id, GUID_DEVINTERFACE_USB_DEVICE, ""), id},
                 nullptr);
}

// Undoes the filing in reverse: the interface first, then the children, then the device node.
void removeUsbDevice(const std::string& place) {
    std::string id;
    {
        std::lock_guard hold(placesMutex);
        if (places().erase(place) == 0) return;
        id = instanceOfPlace(place);
    }
    removeInterface(makeInterfacePath(id, GUID_DEVINTERFACE_USB_DEVICE, ""));
    // childrenOf returns a copy, so removing nodes does not disturb the loop.
    for (const std::string& child : childrenOf(id)) removeDevice(child);
    removeDevice(id);
}

// ---- the system's devices -------------------------------------------------

struct SystemUsbSource::State {
    std::string root;
    libusb_context* context = nullptr;
    libusb_hotplug_callback_handle hotplug = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> changed{false};
    std::thread thread;
    // rescan() can be called from outside while the event thread runs it too.
    std::mutex scanMutex;
    // The places seen by the last scan; the destructor withdraws just these.
    std::set<std::string> mine;
};

namespace {

UsbDeviceFacts factsFromSysfs(const std::string& root, const std::string& place) {
    const std::string dir = root + "/" + place + "/";
    UsbDeviceFacts f;
    f.place = place;
    f.vid = uint16_t(number(readLine(dir + "idVendor"), 16));
    f.pid = uint16_t(number(readLine(dir + "idProduct"), 16));
    f.bcdDevice = uint16_t(number(readLine(dir + "bcdDevice"), 16));
    f.description = readLine(dir + "product");
    const unsigned count = unsigned(number(readLine(dir + "bNumInterfaces"), 10));
    // Interfaces are numbered from 0 up to the count, with at most 32 taken.
    for (unsigned i = 0; i < count && i < 32; ++i) f.interfaces.push_back(uint8_t(i));
    char link[512];
    const std::string driverLink = dir + place + ":1.0/driver";
    // readlink does not terminate the text, so one byte is kept free for that.
    const ssize_t n = ::readlink(driverLink.c_str(), link, sizeof link - 1);
    if (n > 0) {
        link[n] = 0;
        const std::string target(link);
        // Keeps the last part of the link target. Without a slash, npos + 1 wraps to 0 and the
        // whole text is taken.
        f.driver = target.substr(target.rfind('/') + 1);
    }
    return f;
}

// Runs inside libusb's event handling, so the scan is left to the thread's loop. Returning 0 keeps
// the callback registered.
int LIBUSB_CALL hotplugEvent(libusb_context*, libusb_device*, libusb_hotplug_event, void* user) {
    static_cast<std::atomic<bool>*>(user)->store(true);
    return 0;
}

}  // namespace

SystemUsbSource::SystemUsbSource() : state_(std::make_unique<State>()) {}

SystemUsbSource::~SystemUsbSource() {
    // Set before the interrupt, so the woken thread sees it. The join must precede libusb_exit and
    // the walk over the filed places, both of which the thread could still be using.
    state_->stop = true;
    if (state_->context != nullptr && state_->hotplug != 0) {
        libusb_hotplug_deregister_callback(state_->context, state_->hotplug);
    }
    // The event thread sleeps until something happens; this is what happens.
    if (state_->context != nullptr) libusb_interrupt_event_handler(state_->context);
    if (state_->thread.joinable()) state_->thread.join();
    if (state_->context != nullptr) libusb_exit(state_->context);
    for (const std::string& place : state_->mine) removeUsbDevice(place);
}

// Removals go before additions. If the directory cannot be opened, the listing is empty and the
// places filed earlier are removed.
void SystemUsbSource::rescan() {
    std::lock_guard hold(state_->scanMutex);
    std::set<std::string> now;
    if (DIR* dir = ::opendir(state_->root.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            uint8_t bus = 0;
            std::vector<uint8_t> ports;
            // Skips root hubs such as "usb1" and interface entries such as "1-4:1.0".
            if (parseUsbPlace(e->d_name, bus, ports)) now.insert(e->d_name);
        }
        ::closedir(dir);
    }
    for (const std::string& place : state_->mine) {
        if (!now.count(place)) removeUsbDevice(place);
    }
    for (const std::string& place : now) {
        if (!state_->mine.count(place)) addUsbDevice(factsFromSysfs(state_->root, place));
    }
    state_->mine = now;
}

bool SystemUsbSource::start(const std::string& sysfsRoot) {
    state_->root = sysfsRoot;
    // Done before libusb is tried, so the present devices are filed even when this returns false.
    rescan();
    if (libusb_init(&state_->context) != 0) {
        state_->context = nullptr;
        return false;
    }
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) ||
        libusb_hotplug_register_callback(
            state_->context,
            libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            hotplugEvent, &state_->changed, &state_->hotplug) != 0) {
        // The context stays set for the destructor to release; no thread was started.
        return false;
    }
    state_->thread = std::thread([s = state_.get(), this] {
        // No polling: an idle program with no unit should not wake at all.
        // The interrupt a stop sends stays pending until handled, so a stop
        // told just before the wait still ends it.
        while (!s->stop) {
            timeval tv{3600, 0};
            libusb_handle_events_timeout_completed(s->context, &tv, nullptr);
            // The flag gathers the events of one wake into a single scan.
            if (s->changed.exchange(false)) rescan();
        }
    });
    return true;
}

}  // namespace platform::deviceio
