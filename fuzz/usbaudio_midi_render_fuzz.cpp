// MIDI render records of any length and content through the USB-MIDI
// device's render step: every write it makes is whole event packets whose
// code index numbers carry the message bytes, a short message one packet
// beginning with a status byte, a System Exclusive message one complete
// message packed by its own length.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/usbaudio/UsbMidiDevice.h"

namespace {

using namespace usbaudio;

class Device : public UsbMidiDevice {
public:
    Device() : UsbMidiDevice(nullptr) {
        outputAssembler_.init(kAssemblerBytes);
        outputBuffer_ = static_cast<uint8_t*>(allocateZeroed(kBufferBytes));
        packed_ = static_cast<uint8_t*>(allocateZeroed(kPackedBytes));
    }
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
            // A record: two length bytes (up to past the 2040-byte records), then its bytes.
            size_t n = data[at++];
            if (at < size) {
                n = (n << 8 | data[at++]) % 2600;
            }
            n = std::min(n, size - at);
            const NTSTATUS s = renderMessage(data + at, static_cast<uint32_t>(n));
            if (n == 0 && s != STATUS_INVALID_DEVICE_REQUEST) {
                __builtin_trap();
            }
            at += n;
        }
    }
    NTSTATUS writePackets(const uint8_t* p, uint32_t length) override {
        if (length == 0 || length % 4 != 0 || length > kPackedBytes) {
            __builtin_trap();
        }
        std::vector<uint8_t> bytes;
        for (uint32_t k = 0; k < length; k += 4) {
            const uint32_t n = midiBytesForCin(p[k]);
            if (n == 0) {
                __builtin_trap();
            }
            for (uint32_t i = n; i < 3; ++i) {
                if (p[k + 1 + i] != 0) {
                    __builtin_trap();
                }
            }
            bytes.insert(bytes.end(), p + k + 1, p + k + 1 + n);
        }
        if (bytes[0] == 0xF0) {
            if (!isCompleteSysEx(bytes.data(), static_cast<uint32_t>(bytes.size())) ||
                length != (bytes.size() + 2) / 3 * 4) {
                __builtin_trap();
            }
        } else if (length != 4 || bytes[0] < 0x80 || bytes[0] == 0xF7) {
            __builtin_trap();
        }
        return STATUS_SUCCESS;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Device d;
    d.run(data, size);
    return 0;
}
