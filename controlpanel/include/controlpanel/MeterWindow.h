#pragma once

#include <cstdint>

#include "controlpanel/Meter.h"

// The segmented level meter as a window class of the window layer, "JXMETER",
// driven by its messages (range, value, thresholds, background, ideal size).
namespace controlpanel {

inline constexpr char kMeterClass[] = "JXMETER";
enum : uint32_t {
    kMeterSetRange = 2025, kMeterGetRange = 2026, kMeterSetValue = 2027, kMeterGetValue = 2028,
    kMeterSetThresholds = 2029, kMeterGetThresholds = 2030, kMeterSetBackground = 2031, kMeterIdealRect = 2032
};

bool registerMeterClass();
bool unregisterMeterClass();
// Paints a meter of width x height into a cairo context (cairo_t*):
// background (COLORREF), then the segments with their pens.
void paintMeter(void* cairoContext, int width, int height, const MeterState& state, uint32_t background);
// A meter window's state (tests); null for another window.
const MeterState* meterStateOf(void* window);

}  // namespace controlpanel
