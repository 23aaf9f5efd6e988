#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dialogs/DialogWindow.h"
#include "platform/window/Window.h"

// The native controls of template dialogs, as GTK widgets laid over the
// dialog's client area: static text and images, push buttons, check boxes
// and radio buttons, edit fields with an optional up-down buddy, combo
// boxes, sliders, progress bars, tab controls with their pages, and list
// views. Each control reports what the user did through the dialog's event
// sink. UI thread only.
namespace platform::dialogs {

struct NativeControl;
using ControlHandle = NativeControl*;

enum class ControlEventKind {
    Clicked,           // push button, check box, radio button (toggles, groupId set)
    TextChanged,       // edit field or a combo box's edit field
    ComboSelChanged,   // a combo box's list selection
    FocusIn,
    FocusOut,
    SliderStep,        // code: one of the slider codes below
    TabChanged,
    ListItemChanged,   // a list view row's selection state
};
enum : int32_t { kSliderLine = 0, kSliderPage = 2, kSliderThumbPosition = 4, kSliderThumbTrack = 5,
                 kSliderEndTrack = 8 };

struct ControlEvent {
    ControlHandle control = nullptr;
    int32_t id = 0;
    ControlEventKind kind = ControlEventKind::Clicked;
    int32_t code = 0;
    bool toggles = false;     // a check box or radio button was clicked
    int32_t groupId = 0;      // for radio buttons the group's first button
};
using ControlEventSink = std::function<void(const ControlEvent&)>;

// Page templates of tab controls, by name (upper case, '_' for spaces).
void registerPageTemplate(const char* name, const DialogTemplate* t);

// A native control filling a window of the program's own (a grid cell, say):
// moving, showing or destroying the window does the same to the control.
// Null for a class that is no native control or a window that already hosts one.
bool isNativeControlClass(const char* className);
ControlHandle createHostedControl(window::WindowHandle host, const char* className, int32_t id, uint32_t style,
                                  const char* text, ControlEventSink sink = {});
ControlHandle hostedControl(window::WindowHandle host);
// The text colour a static control is drawn in (0x00BBGGRR).
void setControlTextColour(ControlHandle c, uint32_t colorref);

// Creates the template's controls in the dialog window, in template order;
// the tab controls' pages with theirs.
void createTemplateControls(window::WindowHandle dialog, const DialogTemplate& t, ControlEventSink sink);
// Every control of the dialog (pages' controls included), in creation order.
std::vector<ControlHandle> dialogControls(window::WindowHandle dialog);

// Common to all controls.
int32_t controlId(ControlHandle c);
const char* controlClass(ControlHandle c);
uint32_t controlStyle(ControlHandle c);
void setControlStyle(ControlHandle c, uint32_t style);
void* controlWidget(ControlHandle c);   // the GtkWidget (tests)
// A control whose class is registered with the window layer (and is none of
// the classes above) is a child window of that class; null for the others.
window::WindowHandle controlWindow(ControlHandle c);
void setControlEnabled(ControlHandle c, bool enabled);
bool isControlEnabled(ControlHandle c);
void setControlVisible(ControlHandle c, bool visible);
bool isControlVisible(ControlHandle c);
// The control's text as the system keeps it (line ends as given).
bool setControlText(ControlHandle c, const std::string& text);
std::string controlText(ControlHandle c);
// The control after c in the dialog's list (template order), or null.
ControlHandle nextControl(ControlHandle c);
ControlHandle previousControl(ControlHandle c);
void focusControl(ControlHandle c);

// Buttons: 0 unchecked, 1 checked, 2 indeterminate.
int checkState(ControlHandle c);
void setCheckState(ControlHandle c, int state);
void setDefaultButton(ControlHandle c, bool isDefault);
bool isDefaultButton(ControlHandle c);

// Edit fields.
void setEditReadOnly(ControlHandle c, bool readOnly);
bool isEditReadOnly(ControlHandle c);
void setEditLimit(ControlHandle c, int characters);
int editLimit(ControlHandle c);
// Up-down controls: range and the edit field they serve.
void setUpDownRange(ControlHandle c, int low, int high);
void upDownRange(ControlHandle c, int* low, int* high);
ControlHandle upDownBuddy(ControlHandle c);
// The buddy's up and down keys step too when the up-down has the arrow-key
// style (0x20); with the set-buddy-integer style (0x2) the position is
// written into the buddy as a number.
void setUpDownBuddy(ControlHandle c, ControlHandle buddy);
int upDownPosition(ControlHandle c);
void setUpDownPosition(ControlHandle c, int position);   // clamped to the range
void upDownStep(ControlHandle c, bool up);               // as a click on an arrow

// Combo boxes.
bool comboIsList(ControlHandle c);
int comboInsert(ControlHandle c, int index, const std::string& text, intptr_t data);   // the index or -1
bool comboDelete(ControlHandle c, int index);   // index < 0: all
int comboCount(ControlHandle c);
bool comboItem(ControlHandle c, int index, std::string* text, intptr_t* data);
bool comboSetItemText(ControlHandle c, int index, const std::string& text);
bool comboSetItemData(ControlHandle c, int index, intptr_t data);
int comboSelection(ControlHandle c);
bool comboSelect(ControlHandle c, int index);
// An editable combo box: the list's selected text into the edit field.
void comboCopySelectionToEntry(ControlHandle c);

// Sliders and progress bars.
int sliderPosition(ControlHandle c);
void setSliderPosition(ControlHandle c, int position);
void setSliderRange(ControlHandle c, int low, int high);
void sliderRange(ControlHandle c, int* low, int* high);
// Pointer input a slider's adapter may swallow: kind 0 move, 1 left press;
// x in the control, ctrl held. Return true to swallow.
using SliderPointerFilter = std::function<bool(int kind, int x, bool ctrl)>;
void setSliderPointerFilter(ControlHandle c, SliderPointerFilter filter);
int progressPosition(ControlHandle c);
void setProgressPosition(ControlHandle c, int position);
void setProgressRange(ControlHandle c, int low, int high);

// Tab controls: pages in the control's list order; a page's tab can be
// hidden; -1 when no tab is selected.
int tabPageCount(ControlHandle c);
int tabSelectedPage(ControlHandle c);
bool tabSelectPage(ControlHandle c, int page);
bool tabPageShown(ControlHandle c, int page);
bool setTabPageShown(ControlHandle c, int page, bool shown);
bool tabPageVisible(ControlHandle c, int page);   // the page's window
std::string tabPageName(ControlHandle c, int page);
// The tabs as shown, left to right (page ids).
std::vector<int> tabOrder(ControlHandle c);

// Static images: a PNG cut into rows x columns frames, one drawn at a time
// (scaled to the control, or at its own size at the top-left when the
// control's style has SS_REALSIZEIMAGE 0x800); disabled frames drawn at a
// third of their opacity. Icons (by theme name) are drawn whole.
bool imageLoadPng(ControlHandle c, const uint8_t* data, size_t size, int rows, int columns);
bool imageLoadIcon(ControlHandle c, const char* iconName);
int imageFrame(ControlHandle c);
void setImageFrame(ControlHandle c, int frame);
// Draws the control as it is now into 0xAARRGGBB pixels of its size (tests).
bool renderControl(ControlHandle c, std::vector<uint32_t>* pixels, int* width, int* height);

// List views: a report of text and icon columns over rows with data.
enum ColumnAlign { kAlignLeft = 0, kAlignCentre = 1, kAlignRight = 2 };
int listInsertColumn(ControlHandle c, int index, const std::string& title, int width, ColumnAlign align, bool image);
bool listDeleteColumn(ControlHandle c, int index);
bool listSetColumnWidth(ControlHandle c, int index, int width);
bool listSetColumnTitle(ControlHandle c, int index, const std::string& title);
int listColumnCount(ControlHandle c);
// 0 text, 1 image, -1 none.
int listColumnKind(ControlHandle c, int index);
ColumnAlign listColumnAlign(ControlHandle c, int index);
int listInsertRow(ControlHandle c, int index, intptr_t data);
bool listDeleteRow(ControlHandle c, int index);   // index < 0: all
int listRowCount(ControlHandle c);
bool listRowData(ControlHandle c, int index, intptr_t* data);
bool listSetRowData(ControlHandle c, int index, intptr_t data);
bool listSetCellText(ControlHandle c, int row, int column, const std::string& text);
bool listSetCellIcon(ControlHandle c, int row, int column, const char* iconName);
std::string listCellText(ControlHandle c, int row, int column);
std::vector<int> listSelectedRows(ControlHandle c);
bool listSelectRow(ControlHandle c, int row, bool selected);

}  // namespace platform::dialogs
