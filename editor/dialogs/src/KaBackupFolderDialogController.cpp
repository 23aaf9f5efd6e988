#include "editor/dialogs/KaBackupFolderDialogController.h"

#include <cstring>

#include "KaDialogSupport.h"
#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "corelib/files/JxFileSystem.h"
#include "editor/dialogs/KaSpinnerTimer.h"
#include "edlib/notifications/KaUIEvent.h"
#include "librarian/KaLibrarianWorker.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/widgets/XGTreeWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

bool isRootFolder(const JxString& path) { return path == JxString("/"); }

JxString documentsFolder() {
    JxString docs;
    if (getSpecialFolderPath(2, 0, docs) != 0) return JxString();
    return docs;
}

}  // namespace

JxString resolveBackupFolder(JxApp* app) {
    JxString text;
    if (app) {
        const JxVariant stored = app->getPreference("BackupDir", JxVariant());
        if (const JxString* s = stored.asString()) text = *s;
    }
    if (!isRootFolder(text) && text.byteLength() > 0 && text.cString()[text.byteLength() - 1] == '/')
        text = text.left(text.length() - 1);
    if (!text.isEmpty() && !directoryExists(text)) text = JxString();
    if (text.isEmpty()) {
        JxString docs = documentsFolder();
        if (docs.isEmpty()) return JxString();
        pathSetTrailingSeparator(docs, true);
        text = docs + "Jexar/Kasmo/Backups";
        if (createDirectoryPath(text) != 0) return JxString();
    }
    return text;
}

JxString backupFolderDisplayText(const JxString& folder) {
    JxString docs = documentsFolder();
    pathSetTrailingSeparator(docs, false);
    // Compared byte for byte, case and all.
    if (!docs.isEmpty() && folder.byteLength() >= docs.byteLength() &&
        std::strncmp(folder.cString(), docs.cString(), docs.byteLength()) == 0)
        return JxString("[Documents]") + (folder.cString() + docs.byteLength());
    return folder;
}

KaBackupFolderDialogController::KaBackupFolderDialogController(IKaEditorHost* host, const JxString& title,
                                                               const char* layout, KaLibrarianWorker* worker,
                                                               const Job& job)
    : JxXGDialogController(kaApplicationOf(host), title, JxString(layout), kReturnKeepsOpen),
      host_(host),
      worker_(worker),
      job_(job) {}

KaLibrarianWorker* KaBackupFolderDialogController::worker() const {
    return worker_ ? worker_ : (host_ ? host_->worker() : nullptr);
}

bool KaBackupFolderDialogController::findFolderWidgets(XGWidget* top) {
    using kadlg::find;
    using kadlg::fourCC;
    return find(top, fourCC("info"), info_) && find(top, fourCC("fldr"), folderLabel_) &&
           find(top, fourCC("brws"), browse_) && find(top, fourCC("doit"), start_) &&
           find(top, fourCC("tree"), tree_) && find(top, fourCC("canc"), cancel_);
}

bool KaBackupFolderDialogController::takeBackupFolder() {
    folderLabel_->setTrimming(4, true);
    folder_ = resolveBackupFolder(app_);
    return !folder_.isEmpty();
}

void KaBackupFolderDialogController::widgetsUnloaded() {
    if (root_) {
        // A dialog that never had a folder leaves the stored one alone.
        if (app_ && !folder_.isEmpty()) app_->setPreference("BackupDir", JxVariant(folder_));
        if (timer_) timer_->stop();
    }
    // The rows point into this controller; nothing may draw them afterwards.
    if (tree_)
        for (int32_t id : job_.rows)
            if (XGTreeWidget::TREEITEM* row = tree_->findItemById(id)) tree_->setItemUserData(row, nullptr, false);
    timer_ = nullptr;  // the root's child
    info_ = nullptr;
    folderLabel_ = nullptr;
    browse_ = start_ = cancel_ = nullptr;
    tree_ = nullptr;
    JxXGDialogController::widgetsUnloaded();
}

void KaBackupFolderDialogController::openFolderBrowser() {
    if (app_) kadlg::chooseBackupFolder(app_, folder_, this);
}

void KaBackupFolderDialogController::browseForFolder() {
    if (app_) openFolderBrowser();
}

void KaBackupFolderDialogController::fileDialogCompleted(int32_t dialogId, const McDialog::FileDialogResult* result) {
    if (dialogId != 0 || !result || result->count < 1 || !result->files[0]) return;
    JxString path(result->files[0]);
    if (!isRootFolder(path)) pathSetTrailingSeparator(path, false);
    folderChosen(path);
}

void KaBackupFolderDialogController::setRowIcon(int32_t rowId, uint32_t imageKey, int32_t frame, void* userData) {
    if (!tree_) return;
    XGTreeWidget::TREEITEM* row = tree_->findItemById(rowId);
    if (!row) return;
    tree_->setItemUserData(row, userData, false);
    tree_->setItemIcon(row, imageKey ? kadlg::bundleImage(imageKey) : nullptr, false);
    tree_->setItemIconIndex(row, frame, false);
}

void KaBackupFolderDialogController::onSpinnerTick() {
    if (!busy_ || !tree_) return;
    spinnerFrame_ = (spinnerFrame_ + 2) % 72;
    XGTreeWidget::TREEITEM* row = tree_->findItemById(spinningRow());
    if (row && tree_->itemUserData(row)) {
        tree_->setItemIconIndex(row, spinnerFrame_, false);
        rowSpun();
    }
    tree_->invalidate();
}

JxString KaBackupFolderDialogController::errorText(int32_t result) const {
    return host_ ? host_->errorText(result) : JxString("");
}

void KaBackupFolderDialogController::jobFailed(int32_t result, const char* questionKey, const char* goneKey,
                                               const char* goneText) {
    goneKey_ = goneKey;
    goneText_ = goneText;
    if (unitGone()) {
        tellUnitGone();
        return;
    }
    retryAsked_ = true;
    ask(job_.retryBox, 4, app_->localizedFormat(questionKey, "", errorText(result).cString(), result).cString(), nullptr);
}

bool KaBackupFolderDialogController::unitGone() const {
    return host_ && (host_->unitProductId() == -1 || !host_->unitReady());
}

// Replaces the retry question when one is open: a box opened for the same
// owner closes the one before unanswered.
void KaBackupFolderDialogController::tellUnitGone() {
    retryAsked_ = false;
    tell(kMsgUnitGone, 0, app_->localizedString(goneKey_, goneText_).cString());
}

void KaBackupFolderDialogController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    if (root_ && source) {
        if (code == KaSpinnerTimer::kNotifyTick && source == timer_) {
            onSpinnerTick();
            return;
        }
        if (code == kXGNotifyKeyDown && data &&
            static_cast<int>(*static_cast<const uint32_t*>(data) & 0xFFFF) == kXGKeyReturn) {
            startAction();
            return;
        }
        // Return that ends a field's editing keeps its text and is the
        // dialog's Return too, once the text was taken (start offered).
        if (code == kXGNotifyEditEnded && data && *static_cast<const int*>(data) == kXGEditEndedByReturn &&
            dynamic_cast<XGTextEditWidget*>(source) && start_ && start_->isEnabled(false)) {
            JxXGDialogController::widgetEvent(code, source, data, context);
            startAction();
            return;
        }
        if ((code == kXGNotifyClicked && source == browse_) ||
            ((code == kXGNotifyLeftUp || code == kXGNotifyRightUp) && source == folderLabel_))
            browseForFolder();
        else if (code == kXGNotifyClicked && source == start_)
            startAction();
        else
            dialogWidgetEvent(code, source);
    }
    JxXGDialogController::widgetEvent(code, source, data, context);
}

void KaBackupFolderDialogController::handleAppEvent(const JxUIEvent& event) {
    if (root_) {
        const JxVariant& value = event.value;
        switch (kindOf(event)) {
            case KaUIEvent::LibraryJobQueued:
                if (value["operation"].toInt32() == job_.operation) jobStarted();
                break;
            case KaUIEvent::LibraryJobDone:
                if (value["operation"].toInt32() == job_.operation) jobEnded(value);
                break;
            case KaUIEvent::LibrarianNotification:
                onTaskProgress(value["what"].toString(), value);
                break;
            case KaUIEvent::UnitNotReady:
                if (retryAsked_) tellUnitGone();
                dialogAppEvent(event);
                break;
            default:
                dialogAppEvent(event);
                break;
        }
    }
    JxXGDialogController::handleAppEvent(event);
}

void KaBackupFolderDialogController::msgBoxCompleted(int32_t messageId, int32_t result, bool, void* userData) {
    JxVariant* context = static_cast<JxVariant*>(userData);
    if (messageId == job_.doneBox) {
        requestEnd(1);
    } else if (messageId == job_.retryBox && result == 4 && unitGone()) {
        tellUnitGone();
    } else if (messageId == job_.retryBox || messageId == kMsgUnitGone) {
        retryAsked_ = false;
        updateBusyState();
        // Retry keeps the dialog; anything else ends it as failed, never as done.
        if (messageId == kMsgUnitGone || result != 4) requestEnd(kResultFailed);
    } else {
        otherBoxCompleted(messageId, result, context);
    }
    delete context;
}
