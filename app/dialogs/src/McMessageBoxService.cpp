/*
 * Opens a message box for an owner window in one of two ways. showMessageBox blocks in a native
 * dialog run and returns the answer, while showMessageBoxAsync hands the request to a registry
 * that drives GtkBoxHost and reports to a delegate. Blocking runs are tracked in a list of stack
 * entries, so closeMessageBox, isMessageBoxOpen and shownMessageBoxes look both there and in the
 * registry. The functions that open or close a box refuse to work off the dialog thread, and that
 * shared state has no lock.
 */
#include "app/dialogs/McMessageBoxService.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "app/dialogs/JxDlgImpl.h"
#include "platform/dialogs/DialogWindow.h"
#include "platform/dialogs/MessageBoxWindow.h"
#include "platform/window/Window.h"

namespace McDialog {

namespace {

namespace pd = platform::dialogs;

// The box a request asks for: owner, texts, icon, check box and buttons.
pd::BoxSpec boxSpec(const MessageBoxRequest& request) {
    // Fills only what both kinds of box share. createBox adds the Enter and Escape ids, the size
    // and the close box afterwards, while showMessageBox passes its close answer separately.
    pd::BoxSpec spec;
    spec.owner = static_cast<platform::window::WindowHandle>(request.owner);
    spec.title = request.title;
    spec.text = request.text;
    spec.iconKind = request.iconKind;
    spec.withCheckBox = request.withCheckBox;
    spec.checkBoxText = request.checkBoxText;
    spec.checked = request.checkBoxChecked;
    for (int32_t id : buttonIds(request.buttonSet)) spec.buttons.push_back({id, buttonLabel(id)});
    return spec;
}

class GtkBoxHost : public IMessageBoxHost {
public:
    // Set after construction, because the registry needs the host's address first and the host's
    // callbacks need the registry.
    MessageBoxRegistry* registry = nullptr;

    void* createBox(const MessageBoxRequest& request, const MessageBoxLayout& layout) override {
        int h = 0, v = 0;
        pd::dialogBaseUnits(&h, &v);
        pd::BoxSpec spec = boxSpec(request);
        spec.enterId = enterControl(request.buttonSet);
        spec.escapeId = escapeControl(request.buttonSet);
        // Layout sizes are in dialog units: a quarter of the base width across, an eighth of the
        // base height down. With h = 8, a layout width of 200 becomes 400 pixels.
        spec.width = layout.width * h / 4;
        spec.height = layout.height * v / 8;
        spec.closable = resultForClose(request.buttonSet) >= 0;
        // The callbacks must exist before the box does, so they share a cell that receives the
        // handle once createBox has returned it.
        auto self = std::make_shared<void*>(nullptr);
        MessageBoxRegistry* boxes = registry;
        pd::BoxCallbacks callbacks;
        callbacks.button = [boxes, self](int32_t id) { boxes->command(*self, id); };
        callbacks.closeRequested = [boxes, self] { boxes->closeRequested(*self); };
        pd::BoxHandle box = pd::createBox(spec, std::move(callbacks));
        // Leaves before the owner is disabled, so a box that could not be made does not lock its
        // owner window.
        if (!box) return nullptr;
        *self = box;
        pd::setOwnerEnabled(spec.owner, false);
        return box;
    }
    void destroyBox(void* box) override { pd::destroyBox(static_cast<pd::BoxHandle>(box)); }
    void enableOwner(OwnerWindow owner) override {
        pd::setOwnerEnabled(static_cast<platform::window::WindowHandle>(owner), true);
    }
    bool isCheckBoxChecked(void* box) override { return pd::isBoxChecked(static_cast<pd::BoxHandle>(box)); }
};

MessageBoxRegistry& messageBoxRegistry() {
    static GtkBoxHost host;
    static MessageBoxRegistry boxes(&host);
    host.registry = &boxes;
    return boxes;
}

TextMeasure measure(const std::string& text) {
    TextMeasure m;
    int h = 0, v = 0, widest = 0, height = 0;
    pd::dialogBaseUnits(&h, &v);
    pd::measureText(text, &widest, &height);
    // Without usable base units the divisions below would be by zero, so the default measure is
    // returned.
    if (h <= 0 || v <= 0) return m;
    if (!text.empty()) {
        m.lines = 1;
        // Each newline starts another line, even a trailing one: "a\nb\n" counts as 3.
        for (char c : text) m.lines += c == '\n';
    }
    // Pixels back to dialog units, plus 2 to spare: 80 pixels at h = 8 give 42.
    m.widestLine = text.empty() ? 0 : widest * 4 / h + 2;
    m.lineHeight = height * 8 / v;
    return m;
}

// Synchronous boxes running now, by owner (dialog thread only).
struct SyncEntry {
    // One entry lives on the stack of each running showMessageBox. Its handle stays null until the
    // native dialog reports one.
    OwnerWindow owner;
    void* handle;
    int32_t buttonSet;
    bool closedByProgram;
    std::string text;
};
std::vector<SyncEntry*>& syncBoxes() {
    static std::vector<SyncEntry*> list;
    return list;
}

// Entries without a handle are passed over, since there is no dialog yet that could be answered.
SyncEntry* syncOf(OwnerWindow owner) {
    for (SyncEntry* e : syncBoxes())
        if (e->owner == owner && e->handle) return e;
    return nullptr;
}

}  // namespace

// Blocks until the box is answered. Returns -1 off the dialog thread or when the run gives a
// negative answer, 6 when closeMessageBox ended it, and otherwise the result for the pressed
// control.
int32_t showMessageBox(const MessageBoxRequest& request, bool* checked) {
    if (checked) *checked = false;
    if (!isDialogThread()) return -1;
    // An owner's earlier box is closed before its new one opens.
    closeMessageBox(request.owner, nullptr);
    pd::BoxSpec spec = boxSpec(request);
    // The title bar's close and Escape press Cancel, or OK in an OK box; a
    // Yes/No box has neither.
    const int32_t closeId = request.buttonSet == 2 ? 0 : request.buttonSet == 0 ? 1 : 2;
    SyncEntry entry{request.owner, nullptr, request.buttonSet, false, request.text};
    syncBoxes().push_back(&entry);
    const int32_t answer = pd::runMessageDialog(spec, closeId, checked, [&entry](void* handle) { entry.handle = handle; });
    // The list holds the address of a local, so the entry must leave it before this function
    // returns.
    syncBoxes().erase(std::find(syncBoxes().begin(), syncBoxes().end(), &entry));
    if (answer < 0) return -1;
    return entry.closedByProgram ? 6 : resultForControl(answer, request.buttonSet);
}

void* syncMessageBoxWindow(OwnerWindow owner) {
    SyncEntry* e = syncOf(owner);
    return e ? pd::messageDialogWindow(e->handle) : nullptr;
}

void centreOnParent(void* window, void* parent) {
    auto w = static_cast<platform::window::WindowHandle>(window);
    if (!platform::window::isWindow(w)) return;
    auto reference = static_cast<platform::window::WindowHandle>(parent);
    if (!reference) reference = platform::window::getParent(w);
    const platform::window::Rect own = pd::windowRect(w);
    const int width = own.right - own.left, height = own.bottom - own.top;
    // A hidden reference has no place to centre on.
    const platform::window::Rect area = pd::placementArea(reference, w);
    // The reference's monitor bounds the result.
    const platform::window::Rect work = pd::workAreaAt((area.left + area.right) / 2, (area.top + area.bottom) / 2);
    // Half the spare width goes on each side: a 200 wide window over an area from 100 to 500 gets
    // x = 200.
    int x = area.left + (area.right - area.left - width) / 2;
    int y = area.top + (area.bottom - area.top - height) / 2;
    if (x < work.left) x = work.left;
    if (x + width > work.right) x = work.right - width;
    if (y < work.top) y = work.top;
    if (y + height > work.bottom) y = work.bottom - height;
    pd::moveWindow(w, x, y);
}

bool showMessageBoxAsync(const MessageBoxRequest& request, int32_t messageId, IMsgBoxCompletionDelegate* delegate,
                         void* userData) {
    if (!isDialogThread()) return false;
    return messageBoxRegistry().show(request, measure(request.text), messageId, delegate, userData);
}

void closeMessageBox(OwnerWindow owner, const std::function<void()>& callback) {
    if (!isDialogThread()) return;
    if (SyncEntry* e = syncOf(owner)) {
        // Its cancel button answers it; the caller of showMessageBox gets 6.
        e->closedByProgram = true;
        const int32_t set = e->buttonSet;
        pd::answerMessageDialog(e->handle, set == 1 || set == 3 || set == 4 || set == 5 ? 2 : 5);
        // Runs while showMessageBox is still on the stack below, so the callback comes before that
        // caller has its result.
        if (callback) callback();
        return;
    }
    messageBoxRegistry().close(owner, callback);
}

// Gives one string per box, the text, a bar and the labels without their '&', such as
// "Save?|Yes,No". Registry boxes come first, then the blocking ones.
std::vector<std::string> shownMessageBoxes() {
    const auto shown = [](const std::string& text, int32_t buttonSet) {
        std::string out = text + "|";
        for (int32_t id : buttonIds(buttonSet)) {
            if (out.back() != '|') out += ",";
            for (const char* c = buttonLabel(id); *c; ++c)
                if (*c != '&') out += *c;
        }
        return out;
    };
    std::vector<std::string> out;
    for (const auto& [text, set] : messageBoxRegistry().openBoxes()) out.push_back(shown(text, set));
    for (const SyncEntry* e : syncBoxes()) out.push_back(shown(e->text, e->buttonSet));
    return out;
}

bool isMessageBoxOpen(OwnerWindow owner) { return syncOf(owner) != nullptr || messageBoxRegistry().isOpen(owner); }

void* messageBoxWindow(OwnerWindow owner) {
    // Looks in the registry only; a blocking box is found through syncMessageBoxWindow.
    return pd::boxWindow(static_cast<pd::BoxHandle>(messageBoxRegistry().boxOf(owner)));
}

}  // namespace McDialog
