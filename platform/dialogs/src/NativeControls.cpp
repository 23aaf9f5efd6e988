#include "platform/dialogs/NativeControls.h"

#include <gtk/gtk.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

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

namespace {

std::unordered_map<window::WindowHandle, DialogControls*>& dialogs() {
    static std::unordered_map<window::WindowHandle, DialogControls*> map;
    return map;
}

std::map<std::string, const DialogTemplate*>& pageTemplates() {
    static std::map<std::string, const DialogTemplate*> map;
    return map;
}

bool isClass(const NativeControl* c, const char* name) { return c && strcasecmp(c->cls.c_str(), name) == 0; }
uint32_t buttonKind(const NativeControl* c) { return c->style & 0xF; }
bool isRadio(const NativeControl* c) {
    return isClass(c, "Button") && (buttonKind(c) == 4 || buttonKind(c) == 9);
}
bool isCheck(const NativeControl* c) {
    const uint32_t k = buttonKind(c);
    return isClass(c, "Button") && (k == 2 || k == 3 || k == 5 || k == 6);
}
bool isStaticImage(const NativeControl* c) {
    return isClass(c, "Static") && ((c->style & 0x3) == 0x3 || (c->style & 0xE) == 0xE);
}

// Set while the program changes a control: GTK's signals then report nothing.
int gProgrammatic = 0;

struct Programmatic {
    Programmatic() { ++gProgrammatic; }
    ~Programmatic() { --gProgrammatic; }
};

void emit(NativeControl* c, ControlEventKind kind, int32_t code = 0) {
    if (c->suppress || gProgrammatic || !c->owner) return;
    ControlEvent e;
    e.control = c;
    e.id = c->id;
    e.kind = kind;
    e.code = code;
    const ControlEventSink sink = c->owner->sink;   // a copy: the handler may end the dialog
    if (sink) sink(e);
}

// A template's "&x" marks x as the mnemonic and "&&" is one ampersand; GTK
// marks with '_', so a literal underscore doubles.
std::string mnemonic(const std::string& label) {
    std::string out;
    for (size_t i = 0; i < label.size(); ++i) {
        const char ch = label[i];
        if (ch == '&' && i + 1 < label.size() && label[i + 1] == '&') {
            out += '&';
            ++i;
        } else if (ch == '&') {
            out += '_';
        } else if (ch == '_') {
            out += "__";
        } else {
            out += ch;
        }
    }
    return out;
}

// Static text without SS_NOPREFIX shows its mnemonic underlined, not its '&'.
constexpr uint32_t kStaticNoPrefix = 0x80;
void setLabelText(NativeControl* c, GtkLabel* label, const std::string& text) {
    if (c->style & kStaticNoPrefix) gtk_label_set_text(label, text.c_str());
    else gtk_label_set_text_with_mnemonic(label, mnemonic(text).c_str());
}

// The radio buttons of c's group: back to the button with WS_GROUP, then on
// up to the next control with WS_GROUP.
std::vector<NativeControl*> radioGroup(NativeControl* c) {
    std::vector<NativeControl*> out;
    auto& list = c->owner->list;
    size_t i = 0;
    while (i < list.size() && list[i].get() != c) ++i;
    while (i > 0 && !(list[i]->style & kStyleGroup) && isRadio(list[i - 1].get())) --i;
    for (size_t j = i; j < list.size(); ++j) {
        if (j > i && (list[j]->style & kStyleGroup)) break;
        if (!isRadio(list[j].get())) break;
        out.push_back(list[j].get());
    }
    return out;
}

void onClicked(GtkButton*, gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    if (c->suppress || gProgrammatic) return;
    if (isRadio(c) || isCheck(c)) {
        // GTK clicks the button a radio click turns off too: only the one turned on counts.
        if (isRadio(c) && !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->widget))) return;
        std::vector<NativeControl*> group = isRadio(c) ? radioGroup(c) : std::vector<NativeControl*>{c};
        ControlEvent e;
        e.control = c;
        e.id = c->id;
        e.kind = ControlEventKind::Clicked;
        e.toggles = true;
        e.groupId = group.empty() ? c->id : group.front()->id;
        const ControlEventSink sink = c->owner->sink;
        if (sink) sink(e);
        return;
    }
    emit(c, ControlEventKind::Clicked);
}

gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
    emit(static_cast<NativeControl*>(data), ControlEventKind::FocusIn);
    return FALSE;
}

gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
    emit(static_cast<NativeControl*>(data), ControlEventKind::FocusOut);
    return FALSE;
}

void onEntryChanged(GtkEditable*, gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    // The list's selection copied into the field by GTK: reported once, as the selection.
    if (isClass(c, "ComboBox") && gtk_combo_box_get_active(GTK_COMBO_BOX(c->widget)) >= 0) return;
    emit(c, ControlEventKind::TextChanged);
}

void onEntryInsert(GtkEditable* editable, const gchar* text, gint length, gint*, gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    if (!(c->style & 0x2000)) return;   // ES_NUMBER: digits only
    for (gint i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            g_signal_stop_emission_by_name(editable, "insert-text");
            gtk_widget_error_bell(GTK_WIDGET(editable));
            return;
        }
    }
}

void onComboChanged(GtkComboBox* box, gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    if (gtk_combo_box_get_active(box) >= 0) emit(c, ControlEventKind::ComboSelChanged);
}

void onScaleValue(GtkRange* range, gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    c->position = static_cast<int>(gtk_range_get_value(range));
    emit(c, ControlEventKind::SliderStep, c->dragging ? kSliderThumbTrack : kSliderLine);
}

gboolean onScalePress(GtkWidget* w, GdkEventButton* e, gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    if (e->button != 1) return FALSE;
    if (c->filter && c->filter(1, static_cast<int>(e->x), (e->state & GDK_CONTROL_MASK) != 0)) return TRUE;
    (void)w;
    c->dragging = true;
    emit(c, ControlEventKind::SliderStep, kSliderThumbTrack);
    return FALSE;
}

gboolean onScaleRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    if (e->button != 1 || !c->dragging) return FALSE;
    c->dragging = false;
    emit(c, ControlEventKind::SliderStep, kSliderEndTrack);
    return FALSE;
}

gboolean onScaleMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    return c->filter && c->filter(0, static_cast<int>(e->x), (e->state & GDK_CONTROL_MASK) != 0);
}

gboolean onImageDraw(GtkWidget* w, cairo_t* cr, gpointer data);

void onSwitchPage(GtkNotebook*, GtkWidget* child, guint, gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    const int page = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(child), "kasmo-page"));
    if (c->selected >= 0 && c->selected < static_cast<int>(c->pages.size()) && c->pages[c->selected].window)
        gtk_widget_hide(c->pages[c->selected].window);
    c->selected = page;
    if (page >= 0 && page < static_cast<int>(c->pages.size()) && c->pages[page].window && gtk_widget_get_visible(c->holder))
        gtk_widget_show(c->pages[page].window);
    emit(c, ControlEventKind::TabChanged);
}

void onSelectionChanged(GtkTreeSelection*, gpointer data) {
    emit(static_cast<NativeControl*>(data), ControlEventKind::ListItemChanged);
}

void place(GtkWidget* overlay, GtkWidget* fixedParent, GtkWidget* w, int x, int y, int cx, int cy) {
    gtk_widget_set_size_request(w, cx > 0 ? cx : 1, cy > 0 ? cy : cy < 0 ? -1 : 1);
    if (fixedParent) {
        gtk_fixed_put(GTK_FIXED(fixedParent), w, x, y);
        return;
    }
    gtk_widget_set_halign(w, GTK_ALIGN_START);
    gtk_widget_set_valign(w, GTK_ALIGN_START);
    gtk_widget_set_margin_start(w, x);
    gtk_widget_set_margin_top(w, y);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), w);
}

void listCellData(GtkTreeViewColumn* column, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* iter,
                  gpointer data);

NativeControl* makeControl(DialogControls* dc, const ControlTemplate& ct, GtkWidget* overlay, GtkWidget* fixedParent,
                           int offsetX, int offsetY, bool inPixels = false);

void applyInit(DialogControls* dc, const DialogTemplate& t) {
    for (int i = 0; i < t.initCount; ++i) {
        NativeControl* target = nullptr;
        for (auto& c : dc->list)
            if (c->id == t.init[i].controlId) target = c.get();
        if (!target || !isClass(target, "ComboBox") || !t.init[i].text) return;
        comboInsert(target, -1, t.init[i].text, 0);
    }
}

void makePages(DialogControls* dc, NativeControl* tab, GtkWidget* overlay, int x, int y, int cx, int cy) {
    // Page names from the control's text, separated by backslashes.
    const std::string names = tab->text;
    size_t start = 0;
    int index = 0;
    const int tabStrip = 28;
    while (start <= names.size() && tab->pages.size() < 256) {
        const size_t end = names.find('\\', start);
        const std::string name = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? names.size() + 1 : end + 1;
        if (name.empty()) continue;
        NativeControl::Page page;
        page.name = name;
        GtkWidget* label = gtk_label_new(name.c_str());
        GtkWidget* stub = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        g_object_set_data(G_OBJECT(stub), "kasmo-page", GINT_TO_POINTER(index));
        gtk_widget_show(stub);
        gtk_widget_show(label);
        gtk_notebook_append_page(GTK_NOTEBOOK(tab->widget), stub, label);
        std::string templateName = name;
        for (char& ch : templateName) ch = ch == ' ' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        auto it = pageTemplates().find(templateName);
        GtkWidget* fixed = gtk_fixed_new();
        gtk_widget_set_no_show_all(fixed, TRUE);
        place(overlay, nullptr, fixed, x + 4, y + tabStrip, cx - 8, cy - tabStrip - 4);
        page.window = fixed;
        tab->pages.push_back(page);
        if (it != pageTemplates().end()) {
            const DialogTemplate* pt = it->second;
            for (int i = 0; i < pt->controlCount; ++i) {
                NativeControl* child = makeControl(dc, pt->controls[i], overlay, fixed, 0, 0);
                if (child && (pt->controls[i].style & kStyleVisible)) gtk_widget_show(child->holder);
            }
            applyInit(dc, *pt);
        }
        ++index;
    }
    tab->selected = tab->pages.empty() ? -1 : 0;
    if (!tab->pages.empty()) gtk_widget_show(tab->pages[0].window);
}

// Up-down controls step their position one unit toward the range's high end
// (up) or low end (down); the range may run backwards.
void moveUpDown(NativeControl* c, int position) {
    const int lo = std::min(c->low, c->high), hi = std::max(c->low, c->high);
    c->position = std::clamp(position, lo, hi);
    constexpr uint32_t kSetBuddyInteger = 0x2;
    if (c->buddy && (c->style & kSetBuddyInteger)) setControlText(c->buddy, std::to_string(c->position));
}

void stepUpDown(NativeControl* c, bool up) {
    int position = c->position;
    // The buddy's number is the position when it holds one (the user may have typed it).
    if (c->buddy && (c->style & 0x2)) {
        const std::string text = controlText(c->buddy);
        char* end = nullptr;
        const long typed = std::strtol(text.c_str(), &end, 10);
        if (!text.empty() && end && *end == '\0') position = static_cast<int>(typed);
    }
    const int towardHigh = c->high >= c->low ? 1 : -1;
    moveUpDown(c, position + (up ? towardHigh : -towardHigh));
}

void onUpDownArrow(GtkButton* arrow, gpointer data) {
    stepUpDown(static_cast<NativeControl*>(data), g_object_get_data(G_OBJECT(arrow), "kasmo-up") != nullptr);
}

gboolean onBuddyKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    if (event->keyval != GDK_KEY_Up && event->keyval != GDK_KEY_Down) return FALSE;
    stepUpDown(c, event->keyval == GDK_KEY_Up);
    return TRUE;
}

void attachBuddy(NativeControl* c, NativeControl* buddy) {
    c->buddy = buddy;
    constexpr uint32_t kArrowKeys = 0x20;
    if (buddy && buddy->widget && (c->style & kArrowKeys) && !c->arrowKeysHooked) {
        g_signal_connect(buddy->widget, "key-press-event", G_CALLBACK(onBuddyKey), c);
        c->arrowKeysHooked = true;
    }
}

bool isNativeClass(const NativeControl* c) {
    static const char* const kNative[] = {"Button", "Edit", "ComboBox", "Static", "msctls_trackbar32",
                                          "msctls_progress32", "msctls_updown32", "SysTabControl32",
                                          "SysListView32"};
    for (const char* n : kNative)
        if (isClass(c, n)) return true;
    return c->cls.empty();
}

NativeControl* makeControl(DialogControls* dc, const ControlTemplate& ct, GtkWidget* overlay, GtkWidget* fixedParent,
                           int offsetX, int offsetY, bool inPixels) {
    auto owned = std::make_unique<NativeControl>();
    NativeControl* c = owned.get();
    c->id = ct.id;
    c->cls = ct.className ? ct.className : "";
    c->style = ct.style;
    c->owner = dc;
    c->text = ct.text ? ct.text : "";
    int x = ct.x, y = ct.y, cx = ct.cx, cy = ct.cy;
    if (!inPixels) dialogUnitsToPixels(&x, &y, &cx, &cy);
    x += offsetX;
    y += offsetY;
    dc->list.push_back(std::move(owned));
    GtkWidget* w = nullptr;
    if (!isNativeClass(c) && window::isClassRegistered(c->cls.c_str())) {
        // A class of the program's own: a child window of the dialog, which the
        // layer shows, hides and enables through its frame like any control.
        window::WindowDesc d;
        d.className = c->cls.c_str();
        d.parent = dc->dialog;
        d.controlId = static_cast<uint32_t>(ct.id);
        d.x = x;
        d.y = y;
        d.clientWidth = cx;
        d.clientHeight = cy;
        d.visible = true;
        c->classWindow = window::createWindow(d);
        auto* area = static_cast<GtkWidget*>(window::clientWidget(c->classWindow));
        if (area) {
            c->widget = area;
            c->holder = gtk_widget_get_parent(area);
            gtk_widget_set_sensitive(c->holder, !(ct.style & kStyleDisabled));
            gtk_widget_hide(c->holder);
        }
        return c;
    }
    if (isClass(c, "Button")) {
        const uint32_t kind = buttonKind(c);
        if (isRadio(c)) {
            // A group starts at WS_GROUP or after anything that is not a radio button.
            NativeControl* before = dc->list.size() >= 2 ? dc->list[dc->list.size() - 2].get() : nullptr;
            if ((c->style & kStyleGroup) || !before || !isRadio(before) || before->owner != dc) {
                c->noneRadio = gtk_radio_button_new(nullptr);
                g_object_ref_sink(c->noneRadio);
                w = gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(c->noneRadio),
                                                                   mnemonic(c->text).c_str());
            } else {
                w = gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(before->widget),
                                                                   mnemonic(c->text).c_str());
            }
        }
        else if (isCheck(c)) w = gtk_check_button_new_with_mnemonic(mnemonic(c->text).c_str());
        else if (kind == 7) w = gtk_frame_new(c->text.c_str());   // group box
        else w = gtk_button_new_with_mnemonic(mnemonic(c->text).c_str());
        if (GTK_IS_BUTTON(w)) g_signal_connect(w, "clicked", G_CALLBACK(onClicked), c);
        c->isDefault = kind == 1;
    } else if (isClass(c, "Edit")) {
        w = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(w), c->text.c_str());
        g_signal_connect(w, "changed", G_CALLBACK(onEntryChanged), c);
        g_signal_connect(w, "insert-text", G_CALLBACK(onEntryInsert), c);
        if (ct.style & 0x800) gtk_editable_set_editable(GTK_EDITABLE(w), FALSE);   // ES_READONLY
    } else if (isClass(c, "ComboBox")) {
        c->listStyle = (ct.style & 0x3) == 0x3;   // CBS_DROPDOWNLIST
        w = c->listStyle ? gtk_combo_box_text_new() : gtk_combo_box_text_new_with_entry();
        g_signal_connect(w, "changed", G_CALLBACK(onComboChanged), c);
        if (!c->listStyle)
            g_signal_connect(gtk_bin_get_child(GTK_BIN(w)), "changed", G_CALLBACK(onEntryChanged), c);
    } else if (isClass(c, "msctls_trackbar32")) {
        w = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
        gtk_scale_set_draw_value(GTK_SCALE(w), FALSE);
        gtk_range_set_range(GTK_RANGE(w), 0, 100);
        c->high = 100;
        g_signal_connect(w, "value-changed", G_CALLBACK(onScaleValue), c);
        g_signal_connect(w, "button-press-event", G_CALLBACK(onScalePress), c);
        g_signal_connect(w, "button-release-event", G_CALLBACK(onScaleRelease), c);
        g_signal_connect(w, "motion-notify-event", G_CALLBACK(onScaleMotion), c);
    } else if (isClass(c, "msctls_progress32")) {
        w = gtk_progress_bar_new();
    } else if (isClass(c, "msctls_updown32")) {
        w = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_set_homogeneous(GTK_BOX(w), TRUE);
        for (int up : {1, 0}) {
            GtkWidget* arrow = gtk_button_new_from_icon_name(up ? "pan-up-symbolic" : "pan-down-symbolic",
                                                             GTK_ICON_SIZE_MENU);
            gtk_widget_set_can_focus(arrow, FALSE);
            g_object_set_data(G_OBJECT(arrow), "kasmo-up", GINT_TO_POINTER(up));
            g_signal_connect(arrow, "clicked", G_CALLBACK(onUpDownArrow), c);
            gtk_box_pack_start(GTK_BOX(w), arrow, TRUE, TRUE, 0);
        }
        c->low = 100;   // the system's default range runs backwards
        c->high = 0;
        // Auto-buddy: the control made before it.
        if ((ct.style & 0x10) && dc->list.size() >= 2) attachBuddy(c, dc->list[dc->list.size() - 2].get());
    } else if (isClass(c, "SysTabControl32")) {
        w = gtk_notebook_new();
        gtk_notebook_set_show_border(GTK_NOTEBOOK(w), TRUE);
    } else if (isClass(c, "SysListView32")) {
        c->store = gtk_list_store_new(1, G_TYPE_INT);
        w = gtk_tree_view_new_with_model(GTK_TREE_MODEL(c->store));
        gtk_tree_view_set_grid_lines(GTK_TREE_VIEW(w), GTK_TREE_VIEW_GRID_LINES_BOTH);
        gtk_tree_view_set_headers_clickable(GTK_TREE_VIEW(w), FALSE);
        gtk_tree_view_set_reorderable(GTK_TREE_VIEW(w), FALSE);
        GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(w));
        gtk_tree_selection_set_mode(sel, GTK_SELECTION_MULTIPLE);
        g_signal_connect(sel, "changed", G_CALLBACK(onSelectionChanged), c);
    } else if (isStaticImage(c)) {
        w = gtk_drawing_area_new();
        g_signal_connect(w, "draw", G_CALLBACK(onImageDraw), c);
    } else {
        w = gtk_label_new(nullptr);
        setLabelText(c, GTK_LABEL(w), c->text);
        gtk_label_set_xalign(GTK_LABEL(w), 0.0f);
        gtk_label_set_line_wrap(GTK_LABEL(w), TRUE);
    }
    c->widget = c->holder = w;
    if (GTK_IS_ENTRY(w) || GTK_IS_BUTTON(w) || GTK_IS_COMBO_BOX(w)) {
        GtkWidget* focusTarget = GTK_IS_COMBO_BOX(w) && !c->listStyle ? gtk_bin_get_child(GTK_BIN(w)) : w;
        gtk_widget_add_events(focusTarget, GDK_FOCUS_CHANGE_MASK);
        g_signal_connect(focusTarget, "focus-in-event", G_CALLBACK(onFocusIn), c);
        g_signal_connect(focusTarget, "focus-out-event", G_CALLBACK(onFocusOut), c);
    }
    gtk_widget_set_no_show_all(w, TRUE);
    if (GTK_IS_CONTAINER(w) && !GTK_IS_NOTEBOOK(w)) gtk_widget_show_all(w);
    gtk_widget_hide(w);
    gtk_widget_set_sensitive(w, !(ct.style & kStyleDisabled));
    // A combo box's template height counts its open list; the field is one line.
    place(overlay, fixedParent, w, x, y, cx, GTK_IS_COMBO_BOX(w) ? -1 : cy);
    if (isClass(c, "SysTabControl32")) {
        g_signal_connect(w, "switch-page", G_CALLBACK(onSwitchPage), c);
        c->suppress = true;
        makePages(dc, c, overlay, x, y, cx, cy);
        c->suppress = false;
    }
    return c;
}

void pixelsOf(cairo_surface_t* s, std::vector<uint32_t>* pixels, int width, int height) {
    cairo_surface_flush(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    pixels->assign(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            (*pixels)[static_cast<size_t>(y) * width + x] = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
}

void drawImage(NativeControl* c, cairo_t* cr, int width, int height) {
    // The parent's background first, so a frame's transparent parts show it.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (c->png) {
        const int rows = c->rows > 0 ? c->rows : 1, columns = c->columns > 0 ? c->columns : 1;
        const int fw = cairo_image_surface_get_width(c->png) / columns;
        const int fh = cairo_image_surface_get_height(c->png) / rows;
        if (fw <= 0 || fh <= 0) return;
        const int frame = c->frame < 0 ? 0 : c->frame;
        const int col = frame % columns, row = (frame / columns) % rows;
        const bool realSize = (c->style & 0x800) != 0;
        const double sx = realSize ? 1.0 : static_cast<double>(width) / fw;
        const double sy = realSize ? 1.0 : static_cast<double>(height) / fh;
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, realSize ? fw : width, realSize ? fh : height);
        cairo_clip(cr);
        cairo_scale(cr, sx, sy);
        cairo_set_source_surface(cr, c->png, -col * fw, -row * fh);
        const bool enabled = c->widget && gtk_widget_get_sensitive(c->widget);
        cairo_paint_with_alpha(cr, enabled ? 1.0 : 0.33);
        cairo_restore(cr);
    }
}

gboolean onImageDraw(GtkWidget* w, cairo_t* cr, gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    if (c->png) {
        drawImage(c, cr, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
        return TRUE;
    }
    if (!c->iconName.empty()) {
        GtkIconTheme* theme = gtk_icon_theme_get_default();
        if (GdkPixbuf* pb = gtk_icon_theme_load_icon(theme, c->iconName.c_str(), 32, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr)) {
            gdk_cairo_set_source_pixbuf(cr, pb, 0, 0);
            cairo_paint(cr);
            g_object_unref(pb);
        }
    }
    return FALSE;
}

struct PngReader {
    const uint8_t* data;
    size_t size;
    size_t at;
};

cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length) {
    auto* r = static_cast<PngReader*>(closure);
    if (r->size - r->at < length) return CAIRO_STATUS_READ_ERROR;
    std::copy(r->data + r->at, r->data + r->at + length, out);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

NativeControl::Column* column(NativeControl* c, int index) {
    if (!c || index < 0 || index >= static_cast<int>(c->listColumns.size())) return nullptr;
    return &c->listColumns[index];
}

void refreshList(NativeControl* c) {
    if (c->widget) gtk_widget_queue_draw(c->widget);
}

}  // namespace

void registerPageTemplate(const char* name, const DialogTemplate* t) {
    if (!name) return;
    if (t) pageTemplates()[name] = t;
    else pageTemplates().erase(name);
}

void createTemplateControls(window::WindowHandle dialog, const DialogTemplate& t, ControlEventSink sink) {
    auto* client = static_cast<GtkWidget*>(window::clientWidget(dialog));
    if (!client) return;
    GtkWidget* overlay = gtk_widget_get_parent(client);
    if (!GTK_IS_OVERLAY(overlay)) return;
    auto* dc = new DialogControls;
    dc->dialog = dialog;
    dc->sink = std::move(sink);
    dialogs()[dialog] = dc;
    g_signal_connect(overlay, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* d = static_cast<DialogControls*>(data);
                         dialogs().erase(d->dialog);
                         delete d;
                     }),
                     dc);
    for (int i = 0; i < t.controlCount; ++i) {
        NativeControl* c = makeControl(dc, t.controls[i], overlay, nullptr, 0, 0);
        if (t.controls[i].style & kStyleVisible) gtk_widget_show(c->holder);
    }
    applyInit(dc, t);
}

std::vector<ControlHandle> dialogControls(window::WindowHandle dialog) {
    std::vector<ControlHandle> out;
    auto it = dialogs().find(dialog);
    if (it == dialogs().end()) return out;
    for (auto& c : it->second->list) out.push_back(c.get());
    return out;
}

int32_t controlId(ControlHandle c) { return c ? c->id : 0; }
const char* controlClass(ControlHandle c) { return c ? c->cls.c_str() : ""; }
uint32_t controlStyle(ControlHandle c) { return c ? c->style : 0; }
void setControlStyle(ControlHandle c, uint32_t style) { if (c) c->style = style; }
void* controlWidget(ControlHandle c) { return c ? c->widget : nullptr; }
window::WindowHandle controlWindow(ControlHandle c) { return c ? c->classWindow : nullptr; }

void setControlEnabled(ControlHandle c, bool enabled) {
    if (c && c->holder) gtk_widget_set_sensitive(c->holder, enabled);
}
bool isControlEnabled(ControlHandle c) { return c && c->holder && gtk_widget_get_sensitive(c->holder); }

void setControlVisible(ControlHandle c, bool visible) {
    if (!c || !c->holder) return;
    // A tab control shows its selected page with it and hides them all without it.
    for (size_t i = 0; i < c->pages.size(); ++i)
        gtk_widget_set_visible(c->pages[i].window, visible && static_cast<int>(i) == c->selected);
    gtk_widget_set_visible(c->holder, visible);
}
bool isControlVisible(ControlHandle c) { return c && c->holder && gtk_widget_get_visible(c->holder); }

bool setControlText(ControlHandle c, const std::string& text) {
    if (!c || !c->widget) return false;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
    c->text = text;
    if (GTK_IS_ENTRY(c->widget)) gtk_entry_set_text(GTK_ENTRY(c->widget), text.c_str());
    else if (GTK_IS_COMBO_BOX(c->widget) && !c->listStyle)
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(c->widget))), text.c_str());
    else if (GTK_IS_BUTTON(c->widget)) gtk_button_set_label(GTK_BUTTON(c->widget), mnemonic(text).c_str());
    else if (GTK_IS_LABEL(c->widget)) setLabelText(c, GTK_LABEL(c->widget), text);
    else if (GTK_IS_FRAME(c->widget)) gtk_frame_set_label(GTK_FRAME(c->widget), text.c_str());
    return true;
}

std::string controlText(ControlHandle c) {
    if (!c || !c->widget) return {};
    if (GTK_IS_ENTRY(c->widget)) return gtk_entry_get_text(GTK_ENTRY(c->widget));
    if (GTK_IS_COMBO_BOX(c->widget) && !c->listStyle)
        return gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(c->widget))));
    if (GTK_IS_COMBO_BOX(c->widget)) {
        gchar* t = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(c->widget));
        std::string s = t ? t : "";
        g_free(t);
        return s;
    }
    return c->text;
}

ControlHandle nextControl(ControlHandle c) {
    if (!c || !c->owner) return nullptr;
    auto& list = c->owner->list;
    for (size_t i = 0; i + 1 < list.size(); ++i)
        if (list[i].get() == c) return list[i + 1].get();
    return nullptr;
}

ControlHandle previousControl(ControlHandle c) {
    if (!c || !c->owner) return nullptr;
    auto& list = c->owner->list;
    for (size_t i = 1; i < list.size(); ++i)
        if (list[i].get() == c) return list[i - 1].get();
    return nullptr;
}

void focusControl(ControlHandle c) {
    if (c && c->widget) gtk_widget_grab_focus(c->widget);
}

int checkState(ControlHandle c) {
    if (!c || !GTK_IS_TOGGLE_BUTTON(c->widget)) return 0;
    if (gtk_toggle_button_get_inconsistent(GTK_TOGGLE_BUTTON(c->widget))) return 2;
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->widget)) ? 1 : 0;
}

void setCheckState(ControlHandle c, int state) {
    if (!c || !GTK_IS_TOGGLE_BUTTON(c->widget)) return;
    Programmatic program;
    gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(c->widget), state == 2);
    if (isRadio(c) && state != 1) {
        if (!gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->widget))) return;
        // Turning the checked radio button off leaves none of its group checked.
        std::vector<NativeControl*> group = radioGroup(c);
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

void setEditReadOnly(ControlHandle c, bool readOnly) {
    if (c && GTK_IS_EDITABLE(c->widget)) gtk_editable_set_editable(GTK_EDITABLE(c->widget), !readOnly);
}
bool isEditReadOnly(ControlHandle c) {
    return c && GTK_IS_EDITABLE(c->widget) && !gtk_editable_get_editable(GTK_EDITABLE(c->widget));
}
void setEditLimit(ControlHandle c, int characters) {
    if (!c || !GTK_IS_ENTRY(c->widget)) return;
    c->limit = characters;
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

bool isNativeControlClass(const char* className) {
    if (!className || !*className) return false;
    NativeControl probe;
    probe.cls = className;
    return isNativeClass(&probe);
}

ControlHandle createHostedControl(window::WindowHandle host, const char* className, int32_t id, uint32_t style,
                                  const char* text, ControlEventSink sink) {
    if (!isNativeControlClass(className)) return nullptr;
    auto* client = static_cast<GtkWidget*>(window::clientWidget(host));
    GtkWidget* overlay = client ? gtk_widget_get_parent(client) : nullptr;
    if (!overlay || !GTK_IS_OVERLAY(overlay)) return nullptr;
    DialogControls*& dc = dialogs()[host];
    if (dc) return nullptr;   // one control per host window
    dc = new DialogControls;
    dc->dialog = host;
    dc->sink = std::move(sink);
    g_signal_connect(overlay, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* d = static_cast<DialogControls*>(data);
                         dialogs().erase(d->dialog);
                         delete d;
                     }),
                     dc);
    int width = 0, height = 0;
    window::getClientSize(host, &width, &height);
    const ControlTemplate ct{className, id, style, 0, 0, width, height, text};
    NativeControl* c = makeControl(dc, ct, overlay, nullptr, 0, 0, true);
    gtk_widget_show(c->holder);
    return c;
}

ControlHandle hostedControl(window::WindowHandle host) {
    auto it = dialogs().find(host);
    return it == dialogs().end() || it->second->list.empty() ? nullptr : it->second->list.front().get();
}

void setControlTextColour(ControlHandle c, uint32_t colorref) {
    if (!c || !c->widget) return;
    char css[64];
    std::snprintf(css, sizeof css, "* { color: #%02x%02x%02x; }", colorref & 0xFF, (colorref >> 8) & 0xFF,
                  (colorref >> 16) & 0xFF);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(c->widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

bool comboIsList(ControlHandle c) { return c && c->listStyle; }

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

bool comboItem(ControlHandle c, int index, std::string* text, intptr_t* data) {
    if (!c || index < 0 || index >= static_cast<int>(c->itemData.size())) return false;
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(c->widget));
    GtkTreeIter iter;
    if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, index)) return false;
    gchar* t = nullptr;
    gtk_tree_model_get(model, &iter, gtk_combo_box_get_entry_text_column(GTK_COMBO_BOX(c->widget)) >= 0
                                         ? gtk_combo_box_get_entry_text_column(GTK_COMBO_BOX(c->widget))
                                         : 0,
                       &t, -1);
    if (text) *text = t ? t : "";
    g_free(t);
    if (data) *data = c->itemData[index];
    return true;
}

bool comboSetItemText(ControlHandle c, int index, const std::string& text) {
    if (!c || index < 0 || index >= static_cast<int>(c->itemData.size())) return false;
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
    if (!comboItem(c, comboSelection(c), &text, nullptr)) return;
    GtkEntry* entry = GTK_ENTRY(gtk_bin_get_child(GTK_BIN(c->widget)));
    if (text == gtk_entry_get_text(entry)) return;
    c->suppress = true;
    gtk_entry_set_text(entry, text.c_str());
    c->suppress = false;
}

int sliderPosition(ControlHandle c) {
    return c && GTK_IS_RANGE(c->widget) ? static_cast<int>(gtk_range_get_value(GTK_RANGE(c->widget))) : 0;
}

void setSliderPosition(ControlHandle c, int position) {
    if (!c || !GTK_IS_RANGE(c->widget)) return;
    c->suppress = true;
    gtk_range_set_value(GTK_RANGE(c->widget), position);
    c->suppress = false;
    c->position = sliderPosition(c);
}

void setSliderRange(ControlHandle c, int low, int high) {
    if (!c || !GTK_IS_RANGE(c->widget) || high < low) return;
    c->low = low;
    c->high = high;
    c->suppress = true;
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
    c->position = std::clamp(position, std::min(c->low, c->high), std::max(c->low, c->high));
    const double span = c->high - c->low;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(c->widget), span > 0 ? (c->position - c->low) / span : 0.0);
}

void setProgressRange(ControlHandle c, int low, int high) {
    if (!c) return;
    c->low = low;
    c->high = high;
    setProgressPosition(c, c->position);
}

int tabPageCount(ControlHandle c) { return c ? static_cast<int>(c->pages.size()) : 0; }
int tabSelectedPage(ControlHandle c) { return c ? c->selected : -1; }

namespace {
GtkWidget* tabStub(ControlHandle c, int page) {
    const int n = gtk_notebook_get_n_pages(GTK_NOTEBOOK(c->widget));
    for (int i = 0; i < n; ++i) {
        GtkWidget* child = gtk_notebook_get_nth_page(GTK_NOTEBOOK(c->widget), i);
        if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(child), "kasmo-page")) == page) return child;
    }
    return nullptr;
}
}  // namespace

bool tabSelectPage(ControlHandle c, int page) {
    if (!c || page < 0 || page >= static_cast<int>(c->pages.size()) || !c->pages[page].shown) return false;
    GtkWidget* stub = tabStub(c, page);
    if (!stub) return false;
    c->suppress = true;
    gtk_notebook_set_current_page(GTK_NOTEBOOK(c->widget), gtk_notebook_page_num(GTK_NOTEBOOK(c->widget), stub));
    c->suppress = false;
    // The switch handler hides and shows the pages; selecting the current
    // page again changes nothing there.
    if (c->selected != page) {
        if (c->selected >= 0) gtk_widget_hide(c->pages[c->selected].window);
        c->selected = page;
        if (gtk_widget_get_visible(c->holder)) gtk_widget_show(c->pages[page].window);
    }
    return true;
}

bool tabPageShown(ControlHandle c, int page) {
    return c && page >= 0 && page < static_cast<int>(c->pages.size()) && c->pages[page].shown;
}

bool setTabPageShown(ControlHandle c, int page, bool shown) {
    if (!c || page < 0 || page >= static_cast<int>(c->pages.size())) return false;
    if (c->pages[page].shown == shown) return true;
    c->pages[page].shown = shown;
    c->suppress = true;
    if (shown) {
        GtkWidget* stub = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        g_object_set_data(G_OBJECT(stub), "kasmo-page", GINT_TO_POINTER(page));
        GtkWidget* label = gtk_label_new(c->pages[page].name.c_str());
        gtk_widget_show(stub);
        gtk_widget_show(label);
        // Before the first present tab with a greater page id.
        int position = -1;
        const std::vector<int> order = tabOrder(c);
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] > page) { position = static_cast<int>(i); break; }
        gtk_notebook_insert_page(GTK_NOTEBOOK(c->widget), stub, label, position);
        if (c->selected >= 0 && c->selected < static_cast<int>(c->pages.size()))
            gtk_notebook_set_current_page(GTK_NOTEBOOK(c->widget),
                                          gtk_notebook_page_num(GTK_NOTEBOOK(c->widget), tabStub(c, c->selected)));
    } else {
        const bool wasSelected = c->selected == page;
        GtkWidget* stub = tabStub(c, page);
        if (stub) gtk_notebook_remove_page(GTK_NOTEBOOK(c->widget), gtk_notebook_page_num(GTK_NOTEBOOK(c->widget), stub));
        if (wasSelected) {
            if (c->selected >= 0) gtk_widget_hide(c->pages[c->selected].window);
            gtk_widget_hide(c->pages[page].window);
            c->selected = -1;
            for (size_t i = 0; i < c->pages.size(); ++i) {
                if (c->pages[i].shown) {
                    c->suppress = false;
                    tabSelectPage(c, static_cast<int>(i));
                    c->suppress = true;
                    break;
                }
            }
        } else if (c->selected >= 0) {
            gtk_notebook_set_current_page(GTK_NOTEBOOK(c->widget),
                                          gtk_notebook_page_num(GTK_NOTEBOOK(c->widget), tabStub(c, c->selected)));
        }
    }
    c->suppress = false;
    return true;
}

bool tabPageVisible(ControlHandle c, int page) {
    return c && page >= 0 && page < static_cast<int>(c->pages.size()) && gtk_widget_get_visible(c->pages[page].window);
}

std::string tabPageName(ControlHandle c, int page) {
    return c && page >= 0 && page < static_cast<int>(c->pages.size()) ? c->pages[page].name : std::string();
}

std::vector<int> tabOrder(ControlHandle c) {
    std::vector<int> out;
    if (!c || !GTK_IS_NOTEBOOK(c->widget)) return out;
    const int n = gtk_notebook_get_n_pages(GTK_NOTEBOOK(c->widget));
    for (int i = 0; i < n; ++i)
        out.push_back(GPOINTER_TO_INT(
            g_object_get_data(G_OBJECT(gtk_notebook_get_nth_page(GTK_NOTEBOOK(c->widget), i)), "kasmo-page")));
    return out;
}

bool imageLoadPng(ControlHandle c, const uint8_t* data, size_t size, int rows, int columns) {
    if (!c || !data || !isStaticImage(c)) return false;
    PngReader reader{data, size, 0};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readPng, &reader);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    if (c->png) cairo_surface_destroy(c->png);
    c->png = s;
    c->rows = rows;
    c->columns = columns;
    c->frame = 0;
    c->iconName.clear();
    gtk_widget_queue_draw(c->widget);
    return true;
}

bool imageLoadIcon(ControlHandle c, const char* iconName) {
    if (!c || !iconName || !*iconName || !isStaticImage(c)) return false;
    if (!gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), iconName)) return false;
    if (c->png) cairo_surface_destroy(c->png);
    c->png = nullptr;
    c->iconName = iconName;
    gtk_widget_queue_draw(c->widget);
    return true;
}

int imageFrame(ControlHandle c) { return c ? c->frame : 0; }

void setImageFrame(ControlHandle c, int frame) {
    if (!c) return;
    c->frame = frame;
    if (c->widget) gtk_widget_queue_draw(c->widget);
}

bool renderControl(ControlHandle c, std::vector<uint32_t>* pixels, int* width, int* height) {
    if (!c || !c->widget || !pixels) return false;
    int w = 0, h = 0;
    gtk_widget_get_size_request(c->widget, &w, &h);
    if (w <= 0 || h <= 0) return false;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    drawImage(c, cr, w, h);
    cairo_destroy(cr);
    pixelsOf(s, pixels, w, h);
    cairo_surface_destroy(s);
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

namespace {

void listCellData(GtkTreeViewColumn* view, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* iter,
                  gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    int row = -1;
    gtk_tree_model_get(model, iter, 0, &row, -1);
    int col = -1;
    for (size_t i = 0; i < c->listColumns.size(); ++i)
        if (c->listColumns[i].view == view) col = static_cast<int>(i);
    std::string value;
    if (row >= 0 && row < static_cast<int>(c->listRows.size()) && col >= 0) {
        auto it = c->listRows[row].cells.find(col);
        if (it != c->listRows[row].cells.end()) value = it->second;
    }
    if (GTK_IS_CELL_RENDERER_PIXBUF(cell)) g_object_set(cell, "icon-name", value.empty() ? nullptr : value.c_str(), nullptr);
    else g_object_set(cell, "text", value.c_str(), nullptr);
}

void renumberRows(NativeControl* c) {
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
    gtk_tree_view_column_set_fixed_width(col.view, width > 0 ? width : 1);
    gtk_tree_view_column_pack_start(col.view, renderer, TRUE);
    gtk_tree_view_column_set_cell_data_func(col.view, renderer, listCellData, c, nullptr);
    gtk_tree_view_insert_column(GTK_TREE_VIEW(c->widget), col.view, index);
    c->listColumns.insert(c->listColumns.begin() + index, col);
    // Cells follow their column.
    for (auto& row : c->listRows) {
        std::map<int, std::string> moved;
        for (auto& [k, v] : row.cells) moved[k >= index ? k + 1 : k] = v;
        row.cells = std::move(moved);
    }
    refreshList(c);
    return index;
}

bool listDeleteColumn(ControlHandle c, int index) {
    NativeControl::Column* col = column(c, index);
    if (!col) return false;
    gtk_tree_view_remove_column(GTK_TREE_VIEW(c->widget), col->view);
    c->listColumns.erase(c->listColumns.begin() + index);
    for (auto& row : c->listRows) {
        std::map<int, std::string> moved;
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
    gtk_tree_view_column_set_title(col->view, col->image ? "" : title.c_str());
    return true;
}

int listColumnCount(ControlHandle c) { return c ? static_cast<int>(c->listColumns.size()) : 0; }

int listColumnKind(ControlHandle c, int index) {
    NativeControl::Column* col = column(c, index);
    return col ? (col->image ? 1 : 0) : -1;
}

ColumnAlign listColumnAlign(ControlHandle c, int index) {
    NativeControl::Column* col = column(c, index);
    if (!col) return kAlignLeft;
    // What the view shows, not what was asked.
    const float x = gtk_tree_view_column_get_alignment(col->view);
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
    c->suppress = true;
    gtk_list_store_insert(c->store, &iter, index);
    renumberRows(c);
    c->suppress = false;
    return index;
}

bool listDeleteRow(ControlHandle c, int index) {
    if (!c || !c->store) return false;
    c->suppress = true;
    if (index < 0) {
        gtk_list_store_clear(c->store);
        c->listRows.clear();
    } else if (index < static_cast<int>(c->listRows.size())) {
        GtkTreeIter iter;
        if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(c->store), &iter, nullptr, index))
            gtk_list_store_remove(c->store, &iter);
        c->listRows.erase(c->listRows.begin() + index);
        renumberRows(c);
    } else {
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

bool listSetCellText(ControlHandle c, int row, int col, const std::string& text) {
    if (!c || row < 0 || row >= static_cast<int>(c->listRows.size()) || !column(c, col)) return false;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
    c->listRows[row].cells[col] = text;
    refreshList(c);
    return true;
}

bool listSetCellIcon(ControlHandle c, int row, int col, const char* iconName) {
    if (!c || !iconName || row < 0 || row >= static_cast<int>(c->listRows.size()) || !column(c, col)) return false;
    if (!gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), iconName)) return false;
    c->listRows[row].cells[col] = iconName;
    refreshList(c);
    return true;
}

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
