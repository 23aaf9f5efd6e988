// Isochronous capture packets of any length, offset and content through the
// twenty-input family's quantum path (decode, watchdog, packet lengths,
// playback encoding), then the playback lengths they lead to: no frame
// beyond the channel buffers, no byte outside the transfer buffers.
#include "CaptureFuzz.h"
#include "drivers/usbaudio/TwentyInputBspDevice.h"

namespace {

using namespace usbaudio;

constexpr uint32_t kMaxPacket = 7 * 60;

void run(TwentyInputBspDevice& family, const uint8_t* data, size_t size) {
    capture_fuzz::Transfer t(capture_fuzz::kPackets * kMaxPacket, capture_fuzz::kPackets * 7 * 6);
    // The input: a byte of packet count (its top bit: the stream is
    // streaming), then the transfer.
    const uint8_t head = size > 0 ? data[0] : 0;
    family.setStreamState(head & 0x80 ? StreamStreaming : StreamStarting);
    t.fill((head & 0x7F) % (capture_fuzz::kPackets + 1), data, size, 1);
    TransferSlot& slot = t.slot;
    family.processQuantum(&slot, false);
    static uint8_t channels[20][TwentyInputBspDevice::kChannelBytes];
    AudioBlock block{};
    for (int c = 0; c < 20; ++c) {
        block.capture[c] = channels[c];
    }
    if (family.decodeCapture(&slot, &block) == STATUS_SUCCESS && block.frames > TwentyInputBspDevice::kChannelFrames) {
        __builtin_trap();
    }
    // Every length noted goes: the next input starts with an empty store.
    for (uint32_t i = 0; i < 2 * capture_fuzz::kPackets; ++i) {
        const uint32_t n = family.outPacketLength();
        if (n % 6 != 0) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* family = new TwentyInputBspDevice(nullptr);
    run(*family, data, size);
    return 0;
}
