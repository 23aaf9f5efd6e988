/*
 * Runs the list of impulse slots 0 to 127: it turns commands, drops and rename edits into jobs for
 * the librarian worker, and updates rows when job results or notifications come back. Clearing, or
 * writing over filled slots, asks first and sends the job from questionConfirmed; finished then
 * re-reads the affected rows. Whether a slot is filled is kept in its row's userData, which
 * decides the command states. irGroup_ remembers the preset block that holds an IR, and the list
 * marker follows that block's Index.
 */
#include "editor/dialogs/KaIRViewController.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "KaDialogSupport.h"
#include "app/JxApp.h"
#include "edlib/notifications/KaUIEvent.h"
#include "edlib/presets/IJxEditorEdits.h"
#include "edlib/presets/IJxLibraryItems.h"
#include "edlib/presets/IJxUnitState.h"
#include "librarian/KaLibrarianWorker.h"
#include "xg/widgets/XGPopupMenuWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGScrollWidget.h"

namespace {

using W = KaLibrarianWorker;
using kadlg::isString;

constexpr uint32_t kIrCopy = XGFourCC("icop"), kIrPaste = XGFourCC("ipas"), kIrRename = XGFourCC("iren"),
                   kIrClear = XGFourCC("iclr"), kIrImport = XGFourCC("iimp"), kIrExport = XGFourCC("iexp");
constexpr uint32_t kLbir = XGFourCC("lbir");
// modelSubcategory fills in the subcategory first and the category second. Cab and IR models are
// told apart by subcategory, and notification also checks that the category is 12.
constexpr int32_t kCategoryIR = 12, kSubcategoryIR = 4, kSubcategoryCab = 3;

std::vector<KaLibraryListController::MenuEntry> irMenu() {
    using M = KaMenuCommand;
    return {{"ir.menu.copy", "Copy", kIrCopy, M::Copy, "C", 2, false},
            {"ir.menu.paste", "Paste", kIrPaste, M::Paste, "V", 2, false},
            {"ir.menu.rename", "Rename", kIrRename, M::Rename, "R", 2, false},
            {"ir.menu.clear", "Clear", kIrClear, M::Clear, "Del", 0, true},
            {"ir.menu.import", "Import...", kIrImport, M::ImportPreset, "I", 2, false},
            {"ir.menu.export", "Export...", kIrExport, M::ExportPreset, "E", 2, false}};
}

const KaLibraryListController::MenuTexts kIRMenuTexts{
    "&Import IR...", "&Export IR...", "&Copy IR", "&Paste IR", "C&lear IRs", "&Select All IRs", "R&ename IR", true};

const KaLibraryListController::Transfer kIRTransfer{
    kLbir, "wav", 4,
    {"dlgtitle.file.imp_i", "Import Impulse File(s)", "IR Files|*.wav|WAV Files (*.wav)|*.wav|All Files (*.*)|*.*||",
     KaIRViewController::kDlgImport},
    {"dlgtitle.file.exp_i", "Export Impulse File", "Kasmo IR Files (*.wav)|*.wav|All Files (*.*)|*.*||",
     KaIRViewController::kDlgExport},
    {"dlgtitle.file.exp_if", "Export Impulse Files to Folder", nullptr, KaIRViewController::kDlgExportFolder}};

}  // namespace

KaIRViewController::KaIRViewController(JxApp* app, XGWidget* panel, IKaLibraryHost* host)
    : KaLibraryListController(app, panel, host, Ids{XGFourCC("ilst"), XGFourCC("^ipr"), XGFourCC("iptx"),
                                                    XGFourCC("ipba")},
                              irMenu(), kIRMenuTexts, 145, 63, kIRTransfer) {
    updateCommandStates();
}

void KaIRViewController::requestNames(int32_t first, int32_t last, const JxString* failureText) {
    if (KaLibrarianWorker* w = host_->worker()) w->getImpulseNames(uint32_t(first), uint32_t(last), failureText);
}

void KaIRViewController::rereadRows(int32_t first, int32_t last, const JxString* failureText) {
    requestNames(first, last, failureText);
}

void KaIRViewController::refreshAfter(int32_t first, int32_t last, bool failed) {
    // As the preset lists: only a job done needs a word on its unread slots.
    const JxString text = failed ? JxString()
                                 : host_->text("ir.err.done_unread",
                                               "The Kasmo made the change, but the changed IRs could not be read back "
                                               "from it. The list shows them once the Kasmo answers again.");
    refreshRows(first, last, &text);
}

// The flag is cleared before the request goes out and finished sets it again if the read fails, so
// the next showing of the list tries once more.
void KaIRViewController::viewWillAppear() {
    // Only on showing, so a unit that keeps failing is not asked in a loop.
    if (!list_ || !namesUnread_ || !host_->unitReady()) return;
    namesUnread_ = false;
    requestNames(0, 127);
}

void KaIRViewController::viewDidAppear() { listFocus(); }

// A row counts as filled when its userData is 1, the value setSlotRow writes, so the test does not
// depend on the "<EMPTY>" text. A missing list or a row without an item counts as empty.
bool KaIRViewController::occupied(int32_t row) const {
    const XGListBoxWidget::LISTBOXITEM* item = list_ ? list_->itemText(row) : nullptr;
    return item && item->userData == 1;
}

std::vector<int32_t> KaIRViewController::occupiedSelection() const { return exportableRows(selectedRows()); }

std::vector<uint32_t> KaIRViewController::copied() const {
    std::vector<uint32_t> out;
    const KaLibrarianSelection& set = host_->copySet();
    for (uint32_t i = 0; i < set.impulses.count(); ++i) out.push_back(set.impulses.at(i));
    return out;
}

// Derives the command flags from the selection and the copy set, so it has to run again after
// either changes, as copy does. Copy, export and clear need at least one filled row among those
// selected; paste and import need only a selected row, since they may write to empty slots.
void KaIRViewController::updateCommandStates() {
    refreshSelection();
    anyOccupied_ = false;
    for (int32_t row : selectedRows()) anyOccupied_ = anyOccupied_ || occupied(row);
    copyOn_ = exportOn_ = clearOn_ = anyOccupied_;
    importOn_ = selectionCount_ > 0;
    pasteOn_ = selectionCount_ > 0 && host_->copySet().impulses.count() > 0;
    // The count is tested first, so selected_[0] is read only when exactly one item is selected.
    renameOn_ = selectionCount_ == 1 && occupied(list_ ? list_->indexOfItem(selected_[0]) : -1);
    showCommandStates();
}

void KaIRViewController::rowActivated(int32_t row) {
    if (occupied(row)) loadIntoPreset(row);
}

void KaIRViewController::rowRenamed(int32_t row, const JxString& name) {
    host_->worker()->renameImpulse(uint32_t(row), name);
}

// Stores slot numbers, not impulse data, so the set is only good while those slots keep their
// contents; finished adjusts it after a clear, restore or import. With no filled row selected, the
// earlier set is kept.
void KaIRViewController::copy() {
    refreshSelection();
    const std::vector<int32_t> rows = occupiedSelection();
    if (rows.empty()) return;
    KaLibrarianSelection& set = host_->copySet();
    set.impulses.removeAll();
    for (int32_t r : rows) set.impulses.append(uint32_t(r));
    updateCommandStates();
}

void KaIRViewController::rename() {
    refreshSelection();
    if (selectionCount_ != 1) return;
    if (!occupied(list_->indexOfItem(selected_[0]))) return;
    list_->setTextLimit(63);
    list_->beginEditItem(selected_[0]);
}

// When no filled row is known, the states are worked out again before giving up, as row contents
// may have changed since the last update. questionConfirmed reads the selection afresh, so the
// slots cleared are those selected when the answer arrives.
void KaIRViewController::clear() {
    refreshSelection();
    if (!anyOccupied_) {
        updateCommandStates();
        if (!anyOccupied_) return;
    }
    ask(kMsgClear, host_->text("ir.clearQ", ""), nullptr);
}

// Sends the job straight away if the target rows are empty, otherwise asks first. For slots 3 and
// 7 at target 10, with a range of 10 to 11, rows 10 and 11 are checked and the worker gets both
// slots with start 10.
void KaIRViewController::paste(const std::vector<uint32_t>& slots, int32_t target) {
    if (slots.empty() || target < 0) return;
    const KaTargetRange range = showTargetRange(target, int32_t(slots.size()));
    bool anyTaken = false;
    for (int32_t r = range.first; r <= range.last; ++r) anyTaken = anyTaken || occupied(r);
    if (!anyTaken) {
        // range.count must not exceed the number of slots, as it sets the end of the part copied
        // from the vector.
        host_->worker()->pasteImpulses(std::vector<uint32_t>(slots.begin(), slots.begin() + range.count),
                                       uint32_t(range.first));
        clearHighlight();
        return;
    }
    // The question carries the source slots and the first target row, because the confirmation
    // comes later and the selection may have moved by then.
    ask(kMsgPaste, host_->text("ir.overQ", ""), kadlg::targetQuestion(range.first, "sourceIRs", slots, range.count));
}

void KaIRViewController::paste(int32_t target) { paste(copied(), target); }

// Follows the same steps as paste, with file paths in place of slot numbers. The key "sourceIRs"
// serves both, and questionConfirmed tells them apart by message id.
void KaIRViewController::importFiles(const std::vector<JxString>& paths, int32_t target) {
    if (paths.empty() || target < 0) return;
    const KaTargetRange range = showTargetRange(target, int32_t(paths.size()));
    bool anyTaken = false;
    for (int32_t r = range.first; r <= range.last; ++r) anyTaken = anyTaken || occupied(r);
    if (!anyTaken) {
        host_->worker()->importImpulses(uint32_t(range.first), paths);
        clearHighlight();
        return;
    }
    ask(kMsgImport, host_->text("ir.overQ", ""), kadlg::targetQuestion(range.first, "sourceIRs", paths, range.count));
}

void KaIRViewController::exportCommand() {
    updateCommandStates();
    if (anyOccupied_) showExportDialog();
}

void KaIRViewController::exportRows(const std::vector<uint32_t>& slots, const std::vector<JxString>& files,
                                    bool silenced) {
    host_->worker()->exportImpulses(slots, files, silenced);
}

// Clear needs no data since it works from the current selection, and it sends nothing if no filled
// row is left. Paste and import take their sources and start row from the question's data and are
// ignored without it.
void KaIRViewController::questionConfirmed(int32_t messageId, const JxVariant* data) {
    if (messageId == kMsgClear) {
        refreshSelection();
        std::vector<uint32_t> slots;
        for (int32_t row : occupiedSelection()) slots.push_back(uint32_t(row));
        if (!slots.empty()) host_->worker()->clearImpulses(slots);
    } else if (data && messageId == kMsgPaste) {
        host_->worker()->pasteImpulses(kadlg::numbersOf((*data)["sourceIRs"]), (*data)["targetStartIndex"].toUInt32());
    } else if (data && messageId == kMsgImport) {
        host_->worker()->importImpulses((*data)["targetStartIndex"].toUInt32(), kadlg::stringsOf((*data)["sourceIRs"]));
    }
}

void KaIRViewController::postError(const char* text, int32_t code, bool withCode) {
    JxVariant v;
    v.makeDictionary();
    v["text"] = JxVariant(text);
    if (withCode) v["error"] = JxVariant(code);
    host_->post(KaUIEvent::OperationFailed, v);
}

// Points the preset's IR block at the slot. If irGroup_ names a block, its Index is changed;
// otherwise the first cab block in the signal flow is switched to the IR model and becomes
// irGroup_. With neither, nothing is changed. Index counts from 1, so slot 0 is written as 1.
void KaIRViewController::loadIntoPreset(int32_t slot) {
    IJxEditorEdits* lib = host_->edits();
    IJxUnitState* state = host_->unitState();
    if (!lib || !state || slot < 0) return;
    int32_t status = 0;
    if (irGroup_.length() > 0) {
        status = lib->setParamValue(JxParamEdit::byUser(JxBlockRef::fromGroup(irGroup_), JxParamRef("Index"), JxVariant(slot + 1)));
    } else {
        JxVariantArray items;
        state->getSignalFlowItems(items);
        bool found = false;
        for (uint32_t i = 0; i < items.count() && !found; ++i) {
            const JxVariant& item = items.at(i);
            const JxBlockRef block = JxBlockRef::fromGroup(item.toString());
            JxVariant model;
            if (state->getParamValue(block, JxParamRef("@model"), model) < 0) continue;
            int32_t sub = -1, cat = -1;
            if (!host_->modelSubcategory(model.toString(), sub, cat) || sub != kSubcategoryCab) continue;
            found = true;
            // Asks whether the model can be set before changing anything, so a refusal leaves the
            // cab block as it was. Status -8611 gets its own text without the code, while other
            // negative results pass the code along.
            status = lib->canSetParamValue(JxParamEdit::byProgram(block, JxParamRef("@model"), JxVariant(kIRModel)));
            if (status == -8611) {
                postError("Cannot load IR. The DSP usage of the current preset does not allow IRs to be loaded.", status,
                          false);
                return;
            }
            if (status < 0) {
                postError("Cannot load IR model.", status, true);
                return;
            }
            status = lib->setParamValue(JxParamEdit::byUser(block, JxParamRef("@model"), JxVariant(kIRModel)));
            if (status < 0) {
                postError("Failed to load IR model.", status, true);
                return;
            }
            // Set as soon as the model change succeeds, so even if writing Index then fails, a
            // later call can go straight to this block.
            irGroup_ = item.toString();
            status = lib->setParamValue(JxParamEdit::byUser(block, JxParamRef("Index"), JxVariant(slot + 1)));
        }
        if (!found) return;
    }
    if (status >= 0) {
        // Only after a successful Index write is @cursor_group pointed at the IR block and the
        // parameter pane requested.
        lib->setParamValue(JxParamEdit::byProgram(JxBlockRef::global(), JxParamRef("@cursor_group"), JxVariant(irGroup_)));
        host_->post(KaUIEvent::ShowParameterPane, JxVariant(int32_t(0)));
    }
}

// Rebuilds irGroup_ and the marker from the signal flow, stopping at the first block whose model
// is in the IR subcategory. Both start out cleared, so a preset without such a block ends with
// marker -1. An Index of 5 marks row 4; if Index cannot be read, the block is still remembered but
// the marker stays -1.
void KaIRViewController::findIRBlock() {
    irGroup_ = JxString();
    int32_t marker = -1;
    if (IJxUnitState* lib = host_->unitState()) {
        JxVariantArray items;
        lib->getSignalFlowItems(items);
        for (uint32_t i = 0; i < items.count(); ++i) {
            const JxBlockRef block = JxBlockRef::fromGroup(items.at(i).toString());
            JxVariant model;
            if (lib->getParamValue(block, JxParamRef("@model"), model) < 0) continue;
            int32_t sub = -1, cat = -1;
            if (!host_->modelSubcategory(model.toString(), sub, cat) || sub != kSubcategoryIR) continue;
            irGroup_ = items.at(i).toString();
            JxVariant index;
            if (lib->getParamValue(block, JxParamRef("Index"), index) >= 0) marker = index.toInt32() - 1;
            break;
        }
    }
    setMarker(marker, true);
}

// Handles what is special to this list and then passes the event to the base class. Without a list
// neither happens.
void KaIRViewController::handleAppEvent(const JxUIEvent& event) {
    if (!list_) return;
    switch (kindOf(event)) {
    case KaUIEvent::DeviceOpened:
        list_->setTextLimit(63);
        break;
    case KaUIEvent::UnitReady:
        requestNames(0, 127);
        list_->setVisible(true, true);
        break;
    case KaUIEvent::UnitNotReady:
        // The rows are thrown away here and UnitReady requests the whole range again, so no retry
        // needs to stay pending.
        namesUnread_ = false;
        list_->removeAllItems(false);
        list_->setVisible(false, true);
        break;
    default:
        break;
    }
    KaLibraryListController::handleAppEvent(event);
}

// Brings the list and the copy set in line with a finished job, whether it worked or failed. The
// result is true for imports and exports, even failed ones, and false for the rest.
bool KaIRViewController::finished(int32_t op, bool failed, const JxVariant& v) {
    KaLibrarianSelection& set = host_->copySet();
    switch (op) {
    case W::kOpImpulseNames:
        namesRead(v["first"].toInt32(), v["last"].toInt32(), failed);
        if (failed) namesUnread_ = true;
        else {
            // The scroll position is saved before the rows are filled and put back afterwards, so
            // a names read does not move the view.
            XGScrollWidget* bar = list_->scrollBar();
            const int32_t position = bar ? bar->getValue() : 0;
            const int32_t first = v["first"].toInt32(), last = v["last"].toInt32();
            // Only a read of the full range settles the flag, since a partial one may leave other
            // rows unread.
            if (first == 0 && last == 127) namesUnread_ = false;
            applyNames(first, last, v["info"], true);
            if (bar) bar->setValue(position, 0, false);
            list_->invalidate();
        }
        break;
    case W::kOpRenameImpulse:
        if (!failed) break;
        // Not the name asked for: the one the unit holds, or, unread, read once it answers again.
        if (const JxString* held = v["unitName"].asString()) {
            list_->setItemText(v["index"].toInt32(), held->cString(), true);
        } else if (v["index"].toUInt32() < uint32_t(kRows)) {
            unread_.set(v["index"].toUInt32());
        }
        break;
    case W::kOpPasteImpulses:
        refreshAfter(v["first"].toInt32(), v["last"].toInt32(), failed);
        break;
    case W::kOpClearImpulses:
        // After a clear the copied numbers may point at emptied slots, so the whole set is dropped
        // and the full list is read again. A failed clear re-reads only the range it reports and
        // keeps the set.
        if (!failed) set.impulses.removeAll();
        refreshAfter(failed ? v["first"].toInt32() : 0, failed ? v["last"].toInt32() : 127, failed);
        break;
    case W::kOpRestore:
        if (!failed) set.impulses.removeAll();
        refreshAfter(0, 127, failed);
        break;
    case W::kOpImportImpulses: {
        const uint32_t first = v["first"].toUInt32(), last = v["last"].toUInt32();
        refreshAfter(int32_t(first), int32_t(last), failed);
        // Slots in this range now hold different impulses, so the copy set should no longer name
        // them.
        if (!failed) forgetRows(set.impulses, first, last);
        break;
    }
    case W::kOpExportImpulses:
        dragExportFinished(failed);
        break;
    default:
        break;
    }
    return op == W::kOpImportImpulses || op == W::kOpExportImpulses;
}

// Text and userData must be written together: occupied and the command states go by userData, so a
// row changed in text alone would offer the wrong commands.
void KaIRViewController::setSlotRow(int32_t slot, const char* text, bool filled) {
    // In place: a selected row stays selected, so a cleared or imported slot can be acted on again.
    list_->setItemText(slot, text, false);
    list_->setItemUserData(slot, filled ? 1 : 0, false);
    if (XGListBoxWidget::LISTBOXITEM* item = list_->itemText(slot)) {
        item->value = slot;
        item->flags = 0;
    }
    list_->invalidate();
}

// Applies changes reported outside the job results that finished handles. The "what" text picks
// the case, and unknown texts do nothing. Changed and renamed slots are skipped while
// backupRunning_ is set.
void KaIRViewController::notification(const JxVariant& v) {
    const JxVariant& what = v["what"];
    const bool onDevice = v["onDevice"].toBool();
    if (isString(what, "Librarian_KasmoIRChanged")) {
        if (backupRunning_) return;
        if (onDevice) dismissTransientUI(30);
        const int32_t slot = v["index"].toInt32();
        JxString name;
        const int32_t status = host_->libraryItems()->getItemName(
            W::impulseLocator(uint32_t(host_->modelId()), slot), name);
        // Status -8215 is the one result shown as an empty slot. The slot is checked against the
        // item count before its row is touched.
        const bool empty = status == -8215;
        if (slot >= 0 && slot < list_->itemCount()) setSlotRow(slot, empty ? "<EMPTY>" : name.cString(), !empty);
    } else if (isString(what, "Librarian_CorvaneIRDeleted")) {
        if (onDevice) dismissTransientUI(30);
        const int32_t slot = v["index"].toInt32();
        if (slot >= 0 && slot < list_->itemCount()) setSlotRow(slot, "<EMPTY>", false);
    } else if (isString(what, "Librarian_KasmoIRRenamed")) {
        if (backupRunning_) return;
        if (onDevice) dismissTransientUI(30);
        list_->setItemText(v["index"].toInt32(), v["name"].toString().cString(), true);
    } else if (isString(what, "EditBuffer_PresetContentsDidChange") ||
               isString(what, "EditBuffer_KasmoSignalFlowDidChange")) {
        findIRBlock();
    } else if (isString(what, "EditBuffer_ParamChanged")) {
        const JxString group = v["groupID"].toString();
        const JxString param = v["paramID"].toString();
        // The group must match irGroup_, since a parameter called Index on another block says
        // nothing about this list. The value counts from 1, so 8 puts the marker on row 7.
        if (irGroup_.length() > 0 && std::strcmp(group.cString(), irGroup_.cString()) == 0 &&
            std::strcmp(param.cString(), "Index") == 0) {
            setMarker(v["value"].toInt32() - 1, true);
        } else if (std::strcmp(param.cString(), "@model") == 0) {
            // A block turned into an IR model becomes the new irGroup_, and its Index is read at
            // once to place the marker. A change to a cab model clears irGroup_, so the next load
            // searches the signal flow again. Models outside category 12 change nothing here.
            int32_t sub = -1, cat = -1;
            if (host_->modelSubcategory(v["value"].toString(), sub, cat) && cat == kCategoryIR) {
                if (sub == kSubcategoryIR) {
                    irGroup_ = group;
                    JxVariant index;
                    int32_t marker = -1;
                    if (host_->unitState()->getParamValue(JxBlockRef::fromGroup(group), JxParamRef("Index"), index) >= 0)
                        marker = index.toInt32() - 1;
                    setMarker(marker, true);
                } else {
                    if (sub == kSubcategoryCab) irGroup_ = JxString();
                    setMarker(-1, true);
                }
            }
        }
    } else if (isString(what, "EdLib_TaskProgress")) {
        progressNotification(v);
    }
}

// ---- drag and drop ----

bool KaIRViewController::importable(int32_t fileKind) const { return fileKind == 4 || fileKind == 5; }

// Rows dragged over this list are refused in all cases.
bool KaIRViewController::rowsDraggedOver(const XGPoint&, uint32_t, int32_t, KaLibrarianDropFeedback*, int32_t*,
                                         int32_t*) {
    dismissTransientUI(18);
    return false;
}

// Accepts the drag only if all files are of kind 4 or 5; an empty list passes too, as all_of is
// then true. Files of kind 2, or one single file of kind 3, are refused here, but LibraryList with
// 0 brings up the first preset tab so the drag can go on there.
bool KaIRViewController::filesDraggedOver(const std::vector<XGDragData::Block*>& files, KaLibrarianDropFeedback*,
                                          int32_t*, int32_t*) {
    if (std::all_of(files.begin(), files.end(), [&](XGDragData::Block* b) { return importable(fileKind(b)); })) {
        dismissTransientUI(18);
        return true;
    }
    const bool presets = std::all_of(files.begin(), files.end(), [](XGDragData::Block* b) { return fileKind(b) == 2; });
    if (presets || (files.size() == 1 && fileKind(files[0]) == 3)) {
        dismissTransientUI(18);
        host_->post(KaUIEvent::LibraryList, JxVariant(int32_t(0)));
    }
    return false;
}
