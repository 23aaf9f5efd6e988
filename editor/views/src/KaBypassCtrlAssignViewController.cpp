/*
 * Runs the panel that ties a block's bypass, or one of its parameters, to a footswitch or
 * controller. refresh() takes the block under the cursor, settles the parameter, finds its record
 * and rebuilds the menu, selector, LED colours and marks from them. User input comes through
 * widgetEvent and goes out as writes to KaAssignData or the editor's edits; results come back as
 * events to assignmentChanged and handleReport. block_, param_, mode_ and current_ describe one
 * selection and have to change together. current_ is a plain pointer into the KaAssignData list
 * and is dropped once its record is no longer listed.
 */
#include "editor/views/KaBypassCtrlAssignViewController.h"

#include "KaViewSupport.h"

#include <algorithm>
#include <memory>

#include <cstring>
#include <string>

#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "editor/views/KaAssignTableViewController.h"
#include "editor/views/KaEditorModels.h"
#include "editor/widgets/KaCtrlAssignSelector.h"
#include "editor/widgets/KaCtrlAssignSelectorParamMenu.h"
#include "editor/widgets/KaParamView.h"
#include "editor/widgets/KaSliderParamView.h"
#include "edlib/notifications/KaUIEvent.h"
#include "edlib/presets/IJxEditorLibrarian.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

using kaview::text;
using kaview::same;
using kaview::str;
using kaview::darker;

// One attribute of an assignment, shown as a parameter view. The key serves as the view's
// parameter id and names the attribute when it is read or written. With fromParam set, type, range
// and default are taken from the assigned parameter's model info; if that cannot be read, the
// display type stays empty and no view is made.
struct AssignParamDef {
    const char* key;
    const char* label;
    bool fromParam;
    const char* displayType;
    int32_t valueType, minimum, maximum, defaultValue;
};
// rebuildAttributeViews picks entries by position: 0 and 1 for a parameter, 2 and 3 for a bypass.
// Keep the order.
const AssignParamDef kDefs[] = {
    {"@min", "Min", true, nullptr, -1, -1, -1, -1},
    {"@max", "Max", true, nullptr, -1, -1, -1, -1},
    {"@position", "Position", false, "percent_discrete", 0, 0, 99, 0},
    {"@wait", "Wait", false, "time_ms_discrete", 0, 0, 1000, 0},
};

}  // namespace

KaBypassCtrlAssignViewController::KaBypassCtrlAssignViewController(IKaEditorHost* host, XGWidget* root,
                                                                   IKaParameterPaneDelegate* pane)
    : JxViewController(kaApplicationOf(host), root, false), host_(host), pane_(pane) {
    getWidget(selector_, XGFourCC("csel"));
    getWidget(menu_, XGFourCC("pmnu"));
    getWidget(attributes_, XGFourCC("prms"));
    if (XGWidget* close = root_ ? root_->findChild(XGFourCC("clos"), true) : nullptr)
        close->setFlags(kXGWidgetFocusable, false, false);
    // "@enabled" is the id that means bypass; any other id means a parameter assignment.
    param_ = JxString("@enabled");
    // Read before the first rebuildParamMenu, which paints the strip in the block's colour;
    // afterwards the strip's own colour could no longer be found out.
    if (XGWidget* strip = menu_ ? menu_->getParent() : nullptr) neutral_ = strip->getBackgroundColor();
    table_ = new KaAssignTableViewController(host);
}

KaBypassCtrlAssignViewController::~KaBypassCtrlAssignViewController() {
    // The menu may already be gone with the window's widgets: only the
    // records this controller made are freed here.
    menuRecords_.clear();
    delete table_;
}

IJxEditorEdits* KaBypassCtrlAssignViewController::edits() const {
    return host_ ? host_->edits() : nullptr;
}

IJxUnitState* KaBypassCtrlAssignViewController::unitState() const {
    return host_ ? host_->unitState() : nullptr;
}

IJxLibraryItems* KaBypassCtrlAssignViewController::libraryItems() const {
    return host_ ? host_->libraryItems() : nullptr;
}

KaAssignData* KaBypassCtrlAssignViewController::data() const {
    KaEditorModels* models = KaEditorModels::of(host_);
    return models ? models->assignData() : nullptr;
}

// Asks the unit state for the block's "@model" on each call, so a model change needs no more than
// a refresh() here. Null without models or unit state; callers treat that as a block with nothing
// to assign.
const KaModelCatalog::ModelObj* KaBypassCtrlAssignViewController::blockModel() const {
    KaEditorModels* models = KaEditorModels::of(host_);
    IJxUnitState* lib = unitState();
    if (!models || !lib) return nullptr;
    JxVariant id;
    lib->getParamValue(JxBlockRef::fromGroup(block_), JxParamRef("@model"), id);
    return models->catalog()->findModel(text(id));
}

bool KaBypassCtrlAssignViewController::rootVisible() const { return root_ && root_->isVisible(true); }

// Settles the selection from scratch. The same block keeps its parameter; a new block starts on
// the parameter focused in the pane, or on the bypass if there is none. current_ has to be found
// before the menu and selector are rebuilt, since both read it.
void KaBypassCtrlAssignViewController::refresh() {
    IJxUnitState* lib = unitState();
    KaAssignData* assign = data();
    if (!lib || !assign) return;
    JxVariant cursor;
    lib->getParamValue(JxBlockRef::global(), JxParamRef("@cursor_group"), cursor);
    const JxString block = text(cursor);
    // Compared before block_ is overwritten, or a change of block would go unnoticed.
    if (block != block_) {
        const JxString focused = pane_ ? pane_->focusedParamId() : JxString();
        param_ = focused.isEmpty() ? JxString("@enabled") : focused;
    }
    block_ = block;
    // A parameter picked while the panel was hidden outranks the choice above, and is used once.
    if (!pending_.isEmpty()) {
        param_ = pending_;
        pending_ = JxString();
    }
    // 0 for the bypass, 1 for a parameter. The same number serves as the assignment kind when
    // selectorChanged makes a new record.
    mode_ = same(param_, "@enabled") ? 0 : 1;
    current_ = assign->find(mode_, block_, param_);
    rebuildParamMenu();
    refreshSelector();
    refreshLedColors();
    refreshSwitchMarks();
}

// The items let go of their records before these are freed, so no menu item is left pointing at a
// deleted one.
void KaBypassCtrlAssignViewController::clearMenuRecords() {
    if (menu_) {
        for (int i = 0; i < menu_->itemCount(); ++i) menu_->itemAt(i)->userData = nullptr;
        menu_->clearItems();
    }
    menuRecords_.clear();
}

// The switches already holding this parameter, as " [A / B]" for two and empty for none.
// widgetEvent cuts the menu's text at " [", so the two must stay in step.
JxString KaBypassCtrlAssignViewController::paramSuffix(const KaParamAssignInfo& entry) const {
    KaAssignData* assign = data();
    if (!assign) return JxString();
    JxArray<const KaAssignData::AssignObj*> records(8);
    assign->findByParam(entry.blockKey, entry.paramId, records);
    if (records.count() == 0) return JxString();
    std::string out = " [";
    for (uint32_t i = 0; i < records.count(); ++i) {
        if (i) out += " / ";
        out += str(records.at(i)->switchName(true));
    }
    out += "]";
    return JxString(out.c_str());
}

void KaBypassCtrlAssignViewController::rebuildParamMenu() {
    if (!menu_) return;
    clearMenuRecords();
    const KaModelCatalog::ModelObj* model = blockModel();
    // A gap anywhere in the owner chain counts as category 0, and a block of category 0 gets an
    // empty, disabled menu and a disabled selector.
    const int32_t category = model && model->owner && model->owner->parent ? model->owner->parent->id : 0;
    if (!model || category == 0) {
        menu_->setText("", false);
        menu_->label().setColor(XGColor{128, 128, 128, 128}, false);
        menu_->setBackgroundColor(XGColor{0, 0, 0, 255}, false);
        menu_->setEnabled(false, true);
        if (selector_) selector_->setEnabled(false, true);
        // No block colour to take: the strip's own again, not the last block's.
        if (XGWidget* parent = menu_->getParent()) parent->setBackgroundColor(neutral_, true);
        return;
    }
    menu_->setEnabled(true, true);
    if (selector_) selector_->setEnabled(true, true);
    const XGColor c = model->color();
    const XGColor dark = darker(c);
    menu_->label().setColor(c, false);
    menu_->menu()->setColors(c, dark, XGColor{0, 0, 0, 0}, true);
    // Repainted whole: the controls on it repaint only their own frames.
    if (XGWidget* parent = menu_->getParent()) parent->setBackgroundColor(dark, true);
    // An existing assignment supplies block, parameter and model itself; without one the cursor's
    // block and the chosen parameter do. The model matters because it decides which parameters are
    // listed.
    const JxString block = current_ ? current_->block : block_;
    const JxString param = current_ ? current_->param : param_;
    const KaModelCatalog::ModelObj* listed = current_ && current_->model ? current_->model : model;
    JxArray<KaParamAssignInfo> list(8);
    data()->assignableParams(listed, block, list);
    // Item values are 1000 plus the position, so a match on the third entry selects 1002. With no
    // match the first entry is chosen.
    int32_t chosen = 1000;
    for (uint32_t i = 0; i < list.count(); ++i) {
        const KaParamAssignInfo& entry = list.at(i);
        const std::string itemText = str(entry.displayName) + str(paramSuffix(entry));
        // Each entry is copied to the heap: the item keeps the address, which stays good while the
        // vector grows.
        menuRecords_.push_back(std::make_unique<KaParamAssignInfo>(entry));
        menu_->addItem(-1, itemText.c_str(), int32_t(1000 + i), menuRecords_.back().get(), 0);
        if (entry.blockKey == block && entry.paramId == param) chosen = int32_t(1000 + i);
    }
    menu_->menu()->measureItems(145);
    // The strip lies at the window's foot: a list that would show only a
    // few rows below it opens above it instead, whole where the window allows.
    menu_->menu()->setMinVisibleItems(menu_->itemCount());
    // Numbering starts at 1000 for each list, so the new choice can have the same value as the old
    // one; marking it dirty keeps it from passing as unchanged. When the menu reports the value,
    // widgetEvent sets the visible text.
    menu_->markValueDirty();
    menu_->setValueNotify(chosen, true, true);
}

// Renews the switch names in the item texts without rebuilding, so records, item values and the
// present choice stay as they are.
void KaBypassCtrlAssignViewController::updateParamMenuTexts() {
    if (!menu_) return;
    for (int i = 0; i < menu_->itemCount(); ++i) {
        XGPopupMenuWidget::MENUITEM* item = menu_->itemAt(i);
        auto* entry = static_cast<KaParamAssignInfo*>(item->userData);
        if (!entry) continue;
        const std::string t = str(entry->displayName) + str(paramSuffix(*entry));
        // strncpy writes no end mark when the source fills the space, so the last byte is set by
        // hand; a longer text is cut off.
        std::strncpy(item->text, t.c_str(), sizeof item->text - 1);
        item->text[sizeof item->text - 1] = 0;
    }
}

// Shows the switch of current_, or none, then asks for each assignable switch whether the unit
// would take it. The attribute views depend on the same record, so they are rebuilt as well, even
// when there is no selector.
void KaBypassCtrlAssignViewController::refreshSelector() {
    if (selector_) {
        uint32_t toggle = KaCtrlAssignSelector::kToggleNone;
        if (current_)
            toggle = current_->kind == KaAssignData::kFootswitch ? KaCtrlAssignSelector::toggleForFootswitch(current_->index)
                                                                 : KaCtrlAssignSelector::toggleForController(current_->index);
        selector_->markValueDirty();
        selector_->setValueNotify(int(toggle), true, false);
        selector_->setBypassMode(mode_ == 0);
        IJxEditorEdits* lib = edits();
        // Only asks, writes nothing: a negative answer greys the toggle out, as does having no
        // edits object. Ids with no toggle in the selector are passed over.
        auto enable = [&](uint32_t toggleId, const JxBlockRef& group, const std::string& key, uint8_t index) {
            const bool on = lib && lib->canSetParamValue(JxParamEdit::byProgram(group, JxParamRef(key.c_str()), JxVariant(index))) >= 0;
            if (auto* t = dynamic_cast<KaCtrlAssignSelectorToggle*>(selector_->findChild(toggleId, true))) t->setEnabled(on, true);
        };
        // The key names the attribute an assignment would set. For block "b" and parameter "p" it
        // is "dsp0.b.p.@controller", tried with controllers 1 to 11; for the bypass it is
        // "dsp0.b.@fs_index", tried with the footswitch numbers listed.
        if (mode_ == 1) {
            const std::string key = "dsp0." + str(block_) + "." + str(param_) + ".@controller";
            for (uint8_t i = 1; i <= 11; ++i) enable(KaCtrlAssignSelector::toggleForController(i), JxBlockRef::controller(), key, i);
        } else {
            const std::string key = "dsp0." + str(block_) + ".@fs_index";
            for (uint8_t i : {1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15})
                enable(KaCtrlAssignSelector::toggleForFootswitch(i), JxBlockRef::footswitch(), key, i);
        }
    }
    rebuildAttributeViews();
}

// Colours six toggles. Footswitch n shares its toggle with controller n + 2: toggle 1 gathers
// footswitch 1 and controller 3, toggle 6 footswitch 6 and controller 8.
void KaBypassCtrlAssignViewController::refreshLedColors() {
    KaAssignData* assign = data();
    if (!selector_ || !assign) return;
    for (uint8_t n = 1; n <= 6; ++n) {
        JxArray<const KaAssignData::AssignObj*> records(8);
        assign->findBySwitch(KaAssignData::kFootswitch, n, records);
        assign->findBySwitch(KaAssignData::kController, uint8_t(n + 2), records);
        uint32_t colour = 0;
        for (uint32_t i = 0; i < records.count(); ++i) {
            const KaAssignData::AssignObj* r = records.at(i);
            // The first record gives a colour that a primary one later in the list replaces.
            // Colours 5, 6 and 7 with only the third primary end in 7. A record without a colour
            // never wipes out one already found, and 0 remains when there is none.
            if ((r->primary || i == 0) && r->ledColor != 0) colour = r->ledColor;
        }
        selector_->setToggleLedColor(KaCtrlAssignSelector::kToggleFS1 + n - 1, colour);
    }
}

// A toggle can stand for a footswitch, a controller or both; 0 from a lookup means it has no
// number of that kind. One record of either kind is enough for the mark.
void KaBypassCtrlAssignViewController::refreshSwitchMarks() {
    KaAssignData* assign = data();
    if (!selector_ || !assign) return;
    for (uint32_t id = 1001; id <= 1014; ++id) {
        auto* toggle = dynamic_cast<KaCtrlAssignSelectorToggle*>(selector_->findChild(id, true));
        if (!toggle) continue;
        JxArray<const KaAssignData::AssignObj*> records(8);
        if (const uint8_t fs = KaCtrlAssignSelector::footswitchForToggle(id)) assign->findBySwitch(KaAssignData::kFootswitch, fs, records);
        if (const uint8_t c = KaCtrlAssignSelector::controllerForToggle(id)) assign->findBySwitch(KaAssignData::kController, c, records);
        toggle->setMarked(records.count() > 0);
    }
}

// Replaces the views under the selector with those the current assignment needs, two at most.
// Without a model the panel is hidden; without matching attributes it ends up hidden as well.
void KaBypassCtrlAssignViewController::rebuildAttributeViews() {
    if (!attributes_) return;
    const KaModelCatalog::ModelObj* model = blockModel();
    while (attributes_->childCount() > 0) attributes_->removeChild(attributes_->childAt(attributes_->childCount() - 1), false);
    // Cleared with the views, because the arrow keys in widgetEvent move the focus through these
    // two pointers.
    attr1_ = attr2_ = nullptr;
    if (!model) {
        attributes_->setVisible(false, true);
        return;
    }
    attributes_->setVisible(true, false);
    const AssignParamDef* defs[2] = {nullptr, nullptr};
    // Minimum and maximum go with a parameter, except on controller 11. Position and wait go with
    // a bypass, but only on footswitches 14 and 15 or controllers 1 and 2.
    if (current_ && mode_ == 1 && current_->index != 11) {
        defs[0] = &kDefs[0];
        defs[1] = &kDefs[1];
    } else if (current_ && mode_ == 0 &&
               ((current_->kind == KaAssignData::kFootswitch && (current_->index == 14 || current_->index == 15)) ||
                (current_->kind == KaAssignData::kController && (current_->index == 1 || current_->index == 2)))) {
        defs[0] = &kDefs[2];
        defs[1] = &kDefs[3];
    }
    KaEditorModels* models = KaEditorModels::of(host_);
    KaSliderFactory* factory = models ? models->sliderFactory() : nullptr;
    IJxUnitState* lib = unitState();
    int n = 0, y = 0;
    uint32_t id = 1000;
    for (const AssignParamDef* def : defs) {
        if (!def) continue;
        // The id is used up even if no view comes of it, so the second entry has 1001 either way.
        // widgetEvent and assignmentChanged recognise the views by this range.
        const uint32_t viewId = id++;
        JxString displayType(def->displayType ? def->displayType : "");
        JxVariant valueType(def->valueType), minimum(def->minimum), maximum(def->maximum), defaultValue(def->defaultValue);
        std::string label = def->label;
        if (def->fromParam) {
            displayType = JxString();
            if (current_ && current_->kind == KaAssignData::kController && current_->model && lib) {
                std::string param = str(current_->param);
                // Model info is asked for under the part before the colon: "p:1" becomes "p", and
                // a name without a colon stays whole.
                param = param.substr(0, param.find(':'));
                JxVariant info;
                if (lib->getModelParamInfo(JxVariant(current_->model->id.cString()), JxVariant(param.c_str()), info, false) >= 0 &&
                    !info.isNull()) {
                    displayType = text(info["displayType"]);
                    valueType = JxVariant(info["valueType"].toInt32());
                    minimum = info["min"];
                    maximum = info["max"];
                    defaultValue = info["default"];
                    // The parameter's name is appended, so "Min" for a parameter called "Drive"
                    // reads "Min Drive".
                    label += ' ';
                    label += str(current_->paramName());
                }
            }
        }
        // Also the way out for minimum and maximum when the parameter's info could not be read: no
        // view rather than one with a made-up range.
        if (displayType.isEmpty() || !factory) continue;
        KaParamView* view = factory->createParamView(displayType, valueType.toInt32(), minimum, maximum, false);
        if (!view) continue;
        view->setId(viewId);
        view->setParamId(JxString(def->key));
        view->setLabel(label.c_str(), false);
        view->setLabelColor(XGColor{128, 128, 128, 255}, false);
        view->setDefaultValue(variantToFloat(defaultValue, 0.0f));
        view->setAssignable(false);
        if (same(displayType, "ir_select"))
            if (auto* s = dynamic_cast<KaSliderParamView*>(view)) s->setIRNames(libraryItems(), uint32_t(host_->unitProductId()));
        // Attributes are not linked to anything, so the link is emptied and its button hidden.
        view->linkView(nullptr, JxString());
        if (XGWidget* sync = view->linkButton()) {
            sync->setValue(0, 0, false);
            sync->setVisible(false, false);
        }
        // The number is set first and the stored variant after it, so the variant has the last
        // word. Types other than integer and float leave the number at 0, and a missing attribute
        // is shown as 0.0.
        const JxVariant initial = current_ ? current_->attributeValue(JxString(def->key)) : JxVariant();
        float f = 0.0f;
        if (initial.isInteger()) f = float(initial.toInt32());
        else if (initial.type() == JxVariant::kFloat) f = variantToFloat(initial, 0.0f);
        view->setNormalizedValue(f, false, false);
        view->setValueFromVariant(initial.isNull() ? JxVariant(f) : initial, false);
        view->setViewBackgroundColor(attributes_->getBackgroundColor(), false);
        // Counted by views made, not by entries: if the first is skipped, the second becomes
        // attr1_ and the key order has no gap.
        if (n == 0) attr1_ = view;
        if (n == 1) attr2_ = view;
        // Narrowed to the panel where the window leaves it less than the view's own width.
        const XGRect own = view->getFrame();
        // Stacked with one pixel between them: two views 30 high start at 0 and 31.
        view->setFrame(XGRect{0, y, std::min(own.width(), attributes_->getFrame().width()), y + own.height()}, false);
        y += own.height() + 1;
        attributes_->addChild(view, false);
        ++n;
    }
    // Shown whole at once: whatever called for the views may repaint nothing here.
    if (n == 0) attributes_->setVisible(false, true);
    else attributes_->invalidate();
}

// Follows a choice in the menu. An empty id, from an item without a record, drops the current
// assignment but leaves param_ and mode_ alone.
void KaBypassCtrlAssignViewController::selectParam(const JxString& paramId) {
    if (!paramId.isEmpty()) {
        param_ = paramId;
        mode_ = same(param_, "@enabled") ? 0 : 1;
        current_ = data() ? data()->find(mode_, block_, param_) : nullptr;
    } else {
        current_ = nullptr;
    }
    refreshSelector();
}

// Turns the chosen toggle into one of three writes: a new assignment when there is none, a move
// when the toggle has a number of the right kind, a removal when that number is 0. current_ is not
// changed here; assignmentChanged does that when the change is reported.
void KaBypassCtrlAssignViewController::selectorChanged(uint32_t toggleId) {
    KaAssignData* assign = data();
    if (!assign) return;
    // The record's own kind comes before mode_, since a bypass can also be held by a controller
    // record.
    const int32_t kind = current_ ? current_->kind : mode_;
    const JxString block = current_ ? current_->block : block_;
    const JxString param = current_ ? current_->param : param_;
    const uint8_t index = kind == KaAssignData::kController ? KaCtrlAssignSelector::controllerForToggle(toggleId)
                          : kind == KaAssignData::kFootswitch ? KaCtrlAssignSelector::footswitchForToggle(toggleId)
                                                              : 0;
    int32_t status = 0;
    bool clearing = false;
    if (!current_) {
        status = assign->assign(kind, index, block, param, false);
    } else if (index != 0) {
        status = assign->reassign(current_, index, false);
    } else {
        clearing = true;
        status = assign->unassign(current_, false);
    }
    // Kept for handleReport: a later failure report is read for its group and result, which do not
    // tell a set from a clear.
    lastKind_ = kind;
    lastClearing_ = clearing;
    // A refusal the unit gives later comes back as a failed edit (handleReport).
    if (status < 0) writeFailed(kind, clearing, status);
}

// Posts the message and puts the selector back on the assignment that still holds, undoing the
// toggle the user pressed.
void KaBypassCtrlAssignViewController::writeFailed(int32_t kind, bool clearing, int32_t status) {
    static const char* const keys[2][2][2] = {
        {{"assign.err.set_b", "Failed to set bypass assignment."}, {"assign.err.clear_b", "Failed to clear bypass assignment."}},
        {{"assign.err.set_c", "Failed to set controller assignment."},
         {"assign.err.clear_c", "Failed to clear controller assignment."}}};
    // Indexed by kind, then by set or clear: a failed removal of a controller reads keys[1][1],
    // "Failed to clear controller assignment."
    const char* const* row = keys[kind == KaAssignData::kController ? 1 : 0][clearing ? 1 : 0];
    JxVariant v;
    v.makeDictionary();
    v["text"] = JxVariant(app_ ? app_->localizedString(row[0], row[1]).cString() : row[1]);
    v["error"] = JxVariant(status);
    if (app_) app_->postUIEvent(uiEvent(KaUIEvent::OperationFailed, v));
    refreshSelector();
}

void KaBypassCtrlAssignViewController::attributeViewChanged(int code, KaParamView* view) {
    IJxEditorEdits* lib = edits();
    if (!current_ || !lib || !view) return;
    // Views of value type 1 also write at the start and end of a drag; the others write only when
    // the user changes the value.
    if (view->valueType() != 1 && code != kXGNotifyValueByUser) return;
    lib->setParamValue(JxParamEdit::byProgram(JxBlockRef::fromGroup(current_->kindName()),
                                              JxParamRef(current_->attributePath(view->paramId().cString())),
                                              view->valueAsVariant()));
}

// Brings the panel in line with one changed record. The object may already be deleted, so it is
// compared by address with the list before it is read. LED colours and marks are renewed even
// while the panel is hidden.
void KaBypassCtrlAssignViewController::assignmentChanged(bool onDevice, const KaAssignData::AssignObj* object,
                                                         const JxString& attribute) {
    KaAssignData* assign = data();
    if (!assign) return;
    if (same(attribute, "@fs_index") || same(attribute, "@controller")) {
        refreshLedColors();
        refreshSwitchMarks();
    }
    auto listed = [&](const KaAssignData::AssignObj* r) {
        return r && assign->list().indexOf(const_cast<KaAssignData::AssignObj*>(r)) >= 0;
    };
    XGRootWidget* window = root_ ? root_->getRoot() : nullptr;
    // Tested before the visibility check, so a hidden panel does not hold on to a deleted record
    // either.
    if (current_ && !listed(current_)) {
        current_ = nullptr;
        if (rootVisible()) {
            if (onDevice && window) window->resetState(30);
            refreshSelector();
            updateParamMenuTexts();
        }
        return;
    }
    if (!rootVisible() || !listed(object)) return;
    if (object->block == block_) {
        if (onDevice && window) window->resetState(30);
        updateParamMenuTexts();
    }
    // With nothing assigned so far, a record that fits the shown block and parameter is taken
    // over; this is how an assignment made in selectorChanged becomes current_.
    if (!current_) {
        if (object->block == block_ && object->param == param_) {
            current_ = object;
            refreshSelector();
        }
        return;
    }
    if (object != current_) return;
    const char* own = current_->kind == KaAssignData::kFootswitch ? "@fs_index" : "@controller";
    // A new switch can call for other attribute views, so everything is rebuilt. Any other
    // attribute just updates its own view below, which leaves the views and their focus in place.
    if (same(attribute, own)) {
        refreshSelector();
        return;
    }
    if (!attributes_) return;
    for (int i = 0; i < attributes_->childCount(); ++i) {
        auto* v = dynamic_cast<KaParamView*>(attributes_->childAt(i));
        if (v && v->getId() >= 1000 && v->getId() <= 1999 && v->paramId() == attribute)
            v->setValueFromVariant(current_->attributeValue(attribute), true);
    }
}

// Sorts the librarian's reports into three cases: contents, signal flow, cursor or assignments
// changed; a footswitch or controller edit refused; the shown block given another model. The first
// and last read everything again through refresh().
void KaBypassCtrlAssignViewController::handleReport(const JxString& what, const JxVariant& payload) {
    if (!root_) return;
    const bool onDevice = payload["onDevice"].toBool();
    XGRootWidget* window = root_->getRoot();
    if (same(what, "EditBuffer_PresetContentsDidChange") || same(what, "EditBuffer_KasmoSignalFlowDidChange") ||
        same(what, "EditBuffer_KasmoCursorChange") || same(what, "EditBuffer_KasmoAssignmentsDidChange")) {
        if (onDevice && window) window->resetState(30);
        refresh();
        // A cursor move leaves the records as they are, so the table popup need not read its rows
        // again.
        if (table_ && !same(what, "EditBuffer_KasmoCursorChange")) table_->assignmentsReloaded();
    } else if (same(what, "EditBuffer_UnitEditFailed") &&
               (same(text(payload["groupID"]), "footswitch") || same(text(payload["groupID"]), "controller"))) {
        const int32_t kind = same(text(payload["groupID"]), "controller") ? KaAssignData::kController
                                                                          : KaAssignData::kFootswitch;
        // Worded as a failed removal only if the last write made here was a removal of the same
        // kind; otherwise as a failed set.
        writeFailed(kind, kind == lastKind_ && lastClearing_, payload["result"].toInt32());
    } else if (same(what, "EditBuffer_ParamChanged") && text(payload["groupID"]) == block_ &&
               same(text(payload["paramID"]), "@model")) {
        if (onDevice) dismissTransientUI(30);
        refresh();
    }
}

// Takes the focus away from a control inside the panel, so that keys do not go on reaching it once
// it is hidden.
void KaBypassCtrlAssignViewController::viewWillDisappear() {
    XGRootWidget* window = root_ ? root_->getRoot() : nullptr;
    XGWidget* focus = window ? window->getFocusWidget() : nullptr;
    if (focus && root_->isAncestorOf(focus)) focus->setFocus(false, true);
}

void KaBypassCtrlAssignViewController::handleAppEvent(const JxUIEvent& event) {
    switch (kindOf(event)) {
    case KaUIEvent::LibrarianNotification: handleReport(text(event.value["what"]), event.value); break;
    case KaUIEvent::ParameterSelected: {
        const JxString id = text(event.value);
        // A hidden panel only remembers the id; the next refresh() picks it up.
        if (!rootVisible()) {
            pending_ = id;
            break;
        }
        for (int i = 0; menu_ && i < menu_->itemCount(); ++i) {
            XGPopupMenuWidget::MENUITEM* item = menu_->itemAt(i);
            auto* entry = static_cast<KaParamAssignInfo*>(item->userData);
            // The first entry with this id is chosen. Marking it dirty makes the selection go
            // through even if the item is already the current one.
            if (entry && entry->paramId == id && item->value != -1) {
                menu_->markValueDirty();
                menu_->setValueNotify(item->value, true, true);
                break;
            }
        }
        break;
    }
    case KaUIEvent::AssignmentChanged:
        assignmentChanged(event.value["onDevice"].toBool(),
                          static_cast<const KaAssignData::AssignObj*>(jxVariantPointer(event.value["object"])),
                          text(event.value["attrID"]));
        break;
    default: break;
    }
    JxViewController::handleAppEvent(event);
    // The table popup is in no children list: AssignmentChanged is passed on here,
    // whole-list reloads through handleReport.
    if (kindOf(event) == KaUIEvent::AssignmentChanged && table_) table_->handleAppEvent(event);
}

// Sends the panel's input to the method that handles it. Events dealt with here end here; the
// others go on to the base class.
void KaBypassCtrlAssignViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    if (!source) return;
    const uint32_t packed = (code == kXGNotifyKeyDown && data) ? *static_cast<uint32_t*>(data) : 0;
    if (source == menu_ && (code == kXGNotifyValueByUser || code == kXGNotifyValueByProgram)) {
        // The closed menu shows the bare name: "Drive [A / B]" is cut to "Drive".
        XGPopupMenuWidget::MENUITEM* item = menu_->findItemByValue(menu_->getValue());
        if (item) {
            std::string t = item->text;
            const size_t cut = t.find(" [");
            if (cut != std::string::npos) t.resize(cut);
            menu_->setText(t.c_str(), true);
        }
        // A value set by the program changes the text alone; a choice by the user also moves the
        // selection.
        if (code == kXGNotifyValueByUser) {
            auto* entry = item ? static_cast<KaParamAssignInfo*>(item->userData) : nullptr;
            selectParam(entry ? entry->paramId : JxString());
        }
        return;
    }
    // Left and right count only with bit 0x10000 set in the packed key; the low 16 bits hold the
    // key itself.
    if (code == kXGNotifyKeyDown && (packed & 0x10000) && ((packed & 0xFFFF) == kXGKeyLeft || (packed & 0xFFFF) == kXGKeyRight)) {
        const bool forward = (packed & 0xFFFF) == kXGKeyRight;
        // Goes to the slider inside the target, else to its radio control, else to the target
        // itself. A null target leaves the focus where it is, as when there is no second attribute
        // view.
        auto focusOn = [](XGWidget* target) {
            if (!target) return;
            if (XGWidget* s = target->findChild(XGFourCC("sldr"), true)) s->setFocus(true, true);
            else if (XGWidget* r = target->findChild(XGFourCC("radi"), true)) r->setFocus(true, true);
            else target->setFocus(true, true);
        };
        const bool onMenu = menu_ && menu_->isRootFocus();
        const bool onSelector = selector_ && (selector_->isRootFocus() || selector_->isAncestorOf(root_->getRoot() ? root_->getRoot()->getFocusWidget() : nullptr));
        const bool onAttr1 = attr1_ && attr1_->isHighlighted();
        const bool onAttr2 = attr2_ && attr2_->isHighlighted();
        // Leftwards from the second attribute through the first, the selector and the menu, then
        // out to the pane's first control.
        if (!forward) {
            if (onMenu && pane_) pane_->focusFirstControl();
            else if (onSelector) focusOn(menu_);
            else if (onAttr1) focusOn(selector_);
            else if (onAttr2) focusOn(attr1_);
        } else {
            // Rightwards from the menu to the selector and the attributes, and from the second
            // attribute round to the menu. With no attribute views the selector leads straight
            // back to the menu.
            if (onMenu) focusOn(selector_);
            else if (onSelector) focusOn(attr1_ ? static_cast<XGWidget*>(attr1_) : menu_);
            else if (onAttr1) focusOn(attr2_);
            else if (onAttr2) focusOn(menu_);
        }
        return;
    }
    if (source == selector_ && code == kXGNotifyValueByUser) {
        selectorChanged(uint32_t(selector_->getValue()));
        return;
    }
    if (source->getId() == XGFourCC("more") && code == kXGNotifyClicked) {
        // Before the popup opens, because show() then moves the focus on to its table.
        if (selector_) selector_->setFocus(true, true);
        auto* more = dynamic_cast<KaCtrlAssignSelectorMoreButton*>(source);
        if (more && more->toggle && table_) {
            const uint32_t id = more->toggle->getId();
            table_->show(more->toggle, JxString(more->toggle->label().getText()), KaCtrlAssignSelector::footswitchForToggle(id),
                         KaCtrlAssignSelector::controllerForToggle(id));
        }
        return;
    }
    if (source->getId() == XGFourCC("clos") && code == kXGNotifyClicked) {
        JxVariant v;
        v.makeDictionary();
        // The panel does not hide itself; it posts the request and leaves the hiding to whoever
        // handles the event.
        v["show"] = JxVariant(false);
        if (app_) app_->postUIEvent(uiEvent(KaUIEvent::ShowBypassPanel, v));
        return;
    }
    // Drag start and end are let through along with user changes; attributeViewChanged decides by
    // value type which of them write.
    if (auto* view = dynamic_cast<KaParamView*>(source);
        view && view->getId() >= 1000 && view->getId() <= 1998 &&
        (code == kXGNotifyDragBegin || code == kXGNotifyDragEnd || code == kXGNotifyValueByUser)) {
        attributeViewChanged(code, view);
        return;
    }
    JxViewController::widgetEvent(code, source, data, context);
}
