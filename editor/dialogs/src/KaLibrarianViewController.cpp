/*
 * Hosts the Factory, User and Impulses lists as three tabs over one library host, and keeps the
 * pane's enabled state in step with the unit. App events choose the tab, for example when a job is
 * queued for a setlist, and list menu commands go to the active tab. The first two tab values
 * double as setlist numbers, so the order of the tabs matters. updateEnabledState has to run after
 * a change in readiness, running jobs or editBufferChanging_.
 */
#include "editor/dialogs/KaLibrarianViewController.h"

#include <cstring>

#include "KaDialogSupport.h"
#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "editor/dialogs/KaIRViewController.h"
#include "editor/dialogs/KaPresetViewController.h"
#include "editor/widgets/KaSelector.h"
#include "edlib/notifications/KaUIEvent.h"
#include "librarian/KaLibrarianWorker.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGScrollWidget.h"

namespace {

using kadlg::isString;

void setListColor(XGListBoxWidget* list, const XGColor& colour) {
    if (!list) return;
    list->setBackgroundColor(colour, false);
    if (XGScrollWidget* bar = list->scrollBar()) bar->setBackgroundColor(colour, false);
}

}  // namespace

// Keeps 24 percent of each colour channel, rounded, and leaves alpha alone: 100 gives 24.5, cut to
// 24, and 255 gives 61.7, cut to 61.
XGColor KaLibrarianViewController::darkened(const XGColor& c) {
    auto d = [](uint8_t v) {
        const float x = float(v) - 0.76f * float(v) + 0.5f;
        return uint8_t(x < 0 ? 0 : int(x));
    };
    return XGColor(d(c.r), d(c.g), d(c.b), c.a);
}

KaLibrarianViewController::KaLibrarianViewController(JxApp* app, XGWidget* panel, IKaLibraryHost* host)
    : JxTabViewController(app, panel, false), host_(host) {
    if (!panel || !host_) return;
    tabSelector_ = panel->findChild(XGFourCC("lise"), true);

    const XGColor presetColor = makeColor(kPresetTabColor, 1.0f);
    XGColor irColor(0, 0, 0, 0xFF);
    // The fallback is assigned again because the failed call may have written to the colour.
    if (!host_->subcategoryColor(12, 4, irColor)) irColor = XGColor(0, 0, 0, 0xFF);
    // The tabs are the selector's items; a plain panel only carries the value.
    if (auto* selector = dynamic_cast<KaSelector*>(tabSelector_)) {
        const struct { const char* text; int32_t image; XGColor colour; } items[] = {
            {"Factory", 9, presetColor}, {"User", 23, presetColor}, {"Impulses", 12, irColor}};
        for (const auto& t : items)
            if (XGRadioButtonWidget* item = selector->addItem(t.text, XGImageDB::instance()->imageForKey(t.image), t.colour, nullptr))
                item->label().setColor(makeColor(kTabLabelColor, 1.0f), false);
    }
    // Three tabs: Factory, User, Impulses.
    if (tabSelector_ && tabSelector_->getMaximum() != 2) tabSelector_->setRange(0, 2, false);

    // One preset panel serves both setlists: the first controller uses the panel itself and the
    // second a clone placed right after it. If the clone cannot be inserted it has no parent to
    // own it, so it is deleted and there is no User controller.
    XGWidget* prvw = panel->findChild(XGFourCC("prvw"), true);
    if (prvw) {
        factory_ = new KaPresetViewController(app, prvw, host_, 0);
        setListColor(factory_->listBox(), darkened(presetColor));
        XGWidget* copy = prvw->clone(true);
        if (copy && prvw->getParent() && prvw->getParent()->insertChildAfter(prvw, copy, false)) {
            user_ = new KaPresetViewController(app, copy, host_, 1);
            setListColor(user_->listBox(), darkened(presetColor));
        } else {
            delete copy;
        }
    }
    if (XGWidget* irvw = panel->findChild(XGFourCC("irvw"), true)) {
        impulses_ = new KaIRViewController(app, irvw, host_);
        setListColor(impulses_->listBox(), darkened(irColor));
    }
    // The order here must match the selector's values. The tabs are installed only when all three
    // exist, since with one missing the later ones would move down. addChild also settles
    // ownership, as the destructor deletes what is in children_.
    JxArray<JxViewController*> tabs{4};
    for (JxViewController* c : {static_cast<JxViewController*>(factory_), static_cast<JxViewController*>(user_),
                                static_cast<JxViewController*>(impulses_)}) {
        if (!c) continue;
        tabs.append(c);
        addChild(c);
    }
    if (tabs.count() == 3) setViewControllers(tabs);
    updateEnabledState();
}

KaLibrarianViewController::~KaLibrarianViewController() {
    // The children go before the host they borrow.
    for (uint32_t i = 0; i < children_.count(); ++i) delete children_.at(i);
    children_.removeAll();
    // tabs_ and active_ refer to controllers that were just deleted, so they are cleared before
    // the base destructor runs.
    tabs_.removeAll();
    active_ = nullptr;
}

int32_t KaLibrarianViewController::activeTabIndex() const { return tabSelector_ ? tabSelector_->getValue() : -1; }

// Out-of-range tabs and a missing selector are ignored, which lets callers pass indexes from
// events unchecked.
void KaLibrarianViewController::selectTab(int32_t tab) {
    if (!tabSelector_ || tab < 0 || tab > tabSelector_->getMaximum()) return;
    tabSelector_->setValueNotify(tab, true, false);
}

// A unit that is not ready gives the darkest tint, and a long job a lighter one; neither holds
// input. A short job, or an edit buffer change with no long job running, disables the pane with a
// clear tint and holds input. So with no job and editBufferChanging_ true, enabled is false and
// moment is true.
void KaLibrarianViewController::updateEnabledState() {
    auto* panel = dynamic_cast<XGPanelWidget*>(root_);
    if (!panel) return;
    bool enabled = false, moment = false;
    const bool ready = host_->modelId() != -1 && host_->unitReady();
    if (ready) {
        const bool running = host_->operationRunning();
        enabled = !running && !editBufferChanging_;
        moment = !enabled && !(running && host_->operationLong());
        tint_ = running && host_->operationLong() ? XGColor(0, 0, 0, 0x38) : XGColor(0, 0, 0, 0);
    } else {
        tint_ = XGColor(0, 0, 0, 0xA0);
    }
    panel->setDisabledColor(tint_, false);
    // Only the panel's tint shows the state: its children draw as enabled.
    for (int i = 0; i < panel->childCount(); ++i) panel->childAt(i)->setFlags(kXGWidgetDrawsEnabled, !enabled, true);
    XGRootWidget* root = host_->rootWidget();
    if (root) root->setKeyboardEnabled(enabled);
    panel->setEnabled(enabled, true);
    // A click or key given while a short job runs is kept for when it ends;
    // with the unit gone it is forgotten.
    if (root && !ready) root->dropHeldInput();
    if (root) root->holdInput(panel, moment);
}

// Returning true claims the command, with state marked disabled if one was given; false leaves it
// unclaimed. During a job or without a ready unit, all but the exceptions below are claimed and
// greyed, so a list command cannot start another job.
bool KaLibrarianViewController::handleMenuCommand(int32_t command, JxMenuItemState* state) {
    if (host_->operationRunning() || host_->modelId() == -1 || !host_->unitReady()) {
        const KaMenuCommand named = menuCommandOf(command);
        if (named == KaMenuCommand::About || named == KaMenuCommand::OnlineHelp || named == KaMenuCommand::UserGuide)
            return false;
        // The editor area's items are greyed there, with the texts it gives them.
        if ((command >= toCode(KaMenuCommand::CopySnapshot) && command <= toCode(KaMenuCommand::Snapshot4)) ||
            named == KaMenuCommand::ShowBypassControl)
            return false;
        if (state) state->enabled = false;
        return true;
    }
    // Both tests rely on the order of the command codes, so a new command placed inside either
    // range is sent to the active list. Such commands are claimed even with no active tab.
    const bool listCommand =
        (command >= toCode(KaMenuCommand::ImportPreset) && command <= toCode(KaMenuCommand::ExportSetlist)) ||
        (command >= toCode(KaMenuCommand::Cut) && command <= toCode(KaMenuCommand::Rename));
    if (listCommand) {
        if (active_) active_->handleMenuCommand(command, state);
        return true;
    }
    return JxTabViewController::handleMenuCommand(command, state);
}

void KaLibrarianViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    if (code == kXGNotifyFocus && source) {
        XGRootWidget* root = source->getRoot();
        focused_ = root && root->getFocusWidget() == source;
        if (!data || *static_cast<uint8_t*>(data) != 0)
            if (root_) root_->invalidate();
    } else if (code == kXGNotifyKeyDown && data) {
        // The low 16 bits hold the key and the high 16 the modifiers: 0x00010031 is key 49 with
        // modifier bit 0 set, which posts MoveFocus with 2.
        const uint32_t word = *static_cast<uint32_t*>(data);
        const uint32_t key = word & 0xFFFF, modifiers = word >> 16;
        if (modifiers == 0 && key == 6) selectTab(kTabFactory);
        else if (modifiers == 0 && key == 9) selectTab(kTabImpulses);
        else if (modifiers == 0 && key == 21) selectTab(kTabUser);
        else if (key == 49) host_->post(KaUIEvent::MoveFocus, JxVariant(int32_t((modifiers & 1) ? 2 : 1)));
        else if (modifiers == 0 && (key == 61 || key == 62)) {
            const int32_t now = activeTabIndex();
            // Adding 2 modulo 3 steps back without a negative remainder: tab 0 goes to 2, and tab
            // 2 to 1. Key 62 steps forward, from 2 to 0.
            selectTab(key == 61 ? (now + 2) % 3 : (now + 1) % 3);
        }
    }
    JxTabViewController::widgetEvent(code, source, data, context);
}

void KaLibrarianViewController::focusActiveList() {
    if (!active_ || !active_->rootWidget()) return;
    // The preset and impulse lists have different widget ids, so the active tab decides which one
    // to search for.
    const uint32_t id = activeTabIndex() == kTabImpulses ? XGFourCC("ilst") : XGFourCC("plst");
    if (XGWidget* list = active_->rootWidget()->findChild(id, true)) list->setFocus(true, true);
}

void KaLibrarianViewController::handleAppEvent(const JxUIEvent& event) {
    const JxVariant& v = event.value;
    switch (kindOf(event)) {
    case KaUIEvent::LibraryJobQueued: {
        // Shows the tab a job concerns. Operations 1 to 14 give a setlist, under "target" for a
        // paste and "setlist" otherwise, and null or -1 leaves the tab alone; 15 to 22 go to the
        // impulse tab. Reading names is left out, so a refresh does not switch tabs.
        const int32_t op = v["operation"].toInt32();
        if (op >= 1 && op <= 14 && op != KaLibrarianWorker::kOpPresetNames) {
            const JxVariant& s = v[op == KaLibrarianWorker::kOpPastePresets ? "target" : "setlist"];
            if (!s.isNull() && s.toInt32() != -1) selectTab(s.toInt32());
        } else if (op >= 15 && op <= 22 && op != KaLibrarianWorker::kOpImpulseNames) {
            selectTab(kTabImpulses);
        }
        updateEnabledState();
        break;
    }
    case KaUIEvent::LibraryJobDone:
    case KaUIEvent::UnitNotReady:
        updateEnabledState();
        break;
    case KaUIEvent::UnitReady: {
        int32_t setlist = -1, preset = -1;
        if (KaLibrarianWorker* w = host_->worker())
            if (w->getCurrentPresetIndex(setlist, preset) && setlist >= 0) selectTab(setlist);
        updateEnabledState();
        break;
    }
    case KaUIEvent::LibrarianNotification: {
        const JxVariant& what = v["what"];
        // The flag set here keeps the pane disabled until a "DidChange" notice clears it.
        if (isString(what, "EditBuffer_PresetContentsWillChange") || isString(what, "EditBuffer_KasmoSnapshotWillChange")) {
            editBufferChanging_ = true;
            updateEnabledState();
        } else if (isString(what, "EditBuffer_PresetContentsDidChange") ||
                   isString(what, "EditBuffer_KasmoSnapshotDidChange")) {
            editBufferChanging_ = false;
            updateEnabledState();
        } else if (isString(what, "EditBuffer_DevicePresetChanged")) {
            if (v["onDevice"].toBool()) dismissTransientUI(30);
            const int32_t s = v["setlistIndex"].isNull() ? -1 : v["setlistIndex"].toInt32();
            // The tab follows a preset change to its setlist, but not while the impulse list is
            // up, so someone working there is not moved away.
            if (activeTabIndex() != kTabImpulses && s >= 0 && s != activeTabIndex()) selectTab(s);
        }
        break;
    }
    case KaUIEvent::MoveFocus:
        if (v.toInt32() == 0) focusActiveList();
        break;
    case KaUIEvent::LibraryList: {
        const int32_t tab = v.toInt32();
        if (tabSelector_ && tab >= 0 && tab <= tabSelector_->getMaximum()) selectTab(tab);
        // Called directly rather than posted, so the focus request is handled before this event
        // goes on to the base class.
        handleAppEvent(uiEvent(KaUIEvent::MoveFocus, JxVariant(int32_t(0))));
        break;
    }
    case KaUIEvent::ShowImpulseList:
        if (tabSelector_ && tabSelector_->getMaximum() + 1 > 2) selectTab(kTabImpulses);
        break;
    case KaUIEvent::MenuCommand:
        // Menu commands return before the base call and are handed to the active tab alone; during
        // a job they are dropped.
        if (host_->operationRunning()) return;
        if (active_) active_->handleAppEvent(event);
        return;
    default:
        break;
    }
    JxTabViewController::handleAppEvent(event);
}

// The constructor already needs the host, so the pane is built on a raw pointer and takes
// ownership through adoptHost afterwards. With a null parent the caller has to keep and delete the
// returned pane. Null is returned, with no pane built, when the editor host, the widget or the
// library host is missing.
KaLibrarianViewController* kaInstallLibrarianView(IKaEditorHost* editorHost, JxViewController* parent,
                                                  XGWidget* livw, KaLibrarianWorker* worker) {
    if (!editorHost || !livw) return nullptr;
    std::unique_ptr<IKaLibraryHost> host = kaMakeAppLibraryHost(editorHost, worker);
    if (!host) return nullptr;
    auto* pane = new KaLibrarianViewController(editorHost->application(), livw, host.get());
    pane->adoptHost(std::move(host));
    if (parent) parent->addChild(pane);
    return pane;
}
