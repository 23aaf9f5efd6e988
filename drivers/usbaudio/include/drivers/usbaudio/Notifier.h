#pragma once

// The driver-side object of one opener of the device interface: its
// application id, its pending callback requests and the system thread that
// answers them when there is something to say, when the device goes away or
// after a period of silence.

#include <atomic>
#include <cstdint>

#include "drivers/usbaudio/Support.h"
#include "platform/wdf/Wdf.h"

namespace usbaudio {

constexpr NTSTATUS kNotifierRefused = kStatus(0x80000000);
constexpr NTSTATUS kNotifierNothingPending = kStatus(0x80000006);
constexpr NTSTATUS kNotifierNoRequest = kStatus(0x80000009);

// Callback record types.
constexpr uint32_t kCallbackTerminate = 1;
constexpr uint32_t kCallbackAsio = 3;

class CallbackNotifier : public ClientItem, public PoolObject {
public:
    static constexpr uint32_t kMaxPending = 8;
    static constexpr uint32_t kIdleMs = 5000;

    CallbackNotifier(uint32_t applicationId, bool deleteOnClose = true);
    ~CallbackNotifier() override;
    CallbackNotifier(const CallbackNotifier&) = delete;
    CallbackNotifier& operator=(const CallbackNotifier&) = delete;
    uint32_t applicationId() const override { return id_; }

    virtual void threadBody();
    virtual NTSTATUS deliverPending();
    virtual NTSTATUS onIdle();
    virtual NTSTATUS notifyIf(bool flag);
    virtual NTSTATUS start();
    virtual NTSTATUS notifyReset();
    virtual NTSTATUS notify(uint32_t parameter);

    // Creates the notifier's thread (once); start does so first, so the
    // thread never runs before construction has finished.
    NTSTATUS launch();
    NTSTATUS enqueueRequest(WDFREQUEST request);
    WDFREQUEST dequeueRequest();
    NTSTATUS sendTerminate();
    void setReleased(bool flag);
    // Wakes the thread to deliver what arrived for the opener.
    virtual void wake() { arrived_.set(); }
    void clearArrived() { arrived_.clear(); }

    bool deleteOnClose() const { return deleteOnClose_; }
    bool armed() const { return armed_.load(); }
    bool released() const { return released_.load(); }
    int32_t pendingCount() const { return pending_.load(); }
    uint32_t threadState() const { return threadState_.load(); }
    NTSTATUS constructionStatus() const { return constructionStatus_; }

    // Marks the device sets for an opener (the ASIO claim, the audio block).
    std::atomic<bool> holdsAsioClaim{false};
    std::atomic<bool> blocker{false};

protected:
    static void threadStart(PVOID context);
    static void sleepMs(uint32_t ms);
    // Ends the thread and waits for it; a derived notifier calls it before
    // it tears down what its thread uses.
    void stopThread();

    bool deleteOnClose_;
    std::atomic<bool> armed_{false};
    std::atomic<bool> released_{false};
    SpinLockHolder lock_;
    // Whole request handles: a handle is a pointer and must not be cut.
    WDFREQUEST fifo_[kMaxPending]{};
    uint32_t fifoHead_ = 0;
    uint32_t fifoCount_ = 0;
    uint32_t id_;
    std::atomic<int32_t> pending_{0};
    HANDLE thread_ = nullptr;
    KernelEvent stop_;
    KernelEvent start_;
    KernelEvent arrived_;
    std::atomic<uint32_t> threadState_{0};
    NTSTATUS constructionStatus_ = STATUS_SUCCESS;
};

}  // namespace usbaudio
