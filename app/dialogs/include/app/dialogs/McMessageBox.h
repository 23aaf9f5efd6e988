#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/dialogs/McDialog.h"

// Message boxes of the dialog layer: the button sets, their answers, the
// box's layout, and the per-owner registry of open boxes. The windows
// themselves come from a host (GTK in the program, a fake in tests).
namespace McDialog {

using OwnerWindow = void*;   // null: the desktop

struct MessageBoxRequest {
    OwnerWindow owner = nullptr;
    std::string title;
    std::string text;
    int32_t iconKind = 0;      // 1 warning, 2 error, 3 question, else information
    int32_t buttonSet = 0;     // 0..5
    bool withCheckBox = false;
    std::string checkBoxText;
    bool checkBoxChecked = false;
};

// Control ids of a set's buttons, left to right; set 0 for unknown sets.
const std::vector<int32_t>& buttonIds(int32_t buttonSet);
// The button label of a control id ("&OK", "&Yes"...); "" for others.
const char* buttonLabel(int32_t controlId);
int32_t enterControl(int32_t buttonSet);
int32_t escapeControl(int32_t buttonSet);
// The result reported for a click on controlId.
int32_t resultForControl(int32_t controlId, int32_t buttonSet);
// The result of the title bar's close (set 2 refuses it: -1).
int32_t resultForClose(int32_t buttonSet);
// System icon id of an icon kind.
int32_t iconId(int32_t iconKind);

struct DialogRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const DialogRect& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

// The box's measured text, in dialog units: the widest line's width and one
// line's height.
struct TextMeasure {
    int32_t lines = 0;
    int32_t widestLine = 0;
    int32_t lineHeight = 0;
};

struct MessageBoxLayout {
    int32_t width = 0, height = 0;
    DialogRect icon, text, checkBox, white;
    bool hasCheckBox = false;
    std::vector<std::pair<int32_t, DialogRect>> buttons;   // control id, place
};

// Places the controls of the box, in dialog units.
MessageBoxLayout layoutMessageBox(const MessageBoxRequest& request, const TextMeasure& text);

// What the windowing side provides for boxes.
class IMessageBoxHost {
public:
    virtual ~IMessageBoxHost() = default;
    // Creates and shows the box modeless over a disabled owner; null when it
    // cannot be made. Clicks, Enter/Escape and the close button come back
    // through MessageBoxRegistry::command and ::closeRequested.
    virtual void* createBox(const MessageBoxRequest& request, const MessageBoxLayout& layout) = 0;
    virtual void destroyBox(void* box) = 0;
    virtual void enableOwner(OwnerWindow owner) = 0;
    virtual bool isCheckBoxChecked(void* box) = 0;
};

// The open asynchronous boxes, one per owner. Used on the dialog thread.
class MessageBoxRegistry {
public:
    explicit MessageBoxRegistry(IMessageBoxHost* host) : host_(host) {}
    ~MessageBoxRegistry();

    // Closes the owner's open box (unreported), then opens this one; false
    // when the host cannot make it (nothing is registered or reported).
    bool show(const MessageBoxRequest& request, const TextMeasure& text, int32_t messageId,
              IMsgBoxCompletionDelegate* delegate, void* userData);
    // A button of box was pressed (click, Enter or Escape).
    void command(void* box, int32_t controlId);
    // The title bar's close button of box.
    void closeRequested(void* box);
    // Closes the owner's box for the program: its answer is not reported;
    // the box always goes; callback runs once it has.
    void close(OwnerWindow owner, const std::function<void()>& callback);
    bool isOpen(OwnerWindow owner) const;
    void* boxOf(OwnerWindow owner) const;
    // Each open box's text and button set, in the order they opened.
    std::vector<std::pair<std::string, int32_t>> openBoxes() const;

private:
    struct Entry {
        OwnerWindow owner;
        void* box;
        int32_t messageId;
        IMsgBoxCompletionDelegate* delegate;
        void* userData;
        int32_t buttonSet;
        std::string text;
    };
    Entry* find(void* box);
    void finish(void* box, int32_t result, bool report);

    IMessageBoxHost* host_;
    std::vector<Entry> entries_;
};

// Splits "text|pattern|text|pattern||" into pairs; stops at "||" or the end;
// a description without its pattern is dropped.
std::vector<std::pair<std::string, std::string>> parseFileFilter(const char* filter);

}  // namespace McDialog
