// Edit boxes and up-down controls.
#include "NativeControl.h"

namespace platform::dialogs {

using namespace native;

// Reads and changes edit boxes and up-down controls through a ControlHandle, with null handles
// doing nothing or giving a default. Read-only state and text limit are read back from the GTK
// widget, while an up-down's range, position and buddy are read from the control's own fields.
// Buddy, position and step changes go on to the shared helpers after a window class check.
void setEditReadOnly(ControlHandle c, bool readOnly) {
    if (c && GTK_IS_EDITABLE(c->widget)) gtk_editable_set_editable(GTK_EDITABLE(c->widget), !readOnly);
}
bool isEditReadOnly(ControlHandle c) {
    return c && GTK_IS_EDITABLE(c->widget) && !gtk_editable_get_editable(GTK_EDITABLE(c->widget));
}
void setEditLimit(ControlHandle c, int characters) {
    if (!c || !GTK_IS_ENTRY(c->widget)) return;
    c->limit = characters;
    // GTK takes 0 as no limit, so a negative count lifts it too; c->limit keeps the number as
    // given.
    gtk_entry_set_max_length(GTK_ENTRY(c->widget), characters > 0 ? characters : 0);
}
int editLimit(ControlHandle c) { return c && GTK_IS_ENTRY(c->widget) ? gtk_entry_get_max_length(GTK_ENTRY(c->widget)) : 0; }

void setUpDownRange(ControlHandle c, int low, int high) {
    if (!c) return;
    c->low = low;
    c->high = high;
}
void upDownRange(ControlHandle c, int* low, int* high) {
    if (low) *low = c ? c->low : 0;
    if (high) *high = c ? c->high : 0;
}
ControlHandle upDownBuddy(ControlHandle c) { return c ? c->buddy : nullptr; }
void setUpDownBuddy(ControlHandle c, ControlHandle buddy) {
    if (c && isClass(c, "msctls_updown32")) attachBuddy(c, buddy);
}
int upDownPosition(ControlHandle c) { return c ? c->position : 0; }
void setUpDownPosition(ControlHandle c, int position) {
    if (c && isClass(c, "msctls_updown32")) moveUpDown(c, position);
}
void upDownStep(ControlHandle c, bool up) {
    if (c && isClass(c, "msctls_updown32")) stepUpDown(c, up);
}

}  // namespace platform::dialogs
