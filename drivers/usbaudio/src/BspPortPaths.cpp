/*
 * Moves messages between USB endpoint channels and the rest of a USB audio driver. A bulk IN
 * transfer is cut into records that are queued in a ring, and an event is set for the reader;
 * draining then moves them from the ring into buffers submitted on the bulk channel. Going the
 * other way, an application's message is checked, copied into a buffer and submitted on that
 * application's channel. All channels are opened on one router, which prepare() starts before it
 * opens the bulk channel.
 */
#include "drivers/usbaudio/BspPortPaths.h"

#include <cstring>

namespace usbaudio {

namespace {

uint32_t load16(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8; }

}  // namespace

BspPortPaths::~BspPortPaths() { shutdown(); }

NTSTATUS BspPortPaths::prepare() {
    readerEvent_.init();
    if (!inRing_.isValid() && !inRing_.initMessageRing()) {
        return STATUS_UNSUCCESSFUL;
    }
    if (router_.start() != STATUS_SUCCESS || !router_.isOpen()) {
        return STATUS_UNSUCCESSFUL;
    }
    if (bulk_.open(this, &router_, BulkEndpointChannel::kMaxMessage, 0x0000, 0x0FFF, -1, "Bulk") != STATUS_SUCCESS ||
        !bulk_.isOpen()) {
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// Runs in the reverse order of prepare(): the channel was opened on the router, so it closes while
// the router still runs. The destructor comes here too, so an explicit call is followed by a
// second one.
void BspPortPaths::shutdown() {
    bulk_.close();
    router_.stop();
}

void BspPortPaths::onBulkInRead(const uint8_t* data, uint32_t count, uint32_t maxPacket) {
    if (count == 0 || !data) {
        return;
    }
    if (count > maxPacket) {
        USBAUDIO_TRACE("bulk IN transfer of %u bytes beyond the endpoint's %u\n", count, maxPacket);
        ++droppedTransfers_;
        return;
    }
    if (!inRing_.isValid()) {
        return;
    }
    // The offset never passes count, so count - at cannot wrap: a record is at most what is left,
    // and its padding is cut to the rest.
    uint32_t at = 0;
    while (at < count) {
        const uint32_t left = count - at;
        // Fewer than a header's bytes cannot hold a message (nor its length).
        const uint32_t n = left >= 8 ? load16(data + at) + 8 : UINT32_MAX;
        // UINT32_MAX ends up here as well. Without a usable length the next record cannot be
        // found, so the rest is dropped; records already queued from this transfer stay.
        if (n > left) {
            USBAUDIO_TRACE("bulk IN record of %u bytes with %u left\n", n, left);
            ++droppedTransfers_;
            break;
        }
        if (inRing_.write(n, data + at) != n) {
            ++lostMessages_;
        }
        at += n;
        // Records start at multiples of four: a length field of 5 gives n = 13, so 3 bytes are
        // skipped and the next record starts at 16.
        if (n % 4 != 0) {
            const uint32_t pad = 4 - n % 4;
            at += pad < count - at ? pad : count - at;
        }
    }
    readerEvent_.set();
}

NTSTATUS BspPortPaths::drainInRing() {
    uint32_t n;
    while (inRing_.nextMessageSize(&n)) {
        if (n > ChannelBuffer::kMessageArea) {
            // Larger than any buffer: read it away so the ring goes on.
            uint8_t scrap[256];
            for (uint32_t left = n; left > 0;) {
                const uint32_t part = left < sizeof scrap ? left : uint32_t(sizeof scrap);
                inRing_.read(part, scrap);
                left -= part;
            }
            ++lostMessages_;
            continue;
        }
        // Taken before the ring is read, so that without a free buffer the message stays queued
        // for a later drain.
        ChannelBuffer* b = bulk_.takeFreeBuffer();
        if (!b) {
            USBAUDIO_TRACE("no free Bulk buffer; the IN ring keeps the rest\n");
            break;
        }
        std::memset(b->headerCopy, 0, sizeof b->headerCopy);
        inRing_.read(n, b->message);
        b->reserved = 0;
        if (bulk_.submit(b) != STATUS_SUCCESS) {
            USBAUDIO_TRACE("Bulk submit failed\n");
            bulk_.returnFreeBuffer(b);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS BspPortPaths::openAppChannel(AppEndpointChannel& channel, uint8_t applicationNumber) {
    const NTSTATUS s = channel.open(this, &router_, AppEndpointChannel::kMaxMessage, uint16_t(applicationNumber << 8),
                                    0x00FF, -1, "APP");
    return s == STATUS_SUCCESS && channel.isOpen() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS BspPortPaths::sendLsi(AppEndpointChannel* channel, const uint8_t* input, size_t inputLength) {
    if (!channel || !channel->isOpen()) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The fill is read under the ring's lock: the IN completion writes it.
    if (inRing_.capacity() - inRing_.freeSpace(false) >= inRing_.capacity() / 2) {
        return STATUS_NO_MEMORY;
    }
    if (!input || inputLength < kLsiMinimum) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    uint32_t size;
    std::memcpy(&size, input, 4);
    // Checked before anything is copied: the size decides how much is.
    if (size < kLsiMinimum || size > kLsiMaximum || size > inputLength) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Behind the header lies a message laid out like a bulk IN record: its 16-bit little-endian
    // length leaves out 8 bytes, so a field of 20 means 28.
    const uint32_t record = load16(input + kLsiHeader) + 8;
    // A record beyond what the opener gave would send the buffer's stale
    // bytes of an earlier message.
    if (record > bulk_.maxLength() || record > size - kLsiHeader) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    ChannelBuffer* b = channel->takeFreeBuffer();
    if (!b) {
        return STATUS_NO_MEMORY;
    }
    std::memcpy(b->headerCopy, input, kLsiHeader);
    std::memcpy(b->message, input + kLsiHeader, size - kLsiHeader);
    b->reserved = 0;
    // After a failed submit the buffer is still held here and must go back, or the channel would
    // have one fewer to hand out.
    if (channel->submit(b) != STATUS_SUCCESS) {
        channel->returnFreeBuffer(b);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return STATUS_SUCCESS;
}

}  // namespace usbaudio
