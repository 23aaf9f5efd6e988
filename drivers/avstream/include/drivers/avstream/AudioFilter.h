#pragma once

// The audio filters' channel table and their mute and volume node
// properties. The table answers gets; sets are stored and produce the
// channel parameters that go down to the USB audio driver.

#include <cstdint>
#include <optional>

#include "driverprotocol/DeviceControl.h"
#include "platform/kernel/Kernel.h"

namespace avstream {

using usbaudio::internal::ChannelParameters;

constexpr int kChannelTableEntries = 20;
constexpr int32_t kVolumeMinimum = -2000000;    // -30.52 dB in 1/65536 dB
constexpr int32_t kVolumeSilence = -104857600;  // -1600 dB

enum class FilterKind { Capture, Render };

// The filter's channel count for a product (0 for an unknown one).
uint32_t filterChannels(uint32_t productId, FilterKind kind);

// A render volume corrected as the filter stores it.
int32_t clampRenderVolume(int32_t value);

struct ChannelEntry {
    uint8_t mute = 0;
    int32_t volume = 0;
};

class ChannelTable {
public:
    ChannelTable(FilterKind kind, uint32_t channels) : kind_(kind), channels_(channels) {}

    uint32_t channels() const { return channels_; }
    ChannelEntry& entry(int i) { return entries_[i]; }

    // Gets: value out; STATUS_INVALID_PARAMETER for a channel outside the
    // filter's channels, STATUS_BUFFER_TOO_SMALL under 4 data bytes.
    NTSTATUS getMute(int32_t channel, uint32_t dataSize, int32_t* value) const;
    NTSTATUS getVolume(int32_t channel, uint32_t dataSize, int32_t* value) const;
    // Sets: stores (channel -1: all 20 entries) and fills what goes down.
    NTSTATUS setMute(int32_t channel, uint32_t dataSize, int32_t value, ChannelParameters* down);
    NTSTATUS setVolume(int32_t channel, uint32_t dataSize, int32_t value, ChannelParameters* down);

private:
    bool validGet(int32_t channel) const { return channel >= 0 && static_cast<uint32_t>(channel) < channels_; }
    bool validSet(int32_t channel) const { return channel == -1 || validGet(channel); }
    FilterKind kind_;
    uint32_t channels_;
    ChannelEntry entries_[kChannelTableEntries]{};
};

// Basic support of the render filter's mute (0 to 1) or volume (minimum to
// 0) node for its channels: writes into out and sets information.
NTSTATUS basicSupport(bool volume, uint32_t channels, void* out, uint32_t outSize, uint32_t* information);

}  // namespace avstream
