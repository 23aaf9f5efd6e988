#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "app/JxViewController.h"
#include "corelib/containers/JxArray.h"
#include "editor/dialogs/KaLibraryHost.h"
#include "editor/dialogs/KaLibraryTransfer.h"
#include "editor/widgets/KaLibrarianListBox.h"
#include "edlib/notifications/KaUIEvent.h"
#include "xg/widgets/XGListBoxWidget.h"

class XGPanelWidget;
class XGPopupMenuWidget;
class XGTextWidget;

// Drop effects and what a list answers while something is dragged over it.
enum : int32_t { kLibDropNone = 0, kLibDropMove = 1, kLibDropCopy = 2 };

struct KaLibrarianDropFeedback {
    int32_t kind = kLibDropNone;
    int32_t count = 0;
    uint32_t format = 0;
};

// What the list's row drawing shows beside the rows: the marker of what the
// unit plays, the numbering, the drop highlight and the state of a drag
// whose files are being written.
struct KaLibraryListMarks {
    int32_t marker = -1;
    int32_t numbering = 0;
    int32_t bankSize = 4;
    int32_t highlightFirst = -1;
    int32_t highlightCount = 0;
    int32_t dragState = 0;   // 0 idle, 1 waiting for the files, 2 failed, 3 ready
};

// The part the preset and impulse-response lists share: one list of 128
// rows, its progress panel and context menu, the names the worker reads,
// file dialogs and questions, reports and the drag of files out of the list.
class KaLibraryListController : public JxViewController,
                                public ILibrarianDropTargetDelegate,
                                public ILibrarianDragSourceDelegate {
public:
    static constexpr int32_t kRows = 128;

    struct MenuEntry {
        const char* key;
        const char* text;
        uint32_t command;
        KaMenuCommand action;   // the edit or file menu command the entry does
        const char* shortcut;
        uint32_t modifiers;   // 2 Control
        bool lineBelow;
    };
    // What the edit and file menus call the list's commands. setlistsOff: the setlist commands are shown off
    // while the list shows; else they are left to the rest of the window.
    struct MenuTexts {
        const char *importFiles, *exportFiles, *copy, *paste, *clear, *selectAll, *rename;
        bool setlistsOff;
    };
    struct Ids {
        uint32_t list, progress, label, bar;
    };
    struct FileDialog {
        const char* titleKey;
        const char* title;
        const char* filter;
        int32_t id;
    };
    // What the lists' transfers differ in: a dragged row's block, the
    // extension of the files a list writes and the kind its dragged files are
    // marked with, and its three file dialogs.
    struct Transfer {
        uint32_t rowFormat;
        const char* extension;
        int32_t dragFileKind;
        FileDialog importFiles, exportOne, exportFolder;
    };
    // Question 0 is a report: its answer leaves the target highlight alone.
    enum : int32_t { kMsgReport = 0 };

    KaLibraryListController(JxApp* app, XGWidget* panel, IKaLibraryHost* host, const Ids& ids,
                            const std::vector<MenuEntry>& menu, const MenuTexts& menuTexts, int menuWidth,
                            unsigned textLimit, const Transfer& transfer);
    ~KaLibraryListController() override;

    XGListBoxWidget* listBox() const { return list_; }
    XGPopupMenuWidget* contextMenu() const { return menu_; }
    const KaLibraryListMarks& marks() const { return marks_; }
    uint32_t selectionCount() const { return selectionCount_; }
    bool dragExportPending() const { return dragExportPending_; }
    bool cancelling() const { return cancelling_; }

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    // A job of the worker started (LibraryJobQueued), is being cancelled
    // (LibraryCancelRequested) or ended (LibraryJobDone, to finished); the
    // worker's notifications go to notification, menu commands to the list's
    // commands. Called with a list.
    void handleAppEvent(const JxUIEvent& event) override;
    // The edit and file menus' commands while the list shows, named by the
    // list's MenuTexts; false for the others and while the list is hidden.
    bool handleMenuCommand(int32_t command, JxMenuItemState* state) override;

    void refreshSelection();
    // Sets the commands' states from the selection and shows them on the
    // list's buttons and context menu.
    virtual void updateCommandStates() = 0;
    bool copyEnabled() const { return copyOn_; }
    bool exportEnabled() const { return exportOn_; }
    bool clearEnabled() const { return clearOn_; }
    bool pasteEnabled() const { return pasteOn_; }
    bool importEnabled() const { return importOn_; }
    bool renameEnabled() const { return renameOn_; }

    // The commands the menus and the list's buttons run; import and export
    // ask for files, paste pastes the copied rows at target.
    virtual void copy() = 0;
    virtual void paste(int32_t target) = 0;
    virtual void rename() = 0;
    virtual void clear() {}
    virtual void importCommand() { showImportDialog(); }
    virtual void exportCommand() { showExportDialog(); }
    virtual void importSetlist() {}
    virtual void exportSetlist() {}
    void selectAll();
    void showProgress(bool visible, const char* label);
    void setProgress(const char* label, int32_t done, int32_t total, bool counted);

    // The list box's own state, drawn by it.
    void setMarker(int32_t row, bool redraw);
    void setNumbering(int32_t mode, bool redraw);
    void setHighlight(int32_t first, int32_t count, bool redraw);
    void setDragState(int32_t state);

    // The file dialogs' ends, for the rows each was opened for: files imported
    // at the first, exportable ones written, or a message that nothing was;
    // other dialogs go to otherDialogCompleted. Nothing acts once the unit left.
    void fileDialogCompleted(int32_t dialogId, const McDialog::FileDialogResult* result) override;
    // A yes goes to questionConfirmed, unless the unit asked about has left
    // since; the question's data is deleted.
    void msgBoxCompleted(int32_t messageId, int32_t answer, bool checked, void* userData) override;

    // A copy drop of rows pastes them at target, one of importable files
    // imports them there.
    virtual bool performDrop(XGWidget* source, XGDragData::Block* first, int32_t effect, int32_t target,
                             bool* keepHighlight);
    // Rows or files over the list: a copy of as many rows at the row under
    // the point, when rowsDraggedOver and filesDraggedOver let it be one.
    virtual void validateDrop(XGWidget* source, const XGPoint& point, uint32_t keyState, XGDragData* data,
                              uint32_t allowedEffects, KaLibrarianDropFeedback* feedback, int32_t* target,
                              int32_t* rowCount);
    // The exportable selected rows as row blocks and as files the export
    // writes into the temporary folder; false with nothing to drag.
    virtual bool beginDrag(XGDragData* data);
    // The files of the 'XGFI' blocks are deleted.
    bool endDrag(XGDragData* data);

    // The list box's delegate faces.
    bool dropItems(XGWidget* source, uint32_t effect, void* firstBlock, int dropIndex, bool* keep) override;
    void dragOverItems(XGWidget* source, const XGPoint& p, uint32_t keyState, XGDragData* data,
                       uint32_t allowedEffects, XGDropResult* result, int* dropIndex, int* dropCount) override;
    bool prepareDragData(XGDragData* data) override { return beginDrag(data); }
    void dragEnded(XGDragData* data) override { endDrag(data); }

protected:
    // What the list's own notifications do.
    virtual void rowActivated(int32_t row) = 0;
    virtual void rowRenamed(int32_t row, const JxString& name) = 0;
    // A job of the worker ended: its operation and whether it failed; true
    // when its report is this list's to show.
    virtual bool finished(int32_t op, bool failed, const JxVariant& finish) = 0;
    // A notification of the librarian or edit buffer.
    virtual void notification(const JxVariant& payload) = 0;

    // What the shared transfers leave to the lists.
    virtual bool exportable(int32_t) const { return true; }
    virtual bool importable(int32_t fileKind) const = 0;
    virtual void exportRows(const std::vector<uint32_t>& rows, const std::vector<JxString>& files, bool silenced) = 0;
    virtual void importFilesAt(const std::vector<JxString>& paths, int32_t target) = 0;
    virtual void pasteRowsAt(const std::vector<uint32_t>& rows, int32_t target) = 0;
    // A yes to question messageId; data may be null.
    virtual void questionConfirmed(int32_t messageId, const JxVariant* data) = 0;
    virtual void otherDialogCompleted(int32_t, const std::vector<JxString>&) {}
    // n rows dragged over the list: true when the list answered the drop itself.
    virtual bool rowsDraggedOver(const XGPoint& point, uint32_t keyState, int32_t n,
                                 KaLibrarianDropFeedback* feedback, int32_t* target, int32_t* rowCount) = 0;
    // Files dragged over the list: true to take them as a copy onto rows;
    // false when the list answered (or refused) the drop itself.
    virtual bool filesDraggedOver(const std::vector<XGDragData::Block*>& files, KaLibrarianDropFeedback* feedback,
                                  int32_t* target, int32_t* rowCount) = 0;
    // Reads rows first..last again; failureText as the worker's names reads take it.
    virtual void rereadRows(int32_t first, int32_t last, const JxString* failureText) = 0;

    // Rows a job changed, or may have changed, read again: failureText (null:
    // the plain names read's) tells a failure of the read. Rows not read stay
    // marked and are read again once the unit answers again.
    void refreshRows(int32_t first, int32_t last, const JxString* failureText);
    // A names read of rows first..last ended.
    void namesRead(int32_t first, int32_t last, bool failed);
    // The unit answered again (a job it answered, or a report of its own).
    void unitAnswers();

    // The import and export file dialogs for the selection.
    void showImportDialog();
    void showExportDialog();
    // A file dialog opened for rows (none for the whole list): its completion
    // acts on them, or on nothing once the unit left while it was open.
    void openFileDialog(const McDialog::FileDialogRequest& request, int32_t id, const std::vector<int32_t>& rows);
    std::vector<int32_t> exportableRows(const std::vector<int32_t>& rows) const;

    // Rows first..last from a names reply: rebuilt when the reply reaches
    // past the rows, else replaced in place. emptyMarks: names starting with
    // 0x7F are empty slots.
    void applyNames(int32_t first, int32_t last, const JxVariant& info, bool emptyMarks);
    void popupMenuAt(const XGPoint& listPoint);
    // The buttons and context menu entries on or off as the commands' states say.
    void showCommandStates();
    void setCommandEnabled(uint32_t command, bool enabled);
    // A context menu entry or button chosen (the selection refreshed).
    void command(uint32_t command);
    // A command run at the selection; fromMenuBar: rename only while the list shows.
    void runCommand(KaMenuCommand action, bool fromMenuBar);
    // Shared widget notifications; true when handled.
    bool commonWidgetEvent(int code, XGWidget* source, void* data);
    // The highlight of a target range shown while a question waits.
    KaTargetRange showTargetRange(int32_t target, int32_t n);
    void clearHighlight();
    // Progress notification of the worker.
    void progressNotification(const JxVariant& payload);
    void runReport(const JxVariant& finish);
    // The message that a transfer stopped as the unit left.
    void tellUnitGone();
    // A report: the string table's key, or text.
    void tell(const char* key, const char* text);
    // A job's end: the state the list kept while it ran is cleared, the list
    // told, its report shown and the commands' states updated.
    void jobFinished(const JxVariant& finish);
    // A drag's files are being written, and the export that writes them ended.
    void dragExportStarted();
    void dragExportFinished(bool failed);
    // A file dialog's folder is remembered for the next one; its paths.
    std::vector<JxString> dialogPaths(const McDialog::FileDialogResult& result);
    // Names in folder for the rows' export files, none twice; a row without
    // one is left out of indices.
    void exportNames(const JxString& folder, const std::vector<int32_t>& rows, const char* extension, bool forDialog,
                     std::vector<JxString>& files, std::vector<uint32_t>& indices) const;
    // The answer of a drop check cleared; false when there is nothing to decide.
    bool clearDropAnswer(const XGDragData* data, uint32_t allowedEffects, KaLibrarianDropFeedback* feedback,
                         int32_t* target, int32_t* rowCount) const;
    // The row boundary and the row under a point of the list; -1 outside.
    int32_t insertIndexAt(const XGPoint& p);
    int32_t rowAt(const XGPoint& p);
    // data (null: none) is marked with the unit it is about.
    void ask(int32_t id, const JxString& text, JxVariant* data);
    McDialog::FileDialogRequest dialogRequest(const char* titleKey, const char* titleDefault, int32_t mode);
    std::vector<int32_t> selectedRows() const;
    // The probed kind of an 'XGFI' block, remembered in the block.
    static int32_t fileKind(XGDragData::Block* block);
    static std::vector<XGDragData::Block*> blocksInOrder(XGDragData* data, uint32_t format);
    static std::vector<XGDragData::Block*> chainInOrder(XGDragData::Block* first);
    // The text a block carries, up to its first NUL.
    static std::string blockText(const XGDragData::Block* block);
    // The rows of a chain of row blocks, in the order they were dragged.
    static std::vector<uint32_t> blockRows(XGDragData::Block* first);
    // True when rows dropped at target would land where they already are.
    static bool ontoThemselves(const std::vector<uint32_t>& rows, int32_t target);
    // A copied row list without the rows first..last, which new content replaced.
    static void forgetRows(JxArray<uint32_t>& rows, uint32_t first, uint32_t last);
    void listFocus();
    JxString tempFolder() const;

    IKaLibraryHost* host_;
    const Transfer transfer_;
    XGListBoxWidget* list_ = nullptr;
    KaLibrarianListBox* librarianList_ = nullptr;   // the same list, when it is the librarian's own
    XGPanelWidget* progress_ = nullptr;
    XGTextWidget* progressLabel_ = nullptr;
    XGWidget* progressBar_ = nullptr;
    XGPopupMenuWidget* menu_ = nullptr;
    std::vector<MenuEntry> entries_;
    const MenuTexts menuTexts_;
    XGListBoxWidget::LISTBOXITEM* selected_[kRows] = {};
    uint32_t selectionCount_ = 0;
    KaLibraryListMarks marks_;
    bool dragExportPending_ = false;
    bool cancelling_ = false;
    bool backupRunning_ = false;
    bool failureShown_ = false;   // a transfer's failure report is open
    bool failurePosted_ = false;  // a transfer's exchange with the unit failed and no job has succeeded since
    uint32_t unitVisit_ = 0;      // counts the units' leaving; a question keeps the one it was asked in
    bool copyOn_ = false, exportOn_ = false, clearOn_ = false, pasteOn_ = false, importOn_ = false,
         renameOn_ = false;
    // Rows whose names the unit did not give, and whether their re-read runs.
    std::bitset<kRows> unread_;
    bool rereading_ = false;

private:
    // The file dialog open now (id -1: none) and what it was opened for.
    struct OpenDialog {
        int32_t id = -1;
        std::vector<int32_t> rows;
        uint32_t visit = 0;   // unitVisit_ as it opened
    };
    OpenDialog dialog_;
};
