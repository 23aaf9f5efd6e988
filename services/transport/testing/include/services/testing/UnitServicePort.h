#pragma once

// One service of the simulated unit behind an in-memory device port: what the
// host writes is kept and fed to the unit's endpoint, what the unit sends is
// read from the port. For the tests of the services.

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "corelib/serialization/JxMsgPack.h"
#include "platform/clock/Clock.h"
#include "services/testing/FakeDevicePort.h"
#include "simunit/ServiceUnit.h"

class UnitServicePort {
public:
    // service: the endpoint's service id. settleFirst: a frame of the unit is
    // handed over once the clock's simulation threads handled what came
    // before, as the echo filters expect an echo the unit sends before its
    // reply.
    explicit UnitServicePort(uint16_t service, bool settleFirst = false) : endpoint(service) {
        port.setUnit([this](std::span<const uint8_t> b) {
            {
                std::lock_guard<std::mutex> hold(wireMutex_);
                wire_.insert(wire_.end(), b.begin(), b.end());
            }
            endpoint.feed(b);
        });
        endpoint.setSender([this, settleFirst](std::vector<uint8_t> b) {
            if (settleFirst) platform::clock::settle();
            port.push(b);
        });
    }
    UnitServicePort(const UnitServicePort&) = delete;
    UnitServicePort& operator=(const UnitServicePort&) = delete;

    // Requests of one operation the unit received.
    size_t requests(uint8_t op) const {
        size_t n = 0;
        for (auto& r : endpoint.requests()) n += r.op == op ? 1 : 0;
        return n;
    }
    size_t allRequests() const { return endpoint.requests().size(); }
    // The argument map of the last request of op, unpacked; null for none.
    JxVariant lastArgs(uint8_t op) const {
        JxVariant out;
        for (auto& r : endpoint.requests()) {
            if (r.op == op) readMsgPack(r.args.data(), uint32_t(r.args.size()), out, false);
        }
        return out;
    }
    // Request bodies the host wrote, in order.
    std::vector<std::vector<uint8_t>> bodies() const {
        std::lock_guard<std::mutex> hold(wireMutex_);
        std::vector<std::vector<uint8_t>> out;
        size_t at = 0;
        while (wire_.size() - at >= 8) {
            const uint32_t n = uint32_t(wire_[at + 4]) | uint32_t(wire_[at + 5]) << 8 |
                               uint32_t(wire_[at + 6]) << 16 | uint32_t(wire_[at + 7]) << 24;
            if (wire_.size() - at - 8 < n) break;   // a body still being written
            out.emplace_back(wire_.begin() + long(at + 8), wire_.begin() + long(at + 8 + n));
            at += 8 + n;
        }
        return out;
    }

    FakeDevicePort port;
    simunit::ServiceEndpoint endpoint;

private:
    mutable std::mutex wireMutex_;
    std::vector<uint8_t> wire_;
};
