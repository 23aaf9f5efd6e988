/*
 * Runs the behaviour of a preset list pane around one list box: commands, dialogs, drag and drop,
 * progress and failure reports. Clicks, menu bar commands and drops all end in a few calls that
 * export rows, import files or read names again, and the outcome comes back through application
 * events. Code that acts on the selection reads a cached copy, so refreshSelection must run first.
 * A visit counter, raised when the unit leaves, ties open dialogs and questions to the unit they
 * were opened for.
 */
#include "editor/dialogs/KaLibraryListController.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "app/KaShell.h"
#include "edlib/notifications/KaUIEvent.h"
#include "librarian/KaLibrarianWorker.h"
#include "platform/files/KnownFolders.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPopupMenuWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextWidget.h"

namespace {

// Blocks of this format carry one file path each, both in drags that start here and in drops from
// elsewhere.
constexpr uint32_t kListFilesFormat = XGFourCC("XGFI");
// A question's data: the unit visit it was asked in.
const char* const kAskedInVisit = "askedInVisit";
const char* const kNothingExported = "Nothing was exported: the selection no longer holds anything to export.";

const XGFont& menuFont() {
    static const XGFont font("Roboto", 2, 0);
    return font;
}

}  // namespace

// The panel may be null or lack some of the widgets. A dynamic_cast then leaves a null pointer,
// which is why later code tests the list, the progress panel and its parts before use. The host is
// used at once for the menu texts and must not be null.
KaLibraryListController::KaLibraryListController(JxApp* app, XGWidget* panel, IKaLibraryHost* host, const Ids& ids,
                                                 const std::vector<MenuEntry>& menu, const MenuTexts& menuTexts,
                                                 int menuWidth, unsigned textLimit, const Transfer& transfer)
    : JxViewController(app, panel, false), host_(host), transfer_(transfer), entries_(menu), menuTexts_(menuTexts) {
    if (panel) {
        list_ = dynamic_cast<XGListBoxWidget*>(panel->findChild(ids.list, true));
        progress_ = dynamic_cast<XGPanelWidget*>(panel->findChild(ids.progress, true));
    }
    if (progress_) {
        progressLabel_ = dynamic_cast<XGTextWidget*>(progress_->findChild(ids.label, true));
        progressBar_ = progress_->findChild(ids.bar, true);
    }
    static const XGColor kText(0xE0, 0xE0, 0xE0, 0xFF), kBack(0x30, 0x30, 0x30, 0xFF), kHiText(0xFF, 0xFF, 0xFF, 0xFF),
        kHiBack(0x4C, 0x9F, 0xFE, 0xFF);
    menu_ = new XGPopupMenuWidget(XGPopupMenuWidget::MENUPARAMS{XGFourCC("menu"), menuWidth, 0, 22, 0, menuFont(), 12,
                                                                kText, kBack, kHiText, kHiBack});
    menu_->setMargins(8, 8, false);
    for (const MenuEntry& e : menu) {
        const JxString text = host_->text(e.key, e.text);
        // The command number is the item's value, so that chosenValue() hands widgetEvent the same
        // number that a button gives as its id.
        menu_->addItem(-1, text.cString(), int32_t(e.command), nullptr,
                       e.lineBelow ? XGPopupMenuWidget::kItemSeparator : 0);
        menu_->setItemShortcut(int32_t(e.command), e.shortcut, e.modifiers);
    }
    // This is the same widget as list_, seen as the richer list box. It is null when the panel
    // holds a plain list box; drag and drop delegates are then not set, and insertIndexAt measures
    // the rows itself.
    librarianList_ = dynamic_cast<KaLibrarianListBox*>(list_);
    if (librarianList_) {
        librarianList_->setDropTargetDelegate(this);
        librarianList_->setDragSourceDelegate(this);
    }
    if (list_) {
        list_->setTextLimit(textLimit);
        list_->setSelectionMode(2, true, false);
        setNumbering(0, true);
    }
}

// The menu is detached from its parent before it is deleted, so that the widget tree keeps no
// pointer to it.
KaLibraryListController::~KaLibraryListController() {
    if (menu_) {
        if (menu_->isOpen()) menu_->hide();
        if (XGWidget* parent = menu_->getParent()) parent->removeChild(menu_, false);
        delete menu_;
    }
}

void KaLibraryListController::widgetEvent(int code, XGWidget* source, void* data, void*) {
    if (!list_) return;
    // Shared events go first, and those handled there end here. The row events and clicks below
    // see what is left.
    if (commonWidgetEvent(code, source, data)) return;
    if (source == list_) {
        if (code == kXGNotifySelectionChanged) {
            updateCommandStates();
            return;
        }
        if (code == kXGNotifyItemActivated && data) {
            const int32_t row = list_->indexOfItem(static_cast<XGListBoxWidget::LISTBOXITEM*>(data));
            if (row >= 0) rowActivated(row);
            return;
        }
        if (code == kXGNotifyItemRenamed && data) {
            auto* item = static_cast<XGListBoxWidget::LISTBOXITEM*>(data);
            const int32_t row = list_->indexOfItem(item);
            if (row >= 0) rowRenamed(row, JxString(item->text));
            return;
        }
    }
    if (code == kXGNotifyClicked && source) {
        // Commands read the cached selection, so it is brought up to date before one runs. A click
        // from the menu carries its command as the chosen value, one from a button as the widget's
        // id.
        refreshSelection();
        command(source == menu_ ? uint32_t(menu_->chosenValue()) : source->getId());
    }
}

// The cache holds pointers to the list's own items, so it has to be refreshed after rows are
// inserted or removed. Old pointers are wiped first, and without a list the selection simply
// counts as empty.
void KaLibraryListController::refreshSelection() {
    selectionCount_ = 0;
    std::fill(std::begin(selected_), std::end(selected_), nullptr);
    if (!list_) return;
    selectionCount_ = uint32_t(list_->getSelectedItems(selected_, kRows));
}

void KaLibraryListController::selectAll() {
    for (int32_t r = 0; r < kRows && r < list_->itemCount(); ++r) {
        // The last row is whichever limit comes first: a list of 5 items, with kRows larger, ends
        // at row 4, and that row alone passes true for the two final arguments.
        const bool last = r == kRows - 1 || r == list_->itemCount() - 1;
        list_->setItemSelected(true, r, last, last);
    }
}

// Works from the cache, so refreshSelection must have run. Rows come in the order in which the
// list box reported them, and callers take the first one as the target.
std::vector<int32_t> KaLibraryListController::selectedRows() const {
    std::vector<int32_t> rows;
    for (uint32_t i = 0; i < selectionCount_; ++i)
        if (selected_[i]) rows.push_back(list_->indexOfItem(selected_[i]));
    return rows;
}

// Shows the flags as they stand and does not work them out. An entry whose action has no flag in
// the switch comes out disabled.
void KaLibraryListController::showCommandStates() {
    for (const MenuEntry& e : entries_) {
        bool on = false;
        switch (e.action) {
        case KaMenuCommand::ImportPreset: on = importOn_; break;
        case KaMenuCommand::ExportPreset: on = exportOn_; break;
        case KaMenuCommand::Copy: on = copyOn_; break;
        case KaMenuCommand::Paste: on = pasteOn_; break;
        case KaMenuCommand::Clear: on = clearOn_; break;
        case KaMenuCommand::Rename: on = renameOn_; break;
        default: break;
        }
        setCommandEnabled(e.command, on);
    }
}

// Turns a widget or menu number into its action through the entries given at construction. A
// number that is not among them does nothing, so clicks on other widgets are harmless here.
void KaLibraryListController::command(uint32_t command) {
    for (const MenuEntry& e : entries_)
        if (e.command == command) runCommand(e.action, false);
}

void KaLibraryListController::runCommand(KaMenuCommand action, bool fromMenuBar) {
    switch (action) {
    case KaMenuCommand::ImportPreset: importCommand(); break;
    case KaMenuCommand::ExportPreset: exportCommand(); break;
    case KaMenuCommand::ImportSetlist: importSetlist(); break;
    case KaMenuCommand::ExportSetlist: exportSetlist(); break;
    case KaMenuCommand::Copy: copy(); break;
    case KaMenuCommand::Paste:
        // A menu bar command does not pass through widgetEvent, so the selection is refreshed here
        // as well. The paste starts at the first selected row and needs at least one.
        refreshSelection();
        if (selectionCount_ > 0) paste(list_->indexOfItem(selected_[0]));
        break;
    case KaMenuCommand::Clear: clear(); break;
    case KaMenuCommand::SelectAll: selectAll(); break;
    case KaMenuCommand::Rename:
        // The menu bar can send this while the pane is hidden, and a rename then must not start.
        // From the pane's own widgets it runs without that test.
        if (!fromMenuBar || (root_ && root_->isVisible(true))) rename();
        break;
    default: break;
    }
}

// Answers how a menu bar item should look while this pane is on screen. True means the state was
// filled in; false leaves it untouched, so that the item can be answered elsewhere.
bool KaLibraryListController::handleMenuCommand(int32_t command, JxMenuItemState* state) {
    if (!root_ || !root_->isVisible(true) || !state) return false;
    const auto show = [state](bool on, const char* text) {
        state->enabled = on;
        if (text) state->text = text;
        return true;
    };
    const MenuTexts& t = menuTexts_;
    switch (menuCommandOf(command)) {
    case KaMenuCommand::ImportPreset: return show(importOn_, t.importFiles);
    case KaMenuCommand::ExportPreset: return show(exportOn_, t.exportFiles);
    // With setlistsOff the items are claimed and disabled. Without it the && stops before show()
    // runs, so the state is not changed and the answer is false.
    case KaMenuCommand::ImportSetlist:
    case KaMenuCommand::ExportSetlist: return t.setlistsOff && show(false, nullptr);
    case KaMenuCommand::Cut: return show(false, "Cu&t");
    case KaMenuCommand::Copy: return show(copyOn_, t.copy);
    case KaMenuCommand::Paste: return show(pasteOn_, t.paste);
    case KaMenuCommand::Clear: return show(clearOn_, t.clear);
    case KaMenuCommand::SelectAll: return show(true, t.selectAll);
    case KaMenuCommand::Rename: return show(renameOn_, t.rename);
    default: return false;
    }
}

// One command number names both a widget under the root and an item of the popup menu, and the two
// are kept in step. After the pane has closed, root_ is null and just the menu item is updated.
void KaLibraryListController::setCommandEnabled(uint32_t command, bool enabled) {
    if (root_)
        // Redrawn: on screen only damaged areas are painted again.
        if (XGWidget* w = root_->findChild(command, true)) w->setEnabled(enabled, true);
    if (XGPopupMenuWidget::MENUITEM* item = menu_->findItemByValue(int32_t(command), false)) {
        if (enabled) item->flags &= ~XGPopupMenuWidget::kItemDisabled;
        else item->flags |= XGPopupMenuWidget::kItemDisabled;
    }
}

void KaLibraryListController::showProgress(bool visible, const char* label) {
    if (!progress_) return;
    progress_->setVisible(visible, true);
    if (!visible) return;
    if (progressLabel_) progressLabel_->setText(label ? label : "", false);
    if (progressBar_) progressBar_->setValue(0, 0, false);
    progress_->invalidate();
}

void KaLibraryListController::setProgress(const char* label, int32_t done, int32_t total, bool counted) {
    if (!progress_) return;
    JxString text(label ? label : "");
    int32_t percent = 0;
    // Without a total there is nothing to divide by, so the label stands alone and the bar is at
    // 0. Otherwise the percentage is rounded: 2 of 3 gives 66.67 + 0.5, cut to 67, and the label
    // ends in "(2 of 3)" when counted or "(67%)" when not.
    if (total > 0) {
        percent = int32_t(float(done) * 100.0f / float(total) + 0.5f);
        text = counted ? JxString::formatted("%s (%d of %d)", label ? label : "", done, total)
                       : JxString::formatted("%s (%d%%)", label ? label : "", percent);
    }
    if (progressLabel_) progressLabel_->setText(text.cString(), false);
    if (progressBar_) progressBar_->setValue(percent, 0, false);
    progress_->invalidate();
}

// The value is also kept in marks_, as with the other setters below, so that it is recorded for a
// plain list box too, which has no call to take it.
void KaLibraryListController::setMarker(int32_t row, bool redraw) {
    marks_.marker = row;
    if (librarianList_) librarianList_->setCurrentItemIndex(row);
    if (redraw && list_) list_->invalidate();
}

void KaLibraryListController::setNumbering(int32_t mode, bool redraw) {
    marks_.numbering = mode;
    if (librarianList_) librarianList_->setPlainNumbering(mode != 0);
    if (redraw && list_) list_->invalidate();
}

void KaLibraryListController::setHighlight(int32_t first, int32_t count, bool redraw) {
    marks_.highlightFirst = first;
    marks_.highlightCount = count;
    if (librarianList_) librarianList_->setDropHighlight(first, count);
    if (redraw && list_) list_->invalidate();
}

void KaLibraryListController::setDragState(int32_t state) {
    marks_.dragState = state;
    if (librarianList_) librarianList_->setDragState(state);
}

void KaLibraryListController::clearHighlight() {
    // The list box ends its drop indicator as when a drag leaves it.
    if (librarianList_) librarianList_->onDragLeave(nullptr, nullptr);
    setHighlight(-1, 0, true);
}

void KaLibraryListController::applyNames(int32_t first, int32_t last, const JxVariant& info, bool emptyMarks) {
    if (!list_ || first < 0 || last < first) return;
    // The count is taken before rows are added. "last" serves to check the range and to see
    // whether the list is too short; how many names are written depends on info alone.
    const int32_t rows = list_->itemCount();
    const bool rebuild = first >= rows || last >= rows;
    if (rebuild) {
        // Rows go where "first" says, also on a short list: rows before it
        // are kept, and any missing ones stand empty until they are read.
        for (int32_t r = rows; r < first; ++r) list_->insertItem(-1, "", r, 0, 0, false);
    }
    for (uint32_t i = 0; i < info.count(); ++i) {
        const int32_t row = first + int32_t(i);
        // Names past the end of the library are dropped, so the list does not grow beyond kRows.
        if (row >= kRows) break;
        const JxString name = info.at(i)["name"].toString();
        // The pointer leads into "name", which therefore has to live until the row is written.
        const char* text = name.cString();
        int32_t userData = 0;
        if (emptyMarks) {
            // A name that begins with byte 0x7F marks an empty slot. The row then shows a fixed
            // text and has user data 0, while a used slot has 1. Without emptyMarks the name is
            // shown as it came and the user data is 0 for each row.
            const bool empty = uint8_t(text[0]) == 0x7F;
            if (empty) text = "<EMPTY>";
            userData = empty ? 0 : 1;
        }
        if (XGListBoxWidget::LISTBOXITEM* item = list_->itemText(row)) {
            // In place, so that a selected row stays selected.
            list_->setItemText(row, text, false);
            list_->setItemUserData(row, userData, false);
            item->value = row;
            item->flags = 0;
        } else {
            list_->insertItem(-1, text, row, userData, 0, false);
        }
    }
}

void KaLibraryListController::popupMenuAt(const XGPoint& listPoint) {
    XGRootWidget* root = host_->rootWidget();
    if (!root || !list_) return;
    // The menu opens as a child of the root widget, so the point is moved from list to root
    // coordinates: a list at (100, 50) and a click at (10, 20) give (110, 70).
    const XGPoint origin = list_->getOriginInRoot();
    menu_->popup(root, this, XGPoint{origin.x + listPoint.x, origin.y + listPoint.y}, 0, 0, 0, -1);
}

void KaLibraryListController::listFocus() {
    if (list_) list_->setFocus(true, true);
}

// True means that the event is used up and the caller must stop. Both this and widgetEvent are
// quiet about events they do not know.
bool KaLibraryListController::commonWidgetEvent(int code, XGWidget* source, void* data) {
    if (source == list_ && code == kXGNotifyRightDown && data) {
        popupMenuAt(*static_cast<XGPoint*>(data));
        return true;
    }
    if (code == kXGNotifyPortDetaching && source && source == root_) {
        // Runs while root_ is still valid. Afterwards the pointer is dropped, and code that tests
        // it treats the pane as closed.
        viewClosed();
        root_->setController(nullptr, nullptr);
        root_ = nullptr;
        return true;
    }
    if (code == kXGNotifyKeyDown && data) {
        const uint32_t key = *static_cast<uint32_t*>(data);
        // The low 16 bits must be 52 and bit 16 must be set as well: 0x10034 opens the menu, a
        // plain 0x34 does not.
        if ((key & 0xFFFF) == 52 && ((key >> 16) & 1)) {
            refreshSelection();
            const std::vector<int32_t> rows = selectedRows();
            if (!rows.empty()) {
                // The row is scrolled into view before its rectangle is read; read earlier, the
                // rectangle could place the menu where the row no longer is.
                list_->scrollToItem(rows.front(), 0, true);
                const XGRect r = list_->getItemRect(rows.front());
                popupMenuAt(XGPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
            }
            // The key is used up even when nothing is selected and no menu opens.
            return true;
        }
        return false;
    }
    if (code == kXGNotifyPopupDismissed && source == menu_) {
        // The keyboard goes back to the list once the menu is gone.
        listFocus();
        return true;
    }
    return false;
}

KaTargetRange KaLibraryListController::showTargetRange(int32_t target, int32_t n) {
    const KaTargetRange range = kaTargetRange(target, n);
    if (list_) {
        // The last row is shown first and the first row after it, so that the start of a range
        // taller than the list is what stays in view.
        list_->scrollToItem(range.last, 0, false);
        list_->scrollToItem(range.first, 0, false);
    }
    setHighlight(range.first, range.count, true);
    return range;
}

void KaLibraryListController::progressNotification(const JxVariant& p) {
    // While a backup or restore runs, its notifications are left alone here. The flag is set when
    // such a job is queued and cleared when it is done.
    if (backupRunning_) return;
    JxString task = p["task"].toString();
    const std::string t = task.cString();
    if (t == "get_setlist") task = host_->text("preset.prog.save_s", "Saving Setlist...");
    else if (t == "put_setlist") task = host_->text("preset.prog.load_s", "Loading Setlist...");
    switch (p["status"].toInt32()) {
    case 0:
        showProgress(true, task.cString());
        break;
    case 1:
        // After a cancel the label says that transfers are stopping, and late progress must not
        // write over it.
        if (!cancelling_)
            setProgress(task.cString(), p["progress"].toInt32(), p["progress_total"].toInt32(), p["discrete"].toBool());
        break;
    case 2:
        showProgress(false, nullptr);
        break;
    default:
        break;
    }
}

void KaLibraryListController::runReport(const JxVariant& finish) {
    IKaLibraryHost* host = host_;
    const KaTransferReport report = kaTransferReport(
        finish, host->productName(),
        [host](const char* key, const char* def, const char* a1, const char* a2) { return host->text(key, def, a1, a2); },
        [host](int32_t code) { return host->errorText(code); });
    // With the unit gone, a detailed failure text would mislead, so the plain message about the
    // disconnection replaces it. A report without failure or text passes through and shows
    // nothing.
    if ((report.wholeFailure || report.text.length() > 0) && (host_->modelId() == -1 || !host_->unitReady())) {
        tellUnitGone();
        return;
    }
    if (report.wholeFailure) {
        JxVariant v;
        v.makeDictionary();
        v["error"] = JxVariant(report.error);
        v["text"] = JxVariant(report.text);
        host_->post(KaUIEvent::OperationFailed, v);
        // Only a failed exchange with the unit can be its leaving (-8200 to -8218).
        failurePosted_ = report.error <= -8200 && report.error >= -8218;
        return;
    }
    if (report.text.length() > 0) {
        // Stays set until the box is closed, so that the unit's leaving can replace a report that
        // is still on screen.
        failureShown_ = true;
        host_->showMessage(this, kMsgReport, report.text.cString());
    }
}

// A box opened for the same owner takes the place of the report shown.
void KaLibraryListController::tell(const char* key, const char* text) {
    // Cleared before the new box opens, so that this message is not itself taken for a failure
    // that needs explaining again.
    failureShown_ = failurePosted_ = false;
    host_->showMessage(this, kMsgReport, host_->text(key, text).cString());
}

void KaLibraryListController::tellUnitGone() {
    tell("preset.err.gone", "The transfer stopped: the Kasmo was disconnected. Connect it and try again.");
}

void KaLibraryListController::refreshRows(int32_t first, int32_t last, const JxString* failureText) {
    // The range is cut to the library, so -3 to 5 reads rows 0 to 5. A range wholly outside it
    // reads nothing.
    first = std::max(first, 0);
    last = std::min(last, kRows - 1);
    if (first > last || !host_->unitReady()) return;
    // The rows are marked before the read starts. If it fails or is dropped, the marks remain and
    // unitAnswers can ask for them again.
    for (int32_t r = first; r <= last; ++r) unread_.set(size_t(r));
    rereading_ = true;
    rereadRows(first, last, failureText);
}

void KaLibraryListController::namesRead(int32_t first, int32_t last, bool failed) {
    rereading_ = false;
    // A read cut by the unit's leaving leaves nothing to read again.
    if (failed && !host_->unitReady()) return;
    // A good read clears the marks of its rows, and a failed one sets them so that the rows are
    // tried again later.
    for (int32_t r = std::max(first, 0); r <= last && r < kRows; ++r) unread_.set(size_t(r), failed);
}

void KaLibraryListController::unitAnswers() {
    // At least one mark must be set, since the two searches below stop only at a marked row. The
    // rereading_ test prevents a second read while one is under way.
    if (unread_.none() || rereading_ || !host_->unitReady()) return;
    int32_t first = 0, last = kRows - 1;
    while (!unread_.test(size_t(first))) ++first;
    while (!unread_.test(size_t(last))) --last;
    // One read covers everything between the outermost marks: with rows 4 and 9 unread it asks for
    // 4 to 9, the rows between them included.
    rereading_ = true;
    // The failure of the read it made is known already: nothing more to tell.
    const JxString quiet;
    rereadRows(first, last, &quiet);
}

// Keeps the transfer state in step with the program, then passes the event on to the base class,
// whatever its kind.
void KaLibraryListController::handleAppEvent(const JxUIEvent& event) {
    const JxVariant& v = event.value;
    switch (kindOf(event)) {
    case KaUIEvent::LibraryCancelRequested:
        cancelling_ = true;
        // A cancel drops waiting jobs unreported, a re-read among them.
        rereading_ = false;
        setProgress(host_->text("preset.prog.stop", "Stopping transfers...").cString(), 0, 0, false);
        break;
    case KaUIEvent::LibraryJobQueued: {
        const int32_t op = v["operation"].toInt32();
        if (op == KaLibrarianWorker::kOpBackup || op == KaLibrarianWorker::kOpRestore) backupRunning_ = true;
        break;
    }
    case KaUIEvent::LibraryJobDone:
        // The job is settled first, with its flags and report. A result of 0 or more then shows
        // that the unit answers, and rows left unread are asked for again.
        jobFinished(v);
        if (v["result"].toInt32() >= 0) unitAnswers();
        break;
    case KaUIEvent::LibrarianNotification:
        notification(v);
        if (v["onDevice"].toBool() || (v["what"].asString() && *v["what"].asString() == "EditBuffer_UnitEditTaken"))
            unitAnswers();
        break;
    case KaUIEvent::MenuCommand:
        runCommand(menuCommandOf(v.toInt32()), true);
        break;
    case KaUIEvent::UnitNotReady:
        // From here on, open file dialogs and questions belong to an earlier visit and their
        // answers no longer act. The unread marks go too, since they spoke of the unit that left.
        ++unitVisit_;
        unread_.reset();
        rereading_ = false;
        // The unit's leaving fails a transfer before the program hears of it.
        if (failureShown_ || failurePosted_) tellUnitGone();
        break;
    case KaUIEvent::DeviceClosed:
        ++unitVisit_;
        break;
    default:
        break;
    }
    JxViewController::handleAppEvent(event);
}

void KaLibraryListController::jobFinished(const JxVariant& finish) {
    cancelling_ = false;
    const int32_t op = finish["operation"].toInt32();
    if (op == KaLibrarianWorker::kOpBackup || op == KaLibrarianWorker::kOpRestore) backupRunning_ = false;
    // The unit answered after a failure: that failure was not its leaving.
    if (finish["result"].toInt32() >= 0) failurePosted_ = false;
    // finished() sees the outcome first and decides whether a report follows. Command states come
    // last, so that they reflect what both have changed.
    if (finished(op, finish["result"].toInt32() < 0, finish)) runReport(finish);
    updateCommandStates();
}

void KaLibraryListController::dragExportStarted() {
    dragExportPending_ = true;
    setDragState(1);
}

// State 2 stands for a failed export and 3 for a completed one. Without a pending drag export the
// call does nothing, so the end of other exports can be passed in as well.
void KaLibraryListController::dragExportFinished(bool failed) {
    if (!dragExportPending_) return;
    setDragState(failed ? 2 : 3);
    dragExportPending_ = false;
}

std::vector<JxString> KaLibraryListController::dialogPaths(const McDialog::FileDialogResult& result) {
    // The folder is kept for the next dialog even if the result turns out to belong to a dialog
    // that no longer counts.
    host_->setPreference("LastFileDir", JxVariant(result.dir ? result.dir : ""));
    std::vector<JxString> paths;
    for (uint32_t i = 0; i < result.count; ++i) paths.emplace_back(result.files[i] ? result.files[i] : "");
    return paths;
}

// Fills files and indices in step, so that files[i] belongs to row indices[i]. A row for which no
// name can be made is left out of both. The names chosen so far are passed along with each new
// one.
void KaLibraryListController::exportNames(const JxString& folder, const std::vector<int32_t>& rows,
                                          const char* extension, bool forDialog, std::vector<JxString>& files,
                                          std::vector<uint32_t>& indices) const {
    for (int32_t row : rows) {
        const JxString file =
            makeExportFileName(folder, JxString(list_->itemText(row)->text), extension, files, forDialog);
        if (file.length() == 0) continue;
        files.push_back(file);
        indices.push_back(uint32_t(row));
    }
}

bool KaLibraryListController::clearDropAnswer(const XGDragData* data, uint32_t allowedEffects,
                                              KaLibrarianDropFeedback* feedback, int32_t* target,
                                              int32_t* rowCount) const {
    // The answers are set to "no drop" before anything is tested, so a caller that gives up early
    // has already refused the drop.
    if (feedback) *feedback = KaLibrarianDropFeedback{};
    if (target) *target = -1;
    if (rowCount) *rowCount = 0;
    return list_ && data && feedback && target && rowCount && allowedEffects != 0;
}

int32_t KaLibraryListController::rowAt(const XGPoint& p) {
    if (!list_) return -1;
    int index = -1;
    if (!list_->itemAtPoint(p, &index)) return -1;
    return index;
}

int32_t KaLibraryListController::insertIndexAt(const XGPoint& p) {
    if (librarianList_) return librarianList_->insertIndexAt(p);
    if (!list_) return -1;
    const XGRect bounds = list_->getLocalBounds();
    if (!bounds.contains(p)) return -1;
    const int32_t n = list_->itemCount();
    for (int32_t i = 0; i < n; ++i) {
        const XGRect r = list_->getItemRect(i);
        if (r.isEmpty()) continue;
        // The upper half of a row means before it, the lower half after it. For row 3 from y = 20
        // to 40, y = 29 gives 3 and y = 30 gives 4. Space below the last row gives -1.
        if (p.y >= r.top && p.y < r.bottom) return p.y < (r.top + r.bottom) / 2 ? i : i + 1;
    }
    return -1;
}

// Takes data made with new, or makes its own, and stamps it with the current visit.
// msgBoxCompleted compares the stamp and deletes the data, so the caller must not keep or free it.
void KaLibraryListController::ask(int32_t id, const JxString& text, JxVariant* data) {
    if (!data) {
        data = new JxVariant;
        data->makeDictionary();
    }
    (*data)[kAskedInVisit] = JxVariant(unitVisit_);
    host_->askQuestion(this, id, text.cString(), data);
}

McDialog::FileDialogRequest KaLibraryListController::dialogRequest(const char* titleKey, const char* titleDefault,
                                                                   int32_t mode) {
    if (XGRootWidget* root = host_->rootWidget()) root->resetState(30);
    McDialog::FileDialogRequest r;
    r.mode = mode;
    r.title = host_->text(titleKey, titleDefault).cString();
    const JxVariant dir = host_->preference("LastFileDir");
    // A preference that was not stored as text leaves the initial folder unset.
    if (const JxString* s = dir.asString()) r.initialFolder = s->cString();
    return r;
}

std::string KaLibraryListController::blockText(const XGDragData::Block* block) {
    const char* text = static_cast<const char*>(block->data);
    // The block's size bounds the search for the terminator, so text without one is not read past
    // its end.
    return text && block->size > 0 ? std::string(text, strnlen(text, block->size)) : std::string();
}

int32_t KaLibraryListController::fileKind(XGDragData::Block* block) {
    if (!block) return 6;
    // The kind is kept in the block, with 0 meaning not yet known. A drag asks again and again
    // while it moves, and the file should not be probed each time.
    if (block->tag2 == 0) block->tag2 = probeFileType(JxString(blockText(block).c_str()));
    return block->tag2;
}

std::vector<XGDragData::Block*> KaLibraryListController::chainInOrder(XGDragData::Block* first) {
    std::vector<XGDragData::Block*> out;
    // The payload keeps its blocks in the order the drag listed them.
    for (XGDragData::Block* b = first; b; b = b->next) out.push_back(b);
    return out;
}

std::vector<XGDragData::Block*> KaLibraryListController::blocksInOrder(XGDragData* data, uint32_t format) {
    return data ? chainInOrder(data->find(format)) : std::vector<XGDragData::Block*>();
}

std::vector<uint32_t> KaLibraryListController::blockRows(XGDragData::Block* first) {
    std::vector<uint32_t> rows;
    for (XGDragData::Block* b : chainInOrder(first)) {
        uint32_t row = 0;
        // Copied byte by byte because the data need not be aligned. A block under 4 bytes counts
        // as row 0, so the result has one entry per block.
        if (b->size >= 4) std::memcpy(&row, b->data, 4);
        rows.push_back(row);
    }
    return rows;
}

// True when the rows would land where they already are: 4, 5, 6 onto 4 is true, 5, 4 onto 4 is
// not. The comparison is in 64 bits, so that a large unsigned row cannot match a negative target.
bool KaLibraryListController::ontoThemselves(const std::vector<uint32_t>& rows, int32_t target) {
    for (size_t k = 0; k < rows.size(); ++k)
        if (int64_t(rows[k]) != int64_t(target) + int64_t(k)) return false;
    return true;
}

void KaLibraryListController::forgetRows(JxArray<uint32_t>& rows, uint32_t first, uint32_t last) {
    // The rows to keep are gathered first and then written back. Both ends of the range are
    // included: 2, 5, 9 without 5 to 8 leaves 2, 9.
    JxArray<uint32_t> kept{8};
    for (uint32_t i = 0; i < rows.count(); ++i)
        if (rows.at(i) < first || rows.at(i) > last) kept.append(rows.at(i));
    rows.removeAll();
    for (uint32_t i = 0; i < kept.count(); ++i) rows.append(kept.at(i));
}

bool KaLibraryListController::endDrag(XGDragData* data) {
    for (XGDragData::Block* b : blocksInOrder(data, kListFilesFormat)) {
        const std::string path = blockText(b);
        // These are the temporary copies that beginDrag had written for the drag. The result is
        // ignored, as a file that was not written has nothing to remove.
        if (!path.empty()) ::unlink(path.c_str());
    }
    return true;
}

JxString KaLibraryListController::tempFolder() const {
    std::string folder;
    platform::files::getKnownFolder(platform::files::KnownFolder::Temporary, false, folder);
    return kaFolderWithSeparator(JxString(folder.c_str()));
}

bool KaLibraryListController::dropItems(XGWidget* source, uint32_t effect, void* firstBlock, int dropIndex,
                                        bool* keep) {
    return performDrop(source, static_cast<XGDragData::Block*>(firstBlock), int32_t(effect), dropIndex, keep);
}

void KaLibraryListController::dragOverItems(XGWidget* source, const XGPoint& p, uint32_t keyState, XGDragData* data,
                                            uint32_t allowedEffects, XGDropResult* result, int* dropIndex,
                                            int* dropCount) {
    KaLibrarianDropFeedback feedback;
    int32_t target = -1, count = 0;
    validateDrop(source, p, keyState, data, allowedEffects, &feedback, &target, &count);
    // Any of the result pointers may be null. When the drop is refused, index and count are forced
    // to -1 and 0, whatever validateDrop left in them.
    if (result) {
        result->effect = uint8_t(feedback.kind);
        result->format = feedback.format;
    }
    if (dropIndex) *dropIndex = feedback.kind == kLibDropNone ? -1 : target;
    if (dropCount) *dropCount = feedback.kind == kLibDropNone ? 0 : count;
}

// ---- transfers both lists share ----

std::vector<int32_t> KaLibraryListController::exportableRows(const std::vector<int32_t>& rows) const {
    std::vector<int32_t> out;
    for (int32_t row : rows)
        if (exportable(row)) out.push_back(row);
    return out;
}

// The selected rows are remembered with the dialog, and the files go in from the first of them, so
// an empty selection opens nothing.
void KaLibraryListController::showImportDialog() {
    refreshSelection();
    if (selectionCount_ == 0) return;
    const FileDialog& d = transfer_.importFiles;
    McDialog::FileDialogRequest r = dialogRequest(d.titleKey, d.title, 0);
    r.filter = d.filter;
    r.allowMultiple = true;
    openFileDialog(r, d.id, selectedRows());
}

void KaLibraryListController::showExportDialog() {
    refreshSelection();
    // One row gets a save dialog with a file name made from its text. Several rows get a folder
    // dialog, and their names are made once the folder is known.
    if (selectionCount_ == 1) {
        const FileDialog& d = transfer_.exportOne;
        McDialog::FileDialogRequest r = dialogRequest(d.titleKey, d.title, 1);
        r.filter = d.filter;
        r.fileName = kaValidFileName(JxString(selected_[0]->text)).cString();
        r.defaultExtension = transfer_.extension;
        openFileDialog(r, d.id, selectedRows());
    } else if (selectionCount_ > 1) {
        const FileDialog& d = transfer_.exportFolder;
        McDialog::FileDialogRequest r = dialogRequest(d.titleKey, d.title, 2);
        openFileDialog(r, d.id, selectedRows());
    }
}

void KaLibraryListController::openFileDialog(const McDialog::FileDialogRequest& request, int32_t id,
                                             const std::vector<int32_t>& rows) {
    // Recorded before the dialog is shown, so that a completion finds its rows and visit in place.
    // A later dialog replaces the record, and the earlier one's answer is then ignored by its id.
    dialog_ = OpenDialog{id, rows, unitVisit_};
    host_->showFileDialog(this, request, id);
}

void KaLibraryListController::fileDialogCompleted(int32_t dialogId, const McDialog::FileDialogResult* result) {
    if (!result || !list_) return;
    const std::vector<JxString> paths = dialogPaths(*result);
    // What the dialog was opened for, not what the list selects now: the
    // selection may have changed, or the list may show another unit.
    if (dialogId != dialog_.id) return;
    // The record is taken out and reset, so that one opening serves one completion.
    const OpenDialog opened = std::exchange(dialog_, OpenDialog{});
    // A file dialog open as its unit left must not act on the next one.
    if (opened.visit != unitVisit_) {
        tell("preset.err.gone_dlg",
             "Nothing was transferred: the Kasmo was disconnected while the file dialog was open. Connect it and try again.");
        return;
    }
    std::vector<int32_t> rows;
    // The list may have become shorter while the dialog was open, so rows that no longer exist are
    // dropped.
    for (int32_t row : opened.rows)
        if (row >= 0 && row < list_->itemCount()) rows.push_back(row);
    if (dialogId == transfer_.importFiles.id) {
        if (!rows.empty()) importFilesAt(paths, rows.front());
    } else if (dialogId == transfer_.exportFolder.id) {
        if (paths.empty()) return;
        std::vector<JxString> files;
        std::vector<uint32_t> indices;
        // Whether a row can be exported is asked again here, since its content may have changed
        // since the dialog opened.
        exportNames(kaFolderWithSeparator(paths[0]), exportableRows(rows), transfer_.extension, true, files, indices);
        if (indices.empty()) tell("preset.err.exp_none", kNothingExported);
        else exportRows(indices, files, false);
    } else if (dialogId == transfer_.exportOne.id) {
        if (paths.empty()) return;
        if (rows.size() == 1 && exportable(rows[0])) exportRows({uint32_t(rows[0])}, {paths[0]}, false);
        else tell("preset.err.exp_none", kNothingExported);
    } else {
        otherDialogCompleted(dialogId, paths);
    }
}

void KaLibraryListController::msgBoxCompleted(int32_t messageId, int32_t answer, bool, void* userData) {
    JxVariant* data = static_cast<JxVariant*>(userData);
    // The box outlives the unit it asked about: its yes must not write into
    // the unit that came since (the host cannot close just this box).
    const bool sameUnit = data && !(*data)[kAskedInVisit].isNull() && (*data)[kAskedInVisit].toUInt32() == unitVisit_;
    // Acts only on a yes with a matching stamp. Missing data or a missing stamp counts as another
    // unit.
    if (answer == McDialog::kResultYes && sameUnit) questionConfirmed(messageId, data);
    // A question may have left its target rows highlighted, so closing it clears them whatever the
    // answer. Closing a report leaves highlights alone and ends the watch for the unit's leaving.
    if (messageId != kMsgReport) clearHighlight();
    else failureShown_ = false;
    // Ends the ownership that began in ask(); delete accepts the null of boxes opened without
    // data.
    delete data;
}

bool KaLibraryListController::beginDrag(XGDragData* data) {
    refreshSelection();
    if (!data) return false;
    // The drag carries the rows twice: as row numbers for a list that knows the row format, and as
    // file paths for other targets. Both are made from the exportable rows alone.
    const std::vector<int32_t> rows = exportableRows(selectedRows());
    for (int32_t row : rows) {
        const uint32_t index = uint32_t(row);
        data->add(transfer_.rowFormat, &index, sizeof index, 0, 0);
    }
    std::vector<JxString> files;
    std::vector<uint32_t> indices;
    exportNames(tempFolder(), rows, transfer_.extension, false, files, indices);
    for (const JxString& file : files)
        data->add(kListFilesFormat, file.cString(), file.length() + 1, 1, transfer_.dragFileKind);
    // A drag whose files nothing writes would wait for them for ever.
    if (indices.empty()) {
        data->clear();
        return false;
    }
    // Must come before the export starts, because dragExportFinished ignores an end that arrives
    // with no drag export pending.
    dragExportStarted();
    exportRows(indices, files, true);
    return true;
}

void KaLibraryListController::validateDrop(XGWidget*, const XGPoint& point, uint32_t keyState, XGDragData* data,
                                           uint32_t allowedEffects, KaLibrarianDropFeedback* feedback, int32_t* target,
                                           int32_t* rowCount) {
    if (!clearDropAnswer(data, allowedEffects, feedback, target, rowCount)) return;
    int32_t n = 0;
    uint32_t format = 0;
    // Drags begun by beginDrag carry both formats, and row numbers are preferred, so that such a
    // drop copies rows and does not import the files.
    if (data->hasFormat(transfer_.rowFormat)) {
        n = int32_t(data->blockCount(transfer_.rowFormat));
        // The two helpers answer in opposite senses: true here means that the drop is fully
        // answered, while false from filesDraggedOver means that the files are refused.
        if (rowsDraggedOver(point, keyState, n, feedback, target, rowCount)) return;
        format = transfer_.rowFormat;
    } else if (data->hasFormat(kListFilesFormat)) {
        const std::vector<XGDragData::Block*> files = blocksInOrder(data, kListFilesFormat);
        n = int32_t(files.size());
        if (!filesDraggedOver(files, feedback, target, rowCount)) return;
        format = kListFilesFormat;
    } else {
        return;
    }
    const int32_t at = rowAt(point);
    // The whole block has to fit: 3 items at row 10 need rows 10 to 12, so the list must have at
    // least 13.
    if (at < 0 || at + n - 1 >= list_->itemCount()) return;
    *feedback = {kLibDropCopy, n, format};
    *target = at;
    *rowCount = n;
}

bool KaLibraryListController::performDrop(XGWidget*, XGDragData::Block* first, int32_t effect, int32_t target,
                                          bool* keepHighlight) {
    if (!first || !list_ || effect != kLibDropCopy) return false;
    if (first->format == transfer_.rowFormat) {
        const std::vector<uint32_t> rows = blockRows(first);
        // Counts as a successful drop, but nothing is transferred and the highlight is not kept.
        if (ontoThemselves(rows, target)) return true;
        pasteRowsAt(rows, target);
    } else if (first->format == kListFilesFormat) {
        std::vector<JxString> paths;
        // Files of a kind this list does not take are skipped, and the rest move up, so the target
        // row gets the first usable file.
        for (XGDragData::Block* b : chainInOrder(first))
            if (importable(fileKind(b))) paths.emplace_back(blockText(b).c_str());
        importFilesAt(paths, target);
    } else {
        return false;
    }
    // Reached only after a paste or import was handed on, and tells the list box to leave the
    // target rows highlighted.
    if (keepHighlight) *keepHighlight = true;
    return true;
}
