#include "devicelib/updater/UpdateHandshake.h"

#include <atomic>
#include <memory>

#include "devicelib/bsp/BspPacket.h"
#include "platform/threads/Event.h"
#include "platform/threads/Thread.h"
#include "platform/threads/Wait.h"

namespace JxUUE {

namespace {

// Ends the reply's reads once the limit has passed: a unit that keeps its
// connection alive without answering would hold the read for ever, and only
// closing the port sends a blocked read back.
class ReplyLimit {
public:
    explicit ReplyLimit(devicelib::ports::IDevicePort* port) : port_(port) {
        thread_ = platform::Thread::start(&ReplyLimit::watch, this);
    }
    ~ReplyLimit() { stop(); }
    // True when the limit ended the reads.
    bool stop() {
        answered_.set();
        if (thread_) {
            thread_->wait(platform::kInfinite);
            thread_.reset();
        }
        return expired_;
    }
    bool started() const { return thread_ != nullptr; }

private:
    static uint32_t watch(void* self) {
        auto* limit = static_cast<ReplyLimit*>(self);
        if (!limit->answered_.wait(kHandshakeReplyTimeoutMs)) {
            limit->expired_ = true;
            limit->port_->close();
        }
        return 0;
    }

    devicelib::ports::IDevicePort* port_;
    platform::Event answered_{true, false};
    std::atomic<bool> expired_{false};
    std::unique_ptr<platform::Thread> thread_;
};

}  // namespace

int32_t updateHandshake(devicelib::ports::IDevicePort* port) {
    if (!port) {
        return kHandshakeWriteFailed;
    }
    uint8_t frame[10] = {};
    devicelib::bsp::bspStore16(frame, 1);
    devicelib::bsp::bspStore16(frame + 2, 0);
    devicelib::bsp::bspStore32(frame + 4, 2);
    if (port->write(frame, sizeof frame) != int32_t(sizeof frame)) {
        return kHandshakeWriteFailed;
    }
    ReplyLimit limit(port);
    // Without the watch no read may block for ever.
    if (!limit.started()) {
        port->close();
        return kHandshakeReplyFailed;
    }
    uint8_t reply[8 + kHandshakeReplyRoom];
    if (port->read(reply, 8) != 8) {
        limit.stop();
        return kHandshakeReplyFailed;
    }
    const uint32_t length = devicelib::bsp::bspLoad32(reply + 4);
    // A payload that would not fit is refused unread: it is no update
    // service's answer.
    if (length > kHandshakeReplyRoom) {
        limit.stop();
        return kHandshakeReplyFailed;
    }
    if (length > 0 && port->read(reply + 8, int32_t(length)) != int32_t(length)) {
        limit.stop();
        return kHandshakeReplyFailed;
    }
    // An answer that came as the limit closed the port is no greeting.
    if (limit.stop()) return kHandshakeReplyFailed;
    return length == 2 ? 0 : kHandshakeReplyFailed;
}

}  // namespace JxUUE
