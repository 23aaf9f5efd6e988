/*
 * Holds one process-wide registry of device nodes, interfaces, open handles and listeners behind
 * Win32-style calls. An interface is filed under its path with an endpoint; opening a path finds
 * that endpoint, which makes a file object, and later control and close calls reach the file
 * through a numeric handle. Interface changes and power changes queue events that one background
 * thread, running while there are listeners, hands out in order. A single mutex guards the
 * registry, and it is released around calls into endpoints, files and listeners so that they can
 * call back in.
 */
#include "platform/deviceio/DeviceIo.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/clock/Clock.h"

namespace clk = platform::clock;

namespace platform::deviceio {
namespace {

// Kept per thread, so a failure on one thread does not overwrite the code another thread is about
// to read.
thread_local DWORD tLastError = 0;

// Folds ASCII letters only and keeps the length, so an offset found in the folded text also fits
// the original; CreateFileA relies on that.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// Decodes UTF-8 sequences of one to three bytes into one UTF-16 unit each. C3 A9 gives 3 << 6 |
// 29h = 00E9.
std::u16string widen(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        size_t n = 1;
        // The length tests keep the reads inside the string; a lead byte that ends the text is
        // copied as a unit of its own.
        if (c >= 0xE0 && i + 2 < s.size()) {
            // E2 82 AC gives 2000h | 80h | 2Ch = 20AC.
            cp = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6 |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            n = 3;
        } else if (c >= 0xC0 && i + 1 < s.size()) {
            cp = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            n = 2;
        }
        out.push_back(static_cast<char16_t>(cp));
        i += n;
    }
    return out;
}

// Shared between the handle table and calls in progress, so a file closed on one thread stays
// allocated until a control call on another returns.
struct HandleState {
    std::unique_ptr<OpenFile> file;
};

// The map sorts by path, so order keeps the arrival sequence for presentInterfaces. A null
// endpoint means listed but not openable.
struct InterfaceEntry {
    InterfaceInfo info;
    std::shared_ptr<Endpoint> endpoint;
    uint64_t order;
};

struct Registry {
    std::mutex mutex;
    std::map<uintptr_t, std::shared_ptr<HandleState>> handles;
    // Grows by 4 with each open and is not handed out again after a close, so a stale handle is
    // not mistaken for a newer file.
    uintptr_t nextHandle = 0x1000;
    std::map<std::string, DeviceNode> devices;  // by lower-case instance id
    std::map<std::string, InterfaceEntry> interfaces;  // by lower-case path
    uint64_t nextOrder = 0;

    // Notifications.
    std::condition_variable cv;
    std::deque<DeviceEvent> events;
    std::map<int, Listener> listeners;
    int nextListener = 1;
    // Set while the mutex is released for a callback; unregisterListener and flushNotifications
    // wait on it.
    int delivering = 0;  // listener id being called, 0 when none
    bool threadRunning = false;
    // Each notification thread runs for one generation: a thread told to stop
    // must not be revived when the next listener starts a new one before it
    // has looked.
    uint64_t generation = 0;
    std::thread thread;
};

// The registry is not destroyed at exit, so late calls and a running notification thread still
// find it; destroying a joinable std::thread member would end the process.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// Delivers one event at a time to a copy of the listener list, with the mutex released during each
// callback.
void notificationLoop(uint64_t generation) {
    clk::SimulationThread sim(true);
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    for (;;) {
        clk::waitUntil(r.cv, lock, clk::kNever, [&] { return r.generation != generation || !r.events.empty(); });
        // Tested before the queue: a superseded thread must leave events to its successor.
        if (r.generation != generation) {
            return;
        }
        if (r.events.empty()) {
            continue;
        }
        const DeviceEvent event = r.events.front();
        r.events.pop_front();
        // Copied because listeners may come and go while the mutex is released. One registered
        // during the delivery first hears the next event.
        const std::vector<std::pair<int, Listener>> listeners(r.listeners.begin(), r.listeners.end());
        for (const auto& [id, listener] : listeners) {
            if (!r.listeners.count(id)) {
                continue;  // unregistered meanwhile
            }
            // Set before unlocking, so an unregisterListener that gets the mutex next sees the
            // call in progress.
            r.delivering = id;
            lock.unlock();
            listener(event);
            lock.lock();
            r.delivering = 0;
            clk::notifyAll(r.cv);
        }
        // Also needed when no listener was called: flushNotifications may be waiting for the queue
        // to empty.
        clk::notifyAll(r.cv);
    }
}

// The caller holds the mutex. Without listeners the event is dropped; kept, it would reach a later
// listener as old news, and a flush would wait with no thread to empty the queue.
void postLocked(Registry& r, DeviceEvent event) {
    if (r.listeners.empty()) {
        return;
    }
    r.events.push_back(std::move(event));
    clk::notifyAll(r.cv);
}

}  // namespace

// Several statuses share one error, so the mapping cannot be reversed. Unlisted ones, such as a
// driver's own codes, become ERROR_MR_MID_NOT_FOUND.
DWORD win32ErrorFromStatus(NTSTATUS status) {
    switch (status) {
    case STATUS_SUCCESS:
        return ERROR_SUCCESS;
    case STATUS_INVALID_DEVICE_REQUEST:
    case STATUS_NOT_IMPLEMENTED:
        return ERROR_INVALID_FUNCTION;
    case STATUS_NO_SUCH_DEVICE:
    case STATUS_OBJECT_NAME_NOT_FOUND:
        return ERROR_FILE_NOT_FOUND;
    case STATUS_ACCESS_DENIED:
    case STATUS_DELETE_PENDING:
        return ERROR_ACCESS_DENIED;
    case STATUS_INVALID_HANDLE:
        return ERROR_INVALID_HANDLE;
    case STATUS_NO_MEMORY:
        return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_INVALID_DEVICE_STATE:
        return ERROR_BAD_COMMAND;
    case STATUS_UNSUCCESSFUL:
        return ERROR_GEN_FAILURE;
    case STATUS_NOT_SUPPORTED:
        return ERROR_NOT_SUPPORTED;
    case STATUS_INVALID_PARAMETER:
        return ERROR_INVALID_PARAMETER;
    case STATUS_IO_TIMEOUT:
        return ERROR_SEM_TIMEOUT;
    case STATUS_BUFFER_TOO_SMALL:
        return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_BUFFER_OVERFLOW:
        return ERROR_MORE_DATA;
    case STATUS_CANCELLED:
        return ERROR_OPERATION_ABORTED;
    case STATUS_DEVICE_NOT_CONNECTED:
        return ERROR_DEVICE_NOT_CONNECTED;
    case STATUS_INSUFFICIENT_RESOURCES:
        return ERROR_NO_SYSTEM_RESOURCES;
    case STATUS_DEVICE_REMOVED:
        return ERROR_DEVICE_REMOVED;
    default:
        return ERROR_MR_MID_NOT_FOUND;
    }
}

DWORD GetLastError() {
    return tLastError;
}

void SetLastError(DWORD error) {
    tLastError = error;
}

// Only OPEN_EXISTING is accepted; access, sharing, security, flags and template are ignored. The
// endpoint is looked up under the mutex but opened outside it, held alive by its shared pointer
// even if the interface is removed meanwhile.
HANDLE CreateFileA(const char* path, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD, HANDLE) {
    if (!path || disposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string wanted(path);
    const std::string key = lower(wanted);
    std::shared_ptr<Endpoint> endpoint;
    std::string fileName;
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> hold(r.mutex);
        for (const auto& [ipath, entry] : r.interfaces) {
            // The registered path must be a prefix that ends at the end of the name or at a
            // backslash: "...}\ref" matches "...}\ref\callback" but not "...}\refx".
            if (key.compare(0, ipath.size(), ipath) != 0 ||
                (key.size() > ipath.size() && key[ipath.size()] != '\\')) {
                continue;
            }
            // The device is named up to the class; the rest is the file name.
            const size_t brace = ipath.rfind('}');
            endpoint = entry.endpoint;
            // Cut from the caller's text to keep its case: "...}\Ref\Callback" passes
            // "\Ref\Callback", and a path ending at the brace passes an empty name.
            fileName = wanted.substr(brace == std::string::npos ? ipath.size() : brace + 1);
            break;
        }
    }
    // Reached both when no path matched and when the interface was filed without an endpoint.
    if (!endpoint) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::unique_ptr<OpenFile> file;
    const NTSTATUS status = endpoint->open(widen(fileName), &file);
    if (!NT_SUCCESS(status) || !file) {
        // An endpoint that reports success but gives no file counts as STATUS_UNSUCCESSFUL, so the
        // caller sees ERROR_GEN_FAILURE.
        SetLastError(win32ErrorFromStatus(NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status));
        return INVALID_HANDLE_VALUE;
    }
    auto state = std::make_shared<HandleState>();
    state->file = std::move(file);
    std::lock_guard<std::mutex> hold(r.mutex);
    const uintptr_t h = r.nextHandle;
    r.nextHandle += 4;
    r.handles[h] = std::move(state);
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(h);
}

// Takes its own reference to the handle's state and then calls the file without the mutex, so a
// slow request does not hold up the registry.
BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                     LPDWORD bytesReturned, OVERLAPPED* overlapped) {
    std::shared_ptr<HandleState> state;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> hold(r.mutex);
        auto it = r.handles.find(reinterpret_cast<uintptr_t>(device));
        if (it != r.handles.end()) {
            state = it->second;
        }
    }
    if (!state) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Only synchronous calls are supported, and a null buffer must have size 0. These requests
    // fail before the file sees them and leave bytesReturned untouched.
    if (overlapped || (!in && inSize) || (!out && outSize)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    uint32_t information = 0;
    const NTSTATUS status = state->file->deviceControl(code, in, inSize, out, outSize, &information);
    // Written on failure too, so a caller that gets ERROR_MORE_DATA can still learn how many bytes
    // were reported.
    if (bytesReturned) {
        *bytesReturned = information;
    }
    SetLastError(win32ErrorFromStatus(status));
    return NT_SUCCESS(status) ? 1 : 0;
}

// Taking the entry out under the mutex lets just one of two racing closes succeed; the other gets
// ERROR_INVALID_HANDLE. The file's cleanup comes before its close, both outside the mutex.
BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<HandleState> state;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> hold(r.mutex);
        auto it = r.handles.find(reinterpret_cast<uintptr_t>(handle));
        if (it != r.handles.end()) {
            state = std::move(it->second);
            r.handles.erase(it);
        }
    }
    if (!state) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    state->file->cleanup();
    state->file->close();
    SetLastError(ERROR_SUCCESS);
    return 1;
}

// ---- discovery ---------------------------------------------------------------

std::string guidText(const GUID& g) {
    // The text is 38 characters plus the terminator: 32 digits, 4 dashes and 2 braces.
    char text[40];
    snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

std::string makeInterfacePath(const std::string& instanceId, const GUID& interfaceClass,
                              const std::string& referenceString) {
    std::string id = lower(instanceId);
    std::replace(id.begin(), id.end(), '\\', '#');
    std::string path = "\\\\?\\" + id + "#" + guidText(interfaceClass);
    if (!referenceString.empty()) {
        path += "\\" + referenceString;
    }
    return path;
}

// A node with the same id in another case is replaced. Nodes raise no event; only interfaces do.
void addDevice(const DeviceNode& node) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    r.devices[lower(node.instanceId)] = node;
}

// Children and interfaces of the node stay filed, so the caller removes those itself.
void removeDevice(const std::string& instanceId) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    r.devices.erase(lower(instanceId));
}

// Filing a path again replaces the entry, moves it to the end of the arrival order and posts
// another arrival. The event is queued under the same lock as the change, so events keep the order
// of the changes.
void addInterface(const InterfaceInfo& info, std::shared_ptr<Endpoint> endpoint) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    r.interfaces[lower(info.path)] = InterfaceEntry{info, std::move(endpoint), r.nextOrder++};
    postLocked(r, DeviceEvent{EventKind::InterfaceArrival, info.interfaceClass, info.path});
}

void removeInterface(const std::string& path) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    auto it = r.interfaces.find(lower(path));
    if (it == r.interfaces.end()) {
        return;
    }
    // Copied first, because the erase destroys the entry it is read from.
    const DeviceEvent event{EventKind::InterfaceRemoval, it->second.info.interfaceClass, it->second.info.path};
    r.interfaces.erase(it);
    postLocked(r, event);
}

std::vector<DeviceNode> presentDevices() {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    std::vector<DeviceNode> out;
    for (const auto& [id, node] : r.devices) {
        out.push_back(node);
    }
    return out;
}

std::optional<DeviceNode> findDevice(const std::string& instanceId) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    auto it = r.devices.find(lower(instanceId));
    if (it == r.devices.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Finds direct children only, by scanning all nodes. An empty id yields the nodes without a
// parent.
std::vector<std::string> childrenOf(const std::string& instanceId) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    std::vector<std::string> out;
    const std::string parent = lower(instanceId);
    for (const auto& [id, node] : r.devices) {
        if (lower(node.parent) == parent) {
            out.push_back(node.instanceId);
        }
    }
    return out;
}

// The collected pointers stay valid because the mutex is held until the copies are made.
std::vector<InterfaceInfo> presentInterfaces(const GUID& interfaceClass) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    std::vector<const InterfaceEntry*> found;
    for (const auto& [path, entry] : r.interfaces) {
        if (entry.info.interfaceClass == interfaceClass) {
            found.push_back(&entry);
        }
    }
    std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->order < b->order; });
    std::vector<InterfaceInfo> out;
    for (const auto* e : found) {
        out.push_back(e->info);
    }
    return out;
}

// The first listener starts the notification thread. Its loop needs the mutex held here, so it
// begins after the registration is complete.
int registerListener(Listener listener) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    const int id = r.nextListener++;
    r.listeners[id] = std::move(listener);
    if (!r.threadRunning) {
        r.threadRunning = true;
        clk::expectSimulationThread();
        r.thread = std::thread(notificationLoop, ++r.generation);
    }
    return id;
}

// On return the listener is not running and will not be called again, unless it unregisters itself
// from inside its callback. The caller must not hold a lock that the listener needs, or both wait
// forever.
void unregisterListener(int id) {
    Registry& r = registry();
    std::thread finished;
    {
        std::unique_lock<std::mutex> lock(r.mutex);
        r.listeners.erase(id);
        // On the notification thread this wait would be for itself.
        if (r.thread.get_id() != std::this_thread::get_id()) {
            clk::waitUntil(r.cv, lock, clk::kNever, [&] { return r.delivering != id; });
        }
        // When the last listener leaves from inside a callback the thread stays up, and the next
        // registration uses it again.
        if (r.listeners.empty() && r.threadRunning && r.thread.get_id() != std::this_thread::get_id()) {
            ++r.generation;
            r.threadRunning = false;
            // Left in place, these events would go to a later listener that was not there when
            // they happened.
            r.events.clear();
            clk::notifyAll(r.cv);
            // Moved out so that registerListener can store a new thread at once. The join waits
            // until the mutex is free, since the old thread needs it to see the new generation.
            finished = std::move(r.thread);
        }
    }
    if (finished.joinable()) {
        finished.join();
    }
}

void notifyPower(EventKind suspendOrResume) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    postLocked(r, DeviceEvent{suspendOrResume, GUID{}, std::string()});
}

// The loop holds the mutex between two listeners of one event, so a waiter cannot mistake a
// half-delivered event for an idle queue. Called from a listener it returns at once, as it would
// otherwise wait for itself.
void flushNotifications() {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    if (r.thread.get_id() == std::this_thread::get_id()) {
        return;
    }
    clk::waitUntil(r.cv, lock, clk::kNever, [&] { return r.events.empty() && r.delivering == 0; });
}

}  // namespace platform::deviceio
