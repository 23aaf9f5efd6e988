/*
 * Closes a port whose reply is late: a watcher thread waits on an event for the limit, and stop()
 * ends that wait.
 */
#include "devicelib/ports/ReplyLimit.h"

#include "platform/threads/Wait.h"

namespace devicelib::ports {

ReplyLimit::ReplyLimit(IDevicePort* port, uint32_t limitMs) : port_(port), limitMs_(limitMs) {
    thread_ = platform::Thread::start(&ReplyLimit::watch, this);
}

ReplyLimit::~ReplyLimit() { stop(); }

bool ReplyLimit::stop() {
    answered_.set();
    if (thread_) {
        // The watcher may still be inside close(), so expired_ is read after the join.
        thread_->wait(platform::kInfinite);
        thread_.reset();
    }
    return expired_;
}

uint32_t ReplyLimit::watch(void* self) {
    auto* limit = static_cast<ReplyLimit*>(self);
    if (!limit->answered_.wait(limit->limitMs_)) {
        limit->expired_ = true;
        limit->port_->close();
    }
    return 0;
}

}  // namespace devicelib::ports
