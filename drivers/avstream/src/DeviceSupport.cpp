/*
 * Matches names against a prefix, keeps a table of device pointers and lays out the ring headers
 * in a buffer. The table works without a lock: a slot is claimed or emptied in one atomic step.
 * writeRingHeaders takes both addresses from ringHeaderAddresses, so a buffer turned down there is
 * not written to.
 */
#include "drivers/avstream/DeviceSupport.h"

#include "drivers/avstream/AudioFormats.h"

namespace avstream {

using namespace usbaudio::internal;

bool forwardedName(const char16_t* name, size_t length) {
    if (!name || length < kForwardedPrefixLength) {
        return false;
    }
    for (size_t i = 0; i < kForwardedPrefixLength; ++i) {
        char16_t a = name[i], b = kForwardedPrefix[i];
        // Folds only A to Z, on both sides, so the prefix may be in either case; other characters
        // must match exactly.
        if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
        if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
        if (a != b) {
            return false;
        }
    }
    return true;
}

// Takes the first empty slot. A pointer added twice takes two slots, and remove empties one per
// call. The count changes after the slot, so it can lag for a moment.
NTSTATUS DeviceTable::add(void* device) {
    for (auto& e : entries_) {
        void* expected = nullptr;
        if (e.compare_exchange_strong(expected, device, std::memory_order_acq_rel)) {
            count_.fetch_add(1, std::memory_order_acq_rel);
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INSUFFICIENT_RESOURCES;
}

void DeviceTable::remove(void* device) {
    if (!device) {
        return;
    }
    for (auto& e : entries_) {
        void* expected = device;
        if (e.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) {
            count_.fetch_sub(1, std::memory_order_acq_rel);
            return;
        }
    }
}

void DeviceTable::clear() {
    for (auto& e : entries_) {
        e.store(nullptr, std::memory_order_release);
    }
    count_.store(0, std::memory_order_release);
}

// Capture has the first half, render the second. A size of 0x2008 gives a half of 0x1004, which is
// no multiple of 8, so it is refused.
RingHeaders ringHeaderAddresses(void* buffer, uint32_t size) {
    const uint32_t half = size >> 1;
    // The headers are read as words (the position as a 64-bit one): a
    // buffer or half that is not 8-byte aligned holds none.
    if (!buffer || half < sizeof(AvstreamRingHeader) || half % 8 != 0 ||
        reinterpret_cast<uintptr_t>(buffer) % 8 != 0) {
        return {};
    }
    auto* base = static_cast<uint8_t*>(buffer);
    return {reinterpret_cast<AvstreamRingHeader*>(base), reinterpret_cast<AvstreamRingHeader*>(base + half)};
}

NTSTATUS writeRingHeaders(void* buffer, uint32_t size, uint32_t productId) {
    const ProductChannels ch = productChannels(productId);
    const RingHeaders headers = ringHeaderAddresses(buffer, size);
    if (!ch.known || !headers.capture) {
        return STATUS_UNSUCCESSFUL;
    }
    // The ready mark and the render state belong to others: left alone.
    auto fill = [&](AvstreamRingHeader* h, uint32_t ringChannels) {
        h->version = kRingVersion;
        h->magic = kRingMagic;
        h->deviceCaptureChannels = ch.capture;
        h->ringChannels = ringChannels;
        h->tableOffset = kRingTableOffset;
        // The table has one entry per ring channel, so the offsets after it differ between the
        // headers when their channel counts do.
        h->tableEnd = kRingTableOffset + kRingTableEntryBytes * ringChannels;
        h->workingAreaOffset = h->tableEnd + kRingAreaBytes;
        h->dataOffset = h->workingAreaOffset + kRingAreaBytes;
        h->capacity = kRingCapacity;
        h->writeIndex = 0;
        h->readIndex = 0;
        h->position = 0;
    };
    fill(headers.capture, ch.capture);
    fill(headers.render, ch.render);
    return STATUS_SUCCESS;
}

}  // namespace avstream
