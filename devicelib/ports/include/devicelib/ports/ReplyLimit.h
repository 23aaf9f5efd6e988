#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "devicelib/ports/IDevicePort.h"
#include "platform/threads/Event.h"
#include "platform/threads/Thread.h"

namespace devicelib::ports {

// How long a unit has to answer a request on a port, as for any service's
// reply (program clock).
constexpr uint32_t kReplyLimitMs = 5000;

// Ends the reads of one reply once the limit has passed: a unit that keeps
// its connection alive without answering would hold a read for ever, and
// only closing the port sends a blocked read back. Made once the request is
// out, stopped once the reply is read.
class ReplyLimit {
public:
    explicit ReplyLimit(IDevicePort* port, uint32_t limitMs = kReplyLimitMs);
    ~ReplyLimit();
    ReplyLimit(const ReplyLimit&) = delete;
    ReplyLimit& operator=(const ReplyLimit&) = delete;

    // Ends the watch; true when the limit closed the port (an answer read
    // as it did is no answer).
    bool stop();
    // Without the watch no read may block: the caller closes the port and fails.
    bool started() const { return thread_ != nullptr; }

private:
    static uint32_t watch(void* self);

    IDevicePort* port_;
    uint32_t limitMs_;
    platform::Event answered_{true, false};
    std::atomic<bool> expired_{false};
    std::unique_ptr<platform::Thread> thread_;
};

}  // namespace devicelib::ports
