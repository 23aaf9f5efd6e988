/*
 * Works out a level meter's geometry and colours without drawing anything. The client size and
 * range give a segment length, which meterPaint turns into coloured rectangles and
 * meterIdealLength into a fitted length. The longer side is the axis, and a square counts as
 * horizontal.
 */
#include "controlpanel/Meter.h"

#include <algorithm>
#include <cstring>

namespace controlpanel {

MeterMetrics meterMetrics(int width, int height, const MeterState& meter) {
    MeterMetrics m;
    m.vertical = width < height;
    m.length = std::max(width, height);
    const int64_t range = static_cast<int64_t>(meter.maximum) - meter.minimum;
    // An empty range has no segments; dividing by it would fault.
    if (range <= 0 || m.length <= 0) return m;
    // A length of 200 with a range of 10 gives segments of 20, a gap of 3 and 17 drawn. A range
    // larger than the length gives 0, and nothing is painted.
    m.segment = static_cast<int>(m.length / range);
    m.gap = std::max(1, m.segment / 6);
    m.drawn = m.segment - m.gap;
    return m;
}

namespace {
MeterColour solidColour(const MeterState& m) {
    if (m.value < m.yellow) return kMeterGreen;
    return m.value < m.red ? kMeterYellow : kMeterRed;
}
}  // namespace

std::vector<MeterRect> meterPaint(int width, int height, const MeterState& meter) {
    std::vector<MeterRect> out;
    const MeterMetrics m = meterMetrics(width, height, meter);
    if (m.segment <= 0) return out;
    // A segment of 1 would be all gap, with nothing drawn, so it falls back to the solid bar as
    // well.
    if (m.segment < 2 || (meter.style & kMeterSolidStyle)) {
        const int64_t bar = std::clamp<int64_t>(static_cast<int64_t>(meter.value) * m.segment, 0, m.length);
        if (bar == 0) return out;
        const int b = static_cast<int>(bar);
        if (m.vertical)
            out.push_back({0, height - b, width, height, solidColour(meter)});
        else
            out.push_back({0, 0, b, height, solidColour(meter)});
        return out;
    }
    const int64_t count = static_cast<int64_t>(meter.maximum) - meter.minimum;
    const int64_t level = static_cast<int64_t>(meter.value) - meter.minimum;
    const int64_t yellow = static_cast<int64_t>(meter.yellow) - meter.minimum;
    const int64_t red = static_cast<int64_t>(meter.red) - meter.minimum;
    out.reserve(static_cast<size_t>(count));
    for (int64_t e = 1; e <= count; ++e) {
        // With a minimum of 0, maximum 10, yellow 6, red 9 and value 7, segments 1 to 5 are green,
        // 6 and 7 yellow and 8 to 10 off.
        const MeterColour c = level < e ? kMeterOff : e < yellow ? kMeterGreen : e < red ? kMeterYellow : kMeterRed;
        const int start = static_cast<int>((e - 1) * m.segment);
        if (m.vertical)
            out.push_back({0, height - start - m.drawn, width, height - start, c});
        else
            out.push_back({start + 1, 0, start + 1 + m.drawn, height, c});
    }
    return out;
}

void setMeterRange(MeterState& meter, uint32_t packedEnds) {
    const int32_t a = static_cast<int32_t>(packedEnds & 0xFFFF);
    const int32_t b = static_cast<int32_t>(packedEnds >> 16);
    // The ends may come in either order: 0x0000000A unpacks to 10 and 0 and is stored as 0 to 10.
    meter.minimum = std::min(a, b);
    meter.maximum = std::max(a, b);
}

int meterIdealLength(int width, int height, const MeterState& meter) {
    const MeterMetrics m = meterMetrics(width, height, meter);
    if (m.segment <= 0) return 0;
    // The gap after the last segment is left off: ten segments of 20 with a gap of 3 give 197.
    return (meter.maximum - meter.minimum) * m.segment - m.gap;
}

void JxToolTipText::set(std::u16string_view text) {
    // One place is kept for the terminator.
    size_t n = std::min(text.size(), kCapacity - 1);
    // A cut never leaves half of a surrogate pair.
    if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] < 0xDC00) --n;
    if (n) std::memcpy(text_, text.data(), n * sizeof(char16_t));
    text_[n] = 0;
}

}  // namespace controlpanel
