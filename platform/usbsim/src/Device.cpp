/*
 * Simulates one USB device between its model, which feeds and takes data, and hosts, which open
 * it, claim interfaces and submit transfers. Pending transfers wait in per-endpoint queues;
 * serviceLocked() matches them with the endpoint's data, and completeLocked() hands them back.
 * Isochronous transfers take a separate path driven by the clock: serviceIsoLocked() spends one
 * packet per interval and collects finished transfers for deliverIso(). Both paths share mutex_,
 * and methods ending in Locked expect it held. Time-based work advances through runDue() and
 * runIso().
 */
#include "platform/usbsim/Device.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/clock/Clock.h"
#include "platform/usbsim/Bus.h"

namespace platform::usbsim {
namespace {

constexpr uint8_t kGetStatus = 0x00;
constexpr uint8_t kClearFeature = 0x01;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kGetConfiguration = 0x08;
constexpr uint8_t kSetConfiguration = 0x09;
constexpr uint8_t kGetInterface = 0x0A;
constexpr uint8_t kSetInterface = 0x0B;

// Stops at clock::kNever instead of wrapping round, so a huge timeout or delay means never rather
// than a moment long past.
uint64_t addSaturating(uint64_t a, uint64_t b) {
    return a > clock::kNever - b ? clock::kNever : a + b;
}

}  // namespace

// Only the first configuration is parsed and simulated; the others are kept as bytes for
// GET_DESCRIPTOR. configuration_ reads the member configurations_, not the moved-from parameter,
// so the header must declare configurations_ before it.
Device::Device(Bytes deviceDescriptor, std::vector<Bytes> configurations, Speed speed)
    : deviceDescriptor_(std::move(deviceDescriptor)),
      configurations_(std::move(configurations)),
      configuration_(configurations_.empty() ? std::nullopt : parseConfiguration(configurations_.front())),
      speed_(speed) {
    const auto& info = configuration_;
    if (!info) {
        return;
    }
    configurationValue_ = info->configurationValue;
    for (const AlternateInfo& a : info->alternates) {
        interfaces_.insert(a.interfaceNumber);
        alternates_.emplace(a.interfaceNumber, 0);
        for (const EndpointInfo& e : a.endpoints) {
            // One Endpoint stands for an address across alternate settings, with each setting's
            // descriptor in byAlternate. info starts as that of setting 0, or else of the first
            // setting parsed that has the endpoint.
            Endpoint& ep = endpoints_[e.address];
            ep.interfaceNumber = a.interfaceNumber;
            ep.byAlternate[a.alternate] = e;
            if (a.alternate == 0 || ep.byAlternate.size() == 1) {
                ep.info = e;
            }
        }
    }
}

Device::~Device() = default;

uint16_t Device::vendorId() const {
    return deviceDescriptor_.size() >= 18 ? static_cast<uint16_t>(deviceDescriptor_[8] | deviceDescriptor_[9] << 8) : 0;
}

uint16_t Device::productId() const {
    return deviceDescriptor_.size() >= 18 ? static_cast<uint16_t>(deviceDescriptor_[10] | deviceDescriptor_[11] << 8)
                                          : 0;
}

bool Device::plugged() const {
    std::lock_guard lock(mutex_);
    return bus_ != nullptr;
}

void Device::setControlHandler(ControlHandler handler) {
    std::lock_guard lock(mutex_);
    controlHandler_ = std::move(handler);
}

void Device::setOutListener(std::function<void(uint8_t)> listener) {
    std::lock_guard lock(mutex_);
    outListener_ = std::move(listener);
}

void Device::setSubmitListener(std::function<void(uint8_t)> listener) {
    std::lock_guard lock(mutex_);
    submitListener_ = std::move(listener);
}

void Device::setResetHandler(std::function<bool()> handler) {
    std::lock_guard lock(mutex_);
    resetHandler_ = std::move(handler);
}

// Finds the endpoint only if its interface's current alternate setting has it, and refreshes
// ep.info from that setting. An endpoint present in setting 1 alone gives nullptr until
// SET_INTERFACE selects 1, even though it is in endpoints_.
Device::Endpoint* Device::activeEndpointLocked(uint8_t address) {
    auto it = endpoints_.find(address);
    if (it == endpoints_.end()) {
        return nullptr;
    }
    Endpoint& ep = it->second;
    auto alt = ep.byAlternate.find(alternates_[ep.interfaceNumber]);
    if (alt == ep.byAlternate.end()) {
        return nullptr;
    }
    ep.info = alt->second;
    return &ep;
}

// Queues one packet from the model to the host and at once tries to complete waiting transfers
// with it. The packet may be empty, which ends a transfer as a zero-length packet does, but not
// larger than the endpoint's packet size.
int Device::feedIn(uint8_t endpoint, Bytes packet) {
    Lock lock(mutex_);
    auto it = endpoints_.find(endpoint);
    if (it == endpoints_.end() || !(endpoint & 0x80)) {
        return kErrorNotFound;
    }
    Endpoint& ep = it->second;
    if (packet.size() > ep.info.maxPacketSize) {
        return kErrorInvalidParam;
    }
    ep.queue.push_back(std::move(packet));
    // Declared after lock, so it is destroyed first: its destructor releases the lock and then
    // wakes the sinks that serviceLocked() collected.
    WakesAfter wakes(*this, lock);
    serviceLocked(ep, clock::nowNs());
    return kSuccess;
}

// Hands the model the oldest OUT data, one entry per transfer rather than per packet. No value
// means nothing is queued; a zero-length transfer gives empty Bytes instead.
std::optional<Bytes> Device::takeOut(uint8_t endpoint) {
    Lock lock(mutex_);
    auto it = endpoints_.find(endpoint);
    if (it == endpoints_.end() || it->second.queue.empty() || (endpoint & 0x80)) {
        return std::nullopt;
    }
    Endpoint& ep = it->second;
    Bytes out = std::move(ep.queue.front());
    ep.queue.pop_front();
    // Room again: transfers the endpoint was NAKing may go in now.
    const bool more = serviceLocked(ep, clock::nowNs());
    lock.unlock();
    if (more) {
        notifyOut(endpoint);
    }
    return out;
}

size_t Device::inQueued(uint8_t endpoint) const {
    std::lock_guard lock(mutex_);
    auto it = endpoints_.find(endpoint);
    return it == endpoints_.end() || !(endpoint & 0x80) ? 0 : it->second.queue.size();
}

size_t Device::outQueued(uint8_t endpoint) const {
    std::lock_guard lock(mutex_);
    auto it = endpoints_.find(endpoint);
    return it == endpoints_.end() || (endpoint & 0x80) ? 0 : it->second.queue.size();
}

void Device::setOutCapacity(uint8_t endpoint, size_t transfers) {
    Lock lock(mutex_);
    auto it = endpoints_.find(endpoint);
    if (it == endpoints_.end()) {
        return;
    }
    // The capacity counts transfers, not bytes. With 0 no data are taken and OUT transfers stay
    // waiting.
    it->second.outCapacity = transfers;
    const bool more = serviceLocked(it->second, clock::nowNs());
    lock.unlock();
    if (more) {
        notifyOut(endpoint);
    }
}

void Device::setInterfaceHeldElsewhere(uint8_t interfaceNumber, bool held) {
    std::lock_guard lock(mutex_);
    if (held) {
        heldElsewhere_.insert(interfaceNumber);
    } else {
        heldElsewhere_.erase(interfaceNumber);
    }
}

// Endpoint 0 has its own fault queue for control requests; an unknown endpoint is ignored. Faults
// are used in the order they were added, each for count transfers.
void Device::injectFault(uint8_t endpoint, Fault fault) {
    std::lock_guard lock(mutex_);
    if (fault.count == 0) {
        return;
    }
    if (endpoint == 0) {
        controlFaults_.push_back(fault);
    } else if (auto it = endpoints_.find(endpoint); it != endpoints_.end()) {
        it->second.faults.push_back(fault);
    }
}

void Device::clearFaults(uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    if (endpoint == 0) {
        controlFaults_.clear();
    } else if (auto it = endpoints_.find(endpoint); it != endpoints_.end()) {
        it->second.faults.clear();
    }
}

uint8_t Device::alternateSetting(uint8_t interfaceNumber) const {
    std::lock_guard lock(mutex_);
    auto it = alternates_.find(interfaceNumber);
    return it == alternates_.end() ? 0 : it->second;
}

size_t Device::pendingTransfers(uint8_t endpoint) const {
    std::lock_guard lock(mutex_);
    auto it = endpoints_.find(endpoint);
    return it == endpoints_.end() ? 0 : it->second.pending.size();
}

size_t Device::faultsQueued(uint8_t endpoint) const {
    std::lock_guard lock(mutex_);
    if (endpoint == 0) {
        return controlFaults_.size();
    }
    auto it = endpoints_.find(endpoint);
    return it == endpoints_.end() ? 0 : it->second.faults.size();
}

// Returns the next fault for one transfer and counts it down. A fault with count 2 is returned
// twice: the first call leaves 1, the second reaches 0 and removes it. A negative count is not
// counted down, so that fault stays at the front and keeps later ones waiting until it is cleared.
std::optional<Fault> Device::takeFaultLocked(uint8_t endpoint) {
    std::deque<Fault>* faults = &controlFaults_;
    if (endpoint != 0) {
        auto it = endpoints_.find(endpoint);
        if (it == endpoints_.end()) {
            return std::nullopt;
        }
        faults = &it->second.faults;
    }
    if (faults->empty()) {
        return std::nullopt;
    }
    Fault f = faults->front();
    if (f.count > 0 && --faults->front().count == 0) {
        faults->pop_front();
    }
    return f;
}

// Ends a transfer in a fixed order: out of pending, status set, owner_ cleared, and only then its
// sink told. It changes the pending queue, so a caller must not be iterating over that queue.
void Device::completeLocked(Transfer& t, TransferStatus status) {
    auto it = endpoints_.find(t.endpoint);
    if (it != endpoints_.end()) {
        auto& pending = it->second.pending;
        pending.erase(std::remove(pending.begin(), pending.end(), &t), pending.end());
    }
    t.status = status;
    t.owner_ = nullptr;
    // Once told, the transfer is its host's again (it may be submitted anew
    // at once): nothing of it is read after.
    CompletionSink* sink = t.sink;
    if (!sink) {
        return;
    }
    // Inside a WakesAfter scope a sink that agrees through queueOnly() is noted for one wake after
    // the lock is released, however many of its transfers end. Otherwise transferDone() runs right
    // here, with mutex_ held.
    if (wakesAfter_ && sink->queueOnly(t)) {
        if (std::find(wakes_.begin(), wakes_.end(), sink) == wakes_.end()) {
            wakes_.push_back(sink);
        }
        return;
    }
    sink->transferDone(t);
}

Device::WakesAfter::WakesAfter(Device& device, Lock& lock) : device_(device), lock_(lock) {
    device_.wakesAfter_ = true;
}

Device::WakesAfter::~WakesAfter() {
    if (lock_.owns_lock()) {
        unlock();
    }
}

// The list is swapped out and the flag cleared before the lock goes, so another thread can begin
// its own scope at once.
void Device::WakesAfter::unlock() {
    device_.wakesAfter_ = false;
    std::vector<CompletionSink*> wakes;
    wakes.swap(device_.wakes_);
    if (wakes.empty()) {
        lock_.unlock();
        return;
    }
    // Counted, not locked: a sink's wake may call the device again.
    ++device_.wakesRunning_;
    // The count was raised under the lock, so a hostClose() that gets the lock next sees it and
    // waits until the wakes are over.
    lock_.unlock();
    for (CompletionSink* sink : wakes) {
        sink->wake();
    }
    --device_.wakesRunning_;
}

// Moves data between the endpoint's queue and its pending transfers, in
// order. Returns true when OUT data were queued (the model is told after the
// lock is released).
bool Device::serviceLocked(Endpoint& ep, uint64_t now) {
    bool queuedOut = false;
    // Only the head transfer is looked at. Each pass ends it, adds one packet to it or leaves the
    // loop, so the loop cannot spin.
    while (!ep.pending.empty()) {
        Transfer& t = *ep.pending.front();
        if (t.readyAt_ > now || (t.fault_ && t.fault_->kind == Fault::Timeout)) {
            break;  // NAKed; later transfers wait behind it as on the wire
        }
        if (t.deadline_ <= now) {
            completeLocked(t, TransferStatus::TimedOut);
            continue;
        }
        // A Short fault caps the transfer at its length, a negative one counting as 0; without it
        // the cap is out of reach. A cap of 0 ends the transfer here and leaves queued data
        // untouched.
        const int cut = t.fault_ && t.fault_->kind == Fault::Short ? std::max(0, t.fault_->length) : INT32_MAX;
        if (cut == 0) {
            completeLocked(t, TransferStatus::Completed);
            continue;
        }
        if (ep.info.in()) {
            if (ep.queue.empty()) {
                break;
            }
            // An IN transfer gathers packets until it is full or a packet shorter than the packet
            // size arrives. With a packet size of 512 and a length of 1024, packets of 512 and 100
            // end it at 612 bytes; two of 512 end it by length.
            Bytes& packet = ep.queue.front();
            const int room = t.length - t.actualLength;
            const int n = std::min<int>(static_cast<int>(packet.size()), room);
            if (n > 0) {
                std::memcpy(t.buffer + t.actualLength, packet.data(), static_cast<size_t>(n));
            }
            t.actualLength += n;
            const bool overflow = static_cast<int>(packet.size()) > room;
            const bool shortPacket = packet.size() < ep.info.maxPacketSize;
            ep.queue.pop_front();
            // The cap wins over the other endings. With a cap of 10, a 64-byte packet is consumed
            // whole but only 10 bytes are reported.
            if (t.actualLength >= cut) {
                t.actualLength = cut;
                completeLocked(t, TransferStatus::Completed);
            } else if (overflow) {
                // The part that fitted has been copied and counted; the rest of the packet is lost
                // with it.
                completeLocked(t, TransferStatus::Overflow);
            } else if (shortPacket || t.actualLength == t.length) {
                completeLocked(t, TransferStatus::Completed);
            }
        } else {
            // A full queue is the simulated NAK: the transfer stays at the head until there is
            // room, or until it times out or is cancelled.
            if (ep.queue.size() >= ep.outCapacity) {
                break;
            }
            const int n = std::min(t.length, cut);
            ep.queue.push_back(n > 0 ? Bytes(t.buffer, t.buffer + n) : Bytes{});
            t.actualLength = n;
            queuedOut = true;
            completeLocked(t, TransferStatus::Completed);
        }
    }
    return queuedOut;
}

// Copies the listener under the lock and calls it without, so the listener may call takeOut() and
// other methods that lock. The caller must have released the lock.
void Device::notifyOut(uint8_t endpoint) {
    std::function<void(uint8_t)> listener;
    {
        std::lock_guard lock(mutex_);
        listener = outListener_;
    }
    if (listener) {
        listener(endpoint);
    }
}

// Transfers are picked first and ended afterwards, because completeLocked() erases from the queue
// being read.
void Device::cancelWhereLocked(const std::function<bool(const Transfer&)>& which, TransferStatus status) {
    for (auto& [address, ep] : endpoints_) {
        std::vector<Transfer*> hit;
        for (Transfer* t : ep.pending) {
            if (which(*t)) {
                hit.push_back(t);
            }
        }
        for (Transfer* t : hit) {
            completeLocked(*t, status);
        }
    }
}

void Device::attach(Bus* bus) {
    std::lock_guard lock(mutex_);
    bus_ = bus;
}

// Unplugging ends everything in flight with NoDevice, including finished isochronous transfers
// still held for a delay, and forgets hosts, claims, queued data and alternate settings. Hosts
// must open and claim again after the next attach(). Handlers, injected faults and heldElsewhere_
// stay.
void Device::detach() {
    std::vector<IsoTransfer*> done;
    Lock lock(mutex_);
    bus_ = nullptr;
    cancelWhereLocked([](const Transfer&) { return true; }, TransferStatus::NoDevice);
    cancelIsoWhereLocked([](const IsoTransfer&, const Endpoint&) { return true; }, TransferStatus::NoDevice, done);
    for (IsoTransfer* t : isoHeld_) {
        t->status = TransferStatus::NoDevice;
        done.push_back(t);
    }
    isoHeld_.clear();
    openHosts_.clear();
    claims_.clear();
    for (auto& [address, ep] : endpoints_) {
        ep.queue.clear();
    }
    for (auto& [number, alt] : alternates_) {
        alt = 0;
    }
    for (auto& [address, ep] : endpoints_) {
        ep.streaming = false;
    }
    lock.unlock();
    deliverIso(done);
}

int Device::hostOpen(HostId host) {
    std::lock_guard lock(mutex_);
    if (!bus_) {
        return kErrorNoDevice;
    }
    openHosts_.insert(host);
    return kSuccess;
}

// Cancels what this host has queued, drops its claims and then waits out the wakes in progress. It
// must not be called from inside a wake of this device: the count would not reach zero and the
// wait would not end.
void Device::hostClose(HostId host) {
    std::vector<IsoTransfer*> done;
    Lock lock(mutex_);
    cancelWhereLocked([host](const Transfer& t) { return t.owner_ == host; }, TransferStatus::Cancelled);
    cancelIsoWhereLocked([host](const IsoTransfer& t, const Endpoint&) { return t.owner_ == host; },
                         TransferStatus::Cancelled, done);
    for (auto it = claims_.begin(); it != claims_.end();) {
        it = it->second == host ? claims_.erase(it) : std::next(it);
    }
    openHosts_.erase(host);
    lock.unlock();
    deliverIso(done);
    // A wake begun before the close may still be telling this host.
    while (wakesRunning_.load() != 0) {
        std::this_thread::yield();
    }
}

// Claiming again from the same host changes nothing. An interface claimed by another host or
// marked in heldElsewhere_ is busy; a number absent from the configuration is not found.
int Device::hostClaim(HostId host, uint8_t interfaceNumber) {
    std::lock_guard lock(mutex_);
    if (!bus_ || !openHosts_.count(host)) {
        return kErrorNoDevice;
    }
    if (!interfaces_.count(interfaceNumber)) {
        return kErrorNotFound;
    }
    auto it = claims_.find(interfaceNumber);
    if (heldElsewhere_.count(interfaceNumber) || (it != claims_.end() && it->second != host)) {
        return kErrorBusy;
    }
    claims_[interfaceNumber] = host;
    return kSuccess;
}

int Device::hostRelease(HostId host, uint8_t interfaceNumber) {
    std::lock_guard lock(mutex_);
    if (!bus_ || !openHosts_.count(host)) {
        return kErrorNoDevice;
    }
    auto it = claims_.find(interfaceNumber);
    if (it == claims_.end() || it->second != host) {
        return kErrorNotFound;
    }
    claims_.erase(it);
    cancelWhereLocked(
        [&](const Transfer& t) {
            auto ep = endpoints_.find(t.endpoint);
            return t.owner_ == host && ep != endpoints_.end() && ep->second.interfaceNumber == interfaceNumber;
        },
        TransferStatus::Cancelled);
    return kSuccess;
}

// Takes a transfer that is neither control nor isochronous, applies at most one fault, queues it
// and services the endpoint. kSuccess means accepted; how the transfer went is told through its
// sink and status, possibly before the method returns. The caller must keep t and its buffer alive
// until it ends.
int Device::hostSubmit(HostId host, Transfer& t) {
    Lock lock(mutex_);
    if (submitListener_) {
        // The listener runs unlocked and may change the device, so the checks come after the lock
        // is taken again.
        const std::function<void(uint8_t)> listener = submitListener_;
        lock.unlock();
        listener(t.endpoint);
        lock.lock();
    }
    WakesAfter wakes(*this, lock);
    if (!bus_ || !openHosts_.count(host)) {
        return kErrorNoDevice;
    }
    if (t.owner_) {
        return kErrorBusy;  // still in flight
    }
    // Isochronous transfers go through hostSubmitIso and the frame scheduler.
    if (t.type == kIsochronous || t.type == kControl) {
        return kErrorNotSupported;
    }
    Endpoint* ep = activeEndpointLocked(t.endpoint);
    if (!ep) {
        return kErrorNotFound;
    }
    if (ep->info.type() != t.type || t.length < 0 || (t.length > 0 && !t.buffer)) {
        return kErrorInvalidParam;
    }
    // As Linux's usbfs does, an unclaimed interface is claimed by the first
    // transfer on it.
    auto claim = claims_.find(ep->interfaceNumber);
    if (claim == claims_.end()) {
        if (heldElsewhere_.count(ep->interfaceNumber)) {
            return kErrorBusy;
        }
        claims_[ep->interfaceNumber] = host;
    } else if (claim->second != host) {
        return kErrorBusy;
    }
    const uint64_t now = clock::nowNs();
    t.owner_ = host;
    t.actualLength = 0;
    t.status = TransferStatus::Completed;
    t.fault_ = takeFaultLocked(t.endpoint);
    // A timeout of 0 means no deadline. readyAt_ of 0 means ready at once; a Delay fault sets it
    // to a later time, and serviceLocked() holds the transfer, and those behind it, until then.
    t.deadline_ = t.timeoutNs ? addSaturating(now, t.timeoutNs) : clock::kNever;
    t.readyAt_ = t.fault_ && t.fault_->kind == Fault::Delay ? addSaturating(now, t.fault_->delayNs) : 0;
    ep->pending.push_back(&t);
    if (t.fault_) {
        switch (t.fault_->kind) {
        // A stall or error ends the transfer at once, even ahead of older ones. The submit itself
        // still succeeds, and the destructor of wakes releases the lock and wakes the sink.
        case Fault::Stall:
            completeLocked(t, TransferStatus::Stall);
            return kSuccess;
        case Fault::Error:
            completeLocked(t, TransferStatus::Error);
            return kSuccess;
        case Fault::Empty:
            // Only at the head: an empty completion must not overtake
            // transfers queued before it.
            if (ep->pending.front() == &t) {
                completeLocked(t, TransferStatus::Completed);
                return kSuccess;
            }
            // As a Short fault of length 0 it ends empty when it reaches the head, in its turn.
            t.fault_->kind = Fault::Short;
            t.fault_->length = 0;
            break;
        default:
            break;
        }
    }
    // The transfer may be complete, and its owner may free it, once the lock
    // is released.
    const uint8_t endpoint = t.endpoint;
    const bool queuedOut = serviceLocked(*ep, now);
    wakes.unlock();
    if (queuedOut) {
        notifyOut(endpoint);
    }
    return kSuccess;
}

// A transfer that has already completed is no longer in pending, so it gives kErrorNotFound and is
// not ended twice. No WakesAfter is in scope, so the sink is told directly under the lock.
int Device::hostCancel(HostId host, Transfer& t) {
    std::lock_guard lock(mutex_);
    auto it = endpoints_.find(t.endpoint);
    if (it == endpoints_.end() || t.owner_ != host ||
        std::find(it->second.pending.begin(), it->second.pending.end(), &t) == it->second.pending.end()) {
        return kErrorNotFound;
    }
    completeLocked(t, TransferStatus::Cancelled);
    return kSuccess;
}

// Transfers of all hosts end with Error, settings return to 0, and queued data and endpoint faults
// are dropped; opens, claims and control faults stay. The reset handler runs last and unlocked. If
// it returns false the caller gets kErrorNotFound, with the rest already done.
int Device::hostReset(HostId host) {
    std::function<bool()> handler;
    std::vector<IsoTransfer*> resetDone;
    {
        std::lock_guard lock(mutex_);
        if (!bus_ || !openHosts_.count(host)) {
            return kErrorNoDevice;
        }
        cancelWhereLocked([](const Transfer&) { return true; }, TransferStatus::Error);
        cancelIsoWhereLocked([](const IsoTransfer&, const Endpoint&) { return true; }, TransferStatus::Error,
                             resetDone);
        for (auto& [number, alt] : alternates_) {
            alt = 0;
        }
        for (auto& [address, ep] : endpoints_) {
            ep.queue.clear();
            ep.faults.clear();
        }
        handler = resetHandler_;
    }
    deliverIso(resetDone);
    if (handler && !handler()) {
        return kErrorNotFound;
    }
    return kSuccess;
}

// Runs a control request to its end on the calling thread and returns the byte count or an error
// code. Standard requests are answered here and other kinds go to the model's handler; without a
// handler or a reply they stall with kErrorPipe.
int Device::hostControl(HostId host, const SetupPacket& setup, uint8_t* data, uint64_t timeoutNs) {
    Lock lock(mutex_);
    if (!bus_ || !openHosts_.count(host)) {
        return kErrorNoDevice;
    }
    if (setup.wLength > 0 && !data) {
        return kErrorInvalidParam;
    }
    const std::optional<Fault> fault = takeFaultLocked(0);
    if (fault) {
        switch (fault->kind) {
        case Fault::Stall:
            return kErrorPipe;
        case Fault::Error:
            return kErrorIo;
        case Fault::Empty:
            return 0;
        case Fault::Timeout:
            lock.unlock();
            // No limit on a control transfer that is never answered would
            // hang the caller forever; a real host controller gives up too.
            clock::sleepNs(timeoutNs ? timeoutNs : 5000000000ull);
            return kErrorTimeout;
        case Fault::Delay:
            lock.unlock();
            clock::sleepNs(fault->delayNs);
            lock.lock();
            // The device may have been unplugged or closed during the sleep.
            if (!bus_ || !openHosts_.count(host)) {
                return kErrorNoDevice;
            }
            break;
        case Fault::Short:
            break;
        }
    }
    int result;
    if (setup.kind() == 0) {
        // This may return with the lock released, so nothing below it reads guarded state.
        result = standardRequestLocked(setup, data, lock);
    } else {
        ControlHandler handler = controlHandler_;
        lock.unlock();
        const Bytes out = setup.deviceToHost() || !data ? Bytes{} : Bytes(data, data + setup.wLength);
        std::optional<ControlReply> reply = handler ? handler(setup, out) : std::nullopt;
        if (!reply || reply->status != kSuccess) {
            return reply ? reply->status : kErrorPipe;
        }
        if (setup.deviceToHost()) {
            result = static_cast<int>(std::min<size_t>(reply->data.size(), setup.wLength));
            if (result > 0) {
                std::memcpy(data, reply->data.data(), static_cast<size_t>(result));
            }
        } else {
            result = setup.wLength;
        }
    }
    if (result > 0 && fault && fault->kind == Fault::Short) {
        // A Short fault trims only the reported count; the request was carried out in full.
        result = std::min(result, std::max(0, fault->length));
    }
    return result;
}

// The lock is held on entry. A descriptor request passed on to the model releases it and does not
// take it back, so the handler runs unlocked.
int Device::standardRequestLocked(const SetupPacket& s, uint8_t* data, Lock& lock) {
    const uint8_t recipient = s.bmRequestType & 0x1F;
    // A request sent the other way than it is defined (a GET without a
    // device-to-host data stage, a SET with any data stage) is a request
    // error: the device stalls it rather than answer with nothing.
    const bool gets = s.bRequest == kGetStatus || s.bRequest == kGetDescriptor || s.bRequest == kGetConfiguration ||
                      s.bRequest == kGetInterface;
    if (gets ? !s.deviceToHost() : (s.deviceToHost() || s.wLength != 0)) {
        return kErrorPipe;
    }
    // Cuts the answer to wLength, which lets a host read the 9-byte configuration header first and
    // then the whole, whose size the header gives.
    auto give = [&](const Bytes& bytes) {
        const int n = static_cast<int>(std::min<size_t>(bytes.size(), s.wLength));
        if (n > 0) {
            std::memcpy(data, bytes.data(), static_cast<size_t>(n));
        }
        return n;
    };
    switch (s.bRequest) {
    case kGetDescriptor: {
        // wValue carries the type in its high byte and the index in its low byte: 0x0302 asks for
        // type 3, index 2.
        const uint8_t type = s.wValue >> 8;
        const uint8_t index = s.wValue & 0xFF;
        if (type == kDescDevice) {
            return give(deviceDescriptor_);
        }
        if (type == kDescConfiguration && index < configurations_.size()) {
            return give(configurations_[index]);
        }
        // Strings and class descriptors are the model's.
        ControlHandler handler = controlHandler_;
        lock.unlock();
        std::optional<ControlReply> reply = handler ? handler(s, Bytes{}) : std::nullopt;
        if (!reply || reply->status != kSuccess) {
            return reply ? reply->status : kErrorPipe;
        }
        return give(reply->data);
    }
    case kGetStatus:
        return give(Bytes{0, 0});
    case kGetConfiguration:
        return give(Bytes{configurationValue_});
    case kSetConfiguration:
        // Value 0 unconfigures the device and is accepted if it has any configuration; another
        // value must be that of the parsed one.
        if (configurations_.empty() ||
            (s.wValue != 0 && (!configuration_ || configuration_->configurationValue != s.wValue))) {
            return kErrorPipe;
        }
        configurationValue_ = static_cast<uint8_t>(s.wValue);
        {
            // Every interface returns to its setting 0; transfers on the
            // endpoints of the settings left end as on a real bus.
            std::set<uint8_t> moved;
            // Only interfaces that were away from setting 0 lose their transfers; one already at 0
            // keeps running.
            for (auto& [number, alternate] : alternates_) {
                if (alternate != 0) {
                    moved.insert(number);
                    alternate = 0;
                }
            }
            if (!moved.empty()) {
                cancelWhereLocked(
                    [&](const Transfer& t) {
                        auto ep = endpoints_.find(t.endpoint);
                        return ep != endpoints_.end() && moved.count(ep->second.interfaceNumber);
                    },
                    TransferStatus::Cancelled);
                std::vector<IsoTransfer*> done;
                cancelIsoWhereLocked(
                    [&](const IsoTransfer&, const Endpoint& ep) { return moved.count(ep.interfaceNumber) != 0; },
                    TransferStatus::Cancelled, done);
                for (auto& [address, ep] : endpoints_) {
                    if (moved.count(ep.interfaceNumber)) {
                        ep.streaming = false;
                    }
                }
                if (!done.empty()) {
                    // Isochronous sinks are called without the lock, since isoDone() may submit
                    // again; the lock is then taken back for the caller.
                    lock.unlock();
                    deliverIso(done);
                    lock.lock();
                }
            }
        }
        return 0;
    case kGetInterface: {
        auto it = alternates_.find(static_cast<uint8_t>(s.wIndex));
        return it == alternates_.end() ? kErrorPipe : give(Bytes{it->second});
    }
    case kSetInterface: {
        const uint8_t number = static_cast<uint8_t>(s.wIndex);
        const auto& info = configuration_;
        // An unknown setting is refused before anything is cancelled, so a failed request leaves
        // running transfers alone. Selecting the current setting again still cancels them.
        if (!info || !info->find(number, static_cast<uint8_t>(s.wValue))) {
            return kErrorPipe;
        }
        // Transfers on the interface's old endpoints end as on a real bus.
        cancelWhereLocked(
            [&](const Transfer& t) {
                auto ep = endpoints_.find(t.endpoint);
                return ep != endpoints_.end() && ep->second.interfaceNumber == number;
            },
            TransferStatus::Cancelled);
        std::vector<IsoTransfer*> done;
        cancelIsoWhereLocked([&](const IsoTransfer&, const Endpoint& ep) { return ep.interfaceNumber == number; },
                             TransferStatus::Cancelled, done);
        for (auto& [address, ep] : endpoints_) {
            if (ep.interfaceNumber == number) {
                // With streaming off, the time until the next isochronous submit does not count as
                // dry.
                ep.streaming = false;
            }
        }
        alternates_[number] = static_cast<uint8_t>(s.wValue);
        if (!done.empty()) {
            lock.unlock();
            deliverIso(done);
            lock.lock();
        }
        return 0;
    }
    case kClearFeature:
        if (recipient == 2 && s.wValue == 0) {  // ENDPOINT_HALT
            auto it = endpoints_.find(static_cast<uint8_t>(s.wIndex));
            if (it == endpoints_.end()) {
                return kErrorPipe;
            }
            auto& faults = it->second.faults;
            // Clearing a halt removes the stalls still queued for the endpoint; faults of other
            // kinds stay in order.
            faults.erase(std::remove_if(faults.begin(), faults.end(),
                                        [](const Fault& f) { return f.kind == Fault::Stall; }),
                         faults.end());
            return 0;
        }
        return kErrorPipe;
    default:
        return kErrorPipe;
    }
}

void Device::runDue() {
    Lock lock(mutex_);
    WakesAfter wakes(*this, lock);
    const uint64_t now = clock::nowNs();
    std::vector<uint8_t> queuedOut;
    for (auto& [address, ep] : endpoints_) {
        // Deadlines are checked across the whole queue, not just its head, because a transfer
        // stuck behind a delayed or unanswered one must still time out. Ending them may free the
        // head, so the endpoint is serviced right after.
        std::vector<Transfer*> expired;
        for (Transfer* t : ep.pending) {
            if (t->deadline_ <= now) {
                expired.push_back(t);
            }
        }
        for (Transfer* t : expired) {
            completeLocked(*t, TransferStatus::TimedOut);
        }
        if (serviceLocked(ep, now)) {
            queuedOut.push_back(address);
        }
    }
    wakes.unlock();
    for (uint8_t address : queuedOut) {
        notifyOut(address);
    }
}

// Gives the earliest moment at which runDue() has something to do. A readyAt_ already past is left
// out: it is 0 for transfers without a delay and would make the answer 0, so the scheduler would
// run without pause.
uint64_t Device::nextDeadline() const {
    std::lock_guard lock(mutex_);
    const uint64_t now = clock::nowNs();
    uint64_t next = clock::kNever;
    for (const auto& [address, ep] : endpoints_) {
        for (const Transfer* t : ep.pending) {
            next = std::min(next, t->deadline_);
            if (t->readyAt_ > now) {
                next = std::min(next, t->readyAt_);
            }
        }
    }
    return next;
}

// ---- isochronous transfers ----

void Device::setIsoHandlers(IsoInSource in, IsoOutSink out, IsoLostRun lost) {
    std::lock_guard lock(mutex_);
    isoIn_ = std::move(in);
    isoOut_ = std::move(out);
    isoLost_ = std::move(lost);
}

// Tells the model that its IN data from interval first up to, but not including, end were lost.
// For 10 and 13 isoLost_ gets one call with first 10 and count 3; without it isoIn_ is called for
// 10, 11 and 12 with no buffer.
void Device::loseInLocked(uint8_t address, uint64_t first, uint64_t end) {
    if (first >= end) {
        return;
    }
    if (isoLost_) {
        isoLost_(address, first, end - first);
        return;
    }
    if (isoIn_) {
        for (uint64_t f = first; f < end; ++f) {
            isoIn_(address, f, nullptr, 0);
        }
    }
}

// Rounded down, so this is the interval in progress: with 125000 ns each, time 300000 is interval
// 2.
uint64_t Device::currentFrame() const {
    return clock::nowNs() / intervalNs();
}

// Dry intervals are only counted when serviced, so runIso() brings the count up to date first. It
// takes the lock itself and must come before the guard.
uint64_t Device::dryFrames(uint8_t endpoint) {
    runIso();
    std::lock_guard lock(mutex_);
    auto it = endpoints_.find(endpoint);
    return it == endpoints_.end() ? 0 : it->second.dry;
}

// Must be called without the lock. A sink may reuse its transfer at once, so t is not read after
// isoDone().
void Device::deliverIso(const std::vector<IsoTransfer*>& done) {
    for (IsoTransfer* t : done) {
        if (t->sink) {
            t->sink->isoDone(*t);
        }
    }
}

// Takes the transfer out of its queue and puts it in done, for the caller to deliver after
// unlocking. A completed one with a delay goes to isoHeld_ instead: finished at 4000000 ns with a
// delay of 2000000, it is held until 6000000.
void Device::finishIsoLocked(IsoTransfer& t, TransferStatus status, uint64_t now, std::vector<IsoTransfer*>& done) {
    auto it = endpoints_.find(t.endpoint);
    if (it != endpoints_.end()) {
        auto& q = it->second.iso;
        q.erase(std::remove(q.begin(), q.end(), &t), q.end());
    }
    t.status = status;
    t.owner_ = nullptr;
    if (status == TransferStatus::Completed && t.delayNs_ > 0) {
        t.completedAtNs = addSaturating(now, t.delayNs_);
        isoHeld_.push_back(&t);
        return;
    }
    t.completedAtNs = now;
    done.push_back(&t);
}

void Device::cancelIsoWhereLocked(const std::function<bool(const IsoTransfer&, const Endpoint&)>& which,
                                  TransferStatus status, std::vector<IsoTransfer*>& done) {
    const uint64_t now = clock::nowNs();
    for (auto& [address, ep] : endpoints_) {
        std::vector<IsoTransfer*> hit;
        for (IsoTransfer* t : ep.iso) {
            if (which(*t, ep)) {
                hit.push_back(t);
            }
        }
        for (IsoTransfer* t : hit) {
            t->delayNs_ = 0;
            finishIsoLocked(*t, status, now, done);
        }
    }
}

// Serves every interval that has fully passed, in order: each interval takes
// one packet of the head transfer of every streaming endpoint.
void Device::serviceIsoLocked(uint64_t now, std::vector<IsoTransfer*>& done) {
    const uint64_t period = intervalNs();
    // The interval in progress is not served: nextFrame is the first one still open, and the loop
    // stops at current. A late call catches up on the missed intervals in order.
    const uint64_t current = now / period;
    for (auto& [address, ep] : endpoints_) {
        if (ep.info.type() != kIsochronous) {
            continue;
        }
        while (ep.nextFrame < current) {
            if (ep.iso.empty()) {
                if (!ep.streaming) {
                    ep.nextFrame = current;
                    break;
                }
                // The bus ran dry: the device's IN data of these intervals
                // are lost and nothing reaches it.
                const uint64_t gap = current - ep.nextFrame;
                // From nextFrame 5 to current 8 this adds 3, for intervals 5, 6 and 7.
                ep.dry += gap;
                if (ep.info.in()) {
                    loseInLocked(address, ep.nextFrame, current);
                }
                ep.nextFrame = current;
                break;
            }
            IsoTransfer& t = *ep.iso.front();
            const uint64_t f = ep.nextFrame;
            if (t.startFrame > f) {
                // Intervals before the head transfer begins carry nothing.
                const uint64_t until = std::min(t.startFrame, current);
                ep.dry += until - f;
                if (ep.info.in()) {
                    loseInLocked(address, f, until);
                }
                ep.nextFrame = until;
                continue;
            }
            IsoPacket& p = t.packets[t.nextPacket_];
            // Added in 64 bits, so a large offset and length cannot wrap round and pass as inside
            // the buffer.
            const uint64_t end = static_cast<uint64_t>(p.offset) + p.length;
            const bool inside = end <= t.bufferLength && t.buffer;
            if (t.failAll_) {
                // An Error fault fails each packet as its interval passes, without calling the
                // model, so the timing stays that of a normal transfer.
                p.status = TransferStatus::Error;
                p.actualLength = 0;
            } else if (ep.info.in()) {
                // The smaller of the packet's room and the endpoint's packet size: 200 and 192
                // allow 192. A larger answer from the model is cut to that, and a negative one
                // marks the packet as failed.
                const int capacity = static_cast<int>(
                    std::min<uint64_t>(inside ? p.length : 0, ep.info.maxPacketSize));
                int n = 0;
                if (isoIn_ && inside) {
                    n = isoIn_(address, f, t.buffer + p.offset, capacity);
                } else if (isoIn_) {
                    isoIn_(address, f, nullptr, 0);  // the device sent; the host had no room
                }
                if (n < 0) {
                    p.status = TransferStatus::Error;
                    p.actualLength = 0;
                } else {
                    p.status = inside ? TransferStatus::Completed : TransferStatus::Overflow;
                    p.actualLength = static_cast<uint32_t>(std::min(n, capacity));
                }
            } else {
                IsoOutPacket out;
                out.endpoint = address;
                out.frame = f;
                // Points into the host's buffer without a copy. The model is told even of a packet
                // that does not fit; its status then says Overflow with a length of 0.
                out.data = inside ? t.buffer + p.offset : nullptr;
                out.length = p.length;
                out.maxPacketSize = ep.info.maxPacketSize;
                out.insideBuffer = inside;
                if (isoOut_) {
                    isoOut_(out);
                }
                const bool fits = inside && p.length <= ep.info.maxPacketSize;
                p.status = fits ? TransferStatus::Completed : TransferStatus::Overflow;
                p.actualLength = fits ? p.length : 0;
            }
            ++ep.nextFrame;
            if (++t.nextPacket_ == t.packets.size()) {
                bool anyGood = false;
                for (const IsoPacket& q : t.packets) {
                    anyGood = anyGood || q.status == TransferStatus::Completed;
                }
                // One good packet is enough for Completed. The end is stamped as the close of the
                // last interval, not the time of this call: with a period of 1000000, interval 9
                // ends at 10000000 however late the service runs.
                finishIsoLocked(t, anyGood || t.packets.empty() ? TransferStatus::Completed : TransferStatus::Error,
                                (f + 1) * period, done);
            }
        }
    }
    // Runs after the queues, so a transfer whose delay is already over when it finishes is
    // delivered in the same pass.
    for (auto it = isoHeld_.begin(); it != isoHeld_.end();) {
        if ((*it)->completedAtNs <= now) {
            done.push_back(*it);
            it = isoHeld_.erase(it);
        } else {
            ++it;
        }
    }
}

// Books consecutive intervals for the transfer, one per packet, and writes the first one back to
// t.startFrame. The packets are served later, as their intervals pass, so the caller must keep t
// alive until isoDone().
int Device::hostSubmitIso(HostId host, IsoTransfer& t) {
    std::vector<IsoTransfer*> done;
    Lock lock(mutex_);
    if (!bus_ || !openHosts_.count(host)) {
        return kErrorNoDevice;
    }
    if (t.owner_) {
        return kErrorBusy;
    }
    Endpoint* ep = activeEndpointLocked(t.endpoint);
    if (!ep) {
        return kErrorNotFound;
    }
    if (ep->info.type() != kIsochronous || t.packets.empty() || (t.bufferLength > 0 && !t.buffer)) {
        return kErrorInvalidParam;
    }
    const uint64_t now = clock::nowNs();
    // Brought up to date first, so that a transfer which has already ended does not count as the
    // end of the queue.
    serviceIsoLocked(now, done);
    const uint64_t current = now / intervalNs();
    for (IsoPacket& p : t.packets) {
        p.actualLength = 0;
        p.status = TransferStatus::Completed;
    }
    t.nextPacket_ = 0;
    t.delayNs_ = 0;
    t.failAll_ = false;
    t.completedAtNs = 0;
    uint64_t first;
    if (t.asap) {
        // With a queue the next free interval follows its last transfer: start 100 and 8 packets
        // give 108. Without one it is the interval after the current, which has already begun.
        first = ep->iso.empty() ? current + 1 : ep->iso.back()->startFrame + ep->iso.back()->packets.size();
    } else {
        const uint64_t free = ep->iso.empty() ? current + 1
                                              : ep->iso.back()->startFrame + ep->iso.back()->packets.size();
        if (t.startFrame < free) {
            lock.unlock();
            deliverIso(done);
            return kErrorInvalidParam;  // a start frame already past or taken
        }
        first = t.startFrame;
    }
    t.startFrame = first;
    t.owner_ = host;
    t.status = TransferStatus::Completed;
    if (!ep->streaming) {
        ep->streaming = true;
        // A stream's count begins at its first interval, so the wait before it is not taken for
        // dry time.
        ep->nextFrame = first;
    }
    ep->iso.push_back(&t);
    // Worked out before the unlock, after which the transfer may end and be reused.
    const uint64_t dueNs = (first + t.packets.size()) * intervalNs();
    // Applied once the transfer is queued and owned, since a stall ends it through
    // finishIsoLocked(). Delay and Error only leave marks for later.
    if (const std::optional<Fault> fault = takeFaultLocked(t.endpoint)) {
        switch (fault->kind) {
        case Fault::Delay:
            t.delayNs_ = fault->delayNs;
            break;
        case Fault::Error:
            t.failAll_ = true;
            break;
        case Fault::Stall:
            finishIsoLocked(t, TransferStatus::Stall, now, done);
            break;
        default:
            break;
        }
    }
    lock.unlock();
    deliverIso(done);
    kickBus(dueNs);
    return kSuccess;
}

// Reads bus_ under the lock but calls the bus without it, so the device's lock is not held while
// the bus takes its own.
void Device::kickBus(uint64_t dueNs) {
    Bus* bus;
    {
        std::lock_guard lock(mutex_);
        bus = bus_;
    }
    if (bus) {
        bus->kick(dueNs);
    }
}

// Finds only transfers still queued. One that has served its last packet, even if held for a
// delay, gives kErrorNotFound.
int Device::hostCancelIso(HostId host, IsoTransfer& t) {
    std::vector<IsoTransfer*> done;
    {
        std::lock_guard lock(mutex_);
        auto it = endpoints_.find(t.endpoint);
        if (it == endpoints_.end() || t.owner_ != host ||
            std::find(it->second.iso.begin(), it->second.iso.end(), &t) == it->second.iso.end()) {
            return kErrorNotFound;
        }
        t.delayNs_ = 0;
        finishIsoLocked(t, TransferStatus::Cancelled, clock::nowNs(), done);
    }
    deliverIso(done);
    return kSuccess;
}

void Device::runIso() {
    std::vector<IsoTransfer*> done;
    {
        std::lock_guard lock(mutex_);
        serviceIsoLocked(clock::nowNs(), done);
    }
    deliverIso(done);
}

// The next moment at which a transfer can be handed back, not the end of the next interval: with
// start 100 and 8 packets it is 108 periods. Only the head of each queue counts, since later
// transfers end after it, and serviceIsoLocked() catches up on the intervals between in one go.
uint64_t Device::nextIsoDeadline() const {
    std::lock_guard lock(mutex_);
    const uint64_t period = intervalNs();
    uint64_t next = clock::kNever;
    for (const auto& [address, ep] : endpoints_) {
        if (!ep.iso.empty()) {
            const IsoTransfer& t = *ep.iso.front();
            next = std::min(next, (t.startFrame + t.packets.size()) * period);
        }
    }
    for (const IsoTransfer* t : isoHeld_) {
        next = std::min(next, t->completedAtNs);
    }
    return next;
}

}  // namespace platform::usbsim
