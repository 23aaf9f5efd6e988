#pragma once

#include <cstdint>

#include "devicelib/ports/IDevicePort.h"
#include "devicelib/ports/ReplyLimit.h"

namespace JxUUE {

enum : int32_t {
    kHandshakeWriteFailed = -9301,
    kHandshakeReplyFailed = -9302,
};

// What the unit may answer behind the reply header.
constexpr uint32_t kHandshakeReplyRoom = 56;

// How long the unit has to answer, as for any service's reply (program clock).
constexpr uint32_t kHandshakeReplyTimeoutMs = devicelib::ports::kReplyLimitMs;

// Wakes the update service behind a port in mode 1: a 10-byte frame
// {u16 kind 1; u16 service 0; u32 length 2; two zero bytes}, answered by an
// 8-byte header and a payload that must be 2 bytes long. 0, or -9301 when the
// frame did not go out whole, -9302 for any other answer or none within
// kHandshakeReplyTimeoutMs (the port is then closed).
int32_t updateHandshake(devicelib::ports::IDevicePort* port);

}  // namespace JxUUE
