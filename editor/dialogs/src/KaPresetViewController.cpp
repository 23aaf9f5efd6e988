/*
 * Drives the preset list of one setlist, rows 0 to 127, and keeps it in step with the unit. User
 * actions become worker jobs; pastes and imports first ask a question whose data comes back
 * through questionConfirmed. finished hears each job's result and asks for the changed rows again,
 * and the names arrive there as a further result. notification handles changes that the unit
 * reports. pendingSelection_, pendingReplies_ and movedRow_ carry a selection across these
 * answers, which may come in more than one order. Copied rows live in the host's copy set, so a
 * copy made in one setlist can be pasted in another.
 */
#include "editor/dialogs/KaPresetViewController.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "KaDialogSupport.h"
#include "app/JxApp.h"
#include "edlib/notifications/KaUIEvent.h"
#include "edlib/presets/IJxEditorLibrarian.h"
#include "librarian/KaLibrarianWorker.h"
#include "xg/widgets/XGPopupMenuWidget.h"
#include "xg/widgets/XGRootWidget.h"

namespace {

using W = KaLibrarianWorker;
using kadlg::isString;

constexpr uint32_t kPresetCopy = XGFourCC("pcop"), kPresetPaste = XGFourCC("ppas"), kPresetRename = XGFourCC("pren"),
                   kPresetImport = XGFourCC("pimp"), kPresetExport = XGFourCC("pexp");
constexpr uint32_t kLbpr = XGFourCC("lbpr");
using kadlg::kXgfi;
// Pairs of a label and a pattern parted by bars, with a double bar at the end.
const char* const kPresetFilter = "Kasmo Preset Files (*.kap)|*.kap|All Files (*.*)|*.*||";
const char* const kSetlistFilter = "Kasmo Setlist Files (*.kas)|*.kas|All Files (*.*)|*.*||";

std::vector<KaLibraryListController::MenuEntry> presetMenu() {
    using M = KaMenuCommand;
    return {{"preset.menu.copy", "Copy", kPresetCopy, M::Copy, "C", 2, false},
            {"preset.menu.paste", "Paste", kPresetPaste, M::Paste, "V", 2, false},
            {"preset.menu.rename", "Rename", kPresetRename, M::Rename, "R", 2, true},
            {"preset.menu.import", "Import...", kPresetImport, M::ImportPreset, "I", 2, false},
            {"preset.menu.export", "Export...", kPresetExport, M::ExportPreset, "E", 2, false}};
}

const KaLibraryListController::MenuTexts kPresetMenuTexts{
    "&Import Preset...", "&Export Preset...", "&Copy Preset", "&Paste Preset", "C&lear", "&Select All Presets",
    "R&ename Preset", false};

// One group each for importing, exporting a single file and exporting to a folder. Choosing a
// folder involves no file types, hence the null filter.
const KaLibraryListController::Transfer kPresetTransfer{
    kLbpr, "kap", 2,
    {"dlgtitle.file.imp_p", "Import Preset File(s)", kPresetFilter, KaPresetViewController::kDlgImportPresets},
    {"dlgtitle.file.exp_p", "Export Preset File", kPresetFilter, KaPresetViewController::kDlgExportPreset},
    {"dlgtitle.file.exp_pf", "Export Preset Files to Folder", nullptr, KaPresetViewController::kDlgExportFolder}};

}  // namespace

KaPresetViewController::KaPresetViewController(JxApp* app, XGWidget* panel, IKaLibraryHost* host, uint32_t setlist)
    : KaLibraryListController(app, panel, host, Ids{XGFourCC("plst"), XGFourCC("^ppr"), XGFourCC("pptx"),
                                                    XGFourCC("ppba")},
                              presetMenu(), kPresetMenuTexts, 120, 16, kPresetTransfer),
      setlist_(setlist) {
    // The base class and setlist_ are ready by now, so the commands start in the state that fits
    // the first selection.
    updateCommandStates();
}

// The reply comes later, through finished with kOpPresetNames. Without a worker nothing is asked
// and nothing is counted, so pendingReplies_ does not wait for a reply that cannot come.
void KaPresetViewController::requestNames(uint32_t setlist, int32_t first, int32_t last,
                                          const JxString* failureText) {
    KaLibrarianWorker* w = host_->worker();
    if (!w) return;
    // Every reply asked for while a selection waits selects it, not just the first.
    if (pendingSelection_ >= 0) ++pendingReplies_;
    w->getPresetNames(setlist, uint32_t(first), uint32_t(last), failureText);
}

void KaPresetViewController::rereadRows(int32_t first, int32_t last, const JxString* failureText) {
    requestNames(setlist_, first, last, failureText);
}

// The text prepared here is for the case that the read which follows fails; an empty one stays
// silent. failed is tested before saved, so a failed save gets no second message.
void KaPresetViewController::refreshAfter(int32_t first, int32_t last, bool failed, bool saved) {
    // A failed job has said so: a failed read after it adds nothing. After a
    // job done, the person learns it was done though its rows are not shown.
    const JxString text = failed ? JxString()
                          : saved ? host_->text("preset.err.saved_unread",
                                                "The preset was saved, but its name could not be read back from the "
                                                "Kasmo. The list shows it once the Kasmo answers again.")
                                  : host_->text("preset.err.done_unread",
                                                "The Kasmo made the change, but the changed presets could not be read "
                                                "back from it. The list shows them once the Kasmo answers again.");
    refreshRows(first, last, &text);
}

void KaPresetViewController::viewWillAppear() {
    if (list_ && host_->unitReady()) requestNames(setlist_, 0, 127);
}

void KaPresetViewController::viewDidAppear() { listFocus(); }

// refreshSelection has to come first, as the flags are worked out from selectionCount_. Rename
// needs exactly one row, and paste needs something in the copy set besides a selection.
void KaPresetViewController::updateCommandStates() {
    refreshSelection();
    copyOn_ = exportOn_ = importOn_ = selectionCount_ > 0;
    pasteOn_ = selectionCount_ > 0 && host_->copySet().presets.count() > 0;
    renameOn_ = selectionCount_ == 1;
    showCommandStates();
}

void KaPresetViewController::rowActivated(int32_t row) { host_->worker()->loadPreset(setlist_, uint32_t(row)); }

void KaPresetViewController::rowRenamed(int32_t row, const JxString& name) {
    host_->worker()->renamePreset(setlist_, uint32_t(row), name);
}

// Stores the setlist and row numbers, not the presets themselves. The numbers must therefore
// follow later changes: finished shifts them after a move, passes them to forgetRows after an
// import and clears them after a restore. With nothing selected the earlier copy stays.
void KaPresetViewController::copy() {
    refreshSelection();
    if (selectionCount_ == 0) return;
    KaLibrarianSelection& set = host_->copySet();
    set.presets.removeAll();
    set.setlist = int32_t(setlist_);
    for (int32_t row : selectedRows()) set.presets.append(uint32_t(row));
    updateCommandStates();
}

// With several rows selected, the first one in selected_ is edited. The count check is what makes
// selected_[0] valid.
void KaPresetViewController::rename() {
    refreshSelection();
    if (selectionCount_ == 0) return;
    list_->setTextLimit(16);
    list_->beginEditItem(selected_[0]);
}

void KaPresetViewController::paste(int32_t target) {
    const KaLibrarianSelection& set = host_->copySet();
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < set.presets.count(); ++i) indices.push_back(set.presets.at(i));
    pasteFrom(set.setlist, indices, target);
}

// Asks before overwriting. The data sent with the question holds what questionConfirmed needs to
// start the job, so the keys written here and in the two confirm methods must match those read
// there. A negative target or setlist, or an empty list, asks nothing.
void KaPresetViewController::pasteFrom(int32_t sourceSetlist, const std::vector<uint32_t>& indices, int32_t target) {
    if (target < 0 || sourceSetlist < 0 || indices.empty()) return;
    const KaTargetRange range = showTargetRange(target, int32_t(indices.size()));
    // The question is given the count that comes back in range, not indices.size(), so it speaks
    // of the same rows that are shown as the target.
    JxVariant* data = kadlg::targetQuestion(range.first, "sourcePresets", indices, range.count);
    (*data)["sourceSetlist"] = JxVariant(uint32_t(sourceSetlist));
    ask(kMsgPaste, host_->text("preset.over_pQ", ""), data);
}

// Uses the same question text as a paste; the message id is what tells the two apart when the
// answer comes.
void KaPresetViewController::confirmPresetImport(const std::vector<JxString>& paths, int32_t target) {
    if (paths.empty() || target < 0) return;
    const KaTargetRange range = showTargetRange(target, int32_t(paths.size()));
    ask(kMsgImportPresets, host_->text("preset.over_pQ", ""),
        kadlg::targetQuestion(range.first, "sourcePresets", paths, range.count));
}

void KaPresetViewController::confirmSetlistImport(const JxString& path) {
    if (path.length() == 0) return;
    // A setlist replaces every row.
    if (list_) setHighlight(0, list_->itemCount(), true);
    auto* data = new JxVariant;
    data->makeDictionary();
    (*data)["filePath"] = JxVariant(path);
    ask(kMsgImportSetlist, host_->text("preset.over_sQ", ""), data);
}

void KaPresetViewController::exportRows(const std::vector<uint32_t>& indices, const std::vector<JxString>& files,
                                        bool silenced) {
    host_->worker()->exportPresets(setlist_, indices, files, silenced);
}

// Only opens the dialog. The chosen path goes to otherDialogCompleted, which asks before anything
// is replaced.
void KaPresetViewController::importSetlist() {
    McDialog::FileDialogRequest r = dialogRequest("dlgtitle.file.imp_s", "Import Setlist File", 0);
    r.filter = kSetlistFilter;
    openFileDialog(r, kDlgImportSetlist, {});
}

void KaPresetViewController::exportSetlist() {
    McDialog::FileDialogRequest r = dialogRequest("dlgtitle.file.exp_s", "Export Setlist File", 1);
    r.filter = kSetlistFilter;
    r.defaultExtension = "kas";
    // The suggested name has no extension, as that is given separately: model 0x210007 with
    // setlist 1 suggests "Kasmo-User".
    r.fileName = kaSetlistExportName(host_->modelId(), setlist_).cString();
    openFileDialog(r, kDlgExportSetlist, {});
}

// An export starts at once, while an import goes through a question first because it replaces the
// whole list.
void KaPresetViewController::otherDialogCompleted(int32_t dialogId, const std::vector<JxString>& paths) {
    if (paths.empty()) return;
    if (dialogId == kDlgImportSetlist) confirmSetlistImport(paths[0]);
    else if (dialogId == kDlgExportSetlist) host_->worker()->exportSetlist(setlist_, paths[0]);
}

// Apart from setlist_, the job's arguments are read from data and not from the selection or the
// copy set, so changes to those while the question was open make no difference.
void KaPresetViewController::questionConfirmed(int32_t messageId, const JxVariant* data) {
    if (!data) return;
    const JxVariant& d = *data;
    if (messageId == kMsgImportPresets) {
        host_->worker()->importPresets(setlist_, d["targetStartIndex"].toUInt32(), kadlg::stringsOf(d["sourcePresets"]));
    } else if (messageId == kMsgPaste) {
        host_->worker()->pastePresets(d["sourceSetlist"].toUInt32(), kadlg::numbersOf(d["sourcePresets"]), setlist_,
                                      d["targetStartIndex"].toUInt32());
    } else if (messageId == kMsgImportSetlist) {
        host_->worker()->importSetlist(setlist_, d["filePath"].toString());
    }
}

// Without a unit, or when the read fails, the numbering stays as it is.
void KaPresetViewController::readNumbering() {
    JxVariant mode;
    if (IJxUnitState* lib = host_->unitState())
        if (lib->getDeviceSetting(JxVariant("PresetNumbering"), mode) >= 0) setNumbering(mode.toInt32(), true);
}

void KaPresetViewController::refreshCurrentPreset() {
    int32_t s = -1, p = -1;
    IJxUnitState* lib = host_->unitState();
    // Both fall back to -1 together, so a failed call cannot leave one index valid and the other
    // not.
    if (!lib || lib->getCurrentPresetIndex(s, p) < 0) s = p = -1;
    currentSetlist_ = s;
    currentPreset_ = p;
    if (currentSetlist_ == int32_t(setlist_)) {
        // Set before the request; finished uses it up when the names arrive.
        scrollToCurrent_ = true;
        requestNames(setlist_, 0, 127);
    }
}

void KaPresetViewController::handleAppEvent(const JxUIEvent& event) {
    if (!list_) return;
    switch (kindOf(event)) {
    case KaUIEvent::DeviceOpened:
        marks_.bankSize = 4;
        break;
    case KaUIEvent::UnitReady:
        // Read before the list becomes visible, so the rows are not first shown with the old
        // numbering.
        readNumbering();
        list_->setVisible(true, true);
        refreshCurrentPreset();
        break;
    case KaUIEvent::UnitNotReady:
        currentSetlist_ = currentPreset_ = -1;
        // A selection still waiting belongs to rows that are about to be removed; left in place,
        // it would be applied to the rows read after the next UnitReady.
        pendingSelection_ = movedRow_ = -1;
        pendingReplies_ = 0;
        list_->removeAllItems(false);
        list_->setVisible(false, true);
        break;
    default:
        break;
    }
    KaLibraryListController::handleAppEvent(event);
}

bool KaPresetViewController::finished(int32_t op, bool failed, const JxVariant& v) {
    // Both preset lists hear every report: only the one whose setlist it
    // names acts on it, so nothing is applied or shown twice.
    const bool mine = !v["setlist"].isNull() && v["setlist"].toInt32() == int32_t(setlist_);
    KaLibrarianSelection& set = host_->copySet();
    switch (op) {
    case W::kOpPresetNames:
        if (!mine) break;
        // Hears of failed reads too; the steps after it need the names and run only for a good
        // read.
        namesRead(v["first"].toInt32(), v["last"].toInt32(), failed);
        if (failed) break;
        {
            const int32_t first = v["first"].toInt32(), last = v["last"].toInt32();
            applyNames(first, last, v["info"], false);
            if (currentSetlist_ == int32_t(setlist_)) {
                // scrollToCurrent_ is a single request from refreshCurrentPreset. Without it only
                // a read of all rows scrolls, so reading a few rows again does not move the list
                // under the person.
                if (scrollToCurrent_) {
                    list_->scrollToItem(currentPreset_, 1, false);
                    scrollToCurrent_ = false;
                } else if (first == 0 && last == 127) {
                    list_->scrollToItem(currentPreset_, 0, false);
                }
                setMarker(currentPreset_, false);
                // A waiting selection wins over the current preset; after a move it is the row
                // where the preset landed.
                const int32_t row = pendingSelection_ >= 0 ? pendingSelection_ : currentPreset_;
                if (row >= 0 && row < list_->itemCount()) {
                    list_->clearSelection(false, false);
                    list_->setItemSelected(true, row, true, false);
                }
            } else {
                // The current preset is in another setlist or unknown, so no row is marked, and
                // the selection changes only if one is waiting.
                setMarker(-1, false);
                if (pendingSelection_ >= 0 && pendingSelection_ < list_->itemCount()) {
                    list_->clearSelection(false, false);
                    list_->setItemSelected(true, pendingSelection_, true, false);
                }
            }
            // Uses up one reply. With two outstanding, the first leaves the count at 1 and the
            // selection waiting, so the second selects the same row again instead of falling back
            // to the current preset; then both fields are reset.
            if (pendingSelection_ >= 0 && --pendingReplies_ <= 0) {
                pendingSelection_ = -1;
                pendingReplies_ = 0;
            }
            updateCommandStates();
            list_->invalidate();
        }
        break;
    case W::kOpRenamePreset:
        if (!failed || !mine) break;
        // Not the name asked for: the one the unit holds, or, unread, read once it answers again.
        if (const JxString* held = v["unitName"].asString()) {
            list_->setItemText(v["index"].toInt32(), held->cString(), true);
        } else if (v["index"].toUInt32() < uint32_t(kRows)) {
            unread_.set(v["index"].toUInt32());
        }
        break;
    case W::kOpImportPresets:
        if (!mine) break;
        {
            const uint32_t first = v["first"].toUInt32(), last = v["last"].toUInt32();
            refreshAfter(int32_t(first), int32_t(last), failed);
            // The rows from first to last now hold other presets, so copied numbers among them no
            // longer stand for what was copied. This matters only if the copy was made in this
            // setlist.
            if (!failed && set.setlist == int32_t(setlist_)) forgetRows(set.presets, first, last);
        }
        break;
    case W::kOpExportPresets:
        dragExportFinished(failed);
        break;
    case W::kOpPastePresets:
        // A paste involves two setlists. The changed rows are in the target one, so that is
        // compared here instead of using mine.
        if (!v["target"].isNull() && v["target"].toInt32() == int32_t(setlist_))
            refreshAfter(v["first"].toInt32(), v["last"].toInt32(), failed);
        break;
    case W::kOpMovePreset:
        if (!mine) break;
        if (failed) {
            // The selection stays where it is; the rows are read again, as
            // a move the unit did not answer may have been made.
            pendingSelection_ = movedRow_ = -1;
            pendingReplies_ = 0;
            const int32_t s = v["source"].toInt32(), t = v["target"].toInt32();
            refreshAfter(std::min(s, t), std::max(s, t), true);
            break;
        }
        refreshAfter(0, 127, false);
        if (set.setlist == int32_t(setlist_)) {
            const uint32_t s = v["source"].toUInt32(), t = v["target"].toUInt32();
            // Makes the copied numbers follow the move. Moving row 2 to 5 turns copied rows 2, 3,
            // 5 and 6 into 5, 2, 4 and 6: the moved row takes its new place and those passed over
            // close up by one. Moving 5 to 2 turns 2, 4 and 5 into 3, 5 and 2. The tests form one
            // else chain so that a number is changed at most once.
            for (uint32_t k = 0; k < set.presets.count(); ++k) {
                uint32_t& i = set.presets.at(k);
                if (i == s) i = t;
                else if (s < t && i > s && i <= t) i -= 1;
                else if (t < s && i >= t && i < s) i += 1;
            }
        }
        break;
    case W::kOpImportSetlist:
        if (mine) refreshAfter(0, 127, failed);
        break;
    case W::kOpSavePresetToDevice:
        if (mine) refreshAfter(v["index"].toInt32(), v["index"].toInt32(), failed, true);
        break;
    case W::kOpRestore:
        // A restore is not tied to one setlist here: the shared copy is cleared, and the rows are
        // read again without a test for mine.
        if (!failed) set.presets.removeAll();
        refreshAfter(0, 127, failed);
        break;
    default:
        break;
    }
    // A drag's silenced export reports nothing, so only a dialog's reaches here.
    return (op == W::kOpImportPresets || op == W::kOpImportSetlist || op == W::kOpExportPresets ||
            op == W::kOpExportSetlist) &&
           mine;
}

void KaPresetViewController::notification(const JxVariant& v) {
    const JxVariant& what = v["what"];
    const bool mine = v["setlistIndex"].toInt32() == int32_t(setlist_) && !v["setlistIndex"].isNull();
    // Only a unit's change of what the list shows ends the window's open edit,
    // menu or press: a knob turned on the unit must not end a slider's drag.
    const bool listChanges =
        (mine && (isString(what, "Librarian_KasmoPresetRenamed") || isString(what, "Librarian_KasmoPresetMoved") ||
                  isString(what, "Librarian_KasmoPresetChanged"))) ||
        isString(what, "EditBuffer_DevicePresetChanged") ||
        (isString(what, "Device_SettingChanged") &&
         (v["resetAll"].toBool() || isString(v["setting"], "PresetNumbering")));
    if (listChanges && v["onDevice"].toBool())
        if (XGRootWidget* root = host_->rootWidget()) root->resetState(30);
    // The list's own re-read after a report: the change has its own report, and
    // rows it cannot read are read again once the unit answers again.
    const JxString quiet;
    if (isString(what, "Librarian_KasmoPresetRenamed")) {
        if (!backupRunning_ && mine) list_->setItemText(v["presetIndex"].toInt32(), v["name"].toString().cString(), true);
    } else if (isString(what, "Librarian_KasmoPresetMoved")) {
        if (mine) {
            const int32_t a = v["source"].toInt32(), b = v["target"].toInt32();
            // The unit's report of a move made here may come after the move's own
            // re-read selected the moved row: its re-read keeps that row.
            if (movedRow_ >= 0 && pendingSelection_ < 0 && list_->singleSelectedIndex() == movedRow_) {
                pendingSelection_ = movedRow_;
                pendingReplies_ = 0;
            }
            // Good for one report only, so a later move made on the unit is not taken for this
            // one.
            movedRow_ = -1;
            refreshRows(std::min(a, b), std::max(a, b), &quiet);
        }
    } else if (isString(what, "Librarian_KasmoPresetChanged")) {
        if (mine) refreshRows(v["presetIndex"].toInt32(), v["presetIndex"].toInt32(), &quiet);
    } else if (isString(what, "EditBuffer_DevicePresetChanged")) {
        // Stored even when the preset is in another setlist, since finished compares
        // currentSetlist_ to decide whether a row gets the marker.
        currentSetlist_ = v["setlistIndex"].isNull() ? -1 : v["setlistIndex"].toInt32();
        currentPreset_ = v["presetIndex"].isNull() ? -1 : v["presetIndex"].toInt32();
        if (mine) {
            list_->scrollToItem(currentPreset_, 0, false);
            setMarker(currentPreset_, true);
            list_->clearSelection(false, false);
            list_->setItemSelected(true, currentPreset_, false, true);
        }
    } else if (isString(what, "Device_SettingChanged")) {
        // After a full reset the unit is asked for its value; for a single change the event
        // already carries it.
        if (v["resetAll"].toBool()) readNumbering();
        else if (isString(v["setting"], "PresetNumbering")) setNumbering(v["value"].toInt32(), true);
        list_->invalidate();
    } else if (isString(what, "EditBuffer_DevicePresetIrReport")) {
        if (v["irInfo"]["unresolved"].count() > 0) {
            JxVariant m;
            m.makeDictionary();
            m["message"] = JxVariant(
                "The IR associated with the IR block within this preset could not be found in the Impulse Library.");
            host_->post(KaUIEvent::ShowMessage, m);
        }
    } else if (isString(what, "EdLib_TaskProgress")) {
        progressNotification(v);
    }
}

// ---- drag and drop ----

bool KaPresetViewController::rowsDraggedOver(const XGPoint& point, uint32_t keyState, int32_t n,
                                             KaLibrarianDropFeedback* feedback, int32_t* target, int32_t* rowCount) {
    if (XGRootWidget* root = host_->rootWidget()) root->resetState(18);
    // One preset without Control moves between rows.
    if (n != 1 || (keyState & 2)) return false;
    const int32_t at = insertIndexAt(point);
    if (at < 0) return true;
    *feedback = {kLibDropMove, 1, kLbpr};
    *target = at;
    *rowCount = 0;
    return true;
}

// The feedback, target and row count are filled in only for a single file of kind 3, a setlist,
// which covers the list from row 0 to its end. Files all of kind 2 return true with these
// untouched, and so does an empty vector, for which all_of holds. Mixed kinds match no case and
// return false.
bool KaPresetViewController::filesDraggedOver(const std::vector<XGDragData::Block*>& files,
                                              KaLibrarianDropFeedback* feedback, int32_t* target, int32_t* rowCount) {
    const auto all = [&](int32_t kind) {
        return std::all_of(files.begin(), files.end(), [&](XGDragData::Block* b) { return fileKind(b) == kind; });
    };
    if (all(2)) {
        if (XGRootWidget* root = host_->rootWidget()) root->resetState(18);
        return true;
    }
    if (files.size() == 1 && fileKind(files[0]) == 3) {
        // A setlist replaces the whole list.
        dismissTransientUI(18);
        *feedback = {kLibDropCopy, 1, kXgfi};
        *target = 0;
        *rowCount = list_->itemCount();
    } else if (all(4)) {
        dismissTransientUI(18);
        host_->post(KaUIEvent::LibraryList, JxVariant(int32_t(2)));
    }
    return false;
}

// Handles two drops itself, the move of one row and a setlist file, and leaves the others to the
// base class. True also covers a drop that needs no work.
bool KaPresetViewController::performDrop(XGWidget* source, XGDragData::Block* first, int32_t effect, int32_t target,
                                         bool* keepHighlight) {
    if (!first || !list_) return false;
    if (first->format == kLbpr && effect == kLibDropMove) {
        // The block's data starts with a 4-byte row number, and a following block would mean more
        // than one row. memcpy below reads the number without relying on the alignment of the
        // data.
        if (first->next || first->size < 4) return false;
        uint32_t s = 0;
        std::memcpy(&s, first->data, 4);
        // target is a gap, not a row: gap 128 lies after row 127, so its range is one longer than
        // that of s.
        if (s > 127 || target > 128 || target < 0) return false;
        // The gaps on either side of a row leave it where it is: row 3 dropped at gap 3 or 4
        // starts no job.
        if (int32_t(s) == target || int32_t(s) + 1 == target) return true;
        // Taking the row out moves the rows after it up by one, so a gap further down loses one:
        // row 3 dropped at gap 6 ends as row 5, while at gap 1 it ends as row 1.
        const int32_t row = int32_t(s) < target ? target - 1 : target;
        // Set before the job is started, so its result finds them. pendingSelection_ serves the
        // re-read after the job, and movedRow_ the unit's own report, which may come after that.
        pendingSelection_ = movedRow_ = row;
        pendingReplies_ = 0;
        host_->worker()->movePreset(setlist_, s, uint32_t(row));
        return true;
    }
    if (first->format == kXgfi && effect == kLibDropCopy && !first->next && fileKind(first) == 3) {
        confirmSetlistImport(JxString(blockText(first).c_str()));
        // The question about replacing these rows is still open, so their highlight has to outlast
        // the drop.
        if (keepHighlight) *keepHighlight = true;
        return true;
    }
    return KaLibraryListController::performDrop(source, first, effect, target, keepHighlight);
}
