#pragma once

#include <atomic>
#include <cstdint>

#include "devicelib/bsp/BspCoreBasics.h"
#include "devicelib/bsp/BspPacket.h"
#include "devicelib/bsp/BspRouteTable.h"

// The routing core's local node: this program's own link on the route
// table, its port numbers and the endpoints bound to them.
namespace devicelib::bsp {

// Receive-handler kinds.
// kBspRxBeat follows a tick in which some endpoint's heartbeat fell due.
enum : int32_t { kBspRxPacket = 0, kBspRxLinkLost = 2, kBspRxLinkGone = 3, kBspRxTick = 4, kBspRxBeat = 5 };

// An endpoint's due time when no tick has work for it.
constexpr uint32_t kBspNothingDue = UINT32_MAX;

}  // namespace devicelib::bsp

namespace devicelib::bsp::core {

template <class Sync>
struct LocalNode;

template <class Sync>
struct Endpoint {
    Endpoint* prev = nullptr;
    Endpoint* next = nullptr;
    LocalNode<Sync>* node = nullptr;
    // Written under the endpoint's connection lock, read under the node's
    // lock when a link is lost.
    std::atomic<Link<Sync>*> outgoing{nullptr};
    // kind 0: packet (d); kind 4: tick of value ms; kind 5: another
    // endpoint's heartbeat goes out this tick; kinds 2, 3: link lost.
    void (*receive)(Endpoint* e, int32_t kind, PacketDescriptor<Sync>* d, uint32_t value) = nullptr;
    // Milliseconds of ticks until one has work for it (0: the next one;
    // kBspNothingDue: none until it tells its node, LocalNode::workDue);
    // called under the node's lock. Null: every tick has work.
    uint32_t (*due)(Endpoint* e) = nullptr;
    uint16_t localAddress = 0;
    uint16_t remoteAddress = 0;
    bool bound = false;
};

template <class Sync>
struct LocalNode {
    using Held = BspHeld<typename Sync::Mutex>;
    using Table = RouteTable<Sync>;
    using Point = Endpoint<Sync>;

    Link<Sync> link;  // first: the node is its own link
    Table* table = nullptr;
    uint16_t address = 0;
    typename Sync::Mutex mutex;
    uint8_t freePorts[32]{};  // bit set = free
    BspList<Point> endpoints;
    // Set under the node's lock by an endpoint whose heartbeat fell due in
    // the tick under way (heartbeatDue).
    bool beating = false;
    // Told after each port is bound, without the node's lock.
    void (*onBind)(void* context) = nullptr;
    void* onBindContext = nullptr;
    // Told when an endpoint has work for the next tick sooner than it last
    // said, perhaps under the endpoint's locks: it must take no lock.
    void (*onDue)(void* context) = nullptr;
    void* onDueContext = nullptr;

    static void workDue(LocalNode* n) {
        if (n->onDue) {
            n->onDue(n->onDueContext);
        }
    }

    // The soonest of the endpoints' due times, kBspNothingDue with none.
    static uint32_t msUntilDue(LocalNode* n) {
        Held hold(n->mutex);
        uint32_t soonest = kBspNothingDue;
        for (Point* e = n->endpoints.head; e; e = e->next) {
            const uint32_t due = e->due ? e->due(e) : 0;
            soonest = due < soonest ? due : soonest;
        }
        return soonest;
    }

    static bool hasEndpoints(LocalNode* n) {
        Held hold(n->mutex);
        return n->endpoints.head != nullptr;
    }

    static int32_t init(LocalNode* n, Table* t, uint16_t address) {
        n->table = t;
        n->address = address;
        for (auto& b : n->freePorts) {
            b = 0xFF;
        }
        n->link.context = n;
        n->link.largestPacket = 0xFFFF;
        n->link.deliver = deliver;
        n->link.release = nullptr;
        return Table::addRoute(t, address, &n->link);
    }

    static bool isFree(const LocalNode* n, unsigned p) { return n->freePorts[p >> 3] & (1u << (p & 7)); }
    static void setFree(LocalNode* n, unsigned p, bool free) {
        if (free) {
            n->freePorts[p >> 3] |= uint8_t(1u << (p & 7));
        } else {
            n->freePorts[p >> 3] &= uint8_t(~(1u << (p & 7)));
        }
    }

    static int32_t allocatePortNumber(LocalNode* n, uint8_t* number) {
        Held hold(n->mutex);
        if (*number != 0) {
            if (!isFree(n, *number)) {
                return kBspPortTaken;
            }
            setFree(n, *number, false);
            return 0;
        }
        for (unsigned p = 128; p <= 239; ++p) {
            if (isFree(n, p)) {
                setFree(n, p, false);
                *number = uint8_t(p);
                return 0;
            }
        }
        return kBspExhausted;
    }
    static void freePortNumber(LocalNode* n, uint8_t number) {
        Held hold(n->mutex);
        setFree(n, number, true);
    }

    static int32_t bindPort(Point* e, uint16_t requested) {
        LocalNode* n = e->node;
        if (!n) {
            return kBspBadState;
        }
        unbindPort(e);
        uint8_t number = uint8_t(requested);
        int32_t rc = allocatePortNumber(n, &number);
        if (rc < 0) {
            return rc;
        }
        const uint16_t address = uint16_t((n->address & 0xFF00) | number);
        if (address == 0) {
            freePortNumber(n, number);
            return kBspEmptyBuffer;
        }
        {
            Held hold(n->mutex);
            e->localAddress = address;
            e->remoteAddress = 0;
            e->outgoing = nullptr;
            e->bound = true;
            n->endpoints.pushBack(e);
        }
        // Outside the node's lock: the timer list's lock comes first.
        if (n->onBind) {
            n->onBind(n->onBindContext);
        }
        return 0;
    }
    static void unbindPort(Point* e) {
        LocalNode* n = e->node;
        if (!n || !e->bound) {
            return;
        }
        Held hold(n->mutex);
        n->endpoints.remove(e);
        e->bound = false;
        setFree(n, uint8_t(e->localAddress), true);
    }
    static int32_t setRemote(Point* e, uint16_t address) {
        LocalNode* n = e->node;
        if (!n) {
            return kBspBadState;
        }
        if (address == 0) {
            e->remoteAddress = 0;
            e->outgoing = nullptr;
            return 0;
        }
        Link<Sync>* target = Table::findRoute(n->table, address);
        if (!target) {
            return kBspNoRoute;
        }
        e->remoteAddress = address;
        e->outgoing = target;
        return 0;
    }

    static int32_t deliver(Link<Sync>* link, PacketDescriptor<Sync>* d) {
        auto* n = static_cast<LocalNode*>(link->context);
        uint8_t header[kBspHeaderSize];
        if (d->copy(0, header, sizeof header) < sizeof header) {
            return kBspNoTarget;
        }
        const uint16_t destination = bspParseHeader(header).destination;
        Point* found = nullptr;
        {
            Held hold(n->mutex);
            for (Point* e = n->endpoints.head; e; e = e->next) {
                if (e->localAddress == destination) {
                    found = e;
                    break;
                }
            }
        }
        if (!found) {
            return kBspNoTarget;
        }
        found->receive(found, kBspRxPacket, d, 0);
        return 0;
    }

    // An endpoint's heartbeat that fell due tells the others, so heartbeats
    // go out on one tick rather than each on its own.
    static void tick(LocalNode* n, uint32_t elapsedMs) {
        Held hold(n->mutex);
        n->beating = false;
        for (Point* e = n->endpoints.head; e; e = e->next) {
            e->receive(e, kBspRxTick, nullptr, elapsedMs);
        }
        if (n->beating) {
            n->beating = false;
            for (Point* e = n->endpoints.head; e; e = e->next) {
                e->receive(e, kBspRxBeat, nullptr, 0);
            }
        }
    }
    // From an endpoint's tick, under the node's lock.
    static void heartbeatDue(LocalNode* n) { n->beating = true; }

    static void destroy(LocalNode* n) {
        if (n->table) {
            Table::removeRoutes(n->table, &n->link);
        }
    }
};

}  // namespace devicelib::bsp::core
