#pragma once

// Device-level pieces of the driver that need no KS glue: which opens go
// down to the USB audio driver, the device table, and the ring headers in
// the USB audio driver's shared buffer.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "driverprotocol/DeviceControl.h"
#include "platform/kernel/Kernel.h"

namespace avstream {

// The USB audio driver's own reference string: opens whose file name
// begins with it (any case) belong to that driver and pass down unchanged.
constexpr char16_t kForwardedPrefix[] = u"\\VuvizuviviDevice";
constexpr size_t kForwardedPrefixLength = 17;
bool forwardedName(const char16_t* name, size_t length);

constexpr size_t kMaxDevices = 10;

// Up to ten devices, read without a lock: each entry is one pointer read
// once per lookup; entries are taken by compare-and-swap.
class DeviceTable {
public:
    // STATUS_INSUFFICIENT_RESOURCES when all ten are taken.
    NTSTATUS add(void* device);
    // Empties the device's entry (no effect when it has none).
    void remove(void* device);
    // The first entry for which match(entry) holds, or null.
    template <typename F>
    void* find(F match) const {
        if (count_.load(std::memory_order_acquire) == 0) {
            return nullptr;
        }
        for (const auto& e : entries_) {
            void* d = e.load(std::memory_order_acquire);
            if (d && match(d)) {
                return d;
            }
        }
        return nullptr;
    }
    size_t count() const { return count_.load(std::memory_order_acquire); }
    void clear();

private:
    std::atomic<void*> entries_[kMaxDevices]{};
    std::atomic<size_t> count_{0};
};

struct RingHeaders {
    usbaudio::internal::AvstreamRingHeader* capture = nullptr;
    usbaudio::internal::AvstreamRingHeader* render = nullptr;
};

// Where the two headers lie in the shared buffer (capture at its start,
// render at half its size); both null when the buffer cannot hold them or
// either would not be 8-byte aligned.
RingHeaders ringHeaderAddresses(void* buffer, uint32_t size);

// Writes both headers for the product: STATUS_UNSUCCESSFUL (nothing
// written) for an unknown product, product id 0 or no usable buffer.
NTSTATUS writeRingHeaders(void* buffer, uint32_t size, uint32_t productId);

}  // namespace avstream
