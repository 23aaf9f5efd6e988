/*
 * Keeps the header's widgets in step with the unit: preset stepper and name, snapshot selector and
 * menu, tempo, save, undo and redo. User actions arrive in widgetEvent and leave as edits, worker
 * calls or posted events; the unit's answers come back through handleAppEvent and handleReport,
 * which update the display. Shared state includes the playing slot in setlist_ and preset_, -1
 * while unknown, the tempo mode, the pending name request and the failure flags. The tempo mode
 * must be current before currentTempo is asked, and preset_ before showPreset is called.
 */
#include "editor/views/KaHeaderViewController.h"

#include <cstring>
#include <utility>

#include "KaUndoText.h"
#include "KaViewSupport.h"
#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "editor/views/KaSnapshotContextMenu.h"
#include "editor/widgets/KaPopupMenu.h"
#include "editor/widgets/KaPresetLabelView.h"
#include "editor/widgets/KaTapTempoButton.h"
#include "edlib/notifications/KaUIEvent.h"
#include "librarian/KaLibrarianWorker.h"
#include "edlib/presets/IJxEditorLibrarian.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGSliderWidget.h"
#include "xg/widgets/XGTextWidget.h"

namespace {

using kaview::text;
using kaview::same;
using kaview::childOf;

using kaview::fourCC;

// Slots run from 0 to 127; stepping past either end wraps to the other.
constexpr int32_t kPresetCount = 128;
constexpr uint32_t kDismissFlags = 0x12;
// The names the error bar knows the refused edits' and the failed reads' reports by.
constexpr const char* kEditReport = "unitEdit";
constexpr const char* kReadReport = "unitRead";
// The unit did not answer in time: it may well have acted.
constexpr int32_t kUnitTimedOut = -8212;
constexpr const char* kSnapshotLate = "The Kasmo did not confirm the snapshot change.";
const XGColor kListText{0xD0, 0xD0, 0xD0, 255};
const XGColor kListBackground{0x28, 0x28, 0x2A, 255};

// Only a float is a tempo; anything else shows as none.
float tempoOf(const JxVariant& v) { return v.type() == JxVariant::kFloat ? variantToFloat(v, 0.0f) : 0.0f; }

void listColours(KaPopupMenu* selector) {
    if (XGPopupMenuWidget* list = selector ? selector->menu() : nullptr)
        list->setColors(kListText, kListBackground, XGColor{}, false);
}

}  // namespace

// Widgets the layout lacks stay null, so later uses test for them. The selectors' entries come
// from code, here and in rebuildSnapshotSelector, not from the layout. The clock setting and the
// unit's tempo mode are read at UnitReady.
KaHeaderViewController::KaHeaderViewController(IKaEditorHost* host, XGWidget* root)
    : JxViewController(kaApplicationOf(host), root, false), host_(host) {
    stepper_ = childOf<XGUpDownWidget>(root_, "pinc");
    label_ = childOf<KaPresetLabelView>(root_, "pnvw");
    save_ = childOf<XGPushButtonWidget>(root_, "psav");
    if (save_) save_->setImage(XGImageDB::instance()->imageForKey(16), false);
    // Keys belong to the signal flow and the inspector.
    if (root_) root_->setFlags(kXGWidgetFocusable, false, true);
    // The range takes in one step beyond each end: going up from 127 gives 128, which
    // loadSteppedPreset turns into 0, and going down from 0 gives -1, which becomes 127. The
    // stepper also gets -1 while the slot is unknown.
    if (stepper_) stepper_->setRange(-1, kPresetCount, true);

    snapshots_ = childOf<KaPopupMenu>(root_, "sspu");
    if (snapshots_) {
        snapshots_->setImages(55, 55, false);
        snapshots_->setRenameAllowed(false);
        listColours(snapshots_);
    }
    rebuildSnapshotSelector(false);

    menu_ = std::make_unique<KaSnapshotContextMenu>();
    menu_->setBorderThickness(0, false);
    menu_->setMargins(10, 10, false);

    tempoSelector_ = childOf<KaPopupMenu>(root_, "tsel");
    tap_ = childOf<KaTapTempoButton>(root_, "tapt");
    if (tempoSelector_) {
        tempoSelector_->clearItems();
        const JxString names[] = {app_ ? app_->localizedString("tempo.menu.snap", "Per Snapshot") : JxString("Per Snapshot"),
                                  app_ ? app_->localizedString("tempo.menu.preset", "Per Preset") : JxString("Per Preset"),
                                  app_ ? app_->localizedString("tempo.menu.global", "Global") : JxString("Global")};
        // Item values 0, 1 and 2 are the tempo modes themselves, as stored in tempoMode_ and sent
        // as GlobalTempo.
        for (int32_t i = 0; i < 3; ++i) tempoSelector_->addItem(-1, names[i].cString(), i, nullptr, 0);
        tempoSelector_->setImages(56, 56, false);
        tempoSelector_->setRenameAllowed(false);
        listColours(tempoSelector_);
        tempoSelector_->markValueDirty();
        tempoSelector_->setValue(tempoMode_, 0, false);
    }
    undo_ = childOf<XGPushButtonWidget>(root_, "undb");
    redo_ = childOf<XGPushButtonWidget>(root_, "redb");
    if (root_) root_->invalidate();
}

// The menu may sit in a window's widget tree but is still owned by menu_. It is taken out of its
// parent first, so that the tree keeps no pointer to a deleted widget.
KaHeaderViewController::~KaHeaderViewController() {
    if (menu_ && menu_->getParent()) menu_->getParent()->removeChild(menu_.get(), false);
    menu_.reset();
}

IJxEditorEdits* KaHeaderViewController::edits() const {
    return host_ ? host_->edits() : nullptr;
}

IJxUnitState* KaHeaderViewController::unitState() const {
    return host_ ? host_->unitState() : nullptr;
}

IJxLibraryItems* KaHeaderViewController::libraryItems() const {
    return host_ ? host_->libraryItems() : nullptr;
}

JxString KaHeaderViewController::undoName(int32_t kind) const { return kaview::undoName(app_, kind); }

// Modes 0 and 1 read the tempo from the edit buffer's global block, mode 2 from the device
// settings; setTempo writes by the same split. Without a unit state, or when the value isn't a
// float, the result is 0.
float KaHeaderViewController::currentTempo() const {
    IJxUnitState* lib = unitState();
    if (!lib) return 0.0f;
    JxVariant v;
    if (tempoMode_ == 0 || tempoMode_ == 1)
        lib->getParamValue(JxBlockRef::global(), JxParamRef("@tempo"), v);
    else if (tempoMode_ == 2)
        lib->getDeviceSetting(JxVariant("@tempo"), v);
    return tempoOf(v);
}

void KaHeaderViewController::showTempo(float bpm) {
    if (tap_) tap_->setTempo(bpm, external_, true);
}

void KaHeaderViewController::setSnapshotImages(int32_t mode) {
    if (snapshots_) snapshots_->setImages(mode == 0 ? 55 : 54, 55, true);
}

// Recreates the four entries, valued 0 to 3, and selects the one the unit state reports; a missing
// value selects nothing here. snapshotRecallFailed uses this to take back a selection the unit
// refused.
void KaHeaderViewController::rebuildSnapshotSelector(bool redraw) {
    if (!snapshots_) return;
    snapshots_->clearItems();
    for (int32_t i = 0; i < 4; ++i) snapshots_->addItem(-1, "", i, nullptr, 0);
    if (IJxUnitState* lib = unitState()) {
        JxVariant current;
        lib->getParamValue(JxBlockRef::global(), JxParamRef("@current_snapshot"), current);
        if (!current.isNull()) {
            snapshots_->markValueDirty();
            snapshots_->setValueNotify(current.toInt32(), false, false);
        }
        JxVariant mode;
        lib->getDeviceSetting(JxVariant("SnapshotMode"), mode);
        snapshots_->setImages(mode.toInt32() == 0 ? 55 : 54, 55, false);
    }
    if (redraw && root_) root_->invalidate();
}

void KaHeaderViewController::enableTempoSelector() {
    if (tempoSelector_) tempoSelector_->setEnabled(!external_, true);
}

// A failed or empty read leaves tempoMode_ and the selector as they were, so a unit that doesn't
// answer doesn't switch the display to mode 0.
void KaHeaderViewController::readTempoMode() {
    IJxUnitState* lib = unitState();
    if (!lib) return;
    JxVariant mode;
    if (lib->getDeviceSetting(JxVariant("GlobalTempo"), mode) < 0 || mode.isNull()) return;
    tempoMode_ = mode.toInt32();
    if (tempoSelector_) {
        tempoSelector_->markValueDirty();
        tempoSelector_->setValueNotify(tempoMode_, true, false);
    }
}

// The mode is read first because currentTempo chooses its source by it.
void KaHeaderViewController::applyTempoMode() {
    readTempoMode();
    showTempo(currentTempo());
}

// The number comes from preset_, so that must be set before calling; the modified mark is read
// afresh from the unit state.
void KaHeaderViewController::showPreset(const char* name) {
    IJxUnitState* lib = unitState();
    if (label_) label_->setPreset(preset_, name, lib && lib->isPresetModified(), lib);
}

void KaHeaderViewController::resetWindow() {
    if (XGRootWidget* window = root_ ? root_->getRoot() : nullptr) window->resetState(kDismissFlags);
}

void KaHeaderViewController::dismiss(bool onDevice) {
    if (onDevice) dismissTransientUI(kDismissFlags);
}

// The optional report name lets a later FailureReportEnded with the same name refer to this
// message; without one, nothing here ends it.
void KaHeaderViewController::postError(const char* key, const char* fallback, int32_t status, const char* report) {
    if (!app_) return;
    JxVariant v;
    v.makeDictionary();
    v["text"] = JxVariant(app_->localizedString(key, fallback).cString());
    v["error"] = JxVariant(status);
    if (report) v["report"] = JxVariant(report);
    app_->postUIEvent(uiEvent(KaUIEvent::OperationFailed, v));
}

// Counts refusals and reports the first: with five in a row one message goes out, and the count
// stays above zero until unitEditTaken or UnitReady resets it.
void KaHeaderViewController::unitEditFailed(int32_t status) {
    // A silent unit fails every step of a drag in turn: one report for them
    // all, which stays away once dismissed until an edit is taken again.
    if (editFailures_++ != 0) return;
    if (status == kUnitTimedOut)
        postError("edit.err.late", "The Kasmo did not confirm the edit.", status, kEditReport);
    else
        postError("edit.err.unit", "The Kasmo device did not take the edit.", status, kEditReport);
}

// Returns false when the payload tells of a failed read, so that the caller doesn't show the edit
// buffer's name. Payloads without the unitRead flag count as good but leave an earlier failure
// message standing; a read that succeeded ends it.
bool KaHeaderViewController::unitRead(const JxVariant& payload) {
    if (!payload["unitRead"].toBool()) return true;
    const int32_t status = payload["result"].toInt32();
    // Cut short by the unit's leaving: the window shows no unit, and the
    // next unit's readiness reads its preset anyway.
    if (status < 0 && host_ && !host_->unitReady()) {
        endReadReport();
        return false;
    }
    if (status < 0) {
        readFailed_ = true;
        postError("preset.err.read",
                  "Kasmo Edit could not read the preset from the Kasmo: the window may still show an older one.",
                  status, kReadReport);
        return false;
    }
    endReadReport();
    return true;
}

// The flag is cleared even without an application, since the exchange is evaluated first; a second
// call posts nothing.
void KaHeaderViewController::endReadReport() {
    if (!std::exchange(readFailed_, false) || !app_) return;
    JxVariant v;
    v.makeDictionary();
    v["report"] = JxVariant(kReadReport);
    app_->postUIEvent(uiEvent(KaUIEvent::FailureReportEnded, v));
}

void KaHeaderViewController::unitEditTaken() {
    if (std::exchange(editFailures_, 0) == 0 || !app_) return;
    JxVariant v;
    v.makeDictionary();
    v["report"] = JxVariant(kEditReport);
    app_->postUIEvent(uiEvent(KaUIEvent::FailureReportEnded, v));
}

// Wraps the stepper's value, 128 to 0 and -1 to 127, and asks the worker for the load. preset_
// isn't touched: it changes when the unit reports the new slot, and the label with it.
void KaHeaderViewController::loadSteppedPreset(int32_t value) {
    int32_t v = value;
    if (v < 0) v = kPresetCount - 1;
    else if (v >= kPresetCount) v = 0;
    KaLibrarianWorker* worker = host_ ? host_->worker() : nullptr;
    // Before the unit said where it plays there is no setlist to step in.
    if (setlist_ < 0 || !worker) {
        if (stepper_) stepper_->setValue(preset_ < 0 ? 0 : preset_, 0, true);
        return;
    }
    worker->loadPreset(uint32_t(setlist_), uint32_t(v));
}

// Asks for no load itself: that happens in loadSteppedPreset, when the stepper reports a user
// change to widgetEvent. The wrap is done here too, so the stepper gets a slot from 0 to 127. From
// an unknown slot at -1, a step up gives 0.
void KaHeaderViewController::stepPreset(int32_t delta) {
    if (!stepper_) return;
    int32_t v = stepper_->getValue() + delta;
    if (v < 0) v = kPresetCount - 1;
    else if (v >= kPresetCount) v = 0;
    stepper_->markValueDirty();
    stepper_->setValueNotify(v, true, true);
}

// Changes the name in the edit buffer and, if the slot is known, through the worker as well.
// forgetNameRead comes in between so that an answer still on its way can't put the old name back.
void KaHeaderViewController::renamePreset(const char* name) {
    IJxEditorEdits* lib = edits();
    IJxUnitState* state = unitState();
    if (!lib || !state) return;
    const JxString newName(name ? name : "");
    // A rename alone leaves the preset as modified as it was.
    const bool modified = state->isPresetModified();
    lib->setPresetMetaValue(JxVariant("name"), JxVariant(newName.cString()));
    lib->setPresetModified(modified);
    forgetNameRead();
    KaLibrarianWorker* worker = host_ ? host_->worker() : nullptr;
    if (worker && setlist_ >= 0 && preset_ >= 0) worker->renamePreset(uint32_t(setlist_), uint32_t(preset_), newName);
}

void KaHeaderViewController::selectSnapshot(int32_t n) {
    IJxEditorEdits* lib = edits();
    if (!lib) return;
    // A recall the unit fails later comes back as a failed edit (handleReport).
    const int32_t status =
        lib->setParamValue(JxParamEdit::byUser(JxBlockRef::global(), JxParamRef("@current_snapshot"), JxVariant(n)));
    if (status < 0) snapshotRecallFailed(status);
}

// The selector already shows the refused choice, so it is rebuilt from the unit state's value. A
// timeout gets its own wording because the unit may have changed all the same.
void KaHeaderViewController::snapshotRecallFailed(int32_t status) {
    if (status == kUnitTimedOut)
        postError("snapshot.err.late", kSnapshotLate, status);
    else
        postError("snapshot.err.recall", "Failed to recall snapshot.", status);
    rebuildSnapshotSelector(true);
}

void KaHeaderViewController::copySnapshot() {
    IJxEditorEdits* lib = edits();
    if (!lib) return;
    const int32_t status = lib->copySnapshot();
    if (status < 0) postError("snapshot.err.copy", "Failed to copy snapshot.", status);
}

void KaHeaderViewController::pasteSnapshot() {
    IJxEditorEdits* lib = edits();
    if (!lib) return;
    const int32_t status = lib->pasteSnapshot(JxEditOrigin::Program);
    if (status < 0) postError("snapshot.err.paste", "Failed to paste snapshot.", status);
}

void KaHeaderViewController::setTempo(float bpm) {
    IJxEditorEdits* lib = edits();
    if (!lib) return;
    if (tempoMode_ == 0 || tempoMode_ == 1)
        lib->setParamValue(JxParamEdit::byProgram(JxBlockRef::global(), JxParamRef("@tempo"), JxVariant(bpm)));
    else if (tempoMode_ == 2)
        lib->setDeviceSetting(JxVariant("@tempo"), JxVariant(bpm));
}

// Draws the label again with the name it already shows, so that just the modified mark can change.
// Taking the name from the edit field rather than the edit buffer keeps a slot name shown after a
// failed read.
void KaHeaderViewController::refreshModified() {
    IJxUnitState* lib = unitState();
    if (!label_ || !lib) return;
    XGTextEditWidget* name = label_->nameEdit();
    const JxString current(name && name->getText() ? name->getText() : "");
    showPreset(current.cString());
    label_->layoutLabels(true);
}

// Built afresh before an opening, because whether Paste is possible can change in between. Values
// 0 and 1 are what widgetEvent compares with chosenValue.
void KaHeaderViewController::rebuildSnapshotMenu() {
    if (!menu_) return;
    IJxEditorEdits* lib = edits();
    const bool canPaste = lib && lib->canPasteSnapshot() >= 0;
    menu_->removeAllItems();
    const JxString copy = app_ ? app_->localizedString("snapshot.menu.copy", "Copy") : JxString("Copy");
    const JxString paste = app_ ? app_->localizedString("snapshot.menu.paste", "Paste") : JxString("Paste");
    menu_->addItem(-1, copy.cString(), 0, nullptr, 0);
    menu_->addItem(-1, paste.cString(), 1, nullptr, canPaste ? 0 : XGPopupMenuWidget::kItemDisabled);
}

// The press is relative to the selector, while the popup gets window coordinates: a press at 5, 7
// in a selector at 200, 40 opens at 205, 47. A menu already open is left as it is.
void KaHeaderViewController::openSnapshotMenu(const XGPoint& press) {
    XGRootWidget* window = root_ ? root_->getRoot() : nullptr;
    if (!menu_ || !snapshots_ || !window || menu_->isOpen()) return;
    const XGPoint origin = snapshots_->getOriginInRoot();
    menu_->popup(window, this, XGPoint{origin.x + press.x, origin.y + press.y}, 0, 0, 0, -1);
}

void KaHeaderViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    XGTextEditWidget* name = label_ ? label_->nameEdit() : nullptr;
    // Handled first because a widget the layout lacks is a null member, and a null source would
    // compare equal to it.
    if (!source) {
        JxViewController::widgetEvent(code, source, data, context);
    } else if (source == undo_ && code == kXGNotifyClicked) {
        if (app_) app_->postUIEvent(uiEvent(KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Undo))));
    } else if (source == redo_ && code == kXGNotifyClicked) {
        if (app_) app_->postUIEvent(uiEvent(KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Redo))));
    } else if (source == stepper_ && code == kXGNotifyValueByUser) {
        loadSteppedPreset(stepper_->getValue());
    } else if (source == save_ && code == kXGNotifyClicked) {
        if (app_) app_->postUIEvent(uiEvent(KaUIEvent::SaveToLibrary));
    } else if (name && source == name && code == kXGNotifyValueByUser) {
        renamePreset(name->getText());
    } else if (name && source == name && (code == kXGNotifyLeftDown || code == kXGNotifyRightDown)) {
        name->beginEditing();
    } else if (source == snapshots_ && code == kXGNotifyValueByUser) {
        selectSnapshot(snapshots_->getValue());
    } else if (source == snapshots_ && code == kXGNotifyRightDown) {
        rebuildSnapshotMenu();
        openSnapshotMenu(data ? *static_cast<XGPoint*>(data) : XGPoint{0, 0});
    } else if (menu_ && source == static_cast<XGWidget*>(menu_.get()) && code == kXGNotifyClicked) {
        const int32_t chosen = menu_->chosenValue();
        if (chosen == 0) copySnapshot();
        else if (chosen == 1) pasteSnapshot();
    } else if (source == tap_ && code == KaTapTempoButton::kNotifyTempo) {
        if (data) setTempo(*static_cast<float*>(data));
    } else if (source == tempoSelector_ && code == kXGNotifyValueByUser) {
        // The new mode is stored before the tempo is looked up, since currentTempo picks its
        // source by it: from Per Preset to Global, the display moves from the preset's tempo to
        // the device's.
        tempoMode_ = tempoSelector_->getValue();
        if (IJxEditorEdits* lib = edits())
            lib->setDeviceSetting(JxVariant("GlobalTempo"), JxVariant(int32_t(tempoMode_)));
        showTempo(currentTempo());
    } else {
        JxViewController::widgetEvent(code, source, data, context);
    }
}

// After a reset of all settings the ones shown here are read back from the unit state. Otherwise
// tempo and tempo mode count only when changed on the device, because widgetEvent already handles
// changes made here; the clock and the snapshot mode are taken from either side.
void KaHeaderViewController::deviceSettingChanged(const JxVariant& payload) {
    IJxUnitState* lib = unitState();
    const bool onDevice = payload["onDevice"].toBool();
    const JxString setting = text(payload["setting"]);
    const JxVariant& value = payload["value"];
    if (payload["resetAll"].toBool()) {
        dismissTransientUI(kDismissFlags);
        if (lib) {
            JxVariant v;
            lib->getDeviceSetting(JxVariant("SnapshotMode"), v);
            setSnapshotImages(v.toInt32());
            // Emptied between the reads, so that the snapshot mode can't pass for the clock
            // setting if the second read leaves v untouched.
            v = JxVariant();
            lib->getDeviceSetting(JxVariant("MIDIClock"), v);
            external_ = v.toBool();
        }
        readTempoMode();
        enableTempoSelector();
        showTempo(currentTempo());
    } else if (same(setting, "MIDIClock")) {
        dismissTransientUI(kDismissFlags);
        external_ = value.toBool();
        enableTempoSelector();
        showTempo(currentTempo());
    } else if (same(setting, "SnapshotMode")) {
        setSnapshotImages(value.toInt32());
    } else if (same(setting, "GlobalTempo") && onDevice) {
        dismissTransientUI(kDismissFlags);
        tempoMode_ = value.toInt32();
        if (tempoSelector_) {
            tempoSelector_->markValueDirty();
            tempoSelector_->setValueNotify(tempoMode_, true, false);
        }
        showTempo(currentTempo());
    } else if (same(setting, "@tempo") && onDevice) {
        dismissTransientUI(kDismissFlags);
        if (tempoMode_ == 2) showTempo(tempoOf(value));
    }
}

// Takes the slot's name from the library cache if it is there; if not, shows the number with an
// empty name and asks the worker, whose answer arrives in slotNameRead.
void KaHeaderViewController::showSlotName() {
    if (!label_) return;
    const uint32_t model = host_ && host_->unitProductId() > 0 ? uint32_t(host_->unitProductId()) : 0;
    JxString name;
    IJxLibraryItems* items = libraryItems();
    if (setlist_ >= 0 && preset_ >= 0 && items &&
        items->getCachedItemName(JxString::formatted("jxdevice://0x%08x:/preset/%d/%d", model, setlist_, preset_),
                                 name) >= 0) {
        forgetNameRead();
        showPreset(name.cString());
        return;
    }
    // The edit buffer may still hold the preset played before: the number
    // alone names no other preset until the unit names this one.
    showPreset("");
    askSlotName();
}

// One request per slot at a time: asking again for the slot already awaited does nothing, while a
// new slot replaces nameAskedFor_ and so voids the older answer.
void KaHeaderViewController::askSlotName() {
    KaLibrarianWorker* worker = host_ ? host_->worker() : nullptr;
    // Cleared before the tests, so that one failed name leads to one new request and not to
    // another at each finished job.
    nameMissing_ = false;
    if (!worker || setlist_ < 0 || preset_ < 0) return;
    if (nameAsked_ && nameAskedFor_ == std::make_pair(setlist_, preset_)) return;
    worker->readPresetName(uint32_t(setlist_), uint32_t(preset_));
    nameAsked_ = true;
    nameAskedFor_ = {setlist_, preset_};
}

// If setlist 2, preset 5 was asked for and then preset 6, the late answer for 5 differs from
// nameAskedFor_ and is dropped while the one for 6 is still awaited. A failed read sets
// nameMissing_, which makes the next successful job ask again.
void KaHeaderViewController::slotNameRead(const JxVariant& payload) {
    const std::pair<int32_t, int32_t> slot{payload["setlist"].toInt32(), payload["index"].toInt32()};
    // Only the latest ask for the slot still shown, and only while nothing
    // newer named it.
    if (!nameAsked_ || slot != nameAskedFor_) return;
    nameAsked_ = false;
    if (slot != std::make_pair(setlist_, preset_)) return;
    if (payload["result"].toInt32() < 0) {
        nameMissing_ = true;
        return;
    }
    showPreset(text(payload["name"]).cString());
}

// Called when a better source, or the user, has named the slot; it voids the pending answer and
// the wish to ask again.
void KaHeaderViewController::forgetNameRead() {
    nameAsked_ = false;
    nameMissing_ = false;
}

// Sorts the reports by name. Those about the slot or its contents set the label, several others
// refresh the modified mark, and failures are turned into messages. onDevice marks a change made
// on the unit itself, which in many of the cases closes what is open here.
void KaHeaderViewController::handleReport(const JxString& what, const JxVariant& payload) {
    IJxUnitState* lib = unitState();
    const bool onDevice = payload["onDevice"].toBool();
    if (same(what, "EditBuffer_DevicePresetChanged")) {
        if (onDevice) resetWindow();
        // Both indexes are set before the stepper and showSlotName use them.
        setlist_ = statusOf(payload["setlistIndex"]);
        preset_ = statusOf(payload["presetIndex"]);
        if (stepper_) {
            stepper_->markValueDirty();
            stepper_->setValueNotify(preset_, true, false);
        }
        showSlotName();
    } else if (same(what, KaLibrarianWorker::kPresetNameRead)) {
        slotNameRead(payload);
    } else if (same(what, "EditBuffer_PresetContentsDidChange")) {
        if (onDevice) resetWindow();
        // After a failed read the edit buffer's name is the preset before:
        // the label keeps the name of the slot the unit plays.
        if (unitRead(payload) && label_) {
            // unitRead is tested before label_, so that the failure message is posted or ended
            // even in a layout without a label.
            JxVariant name;
            if (lib) lib->getPresetMetaValue(JxVariant("name"), name);
            forgetNameRead();
            showPreset(text(name).cString());
        }
        rebuildSnapshotSelector(true);
        // Modes 0 and 1 keep the tempo in the preset, so new contents can bring a new one; in mode
        // 2 it stays.
        if (tempoMode_ != 2) showTempo(currentTempo());
    } else if (same(what, "Librarian_KasmoPresetRenamed")) {
        // A rename of another slot is ignored. The tests for negatives matter while the slot is
        // unknown: a report with -1 for both indexes would otherwise match.
        if (statusOf(payload["setlistIndex"]) != setlist_ || statusOf(payload["presetIndex"]) != preset_ ||
            setlist_ < 0 || preset_ < 0)
            return;
        dismiss(onDevice);
        forgetNameRead();
        if (label_) label_->setName(text(payload["name"]).cString(), true);
    } else if (same(what, "EditBuffer_PropChanged")) {
        if (same(text(payload["tagID"]), "name") && label_) {
            forgetNameRead();
            label_->setName(text(payload["value"]).cString(), true);
        }
    } else if (same(what, "Device_SettingChanged")) {
        deviceSettingChanged(payload);
    } else if (same(what, "EditBuffer_ParamChanged")) {
        refreshModified();
        if (same(text(payload["groupID"]), "global") && tempoMode_ != 2 && same(text(payload["paramID"]), "@tempo")) {
            dismiss(onDevice);
            showTempo(tempoOf(payload["value"]));
        }
    } else if (same(what, "EditBuffer_UnitEditFailed")) {
        // Specific cases come first: a failed recall, copy, paste or EQ reset has its own message
        // and isn't counted. What is left, except the footswitch and controller groups, goes
        // through unitEditFailed's single report.
        const int32_t status = payload["result"].toInt32();
        const JxString group = text(payload["groupID"]), param = text(payload["paramID"]);
        if (same(group, "global") && same(param, "@current_snapshot")) snapshotRecallFailed(status);
        else if (same(group, "snapshot") && same(param, "copy"))
            postError("snapshot.err.copy", "Failed to copy snapshot.", status);
        else if (same(group, "snapshot") && same(param, "paste"))
            postError("snapshot.err.paste", "Failed to paste snapshot.", status);
        else if (same(group, "global") && same(param, "EQReset"))
            postError("eq.err.reset", "Failed to reset the global EQ.", status);
        // The bypass and controller panel reports its own.
        else if (!same(group, "footswitch") && !same(group, "controller"))
            unitEditFailed(status);
    } else if (same(what, "EditBuffer_UnitEditTaken")) {
        unitEditTaken();
    } else if (same(what, "EditBuffer_PresetSavedToDevice") || same(what, "EditBuffer_KasmoAssignmentsDidChange")) {
        (void)unitRead(payload);
        refreshModified();
    } else if (same(what, "EditBuffer_KasmoSnapshotDidChange")) {
        refreshModified();
        if (lib && snapshots_) {
            JxVariant current;
            lib->getParamValue(JxBlockRef::global(), JxParamRef("@current_snapshot"), current);
            snapshots_->markValueDirty();
            snapshots_->setValueNotify(current.toInt32(), true, false);
        }
        if (payload["result"].toInt32() != 0 && app_) {
            // A unit that never answered did not fail the recall.
            const bool late = payload["result"].toInt32() == kUnitTimedOut;
            JxVariant v;
            v.makeDictionary();
            v["text"] = JxVariant(
                (late ? app_->localizedString("snapshot.err.late", kSnapshotLate)
                      : app_->localizedString("snapshot.err.kasmo",
                                              "The Kasmo device failed to recall snapshot data properly."))
                    .cString());
            app_->postUIEvent(uiEvent(KaUIEvent::OperationFailed, v));
        }
        // Mode 0 ties the tempo to the snapshot; in the others a recall leaves the shown tempo
        // alone.
        if (tempoMode_ == 0) {
            dismiss(onDevice);
            JxVariant tempo;
            if (lib) lib->getParamValue(JxBlockRef::global(), JxParamRef("@tempo"), tempo);
            showTempo(tempoOf(tempo));
        }
    } else if (same(what, "EditBuffer_KasmoSignalFlowDidChange")) {
        dismiss(onDevice);
        refreshModified();
    }
}

// Both indexes go to -1 first, so if the unit can't answer yet they mean unknown, and
// loadSteppedPreset refuses to step instead of using the slot of the unit before.
void KaHeaderViewController::askPresetLocation() {
    setlist_ = -1;
    preset_ = -1;
    // Not known yet: the unit's answer comes as EditBuffer_DevicePresetChanged.
    if (IJxUnitState* lib = unitState()) lib->getCurrentPresetIndex(setlist_, preset_);
    if (stepper_) {
        stepper_->markValueDirty();
        stepper_->setValueNotify(preset_, true, false);
    }
}

void KaHeaderViewController::handleAppEvent(const JxUIEvent& event) {
    IJxUnitState* lib = unitState();
    IJxEditorEdits* editing = edits();
    switch (kindOf(event)) {
    case KaUIEvent::LibraryJobDone:
        if (event.value["operation"].toInt32() == KaLibrarianWorker::kOpRestore && event.value["result"].toInt32() >= 0)
            applyTempoMode();
        // The unit answers again: a place it failed to give is asked once more.
        if (event.value["result"].toInt32() >= 0 && preset_ < 0 && host_ && host_->unitReady()) askPresetLocation();
        // And a name it failed to give.
        if (event.value["result"].toInt32() >= 0 && nameMissing_ && host_ && host_->unitReady()) askSlotName();
        break;
    case KaUIEvent::UnitReady:
        // A new unit starts from zero, so its first refused edit is reported even if the one
        // before ended in failures.
        editFailures_ = 0;
        // The slot is settled before showPreset, which takes the number from preset_. The same
        // holds below: clock and mode are read before the tempo is shown.
        askPresetLocation();
        if (label_) {
            JxVariant name;
            if (lib) lib->getPresetMetaValue(JxVariant("name"), name);
            forgetNameRead();
            showPreset(text(name).cString());
        }
        if (lib) {
            JxVariant clock;
            lib->getDeviceSetting(JxVariant("MIDIClock"), clock);
            external_ = clock.toBool();
        }
        readTempoMode();
        enableTempoSelector();
        showTempo(currentTempo());
        break;
    case KaUIEvent::UnitNotReady:
    case KaUIEvent::DeviceClosed:
        // A read report made just before the unit left goes with it.
        endReadReport();
        break;
    case KaUIEvent::LibrarianNotification: handleReport(text(event.value["what"]), event.value); break;
    case KaUIEvent::TapTempo:
        if (tap_) tap_->tap(event.value.toUInt32());
        break;
    case KaUIEvent::NextTempoMode:
        // Goes by position, not by value, and wraps: with three entries, Global at index 2 leads
        // to (2 + 1) % 3 = 0, Per Snapshot. If no entry has the current value, index stays 0 and
        // the second entry comes next. The new mode is sent to the device in widgetEvent, not
        // here.
        if (tempoSelector_ && tempoSelector_->itemCount() > 0) {
            const int count = tempoSelector_->itemCount();
            int index = 0;
            for (int i = 0; i < count; ++i)
                if (tempoSelector_->itemAt(i)->value == tempoSelector_->getValue()) index = i;
            tempoSelector_->setValueNotify(tempoSelector_->itemAt((index + 1) % count)->value, true, true);
        }
        break;
    case KaUIEvent::TypeTempo:
        if (tap_ && !tap_->isExternal()) tap_->beginEdit();
        break;
    case KaUIEvent::UndoChanged:
        if (editing) {
            if (undo_) undo_->setEnabled(editing->undoOperationType(false) != 0, true);
            if (redo_) redo_->setEnabled(editing->undoOperationType(true) != 0, true);
        }
        break;
    case KaUIEvent::PreviousPreset: stepPreset(-1); break;
    case KaUIEvent::NextPreset: stepPreset(1); break;
    case KaUIEvent::MenuCommand: {
        const int32_t command = event.value.toInt32();
        if (menuCommandOf(command) == KaMenuCommand::Rename) {
            if (XGTextEditWidget* name = label_ ? label_->nameEdit() : nullptr) name->beginEditing();
        } else if (menuCommandOf(command) == KaMenuCommand::CopySnapshot) {
            copySnapshot();
        } else if (menuCommandOf(command) == KaMenuCommand::PasteSnapshot) {
            pasteSnapshot();
        } else if (command >= toCode(KaMenuCommand::Snapshot1) && command <= toCode(KaMenuCommand::Snapshot4)) {
            // Relies on the four commands having consecutive codes: the third gives 2, the
            // zero-based snapshot number.
            selectSnapshot(command - toCode(KaMenuCommand::Snapshot1));
        }
        break;
    }
    default: break;
    }
    JxViewController::handleAppEvent(event);
}

bool KaHeaderViewController::handleMenuCommand(int32_t command, JxMenuItemState* state) {
    IJxUnitState* lib = unitState();
    IJxEditorEdits* editing = edits();
    const bool ready = lib && lib->isDeviceReady();
    JxMenuItemState ignored;
    // With no state given, the answers go to a local that is thrown away, so the cases needn't
    // test for null.
    JxMenuItemState& s = state ? *state : ignored;
    switch (menuCommandOf(command)) {
    case KaMenuCommand::Rename:
        s.enabled = true;
        s.text = JxString("R&ename Preset");
        return true;
    case KaMenuCommand::Undo:
    case KaMenuCommand::Redo: {
        kaview::undoMenuState(app_, editing, menuCommandOf(command) == KaMenuCommand::Redo, s);
        return true;
    }
    case KaMenuCommand::CopySnapshot:
        s.enabled = ready;
        s.checked = false;
        return true;
    case KaMenuCommand::PasteSnapshot:
        s.enabled = ready && editing->canPasteSnapshot() >= 0;
        s.checked = false;
        return true;
    case KaMenuCommand::Snapshot1:
    case KaMenuCommand::Snapshot2:
    case KaMenuCommand::Snapshot3:
    case KaMenuCommand::Snapshot4: {
        const int32_t index = command - toCode(KaMenuCommand::Snapshot1);
        s.text = JxString::formatted("&%d: ", int(index + 1));
        s.enabled = ready;
        s.checked = false;
        // With the unit not ready the item keeps its number alone, "&3: " for index 2, and no
        // value or name is read. KaEditorViewController counts on this to clear old names from
        // greyed items.
        if (!ready) return true;
        JxVariant current;
        lib->getParamValue(JxBlockRef::global(), JxParamRef("@current_snapshot"), current);
        // The null test keeps a missing value from being read as snapshot 0 and ticking the first
        // item.
        s.checked = !current.isNull() && current.toInt32() == index;
        JxVariant name;
        lib->getParamValue(JxBlockRef::snapshot(index), JxParamRef("@name"), name);
        if (!name.isNull()) s.text = JxString::formatted("&%d: %s", int(index + 1), text(name).cString());
        return true;
    }
    default: return JxViewController::handleMenuCommand(command, state);
    }
}
