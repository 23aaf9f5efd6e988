#include "FirWindowedSinc.h"

#include <cmath>

namespace {
constexpr float kPi = 3.14159265358979323846f;
}

void FirWindowedSinc::fillSinc(float* s, uint32_t n, float cutoff) {
    const float centre = float(n - 1) / 2.0f;
    const float piCutoff = kPi * cutoff;
    // The sinc is odd over odd: s(n - 1 - t) equals s(t) bit for bit (u only
    // changes sign, and so does the sine), so the second half is mirrored.
    const uint32_t half = n / 2;
    double sum = 0;
    for (uint32_t t = 0; t < half; ++t) {
        const float u = float(t) - centre;
        const float sine = float(std::sin(double(piCutoff * u)));
        s[t] = cutoff * sine / (kPi * u);
        sum += 2.0 * double(s[t]);
    }
    for (uint32_t t = half; t < n; ++t) s[t] = s[n - 1 - t];
    for (uint32_t t = 0; t < n; ++t) s[t] = float(double(s[t]) / sum);
}

void applyBlackmanWindow(float* s, uint32_t n) {
    const float last = float(n - 1);
    for (uint32_t t = 0; t < n; ++t) {
        const float a1 = 2.0f * kPi * float(t) / last;
        const float a2 = 4.0f * kPi * float(t) / last;
        s[t] *= float(0.42 - 0.5 * std::cos(double(a1)) + 0.08 * std::cos(double(a2)));
    }
}
