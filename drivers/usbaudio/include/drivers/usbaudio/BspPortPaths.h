#pragma once

// The message paths of a unit whose bulk pipe pair carries framed messages:
// bulk IN transfers are cut into whole messages in the IN ring, the reader
// drains the ring into the router through the "Bulk" channel, and openers'
// messages enter through their own "APP" channel. The port device owns one
// of these beside its pipes and threads.

#include <cstdint>

#include "drivers/usbaudio/MessageRouter.h"
#include "drivers/usbaudio/Support.h"

namespace usbaudio {

class BspPortPaths : public ChannelOwner {
public:
    static constexpr uint32_t kInRingSize = 65536;
    static constexpr uint32_t kLsiHeader = 12;
    static constexpr uint32_t kLsiMinimum = kLsiHeader + 8;
    static constexpr uint32_t kLsiMaximum = kLsiHeader + ChannelBuffer::kMessageArea;

    BspPortPaths() = default;
    ~BspPortPaths() override;

    // Ring storage, the router and the "Bulk" channel; STATUS_UNSUCCESSFUL
    // when any of them fails.
    NTSTATUS prepare();
    void shutdown();

    // A completed bulk IN transfer (dispatch level): whole messages into the
    // IN ring, padding to four bytes skipped; wakes the reader.
    void onBulkInRead(const uint8_t* data, uint32_t count, uint32_t maxPacket);
    // Reader thread: every whole message of the ring to the router, until
    // "Bulk" has no free buffer.
    NTSTATUS drainInRing();
    // An opener's IM_JX_LSI input: {u32 size, u32 id, u32 status} and one
    // framed message, to the router through the opener's channel.
    NTSTATUS sendLsi(AppEndpointChannel* channel, const uint8_t* input, size_t inputLength);
    // Opens an opener's channel for application number n.
    NTSTATUS openAppChannel(AppEndpointChannel& channel, uint8_t applicationNumber);

    void bufferReleased() override { readerEvent_.set(); }

    MessageRouter& router() { return router_; }
    BulkEndpointChannel& bulk() { return bulk_; }
    ByteRing& inRing() { return inRing_; }
    KernelEvent& readerEvent() { return readerEvent_; }
    uint32_t droppedTransfers() const { return droppedTransfers_; }
    uint32_t lostMessages() const { return lostMessages_; }

private:
    MessageRouter router_;
    BulkEndpointChannel bulk_;
    ByteRing inRing_;
    KernelEvent readerEvent_;
    uint32_t droppedTransfers_ = 0;
    uint32_t lostMessages_ = 0;
};

}  // namespace usbaudio
