// Isochronous capture packets of any length and content through the
// supported family's decodeCapture and checkCapturePackets, then the
// playback lengths and encoding they lead to: no frame beyond the channel
// buffers, no byte beyond the transfer buffers.
#include "CaptureFuzz.h"
#include "drivers/usbaudio/KasmoDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using usbaudio::KasmoDevice;
    // Seven 16-byte frames a packet at most.
    static auto* family = new capture_fuzz::Family<KasmoDevice, KasmoDevice::kChannels, KasmoDevice::kChannelBytes>(
        112, KasmoDevice::kChannelFrames);
    family->run(data, size);
    return 0;
}
