/*
 * Runs one kernel thread that drains a dispatcher, and connects channels to the route table that
 * dispatcher serves. A channel takes a buffer from its free list, submits it, and gets it back
 * through its release callback. Records routed to a channel arrive through its deliver callback
 * and, in the bulk and app channels, wait in a locked queue until a consumer pops them. The router
 * owns the scheduler, record pool and route table as one core that exists only between start and
 * stop, so channels can open only after the router has started.
 */
#include "drivers/usbaudio/MessageRouter.h"

#include <cstring>
#include <new>

#include "drivers/usbaudio/Notifier.h"
#include "platform/kernel/KernelSim.h"

namespace usbaudio {

using devicelib::bsp::bspRecordSize;

// ---- lock policy ----

void KernelBspSync::Mutex::lock() { KeWaitForSingleObject(&mutex_, Executive, KernelMode, FALSE, nullptr); }

void KernelBspSync::Semaphore::post() {
    try {
        KeReleaseSemaphore(&semaphore_, 0, 1, FALSE);
    } catch (const platform::kernel::KernelException&) {
        // At the limit the thread has wakes enough to find every item.
    }
}

// The null timeout means this sleeps until someone posts, so a thread parked here has to be posted
// to before it can notice a state change.
void KernelBspSync::Semaphore::wait() { KeWaitForSingleObject(&semaphore_, Executive, KernelMode, FALSE, nullptr); }

void* KernelBspSync::allocate(size_t n) { return ExAllocatePoolWithTag(NonPagedPool, n, kRouterTag); }

void KernelBspSync::free(void* p) { ExFreePoolWithTag(p, kRouterTag); }

// ---- router ----

struct MessageRouter::Core {
    // The table is initialised with the addresses of the pool and the dispatcher beside it, so a
    // core must stay where it was allocated.
    KernelBsp::Scheduler dispatcher;
    KernelBsp::DescriptorPool pool;
    KernelBsp::RouteTable table;
};

// Null before start() and after stop(). open() relies on this to refuse a router that is not
// running, and close() to skip the route removal.
KernelBsp::RouteTable* MessageRouter::table() { return core_ ? &core_->table : nullptr; }

void MessageRouter::forgetBuffersOf(KernelBsp::Link* link) {
    if (!core_) {
        return;
    }
    {
        KernelBsp::Entered hold(core_->table.cs);
        for (KernelBsp::ReceivedBuffer* b = core_->table.queue.head; b;) {
            // The successor is read before the removal because remove() may change the links of b.
            KernelBsp::ReceivedBuffer* next = b->next;
            if (b->owner == link) {
                core_->table.queue.remove(b);
            }
            b = next;
        }
    }
    // Routing runs with the dispatcher's mutex held.
    KernelBsp::Held wait(core_->dispatcher.running);
}

// A router that is not running reports 0, the same as a running one with no records out.
uint32_t MessageRouter::recordsInUse() {
    if (!core_) {
        return 0;
    }
    KernelBsp::Entered hold(core_->pool.cs);
    return core_->pool.inUse;
}

uint32_t MessageRouter::recordBlocks() {
    if (!core_) {
        return 0;
    }
    KernelBsp::Entered hold(core_->pool.cs);
    return core_->pool.blockCount;
}

NTSTATUS MessageRouter::start() {
    if (core_) {
        return STATUS_SUCCESS;
    }
    threadState_.store(0);
    Core* core = KernelBsp::make<Core>();
    if (!core) {
        return kRouterFailed;
    }
    {
        KernelBsp::Entered hold(core->pool.cs);
        if (!KernelBsp::DescriptorPool::grow(&core->pool)) {
            KernelBsp::unmake(core);
            return kRouterFailed;
        }
    }
    KernelBsp::RouteTable::init(&core->table, &core->pool, &core->dispatcher);
    KeInitializeEvent(&exit_, NotificationEvent, FALSE);
    // Both core_ and the state must be set before the thread exists: threadLoop() dereferences
    // core_ at once, and would leave immediately if it read a state of 1 or less.
    core_ = core;
    threadState_.store(2);
    if (!NT_SUCCESS(PsCreateSystemThread(&thread_, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, threadEntry, this))) {
        // With no thread handle, stop() skips the waiting and only tears down the core.
        thread_ = nullptr;
        stop();
        return kRouterFailed;
    }
    return STATUS_SUCCESS;
}

void MessageRouter::threadEntry(PVOID context) { static_cast<MessageRouter*>(context)->threadLoop(); }

// The state is checked only between drains, so a stop request still lets one last drain finish
// after the wake that announces it.
void MessageRouter::threadLoop() {
    while (threadState_.load() > 1) {
        core_->dispatcher.ready.wait();
        KernelBsp::Scheduler::drain(&core_->dispatcher);
    }
    KeSetEvent(&exit_, 0, FALSE);
    threadState_.store(1);
}

NTSTATUS MessageRouter::stop() {
    if (!core_) {
        return STATUS_SUCCESS;
    }
    // The event is cleared before the state drops to 0. The other way round, the thread could
    // leave and set the event in between, and the clear would wipe out that signal.
    KeClearEvent(&exit_);
    threadState_.store(0);
    if (thread_) {
        // The thread may be asleep on the semaphore and would not look at the state without this
        // wake.
        core_->dispatcher.ready.post();
        bool exited = false;
        for (uint32_t round = 0; round < kStopRounds && !exited; ++round) {
            LARGE_INTEGER timeout;
            // A negative timeout is relative and counted in 100 ns units, so 10000 units make one
            // millisecond; a 5 ms round would be -50000.
            timeout.QuadPart = -10000LL * kStopRoundMs;
            // Compared with STATUS_SUCCESS directly because STATUS_TIMEOUT also passes NT_SUCCESS
            // and would look like an exit.
            exited = KeWaitForSingleObject(&exit_, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS;
        }
        if (!exited) {
            USBAUDIO_TRACE("router thread did not leave within %u ms\n", kStopRounds * kStopRoundMs);
        }
        // The exit event comes before the thread's last steps: wait for the
        // thread itself before its core goes away.
        PVOID object = nullptr;
        if (NT_SUCCESS(ObReferenceObjectByHandle(thread_, SYNCHRONIZE, nullptr, KernelMode, &object, nullptr))) {
            LARGE_INTEGER timeout;
            timeout.QuadPart = -10000LL * kStopRoundMs;
            KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &timeout);
            ObDereferenceObject(object);
        }
        ZwClose(thread_);
        thread_ = nullptr;
    }
    // The receive item lives inside the table, so it is withdrawn from scheduling before the pool
    // and the core are freed.
    KernelBsp::Scheduler::cancel(&core_->table.receiveItem);
    KernelBsp::DescriptorPool::destroy(&core_->pool);
    KernelBsp::unmake(core_);
    core_ = nullptr;
    return STATUS_SUCCESS;
}

// ---- channels ----

EndpointChannel::EndpointChannel(uint32_t bufferCount) : count_(bufferCount) {}

EndpointChannel::~EndpointChannel() { close(); }

NTSTATUS EndpointChannel::open(ChannelOwner* owner, MessageRouter* router, uint32_t maxLength, uint16_t id,
                               uint16_t mask, int32_t reserved, const char* name) {
    event_.init();
    if (!owner || !router || !router->table()) {
        return kRouterMissingArgument;
    }
    if (open_) {
        // Closing must come before the fields are overwritten, since close() needs the old router
        // and link to remove the old routes.
        close();
    }
    router_ = router;
    owner_ = owner;
    received_ = {};
    freeHead_ = freeTail_ = nullptr;
    freeCount_ = 0;
    id_ = id;
    mask_ = mask;
    reserved_ = reserved;
    std::memset(name_, 0, sizeof name_);
    if (name) {
        std::strncpy(name_, name, kNameLength);
    }
    link_ = KernelBsp::Link{};
    link_.context = this;
    link_.largestPacket = maxLength;
    link_.deliver = deliverEntry;
    link_.release = releaseEntry;
    // Set before anything can fail, because close() does nothing unless open_ is true and the
    // error paths below depend on it to clean up.
    open_ = true;

    block_ = static_cast<ChannelBuffer*>(ExAllocatePoolWithTag(NonPagedPool, size_t(count_) * sizeof(ChannelBuffer),
                                                                kRouterTag));
    if (!block_ && count_ > 0) {
        // An open channel nobody can reach would only swallow messages.
        USBAUDIO_TRACE("channel %s: no buffer block\n", name_);
        close();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (uint32_t i = 0; i < count_; ++i) {
        returnFreeBuffer(new (&block_[i]) ChannelBuffer{});
    }
    // The route is added last, so no record can be delivered before the link and the free list are
    // ready. A negative result means it was not added.
    if (KernelBsp::RouteTable::addMaskedRoute(router->table(), id, mask, &link_) < 0) {
        USBAUDIO_TRACE("channel %s: route table full\n", name_);
        close();
        return kRouterFailed;
    }
    return STATUS_SUCCESS;
}

// Does nothing on a channel that is not open, so repeated calls are harmless. Routes go first so
// nothing new is routed here, then this channel's queued buffers are dropped and a running routing
// pass is waited out.
NTSTATUS EndpointChannel::close() {
    if (open_) {
        if (KernelBsp::RouteTable* t = router_ ? router_->table() : nullptr) {
            KernelBsp::RouteTable::removeRoutes(t, &link_);
            router_->forgetBuffersOf(&link_);
        }
        devicelib::bsp::BspList<KernelBsp::PacketDescriptor> undelivered;
        {
            KernelBsp::Entered hold(lock_);
            open_ = false;
            freeHead_ = freeTail_ = nullptr;
            freeCount_ = 0;
            // The whole queue moves to a local list under the lock, so the records can be
            // completed after lock_ is released; completing them may lead to release callbacks
            // that take a channel lock.
            undelivered = received_;
            received_ = {};
        }
        // Records never consumed hold their producers' buffers: hand them
        // back, or the producer runs out for good.
        while (KernelBsp::PacketDescriptor* r = undelivered.popFront()) {
            r->complete(kChannelClosed);
        }
        if (block_) {
            ExFreePoolWithTag(block_, kRouterTag);
            block_ = nullptr;
        }
    }
    return STATUS_SUCCESS;
}

int32_t EndpointChannel::deliver(KernelBsp::PacketDescriptor*) { return kChannelBaseDeliver; }

void EndpointChannel::release(ChannelBuffer*, int32_t) {}

NTSTATUS EndpointChannel::submit(ChannelBuffer*) { return kChannelBaseSubmit; }

NTSTATUS EndpointChannel::complete(KernelBsp::PacketDescriptor* record, int32_t) {
    if (!record) {
        return kRouterMissingArgument;
    }
    record->complete(0);
    return STATUS_SUCCESS;
}

// The last buffer is never handed out: a channel with 4 buffers lends at most 3 and then returns
// null until one comes back.
ChannelBuffer* EndpointChannel::takeFreeBuffer() {
    KernelBsp::Entered hold(lock_);
    if (freeCount_ <= 1) {
        return nullptr;
    }
    ChannelBuffer* b = freeHead_;
    freeHead_ = b->nextFree;
    if (!freeHead_) {
        freeTail_ = nullptr;
    }
    b->nextFree = nullptr;
    --freeCount_;
    return b;
}

void EndpointChannel::returnFreeBuffer(ChannelBuffer* buffer) {
    KernelBsp::Entered hold(lock_);
    buffer->nextFree = nullptr;
    if (freeTail_) {
        freeTail_->nextFree = buffer;
    } else {
        freeHead_ = buffer;
    }
    freeTail_ = buffer;
    ++freeCount_;
}

uint32_t EndpointChannel::freeCount() {
    KernelBsp::Entered hold(lock_);
    return freeCount_;
}

// True only while open with nothing lent out; after a close the free count is 0, so it is false
// unless the channel was built with no buffers.
bool EndpointChannel::allBuffersHome() { return freeCount() == count_; }

bool EndpointChannel::hasQueuedRecords() {
    KernelBsp::Entered hold(lock_);
    return !received_.empty();
}

KernelBsp::PacketDescriptor* EndpointChannel::popQueuedRecord() {
    KernelBsp::Entered hold(lock_);
    return received_.popFront();
}

// Signals again when records are still waiting, for a consumer that stopped before emptying the
// queue. signal() runs under lock_ here and in queueRecord(), so overrides should stay short and
// not call back into the locked methods.
void EndpointChannel::kick() {
    KernelBsp::Entered hold(lock_);
    if (!received_.empty()) {
        signal();
    }
}

int32_t EndpointChannel::queueRecord(KernelBsp::PacketDescriptor* record) {
    // The limit is inclusive: with a largest packet of 512, a record of 512 is queued and one of
    // 513 is refused without being kept.
    if (record->totalLength > link_.largestPacket) {
        return kChannelTooLong;
    }
    KernelBsp::Entered hold(lock_);
    received_.pushBack(record);
    signal();
    return 0;
}

NTSTATUS EndpointChannel::submitToCore(ChannelBuffer* buffer) {
    if (!buffer || !open_) {
        return kRouterMissingArgument;
    }
    uint16_t length;
    std::memcpy(&length, buffer->message, sizeof length);
    // The core walks records by their size rounded up to four bytes; the
    // unrounded length would leave such a message unrouted. A length beyond
    // the message area is cut to it, so the walk drops that record.
    size_t size = bspRecordSize(length);
    if (size > ChannelBuffer::kMessageArea) {
        size = ChannelBuffer::kMessageArea;
    }
    KernelBsp::ReceivedBuffer& h = buffer->header;
    h.prev = h.next = nullptr;
    h.kind = devicelib::bsp::kBspBufferOfPackets;
    h.data = buffer->message;
    h.length = uint32_t(size);
    h.refs.store(0, std::memory_order_relaxed);
    // Counted before the submit because the release callback, whose takeBack() lowers the count,
    // may run before submitReceived() returns.
    InterlockedIncrement(&outstanding_);
    KernelBsp::RouteTable::submitReceived(&link_, &h);
    return STATUS_SUCCESS;
}

// Undoes the count from submitToCore() even when the channel has closed. The append is written out
// here instead of calling returnFreeBuffer() because the open_ check and the append must share one
// hold of lock_, or a close could slip in between.
void EndpointChannel::takeBack(ChannelBuffer* buffer) {
    if (!buffer) {
        return;
    }
    InterlockedDecrement(&outstanding_);
    KernelBsp::Entered hold(lock_);
    if (!open_) {
        return;  // its block is gone with the close
    }
    buffer->nextFree = nullptr;
    if (freeTail_) {
        freeTail_->nextFree = buffer;
    } else {
        freeHead_ = buffer;
    }
    freeTail_ = buffer;
    ++freeCount_;
}

// The link carries the channel in its context, set by open(), so this plain callback can reach the
// virtual deliver() of the derived channel.
int32_t EndpointChannel::deliverEntry(KernelBsp::Link* link, KernelBsp::PacketDescriptor* record) {
    return static_cast<EndpointChannel*>(link->context)->deliver(record);
}

void EndpointChannel::releaseEntry(KernelBsp::Link* link, KernelBsp::ReceivedBuffer* buffer, int32_t status) {
    // The header is the buffer's first member.
    static_cast<EndpointChannel*>(link->context)->release(reinterpret_cast<ChannelBuffer*>(buffer), status);
}

int32_t BulkEndpointChannel::deliver(KernelBsp::PacketDescriptor* record) { return queueRecord(record); }

void BulkEndpointChannel::release(ChannelBuffer* buffer, int32_t) {
    // The buffer goes back on the free list before the owner is told, so an owner that asks for a
    // buffer inside bufferReleased() can already use it.
    takeBack(buffer);
    if (ChannelOwner* o = owner()) {
        o->bufferReleased();
    }
}

int32_t AppEndpointChannel::deliver(KernelBsp::PacketDescriptor* record) { return queueRecord(record); }

void AppEndpointChannel::release(ChannelBuffer* buffer, int32_t) { takeBack(buffer); }

void AppEndpointChannel::signal() {
    // Without a notifier nobody is woken, and the record simply stays queued until it is popped or
    // the channel closes.
    if (notifier_) {
        notifier_->wake();
    }
}

}  // namespace usbaudio
