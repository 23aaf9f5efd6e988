/*
 * Starts threads, keeps a record of each under a numeric id, and joins or cancels them. The start
 * overloads fill a record for startInfo, which registers it and launches threadMain; that runs the
 * body, stores its result and signals the done event on which join and kill wait. lock_ guards the
 * map and the joining flags, but is not held during the waits on done, so other threads can use
 * the manager meanwhile. Cancelling is cooperative: a body notices it only by polling
 * cancelRequested.
 */
#include "vuvizuvivi/JxThreadManager.h"

#include <atomic>

#include "ScopedSection.h"
#include "platform/threads/Thread.h"
#include "platform/threads/Wait.h"
#include "vuvizuvivi/JxCoreStatus.h"
#include "vuvizuvivi/JxEventObject.h"

namespace jxdrv {

using namespace jxcore;

struct JxThreadManager::THREADINFO {
    uint32_t id = 0;
    int32_t kind = 0;                 // 0 a function body, 1 an entry object
    JxThreadBody body = nullptr;
    IJxThreadEntry* entry = nullptr;
    void* userData = nullptr;
    JxEventObject done;               // manual reset
    std::atomic<int32_t> result{kOtherError};
    std::atomic<bool> running{true};
    bool joining = false;             // under the manager's lock
    std::atomic<bool> cancel{false};
    std::unique_ptr<platform::Thread> thread;
};

namespace {
// Set only while a body runs, so cancelRequested returns false on a thread that was not started
// here.
thread_local JxThreadManager::THREADINFO* currentInfo = nullptr;

// The OS thread holds its own reference, so a record forgotten by kill stays
// valid until the body returns.
uint32_t threadMain(void* arg)
{
    auto* holder = static_cast<std::shared_ptr<JxThreadManager::THREADINFO>*>(arg);
    // Once the thread has started, the heap holder belongs to it and is freed here.
    std::shared_ptr<JxThreadManager::THREADINFO> info = std::move(*holder);
    delete holder;
    currentInfo = info.get();
    int32_t r = info->kind == 0 ? info->body(info->userData) : info->entry->run(info->userData);
    currentInfo = nullptr;
    info->result = r;
    info->running = false;
    // Signalled last, so that a joiner woken by it finds the final result already stored.
    info->done.set();
    return uint32_t(r);
}
} // namespace

JxThreadManager& JxThreadManager::instance()
{
    static JxThreadManager* manager = new JxThreadManager;   // outlives exiting threads
    return *manager;
}

int32_t JxThreadManager::start(JxThreadBody body, void* userData, uint32_t& id)
{
    if (!body)
        return kFailure;
    auto info = std::make_shared<THREADINFO>();
    info->kind = 0;
    info->body = body;
    info->userData = userData;
    return startInfo(std::move(info), id);
}

int32_t JxThreadManager::start(IJxThreadEntry* entry, void* userData, uint32_t& id)
{
    if (!entry)
        return kFailure;
    auto info = std::make_shared<THREADINFO>();
    info->kind = 1;
    info->entry = entry;
    info->userData = userData;
    return startInfo(std::move(info), id);
}

int32_t JxThreadManager::startInfo(std::shared_ptr<THREADINFO> info, uint32_t& id)
{
    // Held across the launch, so no other thread can find the record before its thread member is
    // filled in.
    ScopedSection guard(lock_);
    info->id = nextId_++;
    threads_[info->id] = info;
    auto* holder = new std::shared_ptr<THREADINFO>(info);
    info->thread = platform::Thread::start(threadMain, holder);
    if (!info->thread) {
        // threadMain never ran, so the holder is still ours to free.
        delete holder;
        threads_.erase(info->id);
        return kThreadStartFailed;
    }
    id = info->id;
    return kOk;
}

bool JxThreadManager::isRunning(uint32_t id)
{
    ScopedSection guard(lock_);
    auto it = threads_.find(id);
    return it != threads_.end() && it->second->running;
}

// Gives one caller at a time the right to wait on a record; a second one gets kJoinUnderWay, and a
// kill refused this way does not set the cancel flag. The shared pointer handed out keeps the
// record alive while the caller waits without the lock.
int32_t JxThreadManager::claim(uint32_t id, bool cancel, std::shared_ptr<THREADINFO>& info)
{
    ScopedSection guard(lock_);
    auto it = threads_.find(id);
    if (it == threads_.end())
        return kUnknownThread;
    if (it->second->joining)
        return kJoinUnderWay;
    info = it->second;
    info->joining = true;
    if (cancel)
        info->cancel = true;
    return kOk;
}

int32_t JxThreadManager::join(uint32_t id, uint32_t ms)
{
    std::shared_ptr<THREADINFO> info;
    if (int32_t status = claim(id, false, info); status != kOk)
        return status;
    bool finished = info->done.wait(ms);
    ScopedSection guard(lock_);
    if (!finished) {
        // Gives the claim back, so that a later join or kill can take it.
        info->joining = false;
        return kTimeout;
    }
    info->thread->wait(platform::kInfinite);   // the body has returned; release the OS thread
    threads_.erase(id);
    // On success the caller gets the body's own return value, not a fixed kOk.
    return info->result;
}

// Does not stop the thread by force: it raises the cancel flag, allows 100 ms and then lets go of
// the thread. Once the claim has succeeded the id is forgotten either way, and kTimeout says the
// body was still running.
int32_t JxThreadManager::kill(uint32_t id)
{
    std::shared_ptr<THREADINFO> info;
    if (int32_t status = claim(id, true, info); status != kOk)
        return status;
    bool finished = info->done.wait(100);
    ScopedSection guard(lock_);
    if (finished)
        info->thread->wait(platform::kInfinite);
    else
        info->thread->close();   // runs on unobserved and frees its own state
    threads_.erase(id);
    return finished ? kOk : kTimeout;
}

bool JxThreadManager::cancelRequested()
{
    return currentInfo && currentInfo->cancel;
}

} // namespace jxdrv
