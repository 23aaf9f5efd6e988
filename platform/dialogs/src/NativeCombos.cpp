// Combo boxes: a list with or without an entry.
#include "NativeControl.h"

namespace platform::dialogs {

using namespace native;

bool comboIsList(ControlHandle c) { return c && c->listStyle; }

// Item n's data sits at itemData[n], so row and data go in at the same index. An index out of
// range appends: -1 with three items becomes 3, which is also returned.
int comboInsert(ControlHandle c, int index, const std::string& text, intptr_t data) {
    if (!c || !GTK_IS_COMBO_BOX_TEXT(c->widget)) return -1;
    const int count = static_cast<int>(c->itemData.size());
    if (index < 0 || index > count) index = count;
    c->suppress = true;
    gtk_combo_box_text_insert_text(GTK_COMBO_BOX_TEXT(c->widget), index, text.c_str());
    c->suppress = false;
    c->itemData.insert(c->itemData.begin() + index, data);
    return index;
}

// A negative index empties the list; one past the end changes nothing and returns false.
bool comboDelete(ControlHandle c, int index) {
    if (!c || !GTK_IS_COMBO_BOX_TEXT(c->widget)) return false;
    c->suppress = true;
    if (index < 0) {
        gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(c->widget));
        c->itemData.clear();
    } else if (index < static_cast<int>(c->itemData.size())) {
        gtk_combo_box_text_remove(GTK_COMBO_BOX_TEXT(c->widget), index);
        c->itemData.erase(c->itemData.begin() + index);
    } else {
        c->suppress = false;
        return false;
    }
    c->suppress = false;
    return true;
}

int comboCount(ControlHandle c) { return c ? static_cast<int>(c->itemData.size()) : 0; }

// Either out pointer may be null. An index of -1, as comboSelection gives for no selection,
// returns false.
bool comboItem(ControlHandle c, int index, std::string* text, intptr_t* data) {
    if (!c || index < 0 || index >= static_cast<int>(c->itemData.size())) return false;
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(c->widget));
    GtkTreeIter iter;
    if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, index)) return false;
    gchar* t = nullptr;
    // A combo box without an entry reports -1 as its text column; column 0 is read then.
    gtk_tree_model_get(model, &iter, gtk_combo_box_get_entry_text_column(GTK_COMBO_BOX(c->widget)) >= 0
                                         ? gtk_combo_box_get_entry_text_column(GTK_COMBO_BOX(c->widget))
                                         : 0,
                       &t, -1);
    if (text) *text = t ? t : "";
    // gtk_tree_model_get hands over a copy of the string, which the caller frees.
    g_free(t);
    if (data) *data = c->itemData[index];
    return true;
}

// Replaces the row by removing and inserting it. itemData is left alone, so the item keeps its
// data.
bool comboSetItemText(ControlHandle c, int index, const std::string& text) {
    if (!c || index < 0 || index >= static_cast<int>(c->itemData.size())) return false;
    // Must be read before the removal, since removing the active row leaves the box with no
    // selection.
    const bool wasSelected = comboSelection(c) == index;
    c->suppress = true;
    gtk_combo_box_text_remove(GTK_COMBO_BOX_TEXT(c->widget), index);
    gtk_combo_box_text_insert_text(GTK_COMBO_BOX_TEXT(c->widget), index, text.c_str());
    if (wasSelected) gtk_combo_box_set_active(GTK_COMBO_BOX(c->widget), index);
    c->suppress = false;
    return true;
}

bool comboSetItemData(ControlHandle c, int index, intptr_t data) {
    if (!c || index < 0 || index >= static_cast<int>(c->itemData.size())) return false;
    c->itemData[index] = data;
    return true;
}

int comboSelection(ControlHandle c) {
    return c && GTK_IS_COMBO_BOX(c->widget) ? gtk_combo_box_get_active(GTK_COMBO_BOX(c->widget)) : -1;
}

// Index -1 is allowed and clears the selection. With suppress set, onComboChanged's event goes
// nowhere, so the sink hears only the user's choices.
bool comboSelect(ControlHandle c, int index) {
    if (!c || !GTK_IS_COMBO_BOX(c->widget) || index < -1 || index >= static_cast<int>(c->itemData.size()))
        return false;
    c->suppress = true;
    gtk_combo_box_set_active(GTK_COMBO_BOX(c->widget), index);
    c->suppress = false;
    return true;
}

void comboCopySelectionToEntry(ControlHandle c) {
    if (!c || c->listStyle || !GTK_IS_COMBO_BOX(c->widget)) return;
    std::string text;
    // With nothing selected comboItem fails, and what the user typed stays.
    if (!comboItem(c, comboSelection(c), &text, nullptr)) return;
    GtkEntry* entry = GTK_ENTRY(gtk_bin_get_child(GTK_BIN(c->widget)));
    // Equal text is not written again, so the entry is not disturbed.
    if (text == gtk_entry_get_text(entry)) return;
    // The entry's change would otherwise reach the sink as TextChanged.
    c->suppress = true;
    gtk_entry_set_text(entry, text.c_str());
    c->suppress = false;
}

}  // namespace platform::dialogs
