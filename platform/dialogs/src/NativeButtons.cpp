// Push buttons, check boxes and radio buttons.
#include "NativeControl.h"

namespace platform::dialogs {

using namespace native;

// Tests inconsistent first, because GTK keeps that flag apart from the active one. A null handle
// or a widget that is no toggle reads as 0.
int checkState(ControlHandle c) {
    if (!c || !GTK_IS_TOGGLE_BUTTON(c->widget)) return 0;
    if (gtk_toggle_button_get_inconsistent(GTK_TOGGLE_BUTTON(c->widget))) return 2;
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->widget)) ? 1 : 0;
}

void setCheckState(ControlHandle c, int state) {
    if (!c || !GTK_IS_TOGGLE_BUTTON(c->widget)) return;
    // Lives until every return below, so the clicks GTK raises for the change are dropped in
    // onClicked.
    Programmatic program;
    gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(c->widget), state == 2);
    if (isRadio(c) && state != 1) {
        // A radio button that is already off must stop here: going on would uncheck another member
        // of its group.
        if (!gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->widget))) return;
        // Turning the checked radio button off leaves none of its group checked.
        std::vector<NativeControl*> group = radioGroup(c);
        // Only the button that opened the group holds noneRadio, so the whole group is searched.
        for (NativeControl* first : group)
            if (first->noneRadio) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(first->noneRadio), TRUE);
        return;
    }
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c->widget), state == 1);
}

void setDefaultButton(ControlHandle c, bool isDefault) {
    if (!c || !GTK_IS_BUTTON(c->widget)) return;
    c->isDefault = isDefault;
    c->style = (c->style & ~0xFu) | (isDefault ? 1u : 0u);
    gtk_widget_set_can_default(c->widget, TRUE);
    if (isDefault) gtk_widget_grab_default(c->widget);
    gtk_widget_queue_draw(c->widget);
}
bool isDefaultButton(ControlHandle c) { return c && c->isDefault; }

}  // namespace platform::dialogs
