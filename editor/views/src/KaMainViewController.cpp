/*
 * Builds the main view from four areas and passes keys, app events and menu commands on to them.
 * The librarian and editor areas start hidden and follow the device opened and closed events. Keys
 * come in through the layout or from the window's root, and both routes end in handleKey, which
 * turns them into UI events. Cut to Rename go to the librarian while it has the focus and
 * otherwise to the editor.
 */
#include "editor/views/KaMainViewController.h"

#include "KaViewSupport.h"
#include "app/JxXGWidgetFactory.h"
#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "editor/dialogs/KaLibrarianViewController.h"
#include "editor/views/KaDeviceViewController.h"
#include "editor/views/KaEditorViewController.h"
#include "editor/views/KaStatusViewController.h"
#include "edlib/notifications/KaUIEvent.h"
#include "platform/clock/Clock.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {


constexpr int kKeyN = 14, kKeyP = 16, kKeyT = 20;
// The context under which this controller hears the window's root.
int gWindowRootContext;

}  // namespace

// A null result means the command is not an edit command, and handleMenuCommand uses it as that
// test. Adding a label here therefore also makes that method claim the command.
const char* KaMainViewController::editLabel(int32_t command) {
    switch (menuCommandOf(command)) {
    case KaMenuCommand::Cut: return "Cu&t";
    case KaMenuCommand::Copy: return "&Copy";
    case KaMenuCommand::Paste: return "&Paste";
    case KaMenuCommand::Clear: return "C&lear";
    case KaMenuCommand::SelectAll: return "&Select All";
    case KaMenuCommand::Rename: return "R&ename";
    case KaMenuCommand::Undo: return "&Undo";
    case KaMenuCommand::Redo: return "&Redo";
    default: return nullptr;
    }
}

// The layout is the window's content: it goes with the window, and is only
// deleted here when the window no longer holds it.
KaMainViewController::KaMainViewController(IKaEditorHost* host, XGWidget* root)
    : JxViewController(host->application(), root, true) {
    // An area that cannot be placed leaves its child out, so the other methods test each child
    // before using it.
    if (XGWidget* area = placeArea(XGFourCC("livw"), "view_librarian.xml"))
        librarian_ = kaInstallLibrarianView(host, this, area, host->worker());
    if (XGWidget* area = placeArea(XGFourCC("edvw"), "view_editor.xml")) {
        editor_ = new KaEditorViewController(host, area);
        addChild(editor_);
    }
    // Both stay hidden until DeviceOpened reaches handleAppEvent.
    if (editor_ && editor_->rootWidget()) editor_->rootWidget()->setVisible(false, true);
    if (librarian_ && librarian_->rootWidget()) librarian_->rootWidget()->setVisible(false, true);
    if (XGWidget* area = placeArea(XGFourCC("stvw"), "view_status.xml")) {
        status_ = new KaStatusViewController(host, area);
        addChild(status_);
    }
    if (XGWidget* area = placeArea(XGFourCC("devw"), "view_device.xml")) {
        device_ = new KaDeviceViewController(host, area);
        addChild(device_);
    }
}

// The window's root can outlive this controller and must not keep a pointer to it.
KaMainViewController::~KaMainViewController() { releaseWindowRoot(); }

XGWidget* KaMainViewController::placeArea(uint32_t id, const char* layout) {
    return kaview::placeLayout(app_, root_, id, layout);
}

bool KaMainViewController::librarianFocused() const { return librarian_ && librarian_->focused(); }

void KaMainViewController::viewWillAppear() {
    if (status_) status_->viewWillAppear();
}

void KaMainViewController::viewDidAppear() {
    if (status_) status_->viewDidAppear();
    // Keys typed while no widget has the focus land on the window's root.
    XGRootWidget* window = root_ ? root_->getRoot() : nullptr;
    // The view can appear more than once. Only a changed root is registered, and the old one is
    // let go first.
    if (window && window != windowRoot_) {
        releaseWindowRoot();
        window->setController(this, &gWindowRootContext);
        windowRoot_ = window;
    }
}

// Clearing the pointer makes a second call do nothing, so a detaching port and the destructor can
// both call this.
void KaMainViewController::releaseWindowRoot() {
    if (windowRoot_) windowRoot_->setController(nullptr, nullptr);
    windowRoot_ = nullptr;
}

// The low 16 bits hold the key and the high 16 bits the modifiers: 0x0001000E is key 14, kKeyN,
// with modifier bits 1.
void KaMainViewController::handleKey(uint32_t data) {
    const int key = int(data & 0xFFFF);
    const uint32_t modifiers = data >> 16;
    if ((key == kKeyP || key == kKeyN) && (modifiers & kXGModControl)) {
        if (app_) app_->postUIEvent(uiEvent(key == kKeyP ? KaUIEvent::PreviousPreset : KaUIEvent::NextPreset));
        return;
    }
    if (key != kKeyT || !app_) return;
    // Shift is tested first, so Shift+Control+T picks the next tempo mode and does not open tempo
    // entry.
    if (modifiers & kXGModShift) {
        app_->handleUIEvent(uiEvent(KaUIEvent::NextTempoMode));
    } else if (modifiers & kXGModControl) {
        app_->handleUIEvent(uiEvent(KaUIEvent::TypeTempo));
    } else {
        // The time is cut to 32 bits, so a millisecond count starts again from zero after about
        // 49.7 days.
        app_->handleUIEvent(uiEvent(KaUIEvent::TapTempo, JxVariant(uint32_t(platform::clock::nowMs()))));
    }
}

// The address of gWindowRootContext tells the two routes apart; its value is never read.
void KaMainViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    if (context == &gWindowRootContext) {
        // Only what the root itself sends: the rest reached this controller through the layout.
        if (source != windowRoot_) return;
        if (code == kXGNotifyKeyDown && data) handleKey(*static_cast<uint32_t*>(data));
        // The pointer is dropped while the root still exists, so the destructor does not use it
        // later.
        if (code == kXGNotifyPortDetaching) releaseWindowRoot();
        return;
    }
    if (code == kXGNotifyKeyDown && data) {
        handleKey(*static_cast<uint32_t*>(data));
        return;
    }
    JxViewController::widgetEvent(code, source, data, context);
}

void KaMainViewController::handleAppEvent(const JxUIEvent& event) {
    if (kindOf(event) == KaUIEvent::DeviceOpened) {
        if (librarian_ && librarian_->rootWidget()) librarian_->rootWidget()->setVisible(true, true);
        if (editor_ && editor_->rootWidget()) editor_->rootWidget()->setVisible(true, true);
    } else if (kindOf(event) == KaUIEvent::DeviceClosed) {
        if (editor_ && editor_->rootWidget()) editor_->rootWidget()->setVisible(false, true);
        if (librarian_ && librarian_->rootWidget()) librarian_->rootWidget()->setVisible(false, true);
    } else if (kindOf(event) == KaUIEvent::MenuCommand) {
        const int32_t command = event.value.toInt32();
        // The range test relies on the codes from Cut to Rename being consecutive. The return
        // keeps the event from the base class, so one view alone acts on it.
        if (command >= toCode(KaMenuCommand::Cut) && command <= toCode(KaMenuCommand::Rename)) {
            JxViewController* target = librarianFocused() ? static_cast<JxViewController*>(librarian_) : editor_;
            if (target) target->handleAppEvent(event);
            return;
        }
    }
    JxViewController::handleAppEvent(event);
}

bool KaMainViewController::handleMenuCommand(int32_t command, JxMenuItemState* state) {
    const char* label = editLabel(command);
    if (!label) return JxViewController::handleMenuCommand(command, state);
    // The item starts out disabled with its default label, and the view asked below may change
    // both. With no view to ask, the item stays disabled but is still claimed.
    if (state) {
        state->enabled = false;
        state->text = JxString(label);
    }
    // Undo and Redo are asked of the editor even while the librarian has the focus. This needs
    // their codes to lie above those of the other edit commands.
    JxViewController* asked = command >= toCode(KaMenuCommand::Undo) ? editor_
                              : librarianFocused() ? static_cast<JxViewController*>(librarian_)
                                                   : static_cast<JxViewController*>(editor_);
    if (asked) asked->handleMenuCommand(command, state);
    return true;
}
