// Track bars and progress bars.
#include "NativeControl.h"

namespace platform::dialogs {

using namespace native;

// Moves sliders and progress bars and keeps their range and position in the control. A slider's
// position is read from the GTK range, cut to a whole number, while a progress bar's is kept in
// c->position and turned into a fraction.
int sliderPosition(ControlHandle c) {
    return c && GTK_IS_RANGE(c->widget) ? static_cast<int>(gtk_range_get_value(GTK_RANGE(c->widget))) : 0;
}

void setSliderPosition(ControlHandle c, int position) {
    if (!c || !GTK_IS_RANGE(c->widget)) return;
    c->suppress = true;
    gtk_range_set_value(GTK_RANGE(c->widget), position);
    c->suppress = false;
    // Read back because GTK clamps: 15 in a range of 0 to 10 is stored as 10.
    c->position = sliderPosition(c);
}

void setSliderRange(ControlHandle c, int low, int high) {
    if (!c || !GTK_IS_RANGE(c->widget) || high < low) return;
    c->low = low;
    c->high = high;
    c->suppress = true;
    // Equal limits get a sliver of width so that GTK is not given an empty range.
    gtk_range_set_range(GTK_RANGE(c->widget), low, high == low ? low + 1e-9 : high);
    c->suppress = false;
}

void sliderRange(ControlHandle c, int* low, int* high) {
    if (low) *low = c ? c->low : 0;
    if (high) *high = c ? c->high : 0;
}

void setSliderPointerFilter(ControlHandle c, SliderPointerFilter filter) {
    if (c) c->filter = std::move(filter);
}

int progressPosition(ControlHandle c) { return c ? c->position : 0; }

void setProgressPosition(ControlHandle c, int position) {
    if (!c || !GTK_IS_PROGRESS_BAR(c->widget)) return;
    // The limits may arrive reversed, and std::clamp needs them in order.
    c->position = std::clamp(position, std::min(c->low, c->high), std::max(c->low, c->high));
    const double span = c->high - c->low;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(c->widget), span > 0 ? (c->position - c->low) / span : 0.0);
}

void setProgressRange(ControlHandle c, int low, int high) {
    if (!c) return;
    c->low = low;
    c->high = high;
    // Applies the old position to the new limits: 80 under 0 to 50 becomes 50, a full bar.
    setProgressPosition(c, c->position);
}

}  // namespace platform::dialogs
