#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace controlpanel {

enum MeterColour : uint8_t { kMeterGreen, kMeterYellow, kMeterRed, kMeterOff };
struct Rgb {
    uint8_t r, g, b;
};
// Brush (fill) and pen (outline) colours by MeterColour.
inline constexpr Rgb kMeterBrushes[4] = {{0, 255, 0}, {255, 255, 0}, {255, 0, 0}, {224, 224, 224}};
inline constexpr Rgb kMeterPens[4] = {{0, 192, 0}, {192, 192, 0}, {192, 0, 0}, {192, 192, 192}};

struct MeterMetrics {
    int length = 0;   // the longer client side
    int segment = 0;  // 0 for an empty range: nothing is drawn
    int gap = 0;
    int drawn = 0;
    bool vertical = false;
};

struct MeterState {
    int32_t value = 0;
    int32_t yellow = 7;
    int32_t red = 9;
    int32_t minimum = 0;
    int32_t maximum = 10;
    uint32_t style = 0;
};

inline constexpr uint32_t kMeterSolidStyle = 0x80000;

MeterMetrics meterMetrics(int width, int height, const MeterState& meter);

struct MeterRect {
    int left, top, right, bottom;
    MeterColour colour;
};
// What one paint draws over the background, in client coordinates.
std::vector<MeterRect> meterPaint(int width, int height, const MeterState& meter);

// Range ends packed as the range message carries them.
void setMeterRange(MeterState& meter, uint32_t packedEnds);
// The ideal client long side: (maximum - minimum) x segment - gap; 0 for an empty range.
int meterIdealLength(int width, int height, const MeterState& meter);

// A tooltip's text buffer: 255 characters and a terminator, cut, never overrun.
class JxToolTipText {
public:
    JxToolTipText() { text_[0] = u' '; }
    void set(std::u16string_view text);
    std::u16string_view text() const { return text_; }
    static constexpr size_t kCapacity = 256;

private:
    char16_t text_[kCapacity] = {};
};

}  // namespace controlpanel
