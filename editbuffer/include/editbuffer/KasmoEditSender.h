#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "edlib/notifications/IJxEdLibThreadEventQueueDelegate.h"
#include "edlib/notifications/JxEdLibThreadEventQueue.h"

// A thread of its own that runs requests one at a time, in the order they
// were queued, and after each its done(status). The edit buffer hands it its
// edits' requests so the UI thread never waits for the unit.
//
// Nothing coalesces: every queued request is sent. A request queued while
// the sender is in its last turn is still sent (the wake-up is forced past
// the queue's coalescing). Where the process allows time-critical threads the
// sender runs raised while it sends.
class KasmoEditSender : private IJxEdLibThreadEventQueueDelegate {
public:
    using Send = std::function<int32_t()>;
    using Done = std::function<void(int32_t)>;

    KasmoEditSender();
    // Stops a running sender without a time limit.
    ~KasmoEditSender() override;
    KasmoEditSender(const KasmoEditSender&) = delete;
    KasmoEditSender& operator=(const KasmoEditSender&) = delete;

    // Set before start: under a manual or discrete clock the sender counts as
    // a simulation thread.
    void setIsSimulationThread(bool on) { queue_.setWorkerIsSimulationThread(on); }
    // False when already running or the thread cannot start.
    bool start();
    // Gives the sender up to timeoutMs (negative: no limit) to send what was
    // queued before, ends its thread and drops what is still queued: their
    // done never runs. From here on queue refuses until the next start. Any
    // thread but the sender's own.
    void stop(int32_t timeoutMs);
    bool running() const { return running_.load(); }

    // Any thread. Queues send behind every request queued before it; false,
    // nothing queued, when the sender is not running (the caller sends itself).
    bool queue(Send send, Done done = {});
    // Until nothing is queued or being sent; at once on the sender's own
    // thread (a request that sends more never waits for itself).
    void waitUntilDrained();
    // Requests queued and the one being sent.
    size_t pendingCount();
    // True on the sender's thread while it sends.
    bool onSenderThread() const;

private:
    static constexpr int32_t kSendRequests = 10;
    void handleThreadEvent(int32_t id, int32_t a, int32_t b, int32_t c) override;
    // The queued requests, oldest first.
    void sendQueued();

    struct Request {
        Send send;
        Done done;
    };
    // Under lock_; drained_ is told when nothing waits and nothing is in flight.
    std::mutex lock_;
    std::condition_variable drained_;
    std::deque<Request> outbox_;
    int inFlight_ = 0;
    std::atomic<bool> running_{false};
    // Last: its worker ends before the members it uses go.
    JxEdLibThreadEventQueue queue_;
};
