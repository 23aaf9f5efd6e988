#pragma once

#include <cstdint>

// Designs the converter's prototype low-pass filter h(t), t = 0 .. phases *
// taps - 1, stored phase-major: table[p * taps + k] = h(p + phases * k), the
// order in which the converter reads it.
class FirWindowedSinc {
public:
    virtual ~FirWindowedSinc() = default;
    // h(t) = c sin(pi c u) / (pi u), u = t - (n - 1) / 2 (n even, so u is never
    // 0), divided by the sum of all h(t): single-precision products, a
    // double-precision sine.
    void fillSinc(float* table, uint32_t phases, uint32_t taps, float cutoff);
};

// h(t) *= 0.42 - 0.5 cos(2 pi t / (n - 1)) + 0.08 cos(4 pi t / (n - 1)), in
// single precision; the same layout. Returns the sum of the windowed taps.
double applyBlackmanWindow(float* table, uint32_t phases, uint32_t taps);
