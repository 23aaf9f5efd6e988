#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "simunit/BspPeer.h"

namespace simunit {

struct SimUnitConfig {
    // The unit's ports in its own view (the host masks its addresses to the
    // low 10 bits before they reach the unit). A test link that does not
    // rewrite addresses names the host-view addresses here instead.
    std::vector<uint16_t> ports{0x3ED, 0x3EF, 0x3F0};
    // The largest packet (header included) the unit takes in and names in
    // the route word of its open answers.
    uint16_t largestPacket = 512;
    uint32_t heartbeatMs = 1000;
    uint32_t timeoutMs = 4000;
    // False: every open is answered without the time-outs flag and the unit
    // runs neither heartbeats nor a receive time-out.
    bool answerTimeouts = true;
};

// One packet as it crossed the unit's edge, for tests that watch the wire.
struct BspTraceEntry {
    uint64_t ms = 0;
    bool outgoing = false;
    uint16_t source = 0;
    uint16_t destination = 0;
    uint8_t type = 0;
    uint8_t sequence = 0;
    uint8_t flags = 0;
    uint32_t credit = 0;
    uint16_t routeLargest = 0;
    uint16_t payload = 0;
};

// The simulated unit's packet transport: a BSP peer per port behind one
// packet interface. Bytes come in through receive() and leave through a sink
// or an outgoing queue; its time is platform/clock's. Thread-safe: one lock
// for the whole unit, never held while the sink or a handler runs.
class SimUnit {
public:
    // Called with one whole packet (no padding), in the order the unit sent
    // them, never concurrently with itself. It must not block on a clock wait.
    using PacketSink = std::function<void(std::span<const uint8_t> packet)>;

    // The system's name of the thread that keeps the unit's time.
    static constexpr const char* kClockThreadName = "SimUnit clock";

    explicit SimUnit(SimUnitConfig config = {});
    ~SimUnit();
    SimUnit(const SimUnit&) = delete;
    SimUnit& operator=(const SimUnit&) = delete;

    const SimUnitConfig& config() const { return config_; }

    // --- bytes from the host ----------------------------------------------
    // Takes one host-to-unit transfer: one or more packets as padded records
    // back to back (a single unpadded packet also serves). Packets to an
    // address that is not a port, and bytes that hold no whole packet, are
    // counted and dropped.
    void receive(std::span<const uint8_t> transfer);

    // --- bytes to the host ---------------------------------------------------
    // With a sink, every queued and future packet goes to it; without, they
    // wait for takePacket/takeTransfer.
    void setSink(PacketSink sink);
    std::optional<std::vector<uint8_t>> takePacket();
    // A unit-to-host bulk transfer: as many whole records as fit in maxBytes.
    // A first record larger than maxBytes is cut to it and its rest is lost,
    // as on a bus whose reader asked for less than the unit sent.
    std::vector<uint8_t> takeTransfer(size_t maxBytes);
    size_t queuedPackets() const;
    // Without a sink: called (outside the lock, never concurrently with
    // itself) after packets were queued, so a bulk face can pack them into
    // transfers. Null removes it.
    void setQueueListener(std::function<void()> listener);

    // --- time ----------------------------------------------------------------
    // Runs heartbeats and receive time-outs due at the clock's present time.
    void poll();
    // The clock time (ms) of the next heartbeat or time-out, kNever if none.
    uint64_t nextDeadlineMs() const;
    // A thread of the unit's own that sleeps on platform/clock until the next
    // deadline and polls. It registers as a simulation thread, so a manual
    // clock's advance() returns only once the unit has acted on each period.
    void startClockThread();
    void stopClockThread();

    // --- ports ---------------------------------------------------------------
    BspPeer* findPeer(uint16_t address);
    BspPeer& peer(uint16_t address);    // address must be a port
    BspPeer& port(size_t index);        // in config().ports order
    size_t portCount() const { return peers_.size(); }

    // Packets to no port; bytes or packets that could not be read.
    uint32_t unrouted() const;
    uint32_t malformed() const;

    // Off by default; turning it on clears what was kept.
    void setTrace(bool on);
    std::vector<BspTraceEntry> trace() const;

private:
    friend class BspPeer;

    enum class EventKind { Opened, Received, PeerClosed, Ended };
    struct Event {
        BspPeer* peer;
        EventKind kind;
        BspPeerFailure failure;
    };

    void pushLocked(std::vector<uint8_t> packet);
    void eventLocked(BspPeer* peer, EventKind kind, BspPeerFailure failure = BspPeerFailure::None);
    void traceLocked(std::span<const uint8_t> packet, bool outgoing, uint64_t nowMs);
    uint64_t nextDeadlineLocked() const;
    void pollLocked(uint64_t nowMs);
    void kickClockLocked();
    // Hands queued packets to the sink and events to handlers, outside the
    // lock; a call made while another drain runs leaves the work to it.
    void drain(std::unique_lock<std::mutex>& lock);
    void clockLoop();

    const SimUnitConfig config_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<BspPeer>> peers_;

    std::shared_ptr<PacketSink> sink_;
    std::shared_ptr<std::function<void()>> queueListener_;
    bool queueDirty_ = false;
    std::deque<std::vector<uint8_t>> outgoing_;
    std::deque<Event> events_;
    bool draining_ = false;

    uint32_t unrouted_ = 0;
    uint32_t malformed_ = 0;
    bool tracing_ = false;
    std::vector<BspTraceEntry> trace_;

    std::thread clockThread_;
    std::condition_variable clockCv_;
    bool clockRunning_ = false;
    bool clockStop_ = false;
    bool clockKick_ = false;
    uint64_t clockWaitMs_ = 0;
};

}  // namespace simunit
