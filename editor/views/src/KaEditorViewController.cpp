/*
 * Runs the editor window's three areas, header, signal flow and inspector, and decides when the
 * window takes input. Device events show or hide the areas; job, unit and preset-change events
 * update presetChanging_, and updateEnabledState works out from it and the host whether the window
 * is enabled, tinted or holding input. Menu commands are answered here or passed to the base class
 * or the signal flow. A preset file dropped on the window goes through editorViewDragOver,
 * editorViewDrop and, once the question is answered, msgBoxCompleted, which starts the import.
 */
#include "editor/views/KaEditorViewController.h"

#include <cstring>
#include <vector>

#include "KaViewSupport.h"
#include "app/KaShell.h"
#include "app/JxXGWidgetFactory.h"
#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "editor/views/KaHeaderViewController.h"
#include "editor/views/KaInspectorViewController.h"
#include "editor/views/KaMainViewController.h"
#include "editor/views/KaSignalFlowViewController.h"
#include "editor/views/KaViewQuestions.h"
#include "edlib/notifications/KaUIEvent.h"
#include "librarian/KaLibrarianWorker.h"
#include "edlib/presets/IJxEditorLibrarian.h"
#include "xg/window/XGDragDrop.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGRootWidget.h"

namespace {

constexpr uint32_t kFileFormat = XGFourCC("XGFI");
constexpr int32_t kPresetFile = 2;
constexpr uint32_t kCopyEffect = 2;

// A will-change report and its did-change partner bracket a replacement in the edit buffer;
// presetChanging_ is true between them.
bool isWillChange(const JxString& what) {
    return what == "EditBuffer_PresetContentsWillChange" || what == "EditBuffer_KasmoSnapshotWillChange";
}
bool isDidChange(const JxString& what) {
    return what == "EditBuffer_PresetContentsDidChange" || what == "EditBuffer_KasmoSnapshotDidChange";
}

// The dropped file's path (its bytes end with their NUL, but a sender may
// have left it off).
JxString blockPath(const XGDragData::Block* block) {
    if (!block || !block->data || block->size == 0) return JxString();
    const char* text = static_cast<const char*>(block->data);
    return JxString(std::string(text, strnlen(text, block->size)).c_str());
}

// The file kind, probed once and kept on the item.
int32_t blockKind(XGDragData::Block* block) {
    if (!block) return 0;
    // A kind of 0 counts as not probed, so such a file is probed again at the next call; other
    // results are kept while the pointer moves over the window.
    if (block->tag2 == 0) block->tag2 = probeFileType(blockPath(block));
    return block->tag2;
}

// The slot and file a drop was aimed at, kept on the heap from the question to its answer;
// msgBoxCompleted deletes it.
struct DropTarget {
    int32_t setlist;
    int32_t preset;
    JxString path;
};

}  // namespace

// The areas are placed hidden and appear with DeviceOpened. An area that can't be placed leaves
// its pointer null, which the event loops allow for. The closing updateEnabledState sets the input
// state for whatever unit is there already.
KaEditorViewController::KaEditorViewController(IKaEditorHost* host, XGWidget* root)
    : JxViewController(host->application(), root, false), host_(host) {
    if (auto* view = dynamic_cast<KaEditorView*>(root_)) view->setDropTargetDelegate(this);
    header_ = placeArea("hdvw", "view_header.xml");
    if (auto* flow = root_ ? dynamic_cast<KaSignalFlowContainerView*>(root_->findChild(XGFourCC("sfvc"), true)) : nullptr) {
        signalFlow_ = new KaSignalFlowContainerViewController(host, flow);
        flow->setVisible(false, true);
        addChild(signalFlow_);
    }
    inspector_ = placeArea("insp", "view_inspector.xml");
    updateEnabledState();
}

// Taken back only if still this object, so that a delegate set later by someone else stays.
KaEditorViewController::~KaEditorViewController() {
    if (auto* view = dynamic_cast<KaEditorView*>(root_); view && view->dropTargetDelegate() == this)
        view->setDropTargetDelegate(nullptr);
}

bool KaEditorViewController::unitReady() const {
    return host_->unitProductId() != -1 && host_->unitReady();
}

JxViewController* KaEditorViewController::placeArea(const char* placeholderId, const char* layout) {
    // Packs the id as XGFourCC does, first letter in the highest byte, so that it compares equal
    // below: "hdvw" gives 0x68647677.
    const uint32_t id = (uint32_t(uint8_t(placeholderId[0])) << 24) | (uint32_t(uint8_t(placeholderId[1])) << 16) |
                        (uint32_t(uint8_t(placeholderId[2])) << 8) | uint32_t(uint8_t(placeholderId[3]));
    XGWidget* area = kaview::placeLayout(app_, root_, id, layout);
    if (!area) return nullptr;
    // The area's own controller comes with its view; until then a plain one.
    JxViewController* controller = id == XGFourCC("insp")   ? new KaInspectorViewController(host_, area)
                                   : id == XGFourCC("hdvw") ? new KaHeaderViewController(host_, area)
                                                            : new JxViewController(app_, area, false);
    area->setVisible(false, true);
    addChild(controller);
    return controller;
}

// Without a ready unit the window is dark and disabled. With one it is enabled unless a job runs
// or a preset is changing. A long job tints it lightly, at alpha 56 against 160; a short job or a
// preset change leaves it untinted and sets moment, so that clicks and keys are held instead of
// lost.
void KaEditorViewController::updateEnabledState() {
    if (!root_) return;
    const bool ready = unitReady();
    XGColor tint{0, 0, 0, 160};
    bool enabled = false, moment = false;
    if (ready) {
        const bool jobRunning = host_->operationRunning();
        tint = jobRunning && host_->operationLong() ? XGColor{0, 0, 0, 56} : XGColor{0, 0, 0, 0};
        enabled = !jobRunning && !presetChanging_;
        moment = !enabled && !(jobRunning && host_->operationLong());
    }
    if (auto* panel = dynamic_cast<XGPanelWidget*>(root_)) panel->setDisabledColor(tint, false);
    // With the root disabled, its children are told to draw as enabled, so that the tint alone
    // shows the state.
    for (int i = 0; i < root_->childCount(); ++i) root_->childAt(i)->setFlags(kXGWidgetDrawsEnabled, !enabled, true);
    if (XGWidget* grid = root_->findChild(XGFourCC("mgrd"), true)) {
        for (int i = 0; i < grid->childCount(); ++i) {
            XGWidget* tile = grid->childAt(i);
            // A tile that is disabled in its own right loses the flag again, so that it still
            // looks disabled.
            if (!tile->isEnabled(true)) tile->setFlags(kXGWidgetDrawsEnabled, false, true);
        }
    }
    XGRootWidget* window = root_->getRoot();
    if (window) window->setKeyboardEnabled(enabled);
    root_->setEnabled(enabled, true);
    // A click or key given while a short job runs is kept for when it ends;
    // with the unit gone it is forgotten.
    if (window && !ready) window->dropHeldInput();
    if (window) window->holdInput(root_, moment);
}

void KaEditorViewController::handleAppEvent(const JxUIEvent& event) {
    switch (kindOf(event)) {
    case KaUIEvent::LibraryJobQueued:
    case KaUIEvent::UnitReady:
        updateEnabledState();
        break;
    case KaUIEvent::LibraryJobDone:
        // A job that failed may have left a replacement it announced unfinished.
        if (event.value["result"].toInt32() < 0) presetChanging_ = false;
        updateEnabledState();
        break;
    case KaUIEvent::UnitNotReady:
    case KaUIEvent::ConnectFailed:
        // No report comes from a unit that is gone.
        presetChanging_ = false;
        updateEnabledState();
        break;
    case KaUIEvent::DeviceOpened:
        for (JxViewController* c : {header_, signalFlow_, inspector_}) {
            if (!c || !c->rootWidget()) continue;
            // The controller is told before its view is shown, and below before it is hidden.
            c->viewWillAppear();
            c->rootWidget()->setVisible(true, true);
        }
        break;
    case KaUIEvent::DeviceClosed:
        presetChanging_ = false;
        for (JxViewController* c : {header_, signalFlow_, inspector_}) {
            if (!c || !c->rootWidget()) continue;
            c->viewWillDisappear();
            c->rootWidget()->setVisible(false, true);
        }
        updateEnabledState();
        break;
    case KaUIEvent::LibrarianNotification: {
        const JxString* what = event.value["what"].asString();
        if (what && isWillChange(*what)) {
            // A change begun on the device closes what is open here; one begun in the editor
            // leaves it.
            if (event.value["onDevice"].toBool()) dismissTransientUI(30);
            presetChanging_ = true;
            updateEnabledState();
        } else if (what && isDidChange(*what)) {
            presetChanging_ = false;
            updateEnabledState();
        }
        break;
    }
    case KaUIEvent::MenuCommand: {
        const int32_t command = event.value.toInt32();
        if (menuCommandOf(command) == KaMenuCommand::SavePreset) {
            IJxUnitState* librarian = host_->unitState();
            if (librarian && librarian->isDeviceReady()) {
                const JxString location = librarian->getEditBufferURL();
                KaLibrarianWorker* worker = host_->worker();
                if (!location.isEmpty() && worker) worker->savePreset(location);
            }
        } else if (menuCommandOf(command) == KaMenuCommand::SavePresetAs) {
            if (app_) app_->postUIEvent(uiEvent(KaUIEvent::SaveToLibrary));
        } else if (command >= toCode(KaMenuCommand::Cut) && command <= toCode(KaMenuCommand::SelectAll)) {
            // Only the signal flow acts on these, and only while it has the keyboard.
            if (auto* flow = dynamic_cast<KaSignalFlowContainerViewController*>(signalFlow_); flow && flow->hasKeyboardFocus())
                flow->handleAppEvent(event);
            // Edit commands stop here rather than going to the base class, which could otherwise
            // hand them to the signal flow a second time or without its focus.
            return;
        }
        break;
    }
    default: break;
    }
    JxViewController::handleAppEvent(event);
}

// The return value tells whether the command has an owner, and state, which may be null, receives
// how its item should look. The blocked case comes first, so below it the unit is ready and no job
// runs, save for the always-on commands.
bool KaEditorViewController::handleMenuCommand(int32_t command, JxMenuItemState* state) {
    const bool busy = host_->operationRunning();
    const KaMenuCommand named = menuCommandOf(command);
    const bool alwaysOn =
        named == KaMenuCommand::About || named == KaMenuCommand::OnlineHelp || named == KaMenuCommand::UserGuide;
    if ((busy || !unitReady()) && !alwaysOn) {
        if (state) {
            // A gone unit's names must not stay in greyed items: their owners
            // give the texts (the snapshots by number alone); the main view
            // labels the Edit items. While busy the owners are not asked.
            if (!unitReady() && !KaMainViewController::editLabel(command))
                JxViewController::handleMenuCommand(command, state);
            state->enabled = false;
            state->checked = false;
        }
        return true;
    }
    IJxUnitState* librarian = host_->unitState();
    const bool libraryReady = librarian && librarian->isDeviceReady();
    switch (named) {
    case KaMenuCommand::Preferences:
    case KaMenuCommand::CreateBackup:
    case KaMenuCommand::RestoreBackup:
    case KaMenuCommand::GlobalEQ:
        if (state) state->enabled = true;
        return true;
    case KaMenuCommand::SavePreset:
        if (state)
            state->enabled = libraryReady && !librarian->getEditBufferURL().isEmpty() && librarian->isPresetModified();
        return true;
    case KaMenuCommand::SavePresetAs:
        if (state) state->enabled = libraryReady;
        return true;
    case KaMenuCommand::Cut:
    case KaMenuCommand::Copy:
    case KaMenuCommand::Paste:
    case KaMenuCommand::Clear:
    case KaMenuCommand::SelectAll:
        // Off unless the signal flow, holding the keyboard, turns it on.
        if (state) state->enabled = false;
        if (auto* flow = dynamic_cast<KaSignalFlowContainerViewController*>(signalFlow_); flow && flow->hasKeyboardFocus())
            flow->handleMenuCommand(command, state);
        return true;
    default: return JxViewController::handleMenuCommand(command, state);
    }
}

void KaEditorViewController::editorViewDragOver(XGWidget*, const XGPoint&, uint32_t, XGDragData* data,
                                                uint32_t allowedEffects, XGDropResult* out) {
    if (!out) return;
    // Refusal is the default: effect and format are filled in at the end, after a single file of
    // the preset kind was found.
    out->effect = 0;
    out->format = 0;
    XGDragData::Block* item = data ? data->find(kFileFormat) : nullptr;
    if (!item || item->next || allowedEffects == 0) return;
    if (blockKind(item) != kPresetFile) return;
    if (XGRootWidget* window = root_ ? root_->getRoot() : nullptr) window->resetState(0x12);
    out->effect = kCopyEffect;
    out->format = kFileFormat;
}

// Nothing is accepted unless result carries an effect, as editorViewDragOver sets for a preset
// file. The import goes to the current preset's slot, so that slot must be known; the check for
// negatives also keeps -1 from becoming a huge index in the unsigned casts of msgBoxCompleted.
bool KaEditorViewController::editorViewDrop(XGWidget*, void* firstItem, XGDropResult* result) {
    auto* item = static_cast<XGDragData::Block*>(firstItem);
    if (!item || item->format != kFileFormat || !result || result->effect == 0) return false;
    if (blockKind(item) != kPresetFile) return false;
    KaLibrarianWorker* worker = host_->worker();
    int32_t setlist = -1, preset = -1;
    if (!worker || !worker->getCurrentPresetIndex(setlist, preset) || setlist < 0 || preset < 0) return false;
    // The slot is fixed now: if the unit moves from preset 5 to 6 before the answer, the import
    // still goes to 5.
    auto* target = new DropTarget{setlist, preset, blockPath(item)};
    const JxString text = app_->localizedString("editor.overQ", "");
    kaAskQuestion(this, 0, 2, text.cString(), target);
    return true;
}

// Result 2 is the only answer that imports; the target is deleted whatever the answer, and
// deleting null does nothing.
void KaEditorViewController::msgBoxCompleted(int32_t messageId, int32_t result, bool, void* userData) {
    auto* target = static_cast<DropTarget*>(userData);
    if (messageId == 0 && result == 2 && target) {
        if (KaLibrarianWorker* worker = host_->worker())
            worker->importPresets(uint32_t(target->setlist), uint32_t(target->preset), {target->path});
    }
    delete target;
}
