#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/usbsim/Device.h"

// The one simulated USB bus. Devices are plugged and unplugged by tests and
// device models; hosts enumerate them and talk to them through Device's host
// side. Two kinds of host sit on it: platform/usb's simulated libusb (the
// editor's calls: bulk, interrupt and control) and the driver's USB target,
// which also sends isochronous transfers (Device::hostSubmitIso), served
// per frame by the scheduler below, and registers device nodes through the
// plug listeners.
namespace platform::usbsim {

class Bus {
public:
    Bus();
    // Unplugs every device still on the bus.
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // A device sits on one bus at a time; plugging it again while plugged
    // does nothing. Unplugging completes every pending transfer with
    // TransferStatus::NoDevice and forgets open handles and claims; host calls
    // on it then return kErrorNoDevice.
    void plug(const std::shared_ptr<Device>& device);
    void unplug(const std::shared_ptr<Device>& device);
    std::vector<std::shared_ptr<Device>> devices() const;

    // Arrival (true) and removal (false) of devices, called without locks on
    // the thread that plugged or unplugged. Returns an id for removeListener.
    using Listener = std::function<void(const std::shared_ptr<Device>&, bool arrived)>;
    int addListener(Listener listener);
    void removeListener(int id);

    // Host event loops call these: complete transfers whose time-out or delay
    // has come on platform/clock, and learn when the next one falls due.
    void runDue();
    uint64_t nextDeadline() const;

    // The frame scheduler: a clock simulation thread that serves isochronous
    // endpoints interval by interval and bulk time-outs, sleeping on the
    // clock until the next completion falls due. Started by the first host
    // that streams (idempotent); stopped by the destructor or stopScheduler.
    void startScheduler();
    void stopScheduler();
    // A device has new work falling due at dueNs: the scheduler looks at its
    // deadlines again, unless it already waits for one no later than that.
    void kick(uint64_t dueNs = 0);

private:
    void schedulerLoop();

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Device>> devices_;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextListenerId_ = 1;

    std::mutex schedulerMutex_;
    std::condition_variable schedulerChanged_;
    std::thread scheduler_;
    bool schedulerStop_ = false;
    bool schedulerKicked_ = false;
    uint64_t schedulerWaitsUntil_ = 0;  // 0 while it runs
};

}  // namespace platform::usbsim
