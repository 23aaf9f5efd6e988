/*
 * Drives the inspector for the block under the unit's cursor and swaps one of two child panes into
 * view, a parameter editor or a model browser. State flows in through handleAppEvent: librarian
 * notifications go to handleReport, which either calls reload for the whole view or patches just
 * the part that changed. User actions flow out through widgetEvent as parameter edits or posted UI
 * events. The methods share block_, the key of the block on show, and current_, the visible pane,
 * so reload has to set block_ before anything that reads or edits that block can work.
 */
#include "editor/views/KaInspectorViewController.h"

#include "KaViewSupport.h"

#include <cstring>

#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "editor/views/KaEditorModels.h"
#include "editor/views/KaModelSelectViewController.h"
#include "editor/views/KaParameterViewController.h"
#include "editor/widgets/KaContextMenu.h"
#include "editor/widgets/KaModelGrid.h"
#include "editor/widgets/KaModelLabelView.h"
#include "edlib/notifications/KaUIEvent.h"
#include "edlib/presets/IJxEditorLibrarian.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGToggleWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

using kaview::text;
using kaview::same;

// Entries in the switch submenu carry values of their own, so bypassMenuChosen also checks which
// menu owns the chosen item before it treats a 9 as this one.
constexpr int32_t kSnapshotBypassItem = 9;

}  // namespace

KaInspectorViewController::KaInspectorViewController(IKaEditorHost* host, XGWidget* root)
    : JxViewController(kaApplicationOf(host), root, false), host_(host) {
    // The view may lack one of these controls, so later code tests each pointer before using it.
    getWidget(modelBar_, XGFourCC("mbar"));
    getWidget(ctrlSwitch_, XGFourCC("ctrl"));
    getWidget(paneSwitch_, XGFourCC("mptg"));
    getWidget(label_, XGFourCC("mlab"));
    getWidget(bypass_, XGFourCC("bypa"));
    if (bypass_) bypass_->setFlags(kXGWidgetFocusable, false, false);
    if (ctrlSwitch_) ctrlSwitch_->setFlags(kXGWidgetFocusable, false, false);
    if (root_) {
        if (XGWidget* w = root_->findChild(XGFourCC("MSVW"), true)) {
            browser_ = new KaModelSelectViewController(host, w);
            addChild(browser_);
        }
        if (XGWidget* w = root_->findChild(XGFourCC("PRVW"), true)) {
            pane_ = new KaParameterViewController(host, w);
            addChild(pane_);
        }
    }
    // With no parameter pane in the view, showPane returns at once and no pane becomes current
    // here.
    showPane(pane_);
}

KaInspectorViewController::~KaInspectorViewController() {
    // The submenu has to be handed over in the body, while the menu still exists, because menu_ is
    // destroyed only after the body has run.
    if (menu_) KaAssignData::clearSwitchMenu(menu_->itemCount() > 0 && menu_->itemAt(0) ? menu_->itemAt(0)->submenu : nullptr);
}

IJxEditorEdits* KaInspectorViewController::edits() const {
    return host_ ? host_->edits() : nullptr;
}

IJxUnitState* KaInspectorViewController::unitState() const {
    return host_ ? host_->unitState() : nullptr;
}

// Makes the target the visible pane, running the disappear hooks of the old pane around its hiding
// before the appear hooks of the new one. A null target, or the pane already showing, changes
// nothing, so callers need not check first.
void KaInspectorViewController::showPane(JxViewController* target) {
    if (!target || target == current_) return;
    if (current_ && current_->rootWidget()) {
        current_->viewWillDisappear();
        current_->rootWidget()->setVisible(false, true);
        current_->viewDidDisappear();
    }
    // The bypass/control switch belongs to the parameter pane only and goes away while the browser
    // shows.
    if (ctrlSwitch_) ctrlSwitch_->setVisible(target == pane_, true);
    if (target->rootWidget()) {
        target->viewWillAppear();
        target->rootWidget()->setVisible(true, true);
        target->viewDidAppear();
    }
    // Set before the switch below is changed, so that a nested call for the same pane stops at the
    // guard above. The switch holds 1 for the browser and 0 for the parameter pane, and
    // toggleOtherPane and widgetEvent rely on that coding.
    current_ = target;
    if (paneSwitch_) {
        paneSwitch_->markValueDirty();
        paneSwitch_->setValueNotify(target == browser_ ? 1 : 0, true, false);
    }
}

// Rebuilds the whole inspector from the unit's state: the cursor block first, then its model, then
// the bypass switch, colour bar, label and pane that follow from them. It leaves the view as it
// was if the unit state, the edit interface or the models are not available.
void KaInspectorViewController::reload() {
    IJxUnitState* lib = unitState();
    IJxEditorEdits* editing = edits();
    KaEditorModels* models = KaEditorModels::of(host_);
    if (!lib || !editing || !models) return;
    JxVariant v;
    lib->getParamValue(JxBlockRef::global(), JxParamRef("@cursor_group"), v);
    block_ = text(v);
    JxVariant id;
    lib->getParamValue(JxBlockRef::fromGroup(block_), JxParamRef("@model"), id);
    JxString modelId = text(id);
    // A block without a model is looked up under the name None, so it can still find a catalogue
    // entry and the category that goes with it.
    if (modelId.isEmpty()) modelId = JxString("None");
    KaModelCatalog::ModelObj* model = models->catalog()->findModel(modelId);
    JxVariant enabled;
    lib->getParamValue(JxBlockRef::fromGroup(block_), JxParamRef("@enabled"), enabled);
    // Asks whether the edit would be accepted without making it; a negative answer means no. A
    // model with a non-zero status also rules bypass out, while a model missing from the catalogue
    // does not.
    const bool canBypass =
        editing->canSetParamValue(JxParamEdit::byProgram(JxBlockRef::fromGroup(block_), JxParamRef("@enabled"), JxVariant(true))) >= 0 &&
        (!model || model->status == 0);
    if (bypass_) {
        bypass_->setVisible(canBypass, false);
        if (canBypass) {
            bypass_->markValueDirty();
            bypass_->setValue(enabled.toBool() ? 1 : 0, kXGNotifyValueByProgram, false);
        }
    }
    if (modelBar_) {
        const XGColor c = model ? model->color() : XGColor{0, 0, 0, 255};
        // Darkens a channel to 24 percent, rounded to nearest: 255 gives 61.2 + 0.5, cut to 61,
        // and 200 gives 48. Alpha is passed on unchanged, and without a model the bar is opaque
        // black.
        auto f = [](uint8_t x) {
            const int r = int(x - 0.76 * x + 0.5);
            return uint8_t(r < 0 ? 0 : r);
        };
        modelBar_->setBackgroundColor(XGColor{f(c.r), f(c.g), f(c.b), c.a}, false);
    }
    // A block that cannot be bypassed is never dimmed here, even if its enabled value reads false.
    const bool dimmed = canBypass && !enabled.toBool();
    if (label_ && label_->nameText()) label_->setModel(model, dimmed);
    // A model the catalogue lacks is shown as an ordinary model.
    const int32_t categoryId =
        model ? (model->owner && model->owner->parent ? model->owner->parent->id : 0) : -1;
    // Hiding the switch also locks the choice of pane, since toggleOtherPane and the
    // ShowModelBrowser event both do nothing while it is hidden. The -1 of an unknown model passes
    // this test and keeps the switch.
    if (paneSwitch_) paneSwitch_->setVisible(categoryId != 0 && categoryId != 16 && categoryId != 17, false);
    if (modelBar_) {
        modelBar_->layoutChildren(false);
        modelBar_->invalidate();
    }
    // Order matters: if an input or output block also has category 0, the second call wins and the
    // browser shows. Other blocks keep whichever pane was open.
    if (same(block_, "input") || same(block_, "output")) showPane(pane_);
    if (categoryId == 0) showPane(browser_);
    if (pane_) {
        // Both panes get the new key, but only the visible one reloads. This has to follow the
        // showPane calls above, or the visibility test would see the old pane.
        pane_->setBlockKey(block_);
        if (pane_->rootWidget() && pane_->rootWidget()->isVisible(true)) pane_->reload();
    }
    if (browser_) {
        browser_->setBlockName(block_);
        if (browser_->rootWidget() && browser_->rootWidget()->isVisible(true)) browser_->reload();
    }
}

// Sorts unit notifications by cost: changes to preset contents, signal flow, cursor or snapshot
// reload everything, assignment changes only refresh the browser, and a single parameter change
// touches just the widget concerned.
void KaInspectorViewController::handleReport(const JxString& what, const JxVariant& payload) {
    if (!root_) return;
    const bool onDevice = payload["onDevice"].toBool();
    if (same(what, "EditBuffer_PresetContentsDidChange") || same(what, "EditBuffer_KasmoSignalFlowDidChange") ||
        same(what, "EditBuffer_KasmoCursorChange") || same(what, "EditBuffer_KasmoSnapshotDidChange")) {
        if (onDevice) dismissTransientUI(30);
        reload();
        return;
    }
    if (same(what, "EditBuffer_KasmoAssignmentsDidChange")) {
        refreshBrowserAvailability();
        return;
    }
    if (!same(what, "EditBuffer_ParamChanged")) return;
    const JxString param = text(payload["paramID"]);
    const JxString group = text(payload["groupID"]);
    if (group != block_) {
        // What fits the block follows the other blocks' models and the
        // switches' assignments.
        JxString attribute;
        // Footswitch parameters name their target in a path, so the attribute must be parsed out
        // first. For other groups it stays empty and only the model test can match.
        if (same(group, "footswitch")) KaAssignData::parseBlockPath(param, nullptr, &attribute);
        if (same(param, "@model") || same(attribute, "@fs_index")) refreshBrowserAvailability();
        return;
    }
    if (same(param, "@no_snapshot_bypass")) {
        // The tick on the snapshot item is set when the menu is built, so an open menu would go on
        // showing the old value.
        if (onDevice && menu_ && menu_->isVisible(true)) dismissTransientUI(0x10);
    } else if (same(param, "@model")) {
        reload();
    } else if (same(param, "@enabled") && bypass_) {
        const bool on = payload["value"].toBool();
        // Marked as a change by program: the branch of widgetEvent that writes the enabled
        // parameter takes only user changes, so the report is not sent back as a new edit.
        bypass_->markValueDirty();
        bypass_->setValue(on ? 1 : 0, kXGNotifyValueByProgram, true);
        if (label_) label_->setDimmed(!on, true);
    }
}

void KaInspectorViewController::refreshBrowserAvailability() {
    if (browser_ && browser_->rootWidget() && browser_->rootWidget()->isVisible(true)) browser_->refreshAvailability();
}

// The switch names the pane now showing, so 0 leads to the browser here, the reverse of the
// mapping in widgetEvent, where the switch has already moved to the wanted pane.
void KaInspectorViewController::toggleOtherPane() {
    if (!paneSwitch_ || !paneSwitch_->isVisible(true)) return;
    showPane(paneSwitch_->getValue() == 0 ? static_cast<JxViewController*>(browser_) : pane_);
}

// Turns widget notifications into edits, pane changes and UI events. The first matching branch
// wins, and what none of them takes goes to the base class.
void KaInspectorViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    // A key press packs the key in the low 16 bits and the modifiers in the high 16: 0x0001000D
    // gives key 13 and modifiers 1. For other codes data may point to another type, such as the
    // XGPoint of a right click, so it is not read as a key.
    const uint32_t packed = (code == kXGNotifyKeyDown && data) ? *static_cast<uint32_t*>(data) : 0;
    const int key = int(packed & 0xFFFF);
    const uint32_t modifiers = packed >> 16;
    KaModelGrid* grid = browser_ ? browser_->grid() : nullptr;
    if (source && source == paneSwitch_ && code == kXGNotifyValueByUser) {
        showPane(paneSwitch_->getValue() == 0 ? static_cast<JxViewController*>(pane_) : browser_);
    } else if (source && source == bypass_ && code == kXGNotifyValueByUser) {
        if (IJxEditorEdits* lib = edits())
            lib->setParamValue(JxParamEdit::byUser(JxBlockRef::fromGroup(block_), JxParamRef("@enabled"),
                                                   JxVariant(bypass_->getValue() != 0)));
        if (app_) app_->postUIEvent(uiEvent(KaUIEvent::ParameterSelected, JxVariant("@enabled")));
    } else if (source && source == ctrlSwitch_ && code == kXGNotifyValueByUser) {
        JxVariant v;
        v.makeDictionary();
        v["show"] = JxVariant(ctrlSwitch_->getValue() != 0);
        if (app_) app_->postUIEvent(uiEvent(KaUIEvent::ShowBypassPanel, v));
    } else if (code == kXGNotifyFocus && source) {
        keyboardFocus_ = source->isRootFocus();
        if (root_) root_->invalidate();
    } else if (source && source == bypass_ && code == kXGNotifyRightUp) {
        // No assignment menu opens while the host is busy with an operation.
        if (host_ && host_->operationRunning()) return;
        KaEditorModels* models = KaEditorModels::of(host_);
        if (models && models->assignData()->isAssignable(block_, JxString("@enabled")))
            showBypassMenu(data ? *static_cast<XGPoint*>(data) : XGPoint{0, 0}, bypass_);
    } else if (source && source == static_cast<XGWidget*>(label_) && code == kXGNotifyLeftDown) {
        toggleOtherPane();
    } else if (code == kXGNotifyKeyDown && key == kXGKeyA + ('M' - 'A') && modifiers == 0) {
        // The key test is kXGKeyA + 12, which relies on letter key codes running in alphabetical
        // order. With a modifier held, the press falls through to the later branches.
        toggleOtherPane();
    } else if (code == kXGNotifyKeyDown && key == kXGKeySpace && modifiers == 0) {
        // reload hides the switch when the block cannot be bypassed, so Space has no effect then.
        if (bypass_ && bypass_->isVisible(true)) {
            bypass_->markValueDirty();
            bypass_->setValueNotify(bypass_->getValue() ? 0 : 1, true, true);
        }
    } else if (code == kXGNotifyKeyDown && key == kXGKeyTab) {
        // Sends 1 with Shift held and 0 without. Tab is taken with other modifiers too, unlike M
        // and Space.
        if (app_) app_->postUIEvent(uiEvent(KaUIEvent::MoveFocus, JxVariant(int32_t((modifiers & kXGModShift) ? 1 : 0))));
    } else if (source && source == static_cast<XGWidget*>(grid) && code == kXGNotifyKeyDown && key == kXGKeyReturn &&
               modifiers == 0) {
        if (grid->singleSelectedItem()) showPane(pane_);
    } else if (source && source == static_cast<XGWidget*>(grid) && code == kXGNotifyDoubleClick) {
        JxVariant model;
        if (IJxUnitState* lib = unitState())
            lib->getParamValue(JxBlockRef::fromGroup(block_), JxParamRef("@model"), model);
        // A double click moves on to the parameters only if the block has a model value to edit.
        if (!model.isNull()) showPane(pane_);
    } else if (menu_ && source == static_cast<XGWidget*>(menu_.get()) && code == kXGNotifyClicked) {
        bypassMenuChosen();
    } else {
        JxViewController::widgetEvent(code, source, data, context);
    }
}

// Builds a new menu for each right click, so its assignments and tick match the current state. The
// menu stays in menu_ after the popup, because bypassMenuChosen reads the choice from it when the
// click notification arrives.
void KaInspectorViewController::showBypassMenu(const XGPoint& point, XGWidget* bypass) {
    if (menu_) {
        // The submenu's records must be cleared before reset destroys the menu that leads to them.
        if (menu_->itemCount() > 0 && menu_->itemAt(0)) KaAssignData::clearSwitchMenu(menu_->itemAt(0)->submenu);
        menu_.reset();
    }
    menu_ = std::make_unique<KaContextMenu>(XGFourCC("prmn"), 0, bypass);
    // This must remain the first item: the clean-up above and the destructor both find the submenu
    // through itemAt(0).
    XGPopupMenuWidget::MENUITEM* item =
        menu_->addItem(-1, app_ ? app_->localizedString("assign.menu.bypass", "Bypass Assign").cString() : "Bypass Assign", 0,
                       nullptr, XGPopupMenuWidget::kItemSubmenu);
    KaEditorModels* models = KaEditorModels::of(host_);
    if (item && item->submenu)
        KaAssignData::buildSwitchMenu(models ? models->assignData() : nullptr, item->submenu, block_, JxString("@enabled"));
    JxVariant noSnapshot;
    if (IJxUnitState* lib = unitState())
        lib->getParamValue(JxBlockRef::fromGroup(block_), JxParamRef("@no_snapshot_bypass"), noSnapshot);
    // The parameter is a negative, so the tick is its inverse: a stored true shows the item
    // unticked.
    const bool checked = !noSnapshot.toBool();
    // Goes on the last item so far, so it must come before the snapshot item is added.
    menu_->setItemSeparator(menu_->itemCount() - 1, true);
    menu_->addItem(-1, "Snapshot Bypass", kSnapshotBypassItem, nullptr, checked ? XGPopupMenuWidget::kItemChecked : 0);
    int left = 0, right = 0;
    bool autoHide = false;
    // Read only to keep the current auto-hide setting, since setMargins takes all three values;
    // left and right are replaced.
    menu_->getMargins(&left, &right, &autoHide);
    menu_->setMargins(16, 12, autoHide);
    menu_->setCheckedImage(XGImageDB::instance()->imageForKey(34));
    XGRootWidget* window = root_ ? root_->getRoot() : nullptr;
    if (!window || !bypass) return;
    // The click point is relative to the bypass widget, while the popup wants root coordinates: a
    // widget at 200, 40 clicked at 5, 6 opens the menu at 205, 46.
    const XGPoint origin = bypass->getOriginInRoot();
    menu_->popup(window, this, XGPoint{origin.x + point.x, origin.y + point.y}, 0, 0, 0, -1);
}

void KaInspectorViewController::postError(const char* key, const char* fallback, int32_t status, bool withText) {
    if (!app_) return;
    JxVariant v;
    v.makeDictionary();
    if (withText) v["text"] = JxVariant(app_->localizedString(key, fallback).cString());
    v["error"] = JxVariant(status);
    app_->postUIEvent(uiEvent(KaUIEvent::OperationFailed, v));
}

// Acts on the item picked in the bypass menu: the snapshot item flips its parameter, and other
// items are treated as switch assignments. It reads menu_ without a test, so it may be called only
// while a menu exists.
void KaInspectorViewController::bypassMenuChosen() {
    const int32_t value = menu_->chosenValue();
    XGPopupMenuWidget::MENUITEM* item = menu_->findItemByValue(value, true);
    if (value == -1 || !item) return;
    if (value == kSnapshotBypassItem && item->owner == menu_.get()) {
        IJxUnitState* state = unitState();
        IJxEditorEdits* lib = edits();
        if (!state || !lib) return;
        // The value is read again rather than taken from the tick, so the flip starts from what
        // the unit holds now.
        JxVariant now;
        state->getParamValue(JxBlockRef::fromGroup(block_), JxParamRef("@no_snapshot_bypass"), now);
        const int32_t status = lib->setParamValue(
            JxParamEdit::byProgram(JxBlockRef::fromGroup(block_), JxParamRef("@no_snapshot_bypass"), JxVariant(!now.toBool())));
        if (status < 0) postError("assign.err.ss_bypass", "Failed to set snapshot bypass.", status, true);
        return;
    }
    // The cast holds because items from the submenu carry a SwitchMenuItem as user data; a null
    // one is turned away by the callee.
    applyBypassAssignment(static_cast<const KaAssignData::SwitchMenuItem*>(item->userData));
}

// Applies the chosen record, where index 0 stands for no switch. With a live assignment, index 3
// moves it to switch 3 and index 0 removes it. Without one, index 3 creates an assignment and
// index 0 does nothing, leaving status at 0 so that no error is posted.
void KaInspectorViewController::applyBypassAssignment(const KaAssignData::SwitchMenuItem* record) {
    KaEditorModels* models = KaEditorModels::of(host_);
    if (!record || !models) return;
    KaAssignData* data = models->assignData();
    int32_t status = 0;
    bool clearing = false;
    // The menu was filled before; the record it names may have gone since.
    const KaAssignData::AssignObj* current =
        record->current && data->list().indexOf(const_cast<KaAssignData::AssignObj*>(record->current)) >= 0 ? record->current
                                                                                                        : nullptr;
    if (current) {
        if (record->index != 0) {
            status = data->reassign(current, record->index, false);
        } else {
            clearing = true;
            status = data->unassign(current, false);
        }
    } else if (record->index != 0) {
        // An assignment that has since vanished also ends up here, so picking a switch creates a
        // new one instead of using the old pointer.
        status = data->assign(KaAssignData::kFootswitch, record->index, record->block, record->param, false);
    }
    if (status < 0)
        postError(clearing ? "assign.err.clear_b" : "assign.err.set_b",
                  clearing ? "Failed to clear bypass assignment." : "Failed to set bypass assignment.", status, true);
}

bool KaInspectorViewController::assignPanelVisible() const {
    XGWidget* cavw = root_ ? root_->findChild(XGFourCC("cavw"), true) : nullptr;
    return cavw && cavw->isVisible(true);
}

void KaInspectorViewController::handleAppEvent(const JxUIEvent& event) {
    switch (kindOf(event)) {
    case KaUIEvent::LibrarianNotification: handleReport(text(event.value["what"]), event.value); break;
    case KaUIEvent::MoveFocus:
        // The 0 and 1 posted for Tab are not handled here; only 2 goes on to the current pane.
        // This case returns, so the base class does not see the event.
        if (event.value.toInt32() == 2 && current_) current_->handleAppEvent(event);
        return;
    case KaUIEvent::ShowBypassPanel: {
        const bool show = event.value["show"].toBool();
        // The bypass/control switch shows only with the parameter pane, so a request to show the
        // panel brings that pane up first. A request to hide it leaves the pane alone.
        if (show && current_ != pane_) showPane(pane_);
        if (ctrlSwitch_) {
            ctrlSwitch_->markValueDirty();
            ctrlSwitch_->setValueNotify(show ? 1 : 0, true, false);
        }
        break;
    }
    case KaUIEvent::ShowParameterPane:
        if (current_ != pane_) showPane(pane_);
        break;
    case KaUIEvent::ShowModelBrowser:
        if (current_ != browser_ && paneSwitch_ && paneSwitch_->isVisible(true)) showPane(browser_);
        break;
    case KaUIEvent::MenuCommand:
        if (menuCommandOf(event.value.toInt32()) == KaMenuCommand::ShowBypassControl && app_) {
            JxVariant v;
            v.makeDictionary();
            // Asks for the opposite of what is on screen, so one command serves for both showing
            // and hiding.
            v["show"] = JxVariant(!assignPanelVisible());
            app_->handleUIEvent(uiEvent(KaUIEvent::ShowBypassPanel, v));
        }
        break;
    default: break;
    }
    JxViewController::handleAppEvent(event);
}

// Supplies the state of the bypass/control command and claims it by returning true; the action
// itself is taken in the MenuCommand case of handleAppEvent. With a null state it only claims the
// command.
bool KaInspectorViewController::handleMenuCommand(int32_t command, JxMenuItemState* state) {
    if (menuCommandOf(command) != KaMenuCommand::ShowBypassControl) return JxViewController::handleMenuCommand(command, state);
    if (state) {
        // The command is offered only while the parameter pane is current, and its text follows
        // whether the panel is visible now.
        state->enabled = current_ == pane_;
        state->text = JxString::formatted("%s &Bypass/Control", assignPanelVisible() ? "Hide" : "Show");
    }
    return true;
}
