#include "drivers/usbaudio/TwentyInputBspDevice.h"

namespace usbaudio {
namespace {

// Rows: packets per quantum 1-6; columns: other buffer sizes, then 128 to
// 4096 frames.
constexpr uint32_t kCaptureLatency[6][7] = {
    {0, 25126, 25203, 25357, 25665, 26279, 27316}, {0, 25164, 25247, 25398, 25701, 26320, 27548},
    {0, 25215, 25291, 25559, 25866, 26481, 27710}, {0, 25143, 25217, 25371, 25678, 26292, 27521},
    {0, 25068, 25145, 25298, 25605, 26220, 27488}, {0, 25347, 25424, 25577, 25884, 26499, 27728}};
constexpr uint32_t kPlaybackLatency[6][7] = {
    {0, 26627, 26808, 27167, 27886, 29318, 31737}, {0, 26715, 26910, 27263, 27969, 29412, 32280},
    {0, 26835, 27013, 27638, 28353, 29790, 32656}, {0, 26667, 26840, 27198, 27915, 29349, 32215},
    {0, 26492, 26671, 27030, 27745, 29179, 32046}, {0, 27142, 27323, 27680, 28395, 29831, 32698}};

}  // namespace

TwentyInputBspDevice::TwentyInputBspDevice(WDFDEVICE device) : BspPortDevice(device) {
    FloatingPointGuard fp;
    format_.sampleRate = 48000.0f;
    format_.bitsPerSample = 24;
    format_.bytesPerSample = 3;
    captureChannels_ = 20;
    playbackChannels_ = 2;
    setConfiguredPacketsPerQuantum(6);
    activePpq_ = 6;
    // 48 lengths; a failed allocation leaves every playback packet nominal.
    outLengths_.create(193);
    for (int p = 0; p < 6; ++p) {
        for (int c = 0; c < 7; ++c) {
            captureLatency_[p][c] = kCaptureLatency[p][c];
            playbackLatency_[p][c] = kPlaybackLatency[p][c];
        }
    }
}

TwentyInputBspDevice::~TwentyInputBspDevice() { outLengths_.release(); }

void TwentyInputBspDevice::noteCapturePacketLength(uint32_t length) {
    if (length > 0) {
        outLengths_.write(4, reinterpret_cast<const uint8_t*>(&length));
    }
}

uint32_t TwentyInputBspDevice::outPacketLength() {
    uint32_t v = 0;
    outLengths_.read(4, reinterpret_cast<uint8_t*>(&v));
    if (v > 1) {
        return v / kCaptureFrameBytes * kPlaybackFrameBytes;
    }
    FloatingPointGuard fp;
    return static_cast<uint32_t>(format_.bytesPerSample * (format_.sampleRate / 1000.0f) * playbackChannels_);
}

void TwentyInputBspDevice::resetForStart() {
    outLengths_.flush();
    restartCountdown_ = kRestartCountdown;
}

bool TwentyInputBspDevice::watchQuantum(uint32_t frames) {
    const uint32_t state = atomicLoad(streamState_);
    if (frames <= 1) {
        if (state == StreamStreaming && allowStreamRestarts_ != 0) {
            if (restartCountdown_ > 0) {
                --restartCountdown_;
            } else {
                atomicStore(streamState_, static_cast<uint32_t>(StreamFailure));
                return true;
            }
        }
    } else if (state == StreamStarting) {
        atomicStore(streamState_, static_cast<uint32_t>(StreamStreaming));
        restartCountdown_ = kRestartCountdown;
    }
    return false;
}

}  // namespace usbaudio
