/*
 * Routes packets from incoming transfers to the peer with the matching address, and hands out the
 * packets and events the peers queue. The usual path is: take mutex_, let peers work, wake the
 * clock thread if a deadline moved closer, then call drain. Methods ending in Locked expect mutex_
 * to be held. Packets leave through the sink if one is set, otherwise by takePacket or
 * takeTransfer. Callbacks run from drain with the mutex released, so they may call back into the
 * unit.
 */
#include "simunit/SimUnit.h"

#include <stdexcept>

#include "platform/clock/Clock.h"
#include "platform/threads/Thread.h"

namespace clk = platform::clock;

namespace simunit {

// Each peer gets a reference to this unit. The list is filled here and not changed later, which is
// what lets findPeer read it without the mutex.
SimUnit::SimUnit(SimUnitConfig config) : config_(std::move(config)) {
    peers_.reserve(config_.ports.size());
    for (uint16_t address : config_.ports) {
        peers_.push_back(std::unique_ptr<BspPeer>(new BspPeer(*this, address)));
    }
}

// The clock thread works on the members, so it must be joined before they are destroyed;
// destroying a joinable std::thread would also end the program.
SimUnit::~SimUnit() {
    stopClockThread();
}

void SimUnit::receive(std::span<const uint8_t> transfer) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t now = clk::nowMs();
    const size_t left = bsp::forEachRecord(transfer, [&](std::span<const uint8_t> bytes) {
        bsp::Packet packet;
        // The return leaves just the lambda: a bad record is counted and the rest of the transfer
        // is still handled.
        if (bsp::parse(bytes, packet) != bsp::ParseStatus::Ok) {
            ++malformed_;
            return;
        }
        // Traced before routing, so packets for an unknown address show up in the trace too.
        traceLocked(bytes, false, now);
        BspPeer* peer = findPeer(packet.destination);
        if (!peer) {
            ++unrouted_;
            return;
        }
        peer->packetLocked(packet, now);
    });
    // Bytes left over after the last record count as one malformed item, however many there are.
    if (left != 0) {
        ++malformed_;
    }
    kickClockLocked();
    drain(lock);
}

void SimUnit::setSink(PacketSink sink) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Held by shared_ptr so that drain can keep its own copy alive while it calls the sink
    // unlocked, even if the sink is replaced meanwhile.
    sink_ = sink ? std::make_shared<PacketSink>(std::move(sink)) : nullptr;
    drain(lock);
}

std::optional<std::vector<uint8_t>> SimUnit::takePacket() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (outgoing_.empty()) {
        return std::nullopt;
    }
    std::vector<uint8_t> packet = std::move(outgoing_.front());
    outgoing_.pop_front();
    return packet;
}

std::vector<uint8_t> SimUnit::takeTransfer(size_t maxBytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<uint8_t> transfer;
    while (!outgoing_.empty()) {
        const std::vector<uint8_t>& packet = outgoing_.front();
        // Records are counted in multiples of four bytes: a 30-byte packet takes 32, so two of
        // them fill a 64-byte limit and a third waits for the next call.
        const size_t record = (packet.size() + 3u) & ~size_t{3};
        if (transfer.size() + record > maxBytes) {
            // A packet too big even for an empty transfer goes out cut to maxBytes and leaves the
            // queue. Left in place, it would block the packets behind it.
            if (transfer.empty()) {
                transfer.assign(packet.begin(),
                                packet.begin() + static_cast<std::ptrdiff_t>(std::min(maxBytes, packet.size())));
                outgoing_.pop_front();
            }
            break;
        }
        bsp::appendRecord(transfer, packet);
        outgoing_.pop_front();
    }
    return transfer;
}

void SimUnit::setQueueListener(std::function<void()> listener) {
    std::unique_lock<std::mutex> lock(mutex_);
    queueListener_ = listener ? std::make_shared<std::function<void()>>(std::move(listener)) : nullptr;
    // Marks packets already waiting as news, so drain tells the new listener about them at once
    // when there is no sink.
    queueDirty_ = !outgoing_.empty();
    drain(lock);
}

size_t SimUnit::queuedPackets() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return outgoing_.size();
}

void SimUnit::poll() {
    std::unique_lock<std::mutex> lock(mutex_);
    pollLocked(clk::nowMs());
    kickClockLocked();
    drain(lock);
}

uint64_t SimUnit::nextDeadlineMs() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return nextDeadlineLocked();
}

void SimUnit::startClockThread() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (clockRunning_) {
        return;
    }
    // The mutex is held until return, so clockLoop, which needs it before reading these flags,
    // sees them set.
    clockRunning_ = true;
    clockStop_ = false;
    clockKick_ = false;
    clk::expectSimulationThread();
    clockThread_ = std::thread([this] { clockLoop(); });
}

// The join runs without the mutex because clockLoop needs it to notice clockStop_ and leave.
// clockRunning_ stays true until the join is done, so a second thread cannot be started in
// between. Do not call this from a callback that runs on the clock thread, as it would be joining
// itself.
void SimUnit::stopClockThread() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!clockRunning_) {
            return;
        }
        clockStop_ = true;
        clk::notifyAll(clockCv_);
    }
    clockThread_.join();
    std::lock_guard<std::mutex> hold(mutex_);
    clockRunning_ = false;
}

void SimUnit::clockLoop() {
    clk::SimulationThread simulation(true);
    // Named so a measurement of the host program can tell the unit's thread apart.
    platform::setCurrentThreadName(kClockThreadName);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!clockStop_) {
        clockWaitMs_ = nextDeadlineLocked();
        // Milliseconds scaled by a million: 250 becomes 250000000. Values too large to scale,
        // kNever among them, turn into kNever instead of overflowing to an early time.
        const uint64_t deadline = clockWaitMs_ >= clk::kNever / 1000000u ? clk::kNever : clockWaitMs_ * 1000000u;
        // The predicate also catches a kick or stop raised before the wait began. After a kick the
        // timers are polled as well, then the wait is worked out again.
        clk::waitUntil(clockCv_, lock, deadline, [this] { return clockStop_ || clockKick_; });
        clockKick_ = false;
        if (clockStop_) {
            break;
        }
        pollLocked(clk::nowMs());
        drain(lock);
    }
}

void SimUnit::kickClockLocked() {
    // A wake is needed just for an earlier deadline. If the thread sleeps until 500, a new
    // deadline of 300 kicks it, while 700 does not: it wakes at 500, polls and recomputes.
    // clockKick_ avoids repeated notifications.
    if (clockRunning_ && !clockKick_ && nextDeadlineLocked() < clockWaitMs_) {
        clockKick_ = true;
        clk::notifyAll(clockCv_);
    }
}

BspPeer* SimUnit::findPeer(uint16_t address) {
    // The list is fixed at construction: no lock needed.
    for (auto& peer : peers_) {
        if (peer->address() == address) {
            return peer.get();
        }
    }
    return nullptr;
}

BspPeer& SimUnit::peer(uint16_t address) {
    BspPeer* found = findPeer(address);
    if (!found) {
        throw std::out_of_range("simunit: no such port");
    }
    return *found;
}

BspPeer& SimUnit::port(size_t index) {
    return *peers_.at(index);
}

uint32_t SimUnit::unrouted() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return unrouted_;
}

uint32_t SimUnit::malformed() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return malformed_;
}

void SimUnit::setTrace(bool on) {
    std::lock_guard<std::mutex> hold(mutex_);
    tracing_ = on;
    trace_.clear();
}

std::vector<BspTraceEntry> SimUnit::trace() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return trace_;
}

void SimUnit::pushLocked(std::vector<uint8_t> packet) {
    if (tracing_) {
        traceLocked(packet, true, clk::nowMs());
    }
    outgoing_.push_back(std::move(packet));
    // Lets drain call the queue listener once for a batch of packets.
    queueDirty_ = true;
}

void SimUnit::eventLocked(BspPeer* peer, EventKind kind, BspPeerFailure failure) {
    // Without a handler the event is dropped here, not kept for one set later.
    if (peer->handler_) {
        events_.push_back(Event{peer, kind, failure});
    }
}

void SimUnit::traceLocked(std::span<const uint8_t> bytes, bool outgoing, uint64_t nowMs) {
    if (!tracing_) {
        return;
    }
    bsp::Packet p;
    if (bsp::parse(bytes, p) != bsp::ParseStatus::Ok) {
        return;
    }
    trace_.push_back(BspTraceEntry{nowMs, outgoing, p.source, p.destination, p.type, p.sequence,
                                   p.flags, p.credit, p.routeLargest,
                                   static_cast<uint16_t>(p.payload.size())});
}

uint64_t SimUnit::nextDeadlineLocked() const {
    uint64_t next = clk::kNever;
    for (const auto& peer : peers_) {
        next = std::min(next, peer->nextDeadlineLocked());
    }
    return next;
}

void SimUnit::pollLocked(uint64_t nowMs) {
    for (auto& peer : peers_) {
        peer->timersLocked(nowMs);
    }
}

// Called and left with the lock held. While one call is draining, a nested call from a callback or
// one from another thread returns at once, and the running loop picks up its work. Packets go
// first, then the listener, then events; each round starts from the top because anything may have
// changed while unlocked.
void SimUnit::drain(std::unique_lock<std::mutex>& lock) {
    if (draining_) {
        return;
    }
    draining_ = true;
    for (;;) {
        if (sink_ && !outgoing_.empty()) {
            std::shared_ptr<PacketSink> sink = sink_;
            std::vector<uint8_t> packet = std::move(outgoing_.front());
            outgoing_.pop_front();
            lock.unlock();
            (*sink)(packet);
            lock.lock();
            continue;
        }
        if (!sink_ && queueListener_ && queueDirty_) {
            // Cleared before the call, so a packet pushed while the listener runs raises it again.
            queueDirty_ = false;
            std::shared_ptr<std::function<void()>> listener = queueListener_;
            lock.unlock();
            (*listener)();
            lock.lock();
            continue;
        }
        if (!events_.empty()) {
            const Event event = events_.front();
            events_.pop_front();
            // Read again at delivery, since the handler may have been removed after the event was
            // queued.
            BspPortHandler* handler = event.peer->handler_;
            if (!handler) {
                continue;
            }
            lock.unlock();
            switch (event.kind) {
            case EventKind::Opened: handler->opened(*event.peer); break;
            case EventKind::Received: handler->received(*event.peer); break;
            case EventKind::PeerClosed: handler->peerClosed(*event.peer); break;
            case EventKind::Ended: handler->ended(*event.peer, event.failure); break;
            }
            lock.lock();
            continue;
        }
        break;
    }
    draining_ = false;
}

}  // namespace simunit
