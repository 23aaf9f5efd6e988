#include "devicelib/updater/UpdateHandshake.h"

#include "devicelib/bsp/BspPacket.h"
#include "devicelib/ports/ReplyLimit.h"

namespace JxUUE {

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
    devicelib::ports::ReplyLimit limit(port, kHandshakeReplyTimeoutMs);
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
