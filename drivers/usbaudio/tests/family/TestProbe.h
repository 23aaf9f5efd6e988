#pragma once

// What the test family tells a test about its engine, through the probe the
// test driver library exports ("usbaudioTestProbe").

#include <cstdint>

#include "platform/wdf/Wdf.h"

struct UsbAudioTestProbe {
    uint32_t slotsInUse;
    uint32_t inUrbSize;
    uint32_t outUrbSize;
    uint32_t inBufferLength;
    uint32_t outBufferLength;
    uint32_t packetsPerUrb;  // of slot 0's last IN URB
    int32_t outstanding;
    uint32_t late;
    uint32_t veryLate;
    uint32_t quanta;
    uint32_t streamState;
    uint32_t powerState;
    uint32_t configuredPpq;
    uint32_t activePpq;
    uint32_t highSpeed;
    uint32_t maxConcurrentQuanta;  // quanta seen processing at once
    uint32_t outOfOrderQuanta;     // slots processed out of their cyclic order
    uint32_t sampleRate;
    uint32_t endedSlots;
};

using UsbAudioTestProbeFn = bool (*)(WDFDEVICE device, UsbAudioTestProbe* out);
// Switches the test family between loopback (capture played back) and the
// base engine's own processing (its test tone).
using UsbAudioTestModeFn = void (*)(WDFDEVICE device, bool loopback);
// The base engine's test tone, n samples from phase 0 ("usbaudioTestTone").
using UsbAudioTestToneFn = void (*)(WDFDEVICE device, int32_t* out, uint32_t n);
// Broadcasts a callback parameter to every opener ("usbaudioTestNotify").
using UsbAudioTestNotifyFn = void (*)(WDFDEVICE device, uint32_t parameter);
// The AVStream client's taking of render bytes ("usbaudioTestConsumeRender").
using UsbAudioTestConsumeFn = void (*)(WDFDEVICE device, uint32_t amount);
// One quantum through a running client of a kind ("usbaudioTestClientQuantum").
using UsbAudioTestQuantumFn = bool (*)(WDFDEVICE device, uint32_t kind, uint32_t frames);
// Holds the next close inside the family: 0 arms, 1 asks whether a close is
// held, 2 lets it go on ("usbaudioTestHoldClose").
using UsbAudioTestHoldCloseFn = bool (*)(int step);
