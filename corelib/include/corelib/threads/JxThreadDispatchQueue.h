#pragma once

#include <cstdint>
#include <functional>
#include <new>

#include "corelib/containers/JxList.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/threads/JxEvent.h"
#include "corelib/threads/JxLock.h"
#include "corelib/threads/JxLockGuard.h"
#include "corelib/threads/JxPendingWork.h"
#include "corelib/threads/JxThreadDispatchQueueDelegate.h"
#include "corelib/threads/JxThreadPool.h"

// One worker thread that runs member functions of its owner T for jobs
// posted from any thread, strictly in posting order, one at a time. Each job
// carries a deep copy of its argument. The worker starts on the first post
// and after a stop the next post starts a new one. Stop from a handler only
// with a time-out of 0: a waiting stop there would wait for itself.
template <class T>
class JxThreadDispatchQueue : public JxThreadPool::IThreadEntry {
public:
    struct Event {
        int32_t kind;                                                // kCall or kStop
        std::function<void(T&, const JxVariant&, JxVariant&)> call;  // empty for a stop
        JxVariant argument;
        int32_t tag;
        JxThreadDispatchQueueDelegate* delegate;                     // not owned
    };
    static constexpr int32_t kCall = 0;
    static constexpr int32_t kStop = -1;

    // owner is not owned and must outlive the worker. No thread starts yet.
    explicit JxThreadDispatchQueue(T* owner) : owner_(owner) {}
    // Stops a worker that is still running (its waiting jobs are reported
    // cancelled) and waits for it to end, however long that takes.
    ~JxThreadDispatchQueue() override;
    JxThreadDispatchQueue(const JxThreadDispatchQueue&) = delete;
    JxThreadDispatchQueue& operator=(const JxThreadDispatchQueue&) = delete;

    // Queues owner->handler(copy of argument, result). delegate (optional,
    // not owned) gets eventQueued here before the job is queued, then one of
    // eventCompleted or eventCancelled on the worker. False when no worker
    // can be started: nothing is queued and the delegate hears nothing.
    // Throws eJxException 1 when the argument cannot be copied.
    template <class R>
    bool post(R (T::*handler)(const JxVariant&, JxVariant&), const JxVariant& argument,
              int32_t tag = 0, JxThreadDispatchQueueDelegate* delegate = nullptr);
    // Puts a stop ahead of every waiting job and waits up to timeoutMs
    // (negative: no limit). True when there was no worker or it ended in
    // time; false leaves the worker to end on its own.
    bool stop(int32_t timeoutMs);
    // Pool id of the current worker; 0 when none is registered.
    uint32_t workerThreadId();

    int32_t run(void* userData) override;   // the worker loop

private:
    bool ensureWorkerLocked(uint32_t& ended);
    uint32_t takeEndedWorkerLocked();
    static void joinEnded(uint32_t id);
    // A job ends here, run or not: it no longer counts as pending work.
    static void release(Event* job) {
        if (job->kind == kCall) jxpendingwork::end();
        delete job;
    }

    T* owner_;
    uint32_t workerId_ = 0;      // until joined; under lock_
    JxLock lock_;
    JxEvent work_;
    JxList<Event*> jobs_;
    JxEvent done_;
    bool workerLive_ = false;    // from start until the worker leaves; under lock_
};

template <class T>
JxThreadDispatchQueue<T>::~JxThreadDispatchQueue() {
    stop(-1);
    uint32_t ended;
    {
        JxLockGuard hold(lock_);
        ended = takeEndedWorkerLocked();
        for (auto* n = jobs_.head(); n; n = n->next) {
            release(n->value);
        }
        jobs_.clear();
    }
    joinEnded(ended);
}

template <class T>
uint32_t JxThreadDispatchQueue<T>::workerThreadId() {
    JxLockGuard hold(lock_);
    return workerId_;
}

template <class T>
void JxThreadDispatchQueue<T>::joinEnded(uint32_t id) {
    // That worker has left its loop; the join only collects its record.
    if (id != 0) {
        JxThreadPool::instance()->joinThread(id, -1);
    }
}

template <class T>
uint32_t JxThreadDispatchQueue<T>::takeEndedWorkerLocked() {
    if (workerLive_) {
        return 0;
    }
    uint32_t id = workerId_;
    workerId_ = 0;
    return id;
}

template <class T>
bool JxThreadDispatchQueue<T>::ensureWorkerLocked(uint32_t& ended) {
    if (workerLive_) {
        return true;
    }
    // Checked and started under the lock, so concurrent posts start one worker.
    ended = takeEndedWorkerLocked();
    uint32_t id = 0;
    if (!JxThreadPool::instance()->startThreadEntry(this, nullptr, &id)) {
        return false;
    }
    workerId_ = id;
    workerLive_ = true;
    work_.reset();
    return true;
}

template <class T>
template <class R>
bool JxThreadDispatchQueue<T>::post(R (T::*handler)(const JxVariant&, JxVariant&),
                                    const JxVariant& argument, int32_t tag,
                                    JxThreadDispatchQueueDelegate* delegate) {
    if (!handler) {
        return false;
    }
    // Copied first, so a copy that throws leaves nothing told or queued.
    Event* job = new Event{kCall,
                           [handler](T& owner, const JxVariant& arg, JxVariant& result) {
                               (owner.*handler)(arg, result);
                           },
                           argument, tag, delegate};
    jxpendingwork::begin();
    uint32_t ended[2] = {0, 0};
    bool started;
    {
        JxLockGuard hold(lock_);
        started = ensureWorkerLocked(ended[0]);
    }
    joinEnded(ended[0]);
    if (!started) {
        release(job);
        return false;
    }
    if (delegate) {
        delegate->eventQueued(tag, job->argument);
    }
    bool queued;
    {
        JxLockGuard hold(lock_);
        // A stop may have ended the worker meanwhile; the job then needs a new one.
        queued = ensureWorkerLocked(ended[1]) && jobs_.append(job);
        if (queued) {
            work_.set();
        }
    }
    joinEnded(ended[1]);
    if (!queued) {
        if (delegate) {
            delegate->eventCancelled(tag, job->argument);
        }
        release(job);
    }
    return queued;
}

template <class T>
bool JxThreadDispatchQueue<T>::stop(int32_t timeoutMs) {
    Event* stopJob = new Event{kStop, {}, JxVariant(), 0, nullptr};
    uint32_t ended = 0;
    bool waitForWorker = false;
    bool told = true;
    {
        JxLockGuard hold(lock_);
        if (!workerLive_) {
            ended = takeEndedWorkerLocked();
        } else if (jobs_.prepend(stopJob)) {
            stopJob = nullptr;
            done_.reset();
            work_.set();
            waitForWorker = true;
        } else {
            told = false;   // out of memory: the worker cannot be told to stop
        }
    }
    delete stopJob;
    if (!told) {
        return false;
    }
    if (waitForWorker) {
        if (!done_.wait(timeoutMs)) {
            return false;
        }
        JxLockGuard hold(lock_);
        ended = takeEndedWorkerLocked();
    }
    joinEnded(ended);
    return true;
}

template <class T>
int32_t JxThreadDispatchQueue<T>::run(void*) {
    lock_.enter();
    for (;;) {
        while (!jobs_.head()) {
            work_.reset();   // under the lock: a later post sets it again
            lock_.leave();
            work_.wait(-1);
            lock_.enter();
        }
        Event* job = jobs_.head()->value;
        jobs_.removeFirst();
        if (job->kind == kStop) {
            release(job);
            break;
        }
        lock_.leave();
        if (job->call && owner_) {
            JxVariant result;
            job->call(*owner_, job->argument, result);
            if (job->delegate) {
                job->delegate->eventCompleted(job->tag, job->argument, result);
            }
        } else if (job->delegate) {
            job->delegate->eventCancelled(job->tag, job->argument);
        }
        release(job);
        lock_.enter();
    }
    // Jobs the stop overtook, and any posted until now, never ran: each is
    // reported, outside the lock, as cancelled.
    while (jobs_.head()) {
        Event* job = jobs_.head()->value;
        jobs_.removeFirst();
        lock_.leave();
        if (job->kind == kCall && job->delegate) {
            job->delegate->eventCancelled(job->tag, job->argument);
        }
        release(job);
        lock_.enter();
    }
    workerLive_ = false;
    done_.set();   // under the lock, so a later stop's reset cannot be overtaken
    lock_.leave();
    return 0;
}
