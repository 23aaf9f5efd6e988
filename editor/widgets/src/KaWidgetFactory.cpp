/*
 * Maps the widgets named in a layout to the editor's own classes. Each createX() method adds its
 * operation and calls create(), which searches one constant table by operation, id and parent id,
 * and constructs the class of the first matching row. A null result tells the caller that the
 * editor has no class of its own for that place, so the stock widget is made. The table is the
 * only thing to extend for a new class, as long as its operation already has a method.
 */
#include "editor/widgets/KaWidgetFactory.h"

#include <new>

#include "editor/widgets/KaCtrlAssign.h"
#include "editor/widgets/KaCtrlAssignSelector.h"
#include "editor/widgets/KaCtrlAssignSelectorParamMenu.h"
#include "editor/widgets/KaCtrlAssignTable.h"
#include "editor/widgets/KaDeviceAnimationWidget.h"
#include "editor/widgets/KaEQPlotWidget.h"
#include "editor/widgets/KaErrorBar.h"
#include "editor/widgets/KaInspectorView.h"
#include "editor/widgets/KaPresetLabelView.h"
#include "editor/widgets/KaLibrarianView.h"
#include "editor/widgets/KaLibrarianListBox.h"
#include "editor/widgets/KaEditorView.h"
#include "editor/widgets/KaMinMaxLabel.h"
#include "editor/widgets/KaModelLabelView.h"
#include "editor/widgets/KaModelGrid.h"
#include "editor/widgets/KaModelBar.h"
#include "editor/widgets/KaParamSliderEditBox.h"
#include "editor/widgets/KaParamSegmentWidget.h"
#include "editor/widgets/KaPopupMenu.h"
#include "editor/widgets/KaParamSlider.h"
#include "editor/widgets/KaParamSliderMenu.h"
#include "editor/widgets/KaSegmentedParamView.h"
#include "editor/widgets/KaSelector.h"
#include "editor/widgets/KaSliderParamView.h"
#include "editor/widgets/KaTapTempoButton.h"
#include "editor/widgets/KaTreeWidget.h"
#include "editor/widgets/XGWebView.h"

namespace {

using Op = KaWidgetFactory::Operation;
// The wildcard for a row's parent column: such a row matches under whatever parent the layout
// gives.
constexpr uint32_t kAny = KaWidgetFactory::kAnyParent;

// Gives classes whose constructor needs nothing but the id one common function type, so that they
// fit the table's make column. Classes with further constructor arguments use a captureless lambda
// there, which converts to the same pointer type.
template <class W>
XGWidget* make(uint32_t id) {
    return new W(id);
}

// A row whose class is not built yet: the stock widget is made.
constexpr XGWidget* (*kStock)(uint32_t) = nullptr;

// The search stops at the first match, so a row bound to one parent must stand before a kAny row
// with the same operation and id, or it would never be reached. One class may serve several ids,
// as KaSelector does, and is handed the id it was asked for. The same class can also differ by
// row: "csel" builds KaCtrlAssignSelector with false and "capu" builds it with true, the popup
// form.
const KaWidgetFactory::Binding kBindings[] = {
    {Op::Panel, XGFourCC("mbar"), kAny, make<KaModelBar>},
    {Op::Panel, XGFourCC("mgrd"), kAny, make<KaModelGrid>},
    {Op::Panel, XGFourCC("mlab"), kAny, make<KaModelLabelView>},
    {Op::Panel, XGFourCC("mmlb"), kAny, make<KaMinMaxLabel>},
    {Op::Panel, XGFourCC("pnvw"), kAny, make<KaPresetLabelView>},
    {Op::Panel, XGFourCC("livw"), kAny, make<KaLibrarianView>},
    {Op::Panel, XGFourCC("sfvc"), kAny, kStock},   // KaSignalFlowContainerView
    {Op::Panel, XGFourCC("sfvx"), kAny, kStock},   // KaSignalFlowView
    {Op::Panel, XGFourCC("eqxx"), kAny, make<KaEQPlotWidget>},
    {Op::Panel, XGFourCC("edvw"), kAny, make<KaEditorView>},
    {Op::Panel, XGFourCC("insp"), kAny, make<KaInspectorView>},
    {Op::Panel, XGFourCC("errb"), kAny, make<KaErrorBar>},
    {Op::Panel, XGFourCC("sgvw"), kAny, make<KaSegmentedParamView>},
    {Op::Panel, XGFourCC("slvw"), kAny, make<KaSliderParamView>},
    {Op::Panel, XGFourCC("csel"), kAny, [](uint32_t id) -> XGWidget* { return new KaCtrlAssignSelector(id, false); }},
    {Op::Panel, XGFourCC("capu"), kAny, [](uint32_t id) -> XGWidget* { return new KaCtrlAssignSelector(id, true); }},
    {Op::Panel, XGFourCC("catv"), kAny, make<KaCtrlAssignTable>},
    {Op::Panel, XGFourCC("webv"), kAny, make<XGWebView>},
    {Op::Panel, XGFourCC("amsl"), kAny, make<KaSelector>},
    {Op::Panel, XGFourCC("casl"), kAny, make<KaSelector>},
    {Op::Panel, XGFourCC("fxsl"), kAny, make<KaSelector>},
    {Op::Panel, XGFourCC("insl"), kAny, make<KaSelector>},
    {Op::Panel, XGFourCC("lise"), kAny, make<KaSelector>},
    {Op::Panel, XGFourCC("sets"), kAny, make<KaSelector>},
    {Op::Image, XGFourCC("dnax"), kAny, make<KaDeviceAnimationWidget>},
    {Op::Image, XGFourCC("rnax"), kAny, make<KaDeviceAnimationWidget>},
    {Op::Image, XGFourCC("ctrl"), kAny, make<KaCtrlAssign>},
    {Op::Toggle, XGFourCC("tog1"), kAny, make<KaCtrlAssignSelectorToggle>},
    {Op::Toggle, XGFourCC("tog2"), kAny, make<KaCtrlAssignSelectorToggle>},
    {Op::PushButton, XGFourCC("tapt"), kAny, make<KaTapTempoButton>},
    {Op::RadioGroup, XGFourCC("radi"), XGFourCC("sgvw"),
     [](uint32_t id) -> XGWidget* { return new KaParamSegmentWidget(id, XGRect{0, 0, 1, 1}); }},
    {Op::Slider, XGFourCC("sldr"), XGFourCC("slvw"), [](uint32_t id) -> XGWidget* { return new KaParamSlider(id, false); }},
    {Op::NumberTextEdit, XGFourCC("edit"), XGFourCC("slvw"), make<KaParamSliderEditBox>},
    {Op::TextMenu, XGFourCC("menu"), XGFourCC("slvw"), make<KaParamSliderMenu>},
    {Op::TextMenu, XGFourCC("pmnu"), kAny, make<KaCtrlAssignSelectorParamMenu>},
    {Op::TextMenu, XGFourCC("sspu"), kAny, [](uint32_t id) -> XGWidget* { return new KaPopupMenu(id, false); }},
    {Op::TextMenu, XGFourCC("tsel"), kAny, [](uint32_t id) -> XGWidget* { return new KaPopupMenu(id, true); }},
    {Op::ListBox, XGFourCC("ilst"), kAny, make<KaLibrarianListBox>},
    {Op::ListBox, XGFourCC("plst"), kAny, make<KaLibrarianListBox>},
    {Op::Tree, XGFourCC("tree"), kAny, make<KaTreeWidget>},
};

}  // namespace

// Exposes the table for reading. It has static storage, so the pointer stays valid and must not be
// freed; count may be null when the caller does not need the length.
const KaWidgetFactory::Binding* KaWidgetFactory::bindings(size_t* count) {
    if (count) *count = sizeof kBindings / sizeof kBindings[0];
    return kBindings;
}

// A slider "sldr" under "slvw" yields a KaParamSlider, while the same id under another parent
// matches no row and yields null. The new widget is returned as a raw pointer and no reference to
// it is kept here.
XGWidget* KaWidgetFactory::create(Operation operation, uint32_t id, uint32_t parentId) {
    for (const Binding& b : kBindings) {
        if (b.operation != operation || b.id != id) continue;
        if (b.parent != kAny && b.parent != parentId) continue;
        // A kStock row ends the search here, so a later row for the same id is not tried.
        if (!b.make) return nullptr;
        try {
            return b.make(id);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return nullptr;
}

// The table has no rows for ScrollablePanel, ImageMenu, RadioButton, Knob, StatusBar, Text or
// TextEdit, so their methods return null for whatever id they get. Adding a row is enough to make
// one of them produce a widget.
XGWidget* KaWidgetFactory::createPanel(uint32_t id, uint32_t p) { return create(Op::Panel, id, p); }
XGWidget* KaWidgetFactory::createScrollablePanel(uint32_t id, uint32_t p) { return create(Op::ScrollablePanel, id, p); }
XGWidget* KaWidgetFactory::createImage(uint32_t id, uint32_t p) { return create(Op::Image, id, p); }
XGWidget* KaWidgetFactory::createImageMenu(uint32_t id, uint32_t p) { return create(Op::ImageMenu, id, p); }
XGWidget* KaWidgetFactory::createToggle(uint32_t id, uint32_t p) { return create(Op::Toggle, id, p); }
XGWidget* KaWidgetFactory::createPushButton(uint32_t id, uint32_t p) { return create(Op::PushButton, id, p); }
XGWidget* KaWidgetFactory::createRadioButton(uint32_t id, uint32_t p) { return create(Op::RadioButton, id, p); }
XGWidget* KaWidgetFactory::createRadioGroup(uint32_t id, uint32_t p) { return create(Op::RadioGroup, id, p); }
XGWidget* KaWidgetFactory::createKnob(uint32_t id, uint32_t p) { return create(Op::Knob, id, p); }
XGWidget* KaWidgetFactory::createSlider(uint32_t id, uint32_t p) { return create(Op::Slider, id, p); }
XGWidget* KaWidgetFactory::createStatusBar(uint32_t id, uint32_t p) { return create(Op::StatusBar, id, p); }
XGWidget* KaWidgetFactory::createText(uint32_t id, uint32_t p) { return create(Op::Text, id, p); }
XGWidget* KaWidgetFactory::createTextEdit(uint32_t id, uint32_t p) { return create(Op::TextEdit, id, p); }
XGWidget* KaWidgetFactory::createNumberTextEdit(uint32_t id, uint32_t p) { return create(Op::NumberTextEdit, id, p); }
XGWidget* KaWidgetFactory::createTextMenu(uint32_t id, uint32_t p) { return create(Op::TextMenu, id, p); }
XGWidget* KaWidgetFactory::createListBox(uint32_t id, uint32_t p) { return create(Op::ListBox, id, p); }
XGWidget* KaWidgetFactory::createTree(uint32_t id, uint32_t p) { return create(Op::Tree, id, p); }
