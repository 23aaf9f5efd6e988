#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "simunit/BspWire.h"

namespace simunit {

class SimUnit;
class BspPeer;

// The unit's end of one port's connection.
enum class BspPeerState {
    Listening,   // no connection; waits for the host's open
    Open,        // both directions open
    PeerClosed,  // the host has finished sending; the unit's close follows its data
    Closing,     // the unit has sent its close and waits for the host's
    Failed,      // broken (see failure()); only a new open revives the port
};

// Why a connection ended: None for a close in both directions.
enum class BspPeerFailure {
    None,
    Sequence,       // a host packet out of sequence
    CreditOverrun,  // the host sent beyond the credit the unit granted
    Oversize,       // a host packet above the unit's largest packet
    WrongState,     // data after the host's close, or a second close
    TimedOut,       // nothing from the host for the receive time-out
};

struct BspPeerStats {
    uint32_t opens = 0;
    uint32_t packetsIn = 0;
    uint32_t packetsOut = 0;       // handed to the wire, duplicates included
    uint32_t heartbeatsIn = 0;
    uint32_t heartbeatsOut = 0;
    uint32_t creditUpdatesOut = 0;
    uint32_t closesIn = 0;
    uint64_t bytesIn = 0;          // payload taken into the receive ring
    uint64_t bytesOut = 0;         // payload put into packets
    uint32_t foreignIn = 0;        // from a source other than the host's open
    uint32_t strayIn = 0;          // while no connection was open
    uint32_t formatFaults = 0;     // host packets that bend the format but break nothing
    uint32_t dropped = 0;
    uint32_t duplicated = 0;
    uint32_t reordered = 0;
};

// A service on a port's byte stream (the port-mode services come later).
// Called without the unit's lock, on the thread that caused the event, in
// the order the events happened; a handler may call its peer back.
class BspPortHandler {
public:
    virtual ~BspPortHandler() = default;
    virtual void opened(BspPeer&) {}
    // New bytes are readable.
    virtual void received(BspPeer&) {}
    // The host has finished sending.
    virtual void peerClosed(BspPeer&) {}
    // The connection is over: closed both ways (None) or failed.
    virtual void ended(BspPeer&, BspPeerFailure) {}
};

// The BSP peer of one unit port, owned by its SimUnit. Every member is
// thread-safe (the unit's one lock). Packets it builds leave through the
// unit's outgoing queue or sink.
class BspPeer {
public:
    BspPeer(const BspPeer&) = delete;
    BspPeer& operator=(const BspPeer&) = delete;

    // The port's address in the unit's view (for example 0x3ED).
    uint16_t address() const { return address_; }
    SimUnit& unit() const { return unit_; }

    BspPeerState state() const;
    BspPeerFailure failure() const;
    BspPeerStats stats() const;
    // Of the current (or last) connection:
    uint16_t hostAddress() const;
    uint16_t hostLargestPacket() const;  // from the route word of the host's open
    bool timeoutsOn() const;             // heartbeats and receive time-out running
    uint32_t hostCredit() const;         // absolute, as the host last granted
    uint32_t ownCredit() const;          // consumed + 4096, as last sent or about to be
    uint64_t payloadSent() const;

    // --- the byte stream -------------------------------------------------
    size_t available() const;
    // Takes up to max received bytes; a read that takes any grants the host
    // that much more credit at once (a credit packet while Open).
    std::vector<uint8_t> read(size_t max);
    // Queues bytes for the host (no bound: the unit holds what credit does
    // not yet allow). Returns data.size(), or 0 when the unit may not send
    // (no connection, failed, or its own close already queued).
    size_t write(std::span<const uint8_t> data);
    size_t unsent() const;
    // The unit closes its direction: its close follows the queued data.
    // False when there is no open connection to close.
    bool close();
    // Not owned; null removes it. Set it before traffic starts.
    void setHandler(BspPortHandler* handler);

    // --- fault switches ---------------------------------------------------
    // One-shot faults on the unit's outgoing packets: they act on the next
    // count packets whose flags meet flagMask (0xFF: any packet). A dropped,
    // duplicated or held packet keeps its sequence number, as on a bad wire.
    void dropNext(int count = 1, uint8_t flagMask = 0xFF);
    void duplicateNext(int count = 1, uint8_t flagMask = 0xFF);
    // The packet is held back and sent right after the next one.
    void reorderNext(int count = 1, uint8_t flagMask = 0xFF);
    // Packets carry this source instead of the port's address (nullopt: off)
    // and do not use up a sequence number; what they carry is lost to a host
    // that rightly ignores them.
    void setWrongSource(std::optional<uint16_t> source);
    // Payload goes out regardless of the credit the host granted.
    void setIgnoreCredit(bool on);
    // Packets may be this many bytes above the host's largest packet (0: off).
    void setOversize(uint16_t extraBytes);
    // Answers with the time-outs flag but never sends a heartbeat.
    void setNoHeartbeats(bool on);
    // Sends nothing at all; what would have gone out waits and leaves, in
    // order, once silence ends. Incoming packets are still taken in.
    void setSilent(bool on);
    void clearFaults();

private:
    friend class SimUnit;

    struct Shot {
        int count = 0;
        uint8_t mask = 0xFF;
        bool take(uint8_t flags);
    };
    struct Faults {
        Shot drop, duplicate, reorder;
        std::optional<uint16_t> wrongSource;
        bool ignoreCredit = false;
        uint16_t oversize = 0;
        bool noHeartbeats = false;
        bool silent = false;
    };

    BspPeer(SimUnit& unit, uint16_t address);

    // Unit lock held by the caller for all of these.
    void packetLocked(const bsp::Packet& packet, uint64_t nowMs);
    void timersLocked(uint64_t nowMs);
    uint64_t nextDeadlineLocked() const;
    void pumpLocked(uint64_t nowMs);
    void emitLocked(std::vector<uint8_t> packet, uint8_t flags);
    void failLocked(BspPeerFailure why);
    void endLocked(BspPeerFailure why);
    bool connectedLocked() const;
    size_t packetLimitLocked(uint8_t flags) const;

    SimUnit& unit_;
    const uint16_t address_;
    BspPortHandler* handler_ = nullptr;

    BspPeerState state_ = BspPeerState::Listening;
    BspPeerFailure failure_ = BspPeerFailure::None;
    uint16_t hostAddress_ = 0;
    uint16_t hostLargest_ = 0;
    bool timeouts_ = false;
    uint32_t hostCredit_ = 0;
    uint64_t payloadSent_ = 0;
    uint64_t received_ = 0;   // payload taken in since the open
    uint64_t consumed_ = 0;   // of which read
    uint8_t txSequence_ = 0;
    uint8_t expected_ = 0;    // sequence of the host's last packet
    uint8_t pendingFlags_ = 0;
    bool closeWanted_ = false;
    uint64_t lastSentMs_ = 0;
    uint64_t lastReceivedMs_ = 0;
    std::deque<uint8_t> rx_;
    std::deque<uint8_t> tx_;
    std::optional<std::vector<uint8_t>> held_;  // reorder fault
    Faults faults_;
    BspPeerStats stats_;
};

}  // namespace simunit
