#pragma once

#include <cstdint>
#include <deque>

#include "corelib/containers/JxVariant.h"
#include "corelib/threads/JxEvent.h"
#include "corelib/threads/JxLock.h"
#include "corelib/threads/JxLockGuard.h"
#include "corelib/threads/JxThreadPool.h"

// A single-thread job queue of the device library: jobs run one at a time
// in posting order on a worker started by the first post; a quit overtakes
// every queued job.
template <class T>
class JxDevlibThreadDispatchQueue : public JxThreadPool::IThreadEntry {
public:
    using Handler = void (T::*)(const JxVariant& argument);

    explicit JxDevlibThreadDispatchQueue(T* owner) : owner_(owner) {}
    ~JxDevlibThreadDispatchQueue() override {
        stop();
        joinFinished();
        clearEvents();
    }
    JxDevlibThreadDispatchQueue(const JxDevlibThreadDispatchQueue&) = delete;
    JxDevlibThreadDispatchQueue& operator=(const JxDevlibThreadDispatchQueue&) = delete;

    // False only when the worker could not start; nothing is queued then.
    bool post(Handler handler, const JxVariant& argument) {
        if (!running()) {
            // A worker that ended on a quit is joined before its successor
            // starts, so no thread record outlives its thread unjoined.
            joinFinished();
            clearEvents();
            work_.reset();
            stopping_ = false;
            done_.reset();
            uint32_t id = 0;
            {
                JxLockGuard guard(lock_);
                running_ = true;
            }
            if (!JxThreadPool::instance()->startThreadEntry(this, nullptr, &id)) {
                JxLockGuard guard(lock_);
                running_ = false;
                return false;
            }
            JxLockGuard guard(lock_);
            threadId_ = id;
        }
        {
            JxLockGuard guard(lock_);
            events_.push_back(Event{0, handler, argument});
        }
        work_.set();
        return true;
    }

    // True when no worker runs, or once the running job has returned and
    // the worker has ended.
    bool stop() {
        if (!running()) {
            return true;
        }
        {
            JxLockGuard guard(lock_);
            events_.push_front(Event{-1, nullptr, JxVariant()});
        }
        work_.set();
        return done_.wait(-1);
    }

    int32_t run(void*) override {
        bool stopping = false;
        while (!stopping) {
            work_.wait(-1);
            lock_.enter();
            work_.reset();
            while (!events_.empty() && !stopping) {
                Event e = std::move(events_.front());
                events_.pop_front();
                lock_.leave();
                if (e.operation == -1) {
                    stopping = true;
                } else if (e.operation == 0 && e.handler != nullptr) {
                    (owner_->*e.handler)(e.argument);
                }
                lock_.enter();
            }
            if (stopping) {
                events_.clear();
            }
            lock_.leave();
        }
        {
            JxLockGuard guard(lock_);
            running_ = false;
        }
        done_.set();
        return 0;
    }

    bool running() {
        JxLockGuard guard(lock_);
        return running_;
    }
    size_t queued() {
        JxLockGuard guard(lock_);
        return events_.size();
    }

private:
    struct Event {
        int32_t operation;  // 0 call, -1 quit
        Handler handler;
        JxVariant argument;
    };

    void joinFinished() {
        uint32_t id = 0;
        {
            JxLockGuard guard(lock_);
            id = threadId_;
            threadId_ = 0;
        }
        if (id != 0) {
            JxThreadPool::instance()->joinThread(id, 2000);
        }
    }
    void clearEvents() {
        JxLockGuard guard(lock_);
        events_.clear();
    }

    T* owner_;
    JxLock lock_;
    JxEvent work_;
    JxEvent done_;
    std::deque<Event> events_;
    uint32_t threadId_ = 0;
    bool running_ = false;
    bool stopping_ = false;
};

// The thread a device's firmware update runs on.
template <class Device>
class JxUpdateWorker {
public:
    explicit JxUpdateWorker(Device* device) : queue_(this), device_(device) {}
    ~JxUpdateWorker() { queue_.stop(); }

    bool post() { return queue_.post(&JxUpdateWorker::runUpdateJob, JxVariant()); }
    bool stop() { return queue_.stop(); }
    void runUpdateJob(const JxVariant&) { device_->deviceCommand(); }
    JxDevlibThreadDispatchQueue<JxUpdateWorker>& queue() { return queue_; }

private:
    JxDevlibThreadDispatchQueue<JxUpdateWorker> queue_;
    Device* device_;
};
