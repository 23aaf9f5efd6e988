#include "editbuffer/KasmoEditSender.h"

#include <optional>

#include "platform/clock/Clock.h"
#include "platform/threads/TimeCriticalScope.h"
#include "platform/timers/Timers.h"

namespace {
// The sender whose requests this thread is sending: its own waits return at once.
thread_local const KasmoEditSender* tSending = nullptr;
}  // namespace

KasmoEditSender::KasmoEditSender() { queue_.setDelegate(this); }

KasmoEditSender::~KasmoEditSender() {
    if (running_) stop(-1);
}

bool KasmoEditSender::start() {
    if (running_ || !queue_.start()) return false;
    running_ = true;
    return true;
}

void KasmoEditSender::stop(int32_t timeoutMs) {
    if (running_) queue_.stop(true, timeoutMs);
    // Running until here: a request queued meanwhile waits with the rest and
    // is dropped, not sent by its caller while the sender may still send.
    std::lock_guard<std::mutex> hold(lock_);
    running_ = false;
    outbox_.clear();
    if (inFlight_ == 0) platform::clock::notifyAll(drained_);
}

bool KasmoEditSender::queue(Send send, Done done) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!running_) return false;
        outbox_.push_back(Request{std::move(send), std::move(done)});
    }
    // Forced: the sender may be in its last turn, past its look at the queue.
    queue_.postEvent(kSendRequests, 0, 0, 0, true);
    return true;
}

void KasmoEditSender::handleThreadEvent(int32_t id, int32_t, int32_t, int32_t) {
    if (id != kSendRequests) return;
    // Where the process allows time-critical threads, the requests keep their
    // time on a loaded machine: the reply's wake-up is not queued behind the load.
    std::optional<platform::TimeCriticalScope> raised;
    if (platform::timers::timeCriticalAllowed()) raised.emplace();
    sendQueued();
}

void KasmoEditSender::sendQueued() {
    const KasmoEditSender* outer = tSending;
    tSending = this;
    for (;;) {
        Request next;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (outbox_.empty()) break;
            next = std::move(outbox_.front());
            outbox_.pop_front();
            ++inFlight_;
        }
        const int32_t status = next.send();
        if (next.done) next.done(status);
        std::lock_guard<std::mutex> hold(lock_);
        if (--inFlight_ == 0 && outbox_.empty()) platform::clock::notifyAll(drained_);
    }
    tSending = outer;
}

void KasmoEditSender::waitUntilDrained() {
    if (onSenderThread()) return;
    std::unique_lock<std::mutex> hold(lock_);
    platform::clock::waitUntil(drained_, hold, platform::clock::kNever,
                               [this] { return outbox_.empty() && inFlight_ == 0; });
}

size_t KasmoEditSender::pendingCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return outbox_.size() + size_t(inFlight_);
}

bool KasmoEditSender::onSenderThread() const { return tSending == this; }
