/*
 * Runs the unit's backup: it finds a free file name, checks what the user types, starts the
 * librarian worker's job and shows its progress in three rows. Control goes from startBackup to
 * the worker and comes back through jobStarted, onTaskProgress and jobEnded. The step, setlist
 * index and percentage describe the running job and are reset around it, while busy_ decides which
 * controls work and whether the dialog may close. Questions are answered later, in
 * otherBoxCompleted, by which time the job may be over.
 */
#include "editor/dialogs/KaBackupDialogController.h"

#include <cstring>

#include "KaDialogSupport.h"
#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "app/dialogs/McFileDialog.h"
#include "corelib/files/JxFile.h"
#include "corelib/files/JxFileSystem.h"
#include "editor/dialogs/KaSpinnerTimer.h"
#include "edlib/notifications/KaUIEvent.h"
#include "librarian/KaLibrarianWorker.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/widgets/XGTreeWidget.h"
#include "xg/window/XGWindowPort.h"

using kadlg::find;
using kadlg::fourCC;

namespace {

using kadlg::kSpinnerKey;
using kadlg::kStateKey;

// Ties the shared folder dialog to this job: the worker operation, the message for success, the
// retry question and the ids of the three progress rows.
const KaBackupFolderDialogController::Job kBackupJob{
    KaLibrarianWorker::kOpBackup,
    KaBackupDialogController::kMsgDone,
    KaBackupDialogController::kAskRetry,
    {KaBackupDialogController::kStepSetlists, KaBackupDialogController::kStepImpulses,
     KaBackupDialogController::kStepGlobals}};

}  // namespace

KaBackupDialogController::KaBackupDialogController(IKaEditorHost* host, KaLibrarianWorker* worker)
    : KaBackupFolderDialogController(host, host ? host->text("dlgtitle.backup", "Create Backup") : JxString(),
                                     "dlg_backup.xml", worker, kBackupJob) {}

// In a destructor the call goes to this class's own widgetsUnloaded, which clears its pointers and
// then runs the base class's part.
KaBackupDialogController::~KaBackupDialogController() { widgetsUnloaded(); }

bool KaBackupDialogController::widgetsLoaded(XGWidget* top) {
    if (!JxXGDialogController::widgetsLoaded(top)) return false;
    busy_ = false;
    step_ = kStepNone;
    setlistIndex_ = -1;
    progress_ = 0;
    spinnerFrame_ = 0;
    closeAfterJob_ = false;
    // One missing widget or a refused folder undoes the whole load. That is why later methods use
    // abort_, status_ and start_ without testing them once a tree is loaded.
    if (!findFolderWidgets(top) || !find(top, fourCC("file"), fileBox_) || !find(top, fourCC("desc"), descBox_) ||
        !find(top, fourCC("abrt"), abort_) || !find(top, fourCC("stat"), status_) || !takeBackupFolder()) {
        widgetsUnloaded();
        return false;
    }
    // An empty name makes makeDefaultFileName build a new one, so a name typed at an earlier
    // opening is not carried over.
    fileName_ = JxString();
    suffix_ = 0;
    makeDefaultFileName();
    // Ticks every 50 ms, 20 times a second, once started. The timer is a child of root_ and goes
    // with the tree, so it is not deleted here.
    timer_ = new KaSpinnerTimer(root_, this, 50);
    descBox_->setText("", false);
    descBox_->setCueText("(optional)", 0.25f, false);
    tree_->setHasIcons(true);
    updateFolderDisplay();
    updateBusyState();
    return true;
}

void KaBackupDialogController::widgetsUnloaded() {
    fileBox_ = descBox_ = nullptr;
    abort_ = nullptr;
    status_ = nullptr;
    KaBackupFolderDialogController::widgetsUnloaded();
}

void KaBackupDialogController::makeDefaultFileName() {
    // The dated name is built just when there is none. After a folder change the accepted name
    // stays, and the search below finds a new number for it.
    if (fileName_.isEmpty()) {
        static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const std::time_t now = currentTime();
        std::tm local{};
        localtime_r(&now, &local);
        const char* month = local.tm_mon >= 0 && local.tm_mon < 12 ? kMonths[local.tm_mon] : "";
        const uint32_t model = host_ ? static_cast<uint32_t>(host_->unitProductId()) : 0;
        // The full year: a backup made in 2100 must not sort among 2000's.
        fileName_ = JxString::formatted("%s Backup %04d-%s-%02d.kab", productNameForModelId(model),
                                        1900 + local.tm_year, month, local.tm_mday);
    }
    JxString dir = folder_;
    pathSetTrailingSeparator(dir, true);
    JxString base, extension;
    pathSplitExtension(fileName_, base, extension, 3);
    // The first free name wins, with 0 for the plain name: if A.kab and A(1).kab exist, suffix_
    // becomes 2. The number is kept apart from fileName_, so in a folder without A.kab the plain
    // name comes back.
    for (int32_t n = 0; n <= 99998; ++n) {
        const JxString candidate = n == 0 ? JxString::formatted("%s%s.%s", dir.cString(), base.cString(),
                                                                extension.cString())
                                          : JxString::formatted("%s%s(%d).%s", dir.cString(), base.cString(), n,
                                                                extension.cString());
        if (!fileExists(candidate)) {
            suffix_ = n;
            return;
        }
    }
}

JxString KaBackupDialogController::displayedFileName() const {
    // The base name is split from its extension so that the number lands before the dot: A.kab
    // with suffix 2 shows as A(2).kab.
    if (suffix_ <= 0) return fileName_;
    JxString base, extension;
    pathSplitExtension(fileName_, base, extension, 3);
    return JxString::formatted("%s(%d).%s", base.cString(), suffix_, extension.cString());
}

void KaBackupDialogController::updateFolderDisplay() {
    if (folderLabel_) folderLabel_->setText(backupFolderDisplayText(folder_).cString(), true);
    if (fileBox_) fileBox_->setText(displayedFileName().cString(), true);
}

void KaBackupDialogController::checkFileName() {
    if (!fileBox_) return;
    const JxString path = pathJoin(folder_, JxString(fileBox_->getText()));
    if (fileExists(path)) {
        // Start stays off while the question is open. A yes turns it on directly, a no through the
        // FocusBackupField event.
        start_->setEnabled(false, true);
        // The path travels with the question, so the answer applies to the name that was asked
        // about even if the box's text has changed since.
        ask(kAskOverwrite, 2, app_->localizedString("backup.overQ", "").cString(), new JxVariant(path));
        return;
    }
    acceptFileName(path);
}

void KaBackupDialogController::acceptFileName(const JxString& path) {
    // Only a file this check made is removed: a confirmed overwrite keeps the
    // old backup until the worker has the new one whole and swaps it in.
    const bool existed = fileExists(path);
    // Opening the file is the check itself: the file system decides whether the name can be used
    // in this folder, so no list of forbidden characters is kept here.
    JxFile probe(path);
    if (probe.open(false, true, false) != 0) {
        if (start_) start_->setEnabled(false, true);
        tell(kMsgInvalid, 0, app_->localizedString("backup.invalid", "Invalid filename specified.").cString());
        return;
    }
    probe.close();
    if (!existed) deleteFile(path);
    fileName_ = pathFileName(path);
    // The typed name is taken whole. Typing A(2).kab makes that the file name; an old suffix left
    // in place would turn it into A(2)(2).kab.
    suffix_ = 0;
    updateFolderDisplay();
}

void KaBackupDialogController::startBackup() {
    if (busy_) return;
    // The path comes from the accepted name and its number, not from the text in the box, which
    // may hold an edit that has not been checked.
    const JxString path = pathJoin(folder_, displayedFileName());
    step_ = kStepNone;
    setlistIndex_ = -1;
    progress_ = 0;
    // Asking for the job doesn't make the dialog busy; jobStarted does. Without a worker nothing
    // begins and the dialog stays usable.
    busy_ = false;
    const JxString description = descBox_ ? JxString(descBox_->getText()) : JxString();
    if (KaLibrarianWorker* w = worker()) w->backupDevice(path, description);
}

void KaBackupDialogController::folderChosen(const JxString& path) {
    if (path == folder_) return;
    folder_ = path;
    // The number belongs to one folder, so it has to be found again before the name is shown for
    // the new one.
    makeDefaultFileName();
    updateFolderDisplay();
}

void KaBackupDialogController::updateBusyState() {
    if (!root_) return;
    info_->setEnabled(!busy_, false);
    cancel_->setEnabled(!busy_, false);
    start_->setEnabled(!busy_, false);
    abort_->setVisible(busy_, false);
    tree_->setVisible(busy_, false);
    // Clears the rows on both changes, into and out of a job, so a new backup doesn't begin with
    // the last one's marks. The null also drops the rows' pointer to progress_.
    for (int32_t id : {kStepSetlists, kStepImpulses, kStepGlobals}) setRowIcon(id, 0, 0, nullptr);
    status_->setText(app_->localizedString("backup.stat.create", "Creating backup...").cString(), false);
    status_->setVisible(busy_, false);
    root_->invalidate();
}

void KaBackupDialogController::onTaskProgress(const JxString& what, const JxVariant& payload) {
    if (!(what == JxString("EdLib_TaskProgress")) || !tree_) return;
    const int32_t status = payload["status"].toInt32();
    const JxString task = payload["task"].toString();
    // Status 0 begins a task, 1 reports how far it is and 2 ends it.
    if (status == 0) {
        const int32_t before = step_;
        // Tasks are told apart by their exact text, so these strings have to match the worker's.
        // From -1, the first get_setlist makes the index 0 and the second makes it 1. Another task
        // text leaves the step as it was.
        if (task == JxString("get_setlist")) {
            ++setlistIndex_;
            step_ = kStepSetlists;
        } else if (task == JxString("Exporting Impulses...")) {
            step_ = kStepImpulses;
            setlistIndex_ = -1;
        } else if (task == JxString("Exporting Global Settings...")) {
            step_ = kStepGlobals;
            setlistIndex_ = -1;
        }
        // The second setlist keeps the same step, so its row is not set up again. The row gets the
        // address of progress_, not a copy, and a row that is disabled gets no spinner.
        if (step_ != before) {
            XGTreeWidget::TREEITEM* row = tree_->findItemById(step_);
            if (row && tree_->isItemEnabled(row)) setRowIcon(step_, kSpinnerKey, spinnerFrame_, &progress_);
        }
        tree_->invalidate();
    } else if (status == 1) {
        const float x = kadlg::percentOf(payload["progress"].toUInt32(), payload["progress_total"].toUInt32());
        // The two setlists share their row, half each.
        progress_ = step_ == kStepSetlists ? static_cast<float>(setlistIndex_) * 50.0f + x * 50.0f / 100.0f : x;
    } else if (status == 2) {
        // The end of the first setlist is not the end of the row: its spinner runs on until the
        // second is done. An error result for the first is not marked here either.
        if (step_ == kStepSetlists && setlistIndex_ == 0) return;
        progress_ = 0;
        // Frame 1 marks a negative result, frame 0 any other. The null stops the row from showing
        // a percentage.
        setRowIcon(step_, kStateKey, payload["result"].toInt32() < 0 ? 1 : 0, nullptr);
        tree_->invalidate();
    }
}

void KaBackupDialogController::focusFileBox() {
    // The event carries the id of the widget to focus. dialogAppEvent takes it, turns Start on
    // again and opens the file box for editing.
    app_->postUIEvent(uiEvent(KaUIEvent::FocusBackupField, JxVariant(static_cast<int32_t>(fourCC("file")))));
}

void KaBackupDialogController::dialogWidgetEvent(int code, XGWidget* source) {
    if (code == kXGNotifyValueByUser && source == fileBox_)
        checkFileName();
    else if (code == kXGNotifyClicked && source == abort_)
        ask(kAskCancel, 2, app_->localizedString("backup.cancelQ", "").cString(), new JxVariant(false));
}

void KaBackupDialogController::jobStarted() {
    busy_ = true;
    step_ = kStepNone;
    setlistIndex_ = -1;
    progress_ = 0;
    // A cancel in an earlier job left this button disabled.
    abort_->setEnabled(true, false);
    updateBusyState();
    timer_->start();
}

void KaBackupDialogController::jobEnded(const JxVariant& finish) {
    timer_->stop();
    busy_ = false;
    step_ = kStepNone;
    setlistIndex_ = -1;
    progress_ = 0;
    tree_->invalidate();
    const int32_t result = finish["result"].toInt32();
    // The wish to close is taken and cleared before the outcome is looked at, so it can't carry
    // over to a retry or a later job.
    const bool closing = closeAfterJob_;
    closeAfterJob_ = false;
    // Idle before any message: the progress rows and "Creating backup..." do not stay behind it.
    updateBusyState();
    if (result == KaLibrarianWorker::kCancelled) {
        // busy_ is already false here; otherwise canEndWithCancel would turn the request down. A
        // cancelled job shows no message.
        if (closing) requestEnd(2);
    } else if (result >= 0) {
        reportResult(finish);
    } else {
        jobFailed(result, "backup.errorQ", "backup.gone",
                  "The backup stopped: the Kasmo was disconnected. Connect it and make the backup again.");
    }
}

void KaBackupDialogController::reportResult(const JxVariant&) {
    tell(kMsgDone, 0, app_->localizedString("backup.ok", "Backup completed successfully!").cString());
}

void KaBackupDialogController::dialogAppEvent(const JxUIEvent& event) {
    const JxVariant& value = event.value;
    switch (kindOf(event)) {
        // The worker may take a while to stop, so the status says so, and the button goes off to
        // keep a second request from being made.
        case KaUIEvent::LibraryCancelRequested:
            status_->setText(app_->localizedString("backup.stat.cancel", "Cancelling...").cString(), true);
            abort_->setEnabled(false, true);
            break;
        case KaUIEvent::FocusBackupField: {
            start_->setEnabled(true, true);
            XGWidget* target = root_->findChild(static_cast<uint32_t>(value.toInt32()), true);
            if (target) {
                target->setFocus(true, true);
                if (target == fileBox_) fileBox_->beginEditing();
            }
            break;
        }
        default:
            break;
    }
}

bool KaBackupDialogController::canEndWithOK() { return !busy_; }

bool KaBackupDialogController::canEndWithCancel() {
    if (!busy_) return true;
    // Already cancelling to close: the end comes with the job's.
    if (!closeAfterJob_)
        ask(kAskCancel, 2, app_->localizedString("backup.cancelQ", "").cString(), new JxVariant(true));
    // The attempt to close is refused even though a question was asked. A yes leads to the end
    // later, when the cancelled job reports back.
    return false;
}

void KaBackupDialogController::otherBoxCompleted(int32_t messageId, int32_t result, const JxVariant* context) {
    switch (messageId) {
        case kMsgInvalid:
            updateFolderDisplay();
            focusFileBox();
            break;
        case kAskOverwrite:
            if (result == 2) {
                // Start is turned on before the name is tried, because acceptFileName turns it off
                // again when the file can't be opened.
                if (start_) start_->setEnabled(true, true);
                if (context) acceptFileName(context->toString());
            } else {
                // Puts the last accepted name back in the box in place of the refused one, then
                // returns the user to it.
                updateFolderDisplay();
                focusFileBox();
            }
            break;
        case kAskCancel:
            if (result != 2) break;
            // The backup may finish while its cancel question is open. There is then no job to
            // cancel, and just the wish to close is left to carry out.
            if (busy_) {
                if (KaLibrarianWorker* w = worker()) w->cancel();
                if (context && context->toBool()) closeAfterJob_ = true;
            } else if (context && context->toBool()) {
                requestEnd(2);   // the job ended while the question was open
            }
            break;
        default:
            break;
    }
}
