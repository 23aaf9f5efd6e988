/*
 * Plays the unit's end of one BSP connection towards a host, with switches that make it misbehave
 * on purpose. Incoming packets are checked, move the connection state and fill the receive queue,
 * while reads, writes and closes from the owner change what there is to send. Both sides lead to
 * pumpLocked, which builds packets until nothing is left to say or the credit is used up, and
 * emitLocked then applies the drop, reorder and duplicate faults. The state is guarded by the
 * mutex of the owning SimUnit: public methods take it, and methods ending in Locked expect it to
 * be held already.
 */
#include "simunit/BspPeer.h"

#include <algorithm>
#include <limits>

#include "platform/clock/Clock.h"
#include "simunit/SimUnit.h"

namespace clk = platform::clock;

namespace simunit {

using namespace bsp::flag;

// A packet uses up one count only when it shares a flag bit with the mask, so dropNext(1, kData)
// lets a bare credit update pass and hits the next data packet. A mask of 0 matches nothing.
bool BspPeer::Shot::take(uint8_t flags) {
    if (count > 0 && (flags & mask) != 0) {
        --count;
        return true;
    }
    return false;
}

BspPeer::BspPeer(SimUnit& unit, uint16_t address) : unit_(unit), address_(address) {}

// --- observers ---------------------------------------------------------------

#define SIMUNIT_LOCKED_GET(type, name, expr)                   \
    type BspPeer::name() const {                              \
        std::lock_guard<std::mutex> hold(unit_.mutex_);       \
        return expr;                                          \
    }

// These getters return copies made under the unit's mutex, so calling one while that mutex is held
// would deadlock. Two calls in a row may straddle a change; read stats() once when the counters
// must agree with one another.
SIMUNIT_LOCKED_GET(BspPeerState, state, state_)
SIMUNIT_LOCKED_GET(BspPeerFailure, failure, failure_)
SIMUNIT_LOCKED_GET(BspPeerStats, stats, stats_)
SIMUNIT_LOCKED_GET(uint16_t, hostAddress, hostAddress_)
SIMUNIT_LOCKED_GET(uint16_t, hostLargestPacket, hostLargest_)
SIMUNIT_LOCKED_GET(bool, timeoutsOn, timeouts_)
SIMUNIT_LOCKED_GET(uint32_t, hostCredit, hostCredit_)
SIMUNIT_LOCKED_GET(uint32_t, ownCredit, static_cast<uint32_t>(consumed_ + bsp::kRingSize))
SIMUNIT_LOCKED_GET(uint64_t, payloadSent, payloadSent_)
SIMUNIT_LOCKED_GET(size_t, available, rx_.size())
SIMUNIT_LOCKED_GET(size_t, unsent, tx_.size())

#undef SIMUNIT_LOCKED_GET

// --- the byte stream -----------------------------------------------------------

std::vector<uint8_t> BspPeer::read(size_t max) {
    // Works in any state: the queue survives failLocked and endLocked and is emptied only by the
    // next open, so bytes that arrived before the end can still be fetched. Raising consumed_ is
    // what frees ring space, and it must happen before pumpLocked, which puts consumed_ +
    // kRingSize into the packet as the new credit.
    std::unique_lock<std::mutex> lock(unit_.mutex_);
    const size_t n = std::min(max, rx_.size());
    std::vector<uint8_t> out(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
    consumed_ += n;
    if (n > 0 && state_ == BspPeerState::Open) {
        // The host may only be writing while it is open; later credit is moot.
        pendingFlags_ |= kCredit;
        pumpLocked(clk::nowMs());
    }
    unit_.kickClockLocked();
    unit_.drain(lock);
    return out;
}

size_t BspPeer::write(std::span<const uint8_t> data) {
    std::unique_lock<std::mutex> lock(unit_.mutex_);
    // Takes the whole span or nothing. Once a close is wanted no more data may join, because the
    // close flag leaves with the last queued byte. The returned size means queued, not sent: bytes
    // beyond the host's credit stay in tx_.
    if ((state_ != BspPeerState::Open && state_ != BspPeerState::PeerClosed) || closeWanted_) {
        return 0;
    }
    tx_.insert(tx_.end(), data.begin(), data.end());
    pumpLocked(clk::nowMs());
    // Sending moves lastSentMs_ and with it the deadline that nextDeadlineLocked reports, so the
    // clock is kicked while the lock is still held.
    unit_.kickClockLocked();
    unit_.drain(lock);
    return data.size();
}

bool BspPeer::close() {
    std::unique_lock<std::mutex> lock(unit_.mutex_);
    if (state_ == BspPeerState::Closing || state_ == BspPeerState::PeerClosed) {
        return true;  // already under way
    }
    if (state_ != BspPeerState::Open) {
        return false;
    }
    // Only a wish at this point. pumpLocked sends the close together with the last of tx_, so true
    // means the close was accepted, not that it has gone out.
    closeWanted_ = true;
    pumpLocked(clk::nowMs());
    unit_.kickClockLocked();
    unit_.drain(lock);
    return true;
}

void BspPeer::setHandler(BspPortHandler* handler) {
    std::lock_guard<std::mutex> hold(unit_.mutex_);
    handler_ = handler;
}

// --- fault switches ------------------------------------------------------------

void BspPeer::dropNext(int count, uint8_t flagMask) {
    std::lock_guard<std::mutex> hold(unit_.mutex_);
    faults_.drop = Shot{count, flagMask};
}

void BspPeer::duplicateNext(int count, uint8_t flagMask) {
    std::lock_guard<std::mutex> hold(unit_.mutex_);
    faults_.duplicate = Shot{count, flagMask};
}

void BspPeer::reorderNext(int count, uint8_t flagMask) {
    std::lock_guard<std::mutex> hold(unit_.mutex_);
    faults_.reorder = Shot{count, flagMask};
}

void BspPeer::setWrongSource(std::optional<uint16_t> source) {
    std::lock_guard<std::mutex> hold(unit_.mutex_);
    faults_.wrongSource = source;
}

void BspPeer::setIgnoreCredit(bool on) {
    std::unique_lock<std::mutex> lock(unit_.mutex_);
    faults_.ignoreCredit = on;
    // Data held back for lack of credit can leave at once when the limit is lifted, so the queue
    // is pumped here instead of waiting for the next packet.
    pumpLocked(clk::nowMs());
    unit_.drain(lock);
}

void BspPeer::setOversize(uint16_t extraBytes) {
    std::lock_guard<std::mutex> hold(unit_.mutex_);
    faults_.oversize = extraBytes;
}

void BspPeer::setNoHeartbeats(bool on) {
    std::lock_guard<std::mutex> hold(unit_.mutex_);
    faults_.noHeartbeats = on;
    unit_.kickClockLocked();
}

void BspPeer::setSilent(bool on) {
    std::unique_lock<std::mutex> lock(unit_.mutex_);
    faults_.silent = on;
    // While silent, pending flags and queued data pile up untouched; they go out here when the
    // peer speaks again.
    if (!on) {
        pumpLocked(clk::nowMs());
    }
    unit_.kickClockLocked();
    unit_.drain(lock);
}

void BspPeer::clearFaults() {
    std::unique_lock<std::mutex> lock(unit_.mutex_);
    // Unused drop, duplicate and reorder counts are cancelled too. A packet already held back for
    // reordering is kept in held_, outside Faults, and still follows the next one sent.
    faults_ = Faults{};
    pumpLocked(clk::nowMs());
    unit_.kickClockLocked();
    unit_.drain(lock);
}

// --- protocol (unit lock held) ---------------------------------------------------

bool BspPeer::connectedLocked() const {
    return state_ == BspPeerState::Open || state_ == BspPeerState::PeerClosed ||
           state_ == BspPeerState::Closing;
}

// Order matters here: an open resets the connection first, then its payload and close flag pass
// through the same checks as those of a later packet. Stray and foreign packets return before they
// can touch sequence or credit. The final pump sends answers and whatever new credit has released.
void BspPeer::packetLocked(const bsp::Packet& p, uint64_t nowMs) {
    ++stats_.packetsIn;
    const bool open = (p.flags & kOpen) != 0;
    // Oddities a conforming host never produces, that break nothing here.
    if (p.marker != bsp::kMarker || open != (p.type == 2) ||
        p.payload.empty() == ((p.flags & kData) != 0)) {
        ++stats_.formatFaults;
    }
    if (connectedLocked()) {
        lastReceivedMs_ = nowMs;  // any packet to the port restarts the time-out
    }

    if (open) {
        // An open always starts afresh: the host reconnects this way after
        // its end of an earlier connection failed.
        state_ = BspPeerState::Open;
        failure_ = BspPeerFailure::None;
        hostAddress_ = p.source;
        hostLargest_ = p.type == 2 ? p.routeLargest : 0;
        timeouts_ = (p.flags & kTimeouts) != 0 && unit_.config_.answerTimeouts;
        hostCredit_ = p.credit;
        // With these at zero the first credit offered to the host is exactly kRingSize.
        // txSequence_ starts at 1, so the answer to the open carries number 1, while expected_
        // holds the last number seen from the host, not the next one.
        payloadSent_ = received_ = consumed_ = 0;
        txSequence_ = 1;
        expected_ = p.sequence;
        pendingFlags_ = static_cast<uint8_t>(kOpen | (timeouts_ ? kTimeouts : 0));
        closeWanted_ = false;
        rx_.clear();
        tx_.clear();
        held_.reset();
        lastSentMs_ = lastReceivedMs_ = nowMs;
        ++stats_.opens;
        unit_.eventLocked(this, SimUnit::EventKind::Opened);
    } else {
        if (!connectedLocked()) {
            ++stats_.strayIn;
            return;
        }
        if (p.source != hostAddress_) {
            ++stats_.foreignIn;
            return;
        }
        // The cast keeps the comparison in eight bits: after 255 the next number must be 0. A
        // repeat fails just as a gap does.
        if (p.sequence != static_cast<uint8_t>(expected_ + 1)) {
            failLocked(BspPeerFailure::Sequence);
            return;
        }
        expected_ = p.sequence;
        if ((p.flags & (kData | kCredit)) != 0) {
            // Credit is an absolute byte count that wraps at 32 bits, so the signed difference
            // decides the direction: from 0xFFFFFFFB to 5 is +10, a step forward. A step back is
            // counted, yet the value is still taken.
            if (static_cast<int32_t>(p.credit - hostCredit_) < 0) {
                ++stats_.formatFaults;  // absolute credit never goes back
            }
            hostCredit_ = p.credit;
        }
    }

    if (!p.payload.empty()) {
        if (state_ == BspPeerState::PeerClosed) {
            failLocked(BspPeerFailure::WrongState);
            return;
        }
        if (bsp::kHeaderSize + p.length > unit_.config_.largestPacket) {
            failLocked(BspPeerFailure::Oversize);
            return;
        }
        // received_ - consumed_ is what still waits in rx_. A host that kept to the offered credit
        // cannot push this sum past the ring size.
        if (received_ - consumed_ + p.payload.size() > bsp::kRingSize) {
            failLocked(BspPeerFailure::CreditOverrun);
            return;
        }
        rx_.insert(rx_.end(), p.payload.begin(), p.payload.end());
        received_ += p.payload.size();
        stats_.bytesIn += p.payload.size();
        unit_.eventLocked(this, SimUnit::EventKind::Received);
    }
    if ((p.flags & kHeartbeat) != 0) {
        ++stats_.heartbeatsIn;
    }
    if ((p.flags & kClose) != 0) {
        ++stats_.closesIn;
        // The host's close has two meanings. In Open it starts the shutdown, and queued data still
        // goes out before the answering close; in Closing it is the answer to the unit's own close
        // and ends the connection.
        if (state_ == BspPeerState::Open) {
            // The unit answers with its own close once its data is out.
            state_ = BspPeerState::PeerClosed;
            closeWanted_ = true;
            unit_.eventLocked(this, SimUnit::EventKind::PeerClosed);
        } else if (state_ == BspPeerState::Closing) {
            endLocked(BspPeerFailure::None);
            return;
        } else {
            failLocked(BspPeerFailure::WrongState);
            return;
        }
    }
    pumpLocked(nowMs);
}

void BspPeer::timersLocked(uint64_t nowMs) {
    if (!timeouts_ || !connectedLocked()) {
        return;
    }
    // The time-out is tested before the heartbeat, so a connection that is already lost does not
    // send one more packet.
    if (nowMs >= lastReceivedMs_ + unit_.config_.timeoutMs) {
        failLocked(BspPeerFailure::TimedOut);
        return;
    }
    if (state_ != BspPeerState::Closing && !faults_.noHeartbeats && !faults_.silent &&
        nowMs >= lastSentMs_ + unit_.config_.heartbeatMs) {
        pendingFlags_ |= kHeartbeat;
        pumpLocked(nowMs);
    }
}

uint64_t BspPeer::nextDeadlineLocked() const {
    if (!timeouts_ || !connectedLocked()) {
        return clk::kNever;
    }
    uint64_t next = lastReceivedMs_ + unit_.config_.timeoutMs;
    // These conditions must match those in timersLocked. A heartbeat deadline that timersLocked
    // would not act on would stay in the past and be reported again and again.
    if (state_ != BspPeerState::Closing && !faults_.noHeartbeats && !faults_.silent) {
        next = std::min(next, lastSentMs_ + unit_.config_.heartbeatMs);
    }
    return next;
}

size_t BspPeer::packetLimitLocked(uint8_t flags) const {
    // The cap keeps an enlarged packet within the 16-bit length field that build fills. If the
    // host's limit does not exceed the overhead the result is 0: no data can go, though flags
    // still can.
    const size_t largest = std::min<size_t>(0xFFFF, size_t{hostLargest_} + faults_.oversize);
    const size_t overhead = (flags & kOpen) != 0 ? bsp::kType2Overhead : bsp::kType1Overhead;
    return largest > overhead ? largest - overhead : 0;
}

void BspPeer::pumpLocked(uint64_t nowMs) {
    if (faults_.silent) {
        return;
    }
    // Each pass sends one packet. With 100 bytes queued, room for 500 and 60 bytes of credit, the
    // first pass sends 60; the second finds n = 0 and no flags and stops, leaving 40 until the
    // host raises its credit.
    while (connectedLocked()) {
        uint8_t flags = pendingFlags_;
        size_t n = 0;
        if ((state_ == BspPeerState::Open || state_ == BspPeerState::PeerClosed) && !tx_.empty()) {
            // The subtraction is done in 32 bits so that it survives wrapping: a credit of 0x10
            // against 0xFFFFFFF0 sent leaves 32. After ignoreCredit the result can be negative,
            // which the next line turns into 0.
            const int64_t left = static_cast<int32_t>(hostCredit_ - static_cast<uint32_t>(payloadSent_));
            const size_t credit = faults_.ignoreCredit ? std::numeric_limits<size_t>::max()
                                                       : static_cast<size_t>(std::max<int64_t>(0, left));
            n = std::min({tx_.size(), packetLimitLocked(flags), credit});
        }
        if (n > 0) {
            flags |= kData;
        }
        // True only when this packet empties the queue, or when it was empty already. Data still
        // waiting for credit therefore delays the close.
        if (closeWanted_ && n == tx_.size()) {
            flags |= kClose;
        }
        if ((flags & ~kHeartbeat) != 0) {
            flags &= static_cast<uint8_t>(~kHeartbeat);  // a heartbeat says nothing else happened
        }
        if (flags == 0) {
            break;
        }
        std::vector<uint8_t> payload(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(n));
        tx_.erase(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(n));
        bsp::PacketFields fields;
        fields.source = faults_.wrongSource.value_or(address_);
        fields.destination = hostAddress_;
        // A packet from a wrong source stands outside the connection: the
        // next sound packet takes the same number, so a host that ignores
        // it sees no gap and one that took it in sees a repeat.
        fields.sequence = faults_.wrongSource ? txSequence_ : txSequence_++;
        fields.flags = flags;
        fields.credit = static_cast<uint32_t>(consumed_ + bsp::kRingSize);
        fields.routeLargest = unit_.config_.largestPacket;
        // Counted before the faults act, so bytesOut and payloadSent_ include dropped packets,
        // whereas packetsOut counts what reaches pushLocked.
        payloadSent_ += n;
        stats_.bytesOut += n;
        pendingFlags_ = 0;
        lastSentMs_ = nowMs;
        if ((flags & kHeartbeat) != 0) {
            ++stats_.heartbeatsOut;
        }
        if ((flags & kCredit) != 0) {
            ++stats_.creditUpdatesOut;
        }
        emitLocked(bsp::build(fields, payload), flags);
        // A close sent from Open waits in Closing for the host's answer. From PeerClosed it is the
        // answer itself, so the peer goes back to listening and the loop ends.
        if ((flags & kClose) != 0) {
            closeWanted_ = false;
            if (state_ == BspPeerState::Open) {
                state_ = BspPeerState::Closing;
            } else {
                endLocked(BspPeerFailure::None);
            }
        }
    }
}

// A dropped packet has already used its sequence number, so the host sees a gap. For reordering,
// packet 5 is held, 6 goes out and 5 follows it; if no packet follows, 5 stays held until the next
// open discards it.
void BspPeer::emitLocked(std::vector<uint8_t> packet, uint8_t flags) {
    if (faults_.drop.take(flags)) {
        ++stats_.dropped;
        return;
    }
    // Testing held_ first keeps the reorder count from being spent while one packet is already
    // waiting.
    if (!held_ && faults_.reorder.take(flags)) {
        ++stats_.reordered;
        held_ = std::move(packet);
        return;
    }
    const bool twice = faults_.duplicate.take(flags);
    if (twice) {
        ++stats_.duplicated;
        ++stats_.packetsOut;
        unit_.pushLocked(packet);
    }
    ++stats_.packetsOut;
    unit_.pushLocked(std::move(packet));
    if (held_) {
        ++stats_.packetsOut;
        unit_.pushLocked(std::move(*held_));
        held_.reset();
    }
}

// Failed refuses further traffic, counting it as stray, until a new open arrives. endLocked
// differs in going back to Listening.
void BspPeer::failLocked(BspPeerFailure why) {
    state_ = BspPeerState::Failed;
    failure_ = why;
    pendingFlags_ = 0;
    closeWanted_ = false;
    unit_.eventLocked(this, SimUnit::EventKind::Ended, why);
}

void BspPeer::endLocked(BspPeerFailure why) {
    state_ = BspPeerState::Listening;
    failure_ = why;
    pendingFlags_ = 0;
    closeWanted_ = false;
    unit_.eventLocked(this, SimUnit::EventKind::Ended, why);
}

}  // namespace simunit
