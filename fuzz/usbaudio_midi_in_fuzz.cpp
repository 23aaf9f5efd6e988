// Bulk MIDI IN transfers of any length and content through the USB-MIDI
// device's reader completion, each followed by the delivery steps: the
// read position stays inside the assembler, the ring inside its storage,
// and no delivered message is longer than the delivery buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/usbaudio/UsbMidiDevice.h"
#include "platform/kernel/KernelSim.h"

namespace {

using namespace usbaudio;

class Device : public UsbMidiDevice {
public:
    Device() : UsbMidiDevice(nullptr) {
        midiIn_ = reinterpret_cast<WDFUSBPIPE>(this);  // only tested for presence
        midiInInfo_.MaximumPacketSize = 512;
        midiInputRing_.init(2048);
        inputAssembler_.init(kAssemblerBytes);
        outputAssembler_.init(kAssemblerBytes);
        inputLock_.create();
        inputDelivery_ = static_cast<uint8_t*>(allocateZeroed(kBufferBytes));
        activatePort(true, 0);
    }
    ~Device() override { midiIn_ = nullptr; }
    // Serves no messages and streams nothing.
    NTSTATUS declareSupportedMessages() override { return STATUS_SUCCESS; }
    NTSTATUS routeMessage(uint32_t, const MessageArgs& a) override {
        *a.information = 0;
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    NTSTATUS parseStreamingEndpoints() override { return STATUS_UNSUCCESSFUL; }
    void run(const uint8_t* data, size_t size) {
        size_t at = 0;
        while (at < size) {
            // A transfer: one length byte in units of 3 (past the packet size), then its bytes.
            const size_t wanted = static_cast<size_t>(data[at]) * 3;
            ++at;
            const size_t length = std::min(wanted, size - at);
            midiInRead(data + at, length);
            at += length;
            for (int i = 0; i < 4; ++i) {
                const uint32_t pending = inputAssembler_.messageLength(static_cast<uint32_t>(inputReadPos_));
                deliverSysEx();
                deliverShortMessage();
                if (pending > kAssemblerBytes || inputReadPos_ < 0 ||
                    static_cast<uint32_t>(inputReadPos_) >= kAssemblerBytes) {
                    __builtin_trap();
                }
            }
            if (midiInputRing_.usedBytes() >= midiInputRing_.capacity() || midiInputRing_.usedBytes() % 4 != 0) {
                __builtin_trap();
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        Device d;
        d.run(data, size);
    }
    // Without a framework device the capture ports have no queues, so the
    // delivery steps' queue look-ups are refused; any other violation is a
    // finding. Taken every run: the list would otherwise grow without end.
    for (const std::string& v : platform::kernel::takeViolations()) {
        if (v.find("WdfIoQueueRetrieveNextRequest") != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
