/*
 * Puts an in-memory link into the router's route table and moves packets between it and a peer
 * callback. Without latency, both directions run straight through on the caller's thread; with
 * latency, they share one queue that a timer empties as entries fall due. Addresses are rewritten
 * on the way, the destination going out and the source coming in. Received buffers are counted
 * when submitted and when released, and the destructor waits until both counts agree, so the
 * router must still be running then.
 */
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "devicelib/bsp/BspRouter.h"

namespace devicelib::bsp::testing {

// Stands in for a unit's bulk channel: carries raw packet bytes between the
// router and a peer, in the unit's view of addresses, with a chosen largest
// packet and a latency in milliseconds of the router's timer list.
//
// Host to unit: each packet reaches the peer as one record (padded to 4
// bytes) with its destination cut to the unit's 10 bits. Unit to host: a
// transfer of back-to-back records; each source gets the unit's block base.
class BspTestLink {
public:
    using PeerReceive = std::function<void(const std::vector<uint8_t>& record)>;

    BspTestLink(BspRuntime* runtime, int row, uint32_t largestPacket, uint32_t latencyMs = 0)
        : runtime_(runtime), unitNode_(bspUnitNode(row)), latencyMs_(latencyMs) {
        link_.context = this;
        link_.largestPacket = largestPacket;
        link_.deliver = deliver;
        link_.release = release;
        added_ = BspRouteTable::addRoute(&runtime_->table, uint16_t(unitNode_ << 8), &link_) == 0;
        if (latencyMs_ > 0) {
            BspTimer::init(&timer_, &runtime_->timers, onTimer, this);
            BspTimer::start(&timer_, 1);
        }
    }

    ~BspTestLink() {
        if (latencyMs_ > 0) {
            // Stopped first, since onTimer() can submit more buffers and so raise the count waited
            // for below.
            BspTimer::stop(&timer_);
        }
        BspRouteTable::removeRoutes(&runtime_->table, &link_);
        // Buffers still with the router belong to this link.
        std::unique_lock<std::mutex> hold(mutex_);
        // release() writes to this object, so it can't go away while a buffer is out. The wait
        // gives up mutex_, which release() needs for its count.
        allReleased_.wait(hold, [this] { return released_ == submitted_; });
    }

    bool routed() const { return added_; }
    BspLink* link() { return &link_; }
    uint16_t hostAddressOf(uint16_t unitPort) const { return uint16_t((unitNode_ << 8) | unitPort); }

    void setPeer(PeerReceive peer) {
        std::lock_guard<std::mutex> hold(mutex_);
        peer_ = std::move(peer);
    }

    // Unit to host.
    void sendToHost(std::vector<uint8_t> transfer) {
        if (latencyMs_ == 0) {
            submit(std::move(transfer));
            return;
        }
        // The time is read before mutex_ is taken, so the timer list's lock is not taken inside
        // it. At 100 with a latency of 3, the entry falls due at 103.
        const uint64_t due = listNow() + latencyMs_;
        std::lock_guard<std::mutex> hold(mutex_);
        queue_.push_back(Pending{due, true, std::move(transfer)});
    }

    // The next `count` packets to the unit are refused with `code`.
    void refuseNext(int count, int32_t code) {
        std::lock_guard<std::mutex> hold(mutex_);
        refuse_ = count;
        refuseCode_ = code;
    }

    uint32_t packetsToUnit() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return toUnit_;
    }
    uint32_t buffersReleased() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return released_;
    }

private:
    // release() gets the base pointer back and casts it to this type, so the bytes are freed with
    // it.
    struct Buffer : BspReceivedBuffer {
        std::vector<uint8_t> bytes;
    };
    struct Pending {
        uint64_t due;
        bool toHost;
        std::vector<uint8_t> bytes;
    };

    uint64_t listNow() {
        BspHost::Held hold(runtime_->timers.mutex);
        return runtime_->timers.now;
    }

    void submit(std::vector<uint8_t> transfer) {
        // A transfer can hold several records: each source, at byte 4, is rewritten in place, then
        // the record size leads to the next. A tail shorter than a header is left as it is.
        for (size_t at = 0; at + kBspHeaderSize <= transfer.size();) {
            const uint16_t source = bspLoad16(&transfer[at + 4]);
            bspStore16(&transfer[at + 4], bspFromUnitView(source, unitNode_));
            at += bspRecordSize(bspLoad16(&transfer[at]));
        }
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // Counted before the hand-over, so a quick release can't put released_ ahead.
            ++submitted_;
        }
        auto* b = new Buffer;
        b->bytes = std::move(transfer);
        b->data = b->bytes.data();
        b->length = uint32_t(b->bytes.size());
        BspRouteTable::submitReceived(&link_, b);
    }

    void toPeer(const std::vector<uint8_t>& record) {
        PeerReceive peer;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // The call below uses a copy and no lock, because a peer that answers from its
            // callback comes back through sendToHost(), which locks mutex_ when there is latency.
            peer = peer_;
        }
        if (peer) {
            peer(record);
        }
    }

    static int32_t deliver(BspLink* link, BspPacketDescriptor* d) {
        auto* self = static_cast<BspTestLink*>(link->context);
        {
            std::lock_guard<std::mutex> hold(self->mutex_);
            if (self->refuse_ > 0) {
                --self->refuse_;
                // A refused packet is neither counted, copied nor completed here; the code is all
                // the caller gets.
                return self->refuseCode_;
            }
            ++self->toUnit_;
        }
        std::vector<uint8_t> record((d->totalLength + 3) & ~3u, 0);
        d->copy(0, record.data(), d->totalLength);
        bspStore16(&record[6], bspToUnitView(bspLoad16(&record[6])));
        if (self->latencyMs_ == 0) {
            // The peer has it before the sender learns it left.
            self->toPeer(record);
            d->complete(0);
            return 0;
        }
        // The bytes are already copied, so the descriptor can be completed before the peer has
        // them.
        d->complete(0);
        const uint64_t due = self->listNow() + self->latencyMs_;
        std::lock_guard<std::mutex> hold(self->mutex_);
        self->queue_.push_back(Pending{due, false, std::move(record)});
        return 0;
    }

    static void release(BspLink* link, BspReceivedBuffer* b, int32_t) {
        auto* self = static_cast<BspTestLink*>(link->context);
        {
            std::lock_guard<std::mutex> hold(self->mutex_);
            ++self->released_;
            // Notified under the lock, as the destructor may finish once the lock is free; after
            // that, only b is touched.
            self->allReleased_.notify_all();
        }
        delete static_cast<Buffer*>(b);
    }

    static void onTimer(BspTimer* t) {
        auto* self = static_cast<BspTestLink*>(t->context);
        const uint64_t now = t->list->now;
        for (;;) {
            // The lock is dropped before an entry is passed on, since submit() and toPeer() take
            // it again. The first entry not yet due ends the run, even if others stand behind it.
            Pending p;
            {
                std::lock_guard<std::mutex> hold(self->mutex_);
                if (self->queue_.empty() || self->queue_.front().due > now) {
                    return;
                }
                p = std::move(self->queue_.front());
                self->queue_.pop_front();
            }
            if (p.toHost) {
                self->submit(std::move(p.bytes));
            } else {
                self->toPeer(p.bytes);
            }
        }
    }

    BspRuntime* runtime_;
    uint8_t unitNode_;
    uint32_t latencyMs_;
    BspLink link_;
    BspTimer timer_;
    bool added_ = false;
    mutable std::mutex mutex_;
    PeerReceive peer_;
    std::deque<Pending> queue_;
    int refuse_ = 0;
    int32_t refuseCode_ = 0;
    uint32_t toUnit_ = 0;
    uint32_t released_ = 0;
    uint32_t submitted_ = 0;
    std::condition_variable allReleased_;
};

}  // namespace devicelib::bsp::testing
