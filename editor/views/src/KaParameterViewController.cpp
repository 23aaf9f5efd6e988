/*
 * Shows the parameters of one block as a scrolling column of rows and carries changes both ways
 * between those rows and the unit. reload() builds the rows from the model catalogue and fills in
 * their values; after that widgetEvent() turns gestures into edits, while handleAppEvent() passes
 * the unit's reports back to the rows. Both directions share views_ (the rows of this pane),
 * dragging_ (the row the user holds) and unechoed_ (parameters edited here whose report has not
 * come back yet). Controller assignments run beside the values: a popup sets them, a docked panel
 * shows them, and reports of the "controller" group update the rows' range thumbs.
 */
#include "editor/views/KaParameterViewController.h"

#include "KaViewSupport.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "app/JxXGWidgetFactory.h"
#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "editor/views/KaBypassCtrlAssignViewController.h"
#include "editor/views/KaEditorModels.h"
#include "editor/widgets/KaCtrlAssignSelector.h"
#include "editor/widgets/KaMinMaxThumb.h"
#include "editor/widgets/KaParamView.h"
#include "editor/widgets/KaSelector.h"
#include "editor/widgets/KaSliderParamView.h"
#include "edlib/notifications/KaUIEvent.h"
#include "edlib/presets/IJxEditorLibrarian.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGScrollWidget.h"
#include "xg/widgets/XGScrollablePanelWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

// The input block's gate switch; its threshold and release only act while it is on.
const char* const kGateSwitch = "GateEnable";

using kaview::text;
using kaview::same;

// The address of a table entry is stored as item data in the selector and read back later, so
// these entries have to outlive the widget; a table local to the filling method would leave
// dangling pointers.
struct InputRow {
    // The value written to the input block's "@input" parameter, and the one selectInputKind()
    // searches for. It is not the position of the row in the selector.
    int32_t kind;
    const char* label;
    uint32_t imageKey;
};
// Kind 0 is never shown; 2 and 3 only on the wireless unit.
const InputRow kInputRows[] = {{0, "", 0}, {1, "Guitar", 60}, {2, "", 62}, {3, "", 61}, {4, "USB 3/4", 63}};

// Finds the widget inside a row that takes the keyboard: the slider if there is one, otherwise the
// radio group. It returns null for a null view or a row with neither, so callers test the result
// before asking about focus.
XGWidget* controlOf(KaParamView* view) {
    if (!view) return nullptr;
    if (XGWidget* s = view->findChild(XGFourCC("sldr"), true)) return s;
    return view->findChild(XGFourCC("radi"), true);
}

}  // namespace

KaParameterViewController::KaParameterViewController(IKaEditorHost* host, XGWidget* root)
    : JxViewController(kaApplicationOf(host), root, false), host_(host) {
    // The widgets are looked up by id in the loaded layout. Later code tests each of these
    // pointers before use, so a layout without one of them gives a reduced pane.
    getWidget(inputSelector_, XGFourCC("insl"));
    getWidget(scroll_, XGFourCC("scpv"));
    getWidget(params_, XGFourCC("prms"));
    if (app_ && app_->widgetFactory()) {
        int32_t status = 0;
        // The popup is loaded once and has no parent until openAssignPopup() puts it into a modal
        // layer. This object owns it throughout and deletes it in the destructor.
        popup_ = app_->widgetFactory()->loadLayout("ctrlAssignPopup.xml", nullptr, &status);
        if (popup_) popup_->setController(this, nullptr);
    }
    if (inputSelector_) {
        inputSelector_->setShowFocusMarker(true);
        fillInputSelector();
    }
    // The pane starts without the input selector: the scroll area's top edge moves up to where the
    // selector begins. showInputSelector() moves it down again once the input block is loaded.
    if (scroll_ && inputSelector_) {
        inputSelector_->setVisible(false, false);
        scroll_->setAnchor(0, inputSelector_->getFrame().top, false);
        root_->applyLayout(false);
    }
    // The layout holds only a placeholder where the assignment panel belongs. The loaded tree
    // takes over its place and then its id, because widgetEvent() finds the panel by that id when
    // it asks whether the panel is showing.
    XGWidget* placeholder = root_ ? root_->findChild(XGFourCC("cavw"), true) : nullptr;
    if (placeholder && placeholder->getParent() && app_ && app_->widgetFactory()) {
        int32_t status = 0;
        XGWidget* tree = app_->widgetFactory()->loadLayout("view_ctrlAssign.xml", nullptr, &status);
        if (tree && placeholder->getParent()->replaceChildKeepingLayout(placeholder, tree, true, true, false)) {
            delete placeholder;
            tree->setId(XGFourCC("cavw"));
            auto* panel = new KaBypassCtrlAssignViewController(host_, tree, this);
            tree->setVisible(false, true);
            addChild(panel);
            panel_ = panel;
        } else {
            // Reached when the load or the replacement failed. The tree was not taken into the
            // layout, so it is freed here, and panel_ is not set, which makes the ShowBypassPanel
            // event do nothing.
            delete tree;
        }
    }
}

// The popup may still sit in a modal layer, so it is taken out of its parent before it is deleted,
// or the layer would keep a dangling child. Its controller is cleared first so that deleting it
// sends no events to an object that is being destroyed.
KaParameterViewController::~KaParameterViewController() {
    if (popup_) {
        if (XGWidget* parent = popup_->getParent()) parent->removeChild(popup_, false);
        popup_->setController(nullptr, nullptr);
        delete popup_;
        popup_ = nullptr;
    }
    views_.removeAll();
}

// This accessor and the ones below return null when there is no host, and code that calls through
// the result has to test it first.
IJxEditorEdits* KaParameterViewController::edits() const {
    return host_ ? host_->edits() : nullptr;
}

IJxUnitState* KaParameterViewController::unitState() const {
    return host_ ? host_->unitState() : nullptr;
}

IJxLibraryItems* KaParameterViewController::libraryItems() const {
    return host_ ? host_->libraryItems() : nullptr;
}

KaSliderFactory* KaParameterViewController::sliderFactory() const {
    KaEditorModels* models = KaEditorModels::of(host_);
    return models ? models->sliderFactory() : nullptr;
}

// The rows depend on the unit: filled again from the layout's own button
// whenever the unit's model changes, so a wireless unit that arrives after
// the window was built gets its four inputs.
void KaParameterViewController::fillInputSelector() {
    if (!inputSelector_) return;
    XGRadioWidget* group = inputSelector_->group();
    if (!group) {
        // The selector creates its radio group on this command. When the group is not there yet,
        // the command is sent by hand and the group is asked for again.
        inputSelector_->onCommand(kXGCommandLayoutBuilt, nullptr);
        group = inputSelector_->group();
    }
    if (!group || group->buttonCount() == 0) return;
    // A value of zero or more is taken to mean that rows were added before. The old group is then
    // swapped for a new one holding a single button, since adding to the filled group would list
    // the inputs twice.
    if (inputRowsFor_ >= 0) {
        // A fresh group from the first button, as the layout made it.
        auto* fresh = new XGRadioWidget(group->getId(), group->getFrame(), group->getBackgroundColor(), nullptr);
        // The button is cloned while the old group still exists, and its colour and data are
        // cleared so that it does not keep pointing at the row it stood for before.
        auto* first = dynamic_cast<XGRadioButtonWidget*>(group->buttonAt(0)->clone(true));
        const XGRect f = first->getFrame();
        first->setProperty(KaSelector::kColourProperty, XGVariant());
        first->setProperty(KaSelector::kDataProperty, XGVariant());
        fresh->addButton(first, false);
        // The new group keeps the old position and height but is only one button wide, so the
        // width gained by the earlier rows is not carried over.
        fresh->setFrame(XGRect{group->getFrame().left, group->getFrame().top, group->getFrame().left + f.width(),
                               group->getFrame().bottom},
                        false);
        for (int i = 0; i < 4; ++i) fresh->setAnchor(i, group->getAnchor(i), false);
        // The old group is deleted only after the replacement, when the selector no longer holds
        // it as a child. The command that follows lets the selector take up the new group before
        // items are added.
        inputSelector_->replaceChild(group, fresh, false);
        delete group;
        inputSelector_->onCommand(kXGCommandLayoutBuilt, nullptr);
    }
    // Remembers which model the rows were made for; the DeviceOpened handler compares this with
    // the current model to decide whether to fill them again.
    inputRowsFor_ = int32_t(deviceModel_);
    KaEditorModels* models = KaEditorModels::of(host_);
    const KaModelCatalog::CategoryObj* category = models ? models->catalog()->findCategory(16) : nullptr;
    const XGColor colour = category ? category->color : XGColor{0xD0, 0xD0, 0xD0, 255};
    for (const InputRow& row : kInputRows) {
        // Kinds 1 and 4 are shown on any unit and kinds 2 and 3 join them on the wireless one, so
        // the selector offers either two inputs or four.
        const bool shown = row.kind == 1 || row.kind == 4 || ((row.kind == 2 || row.kind == 3) && deviceModel_ == kWirelessModel);
        if (!shown) continue;
        // The const_cast only fits the item data's pointer type. Both places that read the data
        // back cast it to a const row, so the table is not written to.
        XGRadioButtonWidget* item = inputSelector_->addItem(row.label, XGImageDB::instance()->imageForKey(row.imageKey),
                                                            colour, const_cast<InputRow*>(&row));
        if (item) item->setProperty(KaSelector::kColourProperty, XGVariant::fromColor(XGColor{0, 0, 0, 0}));
    }
    inputSelector_->invalidate();
}

// Reads one parameter of a block from the unit state. Without a unit the result is a default
// variant, so callers that must tell a missing value from a real one test isNull().
JxVariant KaParameterViewController::readBlock(const JxString& block, const char* param) const {
    JxVariant out;
    if (IJxUnitState* lib = unitState()) lib->getParamValue(JxBlockRef::fromGroup(block), JxParamRef(param), out);
    return out;
}

// Reads one attribute, such as "@min", from the parameter's entry in the controller table. The
// result stays a default variant when the entry is not valid, and showRange() then leaves the
// matching thumb alone.
JxVariant KaParameterViewController::readController(const JxString& paramId, const char* attribute) const {
    JxVariant out;
    const JxAssignRef entry = controllerEntry(paramId);
    if (IJxUnitState* lib = unitState(); lib && entry.isValid())
        lib->getParamValue(entry.table(), entry.attribute(attribute), out);
    return out;
}

JxString KaParameterViewController::currentModelId() const { return text(readBlock(block_, "@model")); }

// Looked up anew on each call from the block's "@model" value, so the result follows a model
// change without any cached pointer to refresh.
KaModelCatalog::ModelObj* KaParameterViewController::currentModel() const {
    KaEditorModels* models = KaEditorModels::of(host_);
    return models ? models->catalog()->findModel(currentModelId()) : nullptr;
}

// Decides whether the rows are drawn at full strength. The input and output blocks count as active
// whatever else was read. For other blocks a model status of 2 or 3 means inactive, and a model
// absent from the catalogue is treated as status 2. If "@enabled" cannot be read, the block counts
// as active.
bool KaParameterViewController::isBlockActive() const {
    JxVariant enabled;
    IJxUnitState* lib = unitState();
    const bool read = lib && lib->getParamValue(JxBlockRef::fromGroup(block_), JxParamRef("@enabled"), enabled) >= 0;
    const KaModelCatalog::ModelObj* model = currentModel();
    const int32_t status = model ? model->status : 2;
    if (same(block_, "input") || same(block_, "output")) return true;
    if (status == 2 || status == 3) return false;
    if (!read) return true;
    return enabled.toBool();
}

// The rows have to be built first, because setNoiseGateActive() dims rows it finds in views_. The
// gate's dimming also has to come after the build, which sets the dimming of each row from the
// block's state.
void KaParameterViewController::reload() {
    if (!unitState() || !root_) return;
    buildParamViews();
    const bool input = same(block_, "input");
    if (input) {
        selectInputKind(readBlock(block_, "@input").toInt32(), false);
        setNoiseGateActive(readBlock(block_, kGateSwitch).toBool(), false);
    }
    showInputSelector(input);
    root_->invalidate();
}

// Searches by kind because a row's position depends on the unit: "USB 3/4" sits two places further
// along when the two wireless inputs are listed before it. A kind that is not listed selects the
// first item.
void KaParameterViewController::selectInputKind(int32_t kind, bool redraw) {
    if (!inputSelector_) return;
    XGRadioWidget* group = inputSelector_->group();
    if (!group) return;
    int index = 0;
    for (int i = 0; i < group->buttonCount(); ++i) {
        const auto* row = static_cast<const InputRow*>(inputSelector_->itemData(i));
        if (row && row->kind == kind) {
            index = i;
            break;
        }
    }
    inputSelector_->markValueDirty();
    inputSelector_->setValueNotify(index, redraw, false);
}

// Takes the assignment from the editor's own assignment data, whereas refreshAssignments() asks
// the unit state. Index 0 stands for no controller, and the thumbs are moved only when an
// assignment exists.
void KaParameterViewController::applyAssignment(KaParamView* view, bool redraw) {
    KaEditorModels* models = KaEditorModels::of(host_);
    const KaAssignData::AssignObj* a =
        models ? models->assignData()->find(KaAssignData::kController, block_, view->paramId()) : nullptr;
    view->setAssignment(a ? a->index : 0, int32_t(deviceModel_), redraw);
    if (a) showRange(view, a->min, a->max, redraw);
}

// The thumbs show the controller's two ends; the value and its track stay as
// the unit holds them (a range end is where the pedal takes the value, not a
// limit on it). A null end leaves its thumb where it is.
void KaParameterViewController::showRange(KaParamView* view, const JxVariant& minimum, const JxVariant& maximum,
                                          bool redraw) {
    // The pairs hold addresses of the caller's variants, which is enough because they are used
    // only within this call. A row without range thumbs yields null pointers and is skipped.
    const std::pair<KaMinMaxThumb*, const JxVariant*> ends[] = {{view->minimumThumb(), &minimum},
                                                                 {view->maximumThumb(), &maximum}};
    for (const auto& [thumb, end] : ends) {
        if (!thumb || end->isNull()) continue;
        thumb->markValueDirty();
        thumb->setNormalizedValue(variantToFloat(*end, 0.0f), redraw, false);
    }
}

// Rebuilds the column from the model's parameter list, in which a dictionary is one row and an
// array of three is a linked pair sharing one row. If the unit state, the panel or the models are
// missing, it returns before touching the existing rows.
void KaParameterViewController::buildParamViews() {
    IJxUnitState* lib = unitState();
    KaEditorModels* models = KaEditorModels::of(host_);
    if (!lib || !params_ || !models) return;
    // The references to the old rows are dropped together with the rows. The factory hands out
    // parentless views again, so a leftover dragging_ could end up pointing at a view that now
    // shows a different parameter.
    views_.removeAll();
    dragging_ = nullptr;
    unechoed_.clear();
    while (params_->childCount() > 0) params_->removeChild(params_->childAt(params_->childCount() - 1), false);

    JxString modelId = currentModelId();
    if (modelId.isEmpty()) modelId = JxString("None");
    // The Flow2 input borrows the Flow1 input's parameter list. Only the catalogue and info
    // lookups use the replaced id; values are still read from block_. If the catalogue lacks the
    // id, the method returns with the panel already emptied.
    if (same(modelId, "VQ2_AppDSPFlow2Input")) modelId = JxString("VQ2_AppDSPFlow1Input");
    KaModelCatalog::ModelObj* model = models->catalog()->findModel(modelId);
    if (!model) return;

    const bool dim = !isBlockActive();
    // y is the top of the next row, with a gap of 10 above the first row and after each one. With
    // rows 40 high, the first sits at 10, the second at 60 and the third at 110.
    int y = 10;
    uint32_t nextId = 100;
    int rowStep = 1;
    const XGColor colour = model->color();
    auto place = [&](KaParamView* view) {
        params_->addChild(view, false);
        view->setViewBackgroundColor(params_->getBackgroundColor(), false);
    };
    for (const JxVariant& element : model->params) {
        if (element.type() == JxVariant::kDictionary) {
            JxString id, name;
            KaModelCatalog::readParamEntry(element, id, name);
            JxVariant info;
            lib->getModelParamInfo(JxVariant(modelId.cString()), JxVariant(id.cString()), info, false);
            // A parameter the unit gives no info for gets no row and takes up no space, since y
            // has not moved yet.
            if (info.isNull()) continue;
            KaParamView* view = createParamView(nextId++, name, info, colour);
            if (!view) continue;
            applyAssignment(view, false);
            view->setDimmed(dim, false);
            view->setValueFromVariant(readBlock(block_, id.cString()), false);
            view->moveTo(XGPoint{0, y}, false);
            y += view->getFrame().height() + 10;
            rowStep = view->getFrame().height() + 10;
            place(view);
            views_.append(view);
        } else if (element.type() == JxVariant::kArray && element.count() == 3) {
            // The first entry names the switch that links the two, the second is view A, shown
            // while the switch is on, and the third is view B, shown while it is off.
            JxString linkId, linkName, aId, aName, bId, bName;
            KaModelCatalog::readParamEntry(element.at(0), linkId, linkName);
            KaModelCatalog::readParamEntry(element.at(1), aId, aName);
            KaModelCatalog::readParamEntry(element.at(2), bId, bName);
            JxVariant infoA, infoB;
            lib->getModelParamInfo(JxVariant(modelId.cString()), JxVariant(bId.cString()), infoB, false);
            lib->getModelParamInfo(JxVariant(modelId.cString()), JxVariant(aId.cString()), infoA, false);
            if (infoA.isNull() || infoB.isNull()) continue;
            KaParamView* viewB = createParamView(nextId, bName, infoB, colour);
            // The factory hands out any view without a parent: B is in the
            // panel before A is asked for, or both would be one view.
            if (viewB) params_->addChild(viewB, false);
            KaParamView* viewA = createParamView(nextId + 1, aName, infoA, colour);
            nextId += 2;
            if (!viewA || !viewB) {
                // A view that came without its partner goes back to the factory.
                if (viewB) params_->removeChild(viewB, false);
                continue;
            }
            // Both views get their assignment and value, including the one about to be hidden, so
            // that it can be shown later by visibility alone, without a rebuild.
            for (KaParamView* v : {viewB, viewA}) {
                v->setGlobalSetting(false);
                applyAssignment(v, false);
                v->setValueFromVariant(readBlock(block_, v->paramId().cString()), false);
            }
            viewB->moveTo(XGPoint{0, y}, false);
            // y advances once for the pair, since only one of the two views is visible at a time.
            y += viewB->getFrame().height() + 10;
            rowStep = viewB->getFrame().height() + 10;
            viewB->linkView(viewA, linkId);
            viewB->setViewBackgroundColor(params_->getBackgroundColor(), false);
            place(viewA);
            // The switch's value in the block picks the visible half. Later changes come through
            // paramChanged(), which swaps the two.
            const bool linked = readBlock(block_, linkId.cString()).toBool();
            viewB->setVisible(!linked, false);
            viewA->setVisible(linked, false);
            viewB->setDimmed(dim, false);
            viewA->setDimmed(dim, false);
            views_.append(viewB);
            views_.append(viewA);
        }
    }
    if (scroll_) {
        // As wide as the rows reach: the panel's own width would ask for a
        // horizontal bar as soon as the vertical one takes its room.
        int right = 0;
        for (int i = 0; i < params_->childCount(); ++i) right = std::max(right, params_->childAt(i)->getFrame().right);
        // y already includes the gap after the last row, so the content ends 10 below it: two rows
        // of 40 give a height of 110, with the last row ending at 100. The scroll step is the
        // height of the last row built plus its gap, and a rebuild returns to the top.
        scroll_->setContentSize(XGSize{right, y}, false);
        scroll_->setVerticalStep(rowStep, rowStep);
        scroll_->setVerticalScroll(0, false);
    }
}

// Gets a view from the factory by display type and value type and sets it up for one parameter.
// The view comes back without a parent, so the caller has to add it to the panel before asking for
// another one. Returns null when there is no factory or it has no view for this type.
KaParamView* KaParameterViewController::createParamView(uint32_t id, const JxString& name, const JxVariant& info,
                                                        const XGColor& colour) {
    KaSliderFactory* factory = sliderFactory();
    if (!factory) return nullptr;
    const JxString symbolic = text(info["symbolicID"]);
    const JxString control = text(info["displayType"]);
    KaParamView* view = factory->createParamView(control, info["valueType"].toInt32(), info["min"], info["max"], false);
    if (!view) return nullptr;
    view->setId(id);
    view->setLabelColor(colour, false);
    view->setLabel(name.cString() ? name.cString() : "", false);
    view->setParamId(symbolic);
    view->setDefaultValue(variantToFloat(info["default"], 0.0f));
    KaEditorModels* models = KaEditorModels::of(host_);
    IJxEditorEdits* lib = edits();
    const JxAssignRef entry = controllerEntry(symbolic);
    // Two conditions have to hold: the assignment data allows this parameter, and the unit state
    // says it would accept controller 11 for it. canSetParamValue() only asks; the assignment
    // itself is not changed here.
    const bool assignable =
        models && models->assignData()->isAssignable(block_, symbolic) && lib &&
        lib->canSetParamValue(JxParamEdit::byProgram(entry.table(), entry.index(), JxVariant(int32_t(11)))) >= 0;
    view->setAssignable(assignable);
    // These rows show names from the library, so the slider needs the library items and the unit
    // model. The LibraryJobDone handler sets them again after the library changes.
    if (same(control, "ir_select"))
        if (auto* slider = dynamic_cast<KaSliderParamView*>(view)) slider->setIRNames(libraryItems(), deviceModel_);
    const KaModelCatalog::ModelObj* model = currentModel();
    // Only a model with status 0 gives rows that can be operated; a model missing from the
    // catalogue disables them too.
    view->setEnabled(model && model->status == 0, true);
    return view;
}

// Tells whether a view is one of the rows made by the last build. Only the pointer is compared, so
// the view's contents are not touched.
bool KaParameterViewController::isPaneView(const KaParamView* view) const {
    for (uint32_t i = 0; i < views_.count(); ++i)
        if (views_.at(i) == view) return true;
    return false;
}

void KaParameterViewController::viewDidAppear() {
    // The inspector keeps whether it held the keyboard when the pane came up.
    if (parent_ && parent_->rootWidget()) {
        XGRootWidget* window = parent_->rootWidget()->getRoot();
        XGWidget* focus = window ? window->getFocusWidget() : nullptr;
        // Focus is moved only when it already lies inside the parent's widgets. If the user is
        // typing elsewhere in the window, the keyboard stays there.
        if (focus && parent_->rootWidget()->isAncestorOf(focus)) focusFirstControl();
    }
}

// Visits hidden rows too, so the unseen half of a linked pair is kept up to date, unlike
// findParamView(), which skips it.
void KaParameterViewController::forEachPanelView(const std::function<void(KaParamView*)>& fn) const {
    if (!params_) return;
    for (int i = 0; i < params_->childCount(); ++i) {
        auto* view = dynamic_cast<KaParamView*>(params_->childAt(i));
        if (view && isPaneView(view)) fn(view);
    }
}

// Finds the visible row for a parameter. A row also answers to the id of its link switch, and
// linkMatch tells the caller which of the two matched. The hidden half of a pair is passed over,
// so a change to its parameter finds no row. linkMatch is reset first and is therefore false when
// null is returned.
KaParamView* KaParameterViewController::findParamView(const JxString& paramId, bool* linkMatch) const {
    if (linkMatch) *linkMatch = false;
    if (!params_) return nullptr;
    for (int i = 0; i < params_->childCount(); ++i) {
        auto* view = dynamic_cast<KaParamView*>(params_->childAt(i));
        if (!view || !view->isVisible(false) || !isPaneView(view)) continue;
        if (!view->linkedParamId().isEmpty() && view->linkedParamId() == paramId) {
            if (linkMatch) *linkMatch = true;
            return view;
        }
        if (view->paramId() == paramId) return view;
    }
    return nullptr;
}

// Turns a gesture into an edit with a phase. Pressing, moving and releasing a slider sends Begin,
// then Continue for each change, then End; a value change with no drag under way is sent as
// Single.
void KaParameterViewController::editParameter(int code, KaParamView* view) {
    IJxEditorEdits* lib = edits();
    if (!lib || !view) return;
    JxParamEdit edit;
    edit.block = blockRef_;
    edit.param = JxParamRef(view->paramId());
    edit.value = view->valueAsVariant();
    edit.origin = JxEditOrigin::User;
    if (code == kXGNotifyDragBegin) {
        dragging_ = view;
        edit.phase = JxEditPhase::Begin;
    } else if (code == kXGNotifyDragEnd) {
        dragging_ = nullptr;
        edit.phase = JxEditPhase::End;
    } else {
        edit.phase = dragging_ ? JxEditPhase::Continue : JxEditPhase::Single;
    }
    // A global setting belongs to the device and not to the block, so it is sent by another call
    // and is not noted in unechoed_.
    if (view->isGlobalSetting()) {
        lib->setDeviceSetting(JxVariant(edit.param.id()), edit.value);
        return;
    }
    // The parameter is noted before the edit is sent, so a report raised during setParamValue()
    // already finds it and can clear it. Each id is kept once, however many changes a drag sends.
    if (std::find(unechoed_.begin(), unechoed_.end(), edit.param.id()) == unechoed_.end())
        unechoed_.push_back(edit.param.id());
    lib->setParamValue(edit);
}

// Writes the end the user moved. If an integer or on/off range would then have two equal ends, the
// other end takes the moved end's former value: with a range of 2 to 5, moving the minimum to 5
// stores 5 as the minimum and 2 as the maximum.
void KaParameterViewController::updateRange(int code, KaParamView* view) {
    IJxEditorEdits* lib = edits();
    if (!lib) return;
    const bool minimum = code == kKaNotifyRangeMin;
    const JxVariant changed = view->rangeValue(minimum);
    const JxVariant other = view->rangeValue(!minimum);
    const JxAssignRef entry = controllerEntry(view->paramId());
    const char* end1 = minimum ? "@min" : "@max";
    const char* end2 = minimum ? "@max" : "@min";
    // Has to be read before the write below, which replaces the value the swap needs.
    const JxVariant previous = readController(view->paramId(), end1);
    lib->setParamValue(JxParamEdit::byProgram(entry.table(), entry.attribute(end1), changed));
    const bool integral = changed.isInteger() || changed.type() == JxVariant::kBool;
    // Two ends of an integer range never meet: they swap.
    if (integral && changed.compare(other) == 0 && !previous.isNull())
        lib->setParamValue(JxParamEdit::byProgram(entry.table(), entry.attribute(end2), previous));
}

void KaParameterViewController::postAssignRow(const JxString& paramId) {
    if (app_) app_->postUIEvent(uiEvent(KaUIEvent::ParameterSelected, JxVariant(paramId.cString())));
}

// Handles the events of the rows, the popup and the input selector. The tests run in order and the
// first match returns, so special codes and child ids come before the general value edit near the
// end. What nothing here claims goes to the base class.
void KaParameterViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    auto* view = dynamic_cast<KaParamView*>(source);
    XGRootWidget* window = root_ ? root_->getRoot() : nullptr;
    auto cavwVisible = [&] {
        XGWidget* cavw = window ? window->findChild(XGFourCC("cavw"), true) : nullptr;
        return cavw && cavw->isVisible(true);
    };
    if (scroll_ && source && source == scroll_->verticalScrollBar() &&
        (code == kXGNotifyValueByUser || code == kXGNotifyValueByProgram)) {
        if (window) window->resetState(0x12);
        return;
    }
    if (view && code == kKaNotifyLinkSwap) {
        if (IJxEditorEdits* lib = edits())
            lib->setParamValue(JxParamEdit::byUser(blockRef_, JxParamRef(view->linkedParamId()), JxVariant(!view->isSecondary())));
        return;
    }
    if (view && code == kKaNotifyAssignMenu) {
        if ((host_ && host_->operationRunning()) || !view->isAssignable()) return;
        if (cavwVisible()) postAssignRow(view->paramId());
        focusViewControl(view);
        const XGPoint at = data ? *static_cast<XGPoint*>(data) : XGPoint{0, 0};
        // The point arrives relative to the view and the popup is placed in window coordinates, so
        // the view's origin is added: an origin of 200, 300 and a point of 15, 8 give 215, 308.
        const XGPoint origin = view->getOriginInRoot();
        openAssignPopup(view, XGPoint{origin.x + at.x, origin.y + at.y});
        return;
    }
    if (view && code == kKaNotifyAssignQuick) {
        IJxEditorEdits* lib = edits();
        if (!lib) return;
        const JxAssignRef entry = controllerEntry(view->paramId());
        const int32_t now = readController(view->paramId(), "@controller").toInt32();
        // Works as a toggle on controller 11: if it is assigned it is removed by writing 0, and
        // any other state, including a different controller, becomes 11.
        lib->setParamValue(JxParamEdit::byProgram(entry.table(), entry.index(), JxVariant(int32_t(now == 11 ? 0 : 11))));
        return;
    }
    if (view && (code == kKaNotifyRangeMin || code == kKaNotifyRangeMax)) {
        updateRange(code, view);
        return;
    }
    if (source && source->getId() == XGFourCC("clos") && code == kXGNotifyClicked) {
        if (popup_ && popup_->isVisible(true) && window) window->closeModalLayer(false);
        return;
    }
    if (code == kXGNotifyPopupDismissed) return;
    if (code == kXGNotifyKeyDown) {
        // For this code the data points to a packed key and modifier value, which keyNavigation()
        // takes apart.
        if (data) keyNavigation(source, *static_cast<uint32_t*>(data));
        return;
    }
    if (source && source->getId() == XGFourCC("ctrl") && code == kXGNotifyLeftDown) {
        // The event comes from a child inside the row, so the row is its parent. The point is
        // relative to that child, which is why its own origin is added here and not the row's.
        auto* owner = dynamic_cast<KaParamView*>(source->getParent());
        if (!owner) return;
        if (cavwVisible()) postAssignRow(owner->paramId());
        focusViewControl(owner);
        const XGPoint at = data ? *static_cast<XGPoint*>(data) : XGPoint{0, 0};
        const XGPoint origin = source->getOriginInRoot();
        openAssignPopup(owner, XGPoint{origin.x + at.x, origin.y + at.y});
        return;
    }
    if (source && source->getId() == XGFourCC("capu") && code == kXGNotifyValueByUser) {
        auto* selector = dynamic_cast<KaCtrlAssignSelector*>(source);
        // The selector's value is a toggle id and has to be translated into a controller number; 0
        // clears the assignment. The row it applies to was stored in targetView when the popup
        // opened.
        const int32_t number = selector ? KaCtrlAssignSelector::controllerForToggle(uint32_t(selector->getValue())) : 0;
        if (window) window->closeModalLayer(false);
        if (auto* target = selector ? dynamic_cast<KaParamView*>(selector->targetView) : nullptr)
            assignController(number, target->paramId());
        return;
    }
    if (code == kXGNotifyFocus && source && source->isRootFocus()) {
        // When a row's control gains focus, its parameter is announced so that other parts of the
        // editor can follow. If the parent is not a parameter row, the event goes on to the tests
        // below.
        if (auto* owner = dynamic_cast<KaParamView*>(source->getParent())) {
            postAssignRow(owner->paramId());
            return;
        }
    }
    if (view && code == kKaNotifyRangeReset) {
        JxVariant v;
        v.makeDictionary();
        v["param"] = JxVariant(view->paramId().cString());
        v["show"] = JxVariant(true);
        // The request is posted as an event and not run directly; handleAppEvent() receives it and
        // opens the panel on this parameter.
        if (app_) app_->postUIEvent(uiEvent(KaUIEvent::ShowBypassPanel, v));
        return;
    }
    if (source && source == inputSelector_ && code == kXGNotifyValueByUser) {
        const auto* row = static_cast<const InputRow*>(inputSelector_->selectedItemData());
        if (IJxEditorEdits* lib = edits(); lib && row)
            lib->setParamValue(JxParamEdit::byProgram(JxBlockRef::input(), JxParamRef("@input"), JxVariant(row->kind)));
        return;
    }
    if (view && isPaneView(view) &&
        (code == kXGNotifyDragBegin || code == kXGNotifyDragEnd || code == kXGNotifyValueByUser)) {
        editParameter(code, view);
        return;
    }
    JxViewController::widgetEvent(code, source, data, context);
}

// Chooses the operation from the existing assignment and the requested number. Without an
// assignment, 0 does nothing and another number creates one; with an assignment, 0 removes it and
// another number replaces the controller.
void KaParameterViewController::assignController(int32_t number, const JxString& paramId) {
    KaEditorModels* models = KaEditorModels::of(host_);
    if (!models) return;
    KaAssignData* data = models->assignData();
    const KaAssignData::AssignObj* a = data->find(KaAssignData::kController, block_, paramId);
    int32_t status = 0;
    bool clearing = false;
    if (!a) {
        if (number == 0) return;
        status = data->assign(KaAssignData::kController, uint8_t(number), block_, paramId, false);
    } else if (number != 0) {
        status = data->reassign(a, uint8_t(number), false);
    } else {
        clearing = true;
        status = data->unassign(a, false);
    }
    // A negative status is a failure and is posted as an event with a localized text, worded
    // differently for clearing and for setting. Success needs nothing more here.
    if (status >= 0 || !app_) return;
    JxVariant v;
    v.makeDictionary();
    v["text"] = JxVariant(clearing ? app_->localizedString("assign.err.clear_c", "Failed to clear controller assignment.").cString()
                                   : app_->localizedString("assign.err.set_c", "Failed to set controller assignment.").cString());
    v["error"] = JxVariant(status);
    app_->postUIEvent(uiEvent(KaUIEvent::OperationFailed, v));
}

void KaParameterViewController::openAssignPopup(KaParamView* view, const XGPoint& point) {
    XGRootWidget* window = root_ ? root_->getRoot() : nullptr;
    if (!popup_ || !window || !view) return;
    // The selector can be the popup's root or a widget inside it, so the root's own id is checked
    // before its children are searched.
    auto* selector = dynamic_cast<KaCtrlAssignSelector*>(popup_->getId() == XGFourCC("capu") ? popup_ : popup_->findChild(XGFourCC("capu"), true));
    if (selector) {
        selector->targetView = view;
        selector->setBypassMode(false);
        KaEditorModels* models = KaEditorModels::of(host_);
        const KaAssignData::AssignObj* a =
            models ? models->assignData()->find(KaAssignData::kController, block_, view->paramId()) : nullptr;
        selector->markValueDirty();
        selector->setValueNotify(int(KaCtrlAssignSelector::toggleForController(a ? a->index : 0)), true, false);
        const JxAssignRef entry = controllerEntry(view->paramId());
        IJxEditorEdits* lib = edits();
        // Each controller is tested separately against the unit state, so only those it would
        // accept for this parameter can be chosen. The toggle for 0, which clears the assignment,
        // is left as it is.
        for (int n = 1; n <= 11; ++n) {
            const bool enabled =
                lib && lib->canSetParamValue(JxParamEdit::byProgram(entry.table(), entry.index(), JxVariant(uint8_t(n)))) >= 0;
            if (auto* toggle = dynamic_cast<KaCtrlAssignSelectorToggle*>(
                    selector->findChild(KaCtrlAssignSelector::toggleForController(uint8_t(n)), true)))
                toggle->setEnabled(enabled, true);
        }
    }
    // Titled with the parameter it assigns (the layout's title is the bypass popup's).
    if (auto* title = dynamic_cast<XGTextWidget*>(popup_->findChild(XGFourCC("labl"), true));
        title && view->nameLabel() && app_) {
        const char* name = view->nameLabel()->label().getText();
        title->setText(app_->localizedFormat("assign.popup.param", "%s Assign", name ? name : "").cString(), false);
    }
    // The view's name and value row stays in sight: the popup opens below it
    // (or, with no room below, above it).
    const XGRect frame = view->getFrameInRoot();
    XGRect row{frame.left, frame.top, frame.right, frame.top};
    if (XGWidget* name = view->nameLabel()) row.bottom = name->getFrameInRoot().bottom;
    // Starts at the click but no higher than 2 below the name row. With a row from 350 to 370 and
    // a click at 360, the popup opens at 372. If it is 200 high in a window of 500 it would end at
    // 572, so it moves above the row, to 350 - 200 = 150.
    XGPoint at{point.x, std::max(point.y, row.bottom + 2)};
    // Moved once before measuring, because the overflow tests read the popup's frame at its
    // intended position.
    popup_->moveTo(at, false);
    const XGRect f = popup_->getFrame();
    const XGRect r = window->getFrame();
    if (f.right > r.width()) at.x -= f.right - r.width();
    if (f.bottom > r.height()) at.y = std::min(point.y, row.top) - f.height();
    popup_->moveTo(at, false);
    // An open modal layer is closed before the new one is made, which matters when the popup
    // itself is already showing in it.
    window->closeModalLayer(true);
    XGModalLayer* layer = window->openPopupLayer();
    if (!layer) return;
    // The popup joins the layer only now, and focus follows, since the selector has to be in the
    // window before it can take the keyboard.
    layer->addChild(popup_, true);
    if (selector) selector->setFocus(true, true);
}

void KaParameterViewController::focusViewControl(KaParamView* view) {
    if (XGWidget* control = controlOf(view)) control->setFocus(true, true);
}

void KaParameterViewController::scrollToView(XGWidget* view) {
    if (scroll_ && view) scroll_->scrollRectToVisible(view->getFrame(), true);
}

void KaParameterViewController::keyNavigation(XGWidget* source, uint32_t packed) {
    // The low 16 bits hold the key and the high 16 bits the modifiers.
    const int key = int(packed & 0xFFFF);
    const uint32_t modifiers = packed >> 16;
    if (!source) return;
    if (inputSelector_ && (source == inputSelector_ || inputSelector_->isAncestorOf(source))) {
        // Inside the input selector only Shift+Right moves on to the rows. Plain arrow keys are
        // left alone here, while in the rows below it is plain Left and Right that move the focus.
        if (key == kXGKeyRight && modifiers == kXGModShift) moveFocus(true);
        return;
    }
    auto* owner = dynamic_cast<KaParamView*>(source->getParent());
    if (!owner || owner->getParent() != params_) return;
    if (key == kXGKeyLeft && modifiers == 0) moveFocus(false);
    else if (key == kXGKeyRight && modifiers == 0) moveFocus(true);
}

// start is the index of the focused row, or -1 for none. With -1 the input selector comes first,
// unless it already has the focus, and then row 0. Hidden or disabled rows are skipped, which
// leaves one stop for a linked pair.
XGWidget* KaParameterViewController::nextFocusable(int start) const {
    if (start == -1 && inputSelector_ && inputSelector_->isVisible(true) && !inputSelector_->isRootFocus())
        return inputSelector_;
    for (uint32_t i = uint32_t(start + 1); i < views_.count(); ++i) {
        KaParamView* v = views_.at(i);
        if (v->isVisible(true) && v->isEnabled(true)) return v;
    }
    return nullptr;
}

// Going back from row 0, or from no row, leads to the input selector when it is shown. Otherwise
// the search runs down from the row before start and returns null at the top, so focus does not
// wrap round.
XGWidget* KaParameterViewController::previousFocusable(int start) const {
    if (start < 1 && inputSelector_ && inputSelector_->isVisible(true) && !inputSelector_->isRootFocus())
        return inputSelector_;
    int from = start > int(views_.count()) ? int(views_.count()) : start;
    for (int i = from - 1; i >= 0; --i) {
        KaParamView* v = views_.at(uint32_t(i));
        if (v->isVisible(true) && v->isEnabled(true)) return v;
    }
    return nullptr;
}

void KaParameterViewController::focusTarget(XGWidget* target) {
    if (!target) return;
    // The input selector lies above the scroll area, not in it, so only rows are scrolled into
    // view.
    if (target != inputSelector_) scrollToView(target);
    if (XGWidget* s = target->findChild(XGFourCC("sldr"), true)) s->setFocus(true, true);
    else if (XGWidget* r = target->findChild(XGFourCC("radi"), true)) r->setFocus(true, true);
}

// Works out the current position from the widget that holds the focus and keeps no index of its
// own, so a rebuild cannot leave it out of date. A null target at either end leaves the focus
// where it is.
void KaParameterViewController::moveFocus(bool forward) {
    int start = -1;
    for (uint32_t i = 0; i < views_.count(); ++i) {
        XGWidget* control = controlOf(views_.at(i));
        if (control && control->isRootFocus()) {
            start = int(i);
            break;
        }
    }
    focusTarget(forward ? nextFocusable(start) : previousFocusable(start));
}

void KaParameterViewController::focusFirstControl() {
    if (inputSelector_ && inputSelector_->isVisible(true)) {
        focusTarget(inputSelector_);
        return;
    }
    focusTarget(nextFocusable(-1));
}

JxString KaParameterViewController::focusedParamId() const {
    for (uint32_t i = 0; i < views_.count(); ++i) {
        XGWidget* control = controlOf(views_.at(i));
        if (control && control->isRootFocus()) return views_.at(i)->paramId();
    }
    return JxString("");
}

// Only the threshold and release rows are affected, found by parameter id. In a block without them
// the loop changes nothing.
void KaParameterViewController::setNoiseGateActive(bool active, bool redraw) {
    for (uint32_t i = 0; i < views_.count(); ++i) {
        KaParamView* v = views_.at(i);
        if (same(v->paramId(), "GateThreshold") || same(v->paramId(), "GateRelease")) v->setDimmed(!active, redraw);
    }
}

// Rows are dimmed without redrawing one by one, and the panel is then redrawn once.
void KaParameterViewController::setViewsDimmed(bool dim) {
    forEachPanelView([&](KaParamView* v) { v->setDimmed(dim, false); });
    if (params_) params_->invalidate();
}

void KaParameterViewController::showInputSelector(bool show) {
    if (!scroll_ || !inputSelector_) return;
    inputSelector_->setVisible(show, false);
    const XGRect f = inputSelector_->getFrame();
    // The scroll area starts below the selector when it is shown and takes over its space when it
    // is hidden: for a selector from 40 to 90, the top anchor is 90 or 40.
    scroll_->setAnchor(0, show ? f.bottom : f.top, false);
    root_->applyLayout(false);
}

void KaParameterViewController::paramChanged(const JxString& group, const JxString& paramId, const JxVariant& value,
                                             bool onDevice) {
    if (group != block_) return;
    bool link = false;
    KaParamView* view = findParamView(paramId, &link);
    if (!view) return;
    // A report for the row being dragged is ignored, since showing it would pull the slider away
    // from the pointer.
    if (view != dragging_) {
        if (link) {
            // The visible half is swapped only if the switch really changed sides, so a repeated
            // report has no effect. Focus moves to the partner because the view that is now hidden
            // can no longer be operated.
            if (view->isSecondary() != value.toBool() && view->linkedView()) {
                KaParamView* partner = view->linkedView();
                view->setVisible(false, true);
                partner->setVisible(true, true);
                focusViewControl(partner);
                view = partner;
            }
        } else if (onDevice && std::find(unechoed_.begin(), unechoed_.end(), paramId) != unechoed_.end()) {
            // A unit report queued before the pane's own later value: the view
            // shows what the buffer, and so the unit, holds now.
            const JxVariant held = readBlock(block_, paramId.cString());
            view->setValueFromVariant(held.isNull() ? value : held, true);
        } else {
            view->setValueFromVariant(value, true);
        }
    }
    // Never scroll the dragged slider away from under the pointer.
    if (!dragging_) scrollToView(view);
}

// Asks the unit state again for each row, hidden halves included, whether controller 11 would be
// accepted; without edits() no row is assignable.
void KaParameterViewController::refreshAssignable() {
    IJxEditorEdits* lib = edits();
    forEachPanelView([&](KaParamView* v) {
        const JxAssignRef entry = controllerEntry(v->paramId());
        v->setAssignable(lib && lib->canSetParamValue(JxParamEdit::byProgram(entry.table(), entry.index(),
                                                                             JxVariant(int32_t(11)))) >= 0);
    });
}

void KaParameterViewController::controllerAttributeChanged(bool onDevice, const JxString& path, const JxVariant& value) {
    JxString block, param, attribute;
    // The report's path names the block, the parameter and the attribute together, and it is split
    // so that each can be compared.
    KaAssignData::parseParamPath(path, &block, &param, &attribute);
    const bool known = same(attribute, "@controller") || same(attribute, "@min") || same(attribute, "@max");
    if (block == block_ && known) {
        if (KaParamView* view = findParamView(param)) {
            XGRootWidget* window = root_ ? root_->getRoot() : nullptr;
            if (onDevice && window) window->resetState(0x12);
            if (same(attribute, "@controller")) {
                view->setAssignment(value.toInt32(), int32_t(deviceModel_), true);
                // The report carries only the new controller number, so both ends of the range are
                // read from the unit state. The "@min" and "@max" cases carry their own value and
                // pass a null variant for the other end, which keeps that thumb in place.
                showRange(view, readController(param, "@min"), readController(param, "@max"), true);
            } else if (same(attribute, "@min")) {
                showRange(view, value, JxVariant(), true);
            } else {
                showRange(view, JxVariant(), value, true);
            }
            if (view->getParent() == params_) scrollToView(view);
        }
    }
    // Runs for each controller report, even one about another block, because the flags come from
    // asking the unit state and not from the report.
    refreshAssignable();
}

void KaParameterViewController::refreshAssignments() {
    refreshAssignable();
    forEachPanelView([&](KaParamView* v) {
        v->setAssignment(readController(v->paramId(), "@controller").toInt32(), int32_t(deviceModel_), true);
        showRange(v, readController(v->paramId(), "@min"), readController(v->paramId(), "@max"), true);
    });
}

void KaParameterViewController::refreshValues() {
    forEachPanelView([&](KaParamView* v) { v->setValueFromVariant(readBlock(block_, v->paramId().cString()), false); });
    // The gate switch may have changed along with the other values, so the dimming that depends on
    // it is worked out again.
    if (same(block_, "input")) setNoiseGateActive(readBlock(block_, kGateSwitch).toBool(), false);
    // The values were set without redrawing, so the panel is redrawn once here, unless the scroll
    // area is practically closed.
    if (scroll_ && scroll_->getFrame().height() >= 2 && params_) params_->invalidate();
}

// Sorts the librarian's reports. A change of assignments or of the snapshot refreshes the rows as
// a whole, and a single parameter change goes on to the controller, input, bypass or plain value
// handling below.
void KaParameterViewController::handleReport(const JxString& what, const JxVariant& payload) {
    if (!root_) return;
    if (same(what, "EditBuffer_KasmoAssignmentsDidChange")) {
        refreshAssignments();
        return;
    }
    if (same(what, "EditBuffer_KasmoSnapshotDidChange")) {
        refreshValues();
        return;
    }
    if (!same(what, "EditBuffer_ParamChanged")) return;
    const JxString group = text(payload["groupID"]);
    const JxString paramId = text(payload["paramID"]);
    const JxVariant& value = payload["value"];
    const bool onDevice = payload["onDevice"].toBool();
    if (same(group, "controller")) {
        controllerAttributeChanged(onDevice, paramId, value);
        return;
    }
    if (onDevice && same(paramId, "@no_snapshot_bypass") && group == block_) dismissTransientUI(0x10);
    bool handled = false;
    if (group == block_) {
        if (same(block_, "input") && same(paramId, kGateSwitch)) {
            setNoiseGateActive(value.toBool(), true);
        } else if (same(block_, "input") && same(paramId, "@input")) {
            JxVariant now;
            IJxUnitState* lib = unitState();
            // The input kind is taken from the unit state and not from the report, so a late
            // report still selects the input that is stored now.
            if (lib && lib->getParamValue(JxBlockRef::input(), JxParamRef("@input"), now) == 0) selectInputKind(now.toInt32(), true);
            handled = true;
        }
        if (same(paramId, "@enabled")) {
            setViewsDimmed(!value.toBool());
            handled = true;
        }
    }
    // A report that does not come from the device is the echo of an edit, and ends the wait for
    // that parameter. Until then paramChanged() prefers the stored value: after a change to 0.7,
    // an older device report of 0.5 still shows 0.7.
    if (group == block_ && !onDevice) std::erase(unechoed_, paramId);
    // Edits made in the editor are already visible in their row, so only device reports update it,
    // with "Index" as the exception that is passed on in both cases.
    if (!handled && (onDevice || same(paramId, "Index"))) paramChanged(group, paramId, value, onDevice);
}

// Requires root_ and panel_, which the caller in handleAppEvent() has tested. The parameter is set
// before viewWillAppear(), so the panel comes up already pointing at it.
void KaParameterViewController::showAssignPanel(bool show, const JxString& paramId) {
    auto* panel = static_cast<KaBypassCtrlAssignViewController*>(panel_);
    XGWidget* tree = panel->rootWidget();
    if (show && !paramId.isEmpty()) panel->setCurrentParam(paramId);
    if (tree) {
        if (show) panel->viewWillAppear();
        else panel->viewWillDisappear();
        tree->setVisible(show, false);
        XGRootWidget* window = root_->getRoot();
        // Hiding the panel can leave the window with no focused widget; the first control then
        // takes the keyboard. A focus that still exists is not disturbed.
        if (window && !window->getFocusWidget()) focusFirstControl();
    }
    if (scroll_ && tree) {
        const XGRect f = tree->getFrame();
        // The bottom anchor is a distance from the root's lower edge. With a root 600 high and a
        // panel from 450 to 600, the scroll area ends 150 above the edge while the panel shows and
        // reaches the edge when it is hidden.
        scroll_->setAnchor(2, root_->getFrame().height() - (show ? f.top : f.bottom), false);
        scroll_->applyLayout(false);
    }
    root_->applyLayout(true);
}

void KaParameterViewController::handleAppEvent(const JxUIEvent& event) {
    switch (kindOf(event)) {
    case KaUIEvent::LibraryJobDone: {
        const int32_t operation = event.value["operation"].toInt32();
        // Only these library operations, when they did not fail, lead to new names in the
        // "ir_select" rows. A negative result leaves the names as they are.
        if (((operation >= 16 && operation <= 21) || operation == 29) && event.value["result"].toInt32() >= 0) {
            forEachPanelView([&](KaParamView* v) {
                if (!v->isVisible(false) || !same(v->controlName(), "ir_select")) return;
                if (auto* slider = dynamic_cast<KaSliderParamView*>(v)) slider->setIRNames(libraryItems(), deviceModel_);
            });
        }
        break;
    }
    case KaUIEvent::DeviceOpened: {
        // A product id of 0 or less is not taken over, so the last known model stays in use.
        if (host_ && host_->unitProductId() > 0) deviceModel_ = uint32_t(host_->unitProductId());
        if (host_) deviceVersion_ = host_->unitFirmwareVersion();
        // Refilling replaces the radio group and loses its selection, so it is done only when the
        // model differs, and the stored input is selected again afterwards.
        if (int32_t(deviceModel_) != inputRowsFor_) {
            fillInputSelector();
            if (same(block_, "input")) selectInputKind(readBlock(block_, "@input").toInt32(), true);
        }
        break;
    }
    case KaUIEvent::LibrarianNotification: handleReport(text(event.value["what"]), event.value); break;
    case KaUIEvent::MoveFocus: focusFirstControl(); break;
    case KaUIEvent::ShowBypassPanel:
        if (root_ && panel_) showAssignPanel(event.value["show"].toBool(), text(event.value["param"]));
        break;
    default: break;
    }
    // The base class receives each event as well, including those handled above.
    JxViewController::handleAppEvent(event);
}
