/*
 * Runs the preferences dialog, whose pages show settings kept partly by the host and partly by the
 * connected unit. KaPrefDialogController builds the tab controller once the widgets are loaded,
 * passes application events to it, and saves the preferences at unload. The tab controller makes
 * one controller for each page it finds in the layout. On the two settings pages, refresh(true,
 * ...) brings a value to the menu and refresh(false, ...) stores the user's choice. Loads are
 * marked as set by program and only changes marked as made by the user are stored, so a load is
 * not written back.
 */
#include "editor/dialogs/KaPrefDialogController.h"

#include <string>

#include "app/JxPreferences.h"
#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "edlib/notifications/KaUIEvent.h"
#include "edlib/presets/IJxEditorLibrarian.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGTextMenuWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

// Each test guards the next: the kind is checked before the value is read, and "what" may be
// absent or hold no text.
bool isSettingChanged(const JxUIEvent& event) {
    const JxString* what = kindOf(event) == KaUIEvent::LibrarianNotification ? event.value["what"].asString() : nullptr;
    return what && what->cString() && std::string(what->cString()) == "Device_SettingChanged";
}

// The pedal mode is a bool on the unit; its menu index is 0 or 1.
int32_t pedalModeIndex(const JxVariant& v) {
    // Takes a number as well as a bool; any number but 0 gives index 1.
    return v.type() == JxVariant::kBool ? (v.toBool() ? 1 : 0) : (v.toInt32() != 0 ? 1 : 0);
}

}  // namespace

// ---- General

KaGeneralPrefsViewController::KaGeneralPrefsViewController(IKaEditorHost* host, XGWidget* page,
                                                           KaPrefDialogController* dialog)
    : JxViewController(host->application(), page, false), host_(host), dialog_(dialog) {
    getWidget(check_, XGFourCC("chud"));
    // Takes the state of the unit as it is now; later changes arrive through handleAppEvent.
    if (check_) check_->setEnabled(host->unitReady(), true);
}

void KaGeneralPrefsViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    if (code == kXGNotifyClicked && source && source == check_) {
        // The dialog goes first: the update check may open a dialog of its own.
        if (dialog_) dialog_->finish(2);
        host_->post(KaUIEvent::ShowUpdateResult);
        return;
    }
    JxViewController::widgetEvent(code, source, data, context);
}

void KaGeneralPrefsViewController::handleAppEvent(const JxUIEvent& event) {
    const bool gone = kindOf(event) == KaUIEvent::DeviceClosed || kindOf(event) == KaUIEvent::UnitNotReady;
    if (check_ && gone) check_->setEnabled(false, true);
    if (check_ && kindOf(event) == KaUIEvent::UnitReady) check_->setEnabled(true, true);
    JxViewController::handleAppEvent(event);
}

// ---- Presets and impulse responses

KaPresetIRPrefsViewController::KaPresetIRPrefsViewController(IKaEditorHost* host, XGWidget* page)
    : JxViewController(host->application(), page, false), host_(host) {
    getWidget(menu_, XGFourCC("simn"));
}

// Works in both directions: load copies the preference to the menu, otherwise the menu's value is
// stored. Nothing happens while the host offers no edits object, or for a source other than the
// menu; a null source passes.
void KaPresetIRPrefsViewController::refresh(bool load, XGWidget* source) {
    if (!menu_ || !host_->edits() || (source && source != menu_)) return;
    if (load) {
        const int32_t v = host_->preference("StereoIRImport", JxVariant()).toInt32();
        menu_->setValue(v, kXGNotifyValueByProgram, true);
    } else {
        host_->setPreference("StereoIRImport", JxVariant(menu_->getValue()));
    }
}

void KaPresetIRPrefsViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    if (code == kXGNotifyValueByUser && source && source == menu_) refresh(false, source);
    JxViewController::widgetEvent(code, source, data, context);
}

void KaPresetIRPrefsViewController::handleAppEvent(const JxUIEvent& event) {
    // StereoIRImport is kept by the host, so a change of one setting on the unit does not concern
    // it; only a reset of all settings there reloads the menu.
    if (isSettingChanged(event) && event.value["onDevice"].toBool() && event.value["resetAll"].toBool())
        refresh(true, nullptr);
    JxViewController::handleAppEvent(event);
}

// ---- Device

KaDevicePrefsViewController::KaDevicePrefsViewController(IKaEditorHost* host, XGWidget* page)
    : JxViewController(host->application(), page, false), host_(host) {
    label_ = page->findChild(XGFourCC("ltel"), true);
    getWidget(menu_, XGFourCC("ltem"));
}

// The gate for both directions of refresh. unitState is used for reading and edits for writing,
// yet both must be present for either.
bool KaDevicePrefsViewController::active() const {
    return label_ && menu_ && host_->unitState() && host_->edits() && host_->unitReady();
}

void KaDevicePrefsViewController::refresh(bool load, XGWidget* source) {
    if (!active()) return;
    if (load) {
        JxVariant v;
        // A failed read leaves the menu as it was rather than showing a mode the unit did not
        // report.
        if (host_->unitState()->getDeviceSetting(JxVariant("Exp2Mode"), v) < 0) return;
        menu_->setValue(pedalModeIndex(v), kXGNotifyValueByProgram, true);
    } else if (!source || source == menu_) {
        // The reverse of pedalModeIndex: index 0 is sent as false, 1 as true.
        host_->edits()->setDeviceSetting(JxVariant("Exp2Mode"), JxVariant(menu_->getValue() != 0));
    }
}

void KaDevicePrefsViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    if (code == kXGNotifyValueByUser && source && source == menu_) refresh(false, source);
    JxViewController::widgetEvent(code, source, data, context);
}

void KaDevicePrefsViewController::handleAppEvent(const JxUIEvent& event) {
    if (kindOf(event) == KaUIEvent::UnitReady) {
        refresh(true, nullptr);
    } else if (isSettingChanged(event) && event.value["onDevice"].toBool()) {
        const JxString* setting = event.value["setting"].asString();
        // Tested first, because the event's own value is used only when a single setting changed;
        // after a full reset the unit is asked again.
        if (event.value["resetAll"].toBool()) {
            refresh(true, nullptr);
        } else if (menu_ && setting && setting->cString() && std::string(setting->cString()) == "Exp2Mode") {
            // Shown only: writing it back would echo the unit's own change.
            menu_->setValue(pedalModeIndex(event.value["value"]), kXGNotifyValueByProgram, true);
        }
    }
    JxViewController::handleAppEvent(event);
}

// ---- Tabs

KaPrefsTabViewController::KaPrefsTabViewController(IKaEditorHost* editorHost, XGWidget* host,
                                                   KaPrefDialogController* dialog)
    : JxTabViewController(editorHost->application(), host, false) {
    getWidget(selector_, XGFourCC("tabs"));
    setTabSelector(selector_);
    JxArray<JxViewController*> tabs(3);
    // A page missing from the layout is skipped. Each controller made goes to three places: the
    // children, the tab order, and pages_, which refreshAll walks.
    if (XGWidget* page = host->findChild(XGFourCC("ptbV"), true)) {
        auto* c = new KaGeneralPrefsViewController(editorHost, page, dialog);
        addChild(c);
        tabs.append(c);
        pages_.append(c);
    }
    if (XGWidget* page = host->findChild(XGFourCC("ptbP"), true)) {
        auto* c = new KaPresetIRPrefsViewController(editorHost, page);
        addChild(c);
        tabs.append(c);
        pages_.append(c);
    }
    if (XGWidget* page = host->findChild(XGFourCC("ptbD"), true)) {
        auto* c = new KaDevicePrefsViewController(editorHost, page);
        addChild(c);
        tabs.append(c);
        pages_.append(c);
    }
    setViewControllers(tabs);
    setDeviceTabsEnabled(editorHost->unitReady());
}

void KaPrefsTabViewController::refreshAll() {
    for (uint32_t i = 0; i < pages_.count(); ++i) pages_.at(i)->refresh(true, nullptr);
}

// Button 0, the general page, stays usable without a unit; buttons 1 and 2 follow the unit's
// state.
void KaPrefsTabViewController::setDeviceTabsEnabled(bool on) {
    if (!selector_) return;
    for (int i = 1; i <= 2; ++i)
        if (XGWidget* button = selector_->buttonAt(i)) button->setEnabled(on, true);
}

void KaPrefsTabViewController::handleAppEvent(const JxUIEvent& event) {
    if (kindOf(event) == KaUIEvent::DeviceClosed || kindOf(event) == KaUIEvent::UnitNotReady) {
        // Goes back to the general page before the other buttons are disabled, so the dialog does
        // not stay on a page whose button is off.
        if (selector_ && selector_->getValue() != 0) selector_->setValueNotify(0, true, false);
        setDeviceTabsEnabled(false);
    } else if (kindOf(event) == KaUIEvent::UnitReady) {
        setDeviceTabsEnabled(true);
    }
    JxTabViewController::handleAppEvent(event);
}

// ---- Dialog

KaPrefDialogController::KaPrefDialogController(IKaEditorHost* host)
    : JxXGDialogController(host->application(),
                           host->application()->localizedFormat("dlgtitle.prefs", "%s Preferences",
                                                                host->application()->productName().cString()),
                           JxString("dlg_prefs.xml"), 0),
      host_(host) {}

// The exchange clears tabs_ before the object is destroyed, so code reached from its destructor
// finds null and not a half-destroyed controller.
KaPrefDialogController::~KaPrefDialogController() { delete std::exchange(tabs_, nullptr); }

// Drops the controller of an earlier load first, as its widgets are being replaced. A missing
// root, tab host or factory button returns false before the base class is called. ready_ turns
// true last, after the pages have loaded their values, and until then handleAppEvent ignores
// events.
bool KaPrefDialogController::widgetsLoaded(XGWidget* top) {
    ready_ = false;
    delete std::exchange(tabs_, nullptr);
    if (!top) return false;
    XGWidget* host = top->findChild(XGFourCC("pftb"), true);
    factory_ = dynamic_cast<XGPushButtonWidget*>(top->findChild(XGFourCC("fact"), true));
    if (!host || !factory_) return false;
    JxXGDialogController::widgetsLoaded(top);
    tabs_ = new KaPrefsTabViewController(host_, host, this);
    tabs_->refreshAll();
    ready_ = true;
    return true;
}

void KaPrefDialogController::widgetsUnloaded() {
    ready_ = false;
    host_->savePreferences();
    // The page controllers hold pointers to widgets, so they go before the base class completes
    // the unload; factory_ is cleared for the same reason.
    delete std::exchange(tabs_, nullptr);
    factory_ = nullptr;
    JxXGDialogController::widgetsUnloaded();
}

// Puts back two host preferences and, when the unit can be edited, two settings on the unit;
// without it only the preferences change. The pages are refreshed last so that they read the new
// values.
void KaPrefDialogController::factoryReset() {
    host_->setPreference("ShowBlockLabels", JxVariant(true));
    IJxEditorEdits* lib = host_->edits();
    if (lib) lib->setDeviceSetting(JxVariant("PresetNumbering"), JxVariant(int32_t(0)));
    host_->setPreference("StereoIRImport", JxVariant(int32_t(0)));
    if (lib) lib->setDeviceSetting(JxVariant("Exp2Mode"), JxVariant(false));
    if (tabs_) tabs_->refreshAll();
}

void KaPrefDialogController::handleAppEvent(const JxUIEvent& event) {
    // Outside the span from widgetsLoaded to widgetsUnloaded there are no widgets to update, so
    // events are dropped.
    if (!ready_ || !root_) return;
    if (tabs_) tabs_->handleAppEvent(event);
    JxXGDialogController::handleAppEvent(event);
}

void KaPrefDialogController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    if (code == kXGNotifyClicked && source && source == factory_) {
        factoryReset();
        return;
    }
    if (code == kXGNotifyKeyDown && data && source) {
        const uint32_t key = *static_cast<const uint32_t*>(data);
        // The low 16 bits hold the key code and the high 16 the modifiers: 0x0002000D splits into
        // code 0x000D and modifiers 2.
        const int code16 = static_cast<int>(key & 0xFFFF);
        const uint32_t mods = key >> 16;
        if ((code16 == kXGKeyComma && (mods & kXGModWindows)) || (code16 == kXGKeyReturn && (mods & kXGModAlt))) {
            finish(2);
            return;
        }
        // Return with the focus on the root widget is swallowed here, so the base class does not
        // act on it.
        if (code16 == kXGKeyReturn && source->isRootFocus()) return;
    }
    JxXGDialogController::widgetEvent(code, source, data, context);
}
