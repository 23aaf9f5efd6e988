/*
 * Turns mouse, key, menu and drag events on the signal flow view into edits of the unit's blocks,
 * and turns the unit's reports back into view updates. Edits go through the host's IJxEditorEdits;
 * reports reaching handleAppEvent then re-read data_ and redraw the items. data_ is created on
 * DeviceOpened and follows the unit, while preview_ is a clone used during drags: dragOver
 * rearranges it, drop sends the difference to the unit, and dragEnd discards it and refreshes.
 * View items point into these objects, so the view gets new data or null before the old data is
 * deleted. A small container controller finds the view and creates the main controller.
 */
#include "editor/views/KaSignalFlowViewController.h"

#include "KaUndoText.h"

#include <cstring>
#include <string>

#include "app/JxXGWidgetFactory.h"
#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "corelib/system/JxClipboard.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "editor/models/KaModelCatalog.h"
#include "editor/views/KaEditorModels.h"
#include "editor/widgets/KaContextMenu.h"
#include "editor/widgets/KaCtrlAssignSelector.h"
#include "edlib/notifications/KaUIEvent.h"
#include "edlib/presets/IJxEditorLibrarian.h"
#include "platform/clock/Clock.h"
#include "xg/window/XGDragData.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

// Compared with the low 16 bits of the packed key-down value in widgetEvent.
enum : int { kKeyReturn = 52, kKeyM = 13, kKeySpace = 37, kKeyTab = 49 };

// Report fields can hold text either as a buffer or as a string, so both are read. Any other type
// gives an empty string, which the selection code treats as "no block".
JxString textOf(const JxVariant& v) {
    if (v.type() == JxVariant::kBuffer) return v.bufferToString();
    if (const JxString* s = v.asString()) return *s;
    return JxString();
}

// Cut to 32 bits, so the value wraps after about 49.7 days. Compare two readings by unsigned
// subtraction, not by which one is larger.
uint32_t nowMs() { return uint32_t(platform::clock::nowMs()); }

// A new drag waits this long after the flow last changed.
constexpr uint32_t kDragQuietMs = 500;
// Move and copy are combined as bits in startDrag. kEffectNone is not zero, so dragState_ can tell
// "over no drop zone" from 0, its value when no drag has been judged yet.
constexpr uint8_t kEffectMove = 1, kEffectCopy = 2, kEffectNone = 4;
// The name under which beginDrag reads back the block it copied to the Store clipboard, and which
// clearDragClipboard empties afterwards.
const char kDragClipboard[] = "com.jexar.kasmo.sfobject";

// The selector's toggle for a footswitch index and back; 0 / 1000 for none.
uint32_t toggleForSwitch(uint8_t index) {
    // Switch 4 gives toggle 1004, 14 gives 1010 and 15 gives 1011. Indexes 10 to 13 have no toggle
    // and give 1000, which switchForToggle turns into 0. The two functions must be changed
    // together.
    if (index >= 1 && index <= 9) return 1000u + index;
    if (index == 14) return 1010;
    if (index == 15) return 1011;
    return 1000;
}

uint8_t switchForToggle(int32_t toggle) {
    if (toggle >= 1001 && toggle <= 1009) return uint8_t(toggle - 1000);
    if (toggle == 1010) return 14;
    if (toggle == 1011) return 15;
    return 0;
}


}  // namespace

// The assignment data as the flow model reads it.
class KaSignalFlowViewController::Assignments : public IKaSignalFlowAssignments {
public:
    // Stores the pointer and nothing more, because it runs from the owner's initializer list, when
    // the owner is not yet fully built.
    explicit Assignments(const KaSignalFlowViewController* owner) : owner_(owner) {}
    uint8_t switchForParam(const JxString& group, const char* param) override {
        // Asked for on each call rather than kept, so the answer comes from whatever assignment
        // data the host's models hold now.
        KaAssignData* data = owner_->assignData();
        if (!data) return 0;
        JxArray<const KaAssignData::AssignObj*> found(4);
        data->findByParam(group, JxString(param), found);
        // When several assignments match the parameter, the first one found decides; 0 means no
        // switch.
        return found.count() > 0 ? found.at(0)->index : 0;
    }

private:
    const KaSignalFlowViewController* owner_;
};

// The view gets this object as both its drop target and its drag source delegate, and the
// destructor takes both back while the view still exists. The assignment popup is loaded once here
// and reused, and stays outside the widget tree until showBypassAssignPopup puts it in a layer. If
// loading fails, popup_ is null and that method does nothing.
KaSignalFlowViewController::KaSignalFlowViewController(IKaEditorHost* host, KaSignalFlowView* view)
    : JxViewController(kaApplicationOf(host), view, false), host_(host), view_(view), assignments_(new Assignments(this)) {
    if (view_) {
        view_->setDropTargetDelegate(this);
        view_->setDragSourceDelegate(this);
    }
    if (app_ && app_->widgetFactory()) {
        int32_t status = 0;
        popup_ = app_->widgetFactory()->loadLayout("ctrlAssignPopup.xml", nullptr, &status);
        if (popup_) {
            popup_->setController(this, nullptr);
            if (auto* label = dynamic_cast<XGTextWidget*>(popup_->findChild(XGFourCC("labl"), true)))
                label->setText("Bypass Assign:", false);
        }
    }
}

KaSignalFlowViewController::~KaSignalFlowViewController() {
    // The view must let go of the flow data first: its items point at objects that the deletes
    // below free. view_ is already null if widgetEvent saw the window's tree go away.
    if (view_) {
        view_->setPreviewData(nullptr);
        view_->setData(nullptr);
        view_->setDropTargetDelegate(nullptr);
        view_->setDragSourceDelegate(nullptr);
    }
    delete data_;
    delete preview_;
    deleteMenu();
    if (popup_) {
        // The popup may still sit in a layer, so it is taken out before it is deleted; otherwise
        // the parent would keep a dangling child.
        if (XGWidget* parent = popup_->getParent()) parent->removeChild(popup_, false);
        popup_->setController(nullptr, nullptr);
        delete popup_;
    }
    // Goes after data_, which was handed this pointer in setSources.
    delete assignments_;
}

// Null while the host has no editor models, so callers test the result each time.
KaAssignData* KaSignalFlowViewController::assignData() const {
    KaEditorModels* models = KaEditorModels::of(host_);
    return models ? models->assignData() : nullptr;
}

// The switch records of the "Bypass Assign" submenu belong to its items.
void KaSignalFlowViewController::deleteMenu() {
    if (!menu_) return;
    // Value 8 is the one buildContextMenu gives to the "Bypass Assign" item. The records are
    // reached through that item, so they must be cleared while the menu still exists.
    if (XGPopupMenuWidget::MENUITEM* assign = menu_->findItemByValue(8, false))
        KaAssignData::clearSwitchMenu(assign->submenu);
    if (XGWidget* parent = menu_->getParent()) parent->removeChild(menu_, false);
    delete menu_;
    menu_ = nullptr;
    menuItem_ = nullptr;
}

IJxEditorEdits* KaSignalFlowViewController::edits() const {
    return host_ ? host_->edits() : nullptr;
}

IJxUnitState* KaSignalFlowViewController::unitState() const {
    return host_ ? host_->unitState() : nullptr;
}

void KaSignalFlowViewController::post(KaUIEvent code, const JxVariant& value) {
    if (app_) app_->postUIEvent(uiEvent(code, value));
}

// Sends a failure to the application as a dictionary with the text and the status. The key selects
// a localized text, with the English one as the fallback. Without an application, post() drops the
// report.
void KaSignalFlowViewController::reportError(const char* key, const char* text, int32_t status) {
    JxVariant report;
    report.makeDictionary();
    report["text"] = JxVariant(app_ ? app_->localizedString(key, text) : JxString(text));
    report["error"] = JxVariant(status);
    post(KaUIEvent::OperationFailed, report);
}

// Gives null for a null source and for widgets of another type, so event handlers can pass
// whatever source they receive.
KaSFVItem* KaSignalFlowViewController::itemOf(XGWidget* source) const {
    if (!source || source->typeCode() != XGFourCC("sfvi")) return nullptr;
    return dynamic_cast<KaSFVItem*>(source);
}

// Testing menu_ alone is not enough: the menu object stays allocated after it closes, until the
// next deleteMenu, because widgetEvent still reads the chosen item from it.
bool KaSignalFlowViewController::menuVisible() const { return menu_ && menu_->isOpen(); }

// ---- block actions

void KaSignalFlowViewController::clearBlock(KaSFVItem* item) {
    SFObj* obj = item ? item->object() : nullptr;
    IJxEditorEdits* lib = edits();
    if (!obj || !lib) return;
    // On success nothing is redrawn here; handleReport brings the view up to date when the unit
    // reports the change.
    const int32_t status = lib->removeBlock(JxBlockRef::fromGroup(obj->key), JxEditOrigin::User);
    if (status < 0) {
        reportError("signalflow.err.clear", "Failed to remove item.", status);
        // The block is still in the flow after a refused removal, so its item is shown again.
        item->setVisible(true, true);
    }
}

void KaSignalFlowViewController::cutBlock(KaSFVItem* item) {
    SFObj* obj = item ? item->object() : nullptr;
    IJxEditorEdits* lib = edits();
    if (!obj || !lib) return;
    int32_t status = lib->copyBlock(IJxEditorEdits::Clipboard::System, JxBlockRef::fromGroup(obj->key));
    // The removal depends on the copy having worked. A failed copy leaves the block where it is,
    // and its status is the one reported.
    if (status >= 0) status = lib->removeBlock(JxBlockRef::fromGroup(obj->key), JxEditOrigin::User);
    if (status < 0) reportError("signalflow.err.cut", "Failed to cut item.", status);
}

void KaSignalFlowViewController::copyBlock(KaSFVItem* item) {
    SFObj* obj = item ? item->object() : nullptr;
    IJxEditorEdits* lib = edits();
    if (!obj || !lib) return;
    const int32_t status = lib->copyBlock(IJxEditorEdits::Clipboard::System, JxBlockRef::fromGroup(obj->key));
    if (status < 0) reportError("signalflow.err.copy", "Failed to copy item.", status);
}

namespace {

// A block copied by this program is on the system clipboard.
bool clipboardHoldsBlock() {
    // Tells whether a block is there at all, not whether it fits a given place. pasteBlock and
    // canPerform use it to tell an unsuitable block from an empty clipboard.
    const JxString format(KasmoEditBufferContext::kClipboardFormat);
    if (clipboardFormatId(format) == 0) return false;
    int32_t kind = 0;
    JxBuffer bytes;
    // A successful read is not enough by itself; kind must also have changed from the 0 set above.
    return readClipboardData(format, kind, bytes) == 0 && kind != 0;
}

}  // namespace

void KaSignalFlowViewController::pasteBlock(KaSFVItem* item) {
    SFObj* obj = item ? item->object() : nullptr;
    IJxEditorEdits* lib = edits();
    if (!obj || !lib) return;
    const int32_t status =
        lib->pasteBlock(IJxEditorEdits::Clipboard::System, JxBlockRef::fromGroup(obj->key), JxEditOrigin::User);
    // A copied block refused by the place (a volume pedal takes only a volume
    // block) is told so, not as a failure of the paste.
    if (status == -4 && clipboardHoldsBlock()) {
        const char* why = "The copied block cannot go in this place: a block is pasted over a block of its own "
                          "kind, or an effect or a loop into an empty slot.";
        // Built by hand because reportError would add an "error" status, and this message explains
        // a refusal instead of reporting a failed operation.
        JxVariant report;
        report.makeDictionary();
        report["text"] = JxVariant(app_ ? app_->localizedString("signalflow.err.paste_kind", why) : JxString(why));
        post(KaUIEvent::OperationFailed, report);
    } else if (status < 0) {
        reportError("signalflow.err.paste", "Failed to paste item.", status);
    }
}

// Reads the current state from the unit and writes its opposite as a user edit. Reached from the
// view's bypass button, the context menu and the space key, so the canBypass test has to be here
// and not just in the menu.
void KaSignalFlowViewController::toggleBypass(KaSFVItem* item) {
    SFObj* obj = item ? item->object() : nullptr;
    IJxUnitState* state = unitState();
    IJxEditorEdits* lib = edits();
    if (!obj || !state || !lib || !obj->canBypass) return;
    JxVariant enabled;
    state->getParamValue(JxBlockRef::fromGroup(obj->key), JxParamRef("@enabled"), enabled);
    // With no value from the unit there is nothing to invert, so no edit is sent.
    if (enabled.isNull()) return;
    const int32_t status =
        lib->setParamValue(JxParamEdit::byUser(JxBlockRef::fromGroup(obj->key), JxParamRef("@enabled"), JxVariant(!enabled.toBool())));
    if (status < 0) reportError("signalflow.err.bypass", "Failed to bypass item.", status);
}

// Works like toggleBypass on the "@no_snapshot_bypass" flag, but the edit is marked as the
// program's instead of the user's.
void KaSignalFlowViewController::toggleSnapshotBypass(KaSFVItem* item) {
    SFObj* obj = item ? item->object() : nullptr;
    IJxUnitState* state = unitState();
    IJxEditorEdits* lib = edits();
    if (!obj || !state || !lib || !obj->canBypass) return;
    JxVariant current;
    state->getParamValue(JxBlockRef::fromGroup(obj->key), JxParamRef("@no_snapshot_bypass"), current);
    const int32_t status =
        lib->setParamValue(
            JxParamEdit::byProgram(JxBlockRef::fromGroup(obj->key), JxParamRef("@no_snapshot_bypass"), JxVariant(!current.toBool())));
    if (status < 0) reportError("assign.err.ss_bypass", "Failed to set snapshot bypass.", status);
}

// Asks the librarian whether an action would be accepted, without carrying it out. The context
// menu and the application menu both use it, so they enable the same commands. Unknown actions, a
// null object and a missing librarian give false.
bool KaSignalFlowViewController::canPerform(int32_t action, const SFObj* obj) {
    IJxEditorEdits* lib = edits();
    if (!lib || !obj) return false;
    const JxBlockRef block = JxBlockRef::fromGroup(obj->key);
    switch (action) {
    case kActionClear: return lib->canRemoveBlock(block) >= 0;
    case kActionBypass: return obj->canBypass;
    // Cutting is a copy followed by a removal, so both must be allowed: a block that can be copied
    // but not removed cannot be cut.
    case kActionCut: return canPerform(kActionClear, obj) && lib->canCopyBlock(IJxEditorEdits::Clipboard::System, block) >= 0;
    case kActionCopy: return lib->canCopyBlock(IJxEditorEdits::Clipboard::System, block) >= 0;
    // A block that cannot go here is still offered, so the paste can say why.
    case kActionPaste: return lib->canPasteBlock(IJxEditorEdits::Clipboard::System, block) >= 0 || clipboardHoldsBlock();
    default: return false;
    }
}

// ---- context menu

void KaSignalFlowViewController::showContextMenu(KaSFVItem* item, const XGPoint& point) {
    // point is relative to the item. With the item at 200,80 in the root and a point of 12,5, the
    // menu opens at 212,85.
    if (!item || !item->object() || !view_) return;
    XGRootWidget* root = view_->getRoot();
    if (!root) return;
    deleteMenu();
    menu_ = new KaContextMenu(XGFourCC("sfmn"), 0, item);
    // The choice arrives later, in widgetEvent, and must act on the item the menu was opened for
    // even if the selection has moved since.
    menuItem_ = item;
    buildContextMenu(item->object());
    int left = 0, right = 0;
    bool autoHide = false;
    // Read for the sake of autoHide, which is passed back unchanged; the left and right margins
    // are replaced.
    menu_->getMargins(&left, &right, &autoHide);
    menu_->setMargins(16, 12, autoHide);
    menu_->setCheckedImage(XGImageDB::instance()->imageForKey(34));
    const XGPoint origin = item->getOriginInRoot();
    menu_->popup(root, this, XGPoint{origin.x + point.x, origin.y + point.y}, 0, 0, 0, -1);
}

// The item values are an agreement with widgetEvent: 1 clears, 3 toggles bypass, 5 cuts, 6 copies,
// 7 pastes and 9 toggles snapshot bypass. 8 opens the switch submenu, and a chosen value outside
// the handled ones is taken to be one of its switches. A new item needs a case there too, and its
// value must not clash with those of the submenu.
void KaSignalFlowViewController::buildContextMenu(SFObj* obj) {
    IJxEditorEdits* lib = edits();
    IJxUnitState* state = unitState();
    if (!menu_ || !lib || !state || !obj) return;
    const bool clearAllowed = canPerform(kActionClear, obj);
    const bool cutAllowed = canPerform(kActionCut, obj);
    const bool copyAllowed = canPerform(kActionCopy, obj);
    const bool pasteAllowed = canPerform(kActionPaste, obj);
    JxVariant enabled;
    state->getParamValue(JxBlockRef::fromGroup(obj->key), JxParamRef("@enabled"), enabled);
    auto text = [this](const char* k, const char* fallback) {
        return app_ ? app_->localizedString(k, fallback) : JxString(fallback);
    };
    auto add = [&](int32_t value, const char* k, const char* fallback, bool disabled, bool checked) {
        // Bit 1 disables the item and bit 2 checks it, so an available, switched-on item has flags
        // 2. The loop at the end of buildContextMenu tests bit 1.
        menu_->addItem(-1, text(k, fallback).cString(), value, nullptr, (disabled ? 1u : 0u) | (checked ? 2u : 0u));
    };
    const bool block = obj->kind == 2;
    if (block) {
        // The caption names what choosing it will do, so an enabled block offers "Bypass". Both
        // captions share value 3, because toggleBypass reads the state again when it runs.
        if (enabled.toBool())
            add(3, "signalflow.menu.bypass", "Bypass", !obj->canBypass, false);
        else
            add(3, "signalflow.menu.enable", "Enable", !obj->canBypass, false);
    }
    if (block && obj->bypassAssignable) {
        // The separator belongs to the last item added so far, which is why an empty menu is
        // skipped.
        if (menu_->itemCount() > 0) menu_->setItemSeparator(menu_->itemCount() - 1, true);
        XGPopupMenuWidget::MENUITEM* assign = menu_->addItem(
            -1, text("signalflow.menu.bypass_a", "Bypass Assign").cString(), 8, nullptr, XGPopupMenuWidget::kItemSubmenu);
        if (assign && assign->submenu) {
            KaAssignData::buildSwitchMenu(assignData(), assign->submenu, obj->key, JxString("@enabled"));
            // A submenu without switches would open to nothing, so its item is taken out again. It
            // is found by value because its position depends on what was added before it.
            if (assign->submenu->itemCount() == 0) menu_->removeItem(menu_->indexOfValue(8));
        }
    }
    if (block && obj->canBypass) add(9, "signalflow.menu.bypass_s", "Snapshot Bypass", false, obj->snapshotBypass);
    if (menu_->itemCount() > 0) menu_->setItemSeparator(menu_->itemCount() - 1, true);
    // Cut and Clear are offered for this category alone; objects of other categories get just Copy
    // and Paste from this group.
    const bool ordinary = obj->categoryIndex() == 6;
    if (ordinary) add(5, "signalflow.menu.cut", "Cut", !cutAllowed, false);
    add(6, "signalflow.menu.copy", "Copy", !copyAllowed, false);
    add(7, "signalflow.menu.paste", "Paste", !pasteAllowed, false);
    if (ordinary) add(1, "signalflow.menu.clear", "Clear Block", !clearAllowed, false);
    menu_->setItemShortcut(3, "Space", 0);
    menu_->setItemShortcut(5, "X", kXGModControl);
    menu_->setItemShortcut(6, "C", kXGModControl);
    menu_->setItemShortcut(7, "V", kXGModControl);
    menu_->setItemShortcut(1, "Del", 0);
    bool any = false;
    for (int i = 0; i < menu_->itemCount(); ++i)
        if (!(menu_->itemAt(i)->flags & 1u)) any = true;
    // A menu in which every item is disabled is emptied. The switch records must be cleared first,
    // while the item leading to them can still be found.
    if (!any) {
        if (XGPopupMenuWidget::MENUITEM* assign = menu_->findItemByValue(8, false))
            KaAssignData::clearSwitchMenu(assign->submenu);
        menu_->removeAllItems();
    }
}

// ---- bypass assignment

void KaSignalFlowViewController::showBypassAssignPopup(KaSFVItem* item, const XGPoint& point) {
    XGRootWidget* root = view_ ? view_->getRoot() : nullptr;
    SFObj* obj = item ? item->object() : nullptr;
    if (!popup_ || !root || !obj) return;
    // The selector may be the root of the loaded layout or lie somewhere inside it, so both are
    // tried.
    auto* selector = dynamic_cast<KaCtrlAssignSelector*>(
        popup_->getId() == XGFourCC("capu") ? popup_ : popup_->findChild(XGFourCC("capu"), true));
    if (selector) {
        // Remembered so that widgetEvent knows which block the chosen switch is for.
        selector->targetView = item;
        selector->setBypassMode(true);
        KaAssignData* data = assignData();
        const KaAssignData::AssignObj* current =
            data ? data->find(KaAssignData::kFootswitch, obj->key, JxString("@enabled")) : nullptr;
        selector->markValueDirty();
        // Shows the present assignment: switch 14 selects toggle 1010, and no assignment selects
        // toggle 1000.
        selector->setValueNotify(int(toggleForSwitch(current ? current->index : 0)), true, false);
        IJxEditorEdits* lib = edits();
        // For a key "blockA" the path is "dsp0.blockA.@fs_index". A null key string is replaced
        // because adding a null pointer to a std::string is undefined.
        const std::string path = std::string("dsp0.") + (obj->key.cString() ? obj->key.cString() : "") + ".@fs_index";
        // Each switch is offered if the librarian says it would accept this block on it; nothing
        // is set by asking. Indexes 10 to 13 have no toggle and are skipped. Without a librarian,
        // the toggles found are disabled.
        for (uint8_t index = 1; index <= 15; ++index) {
            const uint32_t toggleId = toggleForSwitch(index);
            if (toggleId == 1000) continue;
            auto* toggle = dynamic_cast<KaCtrlAssignSelectorToggle*>(selector->findChild(toggleId, true));
            if (!toggle) continue;
            const bool allowed = lib && lib->canSetParamValue(JxParamEdit::byProgram(
                                            JxBlockRef::footswitch(), JxParamRef(path.c_str()), JxVariant(index))) >= 0;
            toggle->setEnabled(allowed, true);
        }
    }
    // Opens 5 units below the point. The popup is moved there first so that its frame can be
    // measured, then shifted left if it overruns: with a root 1000 wide and a right edge at 1040,
    // it moves back by 40.
    XGPoint at{point.x, point.y + 5};
    popup_->moveTo(at, false);
    const XGRect f = popup_->getFrame();
    const XGRect r = root->getFrame();
    if (f.right > r.width()) at.x -= f.right - r.width();
    popup_->moveTo(at, false);
    // The same popup widget is reused each time, so a layer that may still hold it is closed
    // before a new one is opened.
    root->closeModalLayer(true);
    XGModalLayer* layer = root->openPopupLayer();
    if (!layer) return;
    layer->addChild(popup_, true);
    // Focus is given after the popup has joined the layer, so the selector is already part of the
    // root's tree.
    if (selector) selector->setFocus(true, true);
}

void KaSignalFlowViewController::reportAssignError(bool clearing, int32_t status) {
    if (clearing)
        reportError("assign.err.clear_b", "Failed to clear bypass assignment.", status);
    else
        reportError("assign.err.set_b", "Failed to set bypass assignment.", status);
}

// Applies a choice made in the popup. An assignment the block already has is changed in place:
// index 0 removes it, and any other index moves it to that switch without creating a second one.
void KaSignalFlowViewController::assignBypassSwitch(uint8_t index, const JxString& key) {
    KaAssignData* data = assignData();
    if (!data) return;
    const KaAssignData::AssignObj* current = data->find(KaAssignData::kFootswitch, key, JxString("@enabled"));
    int32_t status;
    bool clearing = false;
    if (current && index == 0) {
        clearing = true;
        status = data->unassign(current, false);
    } else if (current) {
        status = data->reassign(current, index, false);
    } else {
        status = data->assign(KaAssignData::kFootswitch, index, key, JxString("@enabled"), false);
    }
    if (status < 0) reportAssignError(clearing, status);
}

// Applies a choice made in the context menu's submenu. Choosing "none" for a block without an
// assignment matches no branch, so status stays 0 and no error is shown.
void KaSignalFlowViewController::applyBypassAssignment(const KaAssignData::SwitchMenuItem* record) {
    KaAssignData* data = assignData();
    if (!record || !data) return;
    int32_t status = 0;
    bool clearing = false;
    // The record names the assignment as it was when the menu was built;
    // one changed since is looked up again rather than followed.
    const KaAssignData::AssignObj* current = record->current;
    // The old pointer is compared with the list's entries and not read, because its object may be
    // gone by now. The const_cast is there just to match the list's element type.
    if (current && data->list().indexOf(const_cast<KaAssignData::AssignObj*>(current)) < 0)
        current = data->find(KaAssignData::kFootswitch, record->block, record->param);
    if (current && record->index == 0) {
        clearing = true;
        status = data->unassign(current, false);
    } else if (current) {
        status = data->reassign(current, record->index, false);
    } else if (record->index != 0) {
        status = data->assign(KaAssignData::kFootswitch, record->index, record->block, record->param, false);
    }
    if (status < 0) reportAssignError(clearing, status);
}

// ---- keys

bool KaSignalFlowViewController::handleShortcutKey(int key, uint32_t modifiers) {
    if (modifiers != 0 || !view_) return false;
    struct Row {
        int key;
        int32_t kind, category, n;
    };
    static const Row kRows[] = {
        {1, 2, 0, 0},  {3, 2, 1, 0},  {23, 2, 2, 0}, {22, 2, 3, 0}, {5, 2, 4, 0},  {6, 2, 5, 0},
        {28, 2, 6, 1}, {29, 2, 6, 2}, {30, 2, 6, 3}, {31, 2, 6, 4}, {9, 0, -1, 0}, {15, 1, -1, 0},
    };
    for (const Row& r : kRows) {
        if (r.key != key) continue;
        // Key 29, for example, asks the view for kind 2, category 6, number 2.
        view_->highlightItem(r.kind, r.category, r.n);
        return true;
    }
    return false;
}

// ---- widget notifications

void KaSignalFlowViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    JxViewController::widgetEvent(code, source, data, context);
    // The window's tree is going away with the view in it.
    if (!root_) view_ = nullptr;
    if (!view_) return;
    const uint32_t id = source ? source->getId() : 0;
    switch (code) {
    case kXGNotifyValueByUser:
        if (id == XGFourCC("sfby")) {
            toggleBypass(view_->bypassButton()->item);
        } else if (id == XGFourCC("capu")) {
            auto* selector = dynamic_cast<KaCtrlAssignSelector*>(source);
            // Toggle 1011 becomes switch 15. Toggle 1000 becomes 0, which assignBypassSwitch takes
            // as a wish to clear an existing assignment.
            const uint8_t index = selector ? switchForToggle(selector->getValue()) : 0;
            if (XGRootWidget* root = view_->getRoot()) root->closeModalLayer(false);
            auto* item = selector ? dynamic_cast<KaSFVItem*>(selector->targetView) : nullptr;
            // The item must still be one of the view's; its object is read after the check.
            if (item && view_->itemForKey(item->object() ? item->object()->key : JxString()) == item)
                assignBypassSwitch(index, item->object()->key);
        }
        break;
    case kXGNotifyClicked:
        if (id == XGFourCC("sfdl")) {
            clearBlock(view_->deleteButton()->item);
        } else if (id == XGFourCC("sfmn") && menu_ && source == menu_) {
            KaSFVItem* item = menuItem_;
            switch (menu_->chosenValue()) {
            case 1: clearBlock(item); break;
            case 3: toggleBypass(item); break;
            case 5: cutBlock(item); break;
            case 6: copyBlock(item); break;
            case 7: pasteBlock(item); break;
            case 9: toggleSnapshotBypass(item); break;
            default:
                // Other values belong to the switch submenu, whose items carry their record in
                // userData. The record is read while the menu still exists; deleteMenu runs when
                // the next menu opens.
                if (XGPopupMenuWidget::MENUITEM* chosen = menu_->findItemByValue(menu_->chosenValue(), true))
                    applyBypassAssignment(static_cast<const KaAssignData::SwitchMenuItem*>(chosen->userData));
                break;
            }
            // Gives the keyboard back to the view, so the flow's shortcut keys work again after
            // the menu.
            view_->setFocus(true, true);
        } else if (id == XGFourCC("clos")) {
            XGRootWidget* root = view_->getRoot();
            if (popup_ && popup_->isVisible(true) && root) root->closeModalLayer(false);
        }
        break;
    case kXGNotifyRightDown:
        // Without a position from the toolkit, the menu opens at the item's own origin.
        if (KaSFVItem* item = itemOf(source)) showContextMenu(item, data ? *static_cast<XGPoint*>(data) : XGPoint{});
        break;
    case kXGNotifyDoubleClick:
        if (KaSFVItem* item = itemOf(source)) {
            // A double click on an empty slot has no parameters to show and is ignored.
            if (item->object() && !item->object()->isEmpty()) {
                post(KaUIEvent::ShowParameterPane);
                // MoveFocus with 1 is the flow view itself, which the container focuses; 2 is sent
                // here after the parameter pane has been asked for.
                post(KaUIEvent::MoveFocus, JxVariant(int32_t(2)));
            }
        }
        break;
    case kXGNotifyKeyDown: {
        // Keys pressed in the open context menu belong to the menu and must not also act on the
        // flow behind it.
        if (id == XGFourCC("sfmn") || !data) break;
        // The low 16 bits are the key and the high 16 bits the modifiers: 65573 is 1 * 65536 + 37,
        // so key 37 with modifier value 1.
        const uint32_t packed = *static_cast<uint32_t*>(data);
        const int key = int(packed & 0xFFFF);
        const uint32_t modifiers = packed >> 16;
        if (source == view_ && handleShortcutKey(key, modifiers)) break;
        if (key == kKeyReturn) {
            if (modifiers == 0) {
                // Handed straight to the application before the focus move is posted, so the pane
                // is dealt with first.
                if (app_) app_->handleUIEvent(uiEvent(KaUIEvent::ShowParameterPane));
                post(KaUIEvent::MoveFocus, JxVariant(int32_t(2)));
            } else if (modifiers == kXGModShift) {
                KaSFVItem* selected = view_->selectedItem();
                if (selected && selected->object() && selected->object()->kind == 2) {
                    // There is no pointer position for a menu opened by key, so it opens at the
                    // item's centre: bounds from 0 to 60 give 30.
                    const XGRect b = selected->getLocalBounds();
                    showContextMenu(selected, XGPoint{(b.left + b.right) / 2, (b.top + b.bottom) / 2});
                }
            }
        } else if (key == kKeyM && modifiers == 0) {
            if (app_) app_->handleUIEvent(uiEvent(KaUIEvent::ShowModelBrowser));
            post(KaUIEvent::MoveFocus, JxVariant(int32_t(2)));
        } else if (key == kKeySpace && modifiers == 0) {
            toggleBypass(view_->selectedItem());
        } else if (key == kKeyTab) {
            // Shift reverses the direction: 0 instead of 2. Other modifiers are ignored.
            post(KaUIEvent::MoveFocus, JxVariant(int32_t((modifiers & kXGModShift) ? 0 : 2)));
        }
        break;
    }
    case kXGNotifyPopupDismissed:
        view_->setFocus(true, true);
        break;
    case kKaSFNotifyPressSelected:
        if (view_->selectedItem()) post(KaUIEvent::ParameterSelected, JxVariant("@enabled"));
        break;
    case kKaSFNotifyPressBypassLabel: {
        KaSFVItem* item = itemOf(source);
        // Without assignment data there is nothing the popup could change, so it is not opened.
        if (!item || !item->object() || !assignData()) break;
        XGRootWidget* root = view_->getRoot();
        XGWidget* panel = root ? root->findChild(XGFourCC("cavw"), true) : nullptr;
        if (panel && panel->isVisible(true)) {
            // With the panel showing, the first press on the label selects the item. A press on an
            // item that is already selected asks for "@enabled" directly. The popup opens in both
            // cases.
            if (!item->isSelected())
                item->setSelected();
            else
                post(KaUIEvent::ParameterSelected, JxVariant("@enabled"));
        }
        const auto* at = static_cast<const KaSFVItemPoint*>(data);
        const XGPoint origin = item->getOriginInRoot();
        showBypassAssignPopup(item, XGPoint{origin.x + (at ? at->x : 0), origin.y + (at ? at->y : 0)});
        break;
    }
    case kKaSFNotifySelectedByUser:
        if (source == view_) {
            KaSFVItem* selected = view_->selectedItem();
            IJxEditorEdits* lib = edits();
            if (selected && selected->object() && !selected->object()->key.isEmpty()) {
                // Tells the unit which block the user selected. The opposite direction is
                // selectFollowingUnit, which sends a different notification so that the unit's own
                // cursor change is not written back.
                if (lib) lib->setParamValue(JxParamEdit::byProgram(JxBlockRef::global(), JxParamRef("@cursor_group"),
                                                                JxVariant(selected->object()->key)));
                post(KaUIEvent::ParameterSelected, JxVariant("@enabled"));
            }
        }
        break;
    default: break;
    }
}

// ---- application events and reports

void KaSignalFlowViewController::handleAppEvent(const JxUIEvent& event) {
    JxViewController::handleAppEvent(event);
    if (!view_) return;
    switch (kindOf(event)) {
    case KaUIEvent::DeviceOpened: {
        // The view's items go with the old data: a drag still running
        // forgets its item rather than touch it when it ends.
        dragged_ = nullptr;
        // The preview and the drop zones refer to the old flow's objects, so the whole drag state
        // is reset before the data is replaced.
        dropPreview();
        zones_.removeAll();
        zone_ = KaSFDropZone{};
        dragState_ = 0;
        // Detached before the delete, so no item points at freed objects while the new data is
        // built.
        view_->setData(nullptr);
        delete data_;
        data_ = new KaSignalFlowData(host_);
        KaEditorModels* models = KaEditorModels::of(host_);
        // A catalog set on this controller takes precedence over the one in the shared models.
        KaModelCatalog* catalog = catalog_ ? catalog_ : models ? models->catalog() : nullptr;
        // Whether the flow sees assignments is settled here, when the device opens: the reader is
        // passed on just when assignment data exists at this moment.
        if (catalog) data_->setSources(host_ ? host_->unitState() : nullptr, host_ ? host_->edits() : nullptr, catalog, assignData() ? assignments_ : nullptr);
        view_->setData(data_);
        break;
    }
    case KaUIEvent::LibrarianNotification:
        handleReport(textOf(event.value["what"]), event.value);
        break;
    case KaUIEvent::SignalFlowBanner:
        view_->setBannerText(textOf(event.value).cString());
        break;
    case KaUIEvent::AssignmentChanged: {
        // The open menu's switch records describe the assignments as they were before this change.
        if (event.value["onDevice"].toBool() && menuVisible()) dismissTransientUI(16);
        if (!data_) break;
        KaAssignData* assign = assignData();
        auto* record = static_cast<KaAssignData::AssignObj*>(const_cast<void*>(jxVariantPointer(event.value["object"])));
        // The pointer comes from the event and its object may already be deleted, so it must be
        // found in the list before record->block is read. If it is not there, as after a removal,
        // the whole flow is read again instead of one object.
        if (assign && record && assign->list().indexOf(record) >= 0) {
            KaSFVItem* item = view_->itemForKey(record->block);
            if (item && item->object()) {
                data_->readObject(item->object(), true);
                item->update(true);
            }
        } else {
            data_->reload();
            view_->updateItems(true);
        }
        break;
    }
    case KaUIEvent::MenuCommand: {
        KaSFVItem* selected = view_->selectedItem();
        // Acts on the selected item. The block methods accept null, so no selection simply does
        // nothing.
        switch (menuCommandOf(event.value.toInt32())) {
        case KaMenuCommand::Cut: cutBlock(selected); break;
        case KaMenuCommand::Copy: copyBlock(selected); break;
        case KaMenuCommand::Paste: pasteBlock(selected); break;
        case KaMenuCommand::Clear: clearBlock(selected); break;
        default: break;
        }
        break;
    }
    default: break;
    }
}

void KaSignalFlowViewController::selectFollowingUnit(const JxString& key) {
    if (key.isEmpty() || !view_) return;
    KaSFVItem* item = view_->itemForKey(key);
    // An item that is already selected is left alone, which avoids a needless notification and
    // redraw.
    if (!item || item->isSelected()) return;
    item->setSelectedFlag(true);
    item->updateOpacity();
    // Must stay the "by program" notification. widgetEvent answers the "by user" one by writing
    // "@cursor_group", which would send the unit's own cursor move back to it.
    item->notify(kKaSFNotifySelectedByProgram, nullptr);
    item->invalidate();
}

// Matches the cost of the update to the change: new contents reload and lay out everything, a
// snapshot re-reads the slots and adjusts opacity, and a single parameter touches one item.
void KaSignalFlowViewController::handleReport(const JxString& name, const JxVariant& payload) {
    const bool onDevice = payload["onDevice"].toBool();
    if (name == "EditBuffer_PresetContentsDidChange" || name == "EditBuffer_KasmoSignalFlowDidChange") {
        if (onDevice) dismissTransientUI(30);
        // A drag in progress catches up when it ends.
        if (!dragged_) refresh();
        // Set even while a drag delays the refresh. beginDrag measures its waiting time from here,
        // so a new drag does not start on a flow that is still changing.
        lastChange_ = nowMs();
    } else if (name == "EditBuffer_KasmoSnapshotDidChange") {
        if (!data_) return;
        for (int i = 0; i < KaSignalFlowData::kSlots; ++i) data_->readObject(data_->slot(i), false);
        view_->updateOpacities();
    } else if (name == "EditBuffer_KasmoCursorChange") {
        if (onDevice) dismissTransientUI(30);
        selectFollowingUnit(textOf(payload["groupID"]));
    } else if (name == "EditBuffer_ParamChanged") {
        handleParamChanged(payload);
    } else if (name == "EditBuffer_KasmoAssignmentsDidChange") {
        // Closed because its switch records may name assignments that no longer exist.
        if (menuVisible()) dismissTransientUI(16);
        if (!data_) return;
        data_->reload();
        view_->updateItems(true);
    }
}

// Reads the whole flow again and rebuilds the view in order: items first, then their layout, then
// the selection from the unit's cursor. Each step relies on the one before it; the cursor's key
// can be found just when the items match the new data.
void KaSignalFlowViewController::refresh() {
    if (!data_) return;
    data_->reload();
    if (!view_) return;
    view_->updateItems(false);
    view_->layoutItems(false, false);
    if (IJxUnitState* lib = unitState()) {
        JxVariant cursor;
        lib->getParamValue(JxBlockRef::global(), JxParamRef("@cursor_group"), cursor);
        selectFollowingUnit(textOf(cursor));
    }
    view_->invalidate();
}

void KaSignalFlowViewController::handleParamChanged(const JxVariant& payload) {
    if (!view_ || !data_) return;
    KaSFVItem* item = view_->itemForKey(textOf(payload["groupID"]));
    // A report for a block the view does not show, or one without a value, changes nothing.
    if (!item || !item->object() || payload["value"].isNull()) return;
    const bool onDevice = payload["onDevice"].toBool();
    const JxString param = textOf(payload["paramID"]);
    if (param == "@model") {
        if (onDevice) dismissTransientUI(30);
        data_->readObject(item->object(), true);
        item->update(true);
        view_->invalidate();
    } else if (param == "@enabled") {
        if (onDevice && menuVisible()) dismissTransientUI(16);
        // The object is re-read first because updateOpacity draws on what it now holds. Bypass
        // leaves the item's place alone, so no layout is needed.
        data_->readObject(item->object(), false);
        item->updateOpacity();
        item->invalidate();
    } else if (param == "@no_snapshot_bypass") {
        if (onDevice && menuVisible()) dismissTransientUI(16);
        data_->readObject(item->object(), false);
        item->update(true);
    } else if (param == "@input" || param == "@output") {
        if (onDevice) dismissTransientUI(30);
        data_->readObject(item->object(), false);
        item->update(true);
    }
}

// Fills in the text and enabled state of a menu entry; the edit itself is done when the
// MenuCommand event reaches handleAppEvent.
bool KaSignalFlowViewController::handleMenuCommand(int32_t command, JxMenuItemState* state) {
    const KaMenuCommand named = menuCommandOf(command);
    if (named == KaMenuCommand::Undo || named == KaMenuCommand::Redo) {
        if (state) kaview::undoMenuState(app_, edits(), named == KaMenuCommand::Redo, *state);
        return true;
    }
    KaSFVItem* selected = view_ ? view_->selectedItem() : nullptr;
    if (command >= toCode(KaMenuCommand::Cut) && command <= toCode(KaMenuCommand::Clear) && selected &&
        selected->object() && state) {
        // Both tables are indexed by the distance from Cut, so the four command codes must be
        // consecutive and in this order: distance 2 gives kActionPaste and "&Paste Block".
        static const int32_t kActions[] = {kActionCut, kActionCopy, kActionPaste, kActionClear};
        static const char* const kTexts[] = {"Cu&t Block", "&Copy Block", "&Paste Block", "C&lear Block"};
        state->enabled = canPerform(kActions[command - toCode(KaMenuCommand::Cut)], selected->object());
        state->text = kTexts[command - toCode(KaMenuCommand::Cut)];
        return true;
    }
    return JxViewController::handleMenuCommand(command, state);
}

// ---- the container

KaSignalFlowContainerViewController::KaSignalFlowContainerViewController(IKaEditorHost* host, XGWidget* root)
    : JxViewController(kaApplicationOf(host), root, false) {
    // Without a flow view in the tree no flow controller is created, which is why handleAppEvent
    // tests flow_.
    auto* view = root ? dynamic_cast<KaSignalFlowView*>(root->findChild(XGFourCC("sfvx"), true)) : nullptr;
    if (!view) return;
    flow_ = new KaSignalFlowViewController(host, view);
    addChild(flow_);
}

void KaSignalFlowContainerViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    JxViewController::widgetEvent(code, source, data, context);
    // Recorded before the filters below, so it also follows focus events that cause no redraw.
    if (code == kXGNotifyFocus && source) keyboardFocus_ = source->isRootFocus();
    if (code != kXGNotifyFocus || !root_ || (source && source->getId() == XGFourCC("sfmn"))) return;
    // A focus event may carry a flag; false means there is nothing to redraw, and a missing flag
    // counts as true.
    if (data && !*static_cast<bool*>(data)) return;
    root_->invalidate();
}

void KaSignalFlowContainerViewController::handleAppEvent(const JxUIEvent& event) {
    JxViewController::handleAppEvent(event);
    KaSignalFlowView* view = flow_ ? flow_->view() : nullptr;
    if (!view) return;
    // Runs after the base class has passed the event on.
    if (kindOf(event) == KaUIEvent::DeviceOpened) view->setVisible(true, true);
    if (kindOf(event) == KaUIEvent::MoveFocus && event.value.toInt32() == 1) view->setFocus(true, true);
}

// ---- dragging a block along the chain

void KaSignalFlowViewController::resetPreview() {
    if (!view_) return;
    // The new clone is shown before the old one goes, so no item is left
    // pointing into freed objects.
    KaSignalFlowData* fresh = data_ ? data_->clone() : nullptr;
    view_->setPreviewData(fresh);
    delete preview_;
    preview_ = fresh;
}

void KaSignalFlowViewController::dropPreview() {
    if (view_) view_->setPreviewData(nullptr);
    delete preview_;
    preview_ = nullptr;
}

void KaSignalFlowViewController::clearDragClipboard() {
    // An empty buffer stands for "nothing here": beginDrag ignores a clipboard of length 0.
    if (IJxEditorEdits* lib = edits()) lib->setClipboardData(JxString(kDragClipboard), uint32_t(-1), JxBuffer());
}

// An address is compared, never followed: an item made after the drag began
// (new unit information) can sit at the address of the one it replaced, so
// only the item the drag began with is taken.
KaSFVItem* KaSignalFlowViewController::draggedItemOf(XGWidget* source, const XGDragData::Block* block) const {
    KaSFVItem* item = view_ ? view_->itemFromBlock(block) : nullptr;
    return item && source == view_ && item == dragged_ ? item : nullptr;
}

// Builds the payload, marks the item as dragged and starts the toolkit's drag. The payload always
// holds the item's address for this view, plus the block's data when it can be copied; a block
// that cannot be copied can still be dragged.
void KaSignalFlowViewController::beginDrag(KaSFVItem* item) {
    // Unsigned subtraction stays right across the wrap: from 0xFFFFFF00 to 0x64 is 356 ms, which
    // is below 500, so the drag is refused.
    if (uint32_t(nowMs() - lastChange_) < kDragQuietMs) return;
    SFObj* obj = item ? item->object() : nullptr;
    XGRootWidget* root = view_ ? view_->getRoot() : nullptr;
    if (!obj || !root) return;
    XGDragData payload;
    const uintptr_t address = reinterpret_cast<uintptr_t>(item);
    payload.add(kKaSFDragItem, &address, sizeof address, 1, 0);
    IJxEditorEdits* lib = edits();
    if (obj->kind == 2 && lib && lib->copyBlock(IJxEditorEdits::Clipboard::Store, JxBlockRef::fromGroup(obj->key)) >= 0) {
        uint32_t number = 0;
        JxBuffer bytes;
        if (lib->getClipboardData(JxString(kDragClipboard), &number, &bytes) >= 0 && bytes.length() > 0) {
            JxBuffer block;
            // The data starts with the clipboard's number in the machine's own byte order,
            // followed by the block: 100 bytes of block give 104 in all.
            block.append(reinterpret_cast<const uint8_t*>(&number), sizeof number);
            block.append(bytes.data(), bytes.length());
            payload.add(kKaSFDragBlock, block.data(), block.length(), 1, 0);
        }
    }
    dragged_ = item;
    item->setDragging(true);
    // 0 matches no effect, so the first dragOver makes a new preview and new drop zones.
    dragState_ = 0;
    zone_ = KaSFDropZone{};
    XGImage* image = item->dragImage();
    // The pointer holds the image by its centre: an 80 by 60 image gives 40,30.
    const XGPoint hotspot = image ? XGPoint{image->width() / 2, image->height() / 2} : XGPoint{0, 0};
    root->startDrag(view_, &payload, kEffectMove | kEffectCopy, image, 1.0f, hotspot, nullptr);
    if (image) image->release();
}

// Called again and again during a drag. It picks the effect from the modifiers, checks the dragged
// item, finds the zone under the pointer and rearranges the preview when that zone changes.
// Nothing is sent to the unit before drop.
void KaSignalFlowViewController::dragOver(XGWidget* source, bool, const XGPoint& p, uint32_t modifiers,
                                          XGDragData* data, uint32_t, XGDropResult* result) {
    if (!view_ || !data_ || !result) return;
    uint8_t effect = modifiers == kXGModControl ? kEffectCopy : kEffectMove;
    // A drag from another window: the meaning of Control is turned round.
    if (!source) effect = effect == kEffectCopy ? kEffectMove : kEffectCopy;
    const bool sameSource = source == view_;
    // Only the view's own items are taken; anything else is refused unread.
    KaSFVItem* item = data ? draggedItemOf(source, data->find(kKaSFDragItem)) : nullptr;
    if (!item || !item->object() || item->object()->kind == -1) return;

    // dragState_ holds the last answer given. After kEffectNone it differs from the wanted effect,
    // so coming back from outside a zone also starts from a fresh clone.
    if (!preview_ || effect != dragState_) {
        resetPreview();
        zones_.removeAll();
    }
    SFObj* obj = item->object();
    if (zones_.count() == 0 && effect == kEffectMove && obj->kind == 2) view_->buildDropZones(item, zones_);

    const KaSFDropZone* hit = nullptr;
    for (uint32_t i = 0; i < zones_.count(); ++i) {
        const KaSFDropZone& z = zones_.at(i);
        // Each zone reaches one unit further on all sides: one from 100 to 140 takes x from 99 to
        // 140. Type -1 is not a target. The first match wins, so the order of the zones matters
        // where they meet.
        if (z.type != -1 && z.left - 1 <= p.x && p.x < z.right + 1 && z.top - 1 <= p.y && p.y < z.bottom + 1) {
            hit = &z;
            break;
        }
    }

    if (!hit) {
        zone_ = KaSFDropZone{};
        effect = kEffectNone;
        // Done once on leaving the zones; while the pointer stays outside, the view is not laid
        // out again.
        if (dragState_ != kEffectNone) {
            // Everything slides back to where the unit has it.
            resetPreview();
            item->update(false);
            view_->layoutItem(view_->inputItem(), false);
            view_->layoutItem(view_->outputItem(), false);
            for (int i = 0; i < KaSignalFlowData::kSlots; ++i) view_->layoutItem(view_->blockItem(i), true);
            view_->updateSignalLineEnds();
            view_->invalidate();
            zones_.removeAll();
        }
    } else {
        result->format = kKaSFDragItem;
        // Small movements inside the same zone must not move the block again.
        const bool same = hit->target == zone_.target && hit->type == zone_.type && hit->slot == zone_.slot;
        if (!same || dragState_ != effect) {
            // Copied, because hit points into zones_, which is emptied below.
            zone_ = *hit;
            if (zone_.type == 2 || zone_.type == 3) {
                SFObj* target = zone_.target;
                // Kept by value: resetPreview frees the object that target points to.
                const JxString key = target->key;
                // Type 2 places the block before the slot and type 3 after it, matching the
                // !m.after passed for the derived moves.
                bool moved = preview_->moveBlock(target, zone_.slot, zone_.type == 2);
                if (moved && target->kind == 2) {
                    // The preview shows the real layout plus the one derived
                    // move, never a pile of hover moves.
                    JxArray<KaSignalFlowData::MoveOperation> moves(4);
                    // Compares the hovered layout with the unit's and gives the moves that lead
                    // from one to the other. They are then replayed on a fresh clone.
                    if (preview_->computeMoves(data_, target, moves)) {
                        resetPreview();
                        for (uint32_t i = 0; i < moves.count(); ++i) {
                            const KaSignalFlowData::MoveOperation& m = moves.at(i);
                            SFObj* o = preview_->find(m.key);
                            // The first move that fails ends the replay, and the view is then not
                            // laid out with a half-finished order.
                            moved = o && preview_->moveBlock(o, m.slot, !m.after);
                            if (!moved) break;
                        }
                        // The old target went with the old clone, so its counterpart is found by
                        // key. The next call compares it with the new zones.
                        zone_.target = preview_->find(key);
                    }
                }
                // The zones describe the layout before this move; leaving the list empty makes the
                // next call build them from the new one.
                zones_.removeAll();
                if (moved) view_->layoutItems(true, true);
            }
        }
    }
    // The toolkit hands every drag-over a fresh result, so the answer is
    // given each time.
    sourceRemoval_ = !sameSource && effect == kEffectMove;
    dragState_ = effect;
    result->effect = effect;
}

void KaSignalFlowViewController::dragLeave(XGWidget* source, XGDragData* data) {
    if (!view_) return;
    KaSFVItem* item = data ? draggedItemOf(source, data->find(kKaSFDragItem)) : nullptr;
    if (!item || !item->object() || item->object()->kind != 2) return;
    // Returns to the unit's layout while the pointer is elsewhere. The zones pointed into the old
    // preview, so they go too and are rebuilt when the drag returns.
    resetPreview();
    zones_.removeAll();
    view_->layoutItems(true, true);
}

bool KaSignalFlowViewController::drop(XGWidget* source, const XGPoint&, void* payload, XGDropResult* result) {
    if (!payload || !result || result->effect == 0) {
        // A drag that began in this view is cleaned up by dragEnd instead.
        if (source != view_) dropPreview();
        dragState_ = 0;
        return false;
    }
    if (result->format == kKaSFDragItem && result->effect == kEffectMove) {
        KaSFVItem* item = draggedItemOf(source, static_cast<const XGDragData::Block*>(payload));
        SFObj* obj = item ? item->object() : nullptr;
        if (!obj) return false;
        if (obj->kind == 2) {
            JxArray<KaSignalFlowData::MoveOperation> moves(4);
            IJxEditorEdits* lib = edits();
            // The edits are derived from the difference between preview and unit, so what the user
            // saw is what is sent. Dragging one block can need several moves.
            if (preview_ && data_ && preview_->computeMoves(data_, obj, moves)) {
                for (uint32_t i = 0; lib && i < moves.count(); ++i) {
                    const KaSignalFlowData::MoveOperation& m = moves.at(i);
                    // One move is the user's; a rearrangement's steps are the program's.
                    const JxEditOrigin origin = moves.count() == 1 ? JxEditOrigin::User : JxEditOrigin::Program;
                    // The unit's reports correct the screen whatever the status.
                    lib->moveBlock(JxMoveEdit{JxBlockRef::fromGroup(m.key), m.slot, m.after, origin});
                }
            } else {
                JxVariant report;
                report.makeDictionary();
                report["text"] = JxVariant(app_ ? app_->localizedString("signalflow.err.move2",
                                                                        "There were error(s) rearranging the signal "
                                                                        "flow as a result of this move.")
                                                : JxString(""));
                report["error"] = JxVariant(int32_t(0));
                post(KaUIEvent::OperationFailed, report);
            }
        }
    }
    clearDragClipboard();
    dragState_ = 0;
    return true;
}

void KaSignalFlowViewController::dragEnd(bool droppedHere, XGDropResult* result) {
    post(KaUIEvent::SignalFlowBanner);
    const bool moveOut = !droppedHere && result && result->effect == kEffectMove;
    if ((droppedHere && sourceRemoval_) || moveOut) {
        IJxEditorEdits* lib = edits();
        SFObj* obj = dragged_ ? dragged_->object() : nullptr;
        // Counts as a failure from the start, so a missing block or librarian is reported just
        // like a refused removal.
        int32_t status = -4;
        // Reached when another target has taken the block as a move, so the original must be
        // removed here.
        if (obj && lib) status = lib->removeBlock(JxBlockRef::fromGroup(obj->key), droppedHere ? JxEditOrigin::Program : JxEditOrigin::User);
        if (status < 0) {
            reportError("signalflow.err.clear", "Failed to remove item.", status);
            if (dragged_) dragged_->setVisible(true, true);
        }
        if (droppedHere && lib) lib->completeUndoRecord(status);
    }
    if (dragged_) {
        dragged_->setDragging(false);
        dragged_->updateCaptionVisibility();
        dragged_->invalidate();
        // While dragged_ is set, handleReport puts off its refresh and draggedItemOf accepts the
        // item, so it must be cleared before the refresh below.
        dragged_ = nullptr;
    }
    // Must come before refresh(), so that the view lays out data_ and not the clone.
    dropPreview();
    zones_.removeAll();
    zone_ = KaSFDropZone{};
    sourceRemoval_ = false;
    // Catches up with reports that arrived during the drag, and also undoes the hover layout if
    // nothing was dropped.
    refresh();
    clearDragClipboard();
    dragState_ = 0;
}

// Only a target asking for the source's removal changes the preview here.
void KaSignalFlowViewController::dragFeedback(XGDropResult* result) {
    if (!view_) return;
    const bool removal = sourceRemoval_ && result && result->effect == kEffectMove;
    if (removal && dragState_ != 3) {
        resetPreview();
        zones_.removeAll();
        view_->updateItems(false);
        view_->layoutItems(true, true);
        dragState_ = 3;
    } else if (!removal && dragState_ == 3) {
        resetPreview();
        zones_.removeAll();
        view_->updateItems(false);
        view_->layoutItems(true, false);
        dragState_ = 2;
    }
}
