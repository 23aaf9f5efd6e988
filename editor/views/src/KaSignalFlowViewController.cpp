#include "editor/views/KaSignalFlowViewController.h"

#include "app/KasmoEditApp.h"
#include "editor/models/KaModelCatalog.h"
#include "editor/widgets/KaContextMenu.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "platform/clock/Clock.h"
#include "xg/XGImageDB.h"
#include "xg/XGRootWidget.h"

namespace {

constexpr uint32_t kUserChange = 0x80000000u;

enum : int32_t {
    kEventUnitInfo = 6,
    kEventReport = 12,
    kEventError = 14,
    kEventFocus = 17,
    kEventAssignRow = 28,
    kEventBanner = 38,
    kEventInspectorParams = 56,
    kEventInspectorModels = 57,
};

enum : int { kKeyReturn = 52, kKeyM = 13, kKeySpace = 37, kKeyTab = 49 };
enum : uint32_t { kShift = 1, kControl = 2, kAlt = 4 };

JxString textOf(const JxVariant& v) {
    if (v.type() == JxVariant::kBuffer) return v.bufferToString();
    if (const JxString* s = v.asString()) return *s;
    return JxString();
}

uint32_t nowMs() { return uint32_t(platform::clock::nowMs()); }

}  // namespace

KaSignalFlowViewController::KaSignalFlowViewController(KasmoEditApp* app, KaSignalFlowView* view)
    : JxViewController(app, view, false), editApp_(app), view_(view) {}

KaSignalFlowViewController::~KaSignalFlowViewController() {
    if (view_) view_->setData(nullptr);
    delete data_;
    if (menu_) {
        if (XGWidget* parent = menu_->getParent()) parent->removeChild(menu_, false);
        delete menu_;
    }
}

KasmoEditorLibrarian* KaSignalFlowViewController::librarian() const {
    return editApp_ ? editApp_->librarian() : nullptr;
}

void KaSignalFlowViewController::post(int32_t code, const JxVariant& value) {
    if (!app_) return;
    JxUIEvent event;
    event.code = code;
    event.value = value;
    app_->postUIEvent(event);
}

void KaSignalFlowViewController::reportError(const char* key, const char* text, int32_t status) {
    JxVariant report;
    report.makeDictionary();
    report["text"] = JxVariant(app_ ? app_->localizedString(key, text) : JxString(text));
    report["error"] = JxVariant(status);
    post(kEventError, report);
}

KaSFVItem* KaSignalFlowViewController::itemOf(XGWidget* source) const {
    if (!source || source->typeCode() != XGFourCC("sfvi")) return nullptr;
    return dynamic_cast<KaSFVItem*>(source);
}

bool KaSignalFlowViewController::menuVisible() const { return menu_ && menu_->isOpen(); }

// ---- block actions

void KaSignalFlowViewController::clearBlock(KaSFVItem* item) {
    SFObj* obj = item ? item->object() : nullptr;
    KasmoEditorLibrarian* lib = librarian();
    if (!obj || !lib) return;
    const int32_t status = lib->removeBlock(0, JxVariant(obj->key), kUserChange);
    if (status < 0) {
        reportError("signalflow.err.clear", "Failed to remove item.", status);
        item->setVisible(true, true);
    }
}

void KaSignalFlowViewController::cutBlock(KaSFVItem* item) {
    SFObj* obj = item ? item->object() : nullptr;
    KasmoEditorLibrarian* lib = librarian();
    if (!obj || !lib) return;
    int32_t status = lib->copyBlock(1, 0, JxVariant(obj->key));
    if (status >= 0) status = lib->removeBlock(0, JxVariant(obj->key), kUserChange);
    if (status < 0) reportError("signalflow.err.cut", "Failed to cut item.", status);
}

void KaSignalFlowViewController::copyBlock(KaSFVItem* item) {
    SFObj* obj = item ? item->object() : nullptr;
    KasmoEditorLibrarian* lib = librarian();
    if (!obj || !lib) return;
    const int32_t status = lib->copyBlock(1, 0, JxVariant(obj->key));
    if (status < 0) reportError("signalflow.err.copy", "Failed to copy item.", status);
}

void KaSignalFlowViewController::pasteBlock(KaSFVItem* item) {
    SFObj* obj = item ? item->object() : nullptr;
    KasmoEditorLibrarian* lib = librarian();
    if (!obj || !lib) return;
    const JxVariant target = obj->key.isEmpty() ? JxVariant(obj->position) : JxVariant(obj->key);
    const int32_t status = lib->pasteBlock(1, 0, target, kUserChange);
    if (status < 0) reportError("signalflow.err.paste", "Failed to paste item.", status);
}

void KaSignalFlowViewController::toggleBypass(KaSFVItem* item) {
    SFObj* obj = item ? item->object() : nullptr;
    KasmoEditorLibrarian* lib = librarian();
    if (!obj || !lib || !obj->canBypass) return;
    JxVariant enabled;
    lib->getParamValue(0, JxVariant(obj->key), JxVariant("@enabled"), enabled);
    if (enabled.isNull()) return;
    const int32_t status =
        lib->setParamValue(0, JxVariant(obj->key), JxVariant("@enabled"), JxVariant(!enabled.toBool()), kUserChange);
    if (status < 0) reportError("signalflow.err.bypass", "Failed to bypass item.", status);
}

void KaSignalFlowViewController::toggleSnapshotBypass(KaSFVItem* item) {
    SFObj* obj = item ? item->object() : nullptr;
    KasmoEditorLibrarian* lib = librarian();
    if (!obj || !lib || !obj->canBypass) return;
    JxVariant current;
    lib->getParamValue(0, JxVariant(obj->key), JxVariant("@no_snapshot_bypass"), current);
    const int32_t status =
        lib->setParamValue(0, JxVariant(obj->key), JxVariant("@no_snapshot_bypass"), JxVariant(!current.toBool()), 0);
    if (status < 0) reportError("assign.err.ss_bypass", "Failed to set snapshot bypass.", status);
}

bool KaSignalFlowViewController::canPerform(int32_t action, const SFObj* obj) {
    KasmoEditorLibrarian* lib = librarian();
    if (!lib || !obj) return false;
    const JxVariant key(obj->key);
    switch (action) {
    case kActionClear: return lib->canRemoveBlock(0, key, 0) >= 0;
    case kActionBypass: return obj->canBypass;
    case kActionCut: return canPerform(kActionClear, obj) && lib->canCopyBlock(1, 0, key) >= 0;
    case kActionCopy: return lib->canCopyBlock(1, 0, key) >= 0;
    case kActionPaste: return lib->canPasteBlock(1, 0, key, 0) >= 0;
    default: return false;
    }
}

// ---- context menu

void KaSignalFlowViewController::showContextMenu(KaSFVItem* item, const XGPoint& point) {
    if (!item || !item->object() || !view_) return;
    XGRootWidget* root = view_->getRoot();
    if (!root) return;
    if (menu_) {
        if (XGWidget* parent = menu_->getParent()) parent->removeChild(menu_, false);
        delete menu_;
        menu_ = nullptr;
    }
    menu_ = new KaContextMenu(XGFourCC("sfmn"), 0, item);
    menuItem_ = item;
    buildContextMenu(item->object());
    int left = 0, right = 0;
    bool autoHide = false;
    menu_->getMargins(&left, &right, &autoHide);
    menu_->setMargins(16, 12, autoHide);
    menu_->setCheckedImage(XGImageDB::instance()->imageForKey(34));
    const XGPoint origin = item->getOriginInRoot();
    menu_->popup(root, this, XGPoint{origin.x + point.x, origin.y + point.y}, 0, 0, 0, -1);
}

void KaSignalFlowViewController::buildContextMenu(SFObj* obj) {
    KasmoEditorLibrarian* lib = librarian();
    if (!menu_ || !lib || !obj) return;
    const JxVariant key(obj->key);
    const bool clearAllowed = canPerform(kActionClear, obj);
    const bool cutAllowed = canPerform(kActionCut, obj);
    const bool copyAllowed = lib->canCopyBlock(1, 0, key) >= 0;
    const bool pasteAllowed = lib->canPasteBlock(1, 0, key, 0) >= 0;
    JxVariant enabled;
    lib->getParamValue(0, key, JxVariant("@enabled"), enabled);
    auto text = [this](const char* k, const char* fallback) {
        return app_ ? app_->localizedString(k, fallback) : JxString(fallback);
    };
    auto add = [&](int32_t value, const char* k, const char* fallback, bool disabled, bool checked) {
        menu_->addItem(-1, text(k, fallback).cString(), value, nullptr, (disabled ? 1u : 0u) | (checked ? 2u : 0u));
    };
    const bool block = obj->kind == 2;
    if (block) {
        if (enabled.toBool())
            add(3, "signalflow.menu.bypass", "Bypass", !obj->canBypass, false);
        else
            add(3, "signalflow.menu.enable", "Enable", !obj->canBypass, false);
    }
    // The "Bypass Assign" submenu comes with the assignment data.
    if (block && obj->canBypass) add(9, "signalflow.menu.bypass_s", "Snapshot Bypass", false, obj->snapshotBypass);
    if (menu_->itemCount() > 0) menu_->setItemSeparator(menu_->itemCount() - 1, true);
    const bool ordinary = obj->categoryIndex() == 6;
    if (ordinary) add(5, "signalflow.menu.cut", "Cut", !cutAllowed, false);
    add(6, "signalflow.menu.copy", "Copy", !copyAllowed, false);
    add(7, "signalflow.menu.paste", "Paste", !pasteAllowed, false);
    if (ordinary) add(1, "signalflow.menu.clear", "Clear Block", !clearAllowed, false);
    menu_->setItemShortcut(3, "Space", 0);
    menu_->setItemShortcut(5, "X", kControl);
    menu_->setItemShortcut(6, "C", kControl);
    menu_->setItemShortcut(7, "V", kControl);
    menu_->setItemShortcut(1, "Del", 0);
    bool any = false;
    for (int i = 0; i < menu_->itemCount(); ++i)
        if (!(menu_->itemAt(i)->flags & 1u)) any = true;
    if (!any) menu_->removeAllItems();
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
        if (id == XGFourCC("sfby")) toggleBypass(view_->bypassButton()->item);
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
            default: break;
            }
            view_->setFocus(true, true);
        }
        break;
    case kXGNotifyRightDown:
        if (KaSFVItem* item = itemOf(source)) showContextMenu(item, data ? *static_cast<XGPoint*>(data) : XGPoint{});
        break;
    case kXGNotifyDoubleClick:
        if (KaSFVItem* item = itemOf(source)) {
            if (item->object() && !item->object()->isEmpty()) {
                post(kEventInspectorParams);
                post(kEventFocus, JxVariant(int32_t(2)));
            }
        }
        break;
    case kXGNotifyKeyDown: {
        if (id == XGFourCC("sfmn") || !data) break;
        const uint32_t packed = *static_cast<uint32_t*>(data);
        const int key = int(packed & 0xFFFF);
        const uint32_t modifiers = packed >> 16;
        if (source == view_ && handleShortcutKey(key, modifiers)) break;
        if (key == kKeyReturn) {
            if (modifiers == 0) {
                if (editApp_) editApp_->handleUIEvent(JxUIEvent{kEventInspectorParams, JxVariant()});
                post(kEventFocus, JxVariant(int32_t(2)));
            } else if (modifiers == kShift) {
                KaSFVItem* selected = view_->selectedItem();
                if (selected && selected->object() && selected->object()->kind == 2) {
                    const XGRect b = selected->getLocalBounds();
                    showContextMenu(selected, XGPoint{(b.left + b.right) / 2, (b.top + b.bottom) / 2});
                }
            }
        } else if (key == kKeyM && modifiers == 0) {
            if (editApp_) editApp_->handleUIEvent(JxUIEvent{kEventInspectorModels, JxVariant()});
            post(kEventFocus, JxVariant(int32_t(2)));
        } else if (key == kKeySpace && modifiers == 0) {
            toggleBypass(view_->selectedItem());
        } else if (key == kKeyTab) {
            post(kEventFocus, JxVariant(int32_t((modifiers & kShift) ? 0 : 2)));
        }
        break;
    }
    case kXGNotifyPopupDismissed:
        view_->setFocus(true, true);
        break;
    case kKaSFNotifyPressSelected:
        if (view_->selectedItem()) post(kEventAssignRow, JxVariant("@enabled"));
        break;
    case kKaSFNotifySelectedByUser:
        if (source == view_) {
            KaSFVItem* selected = view_->selectedItem();
            KasmoEditorLibrarian* lib = librarian();
            if (selected && selected->object() && !selected->object()->key.isEmpty()) {
                if (lib) lib->setParamValue(-1, JxVariant("global"), JxVariant("@cursor_group"),
                                            JxVariant(selected->object()->key), 0);
                post(kEventAssignRow, JxVariant("@enabled"));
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
    switch (event.code) {
    case kEventUnitInfo: {
        view_->setData(nullptr);
        delete data_;
        data_ = new KaSignalFlowData(editApp_);
        if (catalog_) data_->setSources(librarian(), catalog_, nullptr);
        view_->setData(data_);
        break;
    }
    case kEventReport:
        handleReport(textOf(event.value["what"]), event.value);
        break;
    case kEventBanner:
        view_->setBannerText(textOf(event.value).cString());
        break;
    case kJxUIEventMenuCommand: {
        KaSFVItem* selected = view_->selectedItem();
        switch (event.value.toInt32()) {
        case 200: cutBlock(selected); break;
        case 201: copyBlock(selected); break;
        case 202: pasteBlock(selected); break;
        case 203: clearBlock(selected); break;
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
    if (!item || item->isSelected()) return;
    item->setSelectedFlag(true);
    item->updateOpacity();
    item->notify(kKaSFNotifySelectedByProgram, nullptr);
    item->invalidate();
}

void KaSignalFlowViewController::handleReport(const JxString& name, const JxVariant& payload) {
    const bool onDevice = payload["onDevice"].toBool();
    if (name == "EditBuffer_PresetContentsDidChange" || name == "EditBuffer_KasmoSignalFlowDidChange") {
        if (onDevice) dismissTransientUI(30);
        refresh();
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
        if (menuVisible()) dismissTransientUI(16);
        if (!data_) return;
        data_->reload();
        view_->updateItems(true);
    }
}

void KaSignalFlowViewController::refresh() {
    if (!data_) return;
    data_->reload();
    if (!view_) return;
    view_->updateItems(false);
    view_->layoutItems(false, false);
    if (KasmoEditorLibrarian* lib = librarian()) {
        JxVariant cursor;
        lib->getParamValue(-1, JxVariant("global"), JxVariant("@cursor_group"), cursor);
        selectFollowingUnit(textOf(cursor));
    }
    view_->invalidate();
}

void KaSignalFlowViewController::handleParamChanged(const JxVariant& payload) {
    if (!view_ || !data_) return;
    KaSFVItem* item = view_->itemForKey(textOf(payload["groupID"]));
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

bool KaSignalFlowViewController::handleMenuCommand(int32_t command, JxMenuItemState* state) {
    KaSFVItem* selected = view_ ? view_->selectedItem() : nullptr;
    if (command >= 200 && command <= 203 && selected && selected->object() && state) {
        static const int32_t kActions[] = {kActionCut, kActionCopy, kActionPaste, kActionClear};
        static const char* const kTexts[] = {"Cu&t Block", "&Copy Block", "&Paste Block", "C&lear Block"};
        state->enabled = canPerform(kActions[command - 200], selected->object());
        state->text = kTexts[command - 200];
        return true;
    }
    return JxViewController::handleMenuCommand(command, state);
}

// ---- the container

KaSignalFlowContainerViewController::KaSignalFlowContainerViewController(KasmoEditApp* app, XGWidget* root)
    : JxViewController(app, root, false) {
    auto* view = root ? dynamic_cast<KaSignalFlowView*>(root->findChild(XGFourCC("sfvx"), true)) : nullptr;
    if (!view) return;
    flow_ = new KaSignalFlowViewController(app, view);
    addChild(flow_);
}

void KaSignalFlowContainerViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    JxViewController::widgetEvent(code, source, data, context);
    if (code != kXGNotifyFocus || !root_ || (source && source->getId() == XGFourCC("sfmn"))) return;
    if (data && !*static_cast<bool*>(data)) return;
    root_->invalidate();
}

void KaSignalFlowContainerViewController::handleAppEvent(const JxUIEvent& event) {
    JxViewController::handleAppEvent(event);
    KaSignalFlowView* view = flow_ ? flow_->view() : nullptr;
    if (!view) return;
    if (event.code == kEventUnitInfo) view->setVisible(true, true);
    if (event.code == kEventFocus && event.value.toInt32() == 1) view->setFocus(true, true);
}
