// The framed-message ring with arbitrary contents: bytes are written in
// chunks the input chooses, and every frame nextMessageSize announces is
// read whole; the ring's count never runs past what it holds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/usbaudio/Support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    usbaudio::ByteRing ring;
    if (!ring.initMessageRing()) {
        return 0;
    }
    std::vector<uint8_t> out(65536 + 8);
    size_t at = 0;
    while (at < size) {
        // A chunk: one length byte (times 300 to reach past the end of the
        // storage), then that many bytes of the input, repeated as needed.
        const uint32_t length = static_cast<uint32_t>(data[at++]) * 300u + 1u;
        std::vector<uint8_t> chunk(length);
        for (uint32_t i = 0; i < length; ++i) {
            chunk[i] = at < size ? data[at + i % (size - at)] : 0;
        }
        at += std::min<size_t>(length, size - at);
        ring.write(length, chunk.data());
        uint32_t next = 0;
        while (ring.nextMessageSize(&next)) {
            if (next > ring.usedBytes() || ring.read(next, out.data()) != next) {
                __builtin_trap();
            }
        }
        if (ring.usedBytes() >= ring.capacity()) {
            __builtin_trap();
        }
    }
    return 0;
}
