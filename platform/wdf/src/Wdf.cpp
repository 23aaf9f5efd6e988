#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "FxObjects.h"
#include "WdfInit.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/KernelSim.h"
#include "platform/wdf/WdfHost.h"

namespace clk = platform::clock;
using platform::kernel::recordViolation;
using namespace platform::wdf::fx;
using platform::wdf::TargetBackend;

namespace platform::wdf::fx {
namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable cv;
    std::set<Object*> live;
    Driver* lastDriver = nullptr;
    struct Rule {
        std::string function;
        unsigned remaining;
        NTSTATUS status;
    };
    std::vector<Rule> rules;
    // Device-control requests from handles whose driver's dispatch has
    // returned without completing them.
    std::multiset<ULONG> parked;
};

Registry& reg() {
    static auto* r = new Registry;
    return *r;
}

void collect(Object* o, std::vector<Object*>& order) {
    o->deleting = true;
    for (Object* c : o->children) {
        collect(c, order);
    }
    order.push_back(o);
}

}  // namespace

std::mutex& lock() {
    return reg().mutex;
}

std::condition_variable& changed() {
    return reg().cv;
}

void notifyLocked() {
    clk::notifyAll(reg().cv);
}

bool injected(const char* function, NTSTATUS* status) {
    Registry& r = reg();
    std::lock_guard<std::mutex> hold(r.mutex);
    for (auto it = r.rules.begin(); it != r.rules.end(); ++it) {
        if (it->function == function && --it->remaining == 0) {
            *status = it->status;
            r.rules.erase(it);
            return true;
        }
    }
    return false;
}

NTSTATUS attach(Object* object, Object* parent, const WDF_OBJECT_ATTRIBUTES* attributes) {
    if (attributes && attributes->ContextTypeInfo) {
        const size_t size = attributes->ContextSizeOverride ? attributes->ContextSizeOverride
                                                            : attributes->ContextTypeInfo->ContextSize;
        void* memory = calloc(1, size ? size : 1);
        object->contexts.push_back(
            Context{attributes->ContextTypeInfo, memory, attributes->EvtCleanupCallback, attributes->EvtDestroyCallback});
    } else if (attributes && (attributes->EvtCleanupCallback || attributes->EvtDestroyCallback)) {
        object->contexts.push_back(
            Context{nullptr, nullptr, attributes->EvtCleanupCallback, attributes->EvtDestroyCallback});
    }
    if (attributes && attributes->ParentObject) {
        Object* p = find(attributes->ParentObject, Kind::Driver, nullptr);
        if (p) {
            parent = p;
        }
    }
    std::lock_guard<std::mutex> hold(lock());
    object->parent = parent;
    if (parent) {
        parent->children.push_back(object);
    }
    reg().live.insert(object);
    if (object->kind == Kind::Driver) {
        reg().lastDriver = static_cast<Driver*>(object);
    }
    return STATUS_SUCCESS;
}

// kind Driver with call null: any live object (parents of any kind).
Object* find(WDFOBJECT handle, Kind kind, const char* call) {
    auto* o = static_cast<Object*>(handle);
    std::lock_guard<std::mutex> hold(lock());
    if (!o || !reg().live.count(o)) {
        if (call) {
            recordViolation(std::string(call) + " with a handle that is not a live framework object");
        }
        return nullptr;
    }
    if (call && o->kind != kind) {
        recordViolation(std::string(call) + " with a handle of the wrong type");
        return nullptr;
    }
    return o;
}

bool isLive(Object* o) {
    return reg().live.count(o) != 0;
}

}  // namespace platform::wdf::fx

namespace {

template <class T>
T* as(WDFOBJECT handle, Kind kind, const char* call) {
    return static_cast<T*>(find(handle, kind, call));
}

template <class H>
H handleOf(Object* o) {
    return reinterpret_cast<H>(o);
}

#define FX_INJECT(name)                     \
    do {                                    \
        NTSTATUS injectedStatus_;           \
        if (injected(name, &injectedStatus_)) { \
            return injectedStatus_;         \
        }                                   \
    } while (0)

std::string narrow(PCUNICODE_STRING s) {
    std::string out;
    if (!s || !s->Buffer) {
        return out;
    }
    for (USHORT i = 0; i < s->Length / 2; ++i) {
        out.push_back(static_cast<char>(s->Buffer[i] < 0x80 ? s->Buffer[i] : '?'));
    }
    return out;
}

void present(Request* r);
void completeRequest(Request* r, NTSTATUS status, ULONG_PTR information, const char* call);

Request* newFrameworkRequest(Device* device, Irp* irp) {
    auto* r = new Request;
    r->irp = irp;
    r->device = device;
    attach(r, nullptr, device->hasRequestAttributes ? &device->requestAttributes : nullptr);
    std::lock_guard<std::mutex> hold(lock());
    irp->current = r;
    return r;
}

// Puts a request into a queue: presented at once unless the queue is
// manual or a sequential queue is busy.
void queueAdd(Queue* q, Request* r, bool atHead) {
    {
        std::lock_guard<std::mutex> hold(lock());
        r->queue = q;
        const auto type = q->config.DispatchType;
        if (type == WdfIoQueueDispatchManual || (type == WdfIoQueueDispatchSequential && q->busy)) {
            r->state = Request::State::Queued;
            if (atHead) {
                q->waiting.push_front(r);
            } else {
                q->waiting.push_back(r);
            }
            notifyLocked();
            return;
        }
        if (type == WdfIoQueueDispatchSequential) {
            q->busy = true;
        }
        r->state = Request::State::Presented;
    }
    present(r);
}

void present(Request* r) {
    Queue* q = r->queue;
    const WDF_IO_QUEUE_CONFIG& c = q->config;
    const Irp* irp = r->irp;
    const auto qh = handleOf<WDFQUEUE>(q);
    const auto rh = handleOf<WDFREQUEST>(r);
    switch (irp->type) {
    case WdfRequestTypeDeviceControl:
        if (c.EvtIoDeviceControl) {
            c.EvtIoDeviceControl(qh, rh, irp->outLen, irp->inLen, irp->code);
            return;
        }
        break;
    case WdfRequestTypeDeviceControlInternal:
        if (c.EvtIoInternalDeviceControl) {
            c.EvtIoInternalDeviceControl(qh, rh, irp->outLen, irp->inLen, irp->code);
            return;
        }
        break;
    case WdfRequestTypeRead:
        if (c.EvtIoRead) {
            c.EvtIoRead(qh, rh, irp->outLen);
            return;
        }
        break;
    case WdfRequestTypeWrite:
        if (c.EvtIoWrite) {
            c.EvtIoWrite(qh, rh, irp->inLen);
            return;
        }
        break;
    default:
        break;
    }
    if (c.EvtIoDefault) {
        c.EvtIoDefault(qh, rh);
        return;
    }
    completeRequest(r, STATUS_INVALID_DEVICE_REQUEST, 0, nullptr);
}

// A queued request leaves its queue cancelled.
void cancelQueued(Request* r) {
    Queue* q = r->queue;
    if (q->config.EvtIoCanceledOnQueue) {
        {
            std::lock_guard<std::mutex> hold(lock());
            r->state = Request::State::Presented;
        }
        q->config.EvtIoCanceledOnQueue(handleOf<WDFQUEUE>(q), handleOf<WDFREQUEST>(r));
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock());
        r->state = Request::State::Presented;
    }
    completeRequest(r, STATUS_CANCELLED, 0, nullptr);
}

void completeRequest(Request* r, NTSTATUS status, ULONG_PTR information, const char* call) {
    Request* next = nullptr;
    Irp* irp = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock());
        if (call && (!isLive(r) || r->kind != Kind::Request)) {
            recordViolation(std::string(call) + " of a request that is gone: completed twice, or never presented");
            return;
        }
        if (r->state == Request::State::Completed) {
            recordViolation(std::string(call ? call : "completion") + " of a request completed twice");
            return;
        }
        if (r->ownsIrp) {
            recordViolation(std::string(call ? call : "completion") +
                            " of a request the driver created (only its target completes it)");
            return;
        }
        if (r->state == Request::State::Queued) {
            recordViolation(std::string(call ? call : "completion") + " of a request still in a queue");
            auto& w = r->queue->waiting;
            w.erase(std::remove(w.begin(), w.end(), r), w.end());
        }
        if (r->state == Request::State::Sent) {
            recordViolation(std::string(call ? call : "completion") + " of a request sent to a target");
            return;
        }
        r->state = Request::State::Completed;
        irp = r->irp;
        if (irp->type == WdfRequestTypeDeviceControl && information > irp->outLen && NT_SUCCESS(status)) {
            recordViolation("request completed with information " + std::to_string(information) +
                            " beyond its output length " + std::to_string(irp->outLen));
            information = irp->outLen;
        }
        irp->status = status;
        irp->info = information;
        Queue* q = r->queue;
        if (q && q->config.DispatchType == WdfIoQueueDispatchSequential && isLive(q)) {
            q->busy = false;
            if (!q->waiting.empty()) {
                next = q->waiting.front();
                q->waiting.pop_front();
                q->busy = true;
                next->state = Request::State::Presented;
            }
        }
    }
    completeIrp(irp);
    destroy(r);
    if (next) {
        present(next);
    }
}

// Cancels an IRP wherever it waits below: out of a queue, or through the
// cancel routine of the driver holding it. With a target, only while the IRP
// is still in flight through it (else it may be gone already).
void cancelIrp(Irp* irp, Target* sentThrough = nullptr) {
    Request* queued = nullptr;
    Request* holder = nullptr;
    PFN_WDF_REQUEST_CANCEL routine = nullptr;
    {
        std::unique_lock<std::mutex> hold(lock());
        if (sentThrough && (!isLive(sentThrough) || !sentThrough->sent.count(irp))) {
            return;
        }
        irp->cancelled = true;
        if (sentThrough && sentThrough->backend) {
            TargetBackend* backend = sentThrough->backend;
            hold.unlock();
            backend->cancel(irp);
            return;
        }
        Request* cur = irp->current;
        if (!cur || !isLive(cur)) {
            return;
        }
        if (cur->state == Request::State::Queued) {
            auto& w = cur->queue->waiting;
            w.erase(std::remove(w.begin(), w.end(), cur), w.end());
            queued = cur;
        } else if (cur->state == Request::State::Presented && cur->cancel) {
            holder = cur;
            routine = cur->cancel;
            cur->cancel = nullptr;
        }
    }
    if (queued) {
        cancelQueued(queued);
    } else if (holder) {
        routine(handleOf<WDFREQUEST>(holder));
    }
}

}  // namespace

struct platform::wdf::fx::SendState {
    KTIMER timer{};
    KDPC dpc{};
    bool timerArmed = false;
    std::shared_ptr<SendState> timerRef;  // held while the timer may still fire
    Request* request = nullptr;
    Target* target = nullptr;
    bool synchronous = false;
    bool timedOut = false;
    bool finished = false;
    std::function<void(Irp*)> previous;
};

namespace {

void sendTimedOut(PKDPC, PVOID context, PVOID, PVOID) {
    auto* s = static_cast<SendState*>(context);
    std::shared_ptr<SendState> keep;
    Irp* irp = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock());
        keep = std::move(s->timerRef);
        if (!s->finished) {
            s->timedOut = true;
            irp = s->request->irp;
        }
    }
    if (irp) {
        cancelIrp(irp, s->target);
    }
}

void sendCompleted(const std::shared_ptr<SendState>& s, Irp* irp) {
    std::shared_ptr<SendState> timerRelease;
    Request* r = nullptr;
    PFN_WDF_REQUEST_COMPLETION_ROUTINE routine = nullptr;
    WDFCONTEXT context = nullptr;
    bool synchronous = false;
    bool ownsIrp = false;
    bool counted = false;
    {
        std::lock_guard<std::mutex> hold(lock());
        r = s->request;
        s->finished = true;
        if (isLive(s->target)) {
            s->target->sent.erase(irp);
            // A stop waiting for sent I/O also waits for this routine: the
            // driver may free what it touches once the stop returns.
            counted = !s->synchronous && r->completion;
            if (counted) {
                ++s->target->completing;
            }
        }
        irp->onComplete = std::move(s->previous);
        irp->current = r;
        if (s->timedOut && irp->status == STATUS_CANCELLED) {
            irp->status = STATUS_IO_TIMEOUT;
        }
        if (s->timerArmed && KeCancelTimer(&s->timer)) {
            timerRelease = std::move(s->timerRef);
        }
        if (irp->outputMemory && isLive(irp->outputMemory) && NT_SUCCESS(irp->status)) {
            const size_t n = std::min({static_cast<size_t>(irp->info), irp->outputMemory->size, irp->storage.size()});
            if (n) {
                memcpy(irp->outputMemory->buffer, irp->buffer(), n);
            }
        }
        r->completionParams = WDF_REQUEST_COMPLETION_PARAMS{sizeof(WDF_REQUEST_COMPLETION_PARAMS), irp->type,
                                                            {irp->status, irp->info}, {{irp->usbCompletion}}};
        r->state = r->ownsIrp ? Request::State::Created : Request::State::Presented;
        r->send.reset();
        routine = r->completion;
        context = r->completionContext;
        synchronous = s->synchronous;
        ownsIrp = r->ownsIrp;
        notifyLocked();
    }
    if (synchronous) {
        return;
    }
    if (routine) {
        routine(handleOf<WDFREQUEST>(r), handleOf<WDFIOTARGET>(s->target), &r->completionParams, context);
        if (counted) {
            std::lock_guard<std::mutex> hold(lock());
            if (isLive(s->target)) {
                --s->target->completing;
            }
            notifyLocked();
        }
    } else if (!ownsIrp) {
        completeRequest(r, irp->status, irp->info, nullptr);
    }
}

}  // namespace

namespace platform::wdf::fx {

void destroy(Object* object) {
    std::vector<Object*> order;
    {
        std::lock_guard<std::mutex> hold(lock());
        if (!isLive(object) || object->deleting) {
            return;
        }
        collect(object, order);
        if (object->parent) {
            auto& siblings = object->parent->children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), object), siblings.end());
        }
    }
    for (Object* o : order) {
        if (o->kind == Kind::Queue) {
            std::deque<Request*> waiting;
            {
                std::lock_guard<std::mutex> hold(lock());
                waiting.swap(static_cast<Queue*>(o)->waiting);
            }
            for (Request* r : waiting) {
                {
                    std::lock_guard<std::mutex> hold(lock());
                    r->state = Request::State::Presented;
                    r->queue = nullptr;
                }
                completeRequest(r, STATUS_CANCELLED, 0, nullptr);
            }
        }
        for (auto it = o->contexts.rbegin(); it != o->contexts.rend(); ++it) {
            if (it->cleanup) {
                it->cleanup(o);
            }
        }
    }
    for (Object* o : order) {
        switch (o->kind) {
        case Kind::Memory: {
            auto* m = static_cast<Memory*>(o);
            if (m->owned && m->buffer) {
                ExFreePoolWithTag(m->buffer, m->tag);
            }
            break;
        }
        case Kind::Request: {
            auto* r = static_cast<Request*>(o);
            if (r->ownsIrp) {
                delete r->irp;
            }
            break;
        }
        case Kind::Device: {
            auto* d = static_cast<Device*>(o);
            std::lock_guard<std::mutex> hold(lock());
            if (d->link) {
                d->link->device = nullptr;
            }
            break;
        }
        case Kind::Target: {
            if (TargetBackend* b = static_cast<Target*>(o)->backend) {
                b->deleted();
            }
            break;
        }
        case Kind::File: {
            auto* f = static_cast<File*>(o);
            std::lock_guard<std::mutex> hold(lock());
            if (f->device && isLive(f->device)) {
                f->device->files.erase(f);
            }
            break;
        }
        default:
            break;
        }
        for (auto& c : o->contexts) {
            if (c.destroy) {
                c.destroy(o);
            }
            free(c.memory);
        }
        {
            std::lock_guard<std::mutex> hold(lock());
            reg().live.erase(o);
            if (reg().lastDriver == o) {
                reg().lastDriver = nullptr;
            }
        }
        delete o;
    }
}

void deliver(Device* device, Irp* irp) {
    Request* r = newFrameworkRequest(device, irp);
    const bool io = irp->type == WdfRequestTypeDeviceControl || irp->type == WdfRequestTypeDeviceControlInternal ||
                    irp->type == WdfRequestTypeRead || irp->type == WdfRequestTypeWrite;
    if (io && device->inCallerContext) {
        device->inCallerContext(handleOf<WDFDEVICE>(device), handleOf<WDFREQUEST>(r));
        return;
    }
    if (device->defaultQueue) {
        queueAdd(device->defaultQueue, r, false);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock());
        r->state = Request::State::Presented;
    }
    completeRequest(r, STATUS_INVALID_DEVICE_REQUEST, 0, nullptr);
}

void completeIrp(Irp* irp) {
    std::function<void(Irp*)> next;
    {
        std::lock_guard<std::mutex> hold(lock());
        next = irp->onComplete;
        if (!next) {
            if (irp->parked) {
                irp->parked = false;
                reg().parked.erase(reg().parked.find(irp->code));
            }
            irp->done = true;
            notifyLocked();
            return;
        }
    }
    next(irp);
}

void waitIrp(Irp* irp) {
    std::unique_lock<std::mutex> hold(lock());
    clk::waitUntil(changed(), hold, clk::kNever, [&] { return irp->done; });
}

void cleanupFile(File* file) {
    std::vector<Request*> cancelled;
    Device* device = nullptr;
    {
        std::unique_lock<std::mutex> hold(lock());
        if (!isLive(file)) {
            return;
        }
        if (file->cleanupStage != 0) {
            clk::waitUntil(changed(), hold, clk::kNever, [&] { return !isLive(file) || file->cleanupStage == 2; });
            return;
        }
        file->cleanupStage = 1;
        device = file->device;
        for (Queue* q : device->queues) {
            for (auto it = q->waiting.begin(); it != q->waiting.end();) {
                if ((*it)->irp->file == file) {
                    cancelled.push_back(*it);
                    it = q->waiting.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    for (Request* r : cancelled) {
        cancelQueued(r);
    }
    if (device->fileConfig.EvtFileCleanup) {
        device->fileConfig.EvtFileCleanup(handleOf<WDFFILEOBJECT>(file));
    }
    std::lock_guard<std::mutex> hold(lock());
    if (isLive(file)) {
        file->cleanupStage = 2;
    }
    notifyLocked();
}

void closeFile(File* file) {
    Device* device = nullptr;
    {
        std::unique_lock<std::mutex> hold(lock());
        if (!isLive(file)) {
            return;
        }
        if (file->closing) {
            // The other closer frees the file: return only once it is gone.
            clk::waitUntil(changed(), hold, clk::kNever, [&] { return !isLive(file); });
            return;
        }
        file->closing = true;
        device = file->device;
        const bool idle =
            clk::waitUntil(changed(), hold, clk::deadlineAfterMs(60000), [&] { return file->outstanding == 0; });
        if (!idle) {
            recordViolation("file closed while the driver still holds " + std::to_string(file->outstanding) +
                            " of its requests after a minute");
        }
    }
    if (device->fileConfig.EvtFileClose) {
        device->fileConfig.EvtFileClose(handleOf<WDFFILEOBJECT>(file));
    }
    destroy(file);
    std::lock_guard<std::mutex> hold(lock());
    notifyLocked();
}

namespace {

class FileHandle : public deviceio::OpenFile {
public:
    FileHandle(std::shared_ptr<DeviceLink> link, File* file) : link_(std::move(link)), file_(file) {}
    ~FileHandle() override = default;

    NTSTATUS deviceControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                           uint32_t* information) override {
        *information = 0;
        Device* device = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock());
            device = link_->device;
            if (!device || !isLive(file_)) {
                return STATUS_NO_SUCH_DEVICE;
            }
            ++file_->outstanding;
        }
        Irp irp;
        irp.type = WdfRequestTypeDeviceControl;
        irp.code = code;
        irp.storage.assign(std::max(inSize, outSize), 0);
        if (inSize) {
            memcpy(irp.storage.data(), in, inSize);
        }
        irp.inLen = inSize;
        irp.outLen = outSize;
        irp.file = file_;
        deliver(device, &irp);
        {
            std::lock_guard<std::mutex> hold(lock());
            if (!irp.done) {
                irp.parked = true;
                reg().parked.insert(code);
            }
        }
        waitIrp(&irp);
        if (irp.status >= 0 || irp.status == STATUS_BUFFER_OVERFLOW ||
            (static_cast<uint32_t>(irp.status) >> 30) == 2) {
            const size_t n = std::min<size_t>(irp.info, outSize);
            if (n) {
                memcpy(out, irp.storage.data(), n);
            }
            *information = static_cast<uint32_t>(n);
        }
        std::lock_guard<std::mutex> hold(lock());
        --file_->outstanding;
        notifyLocked();
        return irp.status;
    }

    void cleanup() override { cleanupFile(file_); }
    void close() override { closeFile(file_); }

private:
    std::shared_ptr<DeviceLink> link_;
    File* file_;
};

}  // namespace

NTSTATUS openFile(const std::shared_ptr<DeviceLink>& link, const std::u16string& name,
                  std::unique_ptr<deviceio::OpenFile>* out) {
    Device* device = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock());
        device = link->device;
    }
    if (!device) {
        return STATUS_NO_SUCH_DEVICE;
    }
    auto* f = new File;
    f->device = device;
    f->nameStorage = name;
    f->name.Buffer = f->nameStorage.empty() ? nullptr : f->nameStorage.data();
    f->name.Length = static_cast<USHORT>(name.size() * 2);
    f->name.MaximumLength = f->name.Length;
    attach(f, device, device->hasFileAttributes ? &device->fileAttributes : nullptr);
    {
        std::lock_guard<std::mutex> hold(lock());
        device->files.insert(f);
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (device->fileConfig.EvtDeviceFileCreate) {
        Irp irp;
        irp.type = WdfRequestTypeCreate;
        irp.file = f;
        Request* r = newFrameworkRequest(device, &irp);
        {
            std::lock_guard<std::mutex> hold(lock());
            r->state = Request::State::Presented;
        }
        device->fileConfig.EvtDeviceFileCreate(handleOf<WDFDEVICE>(device), handleOf<WDFREQUEST>(r),
                                               handleOf<WDFFILEOBJECT>(f));
        waitIrp(&irp);
        status = irp.status;
    }
    if (!NT_SUCCESS(status)) {
        destroy(f);
        return status;
    }
    *out = std::make_unique<FileHandle>(link, f);
    return STATUS_SUCCESS;
}

}  // namespace platform::wdf::fx

// ---- fault injection -------------------------------------------------------------

namespace platform::wdf {

void injectFailure(const std::string& function, unsigned nth, NTSTATUS status) {
    if (nth == 0) {
        return;
    }
    std::lock_guard<std::mutex> hold(platform::wdf::fx::lock());
    platform::wdf::fx::reg().rules.push_back(platform::wdf::fx::Registry::Rule{function, nth, status});
}

void clearInjections() {
    std::lock_guard<std::mutex> hold(platform::wdf::fx::lock());
    platform::wdf::fx::reg().rules.clear();
}

size_t parkedDeviceControls(ULONG code) {
    std::lock_guard<std::mutex> hold(platform::wdf::fx::lock());
    return platform::wdf::fx::reg().parked.count(code);
}

}  // namespace platform::wdf

// ---- objects and contexts ------------------------------------------------------------

PVOID WdfObjectGetTypedContextWorker(WDFOBJECT handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO typeInfo) {
    Object* o = find(handle, Kind::Driver, nullptr);
    if (!o) {
        recordViolation(std::string("context ") + (typeInfo ? typeInfo->ContextName : "?") +
                        " asked of a handle that is not a live framework object");
        return nullptr;
    }
    for (const Context& c : o->contexts) {
        if (c.info && (c.info == typeInfo || c.info->UniqueType == typeInfo->UniqueType ||
                       strcmp(c.info->ContextName, typeInfo->ContextName) == 0)) {
            return c.memory;
        }
    }
    return nullptr;
}

NTSTATUS WdfObjectAllocateContext(WDFOBJECT handle, PWDF_OBJECT_ATTRIBUTES attributes, PVOID* context) {
    FX_INJECT("WdfObjectAllocateContext");
    Object* o = find(handle, Kind::Driver, nullptr);
    if (!o || !attributes || !attributes->ContextTypeInfo) {
        return STATUS_INVALID_PARAMETER;
    }
    if (WdfObjectGetTypedContextWorker(handle, attributes->ContextTypeInfo)) {
        return kStatus(0xC0000035);  // STATUS_OBJECT_NAME_COLLISION
    }
    const size_t size =
        attributes->ContextSizeOverride ? attributes->ContextSizeOverride : attributes->ContextTypeInfo->ContextSize;
    void* memory = calloc(1, size ? size : 1);
    std::lock_guard<std::mutex> hold(lock());
    o->contexts.push_back(
        Context{attributes->ContextTypeInfo, memory, attributes->EvtCleanupCallback, attributes->EvtDestroyCallback});
    if (context) {
        *context = memory;
    }
    return STATUS_SUCCESS;
}

void WdfObjectDelete(WDFOBJECT object) {
    Object* o = find(object, Kind::Driver, nullptr);
    if (!o) {
        recordViolation("WdfObjectDelete of a handle that is not a live framework object");
        return;
    }
    if (o->kind == Kind::Request && !static_cast<Request*>(o)->ownsIrp) {
        recordViolation("WdfObjectDelete of a request the framework presented (complete it instead)");
        return;
    }
    destroy(o);
}

void WdfObjectReference(WDFOBJECT) {}
void WdfObjectDereference(WDFOBJECT) {}

// ---- driver -------------------------------------------------------------------------

NTSTATUS WdfDriverCreate(PDRIVER_OBJECT driverObject, PCUNICODE_STRING, PWDF_OBJECT_ATTRIBUTES attributes,
                         PWDF_DRIVER_CONFIG config, WDFDRIVER* driver) {
    FX_INJECT("WdfDriverCreate");
    if (!driverObject || !config || !driverObject->DriverExtension) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* hostInfo = static_cast<platform::wdf::HostBinding*>(driverObject->DriverExtension);
    if (hostInfo->driver) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    auto* d = new Driver;
    d->config = *config;
    d->wdm = driverObject;
    d->parameters = hostInfo->parameters;
    d->parametersMutex = hostInfo->parametersMutex;
    attach(d, nullptr, attributes);
    hostInfo->driver = d;
    if (driver) {
        *driver = handleOf<WDFDRIVER>(d);
    }
    return STATUS_SUCCESS;
}

WDFDRIVER WdfGetDriver() {
    std::lock_guard<std::mutex> hold(lock());
    return handleOf<WDFDRIVER>(platform::wdf::fx::reg().lastDriver);
}

PDRIVER_OBJECT WdfDriverWdmGetDriverObject(WDFDRIVER driver) {
    auto* d = as<Driver>(driver, Kind::Driver, "WdfDriverWdmGetDriverObject");
    return d ? d->wdm : nullptr;
}

// ---- device initialisation ------------------------------------------------------------

void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init, PWDF_PNPPOWER_EVENT_CALLBACKS callbacks) {
    init->pnp = *callbacks;
}

void WdfDeviceInitSetRequestAttributes(PWDFDEVICE_INIT init, PWDF_OBJECT_ATTRIBUTES attributes) {
    init->hasRequestAttributes = attributes != nullptr;
    if (attributes) {
        init->requestAttributes = *attributes;
    }
}

void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT init, PWDF_FILEOBJECT_CONFIG config,
                                      PWDF_OBJECT_ATTRIBUTES fileAttributes) {
    init->fileConfig = *config;
    init->hasFileAttributes = fileAttributes != nullptr;
    if (fileAttributes) {
        init->fileAttributes = *fileAttributes;
    }
}

void WdfDeviceInitSetIoType(PWDFDEVICE_INIT init, WDF_DEVICE_IO_TYPE ioType) {
    if (ioType != WdfDeviceIoBuffered) {
        recordViolation("only buffered I/O is simulated");
    }
    (void)init;
}

void WdfDeviceInitSetDeviceType(PWDFDEVICE_INIT init, DEVICE_TYPE type) {
    init->deviceType = type;
}

void WdfDeviceInitSetIoInCallerContextCallback(PWDFDEVICE_INIT init, PFN_WDF_IO_IN_CALLER_CONTEXT callback) {
    init->inCallerContext = callback;
}

void WdfDeviceInitSetPowerPolicyOwnership(PWDFDEVICE_INIT init, BOOLEAN isPowerPolicyOwner) {
    init->powerPolicyOwner = isPowerPolicyOwner != 0;
}

void WdfFdoInitSetFilter(PWDFDEVICE_INIT init) {
    init->filter = true;
}

// ---- device ----------------------------------------------------------------------------

NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* init, PWDF_OBJECT_ATTRIBUTES attributes, WDFDEVICE* device) {
    FX_INJECT("WdfDeviceCreate");
    if (!init || !*init || (*init)->created) {
        return STATUS_INVALID_PARAMETER;
    }
    PWDFDEVICE_INIT in = *init;
    auto* d = new Device;
    d->driver = in->driver;
    d->pnp = in->pnp;
    d->hasRequestAttributes = in->hasRequestAttributes;
    d->requestAttributes = in->requestAttributes;
    d->fileConfig = in->fileConfig;
    d->hasFileAttributes = in->hasFileAttributes;
    d->fileAttributes = in->fileAttributes;
    d->inCallerContext = in->inCallerContext;
    d->deviceType = in->deviceType;
    d->filter = in->filter;
    d->node = in->node;
    d->link = std::make_shared<DeviceLink>();
    d->link->device = d;
    WDF_OBJECT_ATTRIBUTES local;
    if (attributes) {
        local = *attributes;
        local.ParentObject = nullptr;  // a device's parent is its driver
    }
    attach(d, in->driver, attributes ? &local : nullptr);
    auto* t = new Target;
    t->lower = in->lower;
    attach(t, d, nullptr);
    d->target = t;
    in->created = d;
    *init = nullptr;
    if (device) {
        *device = handleOf<WDFDEVICE>(d);
    }
    return STATUS_SUCCESS;
}

WDFDRIVER WdfDeviceGetDriver(WDFDEVICE device) {
    auto* d = as<Device>(device, Kind::Device, "WdfDeviceGetDriver");
    return d ? handleOf<WDFDRIVER>(d->driver) : nullptr;
}

WDFQUEUE WdfDeviceGetDefaultQueue(WDFDEVICE device) {
    auto* d = as<Device>(device, Kind::Device, "WdfDeviceGetDefaultQueue");
    return d ? handleOf<WDFQUEUE>(d->defaultQueue) : nullptr;
}

WDFIOTARGET WdfDeviceGetIoTarget(WDFDEVICE device) {
    auto* d = as<Device>(device, Kind::Device, "WdfDeviceGetIoTarget");
    return d ? handleOf<WDFIOTARGET>(d->target) : nullptr;
}

WDF_POWER_DEVICE_STATE WdfDeviceGetDevicePowerState(WDFDEVICE device) {
    auto* d = as<Device>(device, Kind::Device, "WdfDeviceGetDevicePowerState");
    std::lock_guard<std::mutex> hold(lock());
    return d ? d->power : WdfPowerDeviceInvalid;
}

void WdfDeviceSetPnpCapabilities(WDFDEVICE device, PWDF_DEVICE_PNP_CAPABILITIES capabilities) {
    as<Device>(device, Kind::Device, "WdfDeviceSetPnpCapabilities");
    (void)capabilities;
}

NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE device, const GUID* interfaceClass,
                                        PCUNICODE_STRING referenceString) {
    FX_INJECT("WdfDeviceCreateDeviceInterface");
    auto* d = as<Device>(device, Kind::Device, "WdfDeviceCreateDeviceInterface");
    if (!d || !interfaceClass) {
        return STATUS_INVALID_PARAMETER;
    }
    Interface i;
    i.guid = *interfaceClass;
    i.reference = narrow(referenceString);
    i.path = platform::deviceio::makeInterfacePath(d->node.instanceId, i.guid, i.reference);
    std::lock_guard<std::mutex> hold(lock());
    d->interfaces.push_back(i);
    return STATUS_SUCCESS;
}

void WdfDeviceSetDeviceInterfaceState(WDFDEVICE device, const GUID* interfaceClass,
                                      PCUNICODE_STRING referenceString, BOOLEAN enable) {
    auto* d = as<Device>(device, Kind::Device, "WdfDeviceSetDeviceInterfaceState");
    if (!d) {
        return;
    }
    const std::string reference = narrow(referenceString);
    platform::wdf::setInterfaceState(d, *interfaceClass, reference, enable != 0);
}

NTSTATUS WdfDeviceAssignS0IdleSettings(WDFDEVICE device, WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS* settings) {
    FX_INJECT("WdfDeviceAssignS0IdleSettings");
    auto* d = as<Device>(device, Kind::Device, "WdfDeviceAssignS0IdleSettings");
    if (!d || !settings) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(lock());
    d->idleTimeoutMs = settings->IdleTimeout;
    return STATUS_SUCCESS;
}

NTSTATUS WdfDeviceAssignSxWakeSettings(WDFDEVICE device, WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS* settings) {
    FX_INJECT("WdfDeviceAssignSxWakeSettings");
    auto* d = as<Device>(device, Kind::Device, "WdfDeviceAssignSxWakeSettings");
    return d && settings ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// ---- file objects -----------------------------------------------------------------------

PUNICODE_STRING WdfFileObjectGetFileName(WDFFILEOBJECT fileObject) {
    auto* f = as<File>(fileObject, Kind::File, "WdfFileObjectGetFileName");
    return f ? &f->name : nullptr;
}

WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT fileObject) {
    auto* f = as<File>(fileObject, Kind::File, "WdfFileObjectGetDevice");
    return f ? handleOf<WDFDEVICE>(f->device) : nullptr;
}

// ---- queues --------------------------------------------------------------------------------

NTSTATUS WdfIoQueueCreate(WDFDEVICE device, PWDF_IO_QUEUE_CONFIG config, PWDF_OBJECT_ATTRIBUTES attributes,
                          WDFQUEUE* queue) {
    FX_INJECT("WdfIoQueueCreate");
    auto* d = as<Device>(device, Kind::Device, "WdfIoQueueCreate");
    if (!d || !config || config->DispatchType == WdfIoQueueDispatchInvalid) {
        return STATUS_INVALID_PARAMETER;
    }
    if (config->DefaultQueue && d->defaultQueue) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    auto* q = new Queue;
    q->device = d;
    q->config = *config;
    attach(q, d, attributes);
    {
        std::lock_guard<std::mutex> hold(lock());
        d->queues.push_back(q);
        if (config->DefaultQueue) {
            d->defaultQueue = q;
        }
    }
    if (queue) {
        *queue = handleOf<WDFQUEUE>(q);
    }
    return STATUS_SUCCESS;
}

WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queue) {
    auto* q = as<Queue>(queue, Kind::Queue, "WdfIoQueueGetDevice");
    return q ? handleOf<WDFDEVICE>(q->device) : nullptr;
}

NTSTATUS WdfIoQueueRetrieveNextRequest(WDFQUEUE queue, WDFREQUEST* request) {
    FX_INJECT("WdfIoQueueRetrieveNextRequest");
    auto* q = as<Queue>(queue, Kind::Queue, "WdfIoQueueRetrieveNextRequest");
    if (!q || !request) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(lock());
    if (q->config.DispatchType != WdfIoQueueDispatchManual) {
        recordViolation("WdfIoQueueRetrieveNextRequest on a queue that is not manual");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (q->waiting.empty()) {
        *request = nullptr;
        return STATUS_NO_MORE_ENTRIES;
    }
    Request* r = q->waiting.front();
    q->waiting.pop_front();
    r->state = Request::State::Presented;
    *request = handleOf<WDFREQUEST>(r);
    return STATUS_SUCCESS;
}

void WdfIoQueuePurgeSynchronously(WDFQUEUE queue) {
    auto* q = as<Queue>(queue, Kind::Queue, "WdfIoQueuePurgeSynchronously");
    if (!q) {
        return;
    }
    std::deque<Request*> waiting;
    {
        std::lock_guard<std::mutex> hold(lock());
        waiting.swap(q->waiting);
    }
    for (Request* r : waiting) {
        cancelQueued(r);
    }
}

// ---- requests -----------------------------------------------------------------------------------

void WdfRequestGetParameters(WDFREQUEST request, PWDF_REQUEST_PARAMETERS parameters) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestGetParameters");
    if (!r || !parameters) {
        return;
    }
    WDF_REQUEST_PARAMETERS_INIT(parameters);
    parameters->Type = r->irp->type;
    switch (r->irp->type) {
    case WdfRequestTypeDeviceControl:
    case WdfRequestTypeDeviceControlInternal:
        parameters->Parameters.DeviceIoControl.OutputBufferLength = r->irp->outLen;
        parameters->Parameters.DeviceIoControl.InputBufferLength = r->irp->inLen;
        parameters->Parameters.DeviceIoControl.IoControlCode = r->irp->code;
        break;
    case WdfRequestTypeRead:
        parameters->Parameters.Read.Length = r->irp->outLen;
        break;
    case WdfRequestTypeWrite:
        parameters->Parameters.Write.Length = r->irp->inLen;
        break;
    default:
        break;
    }
}

WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST request) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestGetFileObject");
    return r ? handleOf<WDFFILEOBJECT>(r->irp->file) : nullptr;
}

WDFQUEUE WdfRequestGetIoQueue(WDFREQUEST request) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestGetIoQueue");
    return r ? handleOf<WDFQUEUE>(r->queue) : nullptr;
}

static NTSTATUS retrieveBuffer(const char* call, WDFREQUEST request, bool input, size_t minimum, PVOID* buffer,
                               size_t* length) {
    auto* r = as<Request>(request, Kind::Request, call);
    if (!r || !buffer) {
        return STATUS_INVALID_PARAMETER;
    }
    *buffer = nullptr;
    if (length) {
        *length = 0;
    }
    const Irp* irp = r->irp;
    const bool ioctl = irp->type == WdfRequestTypeDeviceControl || irp->type == WdfRequestTypeDeviceControlInternal;
    const bool allowed = ioctl || (input ? irp->type == WdfRequestTypeWrite : irp->type == WdfRequestTypeRead);
    if (!allowed) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const size_t available = input ? irp->inLen : irp->outLen;
    if (available == 0 || available < minimum) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    *buffer = r->irp->buffer();
    if (length) {
        *length = available;
    }
    return STATUS_SUCCESS;
}

NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, size_t minimumRequired, PVOID* buffer, size_t* length) {
    FX_INJECT("WdfRequestRetrieveInputBuffer");
    return retrieveBuffer("WdfRequestRetrieveInputBuffer", request, true, minimumRequired, buffer, length);
}

NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, size_t minimumRequired, PVOID* buffer,
                                        size_t* length) {
    FX_INJECT("WdfRequestRetrieveOutputBuffer");
    return retrieveBuffer("WdfRequestRetrieveOutputBuffer", request, false, minimumRequired, buffer, length);
}

static NTSTATUS retrieveMemory(const char* call, WDFREQUEST request, bool input, WDFMEMORY* memory) {
    PVOID buffer = nullptr;
    size_t length = 0;
    const NTSTATUS status = retrieveBuffer(call, request, input, 0, &buffer, &length);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* m = new Memory;
    m->buffer = buffer;
    m->size = length;
    attach(m, static_cast<Object*>(static_cast<void*>(request)), nullptr);
    *memory = handleOf<WDFMEMORY>(m);
    return STATUS_SUCCESS;
}

NTSTATUS WdfRequestRetrieveInputMemory(WDFREQUEST request, WDFMEMORY* memory) {
    FX_INJECT("WdfRequestRetrieveInputMemory");
    return retrieveMemory("WdfRequestRetrieveInputMemory", request, true, memory);
}

NTSTATUS WdfRequestRetrieveOutputMemory(WDFREQUEST request, WDFMEMORY* memory) {
    FX_INJECT("WdfRequestRetrieveOutputMemory");
    return retrieveMemory("WdfRequestRetrieveOutputMemory", request, false, memory);
}

void WdfRequestSetInformation(WDFREQUEST request, ULONG_PTR information) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestSetInformation");
    if (r) {
        std::lock_guard<std::mutex> hold(lock());
        r->irp->info = information;
    }
}

ULONG_PTR WdfRequestGetInformation(WDFREQUEST request) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestGetInformation");
    std::lock_guard<std::mutex> hold(lock());
    return r ? r->irp->info : 0;
}

void WdfRequestComplete(WDFREQUEST request, NTSTATUS status) {
    auto* r = reinterpret_cast<Request*>(request);
    ULONG_PTR info = 0;
    {
        std::lock_guard<std::mutex> hold(lock());
        if (isLive(r) && r->kind == Kind::Request) {
            info = r->irp->info;
        }
    }
    completeRequest(r, status, info, "WdfRequestComplete");
}

void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, ULONG_PTR information) {
    auto* r = reinterpret_cast<Request*>(request);
    completeRequest(r, status, information, "WdfRequestCompleteWithInformation");
}

NTSTATUS WdfRequestGetStatus(WDFREQUEST request) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestGetStatus");
    std::lock_guard<std::mutex> hold(lock());
    return r ? r->irp->status : STATUS_INVALID_HANDLE;
}

NTSTATUS WdfDeviceEnqueueRequest(WDFDEVICE device, WDFREQUEST request) {
    FX_INJECT("WdfDeviceEnqueueRequest");
    auto* d = as<Device>(device, Kind::Device, "WdfDeviceEnqueueRequest");
    auto* r = as<Request>(request, Kind::Request, "WdfDeviceEnqueueRequest");
    if (!d || !r) {
        return STATUS_INVALID_PARAMETER;
    }
    {
        std::lock_guard<std::mutex> hold(lock());
        if (r->state != Request::State::Created) {
            recordViolation("WdfDeviceEnqueueRequest of a request that was already queued or completed");
            return STATUS_INVALID_DEVICE_STATE;
        }
    }
    if (!d->defaultQueue) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    queueAdd(d->defaultQueue, r, false);
    return STATUS_SUCCESS;
}

static Request* takeFromSequential(Request* r) {
    // A request leaving a sequential queue lets the next one in.
    Queue* q = r->queue;
    if (!q || q->config.DispatchType != WdfIoQueueDispatchSequential || !isLive(q)) {
        return nullptr;
    }
    q->busy = false;
    if (q->waiting.empty()) {
        return nullptr;
    }
    Request* next = q->waiting.front();
    q->waiting.pop_front();
    q->busy = true;
    next->state = Request::State::Presented;
    return next;
}

NTSTATUS WdfRequestForwardToIoQueue(WDFREQUEST request, WDFQUEUE destination) {
    FX_INJECT("WdfRequestForwardToIoQueue");
    auto* r = as<Request>(request, Kind::Request, "WdfRequestForwardToIoQueue");
    auto* q = as<Queue>(destination, Kind::Queue, "WdfRequestForwardToIoQueue");
    if (!r || !q) {
        return STATUS_INVALID_PARAMETER;
    }
    Request* next = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock());
        if (r->state != Request::State::Presented || r->ownsIrp) {
            recordViolation("WdfRequestForwardToIoQueue of a request the driver does not hold");
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        if (r->queue == q) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        next = takeFromSequential(r);
    }
    queueAdd(q, r, false);
    if (next) {
        present(next);
    }
    return STATUS_SUCCESS;
}

NTSTATUS WdfRequestRequeue(WDFREQUEST request) {
    FX_INJECT("WdfRequestRequeue");
    auto* r = as<Request>(request, Kind::Request, "WdfRequestRequeue");
    if (!r) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(lock());
    if (r->state != Request::State::Presented || !r->queue ||
        r->queue->config.DispatchType != WdfIoQueueDispatchManual) {
        recordViolation("WdfRequestRequeue of a request not taken from a manual queue");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    r->state = Request::State::Queued;
    r->queue->waiting.push_front(r);
    notifyLocked();
    return STATUS_SUCCESS;
}

NTSTATUS WdfRequestMarkCancelable(WDFREQUEST request, PFN_WDF_REQUEST_CANCEL cancel) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestMarkCancelable");
    if (!r || !cancel) {
        return STATUS_INVALID_PARAMETER;
    }
    bool cancelNow = false;
    {
        std::lock_guard<std::mutex> hold(lock());
        if (r->irp->cancelled) {
            cancelNow = true;
        } else {
            r->cancel = cancel;
        }
    }
    if (cancelNow) {
        cancel(request);
        return STATUS_CANCELLED;
    }
    return STATUS_SUCCESS;
}

NTSTATUS WdfRequestUnmarkCancelable(WDFREQUEST request) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestUnmarkCancelable");
    if (!r) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(lock());
    if (!r->cancel) {
        return STATUS_CANCELLED;  // the cancel routine runs or ran
    }
    r->cancel = nullptr;
    return STATUS_SUCCESS;
}

BOOLEAN WdfRequestIsCanceled(WDFREQUEST request) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestIsCanceled");
    std::lock_guard<std::mutex> hold(lock());
    return r && r->irp->cancelled ? TRUE : FALSE;
}

NTSTATUS WdfRequestCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFIOTARGET target, WDFREQUEST* request) {
    FX_INJECT("WdfRequestCreate");
    if (!request) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* r = new Request;
    r->ownsIrp = true;
    r->irp = new Irp;
    r->irp->status = STATUS_SUCCESS;
    Object* parent = target ? find(target, Kind::Target, "WdfRequestCreate") : nullptr;
    attach(r, parent, attributes);
    *request = handleOf<WDFREQUEST>(r);
    return STATUS_SUCCESS;
}

NTSTATUS WdfRequestAllocateTimer(WDFREQUEST request) {
    FX_INJECT("WdfRequestAllocateTimer");
    return as<Request>(request, Kind::Request, "WdfRequestAllocateTimer") ? STATUS_SUCCESS
                                                                           : STATUS_INVALID_PARAMETER;
}

void WdfRequestSetCompletionRoutine(WDFREQUEST request, PFN_WDF_REQUEST_COMPLETION_ROUTINE routine,
                                    WDFCONTEXT context) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestSetCompletionRoutine");
    if (r) {
        std::lock_guard<std::mutex> hold(lock());
        r->completion = routine;
        r->completionContext = context;
    }
}

void WdfRequestFormatRequestUsingCurrentType(WDFREQUEST request) {
    as<Request>(request, Kind::Request, "WdfRequestFormatRequestUsingCurrentType");
}

BOOLEAN WdfRequestSend(WDFREQUEST request, WDFIOTARGET target, PWDF_REQUEST_SEND_OPTIONS options) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestSend");
    auto* t = as<Target>(target, Kind::Target, "WdfRequestSend");
    if (!r) {
        return FALSE;
    }
    const ULONG flags = options ? options->Flags : 0;
    NTSTATUS injectedStatus = STATUS_SUCCESS;
    const bool failed = injected("WdfRequestSend", &injectedStatus);
    {
        std::lock_guard<std::mutex> hold(lock());
        const bool refused = !t || (!t->lower && !t->backend) ||
                             (t->stopped && !(flags & WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE));
        if (failed || refused) {
            r->irp->status = failed ? injectedStatus : STATUS_INVALID_DEVICE_STATE;
            return FALSE;
        }
    }
    const bool synchronous = (flags & WDF_REQUEST_SEND_OPTION_SYNCHRONOUS) != 0;
    if (synchronous && KeGetCurrentIrql() > PASSIVE_LEVEL) {
        recordViolation("synchronous WdfRequestSend at IRQL " + std::to_string(KeGetCurrentIrql()));
    }
    auto s = std::make_shared<SendState>();
    s->request = r;
    s->target = t;
    s->synchronous = synchronous;
    Irp* irp = r->irp;
    {
        std::lock_guard<std::mutex> hold(lock());
        if (r->state == Request::State::Sent || r->state == Request::State::Completed ||
            r->state == Request::State::Queued) {
            recordViolation("WdfRequestSend of a request that is not the driver's to send");
            return FALSE;
        }
        r->state = Request::State::Sent;
        r->sentTo = t;
        r->send = s;
        s->previous = std::move(irp->onComplete);
        irp->onComplete = [s](Irp* done) { sendCompleted(s, done); };
        irp->status = STATUS_PENDING;
        irp->info = 0;
        irp->done = false;
        irp->cancelled = false;
        irp->usbCompletion = nullptr;
        t->sent.insert(irp);
    }
    if (flags & WDF_REQUEST_SEND_OPTION_TIMEOUT) {
        KeInitializeTimer(&s->timer);
        KeInitializeDpc(&s->dpc, sendTimedOut, s.get());
        {
            std::lock_guard<std::mutex> hold(lock());
            s->timerRef = s;
            s->timerArmed = true;
        }
        LARGE_INTEGER due;
        due.QuadPart = options->Timeout;
        if (due.QuadPart == 0) {
            due.QuadPart = -1;
        }
        KeSetTimer(&s->timer, due, &s->dpc);
    }
    if (t->backend) {
        t->backend->sent(irp, request);
        // A cancel (a stop, a time-out) that came before the backend held
        // the IRP found nothing there to cancel: it is passed on now, or a
        // stop would wait for I/O that only the device may ever end.
        bool cancelledMeanwhile = false;
        {
            std::lock_guard<std::mutex> hold(lock());
            cancelledMeanwhile = t->sent.count(irp) && irp->cancelled;
        }
        if (cancelledMeanwhile) {
            cancelIrp(irp, t);
        }
    } else {
        deliver(t->lower, irp);
    }
    if (synchronous) {
        std::unique_lock<std::mutex> hold(lock());
        clk::waitUntil(changed(), hold, clk::kNever, [&] { return s->finished; });
    }
    return TRUE;
}

BOOLEAN WdfRequestCancelSentRequest(WDFREQUEST request) {
    auto* r = as<Request>(request, Kind::Request, "WdfRequestCancelSentRequest");
    if (!r) {
        return FALSE;
    }
    Target* through = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock());
        if (r->state != Request::State::Sent) {
            return FALSE;
        }
        through = r->sentTo;
    }
    cancelIrp(r->irp, through);
    return TRUE;
}

// ---- memory objects ----------------------------------------------------------------------

NTSTATUS WdfMemoryCreate(PWDF_OBJECT_ATTRIBUTES attributes, POOL_TYPE poolType, ULONG poolTag, size_t size,
                         WDFMEMORY* memory, PVOID* buffer) {
    FX_INJECT("WdfMemoryCreate");
    if (!memory || size == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    Driver* driver = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock());
        driver = platform::wdf::fx::reg().lastDriver;
    }
    const ULONG tag = poolTag ? poolTag : (driver && driver->config.DriverPoolTag ? driver->config.DriverPoolTag
                                                                                  : 0x72447846 /* "FxDr" */);
    void* block = ExAllocatePoolWithTag(poolType, size, tag);
    if (!block) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* m = new Memory;
    m->buffer = block;
    m->size = size;
    m->owned = true;
    m->tag = tag;
    attach(m, driver, attributes);
    *memory = handleOf<WDFMEMORY>(m);
    if (buffer) {
        *buffer = block;
    }
    return STATUS_SUCCESS;
}

NTSTATUS WdfMemoryCreatePreallocated(PWDF_OBJECT_ATTRIBUTES attributes, PVOID buffer, size_t size,
                                     WDFMEMORY* memory) {
    FX_INJECT("WdfMemoryCreatePreallocated");
    if (!memory || !buffer || size == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    Driver* driver = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock());
        driver = platform::wdf::fx::reg().lastDriver;
    }
    auto* m = new Memory;
    m->buffer = buffer;
    m->size = size;
    attach(m, driver, attributes);
    *memory = handleOf<WDFMEMORY>(m);
    return STATUS_SUCCESS;
}

PVOID WdfMemoryGetBuffer(WDFMEMORY memory, size_t* size) {
    auto* m = as<Memory>(memory, Kind::Memory, "WdfMemoryGetBuffer");
    if (!m) {
        return nullptr;
    }
    if (size) {
        *size = m->size;
    }
    return m->buffer;
}

NTSTATUS WdfMemoryCopyToBuffer(WDFMEMORY source, size_t sourceOffset, PVOID buffer, size_t numBytes) {
    auto* m = as<Memory>(source, Kind::Memory, "WdfMemoryCopyToBuffer");
    if (!m || !buffer || sourceOffset > m->size || numBytes > m->size - sourceOffset) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    memcpy(buffer, static_cast<uint8_t*>(m->buffer) + sourceOffset, numBytes);
    return STATUS_SUCCESS;
}

NTSTATUS WdfMemoryCopyFromBuffer(WDFMEMORY destination, size_t destinationOffset, PVOID buffer, size_t numBytes) {
    auto* m = as<Memory>(destination, Kind::Memory, "WdfMemoryCopyFromBuffer");
    if (!m || !buffer || destinationOffset > m->size || numBytes > m->size - destinationOffset) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    memcpy(static_cast<uint8_t*>(m->buffer) + destinationOffset, buffer, numBytes);
    return STATUS_SUCCESS;
}

// ---- I/O targets --------------------------------------------------------------------------

static NTSTATUS formatIoctl(const char* call, WDFIOTARGET target, WDFREQUEST request, ULONG code,
                            WDF_REQUEST_TYPE type, WDFMEMORY input, WDFMEMORY output) {
    auto* r = as<Request>(request, Kind::Request, call);
    if (!r || !as<Target>(target, Kind::Target, call)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* in = input ? as<Memory>(input, Kind::Memory, call) : nullptr;
    auto* out = output ? as<Memory>(output, Kind::Memory, call) : nullptr;
    std::lock_guard<std::mutex> hold(lock());
    if (!r->ownsIrp || r->state != Request::State::Created) {
        recordViolation(std::string(call) + " of a request that is not the driver's own idle request");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    Irp* irp = r->irp;
    irp->type = type;
    irp->code = code;
    irp->inLen = in ? in->size : 0;
    irp->outLen = out ? out->size : 0;
    irp->storage.assign(std::max(irp->inLen, irp->outLen), 0);
    if (in) {
        memcpy(irp->storage.data(), in->buffer, in->size);
    }
    irp->outputMemory = out;
    return STATUS_SUCCESS;
}

NTSTATUS WdfIoTargetFormatRequestForIoctl(WDFIOTARGET target, WDFREQUEST request, ULONG code, WDFMEMORY input,
                                          void*, WDFMEMORY output, void*) {
    FX_INJECT("WdfIoTargetFormatRequestForIoctl");
    return formatIoctl("WdfIoTargetFormatRequestForIoctl", target, request, code, WdfRequestTypeDeviceControl, input,
                       output);
}

NTSTATUS WdfIoTargetFormatRequestForInternalIoctl(WDFIOTARGET target, WDFREQUEST request, ULONG code,
                                                  WDFMEMORY input, void*, WDFMEMORY output, void*) {
    FX_INJECT("WdfIoTargetFormatRequestForInternalIoctl");
    return formatIoctl("WdfIoTargetFormatRequestForInternalIoctl", target, request, code,
                       WdfRequestTypeDeviceControlInternal, input, output);
}

static NTSTATUS sendSynchronously(WDFIOTARGET target, WDF_REQUEST_TYPE type, ULONG code,
                                  PWDF_MEMORY_DESCRIPTOR input, PWDF_MEMORY_DESCRIPTOR output,
                                  PWDF_REQUEST_SEND_OPTIONS options, PULONG_PTR bytesReturned) {
    if (bytesReturned) {
        *bytesReturned = 0;
    }
    auto bufferOf = [](PWDF_MEMORY_DESCRIPTOR d, void** p, size_t* n) {
        *p = nullptr;
        *n = 0;
        if (!d) {
            return;
        }
        if (d->Type == WdfMemoryDescriptorTypeBuffer) {
            *p = d->u.BufferType.Buffer;
            *n = d->u.BufferType.Length;
        } else if (d->Type == WdfMemoryDescriptorTypeHandle) {
            *p = WdfMemoryGetBuffer(d->u.HandleType.Memory, n);
        }
    };
    void *in, *out;
    size_t inLen, outLen;
    bufferOf(input, &in, &inLen);
    bufferOf(output, &out, &outLen);
    WDFREQUEST request;
    NTSTATUS status = WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, nullptr, &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* r = reinterpret_cast<Request*>(request);
    {
        std::lock_guard<std::mutex> hold(lock());
        Irp* irp = r->irp;
        irp->type = type;
        irp->code = code;
        irp->inLen = inLen;
        irp->outLen = outLen;
        irp->storage.assign(std::max(inLen, outLen), 0);
        if (inLen) {
            memcpy(irp->storage.data(), in, inLen);
        }
    }
    WDF_REQUEST_SEND_OPTIONS local;
    WDF_REQUEST_SEND_OPTIONS_INIT(&local, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
    if (options && (options->Flags & WDF_REQUEST_SEND_OPTION_TIMEOUT)) {
        WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&local, options->Timeout);
    }
    if (!WdfRequestSend(request, target, &local)) {
        status = WdfRequestGetStatus(request);
    } else {
        std::lock_guard<std::mutex> hold(lock());
        Irp* irp = r->irp;
        status = irp->status;
        if (NT_SUCCESS(status)) {
            const size_t n = std::min<size_t>(irp->info, outLen);
            if (n) {
                memcpy(out, irp->storage.data(), n);
            }
            if (bytesReturned) {
                *bytesReturned = n;
            }
        }
    }
    WdfObjectDelete(request);
    return status;
}

NTSTATUS WdfIoTargetSendIoctlSynchronously(WDFIOTARGET target, WDFREQUEST, ULONG code, PWDF_MEMORY_DESCRIPTOR input,
                                           PWDF_MEMORY_DESCRIPTOR output, PWDF_REQUEST_SEND_OPTIONS options,
                                           PULONG_PTR bytesReturned) {
    FX_INJECT("WdfIoTargetSendIoctlSynchronously");
    return sendSynchronously(target, WdfRequestTypeDeviceControl, code, input, output, options, bytesReturned);
}

NTSTATUS WdfIoTargetSendInternalIoctlSynchronously(WDFIOTARGET target, WDFREQUEST, ULONG code,
                                                   PWDF_MEMORY_DESCRIPTOR input, PWDF_MEMORY_DESCRIPTOR output,
                                                   PWDF_REQUEST_SEND_OPTIONS options, PULONG_PTR bytesReturned) {
    FX_INJECT("WdfIoTargetSendInternalIoctlSynchronously");
    return sendSynchronously(target, WdfRequestTypeDeviceControlInternal, code, input, output, options,
                             bytesReturned);
}

NTSTATUS WdfIoTargetStart(WDFIOTARGET target) {
    FX_INJECT("WdfIoTargetStart");
    auto* t = as<Target>(target, Kind::Target, "WdfIoTargetStart");
    if (!t) {
        return STATUS_INVALID_PARAMETER;
    }
    TargetBackend* backend;
    {
        std::lock_guard<std::mutex> hold(lock());
        t->stopped = false;
        backend = t->backend;
    }
    if (backend) {
        backend->started();
    }
    return STATUS_SUCCESS;
}

void WdfIoTargetStop(WDFIOTARGET target, WDF_IO_TARGET_SENT_IO_ACTION action) {
    auto* t = as<Target>(target, Kind::Target, "WdfIoTargetStop");
    if (!t) {
        return;
    }
    if (action != WdfIoTargetLeaveSentIoPending && KeGetCurrentIrql() > PASSIVE_LEVEL) {
        recordViolation("WdfIoTargetStop waiting for sent I/O at IRQL " + std::to_string(KeGetCurrentIrql()));
    }
    std::vector<Irp*> inFlight;
    {
        std::lock_guard<std::mutex> hold(lock());
        t->stopped = true;
        inFlight.assign(t->sent.begin(), t->sent.end());
    }
    if (action == WdfIoTargetCancelSentIo) {
        for (Irp* irp : inFlight) {
            cancelIrp(irp, t);
        }
    }
    if (t->backend) {
        t->backend->stopped();
    }
    if (action != WdfIoTargetLeaveSentIoPending) {
        std::unique_lock<std::mutex> hold(lock());
        clk::waitUntil(changed(), hold, clk::kNever, [&] { return t->sent.empty() && t->completing == 0; });
    }
}

// ---- targets served by a backend ------------------------------------------------------------

namespace platform::wdf {

WDFIOTARGET createBackendTarget(WDFOBJECT parent, TargetBackend* backend) {
    auto* t = new Target;
    t->backend = backend;
    Object* p = parent ? find(parent, Kind::Driver, nullptr) : nullptr;
    attach(t, p, nullptr);
    return handleOf<WDFIOTARGET>(t);
}

std::string deviceInstanceId(WDFDEVICE device) {
    auto* d = static_cast<Device*>(find(device, Kind::Device, nullptr));
    if (!d || d->kind != Kind::Device) {
        return {};
    }
    std::lock_guard<std::mutex> hold(lock());
    return d->node.instanceId;
}

void completeSent(SentToken token, NTSTATUS status, ULONG_PTR information,
                  WDF_USB_REQUEST_COMPLETION_PARAMS* usbCompletion) {
    auto* irp = static_cast<Irp*>(token);
    {
        std::lock_guard<std::mutex> hold(lock());
        irp->status = status;
        irp->info = information;
        irp->usbCompletion = usbCompletion;
    }
    completeIrp(irp);
}

}  // namespace platform::wdf

// ---- the Parameters registry key -----------------------------------------------------------

NTSTATUS WdfDriverOpenParametersRegistryKey(WDFDRIVER driver, ACCESS_MASK, PWDF_OBJECT_ATTRIBUTES attributes,
                                            WDFKEY* key) {
    FX_INJECT("WdfDriverOpenParametersRegistryKey");
    auto* d = as<Driver>(driver, Kind::Driver, "WdfDriverOpenParametersRegistryKey");
    if (!d || !key) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* k = new Key;
    k->driver = d;
    attach(k, d, attributes);
    *key = handleOf<WDFKEY>(k);
    return STATUS_SUCCESS;
}

NTSTATUS WdfRegistryQueryULong(WDFKEY key, PCUNICODE_STRING valueName, PULONG value) {
    FX_INJECT("WdfRegistryQueryULong");
    auto* k = as<Key>(key, Kind::Key, "WdfRegistryQueryULong");
    if (!k || !valueName || !value) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(*k->driver->parametersMutex);
    auto it = k->driver->parameters->find(narrow(valueName));
    if (it == k->driver->parameters->end()) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    *value = it->second;
    return STATUS_SUCCESS;
}

NTSTATUS WdfRegistryAssignULong(WDFKEY key, PCUNICODE_STRING valueName, ULONG value) {
    FX_INJECT("WdfRegistryAssignULong");
    auto* k = as<Key>(key, Kind::Key, "WdfRegistryAssignULong");
    if (!k || !valueName) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(*k->driver->parametersMutex);
    (*k->driver->parameters)[narrow(valueName)] = value;
    return STATUS_SUCCESS;
}

void WdfRegistryClose(WDFKEY key) {
    auto* k = as<Key>(key, Kind::Key, "WdfRegistryClose");
    if (k) {
        destroy(k);
    }
}
