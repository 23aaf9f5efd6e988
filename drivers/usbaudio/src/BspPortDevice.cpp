/*
 * Carries messages between openers and the device's bulk pipes. Each opener gets a notifier with
 * its own channel and thread, which copies queued messages into the opener's waiting requests.
 * Bulk IN transfers go into a ring that the reader thread drains; the writer thread turns records
 * queued on the Bulk channel into USB writes, whose completion gives the records back. Because
 * records can refer to buffers of another channel, a closing notifier that is not idle is parked
 * on a retired list, and the destructor takes things down in a fixed order.
 */
#include "drivers/usbaudio/BspPortDevice.h"

#include "UsbAudioSupport.h"

#include <cstring>

namespace usbaudio {

namespace {

// What a bulk OUT write carries beside its request.
struct BSP_WRITE_CONTEXT {
    ULONG flags;  // bit 0: memory object, bit 1: router record
    WDFMEMORY memory;
    KernelBsp::PacketDescriptor* record;
    ULONG marker;
};

constexpr NTSTATUS kWaitWakeUp = 2;  // the third object of the notifier's wait

void delayMs(uint32_t ms) {
    LARGE_INTEGER t;
    // A negative due time is relative and counts 100 ns units: 10 ms becomes -100000.
    t.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &t);
}

}  // namespace

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(BSP_WRITE_CONTEXT, GetBspWriteContext)

// ---- the opener's notifier ----

MessagePortNotifier::MessagePortNotifier(uint32_t applicationId, uint32_t channelBuffers)
    : CallbackNotifier(applicationId, false), channel_(this, channelBuffers) {
    // A constructor cannot return a status, so the failure is recorded here and fileOpened checks
    // it before using the notifier.
    if (!wakeUp_.init()) {
        constructionStatus_ = kNotifierRefused;
    }
}

MessagePortNotifier::~MessagePortNotifier() {
    // The thread reads the channel: it ends before the channel closes.
    stopThread();
    channel_.close();
}

// start is called only once the channel is open. Until its start event is set, the thread sits in
// the first wait of threadBody and does not touch the channel.
NTSTATUS MessagePortNotifier::openChannel(BspPortPaths& paths) {
    const NTSTATUS s = paths.openAppChannel(channel_, static_cast<uint8_t>(applicationId()));
    if (s == STATUS_SUCCESS) {
        start();
    }
    return s;
}

// Waits first for stop or start, then loops on stop, message arrival, wake-up and an idle timeout.
// The stop event or a failed wait falls to the last branch and ends the loop. threadState_ is 1
// while the body runs and 2 once it has finished.
void MessagePortNotifier::threadBody() {
    threadState_.store(1);
    PVOID first[2] = {stop_.object(), start_.object()};
    if (KeWaitForMultipleObjects(2, first, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr) ==
        STATUS_WAIT_1) {
        PVOID loop[3] = {stop_.object(), arrived_.object(), wakeUp_.object()};
        for (;;) {
            LARGE_INTEGER timeout;
            timeout.QuadPart = -10000LL * kIdleMs;
            const NTSTATUS w =
                KeWaitForMultipleObjects(3, loop, WaitAny, Executive, KernelMode, FALSE, &timeout, nullptr);
            if (w == STATUS_WAIT_1 || w == kWaitWakeUp) {
                // Cleared before delivering: a message or request arriving
                // meanwhile sets it again and is not left waiting.
                (w == STATUS_WAIT_1 ? arrived_ : wakeUp_).clear();
                deliverPending();
            } else if (w == STATUS_TIMEOUT) {
                onIdle();
            } else {
                break;
            }
        }
    }
    threadState_.store(2);
}

// The terminate notice goes ahead of messages, and when it is delivered nothing else is sent in
// this round. It is tried up to ten times while no request is pending, with a wait on the stop
// event between tries; any other status moves on to the messages.
NTSTATUS MessagePortNotifier::deliverPending() {
    for (int attempt = 0; attempt < 10; ++attempt) {
        const NTSTATUS s = sendTerminate();
        if (s == STATUS_SUCCESS) {
            return STATUS_SUCCESS;
        }
        if (s != kNotifierNothingPending || stop_.wait(100)) {
            break;
        }
    }
    // Every queued message that has a request waiting goes now: one wake
    // may stand for several messages.
    NTSTATUS s;
    while ((s = deliverMessage()) == STATUS_SUCCESS) {
    }
    // An empty queue is the normal end and counts as success. Messages left for lack of a request
    // stay queued for a later wake.
    return s == STATUS_NO_MORE_ENTRIES ? STATUS_SUCCESS : s;
}

// The request is taken before the message, so that a message is not popped with nowhere to go.
// Once both are in hand the result is STATUS_SUCCESS even if the copy failed, which lets the loop
// in deliverPending go on to the next message.
NTSTATUS MessagePortNotifier::deliverMessage() {
    if (!channel_.isOpen() || !channel_.hasQueuedRecords()) {
        return STATUS_NO_MORE_ENTRIES;
    }
    if (pendingCount() <= 0) {
        return kNotifierNothingPending;
    }
    WDFREQUEST r = dequeueRequest();
    if (!r) {
        return kNotifierNoRequest;
    }
    KernelBsp::PacketDescriptor* m = channel_.popQueuedRecord();
    if (!m) {
        // The queue emptied meanwhile: the request waits for the next.
        if (enqueueRequest(r) != STATUS_SUCCESS) {
            WdfRequestCompleteWithInformation(r, STATUS_INVALID_DEVICE_REQUEST, 0);
        }
        return STATUS_NO_MORE_ENTRIES;
    }
    const uint32_t n = m->totalLength;
    void* out = nullptr;
    size_t length = 0;
    NTSTATUS s = WdfRequestRetrieveOutputBuffer(r, 12, &out, &length);
    if (!NT_SUCCESS(s)) {
        WdfRequestCompleteWithInformation(r, s, 0);
    } else if (length < 12 + size_t(n)) {
        s = STATUS_UNSUCCESSFUL;
        WdfRequestCompleteWithInformation(r, s, 0);
    } else {
        auto* p = static_cast<uint8_t*>(out);
        // Three words precede the message: the total size, the callback code and zero. A message
        // of 20 bytes thus needs a buffer of 32 and stores 32 in the first word; a smaller buffer
        // fails the request and uses up the message.
        putU32(p, 12 + n);
        putU32(p + 4, kCallbackJxLsi);
        putU32(p + 8, 0);
        m->copy(0, p + 12, n);
        WdfRequestCompleteWithInformation(r, STATUS_SUCCESS, 12 + n);
    }
    // The record is given back on the failure paths too, with the status of the copy; its length
    // was saved in n beforehand.
    channel_.complete(m, s);
    return STATUS_SUCCESS;
}

// ---- the device ----

BspPortDevice::BspPortDevice(WDFDEVICE device) : MessageDevice(device) {
    retiredLock_.create();
}

// The threads stop first, so that nothing new is queued or sent while the rest goes down. Then
// come the transfers in flight, the records never sent, the notifiers and at last the paths, each
// step relying on the one before.
BspPortDevice::~BspPortDevice() {
    stopWorker(kReaderSlot);
    stopWorker(kWriterSlot);
    stopBulkIn();
    // A write still in flight completes a record of the Bulk channel.
    if (pipes_[kBulkOut]) {
        WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(pipes_[kBulkOut]), WdfIoTargetCancelSentIo);
    }
    // Cancelled writes get about one second, 100 rounds of 10 ms, to finish in onBulkOutComplete.
    for (int i = 0; i < 100 && atomicLoad(pendingWrites_) > 0; ++i) {
        delayMs(10);
    }
    // Messages the writer never took hold openers' buffers: home first, so
    // that no record points into a channel that is gone.
    while (KernelBsp::PacketDescriptor* r = paths_.bulk().popQueuedRecord()) {
        paths_.bulk().complete(r, kChannelClosed);
    }
    // Every notifier goes before "Bulk" closes: a notifier's thread may still
    // copy out of a Bulk buffer queued on its channel.
    reapRetiredNotifiers(true);
    // The list lock covers only the look at the head. Removal and deletion follow its release,
    // because deleting a notifier waits for its thread.
    for (;;) {
        notifiers_.lock();
        ClientList::Node* node = notifiers_.head();
        ClientItem* item = node ? node->item : nullptr;
        notifiers_.unlock();
        if (!item) {
            break;
        }
        notifiers_.remove(item);
        delete static_cast<CallbackNotifier*>(item);
    }
    paths_.shutdown();
}

void BspPortDevice::stopWorker(uint32_t slot) {
    endWorker(workers_[slot], 1000);
}

NTSTATUS BspPortDevice::prepareHardware() {
    const NTSTATUS s = MessageDevice::prepareHardware();
    if (!NT_SUCCESS(s)) {
        return s;
    }
    // startWriterThread does not set up this event itself, so prepareHardware has to run before
    // it; the reader's event is set up in startReaderThread.
    workers_[kWriterSlot].stop.init();
    if (paths_.prepare() != STATUS_SUCCESS) {
        USBAUDIO_TRACE("message paths not prepared\n");
        return STATUS_UNSUCCESSFUL;
    }
    return s;
}

// ---- bulk IN ----

NTSTATUS BspPortDevice::configureBulkInReader() {
    if (!bulkInEndpoint_ || !pipes_[kBulkIn]) {
        USBAUDIO_TRACE("no bulk IN pipe for the reader\n");
        return STATUS_SUCCESS;
    }
    WDF_USB_CONTINUOUS_READER_CONFIG c;
    WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&c, onBulkInReadEntry, this, bulkInEndpoint_->wMaxPacketSize);
    c.NumPendingReads = 1;
    const NTSTATUS s = WdfUsbTargetPipeConfigContinuousReader(pipes_[kBulkIn], &c);
    if (!NT_SUCCESS(s)) {
        USBAUDIO_TRACE("bulk IN reader: 0x%08x\n", static_cast<unsigned>(s));
    }
    return s;
}

void BspPortDevice::onBulkInReadEntry(WDFUSBPIPE, WDFMEMORY memory, size_t bytes, WDFCONTEXT context) {
    auto* self = static_cast<BspPortDevice*>(context);
    if (!self || !self->bulkInEndpoint_ || !self->pipes_[kBulkIn] || !memory) {
        return;
    }
    size_t size = 0;
    const auto* data = static_cast<const uint8_t*>(WdfMemoryGetBuffer(memory, &size));
    // The smaller of the reported count and the buffer's size is passed on, so the copy stays
    // inside the buffer.
    const size_t count = bytes < size ? bytes : size;
    self->paths_.onBulkInRead(data, static_cast<uint32_t>(count), self->bulkInEndpoint_->wMaxPacketSize);
}

NTSTATUS BspPortDevice::startBulkIn() {
    if (!pipes_[kBulkIn]) {
        return STATUS_UNSUCCESSFUL;
    }
    // Emptied before the target starts, since a read may complete at once and its data must
    // neither follow old bytes nor be wiped.
    paths_.inRing().reset(false);
    return WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(pipes_[kBulkIn]));
}

void BspPortDevice::stopBulkIn() {
    if (pipes_[kBulkIn]) {
        WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(pipes_[kBulkIn]), WdfIoTargetCancelSentIo);
    }
}

// ---- the reader and writer threads ----

NTSTATUS BspPortDevice::startReaderThread() {
    // Must precede the thread's creation, because readerThread waits on this event as soon as it
    // runs.
    workers_[kReaderSlot].stop.init();
    const NTSTATUS s = PsCreateSystemThread(&workers_[kReaderSlot].thread, THREAD_ALL_ACCESS, nullptr, nullptr,
                                            nullptr, readerEntry, this);
    if (!NT_SUCCESS(s)) {
        workers_[kReaderSlot].thread = nullptr;
        USBAUDIO_TRACE("no reader thread: 0x%08x\n", static_cast<unsigned>(s));
    }
    return s;
}

NTSTATUS BspPortDevice::startWriterThread() {
    const NTSTATUS s = PsCreateSystemThread(&workers_[kWriterSlot].thread, THREAD_ALL_ACCESS, nullptr, nullptr,
                                            nullptr, writerEntry, this);
    if (!NT_SUCCESS(s)) {
        workers_[kWriterSlot].thread = nullptr;
        USBAUDIO_TRACE("no writer thread: 0x%08x\n", static_cast<unsigned>(s));
    }
    return s;
}

void BspPortDevice::readerEntry(PVOID context) { static_cast<BspPortDevice*>(context)->workerThreadBody(); }

void BspPortDevice::writerEntry(PVOID context) { static_cast<BspPortDevice*>(context)->writerThread(); }

NTSTATUS BspPortDevice::readerThread() {
    WorkerSlot& w = workers_[kReaderSlot];
    InterlockedExchange(&w.state, 1);
    PVOID objects[2] = {w.stop.object(), paths_.readerEvent().object()};
    NTSTATUS s;
    for (;;) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -10000LL * kWakeMs;
        s = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &timeout, nullptr);
        if (s == STATUS_WAIT_1) {
            // Cleared first: a transfer landing during the drain wakes it again.
            paths_.readerEvent().clear();
            paths_.drainInRing();
        } else if (s == STATUS_TIMEOUT) {
            USBAUDIO_TRACE("reader idle, %u bytes in the IN ring\n", paths_.inRing().capacity() - paths_.inRing().freeSpace(false));
            // Setting the event makes the next wait return at once and drain the ring, so data
            // whose wake was missed waits no longer than about kWakeMs.
            paths_.readerEvent().set();
        } else {
            break;  // the stop event or a failed wait
        }
    }
    InterlockedExchange(&w.state, 2);
    return s;
}

NTSTATUS BspPortDevice::writerThread() {
    WorkerSlot& w = workers_[kWriterSlot];
    InterlockedExchange(&w.state, 1);
    BulkEndpointChannel& bulk = paths_.bulk();
    PVOID objects[2] = {w.stop.object(), bulk.event().object()};
    NTSTATUS s;
    for (;;) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -10000LL * kWakeMs;
        s = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &timeout, nullptr);
        // A timeout is handled like a wake, so the queue is also polled every kWakeMs without any
        // event.
        if (s != STATUS_WAIT_1 && s != STATUS_TIMEOUT) {
            break;
        }
        WDFREQUEST r = makeBulkOutRequest(bulk);
        bulk.event().clear();
        while (r) {
            // A failed send does not end the loop: sendBulkOut has already completed that record,
            // and the next one is tried.
            s = sendBulkOut(r);
            r = makeBulkOutRequest(bulk);
        }
    }
    InterlockedExchange(&w.state, 2);
    return s;
}

// ---- bulk OUT ----

WDFREQUEST BspPortDevice::makeBulkOutRequest(EndpointChannel& channel) {
    if (!channel.isOpen() || !channel.hasQueuedRecords()) {
        return nullptr;
    }
    KernelBsp::PacketDescriptor* record = channel.popQueuedRecord();
    if (!record) {
        return nullptr;
    }
    if (!pipes_[kBulkOut]) {
        channel.complete(record, kStatus(0x80000001));
        return nullptr;
    }
    WDF_OBJECT_ATTRIBUTES a;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&a, BSP_WRITE_CONTEXT);
    WDFREQUEST r = nullptr;
    if (!NT_SUCCESS(WdfRequestCreate(&a, WdfUsbTargetPipeGetIoTarget(pipes_[kBulkOut]), &r))) {
        USBAUDIO_TRACE("bulk OUT request not made\n");
        channel.complete(record, kStatus(0x80000001));
        return nullptr;
    }
    WDF_OBJECT_ATTRIBUTES m;
    WDF_OBJECT_ATTRIBUTES_INIT(&m);
    // Parenting the memory to the request means that deleting the request frees both.
    m.ParentObject = r;
    WDFMEMORY memory = nullptr;
    void* data = nullptr;
    // WdfMemoryCreate refuses a size of zero, so an empty record still gets one byte.
    if (!NT_SUCCESS(WdfMemoryCreate(&m, NonPagedPool, kPoolTag, record->totalLength ? record->totalLength : 1,
                                    &memory, &data))) {
        USBAUDIO_TRACE("bulk OUT memory not made\n");
        WdfObjectDelete(r);
        channel.complete(record, kStatus(0x80000004));
        return nullptr;
    }
    BSP_WRITE_CONTEXT* c = GetBspWriteContext(r);
    c->flags |= 3;
    c->memory = memory;
    c->record = record;
    c->marker = kWriteMarker;
    record->copy(0, static_cast<uint8_t*>(data), record->totalLength);
    return r;
}

// Takes over the request on every path. On failure it has been completed and deleted here, and
// after a successful send the completion may already have deleted it, so the caller must not touch
// it again.
NTSTATUS BspPortDevice::sendBulkOut(WDFREQUEST request) {
    BSP_WRITE_CONTEXT* c = GetBspWriteContext(request);
    const ULONG maxPacket = pipeInfo_[kBulkOut].MaximumPacketSize;
    if (!pipes_[kBulkOut] || maxPacket == 0 || !(c->flags & 1) || !c->memory) {
        completeBulkOut(request, STATUS_UNSUCCESSFUL, 0);
        return STATUS_UNSUCCESSFUL;
    }
    size_t size = 0;
    const auto* bytes = static_cast<const uint8_t*>(WdfMemoryGetBuffer(c->memory, &size));
    // The record may be rounded up to whole words; the unit gets L + 8.
    if (size >= 2) {
        // The first two bytes hold L, low byte first. With 0A 00, L is 10 and 18 bytes are framed,
        // so a record of 20 is sent as 18; a framed size beyond the record keeps the record's own
        // size.
        const size_t framed = size_t(bytes[0] | bytes[1] << 8) + 8;
        size = framed < size ? framed : size;
    }
    // A message has to fit in one packet; a longer one is refused, not split.
    if (size > maxPacket) {
        USBAUDIO_TRACE("bulk OUT message of %zu bytes beyond %u\n", size, static_cast<unsigned>(maxPacket));
        completeBulkOut(request, STATUS_INVALID_DEVICE_REQUEST, 0);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    WDFMEMORY_OFFSET offset{0, size};
    NTSTATUS s = WdfUsbTargetPipeFormatRequestForWrite(pipes_[kBulkOut], request, c->memory, &offset);
    if (!NT_SUCCESS(s)) {
        completeBulkOut(request, s, 0);
        return s;
    }
    WdfRequestSetCompletionRoutine(request, onBulkOutComplete, this);
    // Counted before the send: the completion may run before it returns.
    InterlockedIncrement(&pendingWrites_);
    if (!WdfRequestSend(request, WdfUsbTargetPipeGetIoTarget(pipes_[kBulkOut]), WDF_NO_SEND_OPTIONS)) {
        // When the send is refused the completion routine does not run, so the count and the
        // record are settled here. A success status is replaced, or the record would be reported
        // as sent.
        s = WdfRequestGetStatus(request);
        if (NT_SUCCESS(s)) {
            s = STATUS_UNSUCCESSFUL;
        }
        InterlockedDecrement(&pendingWrites_);
        completeBulkOut(request, s, 0);
        return s;
    }
    return STATUS_SUCCESS;
}

void BspPortDevice::onBulkOutComplete(WDFREQUEST request, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params,
                                      WDFCONTEXT context) {
    auto* self = static_cast<BspPortDevice*>(context);
    const NTSTATUS status = params ? params->IoStatus.Status : STATUS_UNSUCCESSFUL;
    // The record goes back before the count drops, because the destructor takes a count of zero as
    // the sign that no write still holds one.
    self->completeBulkOut(request, status, 0);
    InterlockedDecrement(&self->pendingWrites_);
    self->paths_.bulk().kick();
}

// A request made by makeBulkOutRequest belongs to this driver, so its record is returned and the
// request deleted. Any other request is completed to its sender. The record pointer is cleared
// first, so that it cannot be returned twice.
void BspPortDevice::completeBulkOut(WDFREQUEST request, NTSTATUS status, ULONG_PTR information) {
    BSP_WRITE_CONTEXT* c = GetBspWriteContext(request);
    if (c && (c->flags & 2) && c->record) {
        KernelBsp::PacketDescriptor* record = c->record;
        c->record = nullptr;
        paths_.bulk().complete(record, status);
        WdfObjectDelete(request);
        return;
    }
    USBAUDIO_TRACE("bulk OUT completion of a request from elsewhere\n");
    WdfRequestCompleteWithInformation(request, status, information);
}

// ---- openers ----

NTSTATUS BspPortDevice::fileOpened(FILE_CONTEXT* fc) {
    if (!fc) {
        return STATUS_INVALID_PARAMETER;
    }
    // A file that already has a notifier keeps it and goes straight to the base class.
    if (!fc->notifier) {
        const uint32_t id = nextApplicationId();
        if (id == 0) {
            return STATUS_UNSUCCESSFUL;
        }
        auto* n = new MessagePortNotifier(id, appBufferCount_);
        if (!n) {
            USBAUDIO_TRACE("no notifier for an opener\n");
            return STATUS_UNSUCCESSFUL;
        }
        if (n->constructionStatus() != STATUS_SUCCESS) {
            USBAUDIO_TRACE("notifier set-up failed\n");
            delete n;
            return STATUS_UNSUCCESSFUL;
        }
        fc->notifier = n;
        if (n->openChannel(paths_) != STATUS_SUCCESS) {
            USBAUDIO_TRACE("APP channel of opener %u not opened\n", id);
            return STATUS_UNSUCCESSFUL;
        }
    }
    MessageDevice::fileOpened(fc);
    return STATUS_SUCCESS;
}

NTSTATUS BspPortDevice::fileClosed(FILE_CONTEXT* fc) {
    const NTSTATUS result = MessageDevice::fileClosed(fc);
    if (fc && fc->notifier) {
        auto* n = static_cast<MessagePortNotifier*>(fc->notifier);
        // Detached from the file before the notifier is deleted or retired, so that onLsiMessage
        // finds none through this file.
        fc->notifier = nullptr;
        n->clearArrived();
        // A channel that never opened has no buffers to wait for.
        if (!n->channel().isOpen() || n->channelIdle()) {
            delete n;
        } else {
            // Buffers of this channel are still in use, perhaps by a write in flight, so the
            // notifier is kept until reapRetiredNotifiers can delete it.
            retire(n);
        }
    }
    return result;
}

// Appends at the tail, which reapRetiredNotifiers depends on: it takes from the head and puts busy
// notifiers back through here, so they land behind those not yet looked at.
void BspPortDevice::retire(MessagePortNotifier* n) {
    n->nextRetired = nullptr;
    retiredLock_.acquire();
    MessagePortNotifier** at = &retiredHead_;
    uint32_t length = 1;
    while (*at) {
        at = &(*at)->nextRetired;
        ++length;
    }
    *at = n;
    retiredLock_.release();
    USBAUDIO_TRACE("notifier retired, %u waiting\n", length);
}

uint32_t BspPortDevice::retiredCount() {
    retiredLock_.acquire();
    uint32_t n = 0;
    for (MessagePortNotifier* p = retiredHead_; p; p = p->nextRetired) {
        ++n;
    }
    retiredLock_.release();
    return n;
}

void BspPortDevice::reapRetiredNotifiers(bool force) {
    // Destroying a notifier waits for its thread: never under the lock.
    for (uint32_t left = retiredCount(); left > 0; --left) {
        retiredLock_.acquire();
        MessagePortNotifier* n = retiredHead_;
        if (n) {
            retiredHead_ = n->nextRetired;
        }
        retiredLock_.release();
        if (!n) {
            return;
        }
        // With force, busy notifiers are deleted too; the destructor uses this after the writes
        // have been stopped.
        if (force || n->channelIdle()) {
            delete n;
        } else {
            retire(n);
        }
    }
}

NTSTATUS BspPortDevice::onLsiMessage(const MessageArgs& a) {
    *a.information = 0;
    auto* n = a.file ? static_cast<MessagePortNotifier*>(a.file->notifier) : nullptr;
    if (!n) {
        USBAUDIO_TRACE("IM_JX_LSI without a notifier\n");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    void* in = nullptr;
    size_t length = 0;
    // The framework fails the call if the input is shorter than kLsiMinimum, so sendLsi gets at
    // least that many bytes. The opener's own channel goes along with them.
    const NTSTATUS s = WdfRequestRetrieveInputBuffer(a.request, BspPortPaths::kLsiMinimum, &in, &length);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    return paths_.sendLsi(&n->channel(), static_cast<const uint8_t*>(in), length);
}

}  // namespace usbaudio
