/*
 * Handles the messages of the editor's main windows and holds the two process-wide values they
 * share, the manager pointer and the quit flag. On each message mainWindowProc looks up the
 * manager and the application for its window and passes the work on to them. Shortcuts take the
 * same road: translateAcceleratorKey turns a key into a menu id, refreshes the menu with
 * kMsgInitMenu and sends kMsgCommand. The manager has to be set with setKaAppManager first, as
 * without one no command is carried out.
 */
#include "app/KaMainWindow.h"

#include <atomic>
#include <cstring>

#include "app/KaAppManager.h"
#include "app/JxXGDialog.h"
#include "app/JxXGDialogController.h"
#include "app/KaShell.h"
#include "edlib/notifications/KaUIEvent.h"
#include "app/KasmoEditApp.h"
#include "xg/widgets/XGRootWidget.h"

namespace pw = platform::window;

namespace {
// Not owned here, only stored and handed out. The atomic protects the pointer value, not the
// lifetime of the manager behind it.
std::atomic<KaAppManager*> gManager{nullptr};
std::atomic<bool> gQuit{false};
constexpr uint32_t kUnitArrived = pw::kMsgUser + 200;

void updateMenuItems(pw::WindowHandle window, KasmoEditApp* app) {
    for (const KaMenu& menu : kaMainMenu())
        for (size_t i = 0; i < menu.count; ++i) {
            const KaMenuItem& item = menu.items[i];
            const int32_t command = menuIdToCommand(item.menuId);
            // Zero is what menuIdToCommand gives for separators and for the quit item, so quitting
            // is never greyed out or renamed here.
            if (command == 0) continue;
            JxMenuItemState state;
            if (!app->queryMenuCommand(command, &state)) continue;
            pw::setMenuItemState(window, item.menuId, state.enabled, state.checked,
                                 state.text.isEmpty() ? nullptr : state.text.cString());
        }
}

void substituteMenuText(pw::WindowHandle window, const JxString& product) {
    for (const KaMenu& menu : kaMainMenu())
        for (size_t i = 0; i < menu.count; ++i) {
            const KaMenuItem& item = menu.items[i];
            // Starts from the label in the table, not from the text now shown, so the placeholder
            // is still there on each later opening and a changed product name takes effect.
            if (item.menuId == 0 || !std::strstr(item.label, "%1")) continue;
            const JxString text = substituteProductName(item.label, product.cString());
            pw::setMenuItemState(window, item.menuId, pw::menuItemEnabled(window, item.menuId), false,
                                 text.cString());
        }
}

// The callers collect the handles beforehand, so the loop walks a list of its own while windows
// disappear. The manager is closed after its windows.
void destroyAndClose(KaAppManager* manager, const std::vector<pw::WindowHandle>& windows) {
    for (pw::WindowHandle w : windows) pw::destroyWindow(w);
    manager->closeAll();
}
}  // namespace

KaAppManager* kaAppManager() { return gManager.load(); }
void setKaAppManager(KaAppManager* manager) { gManager = manager; }
bool kaQuitRequested() { return gQuit.load(); }
void kaPostQuit() { gQuit = true; }
void kaResetQuit() { gQuit = false; }

void collectAppWindows(std::vector<pw::WindowHandle>& out) {
    out.clear();
    if (KaAppManager* manager = kaAppManager()) manager->collectWindows(out);
}

void toggleAppWindow(uint32_t deviceKey) {
    KaAppManager* manager = kaAppManager();
    if (!manager) return;
    pw::WindowHandle window = manager->windowOfApp(deviceKey);
    if (!window) return;
    if (!pw::isWindowVisible(window)) {
        pw::showWindow(window, true);
        return;
    }
    std::vector<pw::WindowHandle> windows;
    collectAppWindows(windows);
    // Another visible window means this is not the last one, so it is only hidden. With A and B
    // showing, closing A hides it; closing B then finds nothing else visible, asks mayQuit and
    // ends both, the hidden A included.
    for (pw::WindowHandle w : windows)
        if (w != window && pw::isWindowVisible(w)) {
            pw::showWindow(window, false);
            return;
        }
    // Asked while the window still shows: a refusal must leave it on screen.
    if (!manager->mayQuit()) return;
    pw::showWindow(window, false);
    destroyAndClose(manager, windows);
}

intptr_t mainWindowProc(pw::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    KaAppManager* manager = kaAppManager();
    KasmoEditApp* app = manager ? manager->appForWindow(window) : nullptr;
    switch (message) {
    case pw::kMsgDestroy:
        kaPostQuit();
        return 0;
    case pw::kMsgClose:
        // A plain close does nothing: closing is handled as kScClose below, which may hide the
        // window instead of ending the program.
        return 0;
    case pw::kMsgCopyData: {
        const auto* copy = reinterpret_cast<const pw::CopyData*>(lParam);
        if (copy && app) {
            // The bytes become a string before posting, as the sender's buffer need last only as
            // long as its sendMessage call.
            app->postUIEvent(uiEvent(KaUIEvent::OpenFile, JxVariant(copyDataText(copy->data, copy->size))));
        }
        return 0;
    }
    case pw::kMsgCommand: {
        const auto id = static_cast<uint32_t>(wParam & 0xFFFF);
        // Checked before the application is needed, since quitting concerns all windows and the
        // quit item has command 0.
        if (id == kKaQuitMenuId) {
            if (manager) {
                std::vector<pw::WindowHandle> windows;
                collectAppWindows(windows);
                if (manager->mayQuit()) destroyAndClose(manager, windows);
            }
            return 0;
        }
        if (manager && pw::hasMenuItem(window, id) && app) app->handleMenuCommand(menuIdToCommand(id));
        return pw::defaultWindowProc(window, message, wParam, lParam);
    }
    case pw::kMsgSysCommand:
        switch (wParam & 0xFFF0) {
        case pw::kScMinimize:
        case pw::kScRestore:
            if (manager) manager->clearMaximized();
            break;
        case pw::kScMaximize:
            if (manager) manager->setMaximized();
            break;
        case pw::kScClose: toggleAppWindow(app ? app->deviceKey() : 0); break;
        default: break;
        }
        return pw::defaultWindowProc(window, message, wParam, lParam);
    case pw::kMsgInitMenu:
        if (!manager) return 0;
        // Each window has a menu of its own, so each opening names the product.
        substituteMenuText(window, manager->productName());
        // Runs after the product name is put in, so a state or label the application reports wins
        // over the one just written.
        if (app) updateMenuItems(window, app);
        return 0;
    case pw::kMsgSizing: {
        auto* proposed = reinterpret_cast<pw::Rect*>(lParam);
        if (proposed && app) {
            const pw::Rect current = pw::windowRect(window);
            int cw = 0, ch = 0;
            pw::getClientSize(window, &cw, &ch);
            // Outer size minus client size is the frame: a window 886 wide with a client width of
            // 870 passes 16. The result overwrites the proposed rectangle in place, so the default
            // handling sees the adjusted one.
            const KaRect r = sizingRect(
                KaRect{current.left, current.top, current.right, current.bottom},
                KaRect{proposed->left, proposed->top, proposed->right, proposed->bottom},
                (current.right - current.left) - cw, (current.bottom - current.top) - ch,
                [app](int w) { return app->acceptsWidth(w); }, [app](int h) { return app->acceptsHeight(h); });
            *proposed = pw::Rect{r.left, r.top, r.right, r.bottom};
        }
        return pw::defaultWindowProc(window, message, wParam, lParam);
    }
    case kUnitArrived:
        if (manager) manager->findOrCreateApp(static_cast<uint32_t>(wParam));
        return 0;
    default: return pw::defaultWindowProc(window, message, wParam, lParam);
    }
}

pw::WindowHandle createMainWindow() {
    pw::WindowDesc desc;
    desc.title = kKaWindowTitle;
    desc.className = kKaWindowClass;
    desc.clientWidth = 870;
    desc.clientHeight = 640;
    pw::WindowHandle window = pw::createWindow(desc);
    if (!window) return nullptr;
    std::vector<pw::MenuSpec> menus;
    // Labels go in with their %1 unreplaced; kMsgInitMenu puts the product name there.
    for (const KaMenu& menu : kaMainMenu()) {
        pw::MenuSpec spec;
        spec.title = menu.title;
        for (size_t i = 0; i < menu.count; ++i)
            spec.items.push_back(pw::MenuItemSpec{menu.items[i].label, menu.items[i].keys, menu.items[i].menuId});
        menus.push_back(std::move(spec));
    }
    pw::setMenuBar(window, menus);
    // Makes closing arrive as kScClose, the one mainWindowProc acts on.
    pw::setCloseAsSysCommand(window, true);
    return window;
}

void centreWindow(pw::WindowHandle window) {
    if (!pw::isWindow(window)) return;
    const pw::Rect r = pw::windowRect(window);
    pw::Rect work;
    if (!pw::monitorWorkArea(r.left, r.top, &work)) {
        int w = 0, h = 0;
        pw::screenSize(&w, &h);
        work = pw::Rect{0, 0, w, h};
    }
    uint32_t key = 0;
    if (KaAppManager* manager = kaAppManager())
        if (KasmoEditApp* app = manager->appForWindow(window)) key = app->deviceKey();
    const KaRect ref{work.left, work.top, work.right, work.bottom};
    // The same area serves as the reference to centre in and as the limit to stay in. Only the
    // position is used afterwards, so the window keeps its size.
    const KaRect placed = centreRect(KaRect{r.left, r.top, r.right, r.bottom}, ref, ref, key);
    pw::moveWindow(window, placed.left, placed.top);
}

namespace {
// The window whose menu answers a shortcut pressed in top: top itself when it
// carries the menu, or the main window of the application whose current
// dialog top is. Null for any other window, which keeps its keys.
pw::WindowHandle menuWindowFor(pw::WindowHandle top, uint32_t id) {
    if (pw::hasMenuItem(top, id)) return top;
    KaAppManager* manager = kaAppManager();
    if (!manager) return nullptr;
    std::vector<pw::WindowHandle> windows;
    collectAppWindows(windows);
    for (pw::WindowHandle w : windows) {
        KasmoEditApp* app = manager->appForWindow(w);
        // The cast gives null for a controller of another kind, and such a window is passed over.
        auto* dialog = app ? dynamic_cast<JxXGDialogController*>(app->currentDialogController()) : nullptr;
        if (dialog && dialog->dialog() && dialog->dialog()->windowHandle() == top) return w;
    }
    return nullptr;
}
}  // namespace

bool translateAcceleratorKey(pw::WindowHandle window, uint32_t virtualKey, uint32_t character, uint32_t modifiers) {
    if (!pw::isWindow(window)) return false;
    // A text field that holds a selection keeps its keys (Alt+Enter, Del, Ctrl+C ...).
    if (pw::sendMessage(window, pw::kMsgGetDlgCode, virtualKey, 0) & pw::kDlgCodeHasSetSel) return false;
    const uint32_t id = translateAccelerator(virtualKey, character, static_cast<uint8_t>(modifiers));
    if (id == 0) return false;
    pw::WindowHandle top = pw::getTopLevel(window);
    pw::WindowHandle menuWindow = menuWindowFor(top, id);
    if (!menuWindow) return false;
    // Enabled as it is when it runs: a command kept while an area was busy
    // is asked again once it is free.
    const auto enabled = [menuWindow, id] {
        // Item states are refreshed on kMsgInitMenu, so one is sent before asking; otherwise the
        // answer would date from the last refresh. Quit skips the question because updateMenuItems
        // passes it over.
        pw::sendMessage(menuWindow, pw::kMsgInitMenu, 0, 0);
        return id == kKaQuitMenuId || pw::menuItemEnabled(menuWindow, id);
    };
    if (menuWindow != top) {
        // In a dialog only what the main menu still offers runs (the help
        // items, what the dialog claims); every other key is the dialog's, and
        // quitting waits for the dialog to end.
        if (id == kKaQuitMenuId || !enabled()) return false;
        pw::sendMessage(menuWindow, pw::kMsgCommand, id, 0);
        return true;
    }
    // Captures by value, since holdCommand may keep it beyond this call. By then the window may be
    // gone or the command disabled, so both are checked again.
    const auto run = [top, id, enabled] {
        if (pw::isWindow(top) && enabled()) pw::sendMessage(top, pw::kMsgCommand, id, 0);
    };
    const bool ready = enabled();
    KaAppManager* manager = kaAppManager();
    KasmoEditApp* app = manager ? manager->appForWindow(top) : nullptr;
    XGRootWidget* root = app ? app->rootWidget() : nullptr;
    // A shortcut pressed while an area is busy a moment waits for it, as a click there does.
    if (id != kKaQuitMenuId && root && root->holdCommand(run, ready)) return true;
    if (ready) pw::sendMessage(top, pw::kMsgCommand, id, 0);
    // A disabled command still returns true: the key belongs to the menu even when nothing runs.
    return true;
}

void kaReceiveHandover(const JxString& path) {
    pw::WindowHandle window = pw::findWindowByClass(kKaWindowClass);
    if (!window) return;
    pw::presentWindow(window);
    if (path.isEmpty()) return;
    pw::CopyData copy;
    // The extra byte is the terminator; copyDataText cuts there, so a path of 6 bytes is sent as 7
    // and read back as 6. The struct can sit on the stack because sendMessage returns after the
    // message is handled.
    copy.size = path.byteLength() + 1;
    copy.data = path.cString();
    pw::sendMessage(window, pw::kMsgCopyData, 0, reinterpret_cast<intptr_t>(&copy));
}
