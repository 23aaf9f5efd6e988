#pragma once

#include <cstdint>

// Designs the converter's prototype low-pass filter.
class FirWindowedSinc {
public:
    virtual ~FirWindowedSinc() = default;
    // s(t) = c sin(pi c u) / (pi u), u = t - (n - 1) / 2 (n even, so u is never
    // 0), normalised to sum 1: single-precision products, double-precision sine.
    void fillSinc(float* s, uint32_t n, float cutoff);
};

// s(t) *= 0.42 - 0.5 cos(2 pi t / (n - 1)) + 0.08 cos(4 pi t / (n - 1)),
// the angles in single precision.
void applyBlackmanWindow(float* s, uint32_t n);
