#include "devicelib/usb/JxUsbBulkMsgChannel.h"

#include <algorithm>
#include <cstring>
#include <new>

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
}  // namespace

JxUsbBulkMsgChannel::JxUsbBulkMsgChannel(bsp::BspRouter* router, pu::libusb_device_handle* handle,
                                         uint8_t inEndpoint, uint8_t outEndpoint, uint32_t maxMsg)
    : router_(router), handle_(handle), inEndpoint_(inEndpoint), outEndpoint_(outEndpoint), maxMsg_(maxMsg) {
    freeSend_.reserve(kSlots);
    freeReceive_.reserve(kSlots);
    submitted_.reserve(kSlots);
}

int32_t JxUsbBulkMsgChannel::allocateTransfers(uint16_t routeBase) {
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

JxUsbBulkMsgChannel::~JxUsbBulkMsgChannel() {
    stop();
    for (int i = 0; i < 10 && state_.load() != kStopped; ++i) {
        clk::sleepMs(500);
    }
    // A timer left on the router's list would outlive its record.
    if (timerInitialised_) {
        BspTimer::stop(&liveness_);
    }
    if (link_.owner) {
        BspRouteTable::removeRoutes(link_.owner, &link_);
    }
    waitMs(250, 100, &JxUsbBulkMsgChannel::allSlotsFree);
    if (!sendSlots_) {
        return;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    // Only transfers back in their free lists are freed: one still with
    // libusb is leaked rather than freed under it.
    for (HostToDevice* s : freeSend_) {
        if (s->marker == kSendMarker && s->transfer) {
            pu::libusb_free_transfer(s->transfer);
        }
    }
    for (DeviceToHost* r : freeReceive_) {
        if (r->marker == kReceiveMarker && r->transfer) {
            pu::libusb_free_transfer(r->transfer);
        }
    }
    freeSend_.clear();
    freeReceive_.clear();
    if (!slotsHome_) {
        // Slots still out keep their memory.
        sendSlots_.release();
        receiveSlots_.release();
        sendArea_.release();
        receiveArea_.release();
    }
}

size_t JxUsbBulkMsgChannel::freeSendSlots() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return freeSend_.size();
}

size_t JxUsbBulkMsgChannel::freeReceiveSlots() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return freeReceive_.size();
}

bool JxUsbBulkMsgChannel::receptionWaiting() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return parked_ != nullptr;
}

bool JxUsbBulkMsgChannel::allSlotsFree() const {
    if (!sendSlots_) {
        return true;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    // A completion that has put its slot back may still be on the channel.
    slotsHome_ = freeSend_.size() == size_t(kSlots) && freeReceive_.size() == size_t(kSlots) && busy_ == 0;
    return slotsHome_;
}

void JxUsbBulkMsgChannel::waitMs(uint32_t stepMs, int steps, bool (JxUsbBulkMsgChannel::*done)() const) {
    for (int i = 0; i < steps && !(this->*done)(); ++i) {
        clk::sleepMs(stepMs);
    }
}

int32_t JxUsbBulkMsgChannel::start() {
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
    waitMs(100, 50, &JxUsbBulkMsgChannel::isRunningOrStopped);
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

void JxUsbBulkMsgChannel::stop() {
    if (state_.load() == kStopped) {
        return;
    }
    stopTimer();
    cancelSubmitted();
}

void JxUsbBulkMsgChannel::stopTimer() {
    state_ = kStopRequested;
    waitMs(10, 100, &JxUsbBulkMsgChannel::isStopped);
}

void JxUsbBulkMsgChannel::cancelSubmitted() {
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
    }
}

void JxUsbBulkMsgChannel::livenessTick(BspTimer* t) {
    auto* ch = static_cast<JxUsbBulkMsgChannel*>(t->context);
    const int32_t s = ch->state_.load();
    if (s == kStopRequested) {
        BspTimer::disarm(t);
        BspTimer::stop(t);
        ch->state_ = kStopped;
    } else if (s == kStarting) {
        ch->state_ = kRunning;
    }
}

int32_t JxUsbBulkMsgChannel::submitReceive() {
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
        pu::libusb_fill_bulk_transfer(r->transfer, handle_, inEndpoint_, r->area, int(maxMsg_), inCompletion, r,
                                      kInTimeoutMs);
        submitted_.push_back(r);
    }
    const int rc = pu::libusb_submit_transfer(r->transfer);
    if (rc != 0) {
        std::lock_guard<std::mutex> hold(mutex_);
        submitted_.erase(std::remove(submitted_.begin(), submitted_.end(), r), submitted_.end());
        freeReceive_.push_back(r);
    }
    return rc;
}

size_t JxUsbBulkMsgChannel::countRecords(const uint8_t* data, size_t length) {
    size_t count = 0;
    for (size_t at = 0; length - at >= 8;) {
        at += std::min(recordSize(bsp::bspLoad16(data + at)), length - at);
        ++count;
    }
    return count;
}

void JxUsbBulkMsgChannel::inCompletion(pu::libusb_transfer* t) {
    auto* r = static_cast<DeviceToHost*>(t->user_data);
    JxUsbBulkMsgChannel* ch = r->channel;
    {
        std::lock_guard<std::mutex> hold(ch->mutex_);
        ch->submitted_.erase(std::remove(ch->submitted_.begin(), ch->submitted_.end(), r), ch->submitted_.end());
        ++ch->busy_;
    }
    ch->received(r, t);
    std::lock_guard<std::mutex> hold(ch->mutex_);
    --ch->busy_;
}

void JxUsbBulkMsgChannel::received(DeviceToHost* r, pu::libusb_transfer* t) {
    JxUsbBulkMsgChannel* ch = this;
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

bool JxUsbBulkMsgChannel::dispatch(DeviceToHost* in) {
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

void JxUsbBulkMsgChannel::release(BspLink* link, BspReceivedBuffer* buffer, int32_t) {
    auto* ch = static_cast<JxUsbBulkMsgChannel*>(link->context);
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
    std::lock_guard<std::mutex> hold(ch->mutex_);
    --ch->busy_;
}

void JxUsbBulkMsgChannel::reportLinkLost() {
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

int32_t JxUsbBulkMsgChannel::deliver(BspLink* link, BspPacketDescriptor* d) {
    auto* ch = static_cast<JxUsbBulkMsgChannel*>(link->context);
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

void JxUsbBulkMsgChannel::outCompletion(pu::libusb_transfer* t) {
    auto* s = static_cast<HostToDevice*>(t->user_data);
    std::lock_guard<std::mutex> hold(s->channel->mutex_);
    s->channel->freeSend_.push_back(s);
}

}  // namespace devicelib::usb
