// Isochronous capture packets of any length and content through each of the
// other families' decodeCapture and checkCapturePackets, then the playback
// lengths and encoding they lead to: no frame beyond a family's channel
// buffers, no playback packet longer than the endpoint's, no byte beyond the
// transfer buffers. The first byte chooses the family.
#include "CaptureFuzz.h"
#include "drivers/usbaudio/EightChannelMidiDevice.h"
#include "drivers/usbaudio/StereoEndpointRateDevice.h"
#include "drivers/usbaudio/StereoMessageDevice.h"
#include "drivers/usbaudio/StereoMidi16Device.h"

namespace {

using namespace usbaudio;

class Run {
public:
    virtual ~Run() = default;
    virtual void run(const uint8_t* data, size_t size) = 0;
};

template <class F>
class Family : public capture_fuzz::Family<F, 8, StereoMidi16Device::kChannelBytes16>, public Run {
public:
    explicit Family(uint32_t frameLimit) : capture_fuzz::Family<F, 8, StereoMidi16Device::kChannelBytes16>(1024, frameLimit) {}
    void run(const uint8_t* data, size_t size) override {
        capture_fuzz::Family<F, 8, StereoMidi16Device::kChannelBytes16>::run(data, size);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Run* families[] = {
        new Family<EightChannelMidiDevice>(KasmoDevice::kChannelFrames),
        new Family<StereoMidi16Device>(StereoMidi16Device::kChannelFrames16),
        new Family<StereoMessageDevice>(KasmoDevice::kChannelFrames),
        new Family<StereoEndpointRateDevice>(StereoEndpointRateDevice::kChannelFrames512),
    };
    if (size == 0) {
        return 0;
    }
    families[data[0] % 4]->run(data + 1, size - 1);
    return 0;
}
