#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/usbsim/Bus.h"

// Codes and byte helpers the simulated unit's faces and services share.
namespace simunit::support {

// USB interface classes and isochronous endpoint attributes.
constexpr uint8_t kClassAudio = 0x01;
constexpr uint8_t kSubclassStreaming = 0x02;
constexpr uint8_t kClassVendor = 0xFF;
// Asynchronous isochronous endpoints; the unit is the clock master, so its
// capture stream is the implicit feedback for the playback stream.
constexpr uint8_t kIsoAsyncData = 0x01 | 0x04;
constexpr uint8_t kIsoAsyncImplicitFeedback = 0x01 | 0x04 | 0x20;

// Flow-change types of group 0 (code 26).
constexpr uint32_t kTypeInserted = 10, kTypeRemoved = 14, kTypeEnabled = 17, kTypeMoved = 39;

// Little-endian appends.
inline void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, uint16_t(v));
    put16(out, uint16_t(v >> 16));
}

// A unit's device is on one bus at most; `on` is that bus or null.
inline void plugOnce(platform::usbsim::Bus*& on, platform::usbsim::Bus& bus,
                     const std::shared_ptr<platform::usbsim::Device>& device) {
    if (!on) {
        on = &bus;
        bus.plug(device);
    }
}
inline void unplugFrom(platform::usbsim::Bus*& on, const std::shared_ptr<platform::usbsim::Device>& device) {
    if (on) {
        on->unplug(device);
        on = nullptr;
    }
}

}  // namespace simunit::support
