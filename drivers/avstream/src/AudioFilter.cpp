/*
 * Keeps the mute and volume values of a filter's channels and answers what range these controls
 * support. The property handlers read the table through getMute and getVolume; setMute and
 * setVolume store a value and also fill the message that the handler then sends to the device.
 * Every table access checks the buffer size and the channel before an entry is read or changed.
 */
#include "drivers/avstream/AudioFilter.h"

#include <cstring>

#include "drivers/avstream/AudioFormats.h"

namespace avstream {

using namespace usbaudio::internal;

uint32_t filterChannels(uint32_t productId, FilterKind kind) {
    // productChannels does not list this id and would give 0 channels, so it is handled first.
    if (productId == 0x4141) {
        return 1;
    }
    const ProductChannels ch = productChannels(productId);
    return kind == FilterKind::Capture ? ch.capture : ch.render;
}

// Limits a render volume to kVolumeMinimum..0 and turns the lowest step into silence. A value of 5
// becomes 0, and anything at or below kVolumeMinimum becomes kVolumeSilence.
int32_t clampRenderVolume(int32_t value) {
    if (value > 0) {
        value = 0;
    }
    if (value < kVolumeMinimum) {
        value = kVolumeMinimum;
    }
    return value == kVolumeMinimum ? kVolumeSilence : value;
}

NTSTATUS ChannelTable::getMute(int32_t channel, uint32_t dataSize, int32_t* value) const {
    if (dataSize < 4) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (!validGet(channel)) {
        return STATUS_INVALID_PARAMETER;
    }
    // A render filter reports strictly 0 or 1, a capture filter the stored byte: a stored 2 reads
    // as 0 on render and as 2 on capture.
    const uint8_t m = entries_[channel].mute;
    *value = kind_ == FilterKind::Render ? (m == 1 ? 1 : 0) : m;
    return STATUS_SUCCESS;
}

NTSTATUS ChannelTable::getVolume(int32_t channel, uint32_t dataSize, int32_t* value) const {
    if (dataSize < 4) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (!validGet(channel)) {
        return STATUS_INVALID_PARAMETER;
    }
    *value = entries_[channel].volume;
    return STATUS_SUCCESS;
}

NTSTATUS ChannelTable::setMute(int32_t channel, uint32_t dataSize, int32_t value, ChannelParameters* down) {
    if (dataSize < 4) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    const uint8_t mute = value == 1 ? 1 : 0;
    if (!validSet(channel)) {
        return STATUS_INVALID_PARAMETER;
    }
    for (int i = 0; i < kChannelTableEntries; ++i) {
        // Channel -1 addresses the whole table, while channel 1 changes entries_[1] alone. The
        // message below keeps the -1 as it is.
        if (channel == -1 || channel == i) entries_[i].mute = mute;
    }
    *down = ChannelParameters{channel, kChannelMuteValid, mute, {0, 0, 0}, 0};
    return STATUS_SUCCESS;
}

NTSTATUS ChannelTable::setVolume(int32_t channel, uint32_t dataSize, int32_t value, ChannelParameters* down) {
    if (dataSize < 4) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (kind_ == FilterKind::Render) {
        // Clamped before it is stored, so the table, the message and the value channelSet returns
        // to the client agree.
        value = clampRenderVolume(value);
    }
    if (!validSet(channel)) {
        return STATUS_INVALID_PARAMETER;
    }
    for (int i = 0; i < kChannelTableEntries; ++i) {
        if (channel == -1 || channel == i) entries_[i].volume = value;
    }
    *down = ChannelParameters{channel, kChannelVolumeValid, 0, {0, 0, 0}, value};
    return STATUS_SUCCESS;
}

NTSTATUS basicSupport(bool volume, uint32_t channels, void* out, uint32_t outSize, uint32_t* information) {
    constexpr uint32_t kAccess = 0x203;  // basic support, get, set
    *information = 0;
    if (outSize < 4 || !out) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* bytes = static_cast<uint8_t*>(out);
    auto put = [&](uint32_t offset, uint32_t v) { memcpy(bytes + offset, &v, 4); };
    put(0, kAccess);
    // The answer grows with the buffer: 4 to 39 bytes get the access flags, 40 bytes up to the
    // full size get the description too, and a larger buffer gets the member list as well.
    if (outSize < 40) {
        *information = 4;
        return STATUS_SUCCESS;
    }
    // Two channels need 2 * 16 + 56 = 88 bytes. This size is also written into the description, so
    // a client with a 40-byte buffer learns how much to ask for.
    const uint32_t size = channels * 16 + 56;
    // Description: access, size, type set {General GUID, id 3, flags 0},
    // members lists 1, reserved 0.
    static const GUID kGeneral{0x97E99BA0, 0xBDEA, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
    put(4, size);
    memcpy(bytes + 8, &kGeneral, sizeof kGeneral);
    put(24, 3);
    put(28, 0);
    put(32, 1);
    put(36, 0);
    if (outSize < size) {
        *information = 40;
        return STATUS_SUCCESS;
    }
    // Members header: stepped ranges, member size 16, count, per channel.
    put(40, 2);
    put(44, 16);
    put(48, channels);
    put(52, 2);
    for (uint32_t c = 0; c < channels; ++c) {
        // Per channel: step 1, a reserved 0, minimum and maximum. With two channels the entries
        // start at 56 and 72.
        const uint32_t at = 56 + 16 * c;
        put(at, 1);
        put(at + 4, 0);
        put(at + 8, static_cast<uint32_t>(volume ? kVolumeMinimum : 0));
        put(at + 12, volume ? 0 : 1);
    }
    *information = size;
    return STATUS_SUCCESS;
}

}  // namespace avstream
