/*
 * Stores the edited preset under a chosen name in a slot of the unit's library. widgetsLoaded
 * requests the current setlist's names from the worker, and the reply returns through
 * handleAppEvent into fillList. OK and the activation of a row both go through saveToSlot, which
 * saves at once to the preset's own slot but asks first for another one, leaving that save to
 * msgBoxCompleted. Losing the unit sets unitGone_, so an answer that comes later starts no save.
 */
#include "editor/dialogs/KaSaveToLibraryDialogController.h"

#include <string>

#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "editor/widgets/KaLibrarianListBox.h"
#include "editor/widgets/KaSelector.h"
#include "edlib/notifications/KaUIEvent.h"
#include "librarian/KaLibrarianWorker.h"
#include "edlib/presets/IJxEditorLibrarian.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

// Slots run from 0 to 127; the name request and saveToSlot's range check both rely on this.
constexpr int32_t kSlots = 128;
constexpr unsigned kNameLimit = 16;
constexpr uint32_t kFactoryImage = 9;
constexpr uint32_t kUserImage = 23;
constexpr int kNumberColumn = 40;

// Accepts null because the list's parent is passed in unchecked.
void setBackgroundTree(XGWidget* w, const XGColor& c) {
    if (w) w->setBackgroundColor(c, false);
}

}  // namespace

KaSaveToLibraryDialogController::KaSaveToLibraryDialogController(IKaEditorHost* host)
    : JxXGDialogController(host->application(), host->text("dlgtitle.savetolib", "Save To Library"),
                           JxString("dlg_savetolibrary.xml"), 0),
      host_(host) {}

KaSaveToLibraryDialogController::~KaSaveToLibraryDialogController() = default;

bool KaSaveToLibraryDialogController::widgetsLoaded(XGWidget* top) {
    if (!top) return false;
    JxXGDialogController::widgetsLoaded(top);
    getWidget(name_, XGFourCC("pnam"));
    getWidget(setlists_, XGFourCC("sets"));
    getWidget(list_, XGFourCC("plst"));
    if (!name_ || !setlists_ || !list_) {
        JxXGDialogController::widgetsUnloaded();
        return false;
    }
    worker_ = host_->worker();

    const XGColor gold = makeColor(0xD5C77E, 1.0f);
    const XGColor grey = makeColor(0xD0D0D0, 1.0f);
    const XGColor listBackground = darkenColor(gold, 0.76f);
    setBackgroundTree(list_, listBackground);
    setBackgroundTree(list_->getParent(), listBackground);
    list_->setColors(list_->textColor(), listBackground, listBackground, list_->alternateColor(),
                     list_->selectedTextColor(), list_->selectedBackgroundColor(), list_->hiliteColor(), false, false);
    XGImageDB* images = XGImageDB::instance();
    // The order matters: the group's value is used directly as the setlist number, so Factory has
    // to come first and User second.
    const std::pair<const char*, uint32_t> items[] = {{"Factory", kFactoryImage}, {"User", kUserImage}};
    for (const auto& [text, image] : items) {
        if (XGRadioButtonWidget* item =
                setlists_->addItem(text, images ? images->imageForKey(image) : nullptr, gold, nullptr))
            item->label().setColor(grey, false);
    }
    top->setFlags(kXGWidgetDrawsEnabled, true, true);
    list_->setSelectionMode(1, false, false);
    // Room for the row numbers ("01A") before the names.
    list_->setLeftMargin(kNumberColumn, false);

    currentSetlist_ = currentPreset_ = -1;
    if (IJxUnitState* lib = host_->unitState()) {
        int32_t setlist = -1, preset = -1;
        // If this fails both indices stay -1: no names are requested, no row is marked, and
        // saveToSlot asks before writing to any slot.
        if (lib->getCurrentPresetIndex(setlist, preset) >= 0) {
            currentSetlist_ = setlist;
            currentPreset_ = preset;
        }
    }
    firstFill_ = true;
    requestNames(currentSetlist_);
    // Sent as a change by program, which widgetEvent ignores; as a change by user it would request
    // the same names a second time.
    if (currentSetlist_ >= 0) setlists_->setValue(currentSetlist_, kXGNotifyValueByProgram, true);

    name_->setTextLimit(kNameLimit);
    JxVariant name;
    if (IJxUnitState* lib = host_->unitState(); lib && lib->getPresetMetaValue(JxVariant("name"), name) >= 0) {
        const JxString* text = name.asString();
        name_->setText(text && text->cString() ? text->cString() : "", true);
    }
    return true;
}

// The tree may be deleted after this call, so the pointers are cleared; saveToSlot, startSave,
// fillList and canEndWithOK test them before use.
void KaSaveToLibraryDialogController::widgetsUnloaded() {
    name_ = nullptr;
    setlists_ = nullptr;
    list_ = nullptr;
    JxXGDialogController::widgetsUnloaded();
}

void KaSaveToLibraryDialogController::requestNames(int32_t setlist) {
    // Without a known setlist there is nothing to list: asking the worker
    // for setlist -1 would ask the unit for setlist 0xFFFFFFFF.
    if (!worker_ || setlist < 0) return;
    // Both ends are included, so this asks for slots 0 to 127. The names arrive later, with the
    // LibraryJobDone event.
    worker_->getPresetNames(static_cast<uint32_t>(setlist), 0, kSlots - 1);
}

void KaSaveToLibraryDialogController::startSave(int32_t setlist, int32_t slot) {
    IJxEditorEdits* lib = host_->edits();
    // The name has to be in the edited preset before the save is requested.
    if (lib && name_) lib->setPresetMetaValue(JxVariant("name"), JxVariant(name_->getText() ? name_->getText() : ""));
    if (worker_) worker_->savePresetToDevice(static_cast<uint32_t>(setlist), static_cast<uint32_t>(slot));
}

// Returns true only if the save was started here, which tells the caller that the dialog may
// close. False means either an invalid target, such as -1 for no selected row, or a question that
// is still open.
bool KaSaveToLibraryDialogController::saveToSlot(int32_t slot) {
    const int32_t setlist = setlists_ ? setlists_->getValue() : -1;
    if (setlist < 0 || slot < 0 || slot >= kSlots) return false;
    if (setlist == currentSetlist_ && slot == currentPreset_) {
        startSave(setlist, slot);
        return true;
    }
    // Carries the target to msgBoxCompleted, which deletes it. Keeping the slot here means the
    // answer applies to the row that was asked about, whatever is selected by then.
    auto* context = new JxVariant();
    context->makeDictionary();
    (*context)["setlist"] = JxVariant(setlist);
    (*context)["preset"] = JxVariant(slot);
    ask(kQuestionOverwrite, McDialog::kButtonsYesNo, host_->text("savetolib.overQ", "").cString(), context);
    return false;
}

void KaSaveToLibraryDialogController::ask(int32_t messageId, int32_t buttonSet, const char* text, void* context) {
    askQuestion(messageId, buttonSet, text, context, nullptr);
}

// Runs for every answer, so the context is freed on No as well as on Yes.
void KaSaveToLibraryDialogController::msgBoxCompleted(int32_t messageId, int32_t result, bool, void* userData) {
    auto* context = static_cast<JxVariant*>(userData);
    if (messageId == kQuestionOverwrite && result == McDialog::kResultYes && context && !unitGone_) {
        startSave((*context)["setlist"].toInt32(), (*context)["preset"].toInt32());
        finish(2);
    }
    delete context;
}

// While the overwrite question is open this refuses the OK; a Yes then closes the dialog through
// finish(2) instead.
bool KaSaveToLibraryDialogController::canEndWithOK() {
    return list_ && saveToSlot(list_->singleSelectedIndex());
}

// Closes the dialog once the unit has switched or stored a preset, since the slot remembered at
// loading may no longer be the current one. Notifications without onDevice set are ignored.
void KaSaveToLibraryDialogController::closeOnDevicePresetChange(const JxString& what, const JxVariant& payload) {
    const char* name = what.cString() ? what.cString() : "";
    if ((std::string(name) == "EditBuffer_DevicePresetChanged" || std::string(name) == "EditBuffer_PresetSavedToDevice") &&
        payload["onDevice"].toBool())
        finish(2);
}

void KaSaveToLibraryDialogController::fillList(const JxVariant& payload) {
    const JxVariant& info = payload["info"];
    if (!list_ || info.type() != JxVariant::kArray) return;
    const int32_t first = payload["first"].toInt32();
    const int32_t last = payload["last"].toInt32();
    const int32_t rows = list_->itemCount();
    // An empty list has 0 rows, so a reply for 0 to 127 rebuilds it. With 128 rows present the
    // next setlist's reply fits and replaces the texts in place.
    const bool rebuild = first >= rows || last >= rows;
    if (rebuild) list_->removeAllItems(false);
    for (uint32_t i = 0; i < info.count(); ++i) {
        const JxString* text = info.at(i)["name"].asString();
        const char* name = text && text->cString() ? text->cString() : "";
        if (rebuild) list_->insertItem(list_->itemCount(), name, int32_t(i), 0, 0, false);
        else list_->setItem(first + int32_t(i), name, first + int32_t(i), 0, 0, false);
    }
    // The current mark appears only in the setlist the preset came from, whereas the selection
    // below goes to the same slot number in whichever setlist is shown.
    list_->setCurrentItemIndex(payload["setlist"].toInt32() == currentSetlist_ ? currentPreset_ : -1);
    if (currentPreset_ >= 0 && currentPreset_ < list_->itemCount()) {
        list_->scrollToItem(currentPreset_, 2, false);
        list_->setItemSelected(true, currentPreset_, false, false);
    }
    list_->invalidate();
    // Only the first fill starts editing the name; later ones follow a change of setlist and must
    // not pull the user back to the text field.
    if (firstFill_) {
        name_->beginEditing();
        firstFill_ = false;
    }
}

void KaSaveToLibraryDialogController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    if (source && source == setlists_ && code == kXGNotifyValueByUser) {
        requestNames(setlists_->getValue());
    } else if (source && source == list_ && code == kXGNotifyItemActivated) {
        int32_t row = list_->singleSelectedIndex();
        // The activated item, when supplied, takes precedence over the selection.
        if (data) row = list_->indexOfItem(static_cast<const XGListBoxWidget::LISTBOXITEM*>(data));
        if (saveToSlot(row)) {
            finish(2);
            // After finish the base class is not given this event.
            return;
        }
    }
    JxXGDialogController::widgetEvent(code, source, data, context);
}

void KaSaveToLibraryDialogController::handleAppEvent(const JxUIEvent& event) {
    if (!root_) return;
    switch (kindOf(event)) {
        case KaUIEvent::LibraryJobQueued:
            // The whole tree is disabled while a job is pending, so no other setlist or slot can
            // be picked until LibraryJobDone enables it again.
            root_->setEnabled(false, true);
            break;
        case KaUIEvent::LibraryJobDone:
            // Other operations, such as a save, end here too, but their payload is no list of
            // names.
            if (event.value["operation"].toInt32() == KaLibrarianWorker::kOpPresetNames) fillList(event.value);
            if (root_) root_->setEnabled(true, true);
            break;
        case KaUIEvent::LibrarianNotification:
            if (const JxString* what = event.value["what"].asString()) closeOnDevicePresetChange(*what, event.value);
            break;
        case KaUIEvent::DeviceClosed:
        case KaUIEvent::UnitNotReady:
            // The edited preset, its slot and the listed names left with the
            // unit: none of them is the next unit's.
            unitGone_ = true;
            finish(2);
            break;
        default:
            break;
    }
    JxXGDialogController::handleAppEvent(event);
}
