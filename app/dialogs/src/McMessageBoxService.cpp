#include "app/dialogs/McMessageBoxService.h"

#include <memory>

#include "platform/dialogs/MessageBoxWindow.h"
#include "platform/window/Window.h"

namespace McDialog {

namespace {

namespace pd = platform::dialogs;

class GtkBoxHost : public IMessageBoxHost {
public:
    MessageBoxRegistry* registry = nullptr;

    void* createBox(const MessageBoxRequest& request, const MessageBoxLayout& layout) override {
        int h = 0, v = 0;
        pd::dialogBaseUnits(&h, &v);
        pd::BoxSpec spec;
        spec.owner = static_cast<platform::window::WindowHandle>(request.owner);
        spec.title = request.title;
        spec.text = request.text;
        spec.iconKind = request.iconKind;
        spec.withCheckBox = request.withCheckBox;
        spec.checkBoxText = request.checkBoxText;
        spec.checked = request.checkBoxChecked;
        for (int32_t id : buttonIds(request.buttonSet)) spec.buttons.push_back({id, buttonLabel(id)});
        spec.enterId = enterControl(request.buttonSet);
        spec.escapeId = escapeControl(request.buttonSet);
        spec.width = layout.width * h / 4;
        spec.height = layout.height * v / 8;
        spec.closable = resultForClose(request.buttonSet) >= 0;
        auto self = std::make_shared<void*>(nullptr);
        MessageBoxRegistry* boxes = registry;
        pd::BoxCallbacks callbacks;
        callbacks.button = [boxes, self](int32_t id) { boxes->command(*self, id); };
        callbacks.closeRequested = [boxes, self] { boxes->closeRequested(*self); };
        pd::BoxHandle box = pd::createBox(spec, std::move(callbacks));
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

MessageBoxRegistry& registry() {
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
    if (h <= 0 || v <= 0) return m;
    if (!text.empty()) {
        m.lines = 1;
        for (char c : text) m.lines += c == '\n';
    }
    m.widestLine = text.empty() ? 0 : widest * 4 / h + 2;
    m.lineHeight = height * 8 / v;
    return m;
}

}  // namespace

bool showMessageBoxAsync(const MessageBoxRequest& request, int32_t messageId, IMsgBoxCompletionDelegate* delegate,
                         void* userData) {
    if (!platform::window::isUiThread()) return false;
    return registry().show(request, measure(request.text), messageId, delegate, userData);
}

void closeMessageBox(OwnerWindow owner, const std::function<void()>& callback) {
    if (!platform::window::isUiThread()) return;
    registry().close(owner, callback);
}

bool isMessageBoxOpen(OwnerWindow owner) { return registry().isOpen(owner); }

void* messageBoxWindow(OwnerWindow owner) {
    return pd::boxWindow(static_cast<pd::BoxHandle>(registry().boxOf(owner)));
}

}  // namespace McDialog
