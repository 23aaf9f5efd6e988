/*
 * Holds requests that a client leaves pending and completes them later with a notification, a
 * terminate message or a plain failure. enqueueRequest stores a request in a ring under lock_ and
 * wakes a system thread. notify completes the oldest one on its caller's thread, while the worker
 * completes them after release or when idle. start lets the worker into its loop, and destruction
 * stops it before emptying the ring. pending_ follows the ring's count so that it can be tested
 * without the lock.
 */
#include "drivers/usbaudio/Notifier.h"

#include "UsbAudioSupport.h"

#include <cstring>

namespace usbaudio {

void CallbackNotifier::sleepMs(uint32_t ms) { usbaudio::sleepMs(ms); }

CallbackNotifier::CallbackNotifier(uint32_t applicationId, bool deleteOnClose)
    : deleteOnClose_(deleteOnClose), id_(applicationId) {
    // A constructor returns no status, so a failure is only recorded here; launch reports it and
    // creates no thread.
    if (!lock_.create() || !stop_.init() || !start_.init() || !arrived_.init()) {
        constructionStatus_ = kNotifierRefused;
    }
}

NTSTATUS CallbackNotifier::launch() {
    // The thread calls the virtual threadBody: it is created only once the
    // object, a derived one included, is whole.
    if (thread_) {
        return STATUS_SUCCESS;
    }
    if (constructionStatus_ != STATUS_SUCCESS) {
        return constructionStatus_;
    }
    if (!NT_SUCCESS(PsCreateSystemThread(&thread_, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, threadStart,
                                         this))) {
        // The null handle keeps stopThread from using it, and the stored status makes later
        // launches fail the same way.
        thread_ = nullptr;
        constructionStatus_ = kNotifierRefused;
        return constructionStatus_;
    }
    return STATUS_SUCCESS;
}

CallbackNotifier::~CallbackNotifier() {
    // The thread ends first because it takes requests out too; what is left is then completed so
    // that none stays pending.
    stopThread();
    while (WDFREQUEST r = dequeueRequest()) {
        WdfRequestCompleteWithInformation(r, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

void CallbackNotifier::stopThread() {
    if (thread_) {
        stop_.set();
        // Wait for the thread itself, not only its state, so nothing of it
        // runs once the object is gone.
        PVOID object = nullptr;
        if (NT_SUCCESS(ObReferenceObjectByHandle(thread_, SYNCHRONIZE, nullptr, KernelMode, &object, nullptr))) {
            LARGE_INTEGER timeout;
            // Negative means relative, in units of 100 ns: 10000 units are 1 ms, and times 1000
            // that is one second.
            timeout.QuadPart = -10000LL * 1000;
            KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &timeout);
            ObDereferenceObject(object);
        } else {
            // Without a thread object the state is polled instead, at most 100 times 10 ms;
            // threadBody stores 2 as its last step.
            for (int i = 0; i < 100 && threadState_.load() != 2; ++i) {
                sleepMs(10);
            }
        }
        ZwClose(thread_);
        thread_ = nullptr;
    }
}

void CallbackNotifier::threadStart(PVOID context) {
    static_cast<CallbackNotifier*>(context)->threadBody();
}

void CallbackNotifier::threadBody() {
    threadState_.store(1);
    // The stop event comes first because WaitAny reports the lowest signalled index, so stop wins
    // when both are set.
    PVOID first[2] = {stop_.object(), start_.object()};
    const NTSTATUS s = KeWaitForMultipleObjects(2, first, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
    if (s == STATUS_WAIT_1) {
        PVOID loop[2] = {stop_.object(), arrived_.object()};
        for (;;) {
            LARGE_INTEGER timeout;
            timeout.QuadPart = -10000LL * kIdleMs;
            const NTSTATUS w =
                KeWaitForMultipleObjects(2, loop, WaitAny, Executive, KernelMode, FALSE, &timeout, nullptr);
            if (w == STATUS_WAIT_1) {
                // Cleared before delivery, so a request that arrives meanwhile signals again
                // instead of being missed.
                arrived_.clear();
                for (int attempt = 0; attempt < 10; ++attempt) {
                    // Only an empty ring is retried, up to ten times about 100 ms apart. Another
                    // result ends the round, and a request refused before release stays queued.
                    if (deliverPending() != kNotifierNothingPending) {
                        break;
                    }
                    if (stop_.wait(100)) {
                        break;
                    }
                }
            } else if (w == STATUS_TIMEOUT) {
                onIdle();
            } else {
                break;  // the stop event or a failed wait
            }
        }
    }
    threadState_.store(2);
}

NTSTATUS CallbackNotifier::deliverPending() { return sendTerminate(); }

NTSTATUS CallbackNotifier::start() {
    const NTSTATUS s = launch();
    start_.set();
    return s;
}

NTSTATUS CallbackNotifier::notifyIf(bool flag) { return flag ? notify(1) : STATUS_SUCCESS; }

NTSTATUS CallbackNotifier::notifyReset() { return notify(2); }

// A refused request is not stored, so completing it stays with the caller.
NTSTATUS CallbackNotifier::enqueueRequest(WDFREQUEST request) {
    if (!armed_.exchange(true)) {
        return kNotifierRefused;  // the first request of every opener
    }
    if (threadState_.load() == 2) {
        return kNotifierRefused;
    }
    lock_.acquire();
    if (fifoCount_ >= kMaxPending) {
        lock_.release();
        return kNotifierRefused;
    }
    // The free slot lies fifoCount_ places past the head: head 3 with 2 queued gives slot 5,
    // wrapped at kMaxPending.
    fifo_[(fifoHead_ + fifoCount_) % kMaxPending] = request;
    ++fifoCount_;
    pending_.fetch_add(1);
    lock_.release();
    arrived_.set();
    return STATUS_SUCCESS;
}

WDFREQUEST CallbackNotifier::dequeueRequest() {
    lock_.acquire();
    WDFREQUEST r = nullptr;
    if (fifoCount_ > 0) {
        r = fifo_[fifoHead_];
        fifo_[fifoHead_] = nullptr;
        fifoHead_ = (fifoHead_ + 1) % kMaxPending;
        --fifoCount_;
        pending_.fetch_sub(1);
    }
    lock_.release();
    return r;
}

NTSTATUS CallbackNotifier::notify(uint32_t parameter) {
    if (pending_.load() <= 0) {
        return kNotifierNothingPending;
    }
    WDFREQUEST r = dequeueRequest();
    // The count was read without the lock, so another taker may have emptied the ring since.
    if (!r) {
        return kNotifierNoRequest;
    }
    void* out = nullptr;
    if (!NT_SUCCESS(WdfRequestRetrieveOutputBuffer(r, 16, &out, nullptr))) {
        WdfRequestCompleteWithInformation(r, STATUS_INVALID_DEVICE_REQUEST, 0);
        return kNotifierRefused;
    }
    auto* p = static_cast<uint8_t*>(out);
    // Four 32-bit words: the total size 16, the kind, zero, and the parameter, which is 1 from
    // notifyIf and 2 from notifyReset.
    putU32(p, 16);
    putU32(p + 4, kCallbackAsio);
    putU32(p + 8, 0);
    putU32(p + 12, parameter);
    WdfRequestCompleteWithInformation(r, STATUS_SUCCESS, 16);
    return STATUS_SUCCESS;
}

NTSTATUS CallbackNotifier::sendTerminate() {
    // Until setReleased(true) nothing is taken out here, so queued requests stay available to
    // notify.
    if (!released_.load()) {
        return kNotifierRefused;
    }
    if (pending_.load() <= 0) {
        return kNotifierNothingPending;
    }
    WDFREQUEST r = dequeueRequest();
    if (!r) {
        return kNotifierNoRequest;
    }
    void* out = nullptr;
    const NTSTATUS s = WdfRequestRetrieveOutputBuffer(r, 12, &out, nullptr);
    if (!NT_SUCCESS(s)) {
        WdfRequestCompleteWithInformation(r, s, 0);
        return kNotifierRefused;
    }
    auto* p = static_cast<uint8_t*>(out);
    putU32(p, 12);
    putU32(p + 4, kCallbackTerminate);
    putU32(p + 8, 1);
    WdfRequestCompleteWithInformation(r, STATUS_SUCCESS, 12);
    return STATUS_SUCCESS;
}

// Runs when kIdleMs passes without an event. Before release it fails one queued request per call,
// so three waiting requests need three idle periods.
NTSTATUS CallbackNotifier::onIdle() {
    if (released_.load()) {
        return sendTerminate();
    }
    if (pending_.load() <= 0) {
        return kNotifierNothingPending;
    }
    WDFREQUEST r = dequeueRequest();
    if (!r) {
        return kNotifierNoRequest;
    }
    WdfRequestCompleteWithInformation(r, STATUS_INVALID_DEVICE_REQUEST, 0);
    return STATUS_SUCCESS;
}

void CallbackNotifier::setReleased(bool flag) {
    released_.store(flag);
    if (flag) {
        // The flag is stored before the event is set, so the woken thread finds it and can send
        // the terminate message without a new request.
        arrived_.set();
    }
}

}  // namespace usbaudio
