/*
 * Publishes the devices of a simulated USB bus as device nodes and interfaces: a bus listener
 * turns an arrival into a node plus a USB device interface, and a departure into their removal.
 * Each source's State links the simulated device with the instance id made up for it. A
 * process-wide list of live sources lets pluggedDevice lead from such an id back to the device and
 * its bus. The list's lock is taken before a source's own lock, not the other way round.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/deviceio/DeviceIo.h"
#include "platform/usbtarget/UsbTargetTesting.h"

namespace platform::usbtarget {
namespace {

// The USB device interface class every USB device exposes.
constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

struct Sources {
    std::mutex mutex;
    std::vector<const DeviceIoSource*> live;
};
// Allocated once and not freed, so a source destroyed during static teardown still finds the
// mutex.
Sources& sources() {
    static auto* s = new Sources;
    return *s;
}

}  // namespace

std::shared_ptr<usbsim::Device> pluggedDevice(const std::string& instanceId, usbsim::Bus** bus) {
    if (instanceId.empty()) {
        return nullptr;
    }
    Sources& s = sources();
    std::lock_guard lock(s.mutex);
    for (const DeviceIoSource* source : s.live) {
        if (auto d = source->deviceFor(instanceId)) {
            if (bus) {
                *bus = &source->bus();
            }
            return d;
        }
    }
    return nullptr;
}

// The listener captures its own shared_ptr to this, so its maps don't depend on the source
// object's lifetime.
struct DeviceIoSource::State {
    std::mutex mutex;
    unsigned next = 1;
    std::map<const usbsim::Device*, std::string> ids;
    std::map<std::string, std::shared_ptr<usbsim::Device>> devices;
};

DeviceIoSource::DeviceIoSource(usbsim::Bus& bus) : bus_(bus), state_(std::make_shared<State>()) {
    auto state = state_;
    auto arrive = [state](const std::shared_ptr<usbsim::Device>& d, bool arrived) {
        std::string id;
        if (arrived) {
            char buffer[64];
            std::lock_guard lock(state->mutex);
            // Vendor 0x1234, product 0x00AB and a counter at 7 give USB\VID_1234&PID_00AB\SIM0007.
            // The counter moves on with each arrival, so twins and replugged devices get ids of
            // their own.
            std::snprintf(buffer, sizeof buffer, "USB\\VID_%04X&PID_%04X\\SIM%04u", d->vendorId(), d->productId(),
                          state->next++);
            id = buffer;
            state->ids[d.get()] = id;
            state->devices[id] = d;
        } else {
            std::lock_guard lock(state->mutex);
            auto it = state->ids.find(d.get());
            if (it == state->ids.end()) {
                return;
            }
            id = it->second;
            state->ids.erase(it);
            state->devices.erase(id);
        }
        // The state lock is already released here, so the deviceio calls run without it.
        const std::string path = deviceio::makeInterfacePath(id, kUsbDeviceInterface, "");
        if (arrived) {
            char vidPid[32];
            std::snprintf(vidPid, sizeof vidPid, "USB\\VID_%04X&PID_%04X", d->vendorId(), d->productId());
            const usbsim::Bytes& dd = d->deviceDescriptor();
            // The device release is little-endian at offsets 12 and 13: bytes 0x10, 0x02 give
            // REV_0210. A shorter descriptor counts as 0.
            const unsigned rev = dd.size() >= 14 ? static_cast<unsigned>(dd[12] | dd[13] << 8) : 0;
            char withRev[48];
            std::snprintf(withRev, sizeof withRev, "%s&REV_%04X", vidPid, rev);
            deviceio::DeviceNode node;
            node.instanceId = id;
            node.hardwareIds = {withRev, vidPid};
            node.description = "USB Composite Device";
            deviceio::addDevice(node);
            deviceio::addInterface({kUsbDeviceInterface, path, id}, nullptr);
        } else {
            deviceio::removeInterface(path);
            deviceio::removeDevice(id);
        }
    };
    // Devices already on the bus arrive now.
    for (const auto& d : bus.devices()) {
        arrive(d, true);
    }
    listener_ = bus.addListener(arrive);
    std::lock_guard lock(sources().mutex);
    sources().live.push_back(this);
}

DeviceIoSource::~DeviceIoSource() {
    {
        // Off the list first, so pluggedDevice can't reach a source being torn down.
        std::lock_guard lock(sources().mutex);
        auto& live = sources().live;
        live.erase(std::remove(live.begin(), live.end(), this), live.end());
    }
    bus_.removeListener(listener_);
    std::map<std::string, std::shared_ptr<usbsim::Device>> left;
    {
        std::lock_guard lock(state_->mutex);
        // Copied out, so the removals below run without the lock.
        left = state_->devices;
    }
    for (const auto& [id, d] : left) {
        deviceio::removeInterface(deviceio::makeInterfacePath(id, kUsbDeviceInterface, ""));
        deviceio::removeDevice(id);
    }
}

std::shared_ptr<usbsim::Device> DeviceIoSource::deviceFor(const std::string& instanceId) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->devices.find(instanceId);
    return it == state_->devices.end() ? nullptr : it->second;
}

}  // namespace platform::usbtarget
