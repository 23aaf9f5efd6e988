// List views: columns, rows and their cells.
#include "NativeControl.h"

namespace platform::dialogs {

using namespace native;

namespace native {

// Keeps a list view's columns, rows and cell values in the control, with a GTK tree view on top
// that fetches them as it draws. The GTK store holds one number per row, the row's index in
// listRows, and listCellData uses it to find the value to show. Store and listRows must therefore
// keep the same length and order, and the store is renumbered after a single row comes or goes.
// Cells are sparse maps keyed by column index, so inserting or deleting a column moves the keys in
// each row.
NativeControl::Column* column(NativeControl* c, int index) {
    if (!c || index < 0 || index >= static_cast<int>(c->listColumns.size())) return nullptr;
    return &c->listColumns[index];
}

// Cell values are not in the store, so changing one raises no model signal; the redraw is what
// makes the tree view ask listCellData again.
void refreshList(NativeControl* c) {
    if (c->widget) gtk_widget_queue_draw(c->widget);
}

void listCellData(GtkTreeViewColumn* view, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* iter,
                  gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    int row = -1;
    gtk_tree_model_get(model, iter, 0, &row, -1);
    int col = -1;
    // The column is found by its view pointer, not by an index fixed at creation, so this stays
    // right after columns are inserted or deleted.
    for (size_t i = 0; i < c->listColumns.size(); ++i)
        if (c->listColumns[i].view == view) col = static_cast<int>(i);
    std::string value;
    if (row >= 0 && row < static_cast<int>(c->listRows.size()) && col >= 0) {
        auto it = c->listRows[row].cells.find(col);
        if (it != c->listRows[row].cells.end()) value = it->second;
    }
    // One renderer serves all rows of its column, so the property is set even for an empty cell;
    // otherwise the value of the row drawn before would show again.
    if (GTK_IS_CELL_RENDERER_PIXBUF(cell)) g_object_set(cell, "icon-name", value.empty() ? nullptr : value.c_str(), nullptr);
    else g_object_set(cell, "text", value.c_str(), nullptr);
}

}  // namespace native

namespace {

// Writes 0, 1, 2 and so on into the store from the top. After row 1 of three is deleted the store
// holds 0 and 2, and row 2 would look past the end of listRows until it becomes 1.
void renumberListRows(NativeControl* c) {
    GtkTreeIter iter;
    int i = 0;
    GtkTreeModel* model = GTK_TREE_MODEL(c->store);
    for (bool ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter))
        gtk_list_store_set(c->store, &iter, 0, i++, -1);
}

}  // namespace

int listInsertColumn(ControlHandle c, int index, const std::string& title, int width, ColumnAlign align, bool image) {
    if (!c || !c->store) return -1;
    const int count = static_cast<int>(c->listColumns.size());
    // An index out of range appends, so callers should use the returned index and not the one they
    // passed.
    if (index < 0 || index > count) index = count;
    NativeControl::Column col;
    col.title = title;
    col.width = width;
    col.align = align;
    col.image = image;
    GtkCellRenderer* renderer = image ? gtk_cell_renderer_pixbuf_new() : gtk_cell_renderer_text_new();
    const float x = align == kAlignCentre ? 0.5f : align == kAlignRight ? 1.0f : 0.0f;
    g_object_set(renderer, "xalign", x, nullptr);
    col.view = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(col.view, image ? "" : title.c_str());
    gtk_tree_view_column_set_alignment(col.view, x);
    gtk_tree_view_column_set_sizing(col.view, GTK_TREE_VIEW_COLUMN_FIXED);
    // The view gets at least 1 pixel, while col.width keeps the width asked for.
    gtk_tree_view_column_set_fixed_width(col.view, width > 0 ? width : 1);
    gtk_tree_view_column_pack_start(col.view, renderer, TRUE);
    // The control is handed over as a bare pointer with no destroy notice, so it has to outlive
    // the column's drawing.
    gtk_tree_view_column_set_cell_data_func(col.view, renderer, listCellData, c, nullptr);
    gtk_tree_view_insert_column(GTK_TREE_VIEW(c->widget), col.view, index);
    c->listColumns.insert(c->listColumns.begin() + index, col);
    // Cells follow their column.
    for (auto& row : c->listRows) {
        std::map<int, std::string> moved;
        // Map keys cannot be changed in place, so the row's map is rebuilt. Inserting at 1 turns
        // keys 0, 1, 2 into 0, 2, 3 and leaves column 1 empty.
        for (auto& [k, v] : row.cells) moved[k >= index ? k + 1 : k] = v;
        row.cells = std::move(moved);
    }
    refreshList(c);
    return index;
}

bool listDeleteColumn(ControlHandle c, int index) {
    NativeControl::Column* col = column(c, index);
    if (!col) return false;
    // The view goes first, because col points into listColumns and the erase below makes it
    // invalid.
    gtk_tree_view_remove_column(GTK_TREE_VIEW(c->widget), col->view);
    c->listColumns.erase(c->listColumns.begin() + index);
    for (auto& row : c->listRows) {
        std::map<int, std::string> moved;
        // The deleted column's cells are dropped and later ones move down: deleting 1 from keys 0,
        // 1, 2 leaves 0 and the old 2 as 1.
        for (auto& [k, v] : row.cells)
            if (k != index) moved[k > index ? k - 1 : k] = v;
        row.cells = std::move(moved);
    }
    refreshList(c);
    return true;
}

bool listSetColumnWidth(ControlHandle c, int index, int width) {
    NativeControl::Column* col = column(c, index);
    if (!col) return false;
    col->width = width;
    gtk_tree_view_column_set_fixed_width(col->view, width > 0 ? width : 1);
    return true;
}

bool listSetColumnTitle(ControlHandle c, int index, const std::string& title) {
    NativeControl::Column* col = column(c, index);
    if (!col) return false;
    col->title = title;
    // An image column shows no heading, but its title is still kept in the column record.
    gtk_tree_view_column_set_title(col->view, col->image ? "" : title.c_str());
    return true;
}

int listColumnCount(ControlHandle c) { return c ? static_cast<int>(c->listColumns.size()) : 0; }

// Gives 1 for an image column, 0 for a text column and -1 when there is no such column.
int listColumnKind(ControlHandle c, int index) {
    NativeControl::Column* col = column(c, index);
    return col ? (col->image ? 1 : 0) : -1;
}

ColumnAlign listColumnAlign(ControlHandle c, int index) {
    NativeControl::Column* col = column(c, index);
    if (!col) return kAlignLeft;
    // What the view shows, not what was asked.
    const float x = gtk_tree_view_column_get_alignment(col->view);
    // The limits lie midway between the 0, 0.5 and 1 that listInsertColumn sets, so float rounding
    // cannot change the answer.
    return x > 0.75f ? kAlignRight : x > 0.25f ? kAlignCentre : kAlignLeft;
}

int listInsertRow(ControlHandle c, int index, intptr_t data) {
    if (!c || !c->store) return -1;
    const int count = static_cast<int>(c->listRows.size());
    if (index < 0 || index > count) index = count;
    NativeControl::Row row;
    row.data = data;
    c->listRows.insert(c->listRows.begin() + index, row);
    GtkTreeIter iter;
    // The flag stays up through both the insert and the renumbering, as each of them makes the
    // store emit signals.
    c->suppress = true;
    gtk_list_store_insert(c->store, &iter, index);
    // The new store row starts with 0 in its number column: inserting at 1 into two rows gives 0,
    // 0, 1 until this makes it 0, 1, 2.
    renumberListRows(c);
    c->suppress = false;
    return index;
}

bool listDeleteRow(ControlHandle c, int index) {
    if (!c || !c->store) return false;
    c->suppress = true;
    // Any negative index empties the whole list, and succeeds even if it was empty already.
    if (index < 0) {
        gtk_list_store_clear(c->store);
        c->listRows.clear();
    } else if (index < static_cast<int>(c->listRows.size())) {
        GtkTreeIter iter;
        if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(c->store), &iter, nullptr, index))
            gtk_list_store_remove(c->store, &iter);
        c->listRows.erase(c->listRows.begin() + index);
        renumberListRows(c);
    } else {
        // This early way out has to lower the flag itself.
        c->suppress = false;
        return false;
    }
    c->suppress = false;
    return true;
}

int listRowCount(ControlHandle c) { return c ? static_cast<int>(c->listRows.size()) : 0; }

bool listRowData(ControlHandle c, int index, intptr_t* data) {
    if (!c || index < 0 || index >= static_cast<int>(c->listRows.size())) return false;
    if (data) *data = c->listRows[index].data;
    return true;
}

bool listSetRowData(ControlHandle c, int index, intptr_t data) {
    if (!c || index < 0 || index >= static_cast<int>(c->listRows.size())) return false;
    c->listRows[index].data = data;
    return true;
}

// The row and the column must both exist. GTK text has to be valid UTF-8, so other bytes are
// refused and the old cell value stays; a zero byte inside the text is refused as well.
bool listSetCellText(ControlHandle c, int row, int col, const std::string& text) {
    if (!c || row < 0 || row >= static_cast<int>(c->listRows.size()) || !column(c, col)) return false;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
    c->listRows[row].cells[col] = text;
    refreshList(c);
    return true;
}

// The icon's name is stored in the same cell map as text, so listCellText returns it. A name the
// current theme lacks is refused and the cell keeps its value.
bool listSetCellIcon(ControlHandle c, int row, int col, const char* iconName) {
    if (!c || !iconName || row < 0 || row >= static_cast<int>(c->listRows.size()) || !column(c, col)) return false;
    if (!gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), iconName)) return false;
    c->listRows[row].cells[col] = iconName;
    refreshList(c);
    return true;
}

// A missing row, a missing column and a cell never set all give an empty string.
std::string listCellText(ControlHandle c, int row, int col) {
    if (!c || row < 0 || row >= static_cast<int>(c->listRows.size())) return {};
    auto it = c->listRows[row].cells.find(col);
    return it == c->listRows[row].cells.end() ? std::string() : it->second;
}

std::vector<int> listSelectedRows(ControlHandle c) {
    std::vector<int> out;
    if (!c || !c->store) return out;
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(c->widget));
    GtkTreeIter iter;
    GtkTreeModel* model = GTK_TREE_MODEL(c->store);
    int i = 0;
    // Store order is row order, so the position counted here is the listRows index and the result
    // comes out ascending.
    for (bool ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter), ++i)
        if (gtk_tree_selection_iter_is_selected(sel, &iter)) out.push_back(i);
    return out;
}

bool listSelectRow(ControlHandle c, int row, bool selected) {
    if (!c || !c->store || row < 0 || row >= static_cast<int>(c->listRows.size())) return false;
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(c->widget));
    GtkTreeIter iter;
    if (!gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(c->store), &iter, nullptr, row)) return false;
    if (selected) gtk_tree_selection_select_iter(sel, &iter);
    else gtk_tree_selection_unselect_iter(sel, &iter);
    return true;
}

}  // namespace platform::dialogs
