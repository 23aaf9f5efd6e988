#include "editor/dialogs/KaIRViewController.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/JxApp.h"
#include "edlib/IJxEditorLibrarian.h"
#include "librarian/KaLibrarianWorker.h"
#include "xg/XGPopupMenuWidget.h"
#include "xg/XGRootWidget.h"
#include "xg/XGScrollWidget.h"

namespace {

using W = KaLibrarianWorker;

constexpr uint32_t kCopy = XGFourCC("icop"), kPaste = XGFourCC("ipas"), kRename = XGFourCC("iren"),
                   kClear = XGFourCC("iclr"), kImport = XGFourCC("iimp"), kExport = XGFourCC("iexp");
constexpr uint32_t kLbir = XGFourCC("lbir"), kXgfi = XGFourCC("XGFI");
constexpr int32_t kCategoryIR = 12, kSubcategoryIR = 4, kSubcategoryCab = 3;

std::vector<KaLibraryListController::MenuEntry> irMenu() {
    return {{"ir.menu.copy", "Copy", kCopy, "C", 2, false},
            {"ir.menu.paste", "Paste", kPaste, "V", 2, false},
            {"ir.menu.rename", "Rename", kRename, "R", 2, false},
            {"ir.menu.clear", "Clear", kClear, "Del", 0, true},
            {"ir.menu.import", "Import...", kImport, "I", 2, false},
            {"ir.menu.export", "Export...", kExport, "E", 2, false}};
}

bool isString(const JxVariant& v, const char* text) {
    const JxString* s = v.asString();
    return s && std::strcmp(s->cString(), text) == 0;
}

JxString blockPath(XGDragData::Block* b) {
    const char* p = static_cast<const char*>(b->data);
    return JxString(p && b->size ? std::string(p, strnlen(p, b->size)).c_str() : "");
}

}  // namespace

KaIRViewController::KaIRViewController(JxApp* app, XGWidget* panel, IKaLibraryHost* host)
    : KaLibraryListController(app, panel, host, Ids{XGFourCC("ilst"), XGFourCC("^ipr"), XGFourCC("iptx"),
                                                    XGFourCC("ipba")},
                              irMenu(), 145, 63) {
    updateCommandStates();
}

void KaIRViewController::requestNames(int32_t first, int32_t last) {
    if (KaLibrarianWorker* w = host_->worker()) w->getImpulseNames(uint32_t(first), uint32_t(last));
}

void KaIRViewController::viewDidAppear() { listFocus(); }

bool KaIRViewController::occupied(int32_t row) const {
    const XGListBoxWidget::LISTBOXITEM* item = list_ ? list_->itemText(row) : nullptr;
    return item && item->userData == 1;
}

std::vector<uint32_t> KaIRViewController::copied() const {
    std::vector<uint32_t> out;
    const KaLibrarianSelection& set = host_->copySet();
    for (uint32_t i = 0; i < set.impulses.count(); ++i) out.push_back(set.impulses.at(i));
    return out;
}

void KaIRViewController::updateCommandStates() {
    refreshSelection();
    anyOccupied_ = false;
    for (int32_t row : selectedRows()) anyOccupied_ = anyOccupied_ || occupied(row);
    copyOn_ = exportOn_ = clearOn_ = anyOccupied_;
    importOn_ = selectionCount_ > 0;
    pasteOn_ = selectionCount_ > 0 && host_->copySet().impulses.count() > 0;
    renameOn_ = selectionCount_ == 1 && occupied(list_ ? list_->indexOfItem(selected_[0]) : -1);
    setCommandEnabled(kCopy, copyOn_);
    setCommandEnabled(kPaste, pasteOn_);
    setCommandEnabled(kImport, importOn_);
    setCommandEnabled(kExport, exportOn_);
    setCommandEnabled(kRename, renameOn_);
    setCommandEnabled(kClear, clearOn_);
}

bool KaIRViewController::handleMenuCommand(int32_t command, JxMenuItemState* state) {
    if (!root_ || !root_->isVisible(true) || !state) return false;
    switch (command) {
    case 102: state->enabled = importOn_; state->text = "&Import IR..."; return true;
    case 103: state->enabled = exportOn_; state->text = "&Export IR..."; return true;
    case 104:
    case 105: state->enabled = false; return true;
    case 200: state->enabled = false; state->text = "Cu&t"; return true;
    case 201: state->enabled = copyOn_; state->text = "&Copy IR"; return true;
    case 202: state->enabled = pasteOn_; state->text = "&Paste IR"; return true;
    case 203: state->enabled = clearOn_; state->text = "C&lear IRs"; return true;
    case 204: state->enabled = true; state->text = "&Select All IRs"; return true;
    case 205: state->enabled = renameOn_; state->text = "R&ename IR"; return true;
    default: return false;
    }
}

void KaIRViewController::widgetEvent(int code, XGWidget* source, void* data, void*) {
    if (!list_) return;
    if (commonWidgetEvent(code, source, data)) return;
    if (source == list_) {
        if (code == kXGNotifySelectionChanged) {
            updateCommandStates();
            return;
        }
        if (code == kXGNotifyItemActivated && data) {
            const int32_t row = list_->indexOfItem(static_cast<XGListBoxWidget::LISTBOXITEM*>(data));
            if (occupied(row)) loadIntoPreset(row);
            return;
        }
        if (code == kXGNotifyItemRenamed && data) {
            auto* item = static_cast<XGListBoxWidget::LISTBOXITEM*>(data);
            const int32_t row = list_->indexOfItem(item);
            if (row >= 0) host_->worker()->renameImpulse(uint32_t(row), JxString(item->text));
            return;
        }
    }
    if (code == kXGNotifyClicked && source) {
        refreshSelection();
        command(source == menu_ ? uint32_t(menu_->chosenValue()) : source->getId());
    }
}

void KaIRViewController::command(uint32_t cmd) {
    if (cmd == kCopy) copy();
    else if (cmd == kPaste) {
        if (selectionCount_ > 0) paste(copied(), list_->indexOfItem(selected_[0]));
    } else if (cmd == kRename) rename();
    else if (cmd == kClear) clear();
    else if (cmd == kImport) importCommand();
    else if (cmd == kExport) exportCommand();
}

void KaIRViewController::copy() {
    refreshSelection();
    std::vector<int32_t> rows = selectedRows();
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int32_t r) { return !occupied(r); }), rows.end());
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

void KaIRViewController::clear() {
    refreshSelection();
    if (!anyOccupied_) {
        updateCommandStates();
        if (!anyOccupied_) return;
    }
    ask(kMsgClear, host_->text("ir.clearQ", ""), nullptr);
}

void KaIRViewController::selectAll() {
    for (int32_t r = 0; r < kRows && r < list_->itemCount(); ++r) {
        const bool last = r == kRows - 1 || r == list_->itemCount() - 1;
        list_->setItemSelected(true, r, last, last);
    }
}

void KaIRViewController::paste(const std::vector<uint32_t>& slots, int32_t target) {
    if (slots.empty() || target < 0) return;
    const KaTargetRange range = showTargetRange(target, int32_t(slots.size()));
    bool anyTaken = false;
    for (int32_t r = range.first; r <= range.last; ++r) anyTaken = anyTaken || occupied(r);
    std::vector<uint32_t> first(slots.begin(), slots.begin() + range.count);
    if (!anyTaken) {
        host_->worker()->pasteImpulses(first, uint32_t(range.first));
        clearHighlight();
        return;
    }
    auto* data = new JxVariant;
    data->makeDictionary();
    (*data)["targetStartIndex"] = JxVariant(range.first);
    JxVariant& irs = (*data)["sourceIRs"];
    irs.makeArray();
    for (uint32_t s : first) irs.append(JxVariant(s));
    ask(kMsgPaste, host_->text("ir.overQ", ""), data);
}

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
    auto* data = new JxVariant;
    data->makeDictionary();
    (*data)["targetStartIndex"] = JxVariant(range.first);
    JxVariant& files = (*data)["sourceIRs"];
    files.makeArray();
    for (int32_t i = 0; i < range.count; ++i) files.append(JxVariant(paths[size_t(i)]));
    ask(kMsgImport, host_->text("ir.overQ", ""), data);
}

void KaIRViewController::importCommand() {
    refreshSelection();
    if (selectionCount_ == 0) return;
    McDialog::FileDialogRequest r = dialogRequest("dlgtitle.file.imp_i", "Import Impulse File(s)", 0);
    r.filter = "IR Files|*.wav|WAV Files (*.wav)|*.wav|All Files (*.*)|*.*||";
    r.allowMultiple = true;
    host_->showFileDialog(this, r, kDlgImport);
}

void KaIRViewController::exportCommand() {
    updateCommandStates();
    if (!anyOccupied_) return;
    if (selectionCount_ == 1) {
        McDialog::FileDialogRequest r = dialogRequest("dlgtitle.file.exp_i", "Export Impulse File", 1);
        r.filter = "Kasmo IR Files (*.wav)|*.wav|All Files (*.*)|*.*||";
        r.fileName = kaValidFileName(JxString(selected_[0]->text)).cString();
        r.defaultExtension = "wav";
        host_->showFileDialog(this, r, kDlgExport);
    } else if (selectionCount_ > 1) {
        McDialog::FileDialogRequest r = dialogRequest("dlgtitle.file.exp_if", "Export Impulse Files to Folder", 2);
        host_->showFileDialog(this, r, kDlgExportFolder);
    }
}

void KaIRViewController::fileDialogCompleted(int32_t dialogId, const McDialog::FileDialogResult* result) {
    if (!result || !list_) return;
    host_->setPreference("LastFileDir", JxVariant(result->dir ? result->dir : ""));
    std::vector<JxString> paths;
    for (uint32_t i = 0; i < result->count; ++i) paths.emplace_back(result->files[i] ? result->files[i] : "");
    refreshSelection();
    const std::vector<int32_t> rows = selectedRows();
    if (dialogId == kDlgImport) {
        if (!rows.empty()) importFiles(paths, rows.front());
    } else if (dialogId == kDlgExportFolder) {
        if (paths.empty()) return;
        const JxString folder = kaFolderWithSeparator(paths[0]);
        std::vector<JxString> picks;
        std::vector<uint32_t> slots;
        for (int32_t row : rows) {
            if (!occupied(row)) continue;
            const JxString file = kaMakeExportFileName(folder, JxString(list_->itemText(row)->text), "wav", picks, true);
            if (file.length() == 0) continue;
            picks.push_back(file);
            slots.push_back(uint32_t(row));
        }
        if (!slots.empty()) host_->worker()->exportImpulses(slots, picks, false);
    } else if (dialogId == kDlgExport) {
        if (rows.size() == 1 && !paths.empty() && occupied(rows[0]))
            host_->worker()->exportImpulses({uint32_t(rows[0])}, {paths[0]}, false);
    }
}

void KaIRViewController::msgBoxCompleted(int32_t messageId, int32_t answer, bool, void* userData) {
    JxVariant* data = static_cast<JxVariant*>(userData);
    if (answer == McDialog::kResultYes) {
        if (messageId == kMsgClear) {
            refreshSelection();
            std::vector<uint32_t> slots;
            for (int32_t row : selectedRows())
                if (occupied(row)) slots.push_back(uint32_t(row));
            if (!slots.empty()) host_->worker()->clearImpulses(slots);
        } else if (data && messageId == kMsgPaste) {
            std::vector<uint32_t> slots;
            for (uint32_t i = 0; i < (*data)["sourceIRs"].count(); ++i) slots.push_back((*data)["sourceIRs"].at(i).toUInt32());
            host_->worker()->pasteImpulses(slots, (*data)["targetStartIndex"].toUInt32());
        } else if (data && messageId == kMsgImport) {
            std::vector<JxString> paths;
            for (uint32_t i = 0; i < (*data)["sourceIRs"].count(); ++i) paths.push_back((*data)["sourceIRs"].at(i).toString());
            host_->worker()->importImpulses((*data)["targetStartIndex"].toUInt32(), paths);
        }
    }
    if (messageId != kMsgReport) clearHighlight();
    delete data;
}

void KaIRViewController::postError(const char* text, int32_t code, bool withCode) {
    JxVariant v;
    v.makeDictionary();
    v["text"] = JxVariant(text);
    if (withCode) v["error"] = JxVariant(code);
    host_->post(14, v);
}

void KaIRViewController::loadIntoPreset(int32_t slot) {
    IJxEditorLibrarian* lib = host_->librarian();
    if (!lib || slot < 0) return;
    int32_t status = 0;
    if (irGroup_.length() > 0) {
        status = lib->setParamValue(0, JxVariant(irGroup_), JxVariant("Index"), JxVariant(slot + 1), 0x80000000u);
    } else {
        JxVariantArray items;
        lib->getSignalFlowItems(0, items);
        bool found = false;
        for (uint32_t i = 0; i < items.count() && !found; ++i) {
            const JxVariant& item = items.at(i);
            JxVariant model;
            if (lib->getParamValue(0, item, JxVariant("@model"), model) < 0) continue;
            int32_t sub = -1, cat = -1;
            if (!host_->modelSubcategory(model.toString(), sub, cat) || sub != kSubcategoryCab) continue;
            found = true;
            status = lib->canSetParamValue(0, item, JxVariant("@model"), JxVariant(kIRModel), 0);
            if (status == -8611) {
                postError("Cannot load IR. The DSP usage of the current preset does not allow IRs to be loaded.", status,
                          false);
                return;
            }
            if (status < 0) {
                postError("Cannot load IR model.", status, true);
                return;
            }
            status = lib->setParamValue(0, item, JxVariant("@model"), JxVariant(kIRModel), 0x80000000u);
            if (status < 0) {
                postError("Failed to load IR model.", status, true);
                return;
            }
            irGroup_ = item.toString();
            status = lib->setParamValue(0, item, JxVariant("Index"), JxVariant(slot + 1), 0x80000000u);
        }
        if (!found) return;
    }
    if (status >= 0) {
        lib->setParamValue(0, JxVariant("global"), JxVariant("@cursor_group"), JxVariant(irGroup_));
        host_->post(56, JxVariant(int32_t(0)));
    }
}

void KaIRViewController::findIRBlock() {
    irGroup_ = JxString();
    int32_t marker = -1;
    if (IJxEditorLibrarian* lib = host_->librarian()) {
        JxVariantArray items;
        lib->getSignalFlowItems(0, items);
        for (uint32_t i = 0; i < items.count(); ++i) {
            JxVariant model;
            if (lib->getParamValue(0, items.at(i), JxVariant("@model"), model) < 0) continue;
            int32_t sub = -1, cat = -1;
            if (!host_->modelSubcategory(model.toString(), sub, cat) || sub != kSubcategoryIR) continue;
            irGroup_ = items.at(i).toString();
            JxVariant index;
            if (lib->getParamValue(0, items.at(i), JxVariant("Index"), index) >= 0) marker = index.toInt32() - 1;
            break;
        }
    }
    setMarker(marker, true);
}

void KaIRViewController::handleAppEvent(const JxUIEvent& event) {
    if (!list_) return;
    const JxVariant& v = event.value;
    switch (event.code) {
    case 6:
        list_->setTextLimit(63);
        break;
    case 8:
        requestNames(0, 127);
        list_->setVisible(true, true);
        break;
    case 9:
        list_->removeAllItems(false);
        list_->setVisible(false, true);
        break;
    case 3:
        cancelling_ = true;
        setProgress(host_->text("preset.prog.stop", "Stopping transfers...").cString(), 0, 0, false);
        break;
    case 1: {
        const int32_t op = v["operation"].toInt32();
        if (op == W::kOpBackup || op == W::kOpRestore) backupRunning_ = true;
        break;
    }
    case 2:
        finished(v);
        break;
    case 12:
        notification(v);
        break;
    case kJxUIEventMenuCommand:
        switch (v.toInt32()) {
        case 102: importCommand(); break;
        case 103: exportCommand(); break;
        case 201: copy(); break;
        case 202:
            refreshSelection();
            if (selectionCount_ > 0) paste(copied(), list_->indexOfItem(selected_[0]));
            break;
        case 203: clear(); break;
        case 204: selectAll(); break;
        case 205:
            if (root_ && root_->isVisible(true)) rename();
            break;
        default: break;
        }
        break;
    default:
        break;
    }
    KaLibraryListController::handleAppEvent(event);
}

void KaIRViewController::finished(const JxVariant& v) {
    cancelling_ = false;
    const int32_t op = v["operation"].toInt32();
    if (op == W::kOpBackup || op == W::kOpRestore) backupRunning_ = false;
    const bool failed = v["result"].toInt32() < 0;
    KaLibrarianSelection& set = host_->copySet();
    switch (op) {
    case W::kOpImpulseNames:
        if (!failed) {
            XGScrollWidget* bar = list_->scrollBar();
            const int32_t position = bar ? bar->getValue() : 0;
            applyNames(v["first"].toInt32(), v["last"].toInt32(), v["info"], true);
            if (bar) bar->setValue(position, 0, false);
            list_->invalidate();
        }
        break;
    case W::kOpRenameImpulse:
        if (failed) list_->setItemText(v["index"].toInt32(), v["name"].toString().cString(), true);
        break;
    case W::kOpPasteImpulses:
        requestNames(v["first"].toInt32(), v["last"].toInt32());
        break;
    case W::kOpClearImpulses:
    case W::kOpRestore:
        if (!failed) {
            set.impulses.removeAll();
            requestNames(0, 127);
        }
        break;
    case W::kOpImportImpulses:
        if (!failed) {
            const uint32_t first = v["first"].toUInt32(), last = v["last"].toUInt32();
            requestNames(int32_t(first), int32_t(last));
            JxArray<uint32_t> kept{8};
            for (uint32_t i = 0; i < set.impulses.count(); ++i)
                if (set.impulses.at(i) < first || set.impulses.at(i) > last) kept.append(set.impulses.at(i));
            set.impulses.removeAll();
            for (uint32_t i = 0; i < kept.count(); ++i) set.impulses.append(kept.at(i));
        }
        break;
    case W::kOpExportImpulses:
        if (dragExportPending_) {
            setDragState(failed ? 2 : 3);
            dragExportPending_ = false;
        }
        break;
    default:
        break;
    }
    if (op == W::kOpImportImpulses || op == W::kOpExportImpulses) runReport(v);
    updateCommandStates();
}

void KaIRViewController::notification(const JxVariant& v) {
    const JxVariant& what = v["what"];
    const bool onDevice = v["onDevice"].toBool();
    if (isString(what, "Librarian_KasmoIRChanged")) {
        if (backupRunning_) return;
        if (onDevice) dismissTransientUI(30);
        const int32_t slot = v["index"].toInt32();
        JxString name;
        const int32_t status = host_->librarian()->getItemName(
            W::impulseLocator(uint32_t(host_->modelId()), slot), name);
        const bool empty = status == -8215;
        if (slot >= 0 && slot < list_->itemCount())
            list_->setItem(slot, empty ? "<EMPTY>" : name.cString(), slot, empty ? 0 : 1, 0, true);
    } else if (isString(what, "Librarian_CorvaneIRDeleted")) {
        if (onDevice) dismissTransientUI(30);
        const int32_t slot = v["index"].toInt32();
        if (slot >= 0 && slot < list_->itemCount()) list_->setItem(slot, "<EMPTY>", slot, 0, 0, true);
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
        if (irGroup_.length() > 0 && std::strcmp(group.cString(), irGroup_.cString()) == 0 &&
            std::strcmp(param.cString(), "Index") == 0) {
            setMarker(v["value"].toInt32() - 1, true);
        } else if (std::strcmp(param.cString(), "@model") == 0) {
            int32_t sub = -1, cat = -1;
            if (host_->modelSubcategory(v["value"].toString(), sub, cat) && cat == kCategoryIR) {
                if (sub == kSubcategoryIR) {
                    irGroup_ = group;
                    JxVariant index;
                    int32_t marker = -1;
                    if (host_->librarian()->getParamValue(0, JxVariant(group), JxVariant("Index"), index) >= 0)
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

bool KaIRViewController::beginDrag(XGDragData* data) {
    refreshSelection();
    if (!data) return false;
    const JxString folder = tempFolder();
    std::vector<JxString> picks;
    std::vector<uint32_t> slots;
    for (int32_t row : selectedRows()) {
        if (!occupied(row)) continue;
        const uint32_t index = uint32_t(row);
        data->add(kLbir, &index, sizeof index, 0, 0);
        const JxString file = kaMakeExportFileName(folder, JxString(list_->itemText(row)->text), "wav", picks, false);
        if (file.length() == 0) continue;
        picks.push_back(file);
        slots.push_back(index);
        data->add(kXgfi, file.cString(), file.length() + 1, 1, 4);
    }
    if (slots.empty()) {
        data->clear();
        return false;
    }
    dragExportPending_ = true;
    setDragState(1);
    host_->worker()->exportImpulses(slots, picks, true);
    return true;
}

void KaIRViewController::validateDrop(XGWidget*, const XGPoint& point, uint32_t, XGDragData* data,
                                      uint32_t allowedEffects, KaLibrarianDropFeedback* feedback, int32_t* target,
                                      int32_t* rowCount) {
    if (feedback) *feedback = KaLibrarianDropFeedback{};
    if (target) *target = -1;
    if (rowCount) *rowCount = 0;
    if (!list_ || !data || !feedback || !target || !rowCount || allowedEffects == 0) return;
    uint32_t format = 0;
    int32_t n = 0;
    if (data->hasFormat(kLbir)) {
        n = int32_t(data->blockCount(kLbir));
        dismissTransientUI(18);
        format = kLbir;
    } else if (data->hasFormat(kXgfi)) {
        const std::vector<XGDragData::Block*> files = blocksInOrder(data, kXgfi);
        n = int32_t(files.size());
        const bool audio = std::all_of(files.begin(), files.end(), [](XGDragData::Block* b) {
            const int32_t k = fileKind(b);
            return k == 4 || k == 5;
        });
        const bool presets = std::all_of(files.begin(), files.end(), [](XGDragData::Block* b) { return fileKind(b) == 2; });
        if (audio) {
            dismissTransientUI(18);
            format = kXgfi;
        } else {
            if (presets || (n == 1 && fileKind(files[0]) == 3)) {
                dismissTransientUI(18);
                host_->post(18, JxVariant(int32_t(0)));
            }
            return;
        }
    } else {
        return;
    }
    const int32_t at = rowAt(point);
    if (at < 0 || at + n - 1 >= list_->itemCount()) return;
    *feedback = {kLibDropCopy, n, format};
    *target = at;
    *rowCount = n;
}

bool KaIRViewController::performDrop(XGWidget*, XGDragData::Block* first, int32_t effect, int32_t target,
                                     bool* keepHighlight) {
    if (!first || !list_ || effect != kLibDropCopy) return false;
    std::vector<XGDragData::Block*> blocks;
    for (XGDragData::Block* b = first; b; b = b->next) blocks.push_back(b);
    std::reverse(blocks.begin(), blocks.end());
    if (first->format == kLbir) {
        std::vector<uint32_t> slots;
        for (XGDragData::Block* b : blocks) {
            uint32_t i = 0;
            if (b->size >= 4) std::memcpy(&i, b->data, 4);
            slots.push_back(i);
        }
        bool onThemselves = true;
        for (size_t k = 0; k < slots.size(); ++k)
            if (int64_t(slots[k]) != int64_t(target) + int64_t(k)) onThemselves = false;
        if (onThemselves) return true;
        paste(slots, target);
        if (keepHighlight) *keepHighlight = true;
        return true;
    }
    if (first->format == kXgfi) {
        std::vector<JxString> paths;
        for (XGDragData::Block* b : blocks)
            if (fileKind(b) == 4 || fileKind(b) == 5) paths.push_back(blockPath(b));
        importFiles(paths, target);
        if (keepHighlight) *keepHighlight = true;
        return true;
    }
    return false;
}
