/*
 * Builds the GTK widgets of a dialog from a template and turns their signals into ControlEvents
 * for the dialog's sink. createTemplateControls and createHostedControl each enter a
 * DialogControls record in dialogs(), and makeControl appends a NativeControl to it for each
 * control. Signal handlers receive that NativeControl as their data and report through the sink,
 * staying silent while suppress or gProgrammatic is set. The overlay's destroy signal removes the
 * record and deletes it, which ends all handles to its controls. Page templates must be registered
 * before the tab control that names them is made.
 */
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

#include "NativeControl.h"

namespace platform::dialogs {
namespace native {

// The pointers here are owned by the destroy handlers connected to each overlay, which erase the
// entry and then delete the record.
std::unordered_map<window::WindowHandle, DialogControls*>& dialogs() {
    static std::unordered_map<window::WindowHandle, DialogControls*> map;
    return map;
}

// Holds pointers to the templates, not copies, so a template must outlive its registration.
std::map<std::string, const DialogTemplate*>& pageTemplates() {
    static std::map<std::string, const DialogTemplate*> map;
    return map;
}

// Class names compare without regard to case, so "BUTTON" and "Button" are one class. A null
// control matches nothing.
bool isClass(const NativeControl* c, const char* name) { return c && strcasecmp(c->cls.c_str(), name) == 0; }
// The low four bits of a button's style are its kind; the higher bits are flags. c must not be
// null.
uint32_t buttonKind(const NativeControl* c) { return c->style & 0xF; }
// Kind 4 is BS_RADIOBUTTON and 9 is BS_AUTORADIOBUTTON.
bool isRadio(const NativeControl* c) {
    return isClass(c, "Button") && (buttonKind(c) == 4 || buttonKind(c) == 9);
}
bool isCheck(const NativeControl* c) {
    const uint32_t k = buttonKind(c);
    // BS_CHECKBOX, BS_AUTOCHECKBOX, BS_3STATE and BS_AUTO3STATE, in that order.
    return isClass(c, "Button") && (k == 2 || k == 3 || k == 5 || k == 6);
}
bool isStaticImage(const NativeControl* c) {
    return isClass(c, "Static") && ((c->style & 0x3) == 0x3 || (c->style & 0xE) == 0xE);
}

// A count and not a flag, so that an inner Programmatic ending does not switch events back on
// while an outer one still lives.
int gProgrammatic = 0;

// The sink may end the dialog and delete c with it, so the signal handlers here call this as their
// last step and don't touch c afterwards.
void emit(NativeControl* c, ControlEventKind kind, int32_t code) {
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
std::string controlMnemonic(const std::string& label) {
    // For example "Save && &Exit_1" becomes "Save & _Exit__1". The pair must be tested before the
    // single '&', or it would come out as two mnemonic marks.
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
    else gtk_label_set_text_with_mnemonic(label, controlMnemonic(text).c_str());
}

// The radio buttons of c's group: back to the button with WS_GROUP, then on
// up to the next control with WS_GROUP.
std::vector<NativeControl*> radioGroup(NativeControl* c) {
    std::vector<NativeControl*> out;
    auto& list = c->owner->list;
    // Groups follow the order of the dialog's list, so c must be in it. With radio buttons A
    // (WS_GROUP), B and C followed by a check box, a start from C walks back to A, and the loop
    // below collects A, B and C.
    size_t i = 0;
    while (i < list.size() && list[i].get() != c) ++i;
    while (i > 0 && !(list[i]->style & kStyleGroup) && isRadio(list[i - 1].get())) --i;
    for (size_t j = i; j < list.size(); ++j) {
        // The start itself may carry WS_GROUP; only a later one opens the next group.
        if (j > i && (list[j]->style & kStyleGroup)) break;
        // A control that is no radio button ends the group even without WS_GROUP. If c itself is
        // none, the result is empty.
        if (!isRadio(list[j].get())) break;
        out.push_back(list[j].get());
    }
    return out;
}

// Check boxes and radio buttons send a fuller event than emit can build, so this repeats emit's
// test for silence before going its own way.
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
        // The first member's id names the group: a click on 12 in the group 10, 11, 12 reports 10.
        // A check box is a group of its own and reports its own id.
        e.groupId = group.empty() ? c->id : group.front()->id;
        const ControlEventSink sink = c->owner->sink;
        if (sink) sink(e);
        return;
    }
    emit(c, ControlEventKind::Clicked);
}

gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
    emit(static_cast<NativeControl*>(data), ControlEventKind::FocusIn);
    // FALSE lets GTK go on with its own focus handling.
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

// Runs before the text goes in, so stopping the signal cancels the whole insertion: pasting "12a"
// adds nothing, not "12". Text set by setControlText passes through here too.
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
    // Active is -1 when the selection was cleared or the user typed text of their own; typing is
    // reported by onEntryChanged instead.
    if (gtk_combo_box_get_active(box) >= 0) emit(c, ControlEventKind::ComboSelChanged);
}

void onScaleValue(GtkRange* range, gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    // The position is stored before emit, so the sink reads the new value, and it stays right even
    // when the event is suppressed.
    c->position = static_cast<int>(gtk_range_get_value(range));
    emit(c, ControlEventKind::SliderStep, c->dragging ? kSliderThumbTrack : kSliderLine);
}

gboolean onScalePress(GtkWidget* w, GdkEventButton* e, gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    if (e->button != 1) return FALSE;
    // The filter sees the press first. If it takes it, TRUE keeps the press from the scale and
    // dragging stays false, so the matching release reports nothing either.
    if (c->filter && c->filter(1, static_cast<int>(e->x), (e->state & GDK_CONTROL_MASK) != 0)) return TRUE;
    (void)w;
    // From here until the release, onScaleValue reports its changes as thumb tracking instead of
    // line steps.
    c->dragging = true;
    emit(c, ControlEventKind::SliderStep, kSliderThumbTrack);
    return FALSE;
}

gboolean onScaleRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    if (e->button != 1 || !c->dragging) return FALSE;
    // Cleared before the event, so a value the sink sets in answer does not count as part of the
    // drag.
    c->dragging = false;
    emit(c, ControlEventKind::SliderStep, kSliderEndTrack);
    return FALSE;
}

gboolean onScaleMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    // The filter's first argument is 0 for a move and 1 for a press. A true result keeps the move
    // from the scale.
    return c->filter && c->filter(0, static_cast<int>(e->x), (e->state & GDK_CONTROL_MASK) != 0);
}


// The page windows lie in the overlay above the notebook, not inside it, so GTK's own page switch
// does not touch them; the old one is hidden and the new one shown by hand.
void onSwitchPage(GtkNotebook*, GtkWidget* child, guint, gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    // The index was stored on the empty box that makePages gave the notebook for this page.
    const int page = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(child), "kasmo-page"));
    if (c->selected >= 0 && c->selected < static_cast<int>(c->pages.size()) && c->pages[c->selected].window)
        gtk_widget_hide(c->pages[c->selected].window);
    c->selected = page;
    // The bounds test matters while makePages runs: appending the first page raises this signal
    // before pages has an entry. Under a hidden tab control the page stays hidden, and
    // setControlVisible shows it later.
    if (page >= 0 && page < static_cast<int>(c->pages.size()) && c->pages[page].window && gtk_widget_get_visible(c->holder))
        gtk_widget_show(c->pages[page].window);
    emit(c, ControlEventKind::TabChanged);
}

void onSelectionChanged(GtkTreeSelection*, gpointer data) {
    emit(static_cast<NativeControl*>(data), ControlEventKind::ListItemChanged);
}

// With a fixedParent the position is relative to that page; otherwise it becomes start and top
// margins in the overlay.
void place(GtkWidget* overlay, GtkWidget* fixedParent, GtkWidget* w, int x, int y, int cx, int cy) {
    // A size of zero is raised to 1. A negative height is passed on as -1, which lets the widget
    // take its natural height, as combo boxes need.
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

// Declared ahead because makePages and makeControl call each other.
NativeControl* makeControl(DialogControls* dc, const ControlTemplate& ct, GtkWidget* overlay, GtkWidget* fixedParent,
                           int offsetX, int offsetY, bool inPixels = false);

void applyInit(DialogControls* dc, const DialogTemplate& t) {
    for (int i = 0; i < t.initCount; ++i) {
        NativeControl* target = nullptr;
        // Searches the whole dialog, controls on tab pages included. When an id occurs twice, the
        // last control made gets the item.
        for (auto& c : dc->list)
            if (c->id == t.init[i].controlId) target = c.get();
        if (!target || !isClass(target, "ComboBox") || !t.init[i].text) return;
        // Index -1 appends, so the items keep the template's order.
        comboInsert(target, -1, t.init[i].text, 0);
    }
}

void makePages(DialogControls* dc, NativeControl* tab, GtkWidget* overlay, int x, int y, int cx, int cy) {
    // Page names from the control's text, separated by backslashes.
    const std::string names = tab->text;
    size_t start = 0;
    int index = 0;
    const int tabStrip = 28;
    // The final name moves start past the end, which stops the loop. In "General\Advanced", 16
    // characters long, start goes from 0 to 8 and then to 17.
    while (start <= names.size() && tab->pages.size() < 256) {
        const size_t end = names.find('\\', start);
        const std::string name = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? names.size() + 1 : end + 1;
        // Skipped before index is raised, so the number stored on each stub stays equal to the
        // page's place in tab->pages.
        if (name.empty()) continue;
        NativeControl::Page page;
        page.name = name;
        GtkWidget* label = gtk_label_new(name.c_str());
        // The notebook gets only an empty box for each page, to have a tab to show; the page's
        // controls go into the GtkFixed below.
        GtkWidget* stub = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        g_object_set_data(G_OBJECT(stub), "kasmo-page", GINT_TO_POINTER(index));
        gtk_widget_show(stub);
        gtk_widget_show(label);
        gtk_notebook_append_page(GTK_NOTEBOOK(tab->widget), stub, label);
        std::string templateName = name;
        // Page templates are found by the name in capitals with underscores for spaces: "Tab two"
        // looks up "TAB_TWO". They must be registered in that form.
        for (char& ch : templateName) ch = ch == ' ' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        auto it = pageTemplates().find(templateName);
        GtkWidget* fixed = gtk_fixed_new();
        // Keeps a show_all on the dialog from revealing all pages at once.
        gtk_widget_set_no_show_all(fixed, TRUE);
        // Leaves the tab strip free above and 4 pixels at the other edges. A tab control at 10,20
        // of 200 by 100 gets a page at 14,48 of 192 by 68.
        place(overlay, nullptr, fixed, x + 4, y + tabStrip, cx - 8, cy - tabStrip - 4);
        page.window = fixed;
        tab->pages.push_back(page);
        if (it != pageTemplates().end()) {
            const DialogTemplate* pt = it->second;
            for (int i = 0; i < pt->controlCount; ++i) {
                // The page's controls join the dialog's one list, after the tab control, so they
                // share its ids and its sink. Their positions count from the page's corner, hence
                // the zero offsets.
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
    // std::clamp needs its bounds in order, and the range may be given as 100 to 0.
    const int lo = std::min(c->low, c->high), hi = std::max(c->low, c->high);
    c->position = std::clamp(position, lo, hi);
    constexpr uint32_t kSetBuddyInteger = 0x2;
    // Writing to an edit field raises its changed signal, so the sink can hear TextChanged from
    // the buddy for a step of the arrows.
    if (c->buddy && (c->style & kSetBuddyInteger)) setControlText(c->buddy, std::to_string(c->position));
}

void stepUpDown(NativeControl* c, bool up) {
    int position = c->position;
    // The buddy's number is the position when it holds one (the user may have typed it).
    if (c->buddy && (c->style & 0x2)) {
        const std::string text = controlText(c->buddy);
        char* end = nullptr;
        const long typed = std::strtol(text.c_str(), &end, 10);
        // The whole text must be a number: "12" is taken, while "12x" or an empty field leaves the
        // stored position as the start.
        if (!text.empty() && end && *end == '\0') position = static_cast<int>(typed);
    }
    // In the default range of 100 to 0 the high end is the smaller number, so up from 50 gives 49.
    // moveUpDown then holds the result within the range.
    const int towardHigh = c->high >= c->low ? 1 : -1;
    moveUpDown(c, position + (up ? towardHigh : -towardHigh));
}

void onUpDownArrow(GtkButton* arrow, gpointer data) {
    // The up arrow carries 1 and the down arrow 0, which reads back as a null pointer.
    stepUpDown(static_cast<NativeControl*>(data), g_object_get_data(G_OBJECT(arrow), "kasmo-up") != nullptr);
}

gboolean onBuddyKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    if (event->keyval != GDK_KEY_Up && event->keyval != GDK_KEY_Down) return FALSE;
    stepUpDown(c, event->keyval == GDK_KEY_Up);
    // TRUE keeps the entry from acting on the arrow key as well.
    return TRUE;
}

void attachBuddy(NativeControl* c, NativeControl* buddy) {
    c->buddy = buddy;
    constexpr uint32_t kArrowKeys = 0x20;
    if (buddy && buddy->widget && (c->style & kArrowKeys) && !c->arrowKeysHooked) {
        // The handler's data is the up-down control, not the buddy whose key was pressed.
        // arrowKeysHooked keeps a repeated call from connecting it twice, which would step by two
        // for each key.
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
    // A control without a class name counts as native and ends up as a label.
    return c->cls.empty();
}

// Records the control, builds its widget and places it, but leaves it hidden: the caller shows the
// holder. May run recursively, since a tab control makes the controls of its pages.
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
    // Templates measure in dialog units; a hosted control already passes its host's size in
    // pixels.
    if (!inPixels) dialogUnitsToPixels(&x, &y, &cx, &cy);
    x += offsetX;
    y += offsetY;
    // The list owns the control from here. c stays valid as the list grows, because only the
    // pointers move. The new control is now the last entry, so the one made before it is at size()
    // - 2 below.
    dc->list.push_back(std::move(owned));
    GtkWidget* w = nullptr;
    // A class that is neither native nor registered goes on and becomes a label.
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
            // The holder is the parent of the client area, so hiding or disabling it covers the
            // whole child window.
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
                // GTK offers no way to turn off the active button of a group, so each group gets
                // an extra member that is never placed in the dialog. It starts out active, which
                // leaves the visible buttons unchecked until one is set.
                c->noneRadio = gtk_radio_button_new(nullptr);
                // No container takes this button, so the control holds the reference itself and
                // drops it in its destructor.
                g_object_ref_sink(c->noneRadio);
                w = gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(c->noneRadio),
                                                                   controlMnemonic(c->text).c_str());
            } else {
                // Joins the GTK group of the radio button before it, and so shares that group's
                // noneRadio.
                w = gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(before->widget),
                                                                   controlMnemonic(c->text).c_str());
            }
        }
        else if (isCheck(c)) w = gtk_check_button_new_with_mnemonic(controlMnemonic(c->text).c_str());
        else if (kind == 7) w = gtk_frame_new(c->text.c_str());   // group box
        else w = gtk_button_new_with_mnemonic(controlMnemonic(c->text).c_str());
        // A group box is a GtkFrame and sends no clicks.
        if (GTK_IS_BUTTON(w)) g_signal_connect(w, "clicked", G_CALLBACK(onClicked), c);
        c->isDefault = kind == 1;
    } else if (isClass(c, "Edit")) {
        w = gtk_entry_new();
        // Set before the signals are connected, so the template's text reports no change and is
        // not held to digits.
        gtk_entry_set_text(GTK_ENTRY(w), c->text.c_str());
        g_signal_connect(w, "changed", G_CALLBACK(onEntryChanged), c);
        g_signal_connect(w, "insert-text", G_CALLBACK(onEntryInsert), c);
        if (ct.style & 0x800) gtk_editable_set_editable(GTK_EDITABLE(w), FALSE);   // ES_READONLY
    } else if (isClass(c, "ComboBox")) {
        c->listStyle = (ct.style & 0x3) == 0x3;   // CBS_DROPDOWNLIST
        w = c->listStyle ? gtk_combo_box_text_new() : gtk_combo_box_text_new_with_entry();
        g_signal_connect(w, "changed", G_CALLBACK(onComboChanged), c);
        // An entry makes two sources of change: the box's own signal for a choice from the list
        // and the entry's for typing.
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
            // Clicking an arrow then leaves the focus where it was, such as in the buddy.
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
        // The control keeps this reference for its own lifetime and the tree view takes another,
        // so the destructor's unref is balanced.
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
        // In a combo box with an entry the inner entry takes the focus, so the signals must be
        // connected there.
        GtkWidget* focusTarget = GTK_IS_COMBO_BOX(w) && !c->listStyle ? gtk_bin_get_child(GTK_BIN(w)) : w;
        gtk_widget_add_events(focusTarget, GDK_FOCUS_CHANGE_MASK);
        g_signal_connect(focusTarget, "focus-in-event", G_CALLBACK(onFocusIn), c);
        g_signal_connect(focusTarget, "focus-out-event", G_CALLBACK(onFocusOut), c);
    }
    // A show_all on the dialog must not reveal controls that are meant to stay hidden.
    gtk_widget_set_no_show_all(w, TRUE);
    if (GTK_IS_CONTAINER(w) && !GTK_IS_NOTEBOOK(w)) gtk_widget_show_all(w);
    gtk_widget_hide(w);
    gtk_widget_set_sensitive(w, !(ct.style & kStyleDisabled));
    // A combo box's template height counts its open list; the field is one line.
    place(overlay, fixedParent, w, x, y, cx, GTK_IS_COMBO_BOX(w) ? -1 : cy);
    if (isClass(c, "SysTabControl32")) {
        g_signal_connect(w, "switch-page", G_CALLBACK(onSwitchPage), c);
        // Appending the first page raises switch-page; without this the sink would hear TabChanged
        // while the dialog is still being built.
        c->suppress = true;
        makePages(dc, c, overlay, x, y, cx, cy);
        c->suppress = false;
    }
    return c;
}

}  // namespace native

using namespace native;

// A null template removes the name. Tab controls already made keep their pages.
void registerPageTemplate(const char* name, const DialogTemplate* t) {
    if (!name) return;
    if (t) pageTemplates()[name] = t;
    else pageTemplates().erase(name);
}

void createTemplateControls(window::WindowHandle dialog, const DialogTemplate& t, ControlEventSink sink) {
    auto* client = static_cast<GtkWidget*>(window::clientWidget(dialog));
    // Without a client area inside an overlay there is nowhere to put controls, and the dialog
    // gets no record at all.
    if (!client) return;
    GtkWidget* overlay = gtk_widget_get_parent(client);
    if (!GTK_IS_OVERLAY(overlay)) return;
    auto* dc = new DialogControls;
    dc->dialog = dialog;
    dc->sink = std::move(sink);
    dialogs()[dialog] = dc;
    // Ties the record's life to the overlay. The entry is erased first because its key is read
    // from the record.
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
    // Runs after the loop, since an item may name any control of the template.
    applyInit(dc, t);
}

// Handles come in order of creation and are borrowed: they end with the dialog's overlay.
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
// Only the stored bits change; the widget is not rebuilt. Code that reads the style later, such as
// radioGroup, onEntryInsert and stepUpDown, follows the new value.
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
    // GTK accepts only UTF-8, so other text is refused before anything has changed.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
    // Kept for controls that show no text, such as images, where controlText returns it. For a
    // combo box without an entry this is all that happens: the selection stays.
    c->text = text;
    if (GTK_IS_ENTRY(c->widget)) gtk_entry_set_text(GTK_ENTRY(c->widget), text.c_str());
    else if (GTK_IS_COMBO_BOX(c->widget) && !c->listStyle)
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(c->widget))), text.c_str());
    else if (GTK_IS_BUTTON(c->widget)) gtk_button_set_label(GTK_BUTTON(c->widget), controlMnemonic(text).c_str());
    else if (GTK_IS_LABEL(c->widget)) setLabelText(c, GTK_LABEL(c->widget), text);
    else if (GTK_IS_FRAME(c->widget)) gtk_frame_set_label(GTK_FRAME(c->widget), text.c_str());
    return true;
}

// Entries are read live, since the user may have typed; other controls give the text last set.
std::string controlText(ControlHandle c) {
    if (!c || !c->widget) return {};
    if (GTK_IS_ENTRY(c->widget)) return gtk_entry_get_text(GTK_ENTRY(c->widget));
    if (GTK_IS_COMBO_BOX(c->widget) && !c->listStyle)
        return gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(c->widget))));
    if (GTK_IS_COMBO_BOX(c->widget)) {
        // Null when nothing is selected, which becomes an empty string. The string is a copy and
        // is freed here.
        gchar* t = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(c->widget));
        std::string s = t ? t : "";
        g_free(t);
        return s;
    }
    return c->text;
}

// Neighbours follow the order of creation, with no wrap at the ends: the last control has no next
// one.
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

bool isNativeControlClass(const char* className) {
    // An empty name is turned away here, although isNativeClass would accept it.
    if (!className || !*className) return false;
    // A bare record, used only for the name test; it holds no GTK objects, so its destructor
    // releases nothing.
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
    // A reference to the map's own slot, created as null for a new host, so the assignment below
    // also registers the record.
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
    // The control fills the host's client area from its corner. makeControl copies the strings, so
    // they need to live only for this call.
    const ControlTemplate ct{className, id, style, 0, 0, width, height, text};
    NativeControl* c = makeControl(dc, ct, overlay, nullptr, 0, 0, true);
    // Shown whatever the style says about visibility, unlike a template's controls.
    gtk_widget_show(c->holder);
    return c;
}

ControlHandle hostedControl(window::WindowHandle host) {
    auto it = dialogs().find(host);
    // Null for an unknown host or an empty list. For a dialog built from a template this gives its
    // first control.
    return it == dialogs().end() || it->second->list.empty() ? nullptr : it->second->list.front().get();
}

void setControlTextColour(ControlHandle c, uint32_t colorref) {
    if (!c || !c->widget) return;
    char css[64];
    // The colour has red in its low byte, the reverse of CSS order: 0x336699 becomes #996633.
    std::snprintf(css, sizeof css, "* { color: #%02x%02x%02x; }", colorref & 0xFF, (colorref >> 8) & 0xFF,
                  (colorref >> 16) & 0xFF);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(c->widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference, so the local one can go.
    g_object_unref(provider);
}

}  // namespace platform::dialogs
