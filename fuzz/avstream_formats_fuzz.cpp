// Data ranges and formats of any size and content through the AVStream
// driver's intersection, format check and node handlers.

#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/avstream/AudioFilter.h"
#include "drivers/avstream/AudioFormats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two 32-bit words lead the input; what follows is the caller's range, which may be empty.
    if (size < 8) {
        return 0;
    }
    uint32_t product, bufferSize;
    memcpy(&product, data, 4);
    memcpy(&bufferSize, data + 4, 4);
    data += 8;
    size -= 8;
    // Folds any word into 0x4241 to 0x5240, so product ids near one another are tried instead of
    // the whole 32-bit space.
    product = 0x4241 + product % 0x1000;
    bufferSize %= 256;
    avstream::AudioRanges ranges;
    ranges.adjust(product);
    // The caller's range from the input, heap-allocated at its own size.
    std::vector<uint8_t> caller(data, data + size);
    // The extra byte keeps the pointer valid when bufferSize is 0. The calls are told bufferSize,
    // not the vector's length.
    std::vector<uint8_t> out(bufferSize + 1);
    for (size_t i = 0; i < avstream::kAudioRangeCount; ++i) {
        ULONG outSize = 0;
        avstream::intersectAudio(caller.data(), caller.size(), &ranges.capture[i], sizeof ranges.capture[i],
                                 bufferSize, out.data(), &outSize);
        avstream::intersectAudio(caller.data(), caller.size(), &ranges.render[i], sizeof ranges.render[i], bufferSize,
                                 out.data(), &outSize);
        for (ULONG os : {5u, 10u}) {
            avstream::checkAudioFormat(true, caller.data(), caller.size(), ranges.render[i], os);
        }
    }
    ULONG outSize = 0;
    avstream::intersectAudio(caller.data(), caller.size(), &avstream::bridgeRange(), 64, bufferSize, out.data(),
                             &outSize);
    uint32_t info = 0;
    // The first argument is 0 or 1 and the second 0 to 20, both taken from values already used
    // above.
    avstream::basicSupport(size % 2, product % 21, out.data(), bufferSize, &info);
    // The size no longer counts the first 8 bytes, so this part needs 16 in all. Channel and value
    // reuse the start of the caller's range.
    if (size >= 8) {
        int32_t channel, value;
        memcpy(&channel, data, 4);
        memcpy(&value, data + 4, 4);
        avstream::ChannelTable table(avstream::FilterKind::Render, avstream::filterChannels(product, avstream::FilterKind::Render));
        usbaudio::internal::ChannelParameters down{};
        table.setVolume(channel, 4, value, &down);
        table.setMute(channel, 4, value, &down);
        // Comes last because it writes into value, which both setters need as the input gave it.
        table.getVolume(channel, 4, &value);
    }
    return 0;
}
