#pragma once

// The framework's objects behind the handles, shared by the framework calls
// and the host.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/deviceio/DeviceIo.h"
#include "platform/wdf/Wdf.h"
#include "platform/wdf/WdfTargetBackend.h"

namespace platform::wdf::fx {

enum class Kind { Driver, Device, Queue, Request, File, Memory, Key, Target };

struct Context {
    PCWDF_OBJECT_CONTEXT_TYPE_INFO info;
    void* memory;
    PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup;
    PFN_WDF_OBJECT_CONTEXT_DESTROY destroy;
};

// An object's contexts in the order attached. Most objects have one at most,
// kept in place: creating one then allocates nothing for it.
class Contexts {
public:
    void push_back(const Context& c) {
        if (count_ == 0) {
            first_ = c;
        } else {
            more_.push_back(c);
        }
        ++count_;
    }
    size_t size() const { return count_; }
    Context& operator[](size_t i) { return i == 0 ? first_ : more_[i - 1]; }
    const Context& operator[](size_t i) const { return i == 0 ? first_ : more_[i - 1]; }

private:
    Context first_{};
    std::vector<Context> more_;
    size_t count_ = 0;
};

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
    Object* parent = nullptr;
    std::vector<Object*> children;
    Contexts contexts;
    bool deleting = false;
};

struct Device;
struct File;
struct Queue;
struct Request;
struct Memory;

// One I/O operation as it travels down a stack.
struct Irp {
    WDF_REQUEST_TYPE type = WdfRequestTypeDeviceControl;
    ULONG code = 0;
    std::vector<uint8_t> storage;  // the system buffer
    size_t inLen = 0;
    size_t outLen = 0;
    File* file = nullptr;
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR info = 0;
    bool done = false;
    // Its waiter alone wakes when it is done: a waiter on the shared change
    // would wake at every completion of a running stream.
    std::condition_variable doneChanged;
    bool cancelled = false;
    bool parked = false;  // held by the driver after its dispatch returned
    Request* current = nullptr;  // the request presenting it at the lowest device reached
    Memory* outputMemory = nullptr;
    std::function<void(Irp*)> onComplete;
    WDF_USB_REQUEST_COMPLETION_PARAMS* usbCompletion = nullptr;  // set by a backend target
    uint8_t* buffer() { return storage.empty() ? nullptr : storage.data(); }
};

using ParameterStore = std::map<std::string, ULONG>;

struct Driver : Object {
    Driver() : Object(Kind::Driver) {}
    WDF_DRIVER_CONFIG config{};
    PDRIVER_OBJECT wdm = nullptr;
    ParameterStore* parameters = nullptr;
    std::mutex* parametersMutex = nullptr;
};

struct Interface {
    GUID guid;
    std::string reference;
    std::string path;
    bool wanted = true;  // cleared by WdfDeviceSetDeviceInterfaceState
    bool published = false;
};

// What an open handle holds of its device: cleared when the device goes.
struct DeviceLink {
    Device* device = nullptr;
};

struct Target : Object {
    Target() : Object(Kind::Target) {}
    Device* lower = nullptr;  // null: no device below
    TargetBackend* backend = nullptr;  // instead of a device below
    bool stopped = false;
    std::set<Irp*> sent;  // in flight through this target
    int completing = 0;   // completion routines of its requests still running
    // Cancels inside the backend, called without the lock: a deletion waits
    // for them, as the backend may go with the target, and then lets no
    // more in.
    int cancelling = 0;
    bool cancelsShut = false;
    // A stop waiting for sent I/O and a deletion waiting for cancels sleep on
    // this one, not through a stream's every completion.
    std::condition_variable drained;
};

struct Device : Object {
    Device() : Object(Kind::Device) {}
    Driver* driver = nullptr;
    WDF_PNPPOWER_EVENT_CALLBACKS pnp{};
    bool hasRequestAttributes = false;
    WDF_OBJECT_ATTRIBUTES requestAttributes{};
    WDF_FILEOBJECT_CONFIG fileConfig{};
    bool hasFileAttributes = false;
    WDF_OBJECT_ATTRIBUTES fileAttributes{};
    PFN_WDF_IO_IN_CALLER_CONTEXT inCallerContext = nullptr;
    DEVICE_TYPE deviceType = 0;
    bool filter = false;
    Queue* defaultQueue = nullptr;
    std::vector<Queue*> queues;
    std::vector<Interface> interfaces;
    Target* target = nullptr;
    WDF_POWER_DEVICE_STATE power = WdfPowerDeviceD3Final;
    bool prepared = false;
    bool started = false;
    ULONG idleTimeoutMs = 0;
    deviceio::DeviceNode node;
    std::shared_ptr<DeviceLink> link;
    std::set<File*> files;
};

struct Queue : Object {
    Queue() : Object(Kind::Queue) {}
    Device* device = nullptr;
    WDF_IO_QUEUE_CONFIG config{};
    std::deque<Request*> waiting;
    bool busy = false;  // sequential: one presented
};

struct File : Object {
    File() : Object(Kind::File) {}
    Device* device = nullptr;
    std::u16string nameStorage;
    UNICODE_STRING name{};
    int outstanding = 0;
    std::condition_variable idle;  // outstanding fell to 0: a close waits on it
    // Removal closes the files of handles still open while their owners may
    // close them too: each step runs once, and a second caller waits for it.
    int cleanupStage = 0;  // 0 not started, 1 running, 2 done
    bool closing = false;
    // Closed while the driver still held one of its requests past the
    // bound: the sender of the last such request frees it.
    bool orphaned = false;
};

struct SendState;

struct Request : Object {
    Request() : Object(Kind::Request) {}
    enum class State { Created, Queued, Presented, Sent, Completed };
    State state = State::Created;
    Irp* irp = nullptr;
    bool ownsIrp = false;  // driver-created
    Device* device = nullptr;
    Queue* queue = nullptr;
    PFN_WDF_REQUEST_CANCEL cancel = nullptr;
    PFN_WDF_REQUEST_COMPLETION_ROUTINE completion = nullptr;
    WDFCONTEXT completionContext = nullptr;
    Target* sentTo = nullptr;
    std::shared_ptr<SendState> send;
    WDF_REQUEST_COMPLETION_PARAMS completionParams{};
    ULONG_PTR information = 0;
};

struct Memory : Object {
    Memory() : Object(Kind::Memory) {}
    void* buffer = nullptr;
    size_t size = 0;
    bool owned = false;
    ULONG tag = 0;
};

struct Key : Object {
    Key() : Object(Kind::Key) {}
    Driver* driver = nullptr;
};

// The framework's one lock and the condition every framework wait uses.
std::mutex& lock();
std::condition_variable& changed();
void notifyLocked();

// Registers a new object (parent may be null) with the attributes' contexts.
NTSTATUS attach(Object* object, Object* parent, const WDF_OBJECT_ATTRIBUTES* attributes);
// Live object of that kind, or null (a violation is recorded).
Object* find(WDFOBJECT handle, Kind kind, const char* call);
void destroy(Object* object);

// I/O paths used by the host and by device I/O.
void deliver(Device* device, Irp* irp);
void completeIrp(Irp* irp);
void waitIrp(Irp* irp);
void cleanupFile(File* file);
void closeFile(File* file);
NTSTATUS openFile(const std::shared_ptr<DeviceLink>& link, const std::u16string& name,
                  std::unique_ptr<deviceio::OpenFile>* out);

bool injected(const char* function, NTSTATUS* status);

}  // namespace platform::wdf::fx
