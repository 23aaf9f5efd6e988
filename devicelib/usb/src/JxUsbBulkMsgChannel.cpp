#include "devicelib/usb/JxUsbBulkMsgChannel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/clock/Clock.h"

namespace devicelib::usb {

namespace clk = platform::clock;
namespace pu = platform::usb;
using bsp::BspLink;
using bsp::BspPacketDescriptor;
using bsp::BspReceivedBuffer;
using bsp::BspRouteTable;
using bsp::BspTimer;

namespace {
constexpr uint32_t kSendMarker = 0x5A5A5A5A;
constexpr uint32_t kReceiveMarker = 0xA5A5A5A5;

size_t recordSize(uint16_t length) {
    return (size_t(length) + 8 + 3) & ~size_t{3};
}

// The completions of what one round of the router's work sends (the
// heartbeats of idle connections go out together) reach the event thread in
// one wake.
void batchCompletions(bool open) {
    if (open) {
        pu::beginCompletionBatch();
    } else {
        pu::endCompletionBatch();
    }
}
}  // namespace

class JxUsbBulkMsgChannel::Core {
public:
    struct HostToDevice {
        Core* channel = nullptr;
        uint32_t marker = 0;
        pu::libusb_transfer* transfer = nullptr;
        uint32_t length = 0;
        uint8_t* data = nullptr;
    };
    struct DeviceToHost : bsp::BspReceivedBuffer {
        Core* channel = nullptr;
        uint32_t marker = 0;
        uint32_t index = 0;
        pu::libusb_transfer* transfer = nullptr;
        uint32_t filled = 0;  // bytes of the IN transfer this slot served
        uint8_t* area = nullptr;
    };

    Core(bsp::BspRouter* router, pu::libusb_device_handle* handle, uint8_t inEndpoint, uint8_t outEndpoint,
         uint32_t maxMsg);
    ~Core();

    int32_t allocateTransfers(uint16_t routeBase);
    int32_t start();
    void stop();
    // The waits of the channel's destructor.
    void close();
    // True when slots are still out: they keep the core, and the last one
    // back frees it. False when the caller may free it now.
    bool orphan();

    static int32_t deliver(BspLink* link, BspPacketDescriptor* d);
    static void release(BspLink* link, BspReceivedBuffer* buffer, int32_t status);
    static void inCompletion(pu::libusb_transfer* t);
    static void outCompletion(pu::libusb_transfer* t);
    static void livenessTick(BspTimer* t);

    int32_t submitReceive();
    void received(DeviceToHost* r, pu::libusb_transfer* t);
    // Records of data; 0 when the bytes hold none.
    static size_t countRecords(const uint8_t* data, size_t length);
    // Hands the records of an IN transfer to the router from in->data on;
    // false when they wait (parked) for released slots.
    bool dispatch(DeviceToHost* in);
    void stopTimer();
    void cancelSubmitted();
    void reportLinkLost();
    void waitMs(uint32_t stepMs, int steps, bool (Core::*done)() const);
    bool isRunningOrStopped() const { return state_.load() != kStarting; }
    bool homeLocked() const {
        return freeSend_.size() == size_t(kSlots) && freeReceive_.size() == size_t(kSlots) && busy_ == 0;
    }
    // Under mutex_, by the last thing to run on the core: whether it must
    // now free the orphaned core.
    bool lastOutLocked() const { return orphaned_ && homeLocked(); }
    // A completion done with the core: the last one out of an orphaned core frees it.
    void leave() {
        bool last;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            --busy_;
            last = lastOutLocked();
            if (!last) cameHomeLocked();
        }
        if (last) delete this;
    }
    // Under mutex_: wakes a close that waits for the slots once they are all home.
    void cameHomeLocked() {
        if (homeLocked()) clk::notifyAll(home_);
    }
    size_t freeSendSlots() const;
    size_t freeReceiveSlots() const;
    bool receptionWaiting() const;

    bsp::BspRouter* router_;
    pu::libusb_device_handle* handle_;
    const uint8_t inEndpoint_;
    const uint8_t outEndpoint_;
    const uint32_t maxMsg_;
    uint16_t addressMask_ = kAddressMask;
    uint16_t routeBase_ = 0;

    bsp::BspLink link_{};
    std::unique_ptr<HostToDevice[]> sendSlots_;
    std::unique_ptr<DeviceToHost[]> receiveSlots_;
    std::unique_ptr<uint8_t[]> sendArea_;
    std::unique_ptr<uint8_t[]> receiveArea_;

    mutable std::mutex mutex_;
    std::condition_variable home_;
    std::vector<HostToDevice*> freeSend_;
    std::vector<DeviceToHost*> freeReceive_;
    std::vector<DeviceToHost*> submitted_;
    // An IN transfer whose records wait for enough free slots.
    DeviceToHost* parked_ = nullptr;
    int busy_ = 0;          // completions and releases still running on the core
    bool closing_ = false;  // reception is not re-armed
    bool orphaned_ = false; // the channel is gone; the core waits for its slots
    size_t parkedRecords_ = 0;

    std::atomic<int32_t> state_{kStopped};
    std::atomic<bool> discard_{false};
    std::atomic<bool> linkLost_{false};
    std::atomic<uint64_t> buffersHanded_{0};
    BspTimer liveness_{};
    bool timerInitialised_ = false;
};

JxUsbBulkMsgChannel::Core::Core(bsp::BspRouter* router, pu::libusb_device_handle* handle, uint8_t inEndpoint,
                                uint8_t outEndpoint, uint32_t maxMsg)
    : router_(router), handle_(handle), inEndpoint_(inEndpoint), outEndpoint_(outEndpoint), maxMsg_(maxMsg) {
    freeSend_.reserve(kSlots);
    freeReceive_.reserve(kSlots);
    submitted_.reserve(kSlots);
    if (router_) {
        router_->aroundWork.store(&batchCompletions);
    }
}

int32_t JxUsbBulkMsgChannel::Core::allocateTransfers(uint16_t routeBase) {
    if (sendSlots_) {
        return 0;
    }
    addressMask_ = kAddressMask;
    routeBase_ = routeBase;
    const size_t area = size_t(maxMsg_) + 4;
    std::unique_ptr<HostToDevice[]> send(new (std::nothrow) HostToDevice[kSlots]);
    std::unique_ptr<DeviceToHost[]> receive(new (std::nothrow) DeviceToHost[kSlots]);
    std::unique_ptr<uint8_t[]> sendArea(new (std::nothrow) uint8_t[area * kSlots]());
    std::unique_ptr<uint8_t[]> receiveArea(new (std::nothrow) uint8_t[area * kSlots]());
    if (!send || !receive || !sendArea || !receiveArea) {
        return kUsbBulkNoMemory;
    }
    bool failed = false;
    for (int i = 0; i < kSlots; ++i) {
        HostToDevice& s = send[i];
        s.channel = this;
        s.marker = kSendMarker;
        s.data = sendArea.get() + area * size_t(i);
        s.transfer = pu::libusb_alloc_transfer(0);
        DeviceToHost& r = receive[i];
        r.channel = this;
        r.marker = kReceiveMarker;
        r.index = uint32_t(i);
        r.area = receiveArea.get() + area * size_t(i);
        r.transfer = pu::libusb_alloc_transfer(0);
        failed = failed || !s.transfer || !r.transfer;
    }
    if (failed) {
        for (int i = 0; i < kSlots; ++i) {
            if (send[i].transfer) {
                pu::libusb_free_transfer(send[i].transfer);
            }
            if (receive[i].transfer) {
                pu::libusb_free_transfer(receive[i].transfer);
            }
        }
        return kUsbBulkNoMemory;
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        for (int i = kSlots - 1; i >= 0; --i) {
            freeSend_.push_back(&send[i]);
            freeReceive_.push_back(&receive[i]);
        }
    }
    sendSlots_ = std::move(send);
    receiveSlots_ = std::move(receive);
    sendArea_ = std::move(sendArea);
    receiveArea_ = std::move(receiveArea);
    link_.context = this;
    link_.largestPacket = maxMsg_;
    link_.deliver = deliver;
    link_.release = release;
    return 0;
}

void JxUsbBulkMsgChannel::Core::close() {
    stop();
    // A timer left on the router's list would outlive its record.
    if (timerInitialised_) {
        BspTimer::stop(&liveness_);
    }
    if (link_.owner) {
        BspRouteTable::removeRoutes(link_.owner, &link_);
    }
    // Woken by the last slot to come home, not by a period: a close with
    // nothing outstanding returns at once.
    if (sendSlots_) {
        std::unique_lock<std::mutex> hold(mutex_);
        clk::waitUntil(home_, hold, clk::deadlineAfterMs(uint64_t(kHomeStepMs) * kHomeSteps),
                       [&] { return homeLocked(); });
    }
}

bool JxUsbBulkMsgChannel::Core::orphan() {
    if (!sendSlots_) {
        return false;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    if (homeLocked()) {
        return false;
    }
    orphaned_ = true;
    closing_ = true;
    discard_ = true;
    return true;
}

JxUsbBulkMsgChannel::Core::~Core() {
    // Every slot is home here: their transfers are no longer with libusb.
    for (int i = 0; sendSlots_ && i < kSlots; ++i) {
        if (sendSlots_[i].marker == kSendMarker && sendSlots_[i].transfer) {
            pu::libusb_free_transfer(sendSlots_[i].transfer);
        }
        if (receiveSlots_[i].marker == kReceiveMarker && receiveSlots_[i].transfer) {
            pu::libusb_free_transfer(receiveSlots_[i].transfer);
        }
    }
}

JxUsbBulkMsgChannel::JxUsbBulkMsgChannel(bsp::BspRouter* router, pu::libusb_device_handle* handle,
                                         uint8_t inEndpoint, uint8_t outEndpoint, uint32_t maxMsg)
    : core_(new Core(router, handle, inEndpoint, outEndpoint, maxMsg)) {}

JxUsbBulkMsgChannel::~JxUsbBulkMsgChannel() {
    core_->close();
    // A transfer libusb has not given back, or a buffer the router still
    // holds, reaches the core later through its slot or link: the core stays
    // for it.
    if (!core_->orphan()) {
        delete core_;
    }
}

int32_t JxUsbBulkMsgChannel::allocateTransfers(uint16_t routeBase) { return core_->allocateTransfers(routeBase); }
int32_t JxUsbBulkMsgChannel::start() { return core_->start(); }
void JxUsbBulkMsgChannel::stop() { core_->stop(); }
bsp::BspLink* JxUsbBulkMsgChannel::link() { return &core_->link_; }
int32_t JxUsbBulkMsgChannel::state() const { return core_->state_.load(); }
uint32_t JxUsbBulkMsgChannel::maxMsg() const { return core_->maxMsg_; }
bool JxUsbBulkMsgChannel::linkLost() const { return core_->linkLost_.load(); }
size_t JxUsbBulkMsgChannel::freeSendSlots() const { return core_->freeSendSlots(); }
size_t JxUsbBulkMsgChannel::freeReceiveSlots() const { return core_->freeReceiveSlots(); }
uint64_t JxUsbBulkMsgChannel::buffersHanded() const { return core_->buffersHanded_.load(); }
bool JxUsbBulkMsgChannel::receptionWaiting() const { return core_->receptionWaiting(); }

size_t JxUsbBulkMsgChannel::Core::freeSendSlots() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return freeSend_.size();
}

size_t JxUsbBulkMsgChannel::Core::freeReceiveSlots() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return freeReceive_.size();
}

bool JxUsbBulkMsgChannel::Core::receptionWaiting() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return parked_ != nullptr;
}

void JxUsbBulkMsgChannel::Core::waitMs(uint32_t stepMs, int steps, bool (Core::*done)() const) {
    for (int i = 0; i < steps && !(this->*done)(); ++i) {
        clk::sleepMs(stepMs);
    }
}

int32_t JxUsbBulkMsgChannel::Core::start() {
    if (state_.load() != kStopped || !sendSlots_) {
        return 0;
    }
    linkLost_ = false;
    discard_ = true;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        closing_ = false;
    }
    state_ = kStarting;
    if (!liveness_.linked) {
        BspTimer::init(&liveness_, &router_->runtime.timers, livenessTick, this);
        timerInitialised_ = true;
    }
    BspTimer::start(&liveness_, kLivenessMs);
    waitMs(100, 50, &Core::isRunningOrStopped);
    const int32_t rc = submitReceive();
    for (int i = 0; i < 10; ++i) {
        clk::sleepMs(100);
    }
    discard_ = false;
    if (rc >= 0) {
        return rc;
    }
    stopTimer();
    cancelSubmitted();
    return rc;
}

void JxUsbBulkMsgChannel::Core::stop() {
    if (state_.load() == kStopped) {
        return;
    }
    stopTimer();
    cancelSubmitted();
}

void JxUsbBulkMsgChannel::Core::stopTimer() {
    state_ = kStopRequested;
    if (timerInitialised_) {
        // What the next tick would do, done now under the timer list's lock
        // (no tick runs meanwhile): a close need not wait out the period.
        bsp::BspHost::Held hold(router_->runtime.timers.mutex);
        BspTimer::disarm(&liveness_);
        BspTimer::stop(&liveness_);
    }
    state_ = kStopped;
}

void JxUsbBulkMsgChannel::Core::cancelSubmitted() {
    std::lock_guard<std::mutex> hold(mutex_);
    // From here no completion re-arms reception: its transfer would not be
    // cancelled and could outlive the channel.
    closing_ = true;
    for (DeviceToHost* r : submitted_) {
        pu::libusb_cancel_transfer(r->transfer);
    }
    submitted_.clear();
    if (parked_) {
        freeReceive_.push_back(parked_);
        parked_ = nullptr;
        cameHomeLocked();
    }
}

void JxUsbBulkMsgChannel::Core::livenessTick(BspTimer* t) {
    auto* ch = static_cast<Core*>(t->context);
    const int32_t s = ch->state_.load();
    if (s == kStopRequested) {
        BspTimer::disarm(t);
        BspTimer::stop(t);
        ch->state_ = kStopped;
    } else if (s == kStarting) {
        ch->state_ = kRunning;
    }
    // Running, the time base has proved itself and no later tick has work:
    // a stop disarms the timer itself.
    if (ch->state_.load() == kRunning) {
        BspTimer::postpone(t, bsp::core::kTimerNever);
    }
}

int32_t JxUsbBulkMsgChannel::Core::submitReceive() {
    if (state_.load() == kStopped) {
        return 0;
    }
    DeviceToHost* r;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (closing_) {
            return 0;
        }
        if (freeReceive_.empty()) {
            return kUsbBulkNoReceiveSlot;
        }
        r = freeReceive_.back();
        freeReceive_.pop_back();
        // Filled and listed before the submit: the completion may come
        // first, and stop may cancel it at once.
        pu::libusb_fill_bulk_transfer(r->transfer, handle_, inEndpoint_, r->area, int(maxMsg_), inCompletion, r, 0);
        submitted_.push_back(r);
    }
    const int rc = pu::libusb_submit_transfer(r->transfer);
    if (rc != 0) {
        std::lock_guard<std::mutex> hold(mutex_);
        submitted_.erase(std::remove(submitted_.begin(), submitted_.end(), r), submitted_.end());
        freeReceive_.push_back(r);
        cameHomeLocked();
        return rc;
    }
    // A stop that swept the list between the fill and the submit cancelled
    // a transfer libusb did not have yet: this one would never come back.
    // Cancel it here; a completion that came first makes this a no-op. The
    // caller keeps the core alive (the channel, or a completion or release
    // counted busy), so the slot is still ours to name.
    bool missed;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        missed = closing_ && std::find(submitted_.begin(), submitted_.end(), r) == submitted_.end();
    }
    if (missed) {
        pu::libusb_cancel_transfer(r->transfer);
    }
    return rc;
}

size_t JxUsbBulkMsgChannel::Core::countRecords(const uint8_t* data, size_t length) {
    size_t count = 0;
    for (size_t at = 0; length - at >= 8;) {
        at += std::min(recordSize(bsp::bspLoad16(data + at)), length - at);
        ++count;
    }
    return count;
}

void JxUsbBulkMsgChannel::Core::inCompletion(pu::libusb_transfer* t) {
    auto* r = static_cast<DeviceToHost*>(t->user_data);
    Core* ch = r->channel;
    {
        std::lock_guard<std::mutex> hold(ch->mutex_);
        ch->submitted_.erase(std::remove(ch->submitted_.begin(), ch->submitted_.end(), r), ch->submitted_.end());
        ++ch->busy_;
    }
    ch->received(r, t);
    ch->leave();
}

void JxUsbBulkMsgChannel::Core::received(DeviceToHost* r, pu::libusb_transfer* t) {
    Core* ch = this;
    const bool gone = t->status == pu::LIBUSB_TRANSFER_NO_DEVICE;
    if (t->status == pu::LIBUSB_TRANSFER_COMPLETED && t->actual_length > 0 && !ch->discard_.load()) {
        r->filled = uint32_t(t->actual_length);
        r->data = r->area;  // read position: records not yet handed on start here
        if (!ch->dispatch(r)) {
            return;  // parked until the router releases slots
        }
    }
    {
        std::lock_guard<std::mutex> hold(ch->mutex_);
        ch->freeReceive_.push_back(r);
    }
    if (gone) {
        ch->reportLinkLost();
        return;
    }
    if (ch->submitReceive() == pu::LIBUSB_ERROR_NO_DEVICE) {
        ch->reportLinkLost();
    }
}

bool JxUsbBulkMsgChannel::Core::dispatch(DeviceToHost* in) {
    // The router wakes once for the transfer's records, after the last.
    bsp::BspHostSync::PostsAfter later;
    DeviceToHost* slots[kSlots];
    for (;;) {
        const size_t left = in->filled - size_t(in->data - in->area);
        size_t needed = countRecords(in->data, left);
        if (needed == 0) {
            return true;
        }
        size_t taken = 0;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // Together, so the records keep their order and none is lost;
            // more than can ever be free go in two rounds.
            const size_t most = size_t(kSlots - 1) < needed ? size_t(kSlots - 1) : needed;
            if (freeReceive_.size() < most) {
                parked_ = in;
                parkedRecords_ = most;
                return false;
            }
            for (; taken < most; ++taken) {
                slots[taken] = freeReceive_.back();
                freeReceive_.pop_back();
            }
        }
        for (size_t i = 0; i < taken; ++i) {
            const size_t rest = in->filled - size_t(in->data - in->area);
            const size_t n = std::min(recordSize(bsp::bspLoad16(in->data)), rest);
            DeviceToHost* b = slots[i];
            std::memcpy(b->area, in->data, n);
            bsp::bspStore16(b->area + 4, uint16_t(bsp::bspLoad16(b->area + 4) | routeBase_));
            b->kind = bsp::kBspBufferOfPackets;
            b->owner = &link_;
            b->data = b->area;
            b->length = uint32_t(n);
            b->refs.store(0);
            in->data += n;
            buffersHanded_.fetch_add(1);
            BspRouteTable::submitReceived(&link_, b);
        }
    }
}

void JxUsbBulkMsgChannel::Core::release(BspLink* link, BspReceivedBuffer* buffer, int32_t) {
    auto* ch = static_cast<Core*>(link->context);
    auto* r = static_cast<DeviceToHost*>(buffer);
    DeviceToHost* resume = nullptr;
    {
        std::lock_guard<std::mutex> hold(ch->mutex_);
        ++ch->busy_;
        ch->freeReceive_.push_back(r);
        if (ch->parked_ && ch->freeReceive_.size() >= ch->parkedRecords_) {
            resume = ch->parked_;
            ch->parked_ = nullptr;
        }
    }
    if (resume && ch->dispatch(resume)) {
        {
            std::lock_guard<std::mutex> hold(ch->mutex_);
            ch->freeReceive_.push_back(resume);
        }
        if (ch->submitReceive() == pu::LIBUSB_ERROR_NO_DEVICE) {
            ch->reportLinkLost();
        }
    }
    ch->leave();
}

void JxUsbBulkMsgChannel::Core::reportLinkLost() {
    {
        // Once the channel is gone its connections are no business of the core.
        std::lock_guard<std::mutex> hold(mutex_);
        if (orphaned_) {
            return;
        }
    }
    if (linkLost_.exchange(true)) {
        return;
    }
    bsp::BspLocalNode* node = &router_->runtime.node;
    node->mutex.lock();
    for (auto* e = node->endpoints.head; e; e = e->next) {
        if (e->outgoing == &link_) {
            e->receive(e, bsp::kBspRxLinkLost, nullptr, 0);
        }
    }
    node->mutex.unlock();
}

int32_t JxUsbBulkMsgChannel::Core::deliver(BspLink* link, BspPacketDescriptor* d) {
    auto* ch = static_cast<Core*>(link->context);
    const uint32_t length = d->totalLength;
    if (length > ch->maxMsg_ + 4) {
        return kUsbBulkPacketTooLarge;
    }
    if (length < bsp::kBspHeaderSize) {
        return bsp::kBspEmptyBuffer;
    }
    HostToDevice* s;
    {
        std::lock_guard<std::mutex> hold(ch->mutex_);
        if (ch->freeSend_.empty()) {
            return kUsbBulkNoSendSlot;
        }
        s = ch->freeSend_.back();
        ch->freeSend_.pop_back();
    }
    s->length = length;
    std::memset(s->data, 0, ch->maxMsg_ + 4);
    d->copy(0, s->data, length);
    const uint32_t pad = (4 - length % 4) % 4;
    if (uint32_t(bsp::bspLoad16(s->data)) + 8 == length) {
        bsp::bspStore16(s->data + 6, uint16_t(bsp::bspLoad16(s->data + 6) & ch->addressMask_));
    }
    pu::libusb_fill_bulk_transfer(s->transfer, ch->handle_, ch->outEndpoint_, s->data, int(length + pad),
                                  outCompletion, s, kOutTimeoutMs);
    const int rc = pu::libusb_submit_transfer(s->transfer);
    if (rc != 0) {
        std::lock_guard<std::mutex> hold(ch->mutex_);
        ch->freeSend_.push_back(s);
        return rc;
    }
    d->complete(0);
    return 0;
}

void JxUsbBulkMsgChannel::Core::outCompletion(pu::libusb_transfer* t) {
    auto* s = static_cast<HostToDevice*>(t->user_data);
    Core* ch = s->channel;
    bool last;
    {
        std::lock_guard<std::mutex> hold(ch->mutex_);
        ch->freeSend_.push_back(s);
        last = ch->lastOutLocked();
        if (!last) ch->cameHomeLocked();
    }
    if (last) {
        delete ch;
    }
}

}  // namespace devicelib::usb
