/*
 * Runs the dialog that restores a connected unit from a backup file picked out of a folder. A scan
 * lists the backups that suit the unit, and choosing one opens its archive to fill in the details
 * and tick the tree rows it can supply. Confirming packs the ticked rows and the file path into a
 * dictionary that travels with the question, and a yes hands both to the librarian worker. While
 * the job runs, progress notifications move through the rows using row_, taskRunning_ and the two
 * progress fields, so these must be reset before each job.
 */
#include "editor/dialogs/KaRestoreDialogController.h"

#include <algorithm>
#include <ctime>

#include "KaDialogSupport.h"
#include "app/JxXGDialog.h"
#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "app/dialogs/McFileDialog.h"
#include "corelib/files/JxFileSystem.h"
#include "editor/dialogs/KaBackupDialogController.h"
#include "editor/dialogs/KaSpinnerTimer.h"
#include "edlib/notifications/KaUIEvent.h"
#include "librarian/KaFileArchive.h"
#include "librarian/KaLibrarianWorker.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGTextMenuWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/widgets/XGTreeWidget.h"
#include "xg/window/XGWindowPort.h"

using kadlg::bundleImage;
using kadlg::find;
using kadlg::fourCC;

namespace {

constexpr uint32_t kCheckBoxKey = 4;
using kadlg::kSpinnerKey;
using kadlg::kStateKey;

// Two model ids count as one family, so a backup made on either is offered on the other.
bool isKasmo(uint32_t model) { return model == 0x210007 || model == 0x210008; }

struct ScanContext {
    std::vector<JxString> names;
};

// Keeps only the name and ignores the folder, so users of the list must join it to folder_ again.
// The context has to point to a ScanContext, since the cast is unchecked.
bool collect(const JxString&, const JxString& name, bool, void* context) {
    static_cast<ScanContext*>(context)->names.push_back(name);
    return true;
}

const KaBackupFolderDialogController::Job kRestoreJob{
    KaLibrarianWorker::kOpRestore,
    KaRestoreDialogController::kMsgDone,
    KaRestoreDialogController::kAskRetry,
    {KaRestoreDialogController::kRowSetlists, KaRestoreDialogController::kRowSetlist1,
     KaRestoreDialogController::kRowSetlist2, KaRestoreDialogController::kRowImpulses,
     KaRestoreDialogController::kRowGlobals}};

JxString cut255(const JxString& text) {
    if (text.byteLength() <= 255) return text;
    // Whole characters only.
    uint32_t n = 255;
    // s[n] is the first byte left out, so a continuation byte there means the cut falls inside a
    // UTF-8 character. If a two-byte character sits at bytes 254 and 255, n steps back to 254 and
    // the whole character is dropped.
    const char* s = text.cString();
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    JxString out;
    out.assignBytes(s, static_cast<int32_t>(n));
    return out;
}

}  // namespace

KaRestoreDialogController::KaRestoreDialogController(IKaEditorHost* host, KaLibrarianWorker* worker)
    : KaBackupFolderDialogController(
          host, host ? host->text("dlgtitle.restore", "Restore From Backup") : JxString(), "dlg_restore.xml",
          worker, kRestoreJob) {}

// During destruction this call binds to this class's own version, which in turn runs the base
// class's cleanup.
KaRestoreDialogController::~KaRestoreDialogController() { widgetsUnloaded(); }

// The version is packed as a major byte, two 4-bit digits, a third byte and a letter code. For
// example 0x01230000 gives "1.23", 0x01230400 gives "1.23.4" and 0x01230061 gives "1.23.0a". The
// third number appears even when zero if a letter follows, and the build, in hex, is shown only
// beside a letter.
JxString KaRestoreDialogController::formatFirmwareVersion(uint32_t v, uint32_t build) {
    const int major = static_cast<int>(v >> 24);
    const int tens = static_cast<int>((v >> 20) & 0xF), units = static_cast<int>((v >> 16) & 0xF);
    const int third = static_cast<int>((v >> 8) & 0xFF);
    const int letter = static_cast<int>(v & 0xFF);
    if (letter != 0 && letter != ' ') {
        if (build != 0) return JxString::formatted("%d.%d%d.%d%c (%x)", major, tens, units, third, letter, build);
        return JxString::formatted("%d.%d%d.%d%c", major, tens, units, third, letter);
    }
    if (third != 0) return JxString::formatted("%d.%d%d.%d", major, tens, units, third);
    return JxString::formatted("%d.%d%d", major, tens, units);
}

// Formats in the machine's local time zone and returns an empty string if the time can't be
// converted.
JxString KaRestoreDialogController::formatBackupDate(int64_t time) {
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    if (!localtime_r(&t, &local)) return JxString();
    // Converts to a 12-hour clock, where both 0 and 12 must read as 12: 00:05 becomes 12:05 AM and
    // 13:05 becomes 1:05 PM.
    int hour = local.tm_hour % 12;
    if (hour == 0) hour = 12;
    // The full year, as the backup's name has it.
    return JxString::formatted("%s %d, %04d  %d:%02d %s", local.tm_mon >= 0 && local.tm_mon < 12 ? kMonths[local.tm_mon] : "",
                               local.tm_mday, 1900 + local.tm_year, hour, local.tm_min,
                               local.tm_hour < 12 ? "AM" : "PM");
}

bool KaRestoreDialogController::widgetsLoaded(XGWidget* top) {
    if (!JxXGDialogController::widgetsLoaded(top)) return false;
    busy_ = false;
    row_ = 0;
    taskProgress_ = setlistsProgress_ = 0;
    taskRunning_ = false;
    spinnerFrame_ = 0;
    // The chain stops at the first failure, so some pointers may be left unset. The cleanup in the
    // branch puts them all back to null before the load is reported as failed.
    if (!findFolderWidgets(top) || !find(top, fourCC("file"), menu_) || !find(top, fourCC("nofi"), noFiles_) ||
        !find(top, fourCC("date"), date_) || !find(top, fourCC("devi"), device_) ||
        !find(top, fourCC("vers"), version_) || !find(top, fourCC("desc"), description_) ||
        !find(top, fourCC("inst"), instructions_) || !takeBackupFolder()) {
        widgetsUnloaded();
        return false;
    }
    timer_ = new KaSpinnerTimer(root_, this, 50);
    tree_->setCheckboxImage(true, bundleImage(kCheckBoxKey));
    tree_->setCheckDisabledItems(false);
    scanBackupFolder();
    // Comes after the scan because the Start button's state is worked out from the ticks the scan
    // has just set.
    updateBusyState();
    return true;
}

// Also called after a failed load and from the destructor, so it must stay harmless when run more
// than once.
void KaRestoreDialogController::widgetsUnloaded() {
    noFiles_ = date_ = device_ = version_ = description_ = instructions_ = nullptr;
    menu_ = nullptr;
    KaBackupFolderDialogController::widgetsUnloaded();
}

// Rebuilds the list from nothing. fileNames_ stays in the order found while refs is sorted, and
// each menu item carries its index into fileNames_ as its value. Reordering fileNames_ afterwards
// would make menu items open the wrong files.
void KaRestoreDialogController::scanBackupFolder() {
    if (!root_) return;
    folderLabel_->setText(backupFolderDisplayText(folder_).cString(), true);
    fileNames_.clear();
    std::vector<FILEREF> refs;
    ScanContext found;
    enumerateDirectory(folder_, false, collect, &found);
    // With no host, a backup passes only if it carries this same all-ones model id and firmware
    // version 0.
    const uint32_t unitModel = host_ ? static_cast<uint32_t>(host_->unitProductId()) : 0xFFFFFFFFu;
    const uint32_t unitVersion = host_ ? host_->unitFirmwareVersion() : 0;
    for (const JxString& name : found.names) {
        KaFileArchive archive(pathJoin(folder_, name).cString());
        if (archive.open(JxFileArchive::kModeRead) != 0) continue;
        KaFileArchive::DeviceInfo info;
        const bool readable = archive.readDeviceInfo(info) == 0;
        // Closed before the result is tested, so the unreadable case doesn't skip it.
        archive.close();
        if (!readable) continue;
        const bool sameUnit = info.modelId == unitModel || (isKasmo(info.modelId) && isKasmo(unitModel));
        // Leaves out backups from newer firmware than the unit runs; an equal version is accepted.
        // Comparing the packed numbers works because the major part is in the top bits: 0x01230400
        // is greater than 0x01230000.
        if (!sameUnit || info.firmwareVersion > unitVersion) continue;
        refs.push_back({info.backupTime, static_cast<uint32_t>(fileNames_.size())});
        fileNames_.push_back(name);
    }
    // Newest first; the stable sort keeps backups with equal times in the order they were found.
    std::stable_sort(refs.begin(), refs.end(), [](const FILEREF& a, const FILEREF& b) {
        return static_cast<uint64_t>(a.time) > static_cast<uint64_t>(b.time);
    });
    menu_->clearItems();
    for (const FILEREF& r : refs)
        menu_->addItem(-1, fileNames_[r.nameIndex].cString(), static_cast<int32_t>(r.nameIndex), nullptr, 0);
    const bool any = !refs.empty();
    menu_->setVisible(any, false);
    tree_->setVisible(any, false);
    instructions_->setVisible(any, false);
    start_->setVisible(any, false);
    noFiles_->setVisible(!any, false);
    if (!any) {
        clearDetails();
        root_->invalidate();
        return;
    }
    // The program's own change: shown here once, not again by its notification.
    settingMenu_ = true;
    // Selects by value, not by position: if the newest backup was the third name kept, the value
    // is 2 although it heads the menu.
    menu_->setValueNotify(static_cast<int>(refs.front().nameIndex), true, false);
    settingMenu_ = false;
    showSelectedBackup();
    root_->invalidate();
}

void KaRestoreDialogController::clearDetails() {
    for (XGTextWidget* label : {date_, device_, version_, description_}) label->setText("", true);
}

// The menu is left alone, so another backup can still be chosen when this one can't be read.
void KaRestoreDialogController::showDetails(bool on) {
    tree_->setVisible(on, true);
    start_->setVisible(on, true);
    instructions_->setVisible(on, true);
}

// Opens the chosen archive afresh each time. A value out of range, a failed open or unreadable
// device info all fall through to the end, which blanks the labels and hides the tree and Start.
void KaRestoreDialogController::showSelectedBackup() {
    if (!root_) return;
    const int value = menu_->getValue();
    if (value >= 0 && static_cast<size_t>(value) < fileNames_.size()) {
        KaFileArchive archive(pathJoin(folder_, fileNames_[static_cast<size_t>(value)]).cString());
        if (archive.open(JxFileArchive::kModeRead) == 0) {
            KaFileArchive::DeviceInfo info;
            if (archive.readDeviceInfo(info) == 0) {
                date_->setText(formatBackupDate(info.backupTime).cString(), true);
                device_->setText(productNameForModelId(info.modelId), true);
                version_->setText(formatFirmwareVersion(info.firmwareVersion, info.buildId).cString(), true);
                JxString text;
                // A description that can't be read shows as blank and doesn't reject the backup.
                if (archive.readDescription(text) != 0) text = JxString();
                description_->setText(text.cString() ? text.cString() : "", true);
                std::vector<JxString> names;
                if (archive.readSetlistNames(names) == 0) {
                    for (size_t i = 0; i < names.size() && i < 2; ++i)
                        if (XGTreeWidget::TREEITEM* r = tree_->findItemById(kRowSetlist1 + static_cast<int32_t>(i)))
                            tree_->setItemText(r, cut255(names[i]).cString(), false);
                }
                // Needs the archive still open, because it looks up nodes in it.
                applyArchiveContents(archive);
                showDetails(true);
                archive.close();
                return;
            }
            archive.close();
        }
    }
    clearDetails();
    showDetails(false);
}

// Enables and ticks each row together according to what the archive holds, replacing ticks left
// from the previous backup. The impulses row is switched on without a lookup.
void KaRestoreDialogController::applyArchiveContents(KaFileArchive& archive) {
    auto set = [&](int32_t id, bool on) {
        XGTreeWidget::TREEITEM* r = tree_->findItemById(id);
        if (!r) return;
        tree_->setItemEnabled(r, on, false);
        tree_->setItemChecked(r, on, false, false);
    };
    for (uint32_t i = 0; i < 2; ++i) set(kRowSetlist1 + static_cast<int32_t>(i), archive.hasNode(KaFileArchive::setlistCode(i)));
    set(kRowImpulses, true);
    set(kRowGlobals, archive.hasNode(KaFileArchive::kGlobalsCode));
    tree_->invalidate();
    start_->setEnabled(selectedItemFlags() != 0, true);
}

// Builds the mask that is later passed to the worker: setlists in the two lowest bits, impulses
// and globals in bits 16 and 17. Setlist 1 with globals gives 0x20001. A row counts only if it is
// enabled and its state is exactly 1; the setlists' parent row adds nothing.
uint32_t KaRestoreDialogController::selectedItemFlags() const {
    if (!tree_) return 0;
    auto ticked = [&](int32_t id) {
        XGTreeWidget::TREEITEM* r = tree_->findItemById(id);
        return r && tree_->isItemEnabled(r) && tree_->checkState(r) == 1;
    };
    uint32_t flags = 0;
    if (ticked(kRowSetlist1)) flags |= 0x1;
    if (ticked(kRowSetlist2)) flags |= 0x2;
    if (ticked(kRowImpulses)) flags |= 0x10000;
    if (ticked(kRowGlobals)) flags |= 0x20000;
    return flags;
}

void KaRestoreDialogController::confirmRestore() {
    if (busy_ || !root_) return;
    const uint32_t flags = selectedItemFlags();
    const int value = menu_->getValue();
    if (flags == 0 || value < 0 || static_cast<size_t>(value) >= fileNames_.size()) return;
    const JxString path = pathJoin(folder_, fileNames_[static_cast<size_t>(value)]);
    row_ = 0;
    taskProgress_ = setlistsProgress_ = 0;
    taskRunning_ = false;
    // The flags and path are fixed at the moment of asking, so the answer acts on what was
    // selected then and not on what the widgets show later.
    auto* context = new JxVariant();
    context->makeDictionary();
    (*context)["checkItems"] = flags;
    (*context)["filePath"] = JxVariant(path);
    ask(kAskRestore, 2, app_->localizedString("restore.overQ", "").cString(), context);
}

void KaRestoreDialogController::folderChosen(const JxString& path) {
    folder_ = path;
    scanBackupFolder();
}

// Swaps the tree between checkboxes when idle and icons when busy. Start also needs at least one
// ticked row.
void KaRestoreDialogController::updateBusyState() {
    if (!root_) return;
    tree_->setCheckboxImage(!busy_, bundleImage(kCheckBoxKey));
    tree_->setHasIcons(busy_);
    cancel_->setEnabled(!busy_, false);
    start_->setEnabled(!busy_ && selectedItemFlags() != 0, false);
    info_->setEnabled(!busy_, false);
    root_->invalidate();
}

// Status 0 begins a task, 1 reports progress and 2 ends it. taskRunning_ pairs begin with end: a
// second begin or a stray end is ignored.
void KaRestoreDialogController::onTaskProgress(const JxString& what, const JxVariant& payload) {
    if (!(what == JxString("EdLib_TaskProgress")) || !tree_) return;
    const int32_t status = payload["status"].toInt32();
    const JxString task = payload["task"].toString();
    if (status == 0) {
        if (taskRunning_) return;
        taskRunning_ = true;
        // The task name doesn't say which setlist it is, so the row follows from the last one:
        // from 0 it becomes setlist 1, and from setlist 1 it becomes setlist 2. This is why row_
        // has to be 0 when a job starts. An unknown task name leaves the row as it was.
        if (task == JxString("put_setlist")) row_ = row_ == kRowSetlist1 ? kRowSetlist2 : kRowSetlist1;
        else if (task == JxString("Importing Impulses...")) row_ = kRowImpulses;
        else if (task == JxString("Importing Global Settings...")) row_ = kRowGlobals;
        XGTreeWidget::TREEITEM* r = tree_->findItemById(row_);
        if (r && tree_->isItemEnabled(r)) {
            // Passes the address of the progress field, not its value, so later status 1 messages
            // need only update the field.
            setRowIcon(row_, kSpinnerKey, spinnerFrame_, &taskProgress_);
            XGTreeWidget::TREEITEM* parent = tree_->findItemById(kRowSetlists);
            if ((row_ == kRowSetlist1 || row_ == kRowSetlist2) && parent && tree_->isItemEnabled(parent))
                setRowIcon(kRowSetlists, kSpinnerKey, spinnerFrame_, &setlistsProgress_);
        }
        tree_->invalidate();
    } else if (status == 1) {
        taskProgress_ = kadlg::percentOf(payload["progress"].toUInt32(), payload["progress_total"].toUInt32());
        // Each setlist fills half of the parent's progress: 40% of setlist 1 gives 20, and 40% of
        // setlist 2 gives 20 + 50 = 70. This relies on the two row ids being consecutive.
        if (row_ == kRowSetlist1 || row_ == kRowSetlist2)
            setlistsProgress_ = taskProgress_ * 50.0f / 100.0f + static_cast<float>(row_ - kRowSetlist1) * 50.0f;
        if (row_ == kRowGlobals) tree_->invalidate();
    } else if (status == 2) {
        if (!taskRunning_) return;
        taskRunning_ = false;
        taskProgress_ = 0;
        const int32_t r = payload["result"].toInt32();
        // Result 2 leaves the row's icon as it is; otherwise a negative result picks state image 1
        // and the rest image 0. The parent row is finished only along with the second setlist.
        if (r != 2) {
            auto finish = [&](int32_t id) {
                setRowIcon(id, kStateKey, r < 0 ? 1 : 0, nullptr);
                if (XGTreeWidget::TREEITEM* item = tree_->findItemById(id)) tree_->setItemEnabled(item, true, false);
            };
            finish(row_);
            if (row_ == kRowSetlist2) finish(kRowSetlists);
        }
        tree_->invalidate();
    }
}

// Mirrors the frame number for the parent: frame 10 on the setlist row puts 61 on the parent.
void KaRestoreDialogController::rowSpun() {
    // The setlists' parent row spins the other way.
    if (row_ == kRowSetlist1 || row_ == kRowSetlist2)
        if (XGTreeWidget::TREEITEM* parent = tree_->findItemById(kRowSetlists))
            tree_->setItemIconIndex(parent, 71 - spinnerFrame_, false);
}

void KaRestoreDialogController::enableCloseButton(bool on) {
    if (JxXGDialog* d = dialog()) d->enableClose(on);
}

// Menu changes made during a scan are skipped through settingMenu_, as the scan shows the backup
// itself.
void KaRestoreDialogController::dialogWidgetEvent(int code, XGWidget* source) {
    if ((code == kXGNotifyValueByUser || code == kXGNotifyValueByProgram) && source == menu_) {
        if (!settingMenu_) showSelectedBackup();
    } else if (code == 103 && source == tree_) {
        start_->setEnabled(selectedItemFlags() != 0, true);
    }
}

// busy_ must be set before updateBusyState, which reads it to switch the tree to icons and disable
// the buttons.
void KaRestoreDialogController::jobStarted() {
    enableCloseButton(false);
    busy_ = true;
    row_ = 0;
    taskRunning_ = false;
    taskProgress_ = setlistsProgress_ = 0;
    updateBusyState();
    for (int32_t id : {kRowSetlists, kRowSetlist1, kRowSetlist2, kRowImpulses, kRowGlobals}) {
        XGTreeWidget::TREEITEM* r = tree_->findItemById(id);
        if (!r) continue;
        tree_->setItemUserData(r, nullptr, false);
        // Any nonzero state counts here, while selectedItemFlags wants exactly 1, so a parent row
        // in some other state still shows as waiting.
        if (tree_->checkState(r) != 0 && tree_->isItemEnabled(r)) {
            setRowIcon(id, kStateKey, 2, nullptr);   // waiting
        } else {
            // Disabling the rows left out also keeps onTaskProgress from giving them a spinner,
            // since it checks that the row is enabled.
            tree_->setItemIcon(r, nullptr, false);
            tree_->setItemEnabled(r, false, false);
        }
    }
    timer_->start();
    tree_->invalidate();
}

// Clears the busy state before any message is shown, because confirmRestore does nothing while
// busy_ is set. Results of zero or more count as success; negative ones go to the failure handling
// with its retry question.
void KaRestoreDialogController::jobEnded(const JxVariant& finish) {
    enableCloseButton(true);
    timer_->stop();
    busy_ = false;
    row_ = 0;
    taskRunning_ = false;
    taskProgress_ = setlistsProgress_ = 0;
    tree_->invalidate();
    const int32_t result = finish["result"].toInt32();
    if (result >= 0) {
        reportResult(finish);
        return;
    }
    jobFailed(result, "restore.errorQ", "restore.gone",
              "The restore stopped: the Kasmo was disconnected. Connect it and restore the backup again.");
}

void KaRestoreDialogController::reportResult(const JxVariant&) {
    tell(kMsgDone, 0, app_->localizedString("restore.ok", "Restore completed successfully!").cString());
}

// The restore starts here, and only for answer 2 to the restore question. The keys must match
// those written in confirmRestore.
void KaRestoreDialogController::otherBoxCompleted(int32_t messageId, int32_t result, const JxVariant* context) {
    if (KaLibrarianWorker* w = worker(); messageId == kAskRestore && result == 2 && context && w)
        w->restoreDevice((*context)["filePath"].toString(), (*context)["checkItems"].toUInt32());
}
