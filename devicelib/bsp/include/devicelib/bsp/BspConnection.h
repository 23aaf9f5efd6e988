#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "devicelib/bsp/BspCoreBasics.h"
#include "devicelib/bsp/BspLocalNode.h"
#include "devicelib/bsp/BspPacket.h"
#include "devicelib/bsp/BspRouteTable.h"
#include "devicelib/bsp/BspScheduler.h"

// A connection: one end of a byte stream with a port of the unit, bound to
// a port of the local node. Application threads read and write; its pump
// builds packets on the scheduler; ticks and packets reach it through its
// endpoint. Needs the Sync policy's Condition.
namespace devicelib::bsp {

constexpr uint32_t kBspRingSize = 4096;
constexpr int kBspConnectionDescriptors = 4;
constexpr int32_t kBspDefaultTimeoutMs = 4000;
constexpr int32_t kBspDefaultHeartbeatMs = 1000;

// Connection states.
enum : int32_t {
    kBspClosed = 0,
    kBspOpenReceived = 1,
    kBspOpenSent = 2,
    kBspOpened = 3,
    kBspPeerClosed = 7,
    kBspClosing = 11,
};

}  // namespace devicelib::bsp

namespace devicelib::bsp::core {

// Only its local node and scheduler are a connection's business.
template <class Sync>
struct Runtime;

template <class Sync>
struct ConnectionDescriptor : PacketDescriptor<Sync> {
    BspPiece parts[3]{};
    uint8_t header[kBspType2Headers]{};
    uint32_t payload = 0;
};

// Positions are running totals; the offset in the ring is total % size.
struct Ring {
    uint8_t* data = nullptr;
    uint32_t produced = 0;  // written in
    uint32_t consumed = 0;  // taken out (receive) or sent and completed ("done", transmit)
    uint32_t sent = 0;      // transmit: handed to the link
    uint32_t used() const { return produced - consumed; }
    void reset() { produced = consumed = sent = 0; }
    void copyIn(uint32_t at, const uint8_t* from, uint32_t n) {
        const uint32_t pos = at % kBspRingSize;
        const uint32_t first = n < kBspRingSize - pos ? n : kBspRingSize - pos;
        std::memcpy(data + pos, from, first);
        std::memcpy(data, from + first, n - first);
    }
    void copyOut(uint32_t at, uint8_t* to, uint32_t n) const {
        const uint32_t pos = at % kBspRingSize;
        const uint32_t first = n < kBspRingSize - pos ? n : kBspRingSize - pos;
        std::memcpy(to, data + pos, first);
        std::memcpy(to + first, data, n - first);
    }
};

template <class Sync>
struct Connection;
template <class Sync>
struct ConnectionOps {
    int32_t (*read)(Connection<Sync>* c, void* buffer, int32_t n);
    int32_t (*write)(Connection<Sync>* c, const void* data, int32_t n);
    int32_t (*skip)(Connection<Sync>* c, int32_t n, int32_t confirm);
    int32_t (*flush)(Connection<Sync>* c, bool wait);
};

enum : uint32_t { kWakeCredit = 0x2, kWakeIdle = 0x4, kWakeData = 0x8 };

template <class Sync>
struct Connection : Endpoint<Sync> {
    using Held = BspHeld<typename Sync::Mutex>;

    const ConnectionOps<Sync>* ops = nullptr;
    typename Sync::Mutex mutex;
    typename Sync::Condition readable;  // readers, connect, close
    typename Sync::Condition writable;  // writers, flush
    uint8_t* ringBlock = nullptr;
    Ring rx;
    Ring tx;
    ConnectionDescriptor<Sync> descriptors[kBspConnectionDescriptors];
    ConnectionDescriptor<Sync>* freeDescriptors[kBspConnectionDescriptors]{};
    int freeCount = 0;
    uint32_t inFlight = 0;
    WorkItem<Sync> pumpItem;
    bool scheduled = false;
    uint16_t peerAddress = 0;
    uint16_t peerLargest = 0;
    uint32_t ownCredit = 0;
    uint32_t peerCredit = 0;
    uint32_t payloadSent = 0;
    uint32_t pendingBytes = 0;
    uint8_t pendingFlags = 0;
    uint8_t txSequence = 0;
    uint8_t rxExpected = 0;
    bool autoFlush = false;
    uint32_t wake = 0;
    int32_t state = kBspClosed;
    int32_t timeoutSetting = -1;
    int32_t effectiveTimeout = -1;
    int32_t heartbeatInterval = -1;
    int32_t heartbeatCountdown = -1;
    int32_t timeoutCountdown = -1;

    static const ConnectionOps<Sync>* opsTable() {
        static const ConnectionOps<Sync> ops{read, write, skip, flush};
        return &ops;
    }

    // Null without a runtime or memory.
    static Connection* create(Runtime<Sync>* r) {
        if (!r) {
            return nullptr;
        }
        Connection* c = bspMake<Sync, Connection>();
        auto* ring = static_cast<uint8_t*>(Sync::allocate(2 * kBspRingSize));
        if (!c || !ring) {
            bspUnmake<Sync>(c);
            Sync::free(ring);
            return nullptr;
        }
        c->ops = opsTable();
        c->node = &r->node;
        c->receive = onReceive;
        c->due = dueIn;
        c->ringBlock = ring;
        c->rx.data = ring;
        c->tx.data = ring + kBspRingSize;
        for (auto& d : c->descriptors) {
            d.completion = sendCompletion;
            d.context = c;
            d.pieces = d.parts;
            c->freeDescriptors[c->freeCount++] = &d;
        }
        WorkItem<Sync>::init(&c->pumpItem, &r->scheduler, pump, c);
        c->autoFlush = true;
        return c;
    }

    // Closes, unbinds, waits for packets still with the link and for a
    // pump in progress, then frees the connection and its rings.
    static void destroy(Connection* c) {
        if (!c) {
            return;
        }
        close(c);
        LocalNode<Sync>::unbindPort(c);
        {
            Held hold(c->mutex);
            c->readable.wait(c->mutex, [c] { return c->idleOr([c] { return c->inFlight == 0; }); });
        }
        Scheduler<Sync>::cancel(&c->pumpItem);
        Sync::free(c->ringBlock);
        bspUnmake<Sync>(c);
    }

    static void setTimeouts(Connection* c, int32_t timeoutMs, int32_t heartbeatMs) {
        Held hold(c->mutex);
        c->timeoutSetting = timeoutMs;
        if (timeoutMs <= 0) {
            c->effectiveTimeout = -1;
            c->heartbeatInterval = -1;
        } else {
            c->effectiveTimeout = timeoutMs;
            c->heartbeatInterval = heartbeatMs;
        }
    }

    static bool sendingState(int32_t s) {
        return s == kBspOpenReceived || s == kBspOpenSent || s == kBspOpened || s == kBspPeerClosed;
    }

    // Mutex held. The first error sticks until close or connect.
    void fail(int32_t error) {
        if (state >= 0) {
            state = error;
            readable.broadcast();
            writable.broadcast();
        }
    }

    // Mutex held. Work for the next tick: a node whose ticks sleep hears.
    void wakeOnTick(uint32_t what) {
        if ((wake & what) != what) {
            wake |= what;
            LocalNode<Sync>::workDue(this->node);
        }
    }

    // Mutex held. A countdown that was not running runs: it may fall due
    // before the ticks of a node that slept were meant to come.
    void countdownsStarted() {
        if (heartbeatCountdown > 0 || timeoutCountdown > 0) {
            LocalNode<Sync>::workDue(this->node);
        }
    }

    // The endpoint's due time: ticks until a countdown runs out, or the next
    // one for credit or data to send.
    static uint32_t dueIn(Endpoint<Sync>* e) {
        auto* c = static_cast<Connection*>(e);
        Held hold(c->mutex);
        if (c->wake & (kWakeCredit | kWakeData)) {
            return 0;
        }
        uint32_t due = kBspNothingDue;
        if (c->state >= 0) {
            if (c->heartbeatCountdown > 0 && uint32_t(c->heartbeatCountdown) < due) {
                due = uint32_t(c->heartbeatCountdown);
            }
            if (c->timeoutCountdown > 0 && uint32_t(c->timeoutCountdown) < due) {
                due = uint32_t(c->timeoutCountdown);
            }
        }
        return due;
    }

    // Mutex held.
    void schedulePump() {
        if ((pendingBytes != 0 || pendingFlags != 0) && !scheduled && freeCount > 0) {
            scheduled = true;
            Scheduler<Sync>::schedule(&pumpItem);
        }
    }

    // Payload one packet may carry to the peer; 0 until its largest
    // packet is known (or when that is too small to carry any).
    uint32_t payloadLimit(bool open) const {
        const uint32_t headers = open ? kBspType2Headers : kBspType1Headers;
        // The outgoing link may carry less than the peer takes.
        uint32_t largest = peerLargest;
        const Link<Sync>* out = this->outgoing.load();
        if (out && out->largestPacket != 0 && out->largestPacket < largest) {
            largest = out->largestPacket;
        }
        return largest > headers ? largest - headers : 0;
    }

    // A passive open (state 1) is never completed by this program, so a
    // connect from it starts afresh like one from a closed connection.
    static int32_t connect(Connection* c, uint16_t remote) {
        Held hold(c->mutex);
        const int32_t rc = startConnect(c, remote);
        if (rc < 0) {
            return rc;
        }
        c->readable.wait(c->mutex, [c] { return c->state != kBspOpenSent; });
        if (c->state < 0) {
            c->timeoutCountdown = -1;
            c->heartbeatCountdown = -1;
            return c->state;
        }
        return 0;
    }

    // The part of connect that does not wait: the open is on its way.
    static int32_t startConnect(Connection* c, uint16_t remote) {
        Held hold(c->mutex);
        if (c->state < 0 || c->state == kBspOpenReceived) {
            c->state = kBspClosed;
        }
        if (c->state != kBspClosed) {
            return kBspBadState;
        }
        c->rx.reset();
        c->tx.reset();
        c->ownCredit = kBspRingSize;
        c->peerCredit = 0;
        c->payloadSent = 0;
        c->pendingFlags = 0;
        c->pendingBytes = 0;
        c->txSequence = 1;
        c->rxExpected = 0;
        c->wake = 0;
        c->scheduled = false;
        c->peerAddress = remote;
        if (remote == 0) {
            c->peerLargest = 0;
        }
        int32_t rc = LocalNode<Sync>::setRemote(c, remote);
        if (rc < 0) {
            c->state = rc;
            c->readable.broadcast();
            c->writable.broadcast();
            return rc;
        }
        c->state |= kBspOpenSent;
        c->pendingFlags |= kBspOpen;
        if (c->effectiveTimeout > 0) {
            c->pendingFlags |= kBspTimeouts;
        }
        c->schedulePump();
        c->timeoutCountdown = c->effectiveTimeout;
        c->heartbeatCountdown = c->heartbeatInterval;
        c->countdownsStarted();
        return 0;
    }

    static void pump(WorkItem<Sync>* item) {
        auto* c = static_cast<Connection*>(item->context);
        Held hold(c->mutex);
        c->scheduled = false;
        // A closer may wait on this pump alone, and it may find nothing to send.
        c->wakeIfIdle();
        for (;;) {
            const uint32_t unsent = c->tx.produced - c->tx.sent;
            const uint32_t sendable = unsent < c->pendingBytes ? unsent : c->pendingBytes;
            const int32_t creditLeft = int32_t(c->peerCredit - c->payloadSent);
            const uint32_t credit = creditLeft > 0 ? uint32_t(creditLeft) : 0;
            uint8_t flags = c->pendingFlags;
            const uint32_t limit = c->payloadLimit(flags & kBspOpen);
            // Without a known packet size a data flag would carry nothing
            // and the pump would spin on empty packets.
            if (sendable > 0 && credit > 0 && limit > 0 && sendingState(c->state)) {
                flags |= kBspData;
            }
            if (flags == 0 || c->freeCount == 0) {
                return;
            }
            ConnectionDescriptor<Sync>* d = c->freeDescriptors[--c->freeCount];
            c->pendingFlags &= uint8_t(~flags);
            uint32_t n = 0;
            d->pieceCount = 1;
            if (flags & kBspData) {
                n = sendable;
                if (n > credit) {
                    n = credit;
                }
                if (n > limit) {
                    n = limit;
                }
                const uint32_t pos = c->tx.sent % kBspRingSize;
                const uint32_t first = n < kBspRingSize - pos ? n : kBspRingSize - pos;
                d->parts[1] = BspPiece{c->tx.data + pos, first};
                d->pieceCount = 2;
                if (n > first) {
                    d->parts[2] = BspPiece{c->tx.data, n - first};
                    d->pieceCount = 3;
                }
                c->tx.sent += n;
                c->pendingBytes -= n;
            }
            Link<Sync>* link = c->outgoing;
            const bool open = flags & kBspOpen;
            uint8_t* h = d->header;
            bspWriteHeader(h, open ? 2 : 1, uint16_t(n + (open ? 12 : 8)), c->localAddress, c->remoteAddress);
            size_t headers = kBspType1Headers;
            if (open) {
                const uint32_t largest = link ? link->largestPacket : 0;
                bspWriteRouteWord(h + kBspHeaderSize, BspRouteWord{0, uint16_t(largest > 0xFFFF ? 0xFFFF : largest)});
                headers = kBspType2Headers;
            }
            bspWriteConnectionHeader(h + headers - kBspConnectionHeaderSize,
                                     BspConnectionHeader{c->txSequence, flags, c->ownCredit});
            d->parts[0] = BspPiece{h, uint32_t(headers)};
            d->payload = n;
            d->totalLength = uint32_t(headers + n);
            ++c->txSequence;
            ++c->inFlight;
            c->payloadSent += n;
            const bool heartbeatWasOff = c->heartbeatCountdown <= 0;
            c->heartbeatCountdown = c->heartbeatInterval;
            if (heartbeatWasOff) {
                c->countdownsStarted();
            }
            c->mutex.unlock();
            const int32_t rc = link ? link->deliver(link, d) : kBspBadState;
            c->mutex.lock();
            if (rc >= 0) {
                continue;
            }
            c->fail(rc);
            c->freeDescriptors[c->freeCount++] = d;
            c->packetDone();
            return;
        }
    }

    // Mutex held.
    void packetDone() {
        --inFlight;
        wakeIfIdle();
    }

    // Mutex held. Wakes those waiting for the connection to go quiet once
    // nothing is in flight; a due pump tells again when it has run.
    void wakeIfIdle() {
        if (inFlight == 0 && (wake & kWakeIdle)) {
            wake &= ~kWakeIdle;
            readable.broadcast();
            writable.broadcast();
        }
    }

    // Mutex held; a wait predicate. Asks for the idle wake-up afresh each
    // time it finds the connection busy: a wake-up taken by an earlier
    // look clears the request, and a waiter that looked again without it
    // would sleep through the last packet's completion or the last pump.
    template <class Done>
    bool idleOr(Done done) {
        if (done()) {
            return true;
        }
        wake |= kWakeIdle;
        return false;
    }

    static void sendCompletion(void* context, PacketDescriptor<Sync>* packet, int32_t status) {
        auto* c = static_cast<Connection*>(context);
        auto* d = static_cast<ConnectionDescriptor<Sync>*>(packet);
        Held hold(c->mutex);
        c->freeDescriptors[c->freeCount++] = d;
        if (status < 0) {
            c->fail(status);
        } else {
            c->tx.consumed += d->payload;
            if (d->payload != 0) {
                c->writable.broadcast();
            }
            c->schedulePump();
        }
        c->packetDone();
    }

    static void onReceive(Endpoint<Sync>* e, int32_t kind, PacketDescriptor<Sync>* d, uint32_t value) {
        auto* c = static_cast<Connection*>(e);
        switch (kind) {
        case kBspRxPacket:
            c->onPacket(d);
            d->complete(0);
            break;
        case kBspRxTick:
            c->onTick(value);
            break;
        case kBspRxBeat:
            c->onBeat();
            break;
        case kBspRxLinkLost:
        case kBspRxLinkGone: {
            Held hold(c->mutex);
            c->fail(kBspLinkLost);
            break;
        }
        default:
            break;
        }
    }

    void onPacket(const PacketDescriptor<Sync>* d) {
        const size_t total = d->totalLength;
        uint8_t bytes[kBspType2Headers];
        if (total < kBspHeaderSize || d->copy(0, bytes, kBspHeaderSize) < kBspHeaderSize) {
            return;
        }
        const BspPacketHeader h = bspParseHeader(bytes);
        const bool type2 = h.type == 2;
        const size_t headers = type2 ? kBspType2Headers : kBspType1Headers;
        Held hold(mutex);
        // Anything addressed here proves the link alive.
        const bool timeoutWasOff = timeoutCountdown <= 0;
        timeoutCountdown = effectiveTimeout;
        if (timeoutWasOff) {
            countdownsStarted();
        }
        if (h.source != peerAddress || total < headers ||
            d->copy(kBspHeaderSize, bytes + kBspHeaderSize, headers - kBspHeaderSize) <
                headers - kBspHeaderSize) {
            return;
        }
        const BspConnectionHeader ch = bspParseConnectionHeader(bytes + headers - kBspConnectionHeaderSize);
        const uint32_t payload = uint32_t(total - headers);
        if (!(ch.flags & kBspOpen)) {
            if (ch.sequence != uint8_t(rxExpected + 1)) {
                fail(kBspBadState);
                return;
            }
            rxExpected = ch.sequence;
        } else {
            if (state == kBspClosed) {
                if (ch.flags & kBspTimeouts) {
                    effectiveTimeout = timeoutSetting > 0 ? timeoutSetting : kBspDefaultTimeoutMs;
                    heartbeatInterval = heartbeatInterval > 0 ? heartbeatInterval : kBspDefaultHeartbeatMs;
                } else {
                    effectiveTimeout = -1;
                    heartbeatInterval = -1;
                }
            } else if (state != kBspOpenSent) {
                fail(kBspBadState);
                return;
            }
            if (type2) {
                peerLargest = bspParseRouteWord(bytes + kBspHeaderSize).largestPacket;
            }
            state |= kBspOpenReceived;
            peerAddress = h.source;
            rxExpected = ch.sequence;
            peerCredit = ch.creditLimit;
            readable.broadcast();
            writable.broadcast();
        }
        if (ch.flags & (kBspData | kBspCredit)) {
            if (state == kBspClosed || state == kBspPeerClosed) {
                // nothing more is read from a closed stream
            } else if (state == kBspOpened || state == kBspClosing) {
                if (ch.creditLimit != peerCredit) {
                    writable.broadcast();
                }
                peerCredit = ch.creditLimit;
                if (payload > 0) {
                    if (payload > kBspRingSize - rx.used()) {
                        fail(kBspBadState);
                        return;
                    }
                    uint8_t chunk[256];
                    for (uint32_t done = 0; done < payload;) {
                        const uint32_t n = payload - done < sizeof chunk ? payload - done : sizeof chunk;
                        d->copy(headers + done, chunk, n);
                        rx.copyIn(rx.produced + done, chunk, n);
                        done += n;
                    }
                    rx.produced += payload;
                    readable.broadcast();
                }
                schedulePump();
            } else {
                fail(kBspBadState);
                return;
            }
        }
        if (ch.flags & kBspClose) {
            if (state == kBspOpened) {
                state = kBspPeerClosed;
            } else if (state == kBspClosing) {
                state = kBspClosed;
            } else {
                fail(kBspBadState);
                return;
            }
            readable.broadcast();
            writable.broadcast();
        }
    }

    void onTick(uint32_t elapsedMs) {
        Held hold(mutex);
        const int32_t ms = elapsedMs > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(elapsedMs);
        if (state >= 0) {
            if (heartbeatCountdown > 0) {
                heartbeatCountdown -= ms;
                if (heartbeatCountdown <= 0 && sendingState(state)) {
                    heartbeat();
                    LocalNode<Sync>::heartbeatDue(this->node);
                }
            }
            if (timeoutCountdown > 0) {
                timeoutCountdown -= ms;
                if (timeoutCountdown <= 0) {
                    fail(kBspTimedOut);
                }
            }
        }
        if (wake & kWakeCredit) {
            wake &= ~kWakeCredit;
            if (sendingState(state)) {
                pendingFlags |= kBspCredit;
                schedulePump();
            }
        }
        if (wake & kWakeData) {
            wake &= ~kWakeData;
            const uint32_t unsent = tx.produced - tx.sent;
            if (unsent != 0) {
                pendingBytes = unsent;
                schedulePump();
            }
        }
    }

    // Another connection's heartbeat goes out this tick: one that would fall
    // due within half its interval goes with it, so the heartbeats of idle
    // connections come to share one tick and keep their interval from there.
    void onBeat() {
        Held hold(mutex);
        if (state >= 0 && sendingState(state) && heartbeatCountdown > 0 &&
            heartbeatCountdown <= heartbeatInterval / 2) {
            heartbeat();
        }
    }

    // Mutex held. The countdown runs again from now, so the housekeeping
    // sees the next one due without waiting for the pump to restart it.
    void heartbeat() {
        pendingFlags |= kBspHeartbeat;
        schedulePump();
        heartbeatCountdown = heartbeatInterval;
    }

    // Bytes read, 0 at the end of the stream, or the error. Bytes taken
    // before an error are returned; the error comes with the next call.
    static int32_t read(Connection* c, void* buffer, int32_t n) {
        if (n < 0) {
            return kBspBadSkip;
        }
        Held hold(c->mutex);
        int32_t taken = 0;
        while (taken < n) {
            const uint32_t available = c->rx.used();
            if (available == 0) {
                if (c->state < 0) {
                    return taken > 0 ? taken : c->state;
                }
                if (c->state != kBspOpened) {
                    return taken;
                }
                if (taken > 0) {
                    // The peer learns of the space before the reader sleeps.
                    c->pendingFlags |= kBspCredit;
                    c->schedulePump();
                }
                c->readable.wait(c->mutex, [c] { return c->rx.used() > 0 || c->state != kBspOpened; });
                continue;
            }
            const uint32_t k = uint32_t(n - taken) < available ? uint32_t(n - taken) : available;
            const uint32_t at = c->rx.consumed;
            c->mutex.unlock();
            if (buffer) {
                c->rx.copyOut(at, static_cast<uint8_t*>(buffer) + taken, k);
            }
            c->mutex.lock();
            c->rx.consumed += k;
            c->ownCredit += k;
            taken += int32_t(k);
        }
        c->wakeOnTick(kWakeCredit);
        return n;
    }

    static int32_t skip(Connection* c, int32_t n, int32_t confirm) {
        if (n < 0 || confirm == 0) {
            return kBspBadSkip;
        }
        return read(c, nullptr, n);
    }

    // n once all of it is queued. If the connection fails after part of
    // the data was queued, the queued count is returned and the error
    // comes with the next call.
    static int32_t write(Connection* c, const void* data, int32_t n) {
        if (n < 0) {
            return kBspBadSkip;
        }
        Held hold(c->mutex);
        int32_t queued = 0;
        while (queued < n) {
            if (c->state != kBspOpened) {
                return queued > 0 ? queued : kBspBadState;
            }
            const uint32_t space = kBspRingSize - c->tx.used();
            if (space > 0) {
                const uint32_t k = uint32_t(n - queued) < space ? uint32_t(n - queued) : space;
                const uint32_t at = c->tx.produced;
                c->mutex.unlock();
                c->tx.copyIn(at, static_cast<const uint8_t*>(data) + queued, k);
                c->mutex.lock();
                c->tx.produced += k;
                queued += int32_t(k);
                continue;
            }
            const uint32_t unsent = c->tx.produced - c->tx.sent;
            const uint32_t full = c->payloadLimit(false);
            if (c->peerLargest != 0 && unsent >= full) {
                c->pendingBytes = full;
                c->schedulePump();
            } else if (c->peerLargest != 0 && full <= kBspRingSize) {
                // packets in flight free space as they complete
            } else if (unsent != 0) {
                c->pendingBytes = unsent;
                c->schedulePump();
            }
            c->writable.wait(c->mutex, [c] { return c->tx.used() < kBspRingSize || c->state != kBspOpened; });
        }
        if (c->autoFlush) {
            c->wakeOnTick(kWakeData);
        }
        return n;
    }

    static int32_t flush(Connection* c, bool wait) {
        Held hold(c->mutex);
        if (!wait) {
            c->pendingBytes = c->tx.produced - c->tx.sent;
            c->schedulePump();
            return 0;
        }
        while (c->state == kBspOpened && c->tx.produced != c->tx.sent) {
            c->pendingBytes = c->tx.produced - c->tx.sent;
            c->schedulePump();
            const uint32_t done = c->tx.consumed;
            const uint32_t credit = c->peerCredit;
            c->writable.wait(c->mutex, [c, done, credit] {
                return c->state != kBspOpened || c->tx.produced == c->tx.sent || c->tx.consumed != done ||
                       c->peerCredit != credit;
            });
        }
        return c->state < 0 ? c->state : 0;
    }

    static int32_t close(Connection* c) {
        Held hold(c->mutex);
        if (c->state == kBspOpened) {
            flush(c, true);
        }
        switch (c->state) {
        case kBspClosed:
            return 0;
        case kBspOpened:
            c->state = kBspClosing;
            break;
        case kBspPeerClosed:
            c->state = kBspClosed;
            break;
        default:
            if (c->state < 0) {
                c->state = kBspClosed;
                return 0;
            }
            return kBspBadState;
        }
        c->pendingFlags |= kBspClose;
        c->schedulePump();
        auto busy = [c] {
            return c->state >= 0 &&
                   ((c->state != kBspClosed && c->state != kBspOpenReceived) || c->scheduled || c->inFlight > 0);
        };
        c->readable.wait(c->mutex, [&] { return c->idleOr([&] { return !busy(); }); });
        return c->state < 0 ? c->state : 0;
    }

    static void abort(Connection* c) {
        Held hold(c->mutex);
        c->fail(kBspAborted);
    }

    static void setAutoFlush(Connection* c) {
        Held hold(c->mutex);
        c->autoFlush = true;
        c->pendingBytes = c->tx.produced - c->tx.sent;
        c->schedulePump();
    }

    int32_t currentState() {
        Held hold(mutex);
        return state;
    }
};

}  // namespace devicelib::bsp::core
