#include "corelib/threads/JxThreadPool.h"

#include <mutex>
#include <new>

#include "THREADINFO.h"
#include "platform/clock/ThreadEnd.h"

namespace {

// Ids are unique across every pool of the process; guarded by the starting pool's lock
// and made atomic because two pools may start threads at once.
std::atomic<uint32_t> g_nextId{1};

JxThreadPool* g_instance = nullptr;

// Never destroyed, like the shared pool it guards: a thread still running
// at exit (a reader blocked on its port) may ask for the pool after static
// destructors have run.
JxMutex& instanceMutex() {
    static JxMutex* mutex = new JxMutex;
    return *mutex;
}

uint32_t threadStart(void* raw) {
    // A joiner waits on the clock for the done signal below, sent after the
    // entry has unregistered: the thread counts until it has ended.
    platform::clock::countUntilThreadEnds();
    THREADINFO* info = static_cast<THREADINFO*>(raw);
    int32_t result = 0;
    if (info->entry) {
        result = info->entry->run(info->userData);
    } else if (info->function) {
        result = info->function(info->userData);
    }
    info->result = result;
    info->running = 0;
    info->done.set();
    info->release();
    return 0;
}

}  // namespace

JxThreadPool::JxThreadPool() = default;

JxThreadPool::~JxThreadPool() {
    {
        std::lock_guard<JxMutex> hold(instanceMutex());
        if (g_instance == this) {
            g_instance = nullptr;
        }
    }
    lock_.lock();
    std::map<uint32_t, THREADINFO*> records;
    records.swap(threads_);
    lock_.unlock();
    for (auto& [id, info] : records) {
        // Closing lets a running thread go on; the record goes with the
        // last of the two references.
        info->thread.reset();
        info->release();
    }
}

JxThreadPool* JxThreadPool::instance() {
    std::lock_guard<JxMutex> hold(instanceMutex());
    if (!g_instance) {
        g_instance = new JxThreadPool();
    }
    return g_instance;
}

bool JxThreadPool::startThreadEntry(IThreadEntry* entry, void* unused, uint32_t* outId) {
    return entry && start(entry, nullptr, nullptr, outId);
}

bool JxThreadPool::startThread(ThreadFunction function, void* userData, uint32_t* outId) {
    return function && start(nullptr, function, userData, outId);
}

bool JxThreadPool::start(IThreadEntry* entry, ThreadFunction function, void* userData,
                         uint32_t* outId) {
    THREADINFO* info = new (std::nothrow) THREADINFO();
    if (!info) {
        return false;
    }
    info->entry = entry;
    info->function = function;
    info->userData = entry ? nullptr : userData;

    std::lock_guard<JxMutex> hold(lock_);
    // The id is assigned before the thread starts so that the record is
    // complete before anything can see it.
    info->thread = platform::Thread::start(threadStart, info);
    if (!info->thread) {
        delete info;
        return false;
    }
    info->osThreadId = info->thread->id();
    uint32_t id = g_nextId.fetch_add(1);
    info->id = id;
    threads_[id] = info;
    if (outId) {
        *outId = id;
    }
    return true;
}

void JxThreadPool::requestCancel(uint32_t id) {
    std::lock_guard<JxMutex> hold(lock_);
    auto it = threads_.find(id);
    if (it != threads_.end()) {
        it->second->cancel = 1;
    }
}

bool JxThreadPool::raiseTimeCritical(uint32_t id, int* niceTaken) {
    if (niceTaken) {
        *niceTaken = 0;
    }
    std::lock_guard<JxMutex> hold(lock_);
    auto it = threads_.find(id);
    if (it == threads_.end() || !it->second->thread) {
        return false;
    }
    return platform::raiseTimeCritical(*it->second->thread, niceTaken);
}

bool JxThreadPool::isCancelRequested(uint32_t id) {
    std::lock_guard<JxMutex> hold(lock_);
    auto it = threads_.find(id);
    return it != threads_.end() && it->second->cancel != 0;
}

int32_t JxThreadPool::joinThread(uint32_t id, int32_t timeoutMs) {
    THREADINFO* info;
    {
        std::lock_guard<JxMutex> hold(lock_);
        auto it = threads_.find(id);
        if (it == threads_.end()) {
            return kNoSuchThread;
        }
        info = it->second;
        if (info->joining) {
            return kJoinInProgress;
        }
        info->joining = 1;
    }
    if (!info->done.wait(timeoutMs)) {
        std::lock_guard<JxMutex> hold(lock_);
        info->joining = 0;
        return kJoinTimedOut;
    }
    int32_t result = info->result;
    {
        std::lock_guard<JxMutex> hold(lock_);
        threads_.erase(id);
    }
    // The body has returned, so this wait only collects the OS thread.
    info->thread->wait(platform::kInfinite);
    info->thread.reset();
    info->release();
    return result;
}
