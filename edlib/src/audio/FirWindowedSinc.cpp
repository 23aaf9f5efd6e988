#include "FirWindowedSinc.h"

#include <cmath>
#include <vector>

namespace {
constexpr float kPi = 3.14159265358979323846f;
}

void FirWindowedSinc::fillSinc(float* table, uint32_t phases, uint32_t taps, float cutoff) {
    const uint32_t n = phases * taps;
    const float centre = float(n - 1) / 2.0f;
    const float piCutoff = kPi * cutoff;
    // h(n - 1 - t) equals h(t) bit for bit (u only changes sign, and so does
    // the sine), and t -> n - 1 - t is index -> n - 1 - index in this layout,
    // so the second half is the first one mirrored.
    double sum = 0;
    for (uint32_t p = 0; p < phases / 2; ++p) {
        float* row = table + size_t(p) * taps;
        for (uint32_t k = 0; k < taps; ++k) {
            const float u = float(p + phases * k) - centre;
            const float sine = float(std::sin(double(piCutoff * u)));
            const float h = cutoff * sine / (kPi * u);
            row[k] = h;
            table[n - 1 - (size_t(p) * taps + k)] = h;
            sum += 2.0 * double(h);
        }
    }
    const float total = float(sum);
    for (uint32_t i = 0; i < n; ++i) table[i] /= total;
}

double applyBlackmanWindow(float* table, uint32_t phases, uint32_t taps) {
    const float last = float(phases * taps - 1);
    std::vector<float> angle1(taps), angle2(taps);
    double sums[4] = {};
    for (uint32_t p = 0; p < phases; ++p) {
        float* row = table + size_t(p) * taps;
        // Angles first, in a loop of their own that the compiler can vectorise.
        for (uint32_t k = 0; k < taps; ++k) {
            const float t = float(p + phases * k);
            angle1[k] = 2.0f * kPi * t / last;
            angle2[k] = 4.0f * kPi * t / last;
        }
        for (uint32_t k = 0; k < taps; ++k)
            row[k] *= 0.42f - 0.5f * std::cos(angle1[k]) + 0.08f * std::cos(angle2[k]);
        for (uint32_t k = 0; k + 3 < taps; k += 4)
            for (uint32_t j = 0; j < 4; ++j) sums[j] += row[k + j];
        for (uint32_t k = taps & ~3u; k < taps; ++k) sums[0] += row[k];
    }
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}
