#pragma once

// The controls of a dialog as this folder's files share them; not part of
// the library's interface.

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialogs/NativeControls.h"

namespace platform::dialogs {

struct NativeControl {
    int32_t id = 0;
    std::string cls;
    uint32_t style = 0;
    GtkWidget* widget = nullptr;   // what the control is
    GtkWidget* holder = nullptr;   // what sits in the dialog (the widget, or a frame around it)
    struct DialogControls* owner = nullptr;
    bool suppress = false;         // a change made by the program reports nothing
    std::string text;              // kept for controls that show none
    int low = 0, high = 100;
    int position = 0;
    bool dragging = false;
    SliderPointerFilter filter;
    NativeControl* buddy = nullptr;
    bool arrowKeysHooked = false;
    GtkWidget* noneRadio = nullptr;   // the hidden member of a radio group: none checked
    window::WindowHandle classWindow = nullptr;   // a registered window class's child window
    bool isDefault = false;
    int limit = 0;
    // combo box
    bool listStyle = false;
    std::vector<intptr_t> itemData;
    // tab control
    struct Page {
        std::string name;
        GtkWidget* window = nullptr;   // a GtkFixed over the display area
        bool shown = true;
    };
    std::vector<Page> pages;
    int selected = -1;
    // static image
    cairo_surface_t* png = nullptr;
    int rows = 1, columns = 1, frame = 0;
    std::string iconName;
    // list view
    struct Column {
        std::string title;
        int width = 100;
        ColumnAlign align = kAlignLeft;
        bool image = false;
        GtkTreeViewColumn* view = nullptr;
    };
    struct Row {
        intptr_t data = 0;
        std::map<int, std::string> cells;   // by column position at the time of setting
    };
    std::vector<Column> listColumns;
    std::vector<Row> listRows;
    GtkListStore* store = nullptr;

    ~NativeControl() {
        if (noneRadio) g_object_unref(noneRadio);
        if (png) cairo_surface_destroy(png);
        if (store) g_object_unref(store);
    }
};

struct DialogControls {
    window::WindowHandle dialog = nullptr;
    std::vector<std::unique_ptr<NativeControl>> list;
    ControlEventSink sink;
};

// Helpers the control kinds' files share.
namespace native {

bool isClass(const NativeControl* c, const char* name);
bool isRadio(const NativeControl* c);
bool isCheck(const NativeControl* c);
bool isStaticImage(const NativeControl* c);

// Set while the program changes a control: GTK's signals then report nothing.
extern int gProgrammatic;
struct Programmatic {
    Programmatic() { ++gProgrammatic; }
    ~Programmatic() { --gProgrammatic; }
};

void emit(NativeControl* c, ControlEventKind kind, int32_t code = 0);
void setLabelText(NativeControl* c, GtkLabel* label, const std::string& text);
std::vector<NativeControl*> radioGroup(NativeControl* c);
void moveUpDown(NativeControl* c, int position);
void stepUpDown(NativeControl* c, bool up);
void attachBuddy(NativeControl* c, NativeControl* buddy);

// Static images (NativeImages.cpp).
void pixelsOf(cairo_surface_t* s, std::vector<uint32_t>* pixels, int width, int height);
void drawImage(NativeControl* c, cairo_t* cr, int width, int height);
gboolean onImageDraw(GtkWidget* w, cairo_t* cr, gpointer data);

// List views (NativeLists.cpp).
NativeControl::Column* column(NativeControl* c, int index);
void refreshList(NativeControl* c);
void listCellData(GtkTreeViewColumn* column, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* iter,
                  gpointer data);

}  // namespace native
}  // namespace platform::dialogs
