/*
 * Keeps the list of plugged simulated USB devices, tells listeners when one comes or goes, and can
 * run a background thread that moves the devices' work along in time. runDue(), nextDeadline() and
 * the scheduler work on a snapshot from devices(), so mutex_ is not held while devices run. The
 * scheduler has a mutex of its own: its loop serves the devices, sleeps until the earliest
 * deadline they report, and kick() cuts that sleep short when earlier work turns up.
 */
#include "platform/usbsim/Bus.h"

#include <algorithm>

#include "platform/clock/Clock.h"

namespace platform::usbsim {

Bus::Bus() = default;

// The thread is joined first, so it can no longer touch a device while the devices are unplugged
// one by one.
Bus::~Bus() {
    stopScheduler();
    for (const auto& device : devices()) {
        unplug(device);
    }
}

void Bus::plug(const std::shared_ptr<Device>& device) {
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        if (!device || device->plugged()) {
            return;
        }
        if (device->port() == 0) {
            uint8_t port = 1;
            // Takes the lowest free port from 1 up: with ports 1 and 2 in use, the search stops at
            // 3. The break comes before the loop's increment, so port still holds the free number.
            for (bool taken = true; taken; ++port) {
                taken = false;
                for (const auto& d : devices_) {
                    taken = taken || d->port() == port;
                }
                if (!taken) {
                    break;
                }
            }
            device->setPort(port);
        }
        device->attach(this);
        devices_.push_back(device);
        for (const auto& [id, listener] : listeners_) {
            listeners.push_back(listener);
        }
    }
    // Listeners are called from a copy with mutex_ released, so they may call back into the bus.
    for (const Listener& listener : listeners) {
        listener(device, true);
    }
}

void Bus::unplug(const std::shared_ptr<Device>& device) {
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(devices_.begin(), devices_.end(), device);
        if (it == devices_.end()) {
            return;
        }
        devices_.erase(it);
        device->detach();
        for (const auto& [id, listener] : listeners_) {
            listeners.push_back(listener);
        }
    }
    for (const Listener& listener : listeners) {
        listener(device, false);
    }
}

std::vector<std::shared_ptr<Device>> Bus::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

int Bus::addListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.emplace_back(nextListenerId_, std::move(listener));
    return nextListenerId_++;
}

void Bus::removeListener(int id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                    [id](const auto& entry) { return entry.first == id; }),
                     listeners_.end());
}

void Bus::runDue() {
    for (const auto& device : devices()) {
        device->runDue();
    }
}

uint64_t Bus::nextDeadline() const {
    uint64_t next = clock::kNever;
    for (const auto& device : devices()) {
        next = std::min(next, device->nextDeadline());
    }
    return next;
}

void Bus::startScheduler() {
    std::lock_guard lock(schedulerMutex_);
    if (scheduler_.joinable()) {
        return;
    }
    schedulerStop_ = false;
    clock::expectSimulationThread();
    scheduler_ = std::thread([this] { schedulerLoop(); });
}

void Bus::stopScheduler() {
    // The thread object is moved out under the lock and joined without it, since the loop needs
    // schedulerMutex_ to see the stop flag and leave.
    std::thread t;
    {
        std::lock_guard lock(schedulerMutex_);
        schedulerStop_ = true;
        clock::notifyAll(schedulerChanged_);
        t = std::move(scheduler_);
    }
    if (t.joinable()) {
        t.join();
    }
}

void Bus::kick(uint64_t dueNs) {
    {
        std::lock_guard lock(schedulerMutex_);
        // Its wait ends by then anyway, and it looks again: waking it now
        // would cost a thread switch each way for nothing.
        if (schedulerWaitsUntil_ != 0 && dueNs >= schedulerWaitsUntil_) {
            return;
        }
        schedulerKicked_ = true;
    }
    // Woken once the lock is let go, it does not block on the lock at once.
    clock::notifyAll(schedulerChanged_);
}

void Bus::schedulerLoop() {
    clock::SimulationThread registration(true);
    clock::markBackgroundThread();
    std::unique_lock lock(schedulerMutex_);
    while (!schedulerStop_) {
        lock.unlock();
        uint64_t next = clock::kNever;
        for (const auto& device : devices()) {
            device->runIso();
            device->runDue();
            next = std::min({next, device->nextIsoDeadline(), device->nextDeadline()});
        }
        lock.lock();
        // A kick that came while the devices were being served may stand for a deadline earlier
        // than next, so they are asked again before any sleep.
        if (schedulerKicked_) {
            schedulerKicked_ = false;
            continue;
        }
        schedulerWaitsUntil_ = next;
        clock::waitUntil(schedulerChanged_, lock, next, [this] { return schedulerStop_ || schedulerKicked_; });
        schedulerWaitsUntil_ = 0;
        schedulerKicked_ = false;
    }
}

}  // namespace platform::usbsim
